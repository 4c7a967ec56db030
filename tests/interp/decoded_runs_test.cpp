// Straight-line code that runs again is taken from decoded blocks; these tests check that a block
// never runs words that changed since they were decoded, and that stop addresses and the counts
// stay exact. Each runs code twice or more, so the second pass goes through the decoded path.

#include "core/clock.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "core/mips_decode.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/ws_sites.h"
#include "interp_rig.h"
#include "mips_encode.h"

namespace itest {
namespace {

using DecodedRuns = InterpTest;

constexpr uint32_t sw(uint32_t rt, uint32_t base, int16_t off) { return I(0x2B, base, rt, (uint16_t)off); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int16_t words) { return I(5, rs, rt, (uint16_t)words); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x23); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x21); }

TEST_F(DecodedRuns, AStoreIntoTheRunningLoopIsSeenByTheNextWord)
{
    // t1 = addiu t2, r0, 100; loop: t1 += 1; store t1 over the word at +0x10; nop; nop;
    // [+0x10: replaced]; t3 += 1; bne t3, t4, loop; nop; jr ra; nop
    const uint32_t base = 0x80030000;
    poke(base, {addiu(9, 9, 1), sw(9, 8, 0x10), kNop, kNop, addiu(10, 0, 11), addiu(11, 11, 1), bne(11, 12, -7), kNop,
                jr(31), kNop});
    cpu.gpr[8] = base;
    cpu.gpr[9] = addiu(10, 0, 100);
    cpu.gpr[12] = 6;
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    EXPECT_EQ(kExit, cpu.pc);
    EXPECT_EQ(6u, cpu.gpr[11]);
    EXPECT_EQ(106u, cpu.gpr[10]); // the word written in the last iteration ran
}

TEST_F(DecodedRuns, CodeRewrittenThroughTheBusBetweenRunsIsRunAnew)
{
    const uint32_t base = 0x80030000;
    poke(base, {addiu(8, 0, 1), addiu(8, 8, 2), addiu(8, 8, 4), jr(31), kNop});
    for (int pass = 0; pass < 3; ++pass) {
        cpu.gpr[31] = kExit;
        ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
        EXPECT_EQ(7u, cpu.gpr[8]);
    }
    psx_write_word(base + 4, addiu(8, 8, 40)); // a store by the bus, as DMA or another routine
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    EXPECT_EQ(45u, cpu.gpr[8]);
}

TEST_F(DecodedRuns, AStopAddressInsideADecodedBlockStillEndsTheRunThere)
{
    const uint32_t base = 0x80030000;
    poke(base, {addiu(8, 0, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), jr(31), kNop});
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit)); // marks and decodes
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    EXPECT_EQ(4u, cpu.gpr[8]);
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, base + 8));
    EXPECT_EQ(base + 8, cpu.pc);
    EXPECT_EQ(2u, cpu.gpr[8]);
}

TEST_F(DecodedRuns, InstructionCountsMatchTheSingleStepPath)
{
    // 10 straight-line instructions + jr + slot, run three times: 12 per pass either way.
    const uint32_t base = 0x80030000;
    poke(base, {addiu(8, 0, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1),
                addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), jr(31), kNop});
    for (int pass = 0; pass < 3; ++pass) {
        const uint64_t before = g_dirty_ram_insns_run;
        cpu.gpr[31] = kExit;
        ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
        EXPECT_EQ(10u, cpu.gpr[8]);
        EXPECT_EQ(12u, g_dirty_ram_insns_run - before) << "pass " << pass;
    }
}

// On the decoded path each instruction spends, drops and commits load credits and charges its
// cycle as translated code's step does (psx_cyc_step with the decoder's register mask), whatever
// credits, pending load and spending register the run starts with.
TEST_F(DecodedRuns, LoadCreditsAndChargesMatchTheCoreStepForEveryCreditPattern)
{
    g_psx_icache_active = 0; // only the steps charge
    const uint32_t base = 0x80030000;
    // addu v0, a0, a1; sll t0, t1, 3; addiu sp, sp, -16; lui t0, 1; sw t0, 4(sp); or t1, t2, v0;
    // jr ra; nop
    const std::vector<uint32_t> words = {addu(2, 4, 5), R(0, 9, 8, 3, 0x00), addiu(29, 29, -16), I(0x0F, 0, 8, 1),
                                         sw(8, 29, 4),  R(10, 2, 9, 0, 0x25), jr(31),            kNop};
    uint32_t off = (base & 0x1FFFFFFFu) >> 2;
    for (uint32_t w : words) ram()[off++] = w;
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit)); // marks the words: the next runs are decoded
    uint32_t seed = 2024;
    auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        for (int r = 0; r < 33; ++r) cpu.absorb[r] = (rnd() >> 16) % 3 == 0 ? (uint8_t)(rnd() % 6) : 0;
        cpu.absorb_which = (uint8_t)(rnd() % 33);
        cpu.absorb_fudge = 32;
        cpu.load_which = (rnd() % 3 == 0) ? (uint8_t)(rnd() % 32) : 32;
        cpu.load_absorb = rnd() % 6;
        cpu.gpr[29] = 0x801FFF00;
        cpu.gpr[31] = kExit;
        CPUState core = cpu;
        psx_cyc_batch_flush();
        const uint64_t c0 = psx_get_cycle_count();
        ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
        ASSERT_EQ(kExit, cpu.pc);
        psx_cyc_batch_flush();
        const uint64_t run = psx_get_cycle_count() - c0;
        const uint64_t c1 = psx_get_cycle_count();
        for (uint32_t w : words) psx_cyc_step(&core, psx_cyc_dep_mask(w));
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_get_cycle_count() - c1, run);
        EXPECT_EQ(0, std::memcmp(core.absorb, cpu.absorb, sizeof cpu.absorb));
        EXPECT_EQ(core.absorb_which, cpu.absorb_which);
        EXPECT_EQ(core.absorb_fudge, cpu.absorb_fudge);
        EXPECT_EQ(core.load_which, cpu.load_which);
    }
}

TEST_F(DecodedRuns, AnAddressErrorInADecodedBlockEntersTheVector)
{
    const uint32_t base = 0x80030000;
    // lw t1, 0(t0); addiu t2, r0, 5; jr ra; nop
    poke(base, {I(0x23, 8, 9, 0), addiu(10, 0, 5), jr(31), kNop});
    cpu.gpr[8] = 0x80100000;
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    cpu.gpr[8] = 0x80100002; // now misaligned
    cpu.gpr[10] = 0;
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    EXPECT_EQ(0xBFC00180u, cpu.pc); // SR's BEV is set after reset
    EXPECT_EQ(base, cpu.cop0[PSX_COP0_EPC]);
    EXPECT_EQ(0x80100002u, cpu.cop0[PSX_COP0_BADVADDR]);
    EXPECT_EQ(0u, cpu.gpr[10]);
}

TEST_F(DecodedRuns, ABranchClosingADecodedBlockKeepsItsDelaySlotSemantics)
{
    // loop: t3 += 1; bne t3, t4, loop; lw t1, 0(t0) [slot]; jr ra; nop
    const uint32_t base = 0x80030000;
    poke(base, {addiu(11, 11, 1), bne(11, 12, -2), I(0x23, 8, 9, 0), jr(31), kNop});
    poke(0x80100000, {0xA5A5A5A5});
    cpu.gpr[8] = 0x80100000;
    cpu.gpr[12] = 3;
    cpu.gpr[31] = kExit;
    // Three iterations: the first marks the words, the others run decoded.
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    EXPECT_EQ(kExit, cpu.pc);
    EXPECT_EQ(3u, cpu.gpr[11]);
    EXPECT_EQ(0xA5A5A5A5u, cpu.gpr[9]);
    // Now the slot's address is misaligned: on the decoded path the exception is taken at the
    // branch with CAUSE's branch-delay bit, and the branch does not go on.
    cpu.gpr[8] = 0x80100002;
    cpu.gpr[11] = 0;
    cpu.gpr[9] = 0;
    cpu.gpr[31] = kExit;
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
    EXPECT_EQ(0xBFC00180u, cpu.pc);
    EXPECT_EQ(base + 4, cpu.cop0[PSX_COP0_EPC]);
    EXPECT_EQ(0x80000000u | (4u << 2), cpu.cop0[PSX_COP0_CAUSE] & 0x8000007Cu);
    EXPECT_EQ(1u, cpu.gpr[11]);
}

TEST_F(DecodedRuns, ASiteInALoopActsOnEveryPassAndATableChangeTakesEffectAtTheNextRun)
{
    // loop: t0 += 1; t1 = 0 - t0 [the site]; t2 += t1; bne t0, t3, loop; nop; jr ra; nop
    const uint32_t base = 0x80030000, site = base + 4;
    poke(base, {addiu(8, 8, 1), subu(9, 0, 8), addu(10, 10, 9), bne(8, 11, -4), kNop, jr(31), kNop});
    // Culling at 16:9 on a 320-pixel display: a cull margin of (320 x 4/3 - 320) / 2 = 53 pixels,
    // which the site adds to what it negates.
    gpu_write_gp1(0x08000001u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    ASSERT_EQ(psx_ws_x_margin(), 53);
    const struct {
        bool site;
        int32_t sum; // t2 after four passes: -(1 + 2 + 3 + 4), with the site 53 more each pass
    } runs[] = {{false, -10}, {true, -222}, {false, -10}, {true, -222}};
    for (const auto &r : runs) {
        gpu_ws_set_negsub_cull_sites(r.site ? &site : nullptr, r.site ? 1 : 0);
        cpu.gpr[8] = cpu.gpr[10] = 0;
        cpu.gpr[11] = 4;
        cpu.gpr[31] = kExit;
        ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, kExit));
        EXPECT_EQ(kExit, cpu.pc);
        EXPECT_EQ(r.sum, (int32_t)cpu.gpr[10]) << (r.site ? "with" : "without") << " the site";
    }
}

TEST_F(DecodedRuns, ARunThatReachesTheEndOfAWrittenPageAsksAboutTheNextOne)
{
    // RAM from 0x10000 up to the overlay floor is the title's until written: page 0x30 is marked
    // written, page 0x31 is not, so the run leaves at 0x80031000 without running its word.
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    const uint32_t base = 0x80030FF0;
    poke(base, {addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1), addiu(9, 9, 1)});
    dirty_ram_mark_executable_range(0x30000, 0x1000);
    for (int pass = 0; pass < 2; ++pass) {
        cpu.gpr[8] = cpu.gpr[9] = 0;
        ASSERT_EQ(1, dirty_ram_dispatch(&cpu, base, 0)) << "pass " << pass;
        EXPECT_EQ(0x80031000u, cpu.pc) << "pass " << pass;
        EXPECT_EQ(4u, cpu.gpr[8]) << "pass " << pass;
        EXPECT_EQ(0u, cpu.gpr[9]) << "pass " << pass << ": the word past the page ran";
    }
}

} // namespace
} // namespace itest
