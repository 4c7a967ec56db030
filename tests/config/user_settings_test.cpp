// settings.toml: the lenient reader, moving a broken file aside, the writer (layout, escaping,
// whole-file replacement), path shortening and the in-place [controller] edit of game.toml.

#include "config/user_settings.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace VandorielV4;
using namespace config_test;

namespace {

// Rewrites settings.toml and loads it back through the path the fixture returns. A test can call
// it several times, since each result is a value of its own and the file needs to hold only the
// latest text.
UserSettings read_text(const std::string &text)
{
    return load_user_settings(write_file("settings.toml", text));
}

// An absent file, an empty one and an empty path give the same result: defaults, and no syntax
// error. The difference matters because syntax_error is the signal for moving the file aside, and
// a first run has nothing to move.
TEST(UserSettingsLoad, MissingOrEmptyFileGivesDefaultsWithNothingGiven)
{
    for (const UserSettings &s : {load_user_settings("absent.toml"), read_text(""), load_user_settings("")}) {
        EXPECT_FALSE(s.syntax_error);
        // The _given flags tell a value found in the file from a default. Here renderer holds 1
        // with its flag down, so nobody chose it.
        EXPECT_FALSE(s.renderer_given);
        EXPECT_EQ(s.renderer, 1);
        EXPECT_EQ(s.window_width, 1280);
        EXPECT_FALSE(s.bios_hle);
        EXPECT_EQ(s.rewind_pad, 1272);
        EXPECT_EQ(s.save_state_menu_pad, 2040);
        EXPECT_EQ(s.fast_forward_pad, 1528);
        EXPECT_EQ(s.pad_device[0], "keyboard");
        EXPECT_EQ(s.pad_device[4], "none");
        EXPECT_EQ(s.pad_deadzone[2], 3277);
        EXPECT_EQ(s.frequency, 44100);
    }
}

TEST(UserSettingsLoad, FilesThatCannotBeReadSetTheSyntaxErrorFlag)
{
    // Neither the 5000 inline tables nor the 20000 brackets below are ever closed, so both texts
    // are invalid at whatever depth the parser stops. The reader also has to survive the nesting
    // and return with the flag set, not run out of stack.
    std::string inline_tables = "[video]\nx = ";
    for (int i = 0; i < 5000; ++i) inline_tables += "{a = ";
    for (const std::string &text : {std::string("[video\n"), "[video]\nx = " + std::string(20000, '['), inline_tables})
        EXPECT_TRUE(read_text(text).syntax_error) << text.substr(0, 40);
    // A directory exists at the path but has no text to read, so it counts as an error, while the
    // absent path in the test above does not.
    fs::create_directory("folder.toml");
    EXPECT_TRUE(load_user_settings("folder.toml").syntax_error);
}

TEST(UserSettingsLoad, SyntaxErrorSetsTheFlagAndTheFileIsMovedAside)
{
    // The renderer line is valid and stands before the key without a value, yet it is lost too:
    // one syntax error discards the whole document, not just what follows it.
    const std::string broken = "[video]\nrenderer = \"software\"\nsupersampling = \n";
    // The target name is already taken, so the move has to replace the older .bad file. The
    // content check after the move tells the two apart.
    write_file("settings.toml.bad", "an older broken file");
    const UserSettings s = read_text(broken);
    EXPECT_TRUE(s.syntax_error);
    EXPECT_FALSE(s.renderer_given);
    EXPECT_EQ(s.renderer, 1);

    const BrokenSettingsNotice n = set_aside_broken_settings(fs::absolute("settings.toml"));
    EXPECT_TRUE(n.moved);
    EXPECT_FALSE(fs::exists("settings.toml"));
    EXPECT_EQ(read_file("settings.toml.bad"), broken);
    EXPECT_EQ(n.title, "Settings file ignored");
    EXPECT_EQ(n.text, "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
                      "BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n" +
                          fs::absolute("settings.toml.bad").string() +
                          "\n\nFix the syntax error and restore the file, or set your options again from the "
                          "launcher (a fresh settings.toml will be written).");
    // With the file gone the next run starts from defaults without a syntax error.
    EXPECT_FALSE(load_user_settings("settings.toml").syntax_error);

    // The file is gone after the first call, so this move has nothing to rename. The notice then
    // has to name the original place instead of a .bad file that this call did not create.
    const BrokenSettingsNotice left = set_aside_broken_settings(fs::absolute("settings.toml"));
    EXPECT_FALSE(left.moved);
    EXPECT_NE(left.text.find("The broken file was left at:\n" + fs::absolute("settings.toml").string() + "\n\n"),
              std::string::npos);
}

TEST(UserSettingsLoad, WrongTypesAndValuesOutsideTheirSetKeepTheDefaults)
{
    // The text is valid TOML, so each bad value is dropped on its own and the file is not
    // condemned. An integer is no substitute for a boolean (fast_boot = 1), nor is a string
    // (spu_hq = "yes"). rewind_pad is one past the largest value accepted: 1000 + 0x1FFFFF is
    // 2098151.
    const UserSettings s = read_text(R"([video]
supersampling = 33
window_width = 639
renderer = "OpenGL"
texture_filtering = "sharp"
fast_boot = 1
internal_resolution = 1
aspect_ratio = "3:4"
vsync = "On"
[audio]
frequency = 22050
spu_hq = "yes"
[hotkeys]
rewind_pad = 2098152
[pelvorn_timing]
mode = "fast"
extra_early = 61
[controller]
deadzone = -1
p1_device = ""
)");
    EXPECT_FALSE(s.syntax_error);
    // The flags share one array so that a failure can print its index. Entry 0 is supersampling
    // and entry 14 is the first pad's device; a flag added in the middle shifts the numbers after
    // it.
    const bool given[] = {s.supersampling_given, s.window_width_given, s.renderer_given, s.texture_filtering_given,
                          s.fast_boot_given, s.internal_resolution_given, s.aspect_ratio_given, s.vsync_given,
                          s.frequency_given, s.spu_hq_given, s.rewind_pad_given, s.pelvorn_timing_mode_given,
                          s.extra_early_given, s.deadzone_given, s.pad_device_given[0]};
    for (size_t i = 0; i < std::size(given); ++i) EXPECT_FALSE(given[i]) << "entry " << i;
    EXPECT_EQ(s.supersampling, 1);
    EXPECT_EQ(s.window_width, 1280);
    EXPECT_EQ(s.frequency, 44100);
    EXPECT_EQ(s.rewind_pad, 1272);
    EXPECT_EQ(s.pelvorn_timing_mode, "stock");
    // The range is closed at the lower end too: 0 falls back to 1 just as 33 does, with no
    // clamping to the nearest limit.
    EXPECT_EQ(read_text("[video]\nsupersampling = 0\n").supersampling, 1);
}

TEST(UserSettingsLoad, TopLevelKeyOfTheWrongKindCountsAsAnAbsentTable)
{
    // A plain value where a table is expected is still valid TOML. The two misused names are
    // passed over and the [audio] table after them is read as usual.
    const UserSettings s = read_text("video = 5\ncontroller = \"pad\"\n[audio]\nfrequency = 48000\n");
    EXPECT_FALSE(s.syntax_error);
    EXPECT_FALSE(s.renderer_given);
    EXPECT_TRUE(s.frequency_given);
    EXPECT_EQ(s.frequency, 48000);
}

TEST(UserSettingsLoad, RewindValuesSnapToTheNearestChoice)
{
    // The same number goes to both keys, so each row tests two lists of choices. A tie goes to the
    // lower choice: 75 lies midway between 50 and 100 and gives 50, and 6 lies midway between 4
    // and 8 and gives 4. Numbers beyond either end take the end, so 1000 gives 200 and 15.
    const struct {
        int value, depth, interval;
    } cases[] = {{75, 50, 15},  {125, 100, 15}, {175, 150, 15}, {1000, 200, 15}, {-5, 50, 1}, {2, 50, 1},
                 {6, 50, 4},    {10, 50, 8},    {14, 50, 15},   {13, 50, 12},    {100, 100, 15}};
    for (const auto &c : cases) {
        const UserSettings s = read_text("[video]\nrewind_depth = " + std::to_string(c.value) +
                                         "\nrewind_interval = " + std::to_string(c.value) + "\n");
        // A snapped value still counts as given, unlike an out-of-range window_width, which is
        // dropped together with its flag.
        EXPECT_TRUE(s.rewind_depth_given);
        EXPECT_EQ(s.rewind_depth, c.depth) << c.value;
        EXPECT_EQ(s.rewind_interval, c.interval) << c.value;
    }
}

TEST(UserSettingsLoad, SpecialValueRules)
{
    UserSettings s = read_text("[video]\nfullscreen = true\nframe_interpolation_fps = 60\nscanline_strength = -2\n"
                               "fov_scale = 9\n[disc]\nselected = 0\n");
    EXPECT_EQ(s.fullscreen, 1);
    EXPECT_EQ(s.frame_interpolation_fps, 60);
    // For this key the flag does not mean that the key was present: 60 is stored with the flag
    // down, while 120 in the second text raises it.
    EXPECT_FALSE(s.frame_interpolation_fps_given);
    EXPECT_TRUE(s.scanline_strength_given);
    // A negative strength is clamped to zero and stays a given value.
    EXPECT_EQ(s.scanline_strength, 0.0);
    EXPECT_TRUE(s.fov_scale_given); // range is start-up's to check
    EXPECT_EQ(s.fov_scale, 9.0);
    EXPECT_EQ(s.disc_selected, 1);
    s = read_text("[video]\nfullscreen = 5\nframe_interpolation_fps = 120\n[pelvorn_timing]\nmode = \"EASY\"\n");
    EXPECT_TRUE(s.fullscreen_given);
    // An integer that is no known mode becomes 0 with the flag up, so 5 does not count as "on".
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_TRUE(s.frame_interpolation_fps_given);
    // The mode is matched without regard to case and stored in lower case, so later code can
    // compare it with one spelling.
    EXPECT_EQ(s.pelvorn_timing_mode, "easy");
}

TEST(UserSettingsLoad, PadModesAndDeadzones)
{
    const UserSettings s = read_text(R"([controller]
p1_analog = false
p1_mode = "analog"
p2_analog = false
p3_mode = "Hybrid"
p4_device = "gamepad:0"
p2_deadzone = 100
deadzone = 5000
)");
    // p1_mode wins over p1_analog, so pad 1 gets 1 although its older-style boolean says false.
    // With the boolean alone, pad 2 gets 2. Pad 4 names a device but no mode, so its mode flag
    // stays down.
    EXPECT_EQ(s.pad_mode[0], 1);
    EXPECT_EQ(s.pad_mode[1], 2);
    EXPECT_EQ(s.pad_mode[2], 1);
    EXPECT_TRUE(s.pad_mode_given[2]);
    EXPECT_FALSE(s.pad_mode_given[3]);
    EXPECT_EQ(s.pad_device[3], "gamepad:0");
    // The shared deadzone fills the pads that have no key of their own. p2_deadzone keeps its 100
    // although the shared key comes later in the text, so the order of the lines does not decide.
    const int expected[] = {5000, 100, 5000, 5000, 5000};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(s.pad_deadzone[p], expected[p]) << p;
        // The shared key raises the flag of each pad, not just that of the pad with its own key.
        EXPECT_TRUE(s.pad_deadzone_given[p]) << p;
    }
}

TEST(UserSettingsSave, OnlyTheGivenKeysAreWrittenInTheFixedLayout)
{
    UserSettings s;
    // The flag decides whether a key is written, and the number is turned into its name: 2 comes
    // out as "vulkan". The other fields hold defaults with their flags down and leave no line
    // behind.
    s.renderer_given = true;
    s.renderer = 2;
    // Nothing in this test creates the out folder, so the writer has to. The [audio] heading
    // appears even with no keys under it.
    ASSERT_TRUE(save_user_settings("out/settings.toml", s));
    EXPECT_EQ(read_file("out/settings.toml"),
              "# vandoriel user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
              "[video]\nrenderer          = \"vulkan\"\n\n[audio]\n");
}

TEST(UserSettingsSave, EveryValueReadsBackUnchanged)
{
    // The folder is absolute because paths are shortened against the place of the saved file, and
    // just absolute paths inside it qualify.
    const fs::path folder = fs::absolute("cfg");
    UserSettings s;
    s.player_name_given = true;
    // TOML forbids raw quotes, backslashes, newlines and most control characters in a basic
    // string. One of them left unescaped would spoil the whole file at the next load, not just
    // this name.
    s.player_name = "Jo \"The Hammer\" \\ O'Neil\t\x01\x7f\n\r\b\f é";
    s.lobby_url_given = true;
    s.lobby_url = "http://lobby/?q=\"x\"";
    s.bios_path_given = true;
    // The quote in this file name makes the path go through both shortening and escaping.
    s.bios_path = folder / "bios" / "scph\"1001.bin";
    s.disc_path_given = true;
    s.disc_path = "/elsewhere/disc.cue";
    s.memcard_card1_given = true;
    s.memcard_card1 = folder / "cards" / "card 1.mcd";
    s.language_given = true;
    s.language = "pt\"BR";
    s.internal_resolution_given = true;
    s.internal_resolution = 2160;
    s.dynamic_resolution_min_given = true;
    s.dynamic_resolution_min = 900;
    s.scanline_strength_given = true;
    s.scanline_strength = 0.25;
    s.aspect_ratio_given = true;
    s.aspect_ratio_width = 21;
    s.aspect_ratio_height = 9;
    s.vsync_given = true;
    s.vsync = -1;
    s.pad_device_given[1] = true;
    s.pad_device[1] = "pad \"2\"";
    s.pad_mode_given[1] = true;
    s.pad_mode[1] = 2;
    s.pelvorn_timing_mode_given = true;
    s.pelvorn_timing_mode = "permissive";
    s.rewind_pad_given = true;
    // This is the top of the accepted range; one more is rejected on loading, as the test of wrong
    // values shows.
    s.rewind_pad = 1000 + 0x1FFFFF;
    ASSERT_TRUE(save_user_settings(folder / "settings.toml", s));

    const std::string text = read_file(folder / "settings.toml");
    EXPECT_NE(text.find("path = \"bios/scph\\\"1001.bin\""), std::string::npos) << text;
    EXPECT_NE(text.find("card1   = \"cards/card 1.mcd\""), std::string::npos) << text;
    EXPECT_NE(text.find("path = \"/elsewhere/disc.cue\""), std::string::npos) << text;

    const UserSettings r = load_user_settings(folder / "settings.toml");
    ASSERT_FALSE(r.syntax_error) << text;
    EXPECT_EQ(r.player_name, s.player_name);
    EXPECT_EQ(r.lobby_url, s.lobby_url);
    // The loader hands back the path as it stands in the file and does not join it to the folder
    // again. That is the one way in which the BIOS and card paths differ from what was saved.
    EXPECT_EQ(r.bios_path, "bios/scph\"1001.bin");
    EXPECT_EQ(r.disc_path, s.disc_path);
    EXPECT_EQ(r.memcard_card1, "cards/card 1.mcd");
    EXPECT_EQ(r.language, s.language);
    EXPECT_EQ(r.internal_resolution, 2160);
    EXPECT_EQ(r.dynamic_resolution_min, 900);
    EXPECT_EQ(r.scanline_strength, 0.25);
    EXPECT_EQ(r.aspect_ratio_width, 21);
    EXPECT_EQ(r.vsync, -1);
    EXPECT_EQ(r.pad_device[1], s.pad_device[1]);
    EXPECT_EQ(r.pad_mode[1], 2);
    EXPECT_EQ(r.pelvorn_timing_mode, "permissive");
    EXPECT_EQ(r.rewind_pad, 1000 + 0x1FFFFF);
}

TEST(UserSettingsSave, TextThatIsNotUtf8IsLeftOutInsteadOfBreakingTheFile)
{
    UserSettings s;
    s.player_name_given = true;
    // The byte 0xff cannot occur in UTF-8, and TOML must be UTF-8. The writer leaves out this one
    // key and still reports success, so the language next to it survives.
    s.player_name = "bad \xff byte";
    s.language_given = true;
    s.language = "de";
    ASSERT_TRUE(save_user_settings("settings.toml", s));
    const UserSettings r = load_user_settings("settings.toml");
    EXPECT_FALSE(r.syntax_error);
    EXPECT_FALSE(r.player_name_given);
    EXPECT_EQ(r.language, "de");
}

// A full disk in the middle of the write: the file-size limit makes write() fail with EFBIG.
TEST(UserSettingsSave, FailedWriteLeavesThePreviousFileWhole)
{
    UserSettings first;
    first.language_given = true;
    first.language = "fr";
    ASSERT_TRUE(save_user_settings("settings.toml", first));
    const std::string before = read_file("settings.toml");

    UserSettings big = first;
    big.player_name_given = true;
    big.player_name = std::string(4096, 'x');
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is set, or
    // write() could not return its error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The limit leaves room for the old content and 64 bytes more, which the 4096-letter name
    // exceeds. Lowering just the soft limit lets the test raise it again without privileges.
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = save_user_settings("settings.toml", big);
    // The old limit comes back before the checks, so that neither they nor later tests in this
    // process run under it.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(ok);
    EXPECT_EQ(read_file("settings.toml"), before);
    // An unchanged settings.toml is not enough: a failed save must also clear away its temporary
    // file.
    for (const auto &entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(RelativeToFolder, ShortensOnlyAbsolutePathsInsideTheFolder)
{
    fs::create_directories("base/sub");
    const fs::path base = fs::absolute("base");
    EXPECT_EQ(relative_to_folder(base / "sub/x.bin", base), "sub/x.bin");
    // The path need not exist to be shortened, so a file that is yet to be created can be saved in
    // its short form.
    EXPECT_EQ(relative_to_folder(base / "not-yet/x.bin", base), "not-yet/x.bin");
    EXPECT_EQ(relative_to_folder("/other/x.bin", base), "/other/x.bin");
    // This path starts with the folder's own text but leads out of it, so comparing prefixes would
    // not do. It comes back as given, with the ".." still in it.
    EXPECT_EQ(relative_to_folder(base / "../x.bin", base), base / "../x.bin");
    EXPECT_EQ(relative_to_folder("rel/x.bin", base), "rel/x.bin");
    EXPECT_EQ(relative_to_folder(base / "x.bin", ""), base / "x.bin");
}

TEST(ControllerUpsert, EditsOnlyTheControllerTable)
{
    // A missing table is appended after a blank line. In an existing one the first real assignment
    // is replaced, losing its indent, while comments and a later duplicate stay. multitap_analog
    // does not pass for multitap, and a new key goes in before the blank line that ends the table.
    // Lines ending in CRLF come out with LF.
    const struct {
        std::string before, key;
        bool value;
        std::string after;
    } cases[] = {
        {"[game]\nname = \"x\"", "multitap", true, "[game]\nname = \"x\"\n\n[controller]\nmultitap = true\n"},
        {"", "lock_mode", false, "\n[controller]\nlock_mode = false\n"},
        {"[controller]\n# multitap = false\n  multitap=false\nmultitap = false\n[video]\n", "multitap", true,
         "[controller]\n# multitap = false\nmultitap = true\nmultitap = false\n[video]\n"},
        {"[controller]\nmultitap_analog = true\n\n[video]\nx = 1", "multitap", false,
         "[controller]\nmultitap_analog = true\nmultitap = false\n\n[video]\nx = 1"},
        {"[controller]\r\nlock_mode = true\r\n", "lock_mode", false, "[controller]\nlock_mode = false\n"},
        {" [controller] \n", "lock_mode", true, " [controller] \nlock_mode = true\n"},
    };
    for (const auto &c : cases) {
        write_file("game.toml", c.before);
        ASSERT_TRUE(upsert_game_toml_controller_bool("game.toml", c.key.c_str(), c.value));
        EXPECT_EQ(read_file("game.toml"), c.after) << c.before;
    }
    // Without a key name there is no line to write, so an empty or null key is refused.
    EXPECT_FALSE(upsert_game_toml_controller_bool("game.toml", "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool("game.toml", nullptr, true));
}

} // namespace
