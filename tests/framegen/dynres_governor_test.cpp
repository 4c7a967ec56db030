// The dynamic-resolution governor on tables of synthetic host frames. Every expected level, load
// and time below is worked out by hand from the governor's rules (window of 0.5 s of guest time,
// busy at load 0.9 with 2 late frames or twice above 0.92, down to the highest level predicted at
// or below 0.8, headroom of 3 s predicted at or below 0.75 one level up, pixel share 0.6).
//
// Most cases use a guest period of 1/32 s, so a window is exactly 16 frames and every time sum is
// exact in binary; a late frame takes 1.25 periods.

#include "framegen/dynres_governor.h"
#include "tests/framegen/governor_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr double kP = 1.0 / 32.0;
constexpr double kLate = kP * 1.25;

struct Rig {
    DynresGovernor g{};
    double t = 100.0;

    Rig(int floor, int ceiling, int level) { dynres_init(&g, nullptr, floor, ceiling, level); }

    int frame(double load, bool late = false, double period = kP)
    {
        const double interval = late ? period * 1.25 : period;
        t += interval;
        const DynresSample s{period, interval, load * period, 0};
        return dynres_sample(&g, t, &s);
    }
    // Frames at one load until a window closes (`late` of them late); the level after it.
    int window(double load, int late = 0)
    {
        return govtest::until_window(g, [&](int i) { return frame(load, i < late); });
    }
};

TEST(DynresGovernor, InitialisationHoldsFloorCeilingAndLevelInRange)
{
    DynresGovernor g;
    dynres_init(&g, nullptr, 0, 40, 50);
    EXPECT_EQ(g.floor, 1);
    EXPECT_EQ(g.ceiling, 32);
    EXPECT_EQ(g.level, 32);
    EXPECT_STREQ(g.last_reason, "start");
    dynres_init(&g, nullptr, 5, 3, 1);
    EXPECT_EQ(g.floor, 3);
    EXPECT_EQ(g.level, 3);
    EXPECT_DOUBLE_EQ(g.scaled_share, 0.6);
    EXPECT_DOUBLE_EQ(g.step_cost_s, 0.004);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&g, 33, 0), 0.0);
}

TEST(DynresGovernor, TheLoadModelScalesTheLearnedShareWithThePixelCount)
{
    DynresGovernor g;
    dynres_init(&g, nullptr, 1, 8, 4);
    EXPECT_NEAR(dynres_predict(&g, 1.2, 4, 3), 0.885, 1e-12); // 1.2 x (0.5625 x 0.6 + 0.4)
    EXPECT_NEAR(dynres_predict(&g, 1.2, 4, 2), 0.66, 1e-12);  // 1.2 x (0.25 x 0.6 + 0.4)
    EXPECT_DOUBLE_EQ(dynres_predict(&g, 0.7, 0, 3), 0.7);
}

TEST(DynresGovernor, TwentyFiveFramesOfTwentyMillisecondsCloseAWindowAndLongIntervalsAreGaps)
{
    Rig r(1, 4, 4);
    for (int i = 0; i < 24; ++i) r.frame(0.5, false, 0.020);
    EXPECT_EQ(r.g.windows, 0u);
    r.frame(0.5, false, 0.020);
    EXPECT_EQ(r.g.windows, 1u);
    EXPECT_NEAR(r.g.load, 0.5, 1e-9);
    EXPECT_NEAR(r.g.vblank_hz, 50.0, 1e-6);

    // 80 ms after a 20 ms period is not above four periods; 85 ms is, and holds for a second.
    DynresSample s{0.020, 0.080, 0.01, 0};
    r.t += 0.080;
    dynres_sample(&r.g, r.t, &s);
    EXPECT_EQ(r.g.win_frames, 1);
    s.interval = 0.085;
    r.t += 0.085;
    dynres_sample(&r.g, r.t, &s);
    EXPECT_STREQ(r.g.last_reason, "gap");
    EXPECT_DOUBLE_EQ(r.g.hold_until, r.t + 1.0);
    EXPECT_EQ(r.g.win_frames, 0);
    EXPECT_EQ(r.g.held_windows, 1u);
}

TEST(DynresGovernor, SustainedOverloadStepsDownToTheHighestLevelPredictedToFit)
{
    // Load 1.2 with two late frames is busy at once: 3 predicts 0.885, 2 predicts 0.66.
    Rig r(1, 4, 4);
    EXPECT_EQ(r.window(1.2, 2), 2);
    EXPECT_STREQ(r.g.last_reason, "busy with late frames");
    EXPECT_EQ(r.g.downs, 1u);

    // Load 0.95 with one late frame: busy only when the window before was above 0.92 too; then
    // level 3 predicts 0.95 x 0.7375 = 0.7006.
    Rig q(1, 4, 4);
    EXPECT_EQ(q.window(0.95, 1), 4);
    EXPECT_EQ(q.window(0.95, 1), 3);
    EXPECT_STREQ(q.g.last_reason, "busy for two windows");

    // Below the busy thresholds nothing moves.
    Rig calm(1, 4, 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(calm.window(0.9, 1), 4);
    EXPECT_EQ(calm.g.downs, 0u);
}

TEST(DynresGovernor, DownStepsKeepTwoSecondsApartUnlessTheWindowHadSixLateFrames)
{
    Rig r(1, 4, 4);
    ASSERT_EQ(r.window(1.2, 2), 2);
    const double stepped = r.t;
    // A window with two late frames lasts 14 + 2 x 1.25 = 16.5 periods of wall time (0.515625 s).
    // The first window after the step only counts; the second ends the judgment (1.2 -> 1.0
    // against a predicted 0.66 removed 0.2 of 0.54: it helped) and learns the share:
    // r = (1.0 / 1.2 - 1) / (4 / 16 - 1) = 0.2222, share = 0.6 + (0.2222 - 0.6) x 0.3.
    EXPECT_EQ(r.window(1.0, 2), 2);
    EXPECT_EQ(r.window(1.0, 2), 2); // busy, but only 1.03 s since the last down step
    EXPECT_NEAR(r.g.scaled_share, 0.6 + (2.0 / 9.0 - 0.6) * 0.3, 1e-9);
    EXPECT_EQ(r.window(1.0, 2), 2); // 1.55 s
    EXPECT_EQ(r.window(1.0, 2), 1); // 2.06 s
    EXPECT_DOUBLE_EQ(r.g.last_down_at - stepped, 4 * 16.5 / 32);

    Rig u(1, 4, 4);
    ASSERT_EQ(u.window(1.2, 2), 2);
    u.window(1.0, 2);
    EXPECT_EQ(u.window(1.0, 6), 1); // six late frames need not wait
}

TEST(DynresGovernor, ADownStepThatDoesNotLowerTheLoadIsUndoneAndBlocksDownStepsWithGrowingBackOff)
{
    Rig r(1, 4, 4);
    ASSERT_EQ(r.window(1.2, 2), 2);
    r.window(1.1, 2);
    // 1.2 -> 1.1 against a predicted 0.66: 0.1 of 0.54 removed, below 30 %.
    EXPECT_EQ(r.window(1.1, 2), 2);
    const double judged = r.t;
    EXPECT_STREQ(r.g.last_reason, "down step did not lower the load (not resolution-bound)");
    EXPECT_DOUBLE_EQ(r.g.down_blocked_until, judged + 30.0);
    EXPECT_DOUBLE_EQ(r.g.nolower_block_s, 60.0);
    EXPECT_DOUBLE_EQ(r.g.scaled_share, 0.6); // a judgment that did not help teaches nothing
    EXPECT_EQ(r.window(1.1, 2), 2);          // 0.5 s later: the undo waits
    EXPECT_EQ(r.window(1.1, 2), 4);          // 1.0 s later
    EXPECT_STREQ(r.g.last_reason, "undo");
    EXPECT_EQ(r.g.undos, 1u);

    // Busy windows at 4 cannot step down until the 30 s block ends.
    while (r.t + 0.5 < judged + 30.0) ASSERT_EQ(r.window(1.2, 2), 4);
    while (r.g.level == 4) r.window(1.2, 2);
    EXPECT_EQ(r.g.level, 2);
    EXPECT_GE(r.t, judged + 30.0);
    r.window(1.1, 2);
    r.window(1.1, 2);
    // A second such judgment within 300 s blocks for 60 s, and the next would block for 120 s.
    EXPECT_DOUBLE_EQ(r.g.down_blocked_until, r.t + 60.0);
    EXPECT_DOUBLE_EQ(r.g.nolower_block_s, 120.0);
}

TEST(DynresGovernor, ThreeSecondsOfHeadroomArmAnUpStepTakenByTheNextFrameWithRoom)
{
    // At level 2 load 0.3 predicts 0.3 x (2.25 x 0.6 + 0.4) = 0.525 at level 3: headroom grows
    // 0.5 s a window and arms at the sixth window.
    Rig r(1, 4, 2);
    for (int w = 0; w < 5; ++w) EXPECT_EQ(r.window(0.3), 2);
    EXPECT_EQ(r.g.up_armed, 0);
    EXPECT_EQ(r.window(0.3), 2);
    EXPECT_EQ(r.g.up_armed, 1);
    // A frame without the 4 ms a step costs waits; the next with room steps up.
    EXPECT_EQ(r.frame(0.95), 2);
    EXPECT_EQ(r.frame(0.3), 3);
    EXPECT_STREQ(r.g.last_reason, "headroom");
    EXPECT_EQ(r.g.ups, 1u);
    EXPECT_DOUBLE_EQ(r.g.entered_at[3], r.t);

    // A late frame in a window throws away the headroom built so far.
    Rig q(1, 4, 2);
    for (int w = 0; w < 5; ++w) q.window(0.3);
    q.window(0.3, 1);
    EXPECT_DOUBLE_EQ(q.g.headroom_s, 0.0);
    EXPECT_EQ(q.g.up_armed, 0);
}

TEST(DynresGovernor, TheCeilingIsNeverPassed)
{
    Rig r(1, 4, 4);
    for (int w = 0; w < 12; ++w) EXPECT_EQ(r.window(0.05), 4);
    EXPECT_EQ(r.g.up_armed, 0);
    EXPECT_EQ(r.g.ups, 0u);
    EXPECT_EQ(dynres_force(&r.g, 7), 4);
    EXPECT_EQ(r.g.forced, 4);
}

TEST(DynresGovernor, LeavingALevelSoonAfterEnteringItBlocksUpStepsIntoItWithGrowingBackOff)
{
    Rig r(1, 4, 2);
    for (int w = 0; w < 6; ++w) r.window(0.3);
    ASSERT_EQ(r.frame(0.3), 3);
    r.window(1.2, 2); // first window after the up step only counts
    EXPECT_EQ(r.window(1.2, 2), 2);
    EXPECT_EQ(r.g.relapses, 1u);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&r.g, 3, r.t), 10.0);
    EXPECT_DOUBLE_EQ(r.g.relapse_block_s[3], 20.0);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&r.g, 3, r.t + 4.0), 6.0);
    EXPECT_DOUBLE_EQ(r.g.entered_at[3], -1e9);
}

TEST(DynresGovernor, HoldingALevelAMinuteAfterItsUpEntryRestoresItsFirstRelapseBlock)
{
    Rig r(1, 4, 2);
    r.g.relapse_block_s[3] = 80.0;
    for (int w = 0; w < 6; ++w) r.window(0.3);
    ASSERT_EQ(r.frame(0.3), 3);
    const double entered = r.t;
    // Level 3 at load 0.45 predicts 0.45 x (16/9 x 0.6 + 0.4) = 0.66 at 4, but the up step waits
    // 3 s, so keep the load where level 4 would not fit: 0.6 predicts 0.88.
    while (r.t - entered < 60.0) ASSERT_EQ(r.window(0.6), 3);
    EXPECT_DOUBLE_EQ(r.g.relapse_block_s[3], 10.0);
    EXPECT_DOUBLE_EQ(r.g.entered_at[3], -1e9);
}

TEST(DynresGovernor, ForcingHoldsTheLevelUntilReleased)
{
    Rig r(2, 6, 6);
    EXPECT_EQ(dynres_force(&r.g, 1), 2);
    EXPECT_STREQ(r.g.last_reason, "forced");
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(r.frame(2.0, true), 2);
    EXPECT_EQ(r.g.windows, 0u);
    EXPECT_EQ(dynres_force(&r.g, 0), 2);
    EXPECT_EQ(r.g.forced, 0);
    EXPECT_STREQ(r.g.last_reason, "force released");
    r.window(0.3);
    EXPECT_EQ(r.g.windows, 1u);
}

TEST(DynresGovernor, SkippedFramesAndHoldsDropTheOpenWindow)
{
    Rig r(1, 4, 4);
    for (int i = 0; i < 10; ++i) r.frame(1.5, true);
    const DynresSample skip{kP, kP, 0.0, 1};
    dynres_sample(&r.g, r.t, &skip);
    EXPECT_EQ(r.g.win_frames, 0);
    EXPECT_EQ(r.g.held_windows, 1u);
    dynres_hold(&r.g, r.t, 2.0);
    EXPECT_DOUBLE_EQ(r.g.hold_until, r.t + 2.0);
    dynres_hold(&r.g, r.t, 0.5); // a shorter hold does not shorten it
    EXPECT_DOUBLE_EQ(r.g.hold_until, r.t + 2.0);
    while (r.t + kLate < r.g.hold_until) r.frame(1.5, true); // all inside the hold
    EXPECT_EQ(r.g.windows, 0u);
    EXPECT_EQ(r.g.level, 4);
    EXPECT_EQ(dynres_sample(&r.g, r.t, nullptr), 4);
    const DynresSample bad{0.0, kP, 0.0, 0};
    EXPECT_EQ(dynres_sample(&r.g, r.t, &bad), 4);
}

TEST(DynresGovernor, MeasuredStepCostsMoveTheEstimateByThirtyPercent)
{
    DynresGovernor g;
    dynres_init(&g, nullptr, 1, 4, 4);
    dynres_note_step_cost(&g, 0.014);
    EXPECT_NEAR(g.step_cost_s, 0.004 + 0.010 * 0.3, 1e-12);
    dynres_note_step_cost(&g, 0.0);
    EXPECT_NEAR(g.step_cost_s, 0.007, 1e-12);
}

} // namespace
