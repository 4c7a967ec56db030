// State the two halves of the software rasteriser share: the drawing half (sw_raster.cpp) draws
// into the shadow buffer and the wide surfaces that the output half (sw_output.cpp) owns, sizes
// and converts. Private to those two files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swr {

// Where a primitive is drawn: the VRAM image, the shadow buffer or a wide surface.
struct RasterTarget {
    uint16_t *pixels;
    int width, height; // the row stride is width
    int scale;
    int clip_x1, clip_y1, clip_x2, clip_y2; // inclusive
    bool is_vram;      // pixel writes mark dirty rows
};

// Shadow buffer (absent at scale 1).
extern int g_scale;
extern uint16_t *g_hr;
extern int g_hr_w, g_hr_h;

// Wide surfaces: four slots of (W*s) x (512*s) words, each for one display buffer base.
extern int g_wide_w, g_wide_off;
extern uint16_t *g_wide_surf[4];
extern int g_wide_base[4];
extern uint16_t *g_wide_cur;
extern int g_wide_cur_base;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;

// The surface of a display buffer base, allocated on first use; null when none can be had.
uint16_t *wide_surf_for(int base);
// Free every wide surface and clear the target.
void wide_release_all();

// Replicate one VRAM word into its s x s block of the shadow buffer.
inline void hr_put_replicated(int x, int y, uint16_t value)
{
    if (!g_hr) return;
    const int s = g_scale;
    uint16_t *p = g_hr + (size_t)(y * s) * g_hr_w + (size_t)x * s;
    for (int i = 0; i < s; ++i, p += g_hr_w)
        for (int j = 0; j < s; ++j) p[j] = value;
}

} // namespace swr
