// Details of single start-up phases: the title profile's lines and site lists, the video
// environment's refusals and limits, the diagnostic trace arming.

#include "startup_rig.h"

#include "app/startup/disc_choice.h"
#include "core/cycle_scale.h"
#include "core/vsync_query.h"
#include "tests/support/own_process.h"

namespace {

namespace fs = std::filesystem;
using startup_rig::profile;
using startup_rig::Rig;

// Runs the start-up sequence up to a chosen phase in a Rig and checks the lines it prints and the
// globals it leaves. run_profile writes a game.toml and runs one phase; run_video adds a BIOS and
// a disc and runs five. The parity test runs seven and then calls startup_phase_guest itself, so
// that only that phase's output is captured. Tests that set environment variables begin with
// VTEST_IN_OWN_PROCESS, because those variables would otherwise still be set for later tests.
std::string run_profile(Rig &rig, const std::string &game_extra, const std::string &tables, std::string *err = nullptr)
{
    rig.write("game.toml", profile(game_extra, tables));
    rig.prepare({"--headless"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // EXPECT and not ASSERT: ASSERT needs a void function, and after a failed phase both captures
    // below must still be closed.
    EXPECT_EQ(rig.run_phases(1), 0);
    // Fetched even when the caller passes no err, since GoogleTest allows one stderr capture at a
    // time and the next run would abort on an open one.
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return testing::internal::GetCapturedStdout();
}

TEST(TitleProfilePhase, DeprecatedLoadKeysAreNamedAndChangeNothing)
{
    Rig rig;
    std::string out = run_profile(rig, "", "[runtime]\nturbo_loads = true\noffer_turbo_loads = false\n");
    EXPECT_NE(out.find("vandoriel: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and ignored; load "
                       "acceleration is off unless the player enables the \"Fast Loading (host pacing)\" mod. Remove "
                       "the key from game.toml.\n"),
              std::string::npos)
        << out;
    // The profile above asks for turbo_loads = true, so a zero here shows that the key is reported
    // but not applied.
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    Rig only_offer;
    out = run_profile(only_offer, "", "[runtime]\noffer_turbo_loads = true\n");
    // The key name must follow "[runtime] " directly, so this fails if the line also names
    // turbo_loads, which this profile does not set.
    EXPECT_NE(out.find("vandoriel: game.toml [runtime] offer_turbo_loads is DEPRECATED"), std::string::npos) << out;
}

TEST(TitleProfilePhase, ADirectShortcutBecomesAOneButtonChord)
{
    Rig rig;
    run_profile(rig, "", "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"back\"\n");
    // Button 4 gives the mask 1 << 4 = 16, and the binding is stored as that mask plus 1000, here
    // 1016.
    EXPECT_EQ(g_hotkey_pad_rewind, 1000 + 16); // the back button is button 4
    // Only the action named by direct_shortcut gets the one-button value; the binding of another
    // action stays out of it.
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 0x7F8);

    Rig unknown;
    std::string err;
    run_profile(unknown, "", "[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"pedal\"\n",
                &err);
    // The message quotes both halves of the shortcut, and the binding checked below does not take
    // the 1000-based form.
    EXPECT_NE(err.find("vandoriel: [controller] direct_shortcut 'fast_forward' / button 'pedal' not recognised; "
                       "ignored\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_hotkey_pad_fast_forward, 0x5F8);
}

TEST(TitleProfilePhase, TheCycleScaleOfTheEnvironmentWinsWhenItIsAPositiveNumber)
{
    VTEST_IN_OWN_PROCESS();
    // The profile always says 2. "4" replaces it, while zero, text and a negative number fall back
    // to it, so the expected scales are 4, 2, 2 and 2.
    const struct {
        const char *env;
        unsigned scale;
    } cases[] = {{"4", 4}, {"0", 2}, {"junk", 2}, {"-3", 2}};
    for (const auto &c : cases) {
        Rig rig;
        setenv("PSX_GUEST_CYCLE_SCALE", c.env, 1);
        std::string err;
        run_profile(rig, "", "[timing]\nguest_cycle_scale = 2\n", &err);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.scale) << c.env;
        // Only the start of the line is matched, hence the open parenthesis; for "4" it reads
        // "guest_cycle_scale 4 (instructions charge 1/4 of their guest cycles".
        const std::string line = "[timing] guest_cycle_scale " + std::to_string(c.scale) +
                                 " (instructions charge 1/" + std::to_string(c.scale) + " of their guest cycles";
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
}

TEST(TitleProfilePhase, DiscSerialsAreKeyedByTheUpperCasedStem)
{
    Rig rig;
    // Serials pair with discs by position. The second is empty and the third disc has none, so one
    // entry remains, while the roster still counts all three discs.
    run_profile(rig, "discs = [\"Game (Disc 1).cue\", \"game (disc 2).cue\", \"Game (Disc 3).cue\"]\n"
                     "disc_serials = [\"SLUS-00001\", \"\"]\n",
                "");
    // The count is checked before the lookup below, because operator[] would insert a missing key
    // and change the size.
    EXPECT_EQ(g_disc_serials.size(), 1u);
    EXPECT_EQ(g_disc_serials["GAME (DISC 1)"], "SLUS-00001");
    EXPECT_EQ(rig.s.roster.size(), 3u);
    EXPECT_EQ(rig.s.disc_path, rig.exe / "Game (Disc 1).cue"); // the first disc is the configured one
}

TEST(TitleProfilePhase, VsyncQuerySitesAreRegistered)
{
    Rig rig;
    run_profile(rig, "",
                "[load_accel.vsync_query]\nfunc = \"0x80011000\"\ncounter_addr = \"0x80020000\"\n"
                "gpustat_ptr_addr = \"0x80020004\"\ntimer1_ptr_addr = \"0x80020008\"\n"
                "timer1_cache_addr = \"0x8002000C\"\nevent_horizon_sites = [\"0x80011100\", \"0x80011100\", "
                "\"0x80011200\"]\nevent_horizon_extra_sites = [\"0x80011300\"]\n");
    EXPECT_EQ(psx_vsync_query_hle_event_horizon_site_count(), 2); // a repeated site is kept once
    // The extra list has its own count: its single address does not raise the 2 above.
    EXPECT_EQ(psx_vsync_query_hle_extra_event_horizon_site_count(), 1);
}

TEST(TitleProfilePhase, WithoutAProfileNothingIsLoadedOrPrinted)
{
    Rig rig;
    // No game.toml is written in this test, so the three phases run on defaults alone.
    rig.prepare({"--headless"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.run_phases(3), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("loaded game config"), std::string::npos);
    EXPECT_EQ(out.find("overlay_region_floor"), std::string::npos);
    EXPECT_EQ(out.find("game options"), std::string::npos);
    EXPECT_EQ(g_offline_pad_count, 1);
    EXPECT_EQ(rig.s.memcard_dir, rig.exe); // the writable state defaults to the executable's folder
}

// The video phase on top of a title profile and the given environment; its standard output.
std::string run_video(Rig &rig, const std::string &video_table, std::vector<std::string> args = {"--headless"},
                      std::string *err = nullptr)
{
    rig.install_builtin_bios();
    rig.write("game.toml", profile("", video_table));
    const auto disc = rig.make_disc();
    // Appended after the caller's arguments, so that every video run names a disc and the launch
    // phase before it has no need to ask for one.
    args.insert(args.end(), {"--disc", disc.string()});
    rig.prepare(args);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.run_phases(5), 0);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return testing::internal::GetCapturedStdout();
}

TEST(VideoPhase, UnusableEnvironmentValuesAreReportedOrIgnoredAndKeepTheConfiguredOnes)
{
    VTEST_IN_OWN_PROCESS();
    // The accepted names are lower case, so "FXAA" is refused and the profile's fxaa_hq stays,
    // which is the 2 checked below.
    setenv("PSX_AA_MODE", "FXAA", 1);
    setenv("PSX_PRESENT_THREAD_SLOTS", "0", 1);
    setenv("PSX_RENDER_THREAD_FRAMES", "-1", 1);
    // An empty value counts as not given: it must not be reported as a bad method name.
    setenv("PSX_FRAME_GEN_METHOD", "", 1);
    setenv("PSX_INTERNAL_RESOLUTION", "huge", 1);
    Rig rig;
    std::string err;
    const std::string out = run_video(rig, "[video]\nantialiasing_mode = \"fxaa_hq\"\n", {"--headless"}, &err);
    EXPECT_NE(out.find("vandoriel: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)\n"), std::string::npos) << out;
    EXPECT_EQ(g_video_post_aa, 2);
    // Zero slots, and below it -1 frames, are out of range, so the values 3 and 2 stay in force.
    EXPECT_EQ(g_present_thread_slots, 3);
    EXPECT_EQ(g_render_thread_frames, 2);
    EXPECT_EQ(err.find("PSX_FRAME_GEN_METHOD"), std::string::npos);
    EXPECT_NE(out.find("vandoriel: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                       "8k, display, or lines)\n"),
              std::string::npos);
    EXPECT_NE(out.find("CORVANE_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0\n"), std::string::npos);
}

// A Vulkan request is tried as OpenGL; its line waits for the host set-up, which knows whether an
// OpenGL context could be had (ExecutableRunModes.AVulkanRequestNamesTheRendererThatDrawsInItsPlace).
TEST(VideoPhase, VulkanFallsBackToOpenGLAndAWindowedRunCanScaleTo32)
{
    Rig rig;
    const std::string out = run_video(rig, "[video]\nsupersampling = 32\n", {"--hidden-window", "--renderer", "vulkan"});
    // The wish for Vulkan is kept in this flag even though the backend line below already says
    // opengl.
    EXPECT_TRUE(rig.s.vulkan_requested);
    EXPECT_EQ(out.find("Vulkan"), std::string::npos) << out;
    EXPECT_NE(out.find("vandoriel: renderer backend requested: opengl\n"), std::string::npos);
    EXPECT_EQ(out.find("clamped"), std::string::npos); // 32 is the OpenGL ceiling
    EXPECT_EQ(g_video_requested_scale, 32);
    EXPECT_EQ(out.find("vandoriel: widescreen"), std::string::npos); // 4:3 engages nothing
    EXPECT_EQ(g_ws_engaged, 0);
}

TEST(VideoPhase, TheHiddenOpenGLContextIsNamedAndPrecisionFollowsTheEnvironment)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    Rig rig;
    const std::string out = run_video(rig, "", {"--headless-opengl"});
    EXPECT_NE(out.find("vandoriel: renderer backend requested: opengl (hidden context)\n"), std::string::npos) << out;
    // Only the geometry field follows the variable; the other three stay 0, as in the run where
    // nothing was set.
    EXPECT_NE(out.find("CORVANE_PRECISION geometry=1 perspective=0 cpu_tracking=0 culling=0\n"), std::string::npos);
    // The profile has no [video] table and so no supersampling, which is why the line carries the
    // hint about a scale of at least 2.
    EXPECT_NE(out.find("vandoriel: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 "
                       "to be visible)\n"),
              std::string::npos);
    EXPECT_EQ(g_video_geometry_correction, 1); // the environment's answer is written back
}

TEST(GuestEntryPhase, TheParityWatchListSkipsEmptyItemsAndKeepsSix)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_PARITY_TRACE", "1", 1);
    // Splitting at the commas gives four items, two of them empty, so the line below reports 2
    // watch addresses.
    setenv("PSX_PARITY_WATCH", "0x80001000,,0x80002000,", 1);
    setenv("PSX_PARITY_TCB", "0x10", 1);
    Rig rig;
    rig.install_builtin_bios();
    rig.prepare({"--headless"});
    // The earlier phases run outside the capture, and ASSERT stops the test if they fail, since
    // the guest phase builds on the state they leave in rig.s.
    ASSERT_EQ(rig.run_phases(7), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(startup_phase_guest(rig.s), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The given 0x10 is printed padded to eight digits; the test sets no trigger, so the address
    // shown is the default.
    EXPECT_NE(out.find("vandoriel: parity trace ARMED tcb=0x00000010 trigger=0x800CD3F8 (2 watch)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("vandoriel: device-event trace ARMED\n"), std::string::npos);

    // Seven plain decimal items, one more than the list holds: the seventh is dropped and the
    // phase still succeeds. PSX_PARITY_TRACE is still set from above.
    setenv("PSX_PARITY_WATCH", "1,2,3,4,5,6,7", 1);
    Rig seven;
    seven.install_builtin_bios();
    seven.prepare({"--headless"});
    ASSERT_EQ(seven.run_phases(7), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(startup_phase_guest(seven.s), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("(6 watch)"), std::string::npos);
}

} // namespace
