// Native-wide surfaces of the OpenGL renderer, on Mesa's OpenGL in a hidden window: with the
// widescreen runtime in native-wide mode at 16:9 on a 320-pixel display (426 columns, a 53-column
// margin each side), geometry beyond the 4:3 frame buffer lands in the margins of the surface and
// not in VRAM, the window shows the surface at 16:9, and the surface operations keep, release,
// refuse and clear surfaces by their rules; the aspect fit lowers an aspect the GPU cannot hold.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/png_read.h"

#include "app/frontend/screenshot.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace gputest;

constexpr int kWide = 426, kMargin = 53;

// 0xRRGGBB of a 5-bit VRAM colour as the surfaces hold it with accurate blending (on unless set):
// channel k as k * 8.
uint32_t rgb8(int r, int g, int b) { return uint32_t(r * 8) << 16 | uint32_t(g * 8) << 8 | uint32_t(b * 8); }

class GlNativeWide : public ::testing::TestWithParam<int> {
protected:
    gltest::GlRig rig{640, 480};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl_native_wide(GetParam()));
    }
    // The surface of frame buffer 0 read back, one word a native pixel (0xRRGGBB).
    static std::vector<uint32_t> surface() { return gltest::wide_surface(kWide); }
};

TEST_P(GlNativeWide, GeometryBeyondTheFrameBufferFillsTheMarginsAndTheWindowShowsThemAt169)
{
    ASSERT_EQ(gr_wide_supported(), 1);
    ASSERT_EQ(ws_native_wide_active(), 1);
    gp0({cmd(0x02, 0, 0, 8), xy(0, 0), (240u << 16) | 320u});     // the 4:3 picture: dark blue
    gp0({cmd(0x28, 31, 0, 0), xy(-40, 100), xy(-20, 100), xy(-40, 120), xy(-20, 120)}); // left of it
    gp0({cmd(0x28, 0, 31, 0), xy(340, 100), xy(360, 100), xy(340, 120), xy(360, 120)}); // right of it
    gp0({cmd(0x28, 31, 31, 31), xy(150, 30), xy(170, 30), xy(150, 40), xy(170, 40)});   // inside it
    gp0({cmd(0x60, 31, 31, 0), xy(-10, 200), (10u << 16) | 100u}); // across the frame buffer's left edge

    // VRAM holds only the 4:3 part: nothing of the left and right squares, the crossing bar clipped.
    const std::vector<uint16_t> vram = gltest::vram_now();
    EXPECT_EQ(vram[110 * 1024 + 330], 0) << "right square outside the draw area";
    EXPECT_EQ(vram[110 * 1024 + 1000], 0) << "left square not wrapped round";
    EXPECT_EQ(vram[205 * 1024 + 0], rgb(31, 31, 0));

    const std::vector<uint32_t> s = surface();
    auto at = [&](int x, int y) { return s[size_t(y) * kWide + x]; };
    // Column c of the surface shows VRAM x = c - 53.
    EXPECT_EQ(at(kMargin - 40, 100), rgb8(31, 0, 0));
    EXPECT_EQ(at(kMargin - 21, 119), rgb8(31, 0, 0));
    EXPECT_EQ(at(kMargin - 41, 110), rgb8(0, 0, 8)) << "the fill clears the whole width of the rows";
    EXPECT_EQ(at(kMargin + 340, 100), rgb8(0, 31, 0));
    EXPECT_EQ(at(kMargin + 359, 119), rgb8(0, 31, 0));
    EXPECT_EQ(at(kMargin + 360, 110), rgb8(0, 0, 8));
    EXPECT_EQ(at(kMargin + 160, 35), rgb8(31, 31, 31)) << "the centre";
    EXPECT_EQ(at(kMargin + 100, 150), rgb8(0, 0, 8)) << "the fill, from the high-resolution surface";
    EXPECT_EQ(at(kMargin - 10, 205), rgb8(31, 31, 0));
    EXPECT_EQ(at(kMargin + 89, 205), rgb8(31, 31, 0));
    EXPECT_EQ(at(kMargin - 11, 205), rgb8(0, 0, 8));
    EXPECT_EQ(at(kMargin + 90, 205), rgb8(0, 0, 8));

    // The window: 16:9 in 640 x 480 is 640 x 360 from row 60; a surface column c spans window
    // columns c * 640 / 426 onwards.
    gl_renderer_set_display_aspect(16, 9);
    ASSERT_EQ(present_shot_request("wide.png"), 1);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    vtest::Picture pic;
    ASSERT_TRUE(vtest::read_png("wide.png", pic));
    ASSERT_EQ(pic.width, 640u);
    ASSERT_EQ(pic.height, 480u);
    auto win = [&](double sx, double sy) {
        const uint8_t *p = pic.at(uint32_t(sx * 640.0 / kWide), uint32_t(60 + sy * 1.5));
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(win(kMargin - 30, 110), rgb8(31, 0, 0));
    EXPECT_EQ(win(kMargin + 350, 110), rgb8(0, 31, 0));
    EXPECT_EQ(win(kMargin + 160, 35), rgb8(31, 31, 31));
    EXPECT_EQ(win(kMargin + 100, 150), rgb8(0, 0, 8));
    EXPECT_EQ(win(kMargin - 50, 150), rgb8(0, 0, 8)) << "the margin, cleared by the fill";
    const uint8_t *bar = pic.at(320, 30);
    EXPECT_EQ(bar[0] | bar[1] | bar[2], 0) << "letterbox bar";

    // Presented at 4:3, the frame is the 4:3 picture only.
    EXPECT_EQ(gl_renderer_present_wide_fbo(512, 0, 240, 0), 0) << "no surface for another base";
}

TEST_P(GlNativeWide, ABackdropRectangleFillsTheWholeWidthAndAFillClearsIt)
{
    gp0({cmd(0x60, 0, 20, 0), xy(0, 50), (20u << 16) | 320u}); // covers the 4:3 centre
    std::vector<uint32_t> s = surface();
    for (int x : {0, kMargin, 200, kWide - 1}) EXPECT_EQ(s[size_t(60) * kWide + x], rgb8(0, 20, 0)) << x;
    EXPECT_EQ(s[size_t(49) * kWide + 0], 0u);
    EXPECT_EQ(s[size_t(70) * kWide + 0], 0u);
    // A VRAM fill of the frame buffer's rows clears the whole width of its surface.
    gp0({cmd(0x02, 10, 0, 0), xy(0, 0), (240u << 16) | 320u});
    s = surface();
    for (int x : {0, 200, kWide - 1}) EXPECT_EQ(s[size_t(60) * kWide + x], rgb8(10, 0, 0)) << x;
}

// A scene of native-wide duplicates of every kind: flat, shaded and textured triangles in both
// margins, a semi-transparent one across the left edge, a backdrop rectangle across the centre, a
// line in the margin, a mask-set square that a later mask-checked triangle may not overwrite. Its
// native-wide surface and VRAM come out the same whether the duplicates are drawn at once
// (PSX_GL_WIDE_QUEUE=0) or through the window queue (the default).
struct WideScene {
    uint64_t queued = 0;
    std::vector<uint32_t> surface;
    std::vector<uint16_t> vram;
};

WideScene wide_scene(gltest::GlRig &rig, int scale, const char *queue)
{
    const gltest::Env env("PSX_GL_WIDE_QUEUE", queue);
    glr::wide_queue_reset_for_tests();
    WideScene r;
    if (!rig.start_opengl_native_wide(scale)) return r;
    const uint64_t queued = glr::hiw_queued_total();
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 16 * 16; ++i) tex[size_t(i)] = uint16_t(0x8000 * (i % 5 == 0) | (i * 37 & 0x7FFF) | 1);
    upload(640, 0, 16, 16, tex);
    gp0({cmd(0x02, 2, 4, 6), xy(0, 0), (240u << 16) | 320u});
    gp0({cmd(0x60, 0, 12, 3), xy(0, 200), (20u << 16) | 320u});                                  // backdrop
    gp0({cmd(0x20, 31, 0, 0), xy(-50, 20), xy(-5, 30), xy(-40, 70)});                           // left margin
    gp0({0x30000000u | col(31, 31, 0), xy(330, 20), col(0, 31, 31), xy(370, 40), col(31, 0, 31), xy(340, 90)});
    gp0({0xE1000000u | tpage(640 / 64, 0, 1, 2)});
    gp0({cmd(0x24, 128, 128, 128), xy(-45, 100), uv(0, 0), xy(-10, 105), uv(15, 0, tpage(640 / 64, 0, 1, 2)),
         xy(-30, 150), uv(8, 15)});
    gp0({cmd(0x22, 8, 24, 31), xy(-30, 160), xy(60, 170), xy(-20, 195)});                         // semi, across
    gp0({cmd(0x40, 31, 31, 31), xy(-48, 230), xy(-8, 236)});                                       // a line
    gp0({0xE6000001u});                                                                            // set the mask bit
    gp0({cmd(0x60, 31, 16, 0), xy(-30, 40), (10u << 16) | 10u});
    gp0({0xE6000002u});                                                                            // check it
    gp0({cmd(0x20, 0, 0, 31), xy(-35, 35), xy(-15, 38), xy(-25, 60)});
    gp0({0xE6000000u});
    r.queued = glr::hiw_queued_total() - queued;
    const int s = gr_scale(), w = kWide * s;
    r.surface.assign(size_t(w) * 240 * s, 0);
    EXPECT_EQ(gr_render_wide_display(r.surface.data(), w * 4, 0, 0, 240), w * 240 * s);
    r.vram = gltest::vram_now();
    return r;
}

TEST_P(GlNativeWide, TheWindowQueueGivesTheNativeWideSurfaceTheDirectPathGives)
{
    const WideScene direct = wide_scene(rig, GetParam(), "0");
    const WideScene queued = wide_scene(rig, GetParam(), nullptr);
    glr::wide_queue_reset_for_tests();
    ASSERT_FALSE(direct.surface.empty());
    EXPECT_EQ(direct.queued, 0u);
    EXPECT_GT(queued.queued, 0u) << "the duplicates went through the queue";
    size_t differ = 0;
    for (size_t i = 0; i < direct.surface.size(); ++i) differ += queued.surface[i] != direct.surface[i];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(queued.vram, direct.vram);
    // What the scene puts in the margin, read at native pixels (surface column = VRAM x + 53).
    const int s = GetParam(), w = kWide * s;
    auto at = [&](int x, int y) { return queued.surface[size_t(y * s) * w + size_t(x + kMargin) * s] & 0xFFFFFFu; };
    EXPECT_EQ(at(-40, 30), rgb8(31, 0, 0));
    EXPECT_EQ(at(-25, 45), rgb8(31, 16, 0)) << "the mask-set square kept under the mask-checked triangle";
    EXPECT_EQ(at(-25, 55), rgb8(0, 0, 31));
    EXPECT_EQ(at(-50, 205), rgb8(0, 12, 3)) << "the backdrop across the whole width";
}

INSTANTIATE_TEST_SUITE_P(Scales, GlNativeWide, ::testing::Values(1, 2),
                         [](const auto &info) { return "Scale" + std::to_string(info.param); });

// At internal scale 1 lines drawn while a native-wide surface is the target share one batch of GL
// lines: twenty of them are one flush, one draw into VRAM's surface and one into the native-wide
// one, and each shows in the margin.
TEST(GlNativeWideLines, AtScaleOneLinesShareOneBatch)
{
    gltest::GlRig rig{640, 480};
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl_native_wide(1));
    gp0({cmd(0x02, 0, 0, 8), xy(0, 0), (240u << 16) | 320u});
    GlPerfCounters before{}, after{};
    gl_renderer_perf_counters(&before);
    for (int i = 0; i < 20; ++i) gp0({cmd(0x40, 31, 31, 0), xy(-50, 10 + 2 * i), xy(-10, 10 + 2 * i)});
    const std::vector<uint32_t> s = gltest::wide_surface(kWide);
    gl_renderer_perf_counters(&after);
    EXPECT_EQ(after.flat_flushes - before.flat_flushes, 1u);
    EXPECT_EQ(after.draw_calls - before.draw_calls, 2u);
    int drawn = 0, between = 0;
    for (int i = 0; i < 20; ++i) {
        drawn += s[size_t(10 + 2 * i) * kWide + kMargin - 30] == rgb8(31, 31, 0);
        between += s[size_t(11 + 2 * i) * kWide + kMargin - 30] == rgb8(31, 31, 0);
    }
    EXPECT_EQ(drawn, 20);
    EXPECT_EQ(between, 0);
}

// --- The surface operations, through the backend table ---

class GlWideSurfaces : public ::testing::Test {
protected:
    gltest::GlRig rig{640, 480};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(1));
    }
    static GlWideCounters counters()
    {
        GlWideCounters c{};
        gl_renderer_wide_counters(&c);
        return c;
    }
    // The pixel at surface column x, row y of a base's surface (0xAARRGGBB as read back).
    static uint32_t pixel(int base, int x, int y, int width = kWide)
    {
        std::vector<uint32_t> row(static_cast<size_t>(width));
        if (gr_render_wide_display(row.data(), width * 4, base, y, 1) != width) return 0xDEADBEEFu;
        return row[size_t(x)];
    }
};

TEST_F(GlWideSurfaces, AnotherMarginKeepsTheSurfacesAnotherWidthReleasesThemAndAFifthBaseGetsNone)
{
    gr_wide_configure(kWide, kMargin);
    for (int base : {0, 320, 640}) gr_wide_set_target(base);
    EXPECT_EQ(counters().surfaces, 3);
    gr_wide_clear(320, 0, 512, rgb(0, 31, 0));
    gr_wide_configure(kWide, 40);
    EXPECT_EQ(counters().surfaces, 3);
    EXPECT_EQ(pixel(320, 5, 5), 0xFF000000u | rgb8(0, 31, 0)) << "contents kept";
    gr_wide_set_target(960);
    EXPECT_EQ(counters().current_base, 960);
    gr_wide_set_target(100); // a fifth base: no slot is evicted
    EXPECT_EQ(counters().surfaces, 4);
    EXPECT_EQ(counters().current_base, -1);
    EXPECT_EQ(pixel(100, 0, 0), 0xDEADBEEFu);
    gr_wide_configure(400, 40);
    EXPECT_EQ(counters().surfaces, 0);
    EXPECT_EQ(counters().current_base, -1);
    gr_wide_configure(0, 0);
    EXPECT_EQ(counters().width, 0);
    EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 1), 0);
}

TEST_F(GlWideSurfaces, MarginClearsTouchOnlyTheMarginsAndBit15SetsAlpha)
{
    gl_renderer_set_wide_fast(0); // no centre blit over what the clears wrote
    gr_wide_configure(kWide, kMargin);
    gr_wide_clear(0, 0, 512, rgb(31, 0, 0));
    gr_wide_clear_margins(0, 0, 512, 0x8000u | rgb(0, 0, 31), 3);
    EXPECT_EQ(pixel(0, 0, 10), 0xFF000000u | rgb8(0, 0, 31));
    EXPECT_EQ(pixel(0, kMargin - 1, 10), 0xFF000000u | rgb8(0, 0, 31));
    EXPECT_EQ(pixel(0, kMargin, 10), 0xFF000000u | rgb8(31, 0, 0));
    EXPECT_EQ(pixel(0, kWide - kMargin - 1, 10), 0xFF000000u | rgb8(31, 0, 0));
    EXPECT_EQ(pixel(0, kWide - kMargin, 10), 0xFF000000u | rgb8(0, 0, 31));
    // Alpha holds bit 15 (read back through the full dump, which keeps it forced to 0xFF: the
    // mask shows in what a mask-checked draw may not overwrite).
    draw_area(0, 0, 1023, 511);
    gp0({0xE6000002u}); // mask check on
    gr_wide_set_target(0);
    gp0({cmd(0x28, 0, 31, 0), xy(-53, 0), xy(373, 0), xy(-53, 20), xy(373, 20)});
    gp0({0xE6000000u});
    EXPECT_EQ(pixel(0, 10, 10), 0xFF000000u | rgb8(0, 0, 31)) << "masked margin kept";
    EXPECT_EQ(pixel(0, 200, 10), 0xFF000000u | rgb8(0, 31, 0)) << "unmasked centre drawn";
    // No margin, or margins meeting: nothing cleared.
    gr_wide_configure(kWide, 0);
    gr_wide_clear_margins(0, 0, 512, rgb(31, 31, 31), 3);
    EXPECT_EQ(pixel(0, 0, 100), 0xFF000000u | rgb8(0, 0, 31));
    gr_wide_configure(kWide, 213);
    gr_wide_clear_margins(0, 0, 512, rgb(31, 31, 31), 3);
    EXPECT_EQ(pixel(0, 0, 100), 0xFF000000u | rgb8(0, 0, 31));
    uint32_t full[4];
    int32_t w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(full, 4, &w, &h, 0), 0) << "less than one row";
    std::vector<uint32_t> all(size_t(kWide) * 512);
    EXPECT_EQ(gr_wide_dump_full(all.data(), 0, &w, &h, 0), kWide * 512);
    EXPECT_EQ(w, kWide);
    EXPECT_EQ(h, 512);
}

TEST_F(GlWideSurfaces, SettersKeepTheirRangesAndAnAspectTheGpuCannotHoldIsLowered)
{
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(3), 3);
    EXPECT_EQ(gl_renderer_set_ws_ablate(0), 0);
    EXPECT_EQ(gl_renderer_set_wide_fast(5), 1);
    // The width needed is a + 2 * floor((4d + a (3n - 4d)) / 8d): 560 for 21:9 at 320 columns, 854
    // for 16:9 and 1120 for 21:9 at 640. At scale 1 the largest width that fits is the limit; a
    // lowered aspect is 4 (limit - 1) : 3a reduced, 4092:1920 = 341:160, which needs 640 + 2 * 192.
    struct Case {
        const char *max_dim;
        int width, num, den, fitted, out_num, out_den;
    } cases[] = {{"8192", 640, 21, 9, 0, 21, 9},
                 {"1024", 320, 21, 9, 0, 21, 9},
                 {"1024", 640, 21, 9, 1, 341, 160},
                 {"1024", 640, 16, 9, 0, 16, 9}};
    for (const Case &c : cases) {
        const gltest::Env limit("PSX_GL_MAX_DIM", c.max_dim);
        ASSERT_TRUE(rig.start_opengl(1)) << c.max_dim;
        int n = c.num, d = c.den;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(c.width, &n, &d), c.fitted) << c.max_dim << " " << c.width;
        EXPECT_EQ(n, c.out_num) << c.max_dim << " " << c.width;
        EXPECT_EQ(d, c.out_den) << c.max_dim << " " << c.width;
    }
}

} // namespace
