// The host frame end to end: under a private Xvfb display the window presents the picture through
// the software renderer and through the OpenGL renderer (read back from the X server and compared
// pixel by pixel with what the displayed picture makes of a 4:3 window, smooth or nearest scaled,
// by each renderer's placement rule), the pacer runs once per
// frame with the guest period, fast forward paces faster and presents every other frame, a
// headless run never paces or presents, and keyboard binds reach the pad port through the frame.

#include "app/frontend/audio_out.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_setup.h"
#include "app/frontend/host_window.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/player_pads.h"
#include "app/startup/port_config.h"
#include "app/startup/shutdown.h"
#include "app/startup/startup_settings.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/sw_raster.h"
#include "render_gl/gl_renderer.h"
#include "tests/frontend/frontend_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<double> g_paced;
int g_presents = 0;
void pacer_hook(double period) { g_paced.push_back(period); }
void capture_hook(SDL_Renderer *) { ++g_presents; }

// A fresh frontend counting the pacer's waits and the presents, showing the quadrant picture.
void start_counting()
{
    fe_test::reset_frontend_state();
    g_paced.clear();
    g_presents = 0;
    host_frame_set_pacer_hook(pacer_hook);
    host_present_set_capture_hook(capture_hook);
    fe_test::show_quadrant_picture();
}

class HostFrameWindow : public ::testing::Test {
protected:
    std::unique_ptr<fe_test::XvfbServer> x;
    void SetUp() override
    {
        x = std::make_unique<fe_test::XvfbServer>(1024, 768);
        if (!x->ok()) GTEST_SKIP() << "Xvfb cannot start here";
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("PSX_HOST_REFRESH_HZ", "144", 1); // a panel that does not match the guest
        start_counting();
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    }
    void TearDown() override
    {
        host_frame_set_pacer_hook(nullptr);
        host_present_set_capture_hook(nullptr);
        if (sdl_window) {
            shutdown_runtime();
            frontend_teardown_presentation();
        }
        ::unsetenv("SDL_VIDEODRIVER");
        ::unsetenv("PSX_HOST_REFRESH_HZ");
        x.reset();
    }
    // renderer: 0 software (an SDL renderer presents); 1 OpenGL (Mesa's, on the private X server),
    // which then owns the window.
    void start(int renderer = 0)
    {
        g_video_renderer = renderer;
        HostSetupOptions o;
        o.argv0 = "";
        o.window_title = "host frame test";
        o.input_ini = "input.ini";
        testing::internal::CaptureStdout();
        ASSERT_EQ(host_setup_at_startup(o), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        if (renderer == 0)
            EXPECT_NE(out.find("CORVANE_DISPLAY renderer=0 requested_scale=1\n"), std::string::npos);
        else
            EXPECT_NE(out.find("CORVANE_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable=640x480 "),
                      std::string::npos)
                << out;
        EXPECT_NE(out.find("vandoriel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on "
                           "144 Hz panel\n"),
                  std::string::npos);
        ASSERT_NE(sdl_window, nullptr);
        if (renderer == 0) ASSERT_NE(sdl_renderer, nullptr);
        else ASSERT_EQ(g_gl_active, 1);
    }
};

// The stripe picture's colour at a displayed pixel, by its definition: each 5-bit channel times 8.
uint32_t stripe_rgb(int x, int y)
{
    const uint16_t p = fe_test::stripe_pixel(x, y);
    return uint32_t(p & 31) << 19 | uint32_t((p >> 5) & 31) << 11 | uint32_t((p >> 10) & 31) << 3;
}

// One axis of a bilinear lookup at texel coordinate t (texel centres at i + 0.5): the two texels
// and the weight of the second.
struct Tap {
    int i0;
    double f;
};
Tap bilinear_tap(double t)
{
    const double c = t - 0.5;
    const int i0 = int(std::floor(c));
    return Tap{i0, c - i0};
}

// What a 640 x 480 window must show at (wx, wy) of the 320 x 240 stripe picture drawn over the
// whole window. The two renderers place the picture differently:
// - the SDL renderer maps the 320 source pixels onto the 640 window pixels edge to edge: window
//   pixel wx's centre lies at source x (wx + 0.5) / 2;
// - the OpenGL renderer's present program insets the source by half a texel on each side, so the
//   first and last source pixels' centres fall on the window's edges: window pixel wx's centre lies
//   at source x 0.5 + (wx + 0.5) * 319 / 640 (and likewise vertically, 239 over 480 lines).
// Nearest scaling takes the source pixel under that point; smooth scaling the bilinear mix of the
// four around it. For the SDL renderer the picture's first column and row repeat beyond its left
// and top edges (the texture's edge) and under the bottom row lies the texture's black guard row;
// the OpenGL renderer's inset never reaches past the picture.
uint32_t expected_window_rgb(int wx, int wy, bool smooth, bool opengl)
{
    const double u = opengl ? 0.5 + (wx + 0.5) * 319.0 / 640.0 : (wx + 0.5) / 2;
    const double v = opengl ? 0.5 + (wy + 0.5) * 239.0 / 480.0 : (wy + 0.5) / 2;
    if (!smooth) return stripe_rgb(int(u), int(v));
    const Tap tx = bilinear_tap(u), ty = bilinear_tap(v);
    const auto src = [](int x, int y) { return y >= 240 ? 0u : stripe_rgb(std::max(x, 0), std::max(y, 0)); };
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto ch = [&](int x, int y) { return double((src(x, y) >> shift) & 0xFF); };
        const double top = ch(tx.i0, ty.i0) * (1 - tx.f) + ch(tx.i0 + 1, ty.i0) * tx.f;
        const double bottom = ch(tx.i0, ty.i0 + 1) * (1 - tx.f) + ch(tx.i0 + 1, ty.i0 + 1) * tx.f;
        out |= uint32_t(std::lround(top * (1 - ty.f) + bottom * ty.f)) << shift;
    }
    return out;
}

// Scaling of the picture (smooth, the default, and nearest) by each renderer.
class HostFrameWindowPicture : public HostFrameWindow, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(HostFrameWindowPicture, TheWindowShowsTheDisplayedPictureColumnByColumnInEveryChannel)
{
    const auto [renderer, smooth] = GetParam();
    g_video_aa = smooth ? 1 : 0;
    start(renderer);
    const uint64_t software_draws = sw_draw_count();
    fe_test::show_stripe_picture(renderer);
    // The GPU's display conversion of the picture is the definition's, pixel for pixel.
    if (renderer == 1) gl_renderer_sync_cpu();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(fe_test::displayed_rgb(x, y), stripe_rgb(x, y)) << x << "," << y;

    if (renderer == 1) gl_renderer_present_probe_reset();
    for (int i = 0; i < 6; ++i) gpu_vblank_tick(); // each VBlank runs one host frame
    sdl3::SyncWindow(sdl_window);
    sdl_vblank_present();
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(fe_test::read_window_pixels(sdl_window, &w, &h, &px));
    // A 320 x 240 NTSC picture at the default settings: a 4:3 window of 640 x 480, filled.
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // Every window pixel (but the last column, whose smooth mix reaches past the picture's right
    // edge into texels nothing defines) against what the picture makes it.
    int wrong = 0;
    std::string first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w - 1; ++x) {
            const uint32_t got = px[size_t(y) * w + x], want = expected_window_rgb(x, y, smooth, renderer == 1);
            if (fe_test::channel_distance(got, want) <= 2) continue;
            if (++wrong <= 8) {
                char line[96];
                std::snprintf(line, sizeof line, "  (%d, %d): %06x, expected %06x\n", x, y, got, want);
                first += line;
            }
        }
    EXPECT_EQ(wrong, 0) << "window pixels unlike the picture, the first:\n" << first;
    if (renderer == 0) {
        EXPECT_GT(g_presents, 0);
    } else {
        uint64_t skipped = 0, swaps = 0;
        gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
        EXPECT_GT(swaps, 0u);
        EXPECT_EQ(sw_draw_count(), software_draws); // the OpenGL renderer drew the fills, not the software one
    }
}

INSTANTIATE_TEST_SUITE_P(Scaling, HostFrameWindowPicture, ::testing::Combine(::testing::Values(0, 1), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "OpenGL" : "Software") +
                                    (std::get<1>(info.param) ? "Smooth" : "Nearest");
                         });

TEST_F(HostFrameWindow, ThePacerRunsOncePerFrameWithTheGuestPeriod)
{
    start();
    for (int i = 0; i < 5; ++i) sdl_vblank_present();
    ASSERT_EQ(g_paced.size(), 5u);
    for (double p : g_paced) EXPECT_DOUBLE_EQ(p, 1000.0 / 59.94);
    EXPECT_EQ(g_presents, 5);

    // A PAL guest: the period follows the video standard.
    gpu_write_gp1(0x08000009); // 320 wide, PAL
    g_paced.clear();
    for (int i = 0; i < 3; ++i) sdl_vblank_present();
    ASSERT_EQ(g_paced.size(), 3u);
    for (double p : g_paced) EXPECT_DOUBLE_EQ(p, 20.0);
}

TEST_F(HostFrameWindow, LatchedFastForwardPacesAtAQuarterPeriodAndPresentsEveryOtherFrame)
{
    start();
    g_manual_turbo_latched = 1;
    const int m = manual_fast_forward_multiplier(); // 4 unless PSX_FAST_FORWARD_SPEED says otherwise
    for (int i = 0; i < 8; ++i) sdl_vblank_present();
    ASSERT_EQ(g_paced.size(), 8u);
    if (m > 1) {
        for (double p : g_paced) EXPECT_DOUBLE_EQ(p, (1000.0 / 59.94) / m);
    }
    EXPECT_EQ(g_presents, (m > 4 || m == -1) ? 2 : 4);
    EXPECT_EQ(psx_presentation_fast_forward(), 1);
    g_manual_turbo_latched = 0;
    g_paced.clear();
    sdl_vblank_present();
    ASSERT_EQ(g_paced.size(), 1u);
    EXPECT_DOUBLE_EQ(g_paced[0], 1000.0 / 59.94);
}

TEST_F(HostFrameWindow, KeyboardBindsReachThePadPortThroughTheFrame)
{
    corvane_port_environment(); // defaults the fill switch like start-up does
    start();
    g_players[0].kind = 1;
    refresh_player_devices();
    uint8_t keys[512] = {};
    keys[40] = 1; // Return -> Start
    sdl3::SetKeyboardStateOverride(keys);
    sdl_vblank_present();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    keys[40] = 0;
    sdl_vblank_present();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    sdl3::SetKeyboardStateOverride(nullptr);
}

TEST(HostFrameHeadless, NeverPacesNorPresentsAndKeepsThePadsReleased)
{
    start_counting();
    HostSetupOptions o;
    o.headless = true;
    testing::internal::CaptureStdout();
    ASSERT_EQ(host_setup_at_startup(o), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: headless frontend enabled\n"), std::string::npos);
    EXPECT_EQ(out.find("CORVANE_DISPLAY"), std::string::npos);
    EXPECT_EQ(sdl_audio_device, 0u); // no audio device
    sio_set_pad_state_slot(0, 0x1234);
    for (int i = 0; i < 4; ++i) gpu_vblank_tick();
    EXPECT_TRUE(g_paced.empty());
    EXPECT_EQ(g_presents, 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sdl_window, nullptr);
    host_frame_set_pacer_hook(nullptr);
    host_present_set_capture_hook(nullptr);
    g_headless = 0;
    gpu_set_vblank_callback(nullptr);
}

} // namespace
