// OpenGL renderer: the entry points of its later parts, as least forms.
//
// Scaffold: PGXP depth, colour perspective
// and seams (not wanted: the GPU core sends no per-vertex depth, so no depth triangle is drawn and
// no depth buffer cleared), post anti-aliasing, bloom and post-effect chains (settings kept, no
// stage runs, so their run counters stay 0), native-wide surfaces (the fast-path and ablation
// switches kept; no wide surface is ever current, so no oversize triangle is rescued and no
// backdrop stretch applied), dynamic resolution (no ceiling: the scale is fixed for the run),
// temporal frame blending and frame generation (off, never own the cadence), the render thread
// and the present thread (never started: taking the render thread does nothing, and its
// statistics are those of a thread that never ran). Missing: all of those renderer parts.

#include "render_gl/gl_internal.h"

#include <cstdio>
#include <string>

namespace {

struct LaterOptions {
    int pgxp_depth = 0, pgxp_color = 0, pgxp_seam = 0, post_aa = 0, dynres = 0;
    float pgxp_depth_threshold = 4096.0f, bloom = 0.0f, bloom_threshold = 0.55f;
    std::string post_shader;
    int interp_mode = 0, interp_blend = 0, interp_source = 0, interp_suspended = 0;
    int present_thread = 0, present_slots = 3, frame_gen = 0, frame_gen_method = 0;
    int wide_fast = 1, ws_ablate = 0;
} s_later;

} // namespace

extern "C" {


int gl_renderer_pgxp_render_wanted(void) { return 0; }
void gl_renderer_set_pgxp_depth(int on) { s_later.pgxp_depth = on != 0; }
void gl_renderer_set_pgxp_color_perspective(int on) { s_later.pgxp_color = on != 0; }
void gl_renderer_set_pgxp_seam(int seam) { s_later.pgxp_seam = seam; }
void gl_renderer_set_pgxp_depth_threshold(float threshold) { s_later.pgxp_depth_threshold = threshold; }
int gl_renderer_get_pgxp_depth(void) { return s_later.pgxp_depth; }

void gl_renderer_pgxp_render_stats(uint64_t *depth_tris, uint64_t *depth_clears, uint64_t *seam_tris)
{
    if (depth_tris) *depth_tris = 0;
    if (depth_clears) *depth_clears = 0;
    if (seam_tris) *seam_tris = 0;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5])
{
    for (int i = 0; i < 5; ++i) out[i] = 0;
}

int gl_renderer_set_post_aa(int mode)
{
    s_later.post_aa = mode >= 0 && mode <= 2 ? mode : 0;
    return 1;
}
int gl_renderer_post_aa(void) { return s_later.post_aa; }
uint64_t gl_renderer_post_aa_passes(void) { return 0; }
double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

void gl_renderer_set_bloom(float amount) { s_later.bloom = amount; }
float gl_renderer_get_bloom(void) { return s_later.bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, int, GlBloomDebug *out)
{
    if (strength >= 0.0f && strength <= 2.0f) s_later.bloom = strength;
    if (threshold > 0.0f) s_later.bloom_threshold = threshold;
    if (out) *out = GlBloomDebug{s_later.bloom, s_later.bloom_threshold, 0, {0, 0, 0, 0}, 0};
}

void gl_renderer_set_post_shader(const char *path) { s_later.post_shader = path ? path : ""; }

int gl_renderer_set_wide_fast(int on) { return s_later.wide_fast = on != 0; }
int gl_renderer_get_wide_fast(void) { return s_later.wide_fast; }
int gl_renderer_set_ws_ablate(unsigned mode) { return s_later.ws_ablate = mode < 4 ? int(mode) : 0; }
int gl_renderer_get_ws_ablate(void) { return s_later.ws_ablate; }
uint64_t gl_renderer_wide_triangle_recovery_count(void) { return 0; }
int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_bdg_src_lo, g_bdg_src_hi;

void gl_renderer_set_dynamic_resolution(int on) { s_later.dynres = on != 0; }
int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }
int gl_renderer_step_internal_scale_now(int) { return 0; }

void gl_renderer_set_interpolation(int mode, double, double, double, int blend)
{
    s_later.interp_mode = mode;
    s_later.interp_blend = blend;
}
void gl_renderer_set_interpolation_blend(int blend) { s_later.interp_blend = blend; }
void gl_renderer_set_interpolation_source(int source) { s_later.interp_source = source; }
void gl_renderer_set_interpolation_suspended(int suspended) { s_later.interp_suspended = suspended != 0; }
int gl_renderer_interpolation_owns_cadence(void) { return 0; }

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int32_t *history, double *host_hz,
                                    double *target_hz, uint64_t *swaps)
{
    if (enabled) *enabled = 0;
    if (suspended) *suspended = s_later.interp_suspended;
    if (history) *history = 0;
    if (host_hz) *host_hz = 0.0;
    if (target_hz) *target_hz = 0.0;
    if (swaps) *swaps = 0;
}

void gl_renderer_interpolation_source_diag(int32_t *source, int32_t *period, uint64_t *captures, uint64_t *duplicates)
{
    if (source) *source = s_later.interp_source == 1;
    if (period) *period = 0;
    if (captures) *captures = 0;
    if (duplicates) *duplicates = 0;
}

void gl_renderer_set_present_thread(int mode, int slots)
{
    s_later.present_thread = mode;
    s_later.present_slots = slots < 3 ? 2 : slots > 4 ? 4 : slots;
}
int gl_renderer_render_thread_start(int) { return 0; }
int gl_renderer_render_thread_active(void) { return 0; }
void gl_renderer_render_thread_frame_boundary(void) {}
void gl_renderer_render_thread_sync(const char *) {}

int gl_renderer_present_thread_json(char *buf, int size)
{
    return std::snprintf(buf, size_t(size > 0 ? size : 0),
                         "\"present_thread\":{\"active\":0,\"slots\":%d,\"submits\":0,\"presents\":0,\"waits\":0,"
                         "\"wait_ms\":0.000,\"swap_ms_avg\":0.000,\"swap_ms_max\":0.000,\"queued_high\":0}",
                         s_later.present_slots);
}

int gl_renderer_render_thread_json(char *buf, int size)
{
    int n = std::snprintf(buf, size_t(size > 0 ? size : 0),
                          "\"active\":0,\"held\":0,\"max_frames\":0,\"records\":0,\"bytes\":0,\"frames_produced\":0,"
                          "\"frames_consumed\":0,\"presents\":0,\"presents_stale\":0,\"acquires\":0,\"releases\":0,"
                          "\"oversize\":0,\"backpressure_waits\":0,\"backpressure_ms\":0.000,\"ring_full_waits\":0,"
                          "\"ring_full_ms\":0.000,\"acquire_ms\":0.000,\"render_busy_ms\":0.000,\"render_idle_ms\":0.000,"
                          "\"ring_high_water\":0,\"recent_acquires\":[");
    if (n < size) n += std::snprintf(buf + n, size_t(size - n), "],");
    if (n < size) n += gl_renderer_present_thread_json(buf + n, size - n);
    return n;
}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int on) { s_later.frame_gen = on != 0; }
void gl_renderer_set_frame_generation_method(int method) { s_later.frame_gen_method = method; }

void gl_renderer_fit_wide_aspect(int, int *, int *) {}

} // extern "C"
