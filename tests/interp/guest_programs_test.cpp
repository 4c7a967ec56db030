// Guest test programs (tests/interp/guest) run in the interpreter through the dirty-RAM
// dispatcher; each reports into RAM and the expected words are worked out by hand from the
// instruction definitions (the runtime's: ADD/ADDI/SUB wrap, loads are delayed only in kernel RAM).

#include <string>

#include "core/memory.h"
#include "interp_rig.h"

namespace itest {
namespace {

using GuestProgram = InterpTest;

class Program : public InterpTest {
public:
    uint32_t at(int i) const { return result(i); }
    void expect(const std::vector<uint32_t> &want)
    {
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], result((int)i)) << "result " << i;
    }
};

TEST_F(Program, AluShiftsAndImmediates)
{
    load("alu");
    ASSERT_TRUE(run()) << std::hex << declined_at;
    expect({
        0x80000000, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, // add/addi wrap, sub wraps, subu
        0x00F000F0, 0xFFF0FFF0, 0xFF00FF00, 0x000F000F, // and, or, xor, nor
        0x0000F0F0, 0x00008000, 0xF0F00F0F,             // andi, ori (zero-extended), xori
        1, 0, 1, 1,                                     // slt, sltu, slti, sltiu (sign-extended imm)
        0x80010000,                                     // lui
        0x00000110, 0x08000001, 0xF8000001,             // sll, srl, sra by 4
        0x00000110, 0x08000001, 0xF8000001,             // by register 36 (& 31 = 4)
        0,                                              // r0 stays 0
        0xFFFFFFFF, 0xFFFFFFF2, 1, 0xFFFFFFF2,          // mult -7*2, multu 0xFFFFFFF9*2
        0xFFFFFFFF, 0xFFFFFFFD,                         // div -7/2: rem -1, quot -3
        0xFFFFFFFB, 1,                                  // div -5/0
        5, 0xFFFFFFFF,                                  // div 5/0
        5, 0xFFFFFFFF,                                  // divu 5/0
        0, 0x80000000,                                  // div 0x80000000/-1
        0x80000000, 0,                                  // divu 0x80000000/0xFFFFFFFF
        0x1234, 0xFFFFFFFF,                             // mthi, mtlo
    });
}

TEST_F(Program, BranchAndJumpDelaySlots)
{
    load("branches");
    ASSERT_TRUE(run()) << std::hex << declined_at;
    EXPECT_EQ(7u, at(0)); // beq taken: slot ran, fall-through skipped
    EXPECT_EQ(4u, at(1)); // bne not taken: slot and fall-through ran
    const uint32_t falls[] = {0, 0, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(falls[i], at(2 + i)) << "branch probe " << i;
    EXPECT_EQ(at(11), at(10)); // bltzal not taken still links to the instruction after its slot
    EXPECT_EQ(1u, at(12));     // j: slot ran, next skipped
    EXPECT_EQ(at(15), at(13)); // jal linked past its slot (reported by the callee)
    EXPECT_EQ(6u, at(14));     // jal's slot (5) then jr's slot (+1)
    EXPECT_EQ(at(17), at(16)); // jalr into s1
    EXPECT_EQ(15u, at(18));    // 5 loop iterations of +3
}

TEST_F(Program, UnalignedLoadsAndStoresAtEveryAlignment)
{
    load("unaligned");
    ASSERT_TRUE(run()) << std::hex << declined_at;
    // Memory 11 22 33 44 | 55 66 77 88, register 0xAABBCCDD, store target 0x11223344.
    expect({
        0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211, // lwl 0..3
        0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44, // lwr 0..3
        0x112233AA, 0x1122AABB, 0x11AABBCC, 0xAABBCCDD, // swl 0..3
        0xAABBCCDD, 0xBBCCDD44, 0xCCDD3344, 0xDD223344, // swr 0..3
        0x55443322,                                     // lwr 1 + lwl 4: bytes 1..4
    });
}

TEST_F(Program, KernelCodeKeepsTheLoadDelaySlotAndTitleCodeDoesNot)
{
    load("loaddelay");
    ASSERT_TRUE(run()) << std::hex << declined_at;
    expect({
        0x1111,     // kernel: the delay slot still sees the old value
        0x12345678, // one instruction later the load has landed
        0xCAFE5678, // LWL in the LW's delay slot merged with the loaded word
        0x12345678, // title code: visible at once
        0x12345678,
        0xCAFE5678,
    });
}

TEST_F(Program, AddressErrorsSyscallAndCop0)
{
    load("exceptions");
    ASSERT_TRUE(run()) << std::hex << declined_at;
    // Addresses of the faulting instructions, reported last (after 7 records of 4 words, then
    // t9, then 4 COP0 results).
    const int addr0 = 6 * 4 + 1 + 4 * 1 + 4;
    const uint32_t lw_at = at(addr0), sw_at = at(addr0 + 1), lh_at = at(addr0 + 2), sh_at = at(addr0 + 3),
                   jr_at = at(addr0 + 4), br_at = at(addr0 + 5), sc_at = at(addr0 + 6);
    ASSERT_EQ(lw_at + 16u, sw_at); // sanity of the layout
    struct Exc {
        uint32_t epc, cause, badv;
    };
    const Exc want[] = {
        {lw_at, 4u << 2, 0x80100801},              // LW: AdEL
        {sw_at, 5u << 2, 0x80100802},              // SW: AdES
        {lh_at, 4u << 2, 0x80100801},              // LH: AdEL
        {sh_at, 5u << 2, 0x80100801},              // SH: AdES
        {jr_at, 4u << 2, 0},                       // JR odd: AdEL at the jump (BadVaddr below)
        {br_at, 0x80000000u | 4u << 2, 0x80100801}, // in the delay slot: EPC = branch, BD set
    };
    int k = 0;
    for (int i = 0; i < 5; ++i, k += 4) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].epc, at(k));
        EXPECT_EQ(want[i].cause, at(k + 1));
        if (i != 4) {
            EXPECT_EQ(want[i].badv, at(k + 2));
        }
        EXPECT_EQ(0x14u, at(k + 3)); // SR 0x05 with the mode stack pushed
    }
    EXPECT_EQ(jr_at + 9u, at(4 * 4 + 2)); // the odd target: the label after the JR's slot, + 1
    EXPECT_EQ(0u, at(k));                 // the JR's delay slot did not run
    ++k;
    // The delay-slot fault: handler entered with EPC at the branch; the branch target ("wrong",
    // which would report 0xBAD) never ran.
    EXPECT_EQ(want[5].epc, at(k));
    EXPECT_EQ(want[5].cause, at(k + 1));
    EXPECT_EQ(want[5].badv, at(k + 2));
    k += 4;
    // SYSCALL: code 8, EPC at the SYSCALL.
    EXPECT_EQ(sc_at, at(k));
    EXPECT_EQ(8u << 2, at(k + 1));
    k += 4;
    EXPECT_EQ(0x1234u, at(k));     // MFC0 then a read of its register: the new value
    EXPECT_EQ(0x320u, at(k + 1));  // MTC0 of all ones to CAUSE: bits 8-9 only, code 8 kept
    EXPECT_EQ(0x020u, at(k + 2));  // and cleared again
    EXPECT_EQ(0x1000003Fu, at(k + 3)); // RFE on 0x3C (with CU0)
}

using ProgramDeathTest = InterpTest;

uint32_t find_word(uint32_t from, uint32_t word)
{
    for (uint32_t a = from; a < from + 0x1000; a += 4)
        if (peek(a) == word) return a;
    return 0;
}

TEST_F(ProgramDeathTest, BreakStopsTheRunWithItsCodeAndAddress)
{
    load("break_trap");
    const uint32_t at = find_word(0x80010000, (0x123u << 6) | 0x0D);
    ASSERT_NE(0u, at);
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x00123", at);
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), msg);
}

TEST_F(ProgramDeathTest, SyscallWithoutAGuestHandlerStopsTheRun)
{
    load("syscall_nohandler");
    const uint32_t at = find_word(0x80010000, 0x0000000C);
    ASSERT_NE(0u, at);
    char msg[80];
    std::snprintf(msg, sizeof msg, "SYSCALL 5 with no handler @ PC=0x%08X", at);
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), msg);
}

} // namespace
} // namespace itest
