// The BIOS module builder: known images, the cache path, the toolchain probe, the build job (its
// argument vector, progress lines, failures and time limit) with stand-in build scripts, and the
// loader's checks on stand-in module libraries (tests.cmake builds them).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios_module.h"
#include "core/emitter_identity.h"
#include "core/trusted_libs.h"
#include "tests/support/forced_crc.h"
#include "translated/psx_image.h"

namespace {

namespace fs = std::filesystem;

// No test here runs guest code through the compiled-in backend, so empty dispatch functions are
// enough.
void dispatch_nothing(CPUState *, uint32_t) {}
void dispatch_call_nothing(CPUState *, uint32_t, uint32_t) {}
const BiosImage kBundledImage = {0x500u, 0x9000u, 0xA40u, 0u, 0u, 0x80000u, 0x11111111u, 0u, "", "OPENBIOS", 1u};
// Registered by address, so it and its image are globals that outlive the tests. Without a
// compiled-in backend, acquire refuses to build modules.
const BiosBackend kBundled = {&kBundledImage, dispatch_nothing, dispatch_call_nothing, nullptr, 0, nullptr, 0};

std::string fixture(const char *name) { return std::string(FIXTURE_BIOS_MODULE_DIR) + "/" + name + ".so"; }

void write_file(const fs::path &p, const std::string &text)
{
    // A bare name such as short.bin has no parent path, and then there is no folder to create.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path &p)
{
    // A missing file reads as an empty string, so a comparison with the expected text fails
    // instead of the test crashing.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 512 KiB image with the CRC-32 of the first known console image.
std::string known_dump(const char *name = "scph1001.bin")
{
    std::vector<uint8_t> rom(0x80000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 7 + (i >> 9));
    // Four bytes are enough to bring a CRC-32 to any wanted value; the last four of the image are
    // given up for it.
    EXPECT_TRUE(vtest::force_crc32(rom, rom.size() - 4, 0x37157331u));
    // Computed again by another function, so a wrong checksum shows up here and not later as a
    // refused dump.
    EXPECT_EQ(vtest::zlib_crc32(rom), 0x37157331u);
    // Absolute, because the path is passed on to the build script and compared there with its
    // --dump argument.
    const fs::path p = fs::absolute(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(rom.data()), std::streamsize(rom.size()));
    return p.string();
}

// A toolchain folder under base whose build script is the given Python program; compiler.txt names
// a compiler file of its own.
std::string toolchain(const std::string &base, const std::string &script)
{
    const fs::path t = fs::path(base) / "overlay_toolchain";
    write_file(t / "bios_module_build.py", script);
    // Empty, since the probe asks only that the recompiler is there; without this file the
    // toolchain counts as unsupported.
    write_file(t / "vandoriel-bios", "");
    write_file(fs::path(base) / "mycc", "");
    // The blanks and the CRLF are deliberate: the argument test checks that they are stripped
    // before the path reaches --gcc.
    write_file(t / "compiler.txt", (fs::path(base) / "mycc").string() + "  \r\n");
    return t.string();
}

// The toolchain and the module cache both live under this folder, in the test's working directory.
std::string base_dir() { return (fs::current_path() / "install").string(); }

// The refusal of a module whose emitter identity is `identity` (0: a module without the export).
std::string other_emitter_reason(uint32_t identity)
{
    char why[96];
    // Eight hex digits each, so a module without the export reads as 00000000. The text is 63
    // characters long and fits the buffer.
    std::snprintf(why, sizeof why, "built by another recompiler (emitter %08x != host %08x)", identity,
                  psx_emitter_identity());
    return why;
}
// Flipping one bit makes it differ from the host's identity whatever that is; the fixture has to
// derive its value the same way.
const uint32_t kOtherEmitter = psx_emitter_identity() ^ 0x80000000u; // the other_emitter fixture's

std::string cache_path_of_first_image()
{
    // The folder carries the host's codegen hash, 0bea7895, which the loader also names in its
    // refusals, and the flavor, f2 for --flavor 2. The file name joins the image's stem and its
    // CRC. If the hash changes, this path and the messages expected below change with it.
    return base_dir() + "/cache/bios/linux-x64/bm2_0bea7895_f2/SCPH1001_37157331.so";
}

struct Progress {
    std::vector<std::pair<float, std::string>> steps;
    // Static, so that it fits a plain callback pointer; the context pointer brings back the object
    // that collects the steps.
    static void record(void *ctx, float fraction, const char *text)
    {
        // The text is copied into a string, so the caller's buffer may change after the call.
        static_cast<Progress *>(ctx)->steps.emplace_back(fraction, text);
    }
};

class BiosModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Done before each test of the fixture, because builds are refused while no compiled-in
        // backend is registered.
        psx_bios_builtin_add(&kBundled);
        psx_bios_module_set_progress(Progress::record, &progress);
    }
    const BiosBackend *acquire(const std::string &bios, std::string *why)
    {
        // Starts empty, so *why is empty as well when the call writes no message.
        char error[256] = "";
        const BiosBackend *b = psx_bios_module_acquire(bios.c_str(), base_dir().c_str(), 1, error, sizeof error);
        *why = error;
        return b;
    }
    Progress progress;
};

TEST(BiosModuleNames, KnownImagesCachePathsAndTheToolchainProbe)
{
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 0x80000u), "SCPH-1001");
    EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 0x80000u), "SCPH-5552");
    // CRC and size have to match together: the right CRC with one byte more is unknown.
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x80001u), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 0x80000u), nullptr);

    char path[1400];
    ASSERT_EQ(psx_bios_module_cache_path("/base", "SCPH1001", 0x37157331u, path, sizeof path), 1);
    EXPECT_STREQ(path, "/base/cache/bios/linux-x64/bm2_0bea7895_f2/SCPH1001_37157331.so");
    // The path takes 63 characters and a terminator, so 40 bytes are too few and the call returns
    // 0 instead of a shortened path.
    EXPECT_EQ(psx_bios_module_cache_path("/base", "SCPH1001", 0x37157331u, path, 40), 0);
    // 1,380 characters of base and the 58 that follow make 1,438, more than the buffer of 1,400.
    const std::string deep(1380, 'd');
    EXPECT_EQ(psx_bios_module_cache_path(deep.c_str(), "SCPH1001", 0x37157331u, path, sizeof path), 0)
        << "a path must fit in 1,400 bytes";

    // No compiled-in backend: no modules.
    toolchain(base_dir(), "");
    // The toolchain files are in place, so the missing backend is what gives 0. This check has to
    // come before the registration below and needs a registry nothing was added to earlier.
    EXPECT_EQ(psx_bios_module_supported(base_dir().c_str()), 0);
    psx_bios_builtin_add(&kBundled);
    EXPECT_EQ(psx_bios_module_supported(base_dir().c_str()), 1);
    EXPECT_EQ(psx_bios_module_supported(""), 0);
    fs::remove(fs::path(base_dir()) / "overlay_toolchain" / "vandoriel-bios");
    EXPECT_EQ(psx_bios_module_supported(base_dir().c_str()), 0) << "the recompiler is part of the toolchain";
}

TEST_F(BiosModule, DumpsThatAreNoKnownImageAreRefusedBeforeAnyBuild)
{
    // This script would leave a file named ran and succeed, so a build started by mistake is
    // noticed.
    toolchain(base_dir(), "import sys\nopen('ran', 'w').close()\nsys.exit(0)\n");
    // The right size with an unknown CRC. The 1,000-byte file below fails on size instead, and
    // both get the same message.
    std::vector<uint8_t> rom(0x80000, 0x5A);
    std::ofstream("unknown.bin", std::ios::binary).write(reinterpret_cast<const char *>(rom.data()), 0x80000);
    write_file("short.bin", std::string(1000, 'x'));
    std::string why;
    EXPECT_EQ(acquire("unknown.bin", &why), nullptr);
    EXPECT_EQ(why, "no shipped profile matches this image (size/CRC)");
    EXPECT_EQ(acquire("short.bin", &why), nullptr);
    EXPECT_EQ(why, "no shipped profile matches this image (size/CRC)");
    EXPECT_EQ(acquire("missing.bin", &why), nullptr);
    EXPECT_EQ(why, "cannot read the BIOS file");
    EXPECT_FALSE(fs::exists("ran")) << "no build was attempted";
    // Even the first step, which announces a build, must not appear.
    EXPECT_TRUE(progress.steps.empty());
}

// A plain TEST, because the fixture's SetUp would register the backend that has to be absent here.
TEST(BiosModuleNoBundled, AnExecutableWithoutACompiledInBackendBuildsNothing)
{
    char error[256];
    // A known dump is used so that the image itself gives no reason to refuse.
    EXPECT_EQ(psx_bios_module_acquire(known_dump().c_str(), base_dir().c_str(), 1, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no bundled backend (setup host)");
}

TEST_F(BiosModule, TheBuildGetsItsArgumentVectorAndItsLinesDriveTheProgress)
{
    // The script saves its arguments in the working directory, prints one line for each way of
    // handling progress, then fails with code 3 so that the exit code can be found in the message.
    toolchain(base_dir(), "import sys\n"
                          "open('argv.txt', 'w').write('\\n'.join(sys.argv[1:]))\n"
                          "print('dump: reading the dump')\n"
                          "print('  compile: unit 1 of 8')\n"
                          "print('emit: warning: opcode 0x2F at 0x1000')\n"
                          "print('a line of its own', flush=True)\n"
                          "sys.stdout.write('self-check: no newline at the end')\n"
                          "sys.exit(3)\n");
    const std::string dump = known_dump();
    EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), base_dir().c_str()), 0);
    std::string why;
    EXPECT_EQ(acquire(dump, &why), nullptr);
    EXPECT_EQ(why, "bios_module_build.py exited 3 (see log above)");

    const std::vector<std::string> want = {"--dump", dump, "--toolchain", base_dir() + "/overlay_toolchain",
                                           "--stem", "SCPH1001", "--out", cache_path_of_first_image(),
                                           "--flavor", "2", "--arch-abi", "linux-x64", "--compiler", "gcc",
                                           "--gcc", base_dir() + "/mycc"};
    // Joined just as the script joins them, without a final newline, so equal texts mean the same
    // arguments in the same order.
    std::string joined;
    for (const std::string &a : want) joined += (joined.empty() ? "" : "\n") + a;
    EXPECT_EQ(read_file("argv.txt"), joined) << "compiler.txt's trailing blanks and CRLF are not part of the path";
    // The folders have to be there before the script runs, since it writes straight to the --out
    // path; they remain after a failed build.
    EXPECT_TRUE(fs::is_directory(fs::path(cache_path_of_first_image()).parent_path())) << "the cache folders exist";

    // A dump line passes through with its own text, while compile and self-check lines are
    // replaced by fixed ones. Leading blanks don't hide the compile prefix, and the emit warning
    // gives no step. A line without a known prefix gets -1, as it tells nothing about how far the
    // build is. The last line counts although it has no newline, and the failed build adds no
    // ready step.
    const std::vector<std::pair<float, std::string>> steps = {
        {0.01f, "Starting the BIOS build\xE2\x80\xA6"},
        {0.05f, "dump: reading the dump"},
        {0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {-1.0f, "a line of its own"},
        {0.90f, "Checking the built backend\xE2\x80\xA6"},
    };
    EXPECT_EQ(progress.steps, steps);
}

TEST_F(BiosModule, ABuildThatWritesNoModuleOrRunsTooLongFails)
{
    const std::string dump = known_dump();
    // The script announces a module and exits with 0 but writes no file, so the announcement alone
    // must not count as success.
    toolchain(base_dir(), "print('PSX_BIOS_MODULE_PUBLISHED nothing')\n");
    std::string why;
    EXPECT_EQ(acquire(dump, &why), nullptr);
    EXPECT_EQ(why, "builder reported success but wrote no module");
    ASSERT_FALSE(progress.steps.empty());
    // The ready step is reported although acquire fails, so the outcome has to be read from the
    // return value, not from the progress.
    EXPECT_EQ(progress.steps.back(), std::make_pair(1.0f, std::string("BIOS backend ready.")));

    // The script starts a process of its own that inherits its output. Stopping the script alone
    // would leave that output open for up to 60 seconds, and a reader waiting for its end would
    // hang as long.
    toolchain(base_dir(), "import subprocess, time\n"
                          "subprocess.Popen(['sleep', '60'])\n"
                          "print('dump: waiting', flush=True)\n"
                          "time.sleep(60)\n");
    psx_bios_module_set_build_time_limit(1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(acquire(dump, &why), nullptr);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(why, "bios_module_build.py did not finish within 1 seconds and was stopped");
    // 30 seconds lie far above the limit of 1 and well below the sleeps of 60, so a slow machine
    // passes and a build that is waited for does not.
    EXPECT_LT(took, std::chrono::seconds(30)) << "the build and what it started are stopped, not waited for";
}

TEST_F(BiosModule, ABuiltModuleIsTrustedLoadedCachedAndRegisteredOnce)
{
    const std::string dump = known_dump();
    // Checked first, so that a missing test library isn't mistaken for a failed build.
    ASSERT_TRUE(fs::exists(fixture("good")));
    // This script stands in for a real build by copying a finished library to the --out path. It
    // adds an x to runs each time, which counts the builds; the test relies on starting without
    // that file and without a cached module.
    toolchain(base_dir(), "import shutil, sys\n"
                          "open('runs', 'a').write('x')\n"
                          "out = sys.argv[sys.argv.index('--out') + 1]\n"
                          "shutil.copyfile('" + fixture("good") + "', out)\n"
                          "print('PSX_BIOS_MODULE_PUBLISHED ' + out)\n");
    std::string why;
    const BiosBackend *b = acquire(dump, &why);
    ASSERT_NE(b, nullptr) << why;
    EXPECT_STREQ(b->image->name, "SCPH-1001");
    EXPECT_EQ(b->image->built_in, 0u);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    // The registry has to hold the same object that acquire returned, not a second one.
    EXPECT_EQ(psx_bios_find("SCPH-1001"), b);
    EXPECT_EQ(std::string(psx_bios_module_last_message()),
              "loaded " + cache_path_of_first_image() + " (SCPH-1001, CRC 37157331)");
    // The test publishes nothing itself, so the one entry on the list comes from acquire.
    EXPECT_EQ(psx_trusted_library_count(), 1u) << "the runtime trusted the module its own build made";
    EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), base_dir().c_str()), 1);
    EXPECT_EQ(acquire(dump, &why), b) << "the registered backend answers a second time";
    // Still a single x after two calls: the second one started no build.
    EXPECT_EQ(read_file("runs"), "x");
}

TEST_F(BiosModule, ACachedModuleLoadsWithoutTheToolchain)
{
    const std::string dump = known_dump();
    fs::create_directories(fs::path(cache_path_of_first_image()).parent_path());
    fs::copy_file(fixture("good"), cache_path_of_first_image());
    // Has to follow the copy, because a file changed after it was put on the list is refused.
    ASSERT_EQ(psx_trusted_library_publish(cache_path_of_first_image().c_str()), 1);
    std::string why;
    const BiosBackend *b = acquire(dump, &why);
    ASSERT_NE(b, nullptr) << why;
    EXPECT_TRUE(progress.steps.empty()) << "nothing was built";
    char error[64];
    // The registered backend also comes back when the third argument is 0.
    EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), base_dir().c_str(), 0, error, sizeof error), b);
}

TEST_F(BiosModule, ARejectedCachedModuleIsDeletedAndRebuilt)
{
    const std::string dump = known_dump();
    // The rebuild fails on purpose. No new file then takes the place of the rejected one, so its
    // deletion can be checked.
    toolchain(base_dir(), "import sys\nsys.exit(3)\n");
    const fs::path cached = cache_path_of_first_image();
    fs::create_directories(cached.parent_path());
    struct Case {
        const char *library;
        // publish puts the copy on the trusted list and tamper changes it afterwards. The two rows
        // with the good library differ only here: one was never listed, the other no longer
        // matches its entry, and both get the same message.
        bool publish, tamper;
        std::string reason;
    } cases[] = {
        {"other_hash", true, false, "codegen hash 12345678 != host 0bea7895"},
        {"old_abi", true, false, "ABI tag 00020001 != host 00020002"},
        {"other_emitter", true, false, other_emitter_reason(kOtherEmitter)},
        {"no_emitter", true, false, other_emitter_reason(0)},
        {"good", false, false, "not on the trusted-library list (changed since this runtime built it)"},
        {"good", true, true, "not on the trusted-library list (changed since this runtime built it)"},
    };
    for (const Case &c : cases) {
        // The fixture is copied anew for each row, as the previous round deleted the cached file.
        fs::copy_file(fixture(c.library), cached, fs::copy_options::overwrite_existing);
        if (c.publish) {
            ASSERT_EQ(psx_trusted_library_publish(cached.c_str()), 1);
        }
        // One more byte at the end is enough to make the file differ from the one that was listed.
        if (c.tamper) std::ofstream(cached, std::ios::binary | std::ios::app) << "x";
        // The reason for the rejection goes to standard output, while the error text holds the
        // result of the failed rebuild, so both are checked.
        testing::internal::CaptureStdout();
        std::string why;
        EXPECT_EQ(acquire(dump, &why), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("psx_bios_module: cached module " + cached.string() + " rejected: " + c.reason +
                           " (rebuilding)\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(why, "bios_module_build.py exited 3 (see log above)") << c.library;
        EXPECT_FALSE(fs::exists(cached)) << c.library;
    }

    // A build whose module the loader refuses.
    toolchain(base_dir(), "import shutil, sys\n"
                          "shutil.copyfile('" + fixture("old_abi") + "', sys.argv[sys.argv.index('--out') + 1])\n");
    std::string why;
    EXPECT_EQ(acquire(dump, &why), nullptr);
    // A module that was just built is not built again: the loader's reason comes back to the
    // caller behind a prefix of its own.
    EXPECT_EQ(why, "freshly built module rejected: ABI tag 00020001 != host 00020002");
}

// A module in the cache that another recompiler built (or one from before modules named their
// emitter) is not loaded: it is deleted, built again by this build's toolchain, and the new module
// loads.
class BiosModuleOfAnotherEmitter : public BiosModule, public ::testing::WithParamInterface<bool> {};

TEST_P(BiosModuleOfAnotherEmitter, IsBuiltAgain)
{
    // Chooses between a module that names a different emitter and one without the export, which is
    // reported as emitter 0.
    const bool named = GetParam();
    const std::string dump = known_dump();
    toolchain(base_dir(), "import shutil, sys\n"
                          "open('runs', 'a').write('x')\n"
                          "shutil.copyfile('" + fixture("good") + "', sys.argv[sys.argv.index('--out') + 1])\n");
    const fs::path cached = cache_path_of_first_image();
    fs::create_directories(cached.parent_path());
    fs::copy_file(fixture(named ? "other_emitter" : "no_emitter"), cached);
    // The old module is put on the trusted list so that its emitter is what gets it rejected, not
    // a missing entry.
    ASSERT_EQ(psx_trusted_library_publish(cached.c_str()), 1);
    testing::internal::CaptureStdout();
    std::string why;
    const BiosBackend *b = acquire(dump, &why);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << why << out;
    EXPECT_NE(out.find("psx_bios_module: cached module " + cached.string() + " rejected: " +
                       other_emitter_reason(named ? kOtherEmitter : 0u) + " (rebuilding)\n"),
              std::string::npos)
        << out;
    // Compares the whole contents, which shows that the old file was replaced, not just that some
    // module loaded.
    EXPECT_EQ(read_file(cached), read_file(fixture("good"))) << "the module in the cache is the one built now";
    EXPECT_EQ(read_file("runs"), "x");
}

INSTANTIATE_TEST_SUITE_P(Modules, BiosModuleOfAnotherEmitter, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             // The two values become readable test names in place of plain
                             // numbers.
                             return info.param ? "NamingAnotherEmitter" : "NamingNone";
                         });

TEST_F(BiosModule, TheLoaderChecksTheLibrariesExportsAndAnswers)
{
    struct Case {
        const char *library;
        std::string reason;
    } cases[] = {
        {"no_init", "not a BIOS module (exports missing)"},
        {"refuses", "module init refused the callback tables"},
        {"no_dispatch", "module descriptor incomplete"},
        {"old_abi", "ABI tag 00020001 != host 00020002"},
        {"other_hash", "codegen hash 12345678 != host 0bea7895"},
        {"other_emitter", other_emitter_reason(kOtherEmitter)},
        {"no_emitter", other_emitter_reason(0)},
    };
    for (const Case &c : cases) {
        // The library has to be on the trusted list first, or the loader's trust check could
        // answer in place of the check that the row is about.
        ASSERT_EQ(psx_trusted_library_publish(fixture(c.library).c_str()), 1) << c.library;
        char error[256] = "";
        // Loads the file directly, with no cache or build around it, so the reason arrives without
        // a prefix.
        EXPECT_EQ(psx_bios_module_load(fixture(c.library).c_str(), error, sizeof error), nullptr) << c.library;
        EXPECT_EQ(std::string(error), c.reason);
    }
    char error[256] = "";
    EXPECT_EQ(psx_bios_module_load("missing.so", error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file missing");
    // The one entry comes from SetUp, so none of the refused modules was left in the registry.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u) << "only the compiled-in backend is registered";

    // Starts out zeroed, so the size and the pointers checked below can only come from the fill
    // call.
    BiosModuleCallbacks cb{};
    psx_bios_module_fill_callbacks(&cb);
    EXPECT_EQ(cb.size, 192u);
    EXPECT_NE(cb.ram_mask, nullptr);
    EXPECT_NE(cb.dirty_ram_dispatch, nullptr);
    EXPECT_NE(cb.mod_dispatch_guest_function, nullptr);
}

} // namespace
