// Drives PGXP's hooks the way translated code and the interpreter call them, with instruction
// words made here, and reads the values back through the debug entry point.
#pragma once

#include <cstdint>

#include "core/pgxp.h"
#include "core/psx_inline.h"

namespace pgxp_test {

constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
// COP2 register moves: kind 0 MFC2, 2 CFC2, 4 MTC2, 6 CTC2.
constexpr uint32_t cop2_move(uint32_t kind, uint32_t rt, uint32_t rd) { return 0x12u << 26 | kind << 21 | rt << 16 | rd << 11; }

enum : uint32_t {
    SLL = 0x00, SRL = 0x02, SRA = 0x03, MFHI = 0x10, MFLO = 0x12, MULT = 0x18, MULTU = 0x19, DIV = 0x1A,
    ADDU = 0x21, SUBU = 0x23, AND = 0x24, OR = 0x25
};
enum : uint32_t { ADDIU = 0x09, ANDI = 0x0C, ORI = 0x0D, LUI = 0x0F, LH = 0x21, LW = 0x23, SB = 0x28, SH = 0x29, SW = 0x2B, LWC2 = 0x32, SWC2 = 0x3A };

constexpr int32_t fx(double v) { return int32_t(v * 65536); } // 16.16

// A value as the debug entry point shows it.
struct Value {
    int current = -1;
    uint32_t word = 0;
    uint16_t flags = 0, z = 0;
    int32_t x = 0, y = 0;
};

inline Value reg(uint32_t r)
{
    Value v;
    pgxp_debug_shadow(1, r, &v.current, &v.word, &v.flags, &v.x, &v.y, &v.z);
    return v;
}
inline Value mem(uint32_t address)
{
    Value v;
    pgxp_debug_shadow(0, address, &v.current, &v.word, &v.flags, &v.x, &v.y, &v.z);
    return v;
}

inline void alu(uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2) { psx_pgxp_alu(nullptr, insn, result, op1, op2); }
inline void load(uint32_t insn, uint32_t address, uint32_t value) { psx_pgxp_load(nullptr, insn, address, value); }
inline void store(uint32_t insn, uint32_t address, uint32_t value) { psx_pgxp_store(nullptr, insn, address, value); }

// CPU register r holds word with the given precise halves: the GTE pushed it into SXY2 and the
// guest moved it out with MFC2.
inline void precise_reg(uint32_t r, uint32_t word, int32_t x, int32_t y, uint16_t z = 0)
{
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(nullptr, cop2_move(0, r, 14), word, 0);
}

// The guest word at address holds word with the given precise halves: stored from SXY2 by SWC2.
inline void precise_word(uint32_t address, uint32_t word, int32_t x, int32_t y, uint16_t z = 0)
{
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(nullptr, I(SWC2, 0, 14, 0), word, address);
}

} // namespace pgxp_test
