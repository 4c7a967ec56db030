// The OpenGL renderer.
//
// Scaffold: no OpenGL renderer exists yet, so the CPU copy of VRAM is always current and there is
// no backend table, texture bank or precise rendering to offer.

#include "render_gl/gl_renderer.h"

extern "C" void gl_renderer_sync_cpu(void) {}

extern "C" const RendererBackend *gl_backend_get(void) { return nullptr; }
extern "C" int gl_renderer_select_texture_bank(int) { return 0; }
extern "C" int gl_renderer_texture_banks_supported(void) { return 0; }
extern "C" int gl_renderer_pgxp_render_wanted(void) { return 0; }

namespace {
struct GlOptions {
    int texture_window_batching = 0, cpu_auth_dual = 0, pgxp_depth = 0, fmv_chroma = 0, texture_lod = 0,
        aniso = 1, accurate_blending = 1, dithering = 1, pgxp_color = 0, pgxp_seam = 0, scanlines = 0;
    float pgxp_depth_threshold = 4096.0f, scanline_strength = 0.5f;
    int aspect_num = 4, aspect_den = 3;
} s_gl_options;
} // namespace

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
extern "C" void gl_renderer_set_dithering(int mode) { s_gl_options.dithering = mode; }
extern "C" void gl_renderer_set_pgxp_color_perspective(int on) { s_gl_options.pgxp_color = on != 0; }
extern "C" void gl_renderer_set_pgxp_seam(int seam) { s_gl_options.pgxp_seam = seam; }
extern "C" void gl_renderer_set_pgxp_depth_threshold(float threshold) { s_gl_options.pgxp_depth_threshold = threshold; }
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
