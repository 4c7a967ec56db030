// Renderer facade and the software backend table.
//
// Owns the choice of the active backend and forwards every gr_ call to it, skipping optional slots
// the backend leaves empty. Around the calls that change VRAM it tells the HD texture session what
// happened: which rectangle a draw, fill or single-pixel write overwrote (the drawn bounding box
// clipped to the draw area), which rectangles an upload or copy delivered, and which texture
// region a textured draw sampled, observed before the draw so that a dump sees the texture as it
// was. A backend that fills slot 42 gets these events itself, to place them in its own command
// stream (the OpenGL render thread's recording table does).
//
// Emulation thread only; no locks.

#include "gpu/renderer.h"

#include "gpu/render_hooks.h"
#include "gpu/sw_raster.h"

#include <algorithm>
#include <cstdio>

// Routes each renderer call through one table pointer, which starts at this software table and can
// be switched to an OpenGL or Vulkan table obtained through the hooks. Calls that draw or store
// pixels run the backend first and then report the changed rectangle, while textured draws first
// work out the texture region they sample. The setters for texture window, semi-transparency and
// perspective also leave a copy in file-level variables, because the observation code needs those
// values at draw time. The initialiser is positional, so its entries must keep the exact order of
// the struct, with nullptr holding the place of an empty optional slot.
extern "C" const RendererBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr, // no dithering
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr, // no per-vertex depth
    nullptr, // HD-texture events are reported by the facade
    nullptr, // uploads need no bracketing
};

namespace {

// Never null: it starts at the software table, and the selection functions assign it only that
// table or a non-null hook result. The forwarders therefore use it without a check.
const RendererBackend *g_b = &SW_BACKEND;
// The backend really in use, not the one requested: 0 software, 1 OpenGL, 2 Vulkan. After a failed
// request for 1 or 2 it is 0.
int g_effective = 0;
// This and the next two variables copy state set through the facade, so that an observed draw can
// be described without asking the backend. gr_init resets all three.
uint32_t g_hd_texture_window = 0;
int g_hd_semi = 0;
// Applies to one triangle only: gr_set_perspective_triangle sets it and every triangle draw clears
// it.
int g_hd_perspective = 0;

// A drawn bounding box (inclusive) reported as overwritten VRAM, clipped to the draw area.
void hd_invalidate_draw(int x1, int y1, int x2, int y2)
{
    if (!gpu_hook_hd_active()) return;
    int32_t ax1, ay1, ax2, ay2;
    g_b->get_draw_area(&ax1, &ay1, &ax2, &ay2);
    // The draw area is inclusive at both ends, like the box, hence the +1 in the sizes below. A
    // box of x 10..20 in an area of 0..15 becomes 10..15 and is reported with width 6.
    x1 = std::max(x1, (int)ax1), x2 = std::min(x2, (int)ax2);
    y1 = std::max(y1, (int)ay1), y2 = std::min(y2, (int)ay2);
    // The box lies wholly outside the draw area, so there is nothing to report.
    if (x2 < x1 || y2 < y1) return;
    if (!gpu_hook_hd_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(HD_NOTE_INVALIDATE, x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0);
    else
        gpu_hook_hd_invalidate(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

// Reports the bounding box of the three vertices, which may cover more pixels than the triangle
// itself touches.
void hd_invalidate_triangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    hd_invalidate_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                       std::max({y0, y1, y2}));
}

void hd_invalidate_rect(int x, int y, int w, int h)
{
    // Turns origin and size into inclusive corners: x = 100, w = 16 gives 100..115. Empty or
    // negative sizes are dropped here, before they could form an inverted box.
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

// Report a whole rectangle (fills, single words), not clipped to the draw area.
void hd_invalidate_exact(int x, int y, int w, int h)
{
    if (!gpu_hook_hd_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(HD_NOTE_INVALIDATE, x, y, w, h, 0, 0);
    else
        gpu_hook_hd_invalidate(x, y, w, h);
}

// Tells whether a textured draw must be described to the HD hook. That is never the case here with
// the OpenGL backend, and otherwise only while dumping is enabled.
bool hd_observe_wanted()
{
    if (g_effective == 1 || !gpu_hook_hd_dump_enabled()) return false;
    // The value read is discarded; the call is made for its effect inside the Vulkan backend, and
    // it has to come before the observation hook runs.
    if (g_effective == 2) (void)g_b->vram_read(0, 0);
    return true;
}

void hd_observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                         int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    if (!hd_observe_wanted()) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    HdUvRect r;
    // Both texture axes are measured against the same screen positions, since u may run along
    // screen y on a rotated triangle.
    gr_uv_axis_triangle(xs, ys, us, g_hd_perspective, &r.u_min, &r.u_max);
    gr_uv_axis_triangle(xs, ys, vs, g_hd_perspective, &r.v_min, &r.v_max);
    gpu_hook_hd_observe_draw(texpage, clut_x, clut_y, &r, g_hd_texture_window, g_hd_semi);
}

// u1 and v1 are exclusive ends in the direction of growth and may be smaller than u0 and v0 for a
// mirrored rectangle.
void hd_observe_rect(int u0, int u1, int v0, int v1, uint16_t clut_x, uint16_t clut_y,
                     uint16_t texpage)
{
    if (!hd_observe_wanted()) return;
    HdUvRect r;
    gr_uv_axis_rect(u0, u1, &r.u_min, &r.u_max);
    gr_uv_axis_rect(v0, v1, &r.v_min, &r.v_max);
    gpu_hook_hd_observe_draw(texpage, clut_x, clut_y, &r, g_hd_texture_window, g_hd_semi);
}

// Either keep both ends' low 8 bits, or take the whole axis when they straddle a 256 boundary.
void finish_axis(int lo, int hi, int32_t *out_lo, int32_t *out_hi)
{
    // The XOR exceeds 255 when the ends differ in any bit above the low eight, and the unsigned
    // cast makes this hold for a negative and a non-negative end too. With 250 and 260 it is 510,
    // so the whole axis is taken; with 256 and 300 it is 44, giving 0..44. Masking 250 and 260
    // instead would give 250..4, an inverted range.
    if ((unsigned)(lo ^ hi) > 255u) {
        *out_lo = 0, *out_hi = 255;
    } else {
        *out_lo = lo & 255, *out_hi = hi & 255;
    }
}

} // namespace

extern "C" {

// --- Texture region rule ---

void gr_uv_axis_rect(int first, int second, int32_t *lo, int32_t *hi)
{
    int mn = std::min(first, second), mx = std::max(first, second);
    // Removes the exclusive end, which is the high one when growing and the low one when mirrored:
    // 0 to 16 gives 0..15, and 16 to 0 gives 1..16. Equal coordinates keep their single texel.
    // Doing this before finish_axis matters: 240 to 256 becomes 240..255, whereas an untrimmed 256
    // would widen the range to the whole axis.
    if (second > first) --mx;
    else if (second < first) ++mn;
    finish_axis(mn, mx, lo, hi);
}

// Finds the sign of the coordinate's change across the screen and trims one texel from the far
// end. For positions (0,0), (16,0), (0,16) with coordinates 0, 16, 0, D is 256, A is 256 and B is
// 0, so s is positive and 0..16 becomes 0..15.
void gr_uv_axis_triangle(const int xs[3], const int ys[3], const int ts[3], int perspective,
                         int32_t *lo, int32_t *hi)
{
    int mn = std::min({ts[0], ts[1], ts[2]}), mx = std::max({ts[0], ts[1], ts[2]});
    if (!perspective) {
        // The texture grows along the screen in the direction of the coordinate's gradient; its
        // far edge in that direction is exclusive, like a rectangle's.
        const long long D = (long long)(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                            (long long)(xs[2] - xs[0]) * (ys[1] - ys[0]);
        // Zero means no trimming. It stays zero for a triangle without area, where D is 0 and no
        // gradient exists.
        long long s = 0;
        if (D != 0) {
            // A is the change of the coordinate per screen x, multiplied by D. Leaving out the
            // division keeps the arithmetic in whole numbers, and only the sign is needed.
            const long long A = (long long)ts[0] * (ys[1] - ys[2]) +
                                (long long)ts[1] * (ys[2] - ys[0]) +
                                (long long)ts[2] * (ys[0] - ys[1]);
            // B is the same for screen y.
            const long long B = (long long)ts[0] * (xs[2] - xs[1]) +
                                (long long)ts[1] * (xs[0] - xs[2]) +
                                (long long)ts[2] * (xs[1] - xs[0]);
            // A direction is chosen only if the coordinate varies along exactly one screen axis.
            // When it varies along both, s is 0 and the full range is kept.
            s = B == 0 ? A : (A == 0 ? B : 0);
            // D is negative for the opposite vertex order, which also flips the signs of A and B.
            // Undoing that makes the result independent of winding.
            if (D < 0) s = -s;
        }
        if (s > 0 && mx > mn) --mx;
        else if (s < 0 && mx > mn) ++mn;
    }
    finish_axis(mn, mx, lo, hi);
}

// --- Selection ---

void gr_set_backend(int index)
{
    // Only the table and the index change here. The new backend's init is not called and earlier
    // settings are not replayed to it. Any index other than 1 or 2 selects software.
    if (index == 1) {
        if (const RendererBackend *t = gpu_hook_gl_backend()) {
            g_b = t;
            g_effective = 1;
            std::printf("vandoriel: renderer = opengl (%s)\n", t->name);
        } else {
            std::printf(
                "vandoriel: renderer = opengl requested but unavailable — falling back to software\n");
            g_b = &SW_BACKEND;
            g_effective = 0;
        }
    } else if (index == 2) {
        if (const RendererBackend *t = gpu_hook_vk_backend()) {
            g_b = t;
            g_effective = 2;
            std::printf("vandoriel: renderer = vulkan (%s)\n", t->name);
        } else {
            std::printf(
                "vandoriel: renderer = vulkan requested but unavailable — falling back to software\n");
            g_b = &SW_BACKEND;
            g_effective = 0;
        }
    } else {
        g_b = &SW_BACKEND;
        g_effective = 0;
    }
}

int gr_backend(void) { return g_effective; }

// Asks the OpenGL hook again, as it may now return a different table. If it returns null, the
// current table stays; software and Vulkan are left alone.
void gr_refresh_backend(void)
{
    if (g_effective != 1) return;
    if (const RendererBackend *t = gpu_hook_gl_backend()) g_b = t;
}

// The pointer describes the current choice only, so fetch it again after gr_set_backend or
// gr_refresh_backend.
const RendererBackend *gr_active_table(void) { return g_b; }

// --- Plain forwarders ---

void gr_set_scale(int scale) { g_b->set_scale(scale); }
// The forwarders in this group call their slot without a null check, so every backend table must
// fill these slots.
int gr_scale(void) { return g_b->scale(); }
int gr_set_texture_filter(int mode) { return g_b->set_texture_filter(mode); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h)
{
    return g_b->render_display(dst, pitch_bytes, x, y, w, h);
}
int gr_render_display_hires(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h)
{
    return g_b->render_display_hires(dst, pitch_bytes, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t *out)
{
    g_b->vram_transfer_out(x, y, w, h, out);
}
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2)
{
    g_b->get_draw_area(x1, y1, x2, y2);
}
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// --- Optional slots ---

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2)
{
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_dither(int enabled)
{
    if (g_b->set_dither) g_b->set_dither(enabled);
}
void gr_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}
void gr_wide_configure(int width, int offset)
{
    if (g_b->wide_configure) g_b->wide_configure(width, offset);
}
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}
void gr_wide_set_target(int base_x)
{
    if (g_b->wide_set_target) g_b->wide_set_target(base_x);
}
void gr_wide_disable_target(void)
{
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int base_x, int y, int h, uint16_t colour15)
{
    if (g_b->wide_clear) g_b->wide_clear(base_x, y, h, colour15);
}
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t colour15, int flags)
{
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, h, colour15, flags);
}
int gr_render_wide_display(uint32_t *dst, int pitch_bytes, int base_x, int y, int h)
{
    return g_b->render_wide_display ? g_b->render_wide_display(dst, pitch_bytes, base_x, y, h) : 0;
}
int gr_wide_dump_full(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h, int base_x)
{
    // With an empty slot the result is 0 and out_w and out_h are not written, so callers must test
    // the result before using them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, out_w, out_h, base_x) : 0;
}
void gr_vram_upload_set_open(int flag)
{
    if (g_b->vram_upload_open) g_b->vram_upload_open(flag ? 1 : 0);
}
// Judged by the wide display slot alone; the other wide slots are each checked when called.
int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

// --- Forwarders with state and reports ---

void gr_init(uint16_t *vram)
{
    // The HD layer and the backend receive the same VRAM pointer. init goes to whichever table is
    // active now, so the backend has to be selected first.
    gpu_hook_hd_set_vram(vram);
    g_b->init(vram);
    g_hd_texture_window = 0;
    g_hd_semi = 0;
    g_hd_perspective = 0;
}

void gr_set_semi_transparency(int enabled, int mode)
{
    g_b->set_semi_transparency(enabled, mode);
    // Only the enabled flag is kept for observation; the mode goes to the backend alone.
    g_hd_semi = enabled;
}

void gr_set_texture_window(uint32_t window)
{
    g_b->set_texture_window(window);
    g_hd_texture_window = window;
}

void gr_set_perspective_triangle(int valid, float w0, float w1, float w2)
{
    // Perspective counts only if all three weights are positive, so weights of 1, 0 and 2 leave
    // the flag at 0 even when valid is set. The backend still receives the arguments unchanged.
    g_hd_perspective = (valid != 0 && w0 > 0 && w1 > 0 && w2 > 0) ? 1 : 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, w0, w1, w2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour15)
{
    g_b->fill_rect(x, y, w, h, colour15);
    hd_invalidate_exact(x, y, w, h);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    // Without an active HD session the copy needs no bracketing and goes straight through.
    if (!gpu_hook_hd_active()) {
        g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        return;
    }
    if (g_b->hd_texture_note) {
        // The note takes the destination first and the source last, the reverse of copy_rect and
        // of the begin-copy hook below.
        g_b->hd_texture_note(HD_NOTE_COPY_BEGIN, dst_x, dst_y, w, h, src_x, src_y);
        g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        g_b->hd_texture_note(HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0);
        return;
    }
    // As in hd_observe_wanted, the read is made for its effect in the Vulkan backend: once before
    // the begin hook and once after the copy, before the end hook.
    if (g_effective == 2) (void)g_b->vram_read(0, 0);
    gpu_hook_hd_begin_copy(src_x, src_y, dst_x, dst_y, w, h);
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    if (g_effective == 2) (void)g_b->vram_read(0, 0);
    gpu_hook_hd_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15)
{
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour15);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    // Cleared even though this triangle has no texture, so that weights set for it cannot affect
    // the observation of a later one.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2)
{
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage)
{
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                texpage);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    // Must come after the observation above, which reads the flag.
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw)
{
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                       clut_x, clut_y, texpage, raw);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15)
{
    g_b->draw_flat_rect(x, y, w, h, colour15);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage)
{
    // Passes u + w and v + h as exclusive ends: u = 32, w = 8 is observed as 32..39.
    hd_observe_rect(u, u + w, v, v + h, clut_x, clut_y, texpage);
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    hd_observe_rect(u0, u1, v0, v1, clut_x, clut_y, texpage);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15)
{
    g_b->draw_line(x0, y0, x1, y1, colour15);
    // Both end points belong to the line, so the box needs no -1 as a rectangle does. They may
    // come in any order: (5,9) to (2,3) gives x 2..5 and y 3..9.
    hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_vram_write(int x, int y, uint16_t value)
{
    g_b->vram_write(x, y, value);
    hd_invalidate_exact(x, y, 1, 1);
}

// Starts an upload that gr_vram_upload_commit finishes. The backend's upload slot is opened
// whether or not an HD session is active.
void gr_vram_upload_begin(int x, int y, int w, int h)
{
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (!gpu_hook_hd_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(HD_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
    else
        gpu_hook_hd_begin_upload(x, y, w, h);
}

// Reports the rectangle after the backend has taken the pixels. It neither opens nor closes the
// upload slot, so it can also be called outside a begin and commit pair.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels)
{
    g_b->vram_transfer_in(x, y, w, h, pixels);
    if (!gpu_hook_hd_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(HD_NOTE_UPLOAD_STORED, x, y, w, h, 0, 0);
    else
        gpu_hook_hd_track_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t *pixels)
{
    gr_vram_transfer_in(x, y, w, h, pixels);
    // Closed last, so that the transfer and its HD report still fall inside the open upload.
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

} // extern "C"
