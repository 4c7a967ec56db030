// PGXP's shared state and value rules, for its three modules (pgxp.cpp: tables, switches,
// checkpoints; pgxp_cpu.cpp: the CPU hooks; pgxp_gte.cpp: the GTE side and precise vertices).
// C++ only. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/pgxp.h"

namespace pgxp {

// A scalar: one 16-bit quantity followed as a double in CPU mode.
struct Scalar {
    double value;
    uint32_t word;       // the register value it stands for
    uint32_t generation; // 0 = not current
};

static_assert(sizeof(PGXPValue) == 36, "PGXPValue is 36 bytes");
static_assert(sizeof(Scalar) == 16, "a scalar is 16 bytes");
static_assert(sizeof(PgxpStoreRecord) == 40, "store records are 40 bytes");
static_assert(sizeof(PgxpMissRecord) == 24, "miss records are 24 bytes");
static_assert(sizeof(PgxpTriangleRecord) == 80, "triangle records are 80 bytes");
static_assert(sizeof(PGXPWordShadow) == 44, "a word shadow is 44 bytes");

constexpr uint32_t kCpuRegs = 34; // r0-r31, HI, LO
constexpr uint32_t kHi = 32, kLo = 33;

struct State {
    uint32_t generation = 1;
    int enabled = 0;
    int active = 0;
    int cpu_mode = 0;
    uint32_t suppress_depth = 0;
    int deferred_invalidate = 0;

    PGXPValue cpu[kCpuRegs]{};
    PGXPValue gte_data[32]{};
    PGXPValue gte_ctrl[32]{};
    Scalar cpu_scalar[kCpuRegs]{};
    Scalar data_scalar[32]{};
    Scalar ctrl_scalar[32]{};

    // GTE-side settings.
    int projection_tracking = 0;
    float tolerance = 0.5f;
    int position_fallback = 1;
    int preserve_projection = 0;
    int culling = 0;

    PgxpStats stats{};
};

extern State g;

inline bool current(const PGXPValue &v) { return v.generation == g.generation; }
inline bool scalar_for(const Scalar &s, uint32_t word) { return s.generation == g.generation && s.word == word; }

inline PGXPValue reset_value(uint32_t word)
{
    PGXPValue v{};
    v.word = word;
    v.generation = g.generation;
    return v;
}

// Brings a value in line with the word it is now said to stand for: a half that changed loses its
// precision (and the depth with it), any change drops the projection.
inline void validate(PGXPValue &v, uint32_t word)
{
    if (v.word != word) v.flags &= ~PGXP_PROJECTION;
    if (((v.word ^ word) & 0xFFFFu) && (v.flags & PGXP_X)) v.flags &= ~(PGXP_X | PGXP_Z | PGXP_XFRAC);
    if (((v.word ^ word) >> 16) && (v.flags & PGXP_Y)) v.flags &= ~(PGXP_Y | PGXP_Z | PGXP_YFRAC);
    v.word = word;
}

// Validates the source in place, then copies it whole.
inline void validated_copy(PGXPValue &dst, PGXPValue &src, uint32_t word)
{
    validate(src, word);
    dst = src;
}

inline void count(int counter) { ++g.stats.counter[counter]; }

// Word shadows: the read access, and the journaled access through which every change goes (it
// records the entry for the open checkpoint first). Null for addresses without a shadow.
PGXPValue *shadow_read(uint32_t address);
PGXPValue *shadow_write(uint32_t address);

// Whether a checkpoint is open.
bool checkpoint_open();

// The store ring (nothing without one).
void record_store(uint32_t address, uint32_t value, uint8_t opcode, uint32_t source, int source_current,
                  uint16_t source_flags, const PGXPValue &shadow);

// The vertex acceptance test: 0 accepted, 1 inconsistent with the integer position, 2 beyond the
// tolerance.
int vertex_acceptance(int32_t x, int32_t y, int32_t ix, int32_t iy, uint32_t word, uint16_t flags);

// Whether the half of a word lies in the span where preserve-projection allows a wider window:
// its low 11 bits sign-extended in -1023..1022, bits 11 and 12 equal to bit 10.
inline bool ppp_half_in_span(uint16_t half)
{
    const int32_t low = int32_t(uint32_t(half) << 21) >> 21;
    if (low < -1023 || low > 1022) return false;
    const uint32_t b10 = (half >> 10) & 1u;
    return ((half >> 11) & 1u) == b10 && ((half >> 12) & 1u) == b10;
}

} // namespace pgxp
