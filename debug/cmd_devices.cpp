// Debug commands: interrupts, video timing, root counters, CD-ROM and DMA.
//
// They read what the device modules keep for diagnosis (registers, counters, the CD-ROM's
// sector, command, trace and timing rings, the DMA trace and CD-ROM transfer history) and change
// no device state; three of them empty a ring. Ring listings report "total" (records ever
// written), "oldest", the records still held, and "emitted"; a record whose slot was overwritten
// is skipped. Each listing is bounded by its count and by a text budget per record.

#include "debug/cmd_devices.h"

#include "cdrom/cdrom.h"
#include "core/interrupts.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

namespace {

// Turns requests for device state into JSON replies, each built in full and sent as one line.
// State commands ask the device module for a snapshot, or read its globals, and format the result.
// Ring commands get a record pointer and a running total, work out which sequence numbers can
// still be held, and look each one up at its number modulo the ring size. The sector and command
// histories run from newest to oldest, while the CD-ROM trace and both DMA listings run forward in
// time. Format strings and argument lists are matched by position, so a field must be added to
// both at the same place.
constexpr uint32_t kCdromTraceRing = 65536;
// Both sizes serve as the modulus for slot lookup and as the span of records still held, so they
// must equal the lengths of the rings the CD-ROM module hands out. The DMA listings take their
// sizes from constants in the DMA header instead.
constexpr uint32_t kCdromHistoryRing = 8192;

// Sequence numbers start at 0 and total is the next one to be written. With a ring of 8192 and a
// total of 10000 the result is 1808, so records 1808 to 9999 can still be held. The comparison
// comes first because the subtraction is unsigned and would wrap while the ring is not yet full.
uint64_t oldest_of(uint64_t total, uint64_t ring)
{
    return total > ring ? total - ring : 0;
}

// "0x%02X" bytes as a JSON array.
void add_byte_array(DebugText &out, const uint8_t *bytes, unsigned n)
{
    // With n at 0 this yields "[]" and the pointer is not read.
    out.s += '[';
    for (unsigned i = 0; i < n; ++i) out.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
    out.s += ']';
}

// The letters are case sensitive, and the two cases name different events: 'S' is a sector, 's' a
// skipped one, 'F' a fired interrupt, 'f' a masked one. A letter without a case here is listed as
// "unknown", so it has to be added here to show by name.
const char *cdrom_trace_kind(uint8_t k)
{
    switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

const char *dma_trace_kind(uint32_t k)
{
    return k == DMA_TRACE_DICR_WRITE ? "write" : k == DMA_TRACE_START ? "start" : k == DMA_TRACE_COMPLETE ? "complete"
                                                                                                         : "unknown";
}

} // namespace

void cmd_irq_state(int id, const char *)
{
    // Register 12 of coprocessor 0 is the status register. While no CPU pointer is set it is taken
    // as 0, so cop0_sr, IEc, IM2 and BEV all read 0 in that state.
    const uint32_t sr = debug_cpu_ptr != nullptr ? debug_cpu_ptr->cop0[12] : 0;
    // An interrupt is pending only where both words have its bit: i_stat 0x5 with i_mask 0x1 gives
    // 0x1. The CPU's own gates are shown apart: a status register of 0x401 gives IEc 1 (bit 0),
    // IM2 1 (bit 10) and BEV 0 (bit 22), so a pending interrupt that is not taken can be traced to
    // the gate that holds it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u,
                          dma_get_dpcr(), dma_get_dicr());
}

void cmd_vblank_rate(int id, const char *)
{
    // No rate is worked out here. The counters go out as they stand, so a rate takes two calls and
    // the difference between them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%" PRIu64 ",\"delivered\":%" PRIu64
                          ",\"pollhack_raise\":%" PRIu64 ",\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d,"
                          "\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,\"lines_per_frame\":%u,"
                          "\"video_standard_changes\":%u}",
                          id, g_vblank_raise_count, g_vblank_deliver_count, g_pollhack_vblank_count, g_doff_min_last,
                          g_doff_max_last, g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC",
                          g_psx_vblank_cycles, g_psx_hblank_cycles, g_psx_lines_per_frame,
                          psx_video_timing_generation());
}

void cmd_cycles_to_next_event(int id, const char *)
{
    // The overall figure stands beside the four device estimates, all four asked with the same
    // i_mask, so a reader can compare them and see which device bounds the next event.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void cmd_timers_state(int id, const char *)
{
    TimerSnapshot t{};
    // One call fills all five arrays, so the values for the three channels come from the same
    // moment.
    timers_get_snapshot(t.value, t.mode, t.target, t.latch, t.frac);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ++ch) {
        // The mode is cut to 16 bits because the format's width of four digits is only a minimum
        // and would not drop higher bits.
        out.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}", ch ? "," : "",
                ch, t.value[ch], t.mode[ch] & 0xFFFFu, t.target[ch], t.latch[ch], t.frac[ch]);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_cdrom_state(int id, const char *)
{
    CdromDebugSnapshot s{};
    // Nearly all fields come from this one snapshot, i_stat included, rather than from the live
    // registers. Only has_disc is asked for separately.
    cdrom_debug_snapshot(&s);
    // "seq" is the snapshot's trace total, which lets a client place this state against the
    // sequence numbers of the trace listing.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%" PRIu64 ",\"has_disc\":%d,\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
        "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,"
        "\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%" PRIu64
        ",\"read_hold_events\":%" PRIu64 ",\"int1_pended\":%" PRIu64 ",\"int1_lost\":%" PRIu64 ",\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%" PRIu64 ",\"accel_consumer_wait_cycles\":%" PRIu64 ",\"ring_starved\":%" PRIu64
        ",\"ring_dropped\":%" PRIu64 ",\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, s.trace_total, cdrom_has_disc(), s.index, s.stat, s.request, s.enable, s.flag, s.mode, s.param_count,
        s.response_read, s.response_count, s.slot_unread, s.slot_pos, s.slot_size, s.reading, s.read_min, s.read_sec,
        s.read_sect, s.read_cmd, s.read_delay, s.reserved_hold_cycles, s.reserved_hold_events, s.int1_pended,
        s.int1_lost, s.int1_waiting, s.accel_waits, s.accel_wait_cycles, s.ring_starved, s.ring_dropped,
        s.filter_file, s.filter_channel, s.muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd,
        s.pending_active, s.pending_delay, s.pending_phase, s.last_lba, s.last_size, s.last_frame, s.last_mode,
        s.last_have_raw, s.istat);
}

void cmd_cdrom_sector_dump(int id, const char *line)
{
    int32_t offset = debug_arg_int_or(line, "offset", 0);
    // A negative offset is treated as 0, not rejected, and the reply shows the offset actually
    // used.
    if (offset < 0) offset = 0;
    const int32_t len = debug_arg_clamped(line, "len", 128, 1, 2340);
    debug_guarded(id, [&] {
        // The buffer has exactly the clamped length, since that same length is the limit passed to
        // the copy.
        std::vector<uint8_t> bytes(static_cast<size_t>(len));
        CdromLastSectorInfo info{};
        // n is how many bytes the copy reports. It is what the reply gives as "len" and what sizes
        // the hex text, so a client must go by the reply and not by the length it asked for.
        const int n = cdrom_debug_copy_last_sector(offset, len, bytes.data(), &info);
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%d},"
                "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%d,"
                "\"hex\":\"",
                id, info.slot_unread, info.slot_pos, info.slot_size, info.lba, info.size, info.frame, info.mode,
                info.have_raw, offset, n);
        out.hex(bytes.data(), static_cast<size_t>(n));
        out.s += "\"}";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_cdrom_sector_history(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 64, 1, 8192);
    uint32_t lba_filter = 0;
    // Whether a filter was given is kept apart from its value, because 0 is a valid sector address
    // and could not also mean "no filter".
    const bool filtered = debug_arg_hex(line, "lba", 32, &lba_filter) != 0;
    debug_guarded(id, [&] {
        const CdromSectorRecord *ring = nullptr;
        const uint64_t total = cdrom_debug_get_sector_history(&ring);
        const uint64_t oldest = oldest_of(total, kCdromHistoryRing);
        // The text limit is 256 bytes for the head and the first record plus 760 for each further
        // record: a count of 1 gives 256, a count of 64 gives 48136. It is tested before a record
        // is added, so the last record may run past it, but the closing text is always written and
        // the JSON stays whole.
        const size_t budget = 760u * static_cast<size_t>(count) + 256 - 760;
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
        int32_t emitted = 0;
        // s runs one above the record it stands for, so the unsigned counter can stop at oldest
        // without passing below 0. With a total of 10000 the first record is 9999, in slot 1807,
        // and the last is 1808. Records that are filtered out do not use up the count, so the
        // search goes on back through the whole ring.
        for (uint64_t s = total; s > oldest && emitted < count && out.s.size() < budget; --s) {
            const CdromSectorRecord &r = ring[(s - 1) % kCdromHistoryRing];
            if (r.seq != s - 1) continue;
            // The address is signed in the record but the filter is parsed as 32 bits of hex, so
            // they are compared as unsigned. An address of -150 is matched by the filter
            // 0xFFFFFF6A.
            if (filtered && static_cast<uint32_t>(r.lba) != lba_filter) continue;
            out.add("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":%u,\"have_raw\":%u,\"raw_mode\":%u,"
                    "\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,"
                    "\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                    emitted ? "," : "", r.seq, r.lba, r.bytes, r.frame, r.mode, r.have_raw, r.raw_mode, r.file, r.channel,
                    r.submode, r.coding, r.delivered, r.decoded_xa, r.withheld, r.kept);
            // The clamp keeps the read inside the record's data array, whereas "bytes_len" above
            // reports the stored count unclamped.
            out.hex(r.data, std::min<size_t>(r.kept, sizeof r.data));
            out.s += "\"}";
            ++emitted;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_cdrom_sector_history_clear(int id, const char *)
{
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

void cmd_cdrom_command_history(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 128, 1, 8192);
    // -1 stands for a bound the request did not give.
    const int32_t frame_lo = debug_arg_int_or(line, "frame_lo", -1);
    const int32_t frame_hi = debug_arg_int_or(line, "frame_hi", -1);
    debug_guarded(id, [&] {
        const CdromCommandRecord *ring = nullptr;
        const uint64_t total = cdrom_debug_get_command_history(&ring);
        const uint64_t oldest = oldest_of(total, kCdromHistoryRing);
        // Same scheme as the sector history with 800 bytes for each further record: a count of 128
        // gives 101856.
        const size_t budget = 800u * static_cast<size_t>(count) + 256 - 800;
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
        int32_t emitted = 0;
        for (uint64_t s = total; s > oldest && emitted < count && out.s.size() < budget; --s) {
            const CdromCommandRecord &r = ring[(s - 1) % kCdromHistoryRing];
            // The frame test is part of the search, so records outside the range do not count and
            // older ones are looked at until the count is met or the ring ends.
            if (r.seq != s - 1 || !debug_frame_in(r.frame, frame_lo, frame_hi)) continue;
            // A command with parameters keeps them; one without keeps the controller's summary
            // and the first bytes of its response.
            uint8_t sum[18] = {};
            // The detail bytes have two layouts, chosen by param_count. With 3 parameters, bytes 0
            // to 2 are those parameters, sum stays zero and the response is empty. With none,
            // bytes 0 to 17 are the summary, byte 17 being the response length, and the response
            // itself begins at byte 18. The zeros printed from stat to queued for a command with
            // parameters therefore mean "not recorded", not that the registers were zero.
            const uint8_t *params = r.detail;
            // At most 16 parameters are listed, while "param_count" in the reply is the recorded
            // number.
            unsigned nparams = std::min<unsigned>(r.param_count, 16);
            const uint8_t *response = r.detail + 18;
            unsigned nresponse = 0;
            if (nparams == 0) {
                std::copy(r.detail, r.detail + 18, sum);
                // The length byte is held to 16, so detail must have at least 34 bytes: 18 of
                // summary and 16 of response.
                nresponse = std::min<unsigned>(sum[17], 16);
            }
            const char *kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
            out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                    "\"param_count\":%u,\"params\":",
                    emitted ? "," : "", r.seq, r.cycle, r.frame, kind, r.cmd, r.param_count);
            add_byte_array(out, params, nparams);
            out.add(",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                    "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
                    "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
                    "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
                    sum[0], sum[1], sum[2], sum[3], sum[4], sum[5], sum[6], sum[7], sum[8], sum[9], sum[10], sum[11],
                    sum[12], sum[13], sum[14], sum[15], sum[16], r.func, r.store_pc, r.istat);
            add_byte_array(out, response, nresponse);
            out.s += '}';
            ++emitted;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_cdrom_command_history_clear(int id, const char *)
{
    cdrom_debug_clear_command_history();
    send_ok(id);
}

void cmd_cdrom_trace_dump(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, 65536);
    const int32_t frame_lo = debug_arg_int_or(line, "frame_lo", -1);
    const int32_t frame_hi = debug_arg_int_or(line, "frame_hi", -1);
    debug_guarded(id, [&] {
        const CdromTraceEntry *ring = nullptr;
        const uint64_t total = cdrom_debug_get_trace(&ring);
        const uint64_t oldest = oldest_of(total, kCdromTraceRing);
        // The window is the last count records, cut short at what the ring still holds. With a
        // total of 70000, oldest is 4464 and a count of 256 starts at 69744; a count of 65536
        // starts at 4464. The test before the subtraction avoids unsigned wrap when fewer records
        // than count exist.
        const uint64_t first = std::max(total > static_cast<uint64_t>(count) ? total - count : 0, oldest);
        // This is 256 bytes for a count of 1 and 640 more for each further record, so 163456 for
        // the default of 256.
        const size_t budget = 640u * static_cast<size_t>(count) - 384;
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
        int32_t emitted = 0;
        // No test against count is needed, as the window never spans more than count records.
        for (uint64_t s = first; s < total && out.s.size() < budget; ++s) {
            const CdromTraceEntry &e = ring[s % kCdromTraceRing];
            // Unlike in the command history, the frame range is applied inside the window already
            // chosen, so a narrow range can return few records or none although older ones would
            // match. A client after old frames has to ask for a larger count.
            if (e.seq != s || !debug_frame_in(e.frame, frame_lo, frame_hi)) continue;
            out.add("%s{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                    "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
                    "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
                    "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
                    "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                    emitted ? "," : "", e.seq, cdrom_trace_kind(e.kind), e.addr, e.value, e.extra, e.func, e.store_pc,
                    e.frame, e.istat, e.index, e.stat, e.request, e.enable, e.flag, e.mode, e.param_count,
                    e.response_read, e.response_count, e.slot_unread, e.slot_pos, e.slot_size, e.pending_cmd,
                    e.pending_active, e.pending_delay, e.reading, e.read_cmd, e.read_delay);
            ++emitted;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_cdrom_trace_clear(int id, const char *)
{
    cdrom_debug_clear_trace();
    send_ok(id);
}

void cmd_dma_state(int id, const char *)
{
    DmaDebugState st{};
    dma_debug_get_state(&st);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr, st.dicr);
    // The length limit can cut only the channel list short. The ordering-table statistics below
    // are written in any case, so the brackets still close.
    for (int ch = 0; ch < DMA_CHANNELS && out.s.size() <= 3903; ++ch) {
        const DmaDebugChannel &c = st.channels[ch];
        out.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,\"remaining_words\":%u,"
                "\"cycles_accum\":%u}",
                ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.words_left, c.cycles);
    }
    // In this part "words" is taken from the progress fields, and "starts_dropped" counts starts
    // made while a walk was active.
    out.add("],\"gpu_ot\":{\"starts\":%" PRIu64 ",\"starts_dropped\":%" PRIu64 ",\"completes\":%" PRIu64
            ",\"cancels\":%" PRIu64 ",\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,"
            "\"cycles_last\":%" PRIu64 ",\"cycles_max\":%" PRIu64 ",\"active\":%u},"
            "\"gpu_ot_chcr\":{\"reads_total\":%" PRIu64 ",\"reads_in_walk\":%" PRIu64 ",\"cancel_ring_count\":%u,"
            "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
            ot.walks_started, ot.starts_while_active, ot.walks_completed, ot.walks_cancelled, ot.nodes_last,
            ot.nodes_max, ot.progress_last, ot.progress_max, ot.cycles_last, ot.cycles_max, ot.walk_active,
            ot.chcr_reads, ot.chcr_reads_in_walk, ot.cancel_index, ot.initiator_pc);
    // cancel_index is used as a running count of cancels, not as a slot, so it can exceed 8 and is
    // held to the number of slots here.
    const uint32_t n = std::min<uint32_t>(ot.cancel_index, 8);
    for (uint32_t i = 0; i < n; ++i) {
        // Cancels are listed oldest first. With cancel_index at 11, n is 8 and the slots read are
        // 3 to 7, then 0 to 2; with 5, they are 0 to 4.
        const DmaGpuOtCancel &c = ot.cancels[(ot.cancel_index - n + i) % 8];
        out.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}", i ? "," : "",
                c.store_pc, c.chcr, c.nodes, c.progress, c.cycles, c.chcr_reads);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_dma_trace_dump(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, 16384);
    debug_guarded(id, [&] {
        const DmaTraceEntry *ring = nullptr;
        const uint64_t total = dma_debug_get_trace(&ring);
        const uint64_t oldest = oldest_of(total, DMA_TRACE_RECORDS);
        // Picks the last count records in the same way as the CD-ROM trace listing. There is no
        // frame filter here, so only overwritten slots and the text limit can make the reply
        // shorter than the window.
        const uint64_t first = std::max(total > static_cast<uint64_t>(count) ? total - count : 0, oldest);
        // Gives 256 bytes for one record and 512 more for each further one, 130816 for the default
        // count.
        const size_t budget = 512u * static_cast<size_t>(count) - 256;
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
        int32_t emitted = 0;
        for (uint64_t s = first; s < total && out.s.size() < budget; ++s) {
            const DmaTraceEntry &e = ring[s % DMA_TRACE_RECORDS];
            if (e.seq != s) continue;
            out.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                    "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
                    "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                    emitted ? "," : "", e.seq, e.frame, dma_trace_kind(e.kind), e.channel, e.words, e.madr, e.bcr, e.chcr,
                    e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.func, e.store_pc);
            ++emitted;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_dma_trace_clear(int id, const char *)
{
    dma_debug_clear_trace();
    send_ok(id);
}

void cmd_dma_cdrom_history(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, 8192);
    const int32_t frame_lo = debug_arg_int_or(line, "frame_lo", -1);
    const int32_t frame_hi = debug_arg_int_or(line, "frame_hi", -1);
    const bool newest = debug_arg_int_or(line, "newest", 0) != 0;
    debug_guarded(id, [&] {
        const CdromDmaHistoryEntry *ring = nullptr;
        const uint64_t total = dma_debug_get_cdrom_history(&ring);
        const uint64_t oldest = oldest_of(total, DMA_CDROM_HISTORY_RECORDS);
        // By default the listing starts at the oldest held record and stops after count matches.
        // With newest set it starts count records before the end. For 500 records, all still held,
        // and a count of 100, the first form lists 0 to 99 and the second 400 to 499. The order is
        // oldest first in both.
        uint64_t first = oldest;
        if (newest && total > static_cast<uint64_t>(count)) first = std::max(first, total - count);
        // A count of 1 gives 256 bytes, and each further record adds 1152 for the two word arrays
        // and the many fields.
        const size_t budget = 1152u * static_cast<size_t>(count) - 896;
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
        int32_t emitted = 0;
        // Scratch space shared by both word arrays of every record, so it is allocated once for
        // the whole listing.
        std::vector<char> words(2048);
        for (uint64_t s = first; s < total && emitted < count && out.s.size() < budget; ++s) {
            const CdromDmaHistoryEntry &e = ring[s % DMA_CDROM_HISTORY_RECORDS];
            // The range is tested against the frame in which the transfer started. One that
            // started before the range and ended within it is left out.
            if (e.seq != s || !debug_frame_in(e.frame_start, frame_lo, frame_hi)) continue;
            out.add("%s{\"seq\":%" PRIu64 ",\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
                    "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                    "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
                    "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
                    "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
                    "\"completed\":%u,\"first_words\":",
                    emitted ? "," : "", e.seq, e.frame_start, e.frame_end, e.start_address, e.address, e.words_requested,
                    e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start, e.istat_end, e.func,
                    e.store_pc, e.lba, e.sector_size, e.read_pos_start, e.read_pos_end, e.sector_mode, e.data_start,
                    e.data_end, e.completed);
            // pos is both the write position and the resulting length. It must be 0 before each
            // array, or the second append would carry the first array's text along.
            size_t pos = 0;
            // At most 16 words are taken from each end of the transfer, whatever count the record
            // holds.
            append_word_array(words.data(), words.size(), &pos, e.first_words, std::min<uint32_t>(e.first_count, 16));
            out.s.append(words.data(), pos);
            out.s += ",\"last_words\":";
            pos = 0;
            append_word_array(words.data(), words.size(), &pos, e.last_words, std::min<uint32_t>(e.last_count, 16));
            out.s.append(words.data(), pos);
            out.s += '}';
            ++emitted;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}
