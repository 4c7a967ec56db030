// Golden-VRAM tests of textured primitives: 4-, 8- and 15-bit textures with CLUTs, transparency,
// semi-transparency per texel, colour modulation, the texture window, the rectangle kinds and the
// quad-as-rectangle path. Expected pictures come from the texture built in the test (texel at
// (u + j, v + i) for a sprite pixel (j, i)), from hand-worked texel addresses, and from equalities:
// the same texture stored in 4, 8 and 15 bits draws the same picture, and an axis-aligned quad
// draws the same picture as its rectangle.

#include "gpu_fixture.h"

#include <ostream>

using namespace gputest;

namespace {

constexpr uint16_t kBg = rgb(7, 7, 7);

// A 16 x 16 texture of 16 colours: entry 0 transparent, entry 1 black with bit 15, entry 5 with
// bit 15 (blended when semi-transparent), the others opaque.
uint16_t palette(int i)
{
    if (i == 0) return 0x0000;
    if (i == 1) return 0x8000;
    return (uint16_t)(rgb(i * 2, 31 - i, i) | (i == 5 ? 0x8000 : 0));
}
int index_at(int u, int v) { return (u + 3 * v) & 15; }
uint16_t texel_at(int u, int v) { return palette(index_at(u & 15, v & 15)); }

// Texture pages: 4-bit at x 512 (page 8), 8-bit at x 576 (page 9), 15-bit at x 640 (page 10);
// CLUTs at (0, 500) and (0, 501).
constexpr int kPage4 = 8, kPage8 = 9, kPage15 = 10;
constexpr int kClut4Y = 500, kClut8Y = 501;

class TextureTest : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        std::vector<uint16_t> t4, t8, t15, clut16;
        for (int v = 0; v < 16; ++v) {
            for (int k = 0; k < 4; ++k) {
                uint16_t w = 0;
                for (int n = 0; n < 4; ++n) w |= (uint16_t)(index_at(4 * k + n, v) << (4 * n));
                t4.push_back(w);
            }
            for (int k = 0; k < 8; ++k)
                t8.push_back((uint16_t)(index_at(2 * k, v) | index_at(2 * k + 1, v) << 8));
            for (int u = 0; u < 16; ++u) t15.push_back(texel_at(u, v));
        }
        for (int i = 0; i < 16; ++i) clut16.push_back(palette(i));
        upload(kPage4 * 64, 0, 4, 16, t4);
        upload(kPage8 * 64, 0, 8, 16, t8);
        upload(kPage15 * 64, 0, 16, 16, t15);
        upload(0, kClut4Y, 16, 1, clut16);
        upload(0, kClut8Y, 16, 1, clut16);
        poke_rect(0, 0, 256, 64, kBg);
    }

    struct Depth {
        int page, depth, clut_y;
    };
    static constexpr Depth kDepths[3] = {{kPage4, 0, kClut4Y}, {kPage8, 1, kClut8Y}, {kPage15, 2, 0}};
};

// The expected sprite picture: raw texels, their bit 15 kept as the pixel's mask bit (as on the
// console), transparent texels showing bg.
uint16_t sprite_pixel(int u, int v, uint16_t bg)
{
    const uint16_t t = texel_at(u, v);
    return t == 0 ? bg : t;
}

TEST_F(TextureTest, SpriteInFourEightAndFifteenBitsShowsTheTexture)
{
    for (int d = 0; d < 3; ++d) {
        const Depth &k = kDepths[d];
        gp0({0xE1000000u | tpage(k.page, 0, 0, k.depth)});
        // Raw 16 x 16 sprite at (d * 32, 0), texture origin (0, 0).
        gp0({cmd(0x7D), xy(d * 32, 0), uv(0, 0, clut(0, k.clut_y))});
    }
    for (int d = 0; d < 3; ++d)
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                ASSERT_EQ(px(d * 32 + j, i), sprite_pixel(j, i, kBg)) << "depth " << d << " " << j << "," << i;
}

TEST_F(TextureTest, TrianglesAndQuadsInFourEightAndFifteenBitsDrawTheSamePicture)
{
    for (int d = 0; d < 3; ++d) {
        const Depth &k = kDepths[d];
        const int ox = d * 64;
        const uint32_t cl = clut(0, k.clut_y), tp = tpage(k.page, 0, 0, k.depth);
        // Flat textured triangle, modulated by (16, 16, 16): unchanged colours.
        gp0({cmd(0x24, 16, 16, 16), xy(ox + 1, 1), uv(0, 0, cl), xy(ox + 15, 3), uv(15, 2, tp),
             xy(ox + 3, 14), uv(2, 13)});
        // Gouraud textured triangle with three colours.
        gp0({cmd(0x34, 31, 8, 16), xy(ox + 20, 0), uv(1, 1, cl), col(8, 31, 16), xy(ox + 40, 5),
             uv(14, 3, tp), col(16, 16, 31), xy(ox + 25, 20), uv(4, 15)});
        // A textured quad that is not axis-aligned.
        gp0({cmd(0x2C, 16, 16, 16), xy(ox + 2, 24), uv(0, 0, cl), xy(ox + 30, 26), uv(15, 0, tp),
             xy(ox + 4, 50), uv(0, 15), xy(ox + 33, 45), uv(15, 15)});
        // A gouraud textured quad.
        gp0({cmd(0x3C, 31, 16, 8), xy(ox + 36, 22), uv(0, 0, cl), col(8, 16, 31), xy(ox + 62, 24),
             uv(15, 0, tp), col(16, 31, 8), xy(ox + 38, 60), uv(0, 15), col(31, 31, 31),
             xy(ox + 60, 62), uv(15, 15)});
    }
    const std::vector<uint16_t> a = grab(0, 0, 64, 64), b = grab(64, 0, 64, 64), c = grab(128, 0, 64, 64);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // Something was drawn, and transparent texels left the background in places.
    int drawn = 0, kept = 0;
    for (uint16_t p : a) (p == kBg ? kept : drawn)++;
    EXPECT_GT(drawn, 500);
    EXPECT_GT(kept, 100);
}

TEST_F(TextureTest, FourBitTexelFiveIsNibbleOneOfTheSecondWord)
{
    // Page 12 (x 768): word at x 769 holds nibbles 0, 3, 0, 0; u = 5 reads nibble 1 = index 3.
    set_px(768, 100, 0x0000);
    set_px(769, 100, 0x0030);
    const uint16_t entry3 = rgb(3, 9, 27);
    set_px(112 + 3, 300, entry3);
    gp0({0xE1000000u | tpage(12, 0, 0, 0)});
    gp0({cmd(0x6D), xy(5, 5), uv(5, 100, clut(112, 300))});
    EXPECT_EQ(px(5, 5), entry3);
}

TEST_F(TextureTest, EightBitTexelThreeIsTheHighByteOfTheSecondWord)
{
    set_px(769, 100, 0x2A00);
    const uint16_t entry42 = rgb(1, 2, 3);
    set_px(16 + 42, 301, entry42);
    gp0({0xE1000000u | tpage(12, 0, 0, 1)});
    gp0({cmd(0x6D), xy(6, 5), uv(3, 100, clut(16, 301))});
    EXPECT_EQ(px(6, 5), entry42);
}

TEST_F(TextureTest, TextureWindowFoldsCoordinatesIntoTheWindow)
{
    // Mask x 1 and offset x 1 (in 8-texel units): u 0..7 -> 8..15 and u 8..15 -> 8..15.
    // Mask y 3 and offset y 2: v 0..31 -> (v AND NOT 24) OR 16.
    std::vector<uint16_t> tex;
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 16; ++u) tex.push_back(rgb(u + 1, v, 0));
    upload(896, 0, 16, 32, tex);
    gp0({0xE1000000u | tpage(14, 0, 0, 2), 0xE2000000u | (2u << 15) | (1u << 10) | (3u << 5) | 1u});
    gp0({cmd(0x65), xy(0, 60), uv(0, 0), (32u << 16) | 16u});
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(px(j, 60 + i), rgb(((j & ~8) | 8) + 1, ((i & ~24) | 16), 0)) << j << "," << i;
}

struct ModCase {
    int r, g, b; // 5-bit command channel values (8-bit value = channel << 3)
    uint16_t texel, want;
};
void PrintTo(const ModCase &c, std::ostream *os) { *os << c.r << "," << c.g << "," << c.b << " on " << c.texel; }

class Modulation : public TextureTest, public ::testing::WithParamInterface<ModCase> {};

TEST_P(Modulation, ChannelIsTexelTimesCommandOverSixteenCappedAt31)
{
    const ModCase &c = GetParam();
    set_px(640, 44, c.texel);
    gp0({0xE1000000u | tpage(10, 0, 0, 2)});
    gp0({cmd(0x6C, c.r, c.g, c.b), xy(9, 9), uv(0, 44)});
    EXPECT_EQ(px(9, 9), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Modulation,
    ::testing::Values(ModCase{16, 16, 16, rgb(31, 10, 3), rgb(31, 10, 3)},  // 0x80: unchanged
                      ModCase{31, 31, 31, rgb(31, 10, 3), rgb(31, 19, 5)},  // 0xF8: x31/16, capped
                      ModCase{8, 0, 4, rgb(31, 10, 3), rgb(15, 0, 0)},      // halves, zero, quarter
                      ModCase{16, 16, 16, 0x8000, 0x8000}));                // black stays black, mask bit kept

TEST_F(TextureTest, RawTextureFlagSkipsModulation)
{
    set_px(640, 44, rgb(31, 10, 3));
    gp0({0xE1000000u | tpage(10, 0, 0, 2)});
    gp0({cmd(0x6D, 2, 2, 2), xy(9, 9), uv(0, 44)});
    EXPECT_EQ(px(9, 9), rgb(31, 10, 3));
}

TEST_F(TextureTest, SemiTransparencyBlendsOnlyTexelsWithBitFifteen)
{
    // Additive mode: a texel with bit 15 adds to the background, one without replaces it; the
    // transparent texel 0x0000 leaves the background even with semi-transparency on, and the
    // black 0x8000 is drawn (adding nothing). A texel's bit 15 becomes the pixel's mask bit.
    set_px(640, 44, rgb(1, 2, 3) | 0x8000);
    set_px(641, 44, rgb(1, 2, 3));
    set_px(642, 44, 0x0000);
    set_px(643, 44, 0x8000);
    gp0({0xE1000000u | tpage(10, 0, 1, 2)});
    gp0({cmd(0x67, 0, 0, 0), xy(0, 10), uv(0, 44), (1u << 16) | 4u});
    EXPECT_EQ(px(0, 10), rgb(8, 9, 10) | 0x8000);
    EXPECT_EQ(px(1, 10), rgb(1, 2, 3));
    EXPECT_EQ(px(2, 10), kBg);
    EXPECT_EQ(px(3, 10), kBg | 0x8000);
    // Average mode: black with bit 15 halves the background.
    gp0({0xE1000000u | tpage(10, 0, 0, 2)});
    gp0({cmd(0x67, 0, 0, 0), xy(0, 11), uv(3, 44), (1u << 16) | 1u});
    EXPECT_EQ(px(0, 11), rgb(3, 3, 3) | 0x8000);
}

struct RectKind {
    uint8_t op;
    int size; // fixed size, 0 for variable (16 x 8 given in the size word)
};
void PrintTo(const RectKind &k, std::ostream *os) { *os << "opcode " << std::hex << (int)k.op; }

class TexturedRectKinds : public TextureTest, public ::testing::WithParamInterface<RectKind> {};

TEST_P(TexturedRectKinds, EachSizeDrawsTexelsAtUPlusJAndVPlusI)
{
    const RectKind &k = GetParam();
    gp0({0xE1000000u | tpage(kPage15, 0, 0, 2)});
    const int w = k.size ? k.size : 16, h = k.size ? k.size : 8;
    if (k.size)
        gp0({cmd(k.op), xy(4, 4), uv(0, 0)});
    else
        gp0({cmd(k.op), xy(4, 4), uv(0, 0), (uint32_t)(h << 16 | w)});
    for (int i = -1; i <= h; ++i)
        for (int j = -1; j <= w; ++j) {
            const bool in = i >= 0 && i < h && j >= 0 && j < w;
            EXPECT_EQ(px(4 + j, 4 + i), in ? sprite_pixel(j, i, kBg) : kBg) << j << "," << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TexturedRectKinds,
                         ::testing::Values(RectKind{0x65, 0}, RectKind{0x6D, 1}, RectKind{0x75, 8},
                                           RectKind{0x7D, 16}));

TEST_F(TextureTest, TexturedVariableRectangleMasksItsSizeToTenAndNineBits)
{
    // Width field 1280 masks to 256, height 1024 to 0: nothing is drawn.
    gp0({0xE1000000u | tpage(kPage15, 0, 0, 2)});
    gp0({cmd(0x65), xy(0, 0), uv(0, 0), (1024u << 16) | 1280u});
    EXPECT_EQ(px(0, 0), kBg);
    EXPECT_EQ(px(100, 0), kBg);
}

TEST_F(TextureTest, AxisAlignedTexturedQuadEqualsItsRectangle)
{
    const uint32_t cl = clut(0, kClut4Y), tp = tpage(kPage4, 0, 0, 0);
    gp0({0xE1000000u | tp});
    // Rectangle at (0, 0); quad at (32, 0) with the same texture span, corners in console order.
    gp0({cmd(0x64, 16, 16, 16), xy(0, 0), uv(3, 1, cl), (12u << 16) | 13u});
    gp0({cmd(0x2C, 16, 16, 16), xy(32, 0), uv(3, 1, cl), xy(45, 0), uv(16, 1, tp), xy(32, 12),
         uv(3, 13), xy(45, 12), uv(16, 13)});
    EXPECT_EQ(grab(0, 0, 20, 16), grab(32, 0, 20, 16));
    // A quad whose left edge has u 15 and right edge u 0 reads the texture backwards, stretched:
    // u = 15 + j * (0 - 15) / 16 with the division truncating towards zero.
    gp0({cmd(0x2D), xy(64, 0), uv(15, 0, cl), xy(80, 0), uv(0, 0, tp), xy(64, 1), uv(15, 1),
         xy(80, 1), uv(0, 1)});
    for (int j = 0; j < 16; ++j) EXPECT_EQ(px(64 + j, 0), sprite_pixel(15 + (j * -15) / 16, 0, kBg)) << j;
}

TEST_F(TextureTest, QuadWhoseTextureSpanDiffersFromItsSizeIsStretched)
{
    // 16 pixels over u 0..15 (inclusive-style coordinates): u = 0 + j * 15 / 16.
    const uint32_t cl = clut(0, kClut8Y), tp = tpage(kPage8, 0, 0, 1);
    gp0({cmd(0x2D), xy(0, 20), uv(0, 0, cl), xy(16, 20), uv(15, 0, tp), xy(0, 21), uv(0, 1),
         xy(16, 21), uv(15, 1)});
    for (int j = 0; j < 16; ++j) EXPECT_EQ(px(j, 20), sprite_pixel(j * 15 / 16, 0, kBg)) << j;
}

TEST_F(TextureTest, TexturedTriangleInterpolatesUAcrossItsRows)
{
    // Triangle (0,0) u 0, (16,0) u 16, (0,16) u 0 with v 0: the u of pixel x is x. Checked on the
    // rows whose spans are powers of two, where the interpolation is exact.
    const uint32_t cl = clut(0, kClut4Y), tp = tpage(kPage15, 0, 0, 2);
    gp0({cmd(0x25), xy(100, 30), uv(0, 0, cl), xy(116, 30), uv(16, 0, tp), xy(100, 46), uv(0, 0)});
    for (int y : {0, 8, 12, 14})
        for (int x = 0; x < 16 - y; ++x)
            EXPECT_EQ(px(100 + x, 30 + y), sprite_pixel(x, 0, kBg)) << x << "," << y;
    EXPECT_EQ(px(100 + 16, 30), kBg);
}

TEST_F(TextureTest, TexturedPolygonSetsTheDrawingTexturePage)
{
    const uint32_t cl = clut(0, kClut4Y), tp = tpage(kPage8, 1, 3, 1);
    gp0({cmd(0x24), xy(0, 0), uv(0, 0, cl), xy(4, 0), uv(1, 0, tp), xy(0, 4), uv(0, 1)});
    const uint32_t stat = gpu_read_gpustat();
    EXPECT_EQ(stat & 0xF, (uint32_t)kPage8);
    EXPECT_EQ((stat >> 4) & 1, 1u);
    EXPECT_EQ((stat >> 5) & 3, 3u);
    EXPECT_EQ((stat >> 7) & 3, 1u);
}

TEST_F(TextureTest, ShadedTexturedTriangleModulatesByItsVertexColours)
{
    // Every vertex (31, 16, 0): red x 31/16 (capped), green unchanged, blue 0.
    set_px(640, 44, rgb(10, 20, 30));
    const uint32_t cl = clut(0, 0), tp = tpage(10, 0, 0, 2);
    gp0({cmd(0x34, 31, 16, 0), xy(0, 0), uv(0, 44, cl), col(31, 16, 0), xy(8, 0), uv(0, 44, tp),
         col(31, 16, 0), xy(0, 8), uv(0, 44)});
    EXPECT_EQ(px(1, 1), rgb(19, 20, 0));
    // With the raw flag the texel is written unchanged.
    gp0({cmd(0x35, 31, 16, 0), xy(20, 0), uv(0, 44, cl), col(31, 16, 0), xy(28, 0), uv(0, 44, tp),
         col(31, 16, 0), xy(20, 8), uv(0, 44)});
    EXPECT_EQ(px(21, 1), rgb(10, 20, 30));
}

TEST_F(TextureTest, TextureCorrectionCountsMissingSourcesAndRecords)
{
    gpu_texture_correction_set(1);
    uint64_t calls0, hits0, off0, nosrc0, miss0;
    gpu_texture_correction_stats(&calls0, &hits0, &off0, &nosrc0, &miss0);
    const uint32_t cl = clut(0, kClut4Y), tp = tpage(kPage15, 0, 0, 2);
    // After a reset no source key is set: the triangle is drawn without perspective data.
    gp0({cmd(0x25), xy(0, 0), uv(0, 0, cl), xy(8, 0), uv(8, 0, tp), xy(0, 8), uv(0, 8)});
    // Words stored by the CPU carry the GP0 port address: no precision records there.
    gpu_set_gp0_source(GPU_GP0_PORT_ADDRESS);
    gp0({cmd(0x25), xy(20, 0), uv(0, 0, cl), xy(28, 0), uv(8, 0, tp), xy(20, 8), uv(0, 8)});
    uint64_t calls, hits, off, nosrc, miss;
    gpu_texture_correction_stats(&calls, &hits, &off, &nosrc, &miss);
    EXPECT_EQ(calls - calls0, 2u);
    EXPECT_EQ(nosrc - nosrc0, 1u);
    EXPECT_EQ(miss - miss0, 1u);
    EXPECT_EQ(hits - hits0, 0u);
    EXPECT_EQ(px(1, 1), sprite_pixel(1, 1, kBg));
    EXPECT_EQ(px(21, 1), sprite_pixel(1, 1, kBg));
    gpu_texture_correction_set(0);
    gp0({cmd(0x25), xy(40, 0), uv(0, 0, cl), xy(48, 0), uv(8, 0, tp), xy(40, 8), uv(0, 8)});
    gpu_texture_correction_stats(&calls, &hits, &off, &nosrc, &miss);
    EXPECT_EQ(off - off0, 1u);
}

} // namespace
