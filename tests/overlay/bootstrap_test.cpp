// The overlay bootstrap: where the capture file comes from (the environment, environment files in
// the project root and the executable's folder, the default beside the executable), the toolchain
// command it builds, and what it configures and says for the compiler tiers, the environment
// switches and the native blocklist.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/autocapture.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_bootstrap.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_loader.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

namespace fs = std::filesystem;

// A project root with the executable's folder three levels below it: root/a/b/exe.
class OverlayBootstrapTest : public ::testing::Test {
protected:
    const fs::path root = fs::absolute("root");
    const fs::path exe = root / "a" / "b" / "exe";
    OverlayBootstrapConfig config;

    void SetUp() override
    {
        fs::create_directories(exe);
        config.exe_dir = exe;
        config.project_root = root;
        config.game_id = "VNDR-00001";
    }
    static void write(const fs::path &file, const std::string &text) { std::ofstream(file) << text; }

    // Runs the whole bootstrap on a machine; its standard output.
    std::string bootstrap()
    {
        CPUState cpu{};
        vtest::boot_machine(&cpu);
        g_overlay_bootstrap_config = config;
        testing::internal::CaptureStdout();
        overlay_bootstrap();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(OverlayBootstrapTest, TheEnvironmentNamesTheCaptureFileAgainstTheProjectRoot)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_OVERLAY_CAPTURES", "store/caps.json", 1);
    write(root / ".vandoriel.env", "PSX_OVERLAY_CAPTURES=ignored.json\n"); // the environment comes first
    EXPECT_EQ(overlay_bootstrap_capture_path(config), root / "store/caps.json");
    setenv("PSX_OVERLAY_CAPTURES", "/abs/caps.json", 1);
    EXPECT_EQ(overlay_bootstrap_capture_path(config), fs::path("/abs/caps.json"));
    unsetenv("PSX_OVERLAY_CAPTURES");
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "captures", 1);
    EXPECT_EQ(overlay_bootstrap_capture_path(config), root / "captures" / "VNDR-00001" / "overlay_captures.json");
}

struct EnvFileCase {
    const char *what;
    const char *file;     // relative to the project root
    const char *text;
    const char *expected; // relative to the project root
};
void PrintTo(const EnvFileCase &c, std::ostream *os) { *os << c.what; }

class OverlayBootstrapEnvFiles : public OverlayBootstrapTest, public ::testing::WithParamInterface<EnvFileCase> {};

TEST_P(OverlayBootstrapEnvFiles, NameTheCaptureFileAgainstTheirOwnFolder)
{
    const EnvFileCase &c = GetParam();
    write(root / c.file, c.text);
    EXPECT_EQ(overlay_bootstrap_capture_path(config), root / c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayBootstrapEnvFiles,
    ::testing::Values(
        EnvFileCase{"ProjectRoot", ".vandoriel.env", "# capture store\n\n  PSX_OVERLAY_CAPTURES = caps/one.json  \n",
                    "caps/one.json"},
        EnvFileCase{"DotEnvQuoted", ".env", "OTHER=1\nnot a setting\nPSX_OVERLAY_CAPTURES=\"caps/quoted.json\"\n",
                    "caps/quoted.json"},
        EnvFileCase{"SingleQuotes", ".env", "PSX_OVERLAY_CAPTURES='caps/single.json'\n", "caps/single.json"},
        EnvFileCase{"OneQuoteStays", ".env", "PSX_OVERLAY_CAPTURES=\"\n", "\""},
        EnvFileCase{"LaterLineWins", ".env", "PSX_OVERLAY_CAPTURES=first.json\nPSX_OVERLAY_CAPTURES=second.json\n",
                    "second.json"},
        EnvFileCase{"CaptureRoot", ".vandoriel.env", "PSX_OVERLAY_CAPTURE_ROOT=store\n",
                    "store/VNDR-00001/overlay_captures.json"},
        EnvFileCase{"ExecutableFolder", "a/b/exe/.vandoriel.env", "PSX_OVERLAY_CAPTURES=here.json\n",
                    "a/b/exe/here.json"},
        // A file in a folder above the executable's is someone else's: not read.
        EnvFileCase{"FolderAboveTheExecutable", "a/.vandoriel.env", "PSX_OVERLAY_CAPTURES=above.json\n",
                    "a/b/exe/overlay_captures.json"},
        // Keys are compared exactly.
        EnvFileCase{"OtherKeys", ".vandoriel.env", "psx_overlay_captures=lower.json\n",
                    "a/b/exe/overlay_captures.json"}),
    [](const ::testing::TestParamInfo<EnvFileCase> &info) { return std::string(info.param.what); });

TEST_F(OverlayBootstrapTest, TheFirstEnvironmentFileThatSetsAKeyIsTheOneRead)
{
    write(root / ".vandoriel.env", "# nothing here\n");
    write(root / ".env", "PSX_OVERLAY_CAPTURES=from-env.json\n");
    write(exe / ".vandoriel.env", "PSX_OVERLAY_CAPTURES=from-exe.json\n");
    EXPECT_EQ(overlay_bootstrap_capture_path(config), root / "from-env.json");
}

TEST_F(OverlayBootstrapTest, TheToolchainCommandQuotesEveryPath)
{
    const fs::path tc = exe / "overlay_toolchain";
    fs::create_directories(tc / "python");
    write(tc / "python" / "python3", "");
    write(tc / "compiler.txt", "/opt/gcc/bin/gcc  \r\nsecond line\n");
    config.game_toml = root / "game.toml";
    ASSERT_EQ(overlay_capture_set_path((root / "caps.json").c_str()), 1);
    const std::string q = "\"";
    EXPECT_EQ(overlay_bootstrap_toolchain_command(config, "gcc"),
              q + (tc / "python/python3").string() + q + " " + q + (tc / "compile_overlays.py").string() + q +
                  " --captures " + q + (root / "caps.json").string() + q + " --game-toml " + q +
                  (root / "game.toml").string() + q + " --recompiler " + q + (tc / "vandoriel-game").string() + q +
                  " --runtime-include " + q + (tc / "include").string() + q + " --project-root " + q + tc.string() + q +
                  " --out-dir " + q + (exe / "cache").string() + q + " --compiler gcc --gcc \"/opt/gcc/bin/gcc\"");
    // The job runs in the project root: a profile start-up found relative to its own working
    // directory is named absolutely.
    config.game_toml = "titles/game.toml";
    EXPECT_NE(overlay_bootstrap_toolchain_command(config, "gcc")
                  .find(" --game-toml \"" + (fs::current_path() / "titles/game.toml").string() + "\" "),
              std::string::npos);
    config.game_toml.clear();
    const std::string tcc = overlay_bootstrap_toolchain_command(config, "tcc");
    EXPECT_NE(tcc.find(" --game-toml \"game.toml\" "), std::string::npos) << tcc;
    EXPECT_EQ(tcc.substr(tcc.find(" --compiler")), " --compiler tcc --tcc \"" + (tc / "tcc/tcc").string() + "\"");
}

TEST_F(OverlayBootstrapTest, SetsUpTheStoreTheLoaderAndTheBlocklist)
{
    config.native_block = {0x80100000u};
    config.backend = "tcc";
    const std::string out = bootstrap();
    EXPECT_STREQ(overlay_capture_path(), (exe / "overlay_captures.json").c_str());
    EXPECT_NE(out.find("vandoriel: additive overlay capture store = " + (exe / "overlay_captures.json").string() +
                       " (+ .d history)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vandoriel: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << out;
    uint32_t blocked[4] = {};
    EXPECT_EQ(overlay_loader_native_block_list(blocked, 4), 1);
    // The tcc tier without a toolchain folder: no compile command, no autocapture.
    EXPECT_NE(out.find("vandoriel: tcc tier active but no bundled toolchain at " + (exe / "overlay_toolchain").string() +
                       " (overlay gaps -> interpreter)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(autocompile_configured(), 0);
    int enabled = 1;
    overlay_autocapture_get_status(&enabled, nullptr, nullptr);
    EXPECT_EQ(enabled, 0);
}

TEST_F(OverlayBootstrapTest, SeveralBlockedAddressesAreEntries)
{
    config.native_block = {0x80100000u, 0x80100040u};
    EXPECT_NE(bootstrap().find("vandoriel: overlay native blocklist seeded with 2 entries\n"), std::string::npos);
}

struct SwitchCase {
    const char *what;
    const char *cmd, *off; // PSX_OVERLAY_AUTOCOMPILE_CMD and _OFF (null: unset)
    bool configured;
    const char *says;
};
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.what; }

class OverlayBootstrapSwitches : public OverlayBootstrapTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(OverlayBootstrapSwitches, DecideWhetherTheJobIsConfigured)
{
    VTEST_IN_OWN_PROCESS();
    const SwitchCase &c = GetParam();
    if (c.cmd) setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", c.cmd, 1);
    if (c.off) setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", c.off, 1);
    config.backend = "gcc";
    config.autocompile_cmd = "true";
    config.autocompile_cmd_given = true;
    const std::string out = bootstrap();
    EXPECT_EQ(autocompile_configured(), c.configured ? 1 : 0) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    int enabled = 0;
    overlay_autocapture_get_status(&enabled, nullptr, nullptr);
    EXPECT_EQ(enabled, c.configured ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayBootstrapSwitches,
    ::testing::Values(
        SwitchCase{"ProfileCommand", nullptr, nullptr, true, "vandoriel: overlay autocompile enabled (gcc); cache="},
        SwitchCase{"OffIsZero", nullptr, "0", true, "vandoriel: overlay autocompile enabled (gcc)"},
        SwitchCase{"Off", nullptr, "1", false, "vandoriel: overlay autocompile disabled by environment\n"},
        SwitchCase{"Overridden", "sh job.sh", nullptr, true,
                   "vandoriel: overlay autocompile command overridden by environment\n"}),
    [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.what); });

} // namespace
