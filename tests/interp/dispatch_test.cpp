// The dirty-RAM dispatcher: admission, declines, the run loop's ends (stop address, unsupported
// instruction, leaving RAM, the instruction guard), interrupt checks at block ends, the exception
// -return sentinel, the statistics table and the recursion guard. Code is written into RAM by the
// test a few words at a time.

#include <cstdlib>

#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "interp_rig.h"
#include "mips_encode.h"
#include "overlay/interpreter.h"
#include "tests/support/own_process.h"

namespace itest {
namespace {

constexpr uint32_t beq_back(uint32_t words_back) { return I(4, 0, 0, (uint16_t)(-(int)words_back)); }

using Dispatcher = InterpTest;

TEST_F(Dispatcher, AdmitsWrittenRamAndUnwrittenRamAboveTheTextWhenTheWordDecodes)
{
    poke(0x80030000, {addiu(8, 0, 5), jr(31), kNop});
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, kExit));
    EXPECT_EQ(kExit, cpu.pc);
    EXPECT_EQ(5u, cpu.gpr[8]);

    poke(0x80031000, {0xFFFFFFFF}); // erased
    EXPECT_EQ(0, dirty_ram_dispatch(&cpu, 0x80031000, 0));
    poke(0x80031004, {0x70850002}); // MUL: not decodable
    EXPECT_EQ(0, dirty_ram_dispatch(&cpu, 0x80031004, 0));
}

TEST_F(Dispatcher, DeclinesKernelRamNobodyWroteRomAndSpaceOutsideRam)
{
    poke(0x80001000, {addiu(8, 0, 5)}); // straight into RAM, not by a guest store
    EXPECT_EQ(0, dirty_ram_dispatch(&cpu, 0x80001000, 0));
    EXPECT_EQ(0, dirty_ram_dispatch(&cpu, 0xBFC00000, 0)); // ROM is never interpreted
    EXPECT_EQ(0, dirty_ram_dispatch(&cpu, 0x80900000, 0)); // past 8 MiB
    // The same kernel word written by a guest store counts as code the title wrote.
    cpu.write_word(0x80001000, addiu(8, 0, 5));
    cpu.write_word(0x80001004, jr(31));
    cpu.write_word(0x80001008, kNop);
    cpu.gpr[31] = kExit;
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80001000, kExit));
    EXPECT_EQ(5u, cpu.gpr[8]);
}

TEST_F(Dispatcher, UnsupportedFirstInstructionDeclinesAndALaterOneEndsTheRun)
{
    poke(0x80030000, {0x70850002}); // MUL (MIPS32)
    EXPECT_EQ(0, dirty_ram_dispatch(&cpu, 0x80030000, 0));

    poke(0x80030100, {addiu(8, 0, 1), addiu(9, 0, 2), 0x70850002, addiu(10, 0, 3)});
    const uint64_t mid = g_dirty_ram_unsupported_midblock;
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030100, 0));
    EXPECT_EQ(0u, cpu.pc);
    EXPECT_EQ(2u, g_dirty_ram_last_unsupported_insns);
    EXPECT_EQ(0x80030108u, g_dirty_ram_last_unsupported_pc);
    EXPECT_STREQ("primary opcode", g_dirty_ram_last_unsupported_reason);
    EXPECT_EQ(mid + 1, g_dirty_ram_unsupported_midblock);
    EXPECT_EQ(0u, cpu.gpr[10]);
}

TEST_F(Dispatcher, RunEndsAtTheStopAddressWithACheckThere)
{
    poke(0x80030000, {addiu(8, 0, 1), addiu(8, 8, 1), addiu(8, 8, 1)});
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, 0x80030008));
    EXPECT_EQ(0x80030008u, cpu.pc);
    EXPECT_EQ(2u, cpu.gpr[8]);
    ASSERT_FALSE(g_checks.empty());
    EXPECT_EQ(0x80030008u, g_checks.back().address);
    EXPECT_EQ(2, g_checks.back().site);
    EXPECT_EQ(0x80030008u, g_dirty_interp_chain_target);
}

TEST_F(Dispatcher, TakenBranchEndsABlockWithAnInterruptCheckAtItsTarget)
{
    // 0x80030000: addiu t0, r0, 3; loop: addiu t0, t0, -1; bne t0, r0, loop; nop; jr ra; nop
    poke(0x80030000, {addiu(8, 0, 3), addiu(8, 8, -1), I(5, 8, 0, (uint16_t)-2), kNop, jr(31), kNop});
    cpu.gpr[31] = kExit;
    // A check with nothing pending is made inline, out of the probe's sight: a line held pending
    // while SR masks it (interrupts off) sends every check the full way, where it delivers nothing.
    cpu.cop0[PSX_COP0_SR] &= ~1u;
    i_mask |= 1u;
    i_stat |= 1u;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, kExit));
    i_stat &= ~1u;
    EXPECT_EQ(kExit, cpu.pc);
    EXPECT_EQ(0u, cpu.gpr[8]);
    // Block ends: the two taken branches, the fall-through branch, then jr (at the stop it leaves).
    std::vector<uint32_t> at;
    for (const CheckCall &c : g_checks)
        if (c.at && c.site == 1) {
            at.push_back(c.address);
            EXPECT_EQ(c.address, c.safe_resume);
        }
    const std::vector<uint32_t> want = {0x80030004, 0x80030004, 0x80030010, kExit};
    EXPECT_EQ(want, at);
    EXPECT_EQ(0u, g_dirty_safe_resume_pc); // restored after each check
}

TEST_F(Dispatcher, ACheckThatMovesPcEndsTheRunThere)
{
    poke(0x80030000, {I(4, 0, 0, 3), kNop, addiu(8, 0, 9), kNop, addiu(9, 0, 7)});
    g_redirect = 0x80040000; // the block-end check at 0x80030010 delivers elsewhere
    // Skip the entry poll's check by letting the first check be the block end: the entry poll only
    // runs every 64th entry with nothing pending.
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, 0));
    EXPECT_EQ(0x80040000u, cpu.pc);
    EXPECT_EQ(0u, cpu.gpr[9]);
}

TEST_F(Dispatcher, InstructionGuardYieldsAfterAMillionInstructions)
{
    poke(0x80030000, {beq_back(1) /* b . */, kNop});
    const uint64_t yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, 0));
    EXPECT_EQ(yields + 1, g_dirty_ram_guard_yields);
    EXPECT_EQ(0x80030000u, cpu.pc);
    EXPECT_STREQ("instruction guard", g_dirty_ram_last_unsupported_reason);
    EXPECT_EQ(0x80030000u, g_dirty_interp_chain_target);
    const DirtyRamPcStat *s = dirty_ram_pc_stat(0x00030000);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(uint64_t(DIRTY_RAM_INSN_GUARD), s->insns);
    EXPECT_EQ(1u, s->hits);
    EXPECT_EQ(1u, s->entries);
    // The next dispatch continues that run: a hit, not a fresh entry.
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, 0));
    EXPECT_EQ(2u, s->hits);
    EXPECT_EQ(1u, s->entries);
}

TEST_F(Dispatcher, ExceptionReturnSentinelOutsideAnExceptionRunsNothing)
{
    const uint64_t zero = g_pczero_count, traps = g_sentinel_reach_traps;
    cpu.pc = 0x1234;
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80000048, 0));
    EXPECT_EQ(0u, cpu.pc);
    EXPECT_EQ(zero + 1, g_pczero_count);
    EXPECT_EQ(traps + 1, g_sentinel_reach_traps);
    // With an asynchronous RFE resume address pending, it continues there.
    g_async_rfe_resume_pc = 0x80030000;
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80000048, 0));
    EXPECT_EQ(0x80030000u, cpu.pc);
    g_async_rfe_resume_pc = 0;
}

TEST_F(Dispatcher, TargetsBeyondTheProbeLimitRunWithoutStatistics)
{
    const uint32_t target = 0x80050000;
    const uint32_t first = (target * 227761u) & (DIRTY_RAM_PC_TABLE_SIZE - 1u);
    for (uint32_t i = 0; i < 128; ++i)
        g_dirty_ram_pc_table[(first + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1u)].pc = 0x00700000u + 4u * i;
    poke(target, {addiu(8, 0, 4), jr(31), kNop});
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, target, kExit));
    EXPECT_EQ(4u, cpu.gpr[8]);
    EXPECT_EQ(nullptr, dirty_ram_pc_stat(0x00050000));
}

TEST_F(Dispatcher, LocalJalIsInterpretedInTheSameRunAndNonLocalCallsGoThroughTheCore)
{
    // jal 0x80030100; nop; jr ra; nop  |  0x80030100: addiu t0, r0, 6; jr ra; nop
    poke(0x80030000, {0x0C000000u | (0x80030100u >> 2 & 0x03FFFFFF), kNop, R(16, 0, 31, 0, 0x21) /* ra = s0 */,
                      jr(31), kNop});
    poke(0x80030100, {addiu(8, 0, 6), jr(31), kNop});
    cpu.gpr[16] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, kExit));
    EXPECT_EQ(kExit, cpu.pc);
    EXPECT_EQ(6u, cpu.gpr[8]);

    // A call into the kernel area goes to a nested dispatch loop (the test backend's stops at once).
    poke(0x80030200, {0x0C000000u | (0x80004000u >> 2 & 0x03FFFFFF), kNop});
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030200, 0));
    EXPECT_EQ(0x80004000u, cpu.pc);
    EXPECT_EQ(12u, g_nl_exit_code);
    EXPECT_EQ(0x80030208u, cpu.gpr[31]);
}

TEST_F(Dispatcher, PendingKernelLoadIsCommittedWhenTheRunEnds)
{
    cpu.write_word(0x80002000, I(0x23, 4, 8, 0)); // lw t0, 0(a0)
    cpu.write_word(0x80002004, jr(31));
    cpu.write_word(0x80002008, kNop);
    poke(0x80100000, {0x5A5A5A5A});
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[31] = 0x80030000;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0x80002000, 0));
    EXPECT_EQ(0x5A5A5A5Au, cpu.gpr[8]);
    LoadDelaySlot slot{1, 2, 3, 4};
    dirty_ram_ld_delay_save(&slot);
    EXPECT_EQ(0u, slot.armed);
}

TEST_F(Dispatcher, CallContractRaisesAndResolvesTheCallBail)
{
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80030008;
    EXPECT_EQ(0, psx_call_contract(&cpu, 0x80030008, 0x801FFF00));
    cpu.gpr[31] = 0x80031234; // the callee came back elsewhere
    EXPECT_EQ(1, psx_call_contract(&cpu, 0x80030008, 0x801FFF00));
    EXPECT_EQ(1, g_psx_call_bail);
    EXPECT_EQ(0x80031234u, cpu.pc);
    // An outer loop reaching the original return address at the same stack resolves it.
    cpu.pc = 0x80030008;
    EXPECT_EQ(0, psx_call_contract(&cpu, 0x80030008, 0x801FFF00));
    EXPECT_EQ(0, g_psx_call_bail);
    EXPECT_EQ(0u, cpu.pc);
}

TEST(DirtyRamDecodable, FollowsTheOpcodeList)
{
    EXPECT_FALSE(dirty_ram_word_looks_decodable(0xFFFFFFFF));
    EXPECT_FALSE(dirty_ram_word_looks_decodable(0xFFFFFFFD));
    EXPECT_TRUE(dirty_ram_word_looks_decodable(0));              // sll r0 (nop)
    EXPECT_FALSE(dirty_ram_word_looks_decodable(R(1, 2, 3, 0, 0x05)));
    EXPECT_TRUE(dirty_ram_word_looks_decodable(I(1, 4, 0x11, 2)));
    EXPECT_FALSE(dirty_ram_word_looks_decodable(I(1, 4, 0x02, 2)));
    EXPECT_TRUE(dirty_ram_word_looks_decodable(I(0x30, 4, 2, 0))); // LWC0 is in the list
    EXPECT_FALSE(dirty_ram_word_looks_decodable(I(0x11, 4, 2, 0)));
    EXPECT_FALSE(dirty_ram_word_looks_decodable(I(0x3B, 4, 2, 0)));
}

using DispatcherDeathTest = InterpTest;

TEST_F(DispatcherDeathTest, RecursionGuardUsesAFloorOf32)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RECURSION_LIMIT", "5", 1);
    poke(0x80030000, {kNop, jr(31), kNop});
    cpu.gpr[31] = kExit;
    g_psx_dispatch_depth = 32; // at the limit: runs
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, kExit));
    g_psx_dispatch_depth = 33;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, 0x80030000, kExit), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
}

TEST_F(DispatcherDeathTest, RecursionGuardDefaultsTo256)
{
    VTEST_IN_OWN_PROCESS();
    unsetenv("PSX_RECURSION_LIMIT");
    poke(0x80030000, {kNop, jr(31), kNop});
    cpu.gpr[31] = kExit;
    g_psx_dispatch_depth = 256;
    EXPECT_EQ(1, dirty_ram_dispatch(&cpu, 0x80030000, kExit));
    g_psx_dispatch_depth = 257;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, 0x80030000, kExit), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
}

} // namespace
} // namespace itest
