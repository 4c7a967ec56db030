// The machine's device hooks table: the devices fill it before main, and an empty entry is a
// device that is not there.

#include "cdrom/cdrom.h"
#include "core/device_hooks.h"
#include "core/interrupts.h"
#include "devices/device_clock.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"

#include <gtest/gtest.h>

namespace {

// Two checks in one: the entries are non-null, then the freeze report is called and must carry
// values planted in the devices' own counters. No setup call is made here, so an empty entry means
// that its device did not register itself before main.
TEST(DeviceMachineHooks, TheDevicesFillTheTableAndTheFreezeReportReadsTheirCounters)
{
    const PsxDeviceHooks &h = g_psx_device_hooks;
    // The entries have different function types, so each is cast to a plain pointer to fit one
    // array. Only non-null is tested at this point; whether an entry holds the right function is
    // left to the next test.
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
    // EXPECT lets the loop run on after a failure, so one run lists each empty entry. The printed
    // index counts from 0 in the array above: entry 3 is dma_cycles_to_deliverable_irq.
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;

    // The three planted values differ, so a report that read the wrong counter shows up: taking
    // index 0 instead of 1 would give 3 where 11 is expected.
    g_timer_irq_fired[0] = 3;
    g_timer_irq_fired[1] = 11;
    g_vblank_raise_count = 29;
    // The struct starts without values, so the two fields compared below have to be written by the
    // call.
    PsxDeviceFreezeFacts f;
    psx_device_freeze_facts(&f);
    EXPECT_EQ(f.t1_irq_fired, 11u) << "root counter 1's interrupts, not counter 0's";
    EXPECT_EQ(f.vblank_raise_count, 29u);
}

// Each register entry of the I/O window and each GPU entry of the GTE is its own device's function
// (the entries share types, so a swap would compile).
TEST(DeviceMachineHooks, EachEntryIsItsOwnDevicesFunction)
{
    const PsxIoDevices &io = g_psx_io_devices;
    const PsxDeviceHooks &h = g_psx_device_hooks;
    // Each row pairs a table entry with the function it must hold, under a label for the failure
    // message. Casting both sides to const void * lets one row type cover functions of different
    // signatures. If io.dma_read held timers_read, the row "dma read" alone would fail for it. A
    // hook added to either table is covered only once it gets a row here.
    const struct {
        const char *what;
        const void *entry, *device;
    } entries[] = {
        {"sio read", reinterpret_cast<const void *>(io.sio_read), reinterpret_cast<const void *>(sio_read)},
        {"sio write", reinterpret_cast<const void *>(io.sio_write), reinterpret_cast<const void *>(sio_write)},
        {"sio tick", reinterpret_cast<const void *>(io.sio_tick), reinterpret_cast<const void *>(sio_tick)},
        {"card hand-off", reinterpret_cast<const void *>(io.sio_card_handoff_on_imask),
         reinterpret_cast<const void *>(sio_card_handoff_on_imask)},
        {"dma read", reinterpret_cast<const void *>(io.dma_read), reinterpret_cast<const void *>(dma_read)},
        {"dma write", reinterpret_cast<const void *>(io.dma_write), reinterpret_cast<const void *>(dma_write)},
        {"dma masked write", reinterpret_cast<const void *>(io.dma_write_masked),
         reinterpret_cast<const void *>(dma_write_masked)},
        {"timers read", reinterpret_cast<const void *>(io.timers_read), reinterpret_cast<const void *>(timers_read)},
        {"timers write", reinterpret_cast<const void *>(io.timers_write), reinterpret_cast<const void *>(timers_write)},
        {"cdrom read", reinterpret_cast<const void *>(io.cdrom_read), reinterpret_cast<const void *>(cdrom_read)},
        {"cdrom write", reinterpret_cast<const void *>(io.cdrom_write), reinterpret_cast<const void *>(cdrom_write)},
        {"gpustat", reinterpret_cast<const void *>(io.gpu_read_gpustat), reinterpret_cast<const void *>(gpu_read_gpustat)},
        {"gpuread", reinterpret_cast<const void *>(io.gpu_read_gpuread), reinterpret_cast<const void *>(gpu_read_gpuread)},
        {"gp0", reinterpret_cast<const void *>(io.gpu_write_gp0), reinterpret_cast<const void *>(gpu_write_gp0)},
        {"gp1", reinterpret_cast<const void *>(io.gpu_write_gp1), reinterpret_cast<const void *>(gpu_write_gp1)},
        {"gp0 source", reinterpret_cast<const void *>(io.gpu_set_gp0_source),
         reinterpret_cast<const void *>(gpu_set_gp0_source)},
        {"mdec read", reinterpret_cast<const void *>(io.mdec_read), reinterpret_cast<const void *>(mdec_read)},
        {"mdec write", reinterpret_cast<const void *>(io.mdec_write), reinterpret_cast<const void *>(mdec_write)},
        {"spu read", reinterpret_cast<const void *>(io.spu_read), reinterpret_cast<const void *>(spu_read)},
        {"spu write", reinterpret_cast<const void *>(io.spu_write), reinterpret_cast<const void *>(spu_write)},
        {"timers horizon", reinterpret_cast<const void *>(h.timers_cycles_to_irq),
         reinterpret_cast<const void *>(timers_cycles_to_irq)},
        {"cdrom horizon", reinterpret_cast<const void *>(h.cdrom_cycles_to_irq),
         reinterpret_cast<const void *>(cdrom_cycles_to_irq)},
        {"dma horizon", reinterpret_cast<const void *>(h.dma_cycles_to_deliverable_irq),
         reinterpret_cast<const void *>(dma_cycles_to_deliverable_irq)},
        {"sio horizon", reinterpret_cast<const void *>(h.sio_cycles_to_irq), reinterpret_cast<const void *>(sio_cycles_to_irq)},
        {"native 4:3", reinterpret_cast<const void *>(h.ws_present_native_43),
         reinterpret_cast<const void *>(gpu_ws_present_native_43)},
        {"precise nclip", reinterpret_cast<const void *>(h.ws_precise_nclip_enabled),
         reinterpret_cast<const void *>(gpu_ws_precise_nclip_enabled)},
        {"clock table", reinterpret_cast<const void *>(h.clock_table_refill),
         reinterpret_cast<const void *>(psx_devices_clock_register)},
        {"vblank progress", reinterpret_cast<const void *>(h.vblank_progress_resync),
         reinterpret_cast<const void *>(interrupts_vblank_progress_resync)},
        {"vblank service", reinterpret_cast<const void *>(h.vblank_service),
         reinterpret_cast<const void *>(interrupts_service_scheduled_events)},
        {"deferred present", reinterpret_cast<const void *>(h.irq_after_restore),
         reinterpret_cast<const void *>(gpu_vblank_clear_deferred_present)},
        {"cdrom dma", reinterpret_cast<const void *>(h.cdrom_dma_active),
         reinterpret_cast<const void *>(dma_cdrom_transfer_active)},
    };
    for (const auto &e : entries) EXPECT_EQ(e.entry, e.device) << e.what;
}

// With the table emptied, the wrappers must still be callable and give a neutral answer:
// 0xFFFFFFFF where they return a number of cycles, 0 for the yes/no questions and the freeze
// report's count.
TEST(DeviceMachineHooks, EmptyEntriesAnswerAsIfTheDevicesWereAbsent)
{
    // A full copy of the table. It was filled before main, so this copy is what puts it back;
    // without it, later tests in the same process would run with no devices.
    const PsxDeviceHooks saved = g_psx_device_hooks;
    g_psx_device_hooks = PsxDeviceHooks{};
    // The live counter holds 29 and the report's field 7, so the 0 expected below can be neither
    // the counter passed through nor a field left untouched.
    g_vblank_raise_count = 29;
    PsxDeviceFreezeFacts f;
    f.vblank_raise_count = 7;
    psx_device_freeze_facts(&f);
    // The calls run while this array is being initialised, so it has to stand between the emptying
    // and the restoring of the table. Results are widened to 64 bits to share one type: an
    // unsigned 0xFFFFFFFF stays 4294967295, whereas a signed -1 would become 0xFFFFFFFFFFFFFFFF
    // and fail. Braces refuse a non-constant signed value for an unsigned field, hence the
    // explicit casts.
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
        {"native 4:3", uint64_t(psx_device_ws_present_native_43()), 0},
        {"precise nclip", uint64_t(psx_device_ws_precise_nclip_enabled()), 0},
        {"freeze vblanks", f.vblank_raise_count, 0},
    };
    // Nothing is compared for these three calls; the check is that they return at all with no
    // function behind their entries.
    psx_device_ws_note_gte_project(3);
    psx_device_pgxp_rederive_enable();
    psx_device_texture_correction_set(1);
    // Restored before the comparisons, so a failing check cannot leave the table empty for the
    // next test.
    g_psx_device_hooks = saved;
    for (const auto &a : answers) EXPECT_EQ(a.got, a.want) << a.what;
}

// The interrupt controller's bring-up zeroes the VBlank counter and its raise count through the
// table; with the table empty it brings up the controller alone.
TEST(DeviceMachineHooks, TheInterruptControllersBringUpResetsTheVBlankCounterOnlyThroughTheTable)
{
    const PsxDeviceHooks saved = g_psx_device_hooks;
    g_psx_device_hooks = PsxDeviceHooks{};
    // Non-zero starting values make a reset visible. After the first interrupts_init, i_stat must
    // have gone from 5 to 0, which proves that the call did its work, while 1234 and 29 must have
    // survived it.
    interrupts_set_cycles_since_vblank(1234);
    g_vblank_raise_count = 29;
    i_stat = 0x5u;
    interrupts_init();
    // The outcome is kept in locals so that the table can be put back before anything is checked.
    const uint64_t empty_raised = g_vblank_raise_count;
    const uint32_t empty_since = interrupts_get_cycles_since_vblank();
    const uint32_t empty_stat = i_stat;
    g_psx_device_hooks = saved;
    EXPECT_EQ(empty_raised, 29u);
    EXPECT_EQ(empty_since, 1234u);
    EXPECT_EQ(empty_stat, 0u);

    // The counters still hold 29 and 1234 from the first half, so the zeros below can only come
    // from this second call, and the filled table is the only thing that changed.
    interrupts_init();
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

} // namespace
