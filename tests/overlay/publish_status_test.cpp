// Published libraries handed to the loader (the path check, prepare and commit, a publication
// loaded twice, loading frozen), the pre-warm selection, and the loader's status readers: the
// fingerprint log file, the hottest native entry, the native call ring and the candidate dumps.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "overlay/shard_cache.h"
#include "overlay/shard_loader.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using namespace srig;

class PublishTest : public ::testing::Test {
protected:
    CPUState cpu{};

    // Leaves the loader stopped: some tests must first put a library in the cache or set a
    // variable, and one checks the state before initialisation.
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        fixture_code_put();
    }
    // Libraries loaded so far, which is not the number of functions registered: one fixture
    // library registers two.
    uint32_t loads() const
    {
        uint32_t n = 0;
        overlay_loader_get_counters(&n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
        return n;
    }
    // Calls a guest function through the loader: the argument goes in register 4 (a0), the return
    // address in register 31 (ra), and the function's answer comes back in cpu.gpr[2] (v0). The
    // result is 1 when native code took the call.
    int dispatch(uint32_t address, uint32_t a0 = 1)
    {
        cpu.gpr[4] = a0;
        cpu.gpr[31] = 0x80030000u;
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, address);
    }
};

struct PathCase {
    const char *what;
    const char *path; // relative to the test's folder
    bool valid;
};
// Lets GoogleTest show the case's name in its messages instead of the struct's raw bytes.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.what; }

class PublishedPaths : public PublishTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PublishedPaths, MustLieInsideTheCacheAndNameAShardLibrary)
{
    const PathCase &c = GetParam();
    // Needed first, since an inactive loader accepts no path at all and the valid cases would
    // fail.
    init_loader();
    for (const char *dir : {"cache", "cache2", "cache/sub"}) fs::create_directories(dir);
    // The path is made absolute but its ".." parts are not resolved here, so the check under test
    // has to deal with them itself.
    const fs::path p = fs::absolute(c.path);
    // The file must exist for fs::canonical below. Its text is no library, yet the valid cases
    // pass, so the verdict rests on place and name rather than content.
    write_text(p, "not a library");
    char canonical[OVERLAY_PATH_CAP];
    EXPECT_EQ(published_path_valid(p.c_str(), canonical), c.valid ? 1 : 0) << p;
    if (c.valid) {
        EXPECT_EQ(canonical, fs::canonical(p).string());
    }
}

// "cache2" begins with the same letters as the root, so a bare prefix comparison would wrongly
// accept it. "cache/sub/../../" starts inside the root but resolves to the folder above it. The
// names given by `what` become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishedPaths,
    ::testing::Values(PathCase{"RightBelowTheRoot", "cache/00012000_00000001.so", true},
                      PathCase{"DeeperInTheRoot", "cache/sub/00012000_0000000A.so", true},
                      PathCase{"PairedName", "cache/sub/00012000_00000001_00000002.so", true},
                      PathCase{"DotDotOutOfTheRoot", "cache/sub/../../00012000_00000001.so", false},
                      PathCase{"OneFolderAboveTheRoot", "00012000_00000001.so", false},
                      PathCase{"FolderThatMerelyBeginsLikeTheRoot", "cache2/00012000_00000001.so", false},
                      PathCase{"ForeignName", "cache/libevil.so", false},
                      PathCase{"ManifestNotLibrary", "cache/00012000_00000001.ranges", false}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.what); });

TEST_F(PublishTest, NothingIsValidWhileTheLoaderIsNotActive)
{
    // Location, name and manifest are the same as in the tests that succeed, which leaves the
    // missing init_loader() as the reason for the refusal.
    const fs::path p = install(fixture("good"), tag_dir(), "00012000_00000001.so", fixture_manifest());
    char canonical[OVERLAY_PATH_CAP];
    EXPECT_EQ(published_path_valid(p.c_str(), canonical), 0);
    EXPECT_EQ(overlay_loader_prepare_published(p.c_str()), nullptr);
}

TEST_F(PublishTest, APublicationIsRegisteredOnceAndItsCodeRunsNatively)
{
    // Initialising before the library is installed keeps the start-up scan from finding it, so
    // whatever is registered later came through prepare and commit.
    init_loader();
    const fs::path p = install(fixture("good"), tag_dir(), "00012000_00000001.so", fixture_manifest());
    PreparedShard *first = overlay_loader_prepare_published(p.c_str());
    // Both are prepared before either is committed, so the second commit has to notice by itself
    // that the library is already loaded.
    PreparedShard *again = overlay_loader_prepare_published(p.c_str());
    ASSERT_TRUE(first && again);
    EXPECT_EQ(overlay_loader_registered_count(), 0u) << "preparing registers nothing";
    EXPECT_GT(overlay_loader_commit_published(first), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 2u);
    EXPECT_EQ(overlay_loader_commit_published(again), 0) << "already loaded: released, not registered twice";
    EXPECT_EQ(overlay_loader_registered_count(), 2u);
    EXPECT_EQ(loads(), 1u);
    // The fixture's function adds one to its argument: 41 goes in, 42 comes out.
    ASSERT_EQ(dispatch(0x80012340u, 41), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);
}

TEST_F(PublishTest, WhileLoadingIsFrozenACommitRegistersNothing)
{
    init_loader();
    const fs::path p = install(fixture("good"), tag_dir(), "00012000_00000001.so", fixture_manifest());
    PreparedShard *prepared = overlay_loader_prepare_published(p.c_str());
    ASSERT_NE(prepared, nullptr);
    // The freeze begins after preparation, so it is the commit that must honour it.
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_commit_published(prepared), 0);
    overlay_loader_set_load_freeze(0);
    // Read after the freeze is lifted: the refused commit was dropped, not kept for later.
    EXPECT_EQ(overlay_loader_registered_count(), 0u);
    EXPECT_EQ(loads(), 0u);
}

// ---- Pre-warming -------------------------------------------------------------------------------------

// The manifest of the fixture library with `functions` entries (the fixture's own two first).
std::string manifest_of(int functions)
{
    std::string extra;
    // Each extra entry is an F line with its address, 4 bytes after the previous one, and an R
    // line with the fixture's code range. With 9 functions, i runs from 2 to 8 and adds 80012408
    // to 80012420; with 2 it adds none.
    for (int i = 2; i < functions; i++) extra += "F " + hex8(0x80012400u + uint32_t(i) * 4) + " 00000000\nR 80012000 00000800\n";
    return extra + fixture_manifest();
}

struct WarmCase {
    const char *what;
    const char *name;
    int functions;
    const char *env; // PSX_OVERLAY_IMAGE_WARM (null: unset)
    int queued;
};
void PrintTo(const WarmCase &c, std::ostream *os) { *os << c.what; }

class PreWarming : public PublishTest, public ::testing::WithParamInterface<WarmCase> {};

TEST_P(PreWarming, QueuesSmallLibrariesOfTheTitlesTextRegion)
{
    VTEST_IN_OWN_PROCESS();
    const WarmCase &c = GetParam();
    // Both the variable and the library must be in place before init_loader(), which does the
    // queueing.
    if (c.env) setenv("PSX_OVERLAY_IMAGE_WARM", c.env, 1);
    install(fixture("good"), tag_dir(), c.name, manifest_of(c.functions));
    init_loader();
    // The warm thread waits five seconds before it loads anything: what was queued is still pending.
    EXPECT_EQ(g_overlay_image_warm_pending, c.queued);
    EXPECT_EQ(g_overlay_image_warm_loaded, 0);
}

// Each case that queues nothing differs from "Queued" in one point. The entry limit lies between 8
// and 9, and the region is the first number in the library's name. Unset and "1" leave warming on;
// "n" and "0" turn it off.
INSTANTIATE_TEST_SUITE_P(Cases, PreWarming,
                         ::testing::Values(WarmCase{"Queued", "00010000_00000001.so", 2, nullptr, 1},
                                           WarmCase{"EightEntries", "00010000_00000001.so", 8, "1", 1},
                                           WarmCase{"NineEntries", "00010000_00000001.so", 9, nullptr, 0},
                                           WarmCase{"OtherRegion", "00012000_00000001.so", 2, nullptr, 0},
                                           WarmCase{"SwitchedOff", "00010000_00000001.so", 2, "n", 0},
                                           WarmCase{"SwitchedOffByZero", "00010000_00000001.so", 2, "0", 0}),
                         [](const ::testing::TestParamInfo<WarmCase> &info) { return std::string(info.param.what); });

// ---- Status --------------------------------------------------------------------------------------------

TEST_F(PublishTest, TheFingerprintFileHoldsTheNewestRecordsOldestFirst)
{
    // Must come before the loop below, while the log is still empty. An empty log is written as an
    // empty array and counts as 0 records.
    EXPECT_EQ(overlay_loader_write_fp_file("empty.json"), 0u);
    EXPECT_EQ(read_text("empty.json"), "[]\n");

    OverlayRegsSnap before{};
    // More records than the log's 65,536 places, so the oldest ones are overwritten. Register 4
    // holds i before the call, which makes each record recognisable, and the native flag is set on
    // odd i.
    for (uint32_t i = 0; i < 70000; i++) {
        before.gpr[4] = i;
        cpu.gpr[2] = i + 1;
        overlay_fp_log(0x80012340u, &before, &cpu, int(i & 1));
    }
    ASSERT_EQ(overlay_loader_write_fp_file("fp.json"), 65536u);
    const std::string text = read_text("fp.json");
    // The first record kept is number 70,000 - 65,536 = 4,464; the last is 69,999.
    EXPECT_EQ(text.find("[{\"seq\":4464,\"cycle\":"), 0u) << text.substr(0, 80);
    // The searches below start at the last record, so a match in an earlier one cannot satisfy
    // them. Its fifth input register is 69,999 = 0x1116F, and its number is odd, hence native 1.
    const size_t last = text.rfind("{\"seq\":");
    EXPECT_EQ(text.substr(last, 16), "{\"seq\":69999,\"cy");
    EXPECT_NE(text.find("\"addr\":\"0x00012340\"", last), std::string::npos) << "physical address";
    EXPECT_NE(text.find("\"native\":1,\"in_regs\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\","
                        "\"0x0001116F\"",
                        last),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "\"]}]\n");
    // Failure to open the file gives all ones, which keeps it distinct from the 0 of an empty log.
    EXPECT_EQ(overlay_loader_write_fp_file("no/such/folder/fp.json"), uint32_t(-1));
}

TEST_F(PublishTest, RegisterCrcCoversRegisters1To31HiAndLo)
{
    cpu.gpr[0] = 0xFFFFFFFFu; // not covered
    cpu.gpr[1] = 1;
    cpu.gpr[31] = 31;
    cpu.hi = 0x40;
    cpu.lo = 0x41;
    // Register n sits at index n - 1, so register 31 is words[30], followed by hi and lo: 33
    // words, 132 bytes. A set register 0 would change the CRC if it were included.
    uint32_t words[33] = {};
    words[0] = 1;
    words[30] = 31;
    words[31] = 0x40;
    words[32] = 0x41;
    EXPECT_EQ(overlay_regs_crc(&cpu), uint32_t(crc32(0, reinterpret_cast<const Bytef *>(words), sizeof words)));
}

TEST_F(PublishTest, TheHottestNativeEntryIsTakenOnce)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    install(fixture("good"), tag_dir(), "00012000_00000001.so", fixture_manifest());
    init_loader();
    char ring[4096];
    overlay_loader_dump_native_ring(ring, sizeof ring);
    EXPECT_NE(std::string(ring).find("\"recent\":[]}"), std::string::npos) << ring;
    for (int i = 0; i < 3; i++) ASSERT_EQ(dispatch(0x80012340u), 1);
    uint32_t entry = 0;
    uint64_t count = 0;
    EXPECT_EQ(overlay_loader_take_hot_native(&entry, &count), 3u);
    EXPECT_EQ(entry, 0x00012340u);
    EXPECT_EQ(count, 3u);
    // Taking the entry cleared its count, so a second take finds nothing and writes 0 to count.
    EXPECT_EQ(overlay_loader_take_hot_native(&entry, &count), 0u);
    EXPECT_EQ(count, 0u);
    overlay_loader_dump_native_ring(ring, sizeof ring);
    // Taking the hottest entry does not touch the ring: its total still shows the three calls.
    EXPECT_NE(std::string(ring).find("\"calls_total\":3,"), std::string::npos) << ring;
    EXPECT_NE(std::string(ring).find("\"recent\":[{\"addr\":\"0x00012340\""), std::string::npos) << ring;
}

TEST_F(PublishTest, CandidateDumpsShowTheLiveCrcAndWhetherItMatches)
{
    install(fixture("good"), tag_dir(), "00012000_00000001.so", fixture_manifest());
    init_loader();
    ASSERT_EQ(dispatch(0x80012340u), 1);
    char buf[8192];
    overlay_loader_dump_candidates(buf, sizeof buf);
    const std::string all = buf;
    // Covers the same 0x800 bytes from 0x80012000 as the manifest's range, so the stored and live
    // values must both equal it.
    const std::string crc = hex8(ram_crc(0x80012000u, 0x800));
    EXPECT_NE(all.find("{\"addr\":\"0x00012340\",\"state\":0,\"nranges\":1,\"crc\":\"0x" + crc + "\",\"live\":\"0x" + crc +
                       "\",\"match\":1,"),
              std::string::npos)
        << all;
    // Guest code changes under the candidate: the live CRC moves and no longer matches.
    poke_words(0x80012000u, {0});
    overlay_loader_dump_candidates_at(0x80012340u, buf, sizeof buf);
    const std::string one = buf;
    EXPECT_EQ(one.find("[{\"index\":"), 0u) << one;
    EXPECT_NE(one.find("\"seg\":\"0x80000000\""), std::string::npos) << one;
    // Computed afresh after the poke, so it is the CRC of the changed bytes.
    EXPECT_NE(one.find("\"live\":\"0x" + hex8(ram_crc(0x80012000u, 0x800)) + "\",\"match\":0,"), std::string::npos) << one;
    // 0x80012A00 lies past the range's end at 0x80012800, so no candidate is listed.
    overlay_loader_dump_candidates_at(0x80012900u + 0x100u, buf, sizeof buf);
    EXPECT_STREQ(buf, "[]");
    // An entry address with bit 1 set is never a candidate.
    EXPECT_EQ(overlay_loader_is_candidate(0x80012340u), 1);
    // MIPS instructions sit on 4-byte boundaries, so none can start here. The address checked just
    // before still counts as a candidate although its CRC no longer matches.
    EXPECT_EQ(overlay_loader_is_candidate(0x80012342u), 0);
}

} // namespace
