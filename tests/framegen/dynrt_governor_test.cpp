// The render-thread cost governor on synthetic host frames. Expected levels, loads and times are
// worked out by hand from its rules (windows of 0.25 s of guest time, over budget at load 0.85 or
// a back-pressure share of 0.05, down at once at load 1.0, headroom of 3 s predicted at or below
// 0.7 one level up, pixel share 0.8, fast descent to the level predicted at or below 0.78).
//
// Most cases use a guest period of 1/64 s, so a window is exactly 16 frames and the time sums are
// exact in binary.

#include "framegen/dynrt_governor.h"
#include "tests/framegen/governor_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kP = 1.0 / 64.0;

struct Frame {
    double load = 0.5;      // render cost per frame over the period
    double bp_share = 0;    // back-pressure over the interval
    double slow = 1.0;      // interval over the period
    int frames = 1;         // measured frames
};

struct Rig {
    DynrtGovernor g{};
    double t = 100.0;

    explicit Rig(int level, bool descent = false, int ceiling = 8)
    {
        DynrtParams p;
        dynrt_default_params(&p);
        if (!descent) p.descent_s = 0;
        dynrt_init(&g, &p, 1, ceiling, level);
    }
    int frame(const Frame &f, double period = kP)
    {
        const double interval = period * f.slow;
        t += interval;
        const DynrtSample s{period, interval, f.frames, f.load * period * f.frames, f.bp_share * interval, 0, 0.0};
        return dynrt_sample(&g, t, &s);
    }
    // Frames until a window closes; the level after it.
    int window(const Frame &f)
    {
        return govtest::until_window(g, [&](int) { return frame(f); });
    }
    std::string reason() const { return g.last_reason ? g.last_reason : ""; }
};

TEST(DynrtGovernor, AWindowIsAQuarterSecondOfGuestTimeAndAThinWindowChangesNothing)
{
    Rig r(6);
    for (int i = 0; i < 12; ++i) r.frame({}, 0.020);
    EXPECT_EQ(r.g.windows, 0u);
    r.frame({}, 0.020); // 13 x 20 ms = 0.26 s
    EXPECT_EQ(r.g.windows, 1u);
    EXPECT_NEAR(r.g.load, 0.5, 1e-12);

    // One window over budget counts; a thin window (6 frames measured in 13 samples) resets the
    // count, so the next over-budget window only counts again.
    EXPECT_EQ(r.window({0.86}), 6);
    EXPECT_EQ(r.g.over_count, 1);
    for (int i = 0; i < 13; ++i) r.frame({0.86, 0, 1.0, i < 6 ? 1 : 0}, 0.020);
    EXPECT_EQ(r.g.thin_windows, 1u);
    EXPECT_EQ(r.g.over_count, 0);
    EXPECT_EQ(r.g.level, 6);
    EXPECT_EQ(r.window({0.86}), 6);
    EXPECT_EQ(r.window({0.86}), 5);
    EXPECT_EQ(r.reason(), "render cost over budget");
}

TEST(DynrtGovernor, OverBudgetStepsDownAfterTwoWindowsAtOnceOverTheIntervalOrWithAFullQueue)
{
    const struct {
        Frame f;
        int windows; // windows until the step
        const char *reason;
    } cases[] = {
        {{0.86}, 2, "render cost over budget"},
        {{1.1}, 1, "render cost over the interval"},
        {{0.5, 0.0625}, 1, "queue full (render thread behind)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        Rig r(6);
        for (int i = 1; i < c.windows; ++i) EXPECT_EQ(r.window(c.f), 6);
        EXPECT_EQ(r.window(c.f), 5);
        EXPECT_EQ(r.reason(), c.reason);
        EXPECT_EQ(r.g.downs, 1u);
    }
}

TEST(DynrtGovernor, AnArmedFastDescentGoesToTheLevelTheAreaPredictsToFit)
{
    Rig r(6, true);
    // Level 5 predicts 1.2 x 25 / 36 = 0.83 (above 0.78), level 4 predicts 0.53.
    EXPECT_EQ(dynrt_descent_target(&r.g, 1.2, 6), 4);
    EXPECT_EQ(r.window({1.2}), 4);
    EXPECT_EQ(r.reason(), "fast descent (predicted from area)");
    EXPECT_EQ(r.g.fast_downs, 1u);
    // Not armed: one level.
    Rig plain(6);
    EXPECT_EQ(plain.window({1.2}), 5);
    EXPECT_EQ(plain.reason(), "render cost over the interval");
}

TEST(DynrtGovernor, AGuestSlowerThanItsPeriodWithAnIdleRenderThreadTakesNoStep)
{
    Rig r(6);
    // 1.1 periods per frame, 0.9 periods of render cost: below 0.9 x 1.1 periods, so guest-bound.
    EXPECT_EQ(r.window({0.9, 0, 1.1}), 6);
    EXPECT_EQ(r.window({0.9, 0, 1.1}), 6);
    EXPECT_EQ(r.g.guest_bound, 1);
    EXPECT_EQ(r.g.guest_bound_windows, 2u);
    EXPECT_EQ(r.reason(), "guest-bound (no step)");
    EXPECT_NEAR(r.g.load, 0.9, 1e-12);
    // The same cost at the guest's own pace is over budget.
    EXPECT_EQ(r.window({0.9}), 6);
    EXPECT_EQ(r.window({0.9}), 5);
}

TEST(DynrtGovernor, TwoDownStepsThatDidNotLowerTheCostAreUndoneAndBlockDownStepsWithGrowingBackOff)
{
    Rig r(8);
    const Frame over{1.1}; // the cost does not follow the resolution at all
    EXPECT_EQ(r.window(over), 7);
    EXPECT_EQ(r.window(over), 7); // the first window after a step only counts
    // Judged: 1.1 predicted to fall to 1.1 x (49/64 x 0.8 + 0.2) = 0.894, but stayed: one strike;
    // still over the interval, so down again.
    EXPECT_EQ(r.window(over), 6);
    EXPECT_EQ(r.g.strike, 1);
    EXPECT_EQ(r.window(over), 6);
    EXPECT_EQ(r.window(over), 8); // the second strike: back to the level before the first
    EXPECT_EQ(r.reason(), "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(r.g.undos, 1u);
    EXPECT_NEAR(r.g.down_blocked_until - r.t, 20.0, 1e-9);

    const double blocked = r.g.down_blocked_until;
    while (r.t + 16 * kP < blocked) EXPECT_EQ(r.window(over), 8);
    EXPECT_EQ(r.window(over), 7);
    r.window(over);
    EXPECT_EQ(r.window(over), 6);
    r.window(over);
    EXPECT_EQ(r.window(over), 8);
    EXPECT_NEAR(r.g.down_blocked_until - r.t, 40.0, 1e-9);
    EXPECT_EQ(r.g.nolower_block_s, 80.0);
}

TEST(DynrtGovernor, ADownStepThatClearedTheQueueIsNeverStruck)
{
    const struct {
        double bp_after;
        int strike;
    } cases[] = {{0.0, 0}, {0.02, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bp_after);
        Rig r(8);
        EXPECT_EQ(r.window({0.5, 0.0625}), 7);
        r.window({0.5, c.bp_after});
        r.window({0.5, c.bp_after});
        EXPECT_EQ(r.g.strike, c.strike);
        if (!c.strike) {
            // Learned instead: (0.5 / 0.5 - 1) / (49/64 - 1) = 0 -> 0.1; 0.8 + (0.1 - 0.8) x 0.3.
            EXPECT_NEAR(r.g.scaled_share, 0.59, 1e-12);
        }
    }
}

TEST(DynrtGovernor, AGapIsTheIntervalLessItsBackPressure)
{
    Rig r(6);
    const double period = 0.020;
    r.t += 0.090;
    DynrtSample waited{period, 0.090, 1, 0.01, 0.020, 0, 0.0}; // 70 ms: no gap
    dynrt_sample(&r.g, r.t, &waited);
    EXPECT_EQ(r.g.win_samples, 1);
    r.t += 0.110;
    DynrtSample gap{period, 0.110, 1, 0.01, 0.020, 0, 0.0}; // 90 ms: a gap
    dynrt_sample(&r.g, r.t, &gap);
    EXPECT_EQ(r.g.win_samples, 0);
    EXPECT_EQ(r.reason(), "gap");
    EXPECT_NEAR(r.g.hold_until - r.t, 1.0, 1e-12);
    EXPECT_EQ(r.g.held_windows, 1u);
}

TEST(DynrtGovernor, ThreeSecondsOfHeadroomStepUpAndARelapseBlocksTheLevel)
{
    Rig r(2, false, 4);
    // 0.3 at level 2 predicts 0.3 x (9/4 x 0.8 + 0.2) = 0.6 at level 3: headroom.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(r.window({0.3}), 2);
    EXPECT_EQ(r.window({0.3}), 3); // 12 windows of 0.25 s
    EXPECT_EQ(r.reason(), "headroom");
    r.window({1.1});                // judgment pending
    EXPECT_EQ(r.window({1.1}), 2); // left again within 10 s of the up step: a relapse
    EXPECT_EQ(r.g.relapses, 1u);
    EXPECT_NEAR(dynrt_up_blocked_s(&r.g, 3, r.t), 10.0, 1e-9);
    EXPECT_EQ(dynrt_up_blocked_s(&r.g, 40, r.t), 0.0);
}

TEST(DynrtGovernor, ForcingHoldsTheLevelAndHoldsDropTheWindow)
{
    Rig r(6);
    EXPECT_EQ(dynrt_force(&r.g, 40), 8);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(r.frame({1.5}), 8);
    EXPECT_EQ(r.g.windows, 0u); // nothing gathers while forced
    EXPECT_EQ(dynrt_force(&r.g, 0), 8);
    EXPECT_EQ(r.reason(), "force released");
    r.frame({1.5});
    dynrt_hold(&r.g, r.t, 0.5);
    EXPECT_EQ(r.g.win_samples, 0);
    for (int i = 0; i < 31; ++i) r.frame({1.5});
    EXPECT_EQ(r.g.win_samples, 0); // still held: 31 x 1/64 s < 0.5 s
}

} // namespace
