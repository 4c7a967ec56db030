// The title build of a player's own disc, as the README's "Your own disc" gives it: the two
// commands on a disc the test makes of a tiny program (scripts/build-title.sh DISC --out DIR, then
// the command it prints), its seeding pass, what DIR holds, and the discs it refuses, each with its
// message and nothing left where the run command would look.
//
// The script uses the main build as it stands (VANDORIEL_TITLE_KIT_AS_IS), so the test writes
// nothing into the build tree: the translation, the compile and DIR are in the test's folder.

#include "tests/startup/process_runner.h"
#include "tests/support/boot_run.h"
#include "tests/support/limited_child.h"
#include "tests/support/png_read.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_disc::Bytes;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes tiny_exe() { return test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/title_tiny.exe"); }

// The seed list's line for an executable's entry point, its header's word at 0x10.
std::string entry_line(const Bytes &exe)
{
    char line[16];
    std::snprintf(line, sizeof line, "0x%02X%02X%02X%02X", exe[0x13], exe[0x12], exe[0x11], exe[0x10]);
    return std::string("\n") + line + "\n";
}

const std::string kCnf = "BOOT = cdrom:\\TINY_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";

// A disc of the test's own (its absolute path) booting the guest program built as program, which
// it holds as boot_file.
std::string disc_of(const std::string &name, const std::string &boot_file, const std::string &program)
{
    const std::string cnf = "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    return fs::absolute(vtest::write_test_disc(
                            name, {{"SYSTEM.CNF", text(cnf)},
                                   {boot_file, test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/" + program + ".exe")}}))
        .string();
}

std::vector<std::string> build_env()
{
    fs::create_directories("ccache");
    return {"VANDORIEL_TITLE_KIT_AS_IS=1", std::string("VANDORIEL_BUILD_DIR=") + VANDORIEL_BINARY_DIR, "VANDORIEL_JOBS=4",
            "CCACHE_DIR=" + fs::absolute("ccache").string()};
}

const std::string kBuildScript = std::string(VANDORIEL_SOURCE_DIR) + "/scripts/build-title.sh";

// A hang guard: the compile and link take minutes on a busy machine.
constexpr int kBuildTimeLimit = 900;

process_runner::Result build_title(const std::vector<std::string> &args)
{
    return process_runner::run(kBuildScript, args, build_env(), kBuildTimeLimit);
}

// The build run from a shell that hands it the pad script in through a pipe, as "<(cat PAD)" would:
// the script reads it as /dev/fd/3.
process_runner::Result build_title_piping(const std::string &pad, const std::vector<std::string> &args)
{
    std::vector<std::string> shell = {"-c", "exec 3< <(cat \"$1\"); shift; exec \"$0\" \"$@\" --pad-script /dev/fd/3",
                                      kBuildScript, pad};
    shell.insert(shell.end(), args.begin(), args.end());
    return process_runner::run("/bin/bash", shell, build_env(), kBuildTimeLimit);
}

// The last line the build printed: the command that runs the title.
std::vector<std::string> run_command(const std::string &out)
{
    const size_t end = out.find_last_not_of('\n');
    const size_t start = out.rfind('\n', end);
    std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end - start);
    std::vector<std::string> words;
    for (size_t p = line.find_first_not_of(' '); p != std::string::npos; p = line.find_first_not_of(' ', p)) {
        const size_t q = line.find(' ', p);
        words.push_back(line.substr(p, q - p));
        p = q;
    }
    return words;
}

// The share of the title code's cycles a runner had, from headless-run's line.
double share(const std::string &err, const char *runner)
{
    std::smatch m;
    const std::regex re(std::string(runner) + " ([0-9.]+)%");
    return std::regex_search(err, m, re) ? std::stod(m[1]) : -1.0;
}

TEST(BuildTitle, TheTwoCommandsBuildAndRunADiscOfItsOwn)
{
    const std::string disc =
        fs::absolute(vtest::write_test_disc("tiny", {{"SYSTEM.CNF", text(kCnf)}, {"TINY_000.01", tiny_exe()}})).string();
    const fs::path dir = fs::absolute("out/TINY");
    const process_runner::Result built = build_title({disc, "--out", dir.string()});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    for (const char *step : {"[2/5] reading", "[3/5] seeding pass: 1800 frames in the interpreter",
                             "[4/5] discovery and translation", "[5/5] compiling"})
        EXPECT_NE(built.out.find(step), std::string::npos) << step << "\n" << built.out;
    // The seeding pass ran the disc: the BIOS's jump to the executable's entry point is among the
    // entries it saw, and the translation counted its list with the seeds.
    const std::string seeded = process_runner::slurp(dir / "seeding.seeds");
    EXPECT_NE(seeded.find(entry_line(tiny_exe())), std::string::npos) << seeded;
    EXPECT_TRUE(std::regex_search(built.out, std::regex("build-title: seeding pass: [1-9][0-9]* entries, 0 blocks\n")))
        << built.out;
    EXPECT_TRUE(std::regex_search(built.out, std::regex("discovery: .* [1-9][0-9]* from seeds;"))) << built.out;
    EXPECT_NE(built.out.find("build-title: region: the executable's header names none; NTSC-U\n"), std::string::npos)
        << built.out;
    // The compile builds the title's translation and links; the runtime and the BIOS come from the
    // main build as they are.
    int compiled = 0;
    for (size_t at = built.out.find("Building "); at != std::string::npos; at = built.out.find("Building ", at + 1)) {
        const std::string line = built.out.substr(at, built.out.find('\n', at) - at);
        EXPECT_NE(line.find("title_image.dir/"), std::string::npos) << line;
        ++compiled;
    }
    EXPECT_GT(compiled, 0) << built.out;

    // DIR holds the title's executables, its profile and seeds and the folders beside them, and
    // nothing of the demo.
    for (const char *f : {"vandoriel", "headless-run", "game.toml", "title.seeds", "title.pad", "bios/openbios.bin",
                          "overlay_toolchain/vandoriel-game", "licenses/vandoriel-LICENSE", "translations"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    for (const char *f : {"DEMO.EXE", "demo.cue", "demo.bin", "demo.seeds", "translations/demo.toml"})
        EXPECT_FALSE(fs::exists(dir / f)) << f;
    const std::string profile = process_runner::slurp(dir / "game.toml");
    for (const std::string &line : std::vector<std::string>{"id = \"TINY-00001\"", "name = \"VANDORIEL_TEST\"", "region = \"NTSC-U\"",
                                   "disc = \"" + disc + "\"", "openbios = true", "overlay_cache = true",
                                   "default_mode = \"digital\"", "seeds = \"title.seeds\""})
        EXPECT_NE(profile.find(line + "\n"), std::string::npos) << line << "\n" << profile;
    EXPECT_EQ(profile.find("\nexe ="), std::string::npos) << "the boot file is read from the disc";
    EXPECT_EQ(profile.find("[widescreen"), std::string::npos);

    // The second command, as printed (headless here): the title runs, its loop translated.
    const std::vector<std::string> command = run_command(built.out);
    ASSERT_EQ(command, (std::vector<std::string>{(dir / "vandoriel").string(), "--disc", disc})) << built.out;
    std::vector<std::string> args(command.begin() + 1, command.end());
    args.push_back("--headless");
    pid_t pid = -1;
    {
        // Started as a desktop session starts it, with a soft limit of 1,024 open files, which the
        // title raises to the hard limit (each shard library it loads holds a descriptor).
        const process_runner::LowSoftFileLimit low(1024);
        pid = process_runner::spawn(command[0], args);
    }
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Headless, the guest's console output comes on standard error.
    while (process_runner::slurp("child.err").find("tiny: round 2048,") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::pair<unsigned long long, unsigned long long> limits = process_runner::open_file_limits(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string out = process_runner::slurp("child.out"), tty = process_runner::slurp("child.err");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << tty;
    // 1 + 4 + ... + 10000 = 100 * 101 * 201 / 6.
    EXPECT_NE(tty.find("tiny: round 2048, sum of squares to 100 is 338350\n"), std::string::npos) << tty;
    EXPECT_GT(limits.second, 0u);
    EXPECT_EQ(limits.first, limits.second) << "the title's soft limit on open files";
    EXPECT_EQ(out.find("is not this disc's"), std::string::npos) << out;
    EXPECT_EQ(out.find("set aside"), std::string::npos) << out;
    // The last-run report tells where the guest's cycles went: the title's code ran translated.
    const std::string report = process_runner::slurp("psx_last_run_report.json");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("\"translated_share\": ([0-9.]+)"))) << report;
    EXPECT_GT(std::stod(m[1]), 0.9) << report;

    // headless-run beside it prints the same shares.
    const process_runner::Result headless =
        process_runner::run((dir / "headless-run").string(), {"--disc", disc, "--frames", "120"});
    ASSERT_EQ(headless.code, 0) << headless.err;
    EXPECT_GT(share(headless.err, "translated"), 90.0) << headless.err;
    EXPECT_GE(share(headless.err, "interpreter"), 0.0) << headless.err;
    EXPECT_LT(share(headless.err, "interpreter"), 10.0) << headless.err;

    // The seeds stay in DIR for the player to edit; a line the recompiler cannot read stops the
    // next build at the translation, which says why and how the disc runs interpreted, and the
    // title's executable stays as it was.
    const auto built_at = fs::last_write_time(dir / "vandoriel");
    {
        std::ofstream seeds(dir / "title.seeds", std::ios::app);
        seeds << "main\n";
    }
    const process_runner::Result failed = build_title({disc, "--out", dir.string()});
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find(disc + ": the translation failed: "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("\"main\" is not an address"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(std::string(VANDORIEL_BIN_DIR) + "/vandoriel --disc " + disc), std::string::npos)
        << failed.err;
    EXPECT_EQ(fs::last_write_time(dir / "vandoriel"), built_at);
}

TEST(BuildTitle, ABarePsxExeGetsADiscOfItsOwn)
{
    test_disc::write_file("TINY.EXE", tiny_exe());
    const fs::path dir = fs::absolute("bare");
    const std::string presses = "# the player's own presses for the seeding pass\n100 start+cross 2\n";
    test_disc::write_file("mine.pad", text(presses));
    const process_runner::Result built = build_title({"TINY.EXE", "--out", dir.string(), "--pad-script", "mine.pad"});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    // The seeding pass booted the disc made for the executable, and the presses stay in DIR.
    EXPECT_NE(process_runner::slurp(dir / "seeding.seeds").find(entry_line(tiny_exe())), std::string::npos);
    EXPECT_EQ(process_runner::slurp(dir / "title.pad"), presses);
    const std::vector<std::string> command = run_command(built.out);
    ASSERT_EQ(command, (std::vector<std::string>{(dir / "vandoriel").string(), "--disc", (dir / "disc.iso").string()}));
    EXPECT_NE(process_runner::slurp(dir / "game.toml").find("disc = \"disc.iso\"\n"), std::string::npos);
    const process_runner::Result run =
        process_runner::run((dir / "headless-run").string(), {"--disc", command[2], "--frames", "60"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("BIOS: booting cdrom:\\TINY.EXE;1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sum of squares to 100 is 338350"), std::string::npos) << run.out;
    EXPECT_GT(share(run.err, "translated"), 90.0) << run.err;

    // The title's id is the boot file's name and its executable's hash, which no disc's metadata
    // holds: its own disc starts without a warning, a disc booting another executable by the same
    // name with the one that says it may be the wrong game.
    const std::string warning = "Disc Image Warning: The disc header is readable, but it does not contain the "
                                "expected game ID TINY-";
    EXPECT_EQ(run.err.find("Disc Image Warning"), std::string::npos) << run.err;
    const std::string other = fs::absolute(vtest::write_test_disc(
        "other", {{"SYSTEM.CNF", text("BOOT = cdrom:\\TINY.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")},
                  {"TINY.EXE", test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/title_features_O2.exe")}}))
                                  .string();
    const process_runner::Result wrong =
        process_runner::run((dir / "headless-run").string(), {"--disc", other, "--frames", "10"});
    EXPECT_EQ(wrong.code, 0) << wrong.err;
    EXPECT_NE(wrong.err.find(warning), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("This may be the wrong game or a corrupt image."), std::string::npos) << wrong.err;
}

// The demo's own disc built this way (its symbols ignored: only the disc goes in) boots and shows
// the pictures the symbol-seeded build in build/bin shows at the same frames, and its title code
// runs natively in the same share, within one percentage point. The two run with the same title
// profile, the one the build wrote (the demo's in build/bin names site tables, which change what is
// drawn), and with memory cards of their own.
TEST(BuildTitle, TheDemosDiscBuiltThisWayRunsAsTheSymbolSeededBuild)
{
    const std::string disc = std::string(VANDORIEL_BIN_DIR) + "/demo.cue";
    const fs::path dir = fs::absolute("demo");
    const process_runner::Result built = build_title({disc, "--out", dir.string()});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    EXPECT_NE(process_runner::slurp(dir / "game.toml").find("id = \"VNDR-00001\"\n"), std::string::npos);

    // The symbol-seeded build's headless-run in a folder of its own, beside that profile.
    const fs::path seeded = fs::absolute("seeded"), bin = VANDORIEL_BIN_DIR;
    fs::create_directories(seeded / "bios");
    fs::create_directories(seeded / "licenses");
    std::error_code ec;
    fs::create_hard_link(bin / "headless-run", seeded / "headless-run", ec);
    if (ec) fs::copy_file(bin / "headless-run", seeded / "headless-run");
    fs::create_symlink(bin / "bios/openbios.bin", seeded / "bios/openbios.bin");
    fs::create_directory_symlink(bin / "overlay_toolchain", seeded / "overlay_toolchain");
    fs::copy_file(bin / "licenses/vandoriel-LICENSE", seeded / "licenses/vandoriel-LICENSE");
    fs::copy_file(dir / "game.toml", seeded / "game.toml");

    const auto run = [&disc](const fs::path &headless, const std::string &tag) {
        fs::create_directories("cards_" + tag);
        const process_runner::Result r = process_runner::run(
            headless.string(), {"--disc", disc, "--frames", "300", "--screenshot", tag + ".png", "--memcard-dir",
                                fs::absolute("cards_" + tag).string()});
        EXPECT_EQ(r.code, 0) << r.err;
        return r;
    };
    const process_runner::Result symbols = run(seeded / "headless-run", "seeded");
    const process_runner::Result own = run(dir / "headless-run", "own");
    EXPECT_NE(own.out.find("demo: running\n"), std::string::npos) << own.out;
    vtest::Picture a, b;
    ASSERT_TRUE(vtest::read_png("seeded.png", a));
    ASSERT_TRUE(vtest::read_png("own.png", b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.rgb == b.rgb) << "the pictures at frame 300 differ";
    const double seeded_share = share(symbols.err, "translated"), own_share = share(own.err, "translated");
    ASSERT_GT(seeded_share, 0.0) << symbols.err;
    EXPECT_NEAR(own_share, seeded_share, 1.0) << symbols.err << own.err;
}

// The features title (tests/title/features) at one optimisation level, made into a disc and built
// from it: after frame 120 the interpreter ran no word of its executable and under 2 % of its
// code's cycles (the routine it copies into RAM is the title's code too and runs there), and at
// frame 300 its results and picture are those of its run wholly in the interpreter (the main
// build's headless-run, whose compiled-in title image is not this disc's, with the profile the
// build wrote, less the shard cache, which would be beside that executable). The routine it copied
// runs in the overlay window: a run of the title's vandoriel captures it and has the compile job
// build it into a shard library, and the next run runs it there, leaving the interpreter nothing.
class BuildTitleFeatures : public ::testing::TestWithParam<const char *> {};

TEST_P(BuildTitleFeatures, RunTranslatedAfterTheirStartAsTheyRunInterpreted)
{
    const std::string level = GetParam();
    const std::string disc = disc_of("features", "FEAT_000.02", "title_features_" + level);
    const fs::path dir = fs::absolute("features");
    const process_runner::Result built = build_title({disc, "--out", dir.string(), "--seed-frames", "300"});
    ASSERT_EQ(built.code, 0) << built.out << built.err;

    std::string profile = process_runner::slurp(dir / "game.toml");
    const size_t cache = profile.find("overlay_cache = true");
    ASSERT_NE(cache, std::string::npos) << profile;
    profile.replace(cache, 20, "overlay_cache = false");
    test_disc::write_file("interpreted.toml", text(profile));

    const auto run = [&disc](const std::string &headless, const std::vector<std::string> &more, const std::string &tag) {
        fs::create_directories("cards_" + tag);
        std::vector<std::string> args = {"--disc", disc, "--frames", "300", "--screenshot", tag + ".png",
                                         "--memcard-dir", fs::absolute("cards_" + tag).string()};
        args.insert(args.end(), more.begin(), more.end());
        const process_runner::Result r = process_runner::run(headless, args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return r;
    };
    const process_runner::Result own = run((dir / "headless-run").string(), {"--after-frame", "120"}, "own");
    const process_runner::Result interpreted =
        run(std::string(VANDORIEL_BIN_DIR) + "/headless-run", {"--game", fs::absolute("interpreted.toml").string()},
            "interpreted");
    EXPECT_EQ(share(interpreted.err, "interpreter"), 100.0) << interpreted.err;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(own.err, m,
                                  std::regex("after frame 120: title words interpreted ([0-9]+) .*interpreter ([0-9.]+)%")))
        << own.err;
    EXPECT_EQ(m[1], "0") << own.err;
    EXPECT_LT(std::stod(m[2]), 2.0) << own.err;
    // The routine it copied ran, in the interpreter, as the title's code.
    EXPECT_GT(share(own.err, "interpreter"), 0.0) << own.err;
    EXPECT_NE(own.out.find("features: the routine runs at 2148532224, words 6\n"), std::string::npos) << own.out;

    const auto last_results = [](const std::string &out) {
        const size_t at = out.find("features: frame 240, ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    ASSERT_NE(last_results(interpreted.out), "") << interpreted.out;
    EXPECT_EQ(last_results(own.out), last_results(interpreted.out));
    vtest::Picture a, b;
    ASSERT_TRUE(vtest::read_png("own.png", a));
    ASSERT_TRUE(vtest::read_png("interpreted.png", b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.rgb == b.rgb) << "the pictures at frame 300 differ";

    // The library is built in the background while the title runs: the run goes on (a hang guard
    // ends it) until the library is on the trusted list beside its memory cards.
    const fs::path cards = fs::absolute("cards_shard");
    fs::create_directories(cards);
    const auto trusts_a_library = [&cards] {
        return std::regex_search(process_runner::slurp(cards / "trusted_libraries.txt"), std::regex("\n[0-9a-f]{64}\n"));
    };
    const pid_t pid =
        process_runner::spawn((dir / "vandoriel").string(), {"--disc", disc, "--headless", "--memcard-dir", cards.string()});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!trusts_a_library() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(trusts_a_library()) << process_runner::slurp("child.out") << process_runner::slurp("child.err");
    // A run of the title's headless-run beside the cards the library is trusted for: the shards' and
    // the interpreter's shares of the title code's cycles after frame 120, no word of its executable
    // interpreted.
    const auto shard_run = [&] {
        const process_runner::Result r = run((dir / "headless-run").string(), {"--after-frame", "120"}, "shard");
        std::smatch s;
        EXPECT_TRUE(std::regex_search(r.err, s, std::regex("after frame 120: title words interpreted 0 .*shards ([0-9.]+)%, "
                                                          "interpreter ([0-9.]+)%")))
            << r.err;
        return s.empty() ? std::make_pair(-1.0, -1.0) : std::make_pair(std::stod(s[1]), std::stod(s[2]));
    };
    const auto again = shard_run();
    EXPECT_GT(again.first, 0.0);
    EXPECT_EQ(again.second, 0.0);

    // The library as a title built with another recompiler would have left it in DIR (its manifest
    // naming another emitter): the title's executables, which carry this build's runtime, leave it
    // to the interpreter, though it is still on the trusted list beside the same memory cards.
    int manifests = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir / "cache")) {
        if (e.path().extension() != ".ranges") continue;
        std::string text = process_runner::slurp(e.path());
        const std::regex line("# vandoriel overlay emitter ([0-9a-f]{8})\n");
        std::smatch id;
        ASSERT_TRUE(std::regex_search(text, id, line)) << text;
        const std::string other = id[1].str() == "00000001" ? "00000002" : "00000001";
        text = std::regex_replace(text, line, "# vandoriel overlay emitter " + other + "\n");
        test_disc::write_file(e.path().string(), Bytes(text.begin(), text.end()));
        manifests++;
    }
    ASSERT_GT(manifests, 0);
    const auto other = shard_run();
    EXPECT_EQ(other.first, 0.0);
    EXPECT_GT(other.second, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, BuildTitleFeatures, ::testing::Values("O2", "Os", "Og"),
                         [](const auto &info) { return std::string(info.param); });

// Targets no static rule sees: the features title's routine called through an address it works
// out at run time, and its comparator, whose address gcc keeps half on the stack. Translated with
// only what control flow reaches (a profile of the test's own) and no seeding pass, the two run in
// the interpreter and the title's results are the interpreted run's; with the seeding pass they are
// translated.
TEST(BuildTitle, ASeedingPassTranslatesWhatNoStaticRuleSees)
{
    const std::string disc = disc_of("features", "FEAT_000.02", "title_features_O2");
    test_disc::write_file("reachable.toml",
                          text("[game]\nid = \"FEAT-00002\"\nname = \"features\"\ndisc = \"" + disc +
                               "\"\n\n[bios]\nopenbios = true\n\n[recompiler]\nseeds = \"none.seeds\"\n"
                               "discovery = \"reachable\"\n"));
    test_disc::write_file("none.seeds", text("# none\n"));
    std::string results[2];
    for (const int frames : {0, 300}) {
        SCOPED_TRACE(frames ? "with the seeding pass" : "without it");
        const fs::path dir = fs::absolute("seeded_" + std::to_string(frames));
        const process_runner::Result built = build_title(
            {disc, "--game", "reachable.toml", "--out", dir.string(), "--seed-frames", std::to_string(frames)});
        ASSERT_EQ(built.code, 0) << built.out << built.err;
        const process_runner::Result r = process_runner::run(
            (dir / "headless-run").string(),
            {"--disc", disc, "--frames", "300", "--after-frame", "120", "--memcard-dir", dir.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex("after frame 120: title words interpreted ([0-9]+) "))) << r.err;
        if (frames) EXPECT_EQ(m[1], "0") << r.err;
        else EXPECT_GT(std::stoi(m[1]), 0) << r.err;
        const size_t at = r.out.find("features: frame 240, ");
        ASSERT_NE(at, std::string::npos) << r.out;
        results[frames ? 1 : 0] = r.out.substr(at, r.out.find('\n', at) - at);
    }
    EXPECT_EQ(results[0], results[1]);
}

// A title whose code goes where its translation has no block (tests/title/guest/untranslated.c),
// built from its disc and run natively, and run wholly in the interpreter (the main build's
// headless-run, whose compiled-in title image is not this disc's), one case a run, the button
// pressed choosing it. Run natively, each case ends as it does interpreted, with the same exit
// status and the same lines: the routines called in RAM, the SPU's and DMA's registers come back
// with their results (and a jump to address 0 in the SPU's registers comes back as the callee's
// return, as an interpreted call takes it, also when the call's delay slot wrote the register it
// went by, as rd or as rt of a load, an addition or lui), fetches from the scratchpad and the
// MDEC's and the interrupt controller's registers take the program's handler, and a word the CPU
// cannot run stops the run there with the player's line naming the word and the address the
// program said, however the code reached it, in the title's executable or in the SPU's registers.
TEST(BuildTitle, CodeItsTranslationHasNoBlockForRunsAndStopsAsInTheInterpretedRun)
{
    const std::string disc = disc_of("untranslated", "UNTR_000.03", "title_untranslated");
    const fs::path dir = fs::absolute("untranslated");
    // The seeding pass presses cross: the calls, which end in no stop.
    test_disc::write_file("seeding.pad", text("300 cross 3\n"));
    const process_runner::Result built = build_title({disc, "--out", dir.string(), "--pad-script", "seeding.pad"});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    EXPECT_TRUE(std::regex_search(built.out, std::regex("build-title: seeding pass: [1-9][0-9]* entries"))) << built.out;
    std::string profile = process_runner::slurp(dir / "game.toml");
    const size_t cache = profile.find("overlay_cache = true");
    ASSERT_NE(cache, std::string::npos) << profile;
    profile.replace(cache, 20, "overlay_cache = false");
    test_disc::write_file("interpreted.toml", text(profile));

    // The program's lines and the runtime's lines about the stop, in order.
    const auto lines = [](const process_runner::Result &r) {
        std::string kept;
        const std::regex line("(^|\n)((untranslated: |vandoriel: [^\n]*the title's code|vandoriel: emulation halted)[^\n]*)");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
            kept += (*it)[2].str() + "\n";
        for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line); it != std::sregex_iterator(); ++it)
            kept += (*it)[2].str() + "\n";
        return kept;
    };
    const auto run = [&disc](const std::string &headless, const std::vector<std::string> &more, const std::string &tag,
                             const std::string &button) {
        const std::string cards = fs::absolute("cards_" + tag).string();
        fs::create_directories(cards);
        std::ofstream(tag + ".pad") << "60 " << button << " 30\n";
        std::vector<std::string> args = {"--disc", disc, "--frames", "300", "--pad-script", tag + ".pad", "--memcard-dir", cards};
        args.insert(args.end(), more.begin(), more.end());
        return process_runner::run(headless, args);
    };
    const char *const calls =
        "untranslated: RAM gave 0x1234\n"
        "untranslated: the SPU's registers stored a word at a time came back\n"
        "untranslated: a call there whose delay slot clears the register it went by came back with 77\n"
        "untranslated: a call there whose delay slot loads the register it went by came back with 77\n"
        "untranslated: a call there whose delay slot adds 16 to the register it went by came back with 77\n"
        "untranslated: a call there whose delay slot sets the upper half of the register it went by came back with 77\n"
        "untranslated: the SPU's registers gave 0x4567\n"
        "untranslated: DMA channel 4's registers gave 0x789A\n"
        "untranslated: 3 bus errors, EPC 0x1F800000 code 6, EPC 0x1F801820 code 6, EPC 0x1F801070 code 6\n"
        "untranslated: the calls are done\n";
    const struct {
        const char *button, *how, *word; // how and word: the stop's (none for the calls)
    } cases[] = {
        {"cross", nullptr, nullptr},
        {"circle", "a call returns to", "0xFC000000"},
        {"square", "running on into", "0xFC000000"},
        {"triangle", "a jump through a pointer to", "0xFC000000"},
        {"l1", "a call returns to", "0xFFFFFFFF"},
        {"r1", "running on into", "0xFFFFFFFF"},
        {"l2", "a jump through a pointer to", "0xFFFFFFFF"},
        {"r2", "a call returns to", "0x48200000"},
        {"up", "running on into", "0x48200000"},
        {"down", "a jump through a pointer to", "0x48200000"},
        {"left", "a call to", "0xFC000000"},
        {"right", "a call to", "0xFFFFFFFF"},
        {"select", "a call to", "0x48200000"},
        {"start", "a call into the SPU's registers to", "0xFC000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        const process_runner::Result interpreted =
            run(std::string(VANDORIEL_BIN_DIR) + "/headless-run", {"--game", fs::absolute("interpreted.toml").string()},
                std::string("interpreted_") + c.button, c.button);
        const process_runner::Result native =
            run((dir / "headless-run").string(), {}, std::string("native_") + c.button, c.button);
        const std::string said = lines(interpreted);
        std::smatch m;
        if (!c.how) {
            EXPECT_EQ(interpreted.code, 0) << interpreted.out << interpreted.err;
            EXPECT_NE(said.find(calls), std::string::npos) << said;
        } else {
            EXPECT_EQ(interpreted.code, 3) << interpreted.out << interpreted.err;
            ASSERT_TRUE(std::regex_search(said, m, std::regex(std::string("untranslated: ") + c.how + " the word " + c.word +
                                                              " at (0x[0-9A-F]{8})\n")))
                << said;
            EXPECT_NE(said.find("the title's code stopped at " + m[1].str() + ", at the word " + c.word +
                                ", which this emulation cannot run; the image may be damaged (try a fresh copy of the "
                                "disc)\n"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("past the word"), std::string::npos) << said;
        }
        EXPECT_EQ(native.code, interpreted.code) << native.out << native.err;
        EXPECT_EQ(lines(native), said) << native.out << native.err;
    }
    // The cases ran the title's code translated.
    std::smatch m;
    const process_runner::Result again = run((dir / "headless-run").string(), {}, "shares", "cross");
    ASSERT_TRUE(std::regex_search(again.err, m, std::regex("translated ([0-9.]+)%"))) << again.err;
    EXPECT_GT(std::stod(m[1]), 90.0) << again.err;
}

// The build's first step reads the boot executable alike from each form of disc start-up takes: a
// cue sheet with its raw track, a plain ISO of 2048-byte sectors, a CHD made from the cue sheet by
// chdman, and a disc without SYSTEM.CNF, which boots PSX.EXE as the console's BIOS does. Each gives
// the executable's own bytes, its boot path and the volume id as the title's name.
struct DiscForm {
    const char *name;
    const char *boot_file; // the executable's name on the disc; SYSTEM.CNF names it unless PSX.EXE
    const char *id;
};

class BuildTitleDiscForms : public ::testing::TestWithParam<DiscForm> {};

TEST_P(BuildTitleDiscForms, GiveTheBootExecutableAsOurBiosReadsIt)
{
    const DiscForm &f = GetParam();
    const std::string form = f.name;
    std::string id = f.id;
    if (id.empty()) {
        // A boot name not of the serial form: the name in capitals, then the first 8 hex digits
        // of the executable's SHA-256.
        test_disc::write_file("tiny.exe", tiny_exe());
        const process_runner::Result sum = process_runner::run("/usr/bin/env", {"sha256sum", "tiny.exe"});
        ASSERT_EQ(sum.code, 0) << sum.err;
        id = "PSX-";
        for (char c : sum.out.substr(0, 8)) id += char(std::toupper(static_cast<unsigned char>(c)));
    }
    std::vector<std::pair<std::string, Bytes>> files = {{f.boot_file, tiny_exe()}};
    if (std::string(f.boot_file) != "PSX.EXE") files.emplace_back("SYSTEM.CNF", text(kCnf));
    std::string disc = vtest::write_test_disc("form", files);
    if (form == "PlainIso") {
        disc = "form.iso";
        test_disc::write_file(disc, test_disc::make_iso(files, "VANDORIEL_TEST"));
    } else if (form == "Chd") {
        const process_runner::Result made =
            process_runner::run("/usr/bin/env", {"chdman", "createcd", "-f", "-i", disc, "-o", "form.chd"});
        ASSERT_EQ(made.code, 0) << "chdman (mame-tools) makes the CHD: " << made.out << made.err;
        fs::remove("form.bin");
        disc = "form.chd";
    }
    const process_runner::Result r = process_runner::run(
        std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-title", {"--disc", disc, "--out", "out", "--stage", "stage"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(test_disc::read_file("stage/boot.exe") == tiny_exe());
    const std::string facts = process_runner::slurp("stage/facts");
    for (const std::string &line : {"id=" + id, std::string("boot=cdrom:\\") + f.boot_file + ";1",
                                   std::string("name=VANDORIEL_TEST"), std::string("bare=0")})
        EXPECT_NE(facts.find(line + "\n"), std::string::npos) << line << "\n" << facts;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BuildTitleDiscForms,
    ::testing::Values(DiscForm{"CueSheet", "TINY_000.01", "TINY-00001"}, DiscForm{"PlainIso", "TINY_000.01", "TINY-00001"},
                      DiscForm{"Chd", "TINY_000.01", "TINY-00001"}, DiscForm{"NoSystemCnf", "PSX.EXE", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// With no main build yet, the script sets one up and builds the title kit, not the whole tree (the
// tests, the benchmarks): every build it asks CMake for names the title kit. A copy of the scripts
// with a CMake of the test's own that writes down what it is asked for.
TEST(BuildTitle, WithoutAMainBuildItBuildsTheTitleKitOnly)
{
    const fs::path tree = fs::absolute("tree"), bin = fs::absolute("fake_bin"), log = fs::absolute("cmake.log"),
                   build = fs::absolute("fresh_build");
    fs::create_directories(tree / "scripts");
    fs::create_directories(bin);
    for (const char *script : {"build-title.sh", "build.sh"})
        fs::copy_file(fs::path(VANDORIEL_SOURCE_DIR) / "scripts" / script, tree / "scripts" / script);
    const auto executable = [](const fs::path &p, const std::string &body) {
        test_disc::write_file(p.string(), text("#!/bin/sh\n" + body));
        fs::permissions(p, fs::perms::owner_all);
    };
    executable(tree / "scripts/setup.sh", "exit 0\n");
    // Configuring (-B DIR) leaves DIR/build.ninja behind, as CMake does.
    executable(bin / "cmake", "echo \"$*\" >> '" + log.string() + "'\n"
                              "while [ $# -gt 0 ]; do\n"
                              "  if [ \"$1\" = -B ]; then mkdir -p \"$2\" && : > \"$2/build.ninja\"; fi\n"
                              "  shift\n"
                              "done\n");
    const char *path = std::getenv("PATH");
    const std::vector<std::string> env = {"VANDORIEL_TITLE_KIT_AS_IS=0", "VANDORIEL_BUILD_DIR=" + build.string(),
                                          "VANDORIEL_JOBS=2", "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")};
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "a second time, configured" : "a fresh build folder");
        fs::remove(log);
        const process_runner::Result r =
            process_runner::run((tree / "scripts/build-title.sh").string(), {"disc.cue"}, env);
        // The fake CMake builds nothing, so the script stops at its check of the main build.
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("the main build in " + build.string() + " lacks"), std::string::npos) << r.err;
        const std::string calls = process_runner::slurp(log);
        int builds = 0, configures = 0;
        for (size_t at = 0; at < calls.size();) {
            const size_t end = calls.find('\n', at);
            const std::string call = calls.substr(at, end - at);
            at = end == std::string::npos ? calls.size() : end + 1;
            if (call.rfind("--build ", 0) == 0) {
                ++builds;
                EXPECT_EQ(call, "--build " + build.string() + " -j 2 --target title_kit");
            } else {
                ++configures;
                EXPECT_EQ(call.rfind("-S " + tree.string() + " -B " + build.string() + " -G Ninja", 0), 0u) << call;
            }
        }
        EXPECT_EQ(builds, 1) << calls;
        EXPECT_EQ(configures, configured ? 0 : 1) << calls;
    }
}

// What the script takes from the main build comes with the title kit: the command that makes each
// of its executables and our BIOS's ROM is among those the target title_kit runs (ninja's list of
// them, read from the build files without building anything).
TEST(BuildTitle, TheTitleKitBringsWhatTheScriptRuns)
{
    const auto commands = [](const std::string &target) {
        const process_runner::Result r =
            process_runner::run("/usr/bin/env", {"ninja", "-C", VANDORIEL_BINARY_DIR, "-t", "commands", target});
        EXPECT_EQ(r.code, 0) << target << ": " << r.err;
        return r.out;
    };
    const std::string kit = "\n" + commands("title_kit");
    for (const char *f : {"bin/headless-run", "bin/bios/openbios.bin", "tools/vandoriel-recomp", "tools/vandoriel-title"}) {
        // The last command of a file's list is the one that makes it.
        const std::string own = commands(f);
        const size_t end = own.find_last_not_of('\n'), start = own.rfind('\n', end);
        ASSERT_NE(end, std::string::npos) << f;
        const std::string makes = own.substr(start == std::string::npos ? 0 : start + 1, end - start);
        EXPECT_NE(kit.find("\n" + makes + "\n"), std::string::npos) << f << " is made by\n" << makes;
    }
}

// A pad script whose line the seeding pass cannot read stops the build before anything is built,
// naming the player's file (the one named by --pad-script, or DIR's kept from an earlier build), the
// line and the word, with the buttons a press takes, as headless-run refuses it; DIR stays as it
// was. So it does without the pass (--seed-frames 0 put the script into DIR without a word, for the
// next build to refuse), from a pipe as from a file, past a byte-order mark an editor began the file
// with, and with a byte that does not show written out (a NUL cut the line short). A file that is
// none is refused before anything is read.
TEST(BuildTitle, APadScriptTheSeedingPassCannotReadStopsTheBuildNamingItsLine)
{
    const std::string disc =
        fs::absolute(vtest::write_test_disc("tiny", {{"SYSTEM.CNF", text(kCnf)}, {"TINY_000.01", tiny_exe()}})).string();
    const std::string form = "; a press is \"FRAME BUTTON[+BUTTON...] [COUNT]\", each BUTTON one of up down left right "
                             "cross circle square triangle l1 r1 l2 r2 l3 r3 start select\n";
    test_disc::write_file("mine.pad", text("300 start 3\n40 start+\n"));
    const process_runner::Result named = build_title({disc, "--out", "out/NAMED", "--pad-script", "mine.pad"});
    EXPECT_EQ(named.code, 2) << named.out << named.err;
    EXPECT_NE(named.err.find("build-title: " + fs::absolute("mine.pad").string() +
                             ":2: \"start+\" is not a button or buttons joined by '+'" + form),
              std::string::npos)
        << named.err;
    EXPECT_FALSE(fs::exists("out/NAMED")) << "nothing is written into DIR";

    test_disc::write_file("marked.pad", text("\xEF\xBB\xBF" "10 start\n40 start+\n"));
    test_disc::write_file("nul.pad", text(std::string("300 start 3\n40 st\0art\n", 22)));
    const std::string start_plus = ":2: \"start+\" is not a button or buttons joined by '+'" + form;
    const struct {
        const char *name, *pad;
        bool piped;
        std::vector<std::string> more;
        std::string refusal; // after the file's name
    } others[] = {
        {"NoPass", "mine.pad", false, {"--seed-frames", "0"}, start_plus},
        {"Piped", "mine.pad", true, {}, start_plus},
        {"PipedNoPass", "mine.pad", true, {"--seed-frames", "0"}, start_plus},
        {"Marked", "marked.pad", false, {}, start_plus},
        {"Nul", "nul.pad", false, {}, ":2: \"st\\x00art\" is not a button or buttons joined by '+'" + form},
    };
    for (const auto &c : others) {
        std::vector<std::string> args = {disc, "--out", std::string("out/") + c.name};
        args.insert(args.end(), c.more.begin(), c.more.end());
        if (!c.piped) args.insert(args.end(), {"--pad-script", c.pad});
        const process_runner::Result r = c.piped ? build_title_piping(c.pad, args) : build_title(args);
        EXPECT_EQ(r.code, 2) << c.name << "\n" << r.out << r.err;
        const std::string named = c.piped ? std::string("/dev/fd/3") : fs::absolute(c.pad).string();
        EXPECT_NE(r.err.find("build-title: " + named + c.refusal), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(std::string("out/") + c.name)) << c.name << ": nothing is written into DIR";
    }

    const fs::path kept = fs::absolute("out/KEPT");
    fs::create_directories(kept);
    test_disc::write_file((kept / "title.pad").string(), text("# the last build's presses\n\n\n40 cross 18446744073709551615\n"));
    const process_runner::Result again = build_title({disc, "--out", kept.string()});
    EXPECT_EQ(again.code, 2) << again.out << again.err;
    EXPECT_NE(again.err.find("build-title: " + (kept / "title.pad").string() +
                             ":4: frame 40 and count 18446744073709551615 end past the last frame, 18446744073709551615" +
                             form),
              std::string::npos)
        << again.err;
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(kept)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"title.pad"});

    fs::create_directories("folder.pad");
    const process_runner::Result folder = build_title({disc, "--out", "out/FOLDER", "--pad-script", "folder.pad"});
    EXPECT_EQ(folder.code, 2) << folder.out << folder.err;
    EXPECT_NE(folder.err.find("build-title: the pad script folder.pad is not a file\n"), std::string::npos) << folder.err;
    EXPECT_FALSE(fs::exists("out/FOLDER"));
}

// A pad script through a pipe (a shell's "<(...)") is read once, and its presses reach both the
// seeding pass and DIR: the seed-run program leaves its title screen only when Start is pressed,
// and the address it then calls through a pointer, which the main build's headless-run prints given
// the same press in a file, is in the pass's seeds.
TEST(BuildTitle, APadScriptFromAPipeReachesTheSeedingPassAndDir)
{
    const std::string exe = std::string(VANDORIEL_GUEST_DIR) + "/startup_seed_run.exe";
    const std::string presses = "# Start, once the title screen waits\n40 start 3\n";
    test_disc::write_file("start.pad", text(presses));
    fs::create_directories("cards");
    const process_runner::Result pressed = process_runner::run(
        process_runner::program_with_demo_in("install", "headless-run"),
        {"--exe", exe, "--frames", "90", "--pad-script", "start.pad", "--memcard-dir", fs::absolute("cards").string()});
    ASSERT_EQ(pressed.code, 0) << pressed.err;
    unsigned route = 0;
    const size_t at = pressed.out.find("seed run: started, route ");
    ASSERT_NE(at, std::string::npos) << pressed.out;
    ASSERT_EQ(std::sscanf(pressed.out.c_str() + at, "seed run: started, route %x", &route), 1);
    char route_line[16];
    std::snprintf(route_line, sizeof route_line, "\n0x%08X\n", route);

    test_disc::write_file("SEEDRUN.EXE", test_disc::read_file(exe));
    const fs::path dir = fs::absolute("piped");
    const process_runner::Result built =
        build_title_piping("start.pad", {"SEEDRUN.EXE", "--out", dir.string(), "--seed-frames", "90"});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    EXPECT_EQ(process_runner::slurp(dir / "title.pad"), presses);
    EXPECT_NE(("\n" + process_runner::slurp(dir / "seeding.seeds")).find(route_line), std::string::npos)
        << "the pass ran without the press";
}

// A bare PS-X EXE is read as far as its header gives code, as the BIOS's load reads it: a file
// padded past that (with megabytes of zeros, or sparse to 8 GiB) is the program alone, with the id
// and the executable of the file unpadded, read within 1 GiB of address space; a header giving more
// code than RAM holds, or more than the file holds, is refused with the load's reason.
TEST(BuildTitle, ABarePsxExePaddedPastItsCodeIsTheProgramItsHeaderGives)
{
    const Bytes exe = tiny_exe();
    const auto word = [&exe](size_t at) {
        return uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 | uint32_t(exe[at + 3]) << 24;
    };
    const uint32_t load = word(0x18), code = word(0x1C);
    ASSERT_EQ(exe.size(), 2048u + code) << "the program's file holds its header and code alone";
    test_disc::write_file("tiny.exe", exe);
    const process_runner::Result sum = process_runner::run("/usr/bin/env", {"sha256sum", "tiny.exe"});
    ASSERT_EQ(sum.code, 0) << sum.err;
    std::string tag;
    for (char c : sum.out.substr(0, 8)) tag += char(std::toupper(static_cast<unsigned char>(c)));

    Bytes padded = exe;
    padded.resize(exe.size() + (size_t(3) << 20), 0);
    test_disc::write_file("PADDED.EXE", padded);
    test_disc::write_file("SPARSE.EXE", exe);
    fs::resize_file("SPARSE.EXE", uint64_t(8) << 30);
    Bytes whole_ram = exe;
    whole_ram[0x1C] = 0, whole_ram[0x1D] = 0, whole_ram[0x1E] = 0x20, whole_ram[0x1F] = 0; // 2 MiB of code
    test_disc::write_file("RAM.EXE", whole_ram);
    test_disc::write_file("SHORT.EXE", Bytes(exe.begin(), exe.end() - 64));
    char too_big[128], short_of[128];
    std::snprintf(too_big, sizeof too_big, "its code (0x%08X, %u bytes) does not fit the RAM a program may use", load,
                  0x200000u);
    std::snprintf(short_of, sizeof short_of, "it is truncated: its header gives %u bytes of code, the file holds %u",
                  code, code - 64);
    const struct {
        const char *file, *id;
        std::string refusal; // empty: taken
    } cases[] = {
        {"PADDED.EXE", "PADDED", ""},
        {"SPARSE.EXE", "SPARSE", ""},
        {"RAM.EXE", "", too_big},
        {"SHORT.EXE", "", short_of},
    };
    for (const auto &c : cases) {
        const vtest::ChildResult r = vtest::run_limited(
            [&c] {
                const std::string tool = std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-title";
                const process_runner::Result id = process_runner::run(tool, {"--disc", c.file, "--print-id"}, {}, 60);
                const process_runner::Result staged = process_runner::run(
                    tool, {"--disc", c.file, "--out", "out", "--stage", std::string("stage_") + c.file}, {}, 60);
                return std::to_string(id.code) + " " + id.out + id.err + "|" + std::to_string(staged.code) + " " +
                       staged.err;
            },
            uint64_t(1) << 30, 240);
        ASSERT_TRUE(r.finished) << c.file << ": " << r.describe();
        if (c.refusal.empty()) {
            EXPECT_EQ(r.answer, "0 id=" + std::string(c.id) + "-" + tag + "\n|0 ") << c.file;
            EXPECT_TRUE(test_disc::read_file(std::string("stage_") + c.file + "/boot.exe") == exe) << c.file;
            const std::string facts = process_runner::slurp(std::string("stage_") + c.file + "/facts");
            EXPECT_NE(facts.find(std::string("\nboot=cdrom:\\") + c.file + ";1\nbare=1\n"), std::string::npos) << facts;
        } else {
            const std::string refusal = "build-title: " + std::string(c.file) + ": the executable cannot be loaded: " +
                                        c.refusal + "\n";
            EXPECT_EQ(r.answer, "1 " + refusal + "|1 " + refusal) << c.file;
        }
    }
}

// A seed list is copied into the build a piece at a time, as it is: one larger than any list of code
// addresses (64 MiB, where every word of a program filling RAM is some 6 MiB of lines) is refused,
// naming it, whether the player's profile names it or DIR holds it from an earlier build, without
// being read whole (an 8 GiB sparse file, within 1 GiB of address space).
TEST(BuildTitle, ASeedListLargerThanAnyListOfCodeIsRefusedNamingIt)
{
    const std::string disc =
        fs::absolute(vtest::write_test_disc("tiny", {{"SYSTEM.CNF", text(kCnf)}, {"TINY_000.01", tiny_exe()}})).string();
    const auto profile = [&disc](const std::string &name, const std::string &seeds) {
        test_disc::write_file(name, text("[game]\nid = \"TINY-00001\"\nname = \"tiny\"\ndisc = \"" + disc +
                                         "\"\n\n[bios]\nopenbios = true\n\n[recompiler]\nseeds = \"" + seeds + "\"\n"));
    };
    // Below the bound, a list crossing many of the pieces it is copied in comes out as it went in.
    std::string list = "# the player's seeds\n";
    for (uint32_t a = 0; a < 100000; ++a) {
        char line[40];
        std::snprintf(line, sizeof line, a % 7 ? "0x%08X\n" : "block 0x%08X 0x80010000\n", 0x80010000u + 4 * a);
        list += line;
    }
    test_disc::write_file("mine.seeds", text(list));
    profile("mine.toml", "mine.seeds");
    const process_runner::Result kept = process_runner::run(std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-title",
                                                            {"--disc", disc, "--out", "out", "--stage", "stage_kept",
                                                             "--game", "mine.toml"},
                                                            {}, 60);
    ASSERT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(process_runner::slurp("stage_kept/mine.seeds"), list);

    std::ofstream("huge.seeds").close();
    fs::resize_file("huge.seeds", uint64_t(8) << 30);
    profile("huge.toml", "huge.seeds");
    fs::create_directories("dir");
    std::ofstream("dir/title.seeds").close();
    fs::resize_file("dir/title.seeds", (uint64_t(64) << 20) + 1);
    const struct {
        const char *source;
        std::vector<std::string> args;
        fs::path list;
    } cases[] = {
        {"the profile's", {"--game", "huge.toml", "--out", "out"}, fs::absolute("huge.seeds")},
        {"DIR's", {"--out", "dir"}, fs::absolute("dir/title.seeds")},
    };
    for (const auto &c : cases) {
        const vtest::ChildResult r = vtest::run_limited(
            [&c, &disc] {
                std::vector<std::string> args = {"--disc", disc, "--stage", "stage"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                const process_runner::Result built =
                    process_runner::run(std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-title", args, {}, 60);
                return std::to_string(built.code) + " " + built.err;
            },
            uint64_t(1) << 30, 240);
        ASSERT_TRUE(r.finished) << c.source << ": " << r.describe();
        EXPECT_EQ(r.answer, "1 build-title: the seed list " + c.list.string() + " is larger than " +
                                std::to_string(uint64_t(64) << 20) +
                                " bytes, far more than a list of every word of a program filling RAM\n")
            << c.source;
    }
}

// A file larger than a CD holds is refused from its size before anything of it is read, naming it,
// by the build and by the id query it starts with; both images are sparse (nothing of them is
// stored). Each runs in a child limited to 1 GiB of address space and to a time far below what
// reading it through takes: a build that read the image whole ran out of memory ("std::bad_alloc")
// or took seconds and gigabytes first.
TEST(BuildTitle, AnImageLargerThanACdHoldsIsRefusedFromItsSizeWithoutBeingRead)
{
    const std::pair<const char *, uint64_t> images[] = {{"dvd.iso", uint64_t(8) << 30}, {"big.iso", uint64_t(1288490189)}};
    for (const auto &[name, size] : images) {
        std::ofstream(name, std::ios::binary).close();
        fs::resize_file(name, size);
        const vtest::ChildResult r = vtest::run_limited(
            [name = std::string(name)] {
                const process_runner::Result id =
                    process_runner::run(std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-title",
                                        {"--disc", name, "--print-id"}, {}, 60);
                const process_runner::Result built = build_title({name, "--out", "out/BIG"});
                return std::to_string(id.code) + " " + id.err + "|" + std::to_string(built.code) + " " + built.err;
            },
            uint64_t(1) << 30, 240);
        ASSERT_TRUE(r.finished) << name << ": " << r.describe();
        const std::string refusal = "build-title: " + std::string(name) + ": " + std::to_string(size) +
                                    " bytes is more than a CD can hold; this is not a PlayStation disc image\n";
        EXPECT_EQ(r.answer, "1 " + refusal + "|1 " + refusal);
        EXPECT_FALSE(fs::exists("out")) << "nothing is written for a refused disc";
    }
}

// An image the disc reader cannot open (a cue sheet whose track file is not there or is a folder,
// a sheet of 8 GiB, a damaged CHD, one whose track item holds a number out of range) is refused with
// the reader's reason, naming the image once, by the id query and by the build. So is an image that
// cannot give a sector that start-up's identification or the boot reads: the demo's disc as a CHD
// whose volume descriptor's hunk is damaged, one whose hunk past the boot file is (identification
// scans it), one whose boot file lies past the sectors identification scans, in a damaged hunk, and
// the demo's disc cut short before its SYSTEM.CNF.
TEST(BuildTitle, AnImageTheDiscReaderCannotOpenIsRefusedWithItsReasonNamingItOnce)
{
    struct Image {
        std::string name, reason; // what the refusal says after the name
        bool whole;               // false: what it begins with (the rest is the image's own account of a hunk)
    };
    std::vector<Image> images;
    {
        const char *track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        std::ofstream("gone.cue") << "FILE \"gone.bin\" BINARY\n" << track;
        images.push_back(
            {"gone.cue", "FILE \"gone.bin\" not found (looked for " + (fs::current_path() / "gone.bin").string() + ")",
             true});
        fs::create_directory("folder.bin");
        std::ofstream("sheet.cue") << "FILE \"folder.bin\" BINARY\n" << track;
        images.push_back({"sheet.cue",
                          "FILE \"folder.bin\" (" + (fs::current_path() / "folder.bin").string() + "): is a folder",
                          true});
        std::ofstream("big.cue").close();
        fs::resize_file("big.cue", uint64_t(8) << 30); // sparse: nothing of it is stored
        images.push_back({"big.cue", "is larger than 1048576 bytes, too large for a cue sheet", true});
    }
    for (const test_disc::DamagedChd &chd : test_disc::kDamagedChds) {
        test_disc::write_file(chd.name, test_disc::damaged_chd(chd));
        images.push_back({chd.name, chd.reason, true});
    }
    for (const test_disc::OutOfRangeChd &chd : test_disc::kOutOfRangeChds) {
        test_disc::write_file(chd.name, test_disc::tiny_chd_items({chd.item}));
        images.push_back({chd.name, chd.reason, true});
    }
    const Bytes demo = test_disc::demo_disc_iso(0, {});
    const uint32_t exe = test_disc::iso_file_sector(demo, "VNDR_000.01");
    const size_t exe_bytes = test_disc::read_file(fs::path(VANDORIEL_BINARY_DIR) / "demo/disc_root/VNDR_000.01").size();
    // The hunk (eight sectors) after the one that holds the boot file's last sector.
    const uint32_t past_boot = uint32_t(exe + (exe_bytes - 1) / 2048) / 8 + 1;
    test_disc::damage_chd_hunk(test_disc::chd_of_cooked("volume", demo), 2);
    images.push_back({"volume.chd", "sector 16 cannot be read: hunk 2 ", false});
    test_disc::damage_chd_hunk(test_disc::chd_of_cooked("scanned", demo), past_boot);
    images.push_back({"scanned.chd",
                      "sector " + std::to_string(past_boot * 8) + " cannot be read: hunk " + std::to_string(past_boot) +
                          " ",
                      false});
    const Bytes late = test_disc::demo_disc_iso(8300, {"SYSTEM.CNF", "PAD.BIN", "VNDR_000.01"});
    const uint32_t late_exe = test_disc::iso_file_sector(late, "VNDR_000.01");
    ASSERT_GT(late_exe, 8192u);
    test_disc::damage_chd_hunk(test_disc::chd_of_cooked("boot-late", late), late_exe / 8);
    images.push_back({"boot-late.chd",
                      "sector " + std::to_string(late_exe) + " cannot be read: hunk " + std::to_string(late_exe / 8) +
                          " ",
                      false});
    const Bytes raw = test_disc::wrap_mode2_form1(demo);
    test_disc::write_file("cut.bin", Bytes(raw.begin(), raw.begin() + 26 * 2352));
    const uint32_t cnf = test_disc::iso_file_sector(demo, "SYSTEM.CNF");
    ASSERT_GE(cnf, 26u);
    images.push_back({"cut.bin", "SYSTEM.CNF cannot be read (sector " + std::to_string(cnf) +
                                     " cannot be read: it lies past the end of the image (26 sectors))",
                      true});
    for (const Image &image : images) {
        const std::string &name = image.name;
        const std::string refusal = "build-title: " + name + ": " + image.reason + (image.whole ? "\n" : "");
        const process_runner::Result id = process_runner::run(
            std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-title", {"--disc", name, "--print-id"}, {}, 60);
        EXPECT_EQ(id.code, 1) << name << ": " << id.err;
        if (image.whole) {
            EXPECT_EQ(id.err, refusal) << name;
        } else {
            EXPECT_EQ(id.err.rfind(refusal, 0), 0u) << name << ": " << id.err;
        }
        const process_runner::Result built = build_title({name, "--out", "out/UNREADABLE"});
        EXPECT_EQ(built.code, 1) << name << ": " << built.out << built.err;
        EXPECT_NE(built.err.find(refusal), std::string::npos) << name << ": " << built.err;
        EXPECT_EQ(built.err.find(fs::absolute(name).string()), std::string::npos) << name << ": " << built.err;
        EXPECT_FALSE(fs::exists("out")) << "nothing is written for a refused disc";
    }
}

struct Refusal {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // "EXE": the tiny program
    const char *problem;
};

class BuildTitleRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(BuildTitleRefuses, ADiscOurBiosCannotBootNamingTheDiscAndTheProblem)
{
    const Refusal &r = GetParam();
    const Bytes exe = tiny_exe();
    std::string disc;
    if (r.files.empty()) {
        // Sectors without an ISO9660 volume: an audio disc, say.
        disc = "nodata.iso";
        test_disc::write_file(disc, Bytes(2048 * 32, 0xA5));
    } else {
        std::vector<std::pair<std::string, Bytes>> files;
        for (const auto &[name, body] : r.files) {
            if (body == "EXE") files.emplace_back(name, exe);
            else if (body == "SHORT EXE") files.emplace_back(name, Bytes(exe.begin(), exe.end() - 64));
            else files.emplace_back(name, text(body));
        }
        disc = vtest::write_test_disc("refused", files);
    }
    const process_runner::Result built = build_title({disc, "--out", "out/REFUSED"});
    EXPECT_EQ(built.code, 1) << built.out << built.err;
    EXPECT_NE(built.err.find("build-title: " + disc + ": " + r.problem), std::string::npos) << built.err;
    EXPECT_FALSE(fs::exists("out")) << "nothing is written for a refused disc";
}

INSTANTIATE_TEST_SUITE_P(
    Discs, BuildTitleRefuses,
    ::testing::Values(
        Refusal{"NoSystemCnfAndNoPsxExe", {{"README.TXT", "hello"}},
                "no SYSTEM.CNF and no PSX.EXE: it names no executable to boot"},
        Refusal{"AMissingBootFile", {{"SYSTEM.CNF", "BOOT = cdrom:\\NOPE.EXE;1\r\n"}, {"TINY_000.01", "EXE"}},
                "SYSTEM.CNF boots cdrom:\\NOPE.EXE;1, which is not on the disc"},
        Refusal{"ADamagedExecutable", {{"SYSTEM.CNF", kCnf}, {"TINY_000.01", std::string(4096, 'x')}},
                "the boot executable TINY_000.01 cannot be loaded: it is not a PS-X EXE"},
        Refusal{"ATruncatedExecutable", {{"SYSTEM.CNF", kCnf}, {"TINY_000.01", "SHORT EXE"}},
                "the boot executable TINY_000.01 cannot be loaded: it is truncated"},
        Refusal{"APlayStation2Disc", {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_200.01;1\r\nVER = 1.00\r\n"},
                                      {"SLUS_200.01", "EXE"}},
                "a PlayStation 2 disc (its SYSTEM.CNF names a BOOT2 executable), not a PlayStation disc"},
        Refusal{"NotADataDisc", {}, "not a PlayStation data disc (no ISO9660 volume on it)"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
