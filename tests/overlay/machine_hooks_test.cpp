// The machine's overlay hooks table: the shard loader fills it before main, and an empty entry is
// an overlay layer that is not there.

#include "core/overlay_hooks.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"

#include <gtest/gtest.h>

namespace {

// Checks the global hooks table from both sides: what start-up has put into it, and how the
// psx_overlay_ calls answer when it is empty. The first test reads the table as it finds it, the
// second sets the interpreter's global records and reads them back through the crash_facts entry,
// and the third swaps in an empty table and calls the wrappers. The tests share one process and
// one table, so the third must put the saved table back before it ends.
TEST(OverlayMachineHooks, TheLoaderFillsTheTableAndTheGameStartedMarkIsTheTracesOwn)
{
    const PsxOverlayHooks &h = g_psx_overlay_hooks;
    // The entries have different function types, so they are cast to one pointer type to be
    // checked in a single loop. The list is kept by hand: a hook added to the table is not covered
    // until it is added here, and the index in a failure message is the position in this list.
    const void *entries[] = {reinterpret_cast<const void *>(h.dirty_ram_dispatch),
                             reinterpret_cast<const void *>(h.dirty_ram_dispatch_own_code),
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
                             reinterpret_cast<const void *>(h.native_inprogress),
                             reinterpret_cast<const void *>(h.ls_note_exception_entry),
                             reinterpret_cast<const void *>(h.native_nesting),
                             reinterpret_cast<const void *>(h.set_native_nesting),
                             reinterpret_cast<const void *>(h.capture_before_dma),
                             reinterpret_cast<const void *>(h.capture_on_dma),
                             reinterpret_cast<const void *>(h.crash_facts),
                             reinterpret_cast<const void *>(h.crash_reentry_json),
                             reinterpret_cast<const void *>(h.crash_xprobe_json),
                             reinterpret_cast<const void *>(h.crash_segment_misses),
                             reinterpret_cast<const void *>(h.crash_segment_miss_kind_name),
                             reinterpret_cast<const void *>(h.toolchain_available),
                             reinterpret_cast<const void *>(h.shard_service_table)};
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;

    // A BIOS module library's callback table gets the installed entries themselves.
    EXPECT_EQ(reinterpret_cast<const void *>(psx_overlay_dirty_dispatch_entry()),
              reinterpret_cast<const void *>(dirty_ram_dispatch));
    // Comparing addresses shows that the getter hands out the installed function itself and not a
    // wrapper around it.
    EXPECT_EQ(reinterpret_cast<const void *>(psx_overlay_fntrace_record_entry()),
              reinterpret_cast<const void *>(fntrace_record));

    // The dispatcher, the memory bus and the BIOS shortcuts read the mark the trace keeps.
    EXPECT_EQ(fntrace_restore_game_started(1), 1);
    // Setting the mark through the trace shows at once in the global, so there is one mark and no
    // copy that could fall behind.
    EXPECT_EQ(g_psx_game_started, 1);
    // Puts the mark back to 0, so the last two checks read the cleared state through both query
    // functions and the test leaves no started game behind.
    EXPECT_EQ(fntrace_restore_game_started(0), 0);
    EXPECT_EQ(g_psx_game_started, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_EQ(psx_overlay_game_started(), 0);
}

TEST(OverlayMachineHooks, TheCrashReportReadsTheInterpretersLastStopAndLatestBlock)
{
    // The records are filled with values that differ from one another, so a fact copied from the
    // wrong global fails its comparison instead of matching by chance.
    g_dirty_ram_unsupported_midblock = 5;
    g_dirty_ram_last_unsupported_pc = 0x80012344u;
    g_dirty_ram_last_unsupported_insn = 0x4A000001u;
    g_dirty_ram_last_unsupported_entry = 0x80012300u;
    g_dirty_ram_last_unsupported_entry_ra = 0x80010010u;
    g_dirty_ram_last_unsupported_entry_sp = 0x801FFF00u;
    g_dirty_ram_last_unsupported_insns = 17;
    g_dirty_ram_last_unsupported_reason = "cop2";
    // Cleared first, so fields not set below are zero and not left over from a block that ran
    // earlier.
    g_dirty_ram_block_log = DirtyRamBlockLog{};
    g_dirty_ram_block_log.seq = 8;
    g_dirty_ram_block_log.target = 0x80020000u;
    g_dirty_ram_block_log.ra = 0x80020100u;
    g_dirty_ram_block_log.a0 = 1;
    g_dirty_ram_block_log.a1 = 2;
    g_dirty_ram_block_log.frame = 40;
    // The counter is one ahead of the latest block: block 8 is the ninth when counting from 0. The
    // report must give 9 as the number of blocks and 8 as the sequence number, and equal values
    // would hide a mix-up of the two.
    g_dirty_ram_block_log_seq = 9;

    PsxOverlayCrashFacts f{};
    // An ASSERT, because the next line calls through the pointer.
    ASSERT_NE(g_psx_overlay_hooks.crash_facts, nullptr);
    g_psx_overlay_hooks.crash_facts(&f);
    const struct {
        const char *what;
        // Wide enough for every number in the report, so fields of different widths fit in one
        // table.
        uint64_t got, want;
    } facts[] = {
        {"midblock stops", f.unsupported_midblock, 5},         {"stop pc", f.unsupported_pc, 0x80012344u},
        {"stop instruction", f.unsupported_insn, 0x4A000001u}, {"block entry", f.unsupported_entry, 0x80012300u},
        {"entry ra", f.unsupported_entry_ra, 0x80010010u},     {"entry sp", f.unsupported_entry_sp, 0x801FFF00u},
        {"instructions in", f.unsupported_insns, 17},          {"blocks logged", f.block_count, 9},
        {"block seq", f.block_seq, 8},                         {"block target", f.block_target, 0x80020000u},
        {"block ra", f.block_ra, 0x80020100u},                 {"block a0", f.block_a0, 1},
        {"block a1", f.block_a1, 2},                           {"block frame", f.block_frame, 40},
    };
    for (const auto &e : facts) EXPECT_EQ(e.got, e.want) << e.what;
    // Compared on its own, since the table above holds numbers only.
    EXPECT_STREQ(f.unsupported_reason, "cop2");
}

TEST(OverlayMachineHooks, EmptyEntriesAnswerAsIfTheLayerWereAbsent)
{
    // A copy by value, taken before the table is emptied.
    const PsxOverlayHooks saved = g_psx_overlay_hooks;
    g_psx_overlay_hooks = PsxOverlayHooks{};
    CPUState cpu{};
    // Both start at values other than 0, so the zeros expected below prove that the call wrote
    // them even with no hook installed.
    int32_t depth = -1;
    uint32_t inprogress = 7;
    psx_overlay_native_nesting(&depth, &inprogress);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The answers are collected while the table is empty and compared after it is restored. No
    // assertion stands in between, so a failure cannot leave the table empty for later tests. The
    // lock-step load is the one answer that is not 0: the value passed in, 0x12345678, comes back
    // unchanged.
    const struct {
        const char *what;
        uint64_t got, want;
    } answers[] = {
        {"interpreted dispatch", uint64_t(psx_overlay_dirty_dispatch(&cpu, 0x80010000u, 0)), 0},
        {"lock-step load", psx_overlay_ls_read(0x80010000u, 4, 0x12345678u), 0x12345678u},
        {"shadow compares", uint64_t(psx_overlay_shadow_diff_running()), 0},
        {"thread switch bails", uint64_t(psx_overlay_shadow_thread_switch_bail()), 0},
        {"overlay load in progress", psx_overlay_native_inprogress(), 0},
        {"toolchain", uint64_t(psx_overlay_toolchain_available()), 0},
        {"shard service table", uint64_t(psx_overlay_shard_service_table() != nullptr), 0},
        {"module's interpreted dispatch", uint64_t(psx_overlay_dirty_dispatch_entry()(&cpu, 0x80010000u, 0)), 0},
        {"native depth", uint64_t(depth), 0},
        {"nesting's load in progress", inprogress, 0},
    };
    // These calls return nothing to compare. The test passes if they come back at all, since a
    // call through an empty entry would crash.
    psx_overlay_fntrace_record(&cpu, 0x80010000u);
    psx_overlay_segment_miss_record(0x80010000u, 0xA0010000u, 0, 0, 0, 1);
    psx_overlay_ls_write(0x80010000u, 4, 1);
    psx_overlay_ls_record_unreplayable();
    psx_overlay_restore_notice();
    psx_overlay_shadow_escape(1);
    psx_overlay_shadow_scheduler_escape();
    psx_overlay_ls_note_exception_entry();
    psx_overlay_set_native_nesting(2, 0x80010000u);
    psx_overlay_capture_before_dma(0x10000u, 4);
    psx_overlay_capture_on_dma(0x10000u, 4, bytes);
    // The getters must give something callable even when the entry is empty, because the result is
    // called here without a check. The interpreted dispatch in the table above relies on the same
    // rule.
    psx_overlay_fntrace_record_entry()(&cpu, 0x80010000u);
    psx_overlay_segment_miss_record_entry()(0x80010000u, 0xA0010000u, 0, 0, 0, 1);
    g_psx_overlay_hooks = saved;
    for (const auto &a : answers) EXPECT_EQ(a.got, a.want) << a.what;
    // The context began zeroed, so a pc still at 0 shows that no dispatch moved it.
    EXPECT_EQ(cpu.pc, 0u) << "nothing ran on the context";
}

} // namespace
