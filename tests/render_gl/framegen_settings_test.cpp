// Frame generation's settings, holds, report and the planning step at a new guest picture, on
// hand-worked timings (no GL context needed: none of this draws).

#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string json()
{
    char buf[4096];
    const int n = gl_renderer_frame_gen_json(buf, int(sizeof buf));
    EXPECT_LT(n, int(sizeof buf));
    return std::string(buf);
}

bool has(const std::string &j, const std::string &member) { return j.find(member) != std::string::npos; }

class FrameGenSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_FRAME_GEN_FORCE");
        glr::fg_planning_reset_for_tests();
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(120.0, 60.0);
    }
    void TearDown() override
    {
        gl_renderer_set_frame_generation(0);
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    // A picture every second vblank of a 60 Hz guest on a 120 Hz display: T = 1/30 s, 4 slots.
    static glr::FgFlipInputs flip(double now, uint64_t waits = 0, bool behind = false)
    {
        return glr::FgFlipInputs{now, 2, waits, behind, true, nullptr, 0};
    }
};

TEST_F(FrameGenSettings, SwitchMethodAndForce)
{
    VTEST_IN_OWN_PROCESS();
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    gl_renderer_set_frame_generation_method(7); // anything else: redraw
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    for (const char *v : {"0", "yes", "1"}) {
        setenv("PSX_FRAME_GEN_FORCE", v, 1);
        gl_renderer_set_frame_generation(1);
        EXPECT_EQ(has(json(), "\"forced\":1"), std::string(v) == "1") << v;
    }
    const std::string j = json();
    EXPECT_EQ(j.rfind("\"enabled\":1,\"active\":0,", 0), 0u) << j; // no render thread: not active
    EXPECT_TRUE(has(j, "\"refresh_hz\":120.0"));
    EXPECT_TRUE(has(j, "\"end_phase\":0")) << "the last member";
    // Without a recording render thread no source is taken.
    const uint32_t id[3] = {1, 2, 3}, coords[9] = {}, fourth[3] = {};
    const int32_t sx[3] = {}, sy[3] = {};
    gl_renderer_fg_source(id, coords, fourth, sx, sy);
    EXPECT_TRUE(has(json(), "\"src_triangles\":0"));
}

TEST_F(FrameGenSettings, ReportIsCutToTheBufferButCountsTheWholeText)
{
    char big[4096], small[32];
    const int full = gl_renderer_frame_gen_json(big, int(sizeof big));
    EXPECT_EQ(gl_renderer_frame_gen_json(small, int(sizeof small)), full);
    EXPECT_EQ(std::string(small), std::string(big).substr(0, sizeof small - 1));
}

TEST_F(FrameGenSettings, HoldsExtendNeverShortenAndFollowTheMethod)
{
    const double now = glr::fg_clock_s();
    gl_renderer_frame_gen_hold(0, 0.25);
    std::string j = json();
    const double held = std::stod(j.substr(j.find("\"held_s\":") + 9));
    EXPECT_NEAR(held, 0.25, 0.02);
    gl_renderer_frame_gen_hold(1, 0.05); // shorter: the longer end stays
    j = json();
    EXPECT_NEAR(std::stod(j.substr(j.find("\"held_s\":") + 9)), 0.25, 0.02);
    // A held flip plans nothing and takes the reason over.
    EXPECT_EQ(glr::fg_plan_flip(flip(now)), 0);
    j = json();
    EXPECT_TRUE(has(j, "\"np\":[0,0,1,0]")) << j;
    EXPECT_TRUE(has(j, "\"last_hold\":\"dynres over budget\"")) << j;

    glr::fg_planning_reset_for_tests();
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_frame_gen_hold(1, 1.0); // ignored under reprojection
    EXPECT_TRUE(has(json(), "\"held_s\":0.00"));
    gl_renderer_frame_gen_hold(0, 0.25); // at most 0.05 s under reprojection
    j = json();
    EXPECT_NEAR(std::stod(j.substr(j.find("\"held_s\":") + 9)), 0.05, 0.02);
    glr::fg_planning_reset_for_tests();
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_frame_gen_hold(0, 0.0); // not above 0: 0.1 s
    j = json();
    EXPECT_NEAR(std::stod(j.substr(j.find("\"held_s\":") + 9)), 0.1, 0.02);
    gl_renderer_set_frame_generation(0);
    glr::fg_planning_reset_for_tests();
    gl_renderer_frame_gen_hold(0, 1.0); // off: nothing
    EXPECT_TRUE(has(json(), "\"held_s\":0.00"));
}

TEST_F(FrameGenSettings, PlanningFitsTheBudgetOfTheGuestPicture)
{
    VTEST_IN_OWN_PROCESS();
    const double now = glr::fg_clock_s();
    // No cost estimate yet: one frame whenever a third of the budget (0.85 T = 28.3 ms) is left.
    EXPECT_EQ(glr::fg_plan_flip(flip(now)), 1);
    EXPECT_TRUE(has(json(), "\"slots\":4"));
    // A measured 5 ms frame: 28.3 / 5 = 5 frames, at most slots - 1 = 3.
    const glr::FgCostSample sample{0.005, 0.004};
    glr::FgFlipInputs in = flip(now + 0.04);
    in.samples = &sample, in.sample_count = 1;
    EXPECT_EQ(glr::fg_plan_flip(in), 3);
    uint64_t generated = 9, measured = 0, cost = 0;
    EXPECT_EQ(gl_renderer_frame_gen_costs(&generated, &measured, &cost), 5000000u);
    EXPECT_EQ(measured, 1u);
    EXPECT_EQ(generated, 0u);
    // A real frame of 12 ms a vblank (24 ms a picture) leaves 4.3 ms: no 5 ms frame fits.
    glr::s_fg_real_ema = 0.012;
    EXPECT_EQ(glr::fg_plan_flip(flip(now + 0.08)), 0);
    EXPECT_TRUE(has(json(), "\"np\":[0,0,0,1]"));
    glr::s_fg_real_ema = 0;
    // Forced mode plans slots - 1 whatever the costs and holds.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_hold(0, 1.0);
    EXPECT_EQ(glr::fg_plan_flip(flip(now + 0.12)), 3);
}

TEST_F(FrameGenSettings, BackPressureAfterRecentGenerationTripsTheBreaker)
{
    const double now = glr::fg_clock_s();
    EXPECT_EQ(glr::fg_plan_flip(flip(now)), 1);
    glr::fg_note_generated(now, 0.002);
    // 11 ms of waiting is above a quarter picture (2 x 0.25 / 60 = 8.3 ms): trip, then blocked.
    EXPECT_EQ(glr::fg_plan_flip(flip(now + 0.01, 11000000)), 0);
    std::string j = json();
    EXPECT_TRUE(has(j, "\"trips\":1,\"last_trip\":\"queue backed up\"")) << j;
    EXPECT_TRUE(has(j, "\"trips_backed_up\":1")) << j;
    EXPECT_TRUE(has(j, "\"np\":[1,0,0,0]")) << j;
    EXPECT_TRUE(has(j, "\"ceiling\":1,")) << j; // tripped with the last plan of 1 frame
    // 5 ms more is counted and ignored.
    EXPECT_EQ(glr::fg_plan_flip(flip(now + 0.02, 16000000)), 0);
    EXPECT_TRUE(has(json(), "\"ignored_bp\":1,"));
    // Behind after recent generation, once the block is over: counted, nothing planned.
    glr::fg_note_generated(now + 0.3, 0.002);
    EXPECT_EQ(glr::fg_plan_flip(flip(now + 0.52, 16000000, true)), 0);
    j = json();
    EXPECT_TRUE(has(j, "\"trips_behind\":1")) << j;
    EXPECT_TRUE(has(j, "\"np\":[2,1,0,0]")) << j;
}

TEST_F(FrameGenSettings, RealShareIsWholeWithoutTheRenderThread)
{
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
}

} // namespace
