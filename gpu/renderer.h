/* Renderer facade: the one door through which the GPU core reaches a renderer.
 *
 * Every drawing, VRAM and display operation of the GPU core goes through the gr_ functions below,
 * which forward to the active RendererBackend: the software rasteriser (SW_BACKEND, always
 * available) or one of the OpenGL tables of render_gl/. The facade skips optional slots a backend
 * leaves empty and reports VRAM changes and sampled texture regions to the HD texture session.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_GPU_RENDERER_H
#define VANDORIEL_GPU_RENDERER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The backend table: a name, then 43 operations in a fixed order. Coordinates are VRAM pixels with
 * the drawing offset already applied; colour15 is BGR555, rgb24 is 0xBBGGRR; texpage is the 9-bit
 * texture page attribute (x base bits 0-3, y base bit 4, blend mode bits 5-6, depth bits 7-8). */
typedef struct RendererBackend {
    const char *name;
    /*  1 */ void (*init)(uint16_t *vram);
    /*  2 */ void (*set_scale)(int scale);
    /*  3 */ int (*scale)(void);
    /*  4 */ int (*set_texture_filter)(int mode);
    /*  5 */ int (*texture_filter)(void);
    /*  6 */ void (*set_semi_transparency)(int enabled, int mode);
    /*  7 */ void (*set_mask_bits)(int set_mask, int check_mask);
    /*  8 */ void (*set_texture_window)(uint32_t window);
    /*  9 */ void (*set_color_modulation)(int r, int g, int b, int raw);
    /* 10 */ void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                          int32_t x2, int32_t y2);
    /* 11 */ void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);
    /* 12 */ void (*set_dither)(int enabled);
    /* 13 */ void (*fill_rect)(int x, int y, int w, int h, uint16_t colour15);
    /* 14 */ void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    /* 15 */ void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2,
                                        uint16_t colour15);
    /* 16 */ void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                           int x2, int y2, uint16_t c2);
    /* 17 */ void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                                            int v1, int x2, int y2, int u2, int v2, uint16_t clut_x,
                                            uint16_t clut_y, uint16_t texpage);
    /* 18 */ void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0,
                                                   int x1, int y1, int u1, int v1, uint32_t c1,
                                                   int x2, int y2, int u2, int v2, uint32_t c2,
                                                   uint16_t clut_x, uint16_t clut_y,
                                                   uint16_t texpage, int raw);
    /* 19 */ void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour15);
    /* 20 */ void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                                        uint16_t clut_y, uint16_t texpage);
    /* 21 */ void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1,
                                               int v1, uint16_t clut_x, uint16_t clut_y,
                                               uint16_t texpage);
    /* 22 */ void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour15);
    /* 23 */ void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
    /* 24 */ int (*render_display)(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h);
    /* 25 */ int (*render_display_hires)(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h);
    /* 26 */ void (*vram_write)(int x, int y, uint16_t value);
    /* 27 */ uint16_t (*vram_read)(int x, int y);
    /* 28 */ void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t *pixels);
    /* 29 */ void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t *out);
    /* 30 */ void (*set_draw_area)(int x1, int y1, int x2, int y2);
    /* 31 */ void (*get_draw_area)(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2);
    /* 32 */ void (*set_draw_offset)(int x, int y);
    /* 33 */ void (*wide_configure)(int width, int offset);
    /* 34 */ void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
    /* 35 */ void (*wide_set_target)(int base_x);
    /* 36 */ void (*wide_disable_target)(void);
    /* 37 */ void (*wide_clear)(int base_x, int y, int h, uint16_t colour15);
    /* 38 */ void (*wide_clear_margins)(int base_x, int y, int h, uint16_t colour15, int flags);
    /* 39 */ int (*render_wide_display)(uint32_t *dst, int pitch_bytes, int base_x, int y, int h);
    /* 40 */ int (*wide_dump_full)(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h,
                                   int base_x);
    /* 41 */ void (*set_depth_triangle)(int valid, float z0, float z1, float z2);
    /* 42 */ void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);
    /* 43 */ void (*vram_upload_open)(int open);
} RendererBackend;

/* Events a backend with hd_texture_note performs at its own point of the command stream. */
typedef enum HdTextureNoteKind {
    HD_NOTE_INVALIDATE = 0,   /* x, y, w, h overwritten by a draw, fill or single-pixel write */
    HD_NOTE_UPLOAD_STORED = 1,/* x, y, w, h */
    HD_NOTE_UPLOAD_BEGIN = 2, /* x, y, w, h */
    HD_NOTE_COPY_BEGIN = 3,   /* dst_x, dst_y, w, h, src_x, src_y */
    HD_NOTE_COPY_END = 4
} HdTextureNoteKind;

/* Texture region of one textured draw, inclusive, each 0..255. */
typedef struct HdUvRect {
    int32_t u_min, v_min, u_max, v_max;
} HdUvRect;

extern const RendererBackend SW_BACKEND;

/* Selection. */
void gr_set_backend(int index);
int gr_backend(void);
void gr_refresh_backend(void);
const RendererBackend *gr_active_table(void);

/* Plain forwarders. */
void gr_set_scale(int scale);
int gr_scale(void);
int gr_set_texture_filter(int mode);
int gr_texture_filter(void);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_color_modulation(int r, int g, int b, int raw);
int gr_render_display(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t *out);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2);
void gr_set_draw_offset(int x, int y);

/* Optional slots: nothing (0) when the backend leaves them empty. */
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void gr_set_dither(int enabled);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, uint16_t colour15);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t colour15, int flags);
int gr_render_wide_display(uint32_t *dst, int pitch_bytes, int base_x, int y, int h);
int gr_wide_dump_full(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h, int base_x);
void gr_vram_upload_set_open(int flag);
int gr_wide_supported(void);

/* Forwarders that keep state or report to the HD texture session. */
void gr_init(uint16_t *vram);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_texture_window(uint32_t window);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour15);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void gr_vram_write(int x, int y, uint16_t value);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t *pixels);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels);

/* The texture region rule shared by the HD-texture observation and the software rasteriser's
 * bilinear tap limits. One axis of a rectangle: first and second coordinate, the second exclusive
 * in the direction the coordinate grows. One axis of a triangle: three coordinates with the
 * screen positions; with perspective weights the far edge is not corrected. Writes lo, hi. */
void gr_uv_axis_rect(int first, int second, int32_t *lo, int32_t *hi);
void gr_uv_axis_triangle(const int xs[3], const int ys[3], const int ts[3], int perspective,
                         int32_t *lo, int32_t *hi);

#ifdef __cplusplus
}
#endif

#endif
