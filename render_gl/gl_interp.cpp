// OpenGL renderer: temporal frame blending. Raises the present rate above the guest's frame rate
// without motion vectors: every guest picture the VRAM present path shows is captured into one of
// two textures, and during the following guest frame interval the renderer presents several
// in-between images, each a blend of the previous and the current capture at the share of the
// interval that has passed. The schedule of present times comes from the frame pacer's present
// schedule; this module sleeps until each due time itself, so while blending is on it owns the
// present cadence (the frontend then does not pace the host frame).
//
// Blend modes: linear, change-adaptive (pixels that change strongly snap to the nearer picture
// instead of ghosting) and hold (the current picture unblended, for in-between frames made by
// render passes). The flip-aware source captures only when the guest produced a new picture and
// blends across the picture's real duration (the flip tracker learns the guest's cadence).
//
// Render-pass generations (in-between images drawn by a mod's plain passes) ride on the flip-aware
// source: a new picture chooses the generation that matches it, the interval that follows promotes
// it, and each due present is offered to it before the blend.
//
// Runs on the thread that holds the GL context.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_rth.h"

#include "framegen/frame_pacer.h"
#include "framegen/openxr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace glr {
namespace {

const char *const kInterpFs = R"(#version 330 core
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 o_color;
void main() {
    vec4 p = texture(u_prev, v_uv);
    vec4 c = texture(u_curr, v_uv);
    float a = u_alpha;
    if (u_blend_mode == 1) {
        float d = max(max(abs(p.r - c.r), abs(p.g - c.g)), abs(p.b - c.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, d);
        a = mix(step(0.5, a), a, safe);
    }
    vec4 col = mix(p, c, a);
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));
        col.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - beam);
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) col.rgb = pow(max(col.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    o_color = vec4(col.rgb, 1.0);
}
)";

// Locations stay -1 until the program is linked, and for a uniform the linked program lacks; the
// present tests each one before setting it.
struct InterpUniforms {
    GLint prev = -1, curr = -1, alpha = -1, mode = -1, gamma = -1, uv_rect = -1, scanline = -1, strength = -1,
          lines = -1, scale = -1;
} u_interp;

bool s_interp_enabled = false;
// Only the target and source rates drive the schedule; the host rate is kept for the diagnostics
// query. Target and source are 0 while blending is off.
double s_interp_host_hz = 0, s_interp_target_hz = 0, s_interp_source_hz = 0;
// Blend mode true means change-adaptive. Both it and hold false means linear, and the setters
// never make both true. The source flag selects the flip-aware source.
bool s_interp_blend_mode = false, s_interp_hold = false, s_interp_suspended = false, s_interp_source = false;
bool s_interp_xr_gated = false, s_interp_diag = false;
// The valid value counts the pictures held, 0 to 2. The other two are indices into the texture
// pair, and they are equal while a single picture is held.
int s_interp_valid = 0, s_interp_cur = 0, s_interp_prev = 0;
GLuint s_interp_tex[2] = {0, 0};
// Made on the first capture that has to be resized; captures of equal size are copied without it.
GLuint s_interp_fbo = 0;
// The first pair is the size of the capture textures, the second the size of the picture on the
// scaled surface. They differ when the capture is made smaller than its source.
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_source_path = -1;
bool s_interp_force_4_3 = false, s_interp_linear = false;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
// The part of the blend, from 0 to 1, that the coming interval covers. The flip tracker sets it
// for the flip-aware source; otherwise it is the whole range.
double s_interp_phase_lo = 0, s_interp_phase_hi = 1;
FrameInterpolationSchedule s_interp_schedule{};
FrameFlipTracker s_interp_flip{0, 1, 0};
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;

// Waiting and present costs, and the diagnostics window.
uint64_t s_interp_idle_ticks = 0, s_interp_present_ticks = 0;
// Moving average of one blended present's cost, in seconds, unlike the tick totals beside it.
double s_interp_present_ema = 0;
uint32_t s_interp_intervals = 0;
uint64_t s_diag_start = 0, s_diag_captures = 0, s_diag_swaps = 0;

// Off when the variable is unset, empty or begins with '0'. It is read again at each
// gl_renderer_set_interpolation call, so a change takes effect there.
bool diag_switch()
{
    const char *v = std::getenv("PSX_GL_INTERP_DIAG");
    return v && v[0] && v[0] != '0';
}

bool xr_presenting()
{
    OpenXRStatus st{};
    psx_openxr_stats(&st);
    return st.running != 0;
}

// Resets the blend state when OpenXR presentation started or ended; answers whether it is active.
bool xr_gate()
{
    const bool xr = xr_presenting();
    // The reset happens on the change alone, so a picture from before an OpenXR session is never
    // blended with one from after it, while repeated calls in the same state leave the held pair
    // untouched.
    if (xr != s_interp_xr_gated) {
        s_interp_xr_gated = xr;
        interp_reset();
    }
    return xr;
}

bool ensure_program()
{
    // Linked on the first present that needs it. After a failed build the program stays 0, so the
    // next present tries again.
    if (s_interp_prog) return true;
    s_interp_prog = build_program_ex(kFullscreenVs, kInterpFs, 0);
    if (!s_interp_prog) return false;
    u_interp.prev = glGetUniformLocation(s_interp_prog, "u_prev");
    u_interp.curr = glGetUniformLocation(s_interp_prog, "u_curr");
    u_interp.alpha = glGetUniformLocation(s_interp_prog, "u_alpha");
    u_interp.mode = glGetUniformLocation(s_interp_prog, "u_blend_mode");
    u_interp.gamma = glGetUniformLocation(s_interp_prog, "u_gamma");
    u_interp.uv_rect = glGetUniformLocation(s_interp_prog, "u_uv_rect");
    u_interp.scanline = glGetUniformLocation(s_interp_prog, "u_scanline");
    u_interp.strength = glGetUniformLocation(s_interp_prog, "u_scanline_strength");
    u_interp.lines = glGetUniformLocation(s_interp_prog, "u_scanline_lines");
    u_interp.scale = glGetUniformLocation(s_interp_prog, "u_scanline_scale");
    return true;
}

void alloc_textures(int w, int h)
{
    // Texture names are reused and only their storage is specified again, which leaves the
    // contents undefined. The caller must therefore have set the held count to 0 first.
    for (GLuint &t : s_interp_tex) {
        if (!t) glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        clamped_sampling(false);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The renderer's clock waits (the host's sleeps and spins, or a test's simulated clock). The
// dynamic-resolution governor must not count them as the host being busy.
void wait_until(uint64_t target)
{
    // The time waited is booked twice, as idle ticks for interp_take_totals and as nanoseconds for
    // the dynamic-resolution ledger.
    const uint64_t waited = gl_renderer_wait_until(target);
    s_interp_idle_ticks += waited;
    dyn_ledger_idle(perf_ticks_to_ns(waited));
}

} // namespace

// The textures stay allocated, but a stored size of 0 makes the next capture count as a geometry
// change, which specifies them afresh and starts again with one picture. Switches, rates and
// counters are kept.
void interp_reset()
{
    s_interp_valid = 0;
    s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0, s_interp_phase_hi = 1;
    pass_gen_drop();
}

void interp_forget()
{
    // The names are dropped without glDelete calls, because the context that owned them no longer
    // exists.
    s_interp_tex[0] = s_interp_tex[1] = 0;
    s_interp_fbo = 0;
    u_interp = InterpUniforms{};
    interp_reset();
}

// With a single picture held, both results name the same texture.
void interp_textures(GLuint *prev, GLuint *cur)
{
    *prev = s_interp_tex[s_interp_prev];
    *cur = s_interp_tex[s_interp_cur];
}

// Returns 1 when blending has taken the picture, which includes a repeated picture that is not
// copied, and 0 when nothing was done with it. Coordinates and sizes are native pixels and are
// multiplied by the output scale here.
int interp_capture(GLuint fbo, int x, int y, int width, int height, int smooth, int force_4_3, int source_path,
                   int origin_x, int origin_y, int changed)
{
    if (!s_interp_enabled) return 0;
    // The OpenXR test stands first so that its change of state is noticed even while blending is
    // suspended.
    if (xr_gate() || s_interp_suspended) return 0;
    if (!fbo || width < 1 || height < 1) return 0;
    const int S = std::max(s_out_scale, 1);
    const int src_w = width * S, src_h = height * S;
    int cap_w = src_w, cap_h = src_h; // in window mode no larger than the picture in the window
    hiw_capture_size(src_w, src_h, force_4_3, &cap_w, &cap_h);
    // Source path and aspect count as geometry as well as the sizes: two pictures that differ in
    // either would not line up in one window rectangle, so they must not form a pair.
    const bool geometry = cap_w != s_interp_w || cap_h != s_interp_h || src_w != s_interp_src_w ||
                          src_h != s_interp_src_h || source_path != s_interp_source_path ||
                          (force_4_3 != 0) != s_interp_force_4_3;
    if (s_interp_source) {
        // The comparison needs the origin of the previous offer, so the stored origin is replaced
        // only afterwards.
        const int fresh = frame_flip_is_new_frame(geometry, s_interp_valid == 0, changed, origin_x, origin_y,
                                                  s_interp_origin_x, s_interp_origin_y);
        s_interp_origin_x = origin_x, s_interp_origin_y = origin_y;
        // The tracker is told of repeats too, since it learns the cadence from them and moves the
        // phase range on for the next interval.
        frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
        if (fresh) pass_gen_frame(origin_x, origin_y, source_path == 1 ? 1 : 0, cap_w, cap_h);
        if (!fresh) {
            ++s_interp_duplicates; // taken, not captured: the interval blends on along the same pair
            return 1;
        }
    } else {
        s_interp_phase_lo = 0, s_interp_phase_hi = 1;
    }
    if (geometry) {
        // Both indices go back to 0 together with the count, so the choice of slot below starts
        // from a known state.
        s_interp_valid = 0;
        s_interp_w = cap_w, s_interp_h = cap_h, s_interp_src_w = src_w, s_interp_src_h = src_h;
        s_interp_cur = s_interp_prev = 0;
        alloc_textures(cap_w, cap_h);
    }
    // Picks the slot that may be overwritten: 0 when empty, the other one when one picture is
    // held, the older one when two are. Three captures in a row go to slots 0, 1, 0, after which
    // the current index is 0 and the previous one 1.
    const int k = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    if (src_w == cap_w && src_h == cap_h) {
        bind_fb(GL_READ_FRAMEBUFFER, fbo);
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[k]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, src_w, src_h);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (!s_interp_fbo) glGenFramebuffers(1, &s_interp_fbo);
        bind_fb(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        // Attached anew for each capture, because the target slot alternates.
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[k], 0);
        bind_fb(GL_READ_FRAMEBUFFER, fbo);
        glBlitFramebuffer(x * S, y * S, x * S + src_w, y * S + src_h, 0, 0, cap_w, cap_h, GL_COLOR_BUFFER_BIT,
                          smooth ? GL_LINEAR : GL_NEAREST);
    }
    bind_fb(GL_FRAMEBUFFER, 0);
    if (s_interp_valid >= 1) {
        // The old current index must move to previous before it is overwritten below.
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_valid = 1;
        // The first picture is paired with itself, so any blend factor shows it unchanged until a
        // second one arrives.
        s_interp_prev = k;
    }
    s_interp_cur = k;
    // Filter and aspect are remembered because the presents happen later, without the capture's
    // arguments.
    s_interp_linear = smooth != 0;
    s_interp_force_4_3 = force_4_3 != 0;
    s_interp_source_path = source_path;
    ++s_interp_captures;
    return 1;
}

// The two textures may be other than the held pair, but the window rectangle, filter and scanline
// count always come from the last capture, so at least one must be held. Returns 0 without drawing
// when blending is off, suspended or gated by OpenXR, or when the program cannot be built.
int interp_present_pair(GLuint prev, GLuint cur, float factor, int mode)
{
    if (!s_ctx || !s_interp_enabled) return 0;
    if (xr_gate() || s_interp_suspended || s_interp_valid == 0) return 0;
    if (!ensure_program()) return 0;
    // Taken after the program check, so a first-time link does not inflate the present cost.
    const uint64_t t0 = gl_renderer_perf_ticks();
    int rect[4];
    present_window_rect(s_interp_force_4_3, rect);
    glActiveTexture(GL_TEXTURE0);
    set_filter(prev, s_interp_linear);
    glActiveTexture(GL_TEXTURE1);
    set_filter(cur, s_interp_linear);
    glUseProgram(s_interp_prog);
    if (u_interp.prev >= 0) glUniform1i(u_interp.prev, 0);
    if (u_interp.curr >= 0) glUniform1i(u_interp.curr, 1);
    if (u_interp.alpha >= 0) glUniform1f(u_interp.alpha, factor);
    if (u_interp.mode >= 0) glUniform1i(u_interp.mode, mode);
    if (u_interp.gamma >= 0) glUniform1f(u_interp.gamma, present_gamma());
    if (u_interp.uv_rect >= 0) glUniform4f(u_interp.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    float strength = 0;
    // Both heights must be positive, which also protects the division for the scale below.
    const bool scan = rect[3] > 0 && s_interp_src_h > 0 && present_scanlines(&strength);
    if (u_interp.scanline >= 0) glUniform1i(u_interp.scanline, scan ? 1 : 0);
    if (scan) {
        if (u_interp.strength >= 0) glUniform1f(u_interp.strength, strength);
        if (u_interp.lines >= 0) glUniform1f(u_interp.lines, float(s_interp_src_h));
        // Window pixels per captured source line: 240 native lines at output scale 4 are 960
        // lines, so a picture 1920 pixels high gives 2.0 and full scanlines, while one 960 high
        // gives 1.0 and none.
        if (u_interp.scale >= 0) glUniform1f(u_interp.scale, float(rect[3]) / float(s_interp_src_h));
    }
    glBindVertexArray(s_present_vao);
    draw_arrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    // Unit 1 is emptied first, and unit 0 is left as the active one.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    // Cleared before the swap so that the ledger entry below can leave out the duration of this
    // present's own swap and no earlier one.
    dyn_ledger_clear_last_swap();
    present_blended_swap(s_interp_w, s_interp_h, rect);
    ++s_interp_swaps;
    const uint64_t dt = gl_renderer_perf_ticks() - t0;
    s_interp_present_ticks += dt;
    dyn_ledger_blend_present(perf_ticks_to_ns(dt));
    const double freq = double(gl_renderer_perf_frequency());
    const double sample = freq > 0 ? double(dt) / freq : 0.0;
    // The first sample seeds the average and later ones weigh a tenth: an average of 4 ms followed
    // by a 9 ms present becomes 4.5 ms.
    s_interp_present_ema = s_interp_present_ema > 0 ? 0.9 * s_interp_present_ema + 0.1 * sample : sample;
    return 1;
}

// Blocks the calling thread for one whole interval: it begins the schedule at the current time,
// sleeps to each due time, presents, and finally sleeps out the rest. When the schedule cannot
// begin, it returns at once with nothing presented or counted.
void interp_present_source_interval()
{
    const uint64_t freq = gl_renderer_perf_frequency();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, gl_renderer_perf_ticks(), freq,
                                                  s_interp_source_hz, s_interp_target_hz, s_interp_phase_lo,
                                                  s_interp_phase_hi))
        return;
    ++s_interp_intervals;
    // The matching generation has to be promoted before the first due present, which is offered to
    // it.
    pass_gen_interval(s_interp_schedule.interval_start, s_interp_schedule.interval_end - s_interp_schedule.interval_start);
    const GlHostOps *h = gl_renderer_host();
    uint64_t due = 0;
    float factor = 0;
    while (frame_interpolation_schedule_next(&s_interp_schedule, gl_renderer_perf_ticks(), &due, &factor)) {
        wait_until(due);
        if (h && h->latency_mark) h->latency_mark(2);
        // The blend is drawn only when no generation presented. In hold mode its factor is forced
        // to 1, which shows the current picture alone.
        if (!pass_gen_present(due))
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur],
                                s_interp_hold ? 1.0f : factor, s_interp_blend_mode ? 1 : 0);
        if (h && h->latency_mark) h->latency_mark(3);
    }
    // Waiting out the interval even after the last present is what paces the guest while blending
    // owns the cadence.
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule));

    const uint64_t now = gl_renderer_perf_ticks();
    // The first interval only records the baselines. Rates are then counts since the baseline over
    // elapsed time, at least five seconds: 300 more captures in 5 s print as 60.00.
    if (!s_diag_start) {
        s_diag_start = now, s_diag_captures = s_interp_captures, s_diag_swaps = s_interp_swaps;
    } else if (s_interp_diag && freq && now - s_diag_start >= 5 * freq) {
        const double secs = double(now - s_diag_start) / double(freq);
        std::printf("vandoriel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    double(s_interp_captures - s_diag_captures) / secs, double(s_interp_swaps - s_diag_swaps) / secs);
        std::fflush(stdout);
        s_diag_start = now, s_diag_captures = s_interp_captures, s_diag_swaps = s_interp_swaps;
    }
}

bool interp_enabled() { return s_interp_enabled; }

InterpState interp_state()
{
    InterpState st{};
    // Reads as 0 while blending is off or suspended, so a reader of the rate need not test those
    // states itself.
    st.source_hz = s_interp_enabled && !s_interp_suspended ? s_interp_source_hz : 0.0;
    st.capture_w = s_interp_w, st.capture_h = s_interp_h;
    st.source_path = s_interp_source_path;
    st.valid = s_interp_valid;
    st.adaptive = s_interp_blend_mode;
    st.linear = s_interp_linear;
    st.current = s_interp_valid ? s_interp_tex[s_interp_cur] : 0;
    return st;
}

// Hands out the live schedule, not a copy, so a caller's changes affect the interval being
// presented.
FrameInterpolationSchedule *interp_schedule() { return &s_interp_schedule; }

void interp_take_totals(uint64_t *idle, uint64_t *present, double *present_avg, uint32_t *intervals)
{
    *idle = s_interp_idle_ticks, *present = s_interp_present_ticks;
    *present_avg = s_interp_present_ema * double(gl_renderer_perf_frequency());
    *intervals = s_interp_intervals;
    // The tick totals and interval count start again from zero; the moving average is carried on,
    // and was converted above from seconds to ticks.
    s_interp_idle_ticks = s_interp_present_ticks = 0;
    s_interp_intervals = 0;
}

} // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_interpolation(int on, double host_hz, double present_hz, double guest_hz, int mode)
{
    gl_renderer_render_thread_sync("interpolation");
    s_interp_diag = diag_switch();
    // Without a requested rate the host's is used, and it is never below the guest's: host 50 and
    // guest 60 give 60.
    double present = present_hz > 0 ? present_hz : host_hz;
    present = std::max(present, guest_hz);
    // Rates out of range switch blending off instead of being clamped, for instance a present rate
    // of 1200.
    const bool valid = on && guest_hz >= 1.0 && guest_hz <= 1000.0 && guest_hz <= present && present <= 1000.0;
    // Compared before the new values are stored. A changed blend mode alone does not drop the held
    // pictures.
    if (valid != s_interp_enabled || guest_hz != s_interp_source_hz || present != s_interp_target_hz) interp_reset();
    s_interp_enabled = valid;
    s_interp_host_hz = host_hz;
    s_interp_target_hz = valid ? present : 0.0;
    s_interp_source_hz = valid ? guest_hz : 0.0;
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    if (valid)
        std::printf("vandoriel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    present, guest_hz,
                    s_interp_hold ? "hold, in-between frames from render passes"
                                  : s_interp_blend_mode ? "change-adaptive blend" : "linear blend");
    else
        std::printf("vandoriel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    return valid ? 1 : 0;
}

int gl_renderer_set_interpolation_blend(int mode)
{
    gl_renderer_render_thread_sync("interpolation_blend");
    // The held pair stays valid, so the next blended present uses the new mode. Any value other
    // than 1 or 2 means linear.
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    return mode == 2 ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(int suspended)
{
    // With the render thread recording, this becomes a recorded command so that it takes effect in
    // order with the recorded presents; without it the present runs here and now.
    if (rth_record_mode()) {
        // When no command space is granted, nothing is recorded and the suspended state stays as
        // it was.
        if (auto *p = static_cast<uint32_t *>(rt_cmd_begin(RC_INTERP_SUSPENDED, 0, 4))) {
            *p = suspended != 0 ? 1u : 0u;
            rt_cmd_commit();
        }
        return;
    }
    // Reset on a change in either direction, so pictures from before a suspension are not blended
    // with those after it; repeating the same state keeps the pair.
    if ((suspended != 0) != s_interp_suspended) interp_reset();
    s_interp_suspended = suspended != 0;
}

void gl_renderer_set_interpolation_source(int source)
{
    gl_renderer_render_thread_sync("interpolation_source");
    const bool flip = source == 1;
    // The phase range, origins and learned cadence belong to the source that produced them, so a
    // switch starts afresh.
    if (flip != s_interp_source) interp_reset();
    s_interp_source = flip;
    if (flip && s_interp_enabled)
        std::printf("vandoriel: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

// Answers 1 even before the first picture is captured. The OpenXR test can reset the blend as a
// side effect, so this is more than a plain query.
int gl_renderer_interpolation_owns_cadence(void)
{
    if (!s_ctx || !s_interp_enabled) return 0;
    if (xr_gate()) return 0;
    return s_interp_suspended ? 0 : 1;
}

void gl_renderer_interpolation_source_diag(int32_t *source, int32_t *period, uint64_t *captures, uint64_t *duplicates)
{
    gl_renderer_render_thread_sync("interpolation_source_diag");
    if (source) *source = s_interp_source ? 1 : 0;
    // A cadence of 0, which means none has been learned yet, is reported as 1.
    if (period) *period = int32_t(s_interp_flip.cadence ? s_interp_flip.cadence : 1);
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int32_t *valid, double *host_hz, double *target_hz,
                                    uint64_t *swaps)
{
    gl_renderer_render_thread_sync("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled ? 1 : 0;
    if (suspended) *suspended = s_interp_suspended ? 1 : 0;
    // This is the number of held pictures, 0 to 2, not a yes or no.
    if (valid) *valid = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

} // extern "C"
