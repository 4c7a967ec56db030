// The OpenGL renderer.
//
// Scaffold: no OpenGL renderer exists yet, so the CPU copy of VRAM is always current, there is no
// backend table, texture bank or precise rendering to offer, no context can be created, the option
// setters keep their values and every present and scale call answers "none" (see gl_renderer.h).

#include "render_gl/gl_renderer.h"

// Answers the renderer's C entry points without touching a GPU: start-up, drawing and presenting
// do nothing, and most calls with a result return 0 or null. The option setters write into one
// file-local struct, s_gl_options, and need no particular call order, since nothing here acts on
// the stored values. Only the dual flag is handed back to callers.
extern "C" void gl_renderer_sync_cpu(void) {}

extern "C" const RendererBackend *gl_backend_get(void) { return nullptr; }
extern "C" int gl_renderer_select_texture_bank(int) { return 0; }
extern "C" int gl_renderer_texture_banks_supported(void) { return 0; }
extern "C" int gl_renderer_pgxp_render_wanted(void) { return 0; }

namespace {
// The initialisers are the values in force until a setter runs. Plain switches are held as 0 or 1,
// while modes, levels, the strength, the threshold and the aspect pair are held exactly as passed.
struct GlOptions {
    int texture_window_batching = 0, cpu_auth_dual = 0, pgxp_depth = 0, fmv_chroma = 0, texture_lod = 0,
        aniso = 1, accurate_blending = 1, dithering = 1, pgxp_color = 0, pgxp_seam = 0, scanlines = 0;
    float pgxp_depth_threshold = 4096.0f, scanline_strength = 0.5f;
    int aspect_num = 4, aspect_den = 3;
} s_gl_options;
} // namespace

// The comparison folds any non-zero argument to 1, so 2 and -1 are both stored as 1.
extern "C" void gl_renderer_set_texture_window_batching(int on) { s_gl_options.texture_window_batching = on != 0; }
extern "C" void gl_renderer_set_cpu_auth_dual(int on) { s_gl_options.cpu_auth_dual = on != 0; }
extern "C" int gl_renderer_cpu_auth_dual(void) { return s_gl_options.cpu_auth_dual; }
extern "C" void gl_renderer_set_pgxp_depth(int on) { s_gl_options.pgxp_depth = on != 0; }
extern "C" void gl_renderer_set_fmv_chroma_smoothing(int on) { s_gl_options.fmv_chroma = on != 0; }
extern "C" void gl_renderer_set_texture_lod(int lod, int aniso)
{
    s_gl_options.texture_lod = lod;
    s_gl_options.aniso = aniso;
}
extern "C" void gl_renderer_set_accurate_blending(int on) { s_gl_options.accurate_blending = on != 0; }
// This is a mode rather than a switch, so the number is kept whole instead of being folded to 0 or
// 1.
extern "C" void gl_renderer_set_dithering(int mode) { s_gl_options.dithering = mode; }
extern "C" void gl_renderer_set_pgxp_color_perspective(int on) { s_gl_options.pgxp_color = on != 0; }
extern "C" void gl_renderer_set_pgxp_seam(int seam) { s_gl_options.pgxp_seam = seam; }
extern "C" void gl_renderer_set_pgxp_depth_threshold(float threshold) { s_gl_options.pgxp_depth_threshold = threshold; }
// The strength is stored even when the effect is switched off: (0, 0.3f) leaves scanlines at 0 and
// scanline_strength at 0.3.
extern "C" int gl_renderer_set_scanlines(int on, float strength)
{
    s_gl_options.scanlines = on != 0;
    s_gl_options.scanline_strength = strength;
    return 1;
}
extern "C" void gl_renderer_set_display_aspect(int num, int den)
{
    s_gl_options.aspect_num = num;
    s_gl_options.aspect_den = den;
}
extern "C" void gl_renderer_shutdown(void) {}

extern "C" {

int gl_renderer_init_context(struct SDL_Window *) { return 0; }
void gl_renderer_set_swap_interval(int) {}
void gl_renderer_set_post_aa(int) {}
void gl_renderer_set_bloom(float) {}
void gl_renderer_set_post_shader(const char *) {}
void gl_renderer_set_dynamic_resolution(int) {}
void gl_renderer_set_bezel(const uint8_t *, int, int) {}
// Neither pointer is written, so the caller's aspect stays as it was.
void gl_renderer_fit_wide_aspect(int, int *, int *) {}
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_note_present_depth24(int) {}
void gl_renderer_set_interpolation(int, double, double, double, int) {}
void gl_renderer_set_interpolation_blend(int) {}
void gl_renderer_set_interpolation_source(int) {}
void gl_renderer_set_interpolation_suspended(int) {}
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_present(const uint32_t *, int, int, int, int, int) {}
void gl_renderer_present_blank(void) {}
void gl_renderer_present_vram(int, int, int, int, int, int) {}
int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
int gl_renderer_present_hold_last(void) { return 0; }
void gl_renderer_flush_cpu_uploads(void) {}
void gl_renderer_invalidate_present(void) {}
void gl_renderer_restage_vram_after_savestate(void) {}

// A null out is accepted and ignored. The record is filled by position, so the six numbers must
// follow the member order of GlRendererScaleInfo.
void gl_renderer_scale_info(GlRendererScaleInfo *out)
{
    if (out) *out = GlRendererScaleInfo{1, 1, 0, 0, 1, 0};
}

int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }
int gl_renderer_step_internal_scale_now(int) { return 0; }
void gl_renderer_set_present_thread(int, int) {}
// The refusal agrees with gl_renderer_render_thread_active, which also answers 0, so a caller
// testing either one sees no render thread.
int gl_renderer_render_thread_start(int) { return 0; }
int gl_renderer_render_thread_active(void) { return 0; }
void gl_renderer_render_thread_frame_boundary(void) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}

} // extern "C"
