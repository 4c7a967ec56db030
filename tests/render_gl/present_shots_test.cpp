// The end of every OpenGL present: the on-screen overlays drawn over the picture at the window's
// scale, and screenshots of the window (single shots and bursts) written as PNG files after the
// overlays. The overlays come from a host table of the test's own (the frontend's with two
// overlay images added), so their placement can be worked out from the window size.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/png_read.h"

#include "app/frontend/screenshot.h"
#include "render_gl/gl_fg.h"
#include "render_gl/gl_host.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace gputest;
namespace fs = std::filesystem;

// A 320 x 240 display of VRAM (0, 0) filled with red.
void red_display()
{
    gltest::show_display();
    gp0({cmd(0x02, 31, 0, 0), xy(0, 0), (240u << 16) | 320u});
}

// Overlay images: a 10 x 5 message in green, a 20 x 40 volume bar in blue (0xAARRGGBB words).
const std::vector<uint32_t> kMessage(10 * 5, 0xFF00FF00u), kVolume(20 * 40, 0xFF0000FFu);
int message_image(const uint32_t **p, int *w, int *h)
{
    *p = kMessage.data(), *w = 10, *h = 5;
    return 1;
}
int volume_image(const uint32_t **p, int *w, int *h)
{
    *p = kVolume.data(), *w = 20, *h = 40;
    return 1;
}

class GlPresentEnd : public ::testing::Test {
protected:
    gltest::GlRig rig{1280, 960};
    GlHostOps host{};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(1));
        host = *gl_renderer_host();
        host.osd_image = message_image;
        host.osd_volume_image = volume_image;
        gl_renderer_set_host(&host);
        red_display();
    }
    void TearDown() override
    {
        gl_renderer_set_host(nullptr);
        glr::shot_settings_reset_for_tests(); // the settings as the environment holds them again
    }
    static void present() { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); }
};

TEST_F(GlPresentEnd, AScreenshotHoldsThePictureWithTheOverlaysAtTheWindowsScale)
{
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("shot.png"), 1);
    present();
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    vtest::Picture pic;
    ASSERT_TRUE(vtest::read_png("shot.png", pic));
    ASSERT_EQ(pic.width, 1280u);
    ASSERT_EQ(pic.height, 960u);
    const auto rgb = [&](int x, int y) {
        const uint8_t *p = pic.at(uint32_t(x), uint32_t(y));
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(rgb(640, 480), 0xF80000u); // the picture (red 31 is 248)
    // At 960 lines the overlay factor is 2 and the margin 16: the message covers 20 x 10 pixels at
    // (16, 16) counted from the top-left corner; the volume bar 40 x 80 at (1280 - 40 - 16, 440).
    EXPECT_EQ(rgb(16, 16), 0x00FF00u);
    EXPECT_EQ(rgb(35, 25), 0x00FF00u);
    EXPECT_EQ(rgb(36, 16), 0xF80000u);
    EXPECT_EQ(rgb(16, 26), 0xF80000u);
    EXPECT_EQ(rgb(1224, 440), 0x0000FFu);
    EXPECT_EQ(rgb(1263, 519), 0x0000FFu);
    EXPECT_EQ(rgb(1223, 440), 0xF80000u);
    EXPECT_EQ(rgb(1224, 520), 0xF80000u);
}

TEST_F(GlPresentEnd, ABurstWritesOneFileForEachOfItsFrames)
{
    // The renderer reads the setting once a process, at its first present: again from here.
    const gltest::Env burst("PSX_PRESENT_SHOT_BURST", "3");
    glr::shot_settings_reset_for_tests();
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("burst"), 1);
    // An unchanged picture would not be presented again: each present is forced.
    const auto forced = [] {
        gl_renderer_invalidate_present();
        present();
    };
    // Frame k's file: each a real picture ("r"), named with the frame-generation flips counted in
    // the process so far (none happen here).
    const auto file = [flips = glr::fg_flip_count()](int k) {
        return "burst_0" + std::to_string(k) + "_r_f" + std::to_string(flips) + ".png";
    };
    forced();
    forced();
    EXPECT_EQ(present_shot_seq(), seq); // two of three frames taken: nothing written yet
    EXPECT_FALSE(fs::exists(file(0)));
    forced();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    for (const std::string &name : {file(0), file(1), file(2)}) {
        vtest::Picture pic;
        EXPECT_TRUE(vtest::read_png(name, pic)) << name;
        EXPECT_EQ(pic.width, 1280u) << name;
    }
}

} // namespace
