// Native-wide drawing beyond the 4:3 copy of the OpenGL renderer: primitives the widescreen
// runtime classes as backdrop are stretched across the wide surface (the gate and the stretch on a
// table of cases, then read back from Mesa's OpenGL in a hidden window), and a textured polygon the
// GTE clamped is drawn from its precise projection into the surface's side columns. The widescreen
// runtime is in native-wide mode at 16:9 on a 320-pixel display: 426 columns, 53 each side.

#include "tests/gpu/gpu_fixture.h"
#include "tests/pgxp/pgxp_rig.h"
#include "tests/render_gl/gl_rig.h"

#include "core/pgxp.h"
#include "debug/debug_server.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace gputest;

constexpr int kWide = 426, kMargin = 53;
constexpr int kPage15 = 10; // a 15-bit texture page at x 640

uint32_t rgb8(int r, int g, int b) { return uint32_t(r * 8) << 16 | uint32_t(g * 8) << 8 | uint32_t(b * 8); }

// --- The gate and the stretch, without GL ---

TEST(WideBackdrop, TheGateFollowsTheSwitchesThePhaseClassAndTheExtent)
{
    // 426 columns with 53 each side: the 4:3 centre is 320 columns from the base, 24 either side
    // tolerated.
    const glr::BdGateInputs base{kWide, kMargin, 0, 1, 0, 0, 0, 0, 24};
    struct Case {
        const char *what;
        glr::BdGateInputs in;
        float lo, hi;
        bool skip_flat;
        int gate;
    } cases[] = {
        {"no wide surface", {0, 0, 0, 1, 1, 1, 1, 0, 24}, 0, 320, false, 0},
        {"stretch switched off", {kWide, kMargin, 0, 0, 1, 1, 1, 0, 24}, 0, 320, false, 0},
        {"flat backdrop on", {kWide, kMargin, 0, 1, 1, 1, 0, 0, 24}, 500, 600, false, 1},
        {"flat backdrop skipped (textured)", {kWide, kMargin, 0, 1, 1, 1, 0, 0, 24}, 0, 320, true, 0},
        {"phase class 1", {kWide, kMargin, 0, 1, 0, 1, 1, 0, 24}, 500, 600, false, 1},
        {"phase class 2: edge stretch", {kWide, kMargin, 0, 1, 0, 1, 2, 0, 24}, 0, 10, false, 2},
        {"phase class 0", {kWide, kMargin, 0, 1, 0, 1, 0, 0, 24}, 0, 320, false, 0},
        {"extent exactly the tolerance", base, -24, 344, false, 1},
        {"extent a pixel left of it", base, -25, 100, false, 0},
        {"extent a pixel right of it", base, 10, 345, false, 0},
        {"tagged", {kWide, kMargin, 0, 1, 0, 0, 0, 1, 24}, 0, 320, false, 0},
        {"frame buffer at 320", {kWide, kMargin, 320, 1, 0, 0, 0, 0, 0}, 320, 640, false, 1},
        {"frame buffer at 320, extent at 0", {kWide, kMargin, 320, 1, 0, 0, 0, 0, 0}, 0, 320, false, 0},
        {"margins meet", {100, 50, 0, 1, 0, 0, 0, 0, 24}, 0, 10, false, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(glr::bd_gate_decide(c.in, c.lo, c.hi, c.skip_flat), c.gate) << c.what;
}

TEST(WideBackdrop, TheStretchScalesTheCentreToTheWideWidthOrAsConfigured)
{
    struct Case {
        const char *what;
        int gate, w, off, base, on, pct, edge_pct;
        float scale, centre;
    } cases[] = {
        {"426 over 320", 1, kWide, kMargin, 0, 1, 0, 0, 1.33125f, 160.0f},
        {"150 percent", 1, kWide, kMargin, 0, 1, 150, 0, 1.5f, 160.0f},
        {"the frame buffer at 320", 1, kWide, kMargin, 320, 1, 0, 0, 1.33125f, 480.0f},
        {"edge stretch", 2, kWide, kMargin, 0, 1, 0, 0, -1.33125f, 160.0f},
        {"edge stretch at 200 percent", 2, kWide, kMargin, 0, 1, 150, 200, -2.0f, 160.0f},
        {"edge stretch following the stretch percentage", 2, kWide, kMargin, 0, 1, 150, 0, -1.5f, 160.0f},
        {"class 3 stretches as 1", 3, 512, 64, 0, 1, 0, 0, 1.333333f, 192.0f},
        {"no gate", 0, kWide, kMargin, 0, 1, 0, 0, 1.0f, 0.0f},
        {"switched off", 1, kWide, kMargin, 0, 0, 0, 0, 1.0f, 0.0f},
        {"no centre", 1, 100, 50, 0, 1, 0, 0, 1.0f, 0.0f},
    };
    for (const Case &c : cases) {
        const glr::BdStretch s = glr::bd_stretch_for(c.gate, c.w, c.off, c.base, c.on, c.pct, c.edge_pct);
        EXPECT_NEAR(s.scale, c.scale, 1e-5) << c.what;
        EXPECT_NEAR(s.centre, c.centre, 1e-5) << c.what;
    }
}

// A projected triangle (x*w, y*w, w, u, v, r, g, b per vertex) loses what lies behind w = 1: a
// vertex at w 0 is cut off at the middle of its two edges, the attributes with it.
TEST(WideBackdrop, AProjectedTriangleIsCutAtTheNearPlane)
{
    const double in[3][8] = {{0, 0, 2, 0, 0, 1, 1, 1}, {20, 0, 2, 10, 0, 1, 1, 1}, {0, 0, 0, 20, 0, 1, 1, 1}};
    double out[8][8];
    ASSERT_EQ(glr::projected_clip(in, -1000, 1000, -1000, 1000, out), 4);
    const double expect[4][4] = {{0, 0, 2, 0}, {20, 0, 2, 10}, {10, 0, 1, 15}, {0, 0, 1, 10}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(out[i][k], expect[i][k]) << i << " " << k;
    const double behind[3][8] = {{0, 0, 0.5}, {20, 0, 0.9}, {0, 20, 0.2}};
    EXPECT_EQ(glr::projected_clip(behind, -1000, 1000, -1000, 1000, out), 0);
    // Wholly left of the widened drawing area.
    const double left[3][8] = {{-300, 0, 1}, {-200, 0, 1}, {-300, 50, 1}};
    EXPECT_EQ(glr::projected_clip(left, -54, 374, -1, 240, out), 0);
}

// --- Read back from the renderer ---

class GlWideBackdrop : public ::testing::TestWithParam<int> {
protected:
    gltest::GlRig rig{640, 480};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl_native_wide(GetParam()));
        gp0({cmd(0x02, 0, 0, 8), xy(0, 0), (240u << 16) | 320u}); // dark blue, the whole surface's rows
        std::vector<uint16_t> green(64 * 64, rgb(0, 31, 0));
        upload(kPage15 * 64, 0, 64, 64, green);
    }
    void TearDown() override
    {
        gl_renderer_render_thread_stop();
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        psx_mod_set_native_wide_projection_correction(0);
        pgxp_set_enabled(0);
        g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0, g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
    }
    // The surface of frame buffer 0 read back, one word a native pixel (0xRRGGBB).
    static std::vector<uint32_t> surface() { return gltest::wide_surface(kWide); }
};

// In the phase mode the runtime classes what comes before the frame's first 3D polygon as backdrop:
// the full-screen quad is stretched around the frame buffer's centre by 426 / 320 and reaches both
// edges of the surface; the shaded polygon after it (3D) is drawn where it is. Switched off, the
// same quad stays within the 4:3 columns.
TEST_P(GlWideBackdrop, ABackdropQuadIsStretchedAcrossTheWideWidth)
{
    ++s_frame_count; // a new frame: no 3D polygon seen yet
    gpu_ws_set_nw_phase_backdrop(1);
    gp0({cmd(0x28, 0, 20, 0), xy(0, 180), xy(320, 180), xy(0, 240), xy(320, 240)});
    gp0({cmd(0x38, 31, 0, 0), xy(100, 20), cmd(0, 31, 0, 0), xy(140, 20), cmd(0, 31, 0, 0), xy(100, 60),
         cmd(0, 31, 0, 0), xy(140, 60)});
    std::vector<uint32_t> s = surface();
    auto at = [&](int x, int y) { return s[size_t(y) * kWide + x]; };
    // Column c shows VRAM x = c - 53 unstretched; the quad's x 0..320 become -53..373.
    for (int x : {0, 10, kMargin + 160, kWide - 10, kWide - 1}) EXPECT_EQ(at(x, 220), rgb8(0, 20, 0)) << x;
    EXPECT_EQ(at(10, 170), rgb8(0, 0, 8)) << "above the quad";
    // The 3D polygon: VRAM x 100..140, not stretched (stretched it would start at column 79 + 53).
    EXPECT_EQ(at(kMargin + 101, 30), rgb8(31, 0, 0));
    EXPECT_EQ(at(kMargin + 139, 30), rgb8(31, 0, 0));
    EXPECT_EQ(at(kMargin + 141, 30), rgb8(0, 0, 8));
    EXPECT_EQ(at(kMargin + 99, 30), rgb8(0, 0, 8));
    // The present publishes what was stretched.
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_GE(g_bdg_applied, 1);
    EXPECT_GE(g_bdg_prims, 1);
    EXPECT_EQ(g_bdg_cur, 1);
    EXPECT_EQ(g_bdg_w, kWide);
    EXPECT_EQ(g_bdg_off, kMargin);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(g_bdg_applied, 0) << "nothing drawn since the previous present";

    g_ws_bd_stretch_on = 0;
    gp0({cmd(0x02, 0, 0, 8), xy(0, 0), (240u << 16) | 320u});
    gp0({cmd(0x28, 0, 20, 0), xy(0, 180), xy(320, 180), xy(0, 240), xy(320, 240)});
    s = surface();
    EXPECT_EQ(at(10, 220), rgb8(0, 0, 8));
    EXPECT_EQ(at(kMargin, 220), rgb8(0, 20, 0));
}

// Outside the phase mode an untagged primitive within the 4:3 columns (24 pixels tolerated) is
// stretched, one reaching further out is not.
TEST_P(GlWideBackdrop, OutsideThePhaseModeTheExtentDecides)
{
    g_ws_bd_phase_mode = 0;
    gp0({cmd(0x28, 31, 31, 0), xy(-20, 100), xy(320, 100), xy(-20, 120), xy(320, 120)}); // within 24
    gp0({cmd(0x28, 31, 0, 31), xy(-40, 130), xy(-30, 130), xy(-40, 140), xy(-30, 140)}); // 40 out
    const std::vector<uint32_t> s = surface();
    auto at = [&](int x, int y) { return s[size_t(y) * kWide + x]; };
    // x -20 becomes 160 - 180 * 1.33125 = -79.6: the quad reaches column 0.
    EXPECT_EQ(at(0, 110), rgb8(31, 31, 0));
    EXPECT_EQ(at(kWide - 1, 110), rgb8(31, 31, 0));
    EXPECT_EQ(at(kMargin - 35, 135), rgb8(31, 0, 31));
    EXPECT_EQ(at(kMargin - 45, 135), rgb8(0, 0, 8));
    EXPECT_EQ(at(kMargin - 25, 135), rgb8(0, 0, 8));
}

// A textured polygon (textured edges on) gets the edge stretch: the 4:3 columns stay, what lies
// beyond them is pushed outwards by 426 / 320: x 330 lands at 320 + 10 * 1.33125 = 333.3.
TEST_P(GlWideBackdrop, ATexturedEdgeKeepsThe43ColumnsAndPushesTheRestOutwards)
{
    gpu_ws_set_nw_textured_edges(1, 0);
    gp0({cmd(0x2D), xy(300, 50), uv(0, 0), xy(330, 50), uv(30, 0, tpage(kPage15, 0, 0, 2)), xy(300, 60),
         uv(0, 10), xy(330, 60), uv(30, 10)});
    const std::vector<uint32_t> s = surface();
    auto at = [&](int x, int y) { return s[size_t(y) * kWide + x]; };
    EXPECT_EQ(at(kMargin + 301, 55), rgb8(0, 31, 0));
    EXPECT_EQ(at(kMargin + 299, 55), rgb8(0, 0, 8));
    EXPECT_EQ(at(kMargin + 332, 55), rgb8(0, 31, 0)) << "beyond 330: stretched";
    EXPECT_EQ(at(kMargin + 335, 55), rgb8(0, 0, 8));
}

// The GTE clamped one vertex of a textured triangle (its word holds x -1024, y 60) while PGXP kept
// the projection of every vertex: the triangle is drawn from the projections, (-40, 100),
// (-10, 100), (-40, 130) in VRAM pixels, into the left side columns; the clamped words' triangle
// would also cover (-48, 115), which stays the fill colour. On the render thread the triangle
// travels as a command of its own and comes out the same; its header carries the primitive's
// classification.
TEST_P(GlWideBackdrop, AClampedPolygonIsDrawnFromItsProjectionIntoTheSideColumns)
{
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    psx_mod_set_native_wide_projection_correction(1);
    for (const bool render_thread : {false, true}) {
        gp0({cmd(0x02, 0, 0, 8), xy(0, 0), (240u << 16) | 320u});
        if (render_thread) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        }
        ASSERT_EQ(gl_renderer_projective_supported(), 1);
        constexpr uint32_t kPacket = 0x80030000u;
        const int word_xy[3][2] = {{-1024, 60}, {-10, 100}, {-40, 130}};
        const double real[3][2] = {{-40, 100}, {-10, 100}, {-40, 130}};
        const float w[3] = {500.0f, 800.0f, 650.0f}; // projective depths; vertex 0 nearer than its bound
        for (int k = 0; k < 3; ++k) {
            const uint32_t word = xy(word_xy[k][0], word_xy[k][1]);
            pgxp_test_seed_gte_sxy(2, word, pgxp_test::fx(word_xy[k][0]), pgxp_test::fx(word_xy[k][1]), 100, 1);
            const PgxpProjection p{float(real[k][0] * w[k]), float(real[k][1] * w[k]), w[k],
                                   k == 0 ? 600.0f : 100.0f};
            pgxp_gte_set_projection(&p);
            psx_pgxp_cop2(nullptr, pgxp_test::I(pgxp_test::SWC2, 0, 14, 0), word, kPacket + 4u + 8u * uint32_t(k));
        }
        gpu_set_gp0_source(kPacket);
        gp0({cmd(0x25), xy(word_xy[0][0], word_xy[0][1]), uv(0, 0), xy(word_xy[1][0], word_xy[1][1]),
             uv(30, 0, tpage(kPage15, 0, 0, 2)), xy(word_xy[2][0], word_xy[2][1]), uv(0, 30)});
        gpu_set_gp0_source(GPU_NO_SOURCE);
        if (render_thread) {
            char stats[4096];
            gl_renderer_render_thread_json(stats, sizeof stats);
            EXPECT_NE(std::string(stats).find("\"held\":0,"), std::string::npos) << "recorded, not taken: " << stats;
        }
        const std::vector<uint32_t> s = surface();
        gl_renderer_render_thread_stop();
        auto at = [&](int x, int y) { return s[size_t(y) * kWide + x]; };
        EXPECT_EQ(at(kMargin - 30, 105), rgb8(0, 31, 0)) << render_thread;
        EXPECT_EQ(at(kMargin - 38, 127), rgb8(0, 31, 0)) << render_thread;
        EXPECT_EQ(at(kMargin - 48, 115), rgb8(0, 0, 8)) << "drawn from the clamped words " << render_thread;
        EXPECT_EQ(at(kMargin - 15, 120), rgb8(0, 0, 8)) << "beyond the hypotenuse " << render_thread;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlWideBackdrop, ::testing::Values(1, 2),
                         [](const auto &info) { return "Scale" + std::to_string(info.param); });

} // namespace
