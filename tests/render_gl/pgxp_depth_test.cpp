// PGXP depth in the OpenGL renderer, fed the way a title feeds it: the GTE's precise positions and
// depths (SZ) are on the vertex words of a GPU packet in guest memory (as SWC2 left them), the GPU
// core reads them while it takes the packet and hands them to the renderer. With depth on,
// overlapping opaque triangles are ordered by depth where the guest's drawing order would put the
// far one on top; the depth buffer is cleared lazily for each reason; seams grow a triangle by
// the miter rule.

#include "tests/gpu/gpu_fixture.h"
#include "tests/pgxp/pgxp_rig.h"
#include "tests/render_gl/gl_rig.h"

#include "core/gte_enhance.h"
#include "core/pgxp.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace {

using namespace gputest;
using pgxp_test::fx;
using pgxp_test::precise_word;

constexpr uint32_t kPacket = 0x80030000u;
constexpr int kPage15 = 10; // a 15-bit texture page at x 640

struct Tri {
    std::array<int, 3> x, y;
    std::array<uint16_t, 3> z;
};

// The packet's vertex words (at word indices `first`, `first + stride`, ...) carry PGXP's data.
void seed(const Tri &t, int first, int stride)
{
    for (int k = 0; k < 3; ++k)
        precise_word(kPacket + 4u * uint32_t(first + k * stride), xy(t.x[k], t.y[k]), fx(t.x[k]), fx(t.y[k]), t.z[k]);
}

void flat(const Tri &t, int r, int g, int b)
{
    seed(t, 1, 1);
    gpu_set_gp0_source(kPacket);
    gp0({cmd(0x20, r, g, b), xy(t.x[0], t.y[0]), xy(t.x[1], t.y[1]), xy(t.x[2], t.y[2])});
    gpu_set_gp0_source(GPU_NO_SOURCE);
}

// A raw (unmodulated) textured triangle over a uniform texture.
void textured(const Tri &t)
{
    seed(t, 1, 2);
    gpu_set_gp0_source(kPacket);
    gp0({cmd(0x25), xy(t.x[0], t.y[0]), uv(0, 0), xy(t.x[1], t.y[1]), uv(63, 0, tpage(kPage15, 0, 0, 2)),
         xy(t.x[2], t.y[2]), uv(0, 63)});
    gpu_set_gp0_source(GPU_NO_SOURCE);
}

struct Counters {
    uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
};
Counters counters()
{
    Counters c;
    gl_renderer_pgxp_render_stats(&c.tris, &c.clears, &c.seams);
    gl_renderer_pgxp_depth_clear_reasons(c.reasons);
    return c;
}

class PgxpDepth : public ::testing::Test {
protected:
    gltest::GlRig rig;
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        gte_geometry_correction_set(1);
        ASSERT_TRUE(rig.start_opengl(2));
        gltest::show_display();
        gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (256u << 16) | 320u});
        std::vector<uint16_t> green(64 * 64, rgb(0, 31, 0));
        upload(kPage15 * 64, 0, 64, 64, green);
    }
    void TearDown() override
    {
        gl_renderer_render_thread_stop();
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
        gl_renderer_set_pgxp_depth_threshold(4096.0f); // the renderer's own threshold
        gte_geometry_correction_set(0);
        pgxp_set_enabled(0);
    }
};

// A near red triangle drawn first and a far one drawn after it, overlapping: (80, 80) lies in both,
// (200, 100) only in the far one, (30, 30) only in the near one. They are two objects of the scene,
// with a drawing-offset command between them as a title sends between its objects: that ends the
// batch. (Within one batch the colour pass keeps the guest's order; the exact depth is written
// after it, and orders every later batch.)
const Tri kNear{{20, 200, 20}, {20, 20, 200}, {2000, 2000, 2000}};
const Tri kFar{{60, 260, 60}, {60, 60, 260}, {4000, 4000, 4000}};

TEST_F(PgxpDepth, TheNearTriangleStaysInFrontThoughTheFarOneIsDrawnLater)
{
    const uint16_t red = rgb(31, 0, 0), blue = rgb(0, 0, 31), green = rgb(0, 31, 0);
    const struct {
        bool depth, far_textured;
        uint16_t overlap, far_only;
    } cases[] = {
        {false, false, blue, blue},  // the painter's order: the later triangle covers
        {true, false, red, blue},
        {false, true, green, green},
        {true, true, red, green},
    };
    for (const auto &c : cases) {
        gl_renderer_set_pgxp_depth(c.depth);
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), c.depth ? 1 : 0);
        gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (256u << 16) | 320u});
        const Counters before = counters();
        flat(kNear, 31, 0, 0);
        draw_offset(0, 0);
        if (c.far_textured) textured(kFar);
        else flat(kFar, 0, 0, 31);
        const auto v = gltest::vram_now();
        const auto at = [&](int x, int y) { return uint16_t(v[size_t(y) * 1024 + size_t(x)] & 0x7FFF); };
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " textured " << c.far_textured);
        EXPECT_EQ(at(80, 80), c.overlap);
        EXPECT_EQ(at(200, 100), c.far_only);
        EXPECT_EQ(at(30, 30), red);
        EXPECT_EQ(at(300, 10), 0);
        const Counters after = counters();
        EXPECT_EQ(after.tris - before.tris, c.depth ? 2u : 0u);
        EXPECT_EQ(after.clears - before.clears, c.depth ? 1u : 0u);
    }
}

// The same two objects through the high-resolution window (VRAM at 1x, the display in a 2x tile):
// the tile gets each batch with its depth test and the exact depth after it, so the picture read
// from the tile keeps the near triangle in front as VRAM does.
TEST_F(PgxpDepth, TheWindowsTileKeepsTheDepthOrderOfVram)
{
    ASSERT_TRUE(rig.start_opengl_window(2));
    gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (256u << 16) | 320u});
    gl_renderer_set_pgxp_depth(1);
    flat(kNear, 31, 0, 0);
    draw_offset(0, 0);
    flat(kFar, 0, 0, 31);
    const auto v = gltest::vram_now();
    EXPECT_EQ(v[80 * 1024 + 80] & 0x7FFF, rgb(31, 0, 0));
    std::vector<uint32_t> px(640 * 480);
    int w = 0, h = 0;
    ASSERT_GT(gl_read_display_argb(0, 0, 320, 240, px.data(), 640 * 4, int(px.size()), &w, &h), 0);
    ASSERT_EQ(w, 640);
    const auto at = [&](int x, int y) { // a 15-bit colour of the picture at VRAM pixel (x, y)
        const uint32_t p = px[size_t(2 * y + 1) * 640 + size_t(2 * x + 1)];
        return uint16_t(((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10));
    };
    EXPECT_EQ(at(80, 80), rgb(31, 0, 0)); // the near triangle over the far one drawn later
    EXPECT_EQ(at(200, 100), rgb(0, 0, 31)); // only the far one
    EXPECT_EQ(at(30, 30), rgb(31, 0, 0));
    EXPECT_EQ(at(300, 10), 0);
}

// On the render thread the depth data is recorded with its triangle: the near triangle stays in
// front there too, and the depth triangles are drawn and counted as on the emulation thread.
TEST_F(PgxpDepth, TheRenderThreadKeepsTheNearTriangleInFront)
{
    const uint16_t red = rgb(31, 0, 0), green = rgb(0, 31, 0);
    gl_renderer_set_pgxp_depth(1);
    const Counters before = counters();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    char stats[4096];
    flat(kNear, 31, 0, 0);
    draw_offset(0, 0);
    textured(kFar);
    gl_renderer_render_thread_json(stats, sizeof stats);
    EXPECT_NE(std::string(stats).find("\"held\":0,"), std::string::npos) << "recorded, not taken: " << stats;
    const auto v = gltest::vram_now(); // takes the render thread after all of it has run
    gl_renderer_render_thread_stop();
    const auto at = [&](int x, int y) { return uint16_t(v[size_t(y) * 1024 + size_t(x)] & 0x7FFF); };
    EXPECT_EQ(at(80, 80), red);
    EXPECT_EQ(at(200, 100), green);
    EXPECT_EQ(at(30, 30), red);
    EXPECT_EQ(counters().tris - before.tris, 2u);
}

TEST_F(PgxpDepth, EachReasonClearsTheDepthBufferOnceBeforeTheNextDepthTestedTriangle)
{
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    const auto tri_at = [](int x, uint16_t z) { return Tri{{x, x + 10, x}, {200, 200, 210}, {z, z, z}}; };
    const auto reasons = [] { return counters(); };
    gl_renderer_set_pgxp_depth(1);
    Counters c0 = reasons();
    flat(tri_at(0, 2000), 9, 9, 9); // the first one clears (reason 0, switching depth on)
    flat(tri_at(20, 5000), 9, 9, 9); // 3000 further: no clear
    flat(tri_at(40, 9100), 9, 9, 9); // 4100 further: a depth jump
    flat(tri_at(60, 1030), 9, 9, 9); // nearer: no clear
    flat(tri_at(80, 1023), 9, 9, 9); // nearer than the near limit: not depth-tested
    Counters c1 = reasons();
    EXPECT_EQ(c1.reasons[0] - c0.reasons[0], 1u);
    EXPECT_EQ(c1.reasons[3] - c0.reasons[3], 1u);
    EXPECT_EQ(c1.clears - c0.clears, 2u);
    EXPECT_EQ(c1.tris - c0.tris, 4u);

    draw_area(0, 0, 1023, 511); // unchanged: no request
    flat(tri_at(0, 2000), 9, 9, 9);
    draw_area(0, 0, 600, 400);  // changed: reason 1
    flat(tri_at(0, 2000), 9, 9, 9);
    gp0({cmd(0x02, 0, 0, 0), xy(400, 300), (8u << 16) | 16u}); // a fill: reason 2
    flat(tri_at(0, 2000), 9, 9, 9);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1); // a present: reason 4
    flat(tri_at(0, 2000), 9, 9, 9);
    Counters c2 = reasons();
    EXPECT_EQ(c2.reasons[1] - c1.reasons[1], 1u);
    EXPECT_EQ(c2.reasons[2] - c1.reasons[2], 1u);
    EXPECT_EQ(c2.reasons[4] - c1.reasons[4], 1u);
    EXPECT_EQ(c2.clears - c1.clears, 3u);

    gl_renderer_set_pgxp_depth_threshold(0.0f); // no depth-jump reason
    flat(tri_at(0, 2000), 9, 9, 9);
    flat(tri_at(20, 60000), 9, 9, 9);
    EXPECT_EQ(reasons().reasons[3], c2.reasons[3]);
}

TEST_F(PgxpDepth, SeamsGrowDepthTestedTrianglesByTheirWidth)
{
    // Half a native pixel (mode 2): the right triangle's edges move out by 0.5, the sharp corners
    // by the miter, limited to twice the width.
    float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, w[9];
    ASSERT_EQ(glr::seam_expand(x, y, 0.5f, w), 1);
    const float want_x[3] = {-0.5f, 11.207f, -0.5f}, want_y[3] = {-0.5f, -0.5f, 11.207f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], want_x[i], 0.0005f) << i;
        EXPECT_NEAR(y[i], want_y[i], 0.0005f) << i;
        EXPECT_NEAR(w[i * 3] + w[i * 3 + 1] + w[i * 3 + 2], 1.0f, 1e-5f) << i; // weights of a point
    }
    // Moved vertex 1 = (11.207, -0.5) in the old triangle: weight of vertex 1 is x / 10.
    EXPECT_NEAR(w[4], 1.1207f, 0.0005f);
    float dx[3] = {0, 5, 10}, dy[3] = {0, 5, 10};
    EXPECT_EQ(glr::seam_expand(dx, dy, 0.5f, w), 0); // degenerate
    EXPECT_EQ(glr::seam_expand(x, y, 0.0f, w), 0);

    EXPECT_EQ(gl_renderer_set_pgxp_seam(5), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-1), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);

    // In the surface at scale 2: the depth-tested triangle covers half a native pixel more on its
    // left and top edges (surface column 199 is native x 99.5..100, row 199 native y 99.5..100).
    gl_renderer_set_pgxp_depth(1);
    const Tri t{{100, 140, 100}, {100, 100, 140}, {3000, 3000, 3000}};
    const auto covered = [&] {
        gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (256u << 16) | 320u});
        flat(t, 31, 31, 31);
        uint32_t left[4] = {}, top[4] = {};
        EXPECT_EQ(gl_renderer_read_display_hires(99, 120, 1, 1, left, 4, nullptr, nullptr), 4);
        EXPECT_EQ(gl_renderer_read_display_hires(120, 99, 1, 1, top, 4, nullptr, nullptr), 4);
        return std::array<uint32_t, 4>{left[0] & 0xFFFFFFu, left[1] & 0xFFFFFFu, top[0] & 0xFFFFFFu,
                                       top[2] & 0xFFFFFFu};
    };
    const Counters before = counters();
    EXPECT_EQ(covered(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
    gl_renderer_set_pgxp_seam(2);
    EXPECT_EQ(covered(), (std::array<uint32_t, 4>{0, 0xF8F8F8u, 0, 0xF8F8F8u}));
    EXPECT_EQ(counters().seams - before.seams, 1u);
}

TEST_F(PgxpDepth, AFineSeamOfNegativeWidthMovesNothing)
{
    const gltest::Env width("PSX_PGXP_SEAM_PX", "-2");
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(1);
    const Counters before = counters();
    flat(Tri{{100, 140, 100}, {100, 100, 140}, {3000, 3000, 3000}}, 31, 31, 31);
    gltest::vram_now();
    EXPECT_EQ(counters().seams, before.seams);
    EXPECT_EQ(counters().tris - before.tris, 1u);
}

} // namespace
