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
// it stays loaded: such a run is waited for past the runtime's own limit on the build.
Result run_demo(const std::string &bios, const std::string &cards, int frames, const std::string &shot,
                int hang_guard_s = 500)
{
    fs::create_directories(cards);
    return process_runner::run(fs::absolute("install/headless-run").string(),
                               {"--disc", std::string(VANDORIEL_BIN_DIR) + "/demo.cue", "--bios", bios, "--frames",
                                std::to_string(frames), "--screenshot", shot, "--memcard-dir",
                                fs::absolute(cards).string()},
                               {}, hang_guard_s);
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

TEST(BiosModuleRun, DumpsThatAreNoKnownImageAreRefusedAndTheCompiledInBiosRuns)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no compiled-in OpenBIOS backend";
    make_install();
    fs::create_directories("dumps");
    std::vector<uint8_t> unknown(0x80000);
    for (size_t i = 0; i < unknown.size(); i++) unknown[i] = uint8_t(i * 13);
    write_bytes("dumps/unknown.bin", unknown);
    write_bytes("dumps/short.bin", std::vector<uint8_t>(1000, 0x11));
    const struct {
        const char *file;
        std::string size;
        uint32_t crc;
    } cases[] = {{"dumps/unknown.bin", "524288", vtest::zlib_crc32(unknown)},
                 {"dumps/short.bin", "1000", vtest::zlib_crc32(std::vector<uint8_t>(1000, 0x11))}};
    for (const auto &c : cases) {
        const Result r = run_demo(fs::absolute(c.file).string(), "cards", 30, "shot.png");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", c.crc);
        EXPECT_TRUE(has(r.err, "BIOS Mismatch: That BIOS (" + c.size + " bytes, CRC32 " + crc +
                                   ") is not an image this build was compiled from.\n\nThis build accepts: SCPH-1001 "
                                   "(512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 "
                                   "(512 KB, built on first use), SCPH-5552 (512 KB, built on first use)\n"))
            << r.err;
        EXPECT_FALSE(has(r.out, "BIOS build")) << r.out;
        EXPECT_TRUE(has(r.out, "image=OPENBIOS")) << "the player keeps a working BIOS\n" << r.out;
        EXPECT_TRUE(has(r.err, "tty: demo: Vandoriel demo VNDR-00001\n")) << r.err;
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
                               "exited 1 (see log above)\n\nSee the log beside the executable. Clear the BIOS field "
                               "to play on the bundled OpenBIOS.\n"))
            << r.err;
        EXPECT_TRUE(has(r.out, "error: no room left\n")) << "the builder's output is in the log\n" << r.out;
        EXPECT_TRUE(has(r.out, "image=OPENBIOS")) << r.out;
        EXPECT_TRUE(has(r.err, "tty: demo: Vandoriel demo VNDR-00001\n")) << r.err;
    }
}

} // namespace
