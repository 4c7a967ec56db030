// The shard loader on hand-written fixture libraries (fixture_shard.c): loading on a dispatch miss,
// the checks a library must pass, validation against guest RAM, the gates of native execution and
// the loader's own bookkeeping around a call.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cycle_scale.h"
#include "core/io_window.h"
#include "core/psx_inline.h"
#include "overlay/shard_loader.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/machine.h"

namespace {

using namespace srig;

// Drives the shard loader through its public calls. A fixture-based test installs a library and
// its manifest in a cache directory, starts the loader, dispatches guest address 0x80012340, and
// reads the outcome from the return value, the guest registers, the counters and the last message.
// The order matters: the fixture code must be in guest RAM before a manifest is built, because the
// manifest takes its CRCs from that RAM. A library or manifest changed after start-up is followed
// by a rescan. The later tests need no library and check delay slots, the service table, cycle
// charges and interrupt check points directly.
class ShardLoaderTest : public ::testing::Test {
protected:
    CPUState cpu{};
    fs::path dir;
    // One name for all the tests, so a second install into the same directory replaces the first
    // library and its manifest.
    const std::string kName = "00010000_00000001.so";

    void SetUp() override
    {
        // The machine is booted before the fixture code is written, so the code is put into the
        // RAM of the booted machine and the manifest CRCs match it.
        vtest::boot_machine(&cpu);
        dir = tag_dir("gcc");
        fixture_code_put();
    }

    // The fixture's two functions with the CRCs of the code now in RAM.
    std::string manifest(const std::string &extra = "") { return fixture_manifest(extra); }

    void init() { init_loader(); }

    // Dispatches the fixture function with a0 and a1 set, and returns 1 when it ran natively or 0
    // when the code is left to the interpreter. v0 and pc are cleared first, so what a test reads
    // afterwards comes from this call: call(41) leaves v0 = 42 after a native run, and v0 = 0
    // after a refusal.
    int call(uint32_t a0, uint32_t a1 = 0)
    {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[2] = 0;
        // The fixture copies ra to pc as its last step, so pc = 0x80030000 after the call shows
        // that the function ran to its end.
        cpu.gpr[31] = 0x80030000u;
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, 0x80012340u);
    }

    // Native runs are the fourth output of the counter call and interpreted ones, read by interp
    // below, the fifth. Both are uint64_t, so a change in the order of the outputs would still
    // compile and swap the two.
    uint64_t native() const
    {
        uint64_t n = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        return n;
    }
    uint64_t interp() const
    {
        uint64_t n = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        return n;
    }
};

TEST_F(ShardLoaderTest, LoadsTheLibraryOnTheFirstDispatchAndRunsItsFunction)
{
    const fs::path lib = install(fixture("good"), dir, kName, manifest());
    init();
    EXPECT_EQ(overlay_loader_is_candidate(0x80012340u), 1) << "known from the manifest before any load";
    // Two bytes past the entry: a candidate is an exact entry address, not an address somewhere
    // inside the function.
    EXPECT_EQ(overlay_loader_is_candidate(0x80012342u), 0);
    ASSERT_EQ(call(41), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.pc, 0x80030000u);
    // The two candidates are func_80012340 and func_80012900, which the fixture exports and the
    // manifest lists.
    EXPECT_STREQ(overlay_loader_last_msg(), ("loaded " + lib.string() + " -> 2 candidates (0 no-manifest)").c_str());
    EXPECT_EQ(overlay_loader_registered_count(), 2u);
    // Loading the library and asking for candidates add nothing to this counter; the single
    // dispatch does.
    EXPECT_EQ(native(), 1u);
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u) << "restored after the call";

    // The same entry in KSEG1 is another segment: this library serves KSEG0 only.
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA0012340u), 0);
    // An address in KSEG2 is never served.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xC0012340u), 0);
    // Neither of the two dispatches in other segments counted as a native run.
    EXPECT_EQ(native(), 1u);
}

// A library the loader must refuse, with the message it records. Each case starts from a cache that
// a first scan found clean (so the ABI sweep has passed), then changes the library or its manifest.
struct Refusal {
    const char *what;
    const char *library;  // fixture to put in place of the good one
    // The prefix and suffix go around the text of manifest(): a pair id line comes before the
    // entries, and an extra entry with its range comes after them.
    std::string manifest_prefix;
    std::string manifest_suffix;
    bool trust;           // publish the new bytes
    bool tamper;          // change the bytes after publishing them
    std::string message;  // %s = the library's path
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it, a failing case would be printed as raw bytes instead of by its description.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what; }

class ShardRefusals : public ShardLoaderTest, public ::testing::WithParamInterface<Refusal> {};

// The good library is indexed at start-up but not dispatched, so nothing is loaded yet when its
// replacement is put in place. The first dispatch after the rescan is therefore the one that meets
// the library under test.
TEST_P(ShardRefusals, RefusesTheLibraryAndLeavesTheCodeToTheInterpreter)
{
    const Refusal &r = GetParam();
    const fs::path lib = install(fixture("good"), dir, kName, manifest());
    init();
    install(fixture(r.library), dir, kName, r.manifest_prefix + manifest() + r.manifest_suffix, r.trust);
    // The byte is appended after the install, so everything before it is as published and the
    // refusal comes from the difference alone. The temporary stream closes at the end of the
    // statement, before the rescan.
    if (r.tamper) std::ofstream(lib, std::ios::binary | std::ios::app) << '\0';
    overlay_loader_rescan();

    // Read after the rescan, so the difference of one below belongs to the dispatch alone.
    const uint64_t interp_before = interp();
    EXPECT_EQ(call(41), 0) << r.what;
    // call() set v0 to 0; a native run would have left 42 there.
    EXPECT_EQ(cpu.gpr[2], 0u) << r.what;
    EXPECT_EQ(interp(), interp_before + 1) << r.what;
    EXPECT_EQ(overlay_loader_registered_count(), 0u) << r.what;
    std::string want = r.message;
    // Replaces the first %s with the path. A message in the table must contain it: without one,
    // find returns npos and replace throws std::out_of_range.
    want.replace(want.find("%s"), 2, lib.string());
    EXPECT_EQ(std::string(overlay_loader_last_msg()), want) << r.what;
    EXPECT_TRUE(fs::exists(lib)) << "no refusal deletes files";

    // The region loader marked the library failed and does not try it again.
    EXPECT_EQ(call(41), 0);
    // The message is unchanged after the second dispatch as well.
    EXPECT_EQ(std::string(overlay_loader_last_msg()), want) << r.what;
}

// Each row departs from an acceptable library in one respect. A library without the ABI export is
// reported with the value 0x0. The id 1123456789abcdef differs from the 0123456789abcdef used
// elsewhere in its top digit alone, so a comparison cut to 32 bits would see 89abcdef on both
// sides and let it pass. The missing function row adds an entry at 80012800 with its own range,
// and the whole library is refused, including the two functions it does export.
INSTANTIATE_TEST_SUITE_P(
    Table, ShardRefusals,
    ::testing::Values(
        Refusal{"another ABI", "old_abi", "", "", true, false,
                "ABI/flavor mismatch in %s: dll=0x2001D runtime=0x2001E \xE2\x80\x94 rejecting without pathname deletion"},
        Refusal{"no ABI export", "no_abi", "", "", true, false,
                "ABI/flavor mismatch in %s: dll=0x0 runtime=0x2001E \xE2\x80\x94 rejecting without pathname deletion"},
        Refusal{"a pair id in the manifest only", "good", "P 0123456789abcdef\n", "", true, false,
                "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        Refusal{"a pair id in the library only", "paired", "", "", true, false,
                "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        Refusal{"pair ids differing in the upper half", "paired", "P 1123456789abcdef\n", "", true, false,
                "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        Refusal{"a manifest entry the library lacks", "good", "", "F 80012800 0\nR 80012800 00000010\n", true, false,
                "manifest/export mismatch in %s: missing func_80012800 -- rejecting whole DLL"},
        Refusal{"no cycle flush export", "no_flush", "", "", true, false, "no ABI-v11 cycle flush export in %s"},
        Refusal{"bytes never published", "paired", "P 0123456789abcdef\n", "", false, false,
                "LoadLibrary(%s) failed: 13"},
        Refusal{"bytes changed after publishing", "good", "", "", true, true, "LoadLibrary(%s) failed: 13"}));

TEST_F(ShardLoaderTest, AManifestNamingAnotherSegmentIsLeftToTheInterpreter)
{
    // The manifest agrees with itself: segment 0, an entry in segment 0, and a range in KSEG0
    // form. What it disagrees with is the segment of the directory it lies in.
    const fs::path lib = install(fixture("good"), dir, kName, "S 0\nF 00012340 0\nR 80012000 800\n");
    init();
    // The message is there before any dispatch, so the scan at start-up is what rejects the
    // manifest.
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "manifest " + fs::path(lib).replace_extension(".ranges").string() +
                  " names segment 0x00000000, its directory 0x80000000 -- left to the interpreter");
    EXPECT_EQ(overlay_loader_is_candidate(0x00012340u), 0);
    EXPECT_EQ(call(41), 0);
}

// A library whose manifest another recompiler wrote, or one from before manifests named their
// emitter, is neither indexed by the scan nor loaded when published; its code runs in the
// interpreter. Built again over it, with this build's emitter line, it loads and runs natively.
class OtherEmitter : public ShardLoaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherEmitter, LeavesTheLibraryToTheInterpreterUntilItIsBuiltAgain)
{
    const bool named = GetParam();
    // Flipping one bit gives an identity that differs from this build's, whatever that value is.
    const uint32_t other = psx_emitter_identity() ^ 0x80000000u;
    const fs::path lib = install(fixture("good"), dir, kName, emitter_line(other) + manifest());
    const fs::path ranges = fs::path(lib).replace_extension(".ranges");
    // Written over the manifest that install made: a comment line but no emitter line, followed by
    // the same entries.
    if (!named) write_text(ranges, "# Range manifest written by an older build.\n" + manifest());
    char identities[64];
    // A manifest without an emitter is reported as 00000000. The text takes 8 + 15 + 8 = 31
    // characters and a terminator, which fits the 64 bytes.
    std::snprintf(identities, sizeof identities, "%08x, this build's %08x", named ? other : 0u, psx_emitter_identity());
    const std::string refused = "manifest " + ranges.string() + " is another recompiler's (emitter " + identities +
                                ") -- DLL left to interpreter until built again";
    init();
    EXPECT_EQ(std::string(overlay_loader_last_msg()), refused);
    EXPECT_EQ(overlay_loader_is_candidate(0x80012340u), 0) << "not indexed";
    EXPECT_EQ(call(41), 0);
    EXPECT_EQ(cpu.gpr[2], 0u);

    // Published, it is not loaded either.
    PreparedShard *published = overlay_loader_prepare_published(lib.c_str());
    // Preparing still hands back an object for a refused library; the refusal shows in the commit,
    // which answers 0. The check is an ASSERT because the pointer goes straight into the commit.
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(published), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), refused);
    EXPECT_EQ(overlay_loader_registered_count(), 0u);

    // Built again: the manifest as this build's recompiler writes it.
    write_text(ranges, emitter_line() + manifest());
    overlay_loader_rescan();
    ASSERT_EQ(call(41), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(native(), 1u);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the two cases are
// spelled as single words.
INSTANTIATE_TEST_SUITE_P(Manifests, OtherEmitter, ::testing::Bool(), [](const testing::TestParamInfo<bool> &info) {
    return info.param ? "NamingAnotherEmitter" : "NamingNone";
});

TEST_F(ShardLoaderTest, ExportsWithoutAManifestEntryRegisterNothing)
{
    // The manifest lists one entry, with the CRC of the 0x800 bytes from 0x80012000, while the
    // library exports five names beginning with func_.
    const fs::path lib = install(fixture("odd_exports"), dir, kName,
                                 "F 80012340 " + hex8(ram_crc(0x80012000u, 0x800)) + "\nR 80012000 00000800\n");
    init();
    ASSERT_EQ(call(1), 1);
    // func_8001234 (12 characters) and func_00000000 are no function exports; func_80012344 and
    // func_80012900 have no manifest entry.
    EXPECT_STREQ(overlay_loader_last_msg(), ("loaded " + lib.string() + " -> 1 candidates (2 no-manifest)").c_str());
    uint32_t no_manifest = 0;
    overlay_loader_get_counters(nullptr, nullptr, &no_manifest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(no_manifest, 2u);
}

TEST_F(ShardLoaderTest, GuestWritesInvalidateAndSameBytesRevalidate)
{
    install(fixture("good"), dir, kName, manifest());
    init();
    ASSERT_EQ(call(1), 1);
    // 0x80012100 is 0x100 bytes into the code range and far from the entry at 0x80012340: a change
    // anywhere in the hashed bytes makes the shard stale.
    cpu.write_word(0x80012100u, 0u); // other code than the shard was made from
    EXPECT_EQ(call(1), 0);
    EXPECT_EQ(call(1), 0) << "still stale while nothing is written";
    cpu.write_word(0x80012100u, kAddiuT0);
    // The store that puts the old word back is a write too, so the bytes are checked again, found
    // equal, and the loaded shard is used once more.
    EXPECT_EQ(call(1), 1);
    uint32_t invalidations = 0, revalidations = 0;
    uint64_t stale = 0;
    overlay_loader_get_counters(nullptr, &invalidations, nullptr, nullptr, nullptr, &stale, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    EXPECT_EQ(invalidations, 1u);
    EXPECT_EQ(revalidations, 1u);
    EXPECT_EQ(stale, 1u) << "the second stale dispatch is answered by the unchanged write generations";
}

TEST_F(ShardLoaderTest, AStoreIntoRunningShardCodeBlacklistsIt)
{
    install(fixture("good"), dir, kName, manifest());
    init();
    // With a0 = 0x5E1F the fixture stores a1 at 0x80012000 and then carries on, so v0 becomes
    // 0x5E1F + 1 = 0x5E20. The stored word equals the one already there, which makes the write
    // itself, not a changed byte, the cause of the blacklisting.
    ASSERT_EQ(call(0x5E1F, kAddiuT0), 1) << "the running call itself goes on";
    EXPECT_EQ(cpu.gpr[2], 0x5E20u);
    // Both addresses are reported in physical form, without the segment bits.
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00012340 (write 0x00012000)");
    EXPECT_EQ(call(1), 0) << "blacklisted for the rest of the run, though the bytes are unchanged";
}

TEST_F(ShardLoaderTest, ABadEntryReportMakesTheCallerInterpret)
{
    install(fixture("good"), dir, kName, manifest());
    init();
    // Loads the library and proves it good first, so the counts taken next are not disturbed by
    // loading.
    ASSERT_EQ(call(1), 1);
    const uint64_t n = native(), i = interp();
    // The function is entered and reports through the service table, yet the dispatch answers 0
    // and counts as interpreted, so the caller runs the code itself.
    EXPECT_EQ(call(0xBAD), 0);
    EXPECT_EQ(native(), n);
    EXPECT_EQ(interp(), i + 1);
    uint32_t owner = 0, pc = 0;
    uint64_t count = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &count);
    EXPECT_EQ(owner, 0x80012340u);
    EXPECT_EQ(count, 1u);
}

TEST_F(ShardLoaderTest, NativeSwitchAndBlocklistSendCallsToTheInterpreter)
{
    install(fixture("good"), dir, kName, manifest());
    init();
    EXPECT_EQ(overlay_loader_native_block_add(0x80012340u), 1);
    EXPECT_EQ(overlay_loader_native_block_add(0x00012340u), 1) << "the same physical address";
    EXPECT_EQ(call(1), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    // Makes the entry runnable again, and empties the list for the capacity check at the end.
    overlay_loader_native_block_clear();
    EXPECT_EQ(call(1), 1);
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(call(1), 0);
    overlay_loader_set_native_exec(1);
    // Fills the list with 64 different addresses, 0x100000 to 0x1000FC. The next add uses an
    // address outside that span, so it is not taken for a duplicate and gets -1 because the list
    // is full.
    for (uint32_t a = 0; a < 64; a++) EXPECT_GT(overlay_loader_native_block_add(0x100000u + 4 * a), 0);
    EXPECT_EQ(overlay_loader_native_block_add(0x200000u), -1);
}

TEST_F(ShardLoaderTest, LoadFreezeKeepsLibrariesUnloaded)
{
    install(fixture("good"), dir, kName, manifest());
    init();
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(call(1), 0);
    overlay_loader_set_load_freeze(0);
    // The dispatch under the freeze was a miss, so the record of lazy misses is cleared before the
    // same address is tried again. The load then happens within the next call.
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(call(1), 1);
}

TEST(ShardDelaySlots, EveryBranchNeedsAPlainDelaySlotInsideTheRanges)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    // In the two REGIMM words the rt field selects the branch: 0x0402 holds 2, which the R3000A
    // lacks, and 0x0410 holds 0x10, which is BLTZAL.
    constexpr uint32_t beq = 0x10000002u, nop = 0, j = 0x08004000u, jr_ra = 0x03E00008u, beql = 0x50000002u,
                       bc0f = 0x41000002u, regimm_bad = 0x04020002u, bltzal = 0x04100002u;
    struct Row {
        const char *what;
        std::vector<uint32_t> words;
        // In bytes, so 8 covers two words. A BEQ in the second word has its slot at offset 8, just
        // outside the range.
        uint32_t len;
        int ok;
    } rows[] = {
        {"a BEQ as the last word", {nop, beq}, 8, 0},
        {"a BEQ followed by a NOP", {beq, nop}, 8, 1},
        {"a J in a delay slot", {jr_ra, j}, 8, 0},
        {"a branch-likely anywhere", {nop, beql, nop, nop}, 16, 0},
        {"a coprocessor branch", {bc0f, nop}, 8, 0},
        {"a REGIMM the R3000A lacks", {regimm_bad, nop}, 8, 0},
        {"BLTZAL and a NOP", {bltzal, nop}, 8, 1},
        {"JR RA and a NOP", {jr_ra, nop}, 8, 1},
    };
    for (const Row &r : rows) {
        // The words are written through the KSEG0 address, while the check takes the physical one,
        // 0x20000.
        poke_words(0x80020000u, r.words);
        const uint32_t start = 0x20000u;
        EXPECT_EQ(ranges_delay_slots_hashed(&start, &r.len, 1), r.ok) << r.what;
    }
    // A slot in a second range counts.
    poke_words(0x80020000u, {nop, beq});
    poke_words(0x80020100u, {nop});
    // The BEQ at 0x20004 has its slot at 0x20008, past the end of the first range but at the start
    // of the second, so the ranges are judged together.
    const uint32_t starts[2] = {0x20000u, 0x20008u}, lens[2] = {8, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 1);
    // A range that does not start on a word boundary is refused.
    const uint32_t odd = 0x20002u, four = 4;
    EXPECT_EQ(ranges_delay_slots_hashed(&odd, &four, 1), 0);
}

TEST(ShardServiceTable, SlotsHoldTheRuntimeServices)
{
    void *const *t = overlay_loader_callbacks();
    EXPECT_EQ(t[7], nullptr);
    EXPECT_EQ(t[3], reinterpret_cast<void *>(&overlay_cpu_charge));
    EXPECT_EQ(t[16], reinterpret_cast<void *>(&psx_native_bad_entry));
    // This slot holds the address of a variable, not a function, so a shard reaches the runtime's
    // own copy through it.
    EXPECT_EQ(t[46], &g_debug_last_store_pc);
    // Slot 43 is one step further away: it points to a pointer that holds the function, hence the
    // extra dereference.
    EXPECT_EQ(*static_cast<void *const *>(t[43]), reinterpret_cast<void *>(&psx_pgxp_load));
    // Slot 7 must be the only empty one of the 52.
    for (int i = 0; i < 52; i++) EXPECT_EQ(t[i] == nullptr, i == 7) << "slot " << i;
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
}

TEST(ShardCharges, ScaledChargesKeepTheirFraction)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    // A 16.16 fraction, so 0x8000 is one half. Charging 3 gives 0x18000: one whole cycle, with
    // 0x8000 kept. The second charge gives 0x18000 + 0x8000 = 0x20000, two more cycles and 3 in
    // all; dropping the fraction would give 2.
    g_psx_gcs_recip_q16 = 0x8000u; // guest cycle scale 2
    g_psx_gcs_frac = 0;
    const uint64_t t0 = psx_cycle_count;
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count - t0, 1u);
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count - t0, 3u);
    // Back to a factor of one, since this global outlives the test.
    g_psx_gcs_recip_q16 = 0x10000u;
}

// Interrupt check points of shard code under the start-up policy settings.
struct CheckPolicy {
    const char *variable, *value;
    // A plain function pointer, so the lambdas in the table cannot capture anything and receive
    // the machine as an argument.
    void (*run)(CPUState &cpu);
};
void PrintTo(const CheckPolicy &p, std::ostream *os) { *os << p.variable << "=" << p.value; }

class ShardCheckPoints : public ::testing::TestWithParam<CheckPolicy> {};

uint64_t skipped_by_policy()
{
    uint64_t n = 0;
    overlay_loader_get_ci_skip_diag(nullptr, &n, nullptr, nullptr, nullptr, nullptr);
    return n;
}

TEST_P(ShardCheckPoints, FollowThePolicy)
{
    // Set before overlay_loader_init, because these settings are read at start-up.
    setenv(GetParam().variable, GetParam().value, 1);
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    overlay_loader_init(cache_root().c_str(), kGame, kConfigHash);
    GetParam().run(cpu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShardCheckPoints,
    ::testing::Values(
        CheckPolicy{"PSX_OVERLAY_IRQ_RATELIMIT", "4",
                    [](CPUState &cpu) {
                        // Of eight checks two pass, which leaves six skipped.
                        for (int i = 0; i < 8; i++) overlay_ci_at_wrapper(&cpu, 0x80012000u);
                        EXPECT_EQ(skipped_by_policy(), 6u) << "every fourth check passes";
                    }},
        CheckPolicy{"PSX_OVERLAY_IRQ_BUDGET", "1000",
                    [](CPUState &cpu) {
                        overlay_ci_at_wrapper(&cpu, 0x80012000u);
                        // The first check passes and starts the budget. At 999 cycles the second
                        // falls short of 1000 and is skipped; one cycle more makes 1000 and the
                        // third passes, so the count stays at 1.
                        psx_cycle_count += 999;
                        overlay_ci_at_wrapper(&cpu, 0x80012000u);
                        psx_cycle_count += 1;
                        overlay_ci_at_wrapper(&cpu, 0x80012000u);
                        EXPECT_EQ(skipped_by_policy(), 1u);
                    }},
        CheckPolicy{"PSX_OVERLAY_IRQ_NO_CDROM", "1",
                    [](CPUState &cpu) {
                        cpu.cop0[PSX_COP0_SR] = 0; // interrupts off: a check that passes the policy stops there
                        // Both lines are enabled, bit 0 for VBlank and bit 2 for the CD-ROM. With
                        // 0x4 pending the check is skipped; with 0x5 a second line is waiting, so
                        // it is not, and the count stays at 1.
                        i_mask = 0x5u;
                        i_stat = 0x4u;
                        overlay_ci_at_wrapper(&cpu, 0x80012000u);
                        EXPECT_EQ(skipped_by_policy(), 1u) << "the CD-ROM line alone";
                        i_stat = 0x5u;
                        overlay_ci_at_wrapper(&cpu, 0x80012000u);
                        EXPECT_EQ(skipped_by_policy(), 1u) << "the CD-ROM and VBlank lines";
                    }},
        CheckPolicy{"PSX_OVERLAY_UNIT_DEFER", "no", [](CPUState &) { EXPECT_EQ(overlay_unit_defer_enabled(), 0); }}));

} // namespace
