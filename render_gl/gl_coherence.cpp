// OpenGL renderer: CPU/GPU VRAM coherence.
//
// VRAM exists twice while the pipeline runs: the CPU copy (the GPU core's array, which GPUREAD,
// display conversion, screenshots and save states read) and the GPU copy (the high-resolution
// surface at scale S and the raw 16-bit texture). Coherence is lazy in both directions:
// - CPU writes land in the CPU copy at once (through the software rasteriser) and are queued as at
//   most 16 merged rectangles, uploaded before the GPU next draws, packs, presents or is read;
// - GPU drawing grows the pack rectangle (the raw texture lacks it) and the read-back rectangle (the
//   CPU copy lacks it). Packing turns the surface back into 16-bit words in the raw texture, which
//   textured drawing samples; read-back copies the raw texture into the CPU copy, only when the
//   CPU copy is about to be read.
// In dual-raster mode, under HD-texture native authority and while 24-bit FMV frames are shown
// (upload skipping) the software rasteriser draws into the CPU copy as well and nothing is read
// back. The HD texture session asks for HD-texture native authority while it replaces or dumps
// textures, so the packs hash, and replacements are drawn against, exactly the native pixels.
//
// Also the coherence event ring (65,536 events) and the diagnostics that compare or peek at the
// GPU copy. Runs on the thread that holds the context.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_fg.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_rth.h"

#include "content/hd_textures.h"

#include "core/host_hooks.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/sw_raster.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace glr {

DirtyRect s_up_rects[16];
int s_up_nrects = 0;
DirtyRect s_pack_dirty{}, s_cpu_dirty{}, s_stencil_stale{}, s_d24_skip_fb{};
bool s_gpu_dirty = false, s_stencil_valid = true, s_cpu_auth_dual = false, s_hd_native_authority = false,
     s_hd_authority_pending = false, s_depth24_skip_up = false;

namespace {

CoherenceEvent s_coh_ring[65536];
uint64_t s_coh_seq = 0;
RuntimeUploadDiag s_rt_up_diag{};
int s_perf_diag = -1;

// The raw upload under HD authority through a pixel-unpack buffer (PSX_GL_PBO_UPLOAD, read once).
int s_pbo_switch = -1;
GLuint s_raw_pbo = 0;

bool pbo_wanted()
{
    if (s_pbo_switch < 0) {
        const char *v = std::getenv("PSX_GL_PBO_UPLOAD");
        s_pbo_switch = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_pbo_switch == 1;
}

bool perf_diag()
{
    if (s_perf_diag < 0) {
        const char *v = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_perf_diag = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_perf_diag == 1;
}

uint64_t ticks()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool inside(const DirtyRect &a, const DirtyRect &b) // a inside b
{
    return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}

void set_stencil_pass(int ref, int stp_pass, const BlitUniforms &u)
{
    glStencilFunc(GL_ALWAYS, ref, 1);
    if (u.stp_pass >= 0) glUniform1i(u.stp_pass, stp_pass);
}

} // namespace

void coh_event(int kind, int x0, int y0, int x1, int y1)
{
    CoherenceEvent &e = s_coh_ring[s_coh_seq & 65535];
    e.frame = uint32_t(s_frame_count);
    e.kind = uint8_t(kind);
    e.x0 = int16_t(x0), e.y0 = int16_t(y0), e.x1 = int16_t(x1), e.y1 = int16_t(y1);
    ++s_coh_seq;
}

bool cpu_authority() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

// A generated frame is drawn on the GPU alone: the CPU copy keeps the guest's picture.
bool software_twin_wanted() { return !fg_drawing() && (!s_raster_ok || cpu_authority()); }

void tracker_book_save(TrackerBook &b)
{
    b.cpu_dirty = s_cpu_dirty, b.pack_dirty = s_pack_dirty, b.stencil_stale = s_stencil_stale;
    std::copy(std::begin(s_up_rects), std::end(s_up_rects), std::begin(b.up_rects));
    b.up_nrects = s_up_nrects;
    b.stencil_valid = s_stencil_valid, b.gpu_dirty = s_gpu_dirty;
    present_book_save(b.present);
}

void tracker_book_restore(const TrackerBook &b)
{
    s_cpu_dirty = b.cpu_dirty, s_pack_dirty = b.pack_dirty, s_stencil_stale = b.stencil_stale;
    std::copy(std::begin(b.up_rects), std::end(b.up_rects), std::begin(s_up_rects));
    s_up_nrects = b.up_nrects;
    s_stencil_valid = b.stencil_valid, s_gpu_dirty = b.gpu_dirty;
    present_book_restore(b.present);
}

void rect_add(DirtyRect &r, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, kVramW - 1), y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    if (r.valid) {
        r.x0 = std::min(r.x0, x0), r.y0 = std::min(r.y0, y0);
        r.x1 = std::max(r.x1, x1), r.y1 = std::max(r.y1, y1);
    } else {
        r = DirtyRect{x0, y0, x1, y1, 1};
    }
}

void coherence_shutdown()
{
    if (s_raw_pbo && s_ctx) glDeleteBuffers(1, &s_raw_pbo);
    s_raw_pbo = 0;
}

void pbo_switch_reset_for_tests() { s_pbo_switch = -1; }
GLuint raw_upload_buffer() { return s_raw_pbo; }

void coherence_reset()
{
    s_raw_pbo = 0; // a new context: the name of the last one's buffer means nothing
    s_up_nrects = 0;
    s_pack_dirty = s_cpu_dirty = s_stencil_stale = s_d24_skip_fb = DirtyRect{};
    s_gpu_dirty = false;
    s_stencil_valid = true;
    s_depth24_skip_up = false;
}

void up_add(int x0, int y0, int x1, int y1)
{
    if (x1 < x0 || y1 < y0) return;
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    const DirtyRect n{x0, y0, x1, y1, 1};
    for (int i = 0; i < s_up_nrects; ++i) {
        DirtyRect &e = s_up_rects[i];
        if (inside(n, e)) return;
        if (inside(e, n)) {
            e = n;
            return;
        }
        if (e.y0 == y0 && e.y1 == y1 && x1 + 1 >= e.x0 && e.x1 >= x0 - 1) {
            e.x0 = std::min(e.x0, x0), e.x1 = std::max(e.x1, x1);
            return;
        }
        if (e.x0 == x0 && e.x1 == x1 && y1 + 1 >= e.y0 && e.y1 >= y0 - 1) {
            e.y0 = std::min(e.y0, y0), e.y1 = std::max(e.y1, y1);
            return;
        }
    }
    if (s_up_nrects < 16) {
        s_up_rects[s_up_nrects++] = n;
        return;
    }
    if (s_raster_ok) {
        flush_cpu_upload();
        s_up_rects[s_up_nrects++] = n;
        return;
    }
    DirtyRect box = n;
    for (int i = 0; i < 16; ++i) {
        box.x0 = std::min(box.x0, s_up_rects[i].x0), box.y0 = std::min(box.y0, s_up_rects[i].y0);
        box.x1 = std::max(box.x1, s_up_rects[i].x1), box.y1 = std::max(box.y1, s_up_rects[i].y1);
    }
    s_up_rects[0] = box;
    s_up_nrects = 1;
}

void up_add_transfer(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    const int xs = x & 1023, ys = y & 511;
    const int ws = std::min(w, 1024), hs = std::min(h, 512);
    const int w1 = std::min(ws, 1024 - xs), h1 = std::min(hs, 512 - ys);
    up_add(xs, ys, xs + w1 - 1, ys + h1 - 1);
    const bool wrap_x = xs + ws > 1024, wrap_y = ys + hs > 512;
    if (wrap_x) up_add(0, ys, xs + ws - 1025, ys + h1 - 1);
    if (wrap_y) {
        up_add(xs, 0, xs + w1 - 1, ys + hs - 513);
        if (wrap_x) up_add(0, 0, xs + ws - 1025, ys + hs - 513);
    }
}

void flush_cpu_upload()
{
    if (s_up_nrects == 0 || !s_raster_ok || !s_vram) return;
    const bool diag = perf_diag();
    if (diag) {
        ++s_rt_up_diag.flushes;
        s_rt_up_diag.rects += uint64_t(s_up_nrects);
    }
    flush_batches();
    hiw_flush_queue(); // queued window draws sample the raw texture as it is before the upload
    DirtyRect rects[16];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(DirtyRect) * size_t(n));
    s_up_nrects = 0;

    glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < n; ++i) {
        const DirtyRect &r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_event(1, r.x0, r.y0, r.x1, r.y1);
        present_dirty_rect(r.x0, r.y0, r.x1, r.y1, 1);
        const uint64_t t0 = diag ? ticks() : 0;
        for (int y = 0; y < h; ++y) {
            const uint16_t *src = s_vram + size_t(r.y0 + y) * kVramW + r.x0;
            uint8_t *dst = s_conv + size_t(y) * size_t(w) * 4;
            for (int x = 0; x < w; ++x) {
                const uint16_t p = src[x];
                dst[4 * x] = uint8_t((p & 31) << 3);
                dst[4 * x + 1] = uint8_t(((p >> 5) & 31) << 3);
                dst[4 * x + 2] = uint8_t(((p >> 10) & 31) << 3);
                dst[4 * x + 3] = (p & 0x8000) ? 255 : 0;
            }
        }
        const uint64_t t1 = diag ? ticks() : 0;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, kVramW);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + size_t(r.y0) * kVramW + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (diag) {
            s_rt_up_diag.texels += uint64_t(w) * uint64_t(h);
            s_rt_up_diag.convert_ticks += t1 - t0;
            s_rt_up_diag.upload_ticks += ticks() - t1;
        }
    }

    // Blit the staged colours into the surface, two stencil passes per rectangle so that stencil
    // bit 0 ends up equal to each pixel's mask bit.
    const uint64_t tb = diag ? ticks() : 0;
    const int S = s_hr_scale;
    bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    blit_begin(s_blit_prog, u_blit, s_up_tex, 0, S, 0, 0);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const DirtyRect &r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        glScissor(r.x0 * S, r.y0 * S, w * S, h * S);
        const float x0 = float(r.x0), y0 = float(r.y0), x1 = float(r.x1 + 1), y1 = float(r.y1 + 1);
        const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        set_stencil_pass(0, 1, u_blit);
        draw_arrays(GL_TRIANGLES, 0, 6);
        set_stencil_pass(1, 2, u_blit);
        draw_arrays(GL_TRIANGLES, 0, 6);
    }
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    bind_fb(GL_FRAMEBUFFER, 0);
    hiw_upload(rects, n);
    if (diag) s_rt_up_diag.blit_ticks += ticks() - tb;
}

void pack_flush()
{
    // While a generated frame is drawn the raw surface keeps the guest's VRAM.
    if (!s_raster_ok || !s_pack_dirty.valid || fg_drawing()) return;
    hiw_flush_queue();
    const DirtyRect r = s_pack_dirty;
    coh_event(6, r.x0, r.y0, r.x1, r.y1);
    s_pack_dirty.valid = 0;
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (s_hd_native_authority) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, kVramW);
        const uint16_t *src = s_vram + size_t(r.y0) * kVramW + r.x0;
        if (pbo_wanted() && !s_raw_pbo) glGenBuffers(1, &s_raw_pbo);
        if (s_raw_pbo) {
            // The rows from the first pixel of the rectangle to the last, VRAM rows apart; the
            // driver may copy them out of the buffer after the call returns.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size_t(h - 1) * kVramW * 2 + size_t(w) * 2), src,
                         GL_STREAM_DRAW);
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, src);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return;
    }
    bind_fb(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, kVramW, kVramH);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(s_pack_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    if (u_pack_hr >= 0) glUniform1i(u_pack_hr, 0);
    if (u_pack_scale >= 0) glUniform1i(u_pack_scale, s_hr_scale);
    glBindVertexArray(s_empty_vao);
    draw_arrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_FRAMEBUFFER, 0);
}

void ensure_cpu()
{
    if (!s_raster_ok || !s_gpu_dirty || on_render_thread()) return;
    // During a netplay match the CPU copy is drawn by the software rasteriser and is what peers agree
    // on: nothing is read back.
    if (cpu_authority() || psx_host_netplay_active()) {
        s_gpu_dirty = false;
        s_cpu_dirty = DirtyRect{};
        return;
    }
    flush_batches();
    flush_cpu_upload();
    pack_flush();
    const DirtyRect r = s_cpu_dirty.valid ? s_cpu_dirty : DirtyRect{0, 0, kVramW - 1, kVramH - 1, 1};
    bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, kVramW);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + size_t(r.y0) * kVramW + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    s_gpu_dirty = false;
    s_cpu_dirty = DirtyRect{};
    coh_event(7, r.x0, r.y0, r.x1, r.y1);
}

void depth24_mark_scanout_band()
{
    if (on_render_thread() || !gpu_display_is_depth24()) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int dx = d.x & 1023, dy = d.y & 511;
    const int vw = std::max((d.width * 3 + 1) / 2, 8), vh = std::max(d.visible_height, 1);
    rect_add(s_d24_skip_fb, dx, dy, std::min(dx + vw - 1, 1023), std::min(dy + vh - 1, 511));
}

void depth24_upload_policy()
{
    if (!s_raster_ok) return;
    const bool d = on_render_thread() ? false : gpu_display_is_depth24() != 0;
    if (!s_depth24_skip_up && d) {
        ensure_cpu();
        s_up_nrects = 0;
        s_d24_skip_fb = DirtyRect{};
    } else if (s_depth24_skip_up && !d) {
        s_depth24_skip_up = false;
        if (s_d24_skip_fb.valid) {
            const DirtyRect b = s_d24_skip_fb;
            flush_batches();
            const int S = s_hr_scale, w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
            bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
            glEnable(GL_SCISSOR_TEST);
            glScissor(b.x0 * S, b.y0 * S, w * S, h * S);
            glClearColor(0, 0, 0, 0);
            glStencilMask(255);
            glClearStencil(0);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            bind_fb(GL_FRAMEBUFFER, s_raw_fbo);
            glScissor(b.x0, b.y0, w, h);
            static const GLuint zero[4] = {0, 0, 0, 0};
            glClearBufferuiv(GL_COLOR, 0, zero);
            glDisable(GL_SCISSOR_TEST);
            bind_fb(GL_FRAMEBUFFER, 0);
            hiw_clear_rect(b.x0, b.y0, w, h, 0, 0, 0);
            rect_add(s_pack_dirty, b.x0, b.y0, b.x1, b.y1);
            if (!s_cpu_auth_dual && !s_hd_native_authority) {
                rect_add(s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
                s_gpu_dirty = true;
            }
            present_dirty_rect(b.x0, b.y0, b.x1, b.y1, 1);
            s_d24_skip_fb = DirtyRect{};
        }
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
    s_depth24_skip_up = d;
}

} // namespace glr

using namespace glr;

extern "C" {

void glb_vram_write(int x, int y, uint16_t value)
{
    if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
    const int xs = x & 1023, ys = y & 511;
    depth24_upload_policy();
    sw_vram_write(x, y, value);
    up_add(xs, ys, xs, ys);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels)
{
    if (pass_refuse_write("upload", x & 1023, y & 511, w, h)) return;
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s_depth24_skip_up || on_render_thread()) {
        up_add_transfer(x, y, w, h);
    } else if (w > 0 && h > 0) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        const int xs = x & 1023, ys = y & 511;
        const int dx = d.x & 1023, dy = d.y & 511;
        const int vw = std::max((d.width * 3 + 1) / 2, 8), vh = std::max(d.visible_height, 1);
        const bool overlaps = ys < dy + vh && dy < ys + h && dx < xs + w && xs < dx + vw;
        const bool fmv = gpu_display_is_depth24() && (w > 256 || h > 256) && overlaps &&
                         ((vh - 8 <= h && h <= vh + 16 && w >= (3 * vw) / 4) || w * h >= (vw * vh) / 2);
        if (fmv) {
            if (w > 1023 && h > 511) {
                up_add_transfer(x, y, w, h);
                s_d24_skip_fb = DirtyRect{};
            }
            depth24_mark_scanout_band();
        } else {
            up_add_transfer(x, y, w, h);
        }
    }
    coh_event(9, x, y, x + w - 1, y + h - 1);
}

uint16_t glb_vram_read(int x, int y)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t *out)
{
    depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

int glb_render_display(uint32_t *dst, int pitch, int x, int y, int w, int h)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(dst, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t *dst, int pitch, int x, int y, int w, int h)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(dst, pitch, x, y, w, h);
}

void glb_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2) { sw_get_draw_area(x1, y1, x2, y2); }

void gl_renderer_sync_cpu(void)
{
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

void gl_renderer_flush_cpu_uploads(void)
{
    gl_rth_acquire("flush_cpu_uploads");
    flush_batches();
    flush_cpu_upload();
}

int gl_renderer_restage_vram_after_savestate(void)
{
    gl_rth_acquire("restage");
    gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return 0;
    s_up_nrects = 0;
    s_d24_skip_fb = DirtyRect{};
    s_depth24_skip_up = false;
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    if (!on_render_thread() && gpu_display_is_depth24()) {
        s_depth24_skip_up = true;
        depth24_mark_scanout_band();
    }
    if (s_cpu_auth_dual || s_hd_native_authority) {
        s_gpu_dirty = false;
        s_cpu_dirty = DirtyRect{};
        return 1;
    }
    return 0;
}

int gl_renderer_set_cpu_auth_dual(int on)
{
    gl_rth_acquire("cpu_auth_dual");
    s_cpu_auth_dual = on != 0;
    if (s_cpu_auth_dual) {
        s_gpu_dirty = false;
        s_cpu_dirty = DirtyRect{};
    }
    return s_cpu_auth_dual ? 1 : 0;
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual ? 1 : 0; }

void gl_renderer_set_hd_texture_mode(int on)
{
    // Frame generation keeps its recorded pictures on the render thread alone, and a start of the
    // render thread begins them afresh. Taking the render thread here (or the earlier take that
    // holds it) makes it give up its context, which starts that history afresh at its next
    // present, so nothing recorded under the other authority is used after the switch.
    gl_rth_acquire("set_hd_texture_mode");
    s_hd_authority_pending = false;
    const bool want = on != 0;
    // A CPU-to-VRAM transfer open in the recording backend finishes on the copies it began on:
    // the recording backend switches when the transfer closes (or when it is initialised again).
    if (want && !s_hd_native_authority && s_raster_ok && s_rth_on == 1 && s_rth_a0_open) {
        s_hd_authority_pending = true;
        return;
    }
    if (want == s_hd_native_authority) return;
    if (s_raster_ok) {
        flush_batches();
        flush_cpu_upload();
        hiw_flush_queue();
        if (!want) {
            gl_renderer_restage_vram_after_savestate();
            s_hd_native_authority = false;
        } else {
            ensure_cpu();
            s_hd_native_authority = true;
        }
    } else {
        s_hd_native_authority = want;
    }
    if (want) {
        s_selected_bank_tex = 0;
        s_selected_bank_live_clut = false;
    }
    s_gpu_dirty = false;
    s_cpu_dirty = DirtyRect{};
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t *out)
{
    gl_rth_acquire("fbo_peek");
    if (!s_raster_ok || !s_ctx || !vram_rect_in_range(x, y, w, h) || !out) return 0;
    flush_batches();
    flush_cpu_upload();
    rect_add(s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_event(10, x, y, x + w - 1, y + h - 1);
    bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// While the render thread records, the read is queued behind the drawing recorded so far and fills
// the caller's buffer when the render thread gets there.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t *out)
{
    if (rth_record_mode()) {
        if (!out || !vram_rect_in_range(x, y, w, h)) return 0;
        auto *p = static_cast<int32_t *>(rt_cmd_begin(RC_FBO_PEEK, 0, 24));
        if (p) {
            const uint64_t dst = uint64_t(uintptr_t(out));
            p[0] = x, p[1] = y, p[2] = w, p[3] = h;
            std::memcpy(p + 4, &dst, 8);
            rt_cmd_commit();
            return 1;
        }
    }
    return gl_renderer_fbo_peek(x, y, w, h, out);
}

int gl_renderer_vram_diff(uint32_t *count, int32_t box[4], int32_t positions[16], uint16_t pairs[16])
{
    gl_rth_acquire("vram_diff");
    if (!s_raster_ok || !s_ctx) return 0;
    std::vector<uint16_t> gpu;
    try {
        gpu.resize(size_t(kVramW) * kVramH);
    } catch (...) {
        return 0;
    }
    flush_batches();
    flush_cpu_upload();
    rect_add(s_pack_dirty, 0, 0, kVramW - 1, kVramH - 1);
    pack_flush();
    coh_event(11, 0, 0, kVramW - 1, kVramH - 1);
    bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    uint32_t n = 0;
    int samples = 0;
    int32_t b[4] = {1024, 512, -1, -1};
    for (int y = 0; y < kVramH; ++y)
        for (int x = 0; x < kVramW; ++x) {
            const uint16_t g = gpu[size_t(y) * kVramW + x], c = s_vram[size_t(y) * kVramW + x];
            if (g == c) continue;
            ++n;
            b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
            if (n % 977 == 1 && samples < 8) {
                if (positions) positions[2 * samples] = x, positions[2 * samples + 1] = y;
                if (pairs) pairs[2 * samples] = g, pairs[2 * samples + 1] = c;
                ++samples;
            }
        }
    if (count) *count = n;
    if (box) std::memcpy(box, b, sizeof b);
    return samples + 1;
}

void gl_renderer_diag(int *gpu_dirty, int upload[5], int pack[5])
{
    gl_rth_acquire("diag");
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty ? 1 : 0;
    if (upload) {
        upload[0] = s_up_nrects;
        upload[1] = upload[2] = upload[3] = upload[4] = 0;
        for (int i = 0; i < s_up_nrects; ++i) {
            const DirtyRect &r = s_up_rects[i];
            upload[1] = i ? std::min(upload[1], r.x0) : r.x0;
            upload[2] = i ? std::min(upload[2], r.y0) : r.y0;
            upload[3] = i ? std::max(upload[3], r.x1) : r.x1;
            upload[4] = i ? std::max(upload[4], r.y1) : r.y1;
        }
    }
    if (pack) {
        pack[0] = s_pack_dirty.valid;
        pack[1] = s_pack_dirty.x0, pack[2] = s_pack_dirty.y0, pack[3] = s_pack_dirty.x1, pack[4] = s_pack_dirty.y1;
    }
}

uint64_t gl_renderer_coh_total(void)
{
    gl_rth_acquire("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t seq, CoherenceEvent *out)
{
    gl_rth_acquire("coh_get");
    if (seq >= s_coh_seq || s_coh_seq - seq > 65536 || !out) return 0;
    *out = s_coh_ring[seq & 65535];
    return 1;
}

void gl_renderer_runtime_diag(RuntimeUploadDiag *out)
{
    if (out) *out = s_rt_up_diag;
}

} // extern "C"
