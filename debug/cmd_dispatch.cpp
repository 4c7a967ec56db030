// Debug commands over dispatch statistics, the function-entry trace and the interpreter's watches
// on guest code.
//
// The function-entry and exit rings behind fn_* record nothing (their hooks are empty), nor does
// any ring of ordinary dispatches or card-manager calls exist, so those listings answer empty in
// full form. The capture watches (the s3 smear window, the ra-load watch, the freeze-on-target
// snapshot and the instruction gate) have no recorder: their words live here, are written only by
// these commands and read as stored. The instruction-log freeze and the call/return window are
// the interpreter's own and take effect there.

#include "debug/cmd_dispatch.h"

#include "core/dispatch.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/trace_store.h"
#include "overlay/dispatch_probe.h"
#include "overlay/fntrace.h"
#include "overlay/interpreter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Reads and sets watch state and answers with JSON. A watch command first stores what the request
// gives, then reports the state now in force, so the reply shows the effect. Setting a new watch
// also drops the valid flag, count or sequence left by the previous one, which keeps an old
// capture from being taken for a new one. The capture watches share one static structure that
// starts as all zeros, whereas the instruction freeze and the call/return window are set through
// the interpreter's globals.
struct CaptureWatches {
    uint32_t gate_lo = 0, gate_hi = 0;
    uint32_t freeze_on_target = 0;
    uint32_t freeze_snap_valid = 0, freeze_snap_pc = 0, freeze_snap_insn = 0, freeze_snap_tcb = 0;
    uint32_t freeze_snap_gpr[32] = {};
    uint32_t s3_lo = 0, s3_hi = 0, s3_excl = 0;
    uint32_t s3_valid = 0, s3_pc = 0, s3_insn = 0, s3_old = 0, s3_new = 0, s3_tgt = 0, s3_frame = 0;
    uint32_t ra_watch = 0;
    uint32_t ra_valid = 0, ra_pc = 0, ra_insn = 0, ra_before = 0, ra_src = 0;
    uint32_t ra_gpr[32] = {};
};

CaptureWatches s_watch;

// The names stand in register number order, since append_regs uses one index for both this table
// and the register array.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Writes the closing brace of the whole reply as well as that of "regs". It must therefore be the
// last thing added, and the caller's text before it must end with a comma.
void append_regs(DebugText &out, const uint32_t *gpr)
{
    out.add("\"regs\":{");
    for (int i = 0; i < 32; ++i) out.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    out.add("}}");
}

// The function-trace listings' common head; false (error sent) without the ring.
bool fn_ring(int id, enum TraceRingId ring)
{
    // Callers return at once on false, because the error has already answered this id and a second
    // reply would answer it twice.
    if (trace_ring(ring)->slots != nullptr) return true;
    send_error(id, "not initialized");
    return false;
}

// The function-trace dumps: the filter arguments are read, and the empty listing names the
// sequence low bound it was given.
void fn_dump(int id, const char *line, enum TraceRingId ring)
{
    // The ring is checked before the arguments are parsed, so a request made before the ring
    // exists gets the error and not an empty listing.
    if (!fn_ring(id, ring)) return;
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0, count = 0;
    fn_dump_parse(line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    // Only seq_lo is taken from the request. The other figures, seq_hi among them, are 0 whatever
    // was asked.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%" PRIu64
                          ",\"seq_hi\":0,\"entries\":[],\"emitted\":0}",
                          id, seq_lo);
}

void callret_disarm()
{
    // Equal bounds make an empty window, which counts as not armed. Putting the sequence back to 0
    // also empties the listing, since that is what tells how many records there are; a client that
    // wants the records must list them before it disarms.
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
}

} // namespace

void cmd_dispatch_stats(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%" PRIu64 ",\"miss_total\":%" PRIu64 ",\"miss_unique\":%u,"
                          "\"segment_miss_total\":%" PRIu64 ",\"segment_miss_unique\":%u}",
                          id, g_dispatch_static_hits, crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count(),
                          psx_segment_miss_total(), psx_segment_miss_unique());
}

void cmd_segment_misses(int id, const char *line)
{
    // The total is read once, so the reported figure, the start of the tail and the loop's end
    // agree.
    const uint64_t total = psx_segment_miss_total();
    const int32_t tail = debug_arg_int_or(line, "tail", 0);
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%u,", id, total, psx_segment_miss_unique());
        // A positive tail lists single misses in the order they happened; with 0, a negative value
        // or no tail the reply sums them up instead. Testing the sign here also makes the cast to
        // unsigned below sound.
        if (tail > 0) {
            // The smallest of the three wins. A total of 10000 and a tail of 50 give records 9950
            // to 9999, and no request gets more than 4096.
            const uint64_t n = std::min<uint64_t>({total, static_cast<uint64_t>(tail), 4096});
            out.add("\"tail\":%" PRIu64 ",\"entries\":[", n);
            // The text limit may end the loop before n records are written, so "tail" is the
            // number chosen and the entries can be fewer.
            for (uint64_t s = total - n; s < total && out.s.size() < 524128; ++s) {
                // The record is cleared on each pass, so nothing from the previous miss can show
                // through in this one.
                SegmentMissRecord r{};
                psx_segment_miss_get(&r, static_cast<uint32_t>(s));
                out.add("%s{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                        "\"frame\":%u,\"kind\":\"%s\"}",
                        s > total - n ? "," : "", r.seq, r.target, r.home, r.ra, r.sp, r.frame,
                        psx_segment_miss_kind_name(r.kind));
            }
        } else {
            // Four parallel arrays: index i in each describes the same miss target. 200 is both
            // their length and the limit passed to the summary call, so the two must change
            // together.
            uint32_t targets[200], homes[200], kinds[200];
            uint64_t counts[200];
            const uint32_t n = psx_segment_miss_summary(targets, homes, counts, kinds, 200);
            out.add("\"summary\":[");
            for (uint32_t i = 0; i < n && out.s.size() < 524176; ++i) {
                out.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%" PRIu64 ",\"kind\":\"%s\"}", i ? "," : "",
                        targets[i], homes[i], counts[i], psx_segment_miss_kind_name(kinds[i]));
            }
        }
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_dispatch_check(int id, const char *line)
{
    // Starting from "0" gives strtoul a proper string even when the request has no address.
    char text[32] = "0";
    json_get_str(line, "addr", text, sizeof text);
    // Base 0 takes the number's form from its prefix: 0x80010000 is hex, 4096 decimal, and 010 is
    // octal and means 8. Text that is not a number gives 0.
    const uint32_t addr = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
                          addr == 0 ? "true" : "false");
}

void cmd_dispatch_tail(int id, const char *line)
{
    char count[32];
    json_get_str(line, "count", count, sizeof count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}");
}

void cmd_card_mgr_trace(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    (void)debug_arg_int_or(line, "newest", 0);
    (void)debug_arg_int_or(line, "before", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

void cmd_card_mgr_clear(int id, const char *)
{
    send_ok(id);
}

void cmd_fn_filter(int id, const char *line)
{
    TraceTables *t = trace_tables();
    debug_arg_hex(line, "lo", 32, &t->fn_filter_lo);
    debug_arg_hex(line, "hi", 32, &t->fn_filter_hi);
    // Setting a filter also raises the active flag. cmd_fn_disable lowers the flag but keeps the
    // bounds, so they still show in the statistics afterwards.
    t->fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, t->fn_filter_lo,
                          t->fn_filter_hi);
}

void cmd_fn_disable(int id, const char *)
{
    trace_tables()->fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void cmd_fn_clear(int id, const char *)
{
    trace_ring_zero(TRACE_FN_ENTRY);
    trace_ring_zero(TRACE_FN_EXIT);
    send_ok(id);
}

void cmd_fn_stats(int id, const char *)
{
    const TraceTables *t = trace_tables();
    // Only the filter bounds and the active flag are live here. The two capacities are literals
    // and are not read from the rings, so they do not follow a change of ring size by themselves.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
                          "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%u,\"exit_capacity\":%u,"
                          "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,"
                          "\"direct_no_cpu\":0,\"direct_filtered\":0}",
                          id, 262144u, 262144u, t->fn_filter_lo, t->fn_filter_hi, t->fn_trace_active ? 1 : 0);
}

void cmd_fn_entry_dump(int id, const char *line)
{
    fn_dump(id, line, TRACE_FN_ENTRY);
}

void cmd_fn_exit_dump(int id, const char *line)
{
    fn_dump(id, line, TRACE_FN_EXIT);
}

void cmd_fn_entry_tail(int id, const char *line)
{
    if (!fn_ring(id, TRACE_FN_ENTRY)) return;
    (void)debug_arg_clamped(line, "count", 64, 1, 256);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_dirty_insn_gate(int id, const char *line)
{
    debug_arg_hex(line, "lo", 32, &s_watch.gate_lo);
    debug_arg_hex(line, "hi", 32, &s_watch.gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, s_watch.gate_lo,
                          s_watch.gate_hi);
}

void cmd_insn_freeze(int id, const char *line)
{
    uint32_t addr = 0;
    // The mask drops the segment bits, so the cached and uncached addresses of a word come to the
    // same value: 0x80012340 and 0xA0012340 are both stored as 0x00012340. Without an address the
    // earlier one stays, and the command just restarts the count for it.
    if (debug_arg_hex(line, "addr", 32, &addr)) g_insn_log_freeze_addr = addr & 0x1FFFFFFFu;
    // Without "nth" the value is 1, the first occurrence.
    g_insn_log_freeze_occurrence = static_cast<uint32_t>(debug_arg_int_or(line, "nth", 1));
    // The count and the frozen flag are reset together. With an old count the nth occurrence would
    // be reckoned from hits made before this command, and with the flag still set the previous
    // freeze would remain in force.
    g_insn_log_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_log_freeze_addr,
                          g_insn_log_freeze_occurrence);
}

void cmd_insn_freeze_status(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%" PRIu64 "}",
                          id, g_insn_log_freeze_addr, g_insn_log_freeze_occurrence, g_insn_log_freeze_count,
                          g_insn_log_frozen ? 1 : 0, g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char *line)
{
    debug_arg_hex(line, "target", 32, &s_watch.freeze_on_target);
    // This flag is the one cmd_insn_freeze uses too, so setting a target also lifts a freeze made
    // by address.
    g_insn_log_frozen = 0;
    // The other snapshot words keep their values. Clearing this flag alone marks them as not
    // belonging to the new target.
    s_watch.freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, s_watch.freeze_on_target);
}

void cmd_insn_freeze_snapshot(int id, const char *)
{
    DebugText out;
    // The remaining fields describe a capture only when "valid" is not 0.
    out.add("{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":\"0x%08X\",",
            id, s_watch.freeze_snap_valid, s_watch.freeze_snap_pc, s_watch.freeze_snap_insn, s_watch.freeze_snap_tcb,
            s_watch.freeze_on_target);
    append_regs(out, s_watch.freeze_snap_gpr);
    debug_server_send_line(out.s.c_str());
}

void cmd_s3_smear_watch(int id, const char *line)
{
    uint32_t lo = 0;
    // The presence of "lo" decides between setting and asking: without it the command changes
    // nothing and reports the window and the capture words.
    if (debug_arg_hex(line, "lo", 32, &lo)) {
        s_watch.s3_lo = lo;
        // Both are zeroed before parsing, so a request that leaves one out does not inherit it
        // from the earlier window. With "lo" alone, hi stays 0 and the reply shows armed as 0.
        s_watch.s3_hi = 0;
        s_watch.s3_excl = 0;
        debug_arg_hex(line, "hi", 32, &s_watch.s3_hi);
        debug_arg_hex(line, "excl", 32, &s_watch.s3_excl);
        s_watch.s3_valid = 0;
    }
    const CaptureWatches &w = s_watch;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%u,"
                          "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}",
                          id, w.s3_lo < w.s3_hi ? 1 : 0, w.s3_lo, w.s3_hi, w.s3_excl, w.s3_valid, w.s3_pc, w.s3_insn,
                          w.s3_old, w.s3_new, w.s3_tgt, w.s3_frame);
}

void cmd_callret_watch(int id, const char *line)
{
    char disarm[16];
    int32_t disarm_n = 0;
    // Disarming is accepted as the text "true" or, in the next test, as any number other than 0.
    // It is looked at before the bounds, so it wins over lo and hi in the same request.
    const bool disarm_true = json_get_str(line, "disarm", disarm, sizeof disarm) != nullptr && std::strcmp(disarm, "true") == 0;
    if (disarm_true || (debug_arg_int(line, "disarm", &disarm_n) && disarm_n != 0)) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
        return;
    }
    uint32_t lo = 0, hi = 0;
    const bool has_lo = debug_arg_hex(line, "lo", 32, &lo) != 0;
    const bool has_hi = debug_arg_hex(line, "hi", 32, &hi) != 0;
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        // Restarting the sequence makes the listing cover this window only; records of the
        // previous one can no longer be listed.
        g_callret_seq = 0;
        // Asked after the bounds are stored, as it judges the new window. An empty one is still
        // stored and the earlier records are still dropped, but the reply says false and adds the
        // note.
        const int armed = callret_armed();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo, hi,
                              armed ? "true" : "false", armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    // A lone bound other than 0 is refused before anything is written, so a mistyped request
    // leaves a running capture and its records alone.
    if (has_lo && lo != 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                              "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
                              id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
        return;
    }
    // Here lo can only be 0, as other values were turned away just above.
    if (has_lo) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}",
                              id);
        return;
    }
    // Requests with no "lo" arrive here, even if they carry "hi", and get the listing without any
    // change to the window. The total is copied once so that the start, the end and the reported
    // figure agree.
    const uint64_t total = g_callret_seq;
    const uint64_t n = std::min<uint64_t>(total, CALLRET_RING_SIZE);
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%" PRIu64 ",\"entries\":[", id,
                callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, total);
        // Allows 512 bytes a record, the head included, and the loop keeps 88 of them back. For 4
        // records the limit is 2048, and a further record is begun only while the text is shorter
        // than 1960 bytes.
        const size_t budget = size_t(n) * 512;
        // Records run from oldest to newest. Once total exceeds the ring size, n equals that size
        // and the loop visits each slot once, starting at the oldest.
        for (uint64_t s = total - n; s < total && out.s.size() + 88 < budget; ++s) {
            const CallRetRecord &r = g_callret_ring[s % CALLRET_RING_SIZE];
            out.add("%s{\"cyc\":%" PRIu64 ",\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                    "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                    "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
                    "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                    s > total - n ? "," : "", r.cyc, r.f, r.pc, r.tgt, r.path, r.sp_b, r.ra_b, r.s0_b, r.s3_b, r.pc_a, r.ra_a,
                    r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc, r.dstatic, r.dblocks, r.dexc,
                    r.last_func);
        }
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_ra_load_watch(int id, const char *line)
{
    uint32_t value = 0;
    // A given value replaces the watch and invalidates the earlier capture. Without one the
    // command only reads back, so it can be polled without losing anything. 0 is accepted as a
    // value like any other.
    if (debug_arg_hex(line, "value", 32, &value)) {
        s_watch.ra_watch = value;
        s_watch.ra_valid = 0;
    }
    const CaptureWatches &w = s_watch;
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%u,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
            "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",",
            id, w.ra_watch, w.ra_valid, w.ra_pc, w.ra_insn, w.ra_before, w.ra_src);
    append_regs(out, w.ra_gpr);
    debug_server_send_line(out.s.c_str());
}
