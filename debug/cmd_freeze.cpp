// Debug commands for a frozen or misbehaving guest: one wide snapshot of the state that matters
// when the guest stops making progress, and listings of the rings of writes to the watched RAM
// word, interrupt deliveries, GPU DMA holds, stack-pointer domain changes, the last dispatches
// and CD-ROM sector timing. capture_freeze stores a frame number; everything else is a query.
//
// Each ring is indexed by sequence number modulo its capacity; listings walk the newest records
// oldest first and are bounded by their count and a text budget per record.

#include "debug/cmd_freeze.h"

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"
#include "overlay/interpreter.h"
#include "overlay/slices.h"

#include <algorithm>
#include <cinttypes>

// The handlers parse optional arguments from the request line, read counters and ring records that
// the emulator core maintains, and send JSON tagged with the request's id. A ring listing takes
// the ring's running total as the end of its walk and steps back by the smallest of the requested
// count, the total and the capacity, so it never reaches before the first record. Most replies are
// assembled in a DebugText and sent in one go, while the CD-ROM listing goes out piece by piece.
// The variable below is the one piece of state kept here; 0 means no freeze frame is set.
uint32_t g_capture_freeze_frame = 0;

// Collects its values through out-parameters that start at zero, then joins them with globals of
// the dispatcher, slice and trap code into one flat object. Several members are literals in the
// format strings (fn_entry_total, paused, step_count, run_to, client_connected, the recent_ values
// and the empty hist array), so they carry no measurement.
void cmd_freeze_check(int id, const char *line)
{
    // The window is clamped to 1..65536 and echoed in the reply; it does not change what is
    // gathered.
    const int32_t window = debug_arg_clamped(line, "window", 256, 1, 65536);
    uint64_t checks = 0, entries = 0, reentry = 0;
    int32_t dispatch = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    int32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    // The call hands back the ring and its index as well, but only the returned total is reported.
    const SioIrqEntry *irq_ring = nullptr;
    uint32_t irq_index = 0;
    const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_index);
    DebugText out;
    // The object is built from consecutive fragments. Each one up to the last ends in a comma and
    // the last closes the brace, so a fragment can be moved or added only if that pattern is kept.
    out.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%" PRIu64
            ",\"dispatch_count\":%d,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%" PRIu64
            ",\"exception_reentry_blocks\":%" PRIu64 ",\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
            "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
            id, g_debug_current_func_addr, g_debug_last_store_pc, checks, dispatch, in_exc, cooldown, entries, reentry,
            sio_pending, sio_countdown, sio_stat, sio_ctrl, card_active, i_stat, i_mask);
    // Nothing in this dispatcher arms the asynchronous return-from-exception resume, so its set
    // count is 0.
    out.add("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":0,"
            "\"async_rfe_fire\":%" PRIu64 ",\"reach_dirty\":\"0x%" PRIX64 "\",\"reach_traps\":\"0x%" PRIX64 "\",\"reach_async\":\"0x%" PRIX64
            "\",\"dirty_ram_blocks\":%" PRIu64 ",\"dirty_ram_insns\":%" PRIu64 ",\"dirty_ram_aborts\":%" PRIu64
            ",\"dirty_ram_guard_yields\":%" PRIu64 ",",
            g_async_rfe_resume_pc, g_dirty_safe_resume_pc, g_async_rfe_fire_count, g_sentinel_reach_dirty,
            g_sentinel_reach_traps, g_sentinel_reach_async, g_dirty_ram_blocks_run, g_dirty_ram_insns_run,
            g_dirty_ram_aborts, g_dirty_ram_guard_yields);
    out.add("\"slice_fired\":%" PRIu64 ",\"slice_irq_taken\":%" PRIu64 ",\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
            "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":%u,\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
            "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":0,",
            g_slice_fired, g_slice_irq_taken, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
            g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
    out.add("\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,\"mc_read_done\":%u,\"tx_writes\":%u,"
            "\"psx_cycle_count\":%" PRIu64 ",\"frame_count\":%" PRIu64 ",\"paused\":0,\"step_count\":0,\"run_to\":0,"
            "\"client_connected\":0,\"window\":%d,\"recent_func_min\":0,\"recent_func_max\":0,\"recent_total\":0,",
            sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(), sio_get_mc_read_done(),
            sio_get_tx_writes(), psx_get_cycle_count(), s_frame_count, window);
    out.add("\"pczero_count\":%" PRIu64 ",\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
            "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%" PRIu64
            ",\"nestgate_rfepend\":%" PRIu64 ",\"nestgate_escreason\":%" PRIu64 ",\"nestgate_iec\":%" PRIu64 ",\"hist\":[]}",
            g_pczero_count, g_pczero_target, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_safe_resume,
            g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec);
    debug_server_send_line(out.s.c_str());
}

// Takes no arguments: it offers the whole ring and lets the text budget decide how much fits.
void cmd_d44_ring(int id, const char *)
{
    const uint64_t total = g_d44_seq;
    // Capping n at the total keeps total - n from wrapping in unsigned arithmetic. With 5 writes
    // so far and a larger ring, n is 5 and the walk starts at sequence 0.
    const uint64_t n = std::min<uint64_t>(total, PSX_D44_RING);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    // The budget is tested before a record is added, so the text may pass 7936 bytes by part of a
    // record. When it stops the walk early, the newest records are the ones left out, while total
    // still gives the full count.
    for (uint64_t s = total - n; s < total && out.s.size() < 7936; ++s) {
        const D44Record &r = g_d44_ring[s % PSX_D44_RING];
        out.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%d,"
                "\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                s == total - n ? "" : ",", r.seq, r.frame, r.old_value, r.new_value, r.store_pc, r.dma_depth,
                r.dma_channel, r.dma_madr, r.dma_bcr);
    }
    out.s += "]}";
    debug_server_send_line(out.s.c_str());
}

// The frame range filters inside the newest count records; it does not search further back. To
// find an older frame, the caller has to raise count as well.
void cmd_irqctx_ring(int id, const char *line)
{
    const int32_t frame_lo = debug_arg_int_or(line, "frame_lo", -1);
    const int32_t frame_hi = debug_arg_int_or(line, "frame_hi", -1);
    const int32_t count = debug_arg_clamped(line, "count", 128, 1, static_cast<int32_t>(PSX_IRQCTX_RING_SIZE));
    const uint64_t total = g_irqctx_seq;
    // All three limits are compared as 64-bit values. The clamp above has already made count at
    // least 1, so the cast cannot turn a negative number into a huge one.
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(count), total, PSX_IRQCTX_RING_SIZE});
    // The text grows with n, so it is built inside the guard, and nothing is sent until the whole
    // reply is complete.
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
        int emitted = 0;
        // The budget scales with the request: 128 records allow 61440 bytes. Skipped records add
        // no text and so use none of it.
        for (uint64_t s = total - n; s < total && out.s.size() < 480 * n; ++s) {
            const IrqCtxRecord &r = g_irqctx_ring[s % PSX_IRQCTX_RING_SIZE];
            if (!debug_frame_in(r.frame, frame_lo, frame_hi)) continue;
            // The comma depends on emitted and not on s, because the filter may have dropped the
            // first records of the walk.
            out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                    "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                    "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                    "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                    "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
                    "\"exit_cycle\":%" PRIu64 "}",
                    emitted ? "," : "", r.seq, r.cycle_entry, r.frame, r.vblank_pending, r.title_word,
                    r.cdrom_dma_active, static_cast<int32_t>(r.dma_exec_depth), r.sr, r.i_stat, r.i_mask, r.candidate,
                    r.epc, r.pc_exit, r.reason_exit, r.same_thread, r.restored, r.v0_exit, r.v0_saved, r.v1_exit,
                    r.v1_saved, r.ra_exit, r.ra_saved, r.restarts, r.sp_entry, r.pump_site, r.cycle_exit);
            ++emitted;
        }
        // The emitted count tells the caller how many records passed the filter and the budget,
        // which total does not show.
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

// Reports totals since the counters began, with a delivery count and a cycle count for each
// source. The deliveries value is the sequence counter of the interrupt ring, so it matches the
// total given by cmd_irqctx_ring.
void cmd_irq_exc_stats(int id, const char *)
{
    // A name's position is its index into the per-source counter arrays. The first eleven follow
    // the bit order of the console's interrupt status register and slot 11 holds "sw", so
    // reordering the names would mislabel the counts.
    static const char *const sources[12] = {"vblank", "gpu",  "cdrom", "dma",      "tmr0", "tmr1",
                                            "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"cycle\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"deliveries\":%" PRIu64 ",\"exits\":%" PRIu64
            ",\"exc_cycles\":%" PRIu64 ",\"src\":{",
            id, psx_get_cycle_count(), s_frame_count, g_irqctx_seq, g_exc_exits_total, g_exc_cycles_total);
    // The bound has to stay equal to the length of the name table.
    for (int i = 0; i < 12; ++i)
        out.add("%s\"%s\":{\"n\":%" PRIu64 ",\"cyc\":%" PRIu64 "}", i ? "," : "", sources[i], g_exc_src_deliveries[i],
                g_exc_src_cycles[i]);
    out.s += "}}";
    debug_server_send_line(out.s.c_str());
}

void cmd_dma_hold_stats(int id, const char *)
{
    DmaGpuHoldStats st{};
    const DmaGpuHoldRecord *ring = nullptr;
    // The same call serves the ring listing, so it also yields the record pointer, which is not
    // needed for totals.
    dma_debug_get_gpu_hold(&st, &ring);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"count\":%" PRIu64 ",\"held_cycles\":%" PRIu64
                          ",\"host_us\":%" PRIu64 ",\"words\":%" PRIu64 ",\"steps\":%" PRIu64 ",\"exc_count\":%" PRIu64
                          ",\"exc_held_cycles\":%" PRIu64 ",\"exc_host_us\":%" PRIu64 "}",
                          id, s_frame_count, st.holds, st.held_cycles, st.host_us, st.progress, st.iterations,
                          st.exc_holds, st.exc_held_cycles, st.exc_host_us);
}

// Works like the interrupt listing, except that the number of holds doubles as the sequence number
// one past the newest record.
void cmd_dma_hold_ring(int id, const char *line)
{
    int32_t count = debug_arg_int_or(line, "count", 256);
    // Raising count to 1 has to come before the cast below. A count of -5 would otherwise become
    // an enormous unsigned value and select the whole ring. No upper clamp is needed, since the
    // ring capacity limits n.
    if (count < 1) count = 1;
    const int32_t frame_lo = debug_arg_int_or(line, "frame_lo", -1);
    const int32_t frame_hi = debug_arg_int_or(line, "frame_hi", -1);
    DmaGpuHoldStats st{};
    const DmaGpuHoldRecord *ring = nullptr;
    dma_debug_get_gpu_hold(&st, &ring);
    const uint64_t total = st.holds;
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(count), total, DMA_GPU_HOLD_RECORDS});
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
        int emitted = 0;
        // For n of 256 the budget is 66560 bytes, with 4 bytes held back.
        for (uint64_t s = total - n; s < total && out.s.size() + 4 < 260 * n; ++s) {
            const DmaGpuHoldRecord &r = ring[s % DMA_GPU_HOLD_RECORDS];
            if (!debug_frame_in(r.frame, frame_lo, frame_hi)) continue;
            out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                    "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                    emitted ? "," : "", r.seq, r.cycle, r.frame, r.held_cycles, r.progress, r.iterations, r.host_us,
                    r.store_pc, r.madr, r.in_exception, r.still_active);
            ++emitted;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

// Has no frame filter, so the first record walked is also the first one printed and comparing s
// with the start is enough to place the commas.
void cmd_sp_ring(int id, const char *line)
{
    int32_t count = debug_arg_int_or(line, "count", 64);
    if (count < 1) count = 1;
    const uint64_t total = g_spdom_seq;
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(count), total, FNTRACE_SPDOM_SIZE});
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
        // At the default count of 64 with that many records present, the budget is 12800 bytes.
        for (uint64_t s = total - n; s < total && out.s.size() < 200 * n; ++s) {
            const SpDomainRecord &r = g_spdom_ring[s % FNTRACE_SPDOM_SIZE];
            out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                    "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                    s == total - n ? "" : ",", r.seq, r.cycle, r.frame, r.prev_sp, r.new_sp, r.target, r.ra, r.tcb);
        }
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_disp_ring(int id, const char *line)
{
    int32_t count = debug_arg_int_or(line, "count", 64);
    if (count < 1) count = 1;
    const uint64_t total = g_disp_tail_seq;
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(count), total, FNTRACE_TAIL_SIZE});
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
        // The extra 56 bytes make room for the reply's opening text, which weighs most when n is
        // small: one record has 186 bytes to work with.
        for (uint64_t s = total - n; s < total && out.s.size() < 130 * n + 56; ++s) {
            const DispatchTailRecord &r = g_disp_tail[s % FNTRACE_TAIL_SIZE];
            // The sequence number printed is the loop counter itself, not a field read from the
            // record.
            out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                    s == total - n ? "" : ",", s, r.cycle, r.target, r.ra, r.sp);
        }
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    });
}

// Sends the opening, each record and the closing separately, so the reply needs no text budget
// even at 4096 records. Once the opening has gone out, every path must reach the final send or the
// JSON stays unclosed.
void cmd_cdrom_timing_dump(int id, const char *line)
{
    const int32_t tail = debug_arg_clamped(line, "tail", 1024, 1, 4096);
    const int32_t lba_lo = debug_arg_int_or(line, "lba_lo", -1);
    const int32_t lba_hi = debug_arg_int_or(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    bool first = true;
    // With a total of 5000 and a tail of 1024 the walk starts at 3976; with a total of 100 it
    // starts at 0.
    for (uint64_t s = total - std::min<uint64_t>(total, static_cast<uint64_t>(tail)); s < total; ++s) {
        CdromTimingRecord r;
        // A sequence number for which no record can be fetched is skipped without ending the
        // listing.
        if (!cdrom_timing_record(s, &r)) continue;
        // Both bounds are inclusive and a negative one is ignored, so setting lba_lo and lba_hi to
        // 100 lists that sector alone.
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // The low six flag bits become separate 0 or 1 members. Flags of 0x13 give data, dma and
        // irq_armed as 1, and pended, lost and intc_seen as 0.
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"frame\":%u,\"due\":%" PRIu64 ",\"buffer\":%" PRIu64
                              ",\"irq_arm\":%" PRIu64 ",\"intc\":%" PRIu64 ",\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,"
                              "\"irq_armed\":%u,\"intc_seen\":%u}",
                              first ? "" : ",", r.seq, r.lba, r.host_frame, r.due_cycle, r.fire_cycle, r.irq_cycle,
                              r.present_cycle, r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u,
                              (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
        first = false;
    }
    debug_server_send_line("]}");
}

// Stores a frame when one is given and reports the setting either way. A missing or negative frame
// makes it a plain query, and frame 0 clears the setting.
void cmd_capture_freeze(int id, const char *line)
{
    int32_t frame = -1;
    const uint32_t cur = static_cast<uint32_t>(s_frame_count);
    const bool store = debug_arg_int(line, "frame", &frame) && frame >= 0;
    // A frame the run has not reached would count as frozen only once the run gets there.
    if (store && static_cast<uint32_t>(frame) > cur && debug_server_refuse_halted(id)) return;
    if (store) g_capture_freeze_frame = static_cast<uint32_t>(frame);
    // Read back after the optional store, so a query and a store share the same reply.
    const uint32_t stored = g_capture_freeze_frame;
    // Subtracting 1 in unsigned arithmetic tests "set and reached" at once. Stored 0 wraps to the
    // maximum and is never below cur, giving 0; at current frame 5, stored 5 gives 4 < 5 and so 1,
    // while stored 6 gives 5 < 5 and so 0.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, stored, cur,
                          stored - 1u < cur ? 1 : 0);
}
