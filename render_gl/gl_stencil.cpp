// OpenGL renderer: the mask stencil rebuild. The PS1 mask bit (bit 15 of a VRAM pixel) lives in
// the alpha channel of the high-resolution surface and a copy of it in stencil bit 0, which draws
// under mask checking test. Draws made while mask checking is off may change alpha without keeping
// stencil bit 0 in step (a texel's own mask bit is copied to the pixel); they grow the stale
// rectangle (s_stencil_stale) and clear s_stencil_valid. When mask checking is switched on, or a
// mask-checked draw finds the stencil stale, the stencil is rebuilt from alpha: above internal
// scale 1 only the stale rectangle, in tiles of at most 2048 x 2048 through the shared scratch
// surface; at scale 1 the whole surface in one piece.
//
// A tile is copied into the scratch surface first because a texture cannot be sampled while it is
// drawn into; the stencil program then discards every fragment whose copied alpha is below 0.5, so
// stencil-replace sets bit 0 exactly where the mask bit is set. Stencil bit 1 (glow sources) is
// never touched.
//
// In high-resolution window mode the queued window draws are replayed first and every tile gets
// the same rebuild over the stale rectangle at the window scale.
//
// Each native-wide surface keeps its own stale extent, grown by its duplicate draws and full-width
// rectangles; under mask checking each batch first rebuilds the current target's extent. While the
// fast native-wide path is in effect only the margins are rebuilt when mask checking is switched
// on: the centre is refreshed from the high-resolution surface by the centre blit, and its part of
// the extent waits for a later full rebuild. With "PSX_GL_WIDE_STENCIL_FULL" set to "1" batches
// never rebuild lazily and switching mask checking on rebuilds every native-wide surface whole.
//
// Runs on the thread that holds the GL context.

#include "render_gl/gl_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace glr {

namespace {

constexpr int kTile = 2048;
bool s_scratch_refused_logged = false;
int s_wst_full = -1;
uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;

bool wst_full()
{
    if (s_wst_full < 0) {
        const char *v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        s_wst_full = v && v[0] == '1' ? 1 : 0;
    }
    return s_wst_full == 1;
}

bool wst_empty(int i) { return s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]; }

void wst_merge(int i, int x0, int y0, int x1, int y1)
{
    if (x0 >= x1 || y0 >= y1) return;
    if (wst_empty(i)) {
        s_wst_x0[i] = x0, s_wst_y0[i] = y0, s_wst_x1[i] = x1, s_wst_y1[i] = y1;
        return;
    }
    s_wst_x0[i] = std::min(s_wst_x0[i], x0), s_wst_y0[i] = std::min(s_wst_y0[i], y0);
    s_wst_x1[i] = std::max(s_wst_x1[i], x1), s_wst_y1[i] = std::max(s_wst_y1[i], y1);
}

// One piece: the colour of (x, y, w, h) of the surface is already in the scratch surface at (0, 0).
void stencil_from_scratch(GLuint fbo, int sw, int sh, int x, int y, int w, int h, bool scissor)
{
    bind_fb(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, sw, sh);
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(s_stencil_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    if (u_stencil_src >= 0) glUniform1i(u_stencil_src, 0);
    if (u_stencil_off >= 0) glUniform2i(u_stencil_off, x, y);
    glBindVertexArray(s_empty_vao);
    draw_arrays(GL_TRIANGLES, 0, 3);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void copy_to_scratch(GLuint fbo, int x, int y, int w, int h)
{
    bind_fb(GL_READ_FRAMEBUFFER, fbo);
    bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void leave_stencil_state()
{
    if (u_stencil_off >= 0) {
        glUseProgram(s_stencil_prog);
        glUniform2i(u_stencil_off, 0, 0);
    }
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    bind_fb(GL_FRAMEBUFFER, 0);
}

} // namespace

void rebuild_target_stencil_tiled(GLuint fbo, int sw, int sh, int x, int y, int w, int h)
{
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, sw - x), h = std::min(h, sh - y);
    if (w <= 0 || h <= 0) return;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, std::min(w, kTile), std::min(h, kTile),
                        "copy/stencil scratch", &s_scratch_refused_logged))
        return;
    for (int ty = y; ty < y + h; ty += kTile)
        for (int tx = x; tx < x + w; tx += kTile) {
            const int tw = std::min(kTile, x + w - tx), th = std::min(kTile, y + h - ty);
            copy_to_scratch(fbo, tx, ty, tw, th);
            stencil_from_scratch(fbo, sw, sh, tx, ty, tw, th, true);
        }
    leave_stencil_state();
}

void rebuild_target_stencil(GLuint fbo, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    if (s_scratch_w < w || s_scratch_h < h) {
        s_scratch_w = std::max(s_scratch_w, w), s_scratch_h = std::max(s_scratch_h, h);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_scratch_w, s_scratch_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    copy_to_scratch(fbo, 0, 0, w, h);
    stencil_from_scratch(fbo, w, h, 0, 0, w, h, false);
    leave_stencil_state();
}

namespace {

// Columns [x0, x1) over rows [y0, y1) of a slot's surface, in native pixels.
void wst_rebuild_part(int i, int x0, int x1, int y0, int y1)
{
    if (x0 >= x1 || y0 >= y1) return;
    const int S = s_out_scale;
    rebuild_target_stencil_tiled(s_wide_fbo[i], g_wide_w * S, 512 * S, x0 * S, y0 * S, (x1 - x0) * S, (y1 - y0) * S);
    ++s_wst_rebuilds;
    s_wst_px += uint64_t(x1 - x0) * uint64_t(y1 - y0);
}

void wst_rebuild(int i, bool margins_only)
{
    if (wst_empty(i)) return;
    const int W = g_wide_w, M = g_wide_off;
    const int x0 = s_wst_x0[i], x1 = s_wst_x1[i], y0 = s_wst_y0[i], y1 = s_wst_y1[i];
    if (margins_only && M > 0 && W - M > M) {
        wst_rebuild_part(i, x0, std::min(x1, M), y0, y1);
        wst_rebuild_part(i, std::max(x0, W - M), x1, y0, y1);
        if (x1 > M && x0 < W - M) {
            s_wst_x0[i] = std::max(x0, M), s_wst_x1[i] = std::min(x1, W - M);
            ++s_wst_deferred;
            return;
        }
    } else {
        wst_rebuild_part(i, x0, x1, y0, y1);
    }
    s_wst_x0[i] = s_wst_x1[i] = s_wst_y0[i] = s_wst_y1[i] = 0;
}

} // namespace

void wst_note_draw(GLuint fbo, const float *v, int n, int stride, int t, float q, float c, int mask_check)
{
    if (!fbo || n < 1 || mask_check) return;
    const int i = wide_slot_of(fbo);
    if (i < 0) return;
    float lx = v[0], hx = v[0], ly = v[1], hy = v[1];
    for (int k = 1; k < n; ++k) {
        const float *p = v + size_t(k) * stride;
        lx = std::min(lx, p[0]), hx = std::max(hx, p[0]), ly = std::min(ly, p[1]), hy = std::max(hy, p[1]);
    }
    // The stretch the vertex stage applies to the extent's two ends.
    auto stretch = [&](float x) {
        if (q < 0.0f) {
            const float s = -q, h = float(g_wide_w) / (2.0f * s), l = c - h, r = c + h;
            return x < l ? l - s * (l - x) : (x > r ? r + s * (x - r) : x);
        }
        return q != 1.0f ? (x - c) * q + c : x;
    };
    lx = stretch(lx), hx = stretch(hx);
    const int fy = int(std::floor(ly)), cy = int(std::ceil(hy));
    const int fx = t + int(std::floor(lx)), cx = t + int(std::ceil(hx));
    const int y0 = fy < 3 ? 0 : fy - 2, y1 = cy >= 509 ? 512 : cy + 3;
    const int x0 = fx < 3 ? 0 : fx - 2, x1 = std::min(cx + 3, g_wide_w);
    wst_merge(i, x0, y0, x1, y1);
}

void wst_add(int i, int x0, int y0, int x1, int y1)
{
    if (i < 0 || i >= kWideSlots) return;
    wst_merge(i, std::max(x0, 0), std::max(y0, 0), std::min(x1, g_wide_w), std::min(y1, 512));
}

void wide_stencil_ready()
{
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || wst_full()) return;
    const int i = wide_slot_of(g_wide_cur);
    if (i < 0 || wst_empty(i) || wide_fast_in_effect()) return;
    // The queued duplicates first: the rebuild reads the mask bits they write.
    if (hiw_wide_pending()) hiw_flush_queue();
    wst_rebuild(i, false);
}

void rebuild_mask_stencils()
{
    if (s_stencil_valid || !s_raster_ok) return;
    hiw_flush_queue();
    const int H = s_hr_scale;
    if (s_out_scale > 1) {
        const DirtyRect &r = s_stencil_stale;
        if (r.valid)
            rebuild_target_stencil_tiled(s_hr_fbo, 1024 * H, 512 * H, r.x0 * H, r.y0 * H, (r.x1 - r.x0 + 1) * H,
                                         (r.y1 - r.y0 + 1) * H);
        hiw_rebuild_stencils(r);
        const bool margins_only = wide_fast_in_effect();
        for (int i = 0; i < kWideSlots; ++i) {
            if (!s_wide_fbo[i]) continue;
            if (wst_full()) s_wst_x0[i] = 0, s_wst_y0[i] = 0, s_wst_x1[i] = g_wide_w, s_wst_y1[i] = 512;
            wst_rebuild(i, margins_only && !wst_full());
        }
    } else {
        rebuild_target_stencil(s_hr_fbo, 1024 * H, 512 * H);
        for (int i = 0; i < kWideSlots; ++i) {
            if (!s_wide_fbo[i]) continue;
            rebuild_target_stencil(s_wide_fbo[i], g_wide_w * s_out_scale, 512 * H);
            s_wst_x0[i] = s_wst_x1[i] = s_wst_y0[i] = s_wst_y1[i] = 0;
        }
    }
    s_stencil_stale.valid = 0;
    s_stencil_valid = true;
}

} // namespace glr
