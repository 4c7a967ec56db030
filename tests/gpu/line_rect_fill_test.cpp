// Golden-VRAM tests of lines, polylines, flat rectangles, fills and VRAM-to-VRAM copies through
// the GP0 port. Line pictures are worked by hand from the all-octant Bresenham walk (error
// |dx| - |dy|; step y when 2e <= |dx|, step x when 2e >= -|dy|, both ends drawn).

#include "gpu_fixture.h"

#include <ostream>

using namespace gputest;

namespace {

constexpr uint16_t kBg = rgb(2, 4, 6);

class DrawTest : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        poke_rect(0, 0, 64, 64, kBg);
    }
};

struct LineCase {
    int x0, y0, x1, y1;
    std::vector<std::string> picture; // from (0, 0)
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1; }

class Lines : public DrawTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, FlatLineWalksBresenhamAndDrawsBothEnds)
{
    const LineCase &c = GetParam();
    gp0({cmd(0x40, 31, 31, 0), xy(c.x0, c.y0), xy(c.x1, c.y1)});
    EXPECT_TRUE(region_is(0, 0, c.picture, rgb(31, 31, 0), kBg));
}

INSTANTIATE_TEST_SUITE_P(
    Octants, Lines,
    ::testing::Values(LineCase{0, 0, 4, 2, {"#.....", ".##...", "...##.", "......"}},
                      LineCase{4, 2, 0, 0, {"##....", "..##..", "....#.", "......"}},
                      LineCase{0, 0, 1, 3, {"#..", "#..", ".#.", ".#.", "..."}},
                      LineCase{0, 3, 3, 3, {"....", "....", "....", "####", "...."}},
                      LineCase{5, 5, 5, 5, {".....", ".....", ".....", ".....", ".....", ".....#"}}),
    [](const ::testing::TestParamInfo<LineCase> &i) {
        auto n = [](int v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); };
        return n(i.param.x0) + "_" + n(i.param.y0) + "_to_" + n(i.param.x1) + "_" + n(i.param.y1);
    });

TEST_F(DrawTest, ShadedLineStepsEachChannelByIntegerDivision)
{
    // n = 4 steps from red 0 to 31: 31 * k / 4 = 0, 7, 15, 23, 31.
    gp0({cmd(0x50, 0, 0, 8), xy(0, 0), col(31, 0, 8), xy(4, 0)});
    const int want[5] = {0, 7, 15, 23, 31};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(px(k, 0), rgb(want[k], 0, 8)) << k;
    EXPECT_EQ(px(5, 0), kBg);
}

TEST_F(DrawTest, LineLongerThanTheConsoleDrawsIsSkipped)
{
    gp0({cmd(0x40, 31, 0, 0), xy(-600, 0), xy(500, 0)}); // |dx| = 1100
    EXPECT_EQ(px(0, 0), kBg);
    gp0({cmd(0x40, 31, 0, 0), xy(0, -300), xy(0, 300)}); // |dy| = 600
    EXPECT_EQ(px(0, 0), kBg);
}

TEST_F(DrawTest, LineIsClippedToTheDrawAreaAndMovedByTheOffset)
{
    draw_area(2, 0, 4, 63);
    draw_offset(1, 1);
    gp0({cmd(0x40, 0, 31, 0), xy(0, 0), xy(6, 0)});
    EXPECT_TRUE(region_is(0, 0, {"........", "..###...", "........"}, rgb(0, 31, 0), kBg));
}

TEST_F(DrawTest, FlatPolylineTakesTerminatorLookalikesAsItsFirstTwoVertices)
{
    // 0x50005000 decodes as vertex (0, 0); in the first two positions it is a vertex, from the
    // third word on it ends the polyline.
    gp0({cmd(0x48, 31, 0, 0), 0x50005000u, xy(4, 0), xy(4, 2), 0x50005000u});
    EXPECT_TRUE(region_is(0, 0, {"#####.", "....#.", "....#.", "......"}, rgb(31, 0, 0), kBg));
    // The port is back in command mode: a fill runs.
    gp0({cmd(0x02, 0, 0, 31), xy(16, 8), (1u << 16) | 16u});
    EXPECT_EQ(px(16, 8), rgb(0, 0, 31));
}

TEST_F(DrawTest, ShadedPolylineEndsOnlyInAColourPositionAfterASegment)
{
    // c0, v0 = (0, 2), c1, then a terminator-looking word in a vertex position: 0x50005000 is
    // taken as the vertex (0, 0).
    gp0({cmd(0x58, 0, 0, 0), xy(0, 2), col(0, 0, 31), 0x50005000u});
    // Segment (0, 2)-(0, 0) shaded from black to blue 31 over 2 steps: 0, 15, 31.
    EXPECT_EQ(px(0, 2), rgb(0, 0, 0));
    EXPECT_EQ(px(0, 1), rgb(0, 0, 15));
    EXPECT_EQ(px(0, 0), rgb(0, 0, 31));
    // Next, in a colour position, the terminator ends it.
    gp0({0x55555555u});
    gp0({cmd(0x02, 31, 31, 31), xy(32, 32), (1u << 16) | 1u});
    EXPECT_EQ(px(32, 32), rgb(31, 31, 31));
}

TEST_F(DrawTest, PolylineSkipsOverlongSegmentsButContinuesFromTheirEnd)
{
    // (0, 0) -> (1024 away) is skipped; the far vertex still starts the next segment.
    draw_offset(0, 0);
    gp0({cmd(0x48, 0, 31, 0), xy(-1000, 5), xy(24, 5), xy(30, 5), 0x55555555u});
    for (int x = 0; x < 64; ++x) EXPECT_EQ(px(x, 5), x >= 24 && x <= 30 ? rgb(0, 31, 0) : kBg) << x;
}

TEST_F(DrawTest, SemiTransparentPolylineBlendsItsSharedVertexTwice)
{
    poke_rect(0, 0, 8, 8, rgb(1, 1, 1));
    gp0({0xE1000000u | tpage(0, 0, 1, 0)});
    gp0({cmd(0x4A, 2, 0, 0), xy(0, 0), xy(2, 0), xy(2, 2), 0x55555555u});
    EXPECT_EQ(px(0, 0), rgb(3, 1, 1));
    EXPECT_EQ(px(1, 0), rgb(3, 1, 1));
    EXPECT_EQ(px(2, 0), rgb(5, 1, 1)); // end of one segment and start of the next
    EXPECT_EQ(px(2, 1), rgb(3, 1, 1));
    EXPECT_EQ(px(2, 2), rgb(3, 1, 1));
}

struct FlatRectCase {
    std::vector<uint32_t> words;
    int w, h; // expected size at (3, 3)
};
void PrintTo(const FlatRectCase &c, std::ostream *os) { *os << "opcode " << std::hex << (c.words[0] >> 24); }

class FlatRects : public DrawTest, public ::testing::WithParamInterface<FlatRectCase> {};

TEST_P(FlatRects, EachKindFillsItsSize)
{
    for (uint32_t w : GetParam().words) gpu_write_gp0(w);
    const int w = GetParam().w, h = GetParam().h;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool in = x >= 3 && x < 3 + w && y >= 3 && y < 3 + h;
            EXPECT_EQ(px(x, y), in ? rgb(9, 9, 9) : kBg) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlatRects,
    ::testing::Values(FlatRectCase{{cmd(0x60, 9, 9, 9), xy(3, 3), (2u << 16) | 5u}, 5, 2},
                      FlatRectCase{{cmd(0x68, 9, 9, 9), xy(3, 3)}, 1, 1},
                      FlatRectCase{{cmd(0x70, 9, 9, 9), xy(3, 3)}, 8, 8},
                      FlatRectCase{{cmd(0x78, 9, 9, 9), xy(3, 3)}, 16, 16}));

TEST_F(DrawTest, FlatVariableRectangleClampsItsSixteenBitSizeTo1023By511)
{
    gp0({cmd(0x60, 5, 5, 5), xy(0, 0), (1024u << 16) | 1280u});
    EXPECT_EQ(px(1022, 510), rgb(5, 5, 5));
    EXPECT_EQ(px(1023, 0), 0);
    EXPECT_EQ(px(0, 511), 0);
}

TEST_F(DrawTest, SemiTransparentRectangleBlendsWithTheEnvironmentMode)
{
    gp0({0xE1000000u | tpage(0, 0, 2, 0)});
    gp0({cmd(0x62, 1, 1, 1), xy(0, 0), (1u << 16) | 2u});
    EXPECT_EQ(px(0, 0), rgb(1, 3, 5));
    EXPECT_EQ(px(2, 0), kBg);
}

TEST_F(DrawTest, FillRoundsWidthToSixteenAndAlignsX)
{
    // X 0x3F5 starts at 0x3F0; width field 1 covers 16 pixels, so the fill runs to 0x3FF.
    gp0({cmd(0x02, 31, 0, 31), xy(0x3F5, 40), (2u << 16) | 1u});
    for (int x = 0x3E0; x < 1024; ++x) EXPECT_EQ(px(x, 40), x >= 0x3F0 ? rgb(31, 0, 31) : 0) << x;
    EXPECT_EQ(px(0x3F0, 41), rgb(31, 0, 31));
    EXPECT_EQ(px(0x3F0, 42), 0);
}

TEST_F(DrawTest, FillIgnoresDrawAreaOffsetAndMaskBitsAndWraps)
{
    set_px(1010, 50, 0x8000);
    draw_area(0, 0, 0, 0);
    draw_offset(5, 5);
    gp0({0xE6000003u});
    gp0({cmd(0x02, 8, 16, 24), xy(1008, 50), (1u << 16) | 32u});
    for (int i = 0; i < 32; ++i) EXPECT_EQ(px((1008 + i) & 1023, 50), rgb(8, 16, 24)) << i;
    EXPECT_EQ(px(16, 50), kBg);
}

TEST_F(DrawTest, CopyMovesABlockAndWrapsAtTheVramEdges)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) set_px(1022 + x, 510 + y, (uint16_t)(100 + y * 4 + x));
    // Source (1022, 510) wraps to columns 0-1 and rows 0-1; destination (10, 20).
    gp0({0x80000000u, xy(1022, 510), xy(10, 20), (4u << 16) | 4u});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px(10 + x, 20 + y), (uint16_t)(100 + y * 4 + x)) << x << "," << y;
}

TEST_F(DrawTest, OverlappingCopyDownwardsRereadsRowsItOverwrote)
{
    // 2 x 2 from (0, 0) to (0, 1): row 0 goes to row 1, then the new row 1 to row 2.
    set_px(0, 0, 1), set_px(1, 0, 2), set_px(0, 1, 3), set_px(1, 1, 4);
    gp0({0x80000000u, xy(0, 0), xy(0, 1), (2u << 16) | 2u});
    EXPECT_EQ(grab(0, 0, 2, 3), (std::vector<uint16_t>{1, 2, 1, 2, 1, 2}));
}

TEST_F(DrawTest, OverlappingCopyUpwardsAndWithinARowIsExact)
{
    for (int x = 0; x < 4; ++x) set_px(x, 1, (uint16_t)(10 + x)), set_px(x, 2, (uint16_t)(20 + x));
    gp0({0x80000000u, xy(0, 1), xy(0, 0), (2u << 16) | 4u});
    EXPECT_EQ(grab(0, 0, 4, 2), (std::vector<uint16_t>{10, 11, 12, 13, 20, 21, 22, 23}));
    // One pixel to the right on the same row: every word lands one column over.
    gp0({0x80000000u, xy(0, 0), xy(1, 0), (1u << 16) | 4u});
    EXPECT_EQ(grab(0, 0, 5, 1), (std::vector<uint16_t>{10, 10, 11, 12, 13}));
}

TEST_F(DrawTest, CopyHonoursMaskCheckAndSetsTheMaskBit)
{
    set_px(0, 0, 7), set_px(1, 0, 8);
    set_px(0, 10, 0x8000 | 1);
    gp0({0xE6000003u});
    gp0({0x80000000u, xy(0, 0), xy(0, 10), (1u << 16) | 2u});
    EXPECT_EQ(px(0, 10), 0x8000 | 1); // protected
    EXPECT_EQ(px(1, 10), 0x8000 | 8);
}

TEST_F(DrawTest, CopyWithSizeZeroMovesAllOfVram)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) set_px(x, y, (uint16_t)(x ^ (y << 6)));
    gp0({0x80000000u, xy(0, 0), xy(1, 0), 0u});
    for (int y = 0; y < 512; y += 37)
        for (int x = 0; x < 1024; x += 13)
            ASSERT_EQ(px(x, y), (uint16_t)(((x - 1) & 1023) ^ (y << 6))) << x << "," << y;
}

TEST_F(DrawTest, MaskCheckedLineSkipsProtectedPixels)
{
    set_px(2, 0, 0x8000);
    gp0({0xE6000002u});
    gp0({cmd(0x40, 31, 0, 0), xy(0, 0), xy(4, 0)});
    EXPECT_EQ(px(1, 0), rgb(31, 0, 0));
    EXPECT_EQ(px(2, 0), 0x8000);
    EXPECT_EQ(px(3, 0), rgb(31, 0, 0));
}

} // namespace
