// The BIOS image dispatcher: how a dispatch level goes on after each function, the vector-stub
// shortcut, the kernel and shell windows, targets no stage takes; the title image's lookups.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/trace_rings.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/title_hooks.h"
#include "tests/dispatch/dispatch_machine.h"
#include "tests/support/own_process.h"

using dtest::FixtureTest;
using dtest::ram;
using dtest::set_ram;

namespace {

struct Counters {
    uint64_t first, resolved, flattened;
    static Counters now() { return {g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened}; }
};

} // namespace

// ---- Going on after a function (the decision after every translated function) ----

TEST_F(FixtureTest, ACallWhoseCalleeReturnsOnTheCallersStackFinishesWithNothingPending)
{
    const uint32_t r = 0x80001230u;
    cpu.gpr[31] = r;
    psx_dispatch_call(&cpu, FX_R_RET_RA, r);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // A callee that ends with nothing pending, ra still the return address, finishes too.
    psx_dispatch_call(&cpu, FX_R_NOTHING, r);
    EXPECT_EQ(cpu.pc, 0u);
    const Counters c = Counters::now();
    EXPECT_EQ(c.first + c.resolved + c.flattened, 0u);
}

TEST_F(FixtureTest, ACallThatComesBackElsewhereBailsAndIsFlattenedAtTheOutermostLevel)
{
    // The callee jumps to G, which ends with ra pointing at X; X "returns" to r on the same stack.
    const uint32_t r = 0x80001230u;
    set_ram(FX_CTL_RET, r);
    cpu.gpr[31] = r;
    psx_dispatch_call(&cpu, FX_R_JUMP_G, r);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(FixtureTest, ABailRaisedInANestedCallIsResolvedWhereItsReturnAddressIsFound)
{
    // Outer call to the nested caller (return r1). It calls B natively (return r2); B ends with
    // ra = r1: the inner level bails with pc = r1, and the outer level, whose return address that
    // is, resolves it.
    const uint32_t r1 = 0x80001230u, r2 = 0x80004560u;
    set_ram(FX_CTL_RET, r1);
    set_ram(FX_CTL_RET2, r2);
    cpu.gpr[31] = r1;
    psx_dispatch_call(&cpu, FX_R_NESTED_CALLER, r1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(FixtureTest, ACalleeThatSwitchedIntoTheScratchpadStackHasReturned)
{
    const uint32_t r = 0x80001230u;
    cpu.gpr[31] = r;
    psx_dispatch_call(&cpu, FX_R_SCRATCH_STACK_RET, r);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[29], 0x1F800200u);
    EXPECT_EQ(g_psx_bail_first, 0u);
}

TEST_F(FixtureTest, AReturnOnAnotherRamStackIsADeeperFrameAndRunsTheReturnAddress)
{
    // Neither stack is the scratchpad: the return address is dispatched like any target. There
    // the fixture puts sp back and comes back to the same address, which then finishes the call.
    const uint32_t r = FX_R_RESTORE_SP;
    set_ram(FX_CTL_SP0, dtest::kStackTop);
    cpu.gpr[31] = r;
    psx_dispatch_call(&cpu, FX_R_OTHER_STACK_RET, r);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(ram(FX_MARK_RESTORE_SP), 1u);
    EXPECT_EQ(cpu.gpr[29], dtest::kStackTop);
}

TEST_F(FixtureTest, DispatchRunsUntilNothingIsPending)
{
    cpu.gpr[31] = FX_R_NOTHING;
    psx_dispatch(&cpu, FX_R_RET_RA); // RET_RA goes on to NOTHING, which leaves nothing pending
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_dispatch_static_hits, 2u);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC01010u);
}

// ---- Vector stubs ----

struct VectorCase {
    const char *name;
    uint32_t target;   // where the call goes
    uint32_t words[4]; // what the BIOS installed there
    uint64_t cycles;   // guest cycles from the call to the destination's entry
};

class VectorStub : public FixtureTest, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(VectorStub, GoesStraightToTheDestinationChargingTheStubsInstructions)
{
    const VectorCase &c = GetParam();
    for (uint32_t i = 0; i < 4; i++) set_ram((c.target & 0x1FFFFFFFu) + 4 * i, c.words[i]);
    const uint64_t start = psx_get_cycle_count();
    psx_dispatch(&cpu, c.target);
    EXPECT_EQ(ram(FX_MARK_RECORD), 1u);
    EXPECT_EQ(cpu.gpr[8], FX_R_RECORD_CYCLES) << "t0 holds the destination, as the stub leaves it";
    const uint64_t at = ram(FX_CYCLES) | uint64_t(ram(FX_CYCLES + 4)) << 32;
    EXPECT_EQ(at - start, c.cycles);
    EXPECT_EQ(g_dispatch_static_hits, 1u) << "the stub itself is not dispatched";
}

// The stub lui t0, 0xBFC0; addiu t0, t0, 0x1100; jr t0; nop names 0xBFC01100. Cycles: a cached
// fetch that misses fills its 16-byte line from the fetched word on (7 cycles from word 0) and the
// later words hit; an uncached (KSEG1) fetch costs 4; each instruction's step costs 1.
constexpr uint32_t kLuiStub[4] = {0x3C08BFC0u, 0x25081100u, 0x01000008u, 0};
INSTANTIATE_TEST_SUITE_P(
    Vectors, VectorStub,
    ::testing::Values(VectorCase{"B0", 0xB0u, {kLuiStub[0], kLuiStub[1], kLuiStub[2], kLuiStub[3]}, 7 + 4},
                      VectorCase{"A0Kseg0", 0x800000A0u, {kLuiStub[0], kLuiStub[1], kLuiStub[2], kLuiStub[3]}, 7 + 4},
                      VectorCase{"C0", 0xC0u, {kLuiStub[0], kLuiStub[1], kLuiStub[2], kLuiStub[3]}, 7 + 4},
                      VectorCase{"B0Uncached", 0xA00000B0u, {kLuiStub[0], kLuiStub[1], kLuiStub[2], kLuiStub[3]},
                                 4 * (4 + 1)}),
    [](const ::testing::TestParamInfo<VectorCase> &info) { return std::string(info.param.name); });

TEST_F(FixtureTest, TheShortVectorShapeJumpsToItsSignExtendedImmediateInThreeInstructions)
{
    // addiu t0, r0, 0x0500; jr t0; nop; nop: the kernel function at 0x500.
    set_ram(0xA0, 0x24080500u);
    set_ram(0xA4, 0x01000008u);
    set_ram(0xA8, 0);
    set_ram(0xAC, 0);
    cpu.gpr[31] = 0;
    const uint64_t start = psx_get_cycle_count();
    psx_dispatch(&cpu, 0xA0u);
    EXPECT_EQ(cpu.gpr[8], 0x500u);
    EXPECT_EQ(cpu.gpr[2], 0x500u) << "the kernel function at 0x500 ran";
    // Stub: 7 (line fill) + 3 steps. The kernel function: its line 0x500 misses (7) and two steps.
    EXPECT_EQ(psx_get_cycle_count() - start, uint64_t(7 + 3 + 7 + 2));
}

TEST_F(FixtureTest, AVectorAddressHoldingOtherWordsIsLookedUpAndEndsInUnknownDispatch)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    dtest::poke_ram(0xB0, 0x12345678u); // not a stub, and no stub shape the fallback interprets
    const uint64_t misses = crash_trace_unknown_seq_get();
    cpu.gpr[31] = 0x80000ABCu;
    psx_dispatch(&cpu, 0xB0u);
    EXPECT_EQ(cpu.pc, 0u);
    ASSERT_EQ(crash_trace_unknown_seq_get(), misses + 1);
    UnknownDispatchRecord rec;
    crash_trace_unknown_get(&rec, misses);
    EXPECT_EQ(rec.addr, 0xB0u);
    EXPECT_EQ(rec.phys, 0xB0u) << "the table key";
    EXPECT_EQ(rec.ra, 0x80000ABCu);
    EXPECT_EQ(g_pc0_reason, 4);
}

// ---- Windows ----

TEST_F(FixtureTest, TheKernelsRomCopyIsLookedUpAsTheKernelInRam)
{
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0xBFC00000u + FX_KERNEL_ROM_OFFSET); // the ROM copy of 0x500
    EXPECT_EQ(cpu.gpr[2], 0x500u);
    EXPECT_EQ(g_debug_current_func_addr, 0x500u);
}

TEST_F(FixtureTest, AKernelFunctionWhoseRamNoLongerMatchesTheRomIsNotRunFromTheTable)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    dtest::poke_ram(0x504, ram(0x504) ^ 0xFF); // the body of 0x500 no longer matches the ROM
    const uint64_t misses = crash_trace_unknown_seq_get();
    cpu.gpr[31] = 0;
    cpu.gpr[2] = 0;
    psx_dispatch(&cpu, 0x80000500u);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(crash_trace_unknown_seq_get(), misses + 1);
}

TEST_F(FixtureTest, TheShellInRamIsLookedUpByItsRomAddress)
{
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, FX_S_SECOND);
    EXPECT_EQ(ram(FX_MARK_SHELL2), 1u);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC04020u);
    psx_dispatch(&cpu, 0x00030020u); // the KUSEG view of the same RAM
    EXPECT_EQ(ram(FX_MARK_SHELL2), 2u);
}

TEST_F(FixtureTest, ATargetNoStageTakesReachesUnknownDispatchAndStopsTheRunByDefault)
{
    cpu.gpr[31] = 0x80000ABCu;
    // ROM code runs only from the image's table: the dirty-RAM dispatcher declines it too.
    EXPECT_EXIT(psx_dispatch(&cpu, 0xBFC06000u), ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch");
    std::FILE *f = std::fopen("psx_crash.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "FAIL-FAST unknown dispatch: addr=0xBFC06000 phys=0x1FC06000 ra=0x80000ABC a0=0x00000000 "
                       "a1=0x00000000 \xE2\x80\x94 see psx_last_run_report.json\n");
}

// A fetch the console answers with a bus error (scratchpad, interrupt controller, MDEC) enters the
// guest's exception handler, here the image's BEV handler, with EPC at the fetched address.
TEST_F(FixtureTest, AFetchFromADeviceThatBusErrorsEntersTheHandlerInsteadOfStoppingTheRun)
{
    for (uint32_t target : {0x9F800010u, 0xBF801074u, 0x1F801824u}) {
        SCOPED_TRACE(testing::Message() << std::hex << target);
        cpu.cop0[PSX_COP0_SR] = 0x00400000u; // BEV: the handler in ROM
        cpu.gpr[31] = 0;
        const uint32_t marks = ram(FX_MARK_BEV);
        psx_dispatch(&cpu, target);
        EXPECT_EQ(ram(FX_MARK_BEV), marks + 1);
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], target);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 6u << 2);
    }
}

// ---- Title image ----

class TitleImage : public FixtureTest {
protected:
    void SetUp() override
    {
        FixtureTest::SetUp();
        // The title's text in RAM and its reference copy (what the translation was made from).
        for (uint32_t a = 0x10000; a < 0x10040; a += 4) set_ram(a, 0x24000000u | a);
        reference_.resize(0x40);
        std::memcpy(reference_.data(), memory_get_ram_ptr() + 0x10000, 0x40);
        dirty_ram_register_text_image(0x10000, reference_.data(), 0x40);
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        fx_title_main_calls = fx_title_second_calls = 0;
    }
    std::vector<uint8_t> reference_;
};

TEST_F(TitleImage, LookupsFindOnlyExactBlockStartsOfTheImage)
{
    struct Case {
        uint32_t addr;
        int entry, native_ok;
    } cases[] = {
        {FX_T_MAIN, 1, 1},         {FX_T_MAIN_RESUME, 1, 1},       {FX_T_SECOND, 1, 1},
        {0x00010000u, 0, 0},       {0xA0010000u, 0, 0},            // other segments: no row
        {FX_T_MAIN + 2, 0, 0},     {FX_T_MAIN + 4, 0, 0},          // unaligned; not a block start
        {0x80010040u, 0, 0},       {0x80011000u, 0, 0},            // past the last indexed word
    };
    for (const Case &c : cases) {
        EXPECT_EQ(psx_game_is_function_entry(c.addr), c.entry) << std::hex << c.addr;
        EXPECT_EQ(psx_game_text_native_ok(c.addr), c.native_ok) << std::hex << c.addr;
        EXPECT_EQ(psx_game_text_native_ok_full(c.addr), c.native_ok) << std::hex << c.addr;
    }
    // The wider text window is whole 2 KiB pages, in any segment.
    EXPECT_EQ(psx_game_address_in_text(0x00010004u), 1);
    EXPECT_EQ(psx_game_address_in_text(0xA00107FCu), 1);
    EXPECT_EQ(psx_game_address_in_text(0x80010800u), 0);
    EXPECT_EQ(psx_game_address_in_text(0x8000FFFCu), 0);
}

TEST_F(TitleImage, CompiledDispatchEntersAtTheRowsResumePoint)
{
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, FX_T_MAIN), 1);
    EXPECT_EQ(fx_title_main_pc_seen, 0u);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, FX_T_MAIN_RESUME), 1);
    EXPECT_EQ(fx_title_main_pc_seen, FX_T_MAIN_RESUME);
    EXPECT_EQ(fx_title_main_calls, 2u);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010004u), 0);
}

TEST_F(TitleImage, RewrittenTextIsNoLongerRunNatively)
{
    set_ram(0x10024, 0); // inside the second function's code range
    EXPECT_EQ(psx_game_text_native_ok(FX_T_SECOND), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, FX_T_SECOND), 0);
    EXPECT_EQ(fx_title_second_calls, 0u);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, FX_T_MAIN), 1); // its own range is intact
}

TEST_F(TitleImage, WithNoTitleImageEveryTitleQueryAnswersZero)
{
    psx_title_image_install(nullptr);
    for (uint32_t a : {FX_T_MAIN, FX_T_MAIN_RESUME, FX_T_SECOND}) {
        EXPECT_EQ(psx_game_address_in_text(a), 0);
        EXPECT_EQ(psx_game_is_function_entry(a), 0);
        EXPECT_EQ(psx_game_text_native_ok(a), 0);
        EXPECT_EQ(psx_game_text_native_ok_full(a), 0);
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, a), 0);
    }
    EXPECT_EQ(fx_title_main_calls, 0u);
}

// Interpreted code in the title's text runs on through its rows, handing back to the translation
// at the first one whose code is intact in RAM. The RAM text here is all addiu r0 forms (nothing
// happens), so a run from 0x80010004 falls through the main function's resume row at 0x80010010
// and the second function's entry at 0x80010020, and leaves the text window at 0x80010800.
// Whatever rewrites the text between runs is seen at the next one, whoever wrote it.
TEST_F(TitleImage, InterpretedTextHandsBackAtTheFirstIntactRowAndSeesEachRewriteOfItsRange)
{
    const uint32_t main_word = ram(0x10014), second_word = ram(0x10024);
    // Interpreted code elsewhere storing t1 at 0x14(t0): sw t1, 0x14(t0); jr ra; nop
    dtest::poke_ram(0x30000, 0xAD090014u);
    dtest::poke_ram(0x30004, 0x03E00008u);
    dtest::poke_ram(0x30008, 0);
    dirty_ram_mark_executable_range(0x30000, 12);
    const auto guest_store = [&](uint32_t at, uint32_t value) {
        cpu.gpr[8] = 0x80000000u | (at - 0x14u);
        cpu.gpr[9] = value;
        cpu.gpr[31] = 0x80000400u;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80030000u, 0x80000400u), 1);
    };
    const struct {
        const char *what;
        std::function<void()> change;
        uint32_t main_calls, second_calls, pc; // after the run from 0x80010004
    } steps[] = {
        {"intact", [] {}, 1, 0, 0},
        {"the main function's range rewritten by a bus store", [&] { set_ram(0x10014, 0); }, 0, 1, 0},
        {"the same again, nothing changed since", [] {}, 0, 1, 0},
        {"both ranges rewritten, the second by interpreted code", [&] { guest_store(0x10024, 0); }, 0, 0,
         0x80010800u},
        {"the main function's word put back by interpreted code", [&] { guest_store(0x10014, main_word); }, 1, 0, 0},
        {"the second one's put back by a mod's write", [&] { psx_host_write_word(0x80010024u, second_word); }, 1, 0,
         0},
        {"the main one's rewritten again", [&] { set_ram(0x10014, 0); }, 0, 1, 0},
        {"the main one's rewritten in place and blessed by the text translation",
         [&] {
             const uint32_t patched = 0x24000007u;
             dtest::poke_ram(0x10014, patched);
             dirty_ram_text_bless(0x10014, reinterpret_cast<const uint8_t *>(&patched), 4);
         },
         1, 0, 0},
    };
    for (const auto &st : steps) {
        st.change();
        fx_title_main_calls = fx_title_second_calls = 0;
        cpu.pc = 0;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80010004u, 0), 1) << st.what;
        EXPECT_EQ(fx_title_main_calls, st.main_calls) << st.what;
        EXPECT_EQ(fx_title_second_calls, st.second_calls) << st.what;
        if (st.main_calls) {
            EXPECT_EQ(fx_title_main_pc_seen, FX_T_MAIN_RESUME) << st.what;
        }
        EXPECT_EQ(cpu.pc, st.pc) << st.what;
    }
}

// A draw-distance clamp site in the title's text acts on every pass of an interpreted loop there,
// and only while the clamp is switched on.
TEST_F(TitleImage, AClampSiteInAnInterpretedLoopFollowsTheClampSwitch)
{
    // At 0x80010100 (text, no rows): loop: t0 += 1; t2 += t1 [site: t1 at most 5]; t1 = 9;
    // bne t0, t3, loop; nop; jr ra; nop
    const uint32_t addu_t2_t2_t1 = 0x01495021u;
    const uint32_t code[] = {0x25080001u, addu_t2_t2_t1, 0x24090009u, 0x150BFFFCu, 0, 0x03E00008u, 0};
    for (uint32_t i = 0; i < 7; ++i) dtest::poke_ram(0x10100 + 4 * i, code[i]);
    const PSXDrawDistanceClampSite site{0x80010104u, addu_t2_t2_t1, 9, 5};
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
    const struct {
        int on;
        uint32_t sum; // t2 after four passes of t1 = 9, clamped to 5 or not
    } runs[] = {{1, 20}, {0, 36}, {1, 20}};
    for (const auto &r : runs) {
        psx_mod_set_draw_distance_clamp(r.on);
        cpu.gpr[8] = cpu.gpr[10] = 0;
        cpu.gpr[9] = 9;
        cpu.gpr[11] = 4;
        cpu.gpr[31] = 0x80000400u;
        // A taken branch to a page not written ends each run; the next dispatch goes on there.
        for (uint32_t pc = 0x80010100u, runs_left = 8; pc != 0x80000400u; pc = cpu.pc) {
            ASSERT_TRUE(runs_left--);
            cpu.pc = 0;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, 0x80000400u), 1);
        }
        EXPECT_EQ(cpu.gpr[10], r.sum) << "clamp " << (r.on ? "on" : "off");
    }
}

// ---- Targets nothing else takes ----

// A target of the title's code that no row or stage takes and whose first word cannot run. The
// compiled-in title's ends in unknown dispatch (recorded, and by default the end of the run); a
// player's own disc's, when no title image is installed or the installed one was built for such a
// disc, runs in the interpreter wherever it lies, which stops the run at the word, noted as the
// reason the run stopped, as the same word stops an interpreted run in its middle. Targets in the
// BIOS's places (its ROM, the kernel's area) end in unknown dispatch whoever's disc it is.
enum class Disc { CompiledIn, NoImage, PlayersBuild };

class UntakenTarget : public TitleImage, public testing::WithParamInterface<Disc> {};

TEST_P(UntakenTarget, StopsAtItsWordOnAPlayersDiscAndEndsInUnknownDispatchOtherwise)
{
    VTEST_IN_OWN_PROCESS(); // the build's mark and the fail-fast choice are the process's
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    if (GetParam() == Disc::NoImage) psx_title_image_install(nullptr);
    if (GetParam() == Disc::PlayersBuild) psx_title_image_mark_players_build();
    const bool players = GetParam() != Disc::CompiledIn;
    EXPECT_EQ(psx_title_is_players_disc(), players ? 1 : 0);
    const struct {
        uint32_t target, word;
        bool title_code;
        const char *where;
    } cases[] = {
        {0x80010008u, 0xFC000000u, true, "the title's text, where no row is"},
        {0x80060000u, 0xFFFFFFFFu, true, "RAM outside the text, never written"},
        {0x00060010u, 0x48200000u, true, "the same RAM through KUSEG"},
        {0x1F800400u, 0xFFFFFFFFu, true, "past the scratchpad, where nothing answers a fetch"},
        {0x80000F00u, 0xFFFFFFFFu, false, "the kernel's area"},
        {0xBFC06000u, 0u, false, "the BIOS's ROM"},
    };
    cpu.cop0[PSX_COP0_SR] |= 0x40000000u; // CU2: the COP2 word is one the GTE does not have
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const uint32_t phys = c.target & 0x1FFFFFFFu;
        if (phys < 0x200000u) dtest::poke_ram(phys, c.word);
        const uint64_t misses = crash_trace_unknown_seq_get();
        cpu.gpr[31] = 0x80000ABCu;
        psx_dispatch(&cpu, c.target);
        EXPECT_EQ(cpu.pc, 0u);
        const bool stops = players && c.title_code;
        EXPECT_EQ(crash_trace_unknown_seq_get(), misses + (stops ? 0 : 1));
        EXPECT_EQ(g_psx_run_stop.kind, stops ? PSX_RUN_STOP_UNRUNNABLE : PSX_RUN_STOP_NO_CODE);
        EXPECT_EQ(g_psx_run_stop.at, c.target);
        if (stops) {
            EXPECT_EQ(g_psx_run_stop.word, c.word);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, UntakenTarget, testing::Values(Disc::CompiledIn, Disc::NoImage, Disc::PlayersBuild),
                         [](const auto &info) {
                             return std::string(info.param == Disc::CompiledIn ? "CompiledInTitle"
                                                : info.param == Disc::NoImage  ? "PlayersDiscWithoutImage"
                                                                               : "PlayersDiscBuild");
                         });

// A call into the SPU's registers whose words are a jump to address 0 (a return stored there a
// word at a time keeps only its lower half, jr zero): the interpreter runs a call there in a
// dispatch loop of its own, where a callee that leaves nothing pending has returned, so the run
// goes on at the return address. So does a call of translated code, which leaves the target to the
// dispatcher: at its outermost level the jump to 0 would otherwise end the run. The call is the
// JALR's whether or not its delay slot overwrote the register it went by (the code that ran it read
// the target before the slot); with the register intact, one that holds another address says the
// JALR went elsewhere and this is a jump. A callee that stops at a word the interpreter cannot run
// (a player's own disc's, which the interpreter takes whatever it holds) stops its caller, as it
// stops an interpreted caller.
TEST_F(FixtureTest, ACallIntoTheIoWindowWhoseCalleeLeavesNothingPendingGoesOnAtTheReturnAddress)
{
    VTEST_IN_OWN_PROCESS(); // the title image is set aside for the run
    psx_title_image_install(nullptr);
    psx_write_word(0xBF801C00u, 0x03E00008u); // jr ra: only jr zero (0x00000008) is kept
    psx_write_word(0xBF801C04u, 0);
    ASSERT_EQ(psx_fetch_register_word(0x1F801C00u), 0x00000008u);
    psx_write_half(0xBF801C26u, 0xFC00u); // voice 1's pitch and start address: the word 0xFC000000
    ASSERT_EQ(psx_fetch_register_word(0x1F801C24u), 0xFC000000u);
    // The callers, each jalr t0 with its delay slot: at 0x80060000 nop, then slots that write t0,
    // one of each form (rd, then rt of a load, of an immediate addition and of lui): move t0, zero
    // at 0x80060020, lw t0, 0(sp) at 0x80060040, addiu t0, t0, 16 at 0x80060060 and lui t0, 0x8001
    // at 0x80060080; then, at each return address, v1 = 0x77 and a jump to 0, which ends the run.
    const struct {
        uint32_t at, slot;
    } callers[] = {{0x60000u, 0u},          {0x60020u, 0x00004021u}, {0x60040u, 0x8FA80000u},
                   {0x60060u, 0x25080010u}, {0x60080u, 0x3C088001u}};
    for (const auto &c : callers) {
        set_ram(c.at, 0x0100F809u);
        set_ram(c.at + 4, c.slot);
        set_ram(c.at + 8, 0x24030077u);
        set_ram(c.at + 12, 0x00000008u);
        set_ram(c.at + 16, 0);
    }
    const struct {
        uint32_t target, ra, t0; // t0 as the code that ran left it
        uint32_t v1; // after the run
        int32_t stop; // the run's stop note
        const char *what;
    } runs[] = {
        {0x1F801C00u, 0x80060008u, 0x1F801C00u, 0x77u, PSX_RUN_STOP_NONE,
         "a call, as the JALR before the return address made it"},
        {0xBF801C00u, 0x80060008u, 0xBF801C00u, 0x77u, PSX_RUN_STOP_NONE, "the same through KSEG1"},
        {0x1F801C00u, 0x80060028u, 0u, 0x77u, PSX_RUN_STOP_NONE,
         "a call whose delay slot cleared the register it went by"},
        {0x1F801C00u, 0x80060048u, 0x80012340u, 0x77u, PSX_RUN_STOP_NONE,
         "a call whose delay slot loaded the register it went by"},
        {0x1F801C00u, 0x80060068u, 0x1F801C10u, 0x77u, PSX_RUN_STOP_NONE,
         "a call whose delay slot added to the register it went by"},
        {0x1F801C00u, 0x80060088u, 0x80010000u, 0x77u, PSX_RUN_STOP_NONE,
         "a call whose delay slot set the upper half of the register it went by"},
        {0x1F801C00u, 0x80060010u, 0x1F801C00u, 0u, PSX_RUN_STOP_NONE, "a jump: no call links ra"},
        {0x1F801C00u, 0x80060008u, 0x80012340u, 0u, PSX_RUN_STOP_NONE, "a jump: the JALR that links ra went elsewhere"},
        {0x1F801C24u, 0x80060008u, 0x1F801C24u, 0u, PSX_RUN_STOP_UNRUNNABLE, "a call whose callee stops"},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.what);
        cpu.gpr[3] = 0;
        cpu.gpr[8] = r.t0;
        cpu.gpr[31] = r.ra;
        psx_dispatch(&cpu, r.target);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(cpu.gpr[3], r.v1);
        EXPECT_EQ(g_psx_run_stop.kind, r.stop);
    }
    EXPECT_EQ(g_psx_run_stop.at, 0x1F801C24u);
    EXPECT_EQ(g_psx_run_stop.word, 0xFC000000u);
}

TEST(TitleImageSource, MatchesOnlyBytesThatHoldTheImagesSourceAtItsAddresses)
{
    // An image made from the three bytes "abc" loaded at 0x10000: SHA-256("abc") from the
    // standard's own example.
    PsxTitleImageRecord img = fx_title_record;
    img.source_lo = 0x10000u;
    img.source_size = 3;
    const uint8_t abc_sha[32] = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                                 0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                                 0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
    std::memcpy(img.source_sha256, abc_sha, sizeof abc_sha);
    psx_title_image_install(&img);

    const struct {
        const char *what;
        uint32_t lo;
        const char *bytes;
        int matches;
    } cases[] = {
        {"exactly the source", 0x10000u, "abc", 1},
        {"more on both sides (a longer executable)", 0xFFFEu, "xxabcyy", 1},
        {"one byte changed", 0x10000u, "abd", 0},
        {"the same bytes one address later", 0x10001u, "abc", 0},
        {"ends inside the source", 0x10000u, "ab", 0},
        {"starts inside the source", 0x10001u, "bc", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_title_image_source_matches(c.lo, reinterpret_cast<const uint8_t *>(c.bytes),
                                                 uint32_t(std::strlen(c.bytes))),
                  c.matches)
            << c.what;
    EXPECT_EQ(psx_title_image_source_matches(0x10000u, nullptr, 3), 0);

    // An image without a digest is never confirmed; nor is anything with no image installed.
    img.source_size = 0;
    EXPECT_EQ(psx_title_image_source_matches(0x10000u, reinterpret_cast<const uint8_t *>("abc"), 3), 0);
    psx_title_image_install(nullptr);
    EXPECT_EQ(psx_title_image_source_matches(0x10000u, reinterpret_cast<const uint8_t *>("abc"), 3), 0);
    psx_title_image_install(&fx_title_record);
}
