// Debug commands: widescreen, display aspect and window, presentation rings, render thread and
// frame generation, launch timings, mod and resident-pack summaries.
//
// Frontend services (display aspect, window, native-wide switch, debug keys, scanlines, the
// presented-image ring) are reached through the installed frontend table; the GTE's widescreen
// settings, the kernel bless counters and the launch-timing ring directly.
//
// The widescreen commands read and set the widescreen runtime (gpu/widescreen*, gpu/ws_*).
// mod_counters, resident_status and resident_events answer from the mod runtime's counter table
// and the resident packs' records and event ring. netplay_status answers in its inactive form (no
// match: zeros and "off"), as this build has no netplay transport. ws_dbg_stretch sets the backdrop classification's debug gate (what the last present
// applied is the OpenGL renderer's). The render thread's
// statistics, the backdrop stretch the last present applied and the oversize triangles of ws_nw
// are the OpenGL renderer's; the commands that read rings the render thread writes take it first.

#include "debug/cmd_widescreen.h"

#include "core/coherence.h"
#include "core/gte_enhance.h"
#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "debug/display_ring.h"
#include "debug/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/sw_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_sites.h"
#include "mods/mod_api.h"
#include "mods/resident_pack.h"
#include "mods/host_launch_timing.h"
#include "overlay/title_hooks.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Default that marks an argument as absent where -1 could be a real value. A request that passes
// exactly this number is read as having passed nothing.
constexpr int32_t kAbsent = -123456789;

} // namespace

// Reports the counters kept for one configured site. An address without a record gets an error, so
// zeros in the reply mean a site that is configured but has not counted anything.
void cmd_ws_aspect_cone_site(int id, const char *line)
{
    uint32_t addr = 0;
    if (!debug_arg_hex(line, "address", 32, &addr)) {
        send_error(id, "missing address");
        return;
    }
    // The record is 18 words: the address in word 0, and from word 2 on eight 64-bit counters, 2 +
    // 8 * 2 = 18. Word 1 is not reported.
    uint32_t rec[18] = {};
    if (!gpu_ws_get_aspect_cone_site_debug(addr, rec)) {
        send_error(id, "aspect-cone site not configured");
        return;
    }
    uint64_t c[8];
    // Copied bytewise because an array of 32-bit words may be neither aligned for 64-bit reads nor
    // legally read through a uint64_t pointer. The address is then printed without its segment
    // bits, so 0x80012340 shows as 0x00012340.
    std::memcpy(c, rec + 2, sizeof c);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64
                          ",\"vanilla_keep\":%" PRIu64 ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64
                          ",\"hysteresis_keep\":%" PRIu64 ",\"outside_reject\":%" PRIu64 ",\"queue_reject\":%" PRIu64 "}",
                          id, rec[0] & 0x1FFFFFFFu, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

void cmd_ws_margin(int id, const char *line)
{
    int32_t value = 0;
    // -1 is a valid value here, the one that clears the override, so absence is told by the return
    // value of debug_arg_int and only numbers below -1 are refused.
    if (!debug_arg_int(line, "value", &value) || value < -1) {
        send_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    // Set before the reply is composed, so the override and both margins in it are read back from
    // the runtime after the change and not echoed from the request.
    gpu_ws_set_margin_override(value);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, gpu_ws_margin_override(), psx_ws_x_margin(), psx_ws_activation_margin(),
                          ws_native_wide_active());
}

void cmd_ws_hud_mode(int id, const char *line)
{
    int32_t v = 0;
    // The argument is required, so this command cannot be used as a plain query. The upper end is
    // not checked: a value above 1 goes to the setter as it is, and the reply shows what the
    // setter returns.
    if (!debug_arg_int(line, "tag_rects", &v) || v < 0) {
        send_error(id, "missing tag_rects (0|1)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_ws_set_nw_hud_tag_rects(v));
}

void cmd_ws_tag_stats(int id, const char *)
{
    GpuWsTagStats st[2] = {};
    gpu_ws_get_tag_stats(&st[0], &st[1]);
    // Each half is formatted on its own and then spliced in as an object. The fixed text takes 100
    // characters, five 64-bit counters at most 20 digits each and two frame numbers at most 10
    // each, so 220 in all, which fits 256 with the terminator.
    char part[2][256];
    for (int i = 0; i < 2; ++i)
        std::snprintf(part[i], sizeof part[i],
                      "{\"tag_calls\":%" PRIu64 ",\"tag_rejected\":%" PRIu64 ",\"hit\":%" PRIu64 ",\"stale\":%" PRIu64
                      ",\"guard_mismatch\":%" PRIu64 ",\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                      st[i].calls, st[i].refused, st[i].hits, st[i].stale, st[i].mismatches, st[i].last_tag_frame,
                      st[i].last_hit_frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"hud\":%s,\"background\":%s}", id,
                          s_frame_count, part[0], part[1]);
}

void cmd_mod_counters(int id, const char *)
{
    constexpr int kCounters = 128;
    const char *names[kCounters];
    uint64_t values[kCounters], stamps[kCounters], overflow = 0;
    const int total = psx_mod_counters_snapshot(names, values, stamps, kCounters, &overflow);
    // The snapshot can report more counters than the arrays hold, so the loop must use the capped
    // number: a total of 200 still lists 128.
    const int n = total < kCounters ? total : kCounters;
    // The whole reply is built before any of it is sent, so running out of memory can still be
    // answered with one well-formed error.
    try {
        DebugText out;
        out.s.reserve(static_cast<size_t>(n) * 160 + 256);
        out.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"counters\":[", id, s_frame_count);
        for (int i = 0; i < n; ++i) {
            // The name without control characters, quotes and backslashes, at most 94 characters.
            char name[95];
            size_t len = 0;
            // A null name is listed as an empty one. The cast matters where char is signed:
            // without it, bytes of 128 and above would compare as negative and UTF-8 text would be
            // dropped with the control characters.
            for (const char *c = names[i] ? names[i] : ""; *c && len < sizeof name - 1; ++c)
                if (static_cast<unsigned char>(*c) >= 32 && *c != '"' && *c != '\\') name[len++] = *c;
            name[len] = '\0';
            out.add("%s{\"name\":\"%s\",\"count\":%" PRIu64 ",\"last_frame\":%" PRIu64 "}", i ? "," : "", name,
                    values[i], stamps[i]);
        }
        out.add("],\"overflow\":%" PRIu64 "}", overflow);
        debug_server_send_line(out.s.c_str());
    } catch (const std::bad_alloc &) {
        send_error(id, "alloc failed");
    }
}

void cmd_host_launch_timings(int id, const char *line)
{
    // At least one record is asked for, so the vector is never empty, and at most 256, the
    // capacity named in the reply.
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, 256);
    std::vector<VandorielV4::LaunchTimingRecord> recs(static_cast<size_t>(count));
    uint64_t total = 0, lost = 0;
    const unsigned n = host_launch_timing_snapshot(recs.data(), static_cast<unsigned>(count), &total, &lost);
    DebugText out;
    // overwritten follows from the running total and the capacity: a total of 300 means 300 - 256
    // = 44 records are gone, and up to 256 it is 0. Because nested scopes overlap, adding up all
    // durations counts inner time more than once; parent_id shows which record encloses which.
    out.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
            "\"total\":%" PRIu64 ",\"overwritten\":%" PRIu64 ",\"entries\":[",
            id, total, total > 256 ? total - 256 : 0);
    for (unsigned i = 0; i < n; ++i) {
        const VandorielV4::LaunchTimingRecord &r = recs[i];
        char package[384], feature[384];
        // The labels go into quoted strings, so they are escaped first, each into its own buffer.
        // The stage number is looked up by name only up to 15 and is shown as "unknown" above
        // that.
        debug_json_escape(r.package, package, sizeof package);
        debug_json_escape(r.feature, feature, sizeof feature);
        out.add("%s{\"seq\":%" PRIu64 ",\"scope_id\":%" PRIu64 ",\"parent_id\":%" PRIu64 ",\"stage\":\"%s\","
                "\"start_us\":%" PRId64 ",\"duration_us\":%" PRId64 ",\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\","
                "\"labels_truncated\":%u}",
                i ? "," : "", r.seq, r.scope_id, r.parent_id,
                r.stage <= 15 ? host_launch_timing_stage_name(r.stage) : "unknown", r.start_us, r.duration_us, r.ok,
                package, feature, r.labels_truncated);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

namespace {

// Runs a JSON producer into a buffer that starts at `first` bytes and grows four times over up to
// `last` while the text does not fit; the text, or an empty string when it never fit (*too_large
// set) or the buffer could not be had (bad_alloc thrown).
template <typename Produce> std::string produce_growing(size_t first, size_t last, Produce produce, bool *too_large)
{
    std::vector<char> buf;
    // Each round runs the producer again from the start, so it must be repeatable, and the text
    // reflects the state at the round that fitted. From 4096 up to 4 MiB that is at most six
    // rounds: 4096, 16384, 65536, 262144, 1048576 and 4194304 bytes.
    for (size_t size = first;; size *= 4) {
        // Zero filling removes what a failed round left behind. The result is read up to the first
        // zero byte, so the producer's text must not contain one.
        buf.assign(size, '\0');
        if (produce(buf.data(), static_cast<int>(size))) return std::string(buf.data());
        // Tested after the attempt, so the size `last` is itself tried. The caller should pick
        // `last` as `first` times a power of four; otherwise the final buffer grows beyond it.
        if (size >= last) break;
    }
    *too_large = true;
    return std::string();
}

} // namespace

void cmd_resident_status(int id, const char *)
{
    try {
        bool too_large = false;
        const std::string packs = produce_growing(
            4096, 4u << 20, [](char *b, int n) { return psx_resident_status_json(b, n); }, &too_large);
        if (too_large) {
            send_error(id, "resident status too large");
            return;
        }
        // The text is spliced in without quotes, so the producer has to deliver a complete JSON
        // value.
        debug_server_send_line(("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"packs\":" + packs + "}").c_str());
    } catch (const std::bad_alloc &) {
        send_error(id, "alloc failed");
    }
}

void cmd_netplay_status(int id, const char *)
{
    // The reply is constant apart from the id. No state is read, so repeated calls cannot differ.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\","
                          "\"max_players\":0,\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\","
                          "\"remote_lead\":0,\"desync\":0,\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}",
                          id);
}

void cmd_resident_events(int id, const char *line)
{
    int32_t count = 4096;
    // An absent count keeps the default of 4096; only a count that was given and is zero or
    // negative is an error.
    if (debug_arg_int(line, "count", &count) && count <= 0) {
        send_error(id, "count must be positive");
        return;
    }
    int32_t lo = 0, hi = -1;
    debug_arg_int(line, "frame_lo", &lo);
    debug_arg_int(line, "frame_hi", &hi);
    // Negative or absent bounds open the range: frame_lo falls back to 0 and frame_hi to the
    // largest 64-bit value. With frame_lo=100 alone, the producer gets 100 and UINT64_MAX. Both
    // arguments are read as 32-bit numbers, so later frames cannot be named as a bound.
    const uint64_t frame_lo = lo < 0 ? 0 : static_cast<uint64_t>(lo);
    const uint64_t frame_hi = hi < 0 ? UINT64_MAX : static_cast<uint64_t>(hi);
    try {
        bool too_large = false;
        // The producer must write an object with at least one member: its opening brace is cut
        // off, its members follow a comma, and its own closing brace ends the reply. The text
        // {"x":[]} thus becomes "x":[]} behind "ok":true and the comma.
        const std::string events = produce_growing(
            64u << 10, 16u << 20,
            [&](char *b, int n) { return psx_resident_events_json(b, n, frame_lo, frame_hi, static_cast<uint32_t>(count)); },
            &too_large);
        if (too_large) {
            send_error(id, "resident events too large");
            return;
        }
        // The producer's object without its opening brace follows "ok".
        debug_server_send_line(
            ("{\"id\":" + std::to_string(id) + ",\"ok\":true," + events.substr(events.empty() ? 0 : 1)).c_str());
    } catch (const std::bad_alloc &) {
        send_error(id, "alloc failed");
    }
}

void cmd_capture_mark(int id, const char *line)
{
    // The default makes a request without op a plain status query. All three operations run on
    // into the same reply, so mark and release answer with the state they left behind.
    char op[16] = "status";
    json_get_str(line, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        debug_server_capture_release();
    } else if (std::strcmp(op, "status") != 0) {
        send_error(id, "op must be status|mark|release");
        return;
    }
    uint32_t gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    // The render thread writes the display ring, so it has to be brought to a stop point before
    // the span is read; otherwise the two ends could belong to different moments.
    gl_renderer_render_thread_sync("display_ring");
    uint32_t lo = 0, hi = 0;
    display_ring_span(&lo, &hi);
    const CaptureMarkState *m = capture_mark_state();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%" PRIu64 ",\"count\":%" PRIu64
                          ",\"wide_path\":\"%s\",\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],"
                          "\"frame\":%" PRIu64 "}",
                          id, m->frozen, m->mark_frame, m->mark_count, m->wide_path, m->wide_ok, lo, hi, gp0_first,
                          gp0_last, s_frame_count);
}

void cmd_present_image_ring_stats(int id, const char *)
{
    gl_renderer_render_thread_sync("present_image_ring");
    const DebugFrontendHooks *fe = debug_frontend();
    // Each hook may be missing, and the zeros then stand, so a frontend without the ring answers
    // like one whose ring is empty. Only the entries are tested for null; the table itself is
    // expected to be there.
    int oldest = 0, newest = 0, count = 0, oldest_seq = 0, newest_seq = 0;
    if (fe->present_image_ring_span != nullptr) fe->present_image_ring_span(&oldest, &newest, &count);
    if (fe->present_image_ring_sequence_span != nullptr) fe->present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    const int frozen = fe->present_image_ring_frozen != nullptr ? fe->present_image_ring_frozen() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%d,\"newest\":%d,\"count\":%d,\"oldest_sequence\":%d,"
                          "\"newest_sequence\":%d,\"frozen\":%d,\"capacity\":600,\"height\":120}",
                          id, oldest, newest, count, oldest_seq, newest_seq, frozen);
}

void cmd_render_thread(int id, const char *)
{
    char members[4096];
    const int n = gl_renderer_render_thread_json(members, sizeof members);
    // The return value is the length of the text. Zero or less means there is nothing to report; a
    // length of 4096 or more means the text did not fit, and cut-off JSON must not be spliced in.
    // Both cases answer with active 0.
    if (n <= 0 || n >= static_cast<int>(sizeof members)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_frame_gen(int id, const char *)
{
    char members[4096];
    // The empty string is set up beforehand so that a writer which leaves the buffer alone is
    // recognised below, where the reply then falls back to "enabled":0.
    members[0] = 0;
    gl_renderer_frame_gen_json(members, int(sizeof members));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members[0] ? members : "\"enabled\":0");
}

void cmd_present_image_ring_get(int id, const char *line)
{
    const int32_t frame = debug_arg_int_or(line, "frame", -1);
    const int32_t sequence = debug_arg_int_or(line, "sequence", -1);
    char path[512];
    // Either key will do, but a path is needed in both cases. Negative numbers count as absent.
    if ((frame < 0 && sequence < 0) || json_get_str(line, "path", path, sizeof path) == nullptr) {
        send_error(id, "need frame or sequence and path");
        return;
    }
    const DebugFrontendHooks *fe = debug_frontend();
    uint8_t *rgb = nullptr;
    int width = 0, height = 0, got_frame = frame;
    int found = 0;
    // A sequence number wins when both keys are given. Its hook also fills in the frame the image
    // belongs to; a lookup by frame keeps the requested number and answers with sequence -1.
    if (sequence >= 0) {
        if (fe->present_image_ring_get_sequence_rgb != nullptr)
            found = fe->present_image_ring_get_sequence_rgb(sequence, &rgb, &width, &height, &got_frame);
    } else if (fe->present_image_ring_get_rgb != nullptr) {
        found = fe->present_image_ring_get_rgb(frame, &rgb, &width, &height);
    }
    if (!found || rgb == nullptr) {
        // The hook hands over a buffer from malloc, which this command owns from here on and must
        // free on each way out. Freeing null is allowed, so the failed lookup needs no test of its
        // own.
        std::free(rgb);
        send_error(id, "image not in presented-image ring");
        return;
    }
    FILE *f = debug_diag_fopen(path, "wb", nullptr, 0);
    bool ok = f != nullptr && png_write_rgb(f, rgb, width, height) == 1;
    // Buffered data may reach the disk only at the close, so a failing fclose makes the whole
    // write fail. It stands on the left of the && so that the file is closed even when the PNG
    // writer failed.
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    std::free(rgb);
    if (!ok) {
        send_error(id, "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          got_frame, sequence, width, height);
}

void cmd_kernel_bless(int id, const char *)
{
    KernelBlessStats s;
    std::memset(&s, 0, sizeof s);
    psx_kernel_bless_stats(&s);
    // Several reply keys differ from the fields behind them: entries is filled from bodies, clean
    // from blessed and mismatch from mismatched. Renaming a key would break clients even if the
    // structure stays as it is.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%" PRIu64 ",\"clean\":%" PRIu64 ",\"mismatch\":%" PRIu64
                          ",\"native_hits\":%" PRIu64 ",\"verifies\":%" PRIu64 ",\"invalidations\":%" PRIu64
                          ",\"patch_ranges\":%" PRIu64 ",\"patch_skips\":%" PRIu64 "}",
                          id, s.bodies, s.blessed, s.mismatched, s.native_hits, s.verifies, s.invalidations,
                          s.patch_ranges, s.patch_skips);
}

void cmd_ws_aspect(int id, const char *line)
{
    int32_t num = 0, den = 0;
    // Both terms are required and must be positive, since they form a ratio. This sets only the
    // GTE's aspect; the display aspect of the frontend has its own command.
    if (!debug_arg_int(line, "num", &num) || !debug_arg_int(line, "den", &den) || num <= 0 || den <= 0) {
        send_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_display_aspect(int id, const char *line)
{
    const int32_t num = debug_arg_int_or(line, "num", -1);
    const int32_t den = debug_arg_int_or(line, "den", -1);
    const int32_t adaptive = debug_arg_int_or(line, "adaptive", 0) != 0 ? 1 : 0;
    const DebugFrontendHooks *fe = debug_frontend();
    // The range check is left to the hook. An absent term is -1, which the cast turns into
    // 4294967295, far outside the 1..99 the error text names. A missing hook gives the same error
    // as a refusal.
    if (fe->display_aspect == nullptr ||
        !fe->display_aspect(static_cast<unsigned>(num), static_cast<unsigned>(den), adaptive)) {
        send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void cmd_window_size(int id, const char *line)
{
    const int32_t w = debug_arg_int_or(line, "w", -1);
    const int32_t h = debug_arg_int_or(line, "h", -1);
    const DebugFrontendHooks *fe = debug_frontend();
    // An absent size is -1 and fails the lower limit. The tests run from left to right, so the
    // hook is called only when it exists and both sides lie within 64..16384.
    if (w < 64 || h < 64 || w > 16384 || h > 16384 || fe->window_size == nullptr || !fe->window_size(w, h)) {
        send_error(id, "need a window and 64<=w,h<=16384");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void cmd_ws_nw(int id, const char *line)
{
    const DebugFrontendHooks *fe = debug_frontend();
    int32_t on = 0;
    // Both arguments are optional, and a negative value leaves the setting alone. The changes come
    // before the queries below, so one request can switch and see the result, while a bare one
    // only reports.
    if (debug_arg_int(line, "on", &on) && on >= 0 && fe->ws_set_native_wide != nullptr) fe->ws_set_native_wide(on);
    int32_t correction_in = -1;
    if (debug_arg_int(line, "projection_correction", &correction_in) && correction_in >= 0)
        psx_mod_set_native_wide_projection_correction(correction_in);
    WidescreenDebugInfo ws;
    std::memset(&ws, 0, sizeof ws);
    gpu_ws_get_debug(&ws);
    const int native_wide = fe->ws_get_native_wide != nullptr ? fe->ws_get_native_wide() : 0;
    uint64_t vertices = 0;
    // Called in a statement of its own because it also fills in vertices: the arguments of one
    // call have no fixed order of evaluation, so the count could otherwise be read before it is
    // written.
    const int correction = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%" PRIu64 ",\"nclip_rescues\":%" PRIu64
                          ",\"oversize_triangles\":%" PRIu64 "}",
                          id, native_wide, ws.mode, ws_nw_extra(), correction, vertices,
                          gpu_ws_native_wide_nclip_rescues(), gl_renderer_wide_triangle_recovery_count());
}

void cmd_debug_key(int id, const char *line)
{
    const int32_t key = debug_arg_int_or(line, "key", -1);
    char state[256];
    std::memset(state, 0, sizeof state);
    int ch = -1;
    // Two ranges are mapped and other numbers leave ch at -1, so the hook is not called. Key 7
    // becomes the character '7', and key 111 becomes 98 + 1 = 99.
    if (key >= 0 && key <= 9) ch = '0' + key;
    else if (key >= 110 && key <= 112) ch = 98 + (key - 110);
    const DebugFrontendHooks *fe = debug_frontend();
    int ok = 0;
    if (ch >= 0 && fe->toggle_key != nullptr) ok = fe->toggle_key(ch, state, sizeof state) != 0;
    // The text comes from the frontend, so it is ended by force and its quotes and backslashes are
    // turned into apostrophes before it enters a JSON string. A key that was not handled is
    // answered with "ok":false and not through send_error.
    state[sizeof state - 1] = '\0';
    for (char *p = state; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') *p = '\'';
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

void cmd_scanline(int id, const char *line)
{
    const DebugFrontendHooks *fe = debug_frontend();
    float strength = 0.0f;
    // Both settings are passed to the frontend together, so the current ones are read first and
    // the request is laid over them: giving only pct keeps the on state. The final read reports
    // what the frontend took over.
    int on = fe->get_scanlines != nullptr ? fe->get_scanlines(&strength) : 0;
    int32_t v = 0;
    if (debug_arg_int(line, "on", &v) && v >= 0) on = v != 0;
    // A percentage outside 0..100 is ignored, not clamped. In the reply the added 0.5 rounds to
    // the nearest whole number; plain truncation could show a strength stored just under 0.35 as
    // 34.
    if (debug_arg_int(line, "pct", &v) && v >= 0 && v <= 100) strength = static_cast<float>(v) / 100.0f;
    if (fe->set_scanlines != nullptr) fe->set_scanlines(on, strength);
    if (fe->get_scanlines != nullptr) on = fe->get_scanlines(&strength);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on ? 1 : 0,
                          static_cast<int>(strength * 100.0f + 0.5f));
}

namespace {

// A reply whose members a runtime writer fills.
void send_members(int id, int (*writer)(char *, int))
{
    std::vector<char> members(96 * 1024);
    // The length returned is used unchecked to build the string, so a writer must return a number
    // from 0 to the buffer size. It has to write bare members without the outer braces, which are
    // added here.
    const int n = writer(members.data(), int(members.size()));
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + std::string(members.data(), size_t(n)) + "}";
    debug_server_send_line(reply.c_str());
}

} // namespace

void cmd_ws_backdrop_ring(int id, const char *) { send_members(id, psx_ws_backdrop_ring_json); }

void cmd_ws_ui_groups(int id, const char *) { send_members(id, psx_ws_ui_groups_json); }

void cmd_ws_backdrop_margin(int id, const char *line)
{
    int32_t m = 0;
    // Negative margins are meaningful, so the return value decides whether one was given. -2 is
    // reported as adaptive, other negative values as whole-row, 0 as off, and a positive one such
    // as 8 as widen-cols.
    if (debug_arg_int(line, "m", &m)) g_ws_bd_margin = m;
    const int v = g_ws_bd_margin;
    const char *mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

void cmd_ws_backdrop_stretch(int id, const char *line)
{
    const int32_t on = debug_arg_int_or(line, "on", -1), pct = debug_arg_int_or(line, "pct", -1);
    const int32_t thresh = debug_arg_int_or(line, "thresh", -1), mode = debug_arg_int_or(line, "mode", -1);
    // The stretch settings and the figures of the last present are shared with the render thread,
    // so it is synchronised before they are written or read. Moving an assignment above this line
    // could change a setting in the middle of a present.
    gl_renderer_render_thread_sync("ws_backdrop_stretch");
    // Each setting is changed only by a value of 0 or more, so -1 and an absent argument both keep
    // it. The dbg part describes the last present and can therefore still show the effect of the
    // settings before this request.
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                          "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                          "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, static_cast<uint32_t>(g_bdg_src_lo), static_cast<uint32_t>(g_bdg_src_hi));
}

void cmd_ws_dbg_stretch(int id, const char *line)
{
    const int32_t mode = debug_arg_int_or(line, "mode", -1), pct = debug_arg_int_or(line, "pct", -1);
    uint32_t lo = 0, hi = 0, clut = 0;
    // Zero is a usable address and a usable clut, so these arguments carry a flag for presence and
    // not a default. Those not given keep the value of an earlier request.
    const bool has_lo = debug_arg_hex(line, "lo", 40, &lo) != 0, has_hi = debug_arg_hex(line, "hi", 40, &hi) != 0,
               has_clut = debug_arg_hex(line, "clut", 40, &clut) != 0;
    gl_renderer_render_thread_sync("ws_dbg_stretch");
    if (mode >= 0) {
        // The gate acts through the backdrop stretch's classification: switch the stretch on with it.
        g_dbg_mode = mode;
        // This happens for mode 0 too, and nothing here restores the former values, so the stretch
        // stays on until cmd_ws_backdrop_stretch changes it.
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    // Addresses are stored without their segment bits, so 0x80100000 and 0xA0100000 both become
    // 0x00100000. The clut keeps its low 16 bits.
    if (has_lo) g_dbg_lo = lo & 0x1FFFFFFFu;
    if (has_hi) g_dbg_hi = hi & 0x1FFFFFFFu;
    if (has_clut) g_dbg_clut = clut & 0xFFFFu;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}

void cmd_ws_far_threshold(int id, const char *line)
{
    const int32_t t = debug_arg_int_or(line, "t", kAbsent);
    if (t != kAbsent) gte_ws_set_far_threshold(t);
    int32_t sz_min = 0, sz_max = 0, sz_n = 0, sz_far = 0;
    gte_ws_get_sz_stats(&sz_min, &sz_max, &sz_n, &sz_far);
    // The threshold is read back after the optional change. sz_min is printed unsigned, unlike
    // sz_max, so a negative minimum appears as a large number: -1 shows as 4294967295.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%u,\"sz_max\":%d,\"sz_n\":%d,"
                          "\"sz_far\":%d}",
                          id, gte_ws_get_far_threshold(), static_cast<uint32_t>(sz_min), sz_max, sz_n, sz_far);
}

void cmd_ws_dome(int id, const char *line)
{
    // This is not a query: a request without arguments switches the expansion on at 16 to 9. To
    // switch it off, on=0 must be given. num and den go to the setter unchecked, and the reply
    // repeats the request.
    const int32_t on = debug_arg_int_or(line, "on", 1);
    const int32_t num = debug_arg_int_or(line, "num", 16);
    const int32_t den = debug_arg_int_or(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, num, den);
}

void cmd_ws_dome_probe(int id, const char *line)
{
    int32_t on = 0;
    // Without on, the probe is left running as it is and only its table is dumped. The threshold
    // counts only together with on, and falls back to 0.
    if (debug_arg_int(line, "on", &on) && on >= 0) gte_dome_probe(on, debug_arg_int_or(line, "thr", 0));
    uint32_t ra[48] = {}, hits[48] = {};
    int32_t max_sz[48] = {};
    const int n = gte_dome_probe_dump(ra, hits, max_sz, 48);
    std::vector<int> order;
    for (int i = 0; i < n; ++i) order.push_back(i);
    // Indices are sorted and not the data, which keeps the three arrays in step. Equal counts stay
    // in table order: hits of 5, 9 and 5 list as entries 1, 0 and 2.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return hits[a] > hits[b]; });
    DebugText list;
    int listed = 0;
    for (int i : order) {
        if (list.s.size() >= 4016) break;
        list.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", listed ? "," : "", ra[i], hits[i], max_sz[i]);
        ++listed;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[%s]}", id, listed, list.s.c_str());
}

void cmd_ws_census(int id, const char *line)
{
    char action[16] = "";
    json_get_str(line, "action", action, sizeof action);
    // Only the exact words on and off are taken as an action, which is why the second letter is
    // enough to tell them apart below. Any other action falls through to the dump and needs start
    // and end.
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%" PRIu64 "}", id,
                              gpu_ws_census_set(action[1] == 'n' ? 1 : 0), gpu_ws_census_seq());
        return;
    }
    int32_t start = 0, end = 0;
    if (!debug_arg_int(line, "start", &start) || !debug_arg_int(line, "end", &end) || start < 0 || end < 0) {
        send_error(id, "missing start/end (or action on|off)");
        return;
    }
    char out[256] = "psx_census.csv";
    json_get_str(line, "out", out, sizeof out);
    char resolved[512];
    // Opening and closing the file first proves that it can be written and yields the resolved
    // path, which the dump is then given by name. It also empties an existing file, even if the
    // dump fails afterwards.
    FILE *f = debug_diag_fopen(out, "w", resolved, sizeof resolved);
    if (f == nullptr || std::fclose(f) != 0) {
        send_error(id, "census dump: cannot open file");
        return;
    }
    const int rows = gpu_ws_census_dump(uint32_t(start), uint32_t(end), resolved);
    if (rows < 0) {
        send_error(id, "census dump: cannot open file");
        return;
    }
    // Twice the size of the path buffer, so a path in which each of up to 511 characters doubles,
    // as backslashes do, still fits: 1022 and the terminator.
    char shown[1024];
    debug_json_escape(resolved, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%" PRIu64 "}", id, rows,
                          shown, gpu_ws_census_seq());
}

void cmd_brellix_freshfix(int id, const char *line)
{
    int32_t on = -1, validate = 0;
    // Applied before the validation, so a request carrying both validates with the new setting in
    // force.
    if (debug_arg_int(line, "on", &on) && on >= 0) gpu_ws_brellix_set_freshfix(on);
    uint32_t bad = 0;
    int total = 0;
    // The validation runs only when asked for with a positive number. The reply gives validate_bad
    // as -1 when it did not run, which keeps that case apart from a run that found 0 bad entries.
    if (debug_arg_int(line, "validate", &validate) && validate > 0) total = gpu_ws_brellix_validate(&bad);
    else validate = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_brellix_freshfix_get(), gpu_ws_brellix_refill_cols(), total,
                          validate > 0 ? int(bad) : -1);
}
