// State and helpers the OpenGL renderer's modules share (context and surfaces, coherence, drawing,
// presentation). Private to render_gl/. Everything here belongs to the thread that holds the GL
// context; nothing is locked.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

#include "render_gl/gl_host.h"
#include "render_gl/gl_renderer.h"

struct GpuHdTextureImage;

namespace glr {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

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
void hr_begin(int clip);
int stage_tex_grow(GLuint tex, int *w, int *h, int need_w, int need_h, const char *label, bool *refused_logged);
void draw_arrays(GLenum mode, GLint first, GLsizei count); // glDrawArrays, counted
void bind_fb(GLenum target, GLuint fb);
void present_state_reset();
void present_shutdown();
void draw_state_reset();
void coherence_reset();
void set_present_size_zero();
bool on_render_thread(); // never: the render thread is not built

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
void rebuild_mask_stencils();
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

// --- Presentation (gl_present.cpp) ---
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
extern uint64_t s_probe_dirty_marks;

} // namespace glr
