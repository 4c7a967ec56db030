// The GPU core's registers, shared by its files: the GP0 port (gpu.cpp), the drawing primitives
// (gpu_prims.cpp), the transfers (gpu_transfer.cpp), the display side (gpu_display.cpp) and the
// state chunk (gpu_state.cpp). Nothing outside gpu/ includes this; the rest of the system uses
// gpu/gpu.h.
#pragma once

#include "gpu/gpu.h"

#include <cstdint>

namespace gpucore {

// The GPU's video memory: 1024 x 512 16-bit pixels, BGR555 with the mask bit in bit 15.
extern uint16_t vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

enum Gp0State { GP0_IDLE = 0, GP0_GATHER = 1, GP0_UPLOAD = 2, GP0_POLY_FLAT = 3, GP0_POLY_SHADED = 4 };

// --- GP0 port ---
extern int gp0_state;
extern uint32_t gp0_cmd_buf[16];
extern int gp0_words_collected, gp0_words_needed;
extern uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
extern uint16_t polyline_color, polyline_prev_c;
extern int32_t polyline_prev_x, polyline_prev_y;
extern int polyline_has_prev, polyline_semi_trans;

// --- Drawing environment ---
extern uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled,
    draw_to_display, texture_disable, texture_window_value;
// GP1(09h): whether E1 bit 11 (and a polygon's texpage bit 11) may switch texturing off. E1 bits
// 12 and 13: textured rectangles read their texels right to left, bottom to top.
extern uint32_t texture_disable_allowed, rect_flip_x, rect_flip_y;
extern uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;
extern uint32_t set_mask_bit, check_mask_bit;
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;

// --- Counters ---
extern uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_copy_count, gp0_env_count,
    gp0_draw_count;
extern uint32_t gp0_opcode_count[256];

// --- Transfers ---
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col,
    vram_write_row;
extern uint32_t vram_write_remaining;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
extern uint32_t vram_read_active;

// --- Display ---
extern uint32_t display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1,
    v_display_y2, hres1, vres, video_mode, display_depth, vertical_interlace, hres2, reverse_flag,
    display_disabled, irq1_flag, dma_direction, interlace_field, lcf, gpuread_latch;
extern uint32_t gpustat_poll_count;
extern int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;
extern int ws_fb_base[4], ws_fb_n;

// --- Split-screen detector ---
struct SplitTrace {
    uint8_t left_seen, right_seen;
    uint16_t width, height;
};
extern SplitTrace split_trace_this;

// 0xFFFFFFFF: no source key.
inline bool has_source(uint32_t key) { return key != GPU_NO_SOURCE; }

// 24-bit colour of a command word reduced to BGR555.
inline uint16_t color15(uint32_t c)
{
    return (uint16_t)(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

inline int32_t sign_extend(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return (int32_t)((v ^ m) - m);
}

// Vertex decode of the current command: X from 11 bits, or 16 bits for a wide packet.
extern bool s_wide_packet;
void parse_vertex(uint32_t word, int32_t *x, int32_t *y);
bool command_is_wide_packet();

// Stops emulation at a command word the title's code sent (the player's line, naming it and the
// last store's address, first) with a message of at most 96 bytes formatted from a and the word.
[[noreturn]] void fatal(const char *fmt, uint32_t a, uint32_t word);

// --- Drawing primitives (gpu_prims.cpp) ---
// Smallest and largest raw X of the current command's vertices (polygons: all 3 or 4; other
// commands: the vertex of word 1). For the widescreen runtime's overhang and census records.
void prim_sx_extent(uint8_t op, int32_t *min_x, int32_t *max_x);
void gp0_polygon(uint8_t op);
void gp0_line(uint8_t op);
void gp0_rect(uint8_t op);
bool texture_correction_on();
void prims_set_texture_correction(bool on);
// Frame generation's GTE sources of one triangle, for the OpenGL backend: i[] the command word
// indices of its vertex words, xs/ys the screen positions it is drawn at.
void forward_fg_sources(const int i[3], const int32_t xs[3], const int32_t ys[3]);

// --- Transfers (gpu_transfer.cpp) ---
void gp0_begin_cpu_to_vram();
void gp0_stream_word(uint32_t word);
void gp0_begin_vram_to_cpu();
uint32_t gp0_gpuread_word();
void gp0_exec_copy();
void gp0_exec_fill_rect();
void gp0_abandon_upload();
void transfers_reset();

// --- Display (gpu_display.cpp) ---
void display_note_upload(int x, int width);

} // namespace gpucore
