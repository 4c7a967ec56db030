/* The OpenGL renderer: the OpenGL 3.3 backend of the renderer facade (GL_BACKEND), guest VRAM held
 * on the GPU at an internal scale beside the GPU core's CPU copy (or at 1x with the displayed
 * columns in high-resolution window tiles when the GPU cannot hold it all at that scale), batched
 * drawing of the GPU core's primitives with PGXP depth, colour perspective and seams, CPU/GPU VRAM
 * coherence, the present paths that draw the displayed picture into the window (letterbox, present
 * program, post-effect chains with bloom and anti-aliasing, temporal frame blending, on-screen
 * overlays, screenshots, swap), and the executor of dynamic-resolution steps; all of it optionally
 * on a render thread fed through a command ring, with the swaps on a present thread of their own.
 *
 * The window system and the frontend are reached through the host table of gl_host.h.
 *
 * In the native-wide widescreen mode it keeps a wider surface beside each guest frame buffer, which
 * every batch is drawn into as well and which the native-wide present path shows.
 *
 * On the render thread it also makes frame generation's in-between frames (redrawn recorded
 * pictures or reprojections of the newest one) for every present path: VRAM, native-wide and the
 * high-resolution window.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_RENDER_GL_GL_RENDERER_H
#define VANDORIEL_RENDER_GL_GL_RENDERER_H

#include <stdint.h>

#include "gpu/render_hooks.h"
#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;

extern const RendererBackend GL_BACKEND;
/* The recording table the facade holds while the render thread runs: calls become commands for the
 * render thread, or take it and run directly where they must answer at once. */
extern const RendererBackend GL_RT_BACKEND;

/* --- Bring-up, settings and teardown --- */

/* 1 when the OpenGL pipeline is ready; 0 when the caller must keep the software renderer (the
 * reason was printed). Settings made before it (scale, dual raster, swap interval) are honoured. */
int gl_renderer_init_context(struct SDL_Window *window);
void gl_renderer_shutdown(void);
/* 1 while the GL raster pipeline is up. */
int gl_renderer_raster_ready(void);
/* The backend table in use: the recording table while the render thread runs, else GL_BACKEND. */
const RendererBackend *gl_backend_get(void);
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_get_swap_interval(void); /* -2 without a context or when the platform cannot tell */

/* The internal scale: what was asked, what is drawn, and why it differs. */
typedef struct GlScaleInfo {
    int32_t requested, effective, ceiling, gpu_limit, clamp_reasons, alloc_retries, budget_mib;
    int32_t surface_w, surface_h, window_w, window_h, surface_scale, window_mode;
    int32_t tile_start, tile_span, tile_w, tile_h, tile_allocs, tiles, window_mib, dynres_ceiling;
} GlScaleInfo;
int gl_renderer_scale_info(GlScaleInfo *out);

/* Work counters since start-up: draw calls made, flat and textured batch flushes. */
typedef struct GlPerfCounters {
    uint64_t draw_calls, flat_flushes, textured_flushes;
} GlPerfCounters;
void gl_renderer_perf_counters(GlPerfCounters *out);

/* Sampling and blending settings (applied when the programs exist, else at bring-up). */
void gl_renderer_set_texture_lod(int lod, int aniso);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);

/* Batch diagnostics. */
typedef struct BatchDiag {
    uint64_t total;     /* textured batch flushes */
    uint64_t reason[8]; /* by flush reason */
} BatchDiag;
uint64_t gl_renderer_batch_diag(BatchDiag *out);
int gl_renderer_batch_sites(int flat, int32_t *keys, uint64_t *counts, int max);
/* Scene primitives drawn, and the textured share of them (0 when none); the per-frame aggregate
 * of the renderer's costs is not kept (the 144-byte record is zeroed and 0 answered). */
uint64_t gl_renderer_perf_prim_split(double *textured_share);
int gl_renderer_perf_aggregate(void *record);
uint64_t gl_batch_policy_lle(int semi, int mask_check, int bank_batchable);
uint64_t gl_batch_policy_hle(int semi, int mask_check, int bank_batchable);
uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable);
const char *gl_batch_policy_name(void);

/* --- CPU/GPU VRAM coherence --- */

/* Makes the CPU copy of VRAM current before the CPU reads it. */
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
int gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
/* HD-texture native authority: the CPU copy becomes the VRAM the guest reads and replacement
 * textures are drawn against it; switched on by the HD texture session while it replaces or
 * dumps. */
void gl_renderer_set_hd_texture_mode(int on);
/* The cache of HD replacement textures: cleared whenever replacement images may change meaning;
 * a hit under (key, generation) means the renderer can draw that key without pixels. */
void gl_renderer_clear_hd_texture_cache(void);
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int32_t *width, int32_t *height);
/* Reads w x h words of the GPU copy (packed); 0 for a rectangle outside VRAM or no pipeline. */
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t *out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t *out);
int gl_renderer_vram_diff(uint32_t *count, int32_t box[4], int32_t positions[16], uint16_t pairs[16]);
void gl_renderer_diag(int *gpu_dirty, int upload[5], int pack[5]);

typedef struct CoherenceEvent {
    uint32_t frame;
    uint8_t kind;
    int16_t x0, y0, x1, y1;
} CoherenceEvent;
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t seq, CoherenceEvent *out);

typedef struct RuntimeUploadDiag {
    uint64_t flushes, rects, texels, convert_ticks, upload_ticks, blit_ticks;
} RuntimeUploadDiag;
void gl_renderer_runtime_diag(RuntimeUploadDiag *out);

/* --- Presentation --- */

uint64_t gl_renderer_present_vram(int x, int y, int width, int height, int smooth, int force_4_3);
int gl_renderer_present_wide_fbo(int base_x, int y, int height, int smooth);
void gl_renderer_present(const uint32_t *pixels, int width, int height, int smooth, int force_4_3, int visible_width);
void gl_renderer_present_blank(void);
int gl_renderer_present_hold_last(void);
void gl_renderer_invalidate_present(void);
int gl_renderer_present_rect_dirty(int x, int y, int width, int height);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t *skipped, uint64_t *swaps, uint64_t *dirty_marks, int *force_remaining);

typedef struct PresentRecord {
    uint32_t frame, ticks_ms;
    uint8_t path, window_r, window_g, window_b;
    int16_t gl_error;
    int16_t src_x, src_y, src_w, src_h;
    int16_t img_x, img_y, img_w, img_h;
    uint8_t surface_r, surface_g, surface_b, surface_valid;
} PresentRecord;
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, PresentRecord *out);

/* The letterbox rule: the image rectangle of a num:den picture in a W x H window. */
void letterbox_rect_aspect(int win_w, int win_h, int num, int den, int *x, int *y, int *w, int *h);

/* The displayed area read at the internal scale as 0xAARRGGBB words (alpha 255). */
int gl_read_display_argb(int x, int y, int width, int height, uint32_t *dst, int dst_stride_bytes, int max_pixels,
                         int *out_w, int *out_h);
int gl_renderer_read_display_hires(int x, int y, int width, int height, uint32_t *dst, int max_pixels, int *out_w,
                                   int *out_h);
int gl_renderer_capture_display_hires(uint32_t *dst, int stride_bytes, int x, int y, int width, int height);

/* Presentation settings. */
int gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
int gl_renderer_note_present_depth24(int depth24);
void gl_renderer_set_fmv_filter(int mode);
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float *strength);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
int gl_renderer_set_bezel(const uint8_t *rgba, int width, int height);
int gl_renderer_has_bezel(void);
/* Lowers a wide aspect (num:den, in and out) so that the native-wide surface of a display_width
 * picture fits the GPU's size limit; 1 when it changed it. */
int gl_renderer_fit_wide_aspect(int display_width, int *num, int *den);

/* Post effects: the anti-aliasing mode (0..2, others 0) with its stage runs, and the bloom
 * strength (0..2; PSX_BLOOM overrides) and threshold; bloom_debug stores a strength within 0..2
 * and a threshold above 0 and copies the state with the bloom stage runs and reused passes. */
typedef struct GlBloomDebug {
    float strength, threshold;
    uint64_t passes;
    uint64_t timing[4]; /* not measured: 0 */
    uint64_t reused;
} GlBloomDebug;
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
int gl_renderer_set_bloom(float amount); /* the glow-source classification */
float gl_renderer_get_bloom(void);
void gl_renderer_bloom_debug(float strength, float threshold, int ignored, GlBloomDebug *out);
/* The player's preset file ("pfx 1" chain; empty for none); the glow-source classification. */
int gl_renderer_set_post_shader(const char *path);
int gl_renderer_post_shader_loaded(void);

/* --- Dynamic resolution: steps of the internal scale between 1 and a ceiling --- */

/* Switches the feature; requested before the context exists it takes effect at bring-up. On: the
 * ceiling (the scale in use when first switched on), 0 when refused (the high-resolution window,
 * dual raster, a scale below 2, or the step resources failed). Off: a step back to the ceiling is
 * scheduled for the next present; the ceiling is answered. */
int gl_renderer_set_dynamic_resolution(int on);
/* The highest level while the feature is on and the pipeline up, else 0. */
int gl_renderer_dynamic_resolution_ceiling(void);
/* A step to `level` (held within 1..ceiling) now: 1 when the scale now is that level. */
int gl_renderer_step_internal_scale_now(int level);
/* A step at the end of the next present (1), or 0 when there is no ceiling. */
int gl_renderer_request_internal_scale(int level);

typedef struct DynresStats {
    int32_t current_level, ceiling, pending;
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double total_ms, drain_ms, copy_reseed_ms, rects_back_ms, wide_ms;
    int32_t rects;
    uint64_t surface_reallocs, wide_reallocs;
} DynresStats;
void gl_renderer_dynres_stats(DynresStats *out);

/* Host time the renderer spent for the frame's governor, accumulated while the feature is on; the
 * times are nanoseconds of the monotonic clock. */
typedef struct HostLedger {
    uint64_t idle_ticks, pass_ticks, blend_present_ticks, swap_ticks, blend_presents, swaps;
} HostLedger;
void gl_renderer_host_ledger(HostLedger *out);

/* --- Native-wide surfaces --- */

/* Native-wide surfaces: the fast path switch (on until set), the ablation mode (0..3, others 0),
 * whether projected triangles can be drawn now, the GPU core's note of a triangle beyond the
 * console's size limits while projection correction is on, and the triangles so rescued. */
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_set_ws_ablate(unsigned mode);
int gl_renderer_get_ws_ablate(void);
int gl_renderer_projective_supported(void);
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count(void);
/* Calls of configure, set-target and both clears, surfaces allocated, milliseconds spent in those
 * operations; the surfaces held, the width and margin, and the current target's base (-1 none). */
typedef struct GlWideCounters {
    uint64_t configures, targets, clears, surface_creates;
    double ms;
    int32_t surfaces, width, offset, current_base;
} GlWideCounters;
void gl_renderer_wide_counters(GlWideCounters *out);

/* The backdrop stretch of native-wide duplicates as the last present left it: stretches applied and
 * gated primitives drawn since the present before, whether a wide target was current, its base,
 * the wide width and margin, and the source address range (0: the renderer knows no addresses). */
extern int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_bdg_src_lo, g_bdg_src_hi;

/* A triangle of a polygon the GTE clamped, from its precise projection: per vertex the homogeneous
 * position (x and y in VRAM pixels times w, and w), the texture coordinates and the colour (0..1).
 * Drawn into the current native-wide target (and the high-resolution surface) through the
 * textured path, clipped at w = 1 and to the drawing area widened to the wide surface; semi is -1
 * for opaque, else the mode; perspective selects perspective-correct texturing. Recorded for the
 * render thread while it runs. Answers 0. */
/* ProjectedTriangle: gpu/render_hooks.h. */
int gl_renderer_draw_projected_triangle(const ProjectedTriangle *tri, uint16_t texpage, uint16_t clut_x,
                                        uint16_t clut_y, int raw, int semi, int perspective);

/* --- Temporal blending, render and present threads, PGXP depth, mod texture banks, frame generation --- */

/* Temporal blending: its state, and its source (1 flip-aware) with the learned flip period. */
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int32_t *history, double *host_hz,
                                    double *target_hz, uint64_t *swaps);
void gl_renderer_interpolation_source_diag(int32_t *source, int32_t *period, uint64_t *captures, uint64_t *duplicates);

/* The render thread: taking it before touching GL or VRAM (it stays taken until the next frame
 * boundary), and its statistics as JSON members (the length the text needs; at or above size the
 * text was cut). */
void gl_renderer_render_thread_sync(const char *reason);
void gl_renderer_render_thread_stop(void);
/* Frame costs measured on the render thread while measurement is on (or frame generation runs):
 * frames measured, cost (the larger of CPU and GPU time where the GPU was timed), CPU and GPU ns,
 * GPU-timed frames, and frames dropped because the render thread was taken during them. */
typedef struct RenderThreadCosts {
    uint64_t frames, cost_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
} RenderThreadCosts;
int gl_renderer_render_thread_measure(int on); /* the previous setting */
void gl_renderer_render_thread_costs(RenderThreadCosts *out);
int gl_renderer_render_thread_json(char *buf, int size);
int gl_renderer_present_thread_json(char *buf, int size);
int gl_renderer_present_thread_active(void);

/* PGXP depth: the depth-buffer switch and what depth drawing did. */
int gl_renderer_get_pgxp_depth(void);
void gl_renderer_pgxp_render_stats(uint64_t *depth_tris, uint64_t *depth_clears, uint64_t *seam_tris);
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);

/* Mod texture banks: the textured primitives that follow sample the bank (low 16 bits of the id;
 * 0 deselects) in place of VRAM; 0 when banks cannot be used now or the bank has no pixels (the
 * previous selection then stays). The live-CLUT form keeps taking CLUTs from VRAM. */
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
int gl_renderer_texture_banks_supported(void);
/* Where banks come from, installed by the mod runtime: a bank's pixels (width x height, 16-bit
 * VRAM format, null when unknown), whether a draw through a bank may join a batch (bank selected,
 * mask check, blend mode or -1), and whether a running title netplay session requires banks (so
 * they are used in dual-raster mode too). */
typedef const uint16_t *(*GlTextureBankPixelsFn)(uint64_t bank, int *width, int *height);
typedef int (*GlTextureBankBatchableFn)(int bank_selected, int mask_check, int blend_mode);
typedef int (*GlTextureBanksRequiredFn)(void);
void gl_renderer_set_texture_bank_source(GlTextureBankPixelsFn pixels, GlTextureBankBatchableFn batchable,
                                         GlTextureBanksRequiredFn required);
int gl_renderer_pgxp_render_wanted(void);
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_set_pgxp_seam(int seam);
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
int gl_renderer_set_interpolation(int on, double host_hz, double present_hz, double guest_hz, int blend);
int gl_renderer_set_interpolation_blend(int blend);
void gl_renderer_set_interpolation_source(int source);
void gl_renderer_set_interpolation_suspended(int suspended);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_set_present_thread(int mode, int slots);
int gl_renderer_render_thread_start(int frames_in_flight);
int gl_renderer_render_thread_active(void);
void gl_renderer_render_thread_frame_boundary(void);
/* Frame generation (in-between frames on the render thread): the switch and the method (1
 * reprojection, else redraw), the refresh and guest rates (a guest rate of 1 or less is ignored),
 * holds after the cost governor's decisions (reason 1 over budget, else stepped down), a precise
 * triangle's GTE source records, the counters and costs, the real frame's share of the guest frame
 * (0.35..1.0), and the statistics as JSON members (the length of the full text). */
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation(void);
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method(void);
void gl_renderer_fg_source(const uint32_t id[3], const uint32_t coords[9], const uint32_t fourth[3], const int32_t sx[3],
                           const int32_t sy[3]);
void gl_renderer_frame_gen_hold(int reason, double seconds);
void gl_renderer_frame_gen_counts(uint64_t *generated, uint64_t *real_presents);
uint64_t gl_renderer_frame_gen_costs(uint64_t *generated, uint64_t *measured, uint64_t *cost_ns);
double gl_renderer_frame_gen_real_share(void);
int gl_renderer_frame_gen_json(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
