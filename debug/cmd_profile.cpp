// Debug commands: profiling and verification.
//
// Where the emulation thread spends its time (phase sampler, guest cycle profile, starvation
// ring), whether translated code behaves like the interpreter (lock-step, parity and device
// traces), presentation latency, and the switches of a few acceleration features. Most commands
// splice a module's JSON; those that build lists do their own filtering and ordering here.
//
// The starvation ring and the Vulkan renderer are empty by design.

#include "debug/cmd_profile.h"

#include "cdrom/cdrom.h"
#include "config/game_options.h"
#include "content/text_xlate.h"
#include "core/cycle_scale.h"
#include "core/data_shards.h"
#include "core/device_trace.h"
#include "core/guest_cycle_profile.h"
#include "core/parity_trace.h"
#include "core/vsync_query.h"
#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "debug/phase_sampler.h"
#include "overlay/dispatch_probe.h"
#include "overlay/lockstep.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns the counters, rings and traces of the profiling modules into JSON replies and flips their
// switches on request. Commands with switches apply the arguments first and read the state
// afterwards, so the reply shows the result. The trace dumps copy records into a local vector,
// then filter or merge them and stop at a size limit, still closing the JSON. Ratios all go
// through this helper, which gives 0 for an empty whole, since a division by zero would print text
// that is not JSON; 25 of 200 gives 0.125.
double share(uint64_t part, uint64_t whole)
{
    return whole != 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// A switch argument: only 0 and 1 count.
bool switch_arg(const char *line, const char *key, int *on)
{
    int32_t v = 0;
    // On a false result *on is left untouched, so callers may use it only after a true one. A
    // value such as 2 is treated like a missing argument: the setting stays as it is and no error
    // is sent.
    if (!debug_arg_int(line, key, &v) || (v != 0 && v != 1)) return false;
    *on = v;
    return true;
}

// Sends {"id":N,"ok":true,"<key>":<text>} with a module's JSON text.
void send_spliced(int id, const char *key, const char *json)
{
    // The text is inserted unescaped and has to be a complete JSON value already, which is why
    // callers replace missing output with "{}".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, json);
}

} // namespace

void cmd_phase_profile(int id, const char *line)
{
    const int32_t window = debug_arg_clamped(line, "window", 10, 1, 62);
    const uint64_t now = phase_sampler_ticks_ms() / 1000;
    uint64_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Counting starts one second back, so the current, still unfinished second is left out. The
    // comparison with now keeps the unsigned subtraction from wrapping: with now at 3 and a window
    // of 10, seconds 2, 1 and 0 are read and the loop ends.
    for (int32_t back = 1; back <= window && static_cast<uint64_t>(back) <= now; ++back) {
        PhaseSecond sec;
        // Seconds the sampler cannot supply are skipped, so the samples may cover less time than
        // window_s states.
        if (!phase_sampler_second(now - static_cast<uint64_t>(back), &sec)) continue;
        total += sec.total;
        interp += sec.interp;
        native += sec.native;
        stat += sec.stat;
        gpu += sec.gpu;
        exc += sec.exc;
    }
    // The exception count is not subtracted because it overlaps the phases instead of being one of
    // them. With 100 samples split into 40 interp, 30 native, 10 static and 5 gpu, other is 15
    // whatever exc is, and these five shares add up to 1.
    const uint64_t other = total - interp - native - stat - gpu;
    const PhaseTotals all = phase_sampler_totals();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%" PRIu64 ",\"interp_samples\":%" PRIu64
        ",\"interp_share\":%.4f,\"native_samples\":%" PRIu64 ",\"native_share\":%.4f,\"static_samples\":%" PRIu64
        ",\"static_share\":%.4f,\"gpu_samples\":%" PRIu64 ",\"gpu_share\":%.4f,\"other_samples\":%" PRIu64
        ",\"other_share\":%.4f,\"exc_samples\":%" PRIu64 ",\"exc_share\":%.4f,\"samples_total\":%" PRIu64
        ",\"interp_total\":%" PRIu64 "}",
        id, window, total, interp, share(interp, total), native, share(native, total), stat, share(stat, total), gpu,
        share(gpu, total), other, share(other, total), exc, share(exc, total), all.samples_all, all.interp_all);
}

void cmd_starv_ring(int id, const char *line)
{
    // The starvation watchdog keeps no records here: the ring is always empty.
    (void)debug_arg_clamped(line, "count", 128, 1, 2048);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}

void cmd_data_shards(int id, const char *line)
{
    int on = 0;
    if (switch_arg(line, "enable", &on)) ds_set_enabled(on);
    char stats[1024];
    if (ds_stats_json(stats, sizeof stats) <= 0) stats[0] = '\0';
    // The module's text is a list of members without braces of its own, since it is placed
    // directly inside the reply's object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void cmd_vsync_query_hle(int id, const char *line)
{
    int on = 0;
    // The three switches are independent, and one request may set several. They can share a
    // variable because it is used only after switch_arg has written it.
    if (switch_arg(line, "enable", &on)) psx_vsync_query_hle_set_enabled(on);
    if (switch_arg(line, "horizon", &on)) psx_vsync_query_hle_set_horizon_enabled(on);
    if (switch_arg(line, "extra", &on)) psx_vsync_query_hle_set_extra_horizon_enabled(on);
    char stats[1024];
    if (psx_vsync_query_hle_stats_json(stats, sizeof stats) <= 0) stats[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void cmd_warm_cd_route(int id, const char *line)
{
    int on = 0;
    // The switch comes before the statistics are read, so the reply already reflects the new
    // setting.
    if (switch_arg(line, "enable", &on)) cdrom_warm_route_set_enabled(on);
    char stats[2048];
    if (cdrom_warm_route_stats_json(stats, sizeof stats) <= 0) stats[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void cmd_phase_hot(int id, const char *line)
{
    const int32_t top = debug_arg_clamped(line, "top", 20, 1, 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Only the first letter counts: "static" or "s" selects the static table and anything else the
    // native one. The reply prints the set that was really used.
    const bool stat = set[0] == 's';
    const PhaseHotTable *t = phase_sampler_hot(stat ? 1 : 0);
    const PhaseTotals all = phase_sampler_totals();
    const uint64_t phase_total = stat ? all.static_total : all.native_total;

    // Keep the highest counts in descending order; an equal count goes after those listed, so
    // ties keep table order.
    std::vector<uint32_t> best;
    for (uint32_t i = 0; i < PHASE_HOT_SLOTS; ++i) {
        // Address 0 marks an empty slot.
        if (t->addr[i] == 0) continue;
        // The comparison is reversed to keep best in descending order, and upper_bound lands after
        // equal counts. With 9, 5, 5 listed, another 5 belongs at index 3; if top is 3 the next
        // line drops it, so earlier table entries win ties.
        auto at = std::upper_bound(best.begin(), best.end(), i,
                                   [&](uint32_t a, uint32_t b) { return t->cnt[a] > t->cnt[b]; });
        if (at - best.begin() >= top) continue;
        best.insert(at, i);
        // The list holds top + 1 entries for a moment at most; the last one, with the lowest
        // count, leaves again.
        if (static_cast<int32_t>(best.size()) > top) best.pop_back();
    }
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%" PRIu64 ",\"hash_drops\":%" PRIu64
            ",\"top\":[",
            id, stat ? "static" : "native", phase_total, t->drops);
    bool first = true;
    for (uint32_t i : best) {
        // The length is tested before an entry is added, so entries are never cut in half and the
        // closing brackets still follow. A long list can therefore hold fewer than top entries.
        if (out.s.size() >= 4000) break;
        // The share is taken of the whole phase total, not of the listed entries, so the shares
        // need not add up to 1.
        out.add("%s{\"addr\":\"0x%08X\",\"samples\":%" PRIu64 ",\"share\":%.4f}", first ? "" : ",", t->addr[i],
                t->cnt[i], share(t->cnt[i], phase_total));
        first = false;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

// Has three forms. With a path it writes the samples to a CSV file; otherwise, with a key, it
// lists the heaviest addresses; with neither it reports only the extent of the ring. A path wins
// when both are given. The frame range is inclusive at both ends and applies to the file and the
// list.
void cmd_gcp_ring(int id, const char *line)
{
    int32_t frame_lo = debug_arg_int_or(line, "frame_lo", 0);
    if (frame_lo < 0) frame_lo = 0;
    const int32_t frame_hi_arg = debug_arg_int_or(line, "frame_hi", -1);
    // A missing or negative upper bound becomes the largest 32-bit value, which leaves the range
    // open at the top.
    const uint32_t frame_hi = frame_hi_arg < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frame_hi_arg);
    const int32_t top = debug_arg_clamped(line, "top", 32, 1, 256);

    const uint64_t total = guest_cycle_profile_total();
    GuestCycleProfileSample oldest{}, newest{};
    // Sequence numbers start at 0, so the newest sample is total - 1. If either end cannot be
    // read, both are cleared below, so the reply never pairs a real end with an empty one.
    const bool any = total > 0 && guest_cycle_profile_get(guest_cycle_profile_oldest(), &oldest) &&
                     guest_cycle_profile_get(total - 1, &newest);
    if (!any) oldest = newest = GuestCycleProfileSample{};
    DebugText out;
    // The object is left open here. Each of the successful endings below adds its own members and
    // the closing brace.
    out.add("{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%" PRIu64 ",\"capacity\":%u,\"oldest_frame\":%u,"
            "\"newest_frame\":%u,\"oldest_cycle\":%" PRIu64 ",\"newest_cycle\":%" PRIu64,
            id, guest_cycle_profile_period(), total, guest_cycle_profile_capacity(), oldest.frame, newest.frame,
            oldest.cycle, newest.cycle);

    char path[512];
    if (json_get_str(line, "path", path, sizeof path) != nullptr && path[0] != '\0') {
        char resolved[1024];
        uint64_t rows = 0, weight = 0;
        // On failure the text built so far is discarded and the client gets only the error reply.
        if (!debug_diag_path(path, resolved, sizeof resolved) ||
            !guest_cycle_profile_write_csv(resolved, static_cast<uint32_t>(frame_lo), frame_hi, &rows, &weight)) {
            send_error(id, "cannot open path");
            return;
        }
        out.add(",\"rows\":%" PRIu64 ",\"weight\":%" PRIu64 "}", rows, weight);
        debug_server_send_line(out.s.c_str());
        return;
    }
    char key[16] = "";
    if (json_get_str(line, "key", key, sizeof key) == nullptr || key[0] == '\0') {
        out.add("}");
        debug_server_send_line(out.s.c_str());
        return;
    }

    constexpr uint32_t kBins = 16384;
    std::vector<uint32_t> bin_addr(kBins, 0);
    std::vector<uint64_t> bin_weight(kBins, 0);
    // A separate mark for occupied bins is needed because 0 can itself be a sampled address.
    std::vector<uint8_t> used(kBins, 0);
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < total; ++seq) {
        GuestCycleProfileSample s;
        if (!guest_cycle_profile_get(seq, &s)) continue;
        if (s.frame < static_cast<uint32_t>(frame_lo) || s.frame > frame_hi) continue;
        ++rows;
        weight += s.weight;
        // The first letter of the key picks the address to group by: r for ra, n for native, b for
        // block, d for target, and anything else for function.
        const uint32_t addr = key[0] == 'r' ? s.ra : key[0] == 'n' ? s.native : key[0] == 'b' ? s.block
                                                : key[0] == 'd' ? s.target : s.function;
        // Drops the two low bits and scatters neighbouring addresses; the multiplication may wrap,
        // which is harmless for a hash. For example 0x80010004 lands in bin 14769 and 0x80010008
        // in bin 13154.
        const uint32_t h = ((addr >> 2) * 14769u) % kBins;
        bool placed = false;
        for (uint32_t j = 0; j < 32 && !placed; ++j) {
            for (uint32_t k = 0; k < 2 && !placed; ++k) {
                // The two loops together visit 64 consecutive bins, h to h + 63, wrapping from
                // 16383 to 0. No bin is freed during counting, so the first free one proves that
                // the address has not been stored further on, and an address never gets two bins.
                const uint32_t slot = (h + 2 * j + k) % kBins;
                if (used[slot] && bin_addr[slot] == addr) {
                    bin_weight[slot] += s.weight;
                    placed = true;
                } else if (!used[slot]) {
                    used[slot] = 1;
                    bin_addr[slot] = addr;
                    bin_weight[slot] = s.weight;
                    placed = true;
                }
            }
        }
        // Drops are counted in weight, not in rows. The total weight still includes them, so
        // shares are lowered rather than inflated when bins run out.
        if (!placed) drops += s.weight;
    }
    out.add(",\"key\":\"%s\",\"rows\":%" PRIu64 ",\"weight\":%" PRIu64 ",\"drops\":%" PRIu64 ",\"top\":[", key, rows,
            weight, drops);
    // Picks the heaviest remaining bin in each round and clears its mark to take it out of the
    // next. On equal weights the lower bin wins. A top of 256 costs up to 256 scans of 16384 bins,
    // and the loop ends early once no bin is left.
    for (int32_t n = 0; n < top; ++n) {
        int64_t pick = -1;
        for (uint32_t i = 0; i < kBins; ++i) {
            if (used[i] && (pick < 0 || bin_weight[i] > bin_weight[static_cast<size_t>(pick)])) pick = i;
        }
        if (pick < 0) break;
        const size_t p = static_cast<size_t>(pick);
        out.add("%s{\"addr\":\"0x%08X\",\"weight\":%" PRIu64 ",\"share\":%.4f}", n ? "," : "", bin_addr[p],
                bin_weight[p], share(bin_weight[p], weight));
        used[p] = 0;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_idle_skip(int id, const char *line)
{
    int on = 0;
    // Writes the shared flag directly; the counters printed below are not reset by the change.
    if (switch_arg(line, "enable", &on)) g_idle_skip_enabled = on;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%" PRIu64 ",\"cycles_skipped\":%" PRIu64
                          ",\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled ? 1 : 0, g_idle_skip_count, g_idle_skip_cycles, g_idle_skip_last_pc,
                          g_idle_skip_last_quantum);
}

namespace {

// Serves both lock-step commands, which differ only in the three functions and the reply key they
// pass. The settings are applied before the report is fetched.
template <typename RecordOnly, typename Window, typename Json>
void lockstep_command(int id, const char *line, const char *key, RecordOnly record_only, Window window, Json json)
{
    const int32_t lo = debug_arg_int_or(line, "lo", -1);
    const int32_t hi = debug_arg_int_or(line, "hi", -1);
    const int32_t ro = debug_arg_int_or(line, "record_only", -1);
    if (ro >= 0) record_only(ro);
    // The window changes only when both ends are given: "lo":5 alone leaves it as it was. A
    // missing or negative number counts as not given, here and for record_only.
    if (lo >= 0 && hi >= 0) window(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
    std::vector<char> buf(65536);
    const size_t n = json(buf.data(), buf.size());
    // The reported length may exceed the buffer, so the terminator is held inside it: a length of
    // 70000 puts it at index 65535.
    buf[n < buf.size() ? n : buf.size() - 1] = '\0';
    send_spliced(id, key, buf[0] != '\0' ? buf.data() : "{}");
}

} // namespace

void cmd_lockstep(int id, const char *line)
{
    lockstep_command(id, line, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json);
}

void cmd_lockstep_func(int id, const char *line)
{
    lockstep_command(id, line, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json);
}

void cmd_ping(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"dispatch_miss_total\":%" PRIu64
                          ",\"dispatch_miss_unique\":%u,\"segment_miss_total\":%" PRIu64 "}",
                          id, s_frame_count, crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count(),
                          psx_segment_miss_total());
}

void cmd_xlate(int id, const char *line)
{
    char sub[64] = "stats";
    json_get_str(line, "sub", sub, sizeof sub);
    // The buffer is static so that its 1 MiB is allocated once and reused. Its content lasts only
    // until the next call, so calls must not overlap.
    static std::vector<char> report(1 << 20);
    const int32_t n = text_xlate_debug_json(sub, report.data(), int32_t(report.size()));
    // Keeps the terminator inside the buffer for each possible result: -1 becomes index 0 and
    // 2000000 becomes 1048575.
    report[std::min<size_t>(size_t(std::max(n, 0)), report.size() - 1)] = 0;
    send_spliced(id, "xlate", report.data());
}

void cmd_parity_dump(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 131072, 1, 131072);
    int32_t transitions = 0;
    debug_arg_int(line, "transitions", &transitions);
    std::vector<ParityTraceRecord> records;
    try {
        // The size comes from the request, so a failed allocation is turned into an error reply
        // instead of ending the program.
        records.resize(static_cast<size_t>(count));
    } catch (...) {
        send_error(id, "oom");
        return;
    }
    // The trace may hold fewer records than asked for, so the loop below runs to n. The reply's
    // count is the clamped request, while emitted tells how many entries were really listed.
    const uint32_t n = parity_trace_get(records.data(), static_cast<uint32_t>(count));
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"frozen\":%d,\"count\":%d,\"entries\":[", id,
            parity_trace_total(), parity_trace_is_armed() ? 1 : 0, parity_trace_is_frozen() ? 1 : 0, count);
    // With transitions, a run of kind-0 records with the same control-block words and watched
    // values is listed once, as its last record.
    const auto same_state = [](const ParityTraceRecord &a, const ParityTraceRecord &b) {
        // Only kind 0 can merge; records of other kinds are listed one by one. Fields such as pc,
        // ra and sp are not compared, so their changes inside a run are not visible in the dump.
        return a.kind == 0 && b.kind == 0 && a.tcb_word[0] == b.tcb_word[0] && a.tcb_word[1] == b.tcb_word[1] &&
               std::memcmp(a.watch_value, b.watch_value, sizeof a.watch_value) == 0;
    };
    uint32_t emitted = 0, reps = 1;
    for (uint32_t i = 0; i < n && out.s.size() <= 12580864u; ++i) {
        const ParityTraceRecord &r = records[i];
        // Each record is compared with its successor and skipped if they match. For states A, A,
        // A, B the first two raise reps to 3, the third is listed with reps 3, and B follows with
        // reps 1. The last record has no successor and so is not skipped.
        if (transitions && i + 1 < n && same_state(r, records[i + 1])) {
            ++reps;
            continue;
        }
        out.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"cycle\":%" PRIu64 ",\"reps\":%u,\"kind\":\"%s\","
                "\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\","
                "\"state\":\"0x%08X\",\"target\":\"0x%08X\"",
                emitted ? "," : "", r.seq, r.frame, r.cycle, reps, parity_kind_str(r.kind), r.thread, r.pc, r.ra, r.sp,
                r.tcb_word[0], r.tcb_word[1], r.code);
        // Prints one array of PARITY_TRACE_WATCH words in hex; the cycles and frames between the
        // calls are written by hand because they are decimal, and cycles are 64 bits wide.
        const auto words = [&](const char *name, const uint32_t *v) {
            out.add(",\"%s\":[", name);
            for (int k = 0; k < PARITY_TRACE_WATCH; ++k) out.add("%s\"0x%08X\"", k ? "," : "", v[k]);
            out.add("]");
        };
        words("w", r.watch_value);
        words("wwpc", r.watch_pc);
        out.add(",\"wwcy\":[");
        for (int k = 0; k < PARITY_TRACE_WATCH; ++k) out.add("%s%" PRIu64, k ? "," : "", r.watch_cycle[k]);
        out.add("],\"wwf\":[");
        for (int k = 0; k < PARITY_TRACE_WATCH; ++k) out.add("%s%u", k ? "," : "", r.watch_frame[k]);
        out.add("]");
        words("wwt", r.watch_thread);
        out.add("}");
        ++emitted;
        reps = 1;
    }
    out.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(out.s.c_str());
}

void cmd_parity_ctl(int id, const char *line)
{
    int32_t reset = 0;
    // The reset runs before the arm switch, so when a request has both, arm has the last word on
    // the final state.
    if (debug_arg_int(line, "reset", &reset) && reset != 0) parity_trace_reset();
    int on = 0;
    if (switch_arg(line, "arm", &on)) parity_trace_arm(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%" PRIu64 "}\n", id,
                          parity_trace_is_armed() ? 1 : 0, parity_trace_is_frozen() ? 1 : 0, parity_trace_total());
}

void cmd_devtrace_dump(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 65536, 1, 1048576);
    char text[32];
    // Cycle bounds travel as text because integer arguments hold only 32 bits. Base 0 accepts
    // decimal and 0x forms, so "256" and "0x100" mean the same, while a leading zero means octal:
    // "0100" is 64.
    const uint64_t cyc_lo = json_get_str(line, "cyc_lo", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
    const uint64_t cyc_hi = json_get_str(line, "cyc_hi", text, sizeof text) ? std::strtoull(text, nullptr, 0) : ~0ull;
    const int32_t src = debug_arg_int_or(line, "src", -1);
    std::vector<DeviceTraceRecord> records;
    try {
        records.resize(static_cast<size_t>(count));
    } catch (...) {
        send_error(id, "oom");
        return;
    }
    const uint32_t n = device_trace_get(records.data(), static_cast<uint32_t>(count));
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"count\":%d,\"events\":[", id,
            device_trace_total(), device_trace_is_armed() ? 1 : 0, count);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && out.s.size() < 12582657u; ++i) {
        const DeviceTraceRecord &r = records[i];
        // The upper bound is exclusive: 100 and 200 keep cycles 100 to 199. The filters run after
        // the copy, so count limits the records examined, and a narrow range can list far fewer.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi) continue;
        if (src >= 0 && r.source != static_cast<uint32_t>(src)) continue;
        out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                emitted ? "," : "", r.seq, r.cycle, r.frame, r.source, device_source_str(r.source), r.value);
        ++emitted;
    }
    out.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(out.s.c_str());
}

void cmd_devtrace_ctl(int id, const char *line)
{
    int32_t reset = 0;
    // Same order as in cmd_parity_ctl: reset first, then arm.
    if (debug_arg_int(line, "reset", &reset) && reset != 0) device_trace_reset();
    int on = 0;
    if (switch_arg(line, "arm", &on)) device_trace_arm(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%" PRIu64 "}\n", id,
                          device_trace_is_armed() ? 1 : 0, device_trace_total());
}

void cmd_latency(int id, const char *line)
{
    const int32_t window = debug_arg_int_or(line, "window", 240);
    const int32_t raw = debug_arg_int_or(line, "raw", 0);
    const int32_t count = debug_arg_int_or(line, "count", 120);
    const DebugFrontendHooks *fe = debug_frontend();
    std::vector<char> summary(8192, '\0'), frames(1 << 20, '\0');
    // The frontend may leave a hook unset, so the pointer is tested before the call. A missing
    // hook or an empty result becomes "{}", which keeps the reply valid JSON.
    if (fe->latency_summary_json == nullptr || fe->latency_summary_json(summary.data(), summary.size(), window) <= 0)
        std::strcpy(summary.data(), "{}");
    if (raw == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary.data());
        return;
    }
    // The fallback is "[]" here because frames is a list, whereas the summary is an object. This
    // hook runs only for a non-zero raw.
    if (fe->latency_dump_json == nullptr || fe->latency_dump_json(frames.data(), frames.size(), count) <= 0)
        std::strcpy(frames.data(), "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary.data(), frames.data());
}

void cmd_vk_perf(int id, const char *)
{
    // There is no Vulkan renderer: its frame list is always empty.
    send_spliced(id, "vk_perf", "[]");
}

void cmd_game_options(int id, const char *)
{
    std::vector<char> buf(65536, '\0');
    // The buffer starts zeroed and falls back to an empty object, so the value after the key is
    // never blank.
    if (game_options_debug_json(buf.data(), buf.size()) <= 0) std::strcpy(buf.data(), "{}");
    send_spliced(id, "go", buf.data());
}

void cmd_stack_profile(int id, const char *)
{
    std::vector<char> buf(65536, '\0');
    const DebugFrontendHooks *fe = debug_frontend();
    if (fe->stack_profile_json == nullptr || fe->stack_profile_json(buf.data(), buf.size()) <= 0)
        std::strcpy(buf.data(), "{}");
    send_spliced(id, "sp", buf.data());
}

void cmd_xprobe(int id, const char *)
{
    std::vector<char> buf(1 << 20, '\0');
    if (dirty_ram_xprobe_json(buf.data(), buf.size()) == 0) std::strcpy(buf.data(), "{}");
    send_spliced(id, "xprobe", buf.data());
}

void cmd_xprobe_arm(int id, const char *line)
{
    // The conversion to unsigned turns a negative argument into a large number: -1 is passed on
    // and echoed as 4294967295. Missing arguments are 0.
    const uint32_t frame_trip = static_cast<uint32_t>(debug_arg_int_or(line, "frame_trip", 0));
    const uint32_t stk_kb = static_cast<uint32_t>(debug_arg_int_or(line, "stk_kb", 0));
    const uint32_t warmup = static_cast<uint32_t>(debug_arg_int_or(line, "warmup", 0));
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%u,\"stk_kb\":%u,\"warmup\":%u}", id, frame_trip,
                          stk_kb, warmup);
}

void cmd_xprobe_watch(int id, const char *line)
{
    char targets[512];
    // Without targets the watch list stays as it is, so the command also serves as a plain query.
    if (json_get_str(line, "targets", targets, sizeof targets) != nullptr) dirty_ram_xprobe_watch_set(targets);
    DebugText list;
    uint32_t count = 0;
    uint32_t addr = 0;
    // Entries take 13 characters each, the first 12. After 57 entries the text is 740 long, still
    // below 744, so a 58th is added and the loop stops at 753. The count in the reply is the
    // number listed.
    for (uint32_t i = 0; list.s.size() < 744 && dirty_ram_xprobe_watch_get(i, &addr); ++i) {
        list.add("%s\"0x%08X\"", count ? "," : "", addr);
        ++count;
    }
    // An empty list gets its own reply with a note, so that an empty dump later on is not taken to
    // mean that the game made no such calls.
    if (count == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the "
                              "xprobe watched dump will be empty regardless of what the game calls; pass "
                              "targets=0x... to watch\"}",
                              id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"watching\":[%s]}", id, count, list.s.c_str());
}

void cmd_ce_profile(int id, const char *)
{
    std::vector<char> buf(49152, '\0');
    if (ce_profile_json(buf.data(), buf.size()) <= 0) std::strcpy(buf.data(), "{}");
    send_spliced(id, "ce", buf.data());
}
