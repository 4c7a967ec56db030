// The root counters' synchronisation modes and reset after target as a guest program sees them
// (tests/devices/guest/timers_sync.c), translated and interpreted.
//
// NTSC timing: a frame is 564,480 cycles from the VBlank, 263 lines of 2,146 cycles, the last line
// taking the 82 cycles left over (2,228). The vertical blank is the frame's first 263 - 240 = 23
// lines (49,358 cycles); the horizontal blank a line's first 2,146 / 4 = 536 cycles. The program
// writes a mode within a few hundred cycles after the VBlank it polled, so inside line 0's blanks.

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

class TimersSyncProgram : public vtest::TwoWayProgramTest {
protected:
    TimersSyncProgram() : TwoWayProgramTest("devices", "timers_sync") {}
};

TEST_P(TimersSyncProgram, CounterZeroPausesResetsAndCountsAtTheHorizontalBlank)
{
    struct Case {
        uint32_t result, expected;
        const char *why;
    } cases[] = {
        // Two frames, 1,128,960 cycles, less the few before the mode write: 752 periods of 1,500.
        {0, 752, "free, reset at target 1,499 (a period of 1,500 ticks)"},
        // 2 x (564,480 - 263 x 536) = 847,024 cycles counted: 564 periods.
        {1, 564, "sync 0 leaves out every line's 536 blank cycles"},
        // From 0 at each line's start, 1,499 is met once a line: 2 x 263.
        {2, 526, "sync 1 meets target 1,499 once a line"},
        {3, 0, "sync 1 never reaches 2,300, past a line's length"},
        // Counting only the 536 blank cycles from 0: 520 is met once a line, 600 never.
        {4, 526, "sync 2 meets target 520 once a line"},
        {5, 0, "sync 2 never reaches 600"},
        {6, 752, "sync mode bits without the enable bit count freely"},
    };
    for (const Case &c : cases) EXPECT_EQ(vtest::guest_result(c.result), c.expected) << c.why;
}

TEST_P(TimersSyncProgram, CounterOneOnTheLinesPausesAndResetsAtTheVerticalBlank)
{
    struct Case {
        uint32_t result, expected;
        const char *why;
    } cases[] = {
        // Three frames, 1,693,440 cycles: 789 lines, 10 periods of 75.
        {8, 10, "free, reset at target 74"},
        // 3 x (564,480 - 49,358) = 1,545,366 cycles counted: 720 lines, 9 periods.
        {9, 9, "sync 0 leaves out the 23 lines of each vertical blank"},
        // From 0 at each VBlank a frame counts 263 lines: 200 is met once a frame, 300 never.
        {10, 3, "sync 1 meets target 200 once a frame"},
        {11, 0, "sync 1 never reaches 300"},
        // Counting only the 23 lines of the blank: 20 is met once a frame, 30 never.
        {12, 3, "sync 2 meets target 20 once a frame"},
        {13, 0, "sync 2 never reaches 30"},
    };
    for (const Case &c : cases) EXPECT_EQ(vtest::guest_result(c.result), c.expected) << c.why;
}

TEST_P(TimersSyncProgram, SyncThreeWaitsForTheFirstBlankAndThenRunsFreely)
{
    // Counter 1, written inside a vertical blank, waits for the next one to begin, then counts a
    // whole frame of lines without a reset at the following VBlank.
    EXPECT_EQ(vtest::guest_result(16), 0u);
    EXPECT_EQ(vtest::guest_result(17), 263u);
    // Counter 0, written inside line 0's blank, waits for line 1's (2,146 cycles after the VBlank):
    // still 0 while counter 2 is short of that, then behind counter 2 by the cycles it waited,
    // a lead that stays as it is across the blanks of lines 2 to 4.
    EXPECT_EQ(vtest::guest_result(20), 0u);
    const uint32_t lead = vtest::guest_result(22) - vtest::guest_result(21);
    EXPECT_GT(vtest::guest_result(21), 0u);
    EXPECT_GE(lead, 1400u);
    EXPECT_LE(lead, 2160u);
    const uint32_t later = vtest::guest_result(24) - vtest::guest_result(23);
    EXPECT_LE(later > lead ? later - lead : lead - later, 8u) << lead << " then " << later;
}

TEST_P(TimersSyncProgram, CounterTwoStopsInSyncZeroAndThreeAndRunsInOneAndTwo)
{
    EXPECT_EQ(vtest::guest_result(25), 0u);
    EXPECT_GE(vtest::guest_result(26), 5000u);
    EXPECT_GE(vtest::guest_result(27), 5000u);
    EXPECT_EQ(vtest::guest_result(28), 0u);
}

TEST_P(TimersSyncProgram, ACounterResetAtItsTargetReadsTheTargetForOneTick)
{
    // Target 3 on the lines: 0, 1, 2 and 3 are each read for a line, 4 never.
    EXPECT_EQ(vtest::guest_result(29), 0xFu);
}

VTEST_TWO_WAY_RUNS(TimersSyncProgram);

} // namespace
