// The instruction step on its own (exec_one_fetched and exec_delay_slot), for what guest programs
// cannot show: the ROM load delay, encodings the guest toolchain refuses, timing bytes, the
// software interrupt of a move to CAUSE, and instruction fetch outside RAM.

#include <vector>

#include "core/clock.h"
#include "core/mips_decode.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "interp_rig.h"
#include "mips_encode.h"
#include "overlay/interpreter.h"

namespace itest {
namespace {


using ExecStep = InterpTest;

// Runs the words at pc one by one with exec_one_fetched; returns the register after each.
std::vector<uint32_t> step_watch(CPUState *cpu, uint32_t pc, const std::vector<uint32_t> &words, int reg)
{
    std::vector<uint32_t> seen;
    for (uint32_t w : words) {
        uint32_t next = 0;
        EXPECT_EQ(0, exec_one_fetched(cpu, pc, w, &next));
        EXPECT_EQ(pc + 4, next);
        seen.push_back(cpu->gpr[reg]);
        pc = next;
    }
    return seen;
}

TEST_F(ExecStep, RomLoadLandsAfterItsDelaySlot)
{
    poke(0x80100000, {0xCAFEF00D});
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[8] = 7;
    // lw t0, 0(a0); addu t1, t0, r0; addu t2, t0, r0 in the ROM
    const auto seen = step_watch(&cpu, 0xBFC00100, {I(0x23, 4, 8, 0), R(8, 0, 9, 0, 0x21), R(8, 0, 10, 0, 0x21)}, 8);
    EXPECT_EQ(7u, seen[0]);           // after the load: not yet
    EXPECT_EQ(7u, cpu.gpr[9]);        // the delay slot read the old value
    EXPECT_EQ(0xCAFEF00Du, seen[2]);  // landed before the third
    EXPECT_EQ(0xCAFEF00Du, cpu.gpr[10]);
}

TEST_F(ExecStep, TitleLoadIsVisibleAtOnce)
{
    poke(0x80100000, {0xCAFEF00D});
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[8] = 7;
    step_watch(&cpu, 0x80020000, {I(0x23, 4, 8, 0), R(8, 0, 9, 0, 0x21)}, 8);
    EXPECT_EQ(0xCAFEF00Du, cpu.gpr[9]);
}

TEST_F(ExecStep, UndefinedSpecialFunctionChangesNothingAndIsChargedLikeANop)
{
    for (int r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000u + (uint32_t)r;
    uint32_t next = 0;
    auto cost = [&](uint32_t pc, uint32_t word) {
        psx_cyc_batch_flush();
        const uint64_t c0 = psx_get_cycle_count();
        EXPECT_EQ(0, exec_one_fetched(&cpu, pc, word, &next));
        psx_cyc_batch_flush();
        return psx_get_cycle_count() - c0;
    };
    cost(0x80020000, kNop); // bring the cache line in
    const CPUState before = cpu;
    const uint64_t undefined = cost(0x80020004, R(4, 5, 2, 0, 0x05));
    EXPECT_EQ(0x80020008u, next);
    EXPECT_EQ(0, std::memcmp(before.gpr, cpu.gpr, sizeof cpu.gpr));
    EXPECT_EQ(0, g_unsupported_seen);
    EXPECT_EQ(cost(0x80020008, kNop), undefined);
    EXPECT_GE(undefined, 1u);
}

TEST_F(ExecStep, Mfc0IsAPendingLoadForTheTimingModelOnly)
{
    cpu.cop0[PSX_COP0_SR] = 0x1234;
    uint32_t next;
    EXPECT_EQ(0, exec_one_fetched(&cpu, 0x80020000, 0x40026000, &next)); // mfc0 v0, SR
    EXPECT_EQ(0x1234u, cpu.gpr[2]);
    EXPECT_EQ(2u, cpu.load_which);
    EXPECT_EQ(0u, cpu.load_absorb);
}

TEST_F(ExecStep, MoveToCauseTakesASoftwareInterruptBeforeTheNextInstruction)
{
    cpu.cop0[PSX_COP0_SR] = 0x101; // IEc and IM0 (software interrupt 0)
    cpu.gpr[4] = 0x100;
    g_redirect = 0x80000080; // the check delivers
    uint32_t next;
    EXPECT_EQ(1, exec_one_fetched(&cpu, 0x80020000, 0x40846800, &next)); // mtc0 a0, CAUSE
    EXPECT_EQ(0x80000080u, cpu.pc);
    ASSERT_EQ(1u, g_checks.size());
    EXPECT_EQ(0x80020004u, g_checks[0].safe_resume);
    EXPECT_EQ(0x80020004u, g_checks[0].pc);
    EXPECT_EQ(0u, g_dirty_safe_resume_pc);

    // Masked (SR bit 8 clear): no check.
    g_checks.clear();
    cpu.cop0[PSX_COP0_SR] = 0x001;
    EXPECT_EQ(0, exec_one_fetched(&cpu, 0x80020000, 0x40846800, &next));
    EXPECT_TRUE(g_checks.empty());
}

TEST_F(ExecStep, ControlTransferInADelaySlotStopsWithANote)
{
    // beq r0, r0, +4 with jr ra in its delay slot
    poke(0x80020000, {I(4, 0, 0, 4), R(31, 0, 0, 0, 0x08)});
    uint32_t next;
    EXPECT_EQ(1, exec_one_fetched(&cpu, 0x80020000, peek(0x80020000), &next));
    EXPECT_EQ(1, g_unsupported_seen);
    EXPECT_STREQ("control-transfer in delay slot", g_unsupported_reason);
    EXPECT_EQ(0x80020004u, g_unsupported_pc);
}

TEST_F(ExecStep, UnsupportedEncodingsSetTheirReasonAndChangeNoRegister)
{
    struct Case {
        uint32_t word;
        const char *reason;
    };
    const Case cases[] = {
        {0x70850002, "primary opcode"},       // MUL (MIPS32)
        {I(0x2F, 4, 2, 0), "primary opcode"}, // CACHE
        {I(0x01, 4, 0x02, 1), "REGIMM rt"},
        {0x48220800, "COP2 op"},              // rs 1, with COP2 usable
    };
    cpu.cop0[PSX_COP0_SR] = 0x40000000u; // CU2
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        g_unsupported_seen = 0;
        cpu.gpr[2] = 0x77;
        uint32_t next;
        EXPECT_EQ(1, exec_one_fetched(&cpu, 0x80020000, c.word, &next));
        EXPECT_EQ(1, g_unsupported_seen);
        EXPECT_STREQ(c.reason, g_unsupported_reason);
        EXPECT_EQ(c.word, g_unsupported_insn);
        EXPECT_EQ(0x77u, cpu.gpr[2]);
    }
}

TEST_F(ExecStep, FetchAbove8MiBNeverIndexesTheRamBuffer)
{
    // ROM and scratchpad are read through the bus; unmapped space reads as an erased word.
    std::vector<uint8_t> rom(vtest::kBiosBytes, 0);
    const uint32_t word = 0x3C08BFC0; // lui t0, 0xBFC0
    std::memcpy(rom.data() + 0x100, &word, 4);
    vtest::boot_machine(&cpu, rom.data(), rom.size());
    EXPECT_EQ(word, fetch_word(0xBFC00100));
    psx_write_word(0x1F800010, 0x12345678);
    EXPECT_EQ(0x12345678u, fetch_word(0x1F800010));
    EXPECT_EQ(0xFFFFFFFFu, fetch_word(0x00900000));   // past 8 MiB of RAM
    EXPECT_EQ(0xFFFFFFFFu, fetch_word(0x1FFFFFFC));   // the top of physical space
    poke(0x80000010, {0xAABBCCDD});
    EXPECT_EQ(0xAABBCCDDu, fetch_word(0x80200010));   // RAM mirrors fold
    // A delay slot at the top of physical space is fetched the same way (nothing mapped: the
    // erased word is not run).
    g_unsupported_seen = 0;
    exec_delay_slot(&cpu, 0x9FFFFFFC);
    EXPECT_EQ(1, g_unsupported_seen);
}

TEST(InterpInert, OldEntryPointsAnswerNothing)
{
    EXPECT_EQ(-1, interp_break_add(0x80010000));
    EXPECT_EQ(0, interp_trace_count());
    EXPECT_EQ(0, interp_init());
    EXPECT_EQ(0, interp_run(nullptr, 100));
}

} // namespace
} // namespace itest

namespace itest {
namespace {

// The interpreter's cycle step must charge and drop load credits exactly as the core's step that
// translated code runs (psx_cyc_step with the decoder's register mask).
TEST_F(ExecStep, CycleStepMatchesTheCoreStepForEveryCreditPattern)
{
    g_psx_icache_active = 0; // only the step charges
    const uint32_t words[] = {
        R(4, 5, 2, 0, 0x21),  // addu v0, a0, a1
        R(0, 9, 8, 3, 0x00),  // sll
        addiu(29, 29, -16),
        I(0x0F, 0, 8, 1),     // lui
        R(4, 5, 0, 0, 0x18),  // mult
        R(0, 0, 2, 0, 0x12),  // mflo
        I(0x2B, 29, 8, 4),    // sw
        R(4, 5, 2, 0, 0x05),  // undefined function
    };
    uint32_t seed = 12345;
    auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (uint32_t w : words) {
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(testing::Message() << std::hex << w << " trial " << std::dec << trial);
            CPUState a = cpu;
            for (int r = 0; r < 33; ++r) a.absorb[r] = (rnd() >> 16) % 4 == 0 ? (uint8_t)(rnd() % 6) : 0;
            a.absorb_which = (uint8_t)(rnd() % 33);
            a.load_which = (rnd() % 3 == 0) ? (uint8_t)(rnd() % 32) : 32;
            a.load_absorb = rnd() % 6;
            a.gpr[29] = 0x801FFF00;
            CPUState b = a;
            psx_cyc_batch_flush();
            const uint64_t c0 = psx_get_cycle_count();
            uint32_t next;
            exec_one_fetched(&a, 0x80030000, w, &next);
            psx_cyc_batch_flush();
            const uint64_t ca = psx_get_cycle_count() - c0;
            const uint64_t c1 = psx_get_cycle_count();
            psx_cyc_step(&b, psx_cyc_dep_mask(w));
            psx_cyc_batch_flush();
            const uint64_t cb = psx_get_cycle_count() - c1;
            if ((w >> 26) == 0 && (w & 63u) == 0x12) continue; // MFLO also waits for the multiplier
            EXPECT_EQ(cb, ca);
            EXPECT_EQ(0, std::memcmp(a.absorb, b.absorb, sizeof a.absorb));
            EXPECT_EQ(b.absorb_which, a.absorb_which);
            EXPECT_EQ(b.absorb_fudge, a.absorb_fudge);
            EXPECT_EQ(b.load_which, a.load_which);
        }
    }
}

} // namespace
} // namespace itest
