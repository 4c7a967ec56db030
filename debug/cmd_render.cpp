// Debug commands: guest memory and VRAM, the presentation and GPU rings, renderer statistics and
// renderer switches.
//
// mem_words reads every address through the guest read path, so device registers answer as the
// guest would see them (with the side effects of a guest read). The present ring is the frontend's,
// reached through the installed frontend table; the GPU timeline is read directly. The OpenGL
// renderer's rings, diagnostics, switches and VRAM reads are its own getters and setters; they
// answer for its state whichever renderer draws (its rings stay empty and the VRAM reads fail
// while the software rasteriser does), and the renderer's parts that are not built (post effects,
// temporal blending, native-wide surfaces, the frame-cost aggregate) answer off and zero.

#include "debug/cmd_render.h"

#include "core/gte_enhance.h"
#include "core/memory.h"
#include "debug/cmd_state.h"
#include "debug/debug_commands.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_timeline.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <vector>

namespace {

// A "0 or more sets" argument.
bool set_arg(const char *line, const char *key, int32_t *value)
{
    // The test of the value runs after a successful parse, so a missing argument and a negative
    // one both come back as false. A command given mode=-1 therefore changes nothing and just
    // reports the current state.
    return debug_arg_int(line, key, value) && *value >= 0;
}

// Taken from the monotonic clock, whose epoch is unspecified: the number serves for differences
// against readings of the same clock, not as a time of day.
uint64_t host_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const char *present_path(int64_t path)
{
    static const char *const names[] = {"blank", "native43", "wide", "canonical"};
    // Both ends are tested before indexing because the value arrives as a signed 64-bit number
    // from the ring: 2 gives "wide", while 4 or -1 gives "?".
    return path >= 0 && path <= 3 ? names[path] : "?";
}

} // namespace

void cmd_mem_words(int id, const char *line)
{
    uint32_t addr = 0;
    if (!debug_arg_hex(line, "addr", 32, &addr)) {
        send_error(id, "missing addr");
        return;
    }
    // The clamp also bounds the reply: a word takes 12 characters plus a comma, so 256 words come
    // to about 3.3 KB.
    const int32_t count = debug_arg_clamped(line, "count", 16, 1, 256);
    DebugText out;
    // The reply repeats the address as it was asked for, before the rounding applied to the reads
    // below.
    out.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // The low two bits are dropped so that each read is word aligned: addr 0x80010003 with count 2
    // reads 0x80010000 and 0x80010004. The reads run in ascending order, which matters where a
    // read has side effects.
    for (int32_t i = 0; i < count; ++i)
        out.add("%s\"0x%08X\"", i ? "," : "", psx_read_word((addr & ~3u) + 4u * static_cast<uint32_t>(i)));
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

// Returns a rectangle as one run of hex digits, four per pixel, row after row. The origin is not
// clamped; parts of the rectangle that fall outside the 1024 by 512 area read as 0000, so the
// string has w * h * 4 digits wherever the rectangle lies.
void cmd_vram_peek(int id, const char *line)
{
    const int32_t x = debug_arg_int_or(line, "x", 0);
    const int32_t y = debug_arg_int_or(line, "y", 0);
    const int32_t w = debug_arg_clamped(line, "w", 8, 1, 128);
    const int32_t h = debug_arg_clamped(line, "h", 1, 1, 128);
    std::string hex;
    // At the largest size, 128 by 128, this is 65536 characters, reserved once instead of growing
    // pixel by pixel.
    hex.reserve(static_cast<size_t>(w * h * 4));
    char px[8];
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const int32_t px_x = x + col, px_y = y + row;
            // Tested while the coordinates are still signed; after the conversion to unsigned
            // below, a negative one would turn into a huge positive one.
            const bool inside = px_x >= 0 && px_y >= 0 && px_x < 1024 && px_y < 512;
            std::snprintf(px, sizeof px, "%04x",
                          inside ? gpu_vram_peek(static_cast<uint32_t>(px_x), static_cast<uint32_t>(px_y)) : 0u);
            hex += px;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                          hex.c_str());
}

// The two renderer rings list their newest n events, oldest first, each event's text capped at
// 64 (coherence) or 112 (presents) characters on average, counted over the events alone.
void cmd_gl_coh_ring(int id, const char *line)
{
    // Event kinds count from 1, so the name is looked up at kind - 1: kind 1 is "flush" and kind
    // 11 is "diff". Kind 0 or anything above 11 prints as "?".
    static const char *const kinds[] = {"flush", "fill", "copy_src", "copy", "draw", "pack",
                                        "ensure", "present", "upload", "peek", "diff"};
    const int32_t n = debug_arg_clamped(line, "n", 200, 1, 8192);
    // The default of -1 lies below every frame number, so without the argument no event is
    // filtered out.
    const int64_t frame_min = debug_arg_int_or(line, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    // Measured from the end of the header text, so the length of id and total does not eat into
    // the allowance. With n=200 the events may take 12800 characters.
    const size_t limit = out.s.size() + static_cast<size_t>(n) * 64;
    bool first = true;
    // The comparison keeps the unsigned subtraction from wrapping: total 1000 with n 200 starts at
    // 800, total 50 with n 200 starts at 0.
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - static_cast<uint64_t>(n) : 0; seq < total; ++seq) {
        CoherenceEvent e;
        // An event the ring no longer yields, or one before frame_min, is skipped without an older
        // one taking its place, so fewer than n events may be listed. The separator follows the
        // first flag, not the sequence number, because the first events may be the skipped ones.
        if (!gl_renderer_coh_get(seq, &e) || static_cast<int64_t>(e.frame) < frame_min) continue;
        // Checked before an event is added, so the last one may run past the limit but is never
        // cut in half. Since the list goes oldest first, a stop here leaves out the newest events.
        if (out.s.size() >= limit) break;
        out.add("%s[%" PRIu64 ",%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", seq, e.frame,
                e.kind >= 1 && e.kind <= 11 ? kinds[e.kind - 1] : "?", e.x0, e.y0, e.x1, e.y1);
        first = false;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_gl_present_ring(int id, const char *line)
{
    static const char *const paths[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const int32_t n = debug_arg_clamped(line, "n", 300, 1, 4096);
    const uint64_t total = gl_renderer_pres_total();
    DebugText out;
    // The clock is read while the reply is built, which gives the reader a present moment to set
    // beside the events' own tick values.
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"now_ms\":%" PRIu64 ",\"events\":[", id, total,
            host_ms());
    const size_t limit = out.s.size() + static_cast<size_t>(n) * 112;
    bool first = true;
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - static_cast<uint64_t>(n) : 0; seq < total; ++seq) {
        PresentRecord r;
        if (!gl_renderer_pres_get(seq, &r)) continue;
        if (out.s.size() >= limit) break;
        out.add("%s[%" PRIu64 ",%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%d,[%u,%u,%u,%u]]", first ? "" : ",",
                seq, r.frame, r.path <= 5 ? paths[r.path] : "?", r.ticks_ms, r.src_x, r.src_y, r.src_w, r.src_h,
                r.img_x, r.img_y, r.img_w, r.img_h, r.window_r, r.window_g, r.window_b, r.gl_error, r.surface_r,
                r.surface_g, r.surface_b, r.surface_valid);
        first = false;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

// Lists the frontend's presents, oldest first. Either hook may be null: without the total hook the
// count is 0 and the loop does not run, and without the getter each sequence number is skipped, so
// the reply is still well formed with an empty list.
void cmd_present_ring(int id, const char *line)
{
    const int32_t n = debug_arg_clamped(line, "n", 300, 1, 4096);
    const DebugFrontendHooks *fe = debug_frontend();
    const uint64_t total = fe->present_ring_total != nullptr ? fe->present_ring_total() : 0;
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    // Unlike the two renderer rings, this limit covers the whole text, header included: n=300
    // allows 38368 characters before the listing stops.
    const size_t limit = static_cast<size_t>(n) * 128 - 32;
    bool first = true;
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - static_cast<uint64_t>(n) : 0; seq < total; ++seq) {
        DebugPresentRow r;
        if (fe->present_ring_get == nullptr || !fe->present_ring_get(seq, &r)) continue;
        if (out.s.size() >= limit) break;
        // A row is flat: the sequence number, value 0, value 1 turned into a path name, then
        // values 2 to 12 as plain numbers, 14 entries in all. A client reads them by position, so
        // their order is part of the reply format.
        out.add("%s[%" PRIu64 ",%" PRId64 ",\"%s\"", first ? "" : ",", seq, r.v[0], present_path(r.v[1]));
        for (int i = 2; i < 13; ++i) out.add(",%" PRId64, r.v[i]);
        out.add("]");
        first = false;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

// Works in two passes. The first copies what the ring still holds and learns the frame range,
// which the defaults for from and to depend on; the second filters those copies, so both passes
// see the same events.
void cmd_gpu_timeline(int id, const char *line)
{
    const uint64_t total = gpu_timeline_total();
    // The ring holds at most GPU_TIMELINE_SIZE events, so older sequence numbers are not worth
    // asking for. Taking the smaller value also keeps total - window from wrapping.
    const uint64_t window = total < GPU_TIMELINE_SIZE ? total : GPU_TIMELINE_SIZE;
    GpuTimelineEvent ev;
    int64_t oldest_frame = 0, newest_frame = 0;
    bool any = false;
    std::vector<std::pair<uint64_t, GpuTimelineEvent>> held;
    for (uint64_t seq = total - window; seq < total; ++seq) {
        if (!gpu_timeline_get(seq, &ev)) continue;
        // Events come in sequence order, so the first one read sets the oldest frame and the last
        // one read sets the newest. With an empty ring both stay 0.
        if (!any) oldest_frame = ev.frame;
        newest_frame = ev.frame;
        any = true;
        held.emplace_back(seq, ev);
    }
    int64_t to = debug_arg_int_or(line, "to", static_cast<int32_t>(newest_frame));
    // The default window is eight frames ending at to: with 500 as the newest frame it covers 493
    // to 500. At frame 3 the start would be -4 and is raised to 0 below.
    int64_t from = debug_arg_int_or(line, "from", static_cast<int32_t>(to - 7));
    if (from < 0) from = 0;
    // Comes after from is raised to 0, so a negative to is refused here as well.
    if (to < from) {
        send_error(id, "to < from");
        return;
    }
    DebugText out;
    // The frames pair tells which frames the ring holds, not the range asked for, so a client
    // whose request matched nothing can see what to ask for instead.
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"frames\":[%" PRId64 ",%" PRId64 "],\"events\":[", id, total,
            oldest_frame, newest_frame);
    int listed = 0;
    for (const auto &h : held) {
        if (h.second.frame < from || h.second.frame > to) continue;
        // Bounds the reply twice, by events and by characters. Both tests come before the event is
        // added, so the JSON stays whole.
        if (listed == 4096 || out.s.size() > 327807) break;
        out.add("%s[%" PRIu64 ",%" PRIu64 ",%u,\"%s\",%d,%d]", listed ? "," : "", h.first, h.second.cycle,
                h.second.frame, gpu_timeline_kind_name(h.second.kind), h.second.a, h.second.b);
        ++listed;
    }
    out.add("],\"truncated\":%s}", listed == 4096 ? "true" : "false");
    debug_server_send_line(out.s.c_str());
}

void cmd_nclip_stats(int id, const char *line)
{
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    // The 256 passed to the two calls below must match these sizes, since it tells them how many
    // rows they may write through the raw pointers.
    std::vector<NclipSiteStats> funcs(256), sites(256);
    const int nf = gte_nclip_func_stats(funcs.data(), 256);
    const int ns = gte_nclip_site_stats(sites.data(), 256);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%" PRIu64 ",\"fallbacks\":%" PRIu64
            ",\"disagreements\":%" PRIu64 ",\"funcs\":[",
            id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), hits, fallbacks, disagreements);
    // Both tables share one row layout, so one lambda prints them: the key as an address in hex,
    // then the count, the two tallies and the last frame.
    auto list = [&](const std::vector<NclipSiteStats> &v, int n) {
        for (int i = 0; i < n; ++i)
            out.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", v[static_cast<size_t>(i)].key,
                    v[static_cast<size_t>(i)].count, v[static_cast<size_t>(i)].a, v[static_cast<size_t>(i)].b,
                    v[static_cast<size_t>(i)].last_frame);
    };
    list(funcs, nf);
    out.add("],\"sites\":[");
    list(sites, ns);
    out.add("]}");
    debug_server_send_line(out.s.c_str());
    // Both switches act after the reply has gone out. A request with reset=1 thus still receives
    // the counters gathered up to then, and one with exact=1 reports the setting as it was before
    // the change.
    int32_t v = 0;
    if (debug_arg_int(line, "reset", &v) && v != 0) gte_nclip_stats_reset();
    if (set_arg(line, "exact", &v)) gte_nclip_exact_set_enabled(v != 0);
}

// The renderer's per-frame cost aggregate: its frame-cost measurement is not built, so the
// aggregate never reports samples and the command answers that it has none.
void cmd_frame_perf(int id, const char *)
{
    unsigned char aggregate[144];
    (void)gl_renderer_perf_aggregate(aggregate);
    send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void cmd_batch_sites(int id, const char *)
{
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true", id);
    // Two passes over the same query: 0 fills the "tex" list and 1 the "flat" list.
    for (int flat = 0; flat < 2; ++flat) {
        int32_t keys[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(flat, keys, counts, 128);
        out.add(",\"%s\":[", flat ? "flat" : "tex");
        // The text size is tested for each row, while the closing bracket is added outside the
        // loop, so a full reply stays valid JSON. The cap is shared: if "tex" uses it up, "flat"
        // comes out empty.
        for (int i = 0; i < n && out.s.size() <= 8127; ++i) out.add("%s[%d,%" PRIu64 "]", i ? "," : "", keys[i], counts[i]);
        out.add("]");
    }
    out.add("}");
    debug_server_send_line(out.s.c_str());
}

void cmd_post_aa(int id, const char *line)
{
    int32_t mode = 0;
    // Setting comes before reporting, and the reply asks the renderer again instead of echoing the
    // argument. The client sees what the renderer holds, which may differ from the number sent.
    // The other switch commands below follow the same order.
    if (set_arg(line, "mode", &mode)) gl_renderer_set_post_aa(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%" PRIu64 ",\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), gl_renderer_post_aa_passes(), gl_renderer_post_aa_gpu_us());
}

void cmd_fmv_chroma(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_fmv_chroma_smoothing(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%" PRIu64 "}", id,
                          gl_renderer_fmv_chroma_smoothing() ? 1 : 0, gl_renderer_fmv_chroma_frames());
}

void cmd_texture_lod(int id, const char *line)
{
    int32_t mode = 0, aniso = 0;
    const bool has_mode = set_arg(line, "mode", &mode);
    const bool has_aniso = set_arg(line, "aniso", &aniso);
    // The setter takes both values at once, so one that was not given is filled in with its
    // current setting: aniso=8 alone keeps the mode and changes just the anisotropy. With neither
    // given, the setter is not called.
    if (has_mode || has_aniso)
        gl_renderer_set_texture_lod(has_mode ? mode : gl_renderer_texture_lod(),
                                    has_aniso ? aniso : gl_renderer_anisotropy());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void cmd_accurate_blending(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_accurate_blending(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending() ? 1 : 0);
}

void cmd_texture_filter(int id, const char *line)
{
    int32_t mode = 0;
    // Goes through the gr_ interface, unlike the neighbouring switches, which call the OpenGL
    // renderer directly.
    if (set_arg(line, "mode", &mode)) gr_set_texture_filter(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void cmd_bloom(int id, const char *line)
{
    // Preset to -1.0 and handed on as they are, since the parse results are not looked at. One
    // call both passes the values in and fetches the state for the reply.
    double strength = -1.0, threshold = -1.0;
    debug_arg_real(line, "strength", &strength);
    debug_arg_real(line, "threshold", &threshold);
    GlBloomDebug b;
    gl_renderer_bloom_debug(static_cast<float>(strength), static_cast<float>(threshold), 0, &b);
    // The four timing fields are constants in the format text, kept so that the reply has its full
    // set of keys; strength, threshold, passes and reused are the ones read from the renderer.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%" PRIu64
                          ",\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":%" PRIu64 "}",
                          id, static_cast<double>(b.strength), static_cast<double>(b.threshold), b.passes, b.reused);
}

void cmd_dithering(int id, const char *line)
{
    int32_t mode = 0;
    if (set_arg(line, "mode", &mode)) gl_renderer_set_dithering(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

void cmd_gl_ws_ablate(int id, const char *line)
{
    int32_t mode = 0;
    // The conversion to unsigned cannot wrap, because set_arg has already turned negative values
    // away.
    if (set_arg(line, "mode", &mode)) gl_renderer_set_ws_ablate(static_cast<unsigned>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

// A pure query: it takes no arguments and changes no setting. The figures come from two separate
// calls, and a source other than 0 is reported as "flip", 0 as "vblank".
void cmd_gl_interp(int id, const char *)
{
    int enabled = 0, suspended = 0;
    int32_t history = 0, source = 0, period = 0;
    double host_hz = 0.0, target_hz = 0.0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &period, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%" PRIu64 ",\"source\":\"%s\",\"flip_period\":%d,\"captures\":%" PRIu64
                          ",\"duplicates\":%" PRIu64 "}",
                          id, enabled, suspended, history, host_hz, target_hz, swaps, source ? "flip" : "vblank", period,
                          captures, duplicates);
}

void cmd_gl_wide_fast(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_wide_fast(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void cmd_gl_texwin_batch(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_texture_window_batching(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching() ? 1 : 0);
}

void cmd_synth_recurse(int, const char *)
{
    // Writes nothing: the connection closes without reply bytes.
}

// The renderer's pending CPU uploads [count, box] and pending read-back [armed, box].
static void add_renderer_diag(DebugText &out)
{
    // The text added starts with a comma and closes nothing, so a caller must have written at
    // least one field of the object before it and must end the object itself. In both arrays,
    // element 0 is the count or armed flag and the other four are the box.
    int gpu_dirty = 0, pending[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
    gl_renderer_diag(&gpu_dirty, pending, pack);
    out.add(",\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", gpu_dirty, pending[0],
            pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
}

void cmd_gl_fbo_peek(int id, const char *line)
{
    const int32_t x = debug_arg_int_or(line, "x", 0);
    const int32_t y = debug_arg_int_or(line, "y", 0);
    const int32_t w = debug_arg_clamped(line, "w", 8, 1, 128);
    const int32_t h = debug_arg_clamped(line, "h", 1, 1, 128);
    // Sized from the clamped w and h, at most 16384 pixels. The renderer writes through the bare
    // pointer, so the same w and h must go to the call below.
    std::vector<uint16_t> px(static_cast<size_t>(w * h));
    // A rectangle the renderer refuses fails the whole request, in contrast to vram_peek, which
    // fills outside pixels with zeros. The origin is passed on unclamped for it to judge.
    if (!gl_renderer_fbo_peek(x, y, w, h, px.data())) {
        send_error(id, "GL pipeline inactive or rect out of range");
        return;
    }
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d", id, x, y, w, h);
    add_renderer_diag(out);
    out.add(",\"hex\":\"");
    for (const uint16_t p : px) out.add("%04x", p);
    out.add("\"}");
    debug_server_send_line(out.s.c_str());
}

void cmd_gl_vram_diff(int id, const char *)
{
    uint32_t mismatches = 0;
    // The box starts inverted, with its minimum corner beyond its maximum, the usual form of an
    // empty box that grows by minimum and maximum.
    int32_t box[4] = {1024, 512, -1, -1}, xy[16];
    uint16_t values[16];
    // The result carries two facts: 0 means there was nothing to compare, and any higher value is
    // one more than the number of samples, so that an active renderer without samples can still be
    // told apart.
    const int r = gl_renderer_vram_diff(&mismatches, box, xy, values);
    if (r == 0) {
        send_error(id, "GL pipeline inactive");
        return;
    }
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d]", id, mismatches, box[0], box[1], box[2],
            box[3]);
    add_renderer_diag(out);
    out.add(",\"samples_xy_fbo_cpu\":[");
    // A result of 1 lists no samples and 4 lists three. The second test stops at 8, because the
    // arrays hold 16 entries and a sample uses two in each: x and y, then the framebuffer value
    // and the CPU value.
    for (int i = 0; i + 1 < r && i < 8; ++i)
        out.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1], values[2 * i], values[2 * i + 1]);
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}
