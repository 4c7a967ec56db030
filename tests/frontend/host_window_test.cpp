// Window, display cadence and internal resolution: the parsers and the scale rule, the initial
// window size, the cadence decisions and their log lines, the guest standard, fullscreen modes.

#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "devices/video_timing.h"
#include "tests/frontend/frontend_fixture.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// A failed parse must leave the caller's value alone, so each row starts from 12345 and expects it
// back when ok is 0. Named presets match in any case; plain numbers are accepted from 2 to 8640,
// leading zero included, so "1" is refused although NATIVE yields 1.
TEST(InternalResolution, PresetNamesAndLineCounts)
{
    struct Case {
        const char *text;
        int ok, lines;
    } cases[] = {{"NATIVE", 1, 1},  {"4K", 1, 2160}, {"Display", 1, -1}, {"0720", 1, 720}, {"8640", 1, 8640},
                 {"8641", 0, 0},    {"1", 0, 0},     {"0", 0, 0},        {"12a", 0, 0},    {"-1", 0, 0},
                 {"", 0, 0},        {"720", 1, 720}, {"1080P", 1, 1080}, {"2", 1, 2}};
    for (const Case &c : cases) {
        int out = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.lines : 12345) << c.text;
    }
    // The lookup goes from value to name and returns null for a count with no preset, so callers
    // must be ready for null.
    EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
    EXPECT_STREQ(psx_ir_label_for(2160), "4K");
    EXPECT_EQ(psx_ir_label_for(2000), nullptr);
}

TEST(InternalResolution, SupersamplingFactors)
{
    // The factor comes back in thousandths, with 0 for a refusal. Digits past the third decimal
    // are dropped before the range check, so "4.0009" becomes 4000 and passes while "4.5" fails. A
    // leading digit is required, and one x may follow the number directly.
    struct Case {
        const char *text;
        int milli;
    } cases[] = {{"2", 2000},     {"2x", 2000}, {"2.", 2000}, {"1.5X", 1500}, {"4.0", 4000}, {"1.0005", 1000},
                 {"4.0009", 4000}, {"1.25", 1250}, {"0.5", 0},  {"4.5", 0},     {".5", 0},     {"2 x", 0},
                 {"2xx", 0},      {"101", 0},   {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
}

TEST(InternalResolution, ScaleFromRequestReferenceDisplayCapAndSupersampling)
{
    // The scale is the requested lines over the reference height, times the supersampling, rounded
    // up and then capped: 2160 / 240 * 1.5 = 13.5 gives 14, and 8640 / 240 * 4 = 144 is cut to 32.
    // Request 1 stays at 1 whatever the supersampling, and so does -1 when the display height is
    // unknown (0).
    struct Case {
        int request, ref, display, cap, ss, scale;
    } cases[] = {
        {1080, 240, 0, 32, 1000, 5}, {1080, 0, 0, 4, 1000, 4},   {-1, 240, 2160, 32, 1500, 14},
        {-1, 240, 0, 32, 2000, 1},   {1, 240, 2160, 32, 4000, 1}, {240, 240, 0, 32, 1000, 1},
        {241, 240, 0, 32, 1000, 2},  {1440, 240, 0, 32, 1500, 9}, {1440, 240, 0, 4, 1500, 4},
        {8640, 240, 0, 32, 4000, 32}, {-1, 240, 1080, 32, 1000, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.request, c.ref, c.display, c.cap, c.ss), c.scale)
            << c.request << " ref " << c.ref << " display " << c.display << " cap " << c.cap << " ss " << c.ss;
}

TEST(InitialWindowSize, FromTheUsableAreaOfTheDisplay)
{
    // A request of 0 lets the function choose the size. The width is cut to a whole number first
    // and the height follows from it: 3000 in a 1040-line area gives 1040 * 4 / 3 = 1386, then
    // 1386 * 3 / 4 = 1039. With a known area, 500 is raised to 640; with an unknown one, 1000 is
    // kept as asked.
    struct Case {
        int request, num, den;
        bool known;
        int uw, uh, w, h;
    } cases[] = {
        {0, 4, 3, true, 1920, 1040, 640, 480},   {0, 4, 3, true, 2560, 1400, 960, 720},
        {0, 4, 3, true, 3840, 2120, 1600, 1200}, {500, 4, 3, true, 1920, 1040, 640, 480},
        {3000, 4, 3, true, 1920, 1040, 1386, 1039}, {0, 16, 9, true, 1920, 1040, 853, 479},
        {0, 4, 3, false, 0, 0, 640, 480},        {1000, 4, 3, false, 0, 0, 1000, 750},
        {0, 16, 9, true, 1920, 0, 853, 479},
    };
    for (const Case &c : cases) {
        // The width is both input and output: it carries the request in and the chosen size out,
        // so it must be set again for each row.
        int w = c.request, h = 0;
        window_size_for_bounds(&w, &h, c.num, c.den, c.known, c.uw, c.uh);
        EXPECT_EQ(w, c.w) << c.request << " in " << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.request << " in " << c.uw << "x" << c.uh;
    }
}

// One set of inputs with the two results expected from it: the swap interval given to the driver
// and the complete log line. A swap of 0 means the driver does not wait, and the wall-clock pacer,
// if there is a period, sets the speed.
struct CadenceCase {
    double refresh, guest_period;
    int vsync;
    int interpolation;
    int slow_disabled;
    int swap;
    const char *log;
};

TEST(PresentCadence, DriverVsyncOwnsTheCadenceOnlyWithinTwoPercentOfTheGuestRate)
{
    const double ntsc = 1000.0 / 59.94;
    // A 60 Hz panel is 0.1 percent off the NTSC rate, so vsync may lead, but 20 percent off PAL's
    // 50 Hz, so it may not. Interval 2 would halve 60 Hz to 30 presents a second and is refused,
    // while -1 passes through unchanged. Interpolation, the disable flag, an unknown refresh and a
    // zero guest period each force 0.
    const CadenceCase cases[] = {
        {60.0, ntsc, 1, 0, 0, 1, "vandoriel: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6834 ms/frame)\n"},
        {60.0, 20.0, 1, 0, 0, 0,
         "vandoriel: present cadence: wall-clock pacer (20.0000 ms/frame); driver vsync off on 60 Hz panel\n"},
        {60.0, ntsc, 2, 0, 0, 0, "vandoriel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n"},
        {60.0, ntsc, -1, 0, 0, -1, "vandoriel: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6834 ms/frame)\n"},
        {60.0, ntsc, 0, 0, 0, 0, "vandoriel: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {60.0, ntsc, 1, 1, 0, 0, "vandoriel: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {60.0, ntsc, 1, 0, 1, 0, "vandoriel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n"},
        {0.0, ntsc, 1, 0, 0, 0,
         "vandoriel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
        {60.0, 0.0, 1, 0, 0, 0, "vandoriel: present cadence: uncapped (no pacer, no vsync)\n"},
    };
    for (const CadenceCase &c : cases) {
        g_host_refresh_hz = c.refresh;
        g_guest_frame_period_ms = c.guest_period;
        g_frame_period_ms = c.guest_period;
        g_video_vsync = c.vsync;
        g_frame_interpolation = c.interpolation;
        g_present_vsync_disabled = c.slow_disabled;
        EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.log;
        testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
    // These switches are process-wide, so they go back to fixed values here, whichever row happens
    // to be last in the table.
    g_frame_interpolation = 0;
    g_present_vsync_disabled = 0;
    g_video_vsync = 1;
}

// Gives each test a hidden window in the frontend's global and a cadence state that has never been
// probed.
class DisplayCadence : public ::testing::Test {
protected:
    // As a member, the session starts before SetUp and ends after TearDown, so the window is
    // created and destroyed while SDL video is up.
    fe_test::SdlSession sdl{SDL_INIT_VIDEO};
    void SetUp() override
    {
        sdl_window = sdl3::CreateWindow("cadence", 640, 480, sdl3::WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr);
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
        g_host_refresh_display_idx = 0;
        // Clearing the probe time and the refresh rate keeps an earlier test's probe from counting
        // against the one-second limit.
        g_host_refresh_last_probe_ms = 0;
        g_host_refresh_hz = 0;
        g_mod_native_vblank_rate = 0;
    }
    void TearDown() override
    {
        sdl3::DestroyWindow(sdl_window);
        sdl_window = nullptr;
        ::unsetenv("PSX_HOST_REFRESH_HZ");
    }
};

TEST_F(DisplayCadence, AMatchingPanelSetsThePaceAndProbesAreLimitedToOneASecond)
{
    VTEST_IN_OWN_PROCESS();
    ::setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    testing::internal::CaptureStdout();
    // 60 Hz is close enough to 59.94 Hz for the panel to take over: the effective period moves
    // from 16.6834 to 16.6667 ms.
    refresh_host_display_cadence(1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60.0);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);

    ::setenv("PSX_HOST_REFRESH_HZ", "144", 1);
    refresh_host_display_cadence(0, 0); // within a second of the last probe: nothing
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);
    testing::internal::CaptureStdout();
    // A second argument of 1 gets past the one-second limit, so the 144 Hz value is read now. It
    // does not fit the guest, and the period must return to the guest's own instead of staying at
    // the earlier panel's 16.6667 ms.
    refresh_host_display_cadence(0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 59.94);
}

TEST_F(DisplayCadence, TheGuestStandardSetsThePeriodUnlessAModKeepsItsOwnRate)
{
    VTEST_IN_OWN_PROCESS();
    ::setenv("PSX_HOST_REFRESH_HZ", "144", 1);
    psx_video_timing_set_pal(1);
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is searched rather than compared whole, so other cadence lines may be printed
    // beside it.
    EXPECT_NE(out.find("vandoriel: guest video standard PAL: pacing 50.00 Hz\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
    sync_guest_cadence_to_video_standard(); // same generation: nothing
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);

    testing::internal::CaptureStdout();
    // The call prints as well, so its output is captured and dropped.
    ASSERT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    testing::internal::GetCapturedStdout();
    // Switching the standard again gives the next sync a change to act on. Without the mod's rate
    // the period would become 16.6834 ms; with it, 1000 / 120 = 8.3333 ms must hold.
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 120);
    g_mod_native_vblank_rate = 0;
    g_video_vsync = 1;
}

TEST(WindowFullscreen, RefusesBadArgumentsAndASameModeSwitchIsANoOp)
{
    PsxWindowFullscreen st;
    // The null window is tried before any SDL session exists, so the refusal cannot depend on SDL
    // being started.
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st, 1), -1);
    fe_test::SdlSession sdl(SDL_INIT_VIDEO);
    SDL_Window *w = sdl3::CreateWindow("fs", 640, 480, sdl3::WINDOW_RESIZABLE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(psx_window_fullscreen_set(w, &st, 3), -1);
    // A new state already stands at mode 0, so asking for windowed succeeds without changing
    // anything.
    EXPECT_EQ(psx_window_fullscreen_set(w, &st, 0), 0);
    EXPECT_EQ(st.mode, 0);
    sdl3::DestroyWindow(w);
}

// Under a real X server: borderless covers the display and windowed comes back to its geometry.
TEST(WindowFullscreen, BorderlessCoversTheDisplayAndWindowedRestoresTheGeometry)
{
    // Declared outside the inner block so that the X server outlives the SDL session connected to
    // it.
    fe_test::XvfbServer x(1024, 768);
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    {
        fe_test::SdlSession sdl(SDL_INIT_VIDEO);
        ASSERT_TRUE(sdl.ok());
        SDL_Window *w = sdl3::CreateWindow("fs", 640, 480, sdl3::WINDOW_RESIZABLE);
        ASSERT_NE(w, nullptr);
        // Window changes are asynchronous under X11; waiting here lets the 640 x 480 geometry
        // settle before the switch saves it.
        sdl3::SyncWindow(w);
        PsxWindowFullscreen st;
        ASSERT_EQ(psx_window_fullscreen_set(w, &st, 1), 0);
        EXPECT_EQ(st.mode, 1);
        EXPECT_EQ(st.saved_w, 640);
        EXPECT_EQ(st.saved_h, 480);
        EXPECT_NE(sdl3::GetWindowFlags(w) & sdl3::WINDOW_BORDERLESS, 0u);
        int ww = 0, wh = 0;
        sdl3::GetWindowSize(w, &ww, &wh);
        EXPECT_EQ(ww, 1024);
        EXPECT_EQ(wh, 768);
        // The repeated call must not save the geometry again: that would store 1024 x 768, and the
        // switch back below could not return to 640 x 480.
        EXPECT_EQ(psx_window_fullscreen_set(w, &st, 1), 0); // already there
        ASSERT_EQ(psx_window_fullscreen_set(w, &st, 0), 0);
        sdl3::SyncWindow(w);
        sdl3::GetWindowSize(w, &ww, &wh);
        EXPECT_EQ(ww, 640);
        EXPECT_EQ(wh, 480);
        // Leaving fullscreen restores the decorations and the resizable flag as well as the size.
        EXPECT_EQ(sdl3::GetWindowFlags(w) & sdl3::WINDOW_BORDERLESS, 0u);
        EXPECT_NE(sdl3::GetWindowFlags(w) & sdl3::WINDOW_RESIZABLE, 0u);
        sdl3::DestroyWindow(w);
    }
    ::unsetenv("SDL_VIDEODRIVER");
}

} // namespace
