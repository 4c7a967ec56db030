/* Software rasteriser: the drawing half of SW_BACKEND, and the CPU copy of VRAM that the OpenGL
 * renderer keeps in step by calling these functions directly.
 *
 * Every primitive is drawn into the bound 1024 x 512 VRAM image with the console's rules (draw
 * area, semi-transparency, mask bits, 4/8/15-bit textures with CLUTs, texture window, colour
 * modulation), then again into the high-resolution shadow buffer when the internal scale is 2 to
 * 4, and into the current wide surface when the widescreen runtime routes drawing there. There is
 * no dithering: shaded primitives are written with 5 bits per channel.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_GPU_SW_RASTER_H
#define VANDORIEL_GPU_SW_RASTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State operations. */
void sw_renderer_init(uint16_t *vram);
void sw_renderer_rebind_vram(uint16_t *vram);
int sw_set_texture_filter(int mode);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t window);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2);
void sw_set_draw_offset(int x, int y);
int sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
int sw_perspective_triangle_count(void);
/* Drawing operations run since start-up (primitives, fills and copies; not CPU writes). */
uint64_t sw_draw_count(void);

/* Drawing. */
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

/* Single words and blocks. */
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *out);

/* Blending of two whole 15-bit colours (back is the pixel already there), mode 0..3. */
uint16_t blend_pixels(uint16_t back, uint16_t front, int mode);

/* Display output, shadow buffer and wide surfaces. */
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
int sw_render_display(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h);
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int base);
void sw_wide_disable_target(void);
void sw_wide_clear(int base, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags);
int sw_render_wide_display(uint32_t *dst, int pitch_bytes, int base, int y, int h);
int sw_wide_dump_full(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h, int base);
int sw_wide_width(void);
void sw_wide_emit_tile(int x, int y, int top, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t rgb24, int semi, int semi_mode, int raw);

/* Backdrop stretch of wide drawing (driven by the widescreen runtime; both renderers read them):
 * the switch (1 at start), the stretch in percent (0 or less: the wide width over the 4:3 width),
 * the edge-stretch percent of textured-edge primitives (0 or less: the stretch), the phase mode
 * (1 at start: the runtime's backdrop classification decides, else the primitive's extent) and
 * the tolerance in VRAM pixels around the 4:3 centre of the extent test (24 at start). */
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
extern int g_ws_tex_edge_pct;
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;

/* The ARGB8888 form of a 15-bit pixel (bit 15 ignored). */
uint32_t sw_argb_from_555(uint16_t p);

#ifdef __cplusplus
}
#endif

#endif
