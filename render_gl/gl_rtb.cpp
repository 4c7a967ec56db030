// OpenGL renderer: the recording backend GL_RT_BACKEND. While the render thread runs free, each
// backend call of the emulation thread becomes a command in the ring, executed later on the render
// thread in the same order; calls that must answer at once (VRAM reads, display conversion) take
// the render thread first and then run directly. Answers the producer needs without waiting come
// from small mirrors of the render thread's state (output scale, draw area, native-wide surfaces).
// Whenever the render thread is off, held, or the caller is the render thread, every entry is the
// direct GL_BACKEND entry of its slot.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include "content/hd_textures.h"
#include "gpu/gpu.h"
#include "gpu/sw_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace glr {

// Sorts each backend call into running now or being queued. Most slots ask rth_record_mode first;
// a 0 sends them to the direct entry, otherwise they pack their arguments into words and commit
// one command. Calls that change the draw area or the native-wide surfaces update the s_rthm
// mirrors before recording, so later questions get the producer's view rather than the render
// thread's older one. Queued CPU writes that the public VRAM copy misses grow one stale rectangle,
// which rth_pub_stale_copy later brings up to date from the private copy.
int s_rth_a0_open = 0;
// In s_rthm_base a value of -1 marks a free slot; any other value is the base of a surface that
// exists or will exist once the queued commands have run.
int s_rthm_scale = 1, s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_area[4] = {0, 0, 0, 0};
bool s_rthm_cur = false;
// The widescreen modes last sent to the render thread. The first and third are otherwise 0 or 1,
// so -1 can't match them and forces the next comparison in rth_record_mode to send all three.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;

namespace {

// CPU writes recorded while the render thread runs free that the public copy does not hold (single
// pixel writes, and transfers that did not stream through the GPU core's VRAM).
DirtyRect s_pub_stale{};

} // namespace

// Reloads the mirrors from the renderer's real state. A command still waiting in the ring at this
// moment would not be reflected, and the mirrors would then lag behind what the producer has
// already asked for.
void rth_mirrors_refresh()
{
    s_rthm_scale = s_out_scale;
    s_rthm_wide_w = g_wide_w, s_rthm_wide_off = g_wide_off;
    // A base is taken over only where a surface object exists; a remembered base without one
    // becomes -1 and so counts as free.
    for (int i = 0; i < 4; ++i) s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
    s_rthm_cur = g_wide_cur != 0;
    int32_t a[4] = {0, 0, 0, 0};
    sw_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    for (int i = 0; i < 4; ++i) s_rthm_area[i] = a[i];
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
}

// Copies the stale rectangle row by row from the private VRAM copy to the public one, then empties
// it. The bounds are inclusive, hence the + 1: x0 = 10 and x1 = 13 give 4 pixels, or 8 bytes per
// row.
void rth_pub_stale_copy()
{
    if (!s_pub_stale.valid) return;
    // With either copy absent, or both pointers naming the same array, there is nothing to bring
    // over, and memcpy must not be given overlapping ranges. The rectangle is still emptied below.
    if (s_rth_vram_pub && s_rth_vram_priv && s_rth_vram_pub != s_rth_vram_priv)
        for (int y = s_pub_stale.y0; y <= s_pub_stale.y1; ++y)
            std::memcpy(s_rth_vram_pub + size_t(y) * kVramW + s_pub_stale.x0,
                        s_rth_vram_priv + size_t(y) * kVramW + s_pub_stale.x0,
                        size_t(s_pub_stale.x1 - s_pub_stale.x0 + 1) * 2);
    s_pub_stale = DirtyRect{};
}

} // namespace glr

using namespace glr;

namespace {

// Carries a float through the ring as its bit pattern, so 1.0f travels as 0x3F800000. A numeric
// conversion would lose the fraction and turn 0.5f into 0.
uint32_t fbits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

} // namespace

// Samples the backdrop state at the time of recording, because the emulation thread may have moved
// on to a later primitive when the command runs. RC_PRIM_CLASSIFIED is set even for an untagged
// primitive, which separates "not tagged" from "not looked at" (0). In phase mode the two-bit
// answer sits in bits 2 and 3, so an answer of 2 adds 8.
uint16_t rth_prim_flags()
{
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (g_ws_bd_phase_mode) return uint16_t(RC_PRIM_CLASSIFIED | ((psx_ws_prim_in_backdrop() & 3) << 2));
    return psx_ws_prim_is_tagged() ? uint16_t(RC_PRIM_CLASSIFIED | RC_PRIM_TAGGED) : RC_PRIM_CLASSIFIED;
}

namespace {

// One command of whole words; false when no record could be reserved.
bool record(uint16_t op, uint16_t flags, std::initializer_list<uint32_t> words)
{
    // The size is given in bytes, four per word, so a command of seven words reserves 28.
    auto *p = static_cast<uint32_t *>(rt_cmd_begin(op, flags, uint32_t(words.size() * 4)));
    if (!p) return false;
    for (uint32_t w : words) *p++ = w;
    rt_cmd_commit();
    return true;
}

// Passing through int32_t keeps the sign bits of negative coordinates: -1 becomes 0xFFFFFFFF and
// reads back as -1 when cast to int32_t.
#define U(v) uint32_t(int32_t(v))

// Grows the stale rectangle by one write, with its origin wrapped into the 1024 x 512 VRAM; empty
// sizes add nothing. For x = 1020 and w = 8 the last column would be 1027, so columns 0 to 1023
// are marked, which covers both ends of the wrapped write.
void stale_add(int x, int y, int w, int h)
{
    if (w < 1 || h < 1) return;
    const int x0 = x & 1023, y0 = y & 511;
    const int x1 = x0 + w - 1, y1 = y0 + h - 1;
    // A rectangle that wraps marks the whole width or height.
    rect_add(s_pub_stale, x1 > 1023 ? 0 : x0, y1 > 511 ? 0 : y0, std::min(x1, 1023), std::min(y1, 511));
}

// This doesn't ask which thread is calling; a slot that the render thread may also enter has to
// test that separately, as rtb_get_draw_area does.
bool free_running() { return s_rth_on == 1 && !rt_held(); }

// --- Slots ---

void rtb_init(uint16_t *vram)
{
    // The direct init below replaces state that the render thread uses, so the thread is taken
    // first unless it is off, already held or itself the caller.
    if (s_rth_on == 1 && !rt_on_render_thread() && !rt_held()) gl_rth_acquire("init");
    if (s_rth_on == 1) s_rth_vram_pub = vram;
    s_rth_a0_open = 0;
    GL_BACKEND.init(vram);
    if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
    // While the thread runs free, the renderer, the software rasteriser and the HD texture code
    // are all pointed at the private copy. The three must agree, or they would work on different
    // VRAM contents. This has to follow GL_BACKEND.init, which was given the public array.
    if (s_rth_on == 1 && !rt_held() && s_rth_vram_priv) {
        s_vram = s_rth_vram_priv;
        sw_renderer_rebind_vram(s_rth_vram_priv);
        gpu_hd_textures_bind_vram(s_rth_vram_priv);
    }
}

// The flag tells rtb_vram_transfer_in whether the pixels also stream through the public copy, in
// which case no stale mark is needed. A pending switch to HD native authority is carried out when
// the window closes, not in the middle of an upload.
void rtb_vram_upload_open(int open)
{
    s_rth_a0_open = open != 0;
    if (!open && s_hd_authority_pending) {
        gl_renderer_set_hd_texture_mode(1);
        return;
    }
    // Under HD-texture native authority the CPU copy is the guest's VRAM: the upload streams into
    // the public copy, so the render thread stays held until the window has closed.
    if (open && s_hd_native_authority && free_running()) gl_rth_acquire("hd_upload");
}

// The mirror needs no update here: once the thread is held, free_running is false and rtb_scale
// asks GL_BACKEND directly.
void rtb_set_scale(int scale)
{
    gl_rth_acquire("set_scale");
    GL_BACKEND.set_scale(scale);
}
int rtb_scale(void) { return free_running() ? s_rthm_scale : GL_BACKEND.scale(); }
int rtb_set_texture_filter(int mode)
{
    gl_rth_acquire("texture_filter");
    return GL_BACKEND.set_texture_filter(mode);
}
// This needs no mirror, because rtb_set_texture_filter takes the render thread before it changes
// the value.
int rtb_texture_filter(void) { return GL_BACKEND.texture_filter(); }

// The mode test comes before the packing, as in all recording slots: it may take the render thread
// or queue a widescreen command, and that command has to precede this one.
void rtb_set_semi_transparency(int enabled, int mode)
{
    if (!rth_record_mode()) return GL_BACKEND.set_semi_transparency(enabled, mode);
    record(RC_SEMI_TRANSPARENCY, 0, {U(enabled), U(mode)});
}
void rtb_set_mask_bits(int set, int check)
{
    if (!rth_record_mode()) return GL_BACKEND.set_mask_bits(set, check);
    record(RC_MASK_BITS, 0, {U(set), U(check)});
}
void rtb_set_texture_window(uint32_t window)
{
    if (!rth_record_mode()) return GL_BACKEND.set_texture_window(window);
    record(RC_TEXTURE_WINDOW, 0, {window});
}
void rtb_set_color_modulation(int r, int g, int b, int raw)
{
    if (!rth_record_mode()) return GL_BACKEND.set_color_modulation(r, g, b, raw);
    record(RC_COLOR_MODULATION, 0, {U(r), U(g), U(b), U(raw)});
}
void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!rth_record_mode()) return GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
    record(RC_PRECISE_TRIANGLE, 0, {U(valid), U(x0), U(y0), U(x1), U(y1), U(x2), U(y2)});
}
void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2)
{
    if (!rth_record_mode()) return GL_BACKEND.set_perspective_triangle(valid, w0, w1, w2);
    record(RC_PERSPECTIVE_TRIANGLE, 0, {U(valid), fbits(w0), fbits(w1), fbits(w2)});
}
void rtb_set_dither(int enabled)
{
    if (!rth_record_mode()) return GL_BACKEND.set_dither(enabled);
    record(RC_DITHER, 0, {U(enabled != 0)});
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    if (!rth_record_mode()) return GL_BACKEND.set_depth_triangle(valid, z0, z1, z2);
    record(RC_DEPTH_TRIANGLE, 0, {U(valid), fbits(z0), fbits(z1), fbits(z2)});
}

// A fill carries no primitive flags, unlike the drawing slots below. The 16-bit colour is widened
// to a full word, as every value in these records is.
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c)
{
    if (!rth_record_mode()) return GL_BACKEND.fill_rect(x, y, w, h, c);
    record(RC_FILL, 0, {U(x), U(y), U(w), U(h), c});
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!rth_record_mode()) return GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
    record(RC_COPY, 0, {U(sx), U(sy), U(dx), U(dy), U(w), U(h)});
}

void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c)
{
    if (!rth_record_mode()) return GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    record(RC_FLAT_TRIANGLE, rth_prim_flags(), {U(x0), U(y0), U(x1), U(y1), U(x2), U(y2), c});
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2)
{
    if (!rth_record_mode()) return GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    record(RC_GOURAUD_TRIANGLE, rth_prim_flags(), {U(x0), U(y0), c0, U(x1), U(y1), c1, U(x2), U(y2), c2});
}
// Packs four words per vertex and three shared ones, 15 words or 60 bytes. The order is the format
// that the executing side unpacks, so a change here needs the same change there.
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    if (!rth_record_mode())
        return GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                                 texpage);
    record(RC_TEXTURED_TRIANGLE, rth_prim_flags(),
           {U(x0), U(y0), U(u0), U(v0), U(x1), U(y1), U(u1), U(v1), U(x2), U(y2), U(u2), U(v2), clut_x, clut_y,
            texpage});
}
// Packs five words per vertex, position, texture coordinates and colour, then four shared ones: 19
// words or 76 bytes.
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw)
{
    if (!rth_record_mode())
        return GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                        clut_x, clut_y, texpage, raw);
    record(RC_SHADED_TEXTURED_TRIANGLE, rth_prim_flags(),
           {U(x0), U(y0), U(u0), U(v0), c0, U(x1), U(y1), U(u1), U(v1), c1, U(x2), U(y2), U(u2), U(v2), c2, clut_x,
            clut_y, texpage, U(raw)});
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c)
{
    if (!rth_record_mode()) return GL_BACKEND.draw_flat_rect(x, y, w, h, c);
    record(RC_FLAT_RECT, rth_prim_flags(), {U(x), U(y), U(w), U(h), c});
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage)
{
    if (!rth_record_mode()) return GL_BACKEND.draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    record(RC_TEXTURED_RECT, rth_prim_flags(), {U(x), U(y), U(w), U(h), U(u), U(v), clut_x, clut_y, texpage});
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage)
{
    if (!rth_record_mode())
        return GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    record(RC_TEXTURED_RECT_SCALED, rth_prim_flags(),
           {U(x), U(y), U(w), U(h), U(u0), U(v0), U(u1), U(v1), clut_x, clut_y, texpage});
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c)
{
    if (!rth_record_mode()) return GL_BACKEND.draw_line(x0, y0, x1, y1, c);
    record(RC_LINE, rth_prim_flags(), {U(x0), U(y0), U(x1), U(y1), c});
}
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    if (!rth_record_mode()) return GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
    record(RC_SHADED_LINE, rth_prim_flags(), {U(x0), U(y0), c0, U(x1), U(y1), c1});
}

// The picture must be in dst when this returns, so the call can't be queued.
int rtb_render_display(uint32_t *dst, int pitch, int x, int y, int w, int h)
{
    gl_rth_acquire("render_display");
    return GL_BACKEND.render_display(dst, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t *dst, int pitch, int x, int y, int w, int h)
{
    gl_rth_acquire("render_display_hires");
    return GL_BACKEND.render_display_hires(dst, pitch, x, y, w, h);
}

// The queued pixel reaches only the render thread's VRAM, which leaves the public copy behind at
// that spot. The mark is made only when the command was really recorded.
void rtb_vram_write(int x, int y, uint16_t value)
{
    if (!rth_record_mode()) return GL_BACKEND.vram_write(x, y, value);
    if (record(RC_VRAM_WRITE, 0, {U(x), U(y), value})) stale_add(x, y, 1, 1);
}
// Queued draws, fills or copies may still change this pixel, so the thread is taken before the
// read.
uint16_t rtb_vram_read(int x, int y)
{
    gl_rth_acquire("vram_read");
    return GL_BACKEND.vram_read(x, y);
}
// The pixels are copied into the command itself, after a 16-byte header of four words, so the
// caller may reuse its buffer at once. A 64 x 32 transfer has 2048 pixels and needs 16 + 4096 =
// 4112 bytes. An empty size or null pixels gives n = 0 and a command of the header alone.
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels)
{
    if (!rth_record_mode()) return GL_BACKEND.vram_transfer_in(x, y, w, h, pixels);
    const uint32_t n = (w > 0 && h > 0 && pixels) ? uint32_t(w) * uint32_t(h) : 0;
    auto *p = static_cast<uint32_t *>(rt_cmd_begin(RC_VRAM_TRANSFER_IN, 0, 16 + 2 * n));
    // When the ring can't reserve a record of this size, the thread is taken and the transfer runs
    // directly from the caller's buffer.
    if (!p) {
        gl_rth_acquire("oversize_upload");
        return GL_BACKEND.vram_transfer_in(x, y, w, h, pixels);
    }
    p[0] = U(x), p[1] = U(y), p[2] = U(w), p[3] = U(h);
    if (n) std::memcpy(p + 4, pixels, size_t(n) * 2);
    rt_cmd_commit();
    // A transfer outside an upload window did not stream through the GPU core's VRAM.
    if (!s_rth_a0_open) stale_add(x, y, w, h);
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t *out)
{
    gl_rth_acquire("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, out);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2)
{
    if (!rth_record_mode()) return GL_BACKEND.set_draw_area(x1, y1, x2, y2);
    // The mirror changes together with the recording, so a rtb_get_draw_area right after this call
    // sees the new area although the command has not run yet.
    s_rthm_area[0] = x1, s_rthm_area[1] = y1, s_rthm_area[2] = x2, s_rthm_area[3] = y2;
    record(RC_DRAW_AREA, 0, {U(x1), U(y1), U(x2), U(y2)});
}
void rtb_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2)
{
    // The render thread has to see the area of the commands it has executed; the mirror may
    // already hold a later one.
    if (!free_running() || rt_on_render_thread()) return GL_BACKEND.get_draw_area(x1, y1, x2, y2);
    *x1 = s_rthm_area[0], *y1 = s_rthm_area[1], *x2 = s_rthm_area[2], *y2 = s_rthm_area[3];
}
void rtb_set_draw_offset(int x, int y)
{
    if (!rth_record_mode()) return GL_BACKEND.set_draw_offset(x, y);
    record(RC_DRAW_OFFSET, 0, {U(x), U(y)});
}

// --- Native-wide surfaces: the mirror follows the allocation rule of the surfaces ---

int mirror_scale() { return std::max(s_rthm_scale, s_alloc_scale); }
// Predicts whether the GPU can hold a native-wide surface: both the scaled width and the scaled
// 512 lines must stay within s_gl_max_dim, and a limit of 0 or less counts as no limit. At scale 8
// a width of 640 needs 5120, so a limit of 4096 fails and 16384 passes.
bool wide_fits()
{
    const int S = mirror_scale();
    return s_gl_max_dim <= 0 || (s_gl_max_dim >= s_rthm_wide_w * S && s_gl_max_dim >= S * 512);
}
// Answers the lowest of the four slots that holds no base, or -1 when all are taken.
int mirror_free_slot()
{
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] < 0) return i;
    return -1;
}
bool mirrored(int base)
{
    for (int b : s_rthm_base)
        if (b == base) return true;
    return false;
}

void rtb_wide_configure(int width, int offset)
{
    if (!rth_record_mode()) {
        // The wide entries of the direct table may be null, so each is tested before it is called.
        if (GL_BACKEND.wide_configure) GL_BACKEND.wide_configure(width, offset);
        return;
    }
    if (s_raster_ok) {
        // A new width drops all mirrored surfaces and the current target, while a changed offset
        // alone keeps them: going from 640 to 704 empties the four slots, and 640 again with
        // another offset does not.
        if (width <= 0 || width != s_rthm_wide_w) {
            for (int &b : s_rthm_base) b = -1;
            s_rthm_cur = false;
        }
        // A width of 0 or less switches the mirror off, stored as width 0 with offset 0.
        s_rthm_wide_w = std::max(width, 0);
        s_rthm_wide_off = width > 0 ? offset : 0;
    }
    record(RC_WIDE_CONFIGURE, 0, {U(width), U(offset)});
}
void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (!rth_record_mode()) {
        if (GL_BACKEND.wide_set_view) GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right);
        return;
    }
    record(RC_WIDE_SET_VIEW, 0, {U(enabled), U(shift), U(pad_left), U(pad_right)});
}
void rtb_wide_set_target(int base)
{
    if (!rth_record_mode()) {
        if (GL_BACKEND.wide_set_target) GL_BACKEND.wide_set_target(base);
        return;
    }
    if (s_raster_ok) {
        // A known base becomes current at once. An unknown one needs a surface that fits and a
        // free slot; failing either, no wide target is current afterwards, and the bases already
        // held stay.
        if (s_rthm_wide_w > 0 && mirrored(base)) {
            s_rthm_cur = true;
        } else if (!wide_fits()) {
            s_rthm_cur = false;
        } else {
            const int slot = mirror_free_slot();
            if (slot >= 0) s_rthm_base[slot] = base;
            s_rthm_cur = slot >= 0;
        }
    }
    record(RC_WIDE_SET_TARGET, 0, {U(base)});
}
void rtb_wide_disable_target(void)
{
    if (!rth_record_mode()) {
        if (GL_BACKEND.wide_disable_target) GL_BACKEND.wide_disable_target();
        return;
    }
    if (s_raster_ok) s_rthm_cur = false;
    record(RC_WIDE_DISABLE_TARGET, 0, {0});
}
// Follows the surface that a clear may create, without making it the current target. Nothing is
// added when the width is 0, the ablation mode is 1, the margins to be cleared have no width, the
// base is already known, or no surface can be had.
void mirror_clear_base(int base, bool margins)
{
    if (!s_raster_ok || s_rthm_wide_w <= 0 || gl_renderer_get_ws_ablate() == 1) return;
    if (margins && s_rthm_wide_off <= 0) return;
    if (mirrored(base) || !wide_fits()) return;
    const int slot = mirror_free_slot();
    if (slot >= 0) s_rthm_base[slot] = base;
}
void rtb_wide_clear(int base, int y, int h, uint16_t c)
{
    if (!rth_record_mode()) {
        if (GL_BACKEND.wide_clear) GL_BACKEND.wide_clear(base, y, h, c);
        return;
    }
    mirror_clear_base(base, false);
    record(RC_WIDE_CLEAR, 0, {U(base), U(y), U(h), c});
}
void rtb_wide_clear_margins(int base, int y, int h, uint16_t c, int flags)
{
    if (!rth_record_mode()) {
        if (GL_BACKEND.wide_clear_margins) GL_BACKEND.wide_clear_margins(base, y, h, c, flags);
        return;
    }
    mirror_clear_base(base, true);
    record(RC_WIDE_CLEAR_MARGINS, 0, {U(base), U(y), U(h), c, U(flags)});
}
int rtb_render_wide_display(uint32_t *dst, int pitch, int base, int y, int h)
{
    gl_rth_acquire("render_wide_display");
    // A direct table without this entry answers 0, after the thread has been taken.
    return GL_BACKEND.render_wide_display ? GL_BACKEND.render_wide_display(dst, pitch, base, y, h) : 0;
}
int rtb_wide_dump_full(uint32_t *dst, int capacity, int32_t *w, int32_t *h, int base)
{
    gl_rth_acquire("wide_dump_full");
    return GL_BACKEND.wide_dump_full ? GL_BACKEND.wide_dump_full(dst, capacity, w, h, base) : 0;
}

void rtb_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f)
{
    if (!rth_record_mode()) return gl_rth_hd_note_exec(kind, a, b, c, d, e, f);
    record(RC_HD_NOTE, 0, {U(kind), U(a), U(b), U(c), U(d), U(e), U(f)});
}

#undef U

} // namespace

// Hands a note to the HD texture code, on the render thread when recorded and otherwise on the
// caller's. The meaning of a to f depends on the kind: for HD_NOTE_COPY_BEGIN, e and f are passed
// ahead of a to d. A kind not listed invalidates the rectangle a to d.
void gl_rth_hd_note_exec(int kind, int a, int b, int c, int d, int e, int f)
{
    switch (kind) {
    case HD_NOTE_UPLOAD_STORED: gpu_hd_textures_track_upload(a, b, c, d); break;
    case HD_NOTE_UPLOAD_BEGIN: gpu_hd_textures_begin_upload(a, b, c, d); break;
    case HD_NOTE_COPY_BEGIN: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
    case HD_NOTE_COPY_END: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(a, b, c, d); break;
    }
}

// Answers 1 when the caller should record. It has side effects, so call it before reserving a
// command of your own: it may queue RC_WIDESCREEN_MODE first.
int rth_record_mode()
{
    if (s_rth_on != 1 || rt_on_render_thread() || rt_held()) return 0;
    // While the display is in 24-bit depth nothing is recorded: the thread is taken and the caller
    // uses the direct entry.
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    // Without a native-wide width the three widescreen modes are not sent, so the comparison below
    // is skipped.
    if (s_rthm_wide_w <= 0) return 1;
    const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0, vp = gpu_ws_netplay_local_viewport_width(),
              full = gpu_ws_background_requires_full_composite() ? 1 : 0;
    // The modes travel only when one of them changed, and always as a set of three, so later
    // commands run under the values that held when they were recorded.
    if (flat != s_rthe_flat_bd || vp != s_rthe_vp_w || full != s_rthe_bg_full) {
        s_rthe_flat_bd = flat, s_rthe_vp_w = vp, s_rthe_bg_full = full;
        record(RC_WIDESCREEN_MODE, 0, {uint32_t(flat), uint32_t(vp), uint32_t(full)});
    }
    return 1;
}

// Filled by position, so the order must match the members of RendererBackend. Entries with the
// same signature, such as rtb_set_scale and rtb_wide_set_target, could be swapped without any
// compile error.
extern "C" const RendererBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
};

// The adjusted copy is built on the first call and lives until the program ends, so every caller
// gets the same pointer. GL_RT_BACKEND itself stays unchanged.
const RendererBackend *gl_rt_backend_table()
{
    // The native-wide slots stay empty where the direct table has none, so the facade reports the
    // same abilities whichever table it holds.
    static const RendererBackend table = [] {
        RendererBackend t = GL_RT_BACKEND;
        if (!GL_BACKEND.wide_configure) t.wide_configure = nullptr;
        if (!GL_BACKEND.wide_set_view) t.wide_set_view = nullptr;
        if (!GL_BACKEND.wide_set_target) t.wide_set_target = nullptr;
        if (!GL_BACKEND.wide_disable_target) t.wide_disable_target = nullptr;
        if (!GL_BACKEND.wide_clear) t.wide_clear = nullptr;
        if (!GL_BACKEND.wide_clear_margins) t.wide_clear_margins = nullptr;
        if (!GL_BACKEND.render_wide_display) t.render_wide_display = nullptr;
        if (!GL_BACKEND.wide_dump_full) t.wide_dump_full = nullptr;
        return t;
    }();
    return &table;
}
