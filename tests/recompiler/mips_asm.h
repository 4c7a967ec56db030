// Instruction encoders for the recompiler tests, from the MIPS I formats (I-type: op rs rt imm16;
// R-type: rs rt rd shamt funct; J-type: op index26). Enough to write a dozen-instruction program
// next to the assertion that reads it.
#pragma once

#include <cstdint>

namespace rtest {

enum Reg : uint32_t {
    zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t9 = 25, s0 = 16, s1 = 17, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30,
    ra = 31
};

// The mask keeps a negative immediate's sign bits out of rs and rt: addiu(sp, sp, -8) gives
// 0x27BDFFF8.
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh, uint32_t fn) { return rs << 21 | rt << 16 | rd << 11 | sh << 6 | fn; }
// Branch offset in words from the delay slot (pc + 4) to target.
constexpr uint32_t off(uint32_t pc, uint32_t target) { return ((target - (pc + 4)) >> 2) & 0xFFFFu; }

constexpr uint32_t nop = 0;
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return I(9, rs, rt, uint32_t(imm)); }
constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return I(8, rs, rt, uint32_t(imm)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(13, rs, rt, imm); }
// Takes the upper half itself, such as 0x8010; a full address would lose its upper half to the
// mask.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return I(15, 0, rt, imm); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x21); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x25); }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return R(0, rt, rd, sa, 0x00); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x2B); }
// The processor sign-extends the immediate before the unsigned compare, so -1 compares against
// 0xFFFFFFFF.
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) { return I(11, rs, rt, uint32_t(imm)); }
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x20); }
constexpr uint32_t lw(uint32_t rt, int32_t imm, uint32_t base) { return I(0x23, base, rt, uint32_t(imm)); }
constexpr uint32_t sw(uint32_t rt, int32_t imm, uint32_t base) { return I(0x2B, base, rt, uint32_t(imm)); }
constexpr uint32_t lhu(uint32_t rt, int32_t imm, uint32_t base) { return I(0x25, base, rt, uint32_t(imm)); }
constexpr uint32_t lbu(uint32_t rt, int32_t imm, uint32_t base) { return I(0x24, base, rt, uint32_t(imm)); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return I(12, rs, rt, imm); }
constexpr uint32_t jr(uint32_t rs) { return R(rs, 0, 0, 0, 8); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return R(rs, 0, rd, 0, 9); }
constexpr uint32_t syscall_() { return 0x0000000Cu; }
constexpr uint32_t break_(uint32_t code) { return (code & 0xFFFFFu) << 6 | 0x0Du; }
// The target's top four bits are dropped; the processor takes them from the delay slot's address,
// so both must share a 256 MB region. j(0x80010000) gives 0x08004000.
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFFu); }
// pc is the branch's own address: from 0x80010008 back to 0x80010000 the offset is -3, stored as
// 0xFFFD.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, uint32_t pc, uint32_t target) { return I(4, rs, rt, off(pc, target)); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, uint32_t pc, uint32_t target) { return I(5, rs, rt, off(pc, target)); }
// Opcode 1 selects the operation by the rt field, here 0x11. ra is written even when the branch is
// not taken.
constexpr uint32_t bgezal(uint32_t rs, uint32_t pc, uint32_t target) { return I(1, rs, 0x11, off(pc, target)); }
// rd is a coprocessor 0 register number, not a Reg: mtc0(a0, 13) gives 0x40846800.
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | rt << 16 | rd << 11; }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000u | rt << 16 | rd << 11; }

} // namespace rtest
