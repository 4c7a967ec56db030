// The modded disc view and the disc checks of a plan: sectors patched as they are delivered, data
// extents and CD-DA tracks appended by activation plug-ins, every refusal of those appends, the
// stock byte ranges of overlays read back from raw, cooked and CHD images, and derived discs built
// by the xdelta3 decoder into the cache. Images are made by the test from a few sectors.

#include "runtime_fixture.h"

#include "cdrom/disc_image.h"
#include "core/digest.h"
#include "tests/support/test_disc_builder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is handed to child processes so that they
// inherit the current environment.
extern char **environ;

namespace {

using namespace runtime_test;
namespace fs = std::filesystem;

const ModPatchTarget kRaw = ModPatchTarget::disc_raw;
const ModPatchTarget kUser = ModPatchTarget::disc_user;

// Goes through mod_hex_digest so that expected digests have the same text form as those the checks
// compare.
std::string sha(const Bytes &b)
{
    uint8_t d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    return mod_hex_digest(d);
}

// Runs a program with an argument vector; true when it exited with 0.
bool run(std::vector<std::string> args)
{
    // The pointers refer to the strings in args, which is taken by value, so they are writable and
    // stay valid until the child has been waited for.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // The argument vector of a spawned program must end in a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH. A program that cannot be started counts as a failure, which
    // lets callers report a missing tool.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waits for the child to end, since the files it writes are read right afterwards.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A raw Mode 2 Form 1 sector (2352 bytes) whose user data is all `fill`.
Bytes form1_sector(uint8_t fill, uint8_t mode = 2, uint8_t submode = 0x08)
{
    Bytes s(2352, 0);
    s[15] = mode;
    s[16] = s[20] = 0;
    // The subheader is stored twice, at 16 and at 20, so the submode goes into both copies. User
    // data then starts at 24.
    s[18] = s[22] = submode;
    std::memset(s.data() + 24, fill, 2048);
    return s;
}

// A cue sheet and its raw image of the given cooked sectors; answers the cue's path.
fs::path raw_image(const std::string &name, const Bytes &cooked)
{
    test_disc::write_file(name + ".bin", test_disc::wrap_mode2_form1(cooked));
    // The cue names the image without a folder, so both files have to sit together in the working
    // directory.
    test_disc::write_text(name + ".cue", "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return fs::absolute(name + ".cue");
}

// These tests work on the one runtime state behind mod_runtime_state(). Several fill it by hand
// instead of going through a plan, so what a test needs must be set in the test itself.
class DiscView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests register p.one again with other callbacks, so earlier registrations have to go.
        // The log is shared as well and would otherwise carry lines over.
        mod_clear_plugins_for_tests();
        log().clear();
    }
    // Runs `body` as the activation callback of plug-in "p.one" of package "pkg" with these resources.
    void while_activating(std::vector<ModResolution::Resource> resources, void (*body)())
    {
        ASSERT_TRUE(mod_register_activation_plugin("p.one", body));
        activate({plugin("p.one")}, std::move(resources));
    }
    // Runs a callback body on behalf of the plan's first plug-in with activation open.
    static void as_activating_plugin(const std::function<void()> &body)
    {
        RuntimeMods &s = mod_runtime_state();
        // The frame tells the mod calls which plug-in is running, and through it whose resources
        // they may use. The plan must already hold a plug-in, or at(0) throws.
        ModInvocationFrame frame(&s.plan.plugins.at(0), nullptr);
        s.activating = true;
        body();
        // Also reached when an ASSERT inside the body fails, since that returns from the body
        // alone.
        s.activating = false;
    }
};

struct PatchCase {
    const char *name;
    std::vector<ModResolution::Write> writes;
    std::vector<ModResolution::Overlay> overlays;
    bool raw;       // a raw read (else a cooked 2048-byte read)
    // Used for raw reads; a cooked buffer has no header to carry them.
    uint8_t mode, submode;
    // The complete list of differences in ascending order, so a stray change elsewhere in the
    // sector fails the case too.
    std::vector<std::pair<size_t, uint8_t>> changed; // bytes of the delivered buffer that differ
};

TEST_F(DiscView, SectorsArePatchedAsTheyAreDelivered)
{
    // Start of sector 3 in the two address spaces: 6144 when counting user data and 7056 when
    // counting raw bytes.
    const uint64_t user3 = 3 * 2048, raw3 = 3 * 2352;
    // User offset 100 lands at 24 + 100 = 124 in a raw buffer. The guard at 2046 covers two bytes
    // of sector 3 and two of sector 4, so neither sector alone can confirm it. The overlay
    // starting two bytes before sector 3 spends 1 and 2 on sector 2 and delivers 3 and 4 here.
    // Where the write sets bytes 30 and 31 and the overlay 31 and 32, byte 31 ends as 0x77. A
    // write with sparse fields ignores its whole bytes, the 9s.
    const std::vector<PatchCase> cases = {
        {"a disc_user write in a raw Form 1 read lands after the 24-byte header",
         {write(kUser, user3 + 100, {0x33}, {0x5A})}, {}, true, 2, 0x08, {{124, 0x5A}}},
        {"the same write in a cooked read", {write(kUser, user3 + 100, {0x33}, {0x5A})}, {}, false, 2, 0x08,
         {{100, 0x5A}}},
        {"a raw Mode 1 sector gets no user-data pass", {write(kUser, user3 + 100, {0x33}, {0x5A})}, {}, true, 1, 0x08,
         {}},
        {"nor does a Form 2 sector", {write(kUser, user3 + 100, {0x33}, {0x5A})}, {}, true, 2, 0x20, {}},
        {"an overlay wins over a write on the same byte",
         {write(kRaw, raw3 + 30, {0x33, 0x33}, {0x01, 0x02})}, {overlay(kRaw, raw3 + 31, {0x77, 0x78})}, true, 2, 0x08,
         {{30, 0x01}, {31, 0x77}, {32, 0x78}}},
        {"a write whose guard crosses into the next sector is applied in neither",
         {write(kUser, user3 + 2046, {0x33, 0x33, 0x33, 0x33}, {1, 2, 3, 4})}, {}, false, 2, 0x08, {}},
        {"an overlay from the sector before delivers its tail", {}, {overlay(kUser, user3 - 2, {1, 2, 3, 4})}, false,
         2, 0x08, {{0, 3}, {1, 4}}},
        {"sparse fields patch only their bytes",
         {write(kUser, user3 + 8, {0x33, 0x33, 0x33, 0x33}, {9, 9, 9, 9}, {{1, {0xF1}}, {3, {0xF3}}})}, {}, false, 2,
         0x08, {{9, 0xF1}, {11, 0xF3}}},
    };
    for (const PatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        ModResolution plan;
        plan.writes = c.writes;
        plan.overlays = c.overlays;
        install(plan);
        mod_runtime_enable_disc_patches();
        // The stock copy is kept apart from the buffer, which is patched in place, so the two can
        // be compared afterwards.
        const Bytes stock = c.raw ? form1_sector(0x33, c.mode, c.submode) : Bytes(2048, 0x33);
        Bytes buffer = stock;
        mod_runtime_patch_disc_sector(3, c.raw, buffer.data(), uint32_t(buffer.size()));
        std::vector<std::pair<size_t, uint8_t>> changed;
        for (size_t i = 0; i < buffer.size(); ++i)
            if (buffer[i] != stock[i]) changed.push_back({i, buffer[i]});
        EXPECT_EQ(changed, c.changed);
    }
}

TEST_F(DiscView, PlanInstallationIndexesEachRecordUnderTheSectorsItTouches)
{
    ModResolution plan;
    // Raw bytes 2000 to 4999 touch sectors 0, 1 and 2, whose boundaries lie at 2352 and 4704. The
    // 0 stored under each is the overlay's position in the plan.
    plan.overlays = {overlay(kRaw, 2000, Bytes(3000, 1)), overlay(kUser, 0, {})};
    // User offset 4096 is the first byte of sector 2. The executable write has no sector, so it
    // must not appear in either disc index.
    plan.writes = {write(kUser, 4096, {0, 0, 0}, {1, 1, 1}), write(ModPatchTarget::main_exe, 0x80010000, {0}, {1})};
    install(plan);
    const RuntimeMods &s = mod_runtime_state();
    EXPECT_EQ(s.raw_overlays_by_lba, (RuntimeMods::SectorIndex{{0, {0}}, {1, {0}}, {2, {0}}}));
    EXPECT_TRUE(s.user_overlays_by_lba.empty()) << "an empty overlay is not indexed";
    EXPECT_EQ(s.user_writes_by_lba, (RuntimeMods::SectorIndex{{2, {0}}}));
    EXPECT_TRUE(s.raw_writes_by_lba.empty());
}

// The CD-ROM path sees the stock disc until the disc patches are enabled; the first failed guard
// turns patching off for the rest of the session.
TEST_F(DiscView, AFailedGuardStopsAllFurtherPatching)
{
    ModResolution plan;
    // On a sector filled with 0x33 the first two guard bytes match and the third does not, which
    // is why the message names offset 102, not 100. The second write has a good guard and shows
    // whether patching is still on.
    plan.writes = {write(kUser, 3 * 2048 + 100, {0x33, 0x33, 0x44}, {1, 2, 3}),
                   write(kUser, 5 * 2048, {0x33}, {0x5A})};
    install(plan);
    Bytes sector(2048, 0x33);
    mod_runtime_patch_disc_sector(5, 0, sector.data(), 2048);
    EXPECT_EQ(sector[0], 0x33) << "not enabled yet";
    // This call patches without asking whether disc patches are enabled, while the CD-ROM call
    // above does ask.
    mod_runtime_patch_sector(5, 0, sector.data(), 2048);
    EXPECT_EQ(sector[0], 0x5A) << "the effective-file reader's step ignores the switch";

    mod_runtime_enable_disc_patches();
    Bytes raw = form1_sector(0x33);
    // Capturing has to start before the call that prints the rejection.
    testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(3, 1, raw.data(), 2352);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: disc mod plan f1 rejected at LBA 3+102 (expected-byte guard failed; disc overlay disabled)\n");
    // The two bytes whose guard matched are unchanged as well, so the whole guard is checked
    // before anything is written. The message gives the offset in user data although this read is
    // raw.
    EXPECT_EQ(raw, form1_sector(0x33));
    // Refilled because the direct call above left 0x5A in the first byte, which would fail the
    // guard for the wrong reason.
    sector.assign(2048, 0x33);
    mod_runtime_patch_disc_sector(5, 0, sector.data(), 2048);
    EXPECT_EQ(sector[0], 0x33);
}

// Builds sectors of 2336 bytes, the form in which extents are supplied: a raw sector without its
// 16 bytes of sync and header. The doubled subheader takes 8 bytes and the user data follows.
// Sector i is filled with 0xA0 + i, so a read shows which one it came from.
Bytes extent_sectors(uint32_t count)
{
    Bytes b(size_t(count) * 2336);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *s = b.data() + size_t(i) * 2336;
        s[0] = s[4] = 1;
        s[2] = s[6] = 0x08;
        std::memset(s + 8, int(0xA0 + i), 2048);
    }
    return b;
}

TEST_F(DiscView, AnAppendedExtentIsOneMoreDataTrackAfterTheDisc)
{
    // The disc has 20 sectors, so the first free address is 20.
    mod_runtime_state().disc_path = raw_image("stock", test_disc::numbered_cooked(20));
    while_activating({resource("ext", extent_sectors(3))}, [] {
        // The second append starts one sector into the resource, so the extents share a resource
        // sector. They occupy 20-21 and 22-23, and the disc then counts 24 sectors.
        for (uint64_t offset : {0, 2336}) {
            uint32_t start = 0;
            const int ok = psx_mod_append_disc_extent("ext", offset, 2, &start);
            log().push_back(std::to_string(ok) + "@" + std::to_string(start));
        }
    });
    EXPECT_EQ(log(), (std::vector<std::string>{"1@20", "1@22"}));
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u) << "invisible until enabled";
    EXPECT_EQ(mod_runtime_disc_sector_count(20), 20u);
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 20u);
    EXPECT_EQ(mod_runtime_disc_sector_count(20), 24u);

    Bytes raw(2352), cooked(2048);
    // Address 23 is one past the start of the second extent, which itself begins at resource
    // sector 1. That gives resource sector 2, filled with 0xA2.
    ASSERT_EQ(mod_runtime_read_disc_extent(23, 1, raw.data(), 2352), 1);
    const Bytes head(raw.begin(), raw.begin() + 16);
    // Twelve sync bytes, then minute, second and frame in BCD, then the mode. 23 + 150 is 173, or
    // 2 seconds of 75 frames and 23 frames over.
    EXPECT_EQ(head, Bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x23, 2}))
        << "LBA 23 + 150 is 00:02:23";
    EXPECT_EQ(raw[24], 0xA2) << "the third sector of the second extent is the resource's third sector";
    ASSERT_EQ(mod_runtime_read_disc_extent(20, 0, cooked.data(), 2048), 1);
    EXPECT_EQ(cooked, Bytes(2048, 0xA0));
    EXPECT_EQ(mod_runtime_read_disc_extent(24, 0, cooked.data(), 2048), 0) << "past the last extent";
    EXPECT_EQ(mod_runtime_read_disc_extent(19, 0, cooked.data(), 2048), 0) << "a stock sector";
    EXPECT_EQ(mod_runtime_read_disc_extent(20, 1, raw.data(), 2351), 0) << "a buffer too short";
}

TEST_F(DiscView, AnExtentSectorsHeaderCountsFromTwoSecondsIn)
{
    const Bytes sectors = extent_sectors(10);
    RuntimeMods &s = mod_runtime_state();
    s.initialized = true;
    // The record takes a start, a sector count and a pointer into sectors, which therefore has to
    // outlive the reads. Filling the state by hand allows a start far beyond any image the test
    // would want to build.
    s.disc_extents = {{200000, 10, sectors.data()}};
    s.extent_start_lba = 200000;
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_sector_count(200000), 200010u);
    Bytes raw(2352);
    ASSERT_EQ(mod_runtime_read_disc_extent(200000, 1, raw.data(), 2352), 1);
    // 200000 + 150 is 200150 frames, which is 2668 seconds and 50 frames, or 44:28:50. The BCD
    // bytes are thus 44 28 50, unlike the hex digits of the numbers themselves.
    EXPECT_EQ(Bytes(raw.begin() + 12, raw.begin() + 16), Bytes({0x44, 0x28, 0x50, 0x02}));
}

// The CD-ROM controller's disc image reader reaches the disc view through the machine's mod hooks
// table; with the table empty the disc reads as it stands on its image.
TEST_F(DiscView, TheDiscReaderReachesTheViewThroughTheMachineTableAndAnEmptyTableIsTheStockDisc)
{
    const Bytes sectors = extent_sectors(10);
    RuntimeMods &s = mod_runtime_state();
    s.initialized = true;
    s.disc_extents = {{200000, 10, sectors.data()}};
    s.extent_start_lba = 200000;
    mod_runtime_enable_disc_patches();

    Bytes raw(2352), cooked(2048, 0x5A);
    uint32_t stock = 7;
    EXPECT_EQ(psx_mod_disc_extent_start(), 200000u);
    EXPECT_EQ(psx_mod_disc_sector_count(200000), 200010u);
    EXPECT_EQ(psx_mod_read_disc_extent(200001, 0, cooked.data(), 2048), 1);
    // Sector 200001 is the second of the extent, hence 0xA1.
    EXPECT_EQ(cooked, Bytes(2048, 0xA1));

    // The table is global, so it has to be put back for the tests that follow.
    const PsxModHooks saved = g_psx_mod_hooks;
    g_psx_mod_hooks = PsxModHooks{};
    // Filled with a value that the extent does not contain, so a read that still got through would
    // show.
    cooked.assign(2048, 0x5A);
    // Starts with 3 and 1 so that the saved depth and finish, expected to be 0, show that the save
    // cleared them.
    ModEntryHookContext ctx{3, &s, nullptr, 1};
    // The initializers run in order while the table is empty, so the context save has happened
    // before the two rows that look at ctx. The results are stored here and compared after the
    // table is back.
    const struct {
        const char *what;
        uint64_t got, want;
    } empty[] = {
        {"extent start", psx_mod_disc_extent_start(), 0},
        {"sector count", psx_mod_disc_sector_count(200000), 200000},
        {"extent read", uint64_t(psx_mod_read_disc_extent(200001, 0, cooked.data(), 2048)), 0},
        {"audio tracks", uint64_t(psx_mod_cdda_track_count()), 0},
        {"audio track start", psx_mod_cdda_track_start(2), 0},
        {"audio read", uint64_t(psx_mod_read_cdda_sector(200001, raw.data(), 2352, &stock)), 0},
        {"texture bank", psx_mod_texture_packet_bank(0x80010000u, nullptr, 9), 0},
        {"entry hook active", uint64_t(psx_mod_function_entry_is_active()), 0},
        {"host output scope", uint64_t(psx_mod_host_output_active()), 0},
        {"guest function", uint64_t(psx_mod_call_guest_function(nullptr, 0x80001000u)), 0},
        {"context save", uint64_t(psx_mod_entry_context_save(&ctx)), 0},
        {"saved depth", uint64_t(ctx.depth), 0},
        {"saved finish", uint64_t(ctx.finish_requested), 0},
    };
    // These two return nothing. With an empty table they must simply come back, and the buffer
    // check below shows that no byte was patched.
    psx_mod_patch_disc_sector(200001, 0, cooked.data(), 2048);
    psx_mod_vblank();
    g_psx_mod_hooks = saved;
    for (const auto &e : empty) EXPECT_EQ(e.got, e.want) << e.what;
    EXPECT_EQ(cooked, Bytes(2048, 0x5A)) << "nothing read or patched";
    EXPECT_EQ(stock, 7u);
}

TEST_F(DiscView, AppendingAnExtentRefusesWhatItCannotAppend)
{
    mod_runtime_state().disc_path = raw_image("stock", test_disc::numbered_cooked(20));
    Bytes bad = extent_sectors(2);
    // Byte 5 belongs to the second subheader copy and pairs with byte 1, which is 0. The first
    // sector stays valid, so the check has to look beyond it.
    bad[2336 + 5] = 9; // the second sector's subheader copies differ
    activate({plugin("p.one")}, {resource("ext", extent_sectors(4)), resource("bad", bad)});
    // The resource ext is 4 * 2336 = 9344 bytes. Three sectors from offset 2337 would end at 9345,
    // one byte too far, and the offset 9345 already lies past the end, where size minus offset
    // would wrap if computed unsigned.
    const struct {
        const char *name;
        const char *resource;
        uint64_t offset;
        uint32_t count;
        bool activating, out;
    } cases[] = {
        {"no count", "ext", 0, 0, true, true},
        {"outside activation", "ext", 0, 1, false, true},
        {"no place for the start", "ext", 0, 1, true, false},
        {"an unknown resource", "nope", 0, 1, true, true},
        {"more sectors than the resource holds", "ext", 0, 5, true, true},
        {"an offset leaving too few", "ext", 2337, 3, true, true},
        {"an offset past the end", "ext", 4 * 2336 + 1, 1, true, true},
        {"a sector whose subheader copies differ", "bad", 0, 2, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Not zero, so that the check below proves a refused call clears the start.
        uint32_t start = 77;
        RuntimeMods &s = mod_runtime_state();
        // The frame is built here instead of through as_activating_plugin because one case must
        // run with activation closed.
        ModInvocationFrame frame(&s.plan.plugins.at(0), nullptr);
        s.activating = c.activating;
        EXPECT_EQ(psx_mod_append_disc_extent(c.resource, c.offset, c.count, c.out ? &start : nullptr), 0);
        s.activating = false;
        if (c.out) {
            EXPECT_EQ(start, 0u);
        }
        // A refusal must leave no extent behind, including when a good sector precedes the bad
        // one.
        EXPECT_TRUE(s.disc_extents.empty());
    }
    // No extent exists yet, so the start has to come from the length of the stock image, and
    // without the image there is no address to give.
    mod_runtime_state().disc_path = "missing.cue";
    as_activating_plugin([] {
        uint32_t start = 0;
        EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &start), 0) << "the image does not open";
    });
}

TEST_F(DiscView, ExtentsEndAtTheLastAddressableSector)
{
    const Bytes old = extent_sectors(5);
    activate({plugin("p.one")}, {resource("ext", extent_sectors(6))});
    RuntimeMods &s = mod_runtime_state();
    // The next extent starts where this one ends, at 449845. Six sectors would reach past address
    // 449849, which is 99:59:74 on the disc; five fill it exactly, so the limit is inclusive.
    s.disc_extents = {{449840, 5, old.data()}};
    s.extent_start_lba = 449840;
    as_activating_plugin([] {
        uint32_t start = 0;
        EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 6, &start), 0);
        EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 5, &start), 1);
        EXPECT_EQ(start, 449845u);
    });
}

// Whole 2352-byte sectors with one fill value apiece, counting up from first, so a read identifies
// its sector.
Bytes audio(uint32_t sectors, uint8_t first)
{
    Bytes b(size_t(sectors) * 2352);
    for (uint32_t i = 0; i < sectors; ++i) std::memset(b.data() + size_t(i) * 2352, first + i, 2352);
    return b;
}

TEST_F(DiscView, AppendedCddaTracksMakeAnAudioTableOfContents)
{
    activate({plugin("p.one")}, {resource("music", audio(3, 0x10))});
    as_activating_plugin([] {
        // An entry gives a resource, a byte offset, a sector count and a stock track number, which
        // stays 0 for resource audio. The second entry begins after two sectors and takes the
        // third.
        const PSXModCddaTrack tracks[2] = {{"music", 0, 2, 0}, {"music", 2 * 2352, 1, 0}};
        uint32_t starts[2], counts[2];
        ASSERT_EQ(psx_mod_append_cdda_tracks(tracks, 2, starts, counts), 1);
        // The data track is given the addresses below 150 here, so audio starts there and the
        // second track follows two sectors later.
        EXPECT_EQ(starts[0], 150u);
        EXPECT_EQ(starts[1], 152u);
        EXPECT_EQ(counts[0], 2u);
        EXPECT_EQ(counts[1], 1u);
    });
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0) << "invisible until enabled";
    mod_runtime_enable_disc_patches();
    // Track 1 is the data track, so two appended tracks make three and get the numbers 2 and 3.
    EXPECT_EQ(mod_runtime_cdda_track_count(), 3);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 153u) << "the lead-out";
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(3), 152u);
    // A number past the last track answers 0, the same value as the start of track 1, so callers
    // should check the count first.
    EXPECT_EQ(mod_runtime_cdda_track_start(4), 0u);

    Bytes sector(2352);
    uint32_t stock = 0;
    EXPECT_EQ(mod_runtime_read_cdda_sector(100, sector.data(), 2352, &stock), 0) << "the data track reads nothing";
    // One sector into track 2, which is the second sector of the resource.
    ASSERT_EQ(mod_runtime_read_cdda_sector(151, sector.data(), 2352, &stock), 1);
    EXPECT_EQ(sector, Bytes(2352, 0x11));
    ASSERT_EQ(mod_runtime_read_cdda_sector(152, sector.data(), 2352, &stock), 1);
    EXPECT_EQ(sector, Bytes(2352, 0x12));
    // The lead-out address itself is outside the last track.
    EXPECT_EQ(mod_runtime_read_cdda_sector(153, sector.data(), 2352, &stock), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(151, sector.data(), 2351, &stock), 0);
}

TEST_F(DiscView, AppendingCddaTracksIsAllOrNothing)
{
    // The image has a single data track. Stock track 1 is therefore not audio and stock track 2
    // does not exist, which the last two rows of the table need.
    mod_runtime_state().disc_path = raw_image("stock", test_disc::numbered_cooked(20));
    activate({plugin("p.one")}, {resource("music", audio(3, 0x10))});
    const PSXModCddaTrack ok = {"music", 0, 1, 0};
    const struct {
        const char *name;
        // Placed third, after two good tracks, so a refusal has to undo or hold back work already
        // accepted. In the row with offset 2352 and three sectors the resource has just two left.
        PSXModCddaTrack third;
    } cases[] = {
        {"a resource track naming a stock track too", {"music", 0, 1, 2}},
        {"a resource track of no sectors", {"music", 0, 0, 0}},
        {"more sectors than the resource holds", {"music", 2352, 3, 0}},
        {"an unknown resource", {"nope", 0, 1, 0}},
        {"a stock track with an offset", {nullptr, 4, 0, 1}},
        {"a stock track with a sector count", {nullptr, 0, 1, 1}},
        {"stock track 0", {nullptr, 0, 0, 0}},
        {"a stock track that is data", {nullptr, 0, 0, 1}},
        {"a stock track the disc does not have", {nullptr, 0, 0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PSXModCddaTrack tracks[3] = {ok, ok, c.third};
        // Filled with 7 so that clearing is visible in every slot, including those of the two good
        // tracks.
        uint32_t starts[3] = {7, 7, 7}, counts[3] = {7, 7, 7};
        as_activating_plugin([&] { EXPECT_EQ(psx_mod_append_cdda_tracks(tracks, 3, starts, counts), 0); });
        EXPECT_EQ(std::vector<uint32_t>(starts, starts + 3), std::vector<uint32_t>(3, 0));
        EXPECT_EQ(std::vector<uint32_t>(counts, counts + 3), std::vector<uint32_t>(3, 0));
        EXPECT_TRUE(mod_runtime_state().audio_tracks.empty());
    }
    uint32_t starts[99], counts[99];
    const PSXModCddaTrack many[99] = {};
    as_activating_plugin([&] {
        EXPECT_EQ(psx_mod_append_cdda_tracks(&ok, 0, starts, counts), 0);
        // Track numbers end at 99 on a CD and track 1 is the data track, so 99 more would not fit.
        EXPECT_EQ(psx_mod_append_cdda_tracks(many, 99, starts, counts), 0);
        EXPECT_EQ(psx_mod_append_cdda_tracks(&ok, 1, nullptr, counts), 0);
        EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 1, starts, counts), 0);
    });
    EXPECT_EQ(psx_mod_append_cdda_tracks(&ok, 1, starts, counts), 0) << "outside activation";

    // The last track must end by LBA 449849.
    const Bytes old = audio(1, 0);
    // Ends at 150 + 449696 = 449846. Three more sectors bring the end to 449849, which is
    // accepted; the second append would end at 449852 and is refused.
    mod_runtime_state().audio_tracks = {{150, 449696, 0, old.data()}};
    const PSXModCddaTrack three = {"music", 0, 3, 0};
    as_activating_plugin([&] { EXPECT_EQ(psx_mod_append_cdda_tracks(&three, 1, starts, counts), 1); });
    as_activating_plugin([&] { EXPECT_EQ(psx_mod_append_cdda_tracks(&three, 1, starts, counts), 0); });
}

TEST_F(DiscView, ResourceBytesAnswerOnlyForTheRunningPlugInsOwnResources)
{
    // Both packages have a resource called data, so the name alone does not decide which bytes are
    // returned.
    activate({plugin("p.one"), plugin("p.two", "other")},
             {resource("data", {1, 2, 3}), resource("data", {4, 5}, "other")});
    const uint8_t *bytes = nullptr;
    // Not zero, to show that a refused call resets the size.
    uint64_t size = 9;
    EXPECT_EQ(psx_mod_current_resource_bytes("data", &bytes, &size), 0) << "outside any callback";
    EXPECT_EQ(size, 0u);
    RuntimeMods &s = mod_runtime_state();
    {
        // Plug-in 1 belongs to the package other, so the answer must be its two bytes and not the
        // three of pkg. The frame ends with this block.
        ModInvocationFrame frame(&s.plan.plugins[1], nullptr);
        ASSERT_EQ(psx_mod_current_resource_bytes("data", &bytes, &size), 1);
        EXPECT_EQ(Bytes(bytes, bytes + size), Bytes({4, 5}));
        EXPECT_EQ(psx_mod_current_resource_bytes("", &bytes, &size), 0);
        EXPECT_EQ(psx_mod_current_resource_bytes(nullptr, &bytes, &size), 0);
        EXPECT_EQ(psx_mod_current_resource_bytes("data", nullptr, &size), 0);
    }
}

// ---- Stock overlay verification ----

class OverlayCheck : public ::testing::Test {
protected:
    // Two cooked sectors: sector k holds bytes (k * 2048 + i) * 7.
    Bytes cooked = [] {
        // Neighbouring bytes differ by 7, so a read shifted by the 24 bytes of a sector header
        // yields other bytes and fails the digest.
        Bytes b(4096);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7);
        return b;
    }();
    std::string check(const fs::path &image, ModResolution::Overlay o)
    {
        ModResolution plan;
        plan.overlays = {o};
        std::string error;
        // Folds success and failure into one string, so a case states its outcome in a single
        // comparison and a wrong message shows up in full.
        return mod_verify_stock_overlays(plan, image, error) ? "ok" : error;
    }
};

TEST_F(OverlayCheck, AUserRangeIsReadFromTheUserDataOfRawCookedAndChdImages)
{
    // Eight bytes from the end of the first sector and eight from the start of the second, so a
    // raw reader has to step over the header and trailer between them.
    const Bytes range(cooked.begin() + 2040, cooked.begin() + 2056);
    const fs::path cue = raw_image("raw", cooked);
    test_disc::write_file("cooked.iso", cooked);
    // Made from the same cue so that its content must agree with the raw image; -f replaces a file
    // from an earlier run.
    ASSERT_TRUE(run({"chdman", "createcd", "-f", "-i", cue.string(), "-o", "disc.chd"})) << "chdman is needed";
    for (const char *image : {"raw.cue", "raw.bin", "cooked.iso", "disc.chd"}) {
        SCOPED_TRACE(image);
        // The 16 zero bytes are the replacement and set the length of the range. The digest
        // describes the stock bytes that should be there now, so the line below uses the digest of
        // zeros as a wrong one.
        EXPECT_EQ(check(image, overlay(kUser, 2040, Bytes(16), sha(range))), "ok");
        EXPECT_EQ(check(image, overlay(kUser, 2040, Bytes(16), sha(Bytes(16)))), "pkg/main: stock overlay range checksum failed");
    }
    // A raw range is hashed straight from the file, headers and all.
    const Bytes file = test_disc::read_file("raw.bin");
    // Crosses the sector boundary at 2352 with 12 bytes before it and 8 after. The CHD must give
    // the same bytes, although it is not stored as a flat file.
    EXPECT_EQ(check("raw.bin", overlay(kRaw, 2340, Bytes(20), sha(Bytes(file.begin() + 2340, file.begin() + 2360)))), "ok");
    EXPECT_EQ(check("disc.chd", overlay(kRaw, 2340, Bytes(20), sha(Bytes(file.begin() + 2340, file.begin() + 2360)))), "ok");
}

TEST_F(OverlayCheck, ARangeMayEndAtTheEndOfTheImageButNotPastIt)
{
    raw_image("raw", cooked);
    test_disc::write_file("cooked.iso", cooked);
    const Bytes tail(cooked.end() - 10, cooked.end());
    for (const char *image : {"raw.cue", "cooked.iso"}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(check(image, overlay(kUser, 4086, Bytes(10), sha(tail))), "ok");
        // One byte more than the 4096 bytes of user data. The range is refused for its length,
        // before a digest comes into it.
        EXPECT_EQ(check(image, overlay(kUser, 4086, Bytes(11), sha(tail))), "overlay expected range exceeds stock image");
    }
    EXPECT_EQ(check("missing.iso", overlay(kUser, 0, Bytes(1), sha({0}))), "cannot open stock image range: missing.iso");
    EXPECT_EQ(check("missing.chd", overlay(kUser, 0, Bytes(1), sha({0}))),
              "cannot open stock CHD range: missing.chd: no such file");
    test_disc::write_text("empty.cue", "REM nothing\n");
    EXPECT_EQ(check("empty.cue", overlay(kUser, 0, Bytes(1), sha({0}))), "disc CUE has no source file: empty.cue");
    EXPECT_EQ(check("missing.iso", overlay(kUser, 0, Bytes(1))), "ok") << "an overlay naming no stock digest is not read";
}

// A stock CHD that is damaged or of another version is refused with the disc reader's reason,
// naming the file, before any of the range is read.
TEST_F(OverlayCheck, ADamagedStockCHDIsRefusedWithTheReadersReason)
{
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        // Runs both targets, so user and raw ranges must report the same reason for the same file.
        for (const ModPatchTarget target : {kUser, kRaw})
            EXPECT_EQ(check(c.name, overlay(target, 0, Bytes(1), sha({0}))),
                      std::string("cannot open stock CHD range: ") + c.name + ": " + c.reason);
    }
}

TEST(RawImagePath, ACueSheetNamesItsFirstFile)
{
    // The keyword may be in lower case and indented, and a line with an unclosed quote is passed
    // over for the next one. Relative names start from the cue's folder and are normalized, so
    // dir/../up.bin becomes up.bin, while an absolute name is kept.
    const struct {
        const char *cue;
        const char *file;
    } cases[] = {
        {"FILE \"Disc (USA) (Track 1).bin\" BINARY\n", "dir/Disc (USA) (Track 1).bin"},
        {"REM x\n\t  file plain.bin BINARY\nFILE \"second.bin\" BINARY\n", "dir/plain.bin"},
        {"FILE \"unclosed.bin BINARY\nFILE next.bin BINARY\n", "dir/next.bin"},
        {"FILE \"../up.bin\" BINARY\n", "up.bin"},
        {"FILE \"/abs/disc.bin\" BINARY\n", "/abs/disc.bin"},
    };
    for (const auto &c : cases) {
        test_disc::write_text("dir/disc.cue", c.cue);
        std::string error;
        EXPECT_EQ(mod_raw_image_path("dir/disc.cue", error), fs::path(c.file)) << c.cue;
        EXPECT_EQ(error, "");
    }
    std::string error;
    // A path that is not a cue is returned as given, even though no such file was made.
    EXPECT_EQ(mod_raw_image_path("dir/DISC.BIN", error), fs::path("dir/DISC.BIN"));
    EXPECT_EQ(mod_raw_image_path("dir/none.cue", error), fs::path());
    EXPECT_EQ(error, "cannot open disc CUE: dir/none.cue");
}

// ---- Derived discs ----

class DerivedDisc : public ::testing::Test {
protected:
    // Has the 64 characters of a plan fingerprint. It serves here as the name of the cached file.
    const std::string fp = std::string(63, 'c') + "d";
    Bytes stock = Bytes(5000, 0x42);
    // Longer than the stock image and changed at every 97th byte, so the decoder has to combine
    // copied and new data. A plain copy of the stock would not pass.
    Bytes target = [] {
        Bytes b(6000, 0x42);
        for (size_t i = 0; i < b.size(); i += 97) b[i] = uint8_t(i);
        return b;
    }();
    ModResolution::DerivedDisc disc;

    void SetUp() override
    {
        test_disc::write_file("stock.bin", stock);
        test_disc::write_file("target.bin", target);
        // The encoder writes its patch into this folder, so it has to exist first.
        fs::create_directories("exe/mods");
        ASSERT_TRUE(run({"xdelta3", "-e", "-f", "-s", "stock.bin", "target.bin", "exe/mods/patch.vcdiff"}))
            << "xdelta3 is needed";
        disc.patch = "exe/mods/patch.vcdiff";
        // Computed from the patch just made, so the tests do not depend on the exact bytes the
        // installed encoder emits.
        disc.patch_sha256 = sha(test_disc::read_file(disc.patch));
        disc.output_size = target.size();
        disc.output_sha256 = sha(target);
        disc.package = "pkg";
    }
    std::string provide(fs::path *out = nullptr)
    {
        fs::path path;
        std::string error;
        testing::internal::CaptureStdout();
        const bool ok = mod_provide_derived_disc(disc, fp, "exe/mods", "stock.bin", path, error);
        printed = testing::internal::GetCapturedStdout();
        // Handed out on failure too, so that a test can see what happened to the path.
        if (out) *out = path;
        return ok ? "ok" : error;
    }
    // Files left in the cache folder.
    std::vector<std::string> cache() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator("exe/mods/cache")) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order. A missing folder throws here, so callers check
        // for it where it may not have been created.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string printed;
};

TEST_F(DerivedDisc, IsBuiltVerifiedAndPublishedThenReusedByItsPlanFingerprint)
{
    // An override left in the environment would replace the decoder that the normal lookup finds.
    unsetenv("VANDORIEL_XDELTA3");
    fs::path path;
    ASSERT_EQ(provide(&path), "ok");
    EXPECT_EQ(path, fs::path("exe/mods/cache") / (fp + ".bin"));
    EXPECT_EQ(test_disc::read_file(path), target);
    EXPECT_EQ(printed, "vandoriel: building derived disc for pkg...\nvandoriel: cached derived disc " + path.string() + "\n");
    EXPECT_EQ(cache(), std::vector<std::string>{fp + ".bin"});

    // The name keys the content: a cached file of the right size is reused unread.
    test_disc::write_file(path, Bytes(target.size(), 0));
    ASSERT_EQ(provide(&path), "ok");
    // Silence confirms that no build was started.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(test_disc::read_file(path), Bytes(target.size(), 0));
}

TEST_F(DerivedDisc, EveryFailureSaysWhyAndLeavesNoTemporaryFile)
{
    const struct {
        const char *name;
        std::function<void(ModResolution::DerivedDisc &)> change;
        const char *decoder; // VANDORIEL_XDELTA3 ("" unset)
        std::string error;
    } cases[] = {
        {"a patch of another digest", [](ModResolution::DerivedDisc &d) { d.patch_sha256 = std::string(64, '0'); }, "",
         "pkg: derived-disc patch checksum failed"},
        {"an output of another size", [](ModResolution::DerivedDisc &d) { d.output_size += 1; }, "",
         "pkg: derived disc has the wrong output size"},
        {"an output of another digest", [](ModResolution::DerivedDisc &d) { d.output_sha256 = std::string(64, '0'); },
         "", "pkg: derived disc checksum failed"},
        {"a decoder that fails", [](ModResolution::DerivedDisc &) {}, "/bin/false",
         "trusted xdelta3 decoder failed with exit code 1"},
        {"a decoder that is not there", [](ModResolution::DerivedDisc &) {}, "/nonexistent/xdelta3",
         "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole loop, so each case has to work on the good description and
        // put it back afterwards.
        const ModResolution::DerivedDisc saved = disc;
        c.change(disc);
        // The variable stays set in the process, so every case either sets or removes it instead
        // of inheriting the previous one's decoder.
        if (*c.decoder) setenv("VANDORIEL_XDELTA3", c.decoder, 1);
        else unsetenv("VANDORIEL_XDELTA3");
        // Starts non-empty so that the check after the call proves a failure clears it.
        fs::path path = "untouched";
        EXPECT_EQ(provide(&path), c.error);
        EXPECT_EQ(path, fs::path());
        // A case may fail before the cache folder is made. Where the folder exists it must be
        // empty, which covers both temporary files and a rejected result under its final name.
        if (fs::exists("exe/mods/cache")) {
            EXPECT_EQ(cache(), std::vector<std::string>{});
        }
        disc = saved;
    }
    // An empty VANDORIEL_XDELTA3 falls back to the decoder beside the executable, then PATH's.
    setenv("VANDORIEL_XDELTA3", "", 1);
    EXPECT_EQ(provide(), "ok");
}

} // namespace
