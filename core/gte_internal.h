// The GTE's working copy and the arithmetic shared by its commands (C++ only, inside the GTE).
//
// A command never computes on the CPUState words directly: the execution cycle (core/gte.cpp)
// unpacks the 64 registers into a GTEState with native 16- and 32-bit fields, runs the command on
// it and packs it back in canonical form. The console's fixed-point rules live here once:
// 44-bit MAC accumulation with its overflow flags, IR/colour/SZ/screen saturation, and the
// unsigned Newton-Raphson division of the perspective projection.
#ifndef VANDORIEL_CORE_GTE_INTERNAL_H
#define VANDORIEL_CORE_GTE_INTERNAL_H

#include <array>
#include <cstdint>

#include "core/cpu_state.h"

namespace Vandoriel::GTE {

struct Vec3 {
    int16_t x, y, z;
};

struct ScreenXY {
    int16_t x, y;
};

struct Rgbc {
    uint8_t r, g, b, c;
};

struct GTEState {
    Vec3 V[3];          // V0, V1, V2
    ScreenXY SXY[4];    // SXY0, SXY1, SXY2, SXYP (SXYP always equals SXY2)
    uint16_t SZ[4];     // SZ0..SZ3
    Rgbc RGBC;
    Rgbc RGB[3];        // colour FIFO RGB0..RGB2
    Rgbc RES1;
    int16_t RT[3][3];   // rotation, 4.12, row major
    int32_t TR[3];      // TRX, TRY, TRZ
    int16_t LLM[3][3];  // light direction matrix
    int32_t BK[3];      // RBK, GBK, BBK
    int16_t LCM[3][3];  // light colour matrix
    int32_t FC[3];      // RFC, GFC, BFC
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR[4];      // IR0..IR3
    int32_t MAC[4];     // MAC0..MAC3
    uint16_t OTZ;
    int32_t LZCS;
    uint32_t LZCR;
    uint32_t FLAG;
};

// ---- FLAG bits ----
inline constexpr uint32_t kFlagError = 1u << 31;
inline constexpr uint32_t kFlagSz3Otz = 1u << 18;
inline constexpr uint32_t kFlagDivide = 1u << 17;
inline constexpr uint32_t kFlagMac0Pos = 1u << 16;
inline constexpr uint32_t kFlagMac0Neg = 1u << 15;
inline constexpr uint32_t kFlagSx2 = 1u << 14;
inline constexpr uint32_t kFlagSy2 = 1u << 13;
inline constexpr uint32_t kFlagIr0 = 1u << 12;
inline constexpr uint32_t kFlagErrorMask = 0x7F87E000u;

// Positive and negative MAC overflow bits of component n (1..3): 30/29/28 and 27/26/25.
inline constexpr uint32_t mac_pos_flag(int n) { return 1u << (31 - n); }
inline constexpr uint32_t mac_neg_flag(int n) { return 1u << (28 - n); }
// IR saturation bit of component n (1..3): 24/23/22.
inline constexpr uint32_t ir_flag(int n) { return 1u << (25 - n); }
// Colour FIFO saturation bit of component n (1..3): 21/20/19.
inline constexpr uint32_t color_flag(int n) { return 1u << (22 - n); }

// ---- command word fields ----
inline int cmd_shift(uint32_t cmd) { return ((cmd >> 19) & 1) * 12; }
inline bool cmd_lm(uint32_t cmd) { return (cmd >> 10) & 1; }

// ---- 44-bit MAC accumulation ----
inline constexpr int64_t kMac44Max = (int64_t(1) << 43) - 1;
inline constexpr int64_t kMac44Min = -(int64_t(1) << 43);

// Checks a MAC1-3 sum against 44 bits and sets component n's overflow flag; returns it unchanged.
inline int64_t mac_check(GTEState &s, int n, int64_t sum)
{
    if (sum > kMac44Max) s.FLAG |= mac_pos_flag(n);
    else if (sum < kMac44Min) s.FLAG |= mac_neg_flag(n);
    return sum;
}

// Sign-extends from bit 43, as the 44-bit accumulator does.
inline int64_t wrap44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

// One addition step of an accumulation: check, then wrap.
inline int64_t mac_step(GTEState &s, int n, int64_t sum) { return wrap44(mac_check(s, n, sum)); }

inline int16_t saturate_ir(GTEState &s, int n, int32_t v, bool lm)
{
    const int32_t lower = lm ? 0 : -0x8000;
    if (v < lower) {
        s.FLAG |= ir_flag(n);
        return static_cast<int16_t>(lower);
    }
    if (v > 0x7FFF) {
        s.FLAG |= ir_flag(n);
        return 0x7FFF;
    }
    return static_cast<int16_t>(v);
}

// MAC0 range check (bits 16/15) of a 64-bit sum; MAC0 itself keeps the low 32 bits.
inline void mac0_check(GTEState &s, int64_t v)
{
    if (v > INT32_MAX) s.FLAG |= kFlagMac0Pos;
    else if (v < INT32_MIN) s.FLAG |= kFlagMac0Neg;
}

// Every command starts with FLAG cleared and ends by summarising the error bits in bit 31.
inline void command_begin(GTEState &s) { s.FLAG = 0; }
inline void command_finish(GTEState &s)
{
    if (s.FLAG & kFlagErrorMask) s.FLAG |= kFlagError;
}

// The last check of an accumulation, the wrap, the shift; stores MACn and saturates IRn.
void gte_store_mac_ir(GTEState &s, int n, int64_t sum, int shift, bool lm);

// Colour FIFO push from MAC1-3 with the CODE byte of RGBC.
void push_color(GTEState &s);

// ---- perspective division ----
// Unsigned Newton-Raphson reciprocal of the console: h / sz3 in 16.16, limited to 0x1FFFF.
// Returns false (and 0x1FFFF) when h >= 2 * sz3, the divide overflow case.
bool gte_divide(uint32_t h, uint16_t sz3, uint32_t &quotient);

// ---- derived registers ----
uint32_t gte_orgb_pack(int32_t ir1, int32_t ir2, int32_t ir3);
uint32_t gte_lzcr(uint32_t lzcs);

// ---- commands ----
using CommandFn = void (*)(GTEState &, uint32_t);

void gte_rtps(GTEState &s, uint32_t cmd);
void gte_rtpt(GTEState &s, uint32_t cmd);
void gte_nclip(GTEState &s, uint32_t cmd);
void gte_op(GTEState &s, uint32_t cmd);
void gte_dpcs(GTEState &s, uint32_t cmd);
void gte_intpl(GTEState &s, uint32_t cmd);
void gte_mvmva(GTEState &s, uint32_t cmd);
void gte_ncds(GTEState &s, uint32_t cmd);
void gte_cdp(GTEState &s, uint32_t cmd);
void gte_ncdt(GTEState &s, uint32_t cmd);
void gte_nccs(GTEState &s, uint32_t cmd);
void gte_cc(GTEState &s, uint32_t cmd);
void gte_ncs(GTEState &s, uint32_t cmd);
void gte_nct(GTEState &s, uint32_t cmd);
void gte_sqr(GTEState &s, uint32_t cmd);
void gte_dpcl(GTEState &s, uint32_t cmd);
void gte_dpct(GTEState &s, uint32_t cmd);
void gte_avsz3(GTEState &s, uint32_t cmd);
void gte_avsz4(GTEState &s, uint32_t cmd);
void gte_gpf(GTEState &s, uint32_t cmd);
void gte_gpl(GTEState &s, uint32_t cmd);
void gte_ncct(GTEState &s, uint32_t cmd);

// Building blocks.
void gte_rtps_internal(GTEState &s, uint32_t cmd, const Vec3 &v, bool last);
void gte_ncs_internal(GTEState &s, uint32_t cmd, const Vec3 &v);
void gte_nccs_internal(GTEState &s, uint32_t cmd, const Vec3 &v);
void gte_ncds_internal(GTEState &s, uint32_t cmd, const Vec3 &v);
void light_transform(GTEState &s, uint32_t cmd, const Vec3 &v);
void light_color(GTEState &s, uint32_t cmd);
void color_output(GTEState &s, uint32_t cmd);
void depth_cue_from_mac(GTEState &s, uint32_t cmd, int64_t m1, int64_t m2, int64_t m3);

// The command table by number (0..63); null for an undefined number.
extern const std::array<CommandFn, 64> kCommandTable;

// ---- working copy <-> register words ----
void gte_unpack(const CPUState &cpu, GTEState &s);
// Writes the data registers and FLAG back in canonical form; the other control registers, which
// no command changes, are only brought to canonical form.
void gte_pack(const GTEState &s, CPUState &cpu);

// ---- what the execution cycle needs of the enhancement state (core/gte_enhance.cpp) ----
bool gte_replay_sandbox_active();
// Guest call site of the projection about to run (return address & 0x1FFFFFFF).
void gte_set_projection_site(uint32_t site);
// Records one projected vertex in the frame-generation source table (when it exists).
void fgsrc_note(const GTEState &s, uint32_t packed_sxy, uint32_t site, const Vec3 &v);
// Field-of-view-scaled H.
uint32_t gte_h_scaled(uint16_t h);

} // namespace Vandoriel::GTE

#endif
