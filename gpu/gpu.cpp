// GPU core: the GP0 drawing port with its command gathering, polylines and drawing environment;
// the GP1 control port; GPUSTAT and GPUREAD; the power-on and reset state; the VBlank step with
// deferred presentation; the split-screen detector and the linked-list rank.
//
// Owns `vram` and every GPU register (declared in gpu_core.h for the other files of the core).
// A word entering GP0 is gathered by a fixed word count per opcode; a complete command runs at
// once inside the store or DMA step that delivered its last word, and ends in calls of the
// renderer facade. Nothing is queued, so the GPU is never busy: GPUSTAT always reports ready.
//
// The drawing primitives are in gpu_prims.cpp, transfers and fills in gpu_transfer.cpp, the
// displayed area and 24-bit scan-out in gpu_display.cpp, the state chunk and the diagnostic
// getters in gpu_state.cpp. Emulation thread only.

#include "gpu/gpu_core.h"

#include "core/debug_hooks.h"
#include "core/mod_hooks.h"
#include "gpu/gpu_timeline.h"
#include "core/crash.h"
#include "core/exec_phase.h"
#include "core/guest_marks.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "devices/video_timing.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Draw-offset statistics of the last frame that set an offset at all: gpu_vblank_tick copies the
// running values here and skips the copy when the count is 0, so a frame without E5 leaves the
// earlier figures standing.
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;
uint64_t g_pollhack_vblank_count = 0;

namespace gpucore {

alignas(64) uint16_t vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

// The state decides how gpu_write_gp0 reads the next word: as a new command, a parameter, upload
// data or a polyline vertex or colour. A word has no meaning without it, so whatever abandons a
// command must also put this back to GP0_IDLE.
int gp0_state = GP0_IDLE;
// Must hold the longest fixed-length command, which is the 12 words of opcodes 3C-3F.
uint32_t gp0_cmd_buf[16];
int gp0_words_collected = 0, gp0_words_needed = 0;
// The first is the key announced for the words to come, the second the key latched when the
// current command's first word arrived.
uint32_t gp0_next_source_addr = GPU_NO_SOURCE, gp0_cmd_source_addr = GPU_NO_SOURCE;
uint16_t polyline_color = 0, polyline_prev_c = 0;
int32_t polyline_prev_x = 0, polyline_prev_y = 0;
// polyline_has_prev is a step counter and not a flag. Flat lines count vertices up to 2; shaded
// lines step through 0 to 3, as polyline_shaded_word describes.
int polyline_has_prev = 0, polyline_semi_trans = 0;

uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
    texture_disable, texture_window_value;
uint32_t texture_disable_allowed, rect_flip_x, rect_flip_y;
uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
int32_t draw_offset_x, draw_offset_y;
uint32_t set_mask_bit, check_mask_bit;
// The extremes start inverted, so that the first offset of a frame replaces both minimum and
// maximum.
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF, g_doff_cnt_this = 0;

uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_copy_count, gp0_env_count,
    gp0_draw_count;
uint32_t gp0_opcode_count[256];

uint32_t display_area_x, display_area_y, h_display_x1 = 0x200, h_display_x2 = 0xC00,
                                           v_display_y1 = 16, v_display_y2 = 256, hres1, vres,
                                           video_mode, display_depth, vertical_interlace, hres2,
                                           reverse_flag, display_disabled = 1, irq1_flag,
                                           dma_direction, interlace_field, lcf, gpuread_latch;
uint32_t gpustat_poll_count;
// Up to four distinct display start columns in order of first appearance, the oldest first.
int ws_fb_base[4], ws_fb_n;

SplitTrace split_trace_this;
// Set once per command by gp0_execute_command before dispatch and read by parse_vertex, so all
// vertices of one packet are decoded to the same width.
bool s_wide_packet = false;

namespace {

// The video mode that gpu_init puts back after a reset, which by itself selects mode 0.
uint32_t s_power_on_video_mode = 0;
void (*vblank_callback)(void) = nullptr;
int s_present_pending = 0;
int s_flushing_present = 0;
// -1 until pollhack_on has read the environment, then 0 or 1 for the rest of the run.
int s_pollhack = -1;

uint16_t split_recent_display_w, split_recent_display_h;
// VBlanks since each half was last seen as a drawing area. 255 is both the ceiling and the value
// for not seen at all.
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
uint16_t gp0_ot_rank = 0;

// Opcode word counts, the command word included: 0 unknown (fatal), -1 polyline.
constexpr int8_t word_count_of(unsigned op)
{
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op < 0x80) {
        // The two low opcode bits do not change the length, so they are masked off. Example: 2C-2F
        // is a textured quad, one command word plus four pairs of vertex and texture coordinate, 9
        // words. 3C-3F adds a colour to each vertex, the first of them inside the command word,
        // hence 4 x 3 = 12.
        switch (op & 0xFC) {
        case 0x20: return 4;
        case 0x24: return 7;
        case 0x28: return 5;
        case 0x2C: return 9;
        case 0x30: return 6;
        case 0x34: return 9;
        case 0x38: return 8;
        case 0x3C: return 12;
        case 0x60: return 3;
        case 0x64: return 4;
        case 0x68: return 2;
        case 0x6C: return 3;
        case 0x70: return 2;
        case 0x74: return 3;
        case 0x78: return 2;
        case 0x7C: return 3;
        }
        if (op <= 0x47) return 3;
        // Polylines have no length known in advance; they run until a terminator word, so they
        // bypass the gathering buffer.
        if (op <= 0x4F) return -1;
        if (op <= 0x57) return 4;
        return -1; // 58-5F
    }
    if (op <= 0x9F) return 4;
    if (op <= 0xBF) return 3;
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    if (op == 0xFF) return 1;
    return 0; // F0-FE
}

struct WordCountTable {
    int8_t n[256];
    constexpr WordCountTable() : n()
    {
        // Filled at compile time, so that the lookup made for each command is one indexed load.
        for (unsigned i = 0; i < 256; ++i) n[i] = word_count_of(i);
    }
};
constexpr WordCountTable kWordCounts;

void note_timeline(uint8_t kind, uint32_t a, uint32_t b) { gpu_timeline_note(kind, a, b); }

// --- Drawing environment (E1-E6) ---

void gp0_exec_draw_mode(uint32_t w)
{
    texpage_x = w & 0xF;
    texpage_y = (w >> 4) & 1;
    semi_transparency = (w >> 5) & 3;
    texpage_colors = (w >> 7) & 3;
    dither_enabled = (w >> 9) & 1;
    gr_set_dither((int)dither_enabled);
    draw_to_display = (w >> 10) & 1;
    // The permission is 0 or 1, so the AND both applies it and strips the bits above bit 11 of the
    // word.
    texture_disable = texture_disable_allowed & (w >> 11);
    rect_flip_x = (w >> 12) & 1;
    rect_flip_y = (w >> 13) & 1;
}

void gp0_exec_draw_area_tl(uint32_t w)
{
    draw_area_left = w & 0x3FF;
    draw_area_top = (w >> 10) & 0x3FF;
    // The fields must be stored first: the detector reads them from the globals. The opposite
    // corner still has its earlier value here, so the detector and the backend also see the
    // intermediate rectangle between an E3 and its E4.
    split_trace_note_draw_area();
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right,
                     (int)draw_area_bottom);
    ws_nw_sync_target();
    note_timeline(3, draw_area_left, draw_area_top);
}

void gp0_exec_draw_area_br(uint32_t w)
{
    draw_area_right = w & 0x3FF;
    draw_area_bottom = (w >> 10) & 0x3FF;
    split_trace_note_draw_area();
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right,
                     (int)draw_area_bottom);
    ws_nw_sync_target();
}

void gp0_exec_draw_offset(uint32_t w)
{
    // Both offsets are signed 11-bit fields, x in bits 0-10 and y in bits 11-21. Example: a field
    // of 0x7FF becomes -1.
    draw_offset_x = sign_extend(w, 11);
    draw_offset_y = sign_extend(w >> 11, 11);
    if (draw_offset_y < g_doff_min_this) g_doff_min_this = draw_offset_y;
    if (draw_offset_y > g_doff_max_this) g_doff_max_this = draw_offset_y;
    ++g_doff_cnt_this;
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
}

void gp0_dispatch_command(uint8_t op)
{
    const uint32_t w = gp0_cmd_buf[0];
    // Commands without effect here. They still passed through the word count, so the stream stays
    // in step.
    if (op <= 0x01 || (op >= 0x03 && op <= 0x1E) || op == 0xE0 || (op >= 0xE7 && op <= 0xEF) ||
        op == 0xFF)
        return;
    // Polyline opcodes are taken by polyline_start when their first word arrives and F0-FE are
    // refused by their word count of 0, so of these ranges 1F is the one that gpu_write_gp0 lets
    // through to this stop.
    if (op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || op >= 0xF0)
        fatal("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, w);
    // From here on each test relies on the ones above it having returned, so the order of the
    // upper bounds matters. Example: 0x52 fails the polygon test at 3F and is a line because it is
    // at most 57.
    if (op == 0x02) return gp0_exec_fill_rect();
    if (op <= 0x3F) return gp0_polygon(op);
    if (op <= 0x57) return gp0_line(op);
    if (op <= 0x7F) return gp0_rect(op);
    if (op <= 0x9F) return gp0_exec_copy();
    if (op <= 0xBF) return gp0_begin_cpu_to_vram();
    if (op <= 0xDF) return gp0_begin_vram_to_cpu();
    switch (op) {
    case 0xE1: gp0_exec_draw_mode(w); break;
    case 0xE2:
        texture_window_value = w & 0xFFFFF;
        gr_set_texture_window(texture_window_value);
        break;
    case 0xE3: gp0_exec_draw_area_tl(w); break;
    case 0xE4: gp0_exec_draw_area_br(w); break;
    case 0xE5: gp0_exec_draw_offset(w); break;
    case 0xE6:
        set_mask_bit = w & 1;
        check_mask_bit = (w >> 1) & 1;
        gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
        break;
    }
}

void gp0_execute_command()
{
    const uint32_t w = gp0_cmd_buf[0];
    const uint8_t op = (uint8_t)(w >> 24);
    ++gp0_opcode_count[op];
    s_wide_packet = command_is_wide_packet();
    ws_bg_phase_note(op);
    if (ws_bg2d_configured() || ws_view_anchor_configured()) ws_gp0_view_hooks(op);
    // The comparison is signed on purpose of range: words from 0x80000000 up are negative and pass
    // it too. What remains below is opcodes 20-7F, the drawing commands. Example: 0xE1000000 is
    // negative and is handled here, 0x2C808080 is not.
    if ((int32_t)w < 0x20000000) {
        if (op <= 0x01) ++gp0_nop_count;
        else if (op == 0x02) ++gp0_fill_count;
        else if (op >= 0x80 && op <= 0xDF) ++gp0_copy_count;
        else if (op >= 0xE1 && op <= 0xE6) ++gp0_env_count;
        gp0_dispatch_command(op);
        return;
    }
    if (gpu_ws_census_on()) ws_census_note(op, psx_ws_prim_is_tagged());
    if (ws_mode != 0 && op < 0x40 && !psx_ws_prim_is_tagged()) {
        // An untagged polygon reaching well past the screen edges is evidence of a 3D scene.
        int32_t lo, hi;
        prim_sx_extent(op, &lo, &hi);
        int width = gpu_ws_netplay_local_viewport_width();
        // Without a local viewport width the displayed width stands in, and 320 when there is no
        // display width either. At 320 the test below fires for an extent that starts left of -24
        // or ends right of 344.
        if (width <= 0) {
            GpuDisplayInfo d{};
            gpu_get_display_info(&d);
            width = d.width > 0 ? d.width : 320;
        }
        if (lo < -24 || hi > width + 24) ws_note_overhang();
    }
    if (ws_mode == 2) ws_bdx_gp0_step(op);
    ++gp0_draw_count;
    // Rectangles and the four-cornered polygons, flat or shaded; triangles and lines are left out.
    const bool shareable = (op >= 0x60 && op <= 0x7F) || (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F);
    if (shareable && ws_shared_ui_copies()) {
        // The same gathered packet is dispatched twice with the copy index 0 and then 1. The index
        // must return to -1 afterwards, or later primitives would be taken for a copy. The draw
        // counter has already been raised, so both copies count as one draw.
        for (int copy = 0; copy < 2; ++copy) {
            ws_shared_ui_copy = copy;
            gp0_dispatch_command(op);
        }
        ws_shared_ui_copy = -1;
        return;
    }
    gp0_dispatch_command(op);
}

// --- Polylines ---

void polyline_vertex(uint32_t word, int32_t &x, int32_t &y)
{
    // The offset is added as the vertex arrives, so the stored previous vertex is already in VRAM
    // coordinates and must not be offset again. Example: the word 0x000A07FF with offset (320, 0)
    // gives -1 + 320 = 319 and y = 10.
    x = sign_extend(word, 11) + draw_offset_x;
    y = sign_extend(word >> 16, 11) + draw_offset_y;
}

inline bool segment_drawable(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // A segment longer than this in either direction is skipped, but its end still becomes the
    // start of the next segment, so the rest of the polyline goes on.
    return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

// The top four bits of both halves must be 5; the other bits are ignored. Example: 0x55555555 and
// 0x50005000 both end a polyline.
inline bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void polyline_flat_word(uint32_t word)
{
    // A terminator is recognised once two vertices have arrived. Before that the same bit pattern
    // is taken as a vertex.
    if (polyline_has_prev == 2 && is_terminator(word)) {
        gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, x, y);
    if (polyline_has_prev > 0 && segment_drawable(polyline_prev_x, polyline_prev_y, x, y))
        gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
    polyline_prev_x = x, polyline_prev_y = y;
    if (polyline_has_prev < 2) ++polyline_has_prev;
}

void polyline_shaded_word(uint32_t word)
{
    // Steps: 0 expects the first vertex, whose colour came with the command word; 1 expects the
    // second vertex's colour; 2 expects a vertex and draws the segment; 3 expects either a
    // terminator or the next colour. The terminator therefore stands in a colour's place, and a
    // vertex word at step 2 is not tested for it.
    switch (polyline_has_prev) {
    case 0:
        polyline_vertex(word, polyline_prev_x, polyline_prev_y);
        polyline_has_prev = 1;
        break;
    case 1:
        polyline_color = color15(word);
        polyline_has_prev = 2;
        break;
    case 2: {
        int32_t x, y;
        polyline_vertex(word, x, y);
        if (segment_drawable(polyline_prev_x, polyline_prev_y, x, y))
            gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y,
                                polyline_color);
        polyline_prev_x = x, polyline_prev_y = y;
        // The end colour becomes the next segment's start colour, which keeps the shading
        // continuous across the joint.
        polyline_prev_c = polyline_color;
        polyline_has_prev = 3;
        break;
    }
    default:
        if (is_terminator(word)) {
            gp0_state = GP0_IDLE;
        } else {
            polyline_color = color15(word);
            polyline_has_prev = 2;
        }
        break;
    }
}

void polyline_start(uint32_t word)
{
    const uint8_t op = (uint8_t)(word >> 24);
    // Bit 25 selects semi-transparency and bit 28 shading. The blend setting is sent to the
    // backend once here and the segment handlers do not repeat it.
    polyline_semi_trans = (word >> 25) & 1;
    polyline_color = polyline_prev_c = color15(word);
    polyline_has_prev = 0;
    gr_set_semi_transparency(polyline_semi_trans, (int)semi_transparency);
    gp0_state = (word & (1u << 28)) ? GP0_POLY_SHADED : GP0_POLY_FLAT;
    // Polylines do not pass through gp0_execute_command, so they must raise both counters
    // themselves.
    ++gp0_draw_count;
    ++gp0_opcode_count[op];
}

// --- Split-screen detector ---

void split_age(uint8_t &age, bool seen)
{
    // Stops at 255 so that a long absence cannot wrap round to a small age and look recent.
    if (seen) age = 0;
    else if (age != 255) ++age;
}

// --- Reset ---

void reset_environment()
{
    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = texture_disable = 0;
    rect_flip_x = rect_flip_y = 0;
    gr_set_dither(0);
    set_mask_bit = check_mask_bit = 0;
    interlace_field = reverse_flag = 0;
    // Clears the fields alone; gpu_reset_state tells the backend about the new rectangle after
    // this returns.
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    split_trace_this = SplitTrace{};
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;
}

void reset_display()
{
    // Selects video mode 0 and informs the timing code with it; the two must change together.
    // gpu_init overrides this with the power-on mode.
    hres2 = hres1 = vres = video_mode = 0;
    psx_video_timing_set_pal(0);
    display_depth = vertical_interlace = 0;
    display_disabled = 1;
    irq1_flag = dma_direction = lcf = 0;
    display_area_x = display_area_y = 0;
    h_display_x1 = 0x200, h_display_x2 = 0xC00;
    v_display_y1 = 16, v_display_y2 = 256;
    gpuread_latch = 0;
    gpustat_poll_count = 0;
    s_d24_upload_x1 = s_d24_present_hold = s_d24_prev_disp_h = 0;
}

} // namespace

// The format must take exactly two unsigned values, first the command or opcode and then the whole
// word. One message goes to psx_say_stop, the other to standard error and to the halt.
void fatal(const char *fmt, uint32_t a, uint32_t word)
{
    char site[24];
    psx_say_stop(PSX_STOP_TRY_DISC, "sent the GPU the command word 0x%08X%s, which this emulation cannot carry out",
                 word, psx_stop_store_site(site, sizeof site));
    char msg[96];
    std::snprintf(msg, sizeof msg, fmt, a, word);
    std::fprintf(stderr, "vandoriel: %s\n", msg);
    psx_fatal_halt(msg);
}

bool command_is_wide_packet()
{
    // Depends on the source key latched for the command, so it has to be evaluated after
    // gp0_cmd_source_addr is set and before any vertex is parsed.
    if (ws_bg2d_configured() && ws_bg2d_is_record(gp0_cmd_source_addr)) return true;
    return ws_mode == 2 && !gpu_ws_present_native_43() && ws_tagged_world_primitive();
}

// A wide packet carries x as 16 bits instead of 11. Example: an x field of 0x0400 is 1024 in a
// wide packet and -1024 otherwise. Unlike polyline_vertex, this does not add the drawing offset.
void parse_vertex(uint32_t word, int32_t *x, int32_t *y)
{
    *x = s_wide_packet ? sign_extend(word, 16) : sign_extend(word, 11);
    *y = sign_extend(word >> 16, 11);
}

} // namespace gpucore

using namespace gpucore;

extern "C" {

// -------------------------------------------------------------------------------------------------
// GP0

int gpu_gp0_command_word_count(uint8_t opcode) { return kWordCounts.n[opcode]; }

// The key stays in force for later commands until it is set again or the GPU is reset.
void gpu_set_gp0_source(uint32_t key) { gp0_next_source_addr = key; }

void gpu_write_gp0(uint32_t word)
{
    // The previous phase is restored at the end rather than reset to a fixed value, because a
    // write can arrive while another phase is in progress.
    const int32_t prev_phase = g_exec_phase;
    g_exec_phase = 4;
    ++gp0_write_count;
    switch (gp0_state) {
    case GP0_IDLE: {
        const uint8_t op = (uint8_t)(word >> 24);
        const int n = kWordCounts.n[op];
        if (n == 0) fatal("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
        if (n < 0) {
            polyline_start(word);
            break;
        }
        gp0_cmd_buf[0] = word;
        // Latched with the first word, since the announced key may have moved on by the time the
        // last parameter arrives.
        gp0_cmd_source_addr = gp0_next_source_addr;
        if (n == 1) {
            gp0_execute_command();
        } else {
            gp0_state = GP0_GATHER;
            gp0_words_collected = 1;
            gp0_words_needed = n;
        }
        break;
    }
    case GP0_GATHER:
        gp0_cmd_buf[gp0_words_collected++] = word;
        // Example: opcode 2C needs 9 words. The command word sits at index 0, the parameters fill
        // 1 to 8, and the command runs when the count reaches 9.
        if (gp0_words_collected >= gp0_words_needed) {
            // Idle must be set before execution, not after: a command that starts an upload
            // selects its own state, which would otherwise be overwritten.
            gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        break;
    case GP0_UPLOAD:
        gp0_stream_word(word);
        break;
    case GP0_POLY_FLAT:
        polyline_flat_word(word);
        break;
    case GP0_POLY_SHADED:
        polyline_shaded_word(word);
        break;
    }
    g_exec_phase = prev_phase;
}

// -------------------------------------------------------------------------------------------------
// GP1

void gpu_write_gp1(uint32_t word)
{
    // Bits 30 and 31 are ignored, so the commands repeat every 0x40. Example: 0x45 acts as 0x05.
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        break;
    case 0x01:
        // Tested before the state is cleared, because the state is what shows that an upload is
        // running. The reset also ends a half-gathered command or a polyline, without drawing it.
        if (gp0_state == GP0_UPLOAD) gp0_abandon_upload();
        gp0_state = GP0_IDLE;
        gp0_words_collected = gp0_words_needed = 0;
        vram_write_remaining = 0;
        break;
    case 0x02:
        irq1_flag = 0;
        break;
    case 0x03:
        // Reported on the change from on to off; repeating the off command does not report again.
        if (!display_disabled && (word & 1)) ws_display_switched_off();
        display_disabled = word & 1;
        break;
    case 0x04:
        dma_direction = word & 3;
        break;
    case 0x05: {
        display_area_x = word & 0x3FF;
        display_area_y = (word >> 10) & 0x1FF;
        const int x = (int)display_area_x;
        bool known = false;
        // A column already listed keeps its place, so flipping between two buffers adds nothing
        // new. Example: 0, 320, 0, 320 leaves two entries. A fifth distinct column pushes out the
        // oldest.
        for (int i = 0; i < ws_fb_n; ++i) known |= ws_fb_base[i] == x;
        if (!known) {
            if (ws_fb_n < 4) {
                ws_fb_base[ws_fb_n++] = x;
            } else {
                for (int i = 0; i < 3; ++i) ws_fb_base[i] = ws_fb_base[i + 1];
                ws_fb_base[3] = x;
            }
        }
        note_timeline(2, display_area_x, display_area_y);
        break;
    }
    case 0x06:
        h_display_x1 = word & 0xFFF;
        h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: {
        const uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        const int32_t height = y2 > y1 ? (int32_t)(y2 - y1) : 0;
        // In 24-bit mode a changed height discards the recorded upload extent and starts the
        // present hold at 3. An empty range counts as height 0 in this comparison but is not
        // remembered below, so the last real height stays the reference.
        if (display_depth && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != height) {
            s_d24_upload_x1 = 0;
            s_d24_present_hold = 3;
        }
        v_display_y1 = y1, v_display_y2 = y2;
        if (y2 > y1) s_d24_prev_disp_h = height;
        break;
    }
    case 0x08: {
        hres1 = word & 3;
        vres = (word >> 2) & 1;
        video_mode = (word >> 3) & 1;
        psx_video_timing_set_pal((int)video_mode);
        const uint32_t depth = (word >> 4) & 1;
        // The recorded upload extent belongs to one colour depth and is dropped when the depth
        // changes, not when the same mode is written again.
        if (depth != display_depth) s_d24_upload_x1 = 0;
        display_depth = depth;
        vertical_interlace = (word >> 5) & 1;
        // gpu_vblank_tick updates the field bit in interlaced mode alone, so without this a stale
        // 1 would remain in GPUSTAT.
        if (!vertical_interlace) interlace_field = 0;
        hres2 = (word >> 6) & 1;
        reverse_flag = (word >> 7) & 1;
        break;
    }
    case 0x09:
        texture_disable_allowed = word & 1;
        break;
    default:
        if (cmd >= 0x10 && cmd <= 0x1F) {
            switch (word & 0xF) {
            case 2: gpuread_latch = texture_window_value; break;
            // Repacks the corner as E3 delivered it, ten bits each. Example: top 240 and left 320
            // give 240 x 1024 + 320 = 0x3C140.
            case 3: gpuread_latch = draw_area_top << 10 | draw_area_left; break;
            case 4: gpuread_latch = draw_area_bottom << 10 | draw_area_right; break;
            case 5:
                // The signed offsets are cut back to 11 bits each, as E5 packs them. Example: x =
                // -1 and y = 0 give 0x7FF; without the masks the sign bits of x would overwrite y.
                gpuread_latch = (((uint32_t)draw_offset_y << 11) & 0x3FF800u) |
                                ((uint32_t)draw_offset_x & 0x7FFu);
                break;
            case 7: gpuread_latch = 2; break;
            case 8: gpuread_latch = 0; break;
            // Other indices leave the latch alone, so GPUREAD repeats its previous value.
            default: break;
            }
        } else {
            fatal("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
        }
        break;
    }
}

// -------------------------------------------------------------------------------------------------
// GPUSTAT and GPUREAD

namespace {

bool pollhack_on()
{
    // The environment is read once; later changes to it have no effect. Just the first character
    // is compared, so a value of 10 also switches this on.
    if (s_pollhack < 0) {
        const char *v = std::getenv("PSX_POLLHACK_VBLANK");
        s_pollhack = (v && v[0] == '1') ? 1 : 0;
    }
    return s_pollhack != 0;
}

} // namespace

// With the poll switch off, a status read changes nothing except the poll counter. With it on, a
// read may toggle lcf and raise an interrupt.
int gpu_gpustat_read_is_plain(void) { return pollhack_on() ? 0 : 1; }

uint32_t gpu_read_gpustat(void)
{
    // gpu_vblank_tick zeroes the counter, so 1000 is reached by polls without a VBlank in between.
    // With the switch on, that read toggles lcf and raises the interrupt itself; it does not run
    // the rest of the VBlank step or the callback.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        if (pollhack_on()) {
            ++g_pollhack_vblank_count;
            lcf ^= 1;
            psx_irq_raise(0, 0);
            psx_event_record_aux(10, 16, (uint32_t)-1);
        }
    }
    // The fields are joined without masks, so each must be stored within its own width or it would
    // spill into its neighbours. Example: after a reset, with no read active, display_disabled
    // gives 0x00800000 and the two constant ready bits 0x14000000, together 0x14800000.
    uint32_t s = texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7 |
                 dither_enabled << 9 | draw_to_display << 10 | set_mask_bit << 11 |
                 check_mask_bit << 12 | interlace_field << 13 | reverse_flag << 14 |
                 texture_disable << 15 | hres2 << 16 | hres1 << 17 | vres << 19 | video_mode << 20 |
                 display_depth << 21 | vertical_interlace << 22 | display_disabled << 23 |
                 irq1_flag << 24;
    // Set for each non-zero direction, without regard to the state of a transfer.
    if (dma_direction != 0) s |= 1u << 25;
    s |= 1u << 26;
    if (vram_read_active) s |= 1u << 27;
    s |= 1u << 28;
    s |= dma_direction << 29;
    s |= lcf << 31;
    return s;
}

uint32_t gpu_read_gpuread(void)
{
    // During a VRAM read each call takes the next word of the transfer. The latch keeps the last
    // one, which later reads return until a GP1 information request or a reset replaces it.
    if (vram_read_active) gpuread_latch = gp0_gpuread_word();
    return gpuread_latch;
}

// -------------------------------------------------------------------------------------------------
// Power-on, reset, VBlank

void gpu_reset_state(int full)
{
    gpu_ws_reset_frame_trackers();
    // GP1(00h) passes 0 and keeps the contents of VRAM; power-on clears them and must then mark
    // all of VRAM dirty, since the memset bypasses the drawing paths.
    if (full) {
        // GP1(00h) leaves the texture-disable permission as GP1(09h) set it; power-on clears it.
        texture_disable_allowed = 0;
        std::memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    // Comes before the other backend calls of the reset, because initialising the backend sets its
    // clip and would undo a draw area sent earlier.
    gr_init(vram);
    gp0_state = GP0_IDLE;
    gp0_words_collected = gp0_words_needed = 0;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    gp0_next_source_addr = gp0_cmd_source_addr = GPU_NO_SOURCE;
    gpu_ws_reset_tag_tables();
    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_has_prev = polyline_semi_trans = 0;
    transfers_reset();
    reset_environment();
    // The backend's init opened its clip to the whole of VRAM; the reset draw area is the single
    // pixel (0, 0), and the backend must clip to the same rectangle the GPU culls against.
    gr_set_draw_area(0, 0, 0, 0);
    reset_display();
}

void gpu_init(void)
{
    gpu_reset_state(1);
    // Must follow the reset, which has just set the mode to 0.
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
}

void gpu_set_power_on_video_mode(int pal)
{
    // Takes effect at once and is also remembered, so it may be called before or after gpu_init.
    // Any non-zero argument counts as 1.
    s_power_on_video_mode = pal != 0;
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
}

void gpu_set_vblank_callback(void (*callback)(void)) { vblank_callback = callback; }

void gpu_vblank_tick(void)
{
    lcf ^= 1;
    note_timeline(1, lcf, 0);
    // The field is the inverse of the line bit just toggled: when lcf becomes 1 the field is 0.
    if (vertical_interlace) interlace_field = (~lcf) & 1;

    if (g_doff_cnt_this != 0) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -0x7FFFFFFF;
    g_doff_cnt_this = 0;

    // A frame without a usable drawing area has size 0 x 0 and leaves the remembered size alone. A
    // real change of size forgets both ages, because halves seen in the old layout say nothing
    // about the new one. This must precede the ageing below, which then sets the halves seen this
    // frame to 0.
    if (split_trace_this.width != 0 || split_trace_this.height != 0) {
        if (split_trace_this.width != split_recent_display_w ||
            split_trace_this.height != split_recent_display_h) {
            split_recent_left_age = split_recent_right_age = 255;
            split_recent_display_w = split_trace_this.width;
            split_recent_display_h = split_trace_this.height;
        }
    }
    split_age(split_recent_left_age, split_trace_this.left_seen != 0);
    split_age(split_recent_right_age, split_trace_this.right_seen != 0);
    split_trace_this = SplitTrace{};

    gpustat_poll_count = 0;
    psx_mod_vblank();
    psx_irq_raise(0, 0);
    // This build carries no netplay transport, so the host frame always runs at once.
    if (vblank_callback) vblank_callback();
}

void gpu_vblank_flush_present(void)
{
    // Does nothing when called from inside its own callback or while the guest is in an exception;
    // in the latter case the request stays pending for a later call.
    if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
    s_flushing_present = 1;
    while (s_present_pending && vblank_callback) {
        // Cleared before the call, so that a request armed by the callback itself survives and
        // causes another round.
        s_present_pending = 0;
        vblank_callback();
    }
    // Also drops the request when no callback is installed, in which case the loop did not run.
    s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void)
{
    s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present(void) { s_present_pending = 1; }

int gpu_vblank_present_pending(void) { return s_present_pending; }

// Lifts the re-entry guard alone and keeps a pending request, unlike
// gpu_vblank_clear_deferred_present.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

// -------------------------------------------------------------------------------------------------
// Split-screen detector and linked-list rank

void split_trace_note_draw_area(void)
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const int w = d.width, h = d.visible_height, x = d.x, y = d.y;
    // Layouts that cannot be judged are ignored: 24-bit or switched-off displays, odd widths,
    // widths below 256 and heights below 128.
    if (d.depth24 || d.display_off || (w & 1) || w < 256 || h <= 127) return;
    if (x + w > 1024 || y + h > 512) return;
    if (!(draw_area_right > draw_area_left) || !(draw_area_bottom > draw_area_top)) return;
    // The tolerance grows with the width. Example: a 320-wide display at x = 0 has t = 10 and m =
    // 160. A left half must start at 10 or less and end at 149 to 169; a right half must start at
    // 150 to 170 and end at 309 or more. Areas 0-159 and 160-319 therefore match.
    const int t = w < 288 ? 8 : w / 32;
    const int m = x + w / 2;
    // Both halves must belong to the same display size, so a change within the frame starts the
    // search again.
    if (split_trace_this.width != w || split_trace_this.height != h) {
        split_trace_this.left_seen = split_trace_this.right_seen = 0;
    }
    split_trace_this.width = (uint16_t)w;
    split_trace_this.height = (uint16_t)h;
    const int l = (int)draw_area_left, r = (int)draw_area_right;
    if (l <= x + t && r >= m - 1 - t && r <= m + t - 1) split_trace_this.left_seen = 1;
    if (l >= m - t && l <= m + t && r >= x + w - 1 - t) split_trace_this.right_seen = 1;
}

int gpu_last_frame_vertical_split_screen(void)
{
    // Each half may have gone unseen for up to eight VBlanks, so halves drawn in different frames
    // still count together. The starting age of 255 fails the test.
    return split_recent_left_age <= 8 && split_recent_right_age <= 8 && ws_local_viewport_gate_matches();
}

void gpu_vertical_split_debug(int *active, int *left_age, int *right_age)
{
    if (active) *active = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

// Starts one below zero in 16 bits, so the first empty node wraps the rank to 0. Nodes that carry
// words share the rank of the last empty node before them.
void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count)
{
    if (word_count == 0) ++gp0_ot_rank;
}
void gpu_ws_restore_linked_list_rank(uint16_t rank) { gp0_ot_rank = rank; }
uint16_t gpu_ws_linked_list_rank(void) { return gp0_ot_rank; }

uint16_t *gpu_get_vram(void) { return vram; }
uint16_t *gpu_get_vram_ptr(void) { return vram; }
size_t gpu_get_vram_bytes(void) { return GPU_VRAM_BYTES; }

} // extern "C"
