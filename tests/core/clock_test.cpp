// Guest clock and device service: batching, service points, stepping over device events, the
// freeze and uncharged windows, cycle replay, conservative stepping and the resets.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/clock.h"
#include "core/io_window.h"
#include "device_probe.h"
#include "devices/video_timing.h"
#include "overlay/lockstep.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using vtest::MachineTest;

TEST_F(MachineTest, BatchLimitIsTheDistanceToTheServicePoint)
{
    probe::start_fake_timer(10);
    psx_devices_service_to_now(); // next service point: the fake event, 10 cycles ahead
    ASSERT_EQ(10u, psx_next_service_cycle);
    // Short of the limit, a charge only collects in the batch: psx_cycle_count stays at 0, while
    // psx_get_cycle_count() adds the 3 pending cycles to it.
    psx_cyc_charge(3);
    EXPECT_EQ(3u, g_psx_cyc_batch);
    EXPECT_EQ(10u, g_psx_cyc_batch_limit);
    EXPECT_EQ(0u, psx_cycle_count);
    EXPECT_EQ(3u, psx_get_cycle_count());
    // 3 + 7 reaches the limit of 10, so the batch empties into the clock and the devices are
    // serviced up to cycle 10, where the fake event fires.
    psx_cyc_charge(7);
    EXPECT_EQ(0u, g_psx_cyc_batch);
    EXPECT_EQ(10u, psx_cycle_count);
    EXPECT_EQ(std::vector<uint64_t>{10}, probe::fired_at);
    EXPECT_EQ(10u, s_devices_synced_cycle);
}

TEST_F(MachineTest, BatchesNeverExceedSixtyFourCyclesOutsideTranslatedCode)
{
    psx_devices_service_to_now();
    // The service point is far off here, so the 64-cycle cap ends the batch: 63 single charges
    // stay pending and the 64th moves them all to the clock.
    for (int i = 0; i < 63; i++) psx_cyc_charge(1);
    EXPECT_EQ(63u, g_psx_cyc_batch);
    psx_cyc_charge(1);
    EXPECT_EQ(0u, g_psx_cyc_batch);
    EXPECT_EQ(64u, psx_cycle_count);
}

TEST_F(MachineTest, WithTheServicePointPassedEveryChargeReachesTheClockAtOnce)
{
    psx_devices_service_to_now();
    psx_next_service_cycle = 1; // behind nothing yet; reached by the first cycle
    psx_cycle_count = 5;        // the point lies behind the clock
    psx_cyc_charge(1);
    EXPECT_EQ(0u, g_psx_cyc_batch);
    EXPECT_EQ(6u, psx_cycle_count);
    EXPECT_EQ(6u, s_devices_synced_cycle); // and the devices were serviced
}

TEST_F(MachineTest, InsideTranslatedCodeBatchesGrowUntilTheBlockEndFlushes)
{
    psx_devices_service_to_now();
    // With this flag set the 64-cycle cap does not apply. The 1000 charges also stay short of the
    // idle service point 16384 cycles ahead, so the clock stands still until the explicit flush.
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 1000; i++) psx_cyc_charge(1);
    EXPECT_EQ(1000u, g_psx_cyc_batch);
    EXPECT_EQ(0u, psx_cycle_count);
    EXPECT_EQ(1000u, psx_get_cycle_count());
    psx_cyc_batch_flush();
    EXPECT_EQ(0u, g_psx_cyc_batch);
    EXPECT_EQ(1000u, psx_cycle_count);
    // The flag is a global: left set, it would let later charges pile up past 64 cycles.
    g_psx_cyc_bb_defer = 0;
}

TEST_F(MachineTest, ABatchAboutToOverflowIsFlushedFirst)
{
    psx_devices_service_to_now();
    g_psx_cyc_bb_defer = 1;
    // Adding 0x20 to this batch in 32 bits would wrap to 0x10 and lose 2^32 cycles, hence the
    // 64-bit sum expected below.
    g_psx_cyc_batch = 0xFFFFFFF0u;
    psx_cyc_charge(0x20);
    EXPECT_EQ(0u, g_psx_cyc_batch);
    EXPECT_EQ(0xFFFFFFF0ull + 0x20, psx_cycle_count);
    g_psx_cyc_bb_defer = 0;
}

TEST_F(MachineTest, ServiceStepsEndExactlyOnTheNearestDeviceEvent)
{
    probe::start_fake_timer(100);
    psx_advance_cycles(1000);
    // The step towards the event at 100 is split into 99 and 1, so that the event falls on the end
    // of a step; the remaining 900 cycles hold no event and go in one step.
    EXPECT_EQ((std::vector<uint32_t>{99, 1, 900}), probe::steps);
    EXPECT_EQ(std::vector<uint64_t>{100}, probe::fired_at);
    EXPECT_EQ(1000u, psx_cycle_count);
    EXPECT_EQ(1000u, s_devices_synced_cycle);
}

TEST_F(MachineTest, RepeatingEventsEachFireAtTheirOwnCycle)
{
    probe::start_fake_timer(300, 300);
    psx_advance_cycles(1000);
    EXPECT_EQ((std::vector<uint64_t>{300, 600, 900}), probe::fired_at);
    // How the span is split is left open here; the sum only checks that no cycle is dropped or
    // counted twice.
    uint64_t sum = 0;
    for (uint32_t s : probe::steps) sum += s;
    EXPECT_EQ(1000u, sum);
    EXPECT_EQ(1200u, psx_next_service_cycle); // the next event is nearer than the cap
}

TEST_F(MachineTest, WithEveryDeviceIdleTheNextServicePointIs16384CyclesAhead)
{
    psx_advance_cycles(5);
    EXPECT_EQ(5u + 16384u, psx_next_service_cycle);
    psx_advance_cycles(100000);
    // The 16384 cycles count from where the last service ended, 5 + 100000, not from the previous
    // service point.
    EXPECT_EQ(100005u + 16384u, psx_next_service_cycle);
    // This returns a distance from the clock, unlike psx_next_service_cycle, which is an absolute
    // cycle.
    EXPECT_EQ(16384u, psx_devices_recompute_deadline());
}

TEST_F(MachineTest, VBlankIsRaisedByTheServiceAtItsFrameBoundary)
{
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 100);
    psx_advance_cycles(99);
    EXPECT_EQ(0u, i_stat & 1u);
    EXPECT_EQ(1u, psx_next_service_cycle - psx_cycle_count); // stops right at the frame's end
    // Only 1 cycle of the frame was left, so 901 more cross its end by 900, which is what the
    // count since the VBlank shows afterwards.
    psx_advance_cycles(901);
    EXPECT_EQ(1u, i_stat & 1u);
    EXPECT_EQ(1u, g_vblank_raise_count);
    EXPECT_EQ(900u, interrupts_get_cycles_since_vblank());
}

TEST_F(MachineTest, FreezeWindowMovesTheClockButNotTheDevicesAndPutsTheClockBack)
{
    probe::start_fake_timer(50);
    psx_advance_cycles(10);
    // The advance to cycle 10 may have recorded steps; dropping them makes the empty check below
    // speak for the window alone.
    probe::steps.clear();
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_freeze_begin(&snap, 0, nullptr));
    EXPECT_EQ(1, g_psx_render_pass_active);
    CycleFreezeSnapshot second{};
    // A second window is refused while one is open, so this snapshot must not be passed to
    // psx_cycle_freeze_end.
    EXPECT_EQ(0, psx_cycle_freeze_begin(&second, 0, nullptr));
    psx_advance_cycles(5000);
    psx_advance_cycles(20000);
    EXPECT_EQ(25010u, psx_cycle_count);
    EXPECT_EQ(10u, s_devices_synced_cycle);
    EXPECT_TRUE(probe::steps.empty());
    psx_cycle_freeze_end(&snap);
    EXPECT_EQ(0, g_psx_render_pass_active);
    EXPECT_EQ(10u, psx_cycle_count);
    // The clock resumes at 10 and runs to 70, so the event still fires at cycle 50: the 25000
    // cycles of the window bring it no nearer.
    psx_advance_cycles(60);
    EXPECT_EQ(std::vector<uint64_t>{50}, probe::fired_at);
}

uint64_t g_overrun_budget = 0;
int g_overrun_calls = 0;
// The callback gets no context pointer, so it leaves its findings in globals; the call count tells
// one report from repeated ones.
void note_overrun(uint64_t budget)
{
    g_overrun_budget = budget;
    g_overrun_calls++;
}

TEST_F(MachineTest, FreezeWindowTellsItsOwnerOnceWhenItRunsPastItsBudget)
{
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_freeze_begin(&snap, 20000, note_overrun));
    psx_advance_cycles(16384); // the first check point: within budget
    EXPECT_EQ(0, g_overrun_calls);
    // The window now stands at 32768 cycles, past the budget of 20000. The next advance takes it
    // to 49152, still past it, and must not report again.
    psx_advance_cycles(16384);
    psx_advance_cycles(16384);
    EXPECT_EQ(1, g_overrun_calls);
    EXPECT_EQ(20000u, g_overrun_budget);
    psx_cycle_freeze_end(&snap);
}

TEST_F(MachineTest, UnchargedWindowWithinBudgetLeavesNoTrace)
{
    psx_advance_cycles(100);
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_uncharged_begin(&snap, 1000));
    psx_advance_cycles(500);
    // Counted from the start of the window: 500, although the clock itself stands at 600.
    EXPECT_EQ(500u, psx_cycle_uncharged_counted());
    EXPECT_EQ(1, psx_cycle_uncharged_end(&snap));
    EXPECT_EQ(100u, psx_cycle_count);
}

TEST_F(MachineTest, UnchargedWindowPastItsBudgetThawsAndKeepsItsCycles)
{
    psx_advance_cycles(100);
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_uncharged_begin(&snap, 1000));
    psx_advance_cycles(1500);
    // A result of 0 means the clock was not put back: 1500 cycles exceed the budget of 1000, so it
    // stays at 100 + 1500.
    EXPECT_EQ(0, psx_cycle_uncharged_end(&snap));
    EXPECT_EQ(1600u, psx_cycle_count);
    // The devices catch up with the kept cycles at the next charge.
    psx_cyc_charge(1);
    // The sum holds whether the extra cycle is still in the batch or has already reached the
    // devices.
    EXPECT_EQ(psx_get_cycle_count(), s_devices_synced_cycle + g_psx_cyc_batch);
    EXPECT_GE(s_devices_synced_cycle, 1600u);
}

TEST_F(MachineTest, CycleReplaySubstitutesTheClockOnlyUnderLoadStoreReplay)
{
    psx_advance_cycles(777);
    EXPECT_EQ(0, psx_cycle_replay_begin(100));
    g_ls_replay_active = 1;
    ASSERT_EQ(1, psx_cycle_replay_begin(100));
    // A nested begin is refused and leaves the running replay's count alone, so the end gives 100
    // + 5 + 6 = 111 and not a count based on 200.
    EXPECT_EQ(0, psx_cycle_replay_begin(200));
    psx_cyc_charge(5);
    psx_cyc_charge(6);
    EXPECT_EQ(111u, psx_cycle_replay_end());
    EXPECT_EQ(777u, psx_cycle_count);
    psx_cyc_charge(5); // outside a cycle replay the clock does not move under replay
    EXPECT_EQ(777u, psx_cycle_count);
    g_ls_replay_active = 0;
}

TEST(Clock, ConservativeSteppingAdvancesTheDevicesOneCycleAtATime)
{
    VTEST_IN_OWN_PROCESS();
    // Set before the machine boots, since the mode is expected to be on as soon as boot_machine
    // returns.
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
    CPUState cpu;
    vtest::boot_machine(&cpu);
    ASSERT_EQ(1, g_event_step_conservative);
    probe::start_fake_timer(5);
    psx_cyc_charge(8);
    EXPECT_EQ(std::vector<uint32_t>(8, 1u), probe::steps);
    EXPECT_EQ(std::vector<uint64_t>{5}, probe::fired_at);
    EXPECT_EQ(8u, psx_cycle_count);
    EXPECT_EQ(8u, s_devices_synced_cycle);
    // A service point of 0 is never ahead of the clock, so each charge goes straight to a service
    // instead of waiting in a batch.
    EXPECT_EQ(0u, psx_next_service_cycle);
}

TEST(Clock, ConservativeSteppingIsOnOnlyForAValueStartingWithOne)
{
    VTEST_IN_OWN_PROCESS();
    for (const char *v : {"0", "", "yes", "true"}) {
        setenv("PSX_EVENT_STEP_CONSERVATIVE", v, 1);
        // Changing the environment does not change the flag by itself; it has to be read again for
        // each value.
        psx_event_step_conservative_env_init();
        EXPECT_EQ(0, g_event_step_conservative) << '"' << v << '"';
    }
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "10", 1);
    psx_event_step_conservative_env_init();
    EXPECT_EQ(1, g_event_step_conservative);
}

std::vector<std::pair<uint64_t, uint32_t>> g_samples;
void record_sample(uint64_t now, uint32_t periods) { g_samples.emplace_back(now, periods); }

TEST_F(MachineTest, SamplingHookIsCalledWithTheNumberOfPeriodsThatPassed)
{
    psx_cycle_sample_period = 1000;
    psx_cycle_sample_hook = record_sample;
    psx_advance_cycles(10); // arms the first sample at 1010
    EXPECT_EQ(1010u, psx_next_service_cycle);
    // Samples fall due at 1010 and 2010, and this single advance passes both, so the hook runs
    // once, at 2510, with a count of 2.
    psx_advance_cycles(2500);
    ASSERT_EQ(1u, g_samples.size());
    EXPECT_EQ(2510u, g_samples[0].first);
    EXPECT_EQ(2u, g_samples[0].second);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
}

TEST_F(MachineTest, ResyncAfterRestoreResetsCpuTimingTheImageDidNotCarry)
{
    psx_advance_cycles(4000);
    // Each field gets a value that differs from its reset value, so a field the resync skipped
    // would show up.
    cpu.absorb[5] = 3;
    cpu.absorb_which = 5;
    cpu.load_which = 7;
    cpu.load_absorb = 9;
    cpu.muldiv_ready_cycle = 1;
    psx_cycle_count = 123456; // as a state image would set it
    psx_cycles_resync_after_restore(&cpu);
    // The devices count as already at the restored clock; otherwise the next service would walk
    // them through the 119456 cycles between 4000 and 123456.
    EXPECT_EQ(123456u, s_devices_synced_cycle);
    EXPECT_EQ(0u, psx_next_service_cycle);
    EXPECT_EQ(123456u, cpu.muldiv_ready_cycle);
    EXPECT_EQ(123456u, cpu.gte_ready_cycle);
    EXPECT_EQ(0u, cpu.absorb[5]);
    EXPECT_EQ(0u, cpu.absorb_which);
    // Not everything resets to zero: absorb_fudge and load_which go to 32, so zeroing the fields
    // would not do.
    EXPECT_EQ(32u, cpu.absorb_fudge);
    EXPECT_EQ(32u, cpu.load_which);
    EXPECT_EQ(0u, cpu.load_absorb);
}

TEST_F(MachineTest, ResetForBootStartsTheClockAtZero)
{
    psx_advance_cycles(5000);
    psx_cycles_reset_for_boot();
    EXPECT_EQ(0u, psx_cycle_count);
    EXPECT_EQ(0u, s_devices_synced_cycle);
    EXPECT_EQ(0u, psx_next_service_cycle);
    // As this call includes pending cycles, it also shows that the batch is empty after the reset.
    EXPECT_EQ(0u, psx_get_cycle_count());
}

} // namespace
