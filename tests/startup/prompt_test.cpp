// The file prompt: a child dialog (zenity, else kdialog) run with an argument vector when a display
// exists, and the command-line hint otherwise; the disc prompt of the launch asks again until a
// disc passes or the player cancels.

#include "startup_rig.h"

#include "app/startup/host_prompt.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using startup_rig::Rig;
using startup_rig::write_text;

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake dialog on PATH that logs the arguments of each file dialog (one per line) and answers
// from a list of picks, one per call; an empty pick stands for a cancel.
void install_fake_dialog(const char *name, const std::vector<std::string> &picks)
{
    const fs::path bin = fs::absolute("fakebin");
    fs::create_directories(bin);
    // Only file dialogs take a pick: SDL may run the same tool for a message box.
    std::string script = "#!/bin/sh\ncase \" $* \" in *' --file-selection '*|*' --getopenfilename '*) ;; *) exit 0;; esac\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + fs::absolute("dialog.log").string() +
                         "; done\necho --- >> " + fs::absolute("dialog.log").string() + "\nn=$(/bin/cat " +
                         fs::absolute("dialog.count").string() + " 2>/dev/null || echo 0)\necho $((n + 1)) > " +
                         fs::absolute("dialog.count").string() + "\ncase $n in\n";
    for (size_t i = 0; i < picks.size(); ++i)
        script += "  " + std::to_string(i) + ") " +
                  (picks[i].empty() ? std::string("exit 1") : "echo '" + picks[i] + "'; exit 0") + ";;\n";
    script += "esac\nexit 1\n";
    write_text(bin / name, script);
    chmod((bin / name).c_str(), 0755);
    setenv("PATH", bin.c_str(), 1);
    setenv("DISPLAY", ":97", 1); // a display that is named; no box can open on it, which is fine
}

// Start-up up to the end of its launch phase on a display, the fake zenity answering the picks:
// the exit code of the phases and what went to standard error.
std::pair<int, std::string> launch_with_prompt(Rig &rig, const std::vector<std::string> &picks)
{
    install_fake_dialog("zenity", picks);
    g_headless = 0;
    g_hidden_window = 0;
    testing::internal::CaptureStderr();
    const int rc = rig.run_phases(4);
    return {rc, testing::internal::GetCapturedStderr()};
}

TEST(FilePrompt, ZenityGetsTheTitleAndFiltersAsSeparateArguments)
{
    install_fake_dialog("zenity", {"/picked/game disc.cue"});
    g_headless = 0;
    g_hidden_window = 0;
    fs::path out = "unchanged";
    static const char filter[] = "PS1 Disc Images (*.cue;*.bin)\0*.cue;*.bin\0All Files (*.*)\0*.*\0";
    ASSERT_TRUE(pick_runtime_file("Select a disc; rm -rf /", filter, out, "--disc"));
    EXPECT_EQ(out, "/picked/game disc.cue");
    EXPECT_EQ(slurp("dialog.log"), "--file-selection\n--title=Select a disc; rm -rf /\n"
                                   "--file-filter=PS1 Disc Images (*.cue;*.bin) | *.cue *.bin\n"
                                   "--file-filter=All Files (*.*) | *.*\n---\n");
    EXPECT_FALSE(pick_runtime_file("again", filter, out, "--disc")); // the fake cancels its second call
    EXPECT_EQ(out, "/picked/game disc.cue");
}

TEST(FilePrompt, KdialogIsTheSecondChoice)
{
    install_fake_dialog("kdialog", {"/p/bios.bin"});
    g_headless = 0;
    g_hidden_window = 0;
    fs::path out;
    static const char filter[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
    ASSERT_TRUE(pick_runtime_file("BIOS", filter, out, "--bios"));
    EXPECT_EQ(out, "/p/bios.bin");
    EXPECT_EQ(slurp("dialog.log"),
              "--title\nBIOS\n--getopenfilename\n.\n*.bin|PlayStation BIOS (*.bin)\n*.*|All Files (*.*)\n---\n");
}

TEST(FilePrompt, HeadlessOrHiddenRunsPrintTheHintAndRunNoDialog)
{
    install_fake_dialog("zenity", {"/never.cue"});
    for (int mode = 0; mode < 2; ++mode) {
        g_headless = mode == 0;
        g_hidden_window = mode == 1;
        fs::path out;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pick_runtime_file("Select X", "a\0*.a\0", out, "--disc"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vandoriel: headless \xE2\x80\x94 cannot prompt for 'Select X'.\n  Supply it on the command line:  "
                  "--disc <path>   (or set it in game.toml).\n");
    }
    EXPECT_FALSE(fs::exists("dialog.log"));
}

TEST(FilePrompt, ARefusedDiscReopensThePromptAndTheAcceptedOneIsRemembered)
{
    Rig rig;
    rig.install_builtin_bios();
    const fs::path good = rig.make_disc("good.iso");
    rig.write("game.toml", startup_rig::profile());
    rig.prepare({});
    const auto [rc, err] = launch_with_prompt(rig, {(rig.exe / "missing.cue").string(), good.string()});
    ASSERT_EQ(rc, 0) << err;
    EXPECT_NE(err.find("Disc Image Not Found: "), std::string::npos) << err;
    EXPECT_EQ(slurp("dialog.count"), "2\n");
    EXPECT_EQ(rig.s.mounted_disc, good.string());
    EXPECT_EQ(slurp(rig.exe / "disc.cfg"), "good.iso\n");
}

// Without a built-in BIOS to fall back on and no dump named, the BIOS prompt opens. A picked dump
// that cannot be used is named as picked in the prompt, with why and which dump to choose, and the
// prompt opens again; the dump it then accepts is remembered in bios.cfg.
TEST(FilePrompt, ARefusedBiosIsNamedAsPickedAndThePromptOpensAgain)
{
    Rig rig;
    rig.install_builtin_bios();
    const fs::path disc = rig.make_disc();
    rig.write("game.toml", startup_rig::profile("", "[runtime]\nopenbios = false\n"));
    rig.write("dumps/short.bin", std::string(1000, '\x11'));
    std::string unknown(524288, '\0');
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = char(i * 5 + 3);
    rig.write("dumps/unknown.bin", unknown);
    const uint32_t unknown_crc =
        uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(unknown.data()), uInt(unknown.size())));
    rig.prepare({"--disc", disc.string()});
    const fs::path short_dump = rig.exe / "dumps/short.bin", unknown_dump = rig.exe / "dumps/unknown.bin";
    const auto [rc, err] =
        launch_with_prompt(rig, {short_dump.string(), unknown_dump.string(), (rig.exe / "bios/openbios.bin").string()});
    ASSERT_EQ(rc, 0) << err;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", unknown_crc);
    EXPECT_NE(err.find("vandoriel: BIOS " + short_dump.string() +
                       " (picked in the file prompt): holds 1000 bytes, and a console BIOS dump holds 524288; choose "
                       "another dump\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vandoriel: BIOS " + unknown_dump.string() +
                       " (picked in the file prompt): is not one of the console BIOS images this build can use (CRC32 " +
                       crc + "); choose a dump of a known console\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(slurp("dialog.count"), "3\n");
    EXPECT_EQ(rig.s.bios_path, (rig.exe / "bios/openbios.bin").string());
    EXPECT_EQ(slurp(rig.exe / "bios.cfg"), "bios/openbios.bin\n");
}

} // namespace
