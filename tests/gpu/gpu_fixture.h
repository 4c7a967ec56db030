// Shared fixture of the GPU tests: a freshly reset GPU on the software backend, a full draw area,
// and small helpers to send GP0 words, build colours and vertices, and compare VRAM with
// pictures written out in the test.
#pragma once

#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace gputest {

// BGR555 colour from 5-bit channels.
constexpr uint16_t rgb(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }
inline int red(uint16_t c) { return c & 31; }
inline int green(uint16_t c) { return (c >> 5) & 31; }
inline int blue(uint16_t c) { return (c >> 10) & 31; }

// A command word: opcode with a 24-bit colour made from 5-bit channels (each channel << 3).
constexpr uint32_t cmd(uint8_t op, int r = 0, int g = 0, int b = 0)
{
    return (uint32_t)op << 24 | (uint32_t)(b << 3) << 16 | (uint32_t)(g << 3) << 8 | (uint32_t)(r << 3);
}
// A colour word of a gouraud vertex (5-bit channels).
constexpr uint32_t col(int r, int g, int b) { return cmd(0, r, g, b); }
// A vertex word.
constexpr uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }
// A texture word: u, v and the CLUT (first texture word) or texture page (second texture word).
constexpr uint32_t uv(int u, int v, uint32_t high = 0) { return high << 16 | (uint32_t)v << 8 | (uint32_t)u; }
constexpr uint32_t clut(int x, int y) { return (uint32_t)(y << 6 | (x / 16)); }
// Texture page attribute: x base in 64-pixel units, y base (0/1), blend mode, depth (0 4-bit,
// 1 8-bit, 2 15-bit).
constexpr uint32_t tpage(int x64, int y256, int mode, int depth)
{
    return (uint32_t)(x64 | y256 << 4 | mode << 5 | depth << 7);
}

inline uint16_t *vram() { return gpu_get_vram(); }
inline uint16_t px(int x, int y) { return vram()[(size_t)(y & 511) * 1024 + (x & 1023)]; }
inline void set_px(int x, int y, uint16_t v) { vram()[(size_t)(y & 511) * 1024 + (x & 1023)] = v; }

inline void gp0(std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) gpu_write_gp0(w);
}

inline void draw_area(int l, int t, int r, int b)
{
    gp0({0xE3000000u | (uint32_t)(t << 10 | l), 0xE4000000u | (uint32_t)(b << 10 | r)});
}
inline void draw_offset(int x, int y)
{
    gp0({0xE5000000u | ((uint32_t)(y & 0x7FF) << 11) | (uint32_t)(x & 0x7FF)});
}

// CPU-to-VRAM upload of w x h pixels given row by row.
inline void upload(int x, int y, int w, int h, const std::vector<uint16_t> &pixels)
{
    gp0({0xA0000000u, xy(x, y), (uint32_t)(h << 16 | w)});
    const size_t n = (size_t)w * h;
    for (size_t i = 0; i < n; i += 2) {
        const uint32_t lo = pixels[i], hi = i + 1 < n ? pixels[i + 1] : 0;
        gpu_write_gp0(lo | hi << 16);
    }
}

// Fill a VRAM rectangle directly (test set-up, not through the GPU).
inline void poke_rect(int x, int y, int w, int h, uint16_t v)
{
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) set_px(x + i, y + j, v);
}

// The VRAM region at (x, y) against a picture: each character of a row is one pixel, '#' the
// colour fg and '.' the colour bg. Reports every mismatch with its position.
inline ::testing::AssertionResult region_is(int x, int y, const std::vector<std::string> &rows,
                                            uint16_t fg, uint16_t bg)
{
    std::string errors;
    for (size_t j = 0; j < rows.size(); ++j)
        for (size_t i = 0; i < rows[j].size(); ++i) {
            const uint16_t want = rows[j][i] == '#' ? fg : bg;
            const uint16_t got = px(x + (int)i, y + (int)j);
            if (want != got)
                errors += " (" + std::to_string(x + i) + "," + std::to_string(y + j) + ")=" +
                          std::to_string(got) + " want " + std::to_string(want);
        }
    if (errors.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "mismatches:" << errors;
}

// A copy of a VRAM rectangle.
inline std::vector<uint16_t> grab(int x, int y, int w, int h)
{
    std::vector<uint16_t> out((size_t)w * h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out[(size_t)j * w + i] = px(x + i, y + j);
    return out;
}

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(0);
        sw_renderer_set_scale(1);
        sw_set_faithful_authority(0);
        sw_wide_configure(0, 0);
        gpu_vram_dirty_set_tracking(0);
        gpu_init();
        sw_set_texture_filter(0);
        draw_area(0, 0, 1023, 511);
        draw_offset(0, 0);
    }
};

} // namespace gputest
