// The pure parts of render passes: the phase plan and its budget, the pass cost model, the choice
// of images between two phases, the generation slots, and the VRAM write policy with its journal.

#include "framegen/render_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

RenderPassPlanInput plan_input(double step, double budget, double cost, uint32_t max_phases)
{
    return RenderPassPlanInput{0.0, step, 0.0, 1000.0, cost, budget, max_phases};
}

TEST(RenderPassPlan, ChoosesPresentsInsideTheIntervalAndSpreadsThemOverTheBudget)
{
    uint32_t out[16], candidates = 0;

    // Presents at k/21 of the interval: 20 candidates, 16 picked at floor((j + 0.5) * 20 / 16).
    RenderPassPlanInput in{0.0, 64.0, 0.0, 21 * 64.0, 0, -1, 16};
    ASSERT_EQ(render_pass_plan_phases(&in, out, &candidates), 16u);
    EXPECT_EQ(candidates, 20u);
    for (uint32_t j = 0; j < 16; ++j) {
        const uint32_t index = uint32_t((j + 0.5) * 20 / 16);
        EXPECT_NEAR(double(out[j]), (index + 1) / 21.0 * 65536.0, 0.51) << j;
    }

    // Three presents, room for two: the first and the last.
    in = plan_input(250, 2, 1, 16);
    ASSERT_EQ(render_pass_plan_phases(&in, out, &candidates), 2u);
    EXPECT_EQ(out[0], 16384u);
    EXPECT_EQ(out[1], 49152u);

    in.budget = 0; // no time: nothing, though there were candidates
    EXPECT_EQ(render_pass_plan_phases(&in, out, &candidates), 0u);
    EXPECT_EQ(candidates, 3u);
    in.budget = 5, in.cost = 0; // time but no estimate: one pass to measure
    EXPECT_EQ(render_pass_plan_phases(&in, out, &candidates), 1u);

    // One present an interval: at the frame start or at 1/128 it is no candidate, at 1/64 it is.
    in = plan_input(1000, -1, 0, 16);
    EXPECT_EQ(render_pass_plan_phases(&in, out, &candidates), 0u);
    EXPECT_EQ(candidates, 0u);
    in.next_present = 1000.0 / 128.0;
    EXPECT_EQ(render_pass_plan_phases(&in, out, &candidates), 0u);
    in.next_present = 1000.0 / 64.0;
    ASSERT_EQ(render_pass_plan_phases(&in, out, &candidates), 1u);
    EXPECT_EQ(out[0], 1024u);

    in.present_step = 0;
    EXPECT_EQ(render_pass_plan_phases(&in, out, &candidates), 0u);
    in = plan_input(100, -1, 0, 0);
    EXPECT_EQ(render_pass_plan_phases(&in, out, &candidates), 0u);
}

TEST(RenderPassPlan, BudgetIsTheFractionOfSpareAndPassTimeWithinTheInterval)
{
    EXPECT_DOUBLE_EQ(render_pass_budget(6, 4, 100, 0.8), 8.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(-6, 4, 100, 1.5), 4.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(600, 0, 100, 1.0), 100.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(6, 4, 0, 0.8), 0.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(6, 4, 100, 0), 0.0);
}

TEST(RenderPassCost, WarmsUpOnTheMedianThenFollowsAQuarterOfEachSample)
{
    RenderPassCost m{};
    render_pass_cost_add(&m, 10, 0);
    render_pass_cost_add(&m, 30, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    render_pass_cost_add(&m, 20, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 20.0);
    render_pass_cost_add(&m, 60, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 30.0);
    render_pass_cost_add(&m, -1, 0);
    render_pass_cost_add(&m, NAN, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 30.0);

    // Eight skipped samples in a row are dropped, the ninth counts.
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 1000, 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 30.0);
    render_pass_cost_add(&m, 70, 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 40.0);

    // A re-warm after 30 plans; a cost that stays up makes the next one wait 60 plans.
    for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&m), 0) << i;
    EXPECT_EQ(render_pass_cost_note_plan(&m), 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    for (double s : {40.0, 40.0, 40.0}) render_pass_cost_add(&m, s, 0);
    EXPECT_EQ(m.rewarm_interval, 60u);
    EXPECT_EQ(render_pass_ema(0, 8), 8.0);
    EXPECT_EQ(render_pass_ema(8, 16), 10.0);
    EXPECT_EQ(render_pass_ema(8, INFINITY), 8.0);
}

TEST(RenderPassGenerations, ImagesBetweenPhasesAreBlendedOrShownAlone)
{
    const uint32_t phases[3] = {0, 16384, 49152};
    uint32_t lo = 9, hi = 9;
    double w = -1;
    ASSERT_EQ(render_pass_gen_select(phases, 3, 0.0, &lo, &hi, &w), 1);
    EXPECT_EQ(lo, 0u); EXPECT_EQ(hi, 0u);
    ASSERT_EQ(render_pass_gen_select(phases, 3, 0.5, &lo, &hi, &w), 1);
    EXPECT_EQ(lo, 1u); EXPECT_EQ(hi, 2u); EXPECT_DOUBLE_EQ(w, 0.5);
    ASSERT_EQ(render_pass_gen_select_mode(phases, 3, 0.5, 1, &lo, &hi, &w), 1);
    EXPECT_EQ(lo, 1u); EXPECT_EQ(hi, 1u); EXPECT_EQ(w, 0.0);
    ASSERT_EQ(render_pass_gen_select(phases, 3, 0.25 + 0.5 / 256.0 / 2, &lo, &hi, &w), 1); // within 1/256
    EXPECT_EQ(lo, 1u); EXPECT_EQ(hi, 1u);
    ASSERT_EQ(render_pass_gen_select(phases, 3, 3.0, &lo, &hi, &w), 1);
    EXPECT_EQ(lo, 2u); EXPECT_EQ(hi, 2u);
    EXPECT_EQ(render_pass_gen_select(phases, 3, 4.5, &lo, &hi, &w), 0);
    EXPECT_EQ(render_pass_gen_select(phases, 3, NAN, &lo, &hi, &w), 0);
    EXPECT_EQ(render_pass_select(phases, 3, 4.5, &lo, &hi, &w), 1);
    EXPECT_EQ(render_pass_select(phases, 0, 0.5, &lo, &hi, &w), 0);

    const uint64_t orders[3] = {7, 3, 5};
    EXPECT_EQ(render_pass_generation_write(0, 0b010, orders, 3), 2);
    EXPECT_EQ(render_pass_generation_write(0, 0b111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_oldest(0b101, orders, 3), 2);
    EXPECT_EQ(render_pass_generation_oldest(0, orders, 3), -1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 0, 0, 0, 640, 480, 640, 480), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 0, 0, 0, 640, 480, 640, 480), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 240, 0, 0, 0, 0, 640, 480, 640, 480), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 0, 1, 0, 640, 480, 640, 480), 0);
}

// Plans over one interval of 1,000 ticks starting at 0, each case with its present grid, budget,
// cost and bound; the expected phases are worked out by hand from the presents' times.
struct PlanCase {
    const char *name;
    double next, step, cost, budget;
    uint32_t max_phases;
    uint32_t candidates;
    std::vector<uint32_t> phases;
};
void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.name; }

class RenderPassPlanCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RenderPassPlanCases, PlansThePresentsThatFitTheBudget)
{
    const PlanCase &c = GetParam();
    const RenderPassPlanInput in{c.next, c.step, 0.0, 1000.0, c.cost, c.budget, c.max_phases};
    uint32_t out[16] = {}, candidates = 99;
    const uint32_t n = render_pass_plan_phases(&in, out, &candidates);
    EXPECT_EQ(candidates, c.candidates);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.phases);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderPassPlanCases,
    ::testing::Values(
        // presents at 250, 500, 750: a quarter, a half, three quarters
        PlanCase{"no_limit", 250, 250, 0, -1, 16, 3, {16384, 32768, 49152}},
        PlanCase{"cost_fits_two", 250, 250, 10, 25, 16, 3, {16384, 49152}},
        PlanCase{"cost_fits_all", 250, 250, 10, 1000, 16, 3, {16384, 32768, 49152}},
        PlanCase{"cost_over_budget", 250, 250, 30, 25, 16, 3, {}},
        PlanCase{"unknown_cost_one_pass", 250, 250, 0, 0.5, 16, 3, {32768}},
        PlanCase{"bound_of_one", 250, 250, 0, -1, 1, 3, {32768}},
        // a present before the interval steps forward to the first one after its start
        PlanCase{"earlier_present", -1750, 250, 0, -1, 16, 3, {16384, 32768, 49152}},
        // presents at 0 (the real picture) and 1000 (the next one) are no candidates
        PlanCase{"only_the_ends", 0, 1000, 0, -1, 16, 0, {}},
        PlanCase{"one_sixty_fourth", 15.625, 1000, 0, -1, 16, 1, {1024}},
        // presents 10 apart from 10: the one at 10 lies below 1/64, the 64 from 20 to 650 are
        // candidates (no more are kept), and 16 are spread over them: every fourth from 40
        PlanCase{"sixty_four_kept", 10, 10, 0, -1, 16, 64,
                 {2621, 5243, 7864, 10486, 13107, 15729, 18350, 20972, 23593, 26214, 28836, 31457, 34079, 36700,
                  39322, 41943}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RenderPassLimits, TextureLimitBudgetAndRateFollowTheirRules)
{
    struct Limit {
        int w, h;
        uint32_t limit;
    } limits[] = {{4096, 4096, 0}, {2048, 1024, 10}, {640, 480, 17}, {1280, 960, 17}, {2560, 1920, 4},
                  {0, 480, 17}, {-1, 480, 17}, {4096, 2048, 2}};
    for (const Limit &l : limits) EXPECT_EQ(render_pass_texture_limit(l.w, l.h), l.limit) << l.w << "x" << l.h;

    struct Text {
        const char *value;
        uint32_t out;
    } budgets[] = {{nullptr, 80}, {"", 80}, {"4", 80}, {"5", 5}, {"100", 100}, {"101", 80}, {"abc", 80}, {"50", 50}};
    for (const Text &t : budgets) EXPECT_EQ(render_pass_budget_percent(t.value), t.out) << (t.value ? t.value : "null");

    Text rates[] = {{nullptr, 0}, {"", 0},  {"display", 0}, {"120", 120}, {"60", 60},
                    {"12a", 0},   {"-5", 0}, {" 90", 0},     {"30", 30},   {"99999999999", 0xFFFFFFFFu}};
    for (const Text &t : rates) EXPECT_EQ(render_pass_rate_option(t.value), t.out) << (t.value ? t.value : "null");
}

struct PolicyCase {
    const char *name;
    int held;            // journal entries already held (each a 1x1 rectangle at x 900 + i)
    int enabled;
    int x, y, w, h;      // the write
    int policy;
    int cx, cy, cw, ch;  // the rectangle after the policy
};
void PrintTo(const PolicyCase &c, std::ostream *os) { *os << c.name; }

class RenderPassPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RenderPassPolicy, WritesOutsideThePassRectangleAreJournaledOrRefused)
{
    const PolicyCase &c = GetParam();
    RenderPassJournal j{};
    j.count = c.held;
    for (int i = 0; i < c.held; ++i) j.x[i] = 900 + i, j.y[i] = 500, j.w[i] = 1, j.h[i] = 1;
    if (c.held == 1) j.x[0] = 500, j.y[0] = 300, j.w[0] = 100, j.h[0] = 100;
    int x = c.x, y = c.y, w = c.w, h = c.h;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, c.enabled, &x, &y, &w, &h), c.policy);
    EXPECT_EQ(x, c.cx); EXPECT_EQ(y, c.cy); EXPECT_EQ(w, c.cw); EXPECT_EQ(h, c.ch);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderPassPolicy,
    ::testing::Values(PolicyCase{"EmptyWrite", 0, 1, 400, 0, 0, 5, 0, 400, 0, 0, 5},
                      PolicyCase{"InsideThePass", 0, 1, -10, 0, 20, 5, 0, 0, 0, 10, 5},
                      PolicyCase{"FirstOutside", 0, 1, 400, 0, 16, 16, 1, 400, 0, 16, 16},
                      PolicyCase{"JournalOff", 0, 0, 400, 0, 16, 16, 2, 400, 0, 16, 16},
                      PolicyCase{"InsideAJournaledRectangle", 1, 1, 510, 310, 10, 10, 0, 510, 310, 10, 10},
                      PolicyCase{"NewRectangle", 1, 1, 700, 310, 10, 10, 1, 700, 310, 10, 10},
                      PolicyCase{"TheLastEntrySavesEverything", 63, 1, 700, 310, 10, 10, 1, 0, 0, 1024, 512},
                      PolicyCase{"Full", 64, 1, 700, 310, 10, 10, 2, 700, 310, 10, 10},
                      PolicyCase{"ClippedAtTheEdges", 0, 1, 1020, 508, 10, 10, 1, 1020, 508, 4, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RenderPassJournal, RollbackPutsTheOldPixelsBackNewestFirst)
{
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7);
    const std::vector<uint16_t> before = vram;
    RenderPassJournal j{};
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 400, 10, 8, 4), 0);
    for (int r = 0; r < 4; ++r) std::fill_n(&vram[(10 + r) * 1024 + 400], 8, 0x1111);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 404, 12, 8, 4), 1); // overlaps, sees 0x1111
    for (int r = 0; r < 4; ++r) std::fill_n(&vram[(12 + r) * 1024 + 404], 8, 0x2222);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 0, 4), -1);
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_EQ(vram, before);
    render_pass_journal_free(&j);
    EXPECT_EQ(j.pixels[0], nullptr);
    EXPECT_EQ(j.capacity[1], 0u);
}

} // namespace
