// OpenGL renderer: the entry points of its later parts, as least forms.
//
// Scaffold: mod texture banks (never supported, so never selected), PGXP depth, colour perspective
// and seams (not wanted: the GPU core sends no per-vertex depth), post anti-aliasing, bloom and
// post-effect chains (settings kept, no stage runs), dynamic resolution (no ceiling: the scale is
// fixed for the run), temporal frame blending and frame generation (off, never own the cadence),
// the render thread and the present thread (never started). Missing: all of those renderer parts;
// each setter below only keeps its value.

#include "render_gl/gl_internal.h"

#include <string>

namespace {

struct LaterOptions {
    int pgxp_depth = 0, pgxp_color = 0, pgxp_seam = 0, post_aa = 0, dynres = 0;
    float pgxp_depth_threshold = 4096.0f, bloom = 0.0f;
    std::string post_shader;
    int interp_mode = 0, interp_blend = 0, interp_source = 0, interp_suspended = 0;
    int present_thread = 0, present_slots = 0, frame_gen = 0, frame_gen_method = 0;
} s_later;

} // namespace

extern "C" {

int gl_renderer_select_texture_bank(int bank) { return (bank & 0xFFFF) == 0 ? 1 : 0; }
int gl_renderer_select_texture_bank_live_clut(int bank) { return (bank & 0xFFFF) == 0 ? 1 : 0; }
int gl_renderer_texture_banks_supported(void) { return 0; }

int gl_renderer_pgxp_render_wanted(void) { return 0; }
void gl_renderer_set_pgxp_depth(int on) { s_later.pgxp_depth = on != 0; }
void gl_renderer_set_pgxp_color_perspective(int on) { s_later.pgxp_color = on != 0; }
void gl_renderer_set_pgxp_seam(int seam) { s_later.pgxp_seam = seam; }
void gl_renderer_set_pgxp_depth_threshold(float threshold) { s_later.pgxp_depth_threshold = threshold; }

void gl_renderer_set_post_aa(int mode) { s_later.post_aa = mode; }
void gl_renderer_set_bloom(float amount) { s_later.bloom = amount; }
void gl_renderer_set_post_shader(const char *path) { s_later.post_shader = path ? path : ""; }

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

void gl_renderer_set_present_thread(int mode, int slots)
{
    s_later.present_thread = mode;
    s_later.present_slots = slots;
}
int gl_renderer_render_thread_start(int) { return 0; }
int gl_renderer_render_thread_active(void) { return 0; }
void gl_renderer_render_thread_frame_boundary(void) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int on) { s_later.frame_gen = on != 0; }
void gl_renderer_set_frame_generation_method(int method) { s_later.frame_gen_method = method; }

void gl_renderer_fit_wide_aspect(int, int *, int *) {}

} // extern "C"
