// VRAM transfers and fills: CPU-to-VRAM uploads streamed through GP0, VRAM-to-CPU downloads read
// through GPUREAD, VRAM-to-VRAM copies and rectangle fills.
//
// Uploaded pixels are written straight into `vram` as they arrive (with the mask-bit rules), and
// the backend sees the finished rectangle as one block at the commit, so a large upload costs one
// backend call. Coordinates wrap at the VRAM edges and sizes are masked to 10 and 9 bits with 0
// meaning the full size, so transfers cannot fail. The two histories (the first 128 uploads, the
// last 256 downloads) are diagnostics for the debug commands. Emulation thread only.

#include "gpu/gpu_core.h"

#include "core/guest_marks.h"
#include "gpu/gpu_timeline.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"

#include <cstring>

namespace gpucore {

// Column and row count from 0 inside the rectangle, and x and y stay at its unwrapped origin, so
// wrapping is worked out per pixel rather than stored. A size lies in 1..1024 by 1..512 once
// decoded.
uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
// Counts GP0 words, not pixels; two pixels travel in each word.
uint32_t vram_write_remaining;
uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
// 1 while a download still has pixels to hand out, 0 otherwise. gp0_gpuread_word clears it on the
// last pixel.
uint32_t vram_read_active;

namespace {

// Scratch block for the commit, packed at w pixels per row rather than at the VRAM pitch. A full
// 1024 by 512 upload fills it exactly.
alignas(64) uint16_t vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

// Snapshot of the guest at the start of an upload: MIPS registers, ten stack words and the first
// four data words. `words` grows as data arrives, so a record read in mid-upload shows a partial
// count.
struct UploadRecord {
    uint16_t x, y, w, h;
    uint32_t first[4];
    uint32_t words;
    uint32_t function;
    uint32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};

struct DownloadRecord {
    uint16_t x, y, w, h;
    uint32_t function;
    uint32_t sp, s1;
    uint32_t first[4];
    uint32_t words;
    uint32_t frame;
};

UploadRecord a0_history[128];
uint32_t a0_history_count = 0;
// Index of the record that streamed words are credited to, or -1 when the current upload is not
// recorded.
int a0_capture_slot = -1;

DownloadRecord c0_history_fwd[256];
uint64_t c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;

// Told of every finished CPU-to-VRAM upload (the text translation's glyph patches sit here).
void (*cpu_upload_observer)(int x, int y, int w, int h) = nullptr;

// Rectangle of a transfer command: X, Y from word 1; width, height from word 2 (0 = full).
void decode_rect(uint16_t &x, uint16_t &y, uint16_t &w, uint16_t &h)
{
    // The masks run before the zero test, so a raw width of 1024 also becomes 0 and then 1024
    // again.
    const uint32_t p = gp0_cmd_buf[1], s = gp0_cmd_buf[2];
    x = (uint16_t)(p & 0x3FF);
    y = (uint16_t)((p >> 16) & 0x1FF);
    w = (uint16_t)(s & 0x3FF);
    h = (uint16_t)((s >> 16) & 0x1FF);
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
}

// Guest words at sp .. sp + 36, as far as they lie in the RAM window (mirrors included); 0 beyond.
void read_stack(uint32_t sp, uint32_t out[10])
{
    constexpr uint32_t kRamWindow = 0x800000;
    for (int i = 0; i < 10; ++i) {
        const uint32_t a = sp + 4u * (uint32_t)i;
        uint32_t w = 0;
        // Dropping the top three address bits folds the cached and uncached segments together.
        // With sp = 0x807FFFF0 the first four words are read, and the fifth, at 0x80800000, falls
        // outside the window and stays 0.
        if ((a & 0x1FFFFFFF) + 4 <= kRamWindow)
            for (int b = 0; b < 4; ++b) w |= (uint32_t)psx_read_byte(a + (uint32_t)b) << (8 * b);
        out[i] = w;
    }
}

void put_stream_pixel(uint16_t pixel)
{
    // Wraps per pixel: with x = 1020, column 10 lands on 1030 & 1023 = 6.
    const int x = (vram_write_col + vram_write_x) & 1023;
    const int y = (vram_write_row + vram_write_y) & 511;
    // A protected pixel is skipped here, but the caller still advances its column, so the stream
    // keeps its place. A row is marked dirty only when a pixel is really stored.
    if (!(check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
        vram[(size_t)y * GPU_VRAM_WIDTH + x] = (uint16_t)(pixel | (set_mask_bit ? 0x8000 : 0));
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((unsigned)y);
    }
}

void gp0_commit_cpu_to_vram()
{
    const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    for (int r = 0; r < h; ++r) {
        // The block is read back from `vram` instead of being kept from the stream, because
        // mask-protected pixels hold their old values and stored ones may have gained bit 15.
        const uint16_t *src = vram + (size_t)((y + r) & 511) * GPU_VRAM_WIDTH;
        uint16_t *dst = vram_write_pixels + (size_t)r * w;
        // A row inside the right edge is copied in one go. Otherwise it is split pixel by pixel: x
        // = 1000, w = 100 takes columns 1000..1023, then 0..75.
        if (x + w <= GPU_VRAM_WIDTH) {
            std::memcpy(dst, src + x, (size_t)w * 2);
        } else {
            for (int c = 0; c < w; ++c) dst[c] = src[(x + c) & 1023];
        }
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    display_note_upload(x, w);
    // The state returns to idle before the observer runs, so the observer is called with the
    // upload already closed and handed to the backend.
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
    if (cpu_upload_observer) cpu_upload_observer(x, y, w, h);
}

} // namespace

void gp0_begin_cpu_to_vram()
{
    uint16_t x, y, w, h;
    decode_rect(x, y, w, h);
    gr_vram_upload_begin(x, y, w, h);
    // Cleared first so that, once the history is full, later uploads do not add their words to an
    // old record.
    a0_capture_slot = -1;
    if (a0_history_count < 128) {
        UploadRecord &e = a0_history[a0_history_count];
        // Value-initialising zeroes the word count and leaves registers and stack at 0 when there
        // is no CPU pointer.
        e = UploadRecord{};
        e.x = x, e.y = y, e.w = w, e.h = h;
        e.function = g_debug_current_func_addr;
        if (const CPUState *cpu = debug_cpu_ptr) {
            e.sp = cpu->gpr[29], e.ra = cpu->gpr[31], e.s1 = cpu->gpr[17], e.s2 = cpu->gpr[18];
            e.a0 = cpu->gpr[4], e.a1 = cpu->gpr[5];
            read_stack(e.sp, e.stack);
        }
        e.frame = (uint32_t)s_frame_count;
        a0_capture_slot = (int)a0_history_count++;
    }
    vram_write_x = x, vram_write_y = y, vram_write_w = w, vram_write_h = h;
    vram_write_col = vram_write_row = 0;
    // Rounds up for an odd pixel count: 3 by 3 is 9 pixels, hence 5 words, the last one half used.
    vram_write_remaining = ((uint32_t)w * h + 1) / 2;
    gp0_state = GP0_UPLOAD;
}

void gp0_stream_word(uint32_t word)
{
    if (a0_capture_slot >= 0) {
        UploadRecord &e = a0_history[a0_capture_slot];
        if (e.words < 4) e.first[e.words] = word;
        ++e.words;
    }
    const uint16_t px[2] = {(uint16_t)(word & 0xFFFF), (uint16_t)(word >> 16)};
    for (uint16_t p : px) {
        put_stream_pixel(p);
        // End of a row, then end of the rectangle. The return after the commit drops an unused
        // high half and keeps the word counter, just zeroed, from being decremented below 0.
        if (++vram_write_col >= vram_write_w) {
            vram_write_col = 0;
            if (++vram_write_row >= vram_write_h) {
                // An odd-sized rectangle ends in the low half of its last word.
                gp0_commit_cpu_to_vram();
                return;
            }
        }
    }
    if (--vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// Pixels already streamed stay in `vram`; neither the block commit nor the observer call takes
// place.
void gp0_abandon_upload()
{
    gr_vram_upload_set_open(0);
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
}

void gp0_begin_vram_to_cpu()
{
    uint16_t x, y, w, h;
    decode_rect(x, y, w, h);
    // The history is a ring, so download number 256 overwrites slot 0. Clearing the record
    // restarts its word count.
    DownloadRecord &e = c0_history_fwd[c0_history_count_fwd & 255];
    e = DownloadRecord{};
    e.x = x, e.y = y, e.w = w, e.h = h;
    e.function = g_debug_current_func_addr;
    if (const CPUState *cpu = debug_cpu_ptr) e.sp = cpu->gpr[29], e.s1 = cpu->gpr[17];
    e.frame = (uint32_t)s_frame_count;
    c0_capture_slot_fwd = (int)(c0_history_count_fwd & 255);
    ++c0_history_count_fwd;
    vram_read_x = x, vram_read_y = y, vram_read_w = w, vram_read_h = h;
    vram_read_col = vram_read_row = 0;
    vram_read_active = 1;
}

uint32_t gp0_gpuread_word()
{
    uint32_t word = 0;
    // The test on vram_read_active stops after an odd last pixel, leaving the high half 0. With no
    // download active the loop does not run and the result is 0.
    for (int half = 0; half < 2 && vram_read_active; ++half) {
        const int x = (vram_read_col + vram_read_x) & 1023;
        const int y = (vram_read_row + vram_read_y) & 511;
        word |= (uint32_t)gr_vram_read(x, y) << (16 * half);
        if (++vram_read_col >= vram_read_w) {
            vram_read_col = 0;
            if (++vram_read_row >= vram_read_h) vram_read_active = 0;
        }
    }
    if (c0_capture_slot_fwd >= 0) {
        DownloadRecord &e = c0_history_fwd[c0_capture_slot_fwd];
        if (e.words < 4) e.first[e.words] = word;
        ++e.words;
        // Releasing the slot at the end keeps later idle reads out of the finished record's word
        // count.
        if (!vram_read_active) c0_capture_slot_fwd = -1;
    }
    return word;
}

void gp0_exec_copy()
{
    // Words 1, 2 and 3 hold source, destination and size, where a size of 0 means 1024 or 512 as
    // in decode_rect.
    const uint32_t s = gp0_cmd_buf[1], d = gp0_cmd_buf[2], z = gp0_cmd_buf[3];
    int w = (int)(z & 0x3FF), h = (int)((z >> 16) & 0x1FF);
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    gr_copy_rect((int)(s & 0x3FF), (int)((s >> 16) & 0x1FF), (int)(d & 0x3FF),
                 (int)((d >> 16) & 0x1FF), w, h);
}

void gp0_exec_fill_rect()
{
    const uint32_t p = gp0_cmd_buf[1], s = gp0_cmd_buf[2];
    // Fills work in 16-pixel columns: x is rounded down and width up, so x = 19 becomes 16 and w =
    // 17 becomes 32. Unlike the other transfers, a size of 0 stays 0 here.
    const int x = (int)(p & 0x3F0), y = (int)((p >> 16) & 0x1FF);
    const int w = (int)(((s & 0x3FF) + 15) & ~15u), h = (int)((s >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, color15(gp0_cmd_buf[0]));
    gpu_timeline_note(9, (uint32_t)(y << 16 | x), (uint32_t)(h << 16 | w));
    ws_fill_clears_margins(x, y, h, color15(gp0_cmd_buf[0]));
}

// Resets transfer positions and counters only; gp0_state, the observer and both histories keep
// their values.
void transfers_reset()
{
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = 0;
    vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = 0;
    vram_read_col = vram_read_row = 0;
    vram_read_active = 0;
}

} // namespace gpucore

using namespace gpucore;

extern "C" {

void gpu_set_cpu_upload_observer(void (*observer)(int, int, int, int)) { cpu_upload_observer = observer; }

uint32_t gpu_get_a0_count(void) { return a0_history_count; }

// Index 0 is the oldest upload. Null outputs are skipped, and a 0 return leaves the outputs
// untouched.
int gpu_get_a0_history(uint32_t i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h,
                       uint32_t *word0, uint32_t *word1, uint32_t *word_count)
{
    if (i >= a0_history_count) return 0;
    const UploadRecord &e = a0_history[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (word0) *word0 = e.first[0];
    if (word1) *word1 = e.first[1];
    if (word_count) *word_count = e.words;
    return 1;
}

int gpu_get_a0_extra(uint32_t i, uint32_t *function, uint32_t *sp, uint32_t *ra, uint32_t *s1,
                     uint32_t *stack_words)
{
    if (i >= a0_history_count) return 0;
    const UploadRecord &e = a0_history[i];
    if (function) *function = e.function;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    // The caller's buffer needs room for ten words, 40 bytes.
    if (stack_words) std::memcpy(stack_words, e.stack, sizeof e.stack);
    return 1;
}

int gpu_get_a0_src(uint32_t i, uint32_t *s2, uint32_t *a0, uint32_t *a1, uint32_t *frame)
{
    if (i >= a0_history_count) return 0;
    const UploadRecord &e = a0_history[i];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

// Not capped at the ring size, so the total minus gpu_get_c0_count is the number of records
// overwritten.
uint64_t gpu_get_c0_total(void) { return c0_history_count_fwd; }

uint32_t gpu_get_c0_count(void)
{
    return c0_history_count_fwd < 256 ? (uint32_t)c0_history_count_fwd : 256u;
}

namespace {
const DownloadRecord *c0_entry(uint32_t i)
{
    if (i >= gpu_get_c0_count()) return nullptr;
    const uint64_t total = c0_history_count_fwd;
    // Maps age order to slots, 0 being the oldest record held. After 300 downloads the newest sits
    // in slot 43, so i = 0 gives 300 & 255 = 44.
    const uint32_t slot = total <= 256 ? i : (uint32_t)((total + i) & 255);
    return &c0_history_fwd[slot];
}
} // namespace

int gpu_get_c0_history(uint32_t i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h,
                       uint32_t *function, uint32_t *sp, uint32_t *s1, uint32_t *word0,
                       uint32_t *word1, uint32_t *word_count)
{
    const DownloadRecord *e = c0_entry(i);
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (function) *function = e->function;
    if (sp) *sp = e->sp;
    if (s1) *s1 = e->s1;
    if (word0) *word0 = e->first[0];
    if (word1) *word1 = e->first[1];
    if (word_count) *word_count = e->words;
    return 1;
}

// An index out of range also gives 0, the same value as a download made in frame 0.
uint32_t gpu_get_c0_frame(uint32_t i)
{
    const DownloadRecord *e = c0_entry(i);
    return e ? e->frame : 0;
}

} // extern "C"
