// Frontend functions for mods and the debug server: what the setters accept and refuse, the
// save-state notices, frame hooks and the widescreen projection.

#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"

#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/input_guard.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "core/gte_enhance.h"
#include "overlay/fntrace.h"
#include "app/startup/startup_settings.h"
#include "tests/gte/gte_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Calls the frontend's setters and notices directly, with no window and no title running, and
// judges them by return value, by the globals they write and by the text they print. A setter
// answers 1 when it accepts and 0 when it refuses; the aspect setters report the first on stdout
// and the second on stderr. There is no fixture, and the settings are process-wide, so values
// outlive a test unless it puts them back. Within a test the order of calls therefore matters, as
// later checks read what earlier calls left.
TEST(ModSetters, DisplayAspectsMustBeAtLeastFourThirds)
{
    // 5:4 is 1.25 and 99:99 is 1, both below 1.333. 100:9 is far wider than 4:3 and still refused,
    // so being wide enough is not sufficient.
    struct Case {
        unsigned num, den;
        int ok;
    } cases[] = {{4, 3, 1}, {21, 9, 1}, {16, 9, 1}, {5, 4, 0}, {100, 9, 0}, {0, 1, 0}, {99, 99, 0}};
    for (const Case &c : cases) {
        // Both streams are captured because the outcome decides which one carries the line.
        // googletest allows one capture per stream at a time, so both must be collected before the
        // next round starts.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = psx_mod_set_fixed_display_aspect(c.num, c.den);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.ok) << c.num << ":" << c.den;
        if (c.ok) {
            EXPECT_EQ(out, "vandoriel: mod selected fixed display aspect " + std::to_string(c.num) + ":" +
                               std::to_string(c.den) + "\n");
            EXPECT_EQ(g_video_aspect_num, int(c.num));
        } else {
            EXPECT_EQ(err, "vandoriel: mod rejected invalid display aspect " + std::to_string(c.num) + ":" +
                               std::to_string(c.den) + "\n");
        }
    }
    testing::internal::CaptureStdout();
    // 0:0 is a special pair meaning no upper limit. A zero in only one place, as in 0:9 below, is
    // refused.
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fit to window, no upper aspect limit"), std::string::npos);
    EXPECT_EQ(g_ws_adaptive_view, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 9), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vandoriel: mod rejected invalid adaptive display aspect 0:9\n");
}

// The cases run in order and accepted values stay in the globals, so the checks after the loop
// depend on the last accepted disc case. With a divisor of 2 the rate 999 passes, but with divisor
// 0 the rate must lie in range: 256 passes, while 0 and 257 do not. For the vblank rate, 0 is a
// valid special value although 1 and 59 are refused.
TEST(ModSetters, RatesAndRanges)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; a case that
        // needs a capture would not convert.
        int (*call)();
        int ok;
    } cases[] = {
        {"vblank 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1},
        {"vblank 1000", [] { return psx_mod_set_native_vblank_rate(1000); }, 1},
        {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0},
        {"vblank 1", [] { return psx_mod_set_native_vblank_rate(1); }, 0},
        {"interp 1001", [] { return psx_mod_set_frame_interpolation(1001); }, 0},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1},
        {"fmv 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 6); }, 0},
        {"load 0/60", [] { return psx_mod_set_load_acceleration(0, 60); }, 1},
        {"disc 2/999", [] { return psx_mod_set_disc_speed(2, 999); }, 1},
        {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0},
        {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0},
        {"disc 0/256", [] { return psx_mod_set_disc_speed(0, 256); }, 1},
        {"mode 2/1", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0},
        {"mode 1/2", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1},
        {"rumble port 2", [] { return psx_mod_set_host_rumble(2, 1, 10); }, 0},
        {"hud 2", [] { return psx_mod_set_widescreen_hud_size(2); }, 0},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.ok) << c.what;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 is a prefix test. Refusals from the rumble and hud cases are
        // exempt from the message check, and whatever they print is ignored.
        const bool silent = std::string(c.what).rfind("rumble", 0) == 0 || std::string(c.what).rfind("hud", 0) == 0;
        if (!c.ok && !silent) {
            EXPECT_EQ(err.rfind("vandoriel: mod rejected", 0), 0u) << c.what;
        }
    }
    // 60 leaves vsync alone, 61 and up (and 0) turn it off.
    g_video_vsync = 1;
    testing::internal::CaptureStdout();
    psx_mod_set_native_vblank_rate(60);
    EXPECT_EQ(g_video_vsync, 1);
    psx_mod_set_native_vblank_rate(61);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 61);
    testing::internal::GetCapturedStdout();
    // Left by "disc 0/256", the last accepted disc case.
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 256);
    // The reset value of the divisor is -1 because 0 is a real choice, as the line above shows.
    // For the vblank rate, 0 itself is the reset value.
    frontend_api_reset_mod_values();
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
}

// Strength 300 is cut to 255 instead of being refused, and the stamp is the vblank count at the
// time of the call.
TEST(ModSetters, RumbleIsClampedAndStamped)
{
    g_rumble_vblank = 42;
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 300), 1);
    EXPECT_EQ(g_mod_rumble[1].strength, 255);
    EXPECT_EQ(g_mod_rumble[1].on, 1);
    EXPECT_EQ(g_mod_rumble[1].stamp, 42u);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(3), 1);
    // Shortcut 3 is bit 3, so 1 << 3 = 8. The mask leaves the other bits out of the comparison.
    EXPECT_EQ(g_direct_shortcut_allowed & 8u, 8u);
    // Any non-zero argument blocks: 5 is reported back as 1.
    EXPECT_EQ(psx_mod_set_rewind_blocked(5), 1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(psx_mod_set_savestate_blocked(1), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    // Both blocks are global, so they are lifted again for tests that run later in this process.
    psx_mod_set_savestate_blocked(0);
    psx_mod_set_rewind_blocked(0);
}

std::vector<std::string> g_osd;
// Stores a copy of the text, so the checks do not depend on the caller's buffer still being there.
void osd(const char *t, int) { g_osd.push_back(t); }
int g_hook_calls[2];
void hook_a() { ++g_hook_calls[0]; }
// Copies the first hook's count instead of counting, so it ends at 1 only if hook_a ran before it;
// in the opposite order it would stay 0.
void hook_b() { g_hook_calls[1] = g_hook_calls[0]; }

// The first argument is 1 for a load and 0 for a save, the second is a slot counted from zero, and
// the third tells success. Slot 11 is therefore shown as 12. The return value is the length of the
// text, 13 for "Loaded slot 1". A refusal shows the given reason unchanged, without a slot number.
TEST(FrontendNotices, SaveStateResultsAndFrameHooks)
{
    host_osd_set_push_hook(osd);
    EXPECT_EQ(psx_frontend_on_savestate_notify(1, 0, 1), int(std::string("Loaded slot 1").size()));
    EXPECT_EQ(g_osd.back(), "Loaded slot 1");
    EXPECT_NE(g_savestate_input_guard_max_until, 0u); // a load arms the input guard
    psx_frontend_on_savestate_notify(0, 11, 0);
    EXPECT_EQ(g_osd.back(), "Save failed slot 12");
    psx_frontend_on_savestate_refused(0, 3, "busy");
    EXPECT_EQ(g_osd.back(), "busy");
    host_osd_set_push_hook(nullptr);

    mod_register_frame_hook(hook_a);
    mod_register_frame_hook(nullptr); // ignored
    mod_register_frame_hook(hook_b);
    mod_run_frame_hooks();
    EXPECT_EQ(g_hook_calls[0], 1);
    EXPECT_EQ(g_hook_calls[1], 1); // registration order
}

TEST(WidescreenProjection, HoldsFourThirdsUntilTheTitlesOwnCodeRuns)
{
    // An ASSERT, because the hold depends on the title not having started; the checks below would
    // mean nothing otherwise.
    ASSERT_EQ(fntrace_is_game_started(), 0); // the BIOS is still running
    // Cleared first, so that the 1 checked below must come from the refresh.
    g_ws_engaged = 0;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(g_ws_projection_mode, -1); // nothing chosen while the hold is engaged
    psx_ws_set_native_wide(0);
    // The native-wide setting is stored at once, but the projection mode stays at -1 while the
    // hold lasts.
    EXPECT_EQ(psx_ws_get_native_wide(), 0);
    EXPECT_EQ(g_ws_projection_mode, -1);
}

TEST(WidescreenProjection, AFieldOfViewScaleAboveOneWidensTheView)
{
    // A point 400 units right of the axis, 2000 deep, with H = 1000: the configured scale divides
    // H, so a scale above 1 brings the point nearer the centre (a wider view), below 1 further out.
    struct Case {
        double scale;
        uint32_t h_seen; // the focal length the projection must use
    } const cases[] = {{1.0, 1000}, {2.0, 500}, {0.5, 2000}, {1.25, 800}};
    for (const Case &c : cases) {
        g_fov_scale = c.scale;
        refresh_widescreen_projection();
        gte_test::Rig g;
        g.matrix(GTE_CTRL_RT11RT12, gte_test::kIdentity);
        g.vec(0, 400, 0, 0);
        // With an identity rotation, this translation alone puts the point at depth 2000. The
        // largest focal length used, 2000, then gives a ratio of 1, below the limit of 2 at which
        // the GTE's divide overflows.
        g.triple(GTE_CTRL_TRX, 0, 0, 2000);
        // The register receives 1000 in every case, so any change in the result comes from the
        // scale and not from the input.
        g.ctrl(GTE_CTRL_H, 1000);
        g.run(gte_test::cop2(gte_test::RTPS));
        // ref_divide gives the ratio with 16 fraction bits, hence the shift. At scale 2.0 the
        // ratio is 500 / 2000 = 0.25, so x is about 100; at scale 1.0 it is 0.5 and x is about
        // 200.
        const int64_t expected = (int64_t(400) * gte_test::ref_divide(c.h_seen, 2000)) >> 16;
        EXPECT_EQ(g.sx(2), expected) << "scale " << c.scale;
    }
    // The scale is global, so it is set back and the projection refreshed to match.
    g_fov_scale = 1.0;
    refresh_widescreen_projection();
}

TEST(DebugFunctions, WindowSizeNeedsAWindowAndSaneNumbers)
{
    // The size itself is reasonable, so the refusal comes from the absent window.
    EXPECT_EQ(psx_debug_window_size(640, 480), 0); // no window
    // The starting values are ones the call should replace: w goes from -1 to 0 without a window.
    // Outputs that are not wanted may be passed as null.
    int ir = -5, ref = 0, w = -1;
    psx_video_resolution_info(&ir, &ref, nullptr, nullptr, &w, nullptr, nullptr, nullptr);
    EXPECT_EQ(ref, g_video_ref_lines);
    EXPECT_EQ(w, 0);
    const char *path = nullptr;
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
    // With no path set, the caller receives the literal text "(null)" and not a null pointer, so
    // it can be printed directly.
    EXPECT_STREQ(path, "(null)");
}

} // namespace
