// Temporal frame blending on the OpenGL renderer in a private X server: pictures the VRAM present
// path shows are captured, and the blended presents between two known pictures are read back
// through single screenshots (taken at the swap, after the blend was drawn).

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/png_read.h"

#include "app/frontend/screenshot.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace gputest;

// The displayed 320 x 240 area filled with one colour (5-bit channels).
void fill(int r, int g, int b, int w = 320)
{
    gp0({cmd(0x02, r, g, b), xy(0, 0), (240u << 16) | uint32_t(w)});
}

struct Rgb {
    int r, g, b;
};

// The centre pixel of a screenshot taken at the next swap that `present` makes.
template <typename F> Rgb shot_centre(F present)
{
    const int seq = present_shot_seq();
    EXPECT_EQ(present_shot_request("blend.png"), 1);
    present();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    vtest::Picture pic;
    if (!vtest::read_png("blend.png", pic)) {
        ADD_FAILURE() << "no screenshot";
        return {-1, -1, -1};
    }
    const uint8_t *p = pic.at(pic.width / 2, pic.height / 2);
    return {p[0], p[1], p[2]};
}

void expect_near(Rgb got, Rgb want, int tol = 1)
{
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}

class TemporalBlend : public ::testing::Test {
protected:
    gltest::GlRig rig{640, 480};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(1));
        gltest::show_display();
    }
    void TearDown() override { gl_renderer_set_interpolation(0, 60, 0, 60, 0); }
    static void present(int w = 320) { gl_renderer_present_vram(0, 0, w, 240, 0, 1); }
    // Captures picture a, then picture b: the held pair is (a, b).
    void pair(Rgb a, Rgb b)
    {
        fill(a.r, a.g, a.b);
        present();
        fill(b.r, b.g, b.b);
        present();
        int32_t valid = 0;
        gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
        ASSERT_EQ(valid, 2);
    }
    static Rgb blend(float factor, int mode)
    {
        GLuint prev = 0, cur = 0;
        glr::interp_textures(&prev, &cur);
        return shot_centre([&] { EXPECT_EQ(glr::interp_present_pair(prev, cur, factor, mode), 1); });
    }
};

TEST_F(TemporalBlend, RatesDecideWhetherBlendingRuns)
{
    struct Case {
        double host, present, guest;
        int on;
        double target;
    } cases[] = {
        {144, 0, 59.94, 1, 144}, // the display's rate
        {144, 30, 60, 1, 60},    // raised to the guest's rate
        {144, 0, 0, 0, 0},
        {144, 0, 2000, 0, 0},
        {144, 1001, 60, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gl_renderer_set_interpolation(1, c.host, c.present, c.guest, 0), c.on) << c.guest;
        int enabled = -1;
        double host = 0, target = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, &host, &target, nullptr);
        EXPECT_EQ(enabled, c.on);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), c.on);
    }
}

TEST_F(TemporalBlend, ABlendedPresentIsTheWeightedMixOfTheTwoCaptures)
{
    ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 120, 60, 0), 1);
    pair({31, 0, 0}, {0, 31, 16}); // (248, 0, 0) and (0, 248, 128)
    expect_near(blend(0.25f, 0), {186, 62, 32});
    expect_near(blend(0.5f, 0), {124, 124, 64});
    expect_near(blend(1.0f, 0), {0, 248, 128});
}

TEST_F(TemporalBlend, ChangeAdaptiveBlendSnapsStrongChangesOnly)
{
    ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 120, 60, 1), 1);
    pair({0, 0, 0}, {31, 31, 31});
    expect_near(blend(0.3f, 1), {0, 0, 0}); // black to white: the nearer frame
    expect_near(blend(0.6f, 1), {248, 248, 248});
    pair({16, 16, 16}, {18, 18, 18}); // 128 -> 144: a change of 0.063 blends linearly
    expect_near(blend(0.3f, 1), {133, 133, 133});
}

TEST_F(TemporalBlend, HoldModePresentsTheCurrentCaptureUnchanged)
{
    ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 120, 60, 2), 1);
    fill(31, 0, 0);
    present();
    fill(0, 0, 31);
    // The first blended present after the new picture is taken by the screenshot: the new picture,
    // whole. (An interval that starts more than a present slot late has no slot left; the next
    // present of the same picture then shows it.)
    expect_near(shot_centre([] {
                    const int seq = present_shot_seq();
                    for (int i = 0; i < 8 && present_shot_seq() == seq; ++i) present();
                }),
                {0, 0, 248}, 0);
}

TEST_F(TemporalBlend, FlipAwareSourceCapturesOnlyNewPictures)
{
    ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 120, 60, 0), 1);
    gl_renderer_set_interpolation_source(1);
    // The counts run for the whole process.
    uint64_t captures0 = 0, duplicates0 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, &duplicates0);
    // A guest that draws a new picture every second vblank.
    for (int frame = 0; frame < 6; ++frame) {
        if (frame % 2 == 0) fill(frame, 0, 0);
        present();
    }
    int32_t source = 0, cadence = 0;
    uint64_t captures = 0, duplicates = 0;
    gl_renderer_interpolation_source_diag(&source, &cadence, &captures, &duplicates);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(cadence, 2);
    EXPECT_EQ(captures - captures0, 3u);
    EXPECT_EQ(duplicates - duplicates0, 3u);
    gl_renderer_set_interpolation_source(0);
}

TEST_F(TemporalBlend, GeometryChangesAndSuspensionDropTheHeldCaptures)
{
    ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 120, 60, 0), 1);
    pair({31, 0, 0}, {0, 31, 0});
    int32_t valid = -1;
    present(256); // another displayed width: one capture of the new size
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 1);
    gl_renderer_set_interpolation_suspended(1);
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    present(); // suspended: presented the ordinary way, not captured
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    gl_renderer_set_interpolation_suspended(0);
    present();
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 1);
}

} // namespace
