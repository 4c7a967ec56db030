// A player's BIOS dump run through the executable's start-up: our own ROM, copied alone into a
// folder (no ELF, no symbols) with four bytes of its unused tail set so that its CRC-32 is that of
// the first known console image, stands in for a console dump. It must be recognised by name,
// built into a module on first use with progress shown, cached, loaded on the next start without a
// build, and boot the demo as the compiled-in backend does. Dumps that are no known image, a build
// that fails and a cached module that was changed or built for another module ABI each leave the
// compiled-in BIOS to run.
//
// Each test runs headless-run from an install folder of its own (a hard link of the program beside
// links to the build's toolchain folder, title profile and BIOS folder), so the module cache it
// writes is the test's.

#include "core/trusted_libs.h"
#include "process_runner.h"
#include "tests/support/forced_crc.h"
#include "tests/support/png_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using process_runner::Result;

const char kModule[] = "install/cache/bios/linux-x64/bm2_0bea7895_f2/SCPH1001_37157331.so";

std::vector<uint8_t> read_bytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The install folder: the program and the build's files beside it. With own_toolchain the toolchain
// folder is a copy whose build script is replaced by the given one.
void make_install(const std::string &own_script = "")
{
    const fs::path bin = VANDORIEL_BIN_DIR;
    process_runner::program_in("install", bin / "headless-run", {"game.toml", "DEMO.EXE", "demo.seeds", "bios"});
    if (own_script.empty()) {
        fs::create_directory_symlink(bin / "overlay_toolchain", "install/overlay_toolchain");
    } else {
        fs::copy(bin / "overlay_toolchain", "install/overlay_toolchain", fs::copy_options::recursive);
        std::ofstream("install/overlay_toolchain/bios_module_build.py", std::ios::trunc) << own_script;
    }
}

// Our ROM as a player's dump: alone in a folder, its CRC-32 forced to SCPH-1001's.
std::string make_dump()
{
    std::vector<uint8_t> rom = read_bytes(fs::path(VANDORIEL_BIN_DIR) / "bios" / "openbios.bin");
    EXPECT_EQ(rom.size(), 0x80000u);
    // The tail of the ROM holds nothing (the image ends far before it).
    for (size_t i = rom.size() - 4096; i < rom.size(); i++) EXPECT_EQ(rom[i], 0u) << i;
    EXPECT_TRUE(vtest::force_crc32(rom, rom.size() - 4, 0x37157331u));
    EXPECT_EQ(vtest::zlib_crc32(rom), 0x37157331u);
    fs::create_directories("dumps");
    write_bytes("dumps/scph1001.bin", rom);
    return fs::absolute("dumps/scph1001.bin").string();
}

// The runtime ends a BIOS build that runs longer than this itself (core/bios_module.cpp).
constexpr int kBuildLimitS = 1800;

// A run of the demo; hang_guard_s bounds a run that hangs. A run that builds the BIOS waits for
// the build, which runs below normal priority and which a loaded machine starves for as long as
// it stays loaded: such a run is waited for past the runtime's own limit on the build. With
// file_limit (when not 0) the program may open that many files at most (under_file_limit).
Result run_demo(const std::string &bios, const std::string &cards, int frames, const std::string &shot,
                int hang_guard_s = 500, int file_limit = 0)
{
    fs::create_directories(cards);
    const std::string program = fs::absolute("install/headless-run").string();
    const std::vector<std::string> args = {"--disc", std::string(VANDORIEL_BIN_DIR) + "/demo.cue", "--bios", bios,
                                           "--frames", std::to_string(frames), "--screenshot", shot, "--memcard-dir",
                                           fs::absolute(cards).string()};
    if (!file_limit) return process_runner::run(program, args, {}, hang_guard_s);
    const auto limited = process_runner::under_file_limit(file_limit, program, args);
    return process_runner::run(limited.first, limited.second, {}, hang_guard_s);
}

std::string tty_lines(const std::string &err)
{
    std::string out;
    size_t at = 0;
    while ((at = err.find("tty: ", at)) != std::string::npos) {
        const size_t end = err.find('\n', at);
        out += err.substr(at, end - at) + "\n";
        at = end;
    }
    return out;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool can_boot()
{
    static const bool yes = process_runner::has_builtin_bios(std::string(VANDORIEL_BIN_DIR) + "/headless-run",
                                                             {"--frames", "1", "--disc", "none.cue"});
    return yes;
}

TEST(BiosModuleRun, APlayersDumpIsBuiltOnceCachedAndBootsTheDemoAsTheCompiledInBios)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no compiled-in OpenBIOS backend";
    make_install();
    const std::string dump = make_dump();
    const std::string builtin = std::string(VANDORIEL_BIN_DIR) + "/bios/openbios.bin";

    // First start: recognised by name, built with progress shown, then run.
    const Result first = run_demo(dump, "cards_first", 200, "first_200.png", kBuildLimitS + 500);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_TRUE(has(first.err, "Preparing your BIOS: SCPH-1001 is not part of this build, so it will be compiled from "
                               "your own image now."))
        << first.err;
    for (const char *line : {"vandoriel: BIOS build   1%: Starting the BIOS build\xE2\x80\xA6\n",
                             "vandoriel: BIOS build  15%: Recompiling your BIOS image\xE2\x80\xA6\n",
                             "vandoriel: BIOS build  30%: Compiling the BIOS backend (this is the long step)\xE2\x80\xA6\n",
                             "vandoriel: BIOS build  90%: Checking the built backend\xE2\x80\xA6\n",
                             "vandoriel: BIOS build 100%: BIOS backend ready.\n"})
        EXPECT_TRUE(has(first.out, line)) << line << first.out;
    EXPECT_TRUE(has(first.out, "psx_bios_module: loaded " + fs::absolute(kModule).string() +
                                   " (SCPH-1001, CRC 37157331)\n"))
        << first.out;
    EXPECT_TRUE(has(first.out, "image=SCPH-1001")) << first.out;
    ASSERT_TRUE(fs::is_regular_file(kModule));
    const auto built_at = fs::last_write_time(kModule);

    // Later starts (fresh memory cards, the same trusted-library list): loaded from the cache.
    std::vector<std::pair<int, Result>> module_runs;
    for (int frames : {60, 200}) {
        const std::string cards = "cards_module_" + std::to_string(frames);
        fs::create_directories(cards);
        fs::copy_file("cards_first/trusted_libraries.txt", cards + "/trusted_libraries.txt");
        module_runs.emplace_back(frames, run_demo(dump, cards, frames, "module_" + std::to_string(frames) + ".png"));
        const Result &r = module_runs.back().second;
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "BIOS build")) << r.out;
        EXPECT_FALSE(has(r.err, "Preparing your BIOS")) << r.err;
        EXPECT_TRUE(has(r.out, "psx_bios_module: loaded ")) << r.out;
    }
    EXPECT_EQ(fs::last_write_time(kModule), built_at) << "the cached module was not built again";

    // The compiled-in backend on the same demo: the same console text and pictures.
    for (auto &[frames, module_run] : module_runs) {
        const std::string shot = "builtin_" + std::to_string(frames) + ".png";
        const Result r = run_demo(builtin, "cards_builtin_" + std::to_string(frames), frames, shot);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "image=OPENBIOS")) << r.out;
        EXPECT_NE(tty_lines(r.err), "");
        EXPECT_EQ(tty_lines(module_run.err), tty_lines(r.err)) << frames;
        vtest::Picture want, got;
        ASSERT_TRUE(vtest::read_png(shot, want));
        ASSERT_TRUE(vtest::read_png("module_" + std::to_string(frames) + ".png", got));
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got.rgb == want.rgb) << "the picture at frame " << frames;
        if (frames == 200) {
            vtest::Picture first_shot;
            ASSERT_TRUE(vtest::read_png("first_200.png", first_shot));
            EXPECT_TRUE(first_shot.rgb == want.rgb) << "the run that built the module";
            EXPECT_EQ(tty_lines(first.err), tty_lines(r.err));
        }
    }
}

// The title profile beside the program with its [runtime] openbios setting given (the build's own
// profile turns the compiled-in BIOS on).
void write_profile(bool openbios)
{
    std::ifstream in(fs::path(VANDORIEL_BIN_DIR) / "game.toml");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t at = text.find("openbios = true\n");
    ASSERT_NE(at, std::string::npos) << text;
    if (!openbios) text.replace(at, 15, "openbios = false");
    fs::remove("install/game.toml");
    std::ofstream("install/game.toml") << text;
}

// A dump that is no known image, named on the command line, in settings.toml or by the last choice
// kept in bios.cfg, is refused naming the file, who named it and why, and what happens now: where
// the profile allows the compiled-in BIOS, it runs in the dump's place and the demo boots; where it
// does not, the line says which dump to choose and the run ends there.
TEST(BiosModuleRun, DumpsThatAreNoKnownImageAreRefusedAndTheCompiledInBiosRuns)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no compiled-in OpenBIOS backend";
    make_install();
    fs::create_directories("dumps");
    std::vector<uint8_t> unknown(0x80000);
    for (size_t i = 0; i < unknown.size(); i++) unknown[i] = uint8_t(i * 13);
    write_bytes("dumps/unknown.bin", unknown);
    write_bytes("dumps/short.bin", std::vector<uint8_t>(1000, 0x11));
    char unknown_crc[9], short_crc[9];
    std::snprintf(unknown_crc, sizeof unknown_crc, "%08X", vtest::zlib_crc32(unknown));
    std::snprintf(short_crc, sizeof short_crc, "%08X", vtest::zlib_crc32(std::vector<uint8_t>(1000, 0x11)));
    const std::string short_why = "holds 1000 bytes, and a console BIOS dump holds 524288";
    const std::string unknown_why =
        std::string("is not one of the console BIOS images this build can use (CRC32 ") + unknown_crc + ")";
    enum Source { command_line, settings, cached };
    const struct {
        const char *file;
        Source source;
        bool openbios;
        std::string size, crc, why;
        const char *choose; // what the line says to do where no BIOS runs instead
    } cases[] = {
        {"dumps/short.bin", command_line, true, "1000", short_crc, short_why, nullptr},
        {"dumps/unknown.bin", command_line, false, "524288", unknown_crc, unknown_why, "choose a dump of a known console"},
        {"dumps/short.bin", settings, false, "1000", short_crc, short_why, "choose another dump"},
        {"dumps/unknown.bin", settings, true, "524288", unknown_crc, unknown_why, nullptr},
        {"dumps/short.bin", cached, true, "1000", short_crc, short_why, nullptr},
        {"dumps/unknown.bin", cached, false, "524288", unknown_crc, unknown_why, "choose a dump of a known console"},
    };
    const char *named_by[] = {"named on the command line", "named by settings.toml", "named by bios.cfg"};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + named_by[c.source] + (c.openbios ? "" : ", openbios = false"));
        write_profile(c.openbios);
        const std::string dump = fs::absolute(c.file).string();
        fs::remove("install/settings.toml");
        fs::remove("install/bios.cfg");
        if (c.source == settings) std::ofstream("install/settings.toml") << "[bios]\npath = \"" << dump << "\"\n";
        if (c.source == cached) std::ofstream("install/bios.cfg") << dump << "\n";
        fs::create_directories("cards");
        std::vector<std::string> args = {"--disc", std::string(VANDORIEL_BIN_DIR) + "/demo.cue", "--frames", "30",
                                         "--memcard-dir", fs::absolute("cards").string()};
        if (c.source == command_line) args.insert(args.end(), {"--bios", dump});
        const Result r = process_runner::run(fs::absolute("install/headless-run").string(), args, {}, 500);
        const std::string line = "vandoriel: BIOS " + dump + " (" + named_by[c.source] + "): " + c.why + "; " +
                                 (c.openbios ? "the built-in OpenBIOS runs instead" : c.choose) + "\n";
        EXPECT_TRUE(has(r.err, line)) << r.err;
        EXPECT_FALSE(has(r.err, "clear the BIOS setting")) << r.err;
        EXPECT_TRUE(has(r.err, "BIOS Mismatch: That BIOS (" + c.size + " bytes, CRC32 " + c.crc +
                                   ") is not an image this build was compiled from.\n\nThis build accepts: SCPH-1001 "
                                   "(512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 "
                                   "(512 KB, built on first use), SCPH-5552 (512 KB, built on first use)\n"))
            << r.err;
        EXPECT_FALSE(has(r.out, "BIOS build")) << r.out;
        if (c.openbios) {
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_TRUE(has(r.out, "image=OPENBIOS")) << "the player keeps a working BIOS\n" << r.out;
            EXPECT_TRUE(has(r.err, "tty: demo: Vandoriel demo VNDR-00001\n")) << r.err;
        } else {
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_TRUE(has(r.err, "vandoriel: no BIOS selected; exiting.\n")) << r.err;
        }
    }
}

TEST(BiosModuleRun, ARejectedCachedModuleAndAFailedBuildLeaveTheCompiledInBios)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no compiled-in OpenBIOS backend";
    make_install("import sys\nprint('dump: reading', flush=True)\nprint('error: no room left', flush=True)\nsys.exit(1)\n");
    const std::string dump = make_dump();
    const fs::path fixtures = FIXTURE_BIOS_MODULE_DIR;
    const struct {
        const char *name;
        fs::path library; // what lies in the cache
        bool trusted;     // put on the runtime's trusted list beforehand
        const char *why;
    } cases[] = {
        // A module nobody on this machine built (or one changed since): not on the trusted list.
        {"tampered", fs::path(VANDORIEL_BIN_DIR) / "headless-run", false,
         "not on the trusted-library list (changed since this runtime built it)"},
        // A module this runtime built once, for another module ABI.
        {"wrong_abi", fixtures / "old_abi.so", true, "ABI tag 00020001 != host 00020002"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cards = std::string("cards_") + c.name;
        fs::create_directories(cards);
        fs::create_directories(fs::path(kModule).parent_path());
        fs::remove(kModule);
        fs::copy_file(c.library, kModule);
        if (c.trusted) {
            ASSERT_EQ(psx_trusted_libraries_use_file((cards + "/trusted_libraries.txt").c_str()), 1);
            ASSERT_EQ(psx_trusted_library_publish(kModule), 1);
        }
        const Result r = run_demo(dump, cards, 30, "shot.png");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "psx_bios_module: cached module " + fs::absolute(kModule).string() + " rejected: " +
                                   c.why + " (rebuilding)\n"))
            << r.out;
        EXPECT_FALSE(fs::exists(kModule));
        EXPECT_TRUE(has(r.err, "BIOS Not Prepared: Could not build a backend for this BIOS: bios_module_build.py "
                               "exited 1 (see log above)\n\nSee the log beside the executable. The bundled OpenBIOS "
                               "runs instead.\n"))
            << r.err;
        EXPECT_TRUE(has(r.out, "error: no room left\n")) << "the builder's output is in the log\n" << r.out;
        EXPECT_TRUE(has(r.out, "image=OPENBIOS")) << r.out;
        EXPECT_TRUE(has(r.err, "tty: demo: Vandoriel demo VNDR-00001\n")) << r.err;
    }
}

// A build script that fails at once.
const char kFailingBuild[] = "import sys\nprint('error: no room left', flush=True)\nsys.exit(1)\n";

// Where the profile turns the compiled-in BIOS off, a dump whose module cannot be built ends the run
// with the builder's reason, and the box offers no BIOS that the profile does not allow.
TEST(BiosModuleRun, AFailedBuildEndsTheRunWhereTheProfileTurnsTheCompiledInBiosOff)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no compiled-in OpenBIOS backend";
    make_install(kFailingBuild);
    write_profile(false);
    const std::string dump = make_dump();
    const Result r = run_demo(dump, "cards", 30, "shot.png");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "BIOS Not Prepared: Could not build a backend for this BIOS: bios_module_build.py exited 1 "
                           "(see log above)\n\nSee the log beside the executable.\nvandoriel: no BIOS selected; "
                           "exiting.\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, "OpenBIOS")) << r.err;
}

// A run whose process may open so few files that a library would take the descriptors kept for its
// memory cards and save states (a hard limit of 64 here) does not load the cached module of the
// player's dump: the box says why in those words and what runs instead, the module stays in the
// cache for a run that has the descriptors (it is neither deleted nor built again), and the
// compiled-in BIOS runs the demo, or, where the profile turns it off, the run ends. The box is the
// only report of it: nothing else names the module or says that its code runs in the interpreter,
// which it does not (that is what becomes of an overlay library the process has no descriptors for).
TEST(BiosModuleRun, ACachedModuleTheProcessHasNoDescriptorsForIsKeptAndNamedOnceWithWhatRunsInstead)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no compiled-in OpenBIOS backend";
    make_install(kFailingBuild); // a build, were one started, fails at once instead of taking minutes
    const std::string dump = make_dump();
    // A library this runtime built once and trusted (its ABI is never looked at: the library is
    // turned away before it is loaded).
    fs::create_directories(fs::path(kModule).parent_path());
    fs::copy_file(fs::path(FIXTURE_BIOS_MODULE_DIR) / "old_abi.so", kModule);
    const std::vector<uint8_t> cached = read_bytes(kModule);
    fs::create_directories("cards");
    ASSERT_EQ(psx_trusted_libraries_use_file("cards/trusted_libraries.txt"), 1);
    ASSERT_EQ(psx_trusted_library_publish(kModule), 1);
    const std::string why = "the process may have 64 file descriptors open and keeps the last 64 for memory cards "
                            "and save states";
    const std::string box = "BIOS Not Prepared: Could not build a backend for this BIOS: LoadLibrary failed (24): " +
                            why + "\n\nSee the log beside the executable.";
    for (const bool openbios : {true, false}) {
        SCOPED_TRACE(openbios ? "openbios = true" : "openbios = false");
        write_profile(openbios);
        const Result r = run_demo(dump, "cards", 30, "shot.png", 500, 64);
        const std::string all = r.out + r.err;
        if (openbios) {
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_TRUE(has(r.err, box + " The bundled OpenBIOS runs instead.\n")) << r.err;
            EXPECT_TRUE(has(r.out, "image=OPENBIOS")) << r.out;
            EXPECT_TRUE(has(r.err, "tty: demo: Vandoriel demo VNDR-00001\n")) << r.err;
        } else {
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_TRUE(has(r.err, box + "\nvandoriel: no BIOS selected; exiting.\n")) << r.err;
            EXPECT_FALSE(has(r.err, "OpenBIOS")) << r.err;
        }
        EXPECT_EQ(all.find(why), all.rfind(why)) << "said once\n" << all;
        EXPECT_FALSE(has(r.err, fs::path(kModule).filename().string())) << "the box names the module\n" << r.err;
        EXPECT_FALSE(has(r.err, "runs in the interpreter")) << r.err;
        EXPECT_FALSE(has(r.out, "rebuilding")) << r.out;
        EXPECT_FALSE(has(r.out, "BIOS build")) << r.out;
        EXPECT_EQ(read_bytes(kModule), cached) << "the cached module is kept as it was";
    }
}

} // namespace
