// Debug commands: guest thread contexts, traces that keep no records, the dirty-RAM dispatcher
// and the function-entry ring.
//
// thread_ctx_ring lists the ring the scheduler fills at every context save and restore. The
// restore-event, thread-switch, saved-register and probe traces keep no records in this system:
// their commands read their arguments and answer empty listings of a fixed form.
//
// The dirty-RAM commands read the dispatcher's counters, its per-target table, the code-coherence
// bitmaps and its three logs, each of which keeps only its newest record. The instruction log
// keeps the dispatcher's marker record (pc, instruction word, frame, code); it holds no register
// values, so "changed_only" (s0 changed) never keeps it. The dump-file commands write into the
// diagnostics folder. The function-entry commands arm targets of the function-entry hub and list
// its ring, newest first or by a sequence window.

#include "debug/cmd_traces.h"

#include "core/coherence.h"
#include "core/scheduler.h"
#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_server.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/dispatch_probe.h"
#include "overlay/fntrace.h"
#include "overlay/interpreter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A hex text argument with a default.
uint32_t hex_or(const char *line, const char *key, uint32_t def)
{
    // The parser's result is ignored, so the default holds only while debug_arg_hex leaves v
    // untouched for a key it can't read. That is why v is set before the call.
    uint32_t v = def;
    debug_arg_hex(line, key, 32, &v);
    return v;
}

// A number text (base from its prefix, 64-bit): 1 when present.
int number_text(const char *line, const char *key, uint64_t *value)
{
    char text[32];
    // Returning early leaves *value as the caller set it. When the key is there, base 0 lets the
    // prefix decide: "0x10" gives 16, "010" gives 8 and "10" gives 10. A text without digits gives
    // 0 and still counts as present.
    if (json_get_str(line, key, text, sizeof text) == nullptr) return 0;
    *value = std::strtoull(text, nullptr, 0);
    return 1;
}

// Each text goes into the same scratch buffer and is dropped, so no value here can change the
// answer.
void read_unused_texts(const char *line, std::initializer_list<const char *> keys)
{
    char text[32];
    for (const char *k : keys) (void)json_get_str(line, k, text, sizeof text);
}

void append_bitmap(DebugText &out, const char *key, uint32_t (*word)(uint32_t), uint32_t count)
{
    out.add(",\"%s\":[", key);
    // The size test looks at the whole answer, not just this array. The first word is exempt, so a
    // bitmap with words never comes out empty, but the list can be shorter than count. Once the
    // answer is past the limit, each later bitmap adds a single word.
    for (uint32_t i = 0; i < count && (i == 0 || out.s.size() <= 65471); ++i)
        out.add("%s\"0x%08X\"", i ? "," : "", word(i));
    out.s += ']';
}

// Appends one complete JSON object without a separator, so a caller listing several would have to
// add the commas. The arguments must stay in the order of the format's keys.
void block_members(DebugText &out, const DirtyRamBlockLog &b)
{
    out.add("{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
            b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, b.t0, b.t1, b.t2, b.frame);
}

void insn_members(DebugText &out, const DirtyRamInsnLog &l)
{
    out.add("{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"frame\":%u,\"code\":%u}", l.seq, l.pc, l.word,
            l.frame, l.code);
}

// Writes a newest-record log as a JSON file in the diagnostics folder.
template <typename Write>
void dump_file(int id, const char *line, const char *def, uint64_t total, Write write)
{
    char name[512];
    // The default name is used only when the request has no path. Either way the name goes through
    // debug_diag_fopen, which also fills path with the text reported to the client.
    if (json_get_str(line, "path", name, sizeof name) == nullptr) std::snprintf(name, sizeof name, "%s", def);
    char path[1024];
    FILE *f = debug_diag_fopen(name, "w", path, sizeof path);
    if (f == nullptr) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    std::fputs("[", f);
    int entries = 0;
    // With no record yet the file is just "[]" and entries is 0. Otherwise write is called once
    // and must end its own line, giving "[", the record and "]" on three lines.
    if (total != 0) {
        std::fputs("\n", f);
        write(f);
        entries = 1;
    }
    std::fputs("]\n", f);
    // Closing before answering flushes the buffered text, so a client that opens the file on
    // receiving the reply doesn't find it half written.
    std::fclose(f);
    // Twice the size of path, because a character such as a Windows backslash takes two in JSON.
    char escaped[2048];
    debug_json_escape(path, escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

} // namespace

// ---- Traces that keep no records --------------------------------------------------------------

void cmd_restore_trace(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void cmd_restore_trace_window(int id, const char *line)
{
    int32_t byte_seq = 0;
    // byte_seq is the one required argument: an absent or negative value is answered with an
    // error, while 0 is accepted. It is echoed in the reply, whereas before and after are read and
    // dropped.
    if (!debug_arg_int(line, "byte_seq", &byte_seq) || byte_seq < 0) return send_error(id, "missing byte_seq");
    (void)debug_arg_int_or(line, "before", 0);
    (void)debug_arg_int_or(line, "after", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}", id,
                          byte_seq);
}

void cmd_restore_trace_clear(int id, const char *)
{
    send_ok(id);
}

void cmd_thread_trace(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    (void)debug_arg_int_or(line, "newest", 0);
    read_unused_texts(line, {"seq_lo", "frame_lo", "frame_hi", "kind", "current_tcb", "target_tcb", "tcb"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", id);
}

void cmd_thread_trace_clear(int id, const char *)
{
    send_ok(id);
}

void cmd_thread_ctx_ring(int id, const char *line)
{
    // Zero is a valid count here and returns the totals with an empty list. The upper clamp keeps
    // the loop below from visiting a slot twice.
    const int32_t count = debug_arg_clamped(line, "count", 64, 0, static_cast<int32_t>(PSX_SCHED_RING_SIZE));
    // The sequence is read once, so the header and the loop work from the same total even if the
    // ring's counter moves on.
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t n = std::min<uint64_t>(total, static_cast<uint64_t>(count));
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total,
                std::min<uint64_t>(total, PSX_SCHED_RING_SIZE));
        // Lists the newest n records, oldest first. With total 100 and count 64, s runs from 36 to
        // 99. Since n never exceeds total, the subtraction can't wrap below zero, and the modulo
        // turns a running number into its slot.
        for (uint64_t s = total - n; s < total; ++s) {
            const ThreadCtxRecord &r = g_thread_ctx_ring[s % PSX_SCHED_RING_SIZE];
            out.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                    s == total - n ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.resume, r.sp,
                    r.ra, r.sr, r.epc);
        }
        out.s += "]}\n";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_sreg_trace_dump(int id, const char *line)
{
    (void)debug_arg_clamped(line, "count", 256, 1, 4096);
    (void)debug_arg_int_or(line, "newest", 0);
    read_unused_texts(line, {"seq_lo", "tcb", "func_lo", "func_hi", "frame_lo", "frame_hi"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_sreg_trace_find(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int id, const char *)
{
    // The capacity is a literal in the reply and isn't tied to a buffer in this file, so it has to
    // be edited by hand if clients should see another number.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}

void cmd_sreg_trace_clear(int id, const char *)
{
    send_ok(id);
}

void cmd_probe_trace(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    // The reply is sent in two pieces: this one leaves the entries array open and the next call
    // closes it. Nothing may be sent between them, or the client would receive broken JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}");
}

void cmd_probe_clear(int id, const char *)
{
    send_ok(id);
}

// ---- Dirty-RAM dispatcher ---------------------------------------------------------------------

void cmd_dirty_ram_stats(int id, const char *line)
{
    // The mask drops the segment bits, so the cached address 0x80010000 and the physical
    // 0x00010000 select the same range. Table entries are masked the same way before they are
    // compared.
    uint32_t lo = hex_or(line, "lo", 0) & 0x1FFFFFFFu;
    // The default stays unmasked on purpose of range: hi is exclusive, and a masked default of
    // 0x1FFFFFFF would shut out an entry at that very address. Only a bound given in the request
    // is masked.
    uint32_t hi = 0xFFFFFFFFu;
    if (debug_arg_hex(line, "hi", 32, &hi)) hi &= 0x1FFFFFFFu;
    int32_t skip = debug_arg_int_or(line, "skip", 0);
    // Without this a negative skip would become a huge unsigned number in the cast below, and
    // every entry would be passed over.
    if (skip < 0) skip = 0;
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%" PRIu64 ",\"insns_run\":%" PRIu64 ",\"aborts\":%" PRIu64
            ",\"guard_yields\":%" PRIu64 ",\"native_handoffs\":%" PRIu64 ",\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
            id, g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts, g_dirty_ram_guard_yields,
            g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    uint64_t matching = 0, emitted = 0;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
        const DirtyRamPcStat &e = g_dirty_ram_pc_table[i];
        if (e.pc == 0 || e.hits == 0) continue;
        const uint32_t p = e.pc & 0x1FFFFFFFu;
        if (p < lo || p >= hi) continue;
        // matching is incremented before either test, so it also counts entries that are skipped
        // or no longer fit. With skip 2, the first two matches are passed over and the third is
        // the first one written. A client can page by adding per_pc_emitted to its skip until that
        // sum reaches per_pc_matching.
        if (++matching <= static_cast<uint64_t>(skip) || out.s.size() > 63487) continue;
        out.add("%s{\"pc\":\"0x%08X\",\"hits\":%" PRIu64 ",\"insns\":%" PRIu64 ",\"entries\":%" PRIu64
                ",\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                emitted ? "," : "", e.pc, e.hits, e.insns, e.entries, e.occ_crc, e.occ_ok, e.ext_ra);
        ++emitted;
    }
    // The skipped number is capped at what matched: skip 10 with 4 matches reports 4.
    out.add("],\"per_pc_matching\":%" PRIu64 ",\"per_pc_skipped\":%" PRIu64 ",\"per_pc_emitted\":%" PRIu64, matching,
            std::min<uint64_t>(matching, static_cast<uint64_t>(skip)), emitted);
    // One word count serves all three bitmaps, so their words line up by index.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    append_bitmap(out, "dirty_bitmap_words", dirty_ram_get_bitmap_word, words);
    uint64_t mismatches = 0;
    TextMismatchRecord last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    out.add(",\"text_native_blocked\":%" PRIu64 ",\"text_diverged_pages\":%u,\"text_exact_mismatches\":%" PRIu64
            ",\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
            "\"text_exact_last_live\":\"0x%08X\",\"text_exact_last_ref\":\"0x%08X\"",
            dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(), mismatches, last.range_start,
            last.range_len, last.addr, last.live, last.reference);
    append_bitmap(out, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word, words);
    append_bitmap(out, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word, words);
    out.s += '}';
    debug_server_send_line(out.s.c_str());
}

void cmd_dirty_ram_unsupported(int id, const char *)
{
    char reason[256];
    // The reason is free text placed between quotes, so it is escaped first to keep a quote or
    // backslash from ending the JSON string early.
    debug_json_escape(g_dirty_ram_last_unsupported_reason, reason, sizeof reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%" PRIu64 ",\"midblock\":%" PRIu64 ",\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
                          id, g_dirty_ram_aborts, g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_entry,
                          g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
                          g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
                          g_dirty_ram_last_unsupported_insn, reason);
}

namespace {

// A newest-record log: the head with the filter bounds, the record when it is kept and passes the
// filter on field, then "emitted".
template <typename Emit>
void newest_log(int id, const char *line, const char *lo_key, const char *hi_key, uint64_t total, uint32_t field,
                bool extra_ok, const char *extra_member, Emit emit)
{
    // The lower bound is inclusive and the upper one exclusive. Unlike the per-target table, these
    // bounds and the field are compared unmasked, so 0x80010000 and 0x00010000 count as different
    // addresses.
    const uint32_t lo = hex_or(line, lo_key, 0);
    const uint32_t hi = hex_or(line, hi_key, 0xFFFFFFFFu);
    (void)debug_arg_int_or(line, "count", 0);
    debug_guarded(id, [&] {
        DebugText out;
        // extra_member is pasted in as finished JSON, so it must be empty or start with its own
        // comma.
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\"%s,"
                "\"entries\":[",
                id, total, total != 0 ? 1 : 0, lo_key, lo, hi_key, hi, extra_member);
        int emitted = 0;
        // A record that exists but fails the filter gives available 1 with emitted 0, which lets a
        // client tell it from an empty log, where both are 0.
        if (total != 0 && field >= lo && field < hi && extra_ok) {
            emit(out);
            emitted = 1;
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}

} // namespace

void cmd_dirty_block_log(int id, const char *line)
{
    // Working from a local copy means the field that is filtered and the members that are printed
    // come from the same record. The lambda captures it by reference, which holds because
    // newest_log calls it before returning.
    const DirtyRamBlockLog b = g_dirty_ram_block_log;
    newest_log(id, line, "target_lo", "target_hi", g_dirty_ram_block_log_seq, b.target, true, "",
               [&](DebugText &out) { block_members(out, b); });
}

void cmd_dirty_flow_log(int id, const char *line)
{
    const DirtyRamFlowLog f = g_dirty_ram_flow_log;
    newest_log(id, line, "target_lo", "target_hi", g_dirty_ram_flow_log_seq, f.target, true, "", [&](DebugText &out) {
        out.add("{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                f.seq, f.pc, f.target, f.ra, f.a0, f.a1, f.a2, f.a3, f.sp, f.frame);
    });
}

void cmd_dirty_insn_log(int id, const char *line)
{
    const DirtyRamInsnLog l = g_dirty_ram_insn_log;
    const bool changed_only = debug_arg_int_or(line, "changed_only", 0) != 0;
    // The marker record keeps no s0: it never counts as having changed it.
    newest_log(id, line, "pc_lo", "pc_hi", g_dirty_ram_insn_log_seq, l.pc, !changed_only,
               changed_only ? ",\"changed_only\":1" : ",\"changed_only\":0", [&](DebugText &out) { insn_members(out, l); });
}

void cmd_dirty_insn_dump_file(int id, const char *line)
{
    const DirtyRamInsnLog l = g_dirty_ram_insn_log;
    // The lambda ends the record with a newline because dump_file puts the closing bracket
    // straight after it.
    dump_file(id, line, "dirty_insn_log.json", g_dirty_ram_insn_log_seq, [&](FILE *f) {
        DebugText t;
        insn_members(t, l);
        std::fputs(t.s.c_str(), f);
        std::fputs("\n", f);
    });
}

void cmd_dirty_block_dump_file(int id, const char *line)
{
    const DirtyRamBlockLog b = g_dirty_ram_block_log;
    dump_file(id, line, "dirty_block_log.json", g_dirty_ram_block_log_seq, [&](FILE *f) {
        // The keys match those of block_members, but sp comes after t2 here, so the two outputs
        // agree as JSON and not as text.
        std::fprintf(f,
                     "{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u}\n",
                     b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.t2, b.sp, b.frame);
    });
}

// ---- Function-entry ring ----------------------------------------------------------------------

void cmd_fntrace_arm(int id, const char *line)
{
    uint32_t target = 0;
    if (!debug_arg_hex(line, "target", 32, &target)) return send_error(id, "missing target");
    // An explicit target of 0 disarms everything, while an absent target is an error. Address 0
    // can therefore not be armed through this command.
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char *)
{
    fntrace_arm_clear();
    send_ok(id);
}

void cmd_fntrace_armed(int id, const char *)
{
    debug_guarded(id, [&] {
        DebugText out;
        // The count is read once, so the reported count and the length of the list agree.
        const uint32_t n = fntrace_arm_count();
        out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
        for (uint32_t i = 0; i < n; ++i) out.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_fntrace_clear(int id, const char *)
{
    fntrace_clear();
    send_ok(id);
}

void cmd_fntrace_dump(int id, const char *line)
{
    const uint32_t target_lo = hex_or(line, "target_lo", 0);
    const uint32_t target_hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = number_text(line, "seq_lo", &seq_lo) != 0;
    const bool has_hi = number_text(line, "seq_hi", &seq_hi) != 0;
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, static_cast<int32_t>(FNTRACE_RING_SIZE));
    // A null ring is treated as holding no records. Total and available both become 0, neither
    // loop below runs, and the null pointer is never indexed.
    const uint64_t total = g_fntrace_ring != nullptr ? g_fntrace_seq : 0;
    const uint64_t available = std::min<uint64_t>(total, FNTRACE_RING_SIZE);
    uint64_t lo = 0, hi = 0;
    const bool window = has_lo || has_hi;
    if (window) {
        // A start older than the ring still holds is raised to the oldest kept record. An end of 0
        // or beyond total becomes total. With 500 records, all kept, bounds 100 and 200 list 100
        // to 199, while a start of 600 collapses to an empty window at 500.
        lo = std::max(has_lo ? seq_lo : 0, total - available);
        hi = has_hi && seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        if (lo > hi) lo = hi;
    }
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"seq_lo\":%" PRIu64 ",\"seq_hi\":%" PRIu64
                ",\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                id, total, available, lo, hi, target_lo, target_hi, fntrace_arm_count());
        int32_t emitted = 0;
        auto emit = [&](uint64_t s) {
            const FnTraceRecord &r = g_fntrace_ring[s % FNTRACE_RING_SIZE];
            // A filtered record returns before emitted grows, so count limits the records written
            // and not the slots examined.
            if (r.target < target_lo || r.target >= target_hi) return;
            out.add("%s{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                    "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                    emitted ? "," : "", s, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame);
            ++emitted;
        };
        // The budget is tested before each record, so the answer can pass it by one record and the
        // closing text. A reply cut short this way has fewer entries than count, and a client can
        // go on with a window.
        constexpr size_t kBudget = 4194048;
        if (window) {
            // A window is listed in rising order, so when count or the budget stops it, the client
            // can resume with seq_lo one above the last seq it received.
            for (uint64_t s = lo; s < hi && emitted < count && out.s.size() <= kBudget; ++s) emit(s);
        } else {
            // Without a window the walk goes backwards: with total 500 it visits 499, then 498.
            // Bounding k by available keeps it off overwritten slots and keeps the subtraction
            // from wrapping.
            for (uint64_t k = 0; k < available && emitted < count && out.s.size() <= kBudget; ++k) emit(total - 1 - k);
        }
        out.add("],\"emitted\":%d}", emitted);
        debug_server_send_line(out.s.c_str());
    });
}
