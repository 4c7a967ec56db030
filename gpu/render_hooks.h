/* What the GPU core and the renderer facade ask of the layers above them: the OpenGL renderer
 * (its backend, texture banks, PGXP, wide triangles, frame generation), the Vulkan backend and
 * the HD texture packs.
 *
 * Those layers sit above the GPU, so it does not call them by name: each fills its entries of
 * this table when its module is linked in. An empty entry is a layer that is not there: no OpenGL
 * or Vulkan backend can be had, no bank is selected, PGXP and frame generation are off, no
 * projected triangle is drawn, the HD texture packs are inactive and see nothing.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread. */
#ifndef VANDORIEL_GPU_RENDER_HOOKS_H
#define VANDORIEL_GPU_RENDER_HOOKS_H

#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A triangle already projected by the widescreen runtime: per vertex the homogeneous position (x
 * and y in VRAM pixels times w, and w), the texture coordinates and the colour (0..1). */
typedef struct ProjectedTriangle {
    double v[3][8]; /* x*w, y*w, w, u, v, r, g, b */
} ProjectedTriangle;

typedef struct GpuRenderHooks {
    /* The backends the facade can choose (null: none can be had now). */
    const RendererBackend *(*gl_backend)(void);
    const RendererBackend *(*vk_backend)(void);
    /* The OpenGL renderer. */
    int (*gl_projective_supported)(void);
    void (*gl_note_wide_triangle_recovery)(int flag);
    int (*gl_draw_projected_triangle)(const ProjectedTriangle *tri, uint16_t texpage, uint16_t clut_x,
                                      uint16_t clut_y, int raw, int semi, int perspective);
    int (*gl_select_texture_bank)(int bank);
    int (*gl_select_texture_bank_live_clut)(int bank);
    int (*gl_texture_banks_supported)(void);
    int (*gl_pgxp_render_wanted)(void);
    int (*gl_frame_generation)(void);
    void (*gl_fg_source)(const uint32_t id[3], const uint32_t coords[9], const uint32_t fourth[3],
                         const int32_t sx[3], const int32_t sy[3]);
    /* The HD texture packs. */
    int (*hd_active)(void);
    int (*hd_dump_enabled)(void);
    void (*hd_observe_draw)(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                            uint32_t texture_window, int semi);
    void (*hd_begin_upload)(int x, int y, int w, int h);
    void (*hd_invalidate)(int x, int y, int w, int h);
    void (*hd_track_upload)(int x, int y, int w, int h);
    void (*hd_begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*hd_end_copy)(void);
    void (*hd_set_vram)(uint16_t *vram);
} GpuRenderHooks;

extern GpuRenderHooks g_gpu_render_hooks;

/* The calls through the table; an empty entry answers as the absent layer would. */

static inline const RendererBackend *gpu_hook_gl_backend(void)
{
    return g_gpu_render_hooks.gl_backend ? g_gpu_render_hooks.gl_backend() : 0;
}

static inline const RendererBackend *gpu_hook_vk_backend(void)
{
    return g_gpu_render_hooks.vk_backend ? g_gpu_render_hooks.vk_backend() : 0;
}

static inline int gpu_hook_gl_projective_supported(void)
{
    return g_gpu_render_hooks.gl_projective_supported ? g_gpu_render_hooks.gl_projective_supported() : 0;
}

static inline void gpu_hook_gl_note_wide_triangle_recovery(int flag)
{
    if (g_gpu_render_hooks.gl_note_wide_triangle_recovery) g_gpu_render_hooks.gl_note_wide_triangle_recovery(flag);
}

static inline int gpu_hook_gl_draw_projected_triangle(const ProjectedTriangle *tri, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw, int semi,
                                                 int perspective)
{
    return g_gpu_render_hooks.gl_draw_projected_triangle ? g_gpu_render_hooks.gl_draw_projected_triangle(tri, texpage, clut_x, clut_y, raw, semi, perspective) : 0;
}

static inline int gpu_hook_gl_select_texture_bank(int bank)
{
    return g_gpu_render_hooks.gl_select_texture_bank ? g_gpu_render_hooks.gl_select_texture_bank(bank) : 0;
}

static inline int gpu_hook_gl_select_texture_bank_live_clut(int bank)
{
    return g_gpu_render_hooks.gl_select_texture_bank_live_clut ? g_gpu_render_hooks.gl_select_texture_bank_live_clut(bank) : 0;
}

static inline int gpu_hook_gl_texture_banks_supported(void)
{
    return g_gpu_render_hooks.gl_texture_banks_supported ? g_gpu_render_hooks.gl_texture_banks_supported() : 0;
}

static inline int gpu_hook_gl_pgxp_render_wanted(void)
{
    return g_gpu_render_hooks.gl_pgxp_render_wanted ? g_gpu_render_hooks.gl_pgxp_render_wanted() : 0;
}

static inline int gpu_hook_gl_frame_generation(void)
{
    return g_gpu_render_hooks.gl_frame_generation ? g_gpu_render_hooks.gl_frame_generation() : 0;
}

static inline void gpu_hook_gl_fg_source(const uint32_t id[3], const uint32_t coords[9], const uint32_t fourth[3],
                                    const int32_t sx[3], const int32_t sy[3])
{
    if (g_gpu_render_hooks.gl_fg_source) g_gpu_render_hooks.gl_fg_source(id, coords, fourth, sx, sy);
}

static inline int gpu_hook_hd_active(void)
{
    return g_gpu_render_hooks.hd_active ? g_gpu_render_hooks.hd_active() : 0;
}

static inline int gpu_hook_hd_dump_enabled(void)
{
    return g_gpu_render_hooks.hd_dump_enabled ? g_gpu_render_hooks.hd_dump_enabled() : 0;
}

static inline void gpu_hook_hd_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                       uint32_t texture_window, int semi)
{
    if (g_gpu_render_hooks.hd_observe_draw) g_gpu_render_hooks.hd_observe_draw(tpage, clut_x, clut_y, rect, texture_window, semi);
}

static inline void gpu_hook_hd_begin_upload(int x, int y, int w, int h)
{
    if (g_gpu_render_hooks.hd_begin_upload) g_gpu_render_hooks.hd_begin_upload(x, y, w, h);
}

static inline void gpu_hook_hd_invalidate(int x, int y, int w, int h)
{
    if (g_gpu_render_hooks.hd_invalidate) g_gpu_render_hooks.hd_invalidate(x, y, w, h);
}

static inline void gpu_hook_hd_track_upload(int x, int y, int w, int h)
{
    if (g_gpu_render_hooks.hd_track_upload) g_gpu_render_hooks.hd_track_upload(x, y, w, h);
}

static inline void gpu_hook_hd_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (g_gpu_render_hooks.hd_begin_copy) g_gpu_render_hooks.hd_begin_copy(src_x, src_y, dst_x, dst_y, w, h);
}

static inline void gpu_hook_hd_end_copy(void)
{
    if (g_gpu_render_hooks.hd_end_copy) g_gpu_render_hooks.hd_end_copy();
}

static inline void gpu_hook_hd_set_vram(uint16_t *vram)
{
    if (g_gpu_render_hooks.hd_set_vram) g_gpu_render_hooks.hd_set_vram(vram);
}

#ifdef __cplusplus
}
#endif

#endif
