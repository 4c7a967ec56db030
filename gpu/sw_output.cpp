// Software rasteriser, output half: the internal scale with its shadow buffer, the wide surfaces,
// and the conversion of VRAM, shadow and wide areas into ARGB8888 rows.
//
// The shadow buffer holds every primitive drawn since the last scale change at 2 to 4 times the
// native resolution (the drawing half in sw_raster.cpp draws into it); fills, copies, single
// writes and transfers replicate their words into it, and a whole-VRAM transfer rebuilds it.
// Up to four wide surfaces, one per display buffer, hold the margins of a native-wide picture.
// Surfaces are never evicted: only a width or scale change frees them.
//
// All conversions here read 15-bit pixels; the 24-bit display mode is converted by the GPU core.
// Same threading as the drawing half: one thread at a time, no locks.

#include "gpu/sw_internal.h"
#include "gpu/sw_raster.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace swr {

int g_scale = 1;
uint16_t *g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;

int g_wide_w = 0, g_wide_off = 0;
uint16_t *g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
int g_wide_base[4] = {-1, -1, -1, -1};
uint16_t *g_wide_cur = nullptr;
int g_wide_cur_base = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;

void wide_release_all()
{
    for (int i = 0; i < 4; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

uint16_t *wide_surf_for(int base)
{
    for (int i = 0; i < 4; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; ++i) {
        if (g_wide_base[i] != -1) continue;
        const size_t words = (size_t)g_wide_w * g_scale * 512 * g_scale;
        auto *p = static_cast<uint16_t *>(std::calloc(words, sizeof(uint16_t)));
        if (!p) return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = base;
        return p;
    }
    return nullptr;
}

} // namespace swr

namespace {

inline uint32_t argb(uint16_t p)
{
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) |
           ((b << 3) | (b >> 2));
}

inline uint32_t *row_at(uint32_t *dst, int pitch_bytes, int i)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + (ptrdiff_t)i * pitch_bytes);
}

// The wide surface of a base without allocating one.
uint16_t *existing_surface(int base)
{
    for (int i = 0; i < 4; ++i)
        if (swr::g_wide_surf[i] && swr::g_wide_base[i] == base) return swr::g_wide_surf[i];
    return nullptr;
}

inline int wrap(int v, int n) { return ((v % n) + n) % n; }

} // namespace

using namespace swr;

extern "C" {

uint32_t sw_argb_from_555(uint16_t p) { return argb(p); }

void sw_renderer_set_scale(int scale)
{
    std::free(g_hr);
    g_hr = nullptr;
    wide_release_all();
    g_scale = std::clamp(scale, 1, 4);
    g_hr_w = 1024, g_hr_h = 512;
    if (scale >= 2) {
        auto *p = static_cast<uint16_t *>(
            std::calloc((size_t)1024 * g_scale * 512 * g_scale, sizeof(uint16_t)));
        if (p) {
            g_hr = p;
            g_hr_w = 1024 * g_scale;
            g_hr_h = 512 * g_scale;
        } else {
            g_scale = 1;
        }
    }
}

int sw_renderer_scale(void) { return g_scale; }

int sw_render_display(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h)
{
    if (!dst || w <= 0 || h <= 0) return 0;
    for (int i = 0; i < h; ++i) {
        uint16_t line[1024];
        const int n = std::min(w, 1024);
        sw_vram_transfer_out(x, y + i, n, 1, line);
        uint32_t *out = row_at(dst, pitch_bytes, i);
        for (int j = 0; j < w; ++j) out[j] = argb(line[j % 1024]);
    }
    return w * h;
}

int sw_render_display_hires(uint32_t *dst, int pitch_bytes, int x, int y, int w, int h)
{
    if (!g_hr || g_scale <= 1) return sw_render_display(dst, pitch_bytes, x, y, w, h);
    if (!dst || w <= 0 || h <= 0) return 0;
    const int s = g_scale;
    const int ow = w * s, oh = h * s;
    for (int i = 0; i < oh; ++i) {
        const uint16_t *src = g_hr + (size_t)wrap(y * s + i, g_hr_h) * g_hr_w;
        uint32_t *out = row_at(dst, pitch_bytes, i);
        const int base = wrap(x * s, g_hr_w);
        for (int j = 0; j < ow; ++j) out[j] = argb(src[(base + j) % g_hr_w]);
    }
    return ow * oh;
}

void sw_wide_configure(int width, int offset)
{
    if (width > 0 && width == g_wide_w) {
        g_wide_off = offset;
        return;
    }
    wide_release_all();
    if (width > 0) {
        g_wide_w = width;
        g_wide_off = offset;
    } else {
        g_wide_w = 0;
        g_wide_off = 0;
    }
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    view_enabled = enabled;
    view_shift = enabled ? shift : 0;
    view_pad_left = enabled ? pad_left : 0;
    view_pad_right = enabled ? pad_right : 0;
}

void sw_wide_set_target(int base)
{
    g_wide_cur = wide_surf_for(base);
    g_wide_cur_base = base;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

namespace {
void wide_fill_rows(uint16_t *surf, int y, int h, int x0, int x1, uint16_t colour)
{
    const int s = g_scale, W = g_wide_w * s;
    const int r0 = std::max(0, y * s), r1 = std::min((y + h) * s, 512 * s);
    x0 = std::max(0, x0), x1 = std::min(x1, W);
    if (x0 >= x1) return;
    for (int r = r0; r < r1; ++r) std::fill(surf + (size_t)r * W + x0, surf + (size_t)r * W + x1, colour);
}
} // namespace

void sw_wide_clear(int base, int y, int h, uint16_t colour)
{
    uint16_t *surf = wide_surf_for(base);
    if (!surf) return;
    wide_fill_rows(surf, y, h, 0, g_wide_w * g_scale, colour);
}

void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags)
{
    const int s = g_scale, offs = g_wide_off * s, W = g_wide_w * s;
    if (offs <= 0 || 2 * offs >= W) return;
    uint16_t *surf = wide_surf_for(base);
    if (!surf) return;
    if (flags & 1) wide_fill_rows(surf, y, h, 0, offs, colour);
    if (flags & 2) wide_fill_rows(surf, y, h, W - offs, W, colour);
}

int sw_render_wide_display(uint32_t *dst, int pitch_bytes, int base, int y, int h)
{
    const uint16_t *surf = existing_surface(base);
    if (!surf || !dst || h <= 0) return 0;
    const int s = g_scale, W = g_wide_w * s, H = 512 * s;
    for (int i = 0; i < h * s; ++i) {
        const int r = std::clamp(y * s + i, 0, H - 1);
        const uint16_t *src = surf + (size_t)r * W;
        uint32_t *out = row_at(dst, pitch_bytes, i);
        for (int j = 0; j < W; ++j) out[j] = argb(src[j]);
    }
    return W * h * s;
}

int sw_wide_dump_full(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h, int base)
{
    const uint16_t *surf = existing_surface(base);
    const int s = g_scale;
    const long long need = (long long)g_wide_w * s * 512 * s;
    if (!surf || !dst || capacity < need) return 0;
    for (long long i = 0; i < need; ++i) dst[i] = argb(surf[i]);
    if (out_w) *out_w = g_wide_w * s;
    if (out_h) *out_h = 512 * s;
    return (int)need;
}

int sw_wide_width(void) { return g_wide_w; }

} // extern "C"
