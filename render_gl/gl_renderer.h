/* The OpenGL renderer.
 *
 * Scaffold: the renderer is not built yet. The CPU-copy synchronisation has nothing to do, no
 * OpenGL backend table is available (the renderer facade falls back to the software backend),
 * texture banks are unsupported and cannot be selected, and PGXP-precise rendering is not wanted.
 * The option setters start-up hands the configured values to keep them for the renderer to come.
 * No OpenGL context can be created (gl_renderer_init_context answers false, so start-up presents
 * through the software path), every present operation answers "not possible", there is no dynamic
 * resolution, render thread or frame generation, and shutdown has nothing to free. Missing: the
 * whole OpenGL renderer (GL_BACKEND, GL_RT_BACKEND, VRAM surfaces, batching,
 * present paths, render thread). */
#ifndef VANDORIEL_RENDER_GL_GL_RENDERER_H
#define VANDORIEL_RENDER_GL_GL_RENDERER_H

#include <stdint.h>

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

struct SDL_Window;

/* Context and options. */
int gl_renderer_init_context(struct SDL_Window *window);
void gl_renderer_set_swap_interval(int interval);
void gl_renderer_set_post_aa(int mode);
void gl_renderer_set_bloom(float amount);
void gl_renderer_set_post_shader(const char *path);
void gl_renderer_set_dynamic_resolution(int on);
void gl_renderer_set_bezel(const uint8_t *rgba, int width, int height);
void gl_renderer_fit_wide_aspect(int display_width, int *num, int *den);
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_note_present_depth24(int depth24);

/* Temporal blending of presents. */
void gl_renderer_set_interpolation(int mode, double host_hz, double fps, double guest_hz, int blend);
void gl_renderer_set_interpolation_blend(int blend);
void gl_renderer_set_interpolation_source(int source);
void gl_renderer_set_interpolation_suspended(int suspended);
int gl_renderer_interpolation_owns_cadence(void);

/* Present paths: 0 from the int ones means "not possible" (the caller falls back). */
void gl_renderer_present(const uint32_t *pixels, int width, int height, int smooth, int native43, int flags);
void gl_renderer_present_blank(void);
void gl_renderer_present_vram(int x, int y, int width, int height, int smooth, int native43);
int gl_renderer_present_wide_fbo(int x, int y, int height, int smooth);
int gl_renderer_present_hold_last(void);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_invalidate_present(void);
void gl_renderer_restage_vram_after_savestate(void);

/* Internal scale, dynamic resolution, render thread and frame generation. */
typedef struct GlRendererScaleInfo {
    int requested_scale, effective_scale, drawable_w, drawable_h, max_scale, clamp_reason;
} GlRendererScaleInfo;
void gl_renderer_scale_info(GlRendererScaleInfo *out);
int gl_renderer_dynamic_resolution_ceiling(void);
int gl_renderer_step_internal_scale_now(int scale);
void gl_renderer_set_present_thread(int mode, int slots);
int gl_renderer_render_thread_start(int frames_in_flight);
int gl_renderer_render_thread_active(void);
void gl_renderer_render_thread_frame_boundary(void);
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_set_frame_generation(int on);
void gl_renderer_set_frame_generation_method(int method);

#ifdef __cplusplus
}
#endif

#endif
