// A seeded sweep of random primitives through the software rasteriser: every primitive kind
// (flat, gouraud, textured and shaded-textured triangles with 4-, 8- and 15-bit textures, plain and
// scaled sprites, lines, fills, copies) mixed with every drawing mode (semi-transparency off and
// its four blends, mask set and test, texture windows, raw and modulated texels, draw areas,
// perspective and sub-pixel triangle data), with and without bilinear filtering, at internal
// scales 1 and 2 and into a wide surface. Textures, CLUTs and targets overlap at random, so
// primitives also draw over the texels and CLUT entries they read.
//
// The expected digests are those of the rasteriser as it was when the sweep was written: the
// pixels it makes are the reference, and any change to how spans are set up or texels fetched
// must leave every one of them as it was.

#include "gpu/sw_raster.h"
#include "tests/support/seeded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Rng = vtest::SplitMix;
using vtest::fnv1a;

struct SweepCase {
    const char *name;
    uint64_t seed;
    int scale;
    bool filter;
    bool wide;
    // Digests of VRAM (raw words), of the shadow buffer at the scale (as displayed) and of the
    // wide surface (as dumped); 0 where the case has none.
    uint64_t vram, shadow, wide_surface;
    // Small triangles (spans of a few to a few dozen pixels, where each span's set-up weighs most),
    // five times as many primitives.
    bool small = false;
};

class RasterSweep : public ::testing::TestWithParam<SweepCase> {};

constexpr int kPrimitives = 600;

// The case draws small triangles.
bool g_small = false;

// A random coordinate around the 1024 x 512 image, partly outside it.
int rx(Rng &r) { return r.range(-48, 1060); }
int ry(Rng &r) { return r.range(-48, 540); }

void random_state(Rng &r)
{
    sw_set_semi_transparency(r.chance(40), r.range(0, 3));
    sw_set_mask_bits(r.chance(25), r.chance(25));
    sw_set_texture_window(r.chance(25) ? r.next() & 0xFFFFFu : 0);
    sw_set_color_modulation(r.range(0, 255), r.range(0, 255), r.range(0, 255), r.chance(20));
    if (r.chance(20)) {
        const int x1 = r.range(0, 1023), y1 = r.range(0, 511);
        sw_set_draw_area(x1, y1, r.range(x1, 1023), r.range(y1, 511));
    } else if (r.chance(30)) {
        sw_set_draw_area(0, 0, 1023, 511);
    }
}

// A texture page and CLUT, the CLUT now and then inside the area the primitive draws on.
void random_texture(Rng &r, int near_x, int near_y, uint16_t *clut_x, uint16_t *clut_y, uint16_t *page)
{
    const int depth = r.range(0, 3);
    *page = uint16_t(r.range(0, 15) | r.range(0, 1) << 4 | r.range(0, 3) << 5 | depth << 7);
    if (r.chance(25)) {
        *clut_x = uint16_t((near_x < 0 ? 0 : near_x > 1008 ? 1008 : near_x) & ~15);
        *clut_y = uint16_t(near_y < 0 ? 0 : near_y > 511 ? 511 : near_y);
    } else {
        *clut_x = uint16_t(r.range(0, 63) * 16);
        *clut_y = uint16_t(r.range(0, 511));
    }
}

void random_triangle(Rng &r, int kind, bool sub_pixel)
{
    const int cx = rx(r), cy = ry(r), span = g_small ? 24 : r.chance(15) ? 400 : 96;
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = cx + r.range(-span, span);
        y[i] = cy + r.range(-span / 2, span / 2);
        u[i] = r.range(0, 255);
        v[i] = r.range(0, 255);
        c[i] = r.next() & 0xFFFFFFu;
    }
    if (sub_pixel && r.chance(40)) {
        // Sub-pixel positions near the integer ones (16.16), used by the shadow and wide targets.
        int32_t p[6];
        for (int i = 0; i < 3; ++i) {
            p[2 * i] = x[i] * 65536 + r.range(-32768, 32767);
            p[2 * i + 1] = y[i] * 65536 + r.range(-32768, 32767);
        }
        sw_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    }
    if (kind >= 2 && r.chance(30)) {
        const float q0 = 0.2f + float(r.range(0, 380)) / 100.0f, q1 = 0.2f + float(r.range(0, 380)) / 100.0f,
                    q2 = 0.2f + float(r.range(0, 380)) / 100.0f;
        sw_set_perspective_triangle(1, q0, q1, q2);
    }
    uint16_t clut_x, clut_y, page;
    random_texture(r, cx, cy, &clut_x, &clut_y, &page);
    auto c555 = [](uint32_t c) { return uint16_t((c & 0xF8) >> 3 | (c & 0xF800) >> 6 | (c & 0xF80000) >> 9); };
    switch (kind) {
    case 0:
        sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c555(c[0]));
        break;
    case 1:
        sw_draw_gouraud_triangle(x[0], y[0], c555(c[0]), x[1], y[1], c555(c[1]), x[2], y[2], c555(c[2]));
        break;
    case 2:
        sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x,
                                  clut_y, page);
        break;
    default:
        sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2],
                                         u[2], v[2], c[2], clut_x, clut_y, page, r.chance(20));
        break;
    }
}

void random_primitive(Rng &r, bool sub_pixel)
{
    const int kind = r.range(0, 99);
    if (kind < 45) {
        // Triangles, textured ones most often (as in a 3D frame).
        random_triangle(r, kind < 5 ? 0 : kind < 12 ? 1 : kind < 28 ? 2 : 3, sub_pixel);
        return;
    }
    const int x = rx(r), y = ry(r), w = r.range(0, r.chance(10) ? 300 : 64), h = r.range(0, r.chance(10) ? 200 : 64);
    uint16_t clut_x, clut_y, page;
    random_texture(r, x, y, &clut_x, &clut_y, &page);
    const uint16_t colour = uint16_t(r.next());
    if (kind < 55) {
        sw_draw_flat_rect(x, y, w, h, colour);
    } else if (kind < 72) {
        sw_draw_textured_rect(x, y, w, h, r.range(0, 255), r.range(0, 255), clut_x, clut_y, page);
    } else if (kind < 80) {
        const int u0 = r.range(0, 255), v0 = r.range(0, 255);
        sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u0 + r.range(-64, 128), v0 + r.range(-64, 128), clut_x,
                                     clut_y, page);
    } else if (kind < 86) {
        sw_draw_line(x, y, x + r.range(-200, 200), y + r.range(-120, 120), colour);
    } else if (kind < 92) {
        sw_draw_shaded_line(x, y, colour, x + r.range(-200, 200), y + r.range(-120, 120), uint16_t(r.next()));
    } else if (kind < 95) {
        sw_fill_rect(x, y, w, h, colour);
    } else if (kind < 98) {
        sw_copy_rect(rx(r), ry(r), x, y, w, h);
    } else {
        sw_vram_write(x, y, colour);
    }
}

TEST_P(RasterSweep, GivesTheSamePixelsAsTheReference)
{
    const SweepCase &c = GetParam();
    Rng r{c.seed};
    // VRAM of random words: texels, CLUT entries and mask bits everywhere, a few transparent.
    std::vector<uint16_t> vram(1024 * 512);
    for (uint16_t &w : vram) w = r.chance(6) ? 0 : uint16_t(r.next());
    sw_renderer_init(vram.data());
    sw_renderer_set_scale(c.scale);
    if (c.scale > 1) sw_vram_transfer_in(0, 0, 1024, 512, vram.data()); // the shadow starts as VRAM
    sw_set_texture_filter(c.filter);
    sw_wide_configure(0, 0); // no wide surface left from before
    sw_wide_set_view(0, 0, 0, 0);
    if (c.wide) {
        sw_wide_configure(432, 56);
        sw_wide_set_target(0);
        sw_wide_clear(0, 0, 512, 0x1234);
    }
    g_small = c.small;
    for (int i = 0; i < (c.small ? 5 * kPrimitives : kPrimitives); ++i) {
        random_state(r);
        random_primitive(r, c.scale > 1 || c.wide);
    }

    const uint64_t vram_digest = fnv1a(vram.data(), vram.size() * 2);
    uint64_t shadow_digest = 0, wide_digest = 0;
    if (c.scale > 1) {
        std::vector<uint32_t> hires(size_t(1024 * c.scale) * 512 * c.scale);
        ASSERT_EQ(sw_render_display_hires(hires.data(), 1024 * c.scale * 4, 0, 0, 1024, 512), int(hires.size()));
        shadow_digest = fnv1a(hires.data(), hires.size() * 4);
    }
    if (c.wide) {
        std::vector<uint32_t> surface(size_t(432 * c.scale) * 512 * c.scale);
        int32_t w = 0, h = 0;
        ASSERT_EQ(sw_wide_dump_full(surface.data(), int(surface.size()), &w, &h, 0), int(surface.size()));
        wide_digest = fnv1a(surface.data(), surface.size() * 4);
    }
    EXPECT_EQ(vram_digest, c.vram) << std::hex << "VRAM digest 0x" << vram_digest;
    EXPECT_EQ(shadow_digest, c.shadow) << std::hex << "shadow digest 0x" << shadow_digest;
    EXPECT_EQ(wide_digest, c.wide_surface) << std::hex << "wide surface digest 0x" << wide_digest;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RasterSweep,
    ::testing::Values(
        SweepCase{"Scale1", 0x5EED0001u, 1, false, false, 0x4AA49FF604586D2Full, 0, 0},
        SweepCase{"Scale1Filtered", 0x5EED0002u, 1, true, false, 0xA39858081E6B3019ull, 0, 0},
        SweepCase{"Scale2", 0x5EED0003u, 2, false, false, 0x2A32B5686093E096ull, 0x2DD941BF12FCA855ull, 0},
        SweepCase{"Scale2Filtered", 0x5EED0004u, 2, true, false, 0x8B28D9CBF6E6EEB4ull, 0xD203066A0EB813CEull, 0},
        SweepCase{"WideSurface", 0x5EED0005u, 1, false, true, 0xA2C835F4F85C0D65ull, 0, 0xFC4C8C002E41B870ull},
        SweepCase{"WideSurfaceScale2", 0x5EED0006u, 2, false, true, 0xD00C8113026932AEull, 0x4927A8D7581EF806ull,
                  0x6FD98BB0C667DE8Dull},
        SweepCase{"SmallTriangles", 0x5EED0007u, 1, false, false, 0x4D41D683116E9358ull, 0, 0, true},
        SweepCase{"SmallTrianglesScale2", 0x5EED0008u, 2, false, false, 0xB8533BED88B6E59Bull, 0xFE203DFF79B6DF03ull,
                  0, true}),
    [](const ::testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

} // namespace
