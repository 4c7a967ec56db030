// The port settings file: reading, the integer rule, saving through .tmp/.bak, and the export.

#include "app/startup/port_config.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks the settings in two halves: CorvanePortConfig objects that load, read and save files in
// the working directory, and corvane_port, the global that corvane_port_environment turns into
// environment variables. The file tests put exact bytes on disk with write and compare them
// through slurp, both in binary mode so that line ends stay as given. The export tests fill
// corvane_port directly and run in their own process, because they change both the global and the
// environment.
void write(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    // The marker keeps an unset variable apart from an empty one, and a std::string must not be
    // built from a null pointer.
    return v ? v : "(unset)";
}

TEST(PortConfig, ReadsKeysVerbatimAndSkipsWhatIsNotAnEntry)
{
    write("p.ini", "# comment\nkey=a=b\n=x\n#fill=1\nfill\n[video]\nempty=\n fill=1\r\naa=fxaa\naa=off\r\n");
    CorvanePortConfig c;
    c.load("p.ini");
    // The line splits at its first '=', so later ones belong to the value.
    EXPECT_EQ(c.get("key", "?"), "a=b");
    EXPECT_EQ(c.get("empty", "?"), "");
    EXPECT_EQ(c.get(" fill", "?"), "1"); // the leading space is part of the key, the CR is dropped
    EXPECT_EQ(c.get("fill", "?"), "?");
    EXPECT_EQ(c.get("aa", "?"), "off"); // a repeated key keeps its last value
    // The entries are key, empty, " fill" and aa. Comments, a line without '=' and a line with
    // nothing before it add none.
    EXPECT_EQ(c.values.size(), 4u);
    // Loading replaces what was there: a missing file leaves no values behind, but its path is
    // kept so that save can create it.
    c.load("missing.ini");
    EXPECT_TRUE(c.values.empty());
    EXPECT_EQ(c.path, "missing.ini");
}

TEST(PortConfig, NumberAcceptsWholeDecimalValuesFromMinusOneTo32767)
{
    // 99 is the fallback. A leading blank or plus sign is accepted, but anything after the digits
    // rejects the whole value, so "7 " and "12abc" give 99 and not a partial number.
    const struct {
        const char *value;
        int expected;
    } cases[] = {{"-1", -1}, {" 7", 7},   {"+7", 7},     {"32767", 32767}, {"32768", 99}, {"-2", 99},
                 {"12abc", 99}, {"7 ", 99}, {"", 99},    {"0x10", 99}};
    for (const auto &c : cases) {
        CorvanePortConfig p;
        p.values["n"] = c.value;
        EXPECT_EQ(p.number("n", 99), c.expected) << "'" << c.value << "'";
    }
    CorvanePortConfig p;
    EXPECT_EQ(p.number("absent", 5), 5);
}

TEST(PortConfig, SaveWritesSortedKeysUnderTheHeaderAndKeepsABackup)
{
    write("p.ini", "# mine\nwidth=1280\naa=fxaa\nfill=1\n");
    CorvanePortConfig c;
    c.load("p.ini");
    c.values["Zed"] = "upper sorts first";
    ASSERT_TRUE(c.save());
    // Keys sort by byte value, so 'Z' comes before 'a'. The player's own comment line is not
    // carried over and survives only in the backup.
    EXPECT_EQ(slurp("p.ini"), "# Tarrowby native port settings\nZed=upper sorts first\naa=fxaa\nfill=1\nwidth=1280\n");
    EXPECT_EQ(slurp("p.ini.bak"), "# mine\nwidth=1280\naa=fxaa\nfill=1\n");
    EXPECT_FALSE(fs::exists("p.ini.tmp"));

    CorvanePortConfig fresh;
    fresh.load("new.ini");
    fresh.values["a"] = "1";
    ASSERT_TRUE(fresh.save());
    EXPECT_TRUE(fs::exists("new.ini"));
    // With no earlier file there is nothing to back up, and save must not treat that as a failure.
    EXPECT_FALSE(fs::exists("new.ini.bak"));
}

TEST(PortConfig, SaveFailsWithoutTouchingTheOldFileWhenTheTemporaryCannotBeWritten)
{
    write("p.ini", "aa=fxaa\n");
    fs::create_directory("p.ini.tmp"); // the temporary name is taken by a folder
    CorvanePortConfig c;
    c.load("p.ini");
    // The value differs from the one on disk, so a file that was overwritten anyway would show
    // below.
    c.values["aa"] = "off";
    EXPECT_FALSE(c.save());
    EXPECT_EQ(slurp("p.ini"), "aa=fxaa\n");
}

TEST(PortConfigExport, FileKeysReplaceInheritedVariablesAndFillDefaultsToOne)
{
    VTEST_IN_OWN_PROCESS();
    unsetenv("PS1_CORVANE_FILL_SCREEN");
    setenv("PSX_VSYNC", "0", 1);
    setenv("PSX_AA_MODE", "fxaa", 1);
    corvane_port.values = {{"vsync", "1"}, {"aa", ""}, {"style", "neutral"}, {"bloom", "0.25"}};
    // The shader path is built from this file's folder: /opt/game plus corvane-postfx and the
    // style name.
    corvane_port.path = "/opt/game/corvane-port.ini";
    corvane_port_environment();
    EXPECT_EQ(env("PSX_VSYNC"), "1");
    EXPECT_EQ(env("PSX_AA_MODE"), "fxaa"); // an empty entry exports nothing
    EXPECT_EQ(env("PSX_BLOOM"), "0.25");
    EXPECT_EQ(env("PSX_POST_SHADER"), "/opt/game/corvane-postfx/neutral.pfx"); // the file need not exist
    // No fill key is given and the variable was unset above, so this 1 is the default.
    EXPECT_EQ(env("PS1_CORVANE_FILL_SCREEN"), "1");
}

TEST(PortConfigExport, AFillAlreadySetStaysAndAnUnknownStyleSetsNothing)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PS1_CORVANE_FILL_SCREEN", "0", 1);
    unsetenv("PSX_POST_SHADER");
    // Style names are case-sensitive: "vibrant" is exported in the test below, "Vibrant" is not.
    corvane_port.values = {{"style", "Vibrant"}};
    corvane_port_environment();
    EXPECT_EQ(env("PS1_CORVANE_FILL_SCREEN"), "0");
    EXPECT_EQ(env("PSX_POST_SHADER"), "(unset)");
}

TEST(PortConfigExport, TestModeExportsOnlyTheWindowKeys)
{
    VTEST_IN_OWN_PROCESS();
    // The order matters: the first five rows are the window keys, and the loop below tells them
    // apart by index.
    const char *const all_keys[][2] = {{"fill", "PS1_CORVANE_FILL_SCREEN"}, {"aspect", "PS1_CORVANE_OUTPUT_ASPECT"},
                                       {"width", "PS1_CORVANE_WINDOW_WIDTH"}, {"height", "PS1_CORVANE_WINDOW_HEIGHT"},
                                       {"refresh", "PS1_CORVANE_REFRESH_HZ"}, {"resolution", "PSX_INTERNAL_RESOLUTION"},
                                       {"aa", "PSX_AA_MODE"},                 {"filter", "PSX_TEXTURE_FILTER"},
                                       {"geometry", "PSX_GEOMETRY_CORRECTION"}, {"perspective", "PSX_PERSPECTIVE_TEXTURING"},
                                       {"cpu", "PSX_PGXP_CPU_MODE"},          {"color", "PSX_PGXP_COLOR"},
                                       {"lod", "PSX_TEXTURE_LOD"},            {"aniso", "PSX_ANISO"},
                                       {"fmv", "PSX_FMV_CHROMA"},             {"vsync", "PSX_VSYNC"},
                                       {"bloom", "PSX_BLOOM"}};
    // Only the first character decides: "10" turns test mode on, "01" does not.
    for (const char *mode : {"10", "01"}) {
        setenv("PS1_CORVANE_TEST_ORIGINAL", mode, 1);
        corvane_port.values.clear();
        for (const auto &k : all_keys) {
            // Cleared on each pass, so that a value exported by one mode cannot pass for a result
            // of the other.
            unsetenv(k[1]);
            // Each value is unique to its key, such as "v-width", so a value exported under the
            // wrong name is caught; it also shows that the export passes text on without checking
            // it.
            corvane_port.values[k[0]] = std::string("v-") + k[0];
        }
        corvane_port.values["style"] = "vibrant";
        unsetenv("PSX_POST_SHADER");
        corvane_port_environment();
        const bool test_mode = mode[0] == '1';
        for (size_t i = 0; i < std::size(all_keys); ++i) {
            const bool window_key = i < 5;
            EXPECT_EQ(env(all_keys[i][1]), test_mode && !window_key ? "(unset)" : std::string("v-") + all_keys[i][0])
                << mode << " " << all_keys[i][1];
        }
        // Comparing the two booleans covers both modes: the shader must be unset in test mode and
        // set outside it.
        EXPECT_EQ(env("PSX_POST_SHADER") == "(unset)", test_mode) << mode;
    }
}

} // namespace
