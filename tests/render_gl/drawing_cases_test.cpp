// Drawing cases on both backends: each case sends the same GP0 commands to the GPU core on the
// software rasteriser and on the OpenGL renderer at internal scales 1, 2 and 4, and the VRAM the
// CPU then reads must agree. Fills, copies, uploads and read-backs must match exactly; triangles,
// lines, rectangles and blends by the rule of tests/support/picture_rule.h (a 5-bit step per channel, coverage apart
// only on edges). While the OpenGL renderer draws, the software rasteriser draws nothing.
//
// The textures are uploaded through the GPU (CPU-to-VRAM transfers) with detail in every texel:
// CLUT indices from a hash of the texel position, CLUT entries of distinct colours, some with the
// STP bit and one (index 0) transparent, so a wrong texel, palette entry or depth shows at once.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/picture_rule.h"

#include "gpu/sw_raster.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace gputest;

// Texture pages of the cases: 4-bit at x 512, 8-bit at x 576, 15-bit at x 640 (all at y 0).
constexpr int kPage4 = 8, kPage8 = 9, kPage15 = 10;
constexpr int kClut4X = 512, kClut4Y = 480, kClut8X = 512, kClut8Y = 481;

uint32_t hash(uint32_t x) { return (x * 2654435761u) ^ (x >> 13); }

// A CLUT entry: a distinct colour per index, STP on every fourth, index 0 transparent.
uint16_t clut_entry(int i)
{
    if (i == 0) return 0;
    const uint16_t c = uint16_t(((i * 7) & 31) | (((i * 13 + 5) & 31) << 5) | (((i * 3 + 11) & 31) << 10));
    return uint16_t(c | ((i % 4 == 1) ? 0x8000 : 0) | (c == 0 ? 1 : 0));
}

void upload_textures()
{
    std::vector<uint16_t> clut4(16), clut8(256);
    for (int i = 0; i < 16; ++i) clut4[size_t(i)] = clut_entry(i);
    for (int i = 0; i < 256; ++i) clut8[size_t(i)] = clut_entry(i);
    upload(kClut4X, kClut4Y, 16, 1, clut4);
    upload(kClut8X, kClut8Y, 256, 1, clut8);
    // 4-bit: 64 x 64 texels in 16 x 64 words; 8-bit: 64 x 64 texels in 32 x 64 words.
    std::vector<uint16_t> t4(16 * 64), t8(32 * 64), t15(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            for (int n = 0; n < 4; ++n) word |= uint16_t((hash(uint32_t(y * 64 + w * 4 + n)) & 15) << (4 * n));
            t4[size_t(y * 16 + w)] = word;
        }
    for (int y = 0; y < 64; ++y)
        for (int w = 0; w < 32; ++w)
            t8[size_t(y * 32 + w)] = uint16_t((hash(uint32_t(y * 64 + w * 2)) & 255) |
                                              ((hash(uint32_t(y * 64 + w * 2 + 1)) & 255) << 8));
    for (int i = 0; i < 64 * 64; ++i) t15[size_t(i)] = clut_entry(int(hash(uint32_t(i + 7)) & 255));
    upload(kPage4 * 64, 0, 16, 64, t4);
    upload(kPage8 * 64, 0, 32, 64, t8);
    upload(kPage15 * 64, 0, 64, 64, t15);
}

void background()
{
    draw_area(0, 0, 1023, 511);
    draw_offset(0, 0);
    gp0({cmd(0x02, 4, 8, 20), xy(0, 0), (256u << 16) | 384u});
}

void tri(uint32_t op, int x0, int y0, int x1, int y1, int x2, int y2, int r, int g, int b)
{
    gp0({cmd(uint8_t(op), r, g, b), xy(x0, y0), xy(x1, y1), xy(x2, y2)});
}

void textured_tri(bool semi, int page, int depth, int clut_x, int clut_y, int x0, int y0, int u0, int v0, int x1,
                  int y1, int u1, int v1, int x2, int y2, int u2, int v2, int mode = 0)
{
    gp0({cmd(semi ? 0x26 : 0x24, 16, 16, 16), xy(x0, y0), uv(u0, v0, clut(clut_x, clut_y)), xy(x1, y1),
         uv(u1, v1, tpage(page, 0, mode, depth)), xy(x2, y2), uv(u2, v2)});
}

void sprite(bool raw, bool semi, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int r = 16,
            int g = 16, int b = 16)
{
    const uint8_t op = uint8_t(0x64 | (semi ? 2 : 0) | (raw ? 1 : 0));
    gp0({cmd(op, r, g, b), xy(x, y), uv(u, v, clut(clut_x, clut_y)), (uint32_t(h) << 16) | uint32_t(w)});
}

void texpage(int page, int mode, int depth, bool dither = false)
{
    gp0({0xE1000000u | tpage(page, 0, mode, depth) | (dither ? 0x200u : 0u)});
}

// --- The cases ---

void flat_triangles()
{
    tri(0x20, 10, 10, 120, 30, 40, 110, 31, 0, 0);
    tri(0x20, 200, 5, 150, 90, 290, 70, 0, 31, 8);
    tri(0x20, 20, 200, 100, 120, 110, 240, 31, 31, 31);
    gp0({cmd(0x28, 10, 20, 31), xy(160, 120), xy(250, 130), xy(150, 200), xy(260, 230)}); // quad
}

void gouraud(bool dither)
{
    texpage(0, 0, 0, dither);
    gp0({cmd(0x30, 31, 0, 0), xy(10, 10), col(0, 31, 0), xy(150, 40), col(0, 0, 31), xy(60, 170)});
    gp0({cmd(0x38, 31, 31, 0), xy(170, 20), col(0, 31, 31), xy(300, 30), col(31, 0, 31), xy(160, 200),
         col(4, 8, 12), xy(320, 220)});
}
void gouraud_plain() { gouraud(false); }
void gouraud_dithered() { gouraud(true); }

void flat_rects()
{
    gp0({cmd(0x60, 31, 16, 0), xy(5, 7), (33u << 16) | 61u});
    gp0({cmd(0x68, 0, 31, 31), xy(100, 100)});                                 // 1 x 1
    gp0({cmd(0x78, 20, 0, 31), xy(120, 90)});                                  // 16 x 16
    gp0({cmd(0x60, 9, 9, 9), xy(300, 200), (100u << 16) | 200u});              // clipped by the area below
    draw_area(0, 0, 350, 250);
    gp0({cmd(0x60, 30, 2, 9), xy(300, 200), (100u << 16) | 200u});
}

void lines()
{
    gp0({cmd(0x40, 31, 31, 0), xy(10, 10), xy(200, 60)});
    gp0({cmd(0x40, 0, 31, 0), xy(20, 200), xy(40, 20)});
    gp0({cmd(0x40, 31, 0, 31), xy(250, 100), xy(100, 100)});
    gp0({cmd(0x50, 31, 0, 0), xy(30, 240), col(0, 0, 31), xy(330, 150)});
    gp0({cmd(0x48, 20, 20, 31), xy(300, 10), xy(350, 80), xy(260, 120), 0x55555555u}); // polyline
}

void textured(int depth)
{
    upload_textures();
    const int page = depth == 0 ? kPage4 : (depth == 1 ? kPage8 : kPage15);
    const int cx = depth == 0 ? kClut4X : kClut8X, cy = depth == 0 ? kClut4Y : kClut8Y;
    texpage(page, 0, depth);
    sprite(true, false, 10, 10, 64, 64, 0, 0, cx, cy);
    sprite(false, false, 90, 10, 48, 40, 8, 12, cx, cy, 24, 12, 30);
    textured_tri(false, page, depth, cx, cy, 10, 100, 0, 0, 120, 110, 63, 4, 30, 220, 10, 63);
    textured_tri(false, page, depth, cx, cy, 200, 20, 0, 0, 328, 20, 63, 0, 200, 148, 0, 63); // 2x magnified
    textured_tri(false, page, depth, cx, cy, 328, 20, 63, 0, 200, 148, 0, 63, 328, 148, 63, 63);
}
void textured4() { textured(0); }
void textured8() { textured(1); }
void textured15() { textured(2); }

// Sprites with E1's x flip, y flip and both, in each depth, raw and modulated, of every size kind.
void flipped_sprites()
{
    upload_textures();
    const int pages[3] = {kPage4, kPage8, kPage15};
    for (int depth = 0; depth < 3; ++depth) {
        const int cx = depth == 0 ? kClut4X : kClut8X, cy = depth == 0 ? kClut4Y : kClut8Y;
        for (uint32_t flips = 1; flips < 4; ++flips) {
            gp0({0xE1000000u | tpage(pages[depth], 0, 0, depth) | flips << 12});
            const int x = 10 + int(flips - 1) * 100, y = 10 + depth * 80;
            sprite(true, false, x, y, 48, 40, 50, 45, cx, cy);
            sprite(false, false, x + 52, y, 20, 30, 63, 12, cx, cy, 24, 12, 30);
            gp0({cmd(0x7D), xy(x + 52, y + 40), uv(20, 30, clut(cx, cy))}); // 16 x 16
            gp0({cmd(0x75), xy(x + 72, y + 40), uv(9, 9, clut(cx, cy))});   // 8 x 8
        }
    }
    gp0({0xE1000000u});
}

void shaded_textured()
{
    upload_textures();
    texpage(kPage8, 0, 1);
    gp0({cmd(0x34, 31, 16, 8), xy(10, 10), uv(0, 0, clut(kClut8X, kClut8Y)), col(8, 16, 31), xy(150, 30),
         uv(63, 0, tpage(kPage8, 0, 0, 1)), col(16, 31, 16), xy(40, 160), uv(0, 63)});
}

void modulated_textured()
{
    upload_textures();
    gp0({cmd(0x2C, 8, 24, 16), xy(180, 20), uv(0, 0, clut(kClut4X, kClut4Y)), xy(260, 20),
         uv(63, 0, tpage(kPage4, 0, 0, 0)), xy(180, 100), uv(0, 63), xy(260, 100), uv(63, 63)});
    texpage(kPage15, 0, 2);
    sprite(false, false, 10, 120, 64, 64, 0, 0, 0, 0, 31, 4, 20);
}

void texture_window()
{
    upload_textures();
    texpage(kPage15, 0, 2);
    // Mask 3 (24 texels) with offset 2 in x, mask 1 with offset 1 in y.
    gp0({0xE2000000u | (1u << 15) | (2u << 10) | (1u << 5) | 3u});
    sprite(true, false, 10, 10, 96, 64, 0, 0, 0, 0);
    textured_tri(false, kPage15, 2, 0, 0, 120, 10, 0, 0, 240, 30, 63, 10, 140, 120, 20, 63);
    gp0({0xE2000000u});
}

void semi_flat()
{
    for (int mode = 0; mode < 4; ++mode) {
        texpage(0, mode, 0);
        const int x = 10 + mode * 80;
        tri(0x22, x, 10, x + 70, 20, x + 10, 120, 31, 20, 10);
        gp0({cmd(0x62, 6, 24, 31), xy(x, 130), (60u << 16) | 60u});
        gp0({cmd(0x42, 31, 31, 31), xy(x, 200), xy(x + 70, 240)});
    }
}

void semi_textured()
{
    upload_textures();
    for (int mode = 0; mode < 4; ++mode) {
        const int x = 10 + mode * 80;
        texpage(kPage8, mode, 1);
        sprite(false, true, x, 10, 64, 64, 0, 0, kClut8X, kClut8Y);
        textured_tri(true, kPage4, 0, kClut4X, kClut4Y, x, 90, 0, 0, x + 70, 100, 63, 0, x + 20, 200, 10, 63, mode);
    }
}

void mask_bits()
{
    upload_textures();
    // Half the background carries the mask bit.
    std::vector<uint16_t> masked(128 * 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            masked[size_t(y * 128 + x)] = uint16_t(((x / 8 + y / 8) & 1) ? 0x8000 | rgb(3, 20, 3) : rgb(20, 3, 3));
    upload(0, 0, 128, 128, masked);
    gp0({0xE6000002u}); // check
    tri(0x20, 0, 0, 127, 10, 20, 127, 31, 31, 0);
    gp0({cmd(0x60, 0, 31, 31), xy(64, 64), (60u << 16) | 60u});
    texpage(kPage8, 0, 1);
    sprite(true, false, 10, 70, 40, 40, 0, 0, kClut8X, kClut8Y);
    gp0({0xE6000001u}); // set
    tri(0x20, 150, 0, 250, 10, 160, 120, 0, 31, 0);
    sprite(true, false, 150, 130, 40, 40, 4, 4, kClut8X, kClut8Y);
    gp0({0xE6000003u}); // set and check: the set pixels above are now protected
    gp0({cmd(0x60, 31, 0, 0), xy(140, 0), (200u << 16) | 120u});
    // Copies carry the source's mask bit OR the set bit and honour the check.
    gp0({0x80000000u, xy(0, 0), xy(260, 0), (64u << 16) | 64u});
    gp0({0xE6000000u});
    gp0({0x80000000u, xy(64, 0), xy(260, 64), (64u << 16) | 64u});
}

// Texels with bit 15 drawn while mask checking is off set the mask bit without its stencil copy (an
// opaque sprite, and an additive one drawn in one blended pass); switching the check on rebuilds the
// stencil from the mask bits, so the rectangle drawn over them skips exactly those pixels. The
// texels are all alike (15-bit, bit 15 set), so a missed pixel is no mere texture detail.
void stale_mask_stencil()
{
    constexpr int kPageMasked = 11;
    upload(kPageMasked * 64, 0, 32, 32, std::vector<uint16_t>(32 * 32, uint16_t(0x8000 | rgb(20, 3, 3))));
    gp0({0xE6000000u});
    texpage(kPageMasked, 0, 2);
    sprite(true, false, 10, 10, 32, 32, 0, 0, 0, 0);
    texpage(kPageMasked, 1, 2);
    sprite(true, true, 150, 10, 32, 32, 0, 0, 0, 0);
    gp0({0xE6000002u}); // check
    gp0({cmd(0x60, 0, 31, 31), xy(0, 0), (100u << 16) | 260u});
    gp0({0xE6000000u});
}

void fills()
{
    gp0({cmd(0x02, 31, 0, 0), xy(16, 16), (40u << 16) | 100u});
    gp0({cmd(0x02, 0, 31, 0), xy(1008, 100), (20u << 16) | 40u}); // wraps to column 0
    gp0({cmd(0x02, 0, 0, 31), xy(200, 500), (30u << 16) | 32u});  // wraps to row 0
    gp0({0xE6000003u});                                            // fills ignore the mask state
    gp0({cmd(0x02, 9, 9, 9), xy(48, 32), (16u << 16) | 32u});
    gp0({0xE6000000u});
}

void copies()
{
    upload_textures();
    gp0({0x80000000u, xy(512, 0), xy(0, 0), (64u << 16) | 64u});
    gp0({0x80000000u, xy(0, 0), xy(8, 0), (64u << 16) | 64u});    // overlapping, to the right
    gp0({0x80000000u, xy(600, 10), xy(590, 6), (40u << 16) | 50u}); // overlapping, left and up
    gp0({0xE6000001u});
    gp0({0x80000000u, xy(640, 0), xy(100, 100), (32u << 16) | 32u});
    gp0({0xE6000000u});
}

// Writes the words of a GPU-to-CPU read of (x, y, w, h) into `out`.
void read_back(int x, int y, int w, int h, std::vector<uint32_t> &out)
{
    gp0({0xC0000000u, xy(x, y), (uint32_t(h) << 16) | uint32_t(w)});
    for (int i = 0; i < (w * h + 1) / 2; ++i) out.push_back(gpu_read_gpuread());
}

std::vector<uint32_t> g_read_words;

void uploads_and_read_backs()
{
    g_read_words.clear();
    upload_textures();
    // GPU drawing the CPU then reads.
    gp0({cmd(0x60, 31, 8, 0), xy(10, 10), (20u << 16) | 30u});
    gp0({cmd(0x02, 0, 16, 31), xy(32, 32), (8u << 16) | 16u});
    texpage(kPage15, 0, 2);
    sprite(true, false, 60, 10, 32, 32, 0, 0, 0, 0);
    read_back(8, 8, 90, 40, g_read_words);
    // A CPU upload over part of it, then a sprite that samples what the GPU drew and what the CPU
    // wrote (the texture page at x 0).
    std::vector<uint16_t> pixels(20 * 12);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(0x4210 + i * 37);
    upload(20, 14, 20, 12, pixels);
    texpage(0, 0, 2);
    sprite(true, false, 200, 100, 64, 48, 8, 8, 0, 0);
    read_back(190, 95, 80, 60, g_read_words);
    read_back(18, 12, 24, 16, g_read_words);
}

// exact: fills, copies, uploads and read-backs, which must match word for word. step: the colour
// tolerance of the rule, one 5-bit step. Shaded colours get two: the software rasteriser
// interpolates them along the edges and then the spans, truncating each delta towards zero, while
// the OpenGL renderer interpolates each pixel from the vertices; dithering (which only the OpenGL
// renderer does) and modulating a texture by a shaded colour widen that to three.
struct Case {
    const char *name;
    bool exact;
    void (*draw)();
    int step = 1;
};

const Case kCases[] = {
    {"FlatTriangles", false, flat_triangles},
    {"GouraudTriangles", false, gouraud_plain, 2},
    {"GouraudDithered", false, gouraud_dithered, 3},
    {"FlatRectangles", false, flat_rects},
    {"Lines", false, lines},
    {"Textured4BitClut", false, textured4},
    {"Textured8BitClut", false, textured8},
    {"Textured15Bit", false, textured15},
    {"FlippedSprites", false, flipped_sprites},
    {"ShadedTextures", false, shaded_textured, 3},
    {"ModulatedTextures", false, modulated_textured},
    {"TextureWindow", false, texture_window},
    {"SemiTransparentFlatEachMode", false, semi_flat},
    {"SemiTransparentTexturedEachMode", false, semi_textured},
    {"MaskBits", false, mask_bits},
    {"StaleMaskStencil", false, stale_mask_stencil},
    {"Fills", true, fills},
    {"Copies", true, copies},
    {"UploadsAndReadBacks", true, uploads_and_read_backs},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class DrawingCase : public ::testing::TestWithParam<Case> {};

TEST_P(DrawingCase, OpenGLAgreesWithTheSoftwareRasteriserAtScales1And2And4)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    const Case &c = GetParam();

    rig.start_software();
    background();
    c.draw();
    const std::vector<uint16_t> want = gltest::vram_now();
    const std::vector<uint32_t> want_words = g_read_words;
    // The case draws something beyond its background.
    int drawn = 0;
    for (size_t i = 0; i < want.size(); ++i) drawn += want[i] != 0 && want[i] != rgb(4, 8, 20);
    ASSERT_GT(drawn, 50);

    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE("internal scale " + std::to_string(scale));
        ASSERT_TRUE(rig.start_opengl(scale));
        ASSERT_EQ(gr_scale(), scale);
        const uint64_t software_draws = sw_draw_count();
        background();
        c.draw();
        const std::vector<uint16_t> got = gltest::vram_now();
        EXPECT_EQ(sw_draw_count(), software_draws);
        if (c.exact) {
            EXPECT_EQ(vtest::exact_mismatches(got, want, 1024), "");
            EXPECT_EQ(g_read_words, want_words);
        } else {
            EXPECT_EQ(vtest::rule_mismatches(got, want, 1024, 512, c.step), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawingCase, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The picture of a flipped sprite at the internal scale, on each renderer: at scale s its pixel
// (X, Y) shows texel (u - X / s, v - Y / s) along a flipped axis and (u + X / s, v + Y / s) along
// one that is not. The 16 x 16 texture (15-bit, at x 640) has a distinct colour in every texel,
// so a texel one off shows.
TEST(FlippedSprite, ReadsItsTexelsBackwardsAtScales1And2And4OnBothRenderers)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    auto texel = [](int u, int v) { return rgb(u + 1, v + 8, (3 * u + 5 * v) & 31); };
    std::vector<uint16_t> texture(16 * 16);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) texture[size_t(v * 16 + u)] = texel(u, v);
    struct Flip {
        uint32_t bits;
        int u, v;
    } flips[] = {{0, 2, 3}, {1, 13, 3}, {2, 2, 12}, {3, 13, 12}};
    constexpr int kW = 9, kH = 7, kX = 40, kY = 30;
    for (bool opengl : {false, true})
        for (int scale : {1, 2, 4}) {
            SCOPED_TRACE(std::string(opengl ? "OpenGL" : "software") + " at scale " + std::to_string(scale));
            if (opengl) {
                ASSERT_TRUE(rig.start_opengl(scale));
            } else {
                rig.start_software();
                sw_renderer_set_scale(scale);
            }
            gltest::show_display();
            upload(640, 0, 16, 16, texture);
            for (const Flip &f : flips) {
                gp0({0xE1000000u | tpage(10, 0, 0, 2) | f.bits << 12});
                sprite(true, false, kX, kY, kW, kH, f.u, f.v, 0, 0);
                std::vector<uint32_t> got(size_t(kW * kH * scale * scale));
                const int n = opengl ? gl_renderer_read_display_hires(kX, kY, kW, kH, got.data(), int(got.size()), nullptr,
                                                                      nullptr)
                                     : sw_render_display_hires(got.data(), kW * scale * 4, kX, kY, kW, kH);
                ASSERT_EQ(n, kW * kH * scale * scale);
                for (int Y = 0; Y < kH * scale; ++Y)
                    for (int X = 0; X < kW * scale; ++X) {
                        const int u = (f.bits & 1) ? f.u - X / scale : f.u + X / scale;
                        const int v = (f.bits & 2) ? f.v - Y / scale : f.v + Y / scale;
                        const uint16_t want = texel(u, v);
                        const uint32_t p = got[size_t(Y * kW * scale + X)];
                        const uint16_t seen = uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
                        ASSERT_EQ(seen, want) << "flips " << f.bits << " at (" << X << ", " << Y << ")";
                    }
            }
        }
}

} // namespace
