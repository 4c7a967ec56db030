// The shard cache: library names, the directory scans and the ABI sweep, the BIOS-resident mark,
// the tag mismatch warning and the backend resolution.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/trusted_libs.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_manifest.h"
#include "overlay/shard_loader.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/limited_child.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

#include <functional>
#include <sys/stat.h>

namespace {

using namespace srig;

TEST(ShardCacheNames, ParsesTheTwoShapesAndNothingElse)
{
    struct Row {
        const char *name;
        int ok;
        uint32_t region, crc;
    } rows[] = {
        {"8001a000_deadbeef.so", 1, 0x8001A000u, 0xDEADBEEFu},
        {"8001A000_DEADBEEF_0000ABCD.so", 1, 0x8001A000u, 0xDEADBEEFu},
        {"8001a000_deadbeef.SO", 0, 0, 0},
        {"8001a000_deadbeef.dll", 0, 0, 0},
        {"8001a00_0deadbeef.so", 0, 0, 0},   // the underscore at character 7
        {"8001a000_deadbeefx.so", 0, 0, 0},  // 21 characters
        {"8001a000_deadbeef_0000abc.so", 0, 0, 0},
        {"8001a000_deadbeeg.so", 0, 0, 0},
        {"8001a000-deadbeef.so", 0, 0, 0},
    };
    for (const Row &r : rows) {
        uint32_t region = 0, crc = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(r.name, &region, &crc), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(region, r.region) << r.name;
            EXPECT_EQ(crc, r.crc) << r.name;
        }
    }
    char name[32];
    ASSERT_EQ(psx_overlay_cache_name_format(0x00010000u, 0x0A0B0C0Du, name, sizeof name), 1);
    EXPECT_STREQ(name, "00010000_0a0b0c0d.so");
}

// A cache scan through the loader's initialisation, over the files a test put in place.
void init_loader()
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    overlay_loader_init(cache_root().c_str(), kGame, kConfigHash);
}

const std::string kManifest = "F 80012340 0\nR 80012000 800\n";

TEST(ShardCacheScan, IndexesEachLibraryOnceWithItsSegmentTierAndRegion)
{
    const fs::path good = fixture("good");
    install(good, tag_dir("gcc"), "8001a000_00000001.so", kManifest);
    install(good, tag_dir("gcc", "seg-kuseg"), "00012000_00000002.so", "S 0\nF 00012340 0\nR 80012000 800\n");
    install(good, tag_dir("gcc", "seg-kseg1"), "a0012000_00000003.so", "S A0000000\nF A0012340 0\nR 80012000 800\n");
    install(good, tag_dir("tcc"), "00010000_00000004.so", kManifest);
    write_text(tag_dir("gcc") / "notes.txt", "x");
    write_text(tag_dir("gcc") / "8001a000_0000000.so", "not a library name");
    init_loader();
    overlay_loader_rescan(); // a second scan adds nothing

    ASSERT_EQ(s_cache_idx_count, 4);
    struct Want {
        const char *file;
        uint32_t segment;
        int tier;
        uint32_t region;
    } want[] = {{"8001a000_00000001.so", 0x80000000u, 2, 0x8001A000u},
                {"00012000_00000002.so", 0x00000000u, 2, 0x00012000u},
                {"a0012000_00000003.so", 0xA0000000u, 2, 0xA0012000u},
                {"00010000_00000004.so", 0x80000000u, 1, 0x00010000u}};
    for (int i = 0; i < 4; i++) {
        const ShardCacheEntry &e = s_cache_idx[i];
        EXPECT_EQ(fs::path(e.path).filename(), want[i].file);
        EXPECT_EQ(e.segment, want[i].segment) << e.path;
        EXPECT_EQ(e.tier, want[i].tier) << e.path;
        EXPECT_EQ(e.region, want[i].region) << e.path;
        EXPECT_EQ(e.manifest_entries, 1) << e.path;
        EXPECT_EQ(e.lazy_entries, 1) << e.path;
    }
    // The segment test ignores case: "seg-KUSEG" reads as KUSEG.
    EXPECT_EQ(overlay_dir_segment("/c/seg-KUSEG/00012000_00000002.so"), 0x00000000u);
    EXPECT_EQ(overlay_dir_segment("/c/seg-kseg1/x.so"), 0xA0000000u);
    EXPECT_EQ(overlay_dir_segment("/c/seg-kseg2/x.so"), 0x80000000u);
    EXPECT_EQ(overlay_path_equal("/A/b\\c.so", "/a/B/C.so"), 1);
    EXPECT_EQ(overlay_path_equal("/a/b/c.so", "/a/b/c.so2"), 0);
}

TEST(ShardCacheScan, TheSweepDropsLibrariesOfAnotherAbiUntilTheyAreReplaced)
{
    const fs::path dir = tag_dir("gcc");
    install(fixture("old_abi"), dir, "00010000_00000001.so", kManifest);
    init_loader();
    EXPECT_EQ(s_cache_idx_count, 0);
    EXPECT_FALSE(fs::exists(dir / ".abi_0002001e.ok"));
    EXPECT_TRUE(fs::exists(dir / "00010000_00000001.so")) << "a rejected library stays on disk";
    EXPECT_STREQ(overlay_loader_last_msg(), ("abi preflight: rejected 1 stale DLL(s), kept 0 in " + dir.string()).c_str());

    install(fixture("good"), dir, "00010000_00000001.so", kManifest);
    overlay_loader_rescan();
    EXPECT_EQ(s_cache_idx_count, 1);
    EXPECT_TRUE(fs::exists(dir / ".abi_0002001e.ok"));
}

TEST(ShardCacheScan, BiosResidentMarkIsReadFromTheFirst255Bytes)
{
    const fs::path dir = tag_dir("gcc");
    const fs::path a = install(fixture("good"), dir, "00010000_00000001.so", kManifest);
    const fs::path b = install(fixture("good"), dir, "00010000_00000002.so", kManifest);
    write_text(fs::path(a).replace_extension(".resident"), "built: vandoriel bios resident shard v1\n");
    write_text(fs::path(b).replace_extension(".resident"), std::string(250, ' ') + "vandoriel bios resident shard v1");
    EXPECT_EQ(cache_path_is_bios_resident(a.c_str()), 1);
    EXPECT_EQ(cache_path_is_bios_resident(b.c_str()), 0);
    EXPECT_EQ(cache_path_is_bios_resident("x.dll"), 0);
}

TEST(ShardCacheScan, WarnsWhenShardsExistOnlyUnderAnotherTag)
{
    const fs::path other = cache_root() / kGame / "gcc" / "linux-x64" / "cg18_0bea7895_gc99999999_f2";
    write_text(other / "00010000_00000001.so", "x");
    init_loader();
    const std::string msg = overlay_loader_last_msg();
    EXPECT_EQ(msg.rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg18_0bea7895_gc12345678_f2 but shards "
                        "exist under gcc/cg18_0bea7895_gc99999999_f2.",
                        0),
              0u)
        << msg;
    EXPECT_EQ(msg.size(), 255u) << "the loader keeps 255 characters of a message";
}

TEST(ShardCacheScan, InventoryListsNothingForAnEmptyCache)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    init_loader();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "overlay cache scan: 0 shared library file(s) indexed [arch=linux-x64]\n");
}

TEST(ShardBackends, ResolvesRequestsAndTheEnvironmentOverride)
{
    VTEST_IN_OWN_PROCESS();
    struct Row {
        const char *requested;
        int gcc;
        const char *env;
        int want;
    } rows[] = {
        {"", 1, nullptr, 1},     {"", 0, nullptr, 3},        {"auto", 0, nullptr, 3}, {"gcc", 0, nullptr, 1},
        {"tcc", 1, nullptr, 3},  {"auto-no-gcc", 1, nullptr, 3}, {"gcc", 1, "tcc", 3},   {"tcc", 1, "auto", 1},
        {"tcc", 0, "auto", 3},   {"gcc", 1, "auto-no-gcc", 3},   {"tcc", 1, "clang", 3}, {nullptr, 0, "gcc", 1},
    };
    for (const Row &r : rows) {
        if (r.env) setenv("PSX_OVERLAY_BACKEND", r.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(r.requested, r.gcc), r.want)
            << (r.requested ? r.requested : "(none)") << " gcc=" << r.gcc << " env=" << (r.env ? r.env : "-");
        EXPECT_EQ(overlay_backend_active(), r.want);
    }
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(9), "auto");
}

} // namespace

namespace {

// FIFOs, devices and links where the cache and the trusted list hold files: each is passed over or
// refused at once (the cases run in a child with bounds, so a hang or a runaway read fails them).
TEST(ShardCacheHostileFiles, FifosAndLinksInTheCacheAndTheListNeitherHangNorLoad)
{
    using vtest::run_limited;
    const fs::path dir = tag_dir("gcc");
    const struct {
        const char *name;
        std::function<void()> make;
        std::function<std::string()> run;
        const char *expect;
    } cases[] = {
        {"a FIFO with a library's name, swept at start",
         [&] {
             fs::create_directories(dir);
             ASSERT_EQ(mkfifo((dir / "00010000_00000001.so").c_str(), 0600), 0);
         },
         [&] {
             init_loader();
             return "indexed " + std::to_string(s_cache_idx_count);
         },
         "indexed 0"},
        {"a FIFO as a library's .ranges manifest",
         [&] {
             fs::create_directories(dir);
             const fs::path lib = install(fixture("good"), dir, "00010000_00000001.so", kManifest);
             fs::remove(fs::path(lib).replace_extension(".ranges"));
             ASSERT_EQ(mkfifo(fs::path(lib).replace_extension(".ranges").c_str(), 0600), 0);
         },
         [&] {
             int count = -1;
             uint64_t pair = 0;
             int has_pair = 0;
             int32_t prov = 0;
             uint32_t seg = 0;
             ManifestEntry *m = parse_manifest((dir / "00010000_00000001.ranges").c_str(), &count, &pair, &has_pair,
                                               &prov, &seg, nullptr);
             std::free(m);
             return std::string(m ? "parsed" : "refused");
         },
         "refused"},
        {"a FIFO as a library's .resident mark",
         [&] {
             fs::create_directories(dir);
             ASSERT_EQ(mkfifo((dir / "00010000_00000001.resident").c_str(), 0600), 0);
         },
         [&] { return "resident " + std::to_string(cache_path_is_bios_resident((dir / "00010000_00000001.so").c_str())); },
         "resident 0"},
        {"a library that is a link out of the cache",
         [&] {
             fs::create_directories(dir);
             fs::copy_file(fixture("good"), "elsewhere.so");
             ASSERT_EQ(psx_trusted_library_publish("elsewhere.so"), 1); // trusted bytes, outside the cache
             fs::create_symlink(fs::absolute("elsewhere.so"), dir / "00010000_00000001.so");
             write_text(dir / "00010000_00000001.ranges", kManifest);
         },
         [&] {
             init_loader();
             return "indexed " + std::to_string(s_cache_idx_count);
         },
         "indexed 0"},
        {"the trusted list as a FIFO",
         [&] { ASSERT_EQ(mkfifo("trusted.txt", 0600), 0); },
         [&] { return "used " + std::to_string(psx_trusted_libraries_use_file("trusted.txt")); },
         "used 0"},
        {"the trusted list as a link to /dev/zero",
         [&] { fs::create_symlink("/dev/zero", "trusted.txt"); },
         [&] { return "used " + std::to_string(psx_trusted_libraries_use_file("trusted.txt")); },
         "used 0"},
    };
    for (const auto &c : cases) {
        std::error_code ec;
        fs::remove_all(cache_root(), ec);
        fs::remove("trusted.txt", ec);
        fs::remove("elsewhere.so", ec);
        c.make();
        const auto r = run_limited(c.run, uint64_t(1) << 30, 60);
        ASSERT_TRUE(r.finished) << c.name << ": " << r.describe();
        EXPECT_EQ(r.answer, c.expect) << c.name;
    }
}

} // namespace
