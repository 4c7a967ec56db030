// Frame-generation planning and protection, on hand-worked cases.

#include "framegen/fg_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(FgPlan, SlotsPerGuestFrame)
{
    struct Case {
        double period, refresh;
        int slots;
    } cases[] = {
        {1.0 / 60, 60, 1},    {1.0 / 60, 120, 2}, {1.0 / 60, 144, 3}, // 2.4 x 0.985 = 2.364
        {1.0 / 59.94, 120, 2}, {1.0, 1000, 64},   {0.0, 120, 0},       {1.0 / 60, 0, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(fg_slots(c.period, c.refresh), c.slots) << c.period << " " << c.refresh;
    EXPECT_NEAR(fg_plan_hz(1.0 / 60, 144), 180.0, 1e-9);
    EXPECT_EQ(fg_plan_hz(0.0, 144), 144.0);
}

TEST(FgPlan, PlanSizeFitsTheBudget)
{
    const double T = 1.0 / 60; // budget 0.85 T = 14.1667 ms, a third of it 4.7222 ms
    // Two slots per guest frame leave room for one in-between frame at most.
    EXPECT_EQ(fg_plan(T, 120, 0.001, 0.0001, 0.85, 15), 1);
    // No cost estimate: one frame only when a third of the budget is left after the real frame.
    EXPECT_EQ(fg_plan(T, 120, 0.009, 0.0, 0.85, 15), 1);  // 5.17 ms left
    EXPECT_EQ(fg_plan(T, 120, 0.010, 0.0, 0.85, 15), 0);  // 4.17 ms left
    // 240 Hz: g = 4, three in-between frames; 10 ms left at 3 ms each gives 3, at 4 ms 2.
    EXPECT_EQ(fg_plan(T, 240, T * 0.85 - 0.010, 0.003, 0.85, 15), 3);
    EXPECT_EQ(fg_plan(T, 240, T * 0.85 - 0.010, 0.004, 0.85, 15), 2);
    EXPECT_EQ(fg_plan(T, 240, T * 0.85 - 0.010, 0.001, 0.85, 2), 2); // the ceiling
    EXPECT_EQ(fg_plan(T, 240, 0.020, 0.001, 0.85, 15), 0);             // no time left
    EXPECT_EQ(fg_plan(T, 60, 0.0, 0.001, 0.85, 15), 0);                 // one slot: nothing between
    EXPECT_EQ(fg_plan(T, 240, 0.0, 0.001, 0.85, 0), 0);
}

TEST(FgPlan, StepDueAndPhase)
{
    EXPECT_DOUBLE_EQ(fg_step_s(1.0 / 60, 120, 1), 1.0 / 120);
    EXPECT_DOUBLE_EQ(fg_step_s(0.03, 0, 2), 0.01);
    EXPECT_DOUBLE_EQ(fg_step_s(0.03, 0, 0), 0.03);
    EXPECT_DOUBLE_EQ(fg_step_s(-1, 0, 0), 0.0);
    // step 1000: a previous due of 0 restarts, 0.6 steps behind restarts, 0.4 behind keeps cadence.
    EXPECT_EQ(fg_next_due(0, 10000, 1000), 11000u);
    EXPECT_EQ(fg_next_due(9400, 10000, 1000), 11000u);
    EXPECT_EQ(fg_next_due(9600, 10000, 1000), 10600u);
    EXPECT_EQ(fg_next_due(10000, 10000, 1000), 11000u);
    EXPECT_EQ(fg_clock_phase(985, 0, 1000), 0.0);
    EXPECT_DOUBLE_EQ(fg_clock_phase(400, 100, 1000), 0.5);
    EXPECT_EQ(fg_clock_phase(400, 100, 0), 0.0);
}

TEST(FgPlan, BreakerDoublesWithinTheWindowAndStartsAgainAfterIt)
{
    GenerationBreaker b;
    fg_breaker_init(&b, 0.5, 8.0, 2.0);
    EXPECT_TRUE(fg_breaker_open(&b, -1e20));
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.0, "guest late"), 0.5);
    EXPECT_FALSE(fg_breaker_open(&b, 0.4));
    EXPECT_TRUE(fg_breaker_open(&b, 0.5));
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.6, "queue backed up"), 1.0); // blocked until 1.6
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 1.7, "x"), 2.0);               // blocked until 3.7
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 6.2, "y"), 0.5);               // 2.5 s after: back to 0.5
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 6.3, "z"), 6.7);               // blocked: counted only
    EXPECT_EQ(b.trips, 5u);
    EXPECT_STREQ(b.last_reason, "z");
    EXPECT_DOUBLE_EQ(b.backoff, 0.5);
    // The back-off never passes the maximum.
    fg_breaker_init(&b, 0.5, 1.0, 10.0);
    fg_breaker_trip(&b, 0, "a");
    fg_breaker_trip(&b, 0.5, "a");
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 1.5, "a"), 1.0);
}

TEST(FgPlan, CostEstimateClampsSpikesAndSkipsColdSamples)
{
    GenerationCostEstimate c;
    fg_cost_init(&c, 2.0, 16.0);
    c.spike_clamp = 1;
    fg_cost_add(&c, 0.005, 0.010);
    EXPECT_DOUBLE_EQ(c.value, 0.005);
    fg_cost_add(&c, 0.100, 0.010); // cut to 20 ms
    EXPECT_NEAR(c.value, 0.008, 1e-12);
    fg_cost_init(&c, 2.0, 16.0);
    fg_cost_add(&c, 0.005, 0.010);
    fg_cost_add(&c, 0.100, 0.010);
    EXPECT_NEAR(c.value, 0.024, 1e-12);

    fg_cost_cold(&c, 2);
    fg_cost_cold(&c, 1); // the larger count stays
    fg_cost_add(&c, 0.5, 0.010);
    fg_cost_add(&c, 0.5, 0.010);
    fg_cost_add(&c, 0.0, 0.010); // ignored, not counted
    EXPECT_EQ(c.cold, 2u);
    EXPECT_EQ(c.samples, 2u);
    EXPECT_NEAR(c.value, 0.024, 1e-12);
}

TEST(FgPlan, CostEstimateOverBudgetProbesAndBacksOff)
{
    GenerationCostEstimate c;
    fg_cost_init(&c, 2.0, 16.0);
    EXPECT_EQ(fg_cost_estimate(&c, 0.0, 0.005), 0.0); // no estimate
    fg_cost_add(&c, 0.010, 0.005);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 0.0, 0.005), 0.010); // over budget from now on
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 1.9, 0.005), 0.010);
    EXPECT_EQ(fg_cost_estimate(&c, 2.0, 0.005), 0.0); // a probe: the planner may try one frame
    EXPECT_EQ(c.probes, 1u);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 2.5, 0.005), 0.010); // while probing: the value
    fg_cost_add(&c, 0.012, 0.005);                              // the probe stays over: interval 4 s
    EXPECT_DOUBLE_EQ(c.value, 0.012);
    EXPECT_DOUBLE_EQ(c.reprobe_interval, 4.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 5.9, 0.005), 0.012);
    EXPECT_EQ(fg_cost_estimate(&c, 6.0, 0.005), 0.0);
    // A probe whose frame never reports ends after the interval and starts the wait again.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 10.0, 0.005), 0.012);
    EXPECT_EQ(c.probing, 0u);
    EXPECT_DOUBLE_EQ(c.over_budget_since, 10.0);
    // A probe under budget returns the interval to the initial one and clears the over-budget mark.
    fg_cost_estimate(&c, 14.0, 0.005);
    fg_cost_add(&c, 0.004, 0.005);
    EXPECT_DOUBLE_EQ(c.reprobe_interval, 2.0);
    EXPECT_DOUBLE_EQ(c.over_budget_since, -1.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 15.0, 0.005), 0.004);
}

TEST(FgPlan, CeilingDropsOnTroubleAndRecoversOnePerInterval)
{
    GenerationCeiling c;
    fg_ceiling_init(&c, 15, 2.0);
    EXPECT_EQ(fg_ceiling_get(&c, 0.0), 15);
    fg_ceiling_trip(&c, 0, 1.0); // nothing
    EXPECT_EQ(c.current, 15);
    fg_ceiling_trip(&c, 5, 10.0);
    EXPECT_EQ(c.current, 4);
    fg_ceiling_trip(&c, 1, 10.0); // one frame counts as two: never below 1
    EXPECT_EQ(c.current, 1);
    fg_ceiling_trip(&c, 6, 10.0); // above the ceiling: only the time moves
    EXPECT_EQ(c.current, 1);
    EXPECT_EQ(fg_ceiling_get(&c, 11.9), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 16.0), 4);
    EXPECT_EQ(fg_ceiling_get(&c, 1000.0), 15);
}

TEST(FgPlan, PaceNoteTellsALateBoundary)
{
    FramePaceNote n{};
    const double step = 1.0 / 60, tol = 2.0 / 60;
    EXPECT_EQ(fg_pace_note(&n, 0.0, 0.0, tol), 0);
    EXPECT_EQ(fg_pace_note(&n, 0.0, step, tol), 0); // starts: expects 1/60
    EXPECT_EQ(fg_pace_note(&n, step, step, tol), 0);
    EXPECT_DOUBLE_EQ(n.expected, 2 * step);
    EXPECT_EQ(fg_pace_note(&n, 2 * step + tol * 0.9, step, tol), 0); // within the tolerance
    EXPECT_EQ(fg_pace_note(&n, 0.2, step, tol), 1);
    EXPECT_DOUBLE_EQ(n.expected, 0.2 + step);
    EXPECT_EQ(fg_pace_note(&n, 0.1, step, tol), 0); // early by more than a step: re-anchors
    EXPECT_DOUBLE_EQ(n.expected, 0.1 + step);
}

} // namespace
