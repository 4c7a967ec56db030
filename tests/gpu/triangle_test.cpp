// Golden-VRAM tests of untextured polygons through the GP0 port: the fill rule, blending, mask
// bits, gouraud shading, size rejection and the draw area. Every expected picture is worked out
// by hand from the console's rules (top-left fill rule, edges rounded up to the next pixel,
// blend formulas per 5-bit channel).

#include "gpu_fixture.h"

#include "gpu/gpu_core.h"

#include <ostream>

using namespace gputest;

namespace {

constexpr uint16_t kBg = rgb(1, 2, 3);

class PolygonTest : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        poke_rect(0, 0, 64, 64, kBg);
    }
};

TEST_F(PolygonTest, RightTriangleFillsLeftEdgeAndTopRowButNotRightEdgeOrBottomRow)
{
    const uint16_t c = rgb(31, 0, 0);
    gp0({cmd(0x20, 31, 0, 0), xy(0, 0), xy(4, 0), xy(0, 4)});
    EXPECT_TRUE(region_is(0, 0, {"####.", "###..", "##...", "#....", "....."}, c, kBg));
}

TEST_F(PolygonTest, FractionalEdgesRoundUpToTheNextPixel)
{
    // Hypotenuse (8,0)-(0,3) crosses rows 0, 1, 2 at x = 8, 5.33, 2.67: spans end before 8, 6, 3.
    const uint16_t c = rgb(0, 0, 31);
    gp0({cmd(0x20, 0, 0, 31), xy(0, 0), xy(8, 0), xy(0, 3)});
    EXPECT_TRUE(region_is(0, 0, {"########.", "######...", "###......", "........."}, c, kBg));
    // A left edge (4,0)-(0,3) at x = 4, 2.67, 1.33 starts its spans at 4, 3, 2.
    poke_rect(0, 0, 16, 16, kBg);
    gp0({cmd(0x20, 0, 0, 31), xy(4, 0), xy(8, 0), xy(0, 3)});
    EXPECT_TRUE(region_is(0, 0, {"....####.", "...###...", "..#......", "........."}, c, kBg));
}

TEST_F(PolygonTest, TwoTrianglesSharingAnEdgeDrawItsPixelsOnce)
{
    // Additive blending shows a pixel drawn twice: 1 + 4 + 4 = 9 instead of 5.
    poke_rect(0, 0, 16, 16, rgb(1, 1, 1));
    const uint32_t add = tpage(0, 0, 1, 0);
    gp0({0xE1000000u | add});
    gp0({cmd(0x22, 4, 4, 4), xy(0, 0), xy(12, 0), xy(0, 9)});
    gp0({cmd(0x22, 4, 4, 4), xy(12, 0), xy(0, 9), xy(12, 9)});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x < 12 && y < 9;
            EXPECT_EQ(px(x, y), inside ? rgb(5, 5, 5) : rgb(1, 1, 1)) << x << "," << y;
        }
}

struct BlendCase {
    int mode;
    uint16_t back;
    int fr, fg, fb;
    uint16_t want;
};
void PrintTo(const BlendCase &c, std::ostream *os) { *os << "mode " << c.mode << " back " << c.back << " want " << c.want; }

class BlendModes : public PolygonTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendModes, FlatTriangleBlendsEachChannelWithTheModesFormula)
{
    const BlendCase &c = GetParam();
    poke_rect(0, 0, 8, 8, c.back);
    gp0({0xE1000000u | tpage(0, 0, c.mode, 0)});
    gp0({cmd(0x22, c.fr, c.fg, c.fb), xy(0, 0), xy(8, 0), xy(0, 8)});
    EXPECT_EQ(px(1, 1), c.want);
    EXPECT_EQ(px(7, 7), c.back); // outside the triangle
}

INSTANTIATE_TEST_SUITE_P(
    AllFour, BlendModes,
    ::testing::Values(
        // 0: (B + F) / 2, truncated
        BlendCase{0, rgb(31, 10, 0), 0, 5, 31, rgb(15, 7, 15)},
        // 1: B + F, saturating at 31
        BlendCase{1, rgb(20, 10, 0), 20, 5, 3, rgb(31, 15, 3)},
        // 2: B - F, floored at 0 (white minus (8, 8, 8) is 23)
        BlendCase{2, rgb(31, 31, 31), 8, 8, 8, rgb(23, 23, 23)},
        BlendCase{2, rgb(5, 20, 31), 8, 8, 8, rgb(0, 12, 23)},
        // 3: B + F / 4 (red 31 adds 7 to 10)
        BlendCase{3, rgb(10, 10, 10), 31, 0, 0, rgb(17, 10, 10)},
        BlendCase{3, rgb(30, 0, 0), 31, 3, 4, rgb(31, 0, 1)}));

TEST_F(PolygonTest, OpaquePrimitiveIgnoresTheBlendMode)
{
    gp0({0xE1000000u | tpage(0, 0, 2, 0)});
    gp0({cmd(0x20, 8, 8, 8), xy(0, 0), xy(8, 0), xy(0, 8)});
    EXPECT_EQ(px(1, 1), rgb(8, 8, 8));
}

TEST_F(PolygonTest, MaskCheckProtectsPixelsAndMaskSetMarksWrittenOnes)
{
    set_px(1, 0, kBg | 0x8000);
    gp0({0xE6000003u}); // set and check
    gp0({cmd(0x20, 0, 31, 0), xy(0, 0), xy(4, 0), xy(0, 4)});
    EXPECT_EQ(px(0, 0), rgb(0, 31, 0) | 0x8000);
    EXPECT_EQ(px(1, 0), kBg | 0x8000); // protected
    EXPECT_EQ(px(2, 0), rgb(0, 31, 0) | 0x8000);
    // Without check, the protected pixel is overwritten and the old bit 15 is not carried over.
    gp0({0xE6000000u});
    gp0({cmd(0x20, 0, 0, 31), xy(0, 0), xy(4, 0), xy(0, 4)});
    EXPECT_EQ(px(1, 0), rgb(0, 0, 31));
}

TEST_F(PolygonTest, GouraudTriangleInterpolatesAlongEdgesAndSpans)
{
    // Red runs 0 at x = 0 to 8 at x = 8 along the top edge and down the hypotenuse, so every
    // pixel's red is its x. Green is 16 at all three vertices and stays 16.
    gp0({cmd(0x30, 0, 16, 0), xy(0, 0), col(8, 16, 0), xy(8, 0), col(0, 16, 0), xy(0, 8)});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(px(x, y), x < 8 - y ? rgb(x, 16, 0) : kBg) << x << "," << y;
}

TEST_F(PolygonTest, GouraudSpanValuesTruncateTowardsZero)
{
    // One row of 4 pixels from blue 0 to 31: 31 * k / 4 for k = 0..3 is 0, 7, 15, 23.
    gp0({cmd(0x30, 0, 0, 0), xy(0, 0), col(0, 0, 31), xy(4, 0), col(0, 0, 0), xy(0, 1)});
    EXPECT_EQ(px(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(px(1, 0), rgb(0, 0, 7));
    EXPECT_EQ(px(2, 0), rgb(0, 0, 15));
    EXPECT_EQ(px(3, 0), rgb(0, 0, 23));
    EXPECT_EQ(px(4, 0), kBg);
    EXPECT_EQ(px(0, 1), kBg);
}

TEST_F(PolygonTest, FlatQuadIsTwoTrianglesCoveringItsRectangle)
{
    const uint16_t c = rgb(3, 6, 9);
    gp0({cmd(0x28, 3, 6, 9), xy(1, 1), xy(5, 1), xy(1, 4), xy(5, 4)});
    EXPECT_TRUE(region_is(0, 0, {"......", ".####.", ".####.", ".####.", "......"}, c, kBg));
}

TEST_F(PolygonTest, GouraudQuadShadesBothTriangles)
{
    // Red equals x across a 4 x 2 quad whose left vertices are 0 and right vertices 4.
    gp0({cmd(0x38, 0, 0, 0), xy(0, 0), col(4, 0, 0), xy(4, 0), col(0, 0, 0), xy(0, 2),
         col(4, 0, 0), xy(4, 2)});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, y), rgb(x, 0, 0)) << x << "," << y;
    EXPECT_EQ(px(4, 0), kBg);
}

TEST_F(PolygonTest, SemiTransparentFlatQuadBlendsEveryPixelOnce)
{
    poke_rect(0, 0, 8, 8, rgb(2, 2, 2));
    gp0({0xE1000000u | tpage(0, 0, 1, 0)});
    gp0({cmd(0x2A, 3, 3, 3), xy(0, 0), xy(6, 0), xy(0, 5), xy(6, 5)});
    EXPECT_TRUE(region_is(0, 0, {"######.", "######.", "######.", "######.", "######.", "......."},
                          rgb(5, 5, 5), rgb(2, 2, 2)));
}

struct SizeCase {
    int x0, y0, x1, y1, x2, y2;
    bool drawn;
};
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << "(" << c.x0 << "," << c.y0 << ") (" << c.x1 << "," << c.y1 << ") (" << c.x2 << "," << c.y2 << ")";
}

class TriangleSize : public PolygonTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TriangleSize, TrianglesSpanning1024By512OrMoreAreRejected)
{
    const SizeCase &c = GetParam();
    gp0({cmd(0x20, 31, 31, 31), xy(c.x0, c.y0), xy(c.x1, c.y1), xy(c.x2, c.y2)});
    // (0, 0) lies inside each of these triangles.
    EXPECT_EQ(px(0, 0) == rgb(31, 31, 31), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Extents, TriangleSize,
                         ::testing::Values(SizeCase{0, 0, 1023, 0, 0, 511, true},
                                           SizeCase{-1, 0, 1023, 0, -1, 511, false},
                                           SizeCase{0, -1, 1023, -1, 0, 511, false}));

TEST_F(PolygonTest, QuadWithOneOversizedTriangleDrawsTheOther)
{
    // First triangle (v0, v1, v2) spans 1000 x 10; the second (v2, v1, v3) 600 lines: rejected.
    gp0({cmd(0x28, 31, 0, 0), xy(0, 0), xy(1000, 0), xy(0, 10), xy(1000, 600)});
    EXPECT_EQ(px(0, 0), rgb(31, 0, 0));
    EXPECT_EQ(px(990, 0), rgb(31, 0, 0));
    EXPECT_EQ(px(990, 30), 0); // would be inside the second triangle
    // The mirror: the first triangle is the oversized one.
    gp0({cmd(0x28, 0, 31, 0), xy(800, 600), xy(1000, 0), xy(0, 10), xy(0, 0)});
    EXPECT_EQ(px(0, 0), rgb(0, 31, 0));
    EXPECT_EQ(px(990, 30), 0);
}

TEST_F(PolygonTest, DrawOffsetMovesAndDrawAreaClips)
{
    draw_area(2, 2, 5, 5);
    draw_offset(2, 1);
    const uint16_t c = rgb(0, 31, 31);
    // Covers x 2..9, y 1..8 after the offset; only the draw area 2..5 x 2..5 is written.
    gp0({cmd(0x28, 0, 31, 31), xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});
    EXPECT_TRUE(region_is(0, 0,
                          {"........", "........", "..####..", "..####..", "..####..", "..####..",
                           "........"},
                          c, kBg));
}

TEST_F(PolygonTest, PrimitiveWhollyOutsideTheDrawAreaIsNotDrawn)
{
    draw_area(10, 10, 20, 20);
    gp0({cmd(0x20, 31, 0, 0), xy(0, 0), xy(9, 0), xy(0, 9)});
    EXPECT_EQ(px(0, 0), kBg);
}

TEST_F(PolygonTest, XExtentCoversEveryVertexOfTheLastCommand)
{
    int32_t lo, hi;
    // Gouraud textured quad: vertices at words 1, 4, 7, 10.
    gp0({cmd(0x3C), xy(-30, 0), 0, 0, xy(12, 0), 0, 0, xy(700, 0), 0, 0, xy(-5, 0), 0});
    gpucore::prim_sx_extent(0x3C, &lo, &hi);
    EXPECT_EQ(lo, -30);
    EXPECT_EQ(hi, 700);
    gp0({cmd(0x68), xy(42, 1)});
    gpucore::prim_sx_extent(0x68, &lo, &hi);
    EXPECT_EQ(lo, 42);
    EXPECT_EQ(hi, 42);
}

struct OffsetCase {
    uint32_t word;
    int x, y;
};
void PrintTo(const OffsetCase &c, std::ostream *os) { *os << "E5 " << std::hex << c.word; }

class DrawOffsetDecode : public PolygonTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(DrawOffsetDecode, E5TakesTwoElevenBitSignedFields)
{
    gp0({0xE5000000u | GetParam().word});
    GpuDrawAreaRecord r;
    gpu_get_draw_area(&r);
    EXPECT_EQ(r.offset_x, GetParam().x);
    EXPECT_EQ(r.offset_y, GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(Fields, DrawOffsetDecode,
                         ::testing::Values(OffsetCase{0x400, -1024, 0}, OffsetCase{0x3FF, 1023, 0},
                                           OffsetCase{0x7FF, -1, 0}, OffsetCase{0x400u << 11, 0, -1024},
                                           OffsetCase{1u << 11 | 0x7FF, -1, 1}));

TEST_F(PolygonTest, NegativeDrawOffsetMovesLeft)
{
    draw_offset(-1, 1);
    gp0({cmd(0x28, 31, 0, 0), xy(1, 0), xy(4, 0), xy(1, 2), xy(4, 2)});
    EXPECT_TRUE(region_is(0, 0, {"....", "###.", "###.", "...."}, rgb(31, 0, 0), kBg));
}

} // namespace
