// OpenGL renderer: dynamic resolution, the executor of internal-scale steps.
//
// The governors above (the frontend's feed and the frame-generation subsystem's governors) decide
// when and where to step; this module switches the feature, keeps the resources a step needs, and
// performs a step between 1 and the ceiling (the scale in use when the feature was first switched
// on): it copies VRAM to a 1x image, keeps the displayed area and the drawing area at full detail
// in the scratch surface, allocates the high-resolution surface at the new level (keeping the old,
// larger objects when that fails on the way down), re-seeds it from the 1x image, puts the kept
// rectangles back rescaled pixel-exactly, and installs the level. Every other area of VRAM drops
// to its 1x content, which is what a CPU upload or a later redraw would produce anyway.
//
// A step uses the GL context, so it runs on the thread that holds it. While the render thread
// runs free, a step asked for by the emulation thread is recorded as a command with the display
// rectangle of that moment, and the render thread performs it in order with the drawing around
// it; the level recorded last is what the emulation thread sees as the current one. Statistics are
// copied under a spin lock because the governors read them on the main thread. The host ledger
// collects what the frame's governor must not count as the host being busy (swaps, the temporal
// blend's waits and its blended presents, render passes), in nanoseconds.

#include "render_gl/gl_fg.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_rth.h"

#include "gpu/gpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace glr {

bool s_dyn_on = false;

namespace {

int s_dyn_pending = 0;
int s_dyn_timing = -1;
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
// The 1x copy and the re-seed: a source texture and a scale.
struct ScaleUniforms {
    GLint src = -1, s = -1;
};
ScaleUniforms u_tl, u_seed;

ScaleUniforms scale_uniforms(GLuint prog, const char *sampler)
{
    return ScaleUniforms{glGetUniformLocation(prog, sampler), glGetUniformLocation(prog, "u_s")};
}
struct {
    GLint src = -1, old_s = -1, new_s = -1, off = -1, src_off = -1;
} u_rs;
bool s_scratch_refused_logged = false;

DynresStats s_stats{};
std::atomic_flag s_stats_lock = ATOMIC_FLAG_INIT;
HostLedger s_ledger{};
uint64_t s_dyn_last_swap_ns = 0; // the last swap's duration, which a blended present leaves out

// Exact texel fetches: each program draws one full-screen triangle over its viewport.
const char *const kToOneFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";

const char *const kSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";

// Native pixel b of the rectangle keeps its place; its sub-pixels map proportionally.
const char *const kRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

struct StatsLock {
    StatsLock()
    {
        while (s_stats_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~StatsLock() { s_stats_lock.clear(std::memory_order_release); }
};

double ms_between(uint64_t a, uint64_t b) { return double(b - a) / 1e6; }

bool timing_on()
{
    if (s_dyn_timing < 0) {
        const char *v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_dyn_timing == 1;
}

// A phase boundary: with timing on the GPU finishes first, so the phase's time is its own.
uint64_t phase_mark()
{
    if (s_dyn_timing == 1) glFinish();
    return dyn_ticks();
}

// The caller may use the context: the render thread is off, or the caller is it or holds it.
bool caller_holds_context() { return s_rth_on != 1 || rt_on_render_thread() || rt_held(); }

// While the render thread executes a recorded step: the display rectangle recorded with it.
struct RecordedDisplay {
    bool valid = false;
    int32_t off = 0, x = 0, y = 0, w = 0, h = 0;
} s_dyn_rth_disp;

void count_refusal()
{
    StatsLock lock;
    ++s_stats.refused;
}

void full_screen_triangle()
{
    glBindVertexArray(s_empty_vao);
    draw_arrays(GL_TRIANGLES, 0, 3);
}

// Binds a step program with its source texture on unit 0.
void use_with_source(GLuint prog, GLint sampler, GLuint tex)
{
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glUniform1i(sampler, 0);
}

// The 1x copy or the re-seed over the bound target: `prog` fetches from `tex` at `scale`.
void scale_pass(GLuint prog, const ScaleUniforms &u, GLuint tex, int scale)
{
    use_with_source(prog, u.src, tex);
    glUniform1i(u.s, scale);
    full_screen_triangle();
}

void plain_target(GLuint fbo, int x, int y, int w, int h)
{
    bind_fb(GL_FRAMEBUFFER, fbo);
    glViewport(x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void unbind_all()
{
    glUseProgram(0);
    glBindVertexArray(0);
    bind_fb(GL_FRAMEBUFFER, 0);
}

void set_shift_uniforms()
{
    const float shift = s_shift_hr;
    glUseProgram(s_geo_prog);
    if (u_geo.shift >= 0) glUniform1f(u_geo.shift, shift);
    glUseProgram(s_tex_prog);
    if (u_tex.shift >= 0) glUniform1f(u_tex.shift, shift);
    glUseProgram(s_blit_prog);
    if (u_blit.shift >= 0) glUniform1f(u_blit.shift, shift);
    glUseProgram(0);
}

// An inclusive-exclusive rectangle of native pixels kept through a step.
struct KeptRect {
    int x, y, w, h, strip_x;
};

// The rectangle clipped to VRAM; false when nothing is left.
bool clip_rect(int &x, int &y, int &w, int &h)
{
    const int x1 = std::min(x + w, kVramW), y1 = std::min(y + h, kVramH);
    x = std::max(x, 0), y = std::max(y, 0);
    w = x1 - x, h = y1 - y;
    return w > 0 && h > 0;
}

bool inside(const KeptRect &a, int x, int y, int w, int h)
{
    return x >= a.x && y >= a.y && x + w <= a.x + a.w && y + h <= a.y + a.h;
}

// The displayed area and the drawing area, at most two, side by side in the scratch surface at
// the old scale. Answers how many were kept.
int keep_rects(int old, KeptRect kept[2])
{
    int n = 0;
    bool have_display = false;
    int dx = 0, dy = 0, dw = 0, dh = 0;
    GpuDisplayInfo d{};
    if (rt_on_render_thread()) {
        // The display of the moment the step was recorded; without one it counts as disabled.
        const RecordedDisplay &r = s_dyn_rth_disp;
        d.display_off = !r.valid || r.off;
        d.x = r.x, d.y = r.y, d.width = r.w, d.visible_height = r.h;
    } else {
        gpu_get_display_info(&d);
    }
    if (!d.display_off && d.width > 0 && d.visible_height > 0) {
        have_display = true;
        dx = d.x, dy = d.y, dw = d.width, dh = d.visible_height;
    }
    int strip_w = 0, strip_h = 0;
    auto consider = [&](int x, int y, int w, int h) {
        if (!clip_rect(x, y, w, h)) return;
        const int nw = strip_w + w * old, nh = std::max(strip_h, h * old);
        if (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim)) return;
        kept[n++] = KeptRect{x, y, w, h, strip_w};
        strip_w = nw, strip_h = nh;
    };
    KeptRect display{};
    if (have_display) {
        consider(dx, dy, dw, dh);
        display = KeptRect{dx, dy, dw, dh, 0};
    }
    const int ax = s_area_x1, ay = s_area_y1, aw = s_area_x2 - s_area_x1 + 1, ah = s_area_y2 - s_area_y1 + 1;
    if (aw > 0 && ah > 0 && (!have_display || !inside(display, ax, ay, aw, ah))) consider(ax, ay, aw, ah);
    if (n == 0) return 0;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, strip_w, strip_h, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < n; ++i) {
        const KeptRect &k = kept[i];
        glBlitFramebuffer(k.x * old, k.y * old, (k.x + k.w) * old, (k.y + k.h) * old, k.strip_x, 0,
                          k.strip_x + k.w * old, k.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    bind_fb(GL_FRAMEBUFFER, 0);
    return n;
}

// The scratch surface back to the size the new level needs (each side at most 2048 from 3x up).
void trim_scratch(int level)
{
    const int w = level >= 3 ? std::min(1024 * level, 2048) : 1024 * level;
    const int h = level >= 3 ? std::min(512 * level, 2048) : 512 * level;
    if (s_scratch_w <= w && s_scratch_h <= h) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_scratch_w = w, s_scratch_h = h;
}

// Carries the native-wide surfaces from scale `old` to `next`: the presented rows of each (all rows
// when none were presented) are rescaled pixel-exactly like the kept rectangles, into new objects,
// or in place when the new ones cannot be had but the slot's objects are big enough. On the fast
// path the centre is left out: every present blits it again from the high-resolution surface.
void carry_wide_surfaces(int old, int next)
{
    const int W = g_wide_w, M = g_wide_off;
    if (W <= 0) return;
    int ranges[2][2] = {{0, W}, {0, 0}};
    int nranges = 1;
    if (s_wide_fast && !s_view_enabled && M > 0 && W - 2 * M > 0) {
        ranges[0][1] = M;
        ranges[1][0] = W - M, ranges[1][1] = W;
        nranges = 2;
    }
    for (int i = 0; i < kWideSlots; ++i) {
        if (!s_wide_fbo[i]) continue;
        int y0 = s_dyn_wide_y0[i], y1 = s_dyn_wide_y1[i];
        if (y0 >= y1) y0 = 0, y1 = kVramH;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (wide_alloc_surface(next, &tex, &rb, &fbo)) {
            for (int r = 0; r < nranges; ++r)
                dyn_rescale_rect(s_wide_tex[i], ranges[r][0] * old, y0 * old, old, fbo, ranges[r][0], y0,
                                 ranges[r][1] - ranges[r][0], y1 - y0, next);
            if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = fbo;
            glDeleteFramebuffers(1, &s_wide_fbo[i]);
            glDeleteTextures(1, &s_wide_tex[i]);
            glDeleteRenderbuffers(1, &s_wide_rb[i]);
            s_wide_fbo[i] = fbo, s_wide_tex[i] = tex, s_wide_rb[i] = rb;
            s_wide_as[i] = next;
            StatsLock lock;
            ++s_stats.wide_reallocs;
        } else if (next > s_wide_as[i]) {
            // Too small for the new scale: the next target of its frame buffer makes it again.
            wide_release_slot(i);
            continue;
        } else {
            // In place, in bands of 64 native rows through the scratch surface, in the order that
            // never overwrites rows still to be read.
            if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, W * old, 64 * old,
                                "copy/stencil scratch", &s_scratch_refused_logged))
                continue;
            const int bands = (y1 - y0 + 63) / 64;
            for (int k = 0; k < bands; ++k) {
                const int b = next < old ? k : bands - 1 - k;
                const int b0 = y0 + 64 * b, b1 = std::min(b0 + 64, y1);
                bind_fb(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
                bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
                glDisable(GL_SCISSOR_TEST);
                glBlitFramebuffer(0, b0 * old, W * old, b1 * old, 0, 0, W * old, (b1 - b0) * old, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
                for (int r = 0; r < nranges; ++r)
                    dyn_rescale_rect(s_scratch_tex, ranges[r][0] * old, 0, old, s_wide_fbo[i], ranges[r][0], b0,
                                     ranges[r][1] - ranges[r][0], b1 - b0, next);
            }
        }
        wst_add(i, 0, 0, W, kVramH);
    }
    unbind_all();
}

} // namespace

uint64_t dyn_ticks()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t perf_ticks_to_ns(uint64_t ticks)
{
    const uint64_t f = gl_renderer_perf_frequency();
    return f ? uint64_t(double(ticks) * 1e9 / double(f)) : 0;
}

void dyn_forget()
{
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_alloc_scale = 0;
    s_dyn_pending = 0;
}

int dyn_resources()
{
    auto build = [](GLuint &prog, const char *fs) {
        if (!prog) prog = build_program_ex(kFullscreenVs, fs, 0);
        return prog != 0;
    };
    if (!build(s_dyn_tl_prog, kToOneFs) || !build(s_dyn_seed_prog, kSeedFs) || !build(s_dyn_rs_prog, kRescaleFs))
        return 0;
    u_tl = scale_uniforms(s_dyn_tl_prog, "u_hr");
    u_seed = scale_uniforms(s_dyn_seed_prog, "u_src");
    u_rs.src = glGetUniformLocation(s_dyn_rs_prog, "u_src");
    u_rs.old_s = glGetUniformLocation(s_dyn_rs_prog, "u_old");
    u_rs.new_s = glGetUniformLocation(s_dyn_rs_prog, "u_new");
    u_rs.off = glGetUniformLocation(s_dyn_rs_prog, "u_off");
    u_rs.src_off = glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    if (s_dyn_tl_fbo) return 1;
    s_dyn_tl_tex = make_texture(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenFramebuffers(1, &s_dyn_tl_fbo);
    bind_fb(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_dyn_tl_tex, 0);
    s_last_fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (s_last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("vandoriel: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
        bind_fb(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &s_dyn_tl_fbo);
        glDeleteTextures(1, &s_dyn_tl_tex);
        s_dyn_tl_fbo = s_dyn_tl_tex = 0;
        return 0;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    bind_fb(GL_FRAMEBUFFER, 0);
    return 1;
}

void dyn_context_ready()
{
    s_dyn_pending = 0;
    {
        StatsLock lock;
        s_stats = DynresStats{};
    }
    if (!s_dyn_on || !s_ctx || s_hiw || s_cpu_auth_dual || s_hr_scale <= 1) return;
    if (dyn_resources()) {
        s_alloc_scale = s_hr_scale;
        std::printf("vandoriel: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s_hr_scale, s_hr_scale);
    } else {
        std::printf("vandoriel: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
}

void dyn_rescale_rect(GLuint src_tex, int src_off_x, int src_off_y, int old_scale, GLuint target_fbo, int x, int y,
                      int w, int h, int new_scale)
{
    plain_target(target_fbo, x * new_scale, y * new_scale, w * new_scale, h * new_scale);
    use_with_source(s_dyn_rs_prog, u_rs.src, src_tex);
    glUniform1i(u_rs.old_s, old_scale);
    glUniform1i(u_rs.new_s, new_scale);
    glUniform2i(u_rs.off, x * new_scale, y * new_scale);
    glUniform2i(u_rs.src_off, src_off_x, src_off_y);
    full_screen_triangle();
}

int dyn_apply(int level)
{
    const int old = s_hr_scale;
    if (s_alloc_scale <= 0 || !s_raster_ok || !s_ctx || s_hiw) {
        count_refusal();
        return 0;
    }
    const int next = std::clamp(level, 1, s_alloc_scale);
    if (next == old) return 1;
    if (pass_active()) {
        // A render pass works on the surface as it is: the step waits for the next present.
        s_dyn_pending = next;
        StatsLock lock;
        ++s_stats.deferred;
        return 0;
    }

    timing_on();
    const uint64_t t0 = dyn_ticks();
    flush_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    const uint64_t t1 = phase_mark();

    // VRAM at 1x: the top-left sample of every old-scale block.
    plain_target(s_dyn_tl_fbo, 0, 0, kVramW, kVramH);
    scale_pass(s_dyn_tl_prog, u_tl, s_hr_tex, old);

    KeptRect kept[2];
    const int nkept = keep_rects(old, kept);
    unbind_all();
    const uint64_t t2 = phase_mark();

    GLuint tex = 0, rb = 0, fbo = 0;
    if (hr_alloc_surface(next, &tex, &rb, &fbo)) {
        glDeleteFramebuffers(1, &s_hr_fbo);
        glDeleteTextures(1, &s_hr_tex);
        glDeleteRenderbuffers(1, &s_hr_rb);
        s_hr_tex = tex, s_hr_rb = rb, s_hr_fbo = fbo;
        s_hr_alloc = next;
        StatsLock lock;
        ++s_stats.surface_reallocs;
    } else if (next > s_hr_alloc) {
        count_refusal();
        std::printf("vandoriel: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old,
                    next);
        return 0;
    }
    // The new level's area: seeded from 1x, with depth and stencil cleared (the stencil is
    // rebuilt from alpha below).
    plain_target(s_hr_fbo, 0, 0, kVramW * next, kVramH * next);
    glStencilMask(255);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scale_pass(s_dyn_seed_prog, u_seed, s_dyn_tl_tex, next);
    const uint64_t t3 = phase_mark();

    for (int i = 0; i < nkept; ++i)
        dyn_rescale_rect(s_scratch_tex, kept[i].strip_x, 0, old, s_hr_fbo, kept[i].x, kept[i].y, kept[i].w,
                         kept[i].h, next);
    unbind_all();
    const uint64_t t4 = phase_mark();

    carry_wide_surfaces(old, next);
    trim_scratch(next);
    const uint64_t t5 = phase_mark();

    s_out_scale = s_hr_scale = next;
    s_shift_hi = s_shift_hr = 0.5f / float(next) - 0.015625f;
    set_shift_uniforms();
    s_stencil_valid = false;
    rect_add(s_stencil_stale, 0, 0, kVramW - 1, kVramH - 1);
    if (s_mask_check) rebuild_mask_stencils();
    pass_backup_forget();
    pass_gen_drop();
    present_dirty_rect(0, 0, kVramW - 1, kVramH - 1, 1);
    unbind_all();

    const uint64_t end = dyn_ticks();
    {
        StatsLock lock;
        ++s_stats.steps;
        s_stats.last_from = old;
        s_stats.last_to = next;
        s_stats.total_ms = ms_between(t0, end);
        s_stats.drain_ms = ms_between(t0, t1);
        s_stats.copy_reseed_ms = ms_between(t1, t3);
        s_stats.rects_back_ms = ms_between(t3, t4);
        s_stats.wide_ms = ms_between(t4, t5);
        s_stats.rects = nkept;
    }
    if (s_dyn_timing == 1)
        std::printf("vandoriel: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old, next, ms_between(t0, end), ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3),
                    ms_between(t3, t4), ms_between(t4, t5));
    return 1;
}

// A step recorded for the render thread (1, also when the level recorded last is that level
// already); 0 when the caller steps itself: the render thread is off, held or the caller, a 24-bit
// display is shown, or no record could be had (the last two take the render thread).
int dyn_record_step(int level)
{
    if (s_rth_on != 1 || rt_on_render_thread() || rt_held()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.depth24) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (level == s_rthm_scale) return 1;
    auto *w = static_cast<int32_t *>(rt_cmd_begin(RC_DYN_STEP, 0, 24));
    if (!w) {
        gl_rth_acquire("dyn_step");
        return 0;
    }
    w[0] = level;
    w[1] = d.display_off ? 1 : 0;
    w[2] = d.x, w[3] = d.y, w[4] = d.width, w[5] = d.visible_height;
    rt_cmd_commit();
    s_rthm_scale = level;
    return 1;
}

void dyn_exec_recorded(const int32_t *w)
{
    s_dyn_rth_disp = RecordedDisplay{true, w[1], w[2], w[3], w[4], w[5]};
    dyn_apply(w[0]);
    s_dyn_rth_disp = RecordedDisplay{};
}

void dyn_present_tail()
{
    // A generated frame's present shows frame generation's own surfaces: the step waits for the
    // next real present, so it never rescales what stands in for the renderer's surfaces.
    if (s_dyn_pending <= 0 || !caller_holds_context() || fg_drawing()) return;
    const int level = s_dyn_pending;
    s_dyn_pending = 0;
    dyn_apply(level);
}

void dyn_ledger_pass(uint64_t ticks)
{
    if (s_dyn_on) s_ledger.pass_ticks += ticks;
}

void dyn_ledger_swap(uint64_t ticks)
{
    s_dyn_last_swap_ns = ticks;
    if (!s_dyn_on) return;
    s_ledger.swap_ticks += ticks;
    ++s_ledger.swaps;
}

void dyn_ledger_clear_last_swap() { s_dyn_last_swap_ns = 0; }

void dyn_ledger_idle(uint64_t ns)
{
    if (s_dyn_on) s_ledger.idle_ticks += ns;
}

void dyn_ledger_blend_present(uint64_t ns)
{
    if (!s_dyn_on) return;
    s_ledger.blend_present_ticks += ns > s_dyn_last_swap_ns ? ns - s_dyn_last_swap_ns : 0;
    ++s_ledger.blend_presents;
}

} // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_dynamic_resolution(int on)
{
    if (s_ctx && s_rth_on == 1 && !rt_on_render_thread() && !rt_held()) gl_rth_acquire("set_dynamic_resolution");
    s_dyn_on = on != 0;
    if (!s_ctx || !s_raster_ok) return on != 0;
    if (on) {
        if (s_alloc_scale > 0) return s_alloc_scale;
        if (s_hiw || s_cpu_auth_dual || s_hr_scale < 2) return 0;
        if (!dyn_resources()) return 0;
        s_alloc_scale = s_hr_scale;
        return s_alloc_scale;
    }
    if (s_alloc_scale > 0) s_dyn_pending = s_alloc_scale;
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return s_raster_ok && s_dyn_on ? s_alloc_scale : 0; }

int gl_renderer_step_internal_scale_now(int level)
{
    if (s_alloc_scale <= 0 || !s_raster_ok) return 0;
    const int target = std::clamp(level, 1, s_alloc_scale);
    if (dyn_record_step(target)) return 1;
    s_dyn_pending = 0;
    return dyn_apply(target) && s_hr_scale == target ? 1 : 0;
}

int gl_renderer_request_internal_scale(int level)
{
    if (s_alloc_scale <= 0 || !s_raster_ok) return 0;
    const int target = std::clamp(level, 1, s_alloc_scale);
    if (dyn_record_step(target)) return 1;
    s_dyn_pending = target == s_hr_scale ? 0 : target;
    return 1;
}

void gl_renderer_dynres_stats(DynresStats *out)
{
    if (!out) return;
    {
        StatsLock lock;
        *out = s_stats;
    }
    // While the render thread runs free, the level it will use once it reaches the last recorded step.
    const bool mirror = s_rth_on == 1 && !rt_on_render_thread() && !rt_held();
    out->current_level = !s_raster_ok ? 0 : mirror ? s_rthm_scale : s_hr_scale;
    out->ceiling = s_raster_ok && s_dyn_on ? s_alloc_scale : 0;
    out->pending = mirror ? 0 : s_dyn_pending;
}

void gl_renderer_host_ledger(HostLedger *out)
{
    if (out) *out = s_ledger;
}

} // extern "C"
