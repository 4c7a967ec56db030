// The OpenGL renderer's entries in the GPU's table of the layers above it (gpu/render_hooks.h),
// filled before main.

#include "gpu/render_hooks.h"

#include "render_gl/gl_renderer.h"

// Stores pointers to the OpenGL renderer's functions in a shared table, through which GPU code can
// call them; running it again just writes the same pointers.
extern "C" void gl_renderer_install_gpu_hooks(void)
{
    GpuRenderHooks &h = g_gpu_render_hooks;
    h.gl_backend = gl_backend_get;
    h.gl_projective_supported = gl_renderer_projective_supported;
    h.gl_note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery;
    h.gl_draw_projected_triangle = gl_renderer_draw_projected_triangle;
    h.gl_select_texture_bank = gl_renderer_select_texture_bank;
    h.gl_select_texture_bank_live_clut = gl_renderer_select_texture_bank_live_clut;
    h.gl_texture_banks_supported = gl_renderer_texture_banks_supported;
    h.gl_pgxp_render_wanted = gl_renderer_pgxp_render_wanted;
    h.gl_frame_generation = gl_renderer_frame_generation;
    h.gl_fg_source = gl_renderer_fg_source;
}

namespace {
// The comma expression calls the installer, then yields true, so initialising this otherwise
// unread constant triggers the call. Initialisers in other source files have no fixed order
// against it and may run before the table is filled.
[[maybe_unused]] const bool s_installed = (gl_renderer_install_gpu_hooks(), true);
} // namespace
