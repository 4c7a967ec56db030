// The GPU state chunk, the render-pass checkpoint, the state hash, and the diagnostic getters.
//
// The chunk is a packed little-endian record of 288 bytes holding every register of the GP0 port,
// the drawing environment, the transfers and the display, in a fixed order that one field table
// describes for all its uses (emission, parsing, the text dump). VRAM is saved beside it by the
// caller. A chunk from a state image is outside input: it is parsed, every count, index and field
// width checked, and refused whole (nothing changed) when any check fails, so a damaged or forged
// image can never point the command gatherer or the upload staging past their buffers.
// Emulation thread only.

#include "gpu/gpu_core.h"

#include "devices/video_timing.h"
#include "gpu/render_hooks.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"
#include "gpu/widescreen.h"

#include <cstdio>
#include <cstring>

namespace gpucore {
namespace {

struct Field {
    const char *name;
    void *ptr;
    uint8_t size; // 4 or 2
    bool in_dump; // part of the text dump
};

// The word stored as "texture_disable" carries three more one-bit registers above it: bit 1 the
// GP1(09h) permission, bits 2 and 3 the rectangle flips of E1. The chunk keeps its size, and a
// chunk written before they existed reads all three as 0. Loading puts everything above bit 2 into
// the last flip, so the range check refuses a word no GPU writes.
uint32_t *const kTextureWord[4] = {&texture_disable, &texture_disable_allowed, &rect_flip_x, &rect_flip_y};

// The chunk's fields in stored order; the sixteen command words are expanded in place.
struct FieldTable {
    Field f[80];
    int n = 0;
    void add(const char *name, void *p, uint8_t size, bool dump = true) { f[n++] = {name, p, size, dump}; }

    FieldTable()
    {
        add("texpage_x", &texpage_x, 4);
        add("texpage_y", &texpage_y, 4);
        add("semi_transparency", &semi_transparency, 4);
        add("texpage_colors", &texpage_colors, 4);
        add("dither_enabled", &dither_enabled, 4);
        add("draw_to_display", &draw_to_display, 4);
        add("texture_disable", &texture_disable, 4);
        add("texture_window_value", &texture_window_value, 4);
        add("set_mask_bit", &set_mask_bit, 4);
        add("check_mask_bit", &check_mask_bit, 4);
        add("interlace_field", &interlace_field, 4);
        add("reverse_flag", &reverse_flag, 4);
        add("draw_area_left", &draw_area_left, 4);
        add("draw_area_top", &draw_area_top, 4);
        add("draw_area_right", &draw_area_right, 4);
        add("draw_area_bottom", &draw_area_bottom, 4);
        add("draw_offset_x", &draw_offset_x, 4);
        add("draw_offset_y", &draw_offset_y, 4);
        add("hres1", &hres1, 4);
        add("hres2", &hres2, 4);
        add("vres", &vres, 4);
        add("video_mode", &video_mode, 4);
        add("display_depth", &display_depth, 4);
        add("vertical_interlace", &vertical_interlace, 4);
        add("display_disabled", &display_disabled, 4);
        add("irq1_flag", &irq1_flag, 4);
        add("dma_direction", &dma_direction, 4);
        add("lcf", &lcf, 4);
        add("display_area_x", &display_area_x, 4);
        add("display_area_y", &display_area_y, 4);
        add("h_display_x1", &h_display_x1, 4);
        add("h_display_x2", &h_display_x2, 4);
        add("v_display_y1", &v_display_y1, 4);
        add("v_display_y2", &v_display_y2, 4);
        add("gpuread_latch", &gpuread_latch, 4);
        add("gp0_state", &gp0_state, 4);
        for (int i = 0; i < 16; ++i) add(nullptr, &gp0_cmd_buf[i], 4);
        add("gp0_words_collected", &gp0_words_collected, 4);
        add("gp0_words_needed", &gp0_words_needed, 4);
        add("gp0_next_source_addr", &gp0_next_source_addr, 4);
        add("gp0_cmd_source_addr", &gp0_cmd_source_addr, 4);
        add("polyline_color", &polyline_color, 2);
        add("polyline_prev_x", &polyline_prev_x, 4);
        add("polyline_prev_y", &polyline_prev_y, 4);
        add("polyline_prev_c", &polyline_prev_c, 2);
        add("polyline_semi_trans", &polyline_semi_trans, 4);
        add("polyline_has_prev", &polyline_has_prev, 4);
        add("vram_write_x", &vram_write_x, 2);
        add("vram_write_y", &vram_write_y, 2);
        add("vram_write_w", &vram_write_w, 2);
        add("vram_write_h", &vram_write_h, 2);
        add("vram_write_col", &vram_write_col, 2);
        add("vram_write_row", &vram_write_row, 2);
        add("vram_write_remaining", &vram_write_remaining, 4);
        add("vram_read_active", &vram_read_active, 4);
        add("vram_read_x", &vram_read_x, 2);
        add("vram_read_y", &vram_read_y, 2);
        add("vram_read_w", &vram_read_w, 2);
        add("vram_read_h", &vram_read_h, 2);
        add("vram_read_col", &vram_read_col, 2);
        add("vram_read_row", &vram_read_row, 2);
        add("s_d24_upload_x1", &s_d24_upload_x1, 4, false);
        add("s_d24_present_hold", &s_d24_present_hold, 4, false);
        add("s_d24_prev_disp_h", &s_d24_prev_disp_h, 4, false);
    }
};

const FieldTable &fields()
{
    static const FieldTable t;
    return t;
}

constexpr size_t kChunkBytes = GPU_STATE_CHUNK_BYTES;

struct Writer {
    uint8_t *cur;
    uint8_t *end;
    size_t count;
};

struct Reader {
    const uint8_t *cur;
    const uint8_t *end;
};

uint32_t load_field(const Field &f)
{
    if (f.ptr == kTextureWord[0]) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= (*kTextureWord[k] & 1u) << k;
        return v;
    }
    if (f.size == 2) return *static_cast<const uint16_t *>(f.ptr);
    uint32_t v;
    std::memcpy(&v, f.ptr, 4);
    return v;
}

void store_field(const Field &f, uint32_t v)
{
    if (f.ptr == kTextureWord[0]) {
        for (int k = 0; k < 3; ++k) *kTextureWord[k] = (v >> k) & 1u;
        *kTextureWord[3] = v >> 3;
        return;
    }
    if (f.size == 2) {
        *static_cast<uint16_t *>(f.ptr) = (uint16_t)v;
    } else {
        std::memcpy(f.ptr, &v, 4);
    }
}

int gpu_snap_emit(Writer &w)
{
    const FieldTable &t = fields();
    if (!w.cur) {
        w.count += kChunkBytes;
        return 1;
    }
    for (int i = 0; i < t.n; ++i) {
        const Field &f = t.f[i];
        if (w.end - w.cur < f.size) return 0;
        const uint32_t v = load_field(f);
        for (int b = 0; b < f.size; ++b) w.cur[b] = (uint8_t)(v >> (8 * b));
        w.cur += f.size;
        w.count += f.size;
    }
    return 1;
}

int gpu_snap_parse(Reader &r)
{
    if (!r.cur) return 0;
    const FieldTable &t = fields();
    for (int i = 0; i < t.n; ++i) {
        const Field &f = t.f[i];
        if (r.end - r.cur < f.size) return 0;
        uint32_t v = 0;
        for (int b = 0; b < f.size; ++b) v |= (uint32_t)r.cur[b] << (8 * b);
        store_field(f, v);
        r.cur += f.size;
    }
    return 1;
}

// Every register within the range the GPU itself can produce, and every position and count
// consistent with the state of the port and the transfers.
bool registers_consistent()
{
    auto bit = [](uint32_t v) { return v <= 1; };
    if (texpage_x > 15 || !bit(texpage_y) || semi_transparency > 3 || texpage_colors > 3) return false;
    if (!bit(dither_enabled) || !bit(draw_to_display) || !bit(texture_disable) || !bit(rect_flip_y)) return false;
    if (texture_window_value > 0xFFFFF || !bit(set_mask_bit) || !bit(check_mask_bit)) return false;
    if (!bit(interlace_field) || !bit(reverse_flag)) return false;
    if (draw_area_left > 1023 || draw_area_top > 1023 || draw_area_right > 1023 ||
        draw_area_bottom > 1023)
        return false;
    if (draw_offset_x < -1024 || draw_offset_x > 1023 || draw_offset_y < -1024 || draw_offset_y > 1023)
        return false;
    if (hres1 > 3 || !bit(hres2) || !bit(vres) || !bit(video_mode) || !bit(display_depth)) return false;
    if (!bit(vertical_interlace) || !bit(display_disabled) || !bit(irq1_flag) || dma_direction > 3 ||
        !bit(lcf))
        return false;
    if (display_area_x > 1023 || display_area_y > 511 || h_display_x1 > 0xFFF ||
        h_display_x2 > 0xFFF || v_display_y1 > 0x3FF || v_display_y2 > 0x3FF)
        return false;

    if (gp0_state < GP0_IDLE || gp0_state > GP0_POLY_SHADED) return false;
    if (gp0_words_collected < 0 || gp0_words_collected > 12 || gp0_words_needed < 0 ||
        gp0_words_needed > 12)
        return false;
    if (gp0_state == GP0_GATHER) {
        if (gp0_words_needed != gpu_gp0_command_word_count((uint8_t)(gp0_cmd_buf[0] >> 24)) ||
            gp0_words_needed < 2 || gp0_words_collected < 1 ||
            gp0_words_collected >= gp0_words_needed)
            return false;
    }
    if (polyline_has_prev < 0 || polyline_has_prev > 3 || !bit((uint32_t)polyline_semi_trans))
        return false;
    if (gp0_state == GP0_POLY_FLAT && polyline_has_prev > 2) return false;
    if (polyline_color > 0x7FFF || polyline_prev_c > 0x7FFF) return false;

    if (vram_write_x > 1023 || vram_write_y > 511 || vram_write_w > 1024 || vram_write_h > 512)
        return false;
    if (gp0_state == GP0_UPLOAD) {
        if (vram_write_w == 0 || vram_write_h == 0 || vram_write_col >= vram_write_w ||
            vram_write_row >= vram_write_h || vram_write_remaining == 0 ||
            vram_write_remaining > ((uint32_t)vram_write_w * vram_write_h + 1) / 2)
            return false;
    }
    if (!bit(vram_read_active) || vram_read_x > 1023 || vram_read_y > 511 || vram_read_w > 1024 ||
        vram_read_h > 512)
        return false;
    if (vram_read_active && (vram_read_w == 0 || vram_read_h == 0 || vram_read_col >= vram_read_w ||
                             vram_read_row >= vram_read_h))
        return false;
    if (s_d24_upload_x1 < 0 || s_d24_upload_x1 > 1024 || s_d24_present_hold < 0 ||
        s_d24_present_hold > 3 || s_d24_prev_disp_h < 0 || s_d24_prev_disp_h > 1023)
        return false;
    return true;
}

// Render-pass checkpoint.
uint8_t s_pass_regs[512];
size_t s_pass_regs_len = 0;
uint32_t s_pass_poll_count;
int32_t s_pass_doff_min, s_pass_doff_max, s_pass_doff_cnt;
SplitTrace s_pass_split_this;

void resend_environment()
{
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right,
                     (int)draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
    gr_set_dither((int)dither_enabled);
}

} // namespace
} // namespace gpucore

using namespace gpucore;

extern "C" {

size_t gpu_snapshot_bytes(void)
{
    Writer w{nullptr, nullptr, 0};
    gpu_snap_emit(w);
    return w.count;
}

size_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }

void gpu_snapshot_write(void *buffer)
{
    if (!buffer) return;
    auto *p = static_cast<uint8_t *>(buffer);
    Writer w{p, p + gpu_snapshot_bytes(), 0};
    gpu_snap_emit(w);
}

void gpu_cosim_snapshot_write(void *buffer) { gpu_snapshot_write(buffer); }

int gpu_snapshot_validate(const void *buffer, size_t size)
{
    if (!buffer || size != kChunkBytes) return 0;
    // The parser fills the live registers, so it runs over them and the previous values go back
    // whatever it found.
    uint8_t backup[kChunkBytes];
    Writer bw{backup, backup + sizeof backup, 0};
    gpu_snap_emit(bw);
    const auto *p = static_cast<const uint8_t *>(buffer);
    Reader r{p, p + size};
    const bool ok = gpu_snap_parse(r) && registers_consistent();
    Reader rb{backup, backup + sizeof backup};
    gpu_snap_parse(rb);
    return ok ? 1 : 0;
}

int gpu_snapshot_read(const void *buffer, size_t size)
{
    // The caller sees either the whole chunk applied or nothing.
    if (!gpu_snapshot_validate(buffer, size)) return 0;
    const auto *p = static_cast<const uint8_t *>(buffer);
    Reader r{p, p + size};
    gpu_snap_parse(r);
    psx_video_timing_set_pal((int)video_mode);
    gpu_ws_reset_frame_trackers();
    gpu_ws_reset_tag_tables();
    // The whole drawing environment goes to the backend, not only the draw area and dither: a
    // texture window or mask setting left over from before the load would otherwise stay in force
    // until the guest happened to send E2 or E6 again.
    resend_environment();
    gr_vram_upload_set_open(gp0_state == GP0_UPLOAD ? 1 : 0);
    ws_nw_sync_target();
    return 1;
}

void gpu_cosim_dump(char *buffer, size_t size)
{
    if (!buffer || size < 2) return;
    const FieldTable &t = fields();
    size_t len = 0;
    buffer[0] = '\0';
    int cmd_index = 0;
    for (int i = 0; i < t.n; ++i) {
        const Field &f = t.f[i];
        if (!f.in_dump) continue;
        const uint32_t v = load_field(f);
        int n;
        if (!f.name)
            n = std::snprintf(buffer + len, size - len, " gp0_cmd_buf%d %08x", cmd_index++, v);
        else
            n = std::snprintf(buffer + len, size - len, " %s %llx", f.name,
                              (unsigned long long)(f.size == 2 ? (uint16_t)v : v));
        if (n < 0) {
            buffer[0] = '\0';
            return;
        }
        len += (size_t)n;
        if (len >= size - 1) {
            buffer[size - 1] = '\0';
            return;
        }
    }
    std::snprintf(buffer + len, size - len, "\n");
}

int gpu_pass_checkpoint_save(void)
{
    Writer w{s_pass_regs, s_pass_regs + sizeof s_pass_regs, 0};
    if (gpu_snapshot_bytes() > sizeof s_pass_regs || !gpu_snap_emit(w)) return 0;
    s_pass_regs_len = w.count;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_this;
    gpu_ws_pass_checkpoint_save();
    return 1;
}

void gpu_pass_checkpoint_restore(void)
{
    if (s_pass_regs_len == 0) return;
    Reader r{s_pass_regs, s_pass_regs + s_pass_regs_len};
    gpu_snap_parse(r);
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    split_trace_this = s_pass_split_this;
    gpu_ws_pass_checkpoint_restore(1);
    resend_environment();
    ws_nw_sync_target();
    // Whatever the target synchronisation changed of the widescreen scalars is undone.
    gpu_ws_pass_checkpoint_restore(0);
    s_pass_regs_len = 0;
}

uint64_t gpu_pass_state_hash(void)
{
    uint8_t buf[512];
    Writer w{buf, buf + sizeof buf, 0};
    if (gpu_snapshot_bytes() > sizeof buf || !gpu_snap_emit(w)) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < w.count; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
    h = (h ^ gpustat_poll_count) * 0x100000001B3ull;
    return h;
}

// --- Diagnostics ---

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env, uint64_t *copy)
{
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return gp0_opcode_count[opcode & 0xFF]; }

void gpu_get_draw_area(GpuDrawAreaRecord *out)
{
    if (!out) return;
    out->left = (int32_t)draw_area_left;
    out->top = (int32_t)draw_area_top;
    out->right = (int32_t)draw_area_right;
    out->bottom = (int32_t)draw_area_bottom;
    out->offset_x = draw_offset_x;
    out->offset_y = draw_offset_y;
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y)
{
    return (x < 1024 && y < 512) ? gr_vram_read((int)x, (int)y) : 0;
}

int gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

int psx_mod_texture_banks_supported(void)
{
    return gr_backend() == 1 && gpu_hook_gl_texture_banks_supported() ? 1 : 0;
}

void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return 12; }
int gpu_gp0_ring_dump_frame(void) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t *first, uint32_t *last)
{
    if (first) *first = 0;
    if (last) *last = 0;
}

} // extern "C"
