// The frame pacer, the present schedule and the flip tracker, on a simulated clock.

#include "framegen/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A counter of microseconds: every read moves it on by `read_step`, every sleep by its length.
struct SimClock {
    uint64_t now = 1000000;
    uint64_t read_step = 1;
    std::vector<uint32_t> sleeps;
};
SimClock g_sim;

uint64_t sim_counter()
{
    g_sim.now += g_sim.read_step;
    return g_sim.now;
}
uint64_t sim_frequency() { return 1000000; }
void sim_sleep(uint32_t ms)
{
    g_sim.sleeps.push_back(ms);
    g_sim.now += uint64_t(ms) * 1000;
}

class FramePacer_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sim = SimClock{};
        const FramePacerClock c = {sim_counter, sim_frequency, sim_sleep};
        frame_pacer_set_clock(&c);
    }
    void TearDown() override { frame_pacer_set_clock(nullptr); }
};

using FramePacerWait = FramePacer_;

TEST_F(FramePacerWait, FirstCallStartsOnePeriodAheadWithoutWaiting)
{
    FramePacer p{0};
    frame_pacer_wait(&p, 20.0);
    // One counter read at now+1; the deadline is 20,000 ticks after it.
    EXPECT_EQ(p.next_deadline, 1000001u + 20000u);
    EXPECT_TRUE(g_sim.sleeps.empty());
}

TEST_F(FramePacerWait, LateCallsCatchUpUntilTwelvePeriodsThenResynchronise)
{
    struct Case {
        uint64_t late_periods;
        bool resync;
    } cases[] = {{0, false}, {11, false}, {12, true}, {40, true}};
    for (const Case &c : cases) {
        g_sim = SimClock{};
        g_sim.read_step = 0; // reads do not advance: "now" is exactly where the case puts it
        const uint64_t period = 10000;
        FramePacer p{g_sim.now - c.late_periods * period};
        frame_pacer_wait(&p, 10.0);
        const uint64_t expect = c.resync ? g_sim.now + period : g_sim.now - c.late_periods * period + period;
        EXPECT_EQ(p.next_deadline, expect) << c.late_periods << " periods late";
        EXPECT_TRUE(g_sim.sleeps.empty());
    }
}

TEST_F(FramePacerWait, SleepsWholeMillisecondsLessOneThenSpinsToTheDeadline)
{
    struct Case {
        uint64_t left_us;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {1900, {}},       // under 2 ms: spin only
        {2000, {1}},      // 2 ms: sleep 1, the rest (1 ms) is spun
        {10500, {9}},     // 10.5 ms: sleep 9, then 1.5 ms left is spun
        {16683, {15}},    // an NTSC period
    };
    for (const Case &c : cases) {
        g_sim = SimClock{};
        g_sim.read_step = 1;
        // The first read in the wait is at now+1 and the second (after the early returns) at now+2.
        const uint64_t deadline = g_sim.now + 2 + c.left_us;
        FramePacer p{deadline};
        frame_pacer_wait(&p, 16.683350016683352);
        EXPECT_EQ(g_sim.sleeps, c.sleeps) << c.left_us << " us left";
        EXPECT_GE(g_sim.now, deadline);
        EXPECT_LT(g_sim.now, deadline + 3); // the spin stops on the first read at or past it
        // The next deadline is counted from the old one, not from the wake-up.
        EXPECT_EQ(p.next_deadline, deadline + 16683u);
    }
}

TEST_F(FramePacerWait, HoldsTheCadenceOverManyFramesWithoutDrift)
{
    FramePacer p{0};
    frame_pacer_wait(&p, 20.0);
    const uint64_t start = p.next_deadline;
    for (int i = 0; i < 50; ++i) {
        g_sim.now += 3000; // the frame's own work
        frame_pacer_wait(&p, 20.0);
    }
    EXPECT_EQ(p.next_deadline, start + 50u * 20000u);
    EXPECT_LT(g_sim.now, start + 49u * 20000u + 3u);
}

TEST(FramePacingSleepMs, OneLessThanWholeMillisecondsLeftCappedBySpan)
{
    struct Case {
        uint64_t now, deadline, freq, span;
        uint32_t ms;
    } cases[] = {
        {0, 50000, 0, 50000, 0},          // no frequency
        {50000, 50000, 1000000, 50000, 0}, // at the deadline
        {60000, 50000, 1000000, 50000, 0}, // past it
        {0, 1999, 1000000, 50000, 0},
        {0, 2000, 1000000, 50000, 1},
        {0, 50000, 1000000, 20000, 19}, // 50 ms left, span 20 ms
        {0, 10500000, 1000000000, 20000000, 9},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.span), c.ms)
            << c.now << " " << c.deadline << " " << c.freq << " " << c.span;
}

TEST(HostClock, SleepZeroReturnsAndMonotonicMillisecondsDoNotGoBack)
{
    psx_host_sleep_ms(0);
    psx_host_sleep_micros(0);
    const uint64_t a = psx_host_mono_ms();
    psx_host_sleep_ms(2);
    const uint64_t b = psx_host_mono_ms();
    EXPECT_GE(b, a + 2);
}

// ---------------------------------------------------------------- present schedule

TEST(FrameInterpolationSchedule, BeginRefusesBadRatesAndEmptiesTheRecord)
{
    struct Case {
        uint64_t ups;
        double src, present;
        int ok;
    } cases[] = {
        {1000000, 0.5, 60, 0}, {1000000, 1001, 1001, 0}, {1000000, 120, 60, 0}, {0, 60, 60, 0},
        {1000000, NAN, 60, 0}, {1000000, 60, INFINITY, 0}, {100, 60, 240, 0}, // q = 0.41 unit
        {1000000, 60, 60, 1},  {1000000, 60, 144, 1},
    };
    for (const Case &c : cases) {
        FrameInterpolationSchedule s{};
        s.anchor_end = 5; // some state that a refusal must clear
        s.next_present = 7;
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000, c.ups, c.src, c.present), c.ok)
            << c.src << " -> " << c.present;
        if (!c.ok) {
            EXPECT_EQ(s.anchor_end, 0.0);
            EXPECT_EQ(s.next_present, 0.0);
            EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
        }
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, 1, 60, 60), 0);
}

TEST(FrameInterpolationSchedule, ContinuesFromTheAnchorOrRestartsWhenFarBehind)
{
    const uint64_t ups = 600000; // p = 10,000 units at 60 Hz
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 100000, ups, 60, 120), 1);
    EXPECT_EQ(s.interval_start, 100000.0);
    EXPECT_EQ(s.anchor_end, 110000.0);
    EXPECT_EQ(s.next_present, 105000.0);

    // Half a period after the anchor: continue from it.
    FrameInterpolationSchedule c = s;
    ASSERT_EQ(frame_interpolation_schedule_begin(&c, 115000, ups, 60, 120), 1);
    EXPECT_EQ(c.interval_start, 110000.0);
    EXPECT_EQ(c.interval_end, 120000.0);

    // 4.5 periods after the anchor: restart at now.
    FrameInterpolationSchedule r = s;
    ASSERT_EQ(frame_interpolation_schedule_begin(&r, 155000, ups, 60, 120), 1);
    EXPECT_EQ(r.interval_start, 155000.0);
    EXPECT_EQ(r.interval_end, 165000.0);
    EXPECT_EQ(r.next_present, 160000.0);
}

TEST(FrameInterpolationSchedule, TwoPresentsPerSourceFrameWithRisingBlend)
{
    const uint64_t ups = 600000;
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 100000, ups, 60, 120), 1);
    uint64_t t = 0;
    float blend = -1;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 105000, &t, &blend), 1);
    EXPECT_EQ(t, 105000u);
    EXPECT_NEAR(blend, 0.5f, 1e-6);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 110000, &t, &blend), 1);
    EXPECT_EQ(t, 110000u);
    EXPECT_NEAR(blend, 1.0f, 1e-6);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 110000, &t, &blend), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 110000u);
}

TEST(FrameInterpolationSchedule, PhaseBlendsAreClampedAndOrdered)
{
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, 600000, 60, 60, 0.75, 0.25), 1);
    EXPECT_EQ(s.blend_from, 0.75);
    EXPECT_EQ(s.blend_to, 0.75);
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, 600000, 60, 60, NAN, 7.0), 1);
    EXPECT_EQ(s.blend_from, 0.0);
    EXPECT_EQ(s.blend_to, 1.0);
}

TEST(FrameInterpolationSchedule, DueAfterAStallGivesTheLatestPassedSlotWithinTheLimit)
{
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 100000, 600000, 60, 120), 1); // q = 5000
    uint64_t slot = 0;
    // Three present intervals after the first slot: slots 105k, 110k, 115k, 120k have passed.
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 120000 + 10, 1e12, &slot), 1);
    EXPECT_EQ(slot, 120000u);
    // Not used up until consumed.
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 120010, 1e12, &slot), 1);
    frame_interpolation_schedule_consume(&s);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 120010, 1e12, &slot), 0);

    // A latest allowed time stops the advance.
    FrameInterpolationSchedule t{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&t, 100000, 600000, 60, 120), 1);
    ASSERT_EQ(frame_interpolation_schedule_due(&t, 130000, 112000, &slot), 1);
    EXPECT_EQ(slot, 110000u);
}

// ---------------------------------------------------------------- flip tracker

TEST(FrameFlipTracker, LearnsTheCadenceFromTheSecondNewFrame)
{
    struct Case {
        int every;
        uint32_t cadence;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {6, 4}};
    for (const Case &c : cases) {
        FrameFlipTracker t;
        frame_flip_tracker_reset(&t);
        frame_flip_tracker_vblank(&t, 1, nullptr, nullptr);
        EXPECT_EQ(t.cadence, 1u); // the first new frame ever leaves it alone
        for (int v = 1; v < 4 * c.every; ++v) frame_flip_tracker_vblank(&t, v % c.every == 0, nullptr, nullptr);
        EXPECT_EQ(t.cadence, c.cadence) << "new frame every " << c.every;
    }
}

TEST(FrameFlipTracker, BlendRangesSplitTheFrameAndTheCountSaturates)
{
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    frame_flip_tracker_vblank(&t, 1, nullptr, nullptr);
    frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
    double from = -1, to = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &from, &to), 0u); // cadence 2 learned
    EXPECT_EQ(from, 0.0);
    EXPECT_EQ(to, 0.5);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &from, &to), 1u);
    EXPECT_EQ(from, 0.5);
    EXPECT_EQ(to, 1.0);

    t.vblanks_since = 65535;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, nullptr, nullptr), 65535u);
    EXPECT_EQ(t.vblanks_since, 65535u);

    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &from, &to), 0u);
    EXPECT_EQ(from, 0.0);
    EXPECT_EQ(to, 1.0);
}

TEST(FrameFlipIsNewFrame, AnyChangeOrMarkIsANewFrame)
{
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 6, 5, 6), 0);
    EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 5, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 5, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 5, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 4, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 7, 5, 6), 1);
}

} // namespace
