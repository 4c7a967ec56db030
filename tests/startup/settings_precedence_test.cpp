// Where each setting's final value comes from: the built-in default, game.toml, settings.toml, the
// reset of mod-owned settings with the environment overrides read right after it, the command
// line applied again after the mods, and the environment of the video set-up. Each case runs
// start-up's phases up to the video set-up on files of its own.

#include "startup_rig.h"

#include "gpu/renderer.h"

#include <cmath>
#include <functional>

namespace {

namespace fs = std::filesystem;
using startup_rig::profile;
using startup_rig::Rig;

// Gives start-up conflicting values for a setting and looks at which one is left in the session or
// in the process-wide globals. Most cases are rows of kCases: one test body writes the row's files
// and environment through a Rig, runs five phases, then hands the session and the captured stdout
// to the row's own check. The other tests stop after two phases and cover settings files refused
// as a whole, hotkey codes out of range and locked pad modes. Files, environment and arguments
// have to be in place before the phases run, since that is when they are read.
struct PrecedenceCase {
    const char *name;
    std::string profile_tables; // appended to the title profile
    std::string settings;       // settings.toml ("" = no file)
    std::vector<std::pair<const char *, const char *>> env;
    std::vector<std::string> args;
    std::function<void(const StartupSession &, const std::string &out)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrecedenceCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PrecedenceCase &c, std::ostream *os) { *os << c.name; }

class SettingsPrecedence : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(SettingsPrecedence, TheLastSourceThatSetsAValueWins)
{
    const PrecedenceCase &c = GetParam();
    Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc();
    rig.write("game.toml", profile("", c.profile_tables));
    // A row with empty settings leaves the file out altogether, so the profile's value is tested
    // against no settings file, not against an empty one.
    if (!c.settings.empty()) rig.write("settings.toml", c.settings);
    for (const auto &[name, value] : c.env) setenv(name, value, 1);
    std::vector<std::string> args = {"--headless", "--disc", disc.string()};
    // The row's arguments follow the common ones, so every row runs headless and with a disc.
    args.insert(args.end(), c.args.begin(), c.args.end());
    rig.prepare(args);
    testing::internal::CaptureStdout();
    const int rc = rig.run_phases(5);
    // The capture is ended before the first assertion that can leave the test; otherwise stdout
    // would stay redirected for the tests that follow.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << out;
    c.check(rig.s, out);
}

// The initialisers are positional: name, profile tables, settings.toml, environment, arguments,
// check. Names become part of the test names, so they must be unique and made of letters, digits
// and underscores. Rows for one setting work together: in the first, the command line brings the
// renderer back to the profile's software (0), which proves something only because the second
// shows that settings.toml alone would have made it opengl (1).
const PrecedenceCase kCases[] = {
    {"RendererProfileThenSettingsThenCommandLine", "[video]\nrenderer = \"software\"\n",
     "[video]\nrenderer = \"opengl\"\n", {}, {"--renderer", "software"},
     [](const StartupSession &, const std::string &) { EXPECT_EQ(g_video_renderer, 0); }},
    {"RendererSettingsOverProfile", "[video]\nrenderer = \"software\"\n", "[video]\nrenderer = \"opengl\"\n", {}, {},
     [](const StartupSession &, const std::string &out) {
         // The global keeps what was asked for (1, opengl), while gr_backend tells what draws (0,
         // software). The two differ in a headless run, so one cannot stand for the other.
         EXPECT_EQ(g_video_renderer, 1);
         // A headless run draws with the software rasteriser whatever was asked for.
         EXPECT_NE(out.find("vandoriel: renderer backend requested: software (headless)\n"), std::string::npos);
         EXPECT_EQ(gr_backend(), 0);
     }},
    // The line waits for the host set-up, which knows the renderer that draws
    // (ExecutableRunModes.AVulkanRequestNamesTheRendererThatDrawsInItsPlace).
    {"VulkanFromSettingsFallsBackToOpenGLWithoutTheProfilesOffer", "", "[video]\nrenderer = \"vulkan\"\n", {}, {},
     [](const StartupSession &s, const std::string &out) {
         EXPECT_EQ(g_video_renderer, 1);
         // A request without the offer is turned into opengl and remembered in this flag, which is
         // separate from vulkan_requested so that a later phase can still report it.
         EXPECT_TRUE(s.vulkan_not_offered);
         EXPECT_FALSE(s.vulkan_requested);
         EXPECT_EQ(out.find("Vulkan"), std::string::npos) << out;
     }},
    {"VulkanFromSettingsStaysARequestWithTheProfilesOffer", "[video]\noffer_vulkan = true\n",
     "[video]\nrenderer = \"vulkan\"\n", {}, {},
     [](const StartupSession &s, const std::string &) {
         EXPECT_FALSE(s.vulkan_not_offered);
         // The offer in the profile only permits Vulkan; the request itself comes from
         // settings.toml.
         EXPECT_TRUE(s.vulkan_requested);
     }},
    {"VsyncEnvironmentOverSettingsOverProfile", "[video]\nvsync = \"off\"\n", "[video]\nvsync = \"vrr\"\n",
     {{"PSX_VSYNC", "-1"}}, {}, [](const StartupSession &, const std::string &) { EXPECT_EQ(g_video_vsync, -1); }},
    {"VsyncSettingsOverProfile", "[video]\nvsync = \"off\"\n", "[video]\nvsync = \"vrr\"\n", {}, {},
     [](const StartupSession &, const std::string &) { EXPECT_EQ(g_video_vsync, 2); }},
    {"TextureFilterVideoEnvironmentLast", "[video]\ntexture_filtering = \"bilinear\"\n",
     "[video]\ntexture_filtering = \"xbr\"\n", {{"PSX_TEXTURE_FILTER", "0"}}, {},
     [](const StartupSession &, const std::string &) { EXPECT_EQ(g_video_texfilter, 0); }},
    {"TextureFilterSettingsOverProfile", "[video]\ntexture_filtering = \"bilinear\"\n",
     "[video]\ntexture_filtering = \"xbr\"\n", {}, {},
     [](const StartupSession &, const std::string &) { EXPECT_EQ(g_video_texfilter, 3); }},
    {"FrameInterpolationIsModOwnedUntilTheEnvironmentAsks", "", "[video]\nframe_interpolation = true\n",
     {{"PSX_FRAME_INTERPOLATION", "1"}}, {},
     [](const StartupSession &, const std::string &out) {
         // settings.toml turns it on, the reset clears it and prints this line, then the
         // environment, read after the reset, turns it on again. The next row leaves the
         // environment out and ends at 0.
         EXPECT_NE(out.find("Frame interpolation is mod-owned for this title"), std::string::npos);
         EXPECT_EQ(g_frame_interpolation, 1);
     }},
    {"FrameInterpolationFromSettingsIsReset", "", "[video]\nframe_interpolation = true\n", {}, {},
     [](const StartupSession &, const std::string &) { EXPECT_EQ(g_frame_interpolation, 0); }},
    {"WidescreenAspectIsClampedBackTo4By3", "", "[video]\naspect_ratio = \"16:9\"\n", {}, {},
     [](const StartupSession &, const std::string &out) {
         // The globals end up holding only the clamped ratio, so this line is where the 16:9 that
         // was asked for can still be seen.
         EXPECT_NE(out.find("vandoriel: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
                   std::string::npos);
         EXPECT_EQ(g_video_aspect_num, 4);
         EXPECT_EQ(g_video_aspect_den, 3);
     }},
    {"LowLatencyInputEnvironmentOverSettingsOverProfile", "[video]\nlow_latency_input = false\n",
     "[video]\nlow_latency_input = true\n", {{"PSX_LOW_LATENCY_INPUT", "0"}}, {},
     [](const StartupSession &, const std::string &) { EXPECT_EQ(g_low_latency_input, 0); }},
    {"FieldOfViewEnvironmentOverSettingsOverProfile", "[video]\nfov_scale = 2.0\n", "[video]\nfov_scale = 3.0\n",
     {{"PSX_GTE_FOV_SCALE", "4.5  "}}, {},
     [](const StartupSession &, const std::string &) { EXPECT_DOUBLE_EQ(g_fov_scale, 4.5); }},
    {"FieldOfViewSettingsOverProfile", "[video]\nfov_scale = 2.0\n", "[video]\nfov_scale = 3.0\n", {}, {},
     [](const StartupSession &, const std::string &) { EXPECT_DOUBLE_EQ(g_fov_scale, 3.0); }},
    {"FieldOfViewFromTheProfile", "[video]\nfov_scale = 2.0\n", "", {}, {},
     [](const StartupSession &, const std::string &) { EXPECT_DOUBLE_EQ(g_fov_scale, 2.0); }},
    {"ScanlineStrengthEnvironmentOverSettings", "[video]\nscanline_strength = 0.3\n",
     "[video]\nscanline_strength = 0.7\n", {{"PSX_SCANLINE_STRENGTH", "0.2"}}, {},
     [](const StartupSession &, const std::string &) { EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.2f); }},
    {"ScanlineStrengthOutOfRangeEnvironmentIsIgnored", "[video]\nscanline_strength = 0.3\n",
     "[video]\nscanline_strength = 0.7\n", {{"PSX_SCANLINE_STRENGTH", "1.5"}}, {},
     [](const StartupSession &, const std::string &) { EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.7f); }},
    {"SupersamplingFromSettingsClearsTheProfilesInternalResolution",
     "[video]\ninternal_resolution = \"720p\"\nsupersampling = 2\n", "[video]\nsupersampling = 8\n", {}, {},
     [](const StartupSession &, const std::string &out) {
         // settings.toml names only a supersampling factor, yet the profile's 720p has to go too,
         // or two rules for the drawing size would stand at once. The factor then goes from the
         // profile's 2 to 8, and is cut to 4.
         EXPECT_EQ(g_video_internal_res, 0);
         // The software rasteriser of a headless run goes up to 4x.
         EXPECT_NE(out.find("vandoriel: supersampling 8x clamped to 4x (software maximum)\n"), std::string::npos);
         EXPECT_EQ(g_video_requested_scale, 4);
     }},
    {"WindowTitleCommandLineOverProfile", "[runtime]\nwindow_title = \"From Profile\"\n", "", {},
     {"--window-title", "From Command Line"},
     [](const StartupSession &s, const std::string &) { EXPECT_EQ(s.window_title, "From Command Line"); }},
    {"WindowTitleFromTheProfile", "[runtime]\nwindow_title = \"From Profile\"\n", "", {}, {},
     [](const StartupSession &s, const std::string &) { EXPECT_EQ(s.window_title, "From Profile"); }},
    {"WritableStateDirectoryCommandLineOverSettingsOverProfile", "[runtime]\nmemcard_dir = \"cards-a\"\n",
     "[memcard]\ndir = \"cards-b\"\ncard1 = \"mine.mcd\"\n", {}, {"--memcard-dir", "cards-c"},
     [](const StartupSession &s, const std::string &) {
         // Relative directories are resolved against the executable's folder, here exe, also when
         // they come from the command line.
         EXPECT_EQ(s.memcard_dir, fs::absolute("exe/cards-c"));
         EXPECT_TRUE(s.card_path[0].empty()); // both cards live in that directory
     }},
    {"WritableStateDirectorySettingsOverProfile", "[runtime]\nmemcard_dir = \"cards-a\"\n",
     "[memcard]\ndir = \"cards-b\"\ncard1 = \"mine.mcd\"\n", {}, {},
     [](const StartupSession &s, const std::string &) {
         EXPECT_EQ(s.memcard_dir, fs::absolute("exe/cards-b"));
         // A card file named in settings.toml is resolved on its own, beside the executable and
         // not inside cards-b. In the row above, a directory from the command line drops it.
         EXPECT_EQ(s.card_path[0], fs::absolute("exe/mine.mcd"));
     }},
    {"IdleSkipEnvironmentTakesOnlyALeadingOne", "[runtime]\nidle_skip = true\n", "", {{"PSX_IDLE_SKIP", "true"}},
     {},
     [](const StartupSession &, const std::string &out) {
         // The value "true" does not start with 1, so it counts as off and overrides the profile's
         // true.
         EXPECT_NE(out.find("vandoriel: idle_skip disabled (environment override)\n"), std::string::npos);
     }},
};

// The prefix makes this suite Cases/SettingsPrecedence, which keeps it apart from the plain tests
// below that use the name SettingsPrecedence.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsPrecedence, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PrecedenceCase> &i) { return std::string(i.param.name); });

// Files that cannot be read as settings: a syntax error, and nesting deep enough (brackets or dotted
// key parts) to overflow the parser's stack (refused before parsing).
struct BrokenSettingsCase {
    const char *name;
    std::string text;
};
// The tables are opened and never closed: a depth of 2 ends in "x = {a = {a = ". The valid
// renderer line in front would show up as opengl if anything of the file were applied.
std::string nested_inline_tables(int depth)
{
    std::string s = "[video]\nrenderer = \"opengl\"\nx = ";
    for (int i = 0; i < depth; ++i) s += "{a = ";
    return s;
}
// The first part is there before the loop, which therefore starts at 1: 3 parts give "x.x.x".
std::string dotted_key(int parts)
{
    std::string k = "x";
    for (int i = 1; i < parts; ++i) k += ".x";
    return k;
}
// Each text carries a renderer line asking for opengl, so a partly applied file can be noticed.
// The last two are well-formed TOML and are refused for their depth alone.
const BrokenSettingsCase kBrokenSettings[] = {
    {"SyntaxError", "[video\nrenderer = \"opengl\"\n"},
    {"DeeplyNestedArrays", "[video]\nrenderer = \"opengl\"\nx = " + std::string(20000, '[')},
    {"DeeplyNestedInlineTables", nested_inline_tables(5000)},
    // 100,000 parts in one key, or in a table header: each part a nested table of the parser's.
    {"KeyOfAHundredThousandDottedParts", "[video]\nrenderer = \"opengl\"\n" + dotted_key(100000) + " = 1\n"},
    {"TableHeaderOfAHundredThousandDottedParts", "[video]\nrenderer = \"opengl\"\n[" + dotted_key(100000) + "]\n"},
};
class BrokenSettingsFile : public testing::TestWithParam<BrokenSettingsCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, BrokenSettingsFile, testing::ValuesIn(kBrokenSettings),
                         [](const testing::TestParamInfo<BrokenSettingsCase> &i) { return std::string(i.param.name); });

TEST_P(BrokenSettingsFile, IsSetAsideAndNothingOfItApplies)
{
    Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc();
    rig.write("game.toml", profile("", "[video]\nrenderer = \"software\"\n"));
    rig.write("settings.toml", GetParam().text);
    // The name for the set-aside file is already taken, as after an earlier broken file, and that
    // must not keep settings.toml from being moved away.
    rig.write("settings.toml.bad", "older");
    rig.prepare({"--headless", "--disc", disc.string()});
    testing::internal::CaptureStderr();
    // A broken settings file does not end the launch: the phases still succeed.
    ASSERT_EQ(rig.run_phases(2), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // 0 is the profile's software; opengl from the broken file would have given 1.
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_FALSE(fs::exists(rig.exe / "settings.toml"));
    EXPECT_TRUE(fs::exists(rig.exe / "settings.toml.bad"));
    // The same text is expected for all the cases, also for those refused because of their depth.
    EXPECT_NE(err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos);
    EXPECT_NE(err.find("The broken file was preserved as:\n" + (rig.exe / "settings.toml.bad").string()),
              std::string::npos);
}

TEST(SettingsPrecedence, HotkeyCodesOutsideTheirRangesFallBackToTheDefaults)
{
    Rig rig;
    rig.write("settings.toml",
              "[hotkeys]\nrewind_pad = 50\nsave_state_menu_pad = 0\nfast_forward_pad = 105\nfast_forward_toggle_pad = 1000\n");
    rig.prepare({"--headless"});
    ASSERT_EQ(rig.run_phases(2), 0);
    // A refused code gives the default of its own hotkey: 50 becomes 0x4F8 here, while 1000
    // becomes 0 for the fast-forward toggle. 105 is within range and is kept.
    EXPECT_EQ(g_hotkey_pad_rewind, 0x4F8);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 0);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 105);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 0);
}

TEST(SettingsPrecedence, LockModeKeepsTheProfilesPadModes)
{
    Rig rig;
    rig.write("game.toml", profile("", "[controller]\np1_mode = \"analog\"\np2_mode = \"digital\"\nlock_mode = true\n"));
    rig.write("settings.toml", "[controller]\np1_mode = \"digital\"\np2_mode = \"analog\"\n");
    rig.prepare({"--headless"});
    ASSERT_EQ(rig.run_phases(2), 0);
    // Analog is 1 and digital is 2. The two files name opposite modes for both players, so without
    // the lock these would be 2 and 1, and no single default could pass both checks.
    EXPECT_EQ(rig.s.pad_mode[0], 1);
    EXPECT_EQ(rig.s.pad_mode[1], 2);
}

} // namespace
