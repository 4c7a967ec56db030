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
    // Expected counts follow from the counting rules: a counter reset at its target interrupts
    // every `target` ticks; one running free meets its target every 65,536 ticks and wraps every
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
        {"counter 0, system clock, reset at target", 0, kReset | kOnTarget | kRepeat, 1000, false, 100000, 64, 100},
        {"counter 0, dot clock", 0, kSrc8 | kReset | kOnTarget | kRepeat, 1000, false, 100000, 256, 20},
        {"counter 0, bit 9 has no effect", 0, kSrc9 | kReset | kOnTarget | kRepeat, 1000, false, 100000, 64, 100},
        {"counter 1, system clock", 1, kReset | kOnTarget | kRepeat, 1000, false, 100000, 64, 100},
        // 33,868,800 / (10 x 2,146) = 1,578.2; / (10 x 2,157) = 1,570.2
        {"counter 1, horizontal blank, NTSC", 1, kSrc8 | kReset | kOnTarget | kRepeat, 10, false, kSecond, 4096, 1578},
        {"counter 1, horizontal blank, PAL", 1, kSrc8 | kReset | kOnTarget | kRepeat, 10, true, kSecond, 4096, 1570},
        {"counter 2, system clock / 8", 2, kSrc9 | kReset | kOnTarget | kRepeat, 1000, false, 100000, 512, 12},
        {"counter 2, bit 8 has no effect", 2, kSrc8 | kReset | kOnTarget | kRepeat, 1000, false, 100000, 64, 100},
        // 1,000,000 / 65,536 = 15.3 wraps
        {"overflow, repeat", 0, kOnWrap | kRepeat, 0, false, 1000000, 4096, 15},
        // target 1000 met at tick 1000 + 65,536 k
        {"target without reset, repeat", 0, kOnTarget | kRepeat, 1000, false, 1000000, 4096, 16},
        {"target, one-shot", 0, kReset | kOnTarget, 1000, false, 100000, 64, 1},
        {"overflow, one-shot", 2, kOnWrap, 0, false, 1000000, 4096, 1},
        // 100 conditions, the line raised at every second one
        {"target, toggle, repeat", 1, kToggle | kReset | kOnTarget | kRepeat, 1000, false, 100000, 64, 50},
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
        const uint32_t next = value + 1;
        value = next & 0xFFFF;
        if (value == target) {
            mode |= 0x800;
            if (mode & kOnTarget) condition();
            if (mode & kReset) value = 0;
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

    // With reset at target the value never reads as the target.
    timers_init();
    timers_write(target_reg(2), 5);
    timers_write(mode_reg(2), kReset);
    timers_advance(4);
    EXPECT_EQ(timers_read(value_reg(2)), 4u);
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

    // Toggle mode: the request bit (10) reads 0 after odd conditions and 1 after even ones.
    timers_init();
    timers_write(target_reg(2), 100);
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
