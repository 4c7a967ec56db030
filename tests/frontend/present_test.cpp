// Presentation on the software path: where the picture lands in the window (aspect fit, fill,
// native 4:3 shortening), the blank picture of a display that is off, the 60-frames-per-second
// smoothing and the presentation ring. Run on SDL's dummy video driver with the software renderer;
// the rendered output is read back just before it is presented.

#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/screenshot.h"
#include "app/startup/shutdown.h"
#include "gpu/gpu.h"
#include "tests/frontend/frontend_fixture.h"

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<uint32_t> g_out;
int g_out_w = 0, g_out_h = 0, g_captures = 0;

void capture(SDL_Renderer *r)
{
    ++g_captures;
    sdl3::GetCurrentRenderOutputSize(r, &g_out_w, &g_out_h);
    g_out.assign(size_t(g_out_w) * size_t(g_out_h), 0);
    sdl3::RenderReadPixels(r, nullptr, g_out.data(), g_out_w * 4);
}

uint32_t at(int x, int y) { return g_out[size_t(y) * g_out_w + x] & 0xFFFFFF; }
bool black(uint32_t c) { return (c & 0xFFFFFF) == 0; }

class SoftwarePresent : public ::testing::Test {
protected:
    fe_test::SdlSession sdl{SDL_INIT_VIDEO};
    void SetUp() override
    {
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        ::unsetenv("PS1_CORVANE_FILL_SCREEN");
        ::unsetenv("PS1_CORVANE_OUTPUT_ASPECT");
        fe_test::reset_frontend_state();
        g_captures = 0;
        host_present_set_capture_hook(capture);
        g_ws_engaged = 0;
        g_ws_native_wide = 0;
        g_video_aa = 0; // nearest: edges stay sharp
        fe_test::show_quadrant_picture();
    }
    void TearDown() override
    {
        host_present_set_capture_hook(nullptr);
        frontend_teardown_presentation();
        ::unsetenv("SDL_RENDER_DRIVER");
        g_video_aa = 1;
    }
    void window(int w, int h)
    {
        sdl_window = sdl3::CreateWindow("present", w, h, 0);
        ASSERT_NE(sdl_window, nullptr);
    }
};

TEST_F(SoftwarePresent, AspectFitPillarboxesAWideWindowAndFillStretches)
{
    window(800, 450);
    host_present_frame();
    ASSERT_EQ(g_captures, 1);
    ASSERT_EQ(g_out_w, 800);
    // 4:3 in 800 x 450: 600 x 450 centred, bars of 100 on each side.
    EXPECT_TRUE(black(at(50, 225)));
    EXPECT_TRUE(black(at(750, 225)));
    EXPECT_EQ(at(110, 10), fe_test::displayed_rgb(0, 0));
    EXPECT_EQ(at(689, 440), fe_test::displayed_rgb(319, 239));

    ::setenv("PS1_CORVANE_FILL_SCREEN", "1", 1);
    host_present_frame();
    EXPECT_EQ(at(5, 5), fe_test::displayed_rgb(0, 0));
    EXPECT_EQ(at(795, 445), fe_test::displayed_rgb(319, 239));

    ::setenv("PS1_CORVANE_FILL_SCREEN", "0", 1);
    ::setenv("PS1_CORVANE_OUTPUT_ASPECT", "16:9", 1); // the chosen presentation ratio
    host_present_frame();
    EXPECT_EQ(at(5, 5), fe_test::displayed_rgb(0, 0));
}

TEST_F(SoftwarePresent, ANative43PictureOfFewRowsIsShortenedAndCentred)
{
    window(640, 480);
    g_ws_engaged = 1; // the 4:3 hold makes the picture native
    gpu_write_gp1(0x07000000u | (uint32_t(16 + 180) << 10) | 16u); // 180 visible lines
    host_present_frame();
    ASSERT_EQ(g_captures, 1);
    // 480 x 180 / 240 = 360 lines tall, 60 black lines above and below.
    EXPECT_TRUE(black(at(320, 30)));
    EXPECT_TRUE(black(at(320, 450)));
    EXPECT_FALSE(black(at(320, 70)));
    EXPECT_FALSE(black(at(320, 410)));

    gpu_write_gp1(0x07000000u | (uint32_t(16 + 224) << 10) | 16u); // 224 lines: above 191, full height
    host_present_frame();
    EXPECT_FALSE(black(at(320, 3)));
    EXPECT_FALSE(black(at(320, 476)));
}

TEST_F(SoftwarePresent, ADisplayThatIsOffPresentsOneBlankPictureUntilAStateLoad)
{
    window(640, 480);
    gpu_write_gp1(0x03000001); // display off
    const uint64_t ring_before = present_ring_total();
    host_present_frame();
    EXPECT_EQ(s_disabled_frame_presented, 1);
    host_present_frame();
    EXPECT_EQ(g_captures, 0); // no picture, only the blank
    EXPECT_EQ(present_ring_total(), ring_before + 2);
    FrontendPresentRecord r;
    ASSERT_EQ(present_ring_get(ring_before, &r), 1);
    EXPECT_EQ(r.path, 0);

    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(s_force_present_after_load, 1);
    EXPECT_EQ(frame_cadence_pacer().next_deadline, 0u);
    host_present_frame();
    EXPECT_EQ(s_force_present_after_load, 0);

    gpu_write_gp1(0x03000000); // on again: a picture, recorded as an ordinary present
    host_present_frame();
    EXPECT_EQ(g_captures, 1);
    EXPECT_EQ(s_disabled_frame_presented, 0);
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &r), 1);
    EXPECT_EQ(r.path, 3);
    EXPECT_EQ(r.display_w, 320);
    EXPECT_EQ(r.display_h, 240);
}

TEST_F(SoftwarePresent, AScreenshotRequestIsTakenByTheNextPresentAsPresented)
{
    window(640, 480);
    ASSERT_EQ(present_shot_request("shot.png"), 1);
    const int seq = present_shot_seq();
    host_present_frame();
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0, n = 0;
    stbi_uc *png = stbi_load("shot.png", &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // The window's top-left pixel (the picture's) and its bottom-right one, as presented.
    auto rgb = [&](int x, int y) {
        const stbi_uc *p = png + (size_t(y) * w + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(rgb(0, 0), at(0, 0));
    EXPECT_EQ(rgb(0, 0), fe_test::displayed_rgb(0, 0));
    EXPECT_EQ(rgb(639, 479), fe_test::displayed_rgb(319, 239));
    stbi_image_free(png);

    host_present_frame(); // no request pending: no screenshot
    EXPECT_EQ(present_shot_seq(), seq + 1);
    ASSERT_EQ(present_shot_request("no-such-dir/shot.png"), 1);
    host_present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
}

TEST(Smooth60, BlendsTheFirstNewPictureAfterADoubledOneButNotASceneChange)
{
    constexpr int W = 64, H = 64, N = W * H;
    const uint32_t A = 0xFF202020, B = 0xFF404040, C = 0xFFFFFFFF;
    auto frame = [&](uint32_t v) { return std::vector<uint32_t>(N, v); };
    psx_smooth_60fps_set(1);
    g_smooth_60_state = Smooth60State{};
    std::vector<uint32_t> shown;
    for (uint32_t v : {A, A, B, B}) {
        auto f = frame(v);
        smooth_60_present(f.data(), W, H, true);
        shown.push_back(f[0]);
    }
    EXPECT_EQ(shown, (std::vector<uint32_t>{A, A, 0xFF303030, B}));

    g_smooth_60_state = Smooth60State{};
    shown.clear();
    for (uint32_t v : {A, A, C, A}) {
        auto f = frame(v);
        smooth_60_present(f.data(), W, H, true);
        shown.push_back(f[0]);
    }
    EXPECT_EQ(shown, (std::vector<uint32_t>{A, A, C, A})); // C differs too much: a scene change

    auto f = frame(B); // not eligible (or switched off): untouched, state emptied
    smooth_60_present(f.data(), W, H, false);
    EXPECT_EQ(g_smooth_60_state.valid, 0);
    psx_smooth_60fps_set(0);
}

TEST(Scanlines, StrengthOutsideZeroToOneKeepsTheStoredOne)
{
    psx_video_set_scanlines(1, 0.25f);
    psx_video_set_scanlines(1, 2.0f);
    float s = 0;
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_FLOAT_EQ(s, 0.25f);
    psx_video_set_scanlines(0, -1.0f);
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
}

} // namespace
