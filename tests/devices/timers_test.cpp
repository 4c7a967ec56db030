// Root counters: interrupt rates of every clock source and mode through the guest clock, the
// event-to-event advance against a one-tick-at-a-time model, the registers' edge cases, the
// horizon the clock asks for, and the state section.

#include <gtest/gtest.h>

#include <random>

#include "core/clock.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kSecond = 33868800u; // guest cycles

uint32_t value_reg(int n) { return kBase + 16u * uint32_t(n); }
uint32_t mode_reg(int n) { return kBase + 16u * uint32_t(n) + 4u; }
uint32_t target_reg(int n) { return kBase + 16u * uint32_t(n) + 8u; }

// Mode bits as the guest writes them.
constexpr uint32_t kReset = 0x08, kOnTarget = 0x10, kOnWrap = 0x20, kRepeat = 0x40, kToggle = 0x80;
constexpr uint32_t kSrc8 = 0x100, kSrc9 = 0x200;

// Runs the guest clock for `cycles` in steps of `step`, acknowledging `line` through I_STAT after
// every step; returns how many times the line was found raised. A step well below the interrupt
// period sees every raise.
uint32_t count_raises(int line, uint64_t cycles, uint32_t step)
{
    uint32_t raised = 0;
    while (cycles) {
        const uint32_t s = cycles < step ? uint32_t(cycles) : step;
        psx_advance_cycles(s);
        cycles -= s;
        if (psx_read_word(0x1F801070u) & (1u << line)) {
            raised++;
            psx_write_word(0x1F801070u, ~(1u << line));
        }
    }
    return raised;
}

TEST_F(MachineTest, RootCounterInterruptsArriveAtTheRateOfEachClockSourceAndMode)
{
    // Expected counts follow from the counting rules: a counter reset at its target holds it for
    // a tick and interrupts every `target` + 1 ticks; one running free meets its target every 65,536 ticks and wraps every
    // 65,536; a tick of the dot clock is 5 cycles, of the horizontal blank one scan line (2,146
    // cycles NTSC, 2,157 PAL), of counter 2's divided clock 8 cycles.
    struct Case {
        const char *what;
        int counter;
        uint32_t mode, target;
        bool pal;
        uint64_t cycles;
        uint32_t step;
        uint32_t expected;
    } cases[] = {
        {"counter 0, system clock, reset at target", 0, kReset | kOnTarget | kRepeat, 999, false, 100000, 64, 100},
        {"counter 0, dot clock", 0, kSrc8 | kReset | kOnTarget | kRepeat, 999, false, 100000, 256, 20},
        {"counter 0, bit 9 has no effect", 0, kSrc9 | kReset | kOnTarget | kRepeat, 999, false, 100000, 64, 100},
        {"counter 1, system clock", 1, kReset | kOnTarget | kRepeat, 999, false, 100000, 64, 100},
        // 33,868,800 / (10 x 2,146) = 1,578.2; / (10 x 2,157) = 1,570.2
        {"counter 1, horizontal blank, NTSC", 1, kSrc8 | kReset | kOnTarget | kRepeat, 9, false, kSecond, 4096, 1578},
        {"counter 1, horizontal blank, PAL", 1, kSrc8 | kReset | kOnTarget | kRepeat, 9, true, kSecond, 4096, 1570},
        {"counter 2, system clock / 8", 2, kSrc9 | kReset | kOnTarget | kRepeat, 999, false, 100000, 512, 12},
        {"counter 2, bit 8 has no effect", 2, kSrc8 | kReset | kOnTarget | kRepeat, 999, false, 100000, 64, 100},
        // a period of 1,001 ticks: 99.9
        {"reset at target 1,000", 0, kReset | kOnTarget | kRepeat, 1000, false, 100000, 64, 99},
        // 1,000,000 / 65,536 = 15.3 wraps
        {"overflow, repeat", 0, kOnWrap | kRepeat, 0, false, 1000000, 4096, 15},
        // target 1000 met at tick 1000 + 65,536 k
        {"target without reset, repeat", 0, kOnTarget | kRepeat, 1000, false, 1000000, 4096, 16},
        {"target, one-shot", 0, kReset | kOnTarget, 999, false, 100000, 64, 1},
        {"overflow, one-shot", 2, kOnWrap, 0, false, 1000000, 4096, 1},
        // 100 conditions, the line raised at every second one
        {"target, toggle, repeat", 1, kToggle | kReset | kOnTarget | kRepeat, 999, false, 100000, 64, 50},
    };
    for (const Case &c : cases) {
        timers_init();
        psx_video_timing_set_pal(c.pal);
        psx_write_word(target_reg(c.counter), c.target);
        psx_write_word(mode_reg(c.counter), c.mode);
        i_stat = 0;
        EXPECT_EQ(count_raises(4 + c.counter, c.cycles, c.step), c.expected) << c.what;
        EXPECT_EQ(i_stat & 0x70u & ~(0x10u << c.counter), 0u) << c.what << ": another counter's line";
    }
}

// The counting rules one tick at a time, straight from their definition.
struct TickModel {
    uint32_t value = 0, mode = 0x400, target = 0, latch = 0, frac = 0;
    uint64_t conditions = 0, raises = 0;

    void condition()
    {
        conditions++;
        if (mode & kToggle) {
            latch ^= 1;
            if (latch) {
                mode &= ~0x400u;
                raises++;
            } else {
                mode |= 0x400u;
            }
        } else {
            raises++;
        }
        if (!(mode & kRepeat)) mode &= ~(kOnTarget | kOnWrap | kRepeat);
    }
    void tick()
    {
        if ((mode & kReset) && target && value == target) { // the target is read for one tick
            value = 0;
            return;
        }
        const uint32_t next = value + 1;
        value = next & 0xFFFF;
        if (value == target) {
            mode |= 0x800;
            if (mode & kOnTarget) condition();
        }
        if (next == 0x10000) {
            mode |= 0x1000;
            if (mode & kOnWrap) condition();
        }
    }
    void cycles(uint32_t n, uint32_t divisor)
    {
        for (uint32_t i = 0; i < n; i++)
            if (++frac == divisor) {
                frac = 0;
                tick();
            }
    }
};

TEST_F(MachineTest, RootCounterAdvanceMatchesCountingOneTickAtATime)
{
    std::mt19937 rng(7);
    const uint32_t sources[3][2] = {{0, kSrc8}, {0, kSrc8}, {0, kSrc9}};
    for (int round = 0; round < 60; round++) {
        const int n = round % 3;
        timers_init();
        TickModel m;
        const uint32_t targets[] = {0, 1, 2, 3, 500, 0xFFFF, uint32_t(rng() & 0xFFFF)};
        m.target = targets[rng() % 7];
        m.mode = (rng() & (kReset | kOnTarget | kOnWrap | kRepeat | kToggle)) | sources[n][rng() % 2] | 0x400;
        timers_write(target_reg(n), m.target);
        timers_write(mode_reg(n), m.mode);
        const uint32_t divisor = (m.mode & (n == 2 ? kSrc9 : kSrc8)) ? (n == 0 ? 5 : n == 1 ? 2146 : 8) : 1;
        if (divisor == 1) m.frac = 0;
        const uint64_t fired0 = g_timer_irq_fired[n];
        for (int a = 0; a < 40; a++) {
            const uint32_t c = (rng() % 4 == 0) ? 70000 + rng() % 70000 : 1 + rng() % 3000;
            i_stat = 0;
            const uint64_t raises0 = m.raises;
            if (divisor == 1) {
                for (uint32_t i = 0; i < c; i++) m.tick();
            } else {
                m.cycles(c, divisor);
            }
            timers_advance(c);
            uint16_t value;
            uint32_t mode;
            timers_get_debug(uint32_t(n), &value, nullptr, &mode, nullptr);
            ASSERT_EQ(value, m.value) << "round " << round << " advance " << a;
            ASSERT_EQ(mode, m.mode) << "round " << round << " advance " << a;
            ASSERT_EQ(g_timer_irq_fired[n] - fired0, m.conditions) << "round " << round;
            ASSERT_EQ((i_stat >> (4 + n)) & 1u, m.raises > raises0 ? 1u : 0u) << "round " << round;
        }
    }
}

TEST_F(MachineTest, RootCounterRegistersKeepTheirEdgeRules)
{
    // Reached flags reset on a mode read.
    timers_write(target_reg(0), 10);
    timers_write(mode_reg(0), 0);
    timers_advance(10);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x800u, 0x800u);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x800u, 0u);

    // A mode write keeps bits 0-9, sets the no-request bit and clears the reached flags and the
    // count.
    timers_write(value_reg(1), 1234);
    timers_write(mode_reg(1), 0xFFFFu);
    EXPECT_EQ(timers_read(mode_reg(1)), 0x7FFu);
    EXPECT_EQ(timers_read(value_reg(1)), 0u);

    // With reset at target the value reads as the target for one tick, then 0: a period of
    // target + 1 ticks.
    timers_init();
    timers_write(target_reg(2), 5);
    timers_write(mode_reg(2), kReset);
    timers_advance(5);
    EXPECT_EQ(timers_read(value_reg(2)), 5u);
    EXPECT_EQ(timers_read(mode_reg(2)) & 0x800u, 0x800u);
    timers_advance(1);
    EXPECT_EQ(timers_read(value_reg(2)), 0u);
    timers_advance(11);
    EXPECT_EQ(timers_read(value_reg(2)), 5u);
    timers_advance(1);
    EXPECT_EQ(timers_read(value_reg(2)), 0u);

    // Target equal to the value after the mode write: the first match comes after a full turn.
    timers_init();
    timers_write(target_reg(0), 0);
    timers_write(mode_reg(0), kOnTarget | kRepeat);
    i_stat = 0;
    timers_advance(65535);
    EXPECT_EQ(g_timer_irq_fired[0], 0u);
    timers_advance(1);
    EXPECT_EQ(g_timer_irq_fired[0], 1u);
    EXPECT_EQ(i_stat & 0x10u, 0x10u);

    // Target 0 with reset, target and wrap interrupts: one wrap meets both conditions.
    timers_init();
    const uint64_t fired = g_timer_irq_fired[1];
    timers_write(mode_reg(1), kReset | kOnTarget | kOnWrap | kRepeat);
    timers_advance(65536);
    EXPECT_EQ(g_timer_irq_fired[1] - fired, 2u);
    EXPECT_EQ(timers_read(value_reg(1)), 0u);
    EXPECT_EQ(timers_read(mode_reg(1)) & 0x1800u, 0x1800u);

    // The dot clock keeps the cycles that did not make a tick.
    timers_init();
    timers_write(mode_reg(0), kSrc8);
    timers_advance(12);
    EXPECT_EQ(timers_read(value_reg(0)), 2u);
    timers_advance(3);
    EXPECT_EQ(timers_read(value_reg(0)), 3u);

    // Toggle mode: the request bit (10) reads 0 after odd conditions and 1 after even ones (a
    // condition every 100 ticks: target 99 and the tick that holds it).
    timers_init();
    timers_write(target_reg(2), 99);
    timers_write(mode_reg(2), kToggle | kReset | kOnTarget | kRepeat);
    for (int k = 1; k <= 4; k++) {
        timers_advance(100);
        EXPECT_EQ(timers_read(mode_reg(2)) & 0x400u, k % 2 ? 0u : 0x400u) << k;
    }

    // Offset 0xC and unaligned addresses read 0 and take no writes.
    const uint32_t value = timers_read(value_reg(0));
    timers_write(kBase + 0xC, 0x1234);
    timers_write(value_reg(0) + 2, 0x1234);
    EXPECT_EQ(timers_read(kBase + 0xC), 0u);
    EXPECT_EQ(timers_read(value_reg(0) + 2), 0u);
    EXPECT_EQ(timers_read(value_reg(0)), value);
}

// Sync mode words: bit 0 enables, bits 1-2 the mode.
constexpr uint32_t sync(uint32_t m) { return 1u | m << 1; }

// Puts the beam `pos` cycles after the VBlank, the devices standing at the clock.
void beam_at(uint32_t pos)
{
    psx_read_word(0x1F801070u); // a register read brings the devices up to the clock
    interrupts_set_cycles_since_vblank(pos);
}

TEST_F(MachineTest, RootCounterSyncPausesResetsAndWaitsAtTheEdgesOfTheBlanks)
{
    // NTSC lines are 2,146 cycles and start with a horizontal blank of 2,146 / 4 = 536; the
    // vertical blank is a frame's first 263 - 240 = 23 lines, 49,358 cycles. PAL: lines of 2,157
    // with blanks of 539; 314 - 288 = 26 lines, 56,082 cycles. Counters 0 and 1 count the system
    // clock here. Each step advances the guest clock and reads the value.
    struct Step {
        uint32_t cycles, value;
    };
    struct Case {
        const char *what;
        bool pal;
        int counter;
        uint32_t mode, pos;
        std::vector<Step> steps;
    } cases[] = {
        {"0, sync 0: paused in the blank", false, 0, sync(0), 0, {{536, 0}, {10, 10}, {1600, 1610}, {536, 1610}, {1, 1611}}},
        {"0, sync 1: reset where a blank begins", false, 0, sync(1), 1000, {{1000, 1000}, {146, 0}, {5, 5}}},
        {"0, sync 2: from 0, inside the blank only", false, 0, sync(2), 600,
         {{1546, 0}, {536, 536}, {100, 536}, {1510, 0}, {1, 1}}},
        {"0, sync 3: waits for the next blank, then runs on", false, 0, sync(3), 100, {{2046, 0}, {1, 1}, {4292, 4293}}},
        {"0, sync bits without the enable", false, 0, 6, 0, {{536, 536}, {2146, 2682}}},
        {"1, sync 0: paused in the vertical blank", false, 1, sync(0), 0, {{49358, 0}, {100, 100}}},
        {"1, sync 1: reset at the VBlank", false, 1, sync(1), 564000, {{479, 479}, {1, 0}, {7, 7}}},
        {"1, sync 2: inside the vertical blank only", false, 1, sync(2), 49000, {{358, 358}, {1000, 358}}},
        {"1, sync 3: waits for the VBlank, then runs on", false, 1, sync(3), 1000, {{563480, 0}, {65000, 65000}}},
        {"0, PAL: a blank of 539", true, 0, sync(0), 0, {{539, 0}, {1, 1}}},
        {"1, PAL: a vertical blank of 26 lines", true, 1, sync(0), 0, {{56082, 0}, {1, 1}}},
        {"2, sync 0 stops", false, 2, sync(0), 0, {{10000, 0}}},
        {"2, sync 1 runs", false, 2, sync(1), 0, {{10000, 10000}}},
        {"2, sync 2 runs", false, 2, sync(2), 0, {{10000, 10000}}},
        {"2, sync 3 stops", false, 2, sync(3), 0, {{10000, 0}}},
    };
    for (const Case &c : cases) {
        timers_init();
        psx_video_timing_set_pal(c.pal);
        beam_at(c.pos);
        timers_write(mode_reg(c.counter), c.mode);
        for (size_t i = 0; i < c.steps.size(); i++) {
            psx_advance_cycles(c.steps[i].cycles);
            EXPECT_EQ(psx_read_word(value_reg(c.counter)), c.steps[i].value) << c.what << ", step " << i;
        }
    }
}

TEST_F(MachineTest, RootCounterHorizonUnderSyncNeverPassesTheInterruptAndLandsOnIt)
{
    // Taking the horizon's answers one after another from the mode write reaches the interrupt on
    // the cycle the counting rules give, and no answer runs past it.
    struct Case {
        const char *what;
        int counter;
        uint32_t mode, pos, target, cycles;
    } cases[] = {
        {"sync 0 from a blank: 536 paused, then 100", 0, sync(0), 0, 100, 636},
        {"sync 1: reset at line 1 (2,146), then 1,200", 0, sync(1), 1000, 1200, 2346},
        {"sync 2: from 0 at line 1's blank, 500 into it", 0, sync(2), 600, 500, 2046},
        {"sync 3: waits for line 1, then 10", 0, sync(3), 100, 10, 2056},
        {"counter 1, sync 0: the vertical blank, then 100", 1, sync(0), 0, 100, 49458},
        {"sync off", 0, 0, 0, 100, 100},
    };
    for (const Case &c : cases) {
        timers_init();
        beam_at(c.pos);
        timers_write(target_reg(c.counter), c.target);
        timers_write(mode_reg(c.counter), c.mode | kOnTarget | kRepeat);
        const uint32_t line = 0x10u << c.counter;
        i_stat = 0;
        uint64_t elapsed = 0;
        for (int i = 0; i < 100 && !(psx_read_word(0x1F801070u) & line); i++) {
            const uint32_t d = timers_cycles_to_irq(line);
            ASSERT_GT(d, 0u) << c.what;
            ASSERT_LE(elapsed + d, c.cycles) << c.what;
            psx_advance_cycles(d);
            elapsed += d;
        }
        EXPECT_EQ(elapsed, c.cycles) << c.what;
    }
    // A stopped counter 2 has no interrupt to come.
    timers_init();
    timers_write(target_reg(2), 10);
    timers_write(mode_reg(2), sync(0) | kOnTarget | kRepeat);
    EXPECT_EQ(timers_cycles_to_irq(0x40u), 0xFFFFFFFFu);
}

TEST_F(MachineTest, RootCounterWaitsForABlankLiveBesideTheSnapshotWhichClearsThem)
{
    beam_at(100);
    timers_write(mode_reg(0), sync(3));
    timers_write(mode_reg(1), sync(3));
    timers_write(mode_reg(2), sync(3)); // counter 2 stops instead of waiting
    EXPECT_EQ(timers_get_sync_waits(), 3u);
    psx_advance_cycles(1000);
    EXPECT_EQ(psx_read_word(value_reg(0)), 0u);

    // The snapshot alone restores the counters without their waits: they run.
    TimerSnapshot s;
    timers_get_snapshot(s.value, s.mode, s.target, s.latch, s.frac);
    ASSERT_EQ(timers_set_snapshot(s.value, s.mode, s.target, s.latch, s.frac), 1);
    EXPECT_EQ(timers_get_sync_waits(), 0u);
    psx_advance_cycles(10);
    EXPECT_EQ(psx_read_word(value_reg(0)), 10u);

    // The waits restored after it hold the counters again; bits beyond counter 1 are refused,
    // and the wait of a counter not in sync mode 3 is dropped.
    ASSERT_EQ(timers_set_sync_waits(3), 1);
    EXPECT_EQ(timers_get_sync_waits(), 3u);
    psx_advance_cycles(10);
    EXPECT_EQ(psx_read_word(value_reg(0)), 10u);
    EXPECT_EQ(timers_set_sync_waits(4), 0);
    EXPECT_EQ(timers_get_sync_waits(), 3u);
    timers_write(mode_reg(0), sync(1));
    ASSERT_EQ(timers_set_sync_waits(3), 1);
    EXPECT_EQ(timers_get_sync_waits(), 2u);
}

TEST_F(MachineTest, RootCounterHorizonCountsOnlyLinesEnabledInTheMask)
{
    // Counter 2 on the divided clock, 13 cycles in: value 1, 5 cycles towards the next tick.
    timers_write(target_reg(2), 100);
    timers_write(mode_reg(2), kSrc9 | kReset | kOnTarget | kRepeat);
    timers_advance(13);
    EXPECT_EQ(timers_cycles_to_irq(1u << 6), 99u * 8 - 5);
    EXPECT_EQ(timers_cycles_to_irq(~(1u << 6)), 0xFFFFFFFFu);
    // Counter 0 with the wrap interrupt: the nearer of target (not enabled) and wrap.
    timers_write(target_reg(0), 10);
    timers_write(mode_reg(0), kOnWrap | kRepeat);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 65536u);
    timers_write(mode_reg(0), kOnWrap | kOnTarget | kRepeat);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 10u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 10u); // the nearest of both counters
    // Without an interrupt condition enabled no counter has an event.
    timers_init();
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(MachineTest, ScanLinesCountedBeforeAStandardSwitchKeepTheirOldLength)
{
    // Counter 1 on the horizontal blank: 100 NTSC lines of 2,146 cycles, advanced a line at a
    // time, then the switch to PAL lines of 2,157. Counted at the new length the first 214,600
    // cycles would be only 99 lines. (Counters 0 and 2 on their divided clocks reach no event in
    // that time.)
    timers_write(mode_reg(0), kSrc8);
    timers_write(mode_reg(2), kSrc9);
    timers_write(mode_reg(1), kSrc8);
    for (int line = 0; line < 100; line++) timers_advance(2146);
    ASSERT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(timers_read(value_reg(1)), 100u);
    timers_advance(5 * 2157 - 1);
    EXPECT_EQ(timers_read(value_reg(1)), 104u);
    timers_advance(1);
    EXPECT_EQ(timers_read(value_reg(1)), 105u);
}

TEST_F(MachineTest, RootCounterStateRoundTripsAndAnInconsistentOneIsRefusedWhole)
{
    timers_write(target_reg(0), 300);
    timers_write(mode_reg(0), kSrc8 | kReset | kOnTarget | kRepeat);
    timers_write(target_reg(2), 77);
    timers_write(mode_reg(2), kSrc9 | kToggle | kReset | kOnTarget | kRepeat);
    timers_advance(12345);
    TimerSnapshot a;
    timers_get_snapshot(a.value, a.mode, a.target, a.latch, a.frac);
    EXPECT_EQ(a.frac[0], 12345u % 5);
    EXPECT_EQ(a.frac[2], 12345u % 8);

    // Run on, restore, run on again: the same path.
    timers_advance(5000);
    TimerSnapshot later;
    timers_get_snapshot(later.value, later.mode, later.target, later.latch, later.frac);
    ASSERT_EQ(timers_set_snapshot(a.value, a.mode, a.target, a.latch, a.frac), 1);
    timers_advance(5000);
    TimerSnapshot again;
    timers_get_snapshot(again.value, again.mode, again.target, again.latch, again.frac);
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(again.value[n], later.value[n]);
        EXPECT_EQ(again.mode[n], later.mode[n]);
        EXPECT_EQ(again.latch[n], later.latch[n]);
        EXPECT_EQ(again.frac[n], later.frac[n]);
    }

    // Each fault in a later group leaves every counter as it was, earlier groups included.
    struct Bad {
        const char *what;
        void (*spoil)(TimerSnapshot &);
    } bad[] = {
        {"mode word beyond bit 12", [](TimerSnapshot &s) { s.mode[2] |= 0x10000u; }},
        {"toggle latch of 2", [](TimerSnapshot &s) { s.latch[1] = 2; }},
        {"dot-clock remainder of 5", [](TimerSnapshot &s) { s.frac[0] = 5; }},
        {"divided-clock remainder of 8", [](TimerSnapshot &s) { s.frac[2] = 8; }},
        {"remainder on the system clock", [](TimerSnapshot &s) { s.frac[1] = 1; }},
    };
    for (const Bad &b : bad) {
        TimerSnapshot s = a;
        s.value[0] = 4242;
        s.target[1] = 99;
        b.spoil(s);
        EXPECT_EQ(timers_set_snapshot(s.value, s.mode, s.target, s.latch, s.frac), 0) << b.what;
        TimerSnapshot now;
        timers_get_snapshot(now.value, now.mode, now.target, now.latch, now.frac);
        for (int n = 0; n < 3; n++) {
            EXPECT_EQ(now.value[n], again.value[n]) << b.what;
            EXPECT_EQ(now.target[n], again.target[n]) << b.what;
            EXPECT_EQ(now.mode[n], again.mode[n]) << b.what;
        }
    }
}

} // namespace
