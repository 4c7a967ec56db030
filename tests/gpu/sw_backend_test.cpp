// The software backend below the GP0 port: the shadow buffer at internal scales, display
// conversion, wide surfaces, faithful mode, filtering, the screen colour tables, and the renderer
// facade's selection and texture-region rule.

#include "gpu_fixture.h"

#include <ostream>

#include "gpu/color_lut.h"
#include "tests/support/own_process.h"

#include <cstdio>

using namespace gputest;
using ::testing::ExitedWithCode;

namespace {

using SwTest = GpuTest;

// Reads a w by h area of VRAM from the shadow. The result is w * s pixels wide and h * s high,
// with the row pitch in bytes; 6 by 6 at scale 2 gives 144 pixels. s must be the scale in force,
// or the count check fails.
std::vector<uint32_t> hires(int x, int y, int w, int h, int s)
{
    std::vector<uint32_t> out((size_t)w * s * h * s);
    EXPECT_EQ(sw_render_display_hires(out.data(), w * s * 4, x, y, w, h), w * s * h * s);
    return out;
}

// The same at native size, one output pixel for one VRAM pixel, so its result can be compared
// directly with a hires picture of equal dimensions.
std::vector<uint32_t> native(int x, int y, int w, int h)
{
    std::vector<uint32_t> out((size_t)w * h);
    EXPECT_EQ(sw_render_display(out.data(), w * 4, x, y, w, h), w * h);
    return out;
}

TEST_F(SwTest, ScaleIsClampedAndSizesTheShadow)
{
    // Requests outside 1 to 4 are brought to the nearest end: 7 becomes 4, and 0 below becomes 1.
    sw_renderer_set_scale(7);
    EXPECT_EQ(sw_renderer_scale(), 4);
    EXPECT_EQ(gr_scale(), 4);
    std::vector<uint32_t> out(4096 * 2);
    // The shadow is 4096 x 2048: a 1024 x 1 area converts to 4096 x 4 pixels.
    std::vector<uint32_t> big((size_t)4096 * 4);
    EXPECT_EQ(sw_render_display_hires(big.data(), 4096 * 4, 0, 0, 1024, 1), 4096 * 4);
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    // Back at scale 1 the shadow call gives as many pixels as the native one: 8 for an 8 by 1
    // area.
    EXPECT_EQ(sw_render_display_hires(out.data(), 8 * 4, 0, 0, 8, 1), 8);
}

TEST_F(SwTest, ShadowTriangleAtScaleTwoEqualsTheDoubledTriangleNatively)
{
    // The shadow picture of (0,0) (4,0) (0,4) at scale 2 is the native picture of
    // (0,0) (8,0) (0,8).
    sw_renderer_set_scale(2);
    gp0({cmd(0x20, 31, 10, 0), xy(0, 0), xy(4, 0), xy(0, 4)});
    // The doubled triangle is drawn 100 columns to the right, clear of the first.
    gp0({cmd(0x20, 31, 10, 0), xy(100, 0), xy(108, 0), xy(100, 8)});
    // 6 by 6 at scale 2 is 12 by 12, the size of the native picture. It reaches beyond the
    // triangle's 8 pixels, so stray pixels outside its edges are compared too.
    const std::vector<uint32_t> shadow = hires(0, 0, 6, 6, 2);
    const std::vector<uint32_t> doubled = native(100, 0, 12, 12);
    EXPECT_EQ(shadow, doubled);
}

TEST_F(SwTest, ShadowSpriteRepeatsEachTexelOverAScaleSizedBlock)
{
    sw_renderer_set_scale(2);
    // Red values 1, 9, 17 and 25 differ from one another, so a repeated or skipped texel is
    // visible.
    for (int u = 0; u < 4; ++u) set_px(640 + u, 0, rgb(u * 8 + 1, 0, 0));
    gp0({0xE1000000u | tpage(10, 0, 0, 2)});
    gp0({cmd(0x65), xy(2, 2), uv(0, 0), (1u << 16) | 4u});
    const std::vector<uint32_t> out = hires(2, 2, 4, 1, 2);
    // The output is 8 pixels wide for 4 texels, so column j shows texel j / 2: columns 0 and 1
    // texel 0, columns 2 and 3 texel 1.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(out[j], sw_argb_from_555(rgb((j / 2) * 8 + 1, 0, 0))) << j;
    EXPECT_EQ(out[8 + 3], out[3]); // second shadow row repeats the first
}

TEST_F(SwTest, WholeVramTransferRebuildsTheShadowByReplication)
{
    sw_renderer_set_scale(3);
    std::vector<uint16_t> image(1024 * 512);
    // Multiplying by a large odd constant scatters the values, so neighbouring pixels and rows
    // differ and a block that is shifted or swapped does not match by chance.
    for (size_t i = 0; i < image.size(); ++i) image[i] = (uint16_t)(i * 2654435761u >> 17);
    gr_vram_transfer_in(0, 0, 1024, 512, image.data());
    const std::vector<uint32_t> out = hires(500, 300, 3, 2, 3);
    // 3 by 2 pixels at scale 3 fill 9 columns and 6 rows. Dividing by 3 leads back to the source:
    // output (4, 5) comes from VRAM column 501, row 301.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(out[i * 9 + j], sw_argb_from_555(image[(300 + i / 3) * 1024 + 500 + j / 3]));
}

TEST_F(SwTest, NativeConversionExpandsChannelsAndWrapsColumns)
{
    EXPECT_EQ(sw_argb_from_555(0x7FFF), 0xFFFFFFFFu);
    EXPECT_EQ(sw_argb_from_555(0x8000), 0xFF000000u);
    EXPECT_EQ(sw_argb_from_555(0x001F), 0xFFFF0000u);
    // Five bits become eight by repeating the top bits below: 1 gives 0x08, and 16 gives 0x80 |
    // 0x04 = 0x84. Alpha is 0xFF whatever bit 15 holds, as 0x8000 above shows.
    EXPECT_EQ(sw_argb_from_555(rgb(1, 16, 0)), 0xFF088400u);
    // Eight pixels from column 1020 run over the right edge into columns 0 to 3 of the same row.
    for (int i = 0; i < 8; ++i) set_px((1020 + i) & 1023, 3, (uint16_t)(i + 1));
    const std::vector<uint32_t> out = native(1020, 3, 8, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], sw_argb_from_555((uint16_t)(i + 1))) << i;
}

TEST_F(SwTest, DrawAreaIsClampedToVram)
{
    // The right and bottom edges are inclusive, so the largest values are 1023 and 511, not 1024
    // and 512.
    sw_set_draw_area(0, 0, 2000, 600);
    int32_t x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 511);
}

TEST_F(SwTest, FillKeepsTheColoursOwnMaskBitWhileCopiesSetIt)
{
    // Turns on both setting the mask bit and protecting pixels that already have it. Pixel (0, 0)
    // is then given that bit, so a fill that honoured the protection would leave it at 0x8000.
    sw_set_mask_bits(1, 1);
    set_px(0, 0, 0x8000);
    sw_fill_rect(0, 0, 2, 1, 0x0123);
    EXPECT_EQ(px(0, 0), 0x0123); // fills ignore both mask settings
    sw_fill_rect(0, 1, 1, 1, 0x8001);
    EXPECT_EQ(px(0, 1), 0x8001);
    // Copies the filled 0x0123; the mask setting adds bit 15 on the way, giving 0x8123.
    sw_copy_rect(0, 0, 10, 0, 2, 1);
    EXPECT_EQ(px(10, 0), 0x8123);
}

TEST_F(SwTest, ScaledSpriteWithReversedSpanReadsTheTextureBackwards)
{
    // u0 = 63, u1 = -1 over 64 pixels: u = 63 + j * (-64) / 64 = 63 - j.
    for (int u = 0; u < 64; ++u) set_px(640 + u, 0, (uint16_t)(u + 1));
    // The last argument selects raw texels: the three factors are 0 and yet the colours come
    // through unchanged.
    sw_set_color_modulation(0, 0, 0, 1);
    sw_draw_textured_rect_scaled(0, 10, 64, 1, 63, 0, -1, 1, 0, 0, (uint16_t)tpage(10, 0, 0, 2));
    // Texel u holds u + 1, so column j shows 63 - j + 1 = 64 - j, from 64 down to 1. The end value
    // -1 is exclusive, which makes texel 0 the last one read.
    for (int j = 0; j < 64; ++j) EXPECT_EQ(px(j, 10), 64 - j) << j;
}

TEST_F(SwTest, FaithfulModeDropsFilteringAndSubPixelData)
{
    EXPECT_EQ(sw_set_texture_filter(1), 1);
    EXPECT_EQ(sw_texture_filter(), 1);
    // The setter returns the previous setting: 0 here, and 1 when the mode is turned off below.
    EXPECT_EQ(sw_set_faithful_authority(1), 0);
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(sw_faithful_authority(), 1);
    // Setting the filter reports the request, while sw_texture_filter reports what is in effect,
    // which stays 0 as long as faithful mode is on.
    EXPECT_EQ(sw_set_texture_filter(1), 1); // request kept
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(sw_set_faithful_authority(0), 1);
    // Weights are counted even in faithful mode.
    const int before = sw_perspective_triangle_count();
    sw_set_faithful_authority(1);
    sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 0.25f); // not all positive: not counted
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    // Both settings belong to the renderer as a whole, so they are put back after use.
    sw_set_faithful_authority(0);
    sw_set_texture_filter(0);
}

TEST_F(SwTest, BilinearFilterOfAUniformTextureKeepsItsColour)
{
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) set_px(640 + u, v, rgb(12, 20, 4));
    sw_set_texture_filter(1);
    // 128 is the neutral factor: texel colours pass through the modulation unchanged.
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, (uint16_t)tpage(10, 0, 0, 2));
    // Blending equal texels in any proportion gives the same colour. A difference would mean a
    // rounding loss or a sample taken from beyond the 8 by 8 block.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, y), rgb(12, 20, 4)) << x << "," << y;
    sw_set_texture_filter(0);
}

TEST_F(SwTest, PrecisePositionsMoveOnlyTheShadowTriangle)
{
    sw_renderer_set_scale(2);
    // Native (0,0) (4,0) (0,4); sub-pixel positions half a pixel to the right: at scale 2 the
    // shadow triangle is (1,0) (9,0) (1,8), so shadow column 0 stays empty.
    sw_set_precise_triangle(1, 0x8000, 0, 0x48000, 0, 0x8000, 0x40000);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, rgb(31, 0, 0));
    // The native picture keeps the whole-number corners, so column 0 is filled here although it is
    // empty in the shadow.
    EXPECT_EQ(px(0, 0), rgb(31, 0, 0));
    const std::vector<uint32_t> out = hires(0, 0, 5, 1, 2);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[1], sw_argb_from_555(rgb(31, 0, 0)));
    // The top shadow row covers columns 1 to 8; column 9 is the right edge and stays black.
    EXPECT_EQ(out[8], sw_argb_from_555(rgb(31, 0, 0)));
    EXPECT_EQ(out[9], 0xFF000000u);
    // The data applied to one triangle only.
    sw_draw_flat_triangle(20, 0, 24, 0, 20, 4, rgb(0, 31, 0));
    // With the earlier half-pixel shift still in force, this triangle's first shadow column would
    // be empty.
    const std::vector<uint32_t> next = hires(20, 0, 1, 1, 2);
    EXPECT_EQ(next[0], sw_argb_from_555(rgb(0, 31, 0)));
}

// --- Wide surfaces ---

TEST_F(SwTest, WideSurfaceReceivesDrawingShiftedByItsOffset)
{
    sw_wide_configure(400, 40); // 320-pixel buffers with 40 extra columns on each side
    gr_wide_set_target(0);
    // Column 0 of the display lands at column 40 of the surface, so three pixels cover 40 to 42.
    gr_draw_flat_rect(0, 5, 3, 1, rgb(0, 31, 0));
    std::vector<uint32_t> row(400);
    EXPECT_EQ(gr_render_wide_display(row.data(), 400 * 4, 0, 5, 1), 400);
    for (int x = 0; x < 400; ++x)
        EXPECT_EQ(row[x], x >= 40 && x < 43 ? sw_argb_from_555(rgb(0, 31, 0)) : 0xFF000000u) << x;
    // Clears both margins, columns 0 to 39 and 360 to 399, and must leave the picture between them
    // alone. The checks read the columns on either side of each boundary.
    gr_wide_clear_margins(0, 5, 1, rgb(31, 0, 0), 3);
    gr_render_wide_display(row.data(), 400 * 4, 0, 5, 1);
    EXPECT_EQ(row[0], sw_argb_from_555(rgb(31, 0, 0)));
    EXPECT_EQ(row[39], sw_argb_from_555(rgb(31, 0, 0)));
    EXPECT_EQ(row[40], sw_argb_from_555(rgb(0, 31, 0)));
    EXPECT_EQ(row[360], sw_argb_from_555(rgb(31, 0, 0)));
    EXPECT_EQ(row[359], 0xFF000000u);
    gr_wide_disable_target();
    sw_wide_configure(0, 0);
}

TEST_F(SwTest, FifthDisplayBufferGetsNoWideSurface)
{
    sw_wide_configure(400, 40);
    // Four different display bases take up the wide surfaces there are; the next base, 100, has to
    // go without.
    for (int base : {0, 320, 640, 960}) sw_wide_set_target(base);
    sw_wide_set_target(100);
    sw_draw_flat_rect(100, 0, 4, 4, rgb(1, 1, 1));
    std::vector<uint32_t> row(400);
    // A base without a surface gives 0 pixels. The request must not take a surface from an earlier
    // base, so 320 still gives its 400.
    EXPECT_EQ(sw_render_wide_display(row.data(), 1600, 100, 0, 1), 0);
    EXPECT_EQ(sw_render_wide_display(row.data(), 1600, 320, 0, 1), 400);
    sw_wide_configure(0, 0);
}

TEST_F(SwTest, MarginClearWithoutOffsetDoesNothingAndShortDumpsWriteNothing)
{
    // An offset of 0 means no margins. The margin clear that follows must therefore leave the
    // colour (1, 2, 3) in every column.
    sw_wide_configure(320, 0);
    sw_wide_clear(0, 0, 512, rgb(1, 2, 3));
    sw_wide_clear_margins(0, 0, 512, rgb(31, 31, 31), 3);
    // 7 is a marker that no converted colour can equal, since those have alpha 0xFF. It shows
    // whether the dump wrote anything.
    std::vector<uint32_t> all((size_t)320 * 512, 7u);
    int32_t w = 0, h = 0;
    // One pixel short of the full surface: the dump is refused as a whole instead of being cut
    // off.
    EXPECT_EQ(sw_wide_dump_full(all.data(), 320 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(all[0], 7u);
    EXPECT_EQ(sw_wide_dump_full(all.data(), 320 * 512, &w, &h, 0), 320 * 512);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(all[0], sw_argb_from_555(rgb(1, 2, 3)));
    EXPECT_EQ(all[320 * 512 - 1], sw_argb_from_555(rgb(1, 2, 3)));
    sw_wide_configure(0, 0);
}

// --- Screen colour tables ---

struct LutCase {
    // black and white are the 8-bit levels expected for the darkest and brightest input, the same
    // in all three channels.
    int kind;
    uint8_t black, white;
};
void PrintTo(const LutCase &c, std::ostream *os) { *os << "kind " << c.kind; }

class ScreenKinds : public SwTest, public ::testing::WithParamInterface<LutCase> {};

TEST_P(ScreenKinds, BlackAndWhiteLandOnTheKindsLiftAndGain)
{
    const ColorLutParams p{GetParam().kind, -1.0, 0};
    ColorLut *lut = color_lut_create(&p);
    ASSERT_NE(lut, nullptr);
    // A kind that changes colours must not report passthrough, or a caller relying on that answer
    // would skip the table.
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    uint8_t r, g, b;
    color_lut_map555(lut, 0x0000, &r, &g, &b);
    EXPECT_EQ(r, GetParam().black);
    EXPECT_EQ(g, GetParam().black);
    EXPECT_EQ(b, GetParam().black);
    color_lut_map555(lut, 0xFFFF, &r, &g, &b); // bit 15 ignored
    EXPECT_EQ(r, GetParam().white);
    EXPECT_EQ(g, GetParam().white);
    EXPECT_EQ(b, GetParam().white);
    color_lut_destroy(lut);
}

// The black levels return in the display tests below: 13 is 0x0D for kind 1, and 29 is 0x1D for
// kind 2.
INSTANTIATE_TEST_SUITE_P(Kinds, ScreenKinds,
                         ::testing::Values(LutCase{1, 13, 246}, LutCase{2, 29, 244}, LutCase{3, 7, 249}));

TEST_F(SwTest, RawColourTableIsThePlainExpansion)
{
    const ColorLutParams p{0, -1.0, 0};
    ColorLut *lut = color_lut_create(&p);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 1);
    uint8_t r, g, b;
    color_lut_map555(lut, 0x7FFF, &r, &g, &b);
    EXPECT_EQ(r, 255);
    // 0x0421 is 1 in each channel, and 1 expands to 8.
    color_lut_map555(lut, 0x0421, &r, &g, &b);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 8);
    color_lut_destroy(lut);
    // A null table is accepted here and counts as not passthrough.
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST_F(SwTest, ScreenKindNamesAreCaseSensitive)
{
    // Starts at a value that is not expected back, so the write of 3 is visible. The failed
    // lookups afterwards must leave that 3 in place.
    int32_t kind = 9;
    EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(screen_kind_from_name("Crt", &kind), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
}

TEST_F(SwTest, DisplayedPixelsGoThroughTheSelectedScreenKind)
{
    // Puts the display's top left corner at VRAM (10, 20), so display pixel (0, 0) is the one
    // written next. The display info is read after this, because it has to describe the new area.
    gpu_write_gp1(0x05000000u | (20u << 10) | 10u);
    set_px(10, 20, 0);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    gpu_set_screen_kind(1);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF0D0D0Du); // crt black: 13
    gpu_set_screen_kind(7);                                    // out of range: raw
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u);
}

TEST_F(SwTest, ScreenVariableOverridesTheConfiguredKind)
{
    VTEST_IN_OWN_PROCESS();
    // The variable is set in a child process and the result comes back as an exit code. Kind 1 is
    // configured, which would give 0x0D; 0x1D is the composite black, so the variable won.
    EXPECT_EXIT(
        {
            setenv("PSX_SCREEN", "composite", 1);
            gpu_write_gp1(0x05000000u);
            set_px(0, 0, 0);
            GpuDisplayInfo d;
            gpu_get_display_info(&d);
            gpu_set_screen_kind(1);
            std::exit(gpu_display_pixel_argb(&d, 0, 0) == 0xFF1D1D1Du ? 0 : 1);
        },
        ExitedWithCode(0), "");
}

// --- Facade ---

TEST_F(SwTest, VulkanFallsBackToSoftwareAndOpenGLDrawsInSoftwareUntilItsContextIsUp)
{
    ::testing::internal::CaptureStdout();
    gr_set_backend(2);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vandoriel: renderer = vulkan requested but unavailable — falling back to software\n");
    EXPECT_EQ(gr_backend(), 0);
    ::testing::internal::CaptureStdout();
    // An unknown number also selects software, but without a message.
    gr_set_backend(5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gr_active_table(), &SW_BACKEND);
    EXPECT_STREQ(SW_BACKEND.name, "software");

    // The OpenGL table is always there; without a context its drawing reaches VRAM through the
    // software rasteriser.
    ::testing::internal::CaptureStdout();
    gr_set_backend(1);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vandoriel: renderer = opengl (opengl)\n");
    EXPECT_EQ(gr_backend(), 1);
    EXPECT_STREQ(gr_active_table()->name, "opengl");
    // Initialises the GPU again with the OpenGL table selected, then opens the draw area to the
    // whole of VRAM.
    gpu_init();
    draw_area(0, 0, 1023, 511);
    const uint64_t before = sw_draw_count();
    // A fill 16 wide and 4 high at (16, 8); the two pixels checked are its first and last corners.
    // The software draw counter rises by exactly one, so the fill went through that rasteriser
    // once.
    gp0({cmd(0x02, 31, 0, 0), xy(16, 8), (4u << 16) | 16u});
    EXPECT_EQ(px(16, 8), rgb(31, 0, 0));
    EXPECT_EQ(px(31, 11), rgb(31, 0, 0));
    EXPECT_EQ(sw_draw_count(), before + 1);
    gr_set_backend(0);
}

TEST_F(SwTest, SoftwareTableLeavesDitherDepthAndUploadBracketsEmpty)
{
    EXPECT_EQ(SW_BACKEND.set_dither, nullptr);
    EXPECT_EQ(SW_BACKEND.set_depth_triangle, nullptr);
    EXPECT_EQ(SW_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(SW_BACKEND.vram_upload_open, nullptr);
    EXPECT_EQ(gr_wide_supported(), 1);
    // The empty slots are skipped: these calls change nothing.
    gr_set_dither(1);
    gr_set_depth_triangle(1, 1, 2, 3);
    gr_vram_upload_set_open(1);
    // Bit 9 of GPUSTAT is the dither flag. The facade call addresses the renderer alone and leaves
    // the GPU's register as it was.
    EXPECT_EQ(gpu_read_gpustat() & (1u << 9), 0u);
}

struct AxisCase {
    // first and second are the texture coordinates at the two ends of a span, second being
    // exclusive; lo and hi are the inclusive range of texels it may read.
    int first, second;
    int lo, hi;
};
void PrintTo(const AxisCase &c, std::ostream *os) { *os << c.first << ".." << c.second; }

class RectTextureRegion : public ::testing::TestWithParam<AxisCase> {};

TEST_P(RectTextureRegion, FarEdgeIsExclusiveInTheDirectionOfGrowth)
{
    int32_t lo, hi;
    gr_uv_axis_rect(GetParam().first, GetParam().second, &lo, &hi);
    EXPECT_EQ(lo, GetParam().lo);
    EXPECT_EQ(hi, GetParam().hi);
}

// 240 to 256 stops exactly at the edge and stays 240 to 255, but 250 to 262 runs past 255 and
// wraps, so the whole axis is allowed. An empty span such as 10 to 10 still keeps its one texel.
INSTANTIATE_TEST_SUITE_P(Spans, RectTextureRegion,
                         ::testing::Values(AxisCase{0, 256, 0, 255}, AxisCase{240, 256, 240, 255},
                                           AxisCase{63, -1, 0, 63}, AxisCase{10, 10, 10, 10},
                                           AxisCase{250, 262, 0, 255}));

TEST(TriangleTextureRegion, GrowingCoordinateExcludesItsFarEdgeUnlessPerspective)
{
    // u grows along x only, from 0 at the left to 64 at the right.
    const int xs[3] = {0, 64, 0}, ys[3] = {0, 0, 64}, us[3] = {0, 64, 0};
    int32_t lo, hi;
    gr_uv_axis_triangle(xs, ys, us, 0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 63);
    // With the perspective flag set the far edge is kept, so the upper bound is 64 instead of 63.
    gr_uv_axis_triangle(xs, ys, us, 1, &lo, &hi);
    EXPECT_EQ(hi, 64);
    // Mirrored: u falls along x, so the near edge rises.
    const int falling[3] = {64, 0, 64};
    gr_uv_axis_triangle(xs, ys, falling, 0, &lo, &hi);
    // u is 0 only at x = 64, the excluded right edge, so the lowest texel read is 1 while 64 at
    // the left edge is really used.
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 64);
    // Texture rotated against the screen (changes along both axes): no correction.
    const int diagonal[3] = {0, 64, 64};
    // Here u equals x + y, so no single screen axis decides which end is excluded and the plain
    // minimum and maximum are returned.
    gr_uv_axis_triangle(xs, ys, diagonal, 0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 64);
}

} // namespace
