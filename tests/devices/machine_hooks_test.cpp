// The machine's device hooks table: the devices fill it before main, and an empty entry is a
// device that is not there.

#include "core/device_hooks.h"
#include "devices/timers.h"
#include "devices/video_timing.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceMachineHooks, TheDevicesFillTheTableAndTheFreezeReportReadsTheirCounters)
{
    const PsxDeviceHooks &h = g_psx_device_hooks;
    const void *entries[] = {reinterpret_cast<const void *>(h.cycles_to_vblank),
                             reinterpret_cast<const void *>(h.timers_cycles_to_irq),
                             reinterpret_cast<const void *>(h.cdrom_cycles_to_irq),
                             reinterpret_cast<const void *>(h.dma_cycles_to_deliverable_irq),
                             reinterpret_cast<const void *>(h.sio_cycles_to_irq),
                             reinterpret_cast<const void *>(h.spu_sample_cycles_to_next),
                             reinterpret_cast<const void *>(h.cycles_to_next_event),
                             reinterpret_cast<const void *>(h.cdrom_load_in_progress),
                             reinterpret_cast<const void *>(h.card_data_writes_check),
                             reinterpret_cast<const void *>(h.freeze_facts),
                             reinterpret_cast<const void *>(h.mdec_recently_active)};
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;

    g_timer_irq_fired[0] = 3;
    g_timer_irq_fired[1] = 11;
    g_vblank_raise_count = 29;
    PsxDeviceFreezeFacts f;
    psx_device_freeze_facts(&f);
    EXPECT_EQ(f.t1_irq_fired, 11u) << "root counter 1's interrupts, not counter 0's";
    EXPECT_EQ(f.vblank_raise_count, 29u);
}

TEST(DeviceMachineHooks, EmptyEntriesAnswerAsIfTheDevicesWereAbsent)
{
    const PsxDeviceHooks saved = g_psx_device_hooks;
    g_psx_device_hooks = PsxDeviceHooks{};
    g_vblank_raise_count = 29;
    PsxDeviceFreezeFacts f;
    f.vblank_raise_count = 7;
    psx_device_freeze_facts(&f);
    const struct {
        const char *what;
        uint64_t got, want;
    } answers[] = {
        {"vblank", psx_device_cycles_to_vblank(), 0xFFFFFFFFu},
        {"root counters", psx_device_cycles_to(g_psx_device_hooks.timers_cycles_to_irq, 0x7FFu), 0xFFFFFFFFu},
        {"spu sample", psx_device_spu_sample_cycles_to_next(), 0xFFFFFFFFu},
        {"next event", psx_device_cycles_to_next_event(), 0xFFFFFFFFu},
        {"cd load", uint64_t(psx_device_cdrom_load_in_progress()), 0},
        {"card watch", uint64_t(psx_device_card_data_writes_check(0x80010000u, 1, 4)), 0},
        {"mdec", uint64_t(psx_device_mdec_recently_active(60)), 0},
        {"freeze vblanks", f.vblank_raise_count, 0},
    };
    g_psx_device_hooks = saved;
    for (const auto &a : answers) EXPECT_EQ(a.got, a.want) << a.what;
}

} // namespace
