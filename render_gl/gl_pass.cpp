// OpenGL renderer: render passes. A pass may draw into every copy of VRAM the renderer keeps (the
// high-resolution surface with its stencil, the raw R16UI surface, the CPU copy, and the native-wide
// surface whose origin is the pass x); this module backs the pass rectangle of each up before the
// span runs, journals writes outside the rectangle, and puts everything back afterwards (keeping
// the drawn picture for a local view). Stereo eyes are captured into eye textures, published as
// pairs, shown side by side and dumped as PNG files.
//
// Plain passes make in-between images: a plan picks the phases of the coming frame interval that
// the temporal blend's present schedule and the time budget allow; the first pass opens a
// generation (three slots of up to 17 images: the base picture and one per phase) and each pass
// adds its picture in phase order. The blend's next real picture chooses the generation that
// matches it, the interval that follows promotes it, and every present of the interval shows the
// generation's two images around the elapsed share of it, blended by weight. In high-resolution
// window mode passes are unavailable.

#include "render_gl/gl_pass.h"

#include "render_gl/gl_internal.h"

#include "framegen/render_pass.h"

#include "core/env.h"
#include "core/psx_inline.h"
#include "debug/png_writer.h"
#include "devices/video_timing.h"
#include "framegen/frame_pacer.h"
#include "gpu/gpu.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace glr;

namespace {

// One colour surface with an optional DEPTH24_STENCIL8 renderbuffer.
struct Surface {
    // rb stays 0 without a depth-stencil buffer. An fbo of 0 marks an empty surface, because a
    // failed creation resets the whole struct.
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};

// One backup serves every kind of pass. The high-resolution and wide copies are in scaled pixels,
// the raw and CPU copies in VRAM pixels. While valid is set and nothing else has drawn there, the
// copies equal the live rectangle and a later pass may reuse them.
struct PassBackup {
    Surface hr, raw, wide;
    GLuint wide_from = 0; // the native-wide surface the wide copy came from, 0 none
    std::vector<uint16_t> cpu;
    TrackerBook book;
    int x = 0, y = 0, w = 0, h = 0, scale = 0;
    bool valid = false;
};

// Where a plain pass's picture is taken from: a rectangle of the high-resolution surface, or the
// pass rows of the native-wide surface whose origin is its x (its full width).
struct CaptureRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool wide = false;
    int width = 0, height = 0; // in surface pixels
};

// Seventeen images are the base picture plus at most sixteen phases.
constexpr int kGenSlots = 3, kGenImages = 17;

// Bookkeeping of one slot. It is open from the first pass until gen_free, and promoted once its
// interval starts; start and span, in clock ticks, mean something only from then on. order grows
// with each opening and tells which generation is older. phases[0] stays 0 for the base image, and
// the rest ascend.
struct PassGeneration {
    uint32_t open = 0, promoted = 0;
    uint64_t order = 0, open_cycle = 0;
    CaptureRect capture;
    int32_t pass[4] = {0, 0, 0, 0};
    uint32_t images = 0;
    uint32_t phases[kGenImages] = {};
    int32_t period = 1, flip_shown = 0;
    double start = 0, span = 0;
};

// A slot's textures, each with a framebuffer to capture into, all of one size.
struct GenTextures {
    Surface image[kGenImages];
    int count = 0, w = 0, h = 0;
};

// mask holds bit 0 for the left eye and bit 1 for the right, so 3 means both were captured. rect
// is the VRAM rectangle of the pass, while the eye surfaces have its size times the scale.
struct StereoPair {
    Surface eye[2];
    int rect[4] = {0, 0, 0, 0};
    int mask = 0;
    uint64_t number = 0, cycle = 0;
    GteRenderView views[2]{};
};

bool s_pass_active = false, s_pass_local = false;
// 0 is a plain pass, 1 a stereo eye, 2 a local view, and -1 means no pass is open.
int s_pass_kind = -1;
int s_px = 0, s_py = 0, s_pw = 0, s_ph = 0;
int s_refuse = -1; // -1 not read yet
bool s_netplay_allowed = false;
// s_leaks counts writes refused during a pass, and s_journaled those let through after their old
// pixels were saved.
uint64_t s_leaks = 0, s_tex_allocs = 0, s_journaled = 0, s_backups_reused = 0;
int s_verified = 0;
PassBeginDiag s_diag{};
PassBackup s_backup;
RenderPassJournal s_journal{};
Surface s_journal_hr[RENDER_PASS_JOURNAL_MAX], s_journal_raw[RENDER_PASS_JOURNAL_MAX];
// Index 0 holds the pixels read when the pass began, index 1 those read after it was undone.
std::vector<uint8_t> s_verify_hr[2];
std::vector<uint16_t> s_verify_raw[2];
uint64_t s_verify_vram_hash = 0;
uint32_t s_refusals_printed = 0;

StereoPair s_pairs[2];
// Index of the pair that is shown; the other one is being built. Publishing swaps them, so
// captures do not draw over the pair on display.
int s_pair_current = 0;
bool s_pair_published = false;
int s_stereo_mode = 0;
uint64_t s_pair_presents = 0;
std::string s_stereo_folder;
int s_stereo_dumps_left = 0;
std::vector<StereoCapture> s_captures;

PassGeneration s_gen[kGenSlots];
GenTextures s_gen_tex[kGenSlots];
// The write slot is the one passes add to, the chosen slot matched the latest real picture and
// waits for its interval, and the current slot is the one presents show. -1 means none.
int s_gen_current = -1, s_gen_write = 0, s_gen_chosen = -1;
uint64_t s_gen_orders = 0;
CaptureRect s_capture;       // the open plain pass's capture
// Value of s_tex_allocs when the pass began; a difference later tells that the pass had to create
// textures, which marks its cost sample.
uint64_t s_tex_allocs_begin = 0;
PassGenDiag s_gen_diag{};
PassPlanDiag s_plan_diag{};
RenderPassCost s_cost{};
// Capture size the cost model was measured at; at another size the model is not used for planning
// and starts again with the next sample.
int s_cost_w = 0, s_cost_h = 0;
// Pass time gathered since the last plan, which takes it and sets it back to 0.
uint64_t s_acc_pass_ticks = 0, s_intervals_seen = 0;
double s_last_idle = 0, s_last_present = 0, s_last_pass = 0;
int s_flip_shown = 0;
std::string s_gen_dump_folder;
int s_gen_dumps_left = 0;
uint64_t s_gen_dump_serial = 0;
GLuint s_read_fbo = 0; // reads a texture that has no framebuffer of its own (the blend's captures)

StereoPair &building() { return s_pairs[s_pair_current ^ 1]; }

// The acquire step: the render thread (when one runs) hands the context and VRAM over.
void acquire(const char *reason) { gl_renderer_render_thread_sync(reason); }

bool verify_on()
{
    // A static local, so the environment is read on the first call and later changes to it have no
    // effect.
    static const int on = psx_env_switch_read("PSX_RENDER_PASS_VERIFY", PSX_ENV_DEFAULT_OFF);
    return on != 0;
}

bool forced_refusal()
{
    // The environment is read once, unless gl_renderer_pass_force_refuse has already set the flag;
    // then it is never read.
    if (s_refuse < 0) {
        s_refuse = psx_env_switch_read("PSX_RENDER_PASS_REFUSE", PSX_ENV_DEFAULT_OFF) ? 1 : 0;
        if (s_refuse)
            std::printf("vandoriel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_refuse != 0;
}

uint64_t cpu_vram_hash()
{
    // Hashes the whole CPU copy rather than the pass rectangle, so a stray write anywhere in VRAM
    // shows up. Without a CPU copy the hash is 0 before and after, which compares equal.
    return s_vram ? render_pass_hash_fold(0x14650FB0739D0383ull, s_vram, size_t(kVramW) * kVramH * 2) : 0;
}

void delete_surface(Surface &s)
{
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.rb) glDeleteRenderbuffers(1, &s.rb);
    if (s.tex) glDeleteTextures(1, &s.tex);
    // Clearing the names makes a second delete harmless and lets pass_make_color_fbo see the
    // surface as empty.
    s = Surface{};
}

// Makes (or reuses at the same size) a colour surface; with_depth adds a depth-stencil buffer.
int pass_make_color_fbo(Surface &s, bool with_depth, int w, int h, GLenum internal, GLenum format, GLenum type)
{
    // Only the size is compared, so a Surface must keep the same format and depth choice for its
    // whole life. A reused surface still holds its old pixels.
    if (s.fbo && s.w == w && s.h == h) return 1;
    // Counted even if creation then fails, because the time was spent; gl_renderer_pass_note_cost
    // relies on this count.
    ++s_tex_allocs;
    delete_surface(s);
    s_diag.gl_error_before = glGetError();
    glGenTextures(1, &s.tex);
    glBindTexture(GL_TEXTURE_2D, s.tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (with_depth) {
        glGenRenderbuffers(1, &s.rb);
        glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    glGenFramebuffers(1, &s.fbo);
    bind_fb(GL_FRAMEBUFFER, s.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
    if (with_depth) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
    s_diag.fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    bind_fb(GL_FRAMEBUFFER, 0);
    s_diag.gl_error_after = glGetError();
    if (s_diag.fbo_status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("vandoriel: GL FBO incomplete (0x%X)\n", s_diag.fbo_status);
        // The failed surface is emptied, so the next call tries again instead of reusing it.
        delete_surface(s);
        return 0;
    }
    s.w = w, s.h = h;
    return 1;
}

// Copies one to one between framebuffers. GL_NEAREST is needed because GL rejects a stencil blit
// with another filter. Afterwards the scissor test is off and both framebuffer bindings are 0, so
// a caller must bind again before it reads or draws.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask)
{
    bind_fb(GL_READ_FRAMEBUFFER, src);
    bind_fb(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

// The native-wide framebuffer whose origin is VRAM column x; 0 when none or native-wide is off.
GLuint pass_wide_fbo_for(int x)
{
    if (g_wide_w <= 0) return 0;
    const int slot = wide_slot_of_base(x);
    return slot < 0 ? 0 : s_wide_fbo[slot];
}

// A capture into a texture's origin: the rectangle of the high-resolution surface, or for a wide
// capture the rows of the native-wide surface at the capture x, its 4:3 centre brought up to date
// first when the fast native-wide path leaves it to the presents.
void pass_capture_into(const Surface &dst, const CaptureRect &c)
{
    const int S = s_hr_scale;
    if (!c.wide) {
        // At scale 4 a capture of 320x224 at (320, 8) reads 1280x896 surface pixels from (1280,
        // 32) and writes them at (0, 0).
        pass_blit(s_hr_fbo, dst.fbo, c.x * S, c.y * S, 0, 0, c.w * S, c.h * S, GL_COLOR_BUFFER_BIT);
        return;
    }
    const GLuint fbo = pass_wide_fbo_for(c.x);
    // The surface may have gone since the capture was chosen; the texture then keeps what it held.
    if (!fbo) return;
    wide_blit_center(fbo, c.x);
    // The source x is 0 because the wide surface begins at the pass x, while its rows are numbered
    // as in VRAM.
    pass_blit(fbo, dst.fbo, 0, c.y * S, 0, 0, g_wide_w * S, c.h * S, GL_COLOR_BUFFER_BIT);
}

// The pass rectangle (eye captures).
void pass_capture_into(const Surface &dst)
{
    CaptureRect c;
    c.x = s_px, c.y = s_py, c.w = s_pw, c.h = s_ph;
    pass_capture_into(dst, c);
}

// ---- generations ----

void gen_free(int slot)
{
    // Frees the slot's bookkeeping only. Its textures stay in s_gen_tex for the next generation of
    // the same size, and the indices that pointed at it are cleared so that no present uses it.
    if (slot < 0 || slot >= kGenSlots) return;
    s_gen[slot].open = s_gen[slot].promoted = 0;
    s_gen[slot].images = 0;
    if (s_gen_current == slot) s_gen_current = -1;
    if (s_gen_chosen == slot) s_gen_chosen = -1;
}

// Fills orders for all slots, free ones included; only the returned bits tell which entries count.
uint32_t held_mask(uint64_t orders[kGenSlots])
{
    uint32_t mask = 0;
    for (int i = 0; i < kGenSlots; ++i) {
        orders[i] = s_gen[i].order;
        if (s_gen[i].open) mask |= 1u << i;
    }
    return mask;
}

// Makes the slot hold n textures of the size (a size change deletes the old ones first).
int pass_gen_reserve(int slot, int n, int w, int h)
{
    const uint32_t limit = render_pass_texture_limit(w, h);
    // Two caps apply: the fixed array size, and a limit that depends on the texture size.
    if (n > kGenImages || uint32_t(n) > limit) {
        s_diag.stage = "generation_slot_cap";
        return 0;
    }
    GenTextures &t = s_gen_tex[slot];
    // All images of a slot share one size, so after a change none of the old ones can stay.
    if (t.count && (t.w != w || t.h != h)) {
        for (int i = 0; i < t.count; ++i) delete_surface(t.image[i]);
        t.count = 0;
    }
    t.w = w, t.h = h;
    while (t.count < n) {
        if (!pass_make_color_fbo(t.image[t.count], false, w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            s_diag.stage = "generation_texture";
            return 0;
        }
        // Counted one by one, so after a failure count still matches the textures that exist.
        ++t.count;
    }
    return 1;
}

// Opens a generation in the write slot for the pass about to run (its base image is the capture
// rectangle as it stands), or checks that the write slot is the one this plan opened.
const char *pass_gen_open_or_check(bool open, int period, int x, int y, int w, int h)
{
    // Answers nullptr on success, else a short reason for the diagnostics. A later pass of a plan
    // must use exactly the rectangle the first one opened with, and it cannot add to a generation
    // that is already being shown.
    PassGeneration &g = s_gen[s_gen_write];
    if (!open) {
        if (!g.open || g.promoted || g.pass[0] != x || g.pass[1] != y || g.pass[2] != w || g.pass[3] != h)
            return "generation_state";
        return nullptr;
    }
    const InterpState is = interp_state();
    // pass_gen_present refuses a generation whose size differs from the blend's capture, so a
    // mismatch is turned down here, before any drawing.
    if (s_capture.width != is.capture_w || s_capture.height != is.capture_h) return "capture_size";
    if (!pass_gen_reserve(s_gen_write, 1, s_capture.width, s_capture.height)) return "generation_reserve";
    g = PassGeneration{};
    g.order = ++s_gen_orders;
    g.open_cycle = psx_cycle_count;
    g.capture = s_capture;
    g.pass[0] = x, g.pass[1] = y, g.pass[2] = w, g.pass[3] = h;
    g.images = 1;
    // The period multiplies both the span and the age limit, so it is kept at 1 or more.
    g.period = period > 0 ? period : 1;
    g.flip_shown = s_flip_shown;
    pass_capture_into(s_gen_tex[s_gen_write].image[0], g.capture);
    // Set last, once the base image is in place.
    g.open = 1;
    return nullptr;
}

// The open plain pass's picture as the image of its phase, in phase order.
void pass_gen_add_phase(uint32_t phase)
{
    PassGeneration &g = s_gen[s_gen_write];
    // Phase 0 is the base picture's, so it is not accepted here. A picture that does not fit is
    // dropped without an error, and the generation goes on with those it has.
    if (!phase || !g.open || g.promoted || g.images > 16) return;
    const uint32_t n = g.images;
    if (n >= render_pass_texture_limit(g.capture.width, g.capture.height)) return;
    if (!pass_gen_reserve(s_gen_write, int(n) + 1, g.capture.width, g.capture.height)) return;
    GenTextures &t = s_gen_tex[s_gen_write];
    // Drawing still waiting in the queues belongs to this picture and must reach the surface
    // before the capture.
    flush_batches();
    hiw_flush_queue();
    // The picture goes into the spare last texture, and then the Surface handles are shifted, so
    // no pixels are copied again. Adding phase 200 to 0, 100, 300 stops at index 2, moves 300 to
    // index 3 and gives 0, 100, 200, 300. An equal phase goes after those already there.
    pass_capture_into(t.image[n], g.capture);
    uint32_t at = 1;
    while (at < n && g.phases[at] <= phase) ++at;
    const Surface added = t.image[n];
    for (uint32_t i = n; i > at; --i) {
        t.image[i] = t.image[i - 1];
        g.phases[i] = g.phases[i - 1];
    }
    t.image[at] = added;
    g.phases[at] = phase;
    g.images = n + 1;
}

bool read_rgb(const Surface &s, std::vector<uint8_t> &rgb);

// Arms PNG dumps into a folder (up to 399 characters); a missing or empty folder or a count below
// one disarms. 1 when armed.
bool dump_arm(const char *folder, int count, std::string &dst, int &left)
{
    if (!folder || !*folder || count < 1) {
        left = 0;
        return false;
    }
    // The cap of 399 characters leaves room for the file name in the 512-byte path buffers.
    dst.assign(folder, strnlen(folder, 399));
    left = count;
    return true;
}

// A surface's pixels as RGBA, row 0 of the surface first.
void read_rgba(const Surface &s, uint8_t *rgba)
{
    // The caller provides w * h * 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    bind_fb(GL_READ_FRAMEBUFFER, s.fbo);
    glReadPixels(0, 0, s.w, s.h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
}

void dump_generation(int slot)
{
    const PassGeneration &g = s_gen[slot];
    const GenTextures &t = s_gen_tex[slot];
    std::vector<uint8_t> rgb;
    // Serial 7, image 2 and phase 300 give the name g007_02_a00300.png. A file that cannot be
    // opened is skipped, while a failed read ends the dump.
    for (uint32_t i = 0; i < g.images && int(i) < t.count; ++i) {
        if (!read_rgb(t.image[i], rgb)) return;
        char path[512];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_gen_dump_folder.c_str(),
                      (unsigned long long)s_gen_dump_serial, i, g.phases[i]);
        if (FILE *f = std::fopen(path, "wb")) {
            png_write_rgb(f, rgb.data(), t.image[i].w, t.image[i].h);
            std::fclose(f);
        }
    }
}

// Reads the pass rectangle of the high-resolution and raw surfaces into pair `which`.
void pass_verify_read(int which)
{
    const int S = s_hr_scale;
    std::vector<uint8_t> &hr = s_verify_hr[which];
    std::vector<uint16_t> &raw = s_verify_raw[which];
    hr.resize(size_t(S) * S * s_pw * s_ph * 4);
    raw.resize(size_t(s_pw) * s_ph);
    // Raw rows are 2 bytes a pixel, so at GL's default alignment of 4 an odd width would pad each
    // row and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(s_px * S, s_py * S, s_pw * S, s_ph * S, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
    bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadPixels(s_px, s_py, s_pw, s_ph, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw.data());
    bind_fb(GL_READ_FRAMEBUFFER, 0);
}

// Answers 0 when a pass of this kind may run, 1 when the renderer or the display state rules it
// out, 2 when a mode or the debug switch refuses it, and 6 when a plain pass has no blend history
// yet.
int unavailable(int kind)
{
    if (kind == 0) {
        int enabled = 0, suspended = 0;
        int32_t history = 0, source = 0;
        double host_hz = 0, target_hz = 0;
        uint64_t swaps = 0;
        gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
        gl_renderer_interpolation_source_diag(&source, nullptr, nullptr, nullptr);
        // Written as !(target_hz > 0) so that a rate that is not a number is refused as well.
        if (!s_ctx || !s_raster_ok || !enabled || suspended || source != 1 || !(target_hz > 0)) return 1;
        // s_cpu_auth_dual blocks a plain pass unless netplay passes were allowed; it blocks stereo
        // outright, and a local view below requires it.
        if (s_hd_native_authority || (s_cpu_auth_dual && !s_netplay_allowed) || forced_refusal() || s_hiw) return 2;
        return history > 0 ? 0 : 6;
    }
    if (!s_ctx || !s_raster_ok || !s_hr_fbo) return 1;
    if (kind == 1) {
        if (!on_render_thread() && gpu_display_is_depth24()) return 1;
        if (s_hd_native_authority || s_cpu_auth_dual || s_hiw || forced_refusal()) return 2;
        return 0;
    }
    if (gpu_display_is_depth24()) return 1;
    if (!s_cpu_auth_dual || s_hiw || forced_refusal()) return 2;
    return 0;
}

// Opens a pass of any kind: diagnostics, checks, flush, generation (plain passes), backup, then
// the active flag. On 0 no pass is open and s_diag tells the reason; on 1 the caller may draw in
// the rectangle and must end the pass, because only one can be open at a time.
int transaction_begin(int x, int y, int w, int h, int open, int period, int reuse, int kind)
{
    // Filled in before the checks, so that a refused begin can be looked into as well.
    s_diag = PassBeginDiag{};
    s_diag.unavailable = unavailable(kind);
    s_diag.active = s_pass_active;
    s_diag.open = open;
    s_diag.write_slot = -1;
    s_diag.scale = s_hr_scale;
    s_diag.out_scale = s_out_scale;
    const InterpState is = interp_state();
    s_diag.source_path = is.source_path;
    s_diag.interp_w = is.capture_w, s_diag.interp_h = is.capture_h;
    if (kind == 0) {
        // Only the first pass of a plan picks a slot; the following ones keep adding to the same
        // one.
        if (open) {
            uint64_t orders[kGenSlots];
            const uint32_t mask = held_mask(orders);
            s_gen_write = render_pass_generation_write(s_gen_current, mask, orders, kGenSlots);
        }
        const PassGeneration &g = s_gen[s_gen_write];
        s_diag.write_slot = s_gen_write;
        s_diag.slot_open = int32_t(g.open), s_diag.slot_promoted = int32_t(g.promoted);
        s_diag.slot_rect[0] = g.capture.x, s_diag.slot_rect[1] = g.capture.y;
        s_diag.slot_rect[2] = g.capture.w, s_diag.slot_rect[3] = g.capture.h;
    }
    auto fail = [](const char *reason) {
        s_diag.reason = reason;
        return 0;
    };
    if (s_diag.unavailable) return fail("gl_status");
    if (s_pass_active) return fail("gl_active");
    // The rectangle must lie wholly in VRAM; it is refused rather than clipped.
    if (!vram_rect_in_range(x, y, w, h)) return fail("rect_range");

    s_tex_allocs_begin = s_tex_allocs;
    // Drawing queued before the pass must be in the surfaces when they are copied. Otherwise it
    // would land during the pass and the restore would wipe it out.
    flush_batches();
    flush_cpu_upload();
    hiw_flush_queue(); // the backup takes the native-wide rows with everything drawn before
    const int S = s_hr_scale;
    if (kind == 0) {
        CaptureRect c;
        c.x = x, c.y = y, c.w = w, c.h = h;
        // The wide surface is the source only while the blend itself takes its pictures from
        // there; otherwise the two could not be matched.
        c.wide = is.source_path == 1 && pass_wide_fbo_for(x) != 0;
        int crop[4];
        present_crop(crop);
        if (!c.wide && crop[2] > 0 && crop[3] > 0) {
            if (crop[0] < 0 || crop[1] < 0 || crop[0] + crop[2] > w || crop[1] + crop[3] > h) return fail("present_crop");
            // The crop is relative to the pass rectangle: for a pass at (320, 0) of 320x240, the
            // crop (0, 8, 320, 224) gives a capture at (320, 8) of 320x224. An empty crop keeps
            // the whole rectangle, and one that reaches outside it fails.
            c.x = x + crop[0], c.y = y + crop[1], c.w = crop[2], c.h = crop[3];
        }
        c.width = S * (c.wide ? g_wide_w : c.w), c.height = S * c.h;
        s_capture = c;
        s_diag.wide = c.wide ? 1 : 0;
        s_diag.capture_w = c.width, s_diag.capture_h = c.height;
        // This must come before any drawing of the pass, because a new generation takes its base
        // image from the surface as it is now.
        if (const char *why = pass_gen_open_or_check(open != 0, period, x, y, w, h)) return fail(why);
    } else {
        s_diag.capture_w = w * S, s_diag.capture_h = h * S;
    }
    PassBackup &b = s_backup;
    const GLuint wide_fbo = pass_wide_fbo_for(x);
    // Place, size, scale and wide surface are compared, but not pixels, so reuse is the caller's
    // word that the rectangle is unchanged since the last restore.
    if (reuse && b.valid && b.x == x && b.y == y && b.w == w && b.h == h && b.scale == S && b.wide_from == wide_fbo) {
        ++s_backups_reused;
    } else {
        // Cleared first, so that a failure halfway cannot leave a mix of old and new copies to be
        // reused.
        b.valid = false;
        s_diag.stage = "backup_hr";
        if (!pass_make_color_fbo(b.hr, true, w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return fail("backup_hr");
        s_diag.stage = "backup_raw";
        if (!pass_make_color_fbo(b.raw, false, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT))
            return fail("backup_raw");
        // Stays 0 until the wide rows are really copied; the restore takes 0 to mean that there is
        // nothing to put back.
        b.wide_from = 0;
        if (wide_fbo) {
            s_diag.stage = "backup_wide";
            if (!pass_make_color_fbo(b.wide, true, g_wide_w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
                return fail("backup_wide");
        }
        s_diag.stage = nullptr;
        // The stencil goes along with the colour, because the pass may change both; the raw
        // surface has colour alone.
        pass_blit(s_hr_fbo, b.hr.fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_raw_fbo, b.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        if (wide_fbo) {
            // The full width is saved, since a pass can draw into the side areas beyond its own
            // rectangle.
            pass_blit(wide_fbo, b.wide.fbo, 0, y * S, 0, 0, g_wide_w * S, h * S,
                      GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            b.wide_from = wide_fbo;
        }
        if (s_vram) {
            try {
                b.cpu.resize(size_t(w) * h);
            } catch (const std::bad_alloc &) {
                return fail("backup_cpu");
            }
            for (int r = 0; r < h; ++r)
                std::memcpy(&b.cpu[size_t(r) * w], s_vram + size_t(y + r) * kVramW + x, size_t(w) * 2);
        }
        // Saved together with the pixels, so that the restore returns both to the same moment.
        tracker_book_save(b.book);
        b.x = x, b.y = y, b.w = w, b.h = h, b.scale = S;
        b.valid = true;
    }
    s_px = x, s_py = y, s_pw = w, s_ph = h;
    if (verify_on()) {
        // Taken before the pass is marked active, as the reference that transaction_restore_ex
        // compares with.
        pass_verify_read(0);
        s_verify_vram_hash = cpu_vram_hash();
    }
    s_journal.count = 0;
    s_pass_active = true;
    s_pass_local = kind == 2;
    s_pass_kind = kind;
    return 1;
}

// Undoes the journal, then puts every copy of the rectangle back (the picture stays when keep).
int transaction_restore_ex(int keep)
{
    // With no pass open, undoing has nothing to do and succeeds, while keeping a picture fails.
    if (!s_pass_active) return keep ? 0 : 1;
    // The pass's own queued drawing must land now; left for later it would be drawn over the
    // restored pixels.
    flush_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    const int S = s_hr_scale;
    // Newest entry first: entries may overlap, and the older one holds the earlier pixels, so it
    // has to land last. The rectangle's backup follows the journal, because an entry that reaches
    // into the rectangle may hold pixels this pass drew there.
    for (int i = s_journal.count - 1; i >= 0; --i) {
        const int jx = s_journal.x[i], jy = s_journal.y[i], jw = s_journal.w[i], jh = s_journal.h[i];
        pass_blit(s_journal_hr[i].fbo, s_hr_fbo, 0, 0, jx * S, jy * S, jw * S, jh * S,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_journal_raw[i].fbo, s_raw_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
    }
    // Must come after the loop above, since the rollback sets the entry count to 0.
    if (s_vram) render_pass_journal_rollback(&s_journal, s_vram, kVramW);
    s_journal.count = 0;
    PassBackup &b = s_backup;
    // With keep only the colour of the high-resolution and wide surfaces stays. Stencil, raw
    // surface and CPU copy still go back, so the kept picture does not change the VRAM contents.
    pass_blit(b.hr.fbo, s_hr_fbo, 0, 0, b.x * S, b.y * S, b.w * S, b.h * S,
              keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    pass_blit(b.raw.fbo, s_raw_fbo, 0, 0, b.x, b.y, b.w, b.h, GL_COLOR_BUFFER_BIT);
    // The wide surface may have been dropped or given to another column during the pass; its rows
    // are then left alone.
    if (b.wide_from && b.wide_from == pass_wide_fbo_for(b.x)) {
        pass_blit(b.wide.fbo, b.wide_from, 0, 0, 0, b.y * S, b.wide.w, b.wide.h,
                  keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
        const int slot = wide_slot_of(b.wide_from);
        if (slot >= 0) wst_add(slot, 0, std::max(b.y, 0), g_wide_w, std::min(b.y + b.h, kVramH));
    }
    if (s_vram && b.cpu.size() >= size_t(b.w) * b.h)
        for (int r = 0; r < b.h; ++r)
            std::memcpy(s_vram + size_t(b.y + r) * kVramW + b.x, &b.cpu[size_t(r) * b.w], size_t(b.w) * 2);
    tracker_book_restore(b.book);
    s_pass_active = false;
    s_pass_local = false;
    s_pass_kind = -1;
    // After a full restore the live rectangle equals the backup again, so the next pass may reuse
    // it. A kept picture breaks that.
    b.valid = !keep;
    if (keep) {
        // The rectangle's far corner is inclusive, hence the -1.
        present_dirty_rect(s_px, s_py, s_px + s_pw - 1, s_py + s_ph - 1, 1);
        s_verified = 1;
    } else if (verify_on()) {
        pass_verify_read(1);
        // Compares colour and raw pixels of the rectangle and the hash of all CPU VRAM. The
        // stencil and the wide surface are not part of the check.
        s_verified = s_verify_hr[0] == s_verify_hr[1] && s_verify_raw[0] == s_verify_raw[1] &&
                     !s_verify_hr[0].empty() && cpu_vram_hash() == s_verify_vram_hash;
    }
    return 1;
}

void write_eye_png(const char *path, const std::vector<uint8_t> &rgb, int w, int h)
{
    FILE *f = std::fopen(path, "wb");
    if (!f) return;
    png_write_rgb(f, rgb.data(), w, h);
    std::fclose(f);
}

// A texture as RGB rows, top row first.
bool read_rgb(const Surface &s, std::vector<uint8_t> &rgb)
{
    // Reads RGBA and drops the alpha byte. False means memory ran out, and rgb is then not to be
    // used.
    std::vector<uint8_t> rgba;
    try {
        rgba.resize(size_t(s.w) * s.h * 4);
        rgb.resize(size_t(s.w) * s.h * 3);
    } catch (const std::bad_alloc &) {
        return false;
    }
    read_rgba(s, rgba.data());
    // VRAM surfaces keep VRAM row 0 at y 0, so the rows come out top row first.
    for (int r = 0; r < s.h; ++r)
        for (int c = 0; c < s.w; ++c)
            for (int k = 0; k < 3; ++k) rgb[(size_t(r) * s.w + c) * 3 + k] = rgba[(size_t(r) * s.w + c) * 4 + k];
    return true;
}

void dump_pair(const StereoPair &p)
{
    std::vector<uint8_t> left, right;
    if (!read_rgb(p.eye[0], left) || !read_rgb(p.eye[1], right)) return;
    const int w = p.eye[0].w, h = p.eye[0].h;
    char path[512];
    const unsigned long long n = (unsigned long long)p.number;
    std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_folder.c_str(), n, "left");
    write_eye_png(path, left, w, h);
    std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_folder.c_str(), n, "right");
    write_eye_png(path, right, w, h);
    std::vector<uint8_t> sbs;
    try {
        sbs.resize(size_t(w) * 2 * h * 3);
    } catch (const std::bad_alloc &) {
        return;
    }
    // Each output row is the left row followed by the right one: at width 1280 a row has 7680
    // bytes and the right half starts at byte 3840. Both eyes must have one size, which publishing
    // has checked.
    for (int r = 0; r < h; ++r) {
        std::memcpy(&sbs[size_t(r) * w * 6], &left[size_t(r) * w * 3], size_t(w) * 3);
        std::memcpy(&sbs[size_t(r) * w * 6 + size_t(w) * 3], &right[size_t(r) * w * 3], size_t(w) * 3);
    }
    std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", s_stereo_folder.c_str(), n);
    write_eye_png(path, sbs, w * 2, h);
}

} // namespace

namespace glr {

// Hands the shown pair's textures to the presenter, and writes the outputs only when it answers
// true. The pair must be complete, recent and taken from a picture of the presented size.
bool stereo_present_pair(int width, int height, GLuint tex[2], int *eye_w, int *eye_h)
{
    const StereoPair &p = s_pairs[s_pair_current];
    if (!s_pair_published || s_stereo_mode != 1 || s_pass_active || p.mask != 3) return false;
    if (!render_pass_stereo_pair_fresh(p.cycle, psx_cycle_count, g_psx_vblank_cycles)) return false;
    // The width test also catches a change of the renderer's scale since the capture.
    if (p.rect[2] != width || p.rect[3] != height || p.eye[0].w != s_hr_scale * width) return false;
    if (unavailable(1) != 0) return false;
    tex[0] = p.eye[0].tex, tex[1] = p.eye[1].tex;
    *eye_w = p.eye[0].w, *eye_h = p.eye[0].h;
    ++s_pair_presents;
    return true;
}

bool pass_active() { return s_pass_active; }

bool pass_rect(int *x, int *y, int *w, int *h)
{
    if (!s_pass_active) return false;
    *x = s_px, *y = s_py, *w = s_pw, *h = s_ph;
    return true;
}

// Narrows an inclusive row range to the open pass: 0 to 255 with a pass of 224 rows from row 8
// becomes 8 to 231. False means no rows are left; without a pass the range stays as given.
bool pass_rows(int &y0, int &y1)
{
    if (s_pass_active) y0 = std::max(y0, s_py), y1 = std::min(y1, s_py + s_ph - 1);
    return y0 <= y1;
}

// Takes a new real picture and chooses the generation made for it. pass_gen_interval then has to
// follow to promote the choice.
void pass_gen_frame(int shown_x, int shown_y, int wide, int capture_w, int capture_h)
{
    uint64_t orders[kGenSlots];
    held_mask(orders);
    uint32_t matching = 0;
    for (int i = 0; i < kGenSlots; ++i) {
        const PassGeneration &g = s_gen[i];
        if (!g.open || g.promoted) continue;
        // A waiting generation may be at most four times its period old, so 8 frames for a period
        // of 2. One opened at a later cycle than now is also freed, since the counter must have
        // gone back.
        const uint64_t limit = 4ull * uint64_t(g.period) * g_psx_vblank_cycles;
        if (psx_cycle_count < g.open_cycle || psx_cycle_count - g.open_cycle > limit) {
            gen_free(i);
            continue;
        }
        // Several generations can fit the same picture; the oldest is taken, so they are shown in
        // the order they were opened.
        if (render_pass_gen_flip_matches(g.flip_shown, g.capture.x, g.capture.y, shown_x, shown_y, g.capture.wide,
                                         wide, g.capture.width, g.capture.height, capture_w, capture_h))
            matching |= 1u << i;
    }
    s_gen_chosen = render_pass_generation_oldest(matching, orders, kGenSlots);
    if (s_gen_chosen >= 0) return;
    // No generation belongs to this picture: the open one was made for another, and the current
    // one shows the picture before it.
    bool dropped = false;
    if (s_gen[s_gen_write].open && !s_gen[s_gen_write].promoted) gen_free(s_gen_write), dropped = true;
    if (s_gen_current >= 0) gen_free(s_gen_current), dropped = true;
    if (dropped) ++s_gen_diag.unmatched;
}

// Starts showing the chosen generation. The choice is used up even if nothing comes of it, so one
// choice cannot be promoted twice.
void pass_gen_interval(double start, double length)
{
    ++s_intervals_seen;
    const int slot = s_gen_chosen;
    s_gen_chosen = -1;
    if (slot < 0 || !s_gen[slot].open) return;
    // The generation shown until now ends here, and its slot becomes free for later passes.
    if (s_gen_current >= 0 && s_gen_current != slot) gen_free(s_gen_current);
    PassGeneration &g = s_gen[slot];
    s_gen_current = slot;
    g.promoted = 1;
    g.start = start;
    // A generation covers its whole period: with period 2 its phases spread over two interval
    // lengths.
    g.span = double(g.period) * length;
    const InterpState is = interp_state();
    if (!g.flip_shown && is.current && s_gen_tex[slot].count > 0) {
        // The base image is the picture now shown, as the blend captured it.
        if (!s_read_fbo) glGenFramebuffers(1, &s_read_fbo);
        bind_fb(GL_READ_FRAMEBUFFER, s_read_fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, is.current, 0);
        const Surface &base = s_gen_tex[slot].image[0];
        // Clipped to the smaller of the two sizes, so the blit stays inside both textures.
        pass_blit(s_read_fbo, base.fbo, 0, 0, 0, 0, std::min(base.w, is.capture_w), std::min(base.h, is.capture_h),
                  GL_COLOR_BUFFER_BIT);
        // pass_blit left the read binding at 0, so the framebuffer is bound again to detach the
        // blend's texture.
        bind_fb(GL_READ_FRAMEBUFFER, s_read_fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        bind_fb(GL_READ_FRAMEBUFFER, 0);
    }
    ++s_gen_diag.promotions;
    s_gen_diag.images = g.images;
    if (s_gen_dumps_left > 0) {
        dump_generation(slot);
        ++s_gen_dump_serial;
        --s_gen_dumps_left;
    }
}

// Answers 1 when it has presented a picture of the current generation and 0 when the caller must
// present in another way. due is in the same clock ticks as start.
int pass_gen_present(uint64_t due)
{
    if (s_gen_current < 0) return 0;
    const int slot = s_gen_current;
    const PassGeneration &g = s_gen[slot];
    const InterpState is = interp_state();
    // The span test guards the division below. A changed source path or capture size means the
    // images no longer match what the blend shows.
    if (!g.open || !g.promoted || !(g.span > 0) || g.capture.wide != (is.source_path == 1) ||
        g.capture.width != is.capture_w || g.capture.height != is.capture_h)
        return 0;
    // The share of the span that has gone by: a due time 5 ms into a span of 20 ms gives 0.25.
    const double position = (double(due) - g.start) / g.span;
    uint32_t lower = 0, upper = 0;
    double weight = 0;
    if (!render_pass_gen_select_mode(g.phases, g.images, position, 0, &lower, &upper, &weight)) {
        // No pair of images fits this position any more, so the generation is freed and later
        // presents fall through at once.
        gen_free(slot);
        ++s_gen_diag.expired;
        return 0;
    }
    const GenTextures &t = s_gen_tex[slot];
    if (int(upper) >= t.count) return 0;
    if (!interp_present_pair(t.image[lower].tex, t.image[upper].tex, float(weight), is.adaptive ? 1 : 0)) return 0;
    ++s_gen_diag.presents;
    if (lower != upper) ++s_gen_diag.blended;
    // A present counts as late only when it is more than 1/64 of the span past the end.
    if (position > 65.0 / 64.0) ++s_gen_diag.late;
    return 1;
}

void pass_gen_drop()
{
    for (int i = 0; i < kGenSlots; ++i) gen_free(i);
    s_gen_current = -1;
    s_gen_chosen = -1;
}

// Makes the next begin copy everything afresh, even when it asks for reuse; needed once the
// surfaces have changed outside a pass.
void pass_backup_forget() { s_backup.valid = false; }

// Deletes the GL objects, so the context must still be current. An open pass is dropped, not
// restored. Every name goes back to 0, so the surfaces are made again on demand.
void pass_shutdown()
{
    delete_surface(s_backup.hr);
    delete_surface(s_backup.raw);
    s_backup.valid = false;
    for (int i = 0; i < RENDER_PASS_JOURNAL_MAX; ++i) {
        delete_surface(s_journal_hr[i]);
        delete_surface(s_journal_raw[i]);
    }
    for (StereoPair &p : s_pairs)
        for (Surface &s : p.eye) delete_surface(s);
    delete_surface(s_backup.wide);
    s_backup.wide_from = 0;
    for (GenTextures &t : s_gen_tex) {
        for (Surface &s : t.image) delete_surface(s);
        t = GenTextures{};
    }
    pass_gen_drop();
    if (s_read_fbo) glDeleteFramebuffers(1, &s_read_fbo);
    s_read_fbo = 0;
    render_pass_journal_free(&s_journal);
    s_pass_active = s_pass_local = false;
}

} // namespace glr

extern "C" {

int gl_renderer_pass_unavailable(void)
{
    // As in the other entry points that begin with acquire, the render thread must hand over
    // before any renderer state is read.
    acquire("pass_unavailable");
    return unavailable(0);
}

int gl_renderer_stereo_unavailable(void)
{
    acquire("stereo_unavailable");
    return unavailable(1);
}

int gl_renderer_local_view_unavailable(void)
{
    acquire("local_view_unavailable");
    return unavailable(2);
}

int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0; }

int gl_renderer_pass_begin(int x, int y, int w, int h, int open, int period, int reuse)
{
    acquire("pass_begin");
    return transaction_begin(x, y, w, h, open, period, reuse, 0);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse)
{
    acquire("stereo_begin");
    // Stereo passes have no generation, so open and period are 0. The building pair takes the
    // rectangle only after a successful begin.
    if (!transaction_begin(x, y, w, h, 0, 0, reuse, 1)) return 0;
    StereoPair &p = building();
    p.rect[0] = x, p.rect[1] = y, p.rect[2] = w, p.rect[3] = h;
    return 1;
}

int gl_renderer_local_view_begin(int x, int y, int w, int h)
{
    acquire("local_view_begin");
    // Never reuses a backup: a kept local view has changed the colour that the old copy held.
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

int gl_renderer_pass_end(uint32_t phase, int keep)
{
    acquire("pass_end");
    // The picture must be captured before the restore wipes it. Here keep means keeping it as a
    // generation image; the surfaces are put back either way.
    if (keep && s_pass_active && s_pass_kind == 0) pass_gen_add_phase(phase);
    transaction_restore_ex(0);
    return 1;
}

// Chooses the phases to draw for a coming frame and answers how many were written to phases; 0
// means draw none. Frame times here are in clock ticks until the diagnostics turn them into
// milliseconds.
int gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t *phases, uint32_t capacity, uint32_t *candidates)
{
    acquire("pass_plan");
    if (candidates) *candidates = 0;
    uint64_t idle = 0, present = 0;
    double present_avg = 0;
    uint32_t intervals = 0;
    interp_take_totals(&idle, &present, &present_avg, &intervals);
    s_last_idle = double(idle), s_last_present = double(present), s_last_pass = double(s_acc_pass_ticks);
    // The totals are taken before the checks, so a refused plan still closes its stretch and the
    // next one does not count that time again.
    s_acc_pass_ticks = 0;
    const FrameInterpolationSchedule *sched = interp_schedule();
    if (!capacity || !phases || !gl_renderer_pass_ready() || !intervals || !(sched->present_interval > 0) ||
        !(sched->interval_start > 0))
        return 0;
    static const uint32_t percent = render_pass_budget_percent(std::getenv("PSX_RENDER_PASS_BUDGET"));
    const InterpState is = interp_state();
    const uint32_t limit = render_pass_texture_limit(is.capture_w, is.capture_h);
    // At least two textures are needed, the base image and one phase.
    if (limit < 2) return 0;
    const double freq = double(gl_renderer_perf_frequency());
    const double source = freq / is.source_hz;
    // A cost measured at another capture size says nothing about this one, so the plan then uses 0
    // as the cost.
    const bool model_fits = s_cost_w == is.capture_w && s_cost_h == is.capture_h;
    // Idle and present time together, less twice the average present: 10 ms idle, 4 ms presenting
    // and an average of 1 ms leave 12 ms. Never below 0.
    const double available = std::max(0.0, s_last_idle + s_last_present - 2.0 * present_avg);
    RenderPassPlanInput in{};
    in.next_present = sched->next_present;
    in.present_step = sched->present_interval;
    // The planned frame begins offset source frames after the interval and lasts period of them.
    // At 50 Hz, offset 1 and period 2 cover 20 ms to 60 ms after the interval's start.
    in.frame_start = sched->interval_start + double(offset) * source;
    in.frame_interval = double(period) * source;
    in.cost = model_fits ? render_pass_cost_estimate(&s_cost) : 0.0;
    in.budget = render_pass_budget(available, s_last_pass, in.frame_interval, percent / 100.0);
    // One texture of the limit is set aside for the base image.
    in.max_phases = std::min(capacity, limit - 1);
    uint32_t found = 0;
    uint32_t n = render_pass_plan_phases(&in, phases, &found);
    // When the cost model asks for it, the phases are planned once more as if a pass cost nothing,
    // so a high old estimate cannot block passes for good.
    if (found && model_fits && render_pass_cost_note_plan(&s_cost)) {
        ++s_gen_diag.rewarms;
        in.cost = 0;
        n = render_pass_plan_phases(&in, phases, &found);
    }
    if (candidates) *candidates = found;
    const double ms = 1000.0 / freq;
    PassPlanDiag &d = s_plan_diag;
    ++d.plans;
    d.host_frame = s_intervals_seen;
    d.idle_ms = s_last_idle * ms, d.present_ms = s_last_present * ms, d.pass_ms = s_last_pass * ms;
    d.present_cost2_ms = 2.0 * present_avg * ms, d.available_ms = available * ms;
    d.interval_ms = in.frame_interval * ms, d.cost_ms = in.cost * ms, d.budget_ms = in.budget * ms;
    d.candidates = found, d.planned = n;
    // Counts plans that had candidate phases but no budget at all; a plan cut short for another
    // reason is not counted.
    if (found && !n && !(in.budget > 0)) ++d.refused_budget;
    s_gen_diag.cost_us = render_pass_cost_estimate(&s_cost) * 1000.0 * ms;
    return int(n);
}

void gl_renderer_pass_note_cost(uint64_t ticks)
{
    acquire("pass_cost");
    const InterpState is = interp_state();
    // The new size needs its own model, so the samples of the old one are dropped before this cost
    // is added.
    if (s_cost_w != is.capture_w || s_cost_h != is.capture_h) {
        s_cost = RenderPassCost{};
        s_cost_w = is.capture_w, s_cost_h = is.capture_h;
    }
    // The last argument marks a pass that had to create textures, whose time is not typical of
    // later ones.
    render_pass_cost_add(&s_cost, double(ticks), s_tex_allocs != s_tex_allocs_begin ? 1 : 0);
    s_acc_pass_ticks += ticks;
    dyn_ledger_pass(perf_ticks_to_ns(ticks));
    s_gen_diag.cost_us = render_pass_cost_estimate(&s_cost) * 1e6 / double(gl_renderer_perf_frequency());
}

// Shows presents that fall due while other work goes on. Nothing is presented inside an open pass,
// since the surfaces then hold a half-drawn picture.
void gl_renderer_pass_service_presents(void)
{
    acquire("pass_present");
    if (s_pass_active || unavailable(0) != 0) return;
    const InterpState is = interp_state();
    if (!(is.source_hz > 0)) return;
    FrameInterpolationSchedule *sched = interp_schedule();
    // Presents are served up to one source frame beyond the end of the interval.
    const double latest = sched->interval_end + double(gl_renderer_perf_frequency()) / is.source_hz;
    const GlHostOps *h = gl_renderer_host();
    uint64_t due = 0;
    while (frame_interpolation_schedule_due(sched, gl_renderer_perf_ticks(), latest, &due)) {
        if (h && h->latency_mark) h->latency_mark(2);
        const int shown = pass_gen_present(due);
        if (h && h->latency_mark) h->latency_mark(3);
        // A present that could not be shown is not consumed, so it stays in the schedule.
        if (!shown) break;
        frame_interpolation_schedule_consume(sched);
        ++s_gen_diag.early;
    }
}

void gl_renderer_pass_diag(PassGenDiag *out)
{
    if (!out) return;
    *out = s_gen_diag;
    // images is replaced by the count of the generation now shown, or 0 when there is none; the
    // other fields are running values.
    out->images = s_gen_current >= 0 ? s_gen[s_gen_current].images : 0;
}

void gl_renderer_pass_plan_diag(PassPlanDiag *out)
{
    if (out) *out = s_plan_diag;
}

uint32_t gl_renderer_pass_image_textures(uint64_t *bytes)
{
    uint32_t n = 0;
    uint64_t total = 0;
    for (const GenTextures &t : s_gen_tex) {
        n += uint32_t(t.count);
        // Four bytes a pixel: five textures of 1280x896 make 22937600 bytes. Textures of freed
        // generations count too, because they are kept.
        total += uint64_t(t.count) * uint64_t(t.w) * uint64_t(t.h) * 4;
    }
    if (bytes) *bytes = total;
    return n;
}

void gl_renderer_pass_dump_arm(const char *folder, int count)
{
    dump_arm(folder, count, s_gen_dump_folder, s_gen_dumps_left);
}

int gl_renderer_pass_set_flip_shown(int flag)
{
    // Read when a generation is opened; those already open keep the value they started with.
    s_flip_shown = flag ? 1 : 0;
    return s_flip_shown;
}

int gl_renderer_pass_read_image(int index, uint8_t *rgba, int capacity_bytes, int *width, int *height, uint32_t *phase)
{
    acquire("pass_read_image");
    if (s_gen_current < 0) return 0;
    const PassGeneration &g = s_gen[s_gen_current];
    const GenTextures &t = s_gen_tex[s_gen_current];
    if (index < 0 || uint32_t(index) >= g.images || index >= t.count) return 0;
    const Surface &s = t.image[index];
    // Size and phase are written before the buffer is checked, so a call with a null buffer
    // answers 0 but still tells how large it must be.
    if (width) *width = s.w;
    if (height) *height = s.h;
    if (phase) *phase = g.phases[index];
    if (!rgba || capacity_bytes < s.w * s.h * 4) return 0;
    read_rgba(s, rgba);
    return 1;
}

int gl_renderer_stereo_end(int eye, int keep)
{
    acquire("stereo_end");
    const int S = s_hr_scale;
    // A discarded eye counts as success. A kept one answers 1 only after its capture went through
    // without a GL error.
    int answer = keep ? 0 : 1;
    if (s_pass_active && eye >= 0 && eye < 2 && keep &&
        uint64_t(S) * s_ph * S * s_pw * 16 <= (uint64_t(1) << 28)) {
        Surface &e = building().eye[eye];
        if (pass_make_color_fbo(e, false, s_pw * S, s_ph * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            // Older errors are cleared first, so the test after the capture concerns the capture
            // alone.
            while (glGetError() != GL_NO_ERROR) {
            }
            flush_batches();
            hiw_flush_queue();
            pass_capture_into(e);
            if (glGetError() == GL_NO_ERROR) {
                // Set only after a good capture, because publishing trusts this mask.
                building().mask |= 1 << eye;
                answer = 1;
            }
        }
    }
    // Runs for failed captures as well, so the pass is closed and undone in every case.
    transaction_restore_ex(0);
    return answer;
}

int gl_renderer_local_view_end(int keep)
{
    acquire("local_view_end");
    // Leaves a plain or stereo pass open; those have their own end functions.
    if (!s_pass_active || !s_pass_local) return 0;
    transaction_restore_ex(keep);
    return 1;
}

uint64_t gl_renderer_pass_leaks(void) { return s_leaks; }
int gl_renderer_pass_verify_vram(void) { return s_verified; }
void gl_renderer_pass_begin_diag(PassBeginDiag *out)
{
    if (out) *out = s_diag;
}

int gl_renderer_pass_force_refuse(int flag)
{
    s_refuse = flag ? 1 : 0;
    return s_refuse;
}

uint64_t gl_renderer_pass_journaled(void) { return s_journaled; }
uint64_t gl_renderer_pass_backups_reused(void) { return s_backups_reused; }
void gl_renderer_pass_set_netplay(int allow) { s_netplay_allowed = allow != 0; }

// Mixes eight bytes a step and the tail byte by byte. Hashing a buffer in pieces therefore gives
// the same result as in one go only when every piece but the last is a multiple of 8 bytes long.
// memcpy keeps unaligned data legal.
uint64_t render_pass_hash_fold(uint64_t h, const void *data, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(data);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

namespace {

uint64_t host_counter() { return SDL_GetPerformanceCounter(); }
uint64_t host_frequency() { return SDL_GetPerformanceFrequency(); }

// Sleeps until 200 us before the counter reaches `target` (when more than 300 us remain), then
// spins the rest: present times land within a few microseconds of their slots.
void host_wait_until(uint64_t target)
{
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Without a frequency the wait cannot be worked out, and the division below would be by zero.
    if (!freq) return;
    for (uint64_t now = SDL_GetPerformanceCounter(); now < target; now = SDL_GetPerformanceCounter()) {
        const uint64_t us = (target - now) * 1000000ull / freq;
        // With 5000 us left it sleeps 4800 us. One sleep is at most a second, and the loop reads
        // the clock again after each, so waking early does no harm.
        if (us > 300) psx_host_sleep_micros(uint32_t(std::min<uint64_t>(us - 200, 1000000)));
    }
}

// Read by the emulation thread and the render thread alike; set only by tests.
std::atomic<uint64_t (*)()> s_clock_counter{host_counter};
std::atomic<uint64_t (*)()> s_clock_frequency{host_frequency};
std::atomic<void (*)(uint64_t)> s_clock_wait{host_wait_until};

} // namespace

uint64_t gl_renderer_perf_ticks(void) { return s_clock_counter.load(std::memory_order_relaxed)(); }
uint64_t gl_renderer_perf_frequency(void) { return s_clock_frequency.load(std::memory_order_relaxed)(); }

void gl_renderer_set_clock(const GlRendererClock *clock)
{
    // A null clock, or a null function in it, selects the host's own.
    s_clock_counter.store(clock && clock->counter ? clock->counter : host_counter);
    s_clock_frequency.store(clock && clock->frequency ? clock->frequency : host_frequency);
    s_clock_wait.store(clock && clock->wait_until ? clock->wait_until : host_wait_until);
}

uint64_t gl_renderer_wait_until(uint64_t target)
{
    const uint64_t start = gl_renderer_perf_ticks();
    if (start < target) s_clock_wait.load(std::memory_order_relaxed)(target);
    const uint64_t end = gl_renderer_perf_ticks();
    // Answers the ticks really spent waiting: 0 when the target had already passed, or when the
    // clock did not advance.
    return end > start ? end - start : 0;
}

// ---- VRAM journal and policy ----

int render_pass_vram_policy(const RenderPassJournal *j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_enabled, int *x, int *y, int *w, int *h)
{
    // Answers 0 when the write may go on as it is, 1 when the rectangle must be journaled first,
    // and 2 when it is refused. The rectangle is clipped to VRAM in place, so the caller reads
    // back what to save; one that is wholly outside needs nothing.
    if (*w <= 0 || *h <= 0) return 0;
    // The size shrinks before x is reset: x = -10 with w = 30 becomes x = 0 with w = 20.
    if (*x < 0) *w += *x, *x = 0;
    if (*y < 0) *h += *y, *y = 0;
    if (*x + *w > vram_w) *w = vram_w - *x;
    if (*y + *h > vram_h) *h = vram_h - *y;
    if (*w <= 0 || *h <= 0) return 0;
    auto inside = [&](int rx, int ry, int rw, int rh) {
        return *x >= rx && *y >= ry && *x + *w <= rx + rw && *y + *h <= ry + rh;
    };
    // The pass's backup already covers this.
    if (inside(px, py, pw, ph)) return 0;
    if (!journal_enabled || !j) return 2;
    if (j->count == 0) return 1;
    // One entry must contain the whole write. A write spread over two entries is journaled again,
    // which the newest-first rollback undoes correctly.
    for (int i = 0; i < j->count; ++i)
        if (inside(j->x[i], j->y[i], j->w[i], j->h[i])) return 0;
    if (j->count >= RENDER_PASS_JOURNAL_MAX) return 2;
    // The last free entry takes all of VRAM, so every later write lies inside it and the journal
    // cannot run out.
    if (j->count == RENDER_PASS_JOURNAL_MAX - 1) *x = 0, *y = 0, *w = vram_w, *h = vram_h;
    return 1;
}

// Copies the rectangle's pixels before they are overwritten, and answers the entry's index or -1.
// The rectangle must already be clipped to VRAM, since only its size is checked here.
int render_pass_journal_add(RenderPassJournal *j, const uint16_t *vram, int stride, int x, int y, int w, int h)
{
    if (!j || w <= 0 || h <= 0 || j->count >= RENDER_PASS_JOURNAL_MAX) return -1;
    const int i = j->count;
    const uint64_t need = uint64_t(w) * uint64_t(h);
    // Capacity is counted in pixels of two bytes. Buffers grow and stay with their entry for later
    // passes; if growing fails, the old buffer is still valid.
    if (j->capacity[i] < need) {
        auto *grown = static_cast<uint16_t *>(std::realloc(j->pixels[i], need * 2));
        if (!grown) return -1;
        j->pixels[i] = grown;
        j->capacity[i] = need;
    }
    for (int r = 0; r < h; ++r)
        std::memcpy(j->pixels[i] + size_t(r) * w, vram + size_t(y + r) * stride + x, size_t(w) * 2);
    j->x[i] = x, j->y[i] = y, j->w[i] = w, j->h[i] = h;
    j->count = i + 1;
    return i;
}

// Goes from the newest entry to the oldest, so that where entries overlap the earliest saved
// pixels win.
void render_pass_journal_rollback(RenderPassJournal *j, uint16_t *vram, int stride)
{
    if (!j) return;
    for (int i = j->count - 1; i >= 0; --i)
        for (int r = 0; r < j->h[i]; ++r)
            std::memcpy(vram + size_t(j->y[i] + r) * stride + j->x[i], j->pixels[i] + size_t(r) * j->w[i],
                        size_t(j->w[i]) * 2);
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal *j)
{
    if (!j) return;
    for (int i = 0; i < RENDER_PASS_JOURNAL_MAX; ++i) {
        std::free(j->pixels[i]);
        j->pixels[i] = nullptr;
        j->capacity[i] = 0;
    }
    j->count = 0;
}

// To be asked before a write to VRAM. 0 lets it go on, with the old pixels saved if the pass could
// not otherwise undo it; 1 means the caller must not write.
int pass_refuse_write(const char *kind, int x, int y, int w, int h)
{
    if (!s_pass_active) return 0;
    // The policy clips its arguments in place, so it works on copies.
    int cx = x, cy = y, cw = w, ch = h;
    const int policy = render_pass_vram_policy(&s_journal, s_px, s_py, s_pw, s_ph, kVramW, kVramH, 1, &cx, &cy, &cw, &ch);
    if (policy == 0) return 0;
    if (policy == 1 && s_journal.count < RENDER_PASS_JOURNAL_MAX && s_vram) {
        const int i = s_journal.count, S = s_hr_scale;
        if (pass_make_color_fbo(s_journal_hr[i], true, cw * S, ch * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) &&
            pass_make_color_fbo(s_journal_raw[i], false, cw, ch, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
            // Drawing queued before this write has to be in the surfaces, or the saved pixels
            // would lack it.
            flush_batches();
            flush_cpu_upload();
            // The GL copies and the CPU copy of one entry must share an index, because the restore
            // walks them together. If any part fails, the write is refused below instead of going
            // on without a way back.
            if (render_pass_journal_add(&s_journal, s_vram, kVramW, cx, cy, cw, ch) == i) {
                pass_blit(s_hr_fbo, s_journal_hr[i].fbo, cx * S, cy * S, 0, 0, cw * S, ch * S,
                          GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                pass_blit(s_raw_fbo, s_journal_raw[i].fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
                ++s_journaled;
                return 0;
            }
        }
    }
    // Only the first eight refusals are printed, while s_leaks counts all of them.
    if (s_refusals_printed < 8) {
        ++s_refusals_printed;
        std::printf("vandoriel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", kind, cx, cy, cw, ch, s_px,
                    s_py, s_pw, s_ph);
    }
    ++s_leaks;
    return 1;
}

// ---- stereo pairs ----

int gl_renderer_stereo_set_presentation(int mode)
{
    acquire("stereo_presentation");
    s_stereo_mode = mode == 1 ? 1 : 0;
    return 1;
}

void gl_renderer_stereo_diag(StereoDiag *out)
{
    if (!out) return;
    const StereoPair &p = s_pairs[s_pair_current];
    *out = StereoDiag{p.number, p.cycle, s_pair_presents, s_pair_published ? 1 : 0, building().mask, s_stereo_mode,
                      p.eye[0].w, p.eye[0].h};
}

int gl_renderer_stereo_capture_records(StereoCapture *out, int capacity)
{
    if (!out || capacity <= 0) return 0;
    const int n = std::min(capacity, int(s_captures.size()));
    std::copy(s_captures.begin(), s_captures.begin() + n, out);
    return n;
}

void gl_renderer_stereo_dump_arm(const char *folder, int count)
{
    if (!dump_arm(folder, count, s_stereo_folder, s_stereo_dumps_left)) return;
    // At most 100 pairs are dumped in one go, and arming again starts the records afresh.
    s_stereo_dumps_left = std::min(count, 100);
    s_captures.clear();
}

void gl_renderer_stereo_reset(void)
{
    // Forgets both pairs and the presentation mode but keeps the eye textures for the next
    // captures.
    s_pair_published = false;
    s_pairs[0].mask = s_pairs[1].mask = 0;
    s_stereo_mode = 0;
    s_stereo_dumps_left = 0;
    s_captures.clear();
    s_pair_presents = 0;
}

// Publishing does not clear the mask of the pair it swaps out. Called before a new pair is
// captured, this keeps an old eye from counting as a new one.
void gl_renderer_stereo_stage_reset(void) { building().mask = 0; }

int gl_renderer_stereo_publish(uint64_t pair, uint64_t cycle, const GteRenderView views[2])
{
    acquire("stereo_publish");
    StereoPair &p = building();
    // Both eyes must have been captured at one size; a refused pair stays in building.
    if (p.mask != 3 || p.eye[0].w != p.eye[1].w || p.eye[0].h != p.eye[1].h) return 0;
    p.number = pair, p.cycle = cycle;
    if (views) p.views[0] = views[0], p.views[1] = views[1];
    // p still names the pair just published, because it refers to the array element and not to the
    // index.
    s_pair_current ^= 1;
    s_pair_published = true;
    if (s_stereo_dumps_left > 0) {
        dump_pair(p);
        if (s_captures.size() < 100) s_captures.push_back(StereoCapture{pair, cycle, p.eye[0].w, p.eye[0].h, {p.views[0], p.views[1]}});
        --s_stereo_dumps_left;
    }
    return 1;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint32_t cycles_per_frame)
{
    // A pair is fresh for 24 frames: at 1000 cycles a frame, one from cycle 5000 is good up to
    // cycle 29000. A pair dated later than now is not fresh.
    return now >= pair_cycle && now - pair_cycle <= uint64_t(cycles_per_frame) * 24 ? 1 : 0;
}

} // extern "C"

GLuint glr::gl_pass_stereo_eye_texture(int eye, int *width, int *height)
{
    const StereoPair &p = s_pairs[s_pair_current];
    // 0 means there is no such eye, nothing is published or the eye has no surface; width and
    // height are then left untouched.
    if (eye < 0 || eye > 1 || !s_pair_published || !p.eye[eye].fbo) return 0;
    if (width) *width = p.eye[eye].w;
    if (height) *height = p.eye[eye].h;
    return p.eye[eye].tex;
}

GLuint glr::gl_pass_stereo_eye_framebuffer(int eye)
{
    const StereoPair &p = s_pairs[s_pair_current];
    return eye < 0 || eye > 1 || !s_pair_published ? 0 : p.eye[eye].fbo;
}

extern "C" {

int gl_renderer_stereo_read_eye(int eye, uint8_t *rgba, int capacity_bytes, int *width, int *height)
{
    const StereoPair &p = s_pairs[s_pair_current];
    if (eye < 0 || eye > 1 || !s_pair_published || !p.eye[eye].fbo) return 0;
    const Surface &s = p.eye[eye];
    // The size is written even if the buffer is null or too small, so a first call can ask for it;
    // such a call still answers 0.
    if (width) *width = s.w;
    if (height) *height = s.h;
    if (!rgba || capacity_bytes < s.w * s.h * 4) return 0;
    read_rgba(s, rgba);
    return 1;
}

} // extern "C"
