// The guest clock's device table: when a service asks a device for its next event again, which
// devices it advances, and how far a step goes while an event is due but held. Stand-in devices
// take the place of some slots (the others keep the machine's own, idle here).

#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

struct FakeDevice {
    PsxClockEvent answer{0xFFFFFFFFu, 0, 0};
    int asks = 0;
    std::vector<uint32_t> steps;     // cycles of each advance
    std::vector<uint64_t> step_ends; // the clock at each advance
};

FakeDevice g_fake[PSX_CLOCK_SLOTS];

template <int S> PsxClockEvent fake_next()
{
    g_fake[S].asks++;
    return g_fake[S].answer;
}

template <int S> void fake_advance(uint32_t n)
{
    g_fake[S].steps.push_back(n);
    g_fake[S].step_ends.push_back(psx_cycle_count);
}

bool g_fake_may_lag = false;
int fake_may_lag() { return g_fake_may_lag ? 1 : 0; }

template <int S> const PsxClockDevice *fake_entry(uint32_t flags, int (*may_lag)(void) = nullptr)
{
    static PsxClockDevice entry;
    entry = PsxClockDevice{"fake", fake_next<S>, fake_advance<S>, nullptr, flags, may_lag};
    return &entry;
}

// A service of `cycles` more cycles, as an I/O access brings the devices to the clock.
void service_after(uint32_t cycles)
{
    psx_cyc_charge(cycles);
    psx_devices_mmio_sync();
}

TEST_F(MachineTest, ADeviceIsAskedAgainOnlyWhenItsEventComesOrItsSlotIsMarked)
{
    FakeDevice &f = g_fake[PSX_CLOCK_SIO];
    f.answer = PsxClockEvent{1000, 0, 0};
    psx_clock_register_device(PSX_CLOCK_SIO, fake_entry<PSX_CLOCK_SIO>(0));
    service_after(10);
    EXPECT_EQ(1, f.asks); // newly registered
    for (int i = 0; i < 49; i++) service_after(10);
    EXPECT_EQ(1, f.asks) << "nothing due before cycle 1000";
    EXPECT_EQ(50u, f.steps.size()) << "advanced at every service all the same";

    service_after(500); // to the event: the step ends one cycle short of it and then on it
    EXPECT_EQ(2, f.asks);
    ASSERT_EQ(52u, f.steps.size());
    EXPECT_EQ((std::vector<uint32_t>{499, 1}), std::vector<uint32_t>(f.steps.end() - 2, f.steps.end()));
    EXPECT_EQ(1000u, f.step_ends.back());
    EXPECT_EQ(1000u + 1000u, psx_next_service_cycle) << "its new answer counts from its event";

    psx_clock_deadline_changed(PSX_CLOCK_SIO);
    service_after(1);
    EXPECT_EQ(3, f.asks);
}

TEST_F(MachineTest, AnIdleDeviceIsPassedByUntilItsSlotIsMarked)
{
    FakeDevice &f = g_fake[PSX_CLOCK_DMA];
    f.answer = PsxClockEvent{0xFFFFFFFFu, 1, 0};
    psx_clock_register_device(PSX_CLOCK_DMA, fake_entry<PSX_CLOCK_DMA>(0));
    for (int i = 0; i < 5; i++) service_after(100);
    EXPECT_TRUE(f.steps.empty());

    f.answer.idle = 0; // not told: still passed by
    service_after(100);
    EXPECT_TRUE(f.steps.empty());

    psx_clock_deadline_changed(PSX_CLOCK_DMA);
    service_after(100);
    EXPECT_EQ(std::vector<uint32_t>{100}, f.steps);
}

TEST_F(MachineTest, AQuietDeviceIsAdvancedOnlyByTheStepThatReachesItsEvent)
{
    // Asked after every advance, as the CD-ROM controller is; quiet until cycle 1000.
    FakeDevice &f = g_fake[PSX_CLOCK_CDROM];
    f.answer = PsxClockEvent{1000, PSX_CLOCK_QUIET, 0};
    psx_clock_register_device(PSX_CLOCK_CDROM, fake_entry<PSX_CLOCK_CDROM>(PSX_CLOCK_ASK_AFTER_ADVANCE));
    FakeDevice &counter = g_fake[PSX_CLOCK_SIO];
    psx_clock_register_device(PSX_CLOCK_SIO, fake_entry<PSX_CLOCK_SIO>(0));
    psx_devices_mmio_sync();
    const uint64_t start = psx_cycle_count;

    for (int i = 0; i < 9; i++) service_after(100);
    EXPECT_TRUE(f.steps.empty());
    EXPECT_EQ(1, f.asks) << "not advanced, so not asked again";

    service_after(200); // crosses the event: one step to a cycle short of it, one onto it
    ASSERT_EQ(std::vector<uint32_t>{1}, f.steps);
    EXPECT_EQ(start + 1000, f.step_ends[0]);
    EXPECT_EQ(2, f.asks);
    EXPECT_EQ((std::vector<uint32_t>{99, 1, 100}), std::vector<uint32_t>(counter.steps.end() - 3, counter.steps.end()));

    // A due event that is held is stepped over in one go beside it, as beside an idle device.
    FakeDevice &held = g_fake[PSX_CLOCK_SPU_SAMPLE];
    held.answer = PsxClockEvent{0, PSX_CLOCK_BUSY, 300};
    psx_clock_register_device(PSX_CLOCK_SPU_SAMPLE, fake_entry<PSX_CLOCK_SPU_SAMPLE>(0));
    psx_devices_mmio_sync();
    counter.steps.clear();
    f.steps.clear();
    service_after(250);
    EXPECT_EQ((std::vector<uint32_t>{250}), counter.steps);
    EXPECT_TRUE(f.steps.empty());
}

TEST_F(MachineTest, AHeldEventIsSteppedOverInOneGoUnlessADeviceThatActsOnAnyStepRuns)
{
    // The held device: due now, nothing it does can change for 300 cycles.
    FakeDevice &held = g_fake[PSX_CLOCK_SPU_SAMPLE];
    held.answer = PsxClockEvent{0, 0, 300};
    psx_clock_register_device(PSX_CLOCK_SPU_SAMPLE, fake_entry<PSX_CLOCK_SPU_SAMPLE>(0));
    // A device that counts the same in one step as in many, and one asked after every advance.
    FakeDevice &counter = g_fake[PSX_CLOCK_SIO];
    psx_clock_register_device(PSX_CLOCK_SIO, fake_entry<PSX_CLOCK_SIO>(0));
    FakeDevice &acting = g_fake[PSX_CLOCK_CDROM];
    acting.answer = PsxClockEvent{0xFFFFFFFFu, 1, 0};
    psx_clock_register_device(PSX_CLOCK_CDROM, fake_entry<PSX_CLOCK_CDROM>(PSX_CLOCK_ASK_AFTER_ADVANCE));
    psx_devices_mmio_sync();

    service_after(1000);
    // Holds end at 300, 600 and 900; each step ends one cycle short of its end and then on it.
    EXPECT_EQ((std::vector<uint32_t>{299, 1, 299, 1, 299, 1, 100}), counter.steps);
    EXPECT_EQ(4, held.asks); // at 0, 300, 600 and 900
    EXPECT_TRUE(acting.steps.empty());
    EXPECT_EQ(psx_cycle_count + 1, psx_next_service_cycle) << "a due event still brings the service back at once";

    // With the acting device running, a due event keeps every step to one cycle.
    acting.answer = PsxClockEvent{0xFFFFFFFFu, 0, 0};
    psx_clock_deadline_changed(PSX_CLOCK_CDROM);
    counter.steps.clear();
    service_after(10);
    EXPECT_EQ(std::vector<uint32_t>(10, 1u), counter.steps);
    EXPECT_EQ(10u, acting.steps.size());
}

TEST_F(MachineTest, AnEventHeldForAKnownTimeBringsTheServiceBackAtItsEndUnlessAnAccessCameLast)
{
    // Due now, and nothing it does can change for 300 cycles; it may lag.
    FakeDevice &held = g_fake[PSX_CLOCK_SPU_SAMPLE];
    held.answer = PsxClockEvent{0, PSX_CLOCK_BUSY, 300};
    g_fake_may_lag = true;
    psx_clock_register_device(PSX_CLOCK_SPU_SAMPLE, fake_entry<PSX_CLOCK_SPU_SAMPLE>(0, fake_may_lag));
    psx_devices_mmio_sync();
    const uint64_t start = psx_cycle_count, ends = start + 300;
    EXPECT_EQ(start + 1, psx_next_service_cycle) << "after an access: at the next charge";

    psx_cyc_charge(10); // reaches the service point: a service the clock's progress brought
    EXPECT_EQ(start + 10, s_devices_synced_cycle);
    EXPECT_EQ(ends, psx_next_service_cycle) << "after the clock's own progress: at the hold's end";

    psx_cyc_charge(10);
    psx_devices_read_sync(~0u);
    EXPECT_EQ(start + 10, s_devices_synced_cycle) << "a read inside the hold leaves the devices behind";
    EXPECT_EQ(1, g_psx_devices_left_behind);
    held.steps.clear();
    psx_devices_mmio_sync();
    EXPECT_EQ(start + 20, s_devices_synced_cycle);
    EXPECT_EQ(std::vector<uint32_t>(1, 10u), held.steps) << "walked on from where it stood";
    EXPECT_EQ(0, g_psx_devices_left_behind);
    EXPECT_EQ(psx_cycle_count + 1, psx_next_service_cycle);

    // A hold without a known end (it ends by what the clock is not told of) keeps the service at
    // every charge, and reads sync.
    held.answer = PsxClockEvent{0, PSX_CLOCK_BUSY, 0xFFFFFFFFu};
    psx_clock_deadline_changed(PSX_CLOCK_SPU_SAMPLE);
    psx_cyc_charge(10);
    EXPECT_EQ(psx_cycle_count, s_devices_synced_cycle);
    EXPECT_EQ(psx_cycle_count + 1, psx_next_service_cycle);
    psx_cyc_charge(1);
    psx_devices_read_sync(~0u);
    EXPECT_EQ(psx_cycle_count, s_devices_synced_cycle);
}

TEST_F(MachineTest, AReadLeavesBehindOnlyDevicesThatMayLagWhileNothingIsDue)
{
    // A device with an event at cycle 1000 beside the machine's own (the root counters and the
    // VBlank counter, which may lag here; the others idle). Each case reads 10 cycles on from a
    // synced start and says whether the devices stayed where they stood.
    FakeDevice &f = g_fake[PSX_CLOCK_SIO];
    f.answer = PsxClockEvent{1000, PSX_CLOCK_BUSY, 0};
    psx_clock_register_device(PSX_CLOCK_SIO, fake_entry<PSX_CLOCK_SIO>(0, fake_may_lag));
    service_after(1); // a first service, which also sets the service's own diagnostics going
    const uint32_t all = ~0u, without_it = ~(1u << PSX_CLOCK_SIO);
    struct Case {
        const char *what;
        uint32_t may_lag;
        bool device_says, mark;
        bool behind;
    } cases[] = {
        {"every slot may lag and it says so", all, true, false, true},
        {"the read does not let its slot lag", without_it, true, false, false},
        {"it says it may not lag", all, false, false, false},
        {"its slot is marked", all, true, true, false},
        {"a read letting no slot lag", 0, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_fake_may_lag = c.device_says;
        f.steps.clear();
        const uint64_t from = psx_cycle_count;
        if (c.mark) psx_clock_deadline_changed(PSX_CLOCK_SIO);
        psx_cyc_charge(10);
        psx_devices_read_sync(c.may_lag);
        EXPECT_EQ(from + 10, psx_cycle_count);
        EXPECT_EQ(c.behind ? from : from + 10, s_devices_synced_cycle);
        EXPECT_EQ(c.behind ? std::vector<uint32_t>() : std::vector<uint32_t>(1, 10u), f.steps);
        service_after(5); // the next service walks on from where the devices stood, in one step
        EXPECT_EQ(from + 15, s_devices_synced_cycle);
        EXPECT_EQ(c.behind ? std::vector<uint32_t>(1, 15u) : (std::vector<uint32_t>{10, 5}), f.steps);
    }

    // A read whose span reaches the event syncs, and the event comes at its own cycle.
    g_fake_may_lag = true;
    psx_clock_deadline_changed(PSX_CLOCK_SIO);
    psx_devices_mmio_sync();
    const uint64_t event = psx_cycle_count + 1000;
    f.steps.clear();
    f.step_ends.clear();
    while (psx_cycle_count + 100 < event) {
        psx_cyc_charge(100);
        psx_devices_read_sync(all);
    }
    EXPECT_TRUE(f.steps.empty()) << "left behind up to the read before the event";
    psx_cyc_charge(100);
    psx_devices_read_sync(all);
    EXPECT_EQ(psx_cycle_count, s_devices_synced_cycle);
    EXPECT_EQ((std::vector<uint32_t>{999, 1}), f.steps) << "a step to a cycle short of the event, then onto it";
    ASSERT_EQ(2u, f.step_ends.size());
    EXPECT_EQ(event, f.step_ends[1]);
}

} // namespace
