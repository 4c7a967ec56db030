// Register moves: MTC2/MFC2 and CTC2/CFC2 of all 64 registers with their side effects, on a zeroed
// CPUState with no machine around it.

#include <gtest/gtest.h>

#include <cstring>

#include "gte_rig.h"

using namespace gte_test;

namespace {

// Moves values into and out of the coprocessor registers and checks the canonical form each one
// reads back in. Two tables drive a plain write-then-read pass over the data and control
// registers. The tests after them take the moves with side effects: the SXYP push, IRGB unpacking,
// ORGB packing, the LZCR count and the FLAG summary. The later tests plant raw words in gte_data
// and gte_ctrl, bypassing the moves, and check that reads, a register write, an explicit
// canonicalize call and command write-back give canonical values.
struct MoveCase {
    uint32_t reg;
    uint32_t written;
    uint32_t read; // what the same register reads back afterwards
};

// One row per data register: 16-bit registers are sign- or zero-extended, SXYP reads SXY2,
// IRGB keeps 15 bits, ORGB and LZCR are derived (writes to them are dropped).
const MoveCase kDataMoves[] = {
    {GTE_DATA_VXY0, 0x8001FFFF, 0x8001FFFF},
    {GTE_DATA_VZ0, 0x1234F000, 0xFFFFF000},
    {GTE_DATA_VXY1, 0x00017FFF, 0x00017FFF},
    {GTE_DATA_VZ1, 0xFFFF7FFF, 0x00007FFF},
    {GTE_DATA_VXY2, 0x7FFF8000, 0x7FFF8000},
    {GTE_DATA_VZ2, 0x00008000, 0xFFFF8000},
    {GTE_DATA_RGBC, 0xDEADBEEF, 0xDEADBEEF},
    {GTE_DATA_OTZ, 0xFFFF8001, 0x00008001},
    {GTE_DATA_IR0, 0x0001F000, 0xFFFFF000},
    {GTE_DATA_IR1, 0x00000F80, 0x00000F80},
    {GTE_DATA_IR2, 0xABCD8000, 0xFFFF8000},
    {GTE_DATA_IR3, 0x12340001, 0x00000001},
    {GTE_DATA_SXY0, 0x80017FFF, 0x80017FFF},
    {GTE_DATA_SXY1, 0x00020003, 0x00020003},
    {GTE_DATA_SXY2, 0xFFFE0004, 0xFFFE0004},
    {GTE_DATA_SXYP, 0x00050006, 0x00050006},
    {GTE_DATA_SZ0, 0xFFFFFFFF, 0x0000FFFF},
    {GTE_DATA_SZ1, 0x00018000, 0x00008000},
    {GTE_DATA_SZ2, 0x00000001, 0x00000001},
    {GTE_DATA_SZ3, 0x7FFF1234, 0x00001234},
    {GTE_DATA_RGB0, 0x01020304, 0x01020304},
    {GTE_DATA_RGB1, 0xFFFFFFFF, 0xFFFFFFFF},
    {GTE_DATA_RGB2, 0x80808080, 0x80808080},
    {GTE_DATA_RES1, 0xCAFEF00D, 0xCAFEF00D},
    {GTE_DATA_MAC0, 0x80000000, 0x80000000},
    {GTE_DATA_MAC1, 0xFFFFFFFF, 0xFFFFFFFF},
    {GTE_DATA_MAC2, 0x7FFFFFFF, 0x7FFFFFFF},
    {GTE_DATA_MAC3, 0x00012345, 0x00012345},
    {GTE_DATA_IRGB, 0xFFFFFFFF, 0x00007FFF},
    {GTE_DATA_ORGB, 0x00007FFF, 0x00000000},
    {GTE_DATA_LZCS, 0x00010000, 0x00010000},
    {GTE_DATA_LZCR, 0x00000005, 0x00000020},
};

// One row per control register: the 16-bit ones (RT33, L33, LB3, H, DQA, ZSF3, ZSF4) read
// sign-extended, FLAG keeps bits 12-30 and derives bit 31, the rest keep their word.
const MoveCase kCtrlMoves[] = {
    {GTE_CTRL_RT11RT12, 0x80017FFF, 0x80017FFF},
    {GTE_CTRL_RT13RT21, 0x00010002, 0x00010002},
    {GTE_CTRL_RT22RT23, 0xFFFF0000, 0xFFFF0000},
    {GTE_CTRL_RT31RT32, 0x12345678, 0x12345678},
    {GTE_CTRL_RT33, 0x00008000, 0xFFFF8000},
    {GTE_CTRL_TRX, 0x80000000, 0x80000000},
    {GTE_CTRL_TRY, 0x7FFFFFFF, 0x7FFFFFFF},
    {GTE_CTRL_TRZ, 0x00001000, 0x00001000},
    {GTE_CTRL_L11L12, 0xF0000FFF, 0xF0000FFF},
    {GTE_CTRL_L13L21, 0x00000001, 0x00000001},
    {GTE_CTRL_L22L23, 0x10001000, 0x10001000},
    {GTE_CTRL_L31L32, 0xFFFFFFFF, 0xFFFFFFFF},
    {GTE_CTRL_L33, 0x12347FFF, 0x00007FFF},
    {GTE_CTRL_RBK, 0xFFFFFF00, 0xFFFFFF00},
    {GTE_CTRL_GBK, 0x00000100, 0x00000100},
    {GTE_CTRL_BBK, 0x80000001, 0x80000001},
    {GTE_CTRL_LR1LR2, 0x0FFF0FFF, 0x0FFF0FFF},
    {GTE_CTRL_LR3LG1, 0x00010001, 0x00010001},
    {GTE_CTRL_LG2LG3, 0xA5A55A5A, 0xA5A55A5A},
    {GTE_CTRL_LB1LB2, 0x00000000, 0x00000000},
    {GTE_CTRL_LB3, 0x0000F000, 0xFFFFF000},
    {GTE_CTRL_RFC, 0x00FF0000, 0x00FF0000},
    {GTE_CTRL_GFC, 0xFFFFFFFF, 0xFFFFFFFF},
    {GTE_CTRL_BFC, 0x00000FF0, 0x00000FF0},
    {GTE_CTRL_OFX, 0x00A00000, 0x00A00000},
    {GTE_CTRL_OFY, 0xFF880000, 0xFF880000},
    {GTE_CTRL_H, 0x00008000, 0xFFFF8000},
    {GTE_CTRL_DQA, 0xFFFF0100, 0x00000100},
    {GTE_CTRL_DQB, 0x01400000, 0x01400000},
    {GTE_CTRL_ZSF3, 0x00000155, 0x00000155},
    {GTE_CTRL_ZSF4, 0x0000FF00, 0xFFFFFF00},
    {GTE_CTRL_FLAG, 0xFFFFFFFF, 0xFFFFF000},
};

} // namespace

TEST(GteRegisterMoves, EveryDataRegisterReadsBackInItsCanonicalForm)
{
    for (const MoveCase &c : kDataMoves) {
        // The rows need a fresh Rig because some registers derive from others. On a shared one,
        // the IRGB row would leave IR1-3 at 0xF80 and ORGB would read 0x7FFF instead of 0; the
        // LZCS row would likewise make LZCR read 15 instead of 32.
        Rig g;
        g.data(c.reg, c.written);
        EXPECT_EQ(g.data(c.reg), c.read) << "data register " << c.reg;
    }
}

TEST(GteRegisterMoves, EveryControlRegisterReadsBackInItsCanonicalForm)
{
    for (const MoveCase &c : kCtrlMoves) {
        Rig g;
        g.ctrl(c.reg, c.written);
        // In the FLAG row, bits 0-11 are lost and bit 31 comes back set because error bits below
        // it are set, not because it was written.
        EXPECT_EQ(g.ctrl(c.reg), c.read) << "control register " << c.reg;
    }
}

TEST(GteRegisterMoves, RegisterNumbersAbove31ReadZeroAndIgnoreWrites)
{
    Rig g;
    // A valid write comes before the snapshot because it canonicalizes the whole store. LZCR, for
    // example, goes from raw 0 to 32 for LZCS = 0, so the snapshot already holds the derived
    // words.
    g.data(GTE_DATA_MAC1, 0x11111111);
    CPUState before = g.cpu;
    // Masking the number to five bits would turn these into registers 0, 1, 31 and 31, so the
    // values catch aliasing as well as plain out-of-range access.
    for (uint32_t reg : {32u, 33u, 63u, 0xFFFFFFFFu}) {
        g.data(reg, 0xFFFFFFFF);
        g.ctrl(reg, 0xFFFFFFFF);
        EXPECT_EQ(g.data(reg), 0u);
        EXPECT_EQ(g.ctrl(reg), 0u);
    }
    // Comparing the whole CPUState, not just the two register arrays, also catches a stray store
    // into a neighbouring field.
    EXPECT_EQ(std::memcmp(&before, &g.cpu, sizeof before), 0);
}

TEST(GteRegisterMoves, WritingSxypPushesTheScreenFifoAndReadingItGivesSxy2)
{
    Rig g;
    // Direct writes to SXY0-2 store in place and do not push, so the three entries can be seeded
    // in any order.
    g.data(GTE_DATA_SXY0, xy(1, 2));
    g.data(GTE_DATA_SXY1, xy(3, 4));
    g.data(GTE_DATA_SXY2, xy(5, 6));
    EXPECT_EQ(g.data(GTE_DATA_SXYP), xy(5, 6)); // SXY2 writes show through SXYP
    g.data(GTE_DATA_SXYP, xy(-7, -8));
    // The push drops the oldest entry, xy(1, 2), and moves the other two down one place before the
    // new value enters at SXY2.
    EXPECT_EQ(g.data(GTE_DATA_SXY0), xy(3, 4));
    EXPECT_EQ(g.data(GTE_DATA_SXY1), xy(5, 6));
    EXPECT_EQ(g.data(GTE_DATA_SXY2), xy(-7, -8));
    EXPECT_EQ(g.data(GTE_DATA_SXYP), xy(-7, -8));
}

TEST(GteRegisterMoves, IrgbWriteSpreadsFiveBitFieldsIntoIr1To3)
{
    struct Case {
        uint32_t irgb;
        int32_t ir1, ir2, ir3;
        uint32_t reads;
    };
    // Each field lands in its IR as field << 7, so 31 becomes 0xF80. The last two rows fill only
    // the lowest or the highest field, which would expose a swapped component order.
    const Case cases[] = {
        {0x7FFF, 0xF80, 0xF80, 0xF80, 0x7FFF},
        {0xFFFF8421, 1 << 7, 1 << 7, 1 << 7, 0x0421}, // bits above 14 are dropped
        {0x001F, 0xF80, 0, 0, 0x001F},
        {0x7C00, 0, 0, 0xF80, 0x7C00},
    };
    for (const Case &c : cases) {
        Rig g;
        g.data(GTE_DATA_IRGB, c.irgb);
        EXPECT_EQ(g.irn(1), c.ir1);
        EXPECT_EQ(g.irn(2), c.ir2);
        EXPECT_EQ(g.irn(3), c.ir3);
        EXPECT_EQ(g.data(GTE_DATA_IRGB), c.reads);
        // ORGB agrees with IRGB here because packing shifts right by the same 7 bits, which undoes
        // the spread exactly.
        EXPECT_EQ(g.data(GTE_DATA_ORGB), c.reads);
    }
}

TEST(GteRegisterMoves, OrgbPacksIrComponentsToFiveBitsEachFromIr1To3)
{
    // Each component: 0 when IR <= 0, else IR >> 7 limited to 31.
    struct Case {
        int16_t ir1, ir2, ir3;
        uint32_t orgb;
    };
    // The rows sit on the edges: 0x7F >> 7 = 0 but 0x80 >> 7 = 1; 0xF7F gives 30 and 0xF80 gives
    // 31; 0x1000 >> 7 = 32 is limited to 31.
    const Case cases[] = {
        {0x7F, 0x80, 0x1000, 0 | 1 << 5 | 31 << 10},
        {-1, 0xF7F, 0xF80, 0 | 30 << 5 | 31 << 10},
        {0x7FFF, -0x8000, 0x100, 31 | 0 << 5 | 2 << 10},
    };
    for (const Case &c : cases) {
        Rig g;
        g.ir(0, c.ir1, c.ir2, c.ir3);
        EXPECT_EQ(g.data(GTE_DATA_ORGB), c.orgb);
        // IRGB was not written in this test, so its value can only come from IR1-3.
        EXPECT_EQ(g.data(GTE_DATA_IRGB), c.orgb);
        g.data(GTE_DATA_ORGB, 0x1234); // read-only: the packing stands
        EXPECT_EQ(g.data(GTE_DATA_ORGB), c.orgb);
    }
}

TEST(GteRegisterMoves, LzcrCountsLeadingBitsEqualToTheSignOfLzcs)
{
    // The sign bit itself is counted, so the result runs from 1 to 32. In 0x00010000 the first
    // differing bit is bit 16, leaving 15 zeros above it; a word of identical bits gives 32.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00000000, 32}, {0xFFFFFFFF, 32}, {0x00000001, 31}, {0x80000000, 1}, {0x7FFFFFFF, 1},
        {0x00010000, 15}, {0xFFFF0000, 16}, {0xC0000000, 2},  {0x3FFFFFFF, 2},
    };
    for (const auto &[lzcs, lzcr] : cases) {
        Rig g;
        g.data(GTE_DATA_LZCS, lzcs);
        EXPECT_EQ(g.data(GTE_DATA_LZCR), lzcr) << std::hex << lzcs;
        g.data(GTE_DATA_LZCR, 7); // read-only
        EXPECT_EQ(g.data(GTE_DATA_LZCR), lzcr);
    }
}

TEST(GteRegisterMoves, FlagWriteDerivesTheErrorSummaryAndLastsOnlyUntilTheNextCommand)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00001000, 0x00001000}, // IR0 saturation does not count
        {0x00002000, 0x80002000}, // SY2 saturation does
        {0x00400FFF, 0x00400000}, // IR3 saturation does not; bits 0-11 are dropped
        {0x40000000, 0xC0000000},
        {0x80000000, 0x00000000}, // bit 31 itself cannot be written
    };
    for (const auto &[written, reads] : cases) {
        Rig g;
        g.ctrl(GTE_CTRL_FLAG, written);
        EXPECT_EQ(g.flag(), reads) << std::hex << written;
        // SQR on zero inputs raises no flag bit of its own, so anything nonzero afterwards would
        // be left over from the written value.
        g.run(cop2(SQR)); // IR all zero: no flag
        EXPECT_EQ(g.flag(), 0u);
    }
}

TEST(GteRegisterMoves, HReadsSignExtendedButCommandsUseItUnsigned)
{
    Rig g;
    g.ctrl(GTE_CTRL_H, 0x8000);
    EXPECT_EQ(g.ctrl(GTE_CTRL_H), 0xFFFF8000u);
    // H = 0x8000 against SZ3 = 0x8000: H < 2 * SZ3, so the division runs (a signed H would too,
    // but the quotient 0x8000 / 0x8000 = 1.0 only comes out of the unsigned value).
    g.ctrl(GTE_CTRL_TRZ, 0x8000);
    // DQB, V0 and the matrix are still zero in the new Rig, so the depth is TRZ alone and MAC0 is
    // the bare quotient.
    g.ctrl(GTE_CTRL_DQA, 1);
    g.run(cop2(RTPS));
    EXPECT_EQ(g.mac(0), 0x10000); // MAC0 = quotient * DQA + DQB
    // Only bit 17 is tested, since depth 0x8000 also saturates IR3 and sets bit 22. Using the
    // sign-extended word 0xFFFF8000 as H would exceed 2 * SZ3 and set bit 17.
    EXPECT_EQ(g.flag() & F(17), 0u);
}

TEST(GteRegisterMoves, ReadsDeriveFromARawBackingStore)
{
    // Translated code may store into gte_data directly (the LWC2 fast path); moves still read the
    // canonical values.
    Rig g;
    g.cpu.gte_data[GTE_DATA_IR1] = 0x0000FFFF; // IR1 = -1 in its low half
    g.cpu.gte_data[GTE_DATA_IR3] = 0x00001000;
    g.cpu.gte_data[GTE_DATA_SZ2] = 0xABCD0010;
    g.cpu.gte_data[GTE_DATA_LZCS] = 0x0000FFFF;
    g.cpu.gte_ctrl[GTE_CTRL_ZSF3] = 0x0000FFFE;
    EXPECT_EQ(g.data(GTE_DATA_IR1), 0xFFFFFFFFu);
    // The low field must be 0: IR1 counts as -1, whereas reading the raw word as 65535 would pack
    // 31 there. IR3 = 0x1000 gives the 31 in the top field.
    EXPECT_EQ(g.data(GTE_DATA_ORGB), 31u << 10);
    EXPECT_EQ(g.data(GTE_DATA_SZ2), 0x10u);
    EXPECT_EQ(g.data(GTE_DATA_LZCR), 16u);
    EXPECT_EQ(g.ctrl(GTE_CTRL_ZSF3), 0xFFFFFFFEu);
}

TEST(GteRegisterMoves, AWriteFirstBringsTheWholeBackingStoreToCanonicalForm)
{
    Rig g;
    g.cpu.gte_data[GTE_DATA_VZ0] = 0x00008000;
    g.cpu.gte_data[GTE_DATA_OTZ] = 0x12345678;
    g.cpu.gte_data[GTE_DATA_SXY2] = xy(9, 9);
    // SXYP is left different from SXY2 so that the mirroring done by the write below is visible.
    g.cpu.gte_data[GTE_DATA_SXYP] = 0;
    g.cpu.gte_data[GTE_DATA_IR2] = 0x80;
    g.cpu.gte_data[GTE_DATA_LZCS] = 1;
    g.cpu.gte_ctrl[GTE_CTRL_DQA] = 0x0000FFFF;
    // The target is unrelated to the planted words, so the changes checked below come from the
    // canonicalizing step.
    g.data(GTE_DATA_MAC0, 5);
    // These checks look at the raw arrays, because a read through the moves would derive the right
    // value even if the store had stayed stale.
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_VZ0], 0xFFFF8000u);
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_OTZ], 0x5678u);
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_SXYP], xy(9, 9));
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_ORGB], 1u << 5);
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_IRGB], 1u << 5);
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_LZCR], 31u);
    // A data register write repairs the control words too.
    EXPECT_EQ(g.cpu.gte_ctrl[GTE_CTRL_DQA], 0xFFFFFFFFu);
}

TEST(GteRegisterMoves, CanonicalizeAfterStateLoadFixesEveryDerivedWord)
{
    CPUState cpu{};
    cpu.gte_data[GTE_DATA_IR0] = 0x00018000;
    cpu.gte_data[GTE_DATA_IR1] = 0x00000F80;
    cpu.gte_data[GTE_DATA_SZ3] = 0xFFFF0001;
    cpu.gte_data[GTE_DATA_SXY2] = xy(-3, 4);
    cpu.gte_data[GTE_DATA_LZCS] = 0xFFFFFFFF;
    cpu.gte_ctrl[GTE_CTRL_H] = 0x0000F000;
    cpu.gte_ctrl[GTE_CTRL_TRX] = 0x0000F000; // not a 16-bit register: kept
    // No register move runs before or after this call, so it alone must bring the state to
    // canonical form.
    gte_canonicalize_cpu_state(&cpu);
    // Only the low half counts: 0x00018000 loses bit 16, and 0x8000 is then sign-extended.
    EXPECT_EQ(cpu.gte_data[GTE_DATA_IR0], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_data[GTE_DATA_IRGB], 31u);
    EXPECT_EQ(cpu.gte_data[GTE_DATA_ORGB], 31u);
    EXPECT_EQ(cpu.gte_data[GTE_DATA_SZ3], 1u);
    EXPECT_EQ(cpu.gte_data[GTE_DATA_SXYP], xy(-3, 4));
    EXPECT_EQ(cpu.gte_data[GTE_DATA_LZCR], 32u);
    EXPECT_EQ(cpu.gte_ctrl[GTE_CTRL_H], 0xFFFFF000u);
    EXPECT_EQ(cpu.gte_ctrl[GTE_CTRL_TRX], 0x0000F000u);
}

TEST(GteRegisterMoves, CommandsWriteBackInCanonicalForm)
{
    Rig g;
    g.ir(0, 0x1000, -0x800, 0x100);
    g.run(cop2(SQR));
    // SQR: IR1 = 0x1000^2 >> 12 = 0x1000, IR2 = 0x400, IR3 = 0x10.
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_IR1], 0x1000u);
    // 0x1000 >> 7 = 32 is limited to 31, 0x400 >> 7 = 8 and 0x10 >> 7 = 0.
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_ORGB], 31u | 8u << 5 | 0u << 10);
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_IRGB], g.cpu.gte_data[GTE_DATA_ORGB]);
    // IR2 holds 0xFFFFFFFF before the command, so the zero checked below must have been written by
    // SQR.
    g.ir(0, 0, -1, 0);
    g.run(cop2(SQR, true, false));
    EXPECT_EQ(g.cpu.gte_data[GTE_DATA_IR2], 0u); // (-1)^2 >> 12 = 0
}
