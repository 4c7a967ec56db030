/* The OpenGL renderer.
 *
 * Scaffold: the renderer is not built yet. The CPU-copy synchronisation has nothing to do, no
 * OpenGL backend table is available (the renderer facade falls back to the software backend),
 * texture banks are unsupported and cannot be selected, and PGXP-precise rendering is not wanted.
 * The option setters keep their values for the renderer to come; shutdown has nothing to free.
 * Missing: the whole OpenGL renderer (GL_BACKEND, GL_RT_BACKEND, VRAM surfaces, batching,
 * present paths, render thread). */
#ifndef VANDORIEL_RENDER_GL_GL_RENDERER_H
#define VANDORIEL_RENDER_GL_GL_RENDERER_H

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the CPU copy of VRAM current before the CPU reads it. */
void gl_renderer_sync_cpu(void);

/* GL_RT_BACKEND while the render thread runs, otherwise GL_BACKEND; none while unavailable. */
const RendererBackend *gl_backend_get(void);
/* Selects a mod texture bank for the following textured draws (0 deselects); nonzero on success. */
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_texture_banks_supported(void);
/* Whether PGXP-precise rendering (depth, colour perspective, seams or bloom mask) is wanted. */
int gl_renderer_pgxp_render_wanted(void);

/* Option setters start-up hands the configured values to; each stores one value. */
void gl_renderer_set_texture_window_batching(int on);
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_pgxp_depth(int on);
void gl_renderer_set_fmv_chroma_smoothing(int on);
void gl_renderer_set_texture_lod(int lod, int aniso);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int seam);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
int gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
