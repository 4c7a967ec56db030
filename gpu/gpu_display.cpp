// The displayed area: the geometry the display registers describe (GpuDisplayInfo), the reading
// of displayed pixels in 15-bit and 24-bit modes with the optional screen colour table, and the
// 24-bit upload span.
//
// The span exists for movie playback in 24-bit mode: a decoder uploads each frame in wide strips,
// and scan-out must not show the columns the current frame has not reached yet. The span tracks
// the right edge reached by wide uploads; a change of depth or of the vertical display height
// drops it (a new movie mode), and the height change also holds presentation for 3 frames while
// the new frames arrive. Emulation thread only.

#include "gpu/gpu_core.h"

#include "gpu/color_lut.h"

#include <algorithm>
#include <cstdlib>

namespace gpucore {

// The upload edge is exclusive, in 16-bit VRAM pixels; 0 means no wide upload has been counted
// since the last reset.
int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;

namespace {

int s_screen_kind_cfg = 0;
int s_screen_lut_init = 0;
ColorLut *s_screen_lut = nullptr;

// Builds the table on first use after a change of kind. PSX_SCREEN is consulted after the
// configured kind and can replace it. Null means plain 5-bit expansion.
const ColorLut *screen_lut()
{
    if (!s_screen_lut_init) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
        int32_t kind = s_screen_kind_cfg;
        if (const char *name = std::getenv("PSX_SCREEN")) screen_kind_from_name(name, &kind);
        if (kind != 0) {
            const ColorLutParams p{kind, -1.0, 0};
            s_screen_lut = color_lut_create(&p);
            if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
                color_lut_destroy(s_screen_lut);
                s_screen_lut = nullptr;
            }
        }
        // Set even when no table results, so a null outcome is not recomputed for every pixel.
        s_screen_lut_init = 1;
    }
    return s_screen_lut;
}

} // namespace

void display_note_upload(int x, int width)
{
    // Narrow uploads say nothing about a movie strip's progress, and uploads during the hold are
    // not counted. The edge only grows here: x 320 with width 320 moves it to 640.
    if (display_depth && width >= 256 && s_d24_present_hold <= 0) {
        const int32_t right = std::min(x + width, 1024);
        if (right > s_d24_upload_x1) s_d24_upload_x1 = right;
    }
}

} // namespace gpucore

using namespace gpucore;

extern "C" {

void gpu_get_display_info(GpuDisplayInfo *out)
{
    if (!out) return;
    GpuDisplayInfo d{};
    d.x = (int32_t)display_area_x;
    d.y = (int32_t)display_area_y;
    d.depth24 = (int32_t)(display_depth & 1);
    d.display_off = (int32_t)display_disabled;

    static const int cyc_lut[4] = {10, 8, 5, 4};
    static const int hres_lut[4] = {256, 320, 512, 640};
    const int clocks = hres2 ? 7 : cyc_lut[hres1 & 3];
    const int nominal = hres2 ? 368 : hres_lut[hres1 & 3];
    int width;
    if (h_display_x2 > h_display_x1) {
        // Converts video clocks to pixels, rounded to a multiple of 4. A range of 608 to 3168 at 8
        // clocks gives 320, then 322 & ~3 = 320.
        width = (int)(((h_display_x2 - h_display_x1) / (uint32_t)clocks + 2) & ~3u);
        if (width == 0) width = 4;
    } else {
        width = nominal;
    }
    d.width = std::min(width, 640);

    const bool pal = video_mode != 0;
    const int f = pal ? 20 : 16, l = pal ? 308 : 256;
    int F = pal ? 288 : 240;
    int visible, top, cut, centre;
    // An empty or reversed range falls back to 240 lines in PAL too, whereas a valid range wholly
    // outside the window gives 0 below.
    if (v_display_y2 <= v_display_y1) {
        visible = 240, top = 0, cut = 0, centre = 0, F = 240;
    } else {
        const int y1 = (int)v_display_y1, y2 = (int)v_display_y2;
        // Clamps the range to the visible window. NTSC 10 to 250 becomes 16 to 250: 234 lines, top
        // 0, cut 6, centre (266 - 272) / 2 = -3.
        const int start = std::max(y1, f), end = std::min(std::max(y2, f), l);
        if (end <= start) {
            visible = top = cut = centre = 0;
        } else {
            visible = end - start;
            top = start - f;
            cut = y1 < f ? f - y1 : 0;
            const int16_t sum = (int16_t)(start + end - (pal ? 326 : 272));
            centre = sum / 2;
        }
    }
    if (vres) {
        visible *= 2, F *= 2, top *= 2, cut *= 2;
        centre <<= 1;
    }
    if (!d.depth24) {
        visible = std::min(visible, 512);
        d.visible_height = visible;
        d.frame_height = visible;
        d.depth24_top = 0;
        d.depth24_cut = 0;
    } else {
        d.frame_height = F;
        top = std::min(top, F);
        d.depth24_top = top;
        // Keeps top plus visible height within the field, so a 24-bit picture never runs past
        // frame_height.
        d.visible_height = top < F ? std::min(visible, F - top) : 0;
        d.depth24_cut = cut;
    }
    d.v_center_offset = centre;
    *out = d;
}

void gpu_display_pixel_rgb_in(const uint16_t *image, const GpuDisplayInfo *info, int x, int y,
                              uint8_t *r, uint8_t *g, uint8_t *b)
{
    uint8_t rr = 0, gg = 0, bb = 0;
    const int line = (info->y + y) & 511;
    if (!info->depth24) {
        const uint16_t p = image[(size_t)line * GPU_VRAM_WIDTH + ((info->x + x) & 1023)];
        if (const ColorLut *lut = screen_lut()) {
            color_lut_map555(lut, p, &rr, &gg, &bb);
        } else {
            rr = (uint8_t)((p & 31) << 3);
            gg = (uint8_t)(((p >> 5) & 31) << 3);
            bb = (uint8_t)(((p >> 10) & 31) << 3);
        }
    } else {
        const auto *bytes = reinterpret_cast<const uint8_t *>(image + (size_t)line * GPU_VRAM_WIDTH);
        // The origin counts 2-byte VRAM pixels but each displayed pixel takes 3 bytes: origin 16,
        // x 10 gives byte 62. Unlike the 15-bit path, columns past the row's 2048 bytes read black
        // instead of wrapping.
        const int c = 3 * x + 2 * (info->x & 1023);
        if (c >= 0 && c + 2 < 2048) {
            rr = bytes[c], gg = bytes[c + 1], bb = bytes[c + 2];
        }
    }
    if (r) *r = rr;
    if (g) *g = gg;
    if (b) *b = bb;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g,
                           uint8_t *b)
{
    gpu_display_pixel_rgb_in(vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y)
{
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, uint32_t *out, int count)
{
    if (!out || count <= 0) return;
    const auto *bytes =
        reinterpret_cast<const uint8_t *>(vram + (size_t)((info->y + row) & 511) * GPU_VRAM_WIDTH);
    const int start = 2 * (info->x & 1023);
    int n = 0;
    // Counts the pixels whose 3 bytes all fit in the row: from byte 0, 2045 / 3 + 1 = 682. The
    // guard is needed because at start 2046 the division truncates to 0 and would still admit one
    // pixel.
    if (start < 2046) n = std::min(count, (2045 - start) / 3 + 1);
    for (int i = 0; i < n; ++i) {
        const uint8_t *p = bytes + start + 3 * i;
        out[i] = 0xFF000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    // The remainder is opaque black, so all count entries are written.
    for (int i = n; i < count; ++i) out[i] = 0xFF000000u;
}

int gpu_depth24_rgb_limit(int x, int count)
{
    if (count == 0 || !display_depth) return count;
    if (s_d24_upload_x1 == 0) return 0;
    const int xs = x & 1023;
    // Bytes uploaded to the right of x. An edge of 480 with x 0 gives 960 bytes, so at most 320
    // whole pixels may be shown.
    const int d = 2 * (s_d24_upload_x1 - xs);
    if (xs < s_d24_upload_x1 && d > 3) return std::min(d / 3, count);
    return 0;
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

// Each call that returns 1 uses up one step of the hold, so it is not a plain query.
int gpu_depth24_present_hold_tick(void)
{
    if (s_d24_present_hold > 0) {
        --s_d24_present_hold;
        return 1;
    }
    return 0;
}

// Ends the hold at once, which also lets display_note_upload count uploads again; the span itself
// is kept.
void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = 0; }

int gpu_display_is_depth24(void) { return display_depth ? 1 : 0; }

void gpu_set_screen_kind(int kind)
{
    if (kind < 0 || kind > 3) kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        // Only marks the table stale; the next 15-bit pixel read destroys and rebuilds it.
        s_screen_lut_init = 0;
    }
}

void gpu_get_crtc_debug(uint32_t *x1, uint32_t *x2, uint32_t *y1, uint32_t *y2, uint32_t *h1,
                        uint32_t *h2)
{
    if (x1) *x1 = h_display_x1;
    if (x2) *x2 = h_display_x2;
    if (y1) *y1 = v_display_y1;
    if (y2) *y2 = v_display_y2;
    if (h1) *h1 = hres1;
    if (h2) *h2 = hres2;
}

} // extern "C"
