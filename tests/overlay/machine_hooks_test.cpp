// The machine's overlay hooks table: the shard loader fills it before main, and an empty entry is
// an overlay layer that is not there.

#include "core/overlay_hooks.h"
#include "overlay/fntrace.h"

#include <gtest/gtest.h>

namespace {

TEST(OverlayMachineHooks, TheLoaderFillsTheTableAndTheGameStartedMarkIsTheTracesOwn)
{
    const PsxOverlayHooks &h = g_psx_overlay_hooks;
    const void *entries[] = {reinterpret_cast<const void *>(h.dirty_ram_dispatch),
                             reinterpret_cast<const void *>(h.fntrace_record),
                             reinterpret_cast<const void *>(h.segment_miss_record),
                             reinterpret_cast<const void *>(h.ld_delay_discard),
                             reinterpret_cast<const void *>(h.irq_ambient_resync_after_restore),
                             reinterpret_cast<const void *>(h.ls_read),
                             reinterpret_cast<const void *>(h.ls_write),
                             reinterpret_cast<const void *>(h.ls_record_unreplayable),
                             reinterpret_cast<const void *>(h.shadow_diff_active),
                             reinterpret_cast<const void *>(h.shadow_thread_switch_bail),
                             reinterpret_cast<const void *>(h.shadow_escape_fixup),
                             reinterpret_cast<const void *>(h.shadow_scheduler_escape_fixup),
                             reinterpret_cast<const void *>(h.native_inprogress)};
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;

    // The dispatcher, the memory bus and the BIOS shortcuts read the mark the trace keeps.
    EXPECT_EQ(fntrace_restore_game_started(1), 1);
    EXPECT_EQ(g_psx_game_started, 1);
    EXPECT_EQ(fntrace_restore_game_started(0), 0);
    EXPECT_EQ(g_psx_game_started, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST(OverlayMachineHooks, EmptyEntriesAnswerAsIfTheLayerWereAbsent)
{
    const PsxOverlayHooks saved = g_psx_overlay_hooks;
    g_psx_overlay_hooks = PsxOverlayHooks{};
    CPUState cpu{};
    const struct {
        const char *what;
        uint64_t got, want;
    } answers[] = {
        {"interpreted dispatch", uint64_t(psx_overlay_dirty_dispatch(&cpu, 0x80010000u, 0)), 0},
        {"lock-step load", psx_overlay_ls_read(0x80010000u, 4, 0x12345678u), 0x12345678u},
        {"shadow compares", uint64_t(psx_overlay_shadow_diff_running()), 0},
        {"thread switch bails", uint64_t(psx_overlay_shadow_thread_switch_bail()), 0},
        {"overlay load in progress", psx_overlay_native_inprogress(), 0},
    };
    psx_overlay_fntrace_record(&cpu, 0x80010000u);
    psx_overlay_segment_miss_record(0x80010000u, 0xA0010000u, 0, 0, 0, 1);
    psx_overlay_ls_write(0x80010000u, 4, 1);
    psx_overlay_ls_record_unreplayable();
    psx_overlay_restore_notice();
    psx_overlay_shadow_escape(1);
    psx_overlay_shadow_scheduler_escape();
    g_psx_overlay_hooks = saved;
    for (const auto &a : answers) EXPECT_EQ(a.got, a.want) << a.what;
    EXPECT_EQ(cpu.pc, 0u) << "nothing ran on the context";
}

} // namespace
