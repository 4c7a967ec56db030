// State and helpers the OpenGL renderer's modules share (context and surfaces, coherence, drawing,
// presentation). Private to render_gl/. Everything here belongs to the thread that holds the GL
// context; nothing is locked.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "framegen/frame_pacer.h"
#include "render_gl/gl_host.h"
#include "render_gl/gl_renderer.h"

struct GpuHdTextureImage;

namespace glr {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// Whether a rectangle given from outside (a debug request, a mod) lies wholly in VRAM: summed in 64
// bits, so x = 2147483647 with a width cannot wrap round to a small edge.
inline bool vram_rect_in_range(int x, int y, int w, int h)
{
    return w > 0 && h > 0 && x >= 0 && y >= 0 && int64_t(x) + w <= kVramW && int64_t(y) + h <= kVramH;
}

// An inclusive rectangle of VRAM pixels; an invalid one is empty.
struct DirtyRect {
    int x0, y0, x1, y1, valid;
};

// --- Context, scale and surfaces (gl_context.cpp) ---
extern SDL_Window *s_win;
extern void *s_ctx;
extern bool s_raster_ok;
extern int s_swap_interval, s_pt_interval_gen, s_tex_filter;
extern float s_shift_hr, s_shift_hi;
extern uint32_t s_last_fbo_status;
extern uint8_t *s_conv;
extern uint16_t *s_vram; // the CPU copy: the GPU core's VRAM array

extern int s_req_scale, s_out_scale, s_hr_scale, s_hr_alloc, s_alloc_scale, s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason, s_scale_alloc_retries;
extern bool s_hiw;

extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_raw_tex, s_raw_fbo, s_up_tex;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;
extern GLuint s_present_tex;
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;

// Uniform locations, -1 where a program lacks the uniform.
struct GeoUniforms {
    GLint shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1, zbias = -1, bcls = -1, badd = -1, dither = -1,
          accurate = -1;
};
struct TexUniforms {
    GLint vram = -1, palette = -1, hd = -1, semipass = -1, semimode = -1, maskset = -1, aniso = -1, shift = -1,
          xoff = -1, xhalf = -1, xscale = -1, xcenter = -1, zbias = -1, bcls = -1, dither = -1, accurate = -1;
};
struct BlitUniforms {
    GLint src = -1, stp_pass = -1, maskset = -1, src_div = -1, src_off = -1, shift = -1, xoff = -1, xhalf = -1;
};
struct PresentUniforms {
    GLint tex = -1, uv_rect = -1, tex_size = -1, sharp_scale = -1, sharp = -1, gamma = -1, chroma = -1,
          scanline = -1, scanline_strength = -1, scanline_lines = -1, scanline_scale = -1;
};
extern GeoUniforms u_geo;
extern TexUniforms u_tex;
extern BlitUniforms u_blit, u_blit_hi;
extern PresentUniforms u_present;
extern GLint u_pack_hr, u_pack_scale, u_stencil_src, u_stencil_off;

// Counters for diagnostics and benchmarks.
extern uint64_t s_draw_calls, s_flat_flushes;

GLuint build_program_ex(const char *vs, const char *fs, int dual_source);
// The current stereo pair's eye surface (0 while no pair is published).
GLuint gl_pass_stereo_eye_texture(int eye, int *width, int *height);
GLuint gl_pass_stereo_eye_framebuffer(int eye);
// The bound 2D texture: clamped to its edges, sampled nearest or linear.
void clamped_sampling(bool linear);
// A nearest-filtered, clamped texture of the given format, contents undefined.
GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type);
// A high-resolution surface (RGBA8 colour, DEPTH24_STENCIL8 renderbuffer, framebuffer) at a scale;
// nothing is left allocated on failure.
int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
// A framebuffer's completeness (an incomplete one is reported as "vandoriel: GL FBO incomplete").
bool fbo_complete(GLuint fbo);
void hr_begin(int clip);
int stage_tex_grow(GLuint tex, int *w, int *h, int need_w, int need_h, const char *label, bool *refused_logged);
void draw_arrays(GLenum mode, GLint first, GLsizei count); // glDrawArrays, counted
void bind_fb(GLenum target, GLuint fb);
void present_state_reset();
// The screenshot settings (PSX_PRESENT_SHOT_GENERATED, PSX_PRESENT_SHOT_BURST) are read from the
// environment at the first present and kept for the process: this has them read again at the
// next one, dropping a burst under way.
void shot_settings_reset_for_tests();
void present_shutdown();
void draw_state_reset();
void coherence_reset();
void coherence_shutdown(); // deletes the raw-upload pixel buffer (while a context exists)
// PSX_GL_PBO_UPLOAD is read at the first raw upload under HD authority and kept for the process:
// this has it read again at the next one.
void pbo_switch_reset_for_tests();
GLuint raw_upload_buffer(); // the raw-upload pixel buffer, 0 while none was made (for tests)
void set_present_size_zero();
bool on_render_thread(); // the caller is the render thread

// Shader texts (gl_shaders.cpp).
extern const char *const kFullscreenVs, *const kPresentFs, *const kGeoVs, *const kGeoFs, *const kTexVs, *const kTexFs,
    *const kBlitVs, *const kBlitHiVs, *const kBlitFs, *const kPackFs, *const kStencilFs;

// --- Coherence (gl_coherence.cpp) ---
extern DirtyRect s_up_rects[16];
extern int s_up_nrects;
extern DirtyRect s_pack_dirty, s_cpu_dirty, s_stencil_stale, s_d24_skip_fb;
extern bool s_gpu_dirty, s_stencil_valid, s_cpu_auth_dual, s_hd_native_authority, s_hd_authority_pending,
    s_depth24_skip_up;

void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void rect_add(DirtyRect &r, int x0, int y0, int x1, int y1);
void pack_flush();
void ensure_cpu();
void depth24_upload_policy();
void depth24_mark_scanout_band();
void coh_event(int kind, int x0, int y0, int x1, int y1);
// Software draws keep the CPU copy (pipeline down, FMV skipping, dual raster, HD authority).
bool software_twin_wanted();
bool cpu_authority(); // dual raster, HD authority or FMV skipping: nothing is read back

// --- Drawing (gl_draw.cpp) ---
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_dither_bit, s_dither_mode;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2, s_off_x, s_off_y;
extern int s_tex_lod, s_tex_aniso, s_accurate_blend;
extern uint64_t s_batch_total, s_batch_reason[8];

void flush_flat_batch_impl();
void flush_tex_batch_impl();
void flush_batches(); // the flat batch, then the textured one
void apply_blend(int semi); // the blend of a semi-transparency mode (-1: none)
void depth_clear_draw();    // the depth-clear triangles over the drawing area, drawn at once

// The passes of a flat (triangles) or textured batch over n vertices already loaded, with its
// program and vertex array bound: colour under the mask stencil, depth (0 none, 1 tested, 2
// written), glow-source marks. Also what replays a batch into a window tile.
void flat_batch_passes(int n, int semi, int mask_set, int mask_check, int depth, bool b3d);
void textured_batch_passes(int n, int semi, int mask_set, int mask_check, int depth, bool b3d);
// The two stencil passes of a blit quad (six vertices loaded) through a blit program: texels
// without the mask bit, then texels with it. With mask_check pixels whose bit is set are left
// alone; the written bit is the texel's ORed with mask_set.
void blit_mask_passes(const BlitUniforms &u, int mask_set, int mask_check);
// A blit program `prog` with its uniforms `u` in use, blending off: `src` on unit 0 read at texel
// divisor `div` and offset (off_x, off_y), the mask bit `mask_set`; the blit vertex array bound.
void blit_begin(GLuint prog, const BlitUniforms &u, GLuint src, int mask_set, int div, int off_x, int off_y);
// Back to the resting state: blending, stencil and scissor off, colour writes on, nothing bound.
void draw_leave_state();

// --- Native-wide surfaces (gl_wide.cpp) ---
constexpr int kWideSlots = 4;
extern int g_wide_w, g_wide_off, g_wide_cur_base; // width W and margin M in native pixels; 0 when off
extern GLuint g_wide_cur;                         // the current target surface, 0 none
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
extern bool s_wide_fast, s_wide_suppress;
extern int s_ws_ablate;
extern GLuint s_wide_fbo[kWideSlots], s_wide_tex[kWideSlots], s_wide_rb[kWideSlots];
extern int s_wide_base[kWideSlots], s_wide_as[kWideSlots];
// Each slot's presented rows [y0, y1) (native), grown by the wide present while dynamic resolution
// has its resources: a step rescales only these rows. Empty when y0 >= y1.
extern int s_dyn_wide_y0[kWideSlots], s_dyn_wide_y1[kWideSlots];
// Each slot's stencil extent: a half-open rectangle of native surface pixels where stencil bit 0
// may disagree with the mask bit; empty when x0 >= x1 or y0 >= y1.
extern int s_wst_x0[kWideSlots], s_wst_x1[kWideSlots], s_wst_y0[kWideSlots], s_wst_y1[kWideSlots];

GLuint wide_fbo_for(int base); // the base's surface, allocated on first use; 0 when none can be had
int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
void wide_free_all();
void wide_release_slot(int slot); // deletes the slot's objects (the current target too when it is the slot's)
int wide_slot_of(GLuint fbo); // -1 for a framebuffer of no slot
int wide_slot_of_base(int base); // the first slot with a surface for the base, -1 none
bool wide_scale_stale();         // a slot's objects are at another scale than the output's
// The fast native-wide path is in effect (allowed, no local viewport, no full wide composite, no
// view); a batch inside the 4:3 columns then gets no duplicate.
bool wide_fast_in_effect();
bool wide_batch_in_centre(const float *vertices, int count, int stride_floats);
int wide_translation(); // view shift + M - base: VRAM x to surface column
// The scissor of a duplicate into the current target in native surface pixels (x, y, w, h): the
// columns inside the view's padding, the drawing area's rows narrowed to an open pass's rows.
void wide_target_scissor(int out[4]);
// Binds the current target with its viewport and scissor and sets the program's x translation and
// half width; wide_target_end puts the uniforms back and binds the high-resolution target again.
void wide_target_begin(int translation, GLint xoff_location, GLint xhalf_location);
void wide_target_end(GLint xoff_location, GLint xhalf_location);
void wide_blit_center(GLuint fbo, int base); // the 4:3 centre from the high-resolution surface
void wide_state_reset(); // a new context: no surfaces, native-wide off
void wide_forget();      // the context and its objects are gone

// --- Backdrop stretch of native-wide duplicates (gl_wide.cpp) ---
// The gate of a primitive: 0 drawn as it is, 1 stretched across the wide width around the 4:3
// centre, 2 edge-stretched (the 4:3 columns kept, what lies beyond them pushed outwards). The
// inputs are the widescreen runtime's state, or on the render thread the copies recorded with the
// command; `lo`..`hi` is the primitive's horizontal extent in VRAM pixels.
struct BdGateInputs {
    int wide_w, wide_off, base;
    int stretch_on, flat_backdrop, phase_mode, phase_class, tagged, thresh;
};
int bd_gate_decide(const BdGateInputs &in, float lo, float hi, bool skip_flat_backdrop);
// The gate of the primitive being drawn (xs: its n vertex x values).
int bd_prim_gate(const float *xs, int n, bool skip_flat_backdrop);
// The x stretch of a gated duplicate: factor 1 for none, negative for an edge stretch, around a
// centre in VRAM x.
struct BdStretch {
    float scale, centre;
};
BdStretch bd_stretch_for(int gate, int wide_w, int wide_off, int base, int stretch_on, int pct, int edge_pct);
// The stretch of a duplicate into the current target, counted for the present's diagnostics.
BdStretch bd_stretch_apply(int gate);
// Copies what the stretch did since the previous present into the published values.
void bdg_publish();

// --- Mask stencil (gl_stencil.cpp) ---
void rebuild_mask_stencils();
void rebuild_target_stencil_tiled(GLuint fbo, int surface_w, int surface_h, int x, int y, int w, int h);
void rebuild_target_stencil(GLuint fbo, int w, int h);
// Native-wide stencil extents: a duplicate draw (its vertices, count and stride in floats, x
// translation, backdrop stretch, under mask checking or not) and a rectangle of a slot grow them; before a batch
// under mask checking the current target's extent is rebuilt.
void wst_note_draw(GLuint fbo, const float *vertices, int count, int stride_floats, int translation, float xscale,
                   float xcentre, int mask_check);
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wide_stencil_ready();

// --- Post effects (gl_postfx.cpp; the chains and their settings in gl_pfx.h) ---
int postfx_present(int build_mask, int real_frame, int x, int y, int width, int height);
void postfx_note_source(GLuint fbo, GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h);
void postfx_note_center(GLuint fbo, GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h, int offset,
                        int wide_w);
void pfx_surf_mask(int slot, GLuint renderbuffer, int tex_w, int tex_h, int x0, int y0, int x1, int y1);
void pfx_tex_alloc(GLuint *tex, int width, int height, int format, bool linear); // -1 R8, 0 RGBA8, 1 RGBA16F
void postfx_shutdown(); // deletes every post-effect object (while a context exists)

// --- PGXP depth, colour perspective and seams (gl_pgxp.cpp) ---
extern bool s_pgxp_depth, s_pgxp_cpersp, s_pgxp_render_wanted;
extern int s_pgxp_seam;
void pgxp_render_wanted_update();
bool pgxp_depth_tested(int semi, bool pc_valid, bool pz_valid, const float sz[3]);
float pgxp_seam_width(); // in native pixels; 0 when seams do not apply
void depth_request_clear(int reason); // 1 draw area, 2 fill, 4 present (once depth was used); 0 always
// The depth state and its counters, saved and put back around drawing that must leave no trace in
// them (frame generation's redraw into its own surfaces).
struct DepthBook {
    bool ready, used;
    int reason;
    float last_avg;
    uint64_t tris, clears, seam_tris, clear_reason[5];
};
void depth_book_save(DepthBook &b);
void depth_book_restore(const DepthBook &b);
void depth_before_tri(const float sz[3]);
void depth_apply_ex(int mode, bool textured); // 0 none, 1 depth test, 2 depth write
void depth_restore_ex(int mode, bool textured, int count);
int seam_expand(float x[3], float y[3], float width, float weights[9]);
void seam_attr(const float weights[9], float *attr, int stride, int count, const float *q);
void seam_depths(const float weights[9], const float sz_in[3], float sz_out[3]);
void bcls_end_geo(int semi, int mask_set, int mask_check);
// A projected triangle (three vertices of x*w, y*w, w, u, v, r, g, b) clipped at w >= 1 and to
// left*w <= x <= right*w, top*w <= y <= bottom*w, in that order: the vertices of the convex piece
// left (at most 8), or 0 when fewer than three remain.
int projected_clip(const double in[3][8], double left, double right, double top, double bottom, double out[8][8]);
// One piece of a projected triangle through the textured path (gl_draw.cpp): precise positions,
// perspective weights 1/w (used when `perspective`), projected texture coordinates.
void projected_piece(const double *const v[3], uint16_t texpage, int clut_x, int clut_y, int raw, int semi,
                     bool perspective, const int limits[4]);
void draw_area_now(int *x1, int *y1, int *x2, int *y2); // the drawing area the renderer holds
void pgxp_tri_log_tri(char tag, int depth, int semi, int pz_valid, const float *v, int stride, const float sz[3]);
std::FILE *pgxp_tri_log();
void accurate_apply_uniforms();
void dither_apply_uniforms();

// --- Mod texture banks (gl_banks.cpp) ---
extern GLuint s_selected_bank_tex;     // the selected bank's texture, 0 none
extern bool s_selected_bank_live_clut; // the selected bank takes its CLUTs from VRAM
void bank_textures_drop();             // deletes every bank texture (while a context exists)
int bank_batchable(int bank_selected, int mask_check, int blend_mode); // as the mod runtime says
// --- HD replacement textures (gl_hd.cpp) ---
// The cached texture of a replacement image (uploaded on a miss), or 0 with the image's kind set
// to 0 when it cannot be used; counts the replacement as applied.
GLuint hd_texture_for(struct ::GpuHdTextureImage &img);
void hd_cache_drop();  // deletes every cached texture (while a context exists) and empties the cache
void hd_batch_forget(); // the textured batch no longer names an HD texture (gl_draw.cpp)

// --- High-resolution window (gl_hiw.cpp) ---
// A span [x0, x1) of VRAM columns over all 512 rows at the window scale `s_out_scale`.
struct HiwTile {
    int32_t x0, x1;
    GLuint tex, fbo, rb;
};
extern HiwTile s_hiw_t[4];
extern int s_hiw_n, s_hiw_last_x0, s_hiw_last_x1, s_hiw_grows;
void hiw_reset();          // scale choice: no tiles, no queue, counters cleared
void hiw_context_ready();  // bring-up in window mode: the window copy scratch
void hiw_free();           // deletes tiles and scratch while the context exists
bool hiw_on();             // window mode with at least one tile
bool hiw_touches(int x1, int x2); // columns x1..x2 (inclusive) overlap a tile
HiwTile *hiw_ensure(int x0, int x1);
// The objects of a tile over [x0, x1) at the window scale (colour, depth-stencil, framebuffer),
// contents undefined and not one of the window's tiles; false (nothing left) when they cannot be
// made. Deleting one names nothing afterwards.
bool hiw_tile_make(int x0, int x1, HiwTile *out);
void hiw_tile_delete(HiwTile &t);
const HiwTile *hiw_tile_holding(int x0, int x1);
// Queues a batch of n vertices of k floats (kind 1 textured, else flat) with its blend class
// (-1 opaque), mask-set flag, when textured its textures, its depth mode and 3D flag (glow
// marks); false when memory ran out.
bool hiw_enqueue(int kind, const float *vertices, int n, int k, int blend, int mask_set, GLuint vram_tex,
                 GLuint palette_tex, GLuint hd_tex, int depth, bool b3d);
// The native-wide part of a queued batch: its target surface, x offset, stretch (factor, centre)
// and scissor (x, y, width, height in native surface pixels).
struct HiwWide {
    GLuint fbo;
    int xoff;
    float xscale, xcenter;
    int scissor[4];
};
// hiw_enqueue with the batch's native-wide duplicate, drawn by the tail of the next replay.
bool hiw_enqueue_wide(int kind, const float *vertices, int n, int k, int blend, int mask_set, GLuint vram_tex,
                      GLuint palette_tex, GLuint hd_tex, int depth, bool b3d, const HiwWide &wide);
bool hiw_wide_pending(); // a queued batch still has a native-wide duplicate to draw
// Outside window mode the native-wide duplicates of triangle batches go through the window queue
// unless PSX_GL_WIDE_QUEUE begins with '0' (read once; the test hook has it read again).
bool wide_queue_on();
void wide_queue_reset_for_tests();
uint64_t hiw_queued_total(); // draws queued since bring-up (for tests)
void hiw_flush_queue();
void hiw_flush_tail();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
void hiw_upload(const DirtyRect *rects, int n); // CPU uploads staged in s_up_tex
void hiw_copy(int sx, int sy, int dx, int dy, int w, int h); // after the surface copy staged its source
void hiw_rebuild_stencils(const DirtyRect &stale); // the stale rectangle (VRAM pixels) in every tile
void hiw_capture_size(int w, int h, int output_aspect, int *out_w, int *out_h);
void hiw_scale_info(GlScaleInfo *out);

// --- Dynamic resolution (gl_dynres.cpp) ---
extern bool s_dyn_on;
uint64_t dyn_ticks();      // the monotonic clock in nanoseconds
uint64_t perf_ticks_to_ns(uint64_t ticks); // ticks of the renderer's counter (gl_renderer_perf_ticks)
void dyn_forget();         // the context's objects are gone
void dyn_context_ready();  // bring-up: the step resources when the feature is on
int dyn_resources();       // the step programs and the 1x image; 0 on failure
int dyn_apply(int level);  // a step on the thread that holds the context
// Draws the native rectangle (x, y, w, h) of `src_tex` (at `old_scale`, its pixel (0, 0) at the
// source offset) into `target_fbo` at `new_scale`, each native pixel in place and its sub-pixels
// mapped proportionally.
void dyn_rescale_rect(GLuint src_tex, int src_off_x, int src_off_y, int old_scale, GLuint target_fbo, int x, int y,
                      int w, int h, int new_scale);
void dyn_present_tail();   // a pending step, at the end of a present
// A dynamic-resolution step recorded for the render thread (level, display disabled, display x, y,
// width and visible height), performed there.
void dyn_exec_recorded(const int32_t *words);
// The host ledger (nanoseconds, counted while dynamic resolution is on): every swap (its duration
// is also kept as the last swap's), a plain render pass, the temporal blend's waits for its
// present times, and a blended present without the swap it made (cleared before it begins).
void dyn_ledger_swap(uint64_t ns);
void dyn_ledger_pass(uint64_t ns);
void dyn_ledger_idle(uint64_t ns);
void dyn_ledger_clear_last_swap();
void dyn_ledger_blend_present(uint64_t ns);

// --- Presentation (gl_present.cpp) ---
void set_filter(GLuint tex, bool linear); // binds tex with nearest or linear sampling
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
void display_aspect(int *num, int *den);
// What the present path remembers about VRAM (dirty bands, forced presents, the last present).
struct PresentBook {
    uint64_t dirty[32];
    int force_present, last_path, last_rect[4];
};
void present_book_save(PresentBook &b);
void present_book_restore(const PresentBook &b);
// Everything the renderer tracks about its copies of VRAM (dirty rectangles, pending uploads, the
// stencil, the present bookkeeping), saved around work that must leave no trace in it.
struct TrackerBook {
    DirtyRect cpu_dirty{}, pack_dirty{}, stencil_stale{};
    DirtyRect up_rects[16]{};
    int up_nrects = 0;
    bool stencil_valid = true, gpu_dirty = false;
    PresentBook present{};
};
void tracker_book_save(TrackerBook &b);
void tracker_book_restore(const TrackerBook &b);

// --- Render passes (gl_pass.cpp) ---
// The published stereo pair's eye textures when it is to be shown for a display of that size.
bool stereo_present_pair(int width, int height, GLuint tex[2], int *eye_w, int *eye_h);
void pass_shutdown(); // deletes the pass surfaces and frees the journal (while a context exists)
bool pass_active();   // a pass, stereo eye or local view is open
// The open pass's rectangle (VRAM pixels); false when none is open. What a pass draws is clipped
// to it: the rollback puts back only the rectangle (and its rows of a native-wide surface).
bool pass_rect(int *x, int *y, int *w, int *h);
// Rows y0..y1 (inclusive) narrowed to the open pass's rows; false when nothing is left.
bool pass_rows(int &y0, int &y1);
void pass_backup_forget(); // the backed-up pass rectangle no longer matches the surface
// Generations of in-between images, driven by the temporal blend: a new real picture (its origin,
// present path and capture size) expires old generations and chooses the one that matches it; an
// interval's start promotes the chosen one; each due present is offered to the current generation
// first (1 when it presented); a reset of the blend drops them all.
void pass_gen_frame(int shown_x, int shown_y, int wide, int capture_w, int capture_h);
void pass_gen_interval(double start, double length);
int pass_gen_present(uint64_t due);
void pass_gen_drop();
extern uint64_t s_probe_dirty_marks;
// For blended presents: the window prepared for a letterboxed picture (cleared around it, bezel
// drawn, default framebuffer bound, viewport on the picture), whose rectangle goes to rect; the
// present gamma and scanline settings; and the end of a blended present (present ring path 4 with
// the capture size, overlays, swap).
void present_window_rect(bool force_4_3, int rect[4]);
float present_gamma();
bool present_scanlines(float *strength);
void present_blended_swap(int capture_w, int capture_h, const int rect[4]);
void present_crop(int crop[4]); // the last VRAM present's rectangle: offset from the display origin, size

// --- Temporal blending (gl_interp.cpp) ---
// Offers a displayed picture (a rectangle of `fbo` in native pixels); 1 when blending took it.
int interp_capture(GLuint fbo, int x, int y, int width, int height, int smooth, int force_4_3, int source_path,
                   int origin_x, int origin_y, int changed);
void interp_present_source_interval(); // presents the blends of one guest interval, then returns
int interp_present_pair(GLuint prev, GLuint cur, float factor, int mode);
void interp_reset();  // drops the held captures and the schedule
void interp_forget(); // the context's objects are gone
void interp_textures(GLuint *prev, GLuint *cur); // the held pair (for tests)
bool interp_enabled();  // blending is switched on (it keeps the renderer off the render thread)
// What render-pass generations read of the blend: rates, the capture size and present path of the
// held pictures, the current capture, the present schedule, and the tick totals since the last take.
struct InterpState {
    double source_hz;
    int capture_w, capture_h, source_path, valid;
    bool adaptive, linear;
    GLuint current;
};
InterpState interp_state();
FrameInterpolationSchedule *interp_schedule();
// Idle and present ticks accumulated since the last take, the present-cost average in ticks and
// the guest intervals begun since the last take; all zeroed.
void interp_take_totals(uint64_t *idle, uint64_t *present, double *present_avg, uint32_t *intervals);

// --- Frame generation (gl_framegen.cpp) ---
// Render op 38's payload: the GTE source records of a precise triangle's three vertices.
struct FrameGenSource {
    uint32_t id[3];      // word 0 of each vertex's source record
    int32_t xy[6];       // x0, y0, x1, y1, x2, y2 (drawing offset applied)
    uint32_t coords[9];  // words 2..4 of each record
    uint32_t fourth[3];  // word 5 of each record
};
static_assert(sizeof(FrameGenSource) == 84, "render op 38 carries 84 bytes");
// One finished generated frame's cost (seconds).
struct FgCostSample {
    double gpu_s, cpu_s;
};
// What the flip hands the planning step.
struct FgFlipInputs {
    double now_s;            // render-thread clock
    int cadence;             // presents per guest picture
    uint64_t wait_ns_total;  // the emulation thread's total waits for the render thread
    bool behind;             // the render thread has whole frames queued
    bool recorded_ok;        // the two recorded frames allow a plan
    const FgCostSample *samples;
    int sample_count;
};
extern double s_fg_real_ema, s_fg_real_gpu_ema; // the real frame's CPU and GPU cost averages (s)
void fg_note_swap(double seconds);       // every swap's duration
double fg_trip(const char *reason);      // trips the breaker and the ceiling
void fg_pace_boundary();                 // the emulation thread's frame boundary
int fg_plan_flip(const FgFlipInputs &in); // in-between frames to make for a new picture
void fg_note_generated(double now_s, double cpu_s);
void fg_planning_reset_for_tests();
double fg_clock_s(); // the render-thread clock, seconds
uint64_t present_total_swaps();

} // namespace glr
