// Debug commands: guest memory and VRAM, the presentation and GPU rings, renderer statistics and
// renderer switches.
//
// mem_words reads RAM through the guest read path and every other address through the bus's
// side-effect-free peek (cmd_state's debug_peek_word). The present ring is the frontend's,
// reached through the installed frontend table; the GPU timeline is read directly. The renderer switches go to the
// OpenGL renderer's setters, which keep the values for the renderer; the reply shows the value
// as the setter maps it.
//
// Answered in their inactive form until the OpenGL renderer exists: gl_coh_ring and
// gl_present_ring (empty), frame_perf (no samples), batch_sites (no sites), the counters of
// post_aa, fmv_chroma and bloom (zero), gl_ws_ablate and gl_wide_fast (off), gl_interp (off),
// gl_fbo_peek and gl_vram_diff (pipeline inactive).

#include "debug/cmd_render.h"

#include "core/gte_enhance.h"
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
    return debug_arg_int(line, key, value) && *value >= 0;
}

uint64_t host_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const char *present_path(int64_t path)
{
    static const char *const names[] = {"blank", "native43", "wide", "canonical"};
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
    const int32_t count = debug_arg_clamped(line, "count", 16, 1, 256);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (int32_t i = 0; i < count; ++i)
        out.add("%s\"0x%08X\"", i ? "," : "", debug_peek_word(addr + 4u * static_cast<uint32_t>(i)));
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_vram_peek(int id, const char *line)
{
    const int32_t x = debug_arg_int_or(line, "x", 0);
    const int32_t y = debug_arg_int_or(line, "y", 0);
    const int32_t w = debug_arg_clamped(line, "w", 8, 1, 128);
    const int32_t h = debug_arg_clamped(line, "h", 1, 1, 128);
    std::string hex;
    hex.reserve(static_cast<size_t>(w * h * 4));
    char px[8];
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const int32_t px_x = x + col, px_y = y + row;
            const bool inside = px_x >= 0 && px_y >= 0 && px_x < 1024 && px_y < 512;
            std::snprintf(px, sizeof px, "%04x",
                          inside ? gpu_vram_peek(static_cast<uint32_t>(px_x), static_cast<uint32_t>(px_y)) : 0u);
            hex += px;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                          hex.c_str());
}

void cmd_gl_coh_ring(int id, const char *line)
{
    (void)debug_arg_clamped(line, "n", 200, 1, 8192);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"events\":[]}", id);
}

void cmd_gl_present_ring(int id, const char *line)
{
    (void)debug_arg_clamped(line, "n", 300, 1, 4096);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"now_ms\":%" PRIu64 ",\"events\":[]}", id, host_ms());
}

void cmd_present_ring(int id, const char *line)
{
    const int32_t n = debug_arg_clamped(line, "n", 300, 1, 4096);
    const DebugFrontendHooks *fe = debug_frontend();
    const uint64_t total = fe->present_ring_total != nullptr ? fe->present_ring_total() : 0;
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    const size_t limit = static_cast<size_t>(n) * 128 - 32;
    bool first = true;
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - static_cast<uint64_t>(n) : 0; seq < total; ++seq) {
        DebugPresentRow r;
        if (fe->present_ring_get == nullptr || !fe->present_ring_get(seq, &r)) continue;
        if (out.s.size() >= limit) break;
        out.add("%s[%" PRIu64 ",%" PRId64 ",\"%s\"", first ? "" : ",", seq, r.v[0], present_path(r.v[1]));
        for (int i = 2; i < 13; ++i) out.add(",%" PRId64, r.v[i]);
        out.add("]");
        first = false;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_gpu_timeline(int id, const char *line)
{
    const uint64_t total = gpu_timeline_total();
    const uint64_t window = total < GPU_TIMELINE_SIZE ? total : GPU_TIMELINE_SIZE;
    GpuTimelineEvent ev;
    int64_t oldest_frame = 0, newest_frame = 0;
    bool any = false;
    std::vector<std::pair<uint64_t, GpuTimelineEvent>> held;
    for (uint64_t seq = total - window; seq < total; ++seq) {
        if (!gpu_timeline_get(seq, &ev)) continue;
        if (!any) oldest_frame = ev.frame;
        newest_frame = ev.frame;
        any = true;
        held.emplace_back(seq, ev);
    }
    int64_t to = debug_arg_int_or(line, "to", static_cast<int32_t>(newest_frame));
    int64_t from = debug_arg_int_or(line, "from", static_cast<int32_t>(to - 7));
    if (from < 0) from = 0;
    if (to < from) {
        send_error(id, "to < from");
        return;
    }
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"frames\":[%" PRId64 ",%" PRId64 "],\"events\":[", id, total,
            oldest_frame, newest_frame);
    int listed = 0;
    for (const auto &h : held) {
        if (h.second.frame < from || h.second.frame > to) continue;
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
    std::vector<NclipSiteStats> funcs(256), sites(256);
    const int nf = gte_nclip_func_stats(funcs.data(), 256);
    const int ns = gte_nclip_site_stats(sites.data(), 256);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%" PRIu64 ",\"fallbacks\":%" PRIu64
            ",\"disagreements\":%" PRIu64 ",\"funcs\":[",
            id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), hits, fallbacks, disagreements);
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
    int32_t v = 0;
    if (debug_arg_int(line, "reset", &v) && v != 0) gte_nclip_stats_reset();
    if (set_arg(line, "exact", &v)) gte_nclip_exact_set_enabled(v != 0);
}

void cmd_frame_perf(int id, const char *)
{
    send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void cmd_batch_sites(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tex\":[],\"flat\":[]}", id);
}

void cmd_post_aa(int id, const char *line)
{
    int32_t mode = 0;
    if (set_arg(line, "mode", &mode)) {
        if (mode > 2) mode = 0;
        gl_renderer_set_post_aa(mode);
    } else {
        mode = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":0,\"gpu_us\":0.0}", id, mode);
}

void cmd_fmv_chroma(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_fmv_chroma_smoothing(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":0}", id, on != 0 ? 1 : 0);
}

void cmd_texture_lod(int id, const char *line)
{
    int32_t mode = 0, aniso = 1;
    const bool has_mode = set_arg(line, "mode", &mode);
    const bool has_aniso = set_arg(line, "aniso", &aniso);
    if (!has_mode) mode = 0;
    if (!has_aniso) aniso = 1;
    mode = mode != 0 ? 1 : 0;
    aniso = aniso < 1 ? 1 : (aniso > 16 ? 16 : aniso);
    if (has_mode || has_aniso) gl_renderer_set_texture_lod(mode, aniso);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, mode, aniso);
}

void cmd_accurate_blending(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_accurate_blending(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, on != 0 ? 1 : 0);
}

void cmd_texture_filter(int id, const char *line)
{
    int32_t mode = 0;
    if (set_arg(line, "mode", &mode)) gr_set_texture_filter(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void cmd_bloom(int id, const char *line)
{
    double strength = -1.0;
    debug_arg_real(line, "strength", &strength);
    if (strength >= 0.0 && strength <= 2.0) gl_renderer_set_bloom(static_cast<float>(strength));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":0.000,\"threshold\":0.000,\"passes\":0,\"timed\":0,"
                          "\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":0}",
                          id);
}

void cmd_dithering(int id, const char *line)
{
    int32_t mode = 0;
    if (set_arg(line, "mode", &mode)) {
        if (mode != 1 && mode != 2) mode = 0;
        gl_renderer_set_dithering(mode);
    } else {
        mode = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, mode);
}

void cmd_gl_ws_ablate(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":0}", id);
}

void cmd_gl_interp(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,"
                          "\"target_hz\":0.000,\"swaps\":0,\"source\":\"vblank\",\"flip_period\":0,\"captures\":0,"
                          "\"duplicates\":0}",
                          id);
}

void cmd_gl_wide_fast(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":0}", id);
}

void cmd_gl_texwin_batch(int id, const char *line)
{
    int32_t on = 0;
    if (set_arg(line, "on", &on)) gl_renderer_set_texture_window_batching(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, on != 0 ? 1 : 0);
}

void cmd_synth_recurse(int, const char *)
{
    // Writes nothing: the connection closes without reply bytes.
}

void cmd_gl_fbo_peek(int id, const char *)
{
    send_error(id, "GL pipeline inactive or rect out of range");
}

void cmd_gl_vram_diff(int id, const char *)
{
    send_error(id, "GL pipeline inactive");
}
