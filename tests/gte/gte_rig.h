// A zeroed CPUState driven only through the GTE's C entry points, as translated code drives it.
#ifndef VANDORIEL_TESTS_GTE_GTE_RIG_H
#define VANDORIEL_TESTS_GTE_GTE_RIG_H

#include <cstdint>
#include <initializer_list>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace gte_test {

// The COP2 command word with its option bits.
constexpr uint32_t cop2(uint32_t number, bool sf = true, bool lm = false, uint32_t mx = 0, uint32_t v = 0,
                        uint32_t cv = 0)
{
    return (number & 0x3F) | (uint32_t(lm) << 10) | ((cv & 3) << 13) | ((v & 3) << 15) | ((mx & 3) << 17) |
           (uint32_t(sf) << 19);
}

enum : uint32_t {
    RTPS = 0x01, NCLIP = 0x06, OP = 0x0C, DPCS = 0x10, INTPL = 0x11, MVMVA = 0x12, NCDS = 0x13,
    CDP = 0x14, NCDT = 0x16, NCCS = 0x1B, CC = 0x1C, NCS = 0x1E, NCT = 0x20, SQR = 0x28, DPCL = 0x29,
    DPCT = 0x2A, AVSZ3 = 0x2D, AVSZ4 = 0x2E, RTPT = 0x30, GPF = 0x3D, GPL = 0x3E, NCCT = 0x3F
};

// FLAG bits by number.
constexpr uint32_t F(int bit) { return 1u << bit; }

constexpr uint32_t xy(int16_t x, int16_t y)
{
    return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16);
}

constexpr uint32_t rgbc(uint8_t r, uint8_t g, uint8_t b, uint8_t code)
{
    return r | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(code) << 24);
}

// The console's perspective division written out from its definition (unsigned Newton-Raphson
// with the 257-entry seed table), kept apart from the product code so the two can be compared.
inline uint32_t ref_divide(uint32_t h, uint32_t sz3, bool *overflow = nullptr)
{
    if (overflow) *overflow = !(h < 2 * sz3);
    if (!(h < 2 * sz3)) return 0x1FFFF;
    int z = 0;
    while (!((sz3 << z) & 0x8000)) ++z;
    const uint64_t n = uint64_t(h) << z;
    uint64_t d = uint64_t(sz3) << z;
    const uint64_t i = (d - 0x7FC0) >> 7;
    const int64_t seed = (0x40000 / int64_t(i + 0x100) + 1) / 2 - 0x101;
    const uint64_t u = uint64_t(seed > 0 ? seed : 0) + 0x101;
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const uint64_t q = (n * d + 0x8000) >> 16;
    return uint32_t(q < 0x1FFFF ? q : 0x1FFFF);
}

// The frame-generation source id of a projected vertex: FNV-1a over the bytes of the call site
// and of the vertex's three 16-bit halves, low byte first; 0 is taken as 1.
inline uint32_t fnv1a(uint32_t site, int16_t x, int16_t y, int16_t z)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : {site, uint32_t(uint16_t(x)), uint32_t(uint16_t(y)), uint32_t(uint16_t(z))})
        for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFF)) * 0x01000193u;
    return h ? h : 1;
}

struct Mat {
    int16_t m[3][3];
};

constexpr Mat kIdentity{{{0x1000, 0, 0}, {0, 0x1000, 0}, {0, 0, 0x1000}}};

struct Rig {
    CPUState cpu{};

    void data(uint32_t reg, uint32_t value) { gte_write_data(&cpu, reg, value); }
    void ctrl(uint32_t reg, uint32_t value) { gte_write_ctrl(&cpu, reg, value); }
    uint32_t data(uint32_t reg) const { return gte_read_data(&cpu, reg); }
    uint32_t ctrl(uint32_t reg) const { return gte_read_ctrl(&cpu, reg); }

    // base: GTE_CTRL_RT11RT12, GTE_CTRL_L11L12 or GTE_CTRL_LR1LR2.
    void matrix(uint32_t base, const Mat &a)
    {
        ctrl(base + 0, xy(a.m[0][0], a.m[0][1]));
        ctrl(base + 1, xy(a.m[0][2], a.m[1][0]));
        ctrl(base + 2, xy(a.m[1][1], a.m[1][2]));
        ctrl(base + 3, xy(a.m[2][0], a.m[2][1]));
        ctrl(base + 4, uint32_t(int32_t(a.m[2][2])));
    }
    void vec(int i, int16_t x, int16_t y, int16_t z)
    {
        data(2 * i, xy(x, y));
        data(2 * i + 1, uint32_t(int32_t(z)));
    }
    void ir(int16_t ir0, int16_t ir1, int16_t ir2, int16_t ir3)
    {
        data(GTE_DATA_IR0, uint32_t(int32_t(ir0)));
        data(GTE_DATA_IR1, uint32_t(int32_t(ir1)));
        data(GTE_DATA_IR2, uint32_t(int32_t(ir2)));
        data(GTE_DATA_IR3, uint32_t(int32_t(ir3)));
    }
    void triple(uint32_t first_reg, int32_t a, int32_t b, int32_t c)
    {
        ctrl(first_reg, uint32_t(a));
        ctrl(first_reg + 1, uint32_t(b));
        ctrl(first_reg + 2, uint32_t(c));
    }
    void run(uint32_t word) { psx_hle_gte_execute(&cpu, word); }

    int32_t mac(int n) const { return int32_t(data(GTE_DATA_MAC0 + n)); }
    int32_t irn(int n) const { return int32_t(data(GTE_DATA_IR0 + n)); }
    uint32_t flag() const { return ctrl(GTE_CTRL_FLAG); }
    int16_t sx(int i) const { return int16_t(data(GTE_DATA_SXY0 + i) & 0xFFFF); }
    int16_t sy(int i) const { return int16_t(data(GTE_DATA_SXY0 + i) >> 16); }
};

} // namespace gte_test

#endif
