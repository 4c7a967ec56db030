// Presentation paths and the software renderer (see host_present.h).
//
// No allocation in the steady state: the staging buffer, the texture and the blend buffer are
// sized for the largest picture seen and only grow. The OpenGL path presents straight from GPU
// VRAM and falls back to a CPU-built frame only for a forced CPU present, a 24-bit display or a
// failed wide render.

#include "app/frontend/host_present.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frontend_rings.h"
#include "gpu/gpu_timeline.h"
#include "app/frontend/host_events.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_setup.h"
#include "app/frontend/host_window.h"
#include "app/netplay/netplay.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate_menu.h"
#include "app/frontend/screenshot.h"
#include "app/startup/shutdown.h"
#include "core/host_hooks.h"
#include "devices/mdec.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_host.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
int32_t sdl_texture_width = 0, sdl_texture_height = 0;
uint32_t *sdl_pixel_buf = nullptr;
uint64_t sdl_pixel_buf_capacity = 0;

int32_t g_logical_w = 640;
int32_t g_ws_projection_mode = -1;
uint8_t s_netplay_sw_gpu_locked = 0;
uint8_t s_disabled_frame_presented = 0, s_force_present_after_load = 0;
uint32_t g_present_slow_count = 0;

namespace {
// The freeze dumps show how presentation fared.
void present_diag(uint32_t *slow_count, int32_t *vsync_disabled)
{
    *slow_count = g_present_slow_count;
    *vsync_disabled = g_present_vsync_disabled;
}
[[maybe_unused]] const bool s_present_hooks_filled = [] {
    g_psx_host_hooks.present_diag = present_diag;
    g_psx_host_hooks.fast_forward = psx_presentation_fast_forward;
    return true;
}();
} // namespace
PresentRect s_sw_hold_src, s_sw_hold_dst;
uint8_t s_sw_hold_valid = 0;
Smooth60State g_smooth_60_state;
Depth24Cutover s_d24;

namespace {

int s_sw_scale_nearest = -1;
std::vector<uint32_t> black_pad;
uint32_t prev_buf[327680];
uint32_t prev_px = 0;
int blend_cfg = -1; // -1 = PSX_FRAME_BLEND not read yet
bool s_smooth_announced = false;
PresentCaptureHook s_capture_hook = nullptr;

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

double env_positive_double(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v) return 0;
    char *end = nullptr;
    const double d = std::strtod(v, &end);
    return (end != v && d > 0 && std::isfinite(d)) ? d : 0;
}

bool netplay_lock() { return s_netplay_sw_gpu_locked || s_netplay_sim_native_scale || s_netplay_gl_present; }

uint32_t blend_pixels(uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F) + kOpaqueBlack; }

int abs_diff(uint32_t a, uint32_t b, int shift)
{
    return std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
}

uint64_t smooth_hash(const uint32_t *p, uint64_t n)
{
    const uint64_t k = std::max<uint64_t>(1, n / 4096);
    uint64_t x = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < n; i += k) {
        x ^= p[i];
        x *= 0x100000001B3ull;
    }
    return (x ^ n) * 0x100000001B3ull;
}

bool fill_screen() { const char *v = std::getenv("PS1_CORVANE_FILL_SCREEN"); return v && v[0] == '1'; }

void output_aspect(bool native43, int *num, int *den)
{
    *num = native43 ? 4 : g_video_aspect_num;
    *den = native43 ? 3 : g_video_aspect_den;
    if (const char *v = std::getenv("PS1_CORVANE_OUTPUT_ASPECT")) {
        if (!std::strcmp(v, "16:9")) *num = 16, *den = 9;
        else if (!std::strcmp(v, "21:9")) *num = 21, *den = 9;
    }
}

void present_blank_software()
{
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0) return;
    sdl3::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl3::RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    sdl3::RenderPresent(sdl_renderer);
}

bool frame_blend_on()
{
    if (blend_cfg < 0) {
        const char *v = std::getenv("PSX_FRAME_BLEND");
        blend_cfg = (v && v[0] == '1') ? 1 : 0;
    }
    return blend_cfg == 1;
}

// A screenshot asked for by another thread: the picture exactly as it will be presented (on-screen
// display included), read back after drawing and before presenting, as an 8-bit RGB PNG. Any
// failure still finishes the request, with result 0.
void take_pending_screenshot()
{
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    int w = 0, h = 0;
    bool ok = sdl3::GetCurrentRenderOutputSize(sdl_renderer, &w, &h) && w > 0 && h > 0;
    if (ok) {
        std::vector<uint32_t> argb(size_t(w) * size_t(h));
        ok = sdl3::RenderReadPixels(sdl_renderer, nullptr, argb.data(), w * 4);
        if (ok) {
            std::vector<uint8_t> rgb(argb.size() * 3);
            for (size_t i = 0; i < argb.size(); ++i) {
                rgb[3 * i] = uint8_t(argb[i] >> 16);
                rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
                rgb[3 * i + 2] = uint8_t(argb[i]);
            }
            ok = screenshot_write_png(path, rgb, w, h);
        }
    }
    present_shot_done(ok ? 1 : 0);
}

// The software renderer's present of the CPU-built picture (w x h in sdl_pixel_buf).
void present_software(const GpuDisplayInfo &d, int w, int h, int rows, bool native)
{
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0) return;
    if (ensure_sdl_present_texture(std::max(w, 1), std::max(h, 1)) != 0) return;
    const sdl3::Rect upload{0, 0, w, h};
    sdl3::UpdateTexture(sdl_texture, &upload, sdl_pixel_buf, w * 4);
    gpu_timeline_note(6, 3, uint32_t((d.y << 16) | d.x));
    psx_ws_dbg_gate_frame_snapshot();
    const int L = netplay_lock() ? 1 : g_video_scale;
    // A black guard row under the picture, so linear filtering at its lower edge finds no stale
    // texels.
    if (w > 0 && h > 0 && h < L * 576 && h < sdl_texture_height) {
        if (black_pad.size() < size_t(w)) black_pad.assign(size_t(w), kOpaqueBlack);
        const sdl3::Rect row{0, h, w, 1};
        sdl3::UpdateTexture(sdl_texture, &row, black_pad.data(), w * 4);
    }
    // Placement in logical coordinates.
    PresentRect dst;
    const int LH = L * 480;
    const int LW = native ? L * 640 : g_logical_w;
    dst = {(g_logical_w - LW) / 2, 0, LW, LH};
    if (native && rows >= 1 && rows <= 239) {
        dst.h = std::max(1, LH * rows / 240);
        dst.y = (LH - dst.h) / 2;
    }
    // Placement in output pixels, when the output size is known.
    int ow = 0, oh = 0;
    if (sdl3::GetCurrentRenderOutputSize(sdl_renderer, &ow, &oh) && ow > 0 && oh > 0) {
        sdl3::SetRenderLogicalPresentation(sdl_renderer, 0, 0);
        int num = 0, den = 0;
        output_aspect(native, &num, &den);
        const bool fill = fill_screen() || num <= 0 || den <= 0;
        if (fill) {
            dst = {0, 0, ow, oh};
        } else {
            int wp = ow, hp = ow * den / num;
            if (hp > oh) {
                wp = oh * num / den;
                hp = oh;
            }
            dst = {(ow - wp) / 2, (oh - hp) / 2, wp, hp};
            if (native && rows >= 1 && rows <= 191) {
                const int sh = std::max(1, hp * rows / 240);
                dst.y += (hp - sh) / 2;
                dst.h = sh;
            }
        }
    }
    const int nearest = (!g_video_aa || d.depth24) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        sdl3::SetTextureScaleMode(sdl_texture, nearest ? sdl3::SCALEMODE_NEAREST : sdl3::SCALEMODE_LINEAR);
        s_sw_scale_nearest = nearest;
    }
    const PresentRect src{0, 0, w, h};
    sdl3::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl3::RenderClear(sdl_renderer);
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    take_pending_screenshot();
    if (s_capture_hook) s_capture_hook(sdl_renderer);
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = 1;
    latency_ring_mark(2);
    const uint64_t t0 = sdl3::GetPerformanceCounter();
    sdl3::RenderPresent(sdl_renderer);
    const uint64_t took = sdl3::GetPerformanceCounter() - t0;
    latency_ring_mark(3);
    // Three presents slower than 250 ms over the run: renderer vsync off for good.
    if (!g_present_vsync_disabled && took > sdl3::GetPerformanceFrequency() / 4) {
        if (++g_present_slow_count >= 3 && sdl3::SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
    }
}

// The window system and frontend services the OpenGL renderer calls (render_gl/gl_host.h).
void *gl_create_context(SDL_Window *window) { return sdl3::GL_CreateContext(window); }
int gl_make_current(SDL_Window *window, void *context)
{
    return sdl3::GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) ? 1 : 0;
}
void gl_delete_context(void *context) { sdl3::GL_DestroyContext(static_cast<SDL_GLContext>(context)); }
void gl_swap(SDL_Window *window) { sdl3::GL_SwapWindow(window); }
int gl_set_interval(int interval) { return sdl3::GL_SetSwapInterval(interval) ? 1 : 0; }
int gl_get_interval(int *interval) { return sdl3::GL_GetSwapInterval(interval) ? 1 : 0; }
void gl_drawable(SDL_Window *window, int *w, int *h)
{
    if (!sdl3::GetWindowSizeInPixels(window, w, h)) *w = *h = 0;
}
const char *gl_error() { return sdl3::GetError(); }
uint64_t gl_ticks() { return sdl3::GetTicks(); }
int gl_rewind_image(const uint32_t **pixels, int *w, int *h, float *slide)
{
    if (!psx_rewind_overlay_image(pixels, w, h)) return 0;
    *slide = float(psx_rewind_slide());
    return 1;
}
int gl_vsync_owns_cadence() { return psx_present_vsync_owns_cadence(); }
void *gl_create_shared_context(SDL_Window *window)
{
    sdl3::GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    void *context = sdl3::GL_CreateContext(window);
    sdl3::GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return context;
}

const GlHostOps kGlHost = {
    gl_create_context, gl_make_current, gl_delete_context, gl_swap,          gl_set_interval,
    gl_get_interval,   gl_drawable,     gl_error,          gl_ticks,         host_osd_image,
    host_osd_volume_image, gl_rewind_image, psx_savestate_menu_overlay_image, host_osd_needs_present,
    host_osd_present_done, present_shot_take, present_shot_done, latency_ring_mark, gl_vsync_owns_cadence,
    gl_create_shared_context,
};

} // namespace

void host_gl_install() { gl_renderer_set_host(&kGlHost); }

void host_present_set_capture_hook(PresentCaptureHook hook) { s_capture_hook = hook; }

void configure_core_gl_context_attributes()
{
    sdl3::GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    sdl3::GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    sdl3::GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    sdl3::GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    sdl3::GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int mode, unsigned)
{
    SDL_Renderer *r = sdl3::CreateRenderer(window, nullptr);
    if (r && unsigned(mode) >= 2) sdl3::SetRenderVSync(r, 1);
    return r;
}

bool ensure_sdl_pixel_buf_capacity(uint64_t pixels)
{
    if (pixels <= sdl_pixel_buf_capacity) return true;
    void *p = std::realloc(sdl_pixel_buf, size_t(pixels) * sizeof(uint32_t));
    if (!p) {
        std::fprintf(stderr, "vandoriel: failed to allocate %zu present pixels\n", size_t(pixels));
        return false;
    }
    sdl_pixel_buf = static_cast<uint32_t *>(p);
    sdl_pixel_buf_capacity = pixels;
    return true;
}

int ensure_sdl_present_texture(int w, int h)
{
    if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
    const int nw = std::max(sdl_texture_width, w), nh = std::max(sdl_texture_height, h);
    SDL_Texture *t = sdl3::CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
    if (!t) {
        std::fprintf(stderr, "vandoriel: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, sdl3::GetError());
        return -1;
    }
    sdl3::SetTextureScaleMode(t, g_video_aa ? sdl3::SCALEMODE_LINEAR : sdl3::SCALEMODE_NEAREST);
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    sdl3::DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = nw;
    sdl_texture_height = nh;
    return 0;
}

void psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const PresentRect *src, const PresentRect *dst)
{
    sdl3::FRect s, d;
    if (src) s = {float(src->x), float(src->y), float(src->w), float(src->h)};
    if (dst) d = {float(dst->x), float(dst->y), float(dst->w), float(dst->h)};
    sdl3::RenderTexture(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr);
}

int ensure_sw_sdl_present()
{
    if (!sdl_window) return -1;
    const bool native = s_netplay_sim_native_scale || s_netplay_gl_present || s_netplay_sw_gpu_locked;
    if (!sdl_renderer) {
        sdl3::SetHint("SDL_RENDER_DRIVER", "opengl");
        const bool vsync = driver_vsync_owns_cadence();
        sdl_renderer = sdl3::CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) sdl_renderer = sdl3::CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            std::fprintf(stderr, "vandoriel: netplay SW present: SDL_CreateRenderer failed: %s\n", sdl3::GetError());
            return -1;
        }
        if (vsync) sdl3::SetRenderVSync(sdl_renderer, 1);
        const int lh = native ? 480 : 480 * g_video_scale;
        const int lw = g_video_aspect_den > 0 ? g_video_aspect_num * lh / g_video_aspect_den : 0;
        g_logical_w = lw > 0 ? lw : 640;
        sdl3::SetRenderLogicalPresentation(sdl_renderer, g_logical_w, lh);
    }
    const int s = native ? 1 : g_video_scale;
    if (!sdl_texture && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
        std::fprintf(stderr, "vandoriel: netplay SW present: SDL_CreateTexture failed: %s\n", sdl3::GetError());
        return -1;
    }
    if (!sdl_pixel_buf) {
        const uint64_t s2 = native ? 1 : uint64_t(std::min(g_video_scale, 4));
        if (!ensure_sdl_pixel_buf_capacity(s2 * s2 * 368640)) {
            std::fprintf(stderr, "vandoriel: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void present_session_reset()
{
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    s_sw_hold_valid = 0;
    s_fps_last_time = s_fps_last_frame = 0;
    s_fps_base_title.clear();
    frame_cadence_reset();
    s_d24 = Depth24Cutover{};
    sdl_audio_fadein_left = 0;
    gpu_vblank_clear_deferred_present();
    g_smooth_60_state = Smooth60State{};
}

int psx_video_set_scanlines(int on, float strength)
{
    g_video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    return gl_renderer_set_scanlines(on != 0, g_video_scanline_strength);
}

int psx_video_get_scanlines(float *strength)
{
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

int psx_smooth_60fps_set(int on)
{
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

void smooth_60_present(uint32_t *p, int w, int h, bool eligible)
{
    Smooth60State &st = g_smooth_60_state;
    const uint64_t n = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) : 0;
    if (!eligible || !p || !g_smooth_60fps || n == 0) {
        if (st.valid) st = Smooth60State{};
        return;
    }
    const uint64_t hash = smooth_hash(p, n);
    auto store = [&] {
        st.frame.assign(p, p + n);
        st.hash = hash;
    };
    if (!st.valid || st.width != uint32_t(w) || st.height != uint32_t(h)) {
        store();
        st.width = uint32_t(w);
        st.height = uint32_t(h);
        st.valid = 1;
        st.repeat_seen = 0;
        return;
    }
    if (hash == st.hash && std::equal(p, p + n, st.frame.begin())) {
        st.repeat_seen = 1;
        return;
    }
    if (!st.repeat_seen) {
        store();
        return;
    }
    // A new picture after a doubled one: blend it with the previous one, unless the scene changed.
    const uint64_t k = std::max<uint64_t>(1, n / 4096);
    uint64_t samples = 0, changed = 0, sum = 0;
    for (uint64_t i = 0; i < n; i += k) {
        const int d = abs_diff(p[i], st.frame[i], 16) + abs_diff(p[i], st.frame[i], 8) + abs_diff(p[i], st.frame[i], 0);
        ++samples;
        if (d > 320) ++changed;
        sum += uint64_t(d);
    }
    st.repeat_seen = 0;
    st.hash = hash;
    if (samples && changed * 4 > samples * 3 && sum > 360 * samples) {
        st.frame.assign(p, p + n);
        return;
    }
    if (!s_smooth_announced) {
        std::printf("vandoriel: 60 FPS smoothing active (guest timing preserved)\n");
        s_smooth_announced = true;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t fresh = p[i];
        p[i] = blend_pixels(fresh, st.frame[i]);
        st.frame[i] = fresh;
    }
}

void depth24_cutover_tick(bool is24)
{
    if (!is24) {
        s_d24.prev_mdec = 0;
        s_d24.blank_countdown = 0;
        s_d24.saw_gap = 1;
        return;
    }
    const int recent = mdec_recently_active(3);
    bool fire = false;
    if (mdec_recently_active(30)) fire = recent && s_d24.saw_gap;
    else s_d24.saw_gap = 1;
    if (fire && s_d24.prev_mdec == 0) {
        s_d24.blank_countdown = 2;
        s_d24.saw_gap = 0;
    }
    s_d24.prev_mdec = recent;
}

int depth24_stage_scanout(const GpuDisplayInfo &d, uint32_t *out, int width)
{
    if (!out || width <= 0 || d.frame_height <= 0) return 0;
    std::fill(out, out + size_t(width) * size_t(d.frame_height), kOpaqueBlack);
    const int top = d.depth24_top;
    if (top >= d.frame_height) return 0;
    const int rows = std::min(d.visible_height, d.frame_height - top);
    for (int j = 0; j < rows; ++j) gpu_depth24_present_row(&d, d.depth24_cut + j, out + size_t(top + j) * width, width);
    if (width < 8) return 1;
    if (s_d24.blank_countdown > 0) { // the first pictures of a movie after a pause
        s_d24.blank_countdown--;
        std::fill(out + size_t(top) * width, out + size_t(top + std::max(rows, 0)) * width, kOpaqueBlack);
        return 1;
    }
    const int m = g_video_depth24_trailing_margin;
    if (m == 0 || width <= m) return 1;
    const int limit = gpu_depth24_rgb_limit(d.x, width);
    const int keep = (limit > 0 && limit < width) ? std::min(limit, width - m) : width - m;
    if (keep < width)
        for (int j = 0; j < rows; ++j) std::fill(out + size_t(top + j) * width + keep, out + size_t(top + j + 1) * width, kOpaqueBlack);
    return 1;
}

void host_present_frame()
{
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    depth24_cutover_tick(d.depth24 != 0);
    const int rows = (d.depth24 && d.frame_height) ? d.frame_height : d.visible_height;

    if (d.width == 0 || d.visible_height == 0 || d.display_off) {
        if (g_smooth_60_state.valid) g_smooth_60_state = Smooth60State{};
        present_ring_commit(0, d.width, rows, 0);
        if (!s_disabled_frame_presented || s_force_present_after_load) { // once per display-off stretch
            s_disabled_frame_presented = 1;
            s_force_present_after_load = 0;
            if (g_gl_active) gl_renderer_present_blank();
            else present_blank_software();
        }
        return;
    }
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;

    const bool depth24 = d.depth24 != 0;
    const bool native = depth24 || g_ws_engaged || gpu_ws_present_native_43();
    if (g_gl_active) gl_renderer_set_interpolation_suspended((native || mdec_recently_active(2)) ? 1 : 0);
    bool wide = !depth24 && !native && !g_ws_engaged && ws_native_wide_active() && gr_wide_supported();
    const int pw = wide ? d.width + ws_nw_extra() : d.width;
    const bool projection_wide = !g_ws_engaged && g_ws_native_wide != 0;

    int s = std::max(gr_scale(), g_video_scale);
    s = s < 2 ? 1 : std::min(s, 4);
    if (!ensure_sdl_pixel_buf_capacity(uint64_t(s) * uint64_t(s) * uint64_t(std::max(rows, d.visible_height)) *
                                       uint64_t(pw)))
        return;
    FrontendPresentRecord *rec = present_ring_commit(native ? 1 : (wide ? 2 : 3), d.width, rows, pw);

    if (g_gl_active && !g_gl_fbo_present && !depth24) {
        if (!wide) {
            gl_renderer_present_vram(d.x, d.y, pw, d.visible_height, g_video_aa, native || projection_wide);
            return;
        }
        if (gl_renderer_present_wide_fbo(d.x, d.y, d.visible_height, g_video_aa)) return;
    }
    if (g_gl_active && !depth24) gl_renderer_sync_cpu();

    int f = (g_gl_active || depth24 || g_video_scale < 2) ? 1 : g_video_scale;
    if (netplay_lock()) f = 1;
    bool wide_rendered = false;
    if (wide) {
        const int s2 = std::max(1, gr_scale());
        const uint64_t need = uint64_t(s2) * d.visible_height * uint64_t(s2) * uint64_t(pw);
        if (need <= sdl_pixel_buf_capacity &&
            gr_render_wide_display(sdl_pixel_buf, s2 * pw * 4, d.x, d.y, d.visible_height) > 0) {
            wide_rendered = true;
            f = s2;
        } else { // present the native-width picture and say so in the ring
            rec->path = 3;
            rec->fallback = 1;
            rec->present_w = uint16_t(d.width);
            wide = false;
        }
    }
    if (!wide_rendered) {
        if (f >= 2) {
            gr_render_display_hires(sdl_pixel_buf, d.width * f * 4, d.x, d.y, d.width, d.visible_height);
        } else if (depth24) {
            depth24_stage_scanout(d, sdl_pixel_buf, d.width);
        } else {
            for (int y = 0; y < d.visible_height; ++y)
                for (int x = 0; x < d.width; ++x) sdl_pixel_buf[size_t(y) * d.width + x] = gpu_display_pixel_argb(&d, x, y);
        }
    }
    const int w = (wide_rendered ? pw : d.width) * f;
    const int h = rows * f;
    const bool native_place = depth24 || native || (projection_wide && !wide_rendered);

    smooth_60_present(sdl_pixel_buf, w, h, !wide_rendered && !depth24 && !g_gl_active && !g_vk_active);

    if (frame_blend_on() && !wide_rendered && !g_gl_active && !g_vk_active && !depth24 && f == 1 && !g_smooth_60fps &&
        uint64_t(w) * uint64_t(h) <= 327680) {
        const uint32_t px = uint32_t(w * h);
        if (px == prev_px) {
            for (uint32_t i = 0; i < px; ++i) {
                const uint32_t fresh = sdl_pixel_buf[i];
                sdl_pixel_buf[i] = blend_pixels(fresh, prev_buf[i]);
                prev_buf[i] = fresh;
            }
        } else {
            std::memcpy(prev_buf, sdl_pixel_buf, size_t(px) * 4);
        }
        prev_px = px;
    }

    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        gl_renderer_note_present_depth24(depth24);
        gl_renderer_present(sdl_pixel_buf, w, h, g_video_aa, native_place, 0);
        return;
    }
    present_software(d, w, h, rows, native_place);
}

void frontend_teardown_presentation()
{
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = 0;
    sdl3::DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    sdl3::DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    sdl3::Quit();
}

void apply_present_cadence()
{
    const int mode = driver_vsync_owns_cadence() ? g_video_vsync : 0;
    if (g_gl_active) gl_renderer_set_swap_interval(mode);
    if (sdl_renderer) sdl3::SetRenderVSync(sdl_renderer, mode);
    latency_ring_set_present_mode(mode);
}

void sync_guest_cadence_to_video_standard()
{
    if (!frame_cadence_follow_video_standard(g_mod_native_vblank_rate != 0)) return;
    if (sdl_window) refresh_host_display_cadence(1, 0);
    if (g_frame_interpolation && g_gl_active)
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      1000.0 / g_frame_period_ms, g_frame_interpolation_blend);
}

void refresh_host_display_cadence(int force, int force_probe)
{
    if (!sdl_window) return;
    const uint64_t t = sdl3::GetTicks();
    const sdl3::DisplayID display = sdl3::GetDisplayForWindow(sdl_window);
    if (!frame_cadence_probe_due(display, t, force_probe)) return; // at most one probe per second and display
    double p = 0, m = 0;
    const sdl3::DisplayID d = display != 0 ? display : sdl3::GetPrimaryDisplay();
    sdl3::DisplayMode current;
    if (d != 0 && sdl3::GetCurrentDisplayMode(d, &current) && current.refresh_rate > 0) {
        p = current.refresh_rate;
        m = current.refresh_rate;
        for (const sdl3::DisplayMode &fm : sdl3::GetFullscreenDisplayModes(d))
            if (fm.w == current.w && fm.h == current.h) m = std::max(m, double(fm.refresh_rate));
    }
    if (const double e = env_positive_double("PSX_HOST_REFRESH_HZ")) p = e;
    if (const double e = env_positive_double("PSX_HOST_REFRESH_MAX_HZ")) m = e;
    if (frame_cadence_take_host_refresh(display, p, m, force)) apply_present_cadence();
}
