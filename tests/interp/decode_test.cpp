// The shared MIPS I decoder: instruction identification, the MIPS I check, the register roles of
// the cycle step, and the values instructions compute. Encodings are built from the instruction
// formats in the test, expected values worked out by hand from the R3000A's definitions.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/mips_decode.h"
#include "mips_encode.h"

namespace {

using itest::I;
using itest::R;


struct DecodeCase {
    uint32_t word;
    MipsInsn insn;
    bool mips1;
};

TEST(MipsDecode, NamesEveryInstructionOfTheConsoleAndRefusesTheRest)
{
    const DecodeCase cases[] = {
        {0x00000000, MIPS_SLL, true},            // nop
        {R(0, 9, 8, 3, 0x02), MIPS_SRL, true},
        {R(0, 9, 8, 3, 0x03), MIPS_SRA, true},
        {R(10, 9, 8, 0, 0x07), MIPS_SRAV, true},
        {R(31, 0, 0, 0, 0x08), MIPS_JR, true},
        {R(25, 0, 31, 0, 0x09), MIPS_JALR, true},
        {0x0000000C, MIPS_SYSCALL, true},
        {0x0000000D, MIPS_BREAK, true},
        {R(0, 0, 2, 0, 0x10), MIPS_MFHI, true},
        {R(4, 5, 0, 0, 0x1A), MIPS_DIV, true},
        {R(4, 5, 2, 0, 0x27), MIPS_NOR, true},
        {R(4, 5, 2, 0, 0x2B), MIPS_SLTU, true},
        {R(4, 5, 2, 0, 0x05), MIPS_INVALID, false},  // undefined SPECIAL function
        {R(4, 5, 2, 0, 0x0F), MIPS_INVALID, false},  // SYNC (MIPS II)
        {I(1, 4, 0x00, 3), MIPS_BLTZ, true},
        {I(1, 4, 0x11, 3), MIPS_BGEZAL, true},
        {I(1, 4, 0x02, 3), MIPS_INVALID, false},     // BLTZL (MIPS II)
        {0x0BF00000, MIPS_J, true},
        {0x0C000040, MIPS_JAL, true},
        {I(0x07, 4, 0, 0xFFFF), MIPS_BGTZ, true},
        {0x27BDFFF0, MIPS_ADDIU, true},              // addiu sp, sp, -16
        {I(0x0F, 0, 8, 0x8001), MIPS_LUI, true},
        {0x40026000, MIPS_MFC0, true},               // mfc0 v0, SR
        {0x40846800, MIPS_MTC0, true},               // mtc0 a0, CAUSE
        {0x42000010, MIPS_RFE, true},
        {0x40426000, MIPS_CFC0, false},              // the interpreter runs it; MIPS I code has none
        {0x42000001, MIPS_COP0_IGNORED, true},       // TLBR: no TLB in the console, ignored
        {0x43E00000, MIPS_COP0_IGNORED, true},       // rs 0x1F
        {0x40200000, MIPS_COP0_IGNORED, true},       // rs 1
        {0x43E00010, MIPS_COP0_IGNORED, true},       // rs 0x1F with RFE's function: not RFE
        {I(0x30, 4, 5, 8), MIPS_LWC0, true},
        {I(0x38, 4, 5, 8), MIPS_SWC0, true},
        {0x48020800, MIPS_MFC2, true},
        {0x48C20800, MIPS_CTC2, true},
        {0x4A180001, MIPS_COP2, true},               // a GTE command (RTPS)
        {0x48220800, MIPS_INVALID, false},           // COP2 rs 1
        {I(0x22, 4, 5, 1), MIPS_LWL, true},
        {I(0x26, 4, 5, 2), MIPS_LWR, true},
        {I(0x2E, 4, 5, 2), MIPS_SWR, true},
        {I(0x32, 4, 5, 8), MIPS_LWC2, true},
        {I(0x3A, 4, 5, 8), MIPS_SWC2, true},
        {0x70850002, MIPS_INVALID, false},           // MUL (MIPS32)
        {I(0x11, 0, 0, 0), MIPS_COP1, true},         // no FPU: coprocessor unusable, or nothing
        {0x45000001, MIPS_COP1, true},               // BC1T: no branch without the coprocessor
        {I(0x13, 0x10, 0, 0), MIPS_COP3, true},
        {I(0x31, 4, 5, 0), MIPS_LWC1, true},
        {I(0x33, 4, 5, 0), MIPS_LWC3, true},
        {I(0x39, 4, 5, 0), MIPS_SWC1, true},
        {I(0x3B, 4, 5, 0), MIPS_SWC3, true},
        {I(0x34, 4, 5, 0), MIPS_INVALID, false},     // opcode 0x34 (LLD in MIPS III)
        {I(0x3C, 4, 5, 0), MIPS_INVALID, false},
        {I(0x2F, 4, 5, 0), MIPS_INVALID, false},     // CACHE
        {0xFFFFFFFF, MIPS_INVALID, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(c.insn, mips_decode(c.word));
        char why[64] = "";
        EXPECT_EQ(c.mips1, mips_is_mips1(c.word, why, sizeof why) != 0);
        EXPECT_EQ(c.mips1, why[0] == '\0') << why;
    }
}

TEST(MipsDecode, ExplainsWhyAWordIsNotMips1)
{
    char why[64];
    EXPECT_FALSE(mips_is_mips1(R(4, 5, 2, 0, 0x05), why, sizeof why));
    EXPECT_STREQ("SPECIAL function 5", why);
    EXPECT_FALSE(mips_is_mips1(I(1, 4, 0x02, 3), why, sizeof why));
    EXPECT_STREQ("REGIMM rt 2", why);
    EXPECT_FALSE(mips_is_mips1(0x70850002, why, sizeof why));
    EXPECT_STREQ("opcode 28", why);
    EXPECT_FALSE(mips_is_mips1(0x40426000, nullptr, 0)); // a null reason buffer is allowed
}

TEST(MipsDecode, FieldsAndTargets)
{
    const uint32_t w = R(17, 18, 19, 21, 0x03);
    EXPECT_EQ(0u, mips_op(w));
    EXPECT_EQ(17u, mips_rs(w));
    EXPECT_EQ(18u, mips_rt(w));
    EXPECT_EQ(19u, mips_rd(w));
    EXPECT_EQ(21u, mips_shamt(w));
    EXPECT_EQ(3u, mips_funct(w));
    EXPECT_EQ(0xFFFF8000u, mips_imm_sext(I(9, 0, 0, 0x8000)));
    EXPECT_EQ(0x8000u, mips_imm_zext(I(9, 0, 0, 0x8000)));
    EXPECT_EQ(0x12345u, mips_trap_code(0x12345u << 6 | 0x0D));
    // An offset of -1 word targets the branch itself; +1 the word after its delay slot.
    EXPECT_EQ(0x80010008u, mips_branch_target(0x80010008, I(4, 0, 0, 0xFFFF)));
    EXPECT_EQ(0x80010010u, mips_branch_target(0x80010008, I(4, 0, 0, 1)));
    // J in the last slot of a 256 MiB region jumps within the region of its delay slot.
    EXPECT_EQ(0x90000040u, mips_jump_target(0x8FFFFFFC, 0x08000010));
    EXPECT_EQ(0x80000040u, mips_jump_target(0x80010000, 0x08000010));
}

TEST(MipsDecode, DelaySlotsFollowJumpsAndBranchesOnly)
{
    EXPECT_TRUE(mips_has_delay_slot(R(31, 0, 0, 0, 0x08)));  // JR
    EXPECT_TRUE(mips_has_delay_slot(R(25, 0, 31, 0, 0x09))); // JALR
    EXPECT_TRUE(mips_has_delay_slot(I(1, 4, 0x10, 3)));      // BLTZAL
    EXPECT_TRUE(mips_has_delay_slot(0x0BF00000));            // J
    EXPECT_TRUE(mips_has_delay_slot(I(7, 4, 0, 1)));         // BGTZ
    EXPECT_FALSE(mips_has_delay_slot(0x0000000C));           // SYSCALL
    EXPECT_FALSE(mips_has_delay_slot(0x27BDFFF0));
    EXPECT_FALSE(mips_has_delay_slot(0x42000010));           // RFE
}

struct MaskCase {
    uint32_t word;
    uint32_t mask;
};

TEST(CycDepResMask, NamesTheRegistersTheStepClears)
{
    const MaskCase cases[] = {
        {R(4, 5, 2, 0, 0x21), 1u << 4 | 1u << 5 | 1u << 2},    // addu v0, a0, a1
        {R(0, 9, 8, 3, 0x00), 1u << 9 | 1u << 8 | 1u << 0},    // sll t0, t1, 3 (rs field is r0)
        {0x27BDFFF0, 1u << 29},                                 // addiu sp, sp, -16
        {I(0x23, 29, 8, 4), 1u << 29},                          // lw t0, 4(sp): base only
        {I(0x2B, 29, 8, 4), 1u << 29 | 1u << 8},                // sw t0, 4(sp)
        {I(0x0F, 0, 8, 1), 1u << 8 | 1u << 0},                  // lui t0 (rs field r0)
        {0x0C000040, 1u << 31},                                 // jal
        {I(1, 4, 0x10, 3), 1u << 4 | 1u << 31},                 // bltzal a0
        {I(1, 4, 0x00, 3), 1u << 4},                            // bltz a0
        {R(31, 0, 0, 0, 0x08), 1u << 31},                       // jr ra
        {R(0, 0, 2, 0, 0x12), 1u << 2 | 1u << 0},               // mflo v0
        {0x40026000, 1u << 2},                                  // mfc0 v0, SR
        {0x48C20800, 1u << 2},                                  // ctc2 v0
        {0x4A180001, 0},                                        // GTE command
        {0x42000010, 0},                                        // rfe
        {I(0x32, 4, 5, 8), 1u << 4},                            // lwc2: base only
        {0x0000000C, 1u << 0},                                  // syscall names nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        // Bit 0 is never a credit the step drops, so it does not matter whether r0 is named.
        EXPECT_EQ(c.mask & ~1u, psx_cyc_dep_mask(c.word) & ~1u);
    }
}

struct AluCase {
    MipsInsn insn;
    uint32_t a, b, result;
};

TEST(MipsSemantics, AluResultsWrapAndCompareAsDefined)
{
    const AluCase cases[] = {
        {MIPS_ADD, 0x7FFFFFFF, 1, 0x80000000},        // wraps: no trap in the value helper
        {MIPS_ADDIU, 5, 0xFFFFFFFF, 4},
        {MIPS_SUB, 0x80000000, 1, 0x7FFFFFFF},
        {MIPS_SUBU, 0, 1, 0xFFFFFFFF},
        {MIPS_AND, 0xF0F0, 0xFF00, 0xF000},
        {MIPS_OR, 0xF0F0, 0x0F00, 0xFFF0},
        {MIPS_XOR, 0xFF, 0x0F, 0xF0},
        {MIPS_NOR, 0x0000FFFF, 0x00FF0000, 0xFF000000},
        {MIPS_SLT, 0xFFFFFFFF, 0, 1},                  // -1 < 0
        {MIPS_SLTU, 0xFFFFFFFF, 0, 0},
        {MIPS_SLTI, 0x80000000, 0x7FFFFFFF, 1},
        {MIPS_SLTIU, 3, 0xFFFF8000, 1},                // sign-extended immediate compared unsigned
        {MIPS_SLL, 0x80000001, 1, 0x00000002},
        {MIPS_SRL, 0x80000000, 31, 1},
        {MIPS_SRA, 0x80000000, 31, 0xFFFFFFFF},
        {MIPS_SRA, 0x80000000, 0, 0x80000000},
        {MIPS_SRA, 0x40000000, 30, 1},
        {MIPS_SRAV, 0xFFFFFF00, 36, 0xFFFFFFF0},       // amount taken mod 32
        {MIPS_SLLV, 1, 33, 2},
        {MIPS_LUI, 0, 0x8001, 0x80010000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(mips_insn_info[c.insn].name);
        EXPECT_EQ(c.result, mips_alu(c.insn, c.a, c.b));
    }
    EXPECT_TRUE(mips_add_overflows(0x7FFFFFFF, 1));
    EXPECT_TRUE(mips_add_overflows(0x80000000, 0x80000000));
    EXPECT_FALSE(mips_add_overflows(0xFFFFFFFF, 1));
    EXPECT_TRUE(mips_sub_overflows(0x80000000, 1));
    EXPECT_FALSE(mips_sub_overflows(0, 0x7FFFFFFF));
}

TEST(MipsSemantics, BranchConditionsAreSignedWhereDefined)
{
    EXPECT_TRUE(mips_branch_taken(MIPS_BLEZ, 0, 0));
    EXPECT_TRUE(mips_branch_taken(MIPS_BLEZ, 0x80000000, 0));
    EXPECT_FALSE(mips_branch_taken(MIPS_BGTZ, 0x80000000, 0));
    EXPECT_TRUE(mips_branch_taken(MIPS_BGEZAL, 0, 0));
    EXPECT_FALSE(mips_branch_taken(MIPS_BLTZ, 0, 0));
    EXPECT_TRUE(mips_branch_taken(MIPS_BLTZAL, 0xFFFFFFFF, 0));
    EXPECT_TRUE(mips_branch_taken(MIPS_BEQ, 7, 7));
    EXPECT_FALSE(mips_branch_taken(MIPS_BNE, 7, 7));
}

struct DivCase {
    bool is_signed;
    uint32_t a, b, hi, lo;
};

TEST(MipsSemantics, MultiplyAndDivideIncludingTheirEdges)
{
    const DivCase cases[] = {
        {true, 7, 2, 1, 3},
        {true, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},   // -7 / 2 = -3 rem -1 (truncating)
        {true, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1},            // -5 / 0
        {true, 5, 0, 5, 0xFFFFFFFF},
        {true, 0, 0, 0, 0xFFFFFFFF},
        {true, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
        {false, 5, 0, 5, 0xFFFFFFFF},
        {false, 0xFFFFFFFB, 0, 0xFFFFFFFB, 0xFFFFFFFF},
        {false, 0xFFFFFFFF, 2, 1, 0x7FFFFFFF},
        {false, 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.is_signed << " " << std::hex << c.a << "/" << c.b);
        uint32_t hi = 0xDEAD, lo = 0xBEEF;
        mips_div(c.is_signed, c.a, c.b, &hi, &lo);
        EXPECT_EQ(c.hi, hi);
        EXPECT_EQ(c.lo, lo);
    }
    uint32_t hi, lo;
    mips_mult(1, 0xFFFFFFFF, 0xFFFFFFFF, &hi, &lo); // -1 * -1
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(1u, lo);
    mips_mult(0, 0xFFFFFFFF, 0xFFFFFFFF, &hi, &lo); // (2^32-1)^2 = 2^64 - 2^33 + 1
    EXPECT_EQ(0xFFFFFFFEu, hi);
    EXPECT_EQ(1u, lo);
    mips_mult(1, 0x80000000, 2, &hi, &lo);          // -2^31 * 2 = -2^32
    EXPECT_EQ(0xFFFFFFFFu, hi);
    EXPECT_EQ(0u, lo);
}

TEST(MipsSemantics, Cop0RulesForCauseRfeAndExceptionEntry)
{
    // Only CAUSE bits 8 and 9 take a moved value; other registers take it whole.
    EXPECT_EQ(0x80000500u, mips_cop0_write(13, 0x80000400, 0xFFFFFDFF));
    EXPECT_EQ(0x00000400u, mips_cop0_write(13, 0x00000700, 0));
    EXPECT_EQ(0xFFFFFDFFu, mips_cop0_write(12, 0, 0xFFFFFDFF));
    // RFE: bits 0-3 take 2-5, 4-5 stay.
    EXPECT_EQ(0x4000003Fu, mips_rfe_sr(0x4000003C));
    EXPECT_EQ(0x00000015u, mips_rfe_sr(0x00000014));
    // Exception entry: old 0-3 move to 2-5, current pair cleared.
    EXPECT_EQ(0x00400004u, mips_exception_sr(0x00400001));
    EXPECT_EQ(0x0000003Cu, mips_exception_sr(0x0000003F));
    // CAUSE: code set, BD set or cleared, pending bits kept.
    EXPECT_EQ(0x80000410u, mips_exception_cause(0x00000400, MIPS_EXC_ADEL, 1));
    EXPECT_EQ(0x00000314u, mips_exception_cause(0x8000037C, MIPS_EXC_ADES, 0));
    EXPECT_EQ(0xBFC00180u, mips_exception_vector(0x00400000));
    EXPECT_EQ(0x80000080u, mips_exception_vector(0x00000000));
}

TEST(MipsDecode, InfoTableAgreesWithTheStepMasks)
{
    // For every register-file instruction, the registers it reads or writes are among those the
    // cycle step names (loads name the base only; their destination gets a new load in flight).
    for (uint32_t op = 0; op < 64; ++op) {
        for (uint32_t fn = 0; fn < 64; ++fn) {
            const uint32_t w = op << 26 | 3u << 21 | 5u << 16 | 7u << 11 | fn;
            const MipsInsn insn = mips_decode(w);
            // Commands, and the COP0 words the console ignores, take their step roles from the opcode.
            if (insn == MIPS_INVALID || insn == MIPS_COP2 || insn == MIPS_RFE || insn == MIPS_COP0_IGNORED) continue;
            const MipsInsnInfo &info = mips_insn_info[insn];
            uint32_t named = 0;
            const uint32_t roles = info.reads | (info.flags & MIPS_F_LOAD ? 0 : info.writes);
            if (roles & MIPS_ROLE_RS) named |= 1u << 3;
            if (roles & MIPS_ROLE_RT) named |= 1u << 5;
            if (roles & MIPS_ROLE_RD) named |= 1u << 7;
            if (roles & MIPS_ROLE_R31) named |= 1u << 31;
            if (insn != MIPS_LWL && insn != MIPS_LWR) { // they merge into rt, yet name only the base
                EXPECT_EQ(named, psx_cyc_dep_mask(w)) << info.name;
            }
            if (op != 0) break; // the function field only matters under SPECIAL
        }
    }
}

} // namespace
