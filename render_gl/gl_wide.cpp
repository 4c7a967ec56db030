// OpenGL renderer: native-wide surfaces. In the native-wide widescreen mode the guest keeps drawing
// its 4:3 picture into VRAM while widened culling lets geometry beyond the 4:3 frame through. Beside
// the high-resolution surface the renderer then keeps up to four native-wide surfaces, one per guest
// frame buffer: as tall as VRAM and wider than the frame buffer by a margin M on each side (W
// columns in all). While one is the current target, every batch drawn into the high-resolution
// surface is drawn a second time into it (gl_draw.cpp), translated so that the frame buffer's first
// column lands at column M: a vertex at VRAM x is drawn at x + view shift + M - base (mostly later,
// through the window queue, gl_hiw.cpp). The present path shows the surface in place of the frame
// buffer, and the read-backs return it; both replay the queue first, as does everything else that
// reads or changes a surface.
//
// Fast path: a batch lying wholly inside the frame buffer's 4:3 columns is drawn only into the
// high-resolution surface, and the centre of a native-wide surface is copied from there by one
// blit whenever the surface is presented or read.
//
// Backdrop stretch: a primitive the widescreen runtime classes as 2D backdrop (or, outside its
// phase mode, an untagged one lying within the 4:3 columns give or take a tolerance) carries a
// gate into its batch; the batch's duplicate is stretched in x around the frame buffer's centre by
// the wide width over the 4:3 width (or the configured percentage), so the backdrop fills the
// whole surface. Gate 2 (textured edges) keeps the 4:3 columns and pushes what lies beyond them
// outwards. The present publishes what was stretched since the previous present.
//
// A surface has the pixel model of the high-resolution surface: alpha is the mask bit, stencil bit
// 0 mirrors it where valid (its stale extent is kept per slot, gl_stencil.cpp), bit 1 marks glow
// sources, depth holds PGXP depth.
//
// Surfaces are made lazily by the first target or clear of a base and live until the width
// changes; a dynamic-resolution step carries them to the new scale (gl_dynres.cpp), rescaling the
// rows that were presented. In high-resolution window mode the centre is taken from the window's
// tiles. A fifth frame buffer, a surface over the GPU's size limit or a failed allocation simply
// has no surface, and its frame is presented at 4:3.
//
// Runs on the thread that holds the GL context: the emulation thread, or the render thread when it
// runs, which executes the recorded wide operations and decides the fast path from the widescreen
// state recorded with them. The public setters and the counters take the render thread first.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_rth.h"

#include "gpu/sw_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

namespace glr {

int g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
GLuint g_wide_cur = 0;
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
bool s_wide_fast = true, s_wide_suppress = false;
int s_ws_ablate = 0;
GLuint s_wide_fbo[kWideSlots] = {}, s_wide_tex[kWideSlots] = {}, s_wide_rb[kWideSlots] = {};
int s_wide_base[kWideSlots] = {-1, -1, -1, -1}, s_wide_as[kWideSlots] = {};
int s_dyn_wide_y0[kWideSlots] = {}, s_dyn_wide_y1[kWideSlots] = {};
int s_wst_x0[kWideSlots] = {}, s_wst_x1[kWideSlots] = {}, s_wst_y0[kWideSlots] = {}, s_wst_y1[kWideSlots] = {};
uint64_t s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0, s_cw_fbo_creates = 0;
double s_cw_wide_ms = 0;

namespace {

bool s_wide_refused_logged = false;
uint64_t s_wide_triangle_recovery_count = 0;

// Adds the wall time of one of the operations the guest can issue many times a frame.
struct WideTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~WideTimer()
    {
        s_cw_wide_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

void stencil_extent_empty(int i) { s_wst_x0[i] = s_wst_x1[i] = s_wst_y0[i] = s_wst_y1[i] = 0; }

} // namespace

void wide_release_slot(int i)
{
    if (s_wide_fbo[i] && g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
    if (s_wide_fbo[i]) glDeleteFramebuffers(1, &s_wide_fbo[i]);
    if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
    if (s_wide_rb[i]) glDeleteRenderbuffers(1, &s_wide_rb[i]);
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    stencil_extent_empty(i);
}

namespace {

// A 16-bit VRAM colour as clear values: channels k/31 (k·8/255 with accurate blending), alpha and
// stencil from bit 15.
void clear_values(uint16_t colour, float rgba[4], int *stencil)
{
    auto ch = [](int k) { return s_accurate_blend ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; };
    rgba[0] = ch(colour & 31), rgba[1] = ch((colour >> 5) & 31), rgba[2] = ch((colour >> 10) & 31);
    rgba[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    *stencil = (colour & 0x8000) ? 1 : 0;
}

// Clears columns [c0, c1) over native rows [y, y + h) of a surface, colour and stencil, not depth.
void clear_columns(GLuint fbo, int c0, int c1, int y, int h, uint16_t colour)
{
    const int S = s_out_scale;
    const int r0 = std::max(0, y * S), r1 = std::min((y + h) * S, 512 * S);
    if (r1 <= r0 || c1 <= c0) return;
    float rgba[4];
    int stencil = 0;
    clear_values(colour, rgba, &stencil);
    bind_fb(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(c0 * S, r0, (c1 - c0) * S, r1 - r0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(255);
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClearStencil(stencil);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glStencilMask(1);
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_FRAMEBUFFER, 0);
}

// Reads rows [r0, r0 + rows) of a surface as 0xAARRGGBB pixels with alpha forced to 0xFF into dst,
// rows `stride_px` pixels apart; false when the temporary buffer cannot be had.
bool read_rows(GLuint fbo, int width, int r0, int rows, uint32_t *dst, size_t stride_px)
{
    std::vector<uint32_t> tmp;
    try {
        tmp.resize(size_t(width) * size_t(rows));
    } catch (...) {
        return false;
    }
    bind_fb(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, r0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, tmp.data());
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < width; ++i) dst[size_t(j) * stride_px + size_t(i)] = tmp[size_t(j) * width + i] | 0xFF000000u;
    return true;
}

} // namespace

int wide_slot_of(GLuint fbo)
{
    if (!fbo) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] == fbo) return i;
    return -1;
}

int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    ++s_cw_fbo_creates;
    const int w = g_wide_w * scale, h = 512 * scale;
    glGenTextures(1, tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, fbo);
    bind_fb(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    s_last_fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (s_last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("vandoriel: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
        bind_fb(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, fbo);
        glDeleteTextures(1, tex);
        glDeleteRenderbuffers(1, rb);
        *fbo = *tex = *rb = 0;
        return 0;
    }
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(255);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glStencilMask(1);
    bind_fb(GL_FRAMEBUFFER, 0);
    return 1;
}

void wide_free_all()
{
    if (s_ctx) {
        hiw_flush_queue();
        for (int i = 0; i < kWideSlots; ++i) wide_release_slot(i);
    }
    g_wide_cur = 0;
}

int wide_slot_of_base(int base)
{
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
    return -1;
}

bool wide_scale_stale()
{
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] && s_wide_as[i] != s_out_scale) return true;
    return false;
}

GLuint wide_fbo_for(int base)
{
    if (g_wide_w <= 0) return 0;
    const int found = wide_slot_of_base(base);
    if (found >= 0) return s_wide_fbo[found];
    if (s_gl_max_dim > 0) {
        const int s = std::max(s_alloc_scale, s_out_scale);
        if (g_wide_w * s > s_gl_max_dim || 512 * s > s_gl_max_dim) {
            if (!s_wide_refused_logged) {
                std::printf("vandoriel: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                            g_wide_w * s, 512 * s, s, s_gl_max_dim);
                s_wide_refused_logged = true;
            }
            return 0;
        }
    }
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_wide_fbo[i]) continue;
        if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) return 0;
        s_wide_as[i] = s_out_scale;
        s_wide_base[i] = base;
        s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
        stencil_extent_empty(i);
        return s_wide_fbo[i];
    }
    return 0; // four frame buffers have surfaces; no slot is evicted
}

bool wide_fast_in_effect()
{
    const bool rt = on_render_thread();
    const int viewport_w = rt ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width();
    const bool full = rt ? s_rths_bg_full > 0 : gpu_ws_background_requires_full_composite() != 0;
    return s_wide_fast && viewport_w <= 0 && !full && !s_view_enabled && g_wide_w > 0 && 2 * g_wide_off < g_wide_w;
}

bool wide_batch_in_centre(const float *v, int n, int stride)
{
    if (n <= 0) return true;
    float lo = v[0], hi = v[0];
    for (int i = 1; i < n; ++i) lo = std::min(lo, v[size_t(i) * stride]), hi = std::max(hi, v[size_t(i) * stride]);
    return std::floor(lo) >= float(g_wide_cur_base) &&
           std::ceil(hi) < float(g_wide_cur_base + g_wide_w - 2 * g_wide_off);
}

int wide_translation() { return s_view_shift + g_wide_off - g_wide_cur_base; }

// The position shift uniform of the program whose x translation is at `xoff`.
GLint shift_location(GLint xoff) { return xoff == u_tex.xoff ? u_tex.shift : u_geo.shift; }

void wide_target_scissor(int out[4])
{
    int y0 = s_area_y1, y1 = s_area_y2;
    pass_rows(y0, y1); // an open render pass restores only its rows of the surface
    y0 = std::clamp(y0, 0, 511), y1 = std::clamp(y1, 0, 511);
    const int c0 = s_view_pad_left, c1 = g_wide_w - s_view_pad_right;
    out[0] = c0, out[1] = y0, out[2] = std::max(0, c1 - c0), out[3] = std::max(0, y1 - y0 + 1);
}

void wide_target_begin(int t, GLint xoff, GLint xhalf)
{
    const int S = s_out_scale;
    if (s_ws_ablate != 3) bind_fb(GL_FRAMEBUFFER, g_wide_cur);
    if (s_hiw && shift_location(xoff) >= 0) glUniform1f(shift_location(xoff), s_shift_hi);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    int sc[4];
    wide_target_scissor(sc);
    glScissor(sc[0] * S, sc[1] * S, sc[2] * S, sc[3] * S);
    if (xoff >= 0) glUniform1f(xoff, float(t));
    if (xhalf >= 0) glUniform1f(xhalf, float(g_wide_w) / 2.0f);
}

void wide_target_end(GLint xoff, GLint xhalf)
{
    if (xoff >= 0) glUniform1f(xoff, 0.0f);
    if (xhalf >= 0) glUniform1f(xhalf, 512.0f);
    if (s_hiw && shift_location(xoff) >= 0) glUniform1f(shift_location(xoff), s_shift_hr);
    if (s_ws_ablate != 3) hr_begin(1);
}

void wide_blit_center(GLuint fbo, int base)
{
    if (!wide_fast_in_effect() || !fbo) return;
    const int W = g_wide_w, M = g_wide_off, S = s_out_scale, H = s_hr_scale, span = W - 2 * M;
    const int slot = wide_slot_of(fbo);
    if (slot >= 0) wst_add(slot, std::max(M, 0), 0, std::min(W - M, W), 512);
    const GLbitfield what = GL_COLOR_BUFFER_BIT | (s_hiw && s_bcls_on ? GL_STENCIL_BUFFER_BIT : 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    const HiwTile *whole = s_hiw ? hiw_ensure(base, base + span) : nullptr;
    if (!whole) {
        bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glBlitFramebuffer(base * H, 0, (base + span) * H, 512 * H, M * S, 0, (W - M) * S, 512 * S, what, GL_NEAREST);
    }
    // In window mode the tiles hold the columns at the output scale: each one over its overlap.
    for (int i = 0; s_hiw && i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        const int x0 = std::max(t.x0, base), x1 = std::min(t.x1, base + span);
        if (x0 >= x1 || (whole && &t != whole)) continue;
        bind_fb(GL_READ_FRAMEBUFFER, t.fbo);
        glBlitFramebuffer((x0 - t.x0) * S, 0, (x1 - t.x0) * S, 512 * S, (x0 - base + M) * S, 0, (x1 - base + M) * S,
                          512 * S, what, GL_NEAREST);
    }
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

void wide_state_reset()
{
    wide_free_all();
    g_wide_w = g_wide_off = g_wide_cur_base = 0;
    g_wide_cur = 0;
    s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
    s_wide_refused_logged = false;
    s_wide_suppress = false;
}

// --- Backdrop stretch ---

namespace {
// Since the previous present: stretches other than 1, and gated duplicates.
int32_t s_bdg_applied = 0, s_bdg_prims = 0;
} // namespace

int bd_gate_decide(const BdGateInputs &in, float lo, float hi, bool skip_flat_backdrop)
{
    if (in.wide_w <= 0 || !in.stretch_on) return 0;
    if (!skip_flat_backdrop && in.flat_backdrop) return 1;
    if (in.phase_mode) return in.phase_class & 3;
    const int centre = in.wide_w - 2 * in.wide_off;
    if (centre <= 0 || in.tagged) return 0;
    return lo >= float(in.base - in.thresh) && hi <= float(in.base + centre + in.thresh) ? 1 : 0;
}

int bd_prim_gate(const float *xs, int n, bool skip_flat_backdrop)
{
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on || n < 1) return 0;
    BdGateInputs in{};
    in.wide_w = g_wide_w, in.wide_off = g_wide_off, in.base = g_wide_cur_base;
    in.stretch_on = g_ws_bd_stretch_on, in.phase_mode = g_ws_bd_phase_mode, in.thresh = g_ws_bd_phase_thresh;
    if (on_render_thread()) {
        // What the recorder saw when the command was made (flags 0: no classification).
        in.flat_backdrop = s_rths_flat_bd > 0;
        in.phase_class = s_rthx_prim ? s_rthx_backdrop : 0;
        in.tagged = s_rthx_tagged;
    } else {
        in.flat_backdrop = gpu_ws_nw_flat_backdrop_enabled();
        in.phase_class = in.phase_mode ? psx_ws_prim_in_backdrop() : 0;
        in.tagged = in.phase_mode ? 0 : psx_ws_prim_is_tagged();
    }
    float lo = xs[0], hi = xs[0];
    for (int i = 1; i < n; ++i) lo = std::min(lo, xs[i]), hi = std::max(hi, xs[i]);
    return bd_gate_decide(in, lo, hi, skip_flat_backdrop);
}

BdStretch bd_stretch_for(int gate, int wide_w, int wide_off, int base, int stretch_on, int pct, int edge_pct)
{
    const int centre = wide_w - 2 * wide_off;
    if (!stretch_on || gate == 0 || wide_w <= 0 || centre <= 0) return BdStretch{1.0f, 0.0f};
    float q = pct > 0 ? float(pct) / 100.0f : float(wide_w) / float(centre);
    if (gate == 2) q = -(edge_pct > 0 ? float(edge_pct) / 100.0f : q);
    return BdStretch{q, float(centre) / 2.0f + float(base)};
}

BdStretch bd_stretch_apply(int gate)
{
    const BdStretch st = bd_stretch_for(gate, g_wide_w, g_wide_off, g_wide_cur_base, g_ws_bd_stretch_on,
                                        g_ws_bd_stretch_pct, g_ws_tex_edge_pct);
    if (gate != 0) ++s_bdg_prims;
    if (st.scale != 1.0f) ++s_bdg_applied;
    return st;
}

void bdg_publish()
{
    g_bdg_applied = s_bdg_applied;
    g_bdg_prims = s_bdg_prims;
    g_bdg_cur = g_wide_cur ? 1 : 0;
    g_bdg_base = g_wide_cur_base;
    g_bdg_w = g_wide_w;
    g_bdg_off = g_wide_off;
    s_bdg_applied = s_bdg_prims = 0;
}

void wide_forget()
{
    for (int i = 0; i < kWideSlots; ++i) {
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
        stencil_extent_empty(i);
    }
    g_wide_w = g_wide_off = 0;
    g_wide_cur = 0;
}

} // namespace glr

using namespace glr;

extern "C" {

// The backdrop stretch as the last present left it. The renderer knows no guest addresses: the
// source range stays 0.
int32_t g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0, g_bdg_src_lo = 0,
        g_bdg_src_hi = 0;

// --- Backend operations ---

void glb_wide_configure(int width, int offset)
{
    if (!s_raster_ok) return;
    ++s_cw_wide_cfgs;
    WideTimer timer;
    flush_batches();
    hiw_flush_queue();
    if (width <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    if (width != g_wide_w) {
        wide_free_all();
        s_wide_refused_logged = false;
    }
    g_wide_w = width;
    g_wide_off = offset;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (!enabled) shift = pad_left = pad_right = 0;
    enabled = enabled != 0;
    if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
        pad_right == s_view_pad_right)
        return;
    flush_batches();
    s_view_enabled = enabled, s_view_shift = shift, s_view_pad_left = pad_left, s_view_pad_right = pad_right;
}

void glb_wide_set_target(int base)
{
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return;
    }
    ++s_cw_wide_sets;
    WideTimer timer;
    flush_batches();
    g_wide_cur = wide_fbo_for(base);
    g_wide_cur_base = base;
}

void glb_wide_disable_target(void)
{
    flush_batches();
    g_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t colour)
{
    if (!s_raster_ok || s_ws_ablate == 1) return;
    ++s_cw_wide_clears;
    WideTimer timer;
    flush_tex_batch_impl();
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base);
    if (fbo) clear_columns(fbo, 0, g_wide_w, y, h, colour);
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides)
{
    if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off < 1) return;
    ++s_cw_wide_clears;
    WideTimer timer;
    flush_batches();
    hiw_flush_queue();
    if (2 * g_wide_off >= g_wide_w) return;
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    if (sides & 1) clear_columns(fbo, 0, g_wide_off, y, h, colour);
    if (sides & 2) clear_columns(fbo, g_wide_w - g_wide_off, g_wide_w, y, h, colour);
}

int glb_render_wide_display(uint32_t *dst, int stride_bytes, int base, int y, int h)
{
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
    const int slot = wide_slot_of_base(base);
    if (slot < 0) return 0;
    flush_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_wide_fbo[slot], base);
    glFinish();
    const int S = s_out_scale, W = g_wide_w * S;
    const int r0 = std::max(0, y * S);
    const int rows = std::min(y * S + h * S, 512 * S) - r0;
    if (rows <= 0) return 0;
    if (!read_rows(s_wide_fbo[slot], W, r0, rows, dst, size_t(stride_bytes) / 4)) return 0;
    return W * rows;
}

int glb_wide_dump_full(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h, int base)
{
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
    const int slot = wide_slot_of_base(base);
    if (slot < 0) return 0;
    flush_tex_batch_impl();
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_wide_fbo[slot], base);
    glFinish();
    const int S = s_out_scale, W = g_wide_w * S;
    int rows = 512 * S;
    if (capacity > 0 && int64_t(capacity) < int64_t(W) * rows) rows = capacity / W;
    if (rows < 1) return 0;
    if (!read_rows(s_wide_fbo[slot], W, 0, rows, dst, size_t(W))) return 0;
    if (out_w) *out_w = W;
    if (out_h) *out_h = rows;
    return W * rows;
}

// --- Settings and queries ---

int gl_renderer_set_wide_fast(int on)
{
    gl_rth_acquire("set_wide_fast");
    return s_wide_fast = on != 0;
}
int gl_renderer_get_wide_fast(void) { return s_wide_fast ? 1 : 0; }
int gl_renderer_set_ws_ablate(unsigned mode)
{
    gl_rth_acquire("set_ws_ablate");
    // What was drawn under the old mode reaches its surfaces first.
    if (s_ctx && s_raster_ok) {
        flush_batches();
        hiw_flush_queue();
    }
    return s_ws_ablate = mode < 4 ? int(mode) : 0;
}
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

int gl_renderer_projective_supported(void)
{
    const bool current = rth_record_mode() ? s_rthm_cur : g_wide_cur != 0;
    return s_raster_ok && current && !s_hd_native_authority && !s_cpu_auth_dual && !s_depth24_skip_up;
}

void gl_renderer_note_wide_triangle_recovery(int flag)
{
    if (rth_record_mode()) {
        if (void *p = rt_cmd_begin(RC_WIDE_RECOVERY, 0, 4)) {
            const uint32_t w = uint32_t(flag);
            std::memcpy(p, &w, 4);
            rt_cmd_commit();
            return;
        }
        gl_rth_acquire("wide_recovery");
    }
    if (flag && s_raster_ok && g_wide_cur != 0) ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count(void)
{
    gl_rth_acquire("wide_recovery_count");
    return s_wide_triangle_recovery_count;
}

int gl_renderer_fit_wide_aspect(int width, int *num, int *den)
{
    gl_rth_acquire("fit_wide_aspect");
    if (s_gl_max_dim <= 0 || !s_raster_ok || !num || !den || width <= 0) return 0;
    const int s = std::max({s_out_scale, s_alloc_scale, 1});
    const int64_t fit = 512 * s > s_gl_max_dim ? 1 : std::max(1, s_gl_max_dim / s);
    const int64_t n = *num, d = *den, a = width;
    const int64_t need = (n <= 0 || d <= 0 || 3 * n <= 4 * d) ? a : a + 2 * ((4 * d + a * (3 * n - 4 * d)) / (8 * d));
    if (need <= fit) return 0;
    if (fit - 1 > a) {
        const int64_t nn = 4 * (fit - 1), dd = 3 * a, g = std::gcd(nn, dd);
        *num = int(nn / g), *den = int(dd / g);
    } else {
        *num = 4, *den = 3;
    }
    return 1;
}

void gl_renderer_wide_counters(GlWideCounters *out)
{
    if (!out) return;
    gl_rth_acquire("wide_counters");
    out->configures = s_cw_wide_cfgs;
    out->targets = s_cw_wide_sets;
    out->clears = s_cw_wide_clears;
    out->surface_creates = s_cw_fbo_creates;
    out->ms = s_cw_wide_ms;
    int n = 0;
    for (int i = 0; i < kWideSlots; ++i) n += s_wide_fbo[i] != 0;
    out->surfaces = n;
    out->width = g_wide_w;
    out->offset = g_wide_off;
    out->current_base = g_wide_cur ? g_wide_cur_base : -1;
}

} // extern "C"
