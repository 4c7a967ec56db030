// Instruction encoders for tests that write MIPS code into RAM a few words at a time, built from
// the instruction formats (I-type: op rs rt imm16; R-type: rs rt rd shamt funct).
#pragma once

#include <cstdint>

namespace itest {

constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh, uint32_t fn)
{
    return rs << 21 | rt << 16 | rd << 11 | sh << 6 | fn;
}
constexpr uint32_t kNop = 0;
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) { return I(9, rs, rt, (uint16_t)imm); }
constexpr uint32_t jr(uint32_t rs) { return R(rs, 0, 0, 0, 8); }

} // namespace itest
