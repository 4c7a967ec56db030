// OpenGL renderer: presentation. The present paths that turn what the guest displays into the
// window picture (the displayed rectangle of the high-resolution surface, or of the
// high-resolution window's tile that holds it, a CPU-built picture, a blank window, the held last
// picture), the letterbox rule, the present program's set-up and the
// presentation settings, the skip test over a dirty map of 16 x 16 VRAM tiles, the present ring and
// probes, the high-resolution read-back of the displayed area, and the end of every present: the
// on-screen overlays, screenshots (single shots and bursts, written by the one PNG writer), the
// swap (timed for dynamic resolution's host ledger) and a pending dynamic-resolution step.
//
// The VRAM present runs the post-effect stages (gl_postfx.cpp) on the image rectangle before the
// overlays, and tells them which surface the picture came from, for the glow mask.
//
// The native-wide path shows the native-wide surface of the displayed frame buffer (its centre
// refreshed from the high-resolution surface on the fast path) at the display aspect.
//
// Frame generation takes part at both ends: a real picture it holds back is swapped into its
// real-picture framebuffer instead of the window, and its in-between frames come through these
// same paths (VRAM or native-wide) from the surfaces that stand in for the renderer's while it
// draws them (gl_fg_rt.cpp).
//
// Runs on the thread that holds the context: the emulation thread, or the render thread for the
// presents recorded while it runs free. With the present thread on, the swap hands the finished
// frame to it.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_fg.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_rth.h"

#include "debug/png_writer.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_timeline.h"
#include "gpu/sw_raster.h"
#include "gpu/widescreen.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace glr {

// Minification is set as well as magnification because the default minifying filter expects
// mipmaps, and the textures created here have a single level. The texture stays bound on the
// active unit when this returns.
void set_filter(GLuint tex, bool linear)
{
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Counts calls that set marks, not tiles: one marking rectangle that touches 300 tiles adds one.
uint64_t s_probe_dirty_marks = 0;

namespace {

// One word for each band of 16 VRAM lines and one bit for each 16-pixel column, so 32 words of 64
// bits cover 1024 x 512. A set bit means the tile was marked since a present last cleared it.
uint64_t s_dirty[32];
// Path codes: 0 is the VRAM present, 1 native-wide, 2 the CPU picture, 3 blank. The value -1
// equals none of them, so the next present cannot pass the skip test.
int s_last_path = -1;
int s_last_rect[4] = {0, 0, 0, 0};
// Presents still to be drawn even if nothing changed. The skip test refuses to skip while this is
// above zero, and each finished present of paths 0 to 3 takes one off.
int s_force_present = 0;
uint64_t s_probe_skipped = 0, s_probe_swaps = 0;
// Size of the image now held by the CPU-picture texture. Zero matches no valid picture, so the
// next upload allocates the image instead of updating part of it.
int s_present_w = 0, s_present_h = 0;
int s_crop[4] = {0, 0, 0, 0};

// The held picture lives in one texture that is reused for both kinds of capture and reallocated
// when the size changes.
GLuint s_hold_tex = 0, s_hold_fbo = 0;
// Kind 0 means nothing is held. Kind 1 is a copy of the finished window, with its bottom row
// first. Kind 2 is the displayed rectangle at capture size with its top row first, which still
// needs letterboxing, gamma and scanlines.
int s_hold_w = 0, s_hold_h = 0, s_hold_kind = 0;
bool s_hold_43 = false, s_hold_linear = false;

// Ring indexed by the low 12 bits of the sequence number, so its length has to stay a power of two
// that matches the 4095 masks.
PresentRecord s_pres_ring[4096];
uint64_t s_pres_seq = 0;
// Starts at a value no path uses, so the first record prints its line.
int s_rec_last_path = -2, s_rec_last_img[4] = {-1, -1, -1, -1};
// -1 until the environment variable has been read, then 0 or 1.
int s_probe_on = -1;

int s_aspect_num = 4, s_aspect_den = 3;
bool s_fmv_chroma = false, s_present_d24 = false;
uint64_t s_fmv_chroma_frames = 0;
int s_fmv_filter = 0;
bool s_scanlines = false;
float s_scanline_strength = 0.5f;
float s_post_gamma = 1.0f;
GLuint s_bezel_tex = 0;

GLuint s_osd_tex = 0;
int s_osd_w = 0, s_osd_h = 0;
uint64_t s_total_swaps = 0;

// Screenshots.
int s_shot_cfg_read = 0, s_shot_generated_only = 0, s_burst_len = 0;
// Burst frames stay in memory until the burst ends, so no PNG is encoded or written between its
// presents. The kind and flip count of frame i sit at index i of the two vectors below.
std::vector<std::vector<uint8_t>> s_burst_frames;
std::vector<char> s_burst_kind;
std::vector<uint64_t> s_burst_flips;
int s_burst_next = 0, s_burst_w = 0, s_burst_h = 0;
char s_burst_path[512];

const GlHostOps *host() { return gl_renderer_host(); }

// Gives 0 x 0 without a window or a host callback, so callers that divide by the size or allocate
// from it have to guard against zero.
void window_size(int *w, int *h)
{
    *w = *h = 0;
    if (s_win && host() && host()->drawable_size) host()->drawable_size(s_win, w, h);
}

void timeline(int kind, uint32_t a, uint32_t b) { gpu_timeline_note(uint8_t(kind), a, b); }

void latency(int mark)
{
    if (host() && host()->latency_mark) host()->latency_mark(mark);
}

bool env_is(const char *name, const char *text)
{
    const char *v = std::getenv(name);
    return v && !std::strcmp(v, text);
}

bool fill_screen()
{
    const char *v = std::getenv("PS1_CORVANE_FILL_SCREEN");
    return v && v[0] == '1';
}

// The image rectangle of the letterbox rule for a present (4:3 rule or the display aspect).
void letterbox(int W, int H, bool force_4_3, int *x, int *y, int *w, int *h)
{
    int num, den;
    if (force_4_3) {
        num = 4, den = 3;
    } else {
        num = s_aspect_num, den = s_aspect_den;
    }
    // The environment override is applied after the choice above, so it also replaces a forced
    // 4:3.
    if (env_is("PS1_CORVANE_OUTPUT_ASPECT", "16:9")) num = 16, den = 9;
    else if (env_is("PS1_CORVANE_OUTPUT_ASPECT", "21:9")) num = 21, den = 9;
    // Filling the screen wins over every aspect, the forced 4:3 included.
    if (fill_screen() || (!force_4_3 && (num < 1 || den < 1))) {
        *x = 0, *y = 0, *w = W, *h = H;
        return;
    }
    letterbox_rect_aspect(W, H, num, den, x, y, w, h);
}

// Uniform values stay in the program between draws, so the effects a previous draw may have
// switched on are switched off here. The program is left in use, and the caller still has to set
// the source rectangle.
void present_uniforms_plain(float gamma)
{
    glUseProgram(s_present_prog);
    if (u_present.tex >= 0) glUniform1i(u_present.tex, 0);
    if (u_present.gamma >= 0) glUniform1f(u_present.gamma, gamma);
    if (u_present.sharp >= 0) glUniform1i(u_present.sharp, 0);
    if (u_present.scanline >= 0) glUniform1i(u_present.scanline, 0);
    if (u_present.chroma >= 0) glUniform1i(u_present.chroma, 0);
}

// The caller places the picture through the viewport. The program is unbound afterwards, so
// setting a uniform after this call needs glUseProgram again.
void draw_fullscreen_triangle()
{
    glBindVertexArray(s_present_vao);
    draw_arrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
}

// Needed before any clear or blit to the window: both obey the scissor test, and a clear also
// obeys the colour mask, so state left by guest drawing could cut the picture or drop channels.
void window_state()
{
    bind_fb(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void clear_window(int W, int H)
{
    window_state();
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The hold texture (with its framebuffer) at w x h.
void ensure_hold_texture(int w, int h)
{
    if (s_hold_tex && s_hold_w == w && s_hold_h == h) return;
    if (!s_hold_tex) glGenTextures(1, &s_hold_tex);
    glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    clamped_sampling(false);
    // The attachment is made once. Reallocating the image keeps the same texture name, so the
    // framebuffer follows the new size without being attached again.
    if (!s_hold_fbo) {
        glGenFramebuffers(1, &s_hold_fbo);
        bind_fb(GL_FRAMEBUFFER, s_hold_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
    }
    s_hold_w = w, s_hold_h = h;
}

// The window picture into the hold texture (kind 1), for a later held present.
void capture_window_for_hold()
{
    // Must run before the swap, because the back buffer is undefined after it. The present paths
    // call it after pres_record and before the overlays, so the held picture includes the post
    // effects but no on-screen display.
    int W, H;
    window_size(&W, &H);
    // A window without a size gives a 1 x 1 capture rather than an empty texture.
    W = std::max(W, 1), H = std::max(H, 1);
    ensure_hold_texture(W, H);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_fb(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_43 = s_hold_linear = false;
}

// More than bookkeeping: it also runs the post-effect stages, so each path has to call it after
// drawing its picture and before capturing the window or swapping.
void pres_record(int path, int sx, int sy, int sw, int sh, int ix, int iy, int iw, int ih)
{
    int W, H;
    window_size(&W, &H);
    // The log line is printed only when the path or the image rectangle changes; a new source size
    // alone does not print one.
    if (path != s_rec_last_path || ix != s_rec_last_img[0] || iy != s_rec_last_img[1] || iw != s_rec_last_img[2] ||
        ih != s_rec_last_img[3]) {
        std::printf("CORVANE_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, sw, sh, W, H,
                    ix, iy, iw, ih);
        std::fflush(stdout);
        s_rec_last_path = path;
        s_rec_last_img[0] = ix, s_rec_last_img[1] = iy, s_rec_last_img[2] = iw, s_rec_last_img[3] = ih;
    }
    if (s_probe_on < 0) {
        const char *v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_on = (v && v[0] == '1') ? 1 : 0;
    }
    // Paths 0, 1 and 4 are the VRAM, native-wide and blended pictures; CPU pictures and blank
    // windows get no post effects. The first argument is false for the blended picture alone.
    if ((path == 0 || path == 1 || path == 4) && pfx_any_wanted()) postfx_present(path != 4, 1, ix, iy, iw, ih);
    PresentRecord &r = s_pres_ring[s_pres_seq & 4095];
    r = PresentRecord{};
    r.frame = uint32_t(s_frame_count);
    r.ticks_ms = host() && host()->ticks_ms ? uint32_t(host()->ticks_ms()) : 0;
    r.path = uint8_t(path);
    r.src_x = int16_t(sx), r.src_y = int16_t(sy), r.src_w = int16_t(sw), r.src_h = int16_t(sh);
    r.img_x = int16_t(ix), r.img_y = int16_t(iy), r.img_w = int16_t(iw), r.img_h = int16_t(ih);
    // Reading pixels back makes the CPU wait for the GPU, so the samples are taken only with the
    // probe on. One pixel comes from the middle of the picture and, for path 0, one from the
    // middle of its source on the surface.
    if (s_probe_on == 1) {
        r.gl_error = int16_t(glGetError());
        uint8_t px[4] = {0, 0, 0, 0};
        bind_fb(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(ix + iw / 2, iy + ih / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        r.window_r = px[0], r.window_g = px[1], r.window_b = px[2];
        if (path == 0 && s_hr_fbo) {
            const int S = s_out_scale;
            bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glReadPixels((sw / 2 + sx) * S, (sy + sh / 2) * S, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            r.surface_r = px[0], r.surface_g = px[1], r.surface_b = px[2], r.surface_valid = 1;
        }
        bind_fb(GL_READ_FRAMEBUFFER, 0);
    }
    // Advanced after the record is filled, so the newest record is number s_pres_seq - 1.
    ++s_pres_seq;
}

// Works on whole tiles: a mark anywhere in a touched tile counts, even just outside the rectangle.
// For x = 0, y = 0 and 320 x 240 it tests columns 0 to 19 of rows 0 to 14.
bool any_dirty(int x, int y, int w, int h)
{
    int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w - 1, kVramW - 1),
        y1 = std::min(y + h - 1, kVramH - 1);
    // A rectangle that is empty or wholly outside VRAM counts as unchanged. Returning here also
    // keeps the row index inside the array.
    if (x1 < x0 || y1 < y0) return false;
    uint64_t mask = 0;
    for (int c = x0 / 16; c <= x1 / 16; ++c) mask |= 1ull << c;
    for (int r = y0 / 16; r <= y1 / 16; ++r)
        if (s_dirty[r] & mask) return true;
    return false;
}

void countdown()
{
    if (s_force_present > 0) --s_force_present;
}

// A present by `path` of the rectangle its last present showed, with nothing drawn there since
// (`dirty` false), no overlay that needs presenting, no forced presents left, and neither vsync nor
// interpolation owning the cadence, is skipped: the window shows it already. Answers true when
// skipped; the timeline notes the skip with the present's own code `code`.
bool skip_repeat_present(int path, int x, int y, int w, int h, bool dirty, uint32_t code)
{
    const GlHostOps *ops = host();
    // A recorded present uses the overlay state stored with it, since asking the host now would
    // describe a later moment than the one being replayed.
    const bool osd = (s_rth_ov.active && on_render_thread()) ? s_rth_ov.wanted != 0
                                                             : ops && ops->osd_needs_present && ops->osd_needs_present();
    const bool vsync = ops && ops->vsync_owns_cadence && ops->vsync_owns_cadence();
    // The position and size must match as well as the path: when the guest flips between two
    // buffers neither of which changed, the window still has to show the other one.
    if (s_force_present >= 1 || s_last_path != path || x != s_last_rect[0] || y != s_last_rect[1] ||
        w != s_last_rect[2] || h != s_last_rect[3] || dirty || osd || vsync || gl_renderer_interpolation_owns_cadence())
        return false;
    ++s_probe_skipped;
    // Kind 7 is a skipped present and kind 6 a drawn one. The position is packed with x in the low
    // 16 bits and y above it.
    timeline(7, code, uint32_t(x | (y << 16)));
    // A skipped present still ends like a drawn one, so a pending dynamic-resolution step does not
    // have to wait for the picture to change.
    dyn_present_tail();
    return true;
}

// A present by `path` of that rectangle happened: the next one of the same may be skipped.
void note_present(int path, int x, int y, int w, int h)
{
    s_last_rect[0] = x, s_last_rect[1] = y, s_last_rect[2] = w, s_last_rect[3] = h;
    countdown();
    s_last_path = path;
}

// --- Screenshots ---

bool read_window_rgb(int W, int H, std::vector<uint8_t> &rgb)
{
    try {
        // A failed allocation becomes a failed screenshot instead of an exception leaving the
        // present.
        rgb.resize(size_t(W) * size_t(H) * 3);
    } catch (...) {
        return false;
    }
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    // Rows are stored tightly. With the default alignment of 4, a 1366-pixel row of 4098 bytes
    // would be written as 4100 and the read would run past the end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

bool write_png_flipped(const char *path, const std::vector<uint8_t> &rgb, int W, int H)
{
    std::vector<uint8_t> rows;
    try {
        rows.resize(rgb.size());
    } catch (...) {
        return false;
    }
    const size_t stride = size_t(W) * 3;
    // glReadPixels gives the bottom row first and PNG wants the top row first, so the rows are
    // copied in reverse order.
    for (int y = 0; y < H; ++y) std::memcpy(&rows[size_t(y) * stride], &rgb[size_t(H - 1 - y) * stride], stride);
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const int ok = png_write_rgb(f, rows.data(), W, H);
    // The file is closed even if encoding failed, and the result of closing counts because
    // buffered data may reach the disk only then.
    const bool closed = std::fclose(f) == 0;
    return ok && closed;
}

void read_shot_settings()
{
    // The environment is read once per run; shot_settings_reset_for_tests makes the next call read
    // it again.
    if (s_shot_cfg_read) return;
    s_shot_cfg_read = 1;
    const char *g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_shot_generated_only = (g && *g && *g != '0') ? 1 : 0;
    const char *b = std::getenv("PSX_PRESENT_SHOT_BURST");
    int n = b ? std::atoi(b) : 0;
    // Anything below 1, including text that is not a number, means single shots. Longer bursts are
    // cut to 240 frames.
    n = n < 1 ? 0 : std::min(n, 240);
    s_burst_len = n;
    if (n) {
        try {
            s_burst_frames.assign(size_t(n), {});
            s_burst_kind.assign(size_t(n), 'r');
            s_burst_flips.assign(size_t(n), 0);
        } catch (...) {
            // Without memory for the burst lists, requests fall back to single shots.
            s_burst_len = 0;
        }
    }
}

void shot_done(int ok)
{
    if (host() && host()->shot_done) host()->shot_done(ok);
}

// Writes the frames only if the whole burst was captured. An abandoned burst leaves no files, but
// its buffers are released all the same and the host is told of the failure.
void finish_burst(bool all_captured)
{
    bool ok = all_captured;
    for (int i = 0; i < s_burst_next; ++i) {
        if (all_captured) {
            char name[600];
            // With the path "shot", frame 3 of a burst, generated and taken at flip 120, becomes
            // shot_03_g_f120.png.
            std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst_path, i, s_burst_kind[size_t(i)],
                          (unsigned long long)s_burst_flips[size_t(i)]);
            // The write stands before "&& ok" so that one failed file does not stop the later ones
            // from being written.
            ok = write_png_flipped(name, s_burst_frames[size_t(i)], s_burst_w, s_burst_h) && ok;
        }
        s_burst_frames[size_t(i)].clear();
        s_burst_frames[size_t(i)].shrink_to_fit();
    }
    s_burst_next = 0;
    shot_done(ok ? 1 : 0);
}

// Reads the back buffer, so it has to run before the swap.
void take_screenshots()
{
    read_shot_settings();
    if (!host() || !host()->shot_take) return;
    int W, H;
    window_size(&W, &H);
    if (s_burst_len == 0) {
        // Checked before the host is asked, so in this mode a single-shot request is not taken up
        // until a generated frame is being presented. Bursts ignore the setting and mark each
        // frame 'g' or 'r' instead.
        if (s_shot_generated_only && !fg_presenting()) return;
        char path[512];
        if (!host()->shot_take(path, sizeof path)) return;
        std::vector<uint8_t> rgb;
        const bool ok = W >= 1 && H >= 1 && read_window_rgb(W, H, rgb) && write_png_flipped(path, rgb, W, H);
        shot_done(ok ? 1 : 0);
        return;
    }
    // One request starts a burst. Later presents add a frame each without asking the host, until
    // the burst is full or fails.
    if (s_burst_next == 0) {
        if (!host()->shot_take(s_burst_path, sizeof s_burst_path)) return;
        if (W < 1 || H < 1 || !read_window_rgb(W, H, s_burst_frames[0])) {
            shot_done(0);
            return;
        }
        s_burst_w = W, s_burst_h = H;
        s_burst_kind[0] = fg_presenting() ? 'g' : 'r';
        s_burst_flips[0] = fg_flip_count();
        s_burst_next = 1;
    } else {
        // The recorded size applies to every file of the burst, so a window resized part-way ends
        // it as failed.
        if (W != s_burst_w || H != s_burst_h || !read_window_rgb(W, H, s_burst_frames[size_t(s_burst_next)])) {
            finish_burst(false);
            return;
        }
        s_burst_kind[size_t(s_burst_next)] = fg_presenting() ? 'g' : 'r';
        s_burst_flips[size_t(s_burst_next)] = fg_flip_count();
        ++s_burst_next;
    }
    if (s_burst_next == s_burst_len) finish_burst(true);
}

// A BGRA picture into a clamped texture on unit 0: a sub-image update while the size stays what
// *w x *h recorded, else a new image of the new size.
void upload_bgra(GLuint tex, int *w, int *h, const uint32_t *pixels, int width, int height)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The recorded size has to be zeroed whenever the texture is dropped; otherwise a new texture
    // without an image would get a partial update, which is an error in GL.
    if (width == *w && height == *h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    *w = width, *h = height;
}

void gl_draw_osd_image(const uint32_t *pixels, int width, int height, int dest_w, int dest_h, int x, int y, int W,
                       int H)
{
    if (W < 1 || H < 1 || width < 1 || height < 1 || dest_w < 1 || dest_h < 1 || !pixels || !s_present_prog) return;
    if (!s_osd_tex) glGenTextures(1, &s_osd_tex);
    upload_bgra(s_osd_tex, &s_osd_w, &s_osd_h, pixels, width, height);
    set_filter(s_osd_tex, false);
    // Overhang shortens the destination, not the source: the whole image is still drawn, squeezed
    // into the part that fits in the window.
    if (x + dest_w > W) dest_w = W - x;
    if (y + dest_h > H) dest_h = H - y;
    if (dest_w < 1 || dest_h < 1) return;
    window_state();
    // Overlay positions count from the top of the window while GL counts from the bottom. At H =
    // 1080, y = 16 and a height of 100, the viewport starts at 964.
    glViewport(x, H - y - dest_h, dest_w, dest_h);
    // Overlays are drawn at gamma 1, so the user's gamma setting changes the picture but not the
    // on-screen text.
    present_uniforms_plain(1.0f);
    if (u_present.uv_rect >= 0) glUniform4f(u_present.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    draw_fullscreen_triangle();
}

void draw_overlays()
{
    if (!s_present_prog || !s_ctx || !host()) return;
    int W, H;
    window_size(&W, &H);
    if (W < 1 || H < 1) return;
    // Overlays grow in whole steps with the window: a height of 1080 gives scale 2 and a margin of
    // 16, and 2160 gives 4 and 32. The minimum of 1 covers windows under 480 lines.
    const int n = std::clamp(H / 480, 1, 8), m = 8 * n;
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    // A recorded present draws the overlays it carries; otherwise the host is asked.
    const bool snap = s_rth_ov.active && on_render_thread();
    auto image = [&](int i, auto ask) {
        if (!snap) return ask();
        px = s_rth_ov.image[i], w = s_rth_ov.w[i], h = s_rth_ov.h[i];
        return px != nullptr;
    };
    if (image(0, [&] { return host()->osd_image && host()->osd_image(&px, &w, &h); }))
        gl_draw_osd_image(px, w, h, n * w, n * h, m, m, W, H);
    if (image(1, [&] { return host()->osd_volume_image && host()->osd_volume_image(&px, &w, &h); })) {
        // Against the right edge and vertically centred. An image too wide or too tall for the
        // window starts at the margin instead.
        const int x = W - n * w - m > 0 ? W - n * w - m : m;
        const int y = H > n * h ? (H - n * h) / 2 : m;
        gl_draw_osd_image(px, w, h, n * w, n * h, x, y, W, H);
    }
    float slide = snap ? s_rth_ov.slide : 0.0f;
    if (image(2, [&] { return host()->rewind_image && host()->rewind_image(&px, &w, &h, &slide); })) {
        // The strip scales with the window height over 480, but only when the result is at least 8
        // rows; otherwise it keeps its own height. With H = 1080 and h = 64, L is 144.
        const int L = (int64_t)H * h >= 3840 ? H * h / 480 : h;
        // The slide moves the strip up from the bottom edge: 0 puts it below the window, where
        // nothing is drawn, and 1 shows it in full. At 0.5 with L = 144 it starts 72 rows above
        // the bottom.
        const int y = H - int(std::floor(slide * float(L) + 0.5f));
        gl_draw_osd_image(px, w, h, W, L, 0, y, W, H);
    }
    // Drawn last and over the full window, so the menu covers the other overlays.
    if (image(3, [&] { return host()->savestate_menu_image && host()->savestate_menu_image(&px, &w, &h); }))
        gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
}

int gl_swap_now()
{
    ++s_total_swaps;
    // With the present thread on, the measured time is that of handing the frame over, not of the
    // swap itself. The same figure goes to the dynamic-resolution ledger, the render thread's
    // total and frame generation.
    const uint64_t t0 = dyn_ticks();
    if (s_pt_on)
        pt_swap_submit();
    else if (host() && host()->swap_window && s_win)
        host()->swap_window(s_win);
    const uint64_t spent = dyn_ticks() - t0;
    dyn_ledger_swap(spent);
    if (on_render_thread()) gl_rth_swap_ns_add(spent);
    fg_note_swap(double(spent) / 1e9);
    return 1;
}

int gl_swap_with_osd()
{
    // The overlays come before the frame-generation capture and the screenshots, so both contain
    // them.
    draw_overlays();
    // Left out on the render thread, where the overlays drawn are the recorded ones and not the
    // host's current state.
    if (!on_render_thread() && host() && host()->osd_present_done) host()->osd_present_done();
    // A real picture that frame generation holds back goes to its framebuffer, not the window.
    if (fg_swap_capture()) return 1;
    take_screenshots();
    return gl_swap_now();
}

// The draw of a texture's source rectangle into a window viewport, with the present program.
void present_target_quad(GLuint tex, float tex_w, float tex_h, int src_x, int src_y, int src_w, int src_h, bool linear,
                         int vp_x, int vp_y, int vp_w, int vp_h, bool top_down, bool use_gamma, int scale)
{
    window_state();
    glViewport(vp_x, vp_y, vp_w, vp_h);
    glActiveTexture(GL_TEXTURE0);
    // Averaging is used when the source has over 1.25 texels per window pixel in either direction.
    // At scale 4, 240 lines are 960 texels: a 720-row picture gives 1.33 and is averaged, a
    // 1080-row one gives 0.89 and is not.
    const bool area = scale >= 2 && tex_w > 0 && tex_h > 0 && src_w > 0 && src_h > 0 && vp_w > 0 && vp_h > 0 &&
                      (float(scale) * float(src_h) / float(vp_h) > 1.25f ||
                       float(scale) * float(src_w) / float(vp_w) > 1.25f);
    set_filter(tex, linear || area);
    glUseProgram(s_present_prog);
    if (u_present.tex >= 0) glUniform1i(u_present.tex, 0);
    if (u_present.gamma >= 0) glUniform1f(u_present.gamma, use_gamma ? s_post_gamma : 1.0f);
    if (area) {
        if (u_present.sharp >= 0) glUniform1i(u_present.sharp, 3);
        // The texture size arrives in guest pixels and is turned into texels here.
        if (u_present.tex_size >= 0) glUniform2f(u_present.tex_size, tex_w * float(scale), tex_h * float(scale));
        if (u_present.sharp_scale >= 0)
            glUniform2f(u_present.sharp_scale, float(vp_w) / float(scale * src_w), float(vp_h) / float(scale * src_h));
    } else if (u_present.sharp >= 0) {
        glUniform1i(u_present.sharp, 0);
    }
    // Only top-down sources get scanlines. The bottom-up source is the held window picture, which
    // already has them and would get them twice.
    const bool scan = top_down && tex_h > 0 && vp_h > 0 && src_h > 0 && s_scanlines;
    if (u_present.scanline >= 0) glUniform1i(u_present.scanline, scan ? 1 : 0);
    if (scan) {
        if (u_present.scanline_strength >= 0) glUniform1f(u_present.scanline_strength, s_scanline_strength);
        if (u_present.scanline_lines >= 0) glUniform1f(u_present.scanline_lines, tex_h);
        if (u_present.scanline_scale >= 0) glUniform1f(u_present.scanline_scale, float(vp_h) / float(src_h));
    }
    // The sampled rectangle is pulled in by half a texel on each side, so that linear filtering
    // does not mix in VRAM next to the displayed area. In guest pixels that is 0.5 at scale 1 and
    // 0.125 at scale 4.
    const float k = scale >= 2 ? 0.5f / float(scale) : 0.5f;
    const float left = (float(src_x) + k) / tex_w, right = (float(src_x + src_w) - k) / tex_w;
    float top = (float(src_y) + k) / tex_h, bottom = (float(src_y + src_h) - k) / tex_h;
    if (!top_down) std::swap(top, bottom);
    if (u_present.uv_rect >= 0) glUniform4f(u_present.uv_rect, left, top, right, bottom);
    glBindTexture(GL_TEXTURE_2D, tex);
    draw_fullscreen_triangle();
}

void present_bezel(int W, int H, int x, int y, int w, int h)
{
    // The bezel covers the full window, so it must be drawn before the picture, which then
    // overwrites the middle. It is left out when the picture leaves no border to show it in.
    if (W < 1 || H < 1 || !s_bezel_tex || (x <= 0 && y <= 0 && w >= W && h >= H)) return;
    window_state();
    glViewport(0, 0, W, H);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    present_uniforms_plain(1.0f);
    if (u_present.uv_rect >= 0) glUniform4f(u_present.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    draw_fullscreen_triangle();
}

// The displayed rectangle at capture size into the hold texture (kind 2), when temporal blending
// takes a frame: the window then only ever shows blends, so the held picture is the native one.
void capture_native_for_hold(GLuint fbo, int x, int y, int width, int height, bool smooth, bool force_4_3)
{
    const int s = std::max(s_out_scale, 1);
    const int w = std::max(width * s, 1), h = std::max(height * s, 1);
    ensure_hold_texture(w, h);
    bind_fb(GL_READ_FRAMEBUFFER, fbo);
    bind_fb(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glBlitFramebuffer(x * s, y * s, (x + width) * s, (y + height) * s, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_fb(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    // The letterbox rule and the filter are stored too, because this capture is taken before
    // either is applied and the held present has to apply them later.
    s_hold_43 = force_4_3;
    s_hold_linear = smooth;
}

void end_present(int path)
{
    (void)path;
    latency(2);
    gl_swap_with_osd();
    latency(3);
    ++s_probe_swaps;
}

} // namespace

void display_aspect(int *num, int *den)
{
    *num = s_aspect_num;
    *den = s_aspect_den;
}

// Swaps the window as it stands: no overlays are drawn and frame generation gets no chance to hold
// the frame back.
void present_swap_plain()
{
    take_screenshots();
    gl_swap_now();
    ++s_probe_swaps;
}

// Raises the count to at least one and never shortens a longer run already requested.
void present_force_next() { s_force_present = std::max(s_force_present, 1); }

void shot_settings_reset_for_tests()
{
    s_shot_cfg_read = 0;
    s_shot_generated_only = 0;
    s_burst_len = 0;
    s_burst_next = 0;
}

// Bounds are inclusive here, while any_dirty takes a width and height; hence the "- 1" at the
// callers. Tiles on the edge are marked or cleared whole.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set)
{
    x1 = std::min(x1, kVramW - 1), y1 = std::min(y1, kVramH - 1);
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    if (x1 < x0 || y1 < y0) return;
    uint64_t mask = 0;
    for (int c = x0 / 16; c <= x1 / 16; ++c) mask |= 1ull << c;
    for (int r = y0 / 16; r <= y1 / 16; ++r) s_dirty[r] = set ? (s_dirty[r] | mask) : (s_dirty[r] & ~mask);
    if (set) ++s_probe_dirty_marks;
}

void set_present_size_zero() { s_present_w = s_present_h = 0; }

// Saves just what the skip test depends on. The held picture, the probe counters and the present
// ring are not part of the book.
void present_book_save(PresentBook &b)
{
    std::copy(std::begin(s_dirty), std::end(s_dirty), std::begin(b.dirty));
    b.force_present = s_force_present;
    b.last_path = s_last_path;
    std::copy(std::begin(s_last_rect), std::end(s_last_rect), std::begin(b.last_rect));
}

void present_book_restore(const PresentBook &b)
{
    std::copy(std::begin(b.dirty), std::end(b.dirty), std::begin(s_dirty));
    s_force_present = b.force_present;
    s_last_path = b.last_path;
    std::copy(std::begin(b.last_rect), std::end(b.last_rect), std::begin(s_last_rect));
}

void present_crop(int crop[4])
{
    for (int i = 0; i < 4; ++i) crop[i] = s_crop[i];
}

void present_window_rect(bool force_4_3, int rect[4])
{
    int W, H;
    window_size(&W, &H);
    letterbox(W, H, force_4_3, &rect[0], &rect[1], &rect[2], &rect[3]);
    window_state();
    // The bars are cleared only when the picture leaves some; a picture that covers the window
    // will overwrite every pixel.
    glViewport(0, 0, W, H);
    if (rect[0] > 0 || rect[1] > 0 || rect[2] < W || rect[3] < H) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    present_bezel(W, H, rect[0], rect[1], rect[2], rect[3]);
    // The bezel draw changed the viewport, so the state the caller relies on is set last: the
    // window bound and the viewport on the image rectangle, ready for its own draw.
    bind_fb(GL_FRAMEBUFFER, 0);
    glViewport(rect[0], rect[1], rect[2], rect[3]);
}

float present_gamma() { return s_post_gamma; }

uint64_t present_total_swaps() { return s_total_swaps; }

bool present_scanlines(float *strength)
{
    *strength = s_scanline_strength;
    return s_scanlines;
}

// Expects the blended picture to be in the window already. The window is not captured for holding
// here, because the capture that fed the blend has stored the native picture.
void present_blended_swap(int capture_w, int capture_h, const int rect[4])
{
    pres_record(4, 0, 0, capture_w, capture_h, rect[0], rect[1], rect[2], rect[3]);
    gl_swap_with_osd();
    ++s_probe_swaps;
}

// Forgets the texture and framebuffer names without deleting them and marks every tile dirty, so
// the next present draws in full and recreates what it needs.
void present_state_reset()
{
    std::fill(std::begin(s_dirty), std::end(s_dirty), ~0ull);
    s_last_path = -1;
    s_hold_kind = 0;
    s_hold_tex = s_hold_fbo = 0;
    s_hold_w = s_hold_h = 0;
    s_osd_tex = 0;
    s_osd_w = s_osd_h = 0;
    s_bezel_tex = 0;
    set_present_size_zero();
    interp_forget();
    fg_rt_forget();
}

void present_shutdown()
{
    if (s_bezel_tex) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    s_hold_tex = s_hold_fbo = s_osd_tex = 0;
    s_hold_kind = 0;
    s_hold_w = s_hold_h = s_osd_w = s_osd_h = 0;
    set_present_size_zero();
    interp_forget();
    fg_rt_forget();
}

} // namespace glr

using namespace glr;

extern "C" {

void letterbox_rect_aspect(int W, int H, int num, int den, int *x, int *y, int *w, int *h)
{
    if (num < 1 || den < 1) {
        *x = 0, *y = 0, *w = W, *h = H;
        return;
    }
    // Tries the full width first and falls back to the full height. For 1920 x 1080 at 4:3, the
    // full width would need 1440 rows, so the height stays 1080, the width becomes 1440 and x is
    // 240.
    int rw = W, rh = int((int64_t)W * den / num);
    if (H < rh) {
        rh = H;
        rw = int((int64_t)H * num / den);
    }
    *x = (W - rw) / 2;
    *y = (H - rh) / 2;
    *w = rw;
    *h = rh;
}

uint64_t gl_renderer_present_vram(int x, int y, int width, int height, int smooth, int force_4_3)
{
    // The crop is taken when the present is asked for, because it compares against the display
    // registers of that moment. The render thread replays later, when they may have moved on.
    if (!on_render_thread()) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        s_crop[0] = x - d.x, s_crop[1] = y - d.y, s_crop[2] = width, s_crop[3] = height;
    }
    if (rth_record_mode()) {
        const int32_t args[6] = {x, y, width, height, smooth, force_4_3};
        // A present that was recorded is reported as done. If it cannot be recorded, this thread
        // takes the context and presents directly.
        if (rth_record_present(RC_PRESENT_VRAM, 6, args)) return 1;
        gl_rth_acquire("present_oversize");
    }
    if (!s_ctx || !s_raster_ok) return 0;
    // Drawing and uploads still queued have to reach the surface before it is captured or sampled
    // below.
    flush_batches();
    flush_cpu_upload();
    depth_request_clear(4);
    bdg_publish();
    if (!on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
    // A skipped present still returns 1, since the window already shows the requested picture.
    if (skip_repeat_present(0, x, y, width, height, any_dirty(x, y, width, height), 2)) return 1;
    int W, H;
    window_size(&W, &H);
    int ix, iy, iw, ih;
    letterbox(W, H, force_4_3 != 0, &ix, &iy, &iw, &ih);
    window_state();
    glViewport(0, 0, W, H);
    if (ix > 0 || iy > 0 || iw < W || ih < H) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Captures read the picture where the present would: in window mode the tile holding the
    // columns (a window without one presents at 1x, uncaptured), else the surface.
    GLuint cap_fbo = s_hr_fbo;
    int cap_x = x;
    if (s_hiw) {
        const HiwTile *t = hiw_ensure(x, x + width);
        cap_fbo = t ? t->fbo : 0;
        cap_x = t ? x - t->x0 : x;
    }
    // When blending takes the frame, the window is presented from there, so the ordinary draw is
    // left out. The dirty marks and the skip state still have to be updated as after a normal
    // present.
    if (interp_capture(cap_fbo, cap_x, y, width, height, smooth, force_4_3, 0, x, y,
                       any_dirty(x, y, width, height))) {
        capture_native_for_hold(cap_fbo, cap_x, y, width, height, smooth != 0, force_4_3 != 0);
        interp_present_source_interval();
        present_dirty_rect(x, y, x + width - 1, y + height - 1, 0);
        note_present(0, x, y, width, height);
        return 1;
    }
    present_bezel(W, H, ix, iy, iw, ih);
    GLuint eyes[2];
    int ew = 0, eh = 0;
    if (stereo_present_pair(width, height, eyes, &ew, &eh)) {
        // The published stereo pair side by side, in a letterbox of twice the display aspect.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // At 4:3 the pair is fitted into 8:3 and each eye gets half the width, so each half keeps
        // the normal shape.
        letterbox_rect_aspect(W, H, 2 * std::max(s_aspect_num, 1), std::max(s_aspect_den, 1), &ix, &iy, &iw, &ih);
        for (int e = 0; e < 2; ++e)
            present_target_quad(eyes[e], float(ew), float(eh), 0, 0, ew, eh, smooth != 0, ix + e * (iw / 2), iy,
                                iw / 2, ih, true, true, 1);
    } else {
        // The source: the window tile holding the columns, else the surface at its own scale
        // (larger than the level drawn after a dynamic-resolution step kept bigger objects).
        GLuint src = s_hr_tex, src_fbo = s_hr_fbo;
        float tex_w = float(kVramW), tex_h = float(kVramH);
        int src_x = x, scale = s_hr_scale;
        if (s_hiw) {
            if (const HiwTile *t = hiw_ensure(x, x + width)) {
                src = t->tex, src_fbo = t->fbo, tex_w = float(t->x1 - t->x0), src_x = x - t->x0, scale = s_out_scale;
                s_hiw_last_x0 = x, s_hiw_last_x1 = x + width;
            }
        } else if (s_hr_scale >= 1 && s_hr_scale < s_hr_alloc) {
            // The texture size is enlarged in guest pixels to match what was allocated. With 8
            // allocated and 4 in use the factor is 2: the texture counts as 2048 pixels wide, and
            // 320 columns cover its first 320/2048.
            const float f = float(s_hr_alloc) / float(s_hr_scale);
            tex_w *= f, tex_h *= f;
        }
        present_target_quad(src, tex_w, tex_h, src_x, y, width, height, smooth != 0, ix, iy, iw, ih, true, true,
                            scale);
        // Has to come before pres_record, which runs the post-effect stages that use this source.
        postfx_note_source(src_fbo, src, int(tex_w), int(tex_h), src_x, y, width, height);
    }
    pres_record(0, x, y, width, height, ix, iy, iw, ih);
    timeline(6, 2, uint32_t(x | (y << 16)));
    capture_window_for_hold();
    end_present(0);
    // Marks are cleared only after the picture has gone out, so a present that returned early
    // leaves them for the next one.
    present_dirty_rect(x, y, x + width - 1, y + height - 1, 0);
    note_present(0, x, y, width, height);
    coh_event(8, x, y, x + width - 1, y + height - 1);
    dyn_present_tail();
    return 1;
}

int gl_renderer_present_wide_fbo(int base_x, int y, int height, int smooth)
{
    if (rth_record_mode()) {
        bool mirrored = false;
        // While recording, the base is checked against the mirrored copies, as the wide surfaces
        // themselves are in the render thread's hands. An unknown base returns 0, so the caller
        // can present another way.
        for (int b : s_rthm_base) mirrored = mirrored || b == base_x;
        if (!s_ctx || !s_raster_ok || s_rthm_wide_w <= 0 || !mirrored) return 0;
        const int32_t args[4] = {base_x, y, height, smooth};
        if (rth_record_present(RC_PRESENT_WIDE, 4, args)) return 1;
        gl_rth_acquire("present_oversize");
    }
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    const int slot = wide_slot_of_base(base_x);
    if (slot < 0) return 0;
    if (s_alloc_scale > 0) {
        // The rows a dynamic-resolution step carries over to the new scale.
        const int r0 = std::clamp(y, 0, kVramH), r1 = std::clamp(y + height, 0, kVramH);
        if (r0 < r1) {
            int &y0 = s_dyn_wide_y0[slot], &y1 = s_dyn_wide_y1[slot];
            // An empty range (start not below end) is replaced by the new rows; otherwise it grows
            // to include them. Rows 0 to 240 followed by 256 to 496 give 0 to 496.
            if (y0 >= y1) y0 = r0, y1 = r1;
            else y0 = std::min(y0, r0), y1 = std::max(y1, r1);
        }
    }
    flush_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    depth_request_clear(4);
    bdg_publish();
    if (!on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
    const int ww = g_wide_w;
    // Tested over the full VRAM width, and cleared the same way in finish, so a change in any
    // column of these rows causes a new present.
    const bool dirty = any_dirty(0, y, kVramW, height);
    if (skip_repeat_present(1, base_x, y, ww, height, dirty, 1)) return 1;
    const GLuint fbo = s_wide_fbo[slot], tex = s_wide_tex[slot];
    // Shared by the blended and the ordinary ending, so both leave the same skip state behind.
    const auto finish = [&] {
        present_dirty_rect(0, y, kVramW - 1, y + height - 1, 0);
        note_present(1, base_x, y, ww, height);
        dyn_present_tail();
    };
    int W, H;
    window_size(&W, &H);
    int ix, iy, iw, ih;
    letterbox(W, H, false, &ix, &iy, &iw, &ih);
    // Must precede the capture and the draw, which both read this surface, and window_state, which
    // binds the window again.
    wide_blit_center(fbo, base_x);
    window_state();
    glViewport(0, 0, W, H);
    if (ix > 0 || iy > 0 || iw < W || ih < H) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (interp_capture(fbo, 0, y, ww, height, smooth, 0, 1, base_x, y, dirty)) {
        capture_native_for_hold(fbo, 0, y, ww, height, smooth != 0, false);
        interp_present_source_interval();
        finish();
        return 1;
    }
    present_bezel(W, H, ix, iy, iw, ih);
    // A surface a dynamic-resolution step left at its larger scale holds the picture at its top left.
    const float f = s_out_scale >= 1 && s_out_scale < s_wide_as[slot] ? float(s_wide_as[slot]) / float(s_out_scale)
                                                                      : 1.0f;
    present_target_quad(tex, float(ww) * f, float(kVramH) * f, 0, y, ww, height, smooth != 0, ix, iy, iw, ih, true,
                        true, s_out_scale);
    postfx_note_source(fbo, tex, int(float(ww) * f), int(float(kVramH) * f), 0, y, ww, height);
    // On the fast path the middle comes from the high-resolution surface, so the post effects are
    // told of that source as well: the width without its two side margins, placed g_wide_off
    // columns in.
    if (wide_fast_in_effect()) {
        const float fh = s_hr_scale >= 1 && s_hr_scale < s_hr_alloc ? float(s_hr_alloc) / float(s_hr_scale) : 1.0f;
        postfx_note_center(s_hr_fbo, s_hr_tex, int(float(kVramW) * fh), int(float(kVramH) * fh), base_x, y,
                           ww - 2 * g_wide_off, height, g_wide_off, ww);
    }
    pres_record(1, 0, y, ww, height, ix, iy, iw, ih);
    timeline(6, 1, uint32_t(base_x | (y << 16)));
    capture_window_for_hold();
    end_present(1);
    finish();
    coh_event(8, 0, y, ww - 1, y + height - 1);
    return 1;
}

void gl_renderer_present(const uint32_t *pixels, int width, int height, int smooth, int force_4_3, int visible_width)
{
    // This present is not recorded: the render thread is made to give up the context, and the
    // caller's pixels are uploaded before returning.
    gl_rth_acquire("present_cpu");
    if (!s_ctx || !s_present_prog || !pixels || width < 1 || height < 1) return;
    // Earlier VRAM frames must not be blended with a CPU picture.
    interp_reset();
    int W, H;
    window_size(&W, &H);
    clear_window(W, H);
    int ix, iy, iw, ih;
    letterbox(W, H, force_4_3 != 0, &ix, &iy, &iw, &ih);
    // A short picture keeps its proportion to 240 lines instead of being stretched. With 160 lines
    // and an image height of 1080, it is drawn 720 rows high and moved by 180 to stay centred.
    if (!fill_screen() && height >= 1 && height <= 191) {
        const int sh = std::max(1, height * ih / 240);
        iy += (ih - sh) / 2;
        ih = sh;
    }
    const bool cropped = visible_width >= 1 && visible_width < width;
    int vw = iw;
    // Hidden columns on the right are cut from source and viewport alike, so the rest keeps its
    // scale and its left edge. Showing 256 of 320 columns in a 1440-wide rectangle gives 1152.
    if (cropped) vw = std::max(1, visible_width * iw / width);
    upload_bgra(s_present_tex, &s_present_w, &s_present_h, pixels, width, height);
    set_filter(s_present_tex, smooth && s_fmv_filter >= 1);
    window_state();
    glViewport(ix, iy, vw, ih);
    glUseProgram(s_present_prog);
    if (u_present.tex >= 0) glUniform1i(u_present.tex, 0);
    if (u_present.gamma >= 0) glUniform1f(u_present.gamma, s_post_gamma);
    // Filter 0 samples the nearest texel and 1 is linear; 2 and 3 are linear with the shader's
    // sharpening modes 1 and 2. Without smoothing the setting has no effect.
    const int sharp = (smooth && s_fmv_filter - 1 >= 1) ? s_fmv_filter - 1 : 0;
    if (u_present.sharp >= 0) glUniform1i(u_present.sharp, sharp);
    if (u_present.tex_size >= 0) glUniform2f(u_present.tex_size, float(width), float(height));
    if (sharp && u_present.sharp_scale >= 0)
        glUniform2f(u_present.sharp_scale, float(vw) / float(cropped ? visible_width : width), float(ih) / float(height));
    const bool scan = ih > 0 && s_scanlines;
    if (u_present.scanline >= 0) glUniform1i(u_present.scanline, scan ? 1 : 0);
    if (scan) {
        if (u_present.scanline_strength >= 0) glUniform1f(u_present.scanline_strength, s_scanline_strength);
        if (u_present.scanline_lines >= 0) glUniform1f(u_present.scanline_lines, float(height));
        if (u_present.scanline_scale >= 0) glUniform1f(u_present.scanline_scale, float(ih) / float(height));
    }
    // Stops half a texel short of the last visible column, so linear filtering does not pull in
    // the hidden column beside it.
    const float right = cropped ? float(visible_width) / float(width) - 0.5f / float(width) : 1.0f - 0.5f / float(width);
    if (u_present.uv_rect >= 0)
        glUniform4f(u_present.uv_rect, 0.5f / float(width), 0.5f / float(height), right, 1.0f - 0.5f / float(height));
    // Chroma smoothing needs both the setting and a source noted as 24-bit.
    const bool chroma = s_fmv_chroma && s_present_d24;
    if (chroma && u_present.chroma >= 0) {
        glUniform1i(u_present.chroma, 1);
        ++s_fmv_chroma_frames;
    }
    draw_fullscreen_triangle();
    // present_target_quad does not set this uniform, so leaving it on would carry the smoothing
    // into the next VRAM present. The draw unbound the program, so it is bound again first.
    if (chroma && u_present.chroma >= 0) {
        glUseProgram(s_present_prog);
        glUniform1i(u_present.chroma, 0);
        glUseProgram(0);
    }
    pres_record(2, 0, 0, width, height, ix, iy, vw, ih);
    capture_window_for_hold();
    end_present(2);
    countdown();
    // No rectangle is stored, because this path is never skipped. The changed path alone makes the
    // next VRAM or wide present draw.
    s_last_path = 2;
    dyn_present_tail();
}

void gl_renderer_present_blank(void)
{
    gl_rth_acquire("present_blank");
    if (!s_ctx) return;
    interp_reset();
    int W, H;
    window_size(&W, &H);
    clear_window(W, H);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    // The black window becomes the held picture, so a hold after a blank shows black and not the
    // frame before it.
    capture_window_for_hold();
    end_present(3);
    countdown();
    s_last_path = 3;
    dyn_present_tail();
}

int gl_renderer_present_hold_last(void)
{
    gl_rth_acquire("present_hold_last");
    int W, H;
    window_size(&W, &H);
    // Returns 0 when nothing is held, as after an invalidation or a gamma change, so the caller
    // knows no picture was shown.
    if (!s_ctx || !s_win || s_hold_kind == 0 || !s_hold_tex || W < 1 || H < 1 || !s_present_prog) return 0;
    clear_window(W, H);
    const int tw = s_hold_w, th = s_hold_h;
    int x = 0, y = 0, w = W, h = H;
    // The shapes are compared by cross-multiplying, which avoids rounding. A held 1920 x 1080
    // picture in a 1280 x 1024 window is wider in shape, so it is drawn 720 rows high from row
    // 152.
    if ((int64_t)tw * H != (int64_t)th * W) {
        if ((int64_t)tw * H < (int64_t)th * W) {
            w = std::max(1, int((int64_t)tw * H / th));
            x = (W - w) / 2;
        } else {
            h = std::max(1, int((int64_t)W * th / tw));
            y = (H - h) / 2;
        }
    }
    // The native picture gets the letterbox, gamma and scanlines it was stored without. The
    // finished window is then captured, turning it into kind 1, so further holds redraw it without
    // applying them again.
    if (s_hold_kind == 2) {
        letterbox(W, H, s_hold_43, &x, &y, &w, &h);
        present_target_quad(s_hold_tex, tw, th, 0, 0, tw, th, s_hold_linear, x, y, w, h, true, true, 1);
        capture_window_for_hold();
    } else {
        // This copy already contains gamma and scanlines, so both stay off, and it is sampled
        // bottom-up.
        present_target_quad(s_hold_tex, tw, th, 0, 0, tw, th, false, x, y, w, h, false, false, 1);
    }
    timeline(6, 4, 0);
    latency(2);
    gl_swap_with_osd();
    latency(3);
    ++s_probe_swaps;
    return 1;
}

void gl_renderer_invalidate_present(void)
{
    gl_rth_acquire("invalidate_present");
    std::fill(std::begin(s_dirty), std::end(s_dirty), ~0ull);
    s_last_path = -1;
    // The next eight presents are drawn whatever the skip test finds.
    s_force_present = 8;
    s_hold_kind = 0;
    interp_reset();
}

int gl_renderer_present_rect_dirty(int x, int y, int width, int height)
{
    gl_rth_acquire("present_rect_dirty");
    if (!s_raster_ok) return 0;
    return any_dirty(x, y, width, height) ? 1 : 0;
}

// The probe counters are present state, counted by whichever thread holds the GL context (the
// render thread while it runs): they are read and zeroed only once it is taken, after every
// present recorded before has run.
void gl_renderer_present_probe_reset(void)
{
    gl_rth_acquire("present_probe_reset");
    s_probe_skipped = s_probe_swaps = s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t *skipped, uint64_t *swaps, uint64_t *dirty_marks, int *force_remaining)
{
    gl_rth_acquire("present_probe_take");
    if (skipped) *skipped = s_probe_skipped;
    if (swaps) *swaps = s_probe_swaps;
    if (dirty_marks) *dirty_marks = s_probe_dirty_marks;
    if (force_remaining) *force_remaining = s_force_present;
    s_probe_skipped = s_probe_swaps = s_probe_dirty_marks = 0;
}

uint64_t gl_renderer_pres_total(void) { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t seq, PresentRecord *out)
{
    // Accepts only records the ring still holds: with 5000 written, numbers 904 to 4999 are valid
    // and 903 has been overwritten.
    if (seq >= s_pres_seq || s_pres_seq - seq > 4096 || !out) return 0;
    *out = s_pres_ring[seq & 4095];
    return 1;
}

int gl_read_display_argb(int x, int y, int width, int height, uint32_t *dst, int dst_stride_bytes, int max_pixels,
                         int *out_w, int *out_h)
{
    gl_rth_acquire("read_display");
    const int s = std::max(s_out_scale, 1);
    // The output is s times larger in each direction, and both the pixel limit and the stride are
    // checked against that size. A 320 x 240 area at scale 4 needs 1,228,800 pixels and at least
    // 5120 bytes per row.
    if (x < 0 || y < 0 || width < 1 || height < 1 || !dst || !s_raster_ok || !s_ctx || x + width > kVramW ||
        y + height > kVramH || (int64_t)max_pixels < (int64_t)width * s * height * s || dst_stride_bytes % 4 != 0 ||
        dst_stride_bytes < width * s * 4 || !s_hr_fbo)
        return 0;
    flush_batches();
    flush_cpu_upload();
    GLuint fbo = s_hr_fbo;
    if (s_hiw) {
        hiw_flush_queue();
        // In window mode a single tile has to hold all the columns; otherwise the read reports 0
        // instead of joining parts.
        const HiwTile *t = hiw_tile_holding(x, x + width);
        if (!t) return 0;
        fbo = t->fbo;
        x -= t->x0;
    }
    // This can be called between other GL work, so the pack state and read binding are saved and
    // restored instead of being set to defaults.
    GLint prev_read = 0, prev_pbo = 0, prev_len = 0, prev_align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    // With a pack buffer bound, glReadPixels would take dst as an offset into that buffer and not
    // as memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    bind_fb(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, dst_stride_bytes / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * s, y * s, width * s, height * s, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    bind_fb(GL_READ_FRAMEBUFFER, GLuint(prev_read));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(prev_pbo));
    glPixelStorei(GL_PACK_ROW_LENGTH, prev_len);
    glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    const int stride = dst_stride_bytes / 4;
    // The alpha read from the surface is not meant as opacity in the result, so every pixel is
    // made opaque; padding beyond the row width is left alone.
    for (int j = 0; j < height * s; ++j)
        for (int i = 0; i < width * s; ++i) dst[size_t(j) * size_t(stride) + size_t(i)] |= 0xFF000000u;
    if (out_w) *out_w = width * s;
    if (out_h) *out_h = height * s;
    return width * s * height * s;
}

int gl_renderer_read_display_hires(int x, int y, int width, int height, uint32_t *dst, int max_pixels, int *out_w,
                                   int *out_h)
{
    return gl_read_display_argb(x, y, width, height, dst, width * std::max(s_out_scale, 1) * 4, max_pixels, out_w,
                                out_h);
}

int gl_renderer_capture_display_hires(uint32_t *dst, int stride_bytes, int x, int y, int width, int height)
{
    gl_rth_acquire("capture_display");
    depth24_upload_policy();
    const int s = std::max(s_out_scale, 1);
    // The surface is read only if the stride fits and 24-bit uploads are not being skipped. In
    // other cases, or if the read returns 0, the software renderer produces the picture.
    if (stride_bytes > 0 && stride_bytes % 4 == 0 && stride_bytes >= width * s * 4 && !s_depth24_skip_up) {
        const int n = gl_read_display_argb(x, y, width, height, dst, stride_bytes, (stride_bytes / 4) * height * s,
                                           nullptr, nullptr);
        if (n > 0) return n;
    }
    // The software renderer works from the CPU copy of VRAM, so that copy has to be brought up to
    // date first.
    ensure_cpu();
    return sw_render_display_hires(dst, stride_bytes, x, y, width, height);
}

// --- Presentation settings ---

int gl_renderer_set_display_aspect(int num, int den)
{
    gl_rth_acquire("display_aspect");
    // An invalid pair selects 4:3, so the stored aspect is never zero or negative.
    if (num > 0 && den > 0) s_aspect_num = num, s_aspect_den = den;
    else s_aspect_num = 4, s_aspect_den = 3;
    return s_aspect_num;
}

int gl_renderer_set_fmv_chroma_smoothing(int on)
{
    gl_rth_acquire("fmv_chroma");
    s_fmv_chroma = on != 0;
    return s_fmv_chroma ? 1 : 0;
}
int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma ? 1 : 0; }
uint64_t gl_renderer_fmv_chroma_frames(void) { return s_fmv_chroma_frames; }

int gl_renderer_note_present_depth24(int depth24)
{
    gl_rth_acquire("present_depth24");
    s_present_d24 = depth24 != 0;
    return s_present_d24 ? 1 : 0;
}

void gl_renderer_set_fmv_filter(int mode)
{
    gl_rth_acquire("fmv_filter");
    // The unsigned cast makes negative modes large, so one comparison rejects both ends. An
    // invalid mode keeps the current one.
    if (unsigned(mode) <= 3u) s_fmv_filter = mode;
}

int gl_renderer_set_scanlines(int on, float strength)
{
    gl_rth_acquire("scanlines");
    s_scanlines = on != 0;
    // NaN and infinity are replaced before clamping, because std::clamp would pass a NaN through
    // to the shader.
    s_scanline_strength = std::clamp(std::isfinite(strength) ? strength : 0.5f, 0.0f, 1.0f);
    return s_scanlines ? 1 : 0;
}

int gl_renderer_get_scanlines(float *strength)
{
    if (strength) *strength = s_scanline_strength;
    return s_scanlines ? 1 : 0;
}

void gl_renderer_set_post_gamma(float gamma)
{
    gl_rth_acquire("post_gamma");
    float g = std::isfinite(gamma) ? gamma : 1.0f;
    g = std::clamp(g, 0.5f, 3.0f);
    // Values within 0.005 of 1 become exactly 1.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == s_post_gamma) return;
    s_post_gamma = g;
    // Gamma is applied at present time, so the guest draws nothing when it changes. Without these
    // marks the skip test would leave the old brightness in the window.
    std::fill(std::begin(s_dirty), std::end(s_dirty), ~0ull);
    s_last_path = -1;
    s_force_present = std::max(s_force_present, 2);
    // A held window picture has the old gamma in it, so it is dropped.
    s_hold_kind = 0;
}

float gl_renderer_get_post_gamma(void) { return s_post_gamma; }

// Returns 1 when the bezel was set or removed and 0 when there is no context to upload it with.
// The previous bezel is gone in either case.
int gl_renderer_set_bezel(const uint8_t *rgba, int width, int height)
{
    gl_rth_acquire("bezel");
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width < 1 || height < 1) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    clamped_sampling(true);
    return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex ? 1 : 0; }

} // extern "C"
