// The vandoriel executable as a process: its exit codes and messages, run from a folder the test
// prepares (a link to the built executable with the files that lie beside it).

#include "process_runner.h"

#include "tests/support/test_disc_builder.h"
#include "tests/support/xvfb_server.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path &p, const std::string &text)
{
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string profile(const std::string &extra = "")
{
    return "[game]\nname = \"Exe Title\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n\n[recompiler]\nseeds = \"none.seeds\"\n" +
           extra;
}

// The executable's folder: vandoriel linked (or copied) in, with the built BIOS image when there is one.
class ExecutableTest : public testing::Test {
protected:
    fs::path dir = fs::absolute("exe");

    void SetUp() override
    {
        fs::create_directories(dir);
        const fs::path built = fs::path(VANDORIEL_BIN_DIR) / "vandoriel";
        std::error_code ec;
        fs::create_hard_link(built, dir / "vandoriel", ec);
        if (ec) fs::copy_file(built, dir / "vandoriel", fs::copy_options::overwrite_existing);
        const fs::path bios = fs::path(VANDORIEL_BIN_DIR) / "bios/openbios.bin";
        if (fs::exists(bios)) {
            fs::create_directories(dir / "bios");
            fs::copy_file(bios, dir / "bios/openbios.bin");
        }
    }

    fs::path make_disc()
    {
        const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\n";
        test_disc::write_file(dir / "disc.iso",
                              test_disc::make_iso({{"SYSTEM.CNF", test_disc::Bytes(cnf.begin(), cnf.end())},
                                                   {"SLUS_000.01", test_disc::Bytes(4096, 0)}},
                                                  "EXEDISC"));
        return dir / "disc.iso";
    }

    // Runs vandoriel from the test's working directory.
    process_runner::Result run(const std::vector<std::string> &args)
    {
        return process_runner::run((dir / "vandoriel").string(), args);
    }
};

bool builtin_bios_compiled_in()
{
    static const bool has = process_runner::has_builtin_bios(std::string(VANDORIEL_BIN_DIR) + "/vandoriel", {"--headless"});
    return has;
}

TEST_F(ExecutableTest, RuntimeInfoPrintsOnlyTheBuildLine)
{
    const process_runner::Result r = run({"--headless", "--corvane-runtime-info"});
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.out.size(), std::string("PS1_CORVANE_BUILD:").size() + 64 + 1) << r.out;
    EXPECT_EQ(r.out.rfind("PS1_CORVANE_BUILD:", 0), 0u);
    EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef", 18), r.out.size() - 1);
    EXPECT_EQ(r.err, "");
}

TEST_F(ExecutableTest, SettingsInfoDumpsThePortFileSortedAndTheEffectiveFill)
{
    write_text(dir / "corvane-port.ini", "width=1280\n# comment\naa=fxaa\n");
    const process_runner::Result r = run({"--corvane-settings-info"});
    EXPECT_EQ(r.code, 0);
    const size_t pgxp = r.out.find("PS1_PGXP_HOOKS:1\nPS1_NATIVE_SETTINGS:1\naa=fxaa\nwidth=1280\neffective_fill=1\n");
    EXPECT_NE(pgxp, std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("PS1_CORVANE_BUILD:", 0), 0u);
}

TEST_F(ExecutableTest, PluginAuditPassesOnlyWithARootAndNoErrors)
{
    // The manifest declares the six built-in plug-ins and one the executable does not have.
    std::string manifest = "format_version = 5\nid = \"pack\"\nversion = \"1.0.0\"\nname = \"Pack\"\n[[target]]\n"
                           "game_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    for (const char *id : {"demo.plugin", "psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.fast-loading",
                           "psx.hd-textures", "psx.pgxp"})
        manifest += std::string("[[plugin]]\nfeature = \"main\"\nid = \"") + id + "\"\n";
    write_text("mods/pack/manifest.toml", manifest);
    process_runner::Result r = run({"--audit-mod-plugins", "mods", "--headless"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("mod plugin audit: 1 manifest(s), 7 declared id(s), 6 registered id(s)\nmod plugin audit: PASS\n"),
              std::string::npos)
        << r.out;
    r = run({"--audit-mod-plugins", "--headless"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("mod plugin audit: FAIL\n"), std::string::npos);
    write_text("not-a-folder", "x");
    r = run({"--audit-mod-plugins", "not-a-folder"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("  manifest error: not-a-folder: not a directory\n"), std::string::npos) << r.out;
}

TEST_F(ExecutableTest, AnUnreadableTitleProfileEndsWithCodeOne)
{
    write_text(dir / "game.toml", "[game\nname = \"broken\"\n");
    process_runner::Result r = run({"--headless"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vandoriel: failed to load --game " + (dir / "game.toml").string() + ": "), std::string::npos)
        << r.err;

    r = run({"--headless", "--game", "/no/such/game.toml"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vandoriel: failed to load --game /no/such/game.toml: "), std::string::npos) << r.err;
}

TEST_F(ExecutableTest, NoDiscWithATitleProfileEndsWithCodeOne)
{
    write_text(dir / "game.toml", profile());
    const process_runner::Result r = run({"--headless"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vandoriel: headless \xE2\x80\x94 cannot prompt for 'Select Exe Title disc image"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Supply it on the command line:  --disc <path>"), std::string::npos);
    EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos);
    EXPECT_NE(r.out.find("vandoriel: loaded game config " + (dir / "game.toml").string() + " (Exe Title, SLUS-00001)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ExecutableTest, AnInvalidDiscOnTheCommandLineIsNotReplacedByTheCachedOne)
{
    write_text(dir / "game.toml", profile());
    make_disc();
    write_text(dir / "disc.cfg", "disc.iso\n");
    const process_runner::Result r = run({"--headless", "--disc", "missing.cue"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Disc Image Not Found: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos);
}

// A CHD of a few hundred bytes whose tracks declare more sectors than a CD holds (an inserted
// pregap that no frame stores) is refused before anything reads its sectors: start-up ends, naming
// the file and why, in a report titled for what the image is. Were it let through, the mod
// runtime's fingerprint would hash every declared sector first: 46 s for 3.6 million, and no end for
// two billion (which the runner's time limit would catch).
TEST_F(ExecutableTest, ACHDDeclaringMoreThanACdHoldsIsRefusedBeforeAnythingReadsIt)
{
    write_text(dir / "game.toml", profile());
    for (const test_disc::OversizedChd &c : test_disc::kOversizedChds) {
        const std::string disc = (dir / c.name).string();
        test_disc::write_file(disc, test_disc::tiny_chd(1, c.pregap));
        const process_runner::Result r = run({"--headless", "--disc", disc});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.err.find("Disc Image Too Large: " + test_disc::oversized_chd_refusal(disc, c) +
                             "\n\nSelected path:\n" + disc + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos) << r.err;
    }
}

// A CHD that is there but damaged or of another version is refused for what it is, with the disc
// reader's reason, by the executable and by headless-run alike, and start-up ends: not as an image
// that is not there.
TEST_F(ExecutableTest, ADamagedCHDIsRefusedAsUnreadableWithTheReadersReason)
{
    write_text(dir / "game.toml", profile());
    const std::string headless_run = process_runner::program_in(dir, fs::path(VANDORIEL_BIN_DIR) / "headless-run");
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        const std::string disc = (dir / c.name).string();
        test_disc::write_file(disc, test_disc::damaged_chd(c));
        const process_runner::Result runs[] = {run({"--headless", "--disc", disc}),
                                               process_runner::run(headless_run, {"--frames", "1", "--disc", disc})};
        for (const process_runner::Result &r : runs) {
            EXPECT_EQ(r.code, 1) << c.name;
            EXPECT_NE(r.err.find("Disc Image Unreadable: " + disc + ": " + c.reason + "\n\nSelected path:\n" + disc + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("Disc Image Not Found"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos) << r.err;
        }
    }
}

// A cue sheet that gives no track file is refused at once, with the disc reader's sentence naming
// the sheet and why, by the executable and headless-run alike, under a title that says what the
// sheet is: a track file that is not there ("Not Found"); one that is a folder, or one of a type
// other than BINARY, there or not ("Unreadable": only a BINARY file has a fixed sector layout); a
// sheet of 8 GiB ("Too Large": a cue sheet is a few lines a track). The sheet's own text is not
// scanned as a disc first (which warned of no ISO9660 volume, and the mount's failure came after).
TEST_F(ExecutableTest, ACueSheetThatGivesNoTrackFileIsRefusedSayingWhy)
{
    write_text(dir / "game.toml", profile());
    const std::string track = "\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    fs::create_directory(dir / "folder.bin");
    const std::string big = (dir / "big.cue").string();
    std::ofstream(big).close();
    fs::resize_file(big, uint64_t(8) << 30); // sparse: nothing of it is stored
    const struct {
        std::string cue, text, title, why;
    } sheets[] = {
        {"gone.cue", "FILE \"gone.bin\" BINARY" + track, "Disc Image Not Found",
         "FILE \"gone.bin\" not found (looked for " + (dir / "gone.bin").string() + ")"},
        {"sheet.cue", "FILE \"folder.bin\" BINARY" + track, "Disc Image Unreadable",
         "FILE \"folder.bin\" (" + (dir / "folder.bin").string() + "): is a folder"},
        {"wave.cue", "FILE \"gone.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "Disc Image Unreadable",
         "FILE \"gone.wav\" is not of type BINARY, and only BINARY files have a fixed sector layout"},
        {"big.cue", "", "Disc Image Too Large", "is larger than 1048576 bytes, too large for a cue sheet"},
    };
    const std::string headless_run = process_runner::program_in(dir, fs::path(VANDORIEL_BIN_DIR) / "headless-run");
    for (const auto &sheet : sheets) {
        SCOPED_TRACE(sheet.cue);
        const std::string cue = (dir / sheet.cue).string();
        if (!sheet.text.empty()) write_text(cue, sheet.text);
        const process_runner::Result runs[] = {run({"--headless", "--disc", cue}),
                                               process_runner::run(headless_run, {"--frames", "1", "--disc", cue})};
        for (const process_runner::Result &r : runs) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(sheet.title + ": " + cue + ": " + sheet.why + "\n\nSelected path:\n" + cue + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("Disc Image Warning"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Could Not Be Mounted"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos) << r.err;
        }
    }
}

// A CHD whose track item holds a number out of the range of what it counts is refused for that
// number, by the executable and headless-run alike, as too large where it counts more than a CD
// holds: such a number opened as a disc of one frame (with a warning of no ISO9660 volume, and the
// run went on) or said the track had no frames.
TEST_F(ExecutableTest, ACHDWhoseTrackItemHoldsANumberOutOfRangeIsRefusedForIt)
{
    write_text(dir / "game.toml", profile());
    const std::string headless_run = process_runner::program_in(dir, fs::path(VANDORIEL_BIN_DIR) / "headless-run");
    for (const test_disc::OutOfRangeChd &c : test_disc::kOutOfRangeChds) {
        SCOPED_TRACE(c.name);
        const std::string disc = (dir / c.name).string();
        test_disc::write_file(disc, test_disc::tiny_chd_items({c.item}));
        const process_runner::Result runs[] = {run({"--headless", "--disc", disc}),
                                               process_runner::run(headless_run, {"--frames", "1", "--disc", disc})};
        for (const process_runner::Result &r : runs) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(std::string(c.too_large ? "Disc Image Too Large: " : "Disc Image Unreadable: ") + disc +
                                 ": " + c.reason + "\n\nSelected path:\n" + disc + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos) << r.err;
        }
    }
}

// A mod package whose donor disc, chosen by the player, is a damaged CHD or one of another version
// is refused with the disc reader's reason, naming the file, by the executable and headless-run
// alike, and start-up ends.
TEST_F(ExecutableTest, AModsDamagedDonorDiscIsRefusedWithTheReadersReason)
{
    write_text(dir / "game.toml", profile());
    const std::string disc = make_disc().string();
    write_text(dir / "mods/installed/donor/1.0.0/manifest.toml",
               "format_version = 9\nid = \"donor\"\nversion = \"1.0.0\"\nname = \"Donor\"\n"
               "[[target]]\ngame_id = \"SLUS-00001\"\n"
               "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
               "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Donor disc\"\nformat = \"psx-disc\"\n"
               "required = true\nsize = 40960\nsha256 = \"" +
                   std::string(64, '0') + "\"\n");
    const std::string headless_run = process_runner::program_in(dir, fs::path(VANDORIEL_BIN_DIR) / "headless-run");
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        const std::string donor = (dir / c.name).string();
        test_disc::write_file(donor, test_disc::damaged_chd(c));
        write_text(dir / "mods/state.toml", "format_version = 2\n[[feature]]\npackage_id = \"donor\"\nid = \"main\"\n"
                                            "enabled = true\n[feature.resources]\ndisc = \"" +
                                                donor + "\"\n");
        const process_runner::Result runs[] = {run({"--headless", "--disc", disc}),
                                               process_runner::run(headless_run, {"--frames", "1", "--disc", disc})};
        for (const process_runner::Result &r : runs) {
            EXPECT_EQ(r.code, 1) << c.name;
            EXPECT_NE(r.err.find("vandoriel: cannot launch with selected mods: donor/main: disc: cannot open donor disc: " +
                                 donor + ": " + c.reason + "\n"),
                      std::string::npos)
                << r.out << r.err;
        }
    }
}

TEST_F(ExecutableTest, NoBiosEndsWithCodeOne)
{
    write_text(dir / "game.toml", profile());
    const fs::path disc = make_disc();
    fs::remove(dir / "bios/openbios.bin");
    const process_runner::Result r = run({"--headless", "--disc", disc.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vandoriel: no BIOS selected; exiting.\n"), std::string::npos) << r.err;
    if (builtin_bios_compiled_in())
        EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is "
                             "missing or does not match.\n\nExpected next to the executable:\nbios/openbios.bin"),
                  std::string::npos)
            << r.err;
    else
        EXPECT_NE(r.err.find("Setup host \xE2\x80\x94 finish Generate & rebuild: This executable is the first-run setup "
                             "host (no game/BIOS code linked)."),
                  std::string::npos)
            << r.err;
}

TEST_F(ExecutableTest, ABiosOfTheWrongSizeEndsWithCodeOne)
{
    write_text(dir / "game.toml", profile("\n[runtime]\nopenbios = false\n"));
    const fs::path disc = make_disc();
    write_text(dir / "small.bin", std::string(1000, 'x'));
    const process_runner::Result r = run({"--headless", "--disc", disc.string(), "--bios", (dir / "small.bin").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vandoriel: no BIOS selected; exiting.\n"), std::string::npos) << r.err;
    if (!builtin_bios_compiled_in())
        GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in (it reports the setup host), so the run "
                        "stops there before the size check";
    EXPECT_NE(r.err.find("BIOS Mismatch: That BIOS (1000 bytes, CRC32 "), std::string::npos) << r.err;
}

// A dump the player named that is not there, or a link to one that is not, is named with who named
// it (the command line, settings.toml, or the last choice kept in bios.cfg) and why, in one shape.
// The profile turns the built-in BIOS off, so the run ends there.
TEST_F(ExecutableTest, ABiosThatIsNotThereIsNamedWithWhoNamedIt)
{
    if (!builtin_bios_compiled_in())
        GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in (it reports the setup host), so the run "
                        "stops there before the BIOS is looked at";
    write_text(dir / "game.toml", profile("\n[runtime]\nopenbios = false\n"));
    const fs::path disc = make_disc();
    const fs::path link = dir / "mine.bin", missing = dir / "my dumps/scph1001.bin";
    fs::create_symlink(dir / "moved-away.bin", link);
    const std::string dangling = "is a link to " + (dir / "moved-away.bin").string() + ", which is not there; choose a "
                                 "524288-byte console BIOS dump\n";
    const struct {
        const char *where;
        std::vector<std::string> args;
        const char *settings; // settings.toml, or null
        const char *cached;   // bios.cfg, or null
        std::string line;
    } cases[] = {
        {"--bios, a link", {"--bios", link.string()}, nullptr, nullptr,
         "vandoriel: BIOS " + link.string() + " (named on the command line): " + dangling},
        {"settings.toml, a link", {}, "[bios]\npath = \"mine.bin\"\n", nullptr,
         "vandoriel: BIOS " + link.string() + " (named by settings.toml): " + dangling},
        {"bios.cfg, a link", {}, nullptr, "mine.bin\n",
         "vandoriel: BIOS " + link.string() + " (named by bios.cfg): " + dangling},
        {"--bios, no file", {"--bios", missing.string()}, nullptr, nullptr,
         "vandoriel: BIOS " + missing.string() + " (named on the command line): no such file; choose a console BIOS "
         "dump\n"},
        {"bios.cfg, no file", {}, nullptr, "my dumps/scph1001.bin\n",
         "vandoriel: BIOS " + missing.string() + " (named by bios.cfg): no such file; choose a console BIOS dump\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        fs::remove(dir / "settings.toml");
        fs::remove(dir / "bios.cfg");
        if (c.settings) write_text(dir / "settings.toml", c.settings);
        if (c.cached) write_text(dir / "bios.cfg", c.cached);
        std::vector<std::string> args = {"--headless", "--disc", disc.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const process_runner::Result r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("vandoriel: no BIOS selected; exiting.\n"), std::string::npos) << r.err;
    }
}

TEST_F(ExecutableTest, ANetplayRequestIsRefusedWithCodeOne)
{
    if (!builtin_bios_compiled_in())
        GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in (it reports the setup host), so start-up "
                        "cannot reach guest entry where netplay is refused";
    write_text(dir / "game.toml", profile());
    const fs::path disc = make_disc();
    // The refusal comes after the window or the hidden OpenGL context is made; without a display no
    // line says that the run goes on without a window, since it does not go on.
    const struct {
        const char *name;
        std::vector<std::string> args;
    } modes[] = {{"headless", {"--headless"}},
                 {"windowed, no display", {}},
                 {"hidden OpenGL, no display", {"--headless-opengl"}}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        std::vector<std::string> args = m.args;
        args.insert(args.end(), {"--disc", disc.string(), "--netplay"});
        const process_runner::Result r =
            process_runner::run((dir / "vandoriel").string(), args, {"SDL_AUDIODRIVER=dummy"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("vandoriel: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was "
                             "built without the netplay library. (slot=0 bind=0.0.0.0:7777 peer=)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("no window"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("no window"), std::string::npos) << r.out;
    }
}

TEST_F(ExecutableTest, MemcardDirBelowAFileEndsWithCodeOne)
{
    write_text(dir / "game.toml", profile());
    write_text(dir / "plain-file", "x");
    const process_runner::Result r = run({"--headless", "--memcard-dir", (dir / "plain-file/cards").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vandoriel: cannot create --memcard-dir " + (dir / "plain-file/cards").string() + ": "),
              std::string::npos)
        << r.err;
}

// A run of the demo that goes on until it is ended (process_runner::run_until the ready line), with
// its own memory cards and no sound device.
process_runner::EndedRun run_demo_until(const std::string &program, const std::vector<std::string> &more_args,
                                        const std::vector<std::string> &more_env, const std::string &ready_line)
{
    std::vector<std::string> args = {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--memcard-dir",
                                     (fs::current_path() / "cards").string()};
    args.insert(args.end(), more_args.begin(), more_args.end());
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    return process_runner::run_until(program, args, env, ready_line);
}

int free_display_number()
{
    int n = 5000; // a display number no X server holds
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        ++n;
    return n;
}

// A run that gets no window says so in one line on standard error, and why, and runs on: without a
// display (none named, or one that cannot be opened) SDL takes its offscreen video driver, whose
// windows show nowhere and whose OpenGL context Mesa draws through EGL; SDL_VIDEODRIVER=dummy, a
// driver without OpenGL, gets a window without OpenGL, and the software rasteriser draws in it. A
// driver SDL_VIDEODRIVER names that cannot start (x11 without a display, wayland on an X display)
// is passed over, and the line that says which driver runs names it. A windowed run and a hidden
// OpenGL run on a display say nothing of the kind. Each run is ended as a desktop session ends it
// (SIGTERM), in order and with code 0, once its window or context is set up.
TEST(ExecutableRunModes, ARunWithoutADisplaySaysItHasNoWindowAndWhyAndRunsOn)
{
    if (!builtin_bios_compiled_in()) GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in";
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const std::string program = process_runner::program_with_demo_in("runmodes", "vandoriel");
    const std::string none = "no display is named (DISPLAY and WAYLAND_DISPLAY are unset), so SDL runs its offscreen "
                             "video driver";
    const int free_display = free_display_number();
    const std::string dead_display = "DISPLAY=:" + std::to_string(free_display);
    const std::string dead = "the display :" + std::to_string(free_display) +
                             " cannot be opened, so SDL runs its offscreen video driver";
    const std::string dummy = "SDL runs its dummy video driver as SDL_VIDEODRIVER=dummy asks";
    const std::string windowed = "vandoriel: this run has no window: ";
    const std::string out_of_sight = "; the game runs out of sight (--headless runs without a window on purpose)\n";
    const std::string hidden = "vandoriel: the hidden OpenGL context has no window on a display: ";
    const std::string software = "vandoriel: no OpenGL window can be made (";
    const std::string x11_refused = "SDL_VIDEODRIVER=x11 cannot be used (x11 not available), so SDL runs its offscreen "
                                    "video driver";
    const std::string on_display = "DISPLAY=:" + std::to_string(x.display());
    const struct {
        const char *name;
        std::vector<std::string> args, env;
        const char *ready;    // the line that says the window or context is set up
        std::string line;     // the no-window line expected on standard error, or empty for none
        bool draws_in_software; // the line that the software rasteriser draws, on standard output
        std::string driver_line = ""; // the line naming the driver that runs in a refused one's place
    } cases[] = {
        {"windowed, no display", {}, {}, "CORVANE_DISPLAY ", windowed + none + out_of_sight, false},
        {"windowed, a display that cannot be opened", {}, {dead_display}, "CORVANE_DISPLAY ",
         windowed + dead + out_of_sight, false},
        {"windowed, the dummy video driver", {}, {"SDL_VIDEODRIVER=dummy"}, "CORVANE_DISPLAY ",
         windowed + dummy + out_of_sight, true},
        {"windowed, on a display", {}, {"DISPLAY=:" + std::to_string(x.display())}, "CORVANE_DISPLAY ", "", false},
        {"hidden OpenGL, no display", {"--headless-opengl"}, {}, "vandoriel: hidden OpenGL headless enabled",
         hidden + none + "\n", false},
        {"hidden OpenGL, on a display", {"--headless-opengl"}, {"DISPLAY=:" + std::to_string(x.display())},
         "vandoriel: hidden OpenGL headless enabled", "", false},
        {"windowed, SDL_VIDEODRIVER=x11 and no display", {}, {"SDL_VIDEODRIVER=x11"}, "CORVANE_DISPLAY ",
         windowed + x11_refused + out_of_sight, false},
        {"hidden OpenGL, SDL_VIDEODRIVER=x11 and no display", {"--headless-opengl"}, {"SDL_VIDEODRIVER=x11"},
         "vandoriel: hidden OpenGL headless enabled", hidden + x11_refused + "\n", false},
        {"windowed, SDL_VIDEODRIVER=wayland on an X display", {}, {on_display, "SDL_VIDEODRIVER=wayland"},
         "CORVANE_DISPLAY ", "", false,
         "vandoriel: SDL_VIDEODRIVER=wayland cannot be used (wayland not available); SDL runs its x11 video driver\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The no-window line comes once start-up is past all that could still stop the run.
        const process_runner::EndedRun r = run_demo_until(program, c.args, c.env, c.line.empty() ? c.ready : c.line);
        EXPECT_TRUE(r.ready) << r.out << r.err;
        EXPECT_FALSE(r.ended_by_itself) << r.out << r.err;
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("no window"), std::string::npos) << r.out;
        if (c.line.empty()) EXPECT_EQ(r.err.find("no window"), std::string::npos) << r.err;
        else EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SDL_CreateWindow failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SDL_Init failed"), std::string::npos) << r.err;
        if (c.driver_line.empty()) EXPECT_EQ(r.err.find("; SDL runs its "), std::string::npos) << r.err;
        else EXPECT_NE(r.err.find(c.driver_line), std::string::npos) << r.err;
        const size_t gl = r.out.find(software);
        if (!c.draws_in_software) {
            EXPECT_EQ(gl, std::string::npos) << r.out;
            continue;
        }
        // The window without OpenGL says why once, naming the driver, and the software rasteriser
        // draws in it.
        ASSERT_NE(gl, std::string::npos) << r.out;
        const std::string line = r.out.substr(gl, r.out.find('\n', gl) - gl);
        const std::string tail = "); the software rasteriser draws instead";
        EXPECT_NE(line.find("(dummy)"), std::string::npos) << line;
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
        EXPECT_EQ(r.out.find("OpenGL context created"), std::string::npos) << r.out;
    }
}

// A hidden OpenGL run without a video driver that makes OpenGL windows is refused in one line that
// names the driver, before any line that says the run goes on.
TEST(ExecutableRunModes, AHiddenOpenGLRunOnTheDummyDriverIsRefusedNamingIt)
{
    if (!builtin_bios_compiled_in()) GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in";
    const std::string program = process_runner::program_with_demo_in("dummy", "vandoriel");
    const process_runner::Result r =
        process_runner::run(program,
                            {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--memcard-dir",
                             (fs::current_path() / "cards").string(), "--headless-opengl"},
                            {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const size_t at = r.err.find("vandoriel: hidden OpenGL window failed: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find("(dummy)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no window"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("no window"), std::string::npos) << r.out;
}

// A Vulkan request (this build has no Vulkan renderer) names the renderer that draws in its place,
// once that is known, wherever the request comes from: OpenGL where a 3.3 context can be had (a
// window on a display, a hidden OpenGL run), the software rasteriser where none can (Mesa told to
// offer 3.0 at most) or in a plain headless run. The request may come from the command line, from
// game.toml, or from settings.toml, whose line says that the title does not offer Vulkan to it
// unless game.toml's offer_vulkan does; a renderer named on the command line replaces the settings'
// request. headless-run, which boots through the same start-up, says the same.
TEST(ExecutableRunModes, AVulkanRequestNamesTheRendererThatDrawsInItsPlace)
{
    if (!builtin_bios_compiled_in()) GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in";
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const std::string on_display = "DISPLAY=:" + std::to_string(x.display());
    const std::string not_in_build =
        "vandoriel: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); ";
    const std::string not_offered = "vandoriel: settings requested Vulkan, but this game does not offer Vulkan in the "
                                    "launcher; ";
    const std::string vulkan_settings = "[video]\nrenderer = \"vulkan\"\n";
    const std::string demo_profile = process_runner::slurp(fs::path(VANDORIEL_BIN_DIR) / "game.toml");
    ASSERT_FALSE(demo_profile.empty());
    const struct Source {
        const char *dir;
        std::string settings, profile_tail; // settings.toml ("" for none), what game.toml gets appended
        std::vector<std::string> args;
    } command_line{"vulkan-cli", "", "", {"--renderer", "vulkan"}},
        settings{"vulkan-settings", vulkan_settings, "", {}},
        settings_offered{"vulkan-offered", vulkan_settings, "\n[video]\noffer_vulkan = true\n", {}},
        title_profile{"vulkan-profile", "", "\n[video]\nrenderer = \"vulkan\"\n", {}},
        settings_then_command_line{"vulkan-replaced", vulkan_settings, "", {"--renderer", "software"}};
    const std::vector<std::string> windowed = {}, headless = {"--headless"}, hidden = {"--headless-opengl"};
    const std::vector<std::string> gl33 = {on_display}, gl30 = {on_display, "MESA_GL_VERSION_OVERRIDE=3.0"};
    const std::string opengl = "vandoriel: OpenGL context created (";
    const std::string software_window = "vandoriel: the window has no OpenGL context the renderer can use; the "
                                        "software rasteriser draws instead\n";
    const std::string headless_line = "vandoriel: headless frontend enabled\n";
    const std::string hidden_line = "vandoriel: hidden OpenGL headless enabled";
    const struct {
        const char *name;
        const Source &source;
        const char *program; // vandoriel, or headless-run for a run of 5 frames that ends by itself
        std::vector<std::string> args, env;
        std::string line;    // the Vulkan line expected on standard output, or empty for none
        std::string before;  // a line that comes before it (the renderer that draws is known)
    } cases[] = {
        {"command line, windowed, OpenGL 3.3", command_line, "vandoriel", windowed, gl33,
         not_in_build + "using OpenGL instead.\n", opengl},
        {"command line, windowed, no OpenGL 3.3", command_line, "vandoriel", windowed, gl30,
         not_in_build + "using the software renderer instead.\n", software_window},
        {"command line, headless", command_line, "vandoriel", headless, {},
         not_in_build + "using the software renderer (a headless run) instead.\n", headless_line},
        {"command line, hidden OpenGL", command_line, "vandoriel", hidden, {}, not_in_build + "using OpenGL instead.\n",
         hidden_line},
        {"settings, windowed, OpenGL 3.3", settings, "vandoriel", windowed, gl33, not_offered + "using OpenGL.\n",
         opengl},
        {"settings, windowed, no OpenGL 3.3", settings, "vandoriel", windowed, gl30,
         not_offered + "using the software renderer.\n", software_window},
        {"settings, headless", settings, "vandoriel", headless, {},
         not_offered + "using the software renderer (a headless run).\n", headless_line},
        {"settings, hidden OpenGL", settings, "vandoriel", hidden, {}, not_offered + "using OpenGL.\n", hidden_line},
        {"settings, headless-run", settings, "headless-run", {}, {},
         not_offered + "using the software renderer (a headless run).\n", headless_line},
        {"settings, headless-run with OpenGL", settings, "headless-run", {"--renderer", "opengl"}, {},
         not_offered + "using OpenGL.\n", hidden_line},
        {"settings of a title that offers Vulkan, headless", settings_offered, "vandoriel", headless, {},
         not_in_build + "using the software renderer (a headless run) instead.\n", headless_line},
        {"game.toml, headless", title_profile, "vandoriel", headless, {},
         not_in_build + "using the software renderer (a headless run) instead.\n", headless_line},
        {"settings replaced by the command line, headless", settings_then_command_line, "vandoriel", headless, {}, "",
         headless_line},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::absolute(std::string(c.source.dir) + "-" + c.program);
        const std::string program = process_runner::program_with_demo_in(dir, c.program);
        if (!c.source.settings.empty()) write_text(dir / "settings.toml", c.source.settings);
        if (!c.source.profile_tail.empty()) {
            fs::remove(dir / "game.toml");
            write_text(dir / "game.toml", demo_profile + c.source.profile_tail);
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), c.source.args.begin(), c.source.args.end());
        std::string out;
        if (std::string(c.program) == "headless-run") {
            args.insert(args.end(), {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--frames", "5",
                                     "--memcard-dir", (fs::current_path() / "cards").string()});
            const process_runner::Result r = process_runner::run(program, args, {"SDL_AUDIODRIVER=dummy"});
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            out = r.out;
        } else {
            const process_runner::EndedRun r = run_demo_until(program, args, c.env, c.line.empty() ? c.before : c.line);
            EXPECT_TRUE(r.ready) << r.out << r.err;
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "\n"
                                                                           << r.out << r.err;
            out = r.out;
        }
        if (c.line.empty()) {
            EXPECT_EQ(out.find("Vulkan"), std::string::npos) << out;
            continue;
        }
        const size_t at = out.find(c.line);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.rfind("Vulkan", at), std::string::npos) << "the line comes once\n" << out;
        EXPECT_EQ(out.find("Vulkan", at + c.line.size()), std::string::npos) << "the line comes once\n" << out;
        EXPECT_LT(out.find(c.before), at) << out;
    }
}

// Started as a desktop session starts programs, with a soft limit of 1,024 open files (lower here),
// the executables run with the soft limit raised to the hard one: each shard library a run loads
// holds a descriptor, and a long run loads thousands. Each run is ended by SIGTERM once the demo is
// up.
TEST(ExecutableDescriptorLimit, TheExecutablesRunWithTheSoftLimitOnOpenFilesRaisedToTheHardOne)
{
    if (!builtin_bios_compiled_in()) GTEST_SKIP() << "vandoriel has no built-in OpenBIOS backend compiled in";
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max <= 256) GTEST_SKIP() << "the hard limit on open files here is " << lim.rlim_max;
    const std::string disc = (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string();
    const struct {
        const char *program;
        std::vector<std::string> args;
    } cases[] = {
        {"vandoriel", {"--headless"}},
        {"headless-run", {"--frames", "1000000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const std::string program = process_runner::program_with_demo_in(std::string("limit-") + c.program, c.program);
        std::vector<std::string> args = {"--disc", disc, "--memcard-dir", (fs::current_path() / "cards").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        pid_t pid = -1;
        {
            const process_runner::LowSoftFileLimit low(256);
            pid = process_runner::spawn(program, args, {"SDL_AUDIODRIVER=dummy"});
        }
        ASSERT_GT(pid, 0);
        bool ended = false;
        int status = 0;
        // headless-run writes the guest's console output to standard output, vandoriel to standard error.
        const bool ready = process_runner::wait_until_ready(
            pid,
            [] {
                return (process_runner::slurp("child.out") + process_runner::slurp("child.err")).find("demo: ready\n") !=
                       std::string::npos;
            },
            &status, &ended);
        const std::pair<unsigned long long, unsigned long long> limits = process_runner::open_file_limits(pid);
        if (!ended) process_runner::terminate(pid, &status);
        ASSERT_TRUE(ready) << process_runner::slurp("child.out") << process_runner::slurp("child.err");
        EXPECT_EQ(limits.second, (unsigned long long)lim.rlim_max);
        EXPECT_EQ(limits.first, limits.second) << "the soft limit the run had";
    }
}

} // namespace
