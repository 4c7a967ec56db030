// The command line: options, joined path values, positional BIOS, netplay options, PSX_HEADLESS.

#include "app/startup/cmdline.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>

namespace {

// Parses {"vandoriel", args...} into a fresh record with the netplay defaults.
StartupCommandLine parse(std::initializer_list<const char *> args)
{
    // These strings are static because argv points into them; their text stays in place after the
    // function returns, until the next call refills the vector.
    static std::vector<std::string> storage;
    storage.assign({"vandoriel"});
    for (const char *a : args) storage.push_back(a);
    // The pointers are collected in a second pass, once storage is complete. Taken during the
    // push_back loop they could dangle, since a growing vector moves its strings and short texts
    // live inside the string objects.
    std::vector<char *> argv;
    for (std::string &s : storage) argv.push_back(s.data());
    StartupCommandLine cl;
    // Defaults go in before parsing, so fields that no option sets still hold known values, such
    // as the bind address that the netplay test reads from an empty command line.
    psx_netplay_config_defaults(&cl.netplay);
    parse_command_line(static_cast<int>(argv.size()), argv.data(), cl);
    return cl;
}

TEST(CommandLine, PathOptionsRenderersAndRunModes)
{
    const auto cl = parse({"--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "cards", "--renderer", "software",
                           "--window-title", "My Title", "--headless", "--hidden-window", "--launcher", "--no-launcher",
                           "--debug-port", "4370", "--whatever"});
    EXPECT_EQ(cl.game_path, "g.toml");
    EXPECT_EQ(cl.disc_path, "d.cue");
    EXPECT_EQ(cl.memcard_dir, "cards");
    // The renderer is a number: 0 for software, 1 for opengl, and -1 when no usable name was
    // given.
    EXPECT_EQ(cl.renderer, 0);
    EXPECT_EQ(cl.window_title, "My Title");
    EXPECT_TRUE(cl.headless);
    // The relation is one way: --headless leaves headless_opengl off, while --headless-opengl,
    // checked below, turns both flags on.
    EXPECT_FALSE(cl.headless_opengl);
    EXPECT_TRUE(cl.hidden_window);
    EXPECT_FALSE(cl.bios_on_command_line); // "4370" went to --debug-port, not to the BIOS
    EXPECT_EQ(cl.bios_path, "bios/OpenBIOS.BIN");

    EXPECT_TRUE(parse({"--headless-opengl"}).headless_opengl);
    EXPECT_TRUE(parse({"--headless-opengl"}).headless);
    EXPECT_EQ(parse({"--renderer", "vulkan", "--renderer", "opengl"}).renderer, 1); // the later one wins
    // An unknown name leaves the same -1 as no option at all, so the record alone cannot tell the
    // two apart.
    EXPECT_EQ(parse({"--renderer", "metal"}).renderer, -1);
    EXPECT_EQ(parse({"--renderer"}).renderer, -1); // last argument: ignored
}

TEST(CommandLine, AValueOptionTakesTheNextArgumentEvenWhenItLooksLikeAnOption)
{
    const auto cl = parse({"--game", "--headless"});
    EXPECT_EQ(cl.game_path, "--headless");
    // The word was consumed as the value of --game, so it must not act a second time as an option.
    EXPECT_FALSE(cl.headless);
    // With nothing after it, --disc has no value to take, and disc_given stays false.
    EXPECT_FALSE(parse({"--disc"}).disc_given);
}

TEST(CommandLine, TheFirstPositionalIsTheBiosAndLaterOnesAreReported)
{
    testing::internal::CaptureStderr();
    const auto cl = parse({"my.bin", "extra.bin"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cl.bios_path, "my.bin");
    EXPECT_TRUE(cl.bios_on_command_line);
    EXPECT_TRUE(cl.bios_explicit);
    // Comparing the whole captured text also proves that the first positional, my.bin, caused no
    // message.
    EXPECT_EQ(err, "vandoriel: ignoring unexpected positional argument after BIOS selection: extra.bin\n");
    testing::internal::CaptureStderr();
    // A BIOS named with --bios counts as the selection too, so the first positional after it is
    // already surplus.
    EXPECT_EQ(parse({"--bios", "a.bin", "b.bin"}).bios_path, "a.bin");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("b.bin"), std::string::npos);
}

TEST(CommandLine, PathsWithSpacesAreJoinedWhenTheJoinedTextExists)
{
    // The temporary stream closes at the end of the statement, so the file exists before the
    // parser looks for it. The path is relative to the working directory.
    std::ofstream("my bios.bin") << "x";
    auto cl = parse({"--bios", "my", "bios.bin", "--headless"});
    EXPECT_EQ(cl.bios_path, "my bios.bin");
    EXPECT_TRUE(cl.headless); // reading resumed after the joined value

    testing::internal::CaptureStderr();
    // When no joined text exists, the value is the single next argument. Reading then goes on at
    // "bios.bin", which arrives as a positional after the BIOS was chosen.
    cl = parse({"--bios", "your", "bios.bin"}); // "your bios.bin" does not exist
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cl.bios_path, "your");
    EXPECT_NE(err.find("positional argument after BIOS selection: bios.bin"), std::string::npos);

    std::ofstream("a b c.cue") << "x";
    // The search must pass over "a b", which does not exist, to reach "a b c.cue". Adding "d"
    // gives a name that does not exist, so "d" is left over.
    cl = parse({"--disc", "a", "b", "c.cue", "d"});
    EXPECT_EQ(cl.disc_path, "a b c.cue"); // the longest existing run
    EXPECT_EQ(cl.bios_path, "d");         // the next argument is read again, as a positional
}

TEST(CommandLine, JoinedTextsStayValidWhileMoreAreAdded)
{
    std::vector<std::string> joined;
    // Room for eight entries means the three additions below never reallocate the vector, which
    // would move the strings and could leave the first returned pointer dangling.
    joined.reserve(8);
    std::vector<std::string> storage = {"p", "--x", "one", "--x", "two", "--x", "three"};
    std::vector<char *> argv;
    for (std::string &s : storage) argv.push_back(s.data());
    // On entry i is the index of the option, and on return that of the last argument consumed: 1
    // for "--x" becomes 2 for "one".
    int i = 1;
    const char *first = join_path_argument(7, argv.data(), joined, i);
    EXPECT_EQ(i, 2);
    i = 3;
    join_path_argument(7, argv.data(), joined, i);
    i = 5;
    join_path_argument(7, argv.data(), joined, i);
    EXPECT_STREQ(first, "one");
    EXPECT_EQ(joined.size(), 3u);
}

TEST(CommandLine, NetplayOptionsRequestNetplay)
{
    const struct {
        std::initializer_list<const char *> args;
        bool enabled;
    } cases[] = {{{}, false},
                 {{"--netplay"}, true},
                 {{"--net-slot", "1"}, true},
                 {{"--net-input-player", "0"}, true},
                 {{"--net-bind", "1.2.3.4:9"}, true},
                 {{"--net-peer", "x"}, true},
                 {{"--net-delay", "3"}, true},
                 {{"--net-session-id", "42"}, true},
                 {{"--net-slot"}, false}};
    // The last case has an option without its value, which must not switch netplay on.
    for (const auto &c : cases) EXPECT_EQ(parse(c.args).netplay.enabled != 0, c.enabled) << c.args.size();

    // At 80 characters this is longer than the bind field keeps: the first 63 remain, still ending
    // in a null.
    const std::string long_bind(80, 'b');
    const auto cl = parse({"--net-slot", "7x", "--net-delay", "junk", "--net-session-id", "4000000000", "--net-bind",
                           long_bind.c_str(), "--net-input-player", "1"});
    // Numbers are read up to the first character that does not fit: "7x" gives 7, and "junk", with
    // no digits, gives 0.
    EXPECT_EQ(cl.netplay.slot, 7);
    EXPECT_EQ(cl.netplay.delay, 0);
    // 4000000000 is above 2147483647, so reading it as a signed 32-bit number would lose the
    // value.
    EXPECT_EQ(cl.netplay.session_id, 4000000000u);
    EXPECT_EQ(std::string(cl.netplay.bind), long_bind.substr(0, 63));
    EXPECT_EQ(cl.netplay.input_player, 1);
    EXPECT_STREQ(parse({}).netplay.bind, "0.0.0.0:7777");
}

TEST(CommandLine, PsxHeadlessCountsWhenSetNonEmptyAndNotStartingWithZero)
{
    // setenv changes the environment of the whole process, so other tests run in the same process
    // would see PSX_HEADLESS too.
    VTEST_IN_OWN_PROCESS();
    const struct {
        const char *value;
        // The first character decides, not the numeric value: "0x1" is nonzero as a number but
        // still counts as off.
        bool headless;
    } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}, {"0x1", false}};
    for (const auto &c : cases) {
        setenv("PSX_HEADLESS", c.value, 1);
        EXPECT_EQ(parse({}).headless, c.headless) << "'" << c.value << "'";
    }
    unsetenv("PSX_HEADLESS");
    EXPECT_FALSE(parse({}).headless);
}

TEST(CommandLineHelpers, EnvUnsignedTakesAnyCBase)
{
    const struct {
        const char *value;
        uint32_t expected;
    } cases[] = {{"0x1F", 31}, {"010", 8}, {"42", 42}, {"", 7}};
    for (const auto &c : cases) {
        setenv("VANDORIEL_TEST_UNSIGNED", c.value, 1);
        EXPECT_EQ(env_unsigned_or("VANDORIEL_TEST_UNSIGNED", 7), c.expected) << c.value;
    }
    unsetenv("VANDORIEL_TEST_UNSIGNED");
    EXPECT_EQ(env_unsigned_or("VANDORIEL_TEST_UNSIGNED", 7), 7u);
    EXPECT_EQ(trim_copy(" \t keyboard \n"), "keyboard");
    // Text made of blanks alone has no first or last character to keep, and the result is an empty
    // string.
    EXPECT_EQ(trim_copy("   "), "");
}

} // namespace
