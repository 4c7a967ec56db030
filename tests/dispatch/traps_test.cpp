// System calls and traps: the critical-section calls answered natively, the exception entry of
// every other call, the fatal traps with their crash file, report and exit code (child
// processes), the stub shapes unknown dispatch interprets, and the call-bail ledger.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dispatch.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/trace_rings.h"
#include "overlay/dirty_dispatch.h"
#include "tests/dispatch/dispatch_machine.h"

using dtest::file_text;
using dtest::FixtureTest;
using dtest::ram;
using dtest::set_ram;

namespace {

// The fatal traps: each stops the run with exit code 1 after writing its message to
// psx_crash.txt and the crash report.
void expect_fatal_files(const std::string &message)
{
    // The stop happens in a child process, so the files it leaves are what the parent can inspect.
    // The whole text is compared: nothing but the message and one newline may be there.
    EXPECT_EQ(file_text("psx_crash.txt"), message + "\n");
    const std::string report = file_text("psx_last_run_report.json");
    // This ends only the helper, not the calling test, but it keeps the substr() at the end from
    // running on an empty string.
    ASSERT_FALSE(report.empty());
    std::string escaped;
    for (char c : message) {
        // The report drops control characters, so the lines of a multi-line message run together
        // in it. The cast matters where char is signed: the bytes of a UTF-8 dash would be
        // negative, count as below 0x20 and be lost from the expected text.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    EXPECT_NE(report.find("\"reason\": \"" + escaped + "\""), std::string::npos) << report.substr(0, 400);
    EXPECT_EQ(report.substr(report.size() - 4), "}\n}\n") << "the report was written whole";
}

} // namespace

TEST_F(FixtureTest, CriticalSectionCallsAreAnsweredInPlace)
{
    // Bit 0 of the status register is the interrupt enable and 0x400 the controller's line. Enter
    // clears just bit 0: 0x401 becomes 0x400. Exit sets both and keeps the rest: 0x404 becomes
    // 0x405. The 7 in v0 tells an untouched register from one that was set to 0 or 1.
    struct Case {
        uint32_t a0, sr_in, v0_in;
        uint32_t sr_out, v0_out;
    } cases[] = {
        {1, 0x401u, 7, 0x400u, 1}, // enter: answers that interrupts were on, turns them off
        {1, 0x400u, 7, 0x400u, 0},
        {2, 0x000u, 7, 0x401u, 7}, // exit: interrupts and the controller's line on; v0 untouched
        {2, 0x404u, 7, 0x405u, 7},
    };
    for (const Case &c : cases) {
        cpu.gpr[4] = c.a0;
        cpu.gpr[2] = c.v0_in;
        cpu.cop0[PSX_COP0_SR] = c.sr_in;
        // A nonzero pc beforehand, so that the 0 checked below proves the call cleared it.
        cpu.pc = 0xBFC03304u;
        EXPECT_EQ(psx_syscall(&cpu), 0);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], c.sr_out) << "a0=" << c.a0 << " sr=" << std::hex << c.sr_in;
        EXPECT_EQ(cpu.gpr[2], c.v0_out);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(g_pc0_reason, 3);
    }
}

TEST_F(FixtureTest, OtherSystemCallsRunTheGuestHandlerNestedAndContinueAfterTheSyscall)
{
    dtest::install_exception_vector(FX_K_SYSCALL);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    // 0x7C sets all five bits of the exception code field. The new code 8 (8 << 2 = 0x20) must
    // replace them; merging it in would leave 0x7C. The pending bit 0x400 lies outside the field
    // and has to survive.
    cpu.cop0[PSX_COP0_CAUSE] = 0x7C | 0x400u;
    // Neither 1 nor 2, the two calls answered in place, so this one has to go through the
    // exception entry.
    set_ram(FX_CTL_SYSCALL_A0, 5);
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, FX_R_WORK_SYSCALL);
    // EPC is the address of the SYSCALL itself, not of the instruction after it.
    EXPECT_EQ(ram(FX_SYSCALL_EPC), FX_R_WORK_SYSCALL_AT);
    EXPECT_EQ(ram(FX_SYSCALL_CAUSE), 0x20u | 0x400u) << "exception code 8; the other bits kept";
    EXPECT_EQ(ram(FX_MARK_AFTER_SYSCALL), 1u) << "the handler's return ran the code after the SYSCALL";
    // Entry shifts the low status bits left by two, 0x401 to 0x404, which turns interrupts off in
    // the handler; RFE shifts them back.
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u) << "pushed on entry, popped by the handler's RFE";
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(FixtureTest, WithBevSetASystemCallEntersTheRomHandler)
{
    // The RAM handler is installed here too, so that reaching the ROM handler is the effect of BEV
    // and not of an empty RAM vector.
    dtest::install_exception_vector(FX_K_SYSCALL);
    // Bit 22 is BEV, which moves the exception vectors from RAM to ROM.
    cpu.cop0[PSX_COP0_SR] = 0x00400000u;
    set_ram(FX_CTL_SYSCALL_A0, 9);
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, FX_R_WORK_SYSCALL);
    EXPECT_EQ(ram(FX_MARK_BEV), 1u);
    // The RAM handler stores EPC in this word, so 0 shows that it never ran. The EPC register
    // itself is set either way, as the next line checks.
    EXPECT_EQ(ram(FX_SYSCALL_EPC), 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], FX_R_WORK_SYSCALL_AT);
}

TEST_F(FixtureTest, ASystemCallWithNoHandlerStopsTheRun)
{
    set_ram(FX_CTL_SYSCALL_A0, 5);
    // With BEV clear the vector in RAM applies, and this test installs no handler there.
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.gpr[31] = 0;
    // EXPECT_EXIT runs the call in a child process and matches the pattern against its stderr.
    // Changes the child makes to the CPU and guest RAM do not come back; the files it writes do.
    EXPECT_EXIT(psx_dispatch(&cpu, FX_R_WORK_SYSCALL), ::testing::ExitedWithCode(1),
                "SYSCALL 5 with no handler @ PC=0xBFC03304");
    expect_fatal_files("SYSCALL 5 with no handler @ PC=0xBFC03304");
}

TEST_F(FixtureTest, BreakStopsTheRun)
{
    cpu.gpr[31] = 0;
    // The code field of BREAK is 20 bits wide, hence five hex digits.
    EXPECT_EXIT(psx_dispatch(&cpu, FX_R_BREAK), ::testing::ExitedWithCode(1), "BREAK @ PC=0xBFC03400, code=0x00123");
    expect_fatal_files("BREAK @ PC=0xBFC03400, code=0x00123");
}

TEST_F(FixtureTest, AnUnknownTargetStopsTheRunWithItsDetails)
{
    // ra, a0 and a1 get different values so that a swapped pair in the message would show.
    cpu.gpr[31] = 0x80012345u;
    cpu.gpr[4] = 0xA0A0;
    cpu.gpr[5] = 0xA1A1;
    EXPECT_EXIT(psx_dispatch(&cpu, 0xBFC06000u), ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch");
    // phys is the address with its top three bits removed: 0xBFC06000 & 0x1FFFFFFF = 0x1FC06000.
    // The message holds newlines and multi-byte dashes, so it also exercises the escaping in
    // expect_fatal_files().
    expect_fatal_files("FAIL-FAST unknown dispatch: addr=0xBFC06000 phys=0x1FC06000 ra=0x80012345 a0=0x0000A0A0 "
                       "a1=0x0000A1A1 \xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap: if addr "
                       "is BIOS ROM, seed it \xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; "
                       "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n");
    const std::string report = file_text("psx_last_run_report.json");
    EXPECT_NE(report.find("\"unknown_dispatch_tail\": {\n    \"total\": 1,\n    \"count\": 1,"), std::string::npos);
    EXPECT_NE(report.find("\"addr\":\"0xBFC06000\",\"phys\":\"0x1FC06000\",\"ra\":\"0x80012345\""), std::string::npos);
}

TEST_F(FixtureTest, APlayerReadsWhichDiscJumpedWhereNoCodeIsBeforeTheDevelopersLines)
{
    psx_traps_set_title_source("/games/Damaged Disc.cue");
    // The pattern fixes the order of the two messages. The (.|\n)* between them lets other lines
    // come in between, and the round brackets of the text are escaped because they would otherwise
    // form a group.
    EXPECT_EXIT(psx_dispatch(&cpu, 0xBFC06000u), ::testing::ExitedWithCode(1),
                "vandoriel: /games/Damaged Disc.cue: the title's code jumped to 0xBFC06000, where no code is; the "
                "image may be damaged \\(try a fresh copy of the disc\\)\n(.|\n)*FAIL-FAST unknown dispatch: "
                "addr=0xBFC06000");
}

// The stops only translated code meets: an overflow (the interpreter wraps the sum), a jump to a
// misaligned address and a misaligned access of the BIOS image's code (the interpreter, and title
// code for an access, raise an address error instead). The player's line first, then the
// developers'.
TEST_F(FixtureTest, TheStopsOnlyTranslatedCodeMeetsTellThePlayerWhatTheTitlesCodeDidFirst)
{
    psx_traps_set_title_source("/games/Damaged Disc.cue");
    const struct {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers and receive the
        // CPU as an argument.
        void (*stop)(CPUState *);
        const char *lines;
    } cases[] = {
        {"overflow",
         [](CPUState *c) {
             c->pc = 0x80010010u;
             psx_arith_overflow(c);
         },
         "vandoriel: /games/Damaged Disc.cue: the title's code stopped at 0x80010010 on an arithmetic overflow \\(a "
         "signed addition or subtraction out of range\\), which the console traps; the image may be damaged \\(try a "
         "fresh copy of the disc\\)\nvandoriel: emulation halted: OVERFLOW @ PC=0x80010010\n"},
        {"misaligned jump", [](CPUState *c) { psx_unknown_dispatch(c, 0x80040002u, 0x40002u); },
         "vandoriel: /games/Damaged Disc.cue: the title's code jumped to 0x80040002, which is not a multiple of four, "
         "so no code can be there; the image may be damaged \\(try a fresh copy of the disc\\)\nvandoriel: emulation "
         "halted: DISPATCH FATAL: misaligned target 0x80040002\n"},
        {"misaligned access of the BIOS's code", [](CPUState *c) { psx_unaligned_access(c, 0x80001002u, 0xBFC01234u); },
         "vandoriel: /games/Damaged Disc.cue: the title's code made an access at 0xBFC01234 to 0x80001002, which is "
         "not aligned to the access's size; the image or the BIOS may be at fault \\(try a fresh copy of the disc, or "
         "another BIOS\\)\nvandoriel: emulation halted: ADEL: addr=0x80001002 PC=0xBFC01234 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The ^ ties the pattern to the start of stderr, so any output ahead of the player's line
        // fails the case.
        EXPECT_EXIT(c.stop(&cpu), ::testing::ExitedWithCode(1), std::string("^") + c.lines);
    }
}

TEST_F(FixtureTest, OverflowAndMisalignedAccessesStopTheRun)
{
    // The overflow stop takes its address from cpu.pc, whereas psx_unaligned_access() is handed
    // its address as an argument.
    cpu.pc = 0x80010010u;
    EXPECT_EXIT(psx_arith_overflow(&cpu), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80010010");
    EXPECT_EQ(file_text("psx_crash.txt"), "OVERFLOW @ PC=0x80010010\n");

    cpu.gpr[31] = 0x11;
    cpu.gpr[2] = 0x22;
    cpu.gpr[4] = 0x33;
    cpu.gpr[25] = 0x44;
    cpu.gpr[16] = 0x55;
    // Eleven words from 0xDFEE0 to 0xDFF08, each with its own value so the dump's order is
    // checked. The mask word follows directly: 0xDFEE0 + 44 = 0xDFF0C.
    for (uint32_t i = 0; i <= 10; i++) set_ram(0xDFEE0 + 4 * i, 0x100 + i);
    set_ram(0xDFF0C, 0xABCD);
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80001002u, 0xBFC01234u), ::testing::ExitedWithCode(1), "ADEL");
    // It is hit #1 even if misaligned accesses were tested earlier in the same process, because
    // those were counted in child processes.
    EXPECT_EQ(file_text("psx_crash.txt"),
              "ADEL: addr=0x80001002 PC=0xBFC01234 ra=0x00000011 v0=0x00000022 a0=0x00000033 t9=0x00000044 (hit #1)\n"
              "  Callback table at 0x800DFEE0: [0]=0x00000100 [1]=0x00000101 [2]=0x00000102 [3]=0x00000103 "
              "[4]=0x00000104 [5]=0x00000105 [6]=0x00000106 [7]=0x00000107 [8]=0x00000108 [9]=0x00000109 "
              "[10]=0x0000010A\n  Mask=0x0000ABCD s0=0x00000055 s1=0x00000000 s2=0x00000000\n");
}

TEST_F(FixtureTest, AMisalignedTargetReportsItsAlignedFormAndScansRam)
{
    set_ram(0x20000, 0x80040002u); // the target as a word in RAM
    set_ram(0x20010, 0x80040000u); // its aligned form
    // The physical address is passed separately and printed as given. The aligned form is the
    // target with its low two bits cleared, and RAM is searched for both values, with hits
    // reported as 0x80000000 addresses.
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80040002u, 0x40002u), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80040002");
    const std::string text = file_text("psx_crash.txt");
    EXPECT_NE(text.find("  aligned form: 0x80040000\n  physical:     0x00040002\n"), std::string::npos);
    EXPECT_NE(text.find("dispatch_tail (last 0 of 0):\n"), std::string::npos);
    EXPECT_NE(text.find("RAM scan for 0x80040002:\n    RAM[0x80020000] = 0x80040002\n"), std::string::npos);
    EXPECT_NE(text.find("RAM scan for 0x80040000:\n    RAM[0x80020010] = 0x80040000\n"), std::string::npos);
}

// ---- Stub shapes unknown dispatch interprets ----

struct StubCase {
    const char *name;
    // Shapes shorter than seven instructions leave the rest 0, which is a NOP.
    uint32_t words[7];
    uint32_t expected_pc;
};

class UnknownStub : public FixtureTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(UnknownStub, SetsPcToWhereTheStubGoesWithoutRecordingAMiss)
{
    const StubCase &c = GetParam();
    const uint32_t at = 0x80050000u;
    // All seven words are written for each shape, so nothing left in RAM can follow a short stub.
    for (uint32_t i = 0; i < 7; i++) set_ram(0x50000 + 4 * i, c.words[i]);
    cpu.gpr[9] = 0x80060000u;  // t1, for JR t1
    cpu.gpr[10] = 2;           // t2: the jump-table index
    // t2 = 2 is scaled to 8, and the load adds another 8: 0x80070008 + 8 + 8 = 0x80070018,
    // physical 0x70018.
    set_ram(0x70018, 0xBFC01000u); // the jump table below: 0x80070008 + 4 * 2 + 8
    const uint64_t misses = crash_trace_unknown_seq_get();
    psx_unknown_dispatch(&cpu, at, at & 0x1FFFFFFFu);
    // The call only sets pc; going on from there is left to the caller.
    EXPECT_EQ(cpu.pc, c.expected_pc);
    EXPECT_EQ(crash_trace_unknown_seq_get(), misses);
}

// The expected targets follow MIPS immediates. ADDIU sign-extends: 0xBFC10000 - 0x1000 =
// 0xBFC0F000, and -16 becomes 0xFFFFFFF0. ORI does not: 0xBFC00000 | 0x1000 = 0xBFC01000. J holds
// a word index of 26 bits, 0x51230 >> 2 = 0x1448C, and takes the top four address bits from where
// the stub lies.
INSTANTIATE_TEST_SUITE_P(
    Shapes, UnknownStub,
    ::testing::Values(
        StubCase{"JrRegister", {0x01200008u /* jr t1 */}, 0x80060000u},
        StubCase{"Jump", {0x08000000u | (0x80051230u >> 2 & 0x03FFFFFFu) /* j */}, 0x80051230u},
        StubCase{"AddiuJr", {0x2408FFF0u /* addiu t0, r0, -16 */, 0x01000008u}, 0xFFFFFFF0u},
        StubCase{"LuiOriJr", {0x3C08BFC0u, 0x35081000u /* ori */, 0x01000008u}, 0xBFC01000u},
        StubCase{"LuiAddiuJrNegative", {0x3C08BFC1u, 0x2508F000u /* addiu -0x1000 */, 0x01000008u}, 0xBFC0F000u},
        // lui t0, 0x8007; addiu t0, t0, 8; sll t3, t2, 2; addu t0, t0, t3; lw t0, 8(t0); nop; jr t0
        StubCase{"JumpTable",
                 {0x3C088007u, 0x25080008u, 0x000A5880u, 0x010B4021u, 0x8D080008u, 0, 0x01000008u},
                 0xBFC01000u}),
    [](const ::testing::TestParamInfo<StubCase> &info) { return std::string(info.param.name); });

TEST_F(FixtureTest, AnAddiuJrStubAlsoRunsAnAddiuInItsDelaySlot)
{
    set_ram(0x50000, 0x240800A0u); // addiu t0, r0, 0xA0
    set_ram(0x50004, 0x01000008u); // jr t0
    // The instruction after a jump executes before the jump takes effect. In a stub like this it
    // loads t1 with the function number for vector 0xA0, so skipping it would call whichever
    // function t1 named before.
    set_ram(0x50008, 0x2409003Cu); // addiu t1, r0, 0x3C
    psx_unknown_dispatch(&cpu, 0x80050000u, 0x50000u);
    EXPECT_EQ(cpu.pc, 0xA0u);
    EXPECT_EQ(cpu.gpr[9], 0x3Cu);
}

TEST_F(FixtureTest, QuietTargetsLeaveNothingPendingAndRecordNothing)
{
    const uint64_t misses = crash_trace_unknown_seq_get();
    // Set to a nonzero value before each call, so that a pc of 0 afterwards was written by that
    // call.
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0x80000E10u, 0xE10u); // a known empty target of the BIOS
    EXPECT_EQ(cpu.pc, 0u);
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);
    EXPECT_EQ(crash_trace_unknown_seq_get(), misses);
}

TEST_F(FixtureTest, TheSentinelOutsideAnExceptionResumesAPendingAsynchronousReturn)
{
    g_async_rfe_resume_pc = 0xBFC01000u;
    psx_unknown_dispatch(&cpu, 0x80000048u, 0x48u);
    EXPECT_EQ(cpu.pc, 0xBFC01000u);
    EXPECT_EQ(g_sentinel_reach_traps, 1u);
    EXPECT_EQ(g_async_rfe_fire_count, 1u);
    // The variable is global and outlives the fixture object, so it is cleared here to keep a
    // later test from resuming through it.
    g_async_rfe_resume_pc = 0;
}

// ---- Call-bail ledger and tripwire ----

TEST(BailLedger, RepeatsShareASlotAndTheTopIsTheMostCounted)
{
    // Nonzero starting values show that the query writes all six outputs. Zeros are expected only
    // while no bail has been recorded in the process, so this check must come before any
    // psx_bail_record() call.
    uint32_t site = 1, wild = 1, ssp = 1, gsp = 1, unique = 9;
    uint64_t count = 9;
    psx_bail_ledger_top(&site, &wild, &ssp, &gsp, &count, &unique);
    EXPECT_EQ(site + wild + ssp + gsp + count + unique, 0u);

    // The argument order differs from psx_bail_ledger_top(): recording takes site, ssp, wild, gsp,
    // while the query returns site, wild, ssp, gsp.
    psx_bail_record(0x80010000u, 0x801FF000u, 0x80020000u, 0x801FE000u);
    psx_bail_record(0x80010000u, 0x801FF000u, 0x80020000u, 0x801FE000u);
    psx_bail_record(0x80030000u, 0x801FF100u, 0x80040000u, 0x801FE100u);
    psx_bail_ledger_top(&site, &wild, &ssp, &gsp, &count, &unique);
    EXPECT_EQ(site, 0x80010000u);
    EXPECT_EQ(wild, 0x80020000u);
    EXPECT_EQ(ssp, 0x801FF000u);
    EXPECT_EQ(gsp, 0x801FE000u);
    // The count belongs to the top entry, while unique is the number of distinct entries: three
    // records made two.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 2u);
    // The first recorded pair is kept separately from the ranking.
    EXPECT_EQ(g_bail_first_site_ra, 0x80010000u);
    EXPECT_EQ(g_bail_first_wild_pc, 0x80020000u);
    // Outputs the caller does not want may be null, even all of them at once.
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(BailLedger, AFullProbeWindowCountsIntoItsFirstSlot)
{
    // Seventeen keys that hash to the same slot (site * 433 XOR wild * 567 with wild fixed): the
    // seventeenth finds all sixteen probed slots taken and is counted in the first.
    const uint32_t wild = 0;
    uint32_t sites[17];
    int n = 0;
    // 433 is odd, so one site in every 1024 matches: 149 (149 * 433 = 64517 = 63 * 1024 + 5), then
    // 1173, 2197 and so on. With wild 0 the XOR changes nothing, so slot 5 is the start for all
    // seventeen.
    for (uint32_t s = 0; n < 17; s++)
        if (((s * 433u) & 1023u) == 5u) sites[n++] = s;
    // Fill h+1 .. h+15 with other keys first, so the 16 slots from h are all in use.
    for (int i = 0; i < 16; i++) psx_bail_record(sites[i], 0, wild, 0);
    psx_bail_record(sites[16], 0, wild, 0);
    uint32_t site = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&site, nullptr, nullptr, nullptr, &count, &unique);
    // The seventeenth key gets no slot of its own, so its site is lost and its bail raises the
    // count of sites[0] from 1 to 2. The 16 holds only if the ledger was empty when the test
    // began.
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(site, sites[0]);
    EXPECT_EQ(count, 2u);
}

TEST(RaTripwire, LatchesOnceWhenRaBecomesOne)
{
    CPUState cpu{};
    cpu.gpr[31] = 1;
    cpu.gpr[29] = 0x801FF000u;
    // The second argument is ra before the step and cpu.gpr[31] is ra after it. Only a change from
    // another value to 1 latches.
    psx_ra_tripwire(&cpu, 1, 0x80010000u, 7); // ra was already 1: nothing
    EXPECT_EQ(g_ra_tw_latched, 0u);
    psx_ra_tripwire(&cpu, 0x80012345u, 0x80010004u, 8);
    EXPECT_EQ(g_ra_tw_latched, 1u);
    EXPECT_EQ(g_ra_tw_site, 8u);
    EXPECT_EQ(g_ra_tw_pc, 0x80010004u);
    EXPECT_EQ(g_ra_tw_prev_ra, 0x80012345u);
    EXPECT_EQ(g_ra_tw_sp, 0x801FF000u);
    // This is a second change to 1, but the latch keeps the details of the first, so site 8 stays
    // and 9 is ignored.
    psx_ra_tripwire(&cpu, 0x80099999u, 0x80010008u, 9);
    EXPECT_EQ(g_ra_tw_site, 8u);
}
