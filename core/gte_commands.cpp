// The GTE's command arithmetic, bit for bit as the console computes it.
//
// Every command works on the working copy (GTEState) in the console's fixed-point units: MAC1-3
// accumulate in 44 bits with an overflow check after every addition, IR1-3 saturate to 16 bits
// (or 0..0x7FFF with lm), the colour FIFO to bytes, SZ3/OTZ to 0..0xFFFF, MAC0 is checked against
// 32 bits. The console's own defects are reproduced where games can see them: MVMVA with the far
// colour vector, the undefined matrix of mx = 3, and the IR3 flag of RTPS (core/gte_enhance.cpp).
// The projection and NCLIP live in core/gte_enhance.cpp because each of their steps touches the
// enhancement state; the division they share is here.

#include <algorithm>
#include <bit>

#include "core/gte_internal.h"
#include "core/pgxp.h"

namespace Vandoriel::GTE {
namespace {

// The console's reciprocal seeds: entry i = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101).
// Computed at compile time, so the table exists before the first projection needs it.
constexpr std::array<uint8_t, 257> make_unr_table()
{
    std::array<uint8_t, 257> t{};
    for (int i = 0; i <= 256; ++i) {
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        t[i] = static_cast<uint8_t>(v > 0 ? v : 0);
    }
    return t;
}
constexpr std::array<uint8_t, 257> kUnrTable = make_unr_table();

inline uint8_t saturate_color(GTEState &s, int n, int32_t mac)
{
    const int32_t c = mac >> 4;
    if (c < 0) {
        s.FLAG |= color_flag(n);
        return 0;
    }
    if (c > 255) {
        s.FLAG |= color_flag(n);
        return 255;
    }
    return static_cast<uint8_t>(c);
}

// A matrix row times a vector, accumulated from a start value with the check after each
// addition; the last check, wrap and shift happen in gte_store_mac_ir.
inline void row_product(GTEState &s, int n, int64_t start, const int16_t row[3], int32_t vx,
                        int32_t vy, int32_t vz, int shift, bool lm)
{
    int64_t sum = mac_step(s, n, start + int64_t(row[0]) * vx);
    sum = mac_step(s, n, sum + int64_t(row[1]) * vy);
    gte_store_mac_ir(s, n, sum + int64_t(row[2]) * vz, shift, lm);
}

// OTZ from the average-Z product: MAC0 keeps the low 32 bits, OTZ the product >> 12 saturated.
void average_z(GTEState &s, int64_t product)
{
    mac0_check(s, product);
    s.MAC[0] = static_cast<int32_t>(product);
    const int64_t z = product >> 12;
    if (z < 0) {
        s.OTZ = 0;
        s.FLAG |= kFlagSz3Otz;
    } else if (z > 0xFFFF) {
        s.OTZ = 0xFFFF;
        s.FLAG |= kFlagSz3Otz;
    } else {
        s.OTZ = static_cast<uint16_t>(z);
    }
}

// (R*IR1, G*IR2, B*IR3) << 4 with R, G, B from RGBC: the colour-scaled light of CDP/NCDx/DPCL.
inline void color_times_ir(const GTEState &s, int64_t m[3])
{
    m[0] = (int64_t(s.RGBC.r) * s.IR[1]) << 4;
    m[1] = (int64_t(s.RGBC.g) * s.IR[2]) << 4;
    m[2] = (int64_t(s.RGBC.b) * s.IR[3]) << 4;
}

} // namespace

// Depth cue of the colour-scaled light, then the colour push: the tail of CDP, NCDx and DPCL.
static void cue_colored_light(GTEState &s, uint32_t cmd)
{
    int64_t m[3];
    color_times_ir(s, m);
    depth_cue_from_mac(s, cmd, m[0], m[1], m[2]);
    push_color(s);
}

void gte_store_mac_ir(GTEState &s, int n, int64_t sum, int shift, bool lm)
{
    const int64_t wrapped = mac_step(s, n, sum);
    s.MAC[n] = static_cast<int32_t>(wrapped >> shift);
    s.IR[n] = saturate_ir(s, n, s.MAC[n], lm);
}

void push_color(GTEState &s)
{
    s.RGB[0] = s.RGB[1];
    s.RGB[1] = s.RGB[2];
    s.RGB[2] = Rgbc{saturate_color(s, 1, s.MAC[1]), saturate_color(s, 2, s.MAC[2]),
                    saturate_color(s, 3, s.MAC[3]), s.RGBC.c};
}

bool gte_divide(uint32_t h, uint16_t sz3, uint32_t &quotient)
{
    if (h >= 2u * sz3) {
        quotient = 0x1FFFF;
        return false;
    }
    // sz3 is non-zero here (h >= 0), so it normalises to 0x8000..0xFFFF.
    const int z = std::countl_zero(sz3);
    const uint64_t n = uint64_t(h) << z;
    uint64_t d = uint64_t(sz3) << z;
    const uint64_t u = kUnrTable[(d - 0x7FC0) >> 7] + 0x101u;
    d = (0x2000080u - d * u) >> 8;
    d = (0x80u + d * u) >> 8;
    quotient = static_cast<uint32_t>(std::min<uint64_t>(0x1FFFF, (n * d + 0x8000) >> 16));
    return true;
}

uint32_t gte_orgb_pack(int32_t ir1, int32_t ir2, int32_t ir3)
{
    auto five = [](int32_t v) -> uint32_t { return v <= 0 ? 0u : std::min<uint32_t>(31u, uint32_t(v) >> 7); };
    return five(ir1) | five(ir2) << 5 | five(ir3) << 10;
}

uint32_t gte_lzcr(uint32_t lzcs)
{
    // Leading bits equal to the sign bit: 32 for 0 and for all ones.
    return static_cast<uint32_t>(std::countl_zero(static_cast<int32_t>(lzcs) < 0 ? ~lzcs : lzcs));
}

// ---- building blocks ----

void light_transform(GTEState &s, uint32_t cmd, const Vec3 &v)
{
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int r = 0; r < 3; ++r) row_product(s, r + 1, 0, s.LLM[r], v.x, v.y, v.z, shift, lm);
}

void light_color(GTEState &s, uint32_t cmd)
{
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const int32_t ir1 = s.IR[1], ir2 = s.IR[2], ir3 = s.IR[3];
    for (int r = 0; r < 3; ++r)
        row_product(s, r + 1, int64_t(s.BK[r]) << 12, s.LCM[r], ir1, ir2, ir3, shift, lm);
}

void color_output(GTEState &s, uint32_t cmd)
{
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    int64_t m[3];
    color_times_ir(s, m);
    for (int n = 1; n <= 3; ++n) gte_store_mac_ir(s, n, m[n - 1], shift, lm);
    push_color(s);
}

void depth_cue_from_mac(GTEState &s, uint32_t cmd, int64_t m1, int64_t m2, int64_t m3)
{
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const int64_t m[3] = {m1, m2, m3};
    // First the distance to the far colour, saturated as signed whatever lm says ...
    for (int n = 1; n <= 3; ++n)
        gte_store_mac_ir(s, n, (int64_t(s.FC[n - 1]) << 12) - m[n - 1], shift, false);
    // ... then the interpolation by IR0. The sum stays far inside 44 bits (|m| < 2^28,
    // |IR * IR0| < 2^28), so there is nothing to check; the wrap is kept as the hardware has it.
    for (int n = 1; n <= 3; ++n) {
        s.MAC[n] = static_cast<int32_t>(wrap44(m[n - 1] + int64_t(s.IR[n]) * s.IR[0]) >> shift);
        s.IR[n] = saturate_ir(s, n, s.MAC[n], lm);
    }
}

void gte_ncs_internal(GTEState &s, uint32_t cmd, const Vec3 &v)
{
    light_transform(s, cmd, v);
    light_color(s, cmd);
    push_color(s);
}

void gte_nccs_internal(GTEState &s, uint32_t cmd, const Vec3 &v)
{
    light_transform(s, cmd, v);
    light_color(s, cmd);
    color_output(s, cmd);
}

void gte_ncds_internal(GTEState &s, uint32_t cmd, const Vec3 &v)
{
    light_transform(s, cmd, v);
    light_color(s, cmd);
    cue_colored_light(s, cmd);
}

// ---- commands ----

void gte_op(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const int64_t d1 = s.RT[0][0], d2 = s.RT[1][1], d3 = s.RT[2][2];
    const int64_t ir1 = s.IR[1], ir2 = s.IR[2], ir3 = s.IR[3];
    gte_store_mac_ir(s, 1, ir3 * d2 - ir2 * d3, shift, lm);
    gte_store_mac_ir(s, 2, ir1 * d3 - ir3 * d1, shift, lm);
    gte_store_mac_ir(s, 3, ir2 * d1 - ir1 * d2, shift, lm);
    command_finish(s);
}

void gte_dpcs(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    depth_cue_from_mac(s, cmd, int64_t(s.RGBC.r) << 16, int64_t(s.RGBC.g) << 16, int64_t(s.RGBC.b) << 16);
    push_color(s);
    command_finish(s);
}

void gte_intpl(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    depth_cue_from_mac(s, cmd, int64_t(s.IR[1]) << 12, int64_t(s.IR[2]) << 12, int64_t(s.IR[3]) << 12);
    push_color(s);
    command_finish(s);
}

void gte_mvmva(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const uint32_t cv = (cmd >> 13) & 3;
    const uint32_t vsel = (cmd >> 15) & 3;
    const uint32_t mx = (cmd >> 17) & 3;

    int16_t m[3][3];
    if (mx == 3) {
        // The console reads garbage for the undefined matrix; games have been seen to rely on
        // exactly this garbage.
        const int16_t r4 = static_cast<int16_t>(s.RGBC.r << 4);
        const int16_t row0[3] = {static_cast<int16_t>(-r4), r4, s.IR[0]};
        for (int c = 0; c < 3; ++c) {
            m[0][c] = row0[c];
            m[1][c] = s.RT[0][2];
            m[2][c] = s.RT[1][1];
        }
    } else {
        const int16_t(*src)[3] = mx == 0 ? s.RT : mx == 1 ? s.LLM : s.LCM;
        std::copy(&src[0][0], &src[0][0] + 9, &m[0][0]);
    }

    int16_t v[3];
    if (vsel == 3) {
        v[0] = s.IR[1]; v[1] = s.IR[2]; v[2] = s.IR[3];
    } else {
        v[0] = s.V[vsel].x; v[1] = s.V[vsel].y; v[2] = s.V[vsel].z;
    }

    int64_t tr[3] = {0, 0, 0};
    if (cv == 0) for (int r = 0; r < 3; ++r) tr[r] = int64_t(s.TR[r]) << 12;
    else if (cv == 1) for (int r = 0; r < 3; ++r) tr[r] = int64_t(s.BK[r]) << 12;
    else if (cv == 2) for (int r = 0; r < 3; ++r) tr[r] = int64_t(s.FC[r]) << 12;

    for (int r = 0; r < 3; ++r) {
        const int n = r + 1;
        if (cv == 2) {
            // The console's far-colour defect: the first column is summed with FC, checked and
            // saturated (flags only, lm ignored), then thrown away; the row's result is the
            // second and third columns alone.
            const int64_t first = mac_step(s, n, tr[r] + int64_t(m[r][0]) * v[0]);
            saturate_ir(s, n, static_cast<int32_t>(first >> shift), false);
            gte_store_mac_ir(s, n, int64_t(m[r][1]) * v[1] + int64_t(m[r][2]) * v[2], shift, lm);
        } else {
            row_product(s, n, tr[r], m[r], v[0], v[1], v[2], shift, lm);
        }
    }
    command_finish(s);

    if (!gte_replay_sandbox_active()) {
        PgxpMvmvaRecord rec{};
        rec.matrix = static_cast<uint8_t>(mx);
        rec.vector = static_cast<uint8_t>(vsel);
        rec.translation = static_cast<uint8_t>(cv);
        rec.shift = static_cast<uint8_t>(shift);
        std::copy(&m[0][0], &m[0][0] + 9, rec.m);
        std::copy(v, v + 3, rec.v);
        std::copy(tr, tr + 3, rec.tr);
        for (int n = 0; n < 3; ++n) {
            rec.mac[n] = s.MAC[n + 1];
            rec.ir[n] = s.IR[n + 1];
        }
        rec.flag = s.FLAG;
        pgxp_gte_mvmva(&rec);
    }
}

void gte_ncds(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    gte_ncds_internal(s, cmd, s.V[0]);
    command_finish(s);
}

void gte_cdp(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    light_color(s, cmd);
    cue_colored_light(s, cmd);
    command_finish(s);
}

void gte_ncdt(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    for (int i = 0; i < 3; ++i) gte_ncds_internal(s, cmd, s.V[i]);
    command_finish(s);
}

void gte_nccs(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    gte_nccs_internal(s, cmd, s.V[0]);
    command_finish(s);
}

void gte_cc(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    light_color(s, cmd);
    color_output(s, cmd);
    command_finish(s);
}

void gte_ncs(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    gte_ncs_internal(s, cmd, s.V[0]);
    command_finish(s);
}

void gte_nct(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    for (int i = 0; i < 3; ++i) gte_ncs_internal(s, cmd, s.V[i]);
    command_finish(s);
}

void gte_sqr(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int n = 1; n <= 3; ++n) gte_store_mac_ir(s, n, int64_t(s.IR[n]) * s.IR[n], shift, lm);
    command_finish(s);
}

void gte_dpcl(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    cue_colored_light(s, cmd);
    command_finish(s);
}

void gte_dpct(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    // Each round reads the oldest FIFO entry, which the previous push moved up: RGB0, RGB1, RGB2.
    for (int i = 0; i < 3; ++i) {
        const Rgbc c = s.RGB[0];
        depth_cue_from_mac(s, cmd, int64_t(c.r) << 16, int64_t(c.g) << 16, int64_t(c.b) << 16);
        push_color(s);
    }
    command_finish(s);
}

void gte_avsz3(GTEState &s, uint32_t)
{
    command_begin(s);
    average_z(s, int64_t(s.ZSF3) * (int64_t(s.SZ[1]) + s.SZ[2] + s.SZ[3]));
    command_finish(s);
}

void gte_avsz4(GTEState &s, uint32_t)
{
    command_begin(s);
    average_z(s, int64_t(s.ZSF4) * (int64_t(s.SZ[0]) + s.SZ[1] + s.SZ[2] + s.SZ[3]));
    command_finish(s);
}

void gte_gpf(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int n = 1; n <= 3; ++n) gte_store_mac_ir(s, n, int64_t(s.IR[n]) * s.IR[0], shift, lm);
    push_color(s);
    command_finish(s);
}

void gte_gpl(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    // MAC << 12 fills the 44-bit accumulator to its top, so adding IR * IR0 can leave it: the
    // console flags and wraps that like any other accumulation.
    for (int n = 1; n <= 3; ++n)
        gte_store_mac_ir(s, n, (int64_t(s.MAC[n]) << shift) + int64_t(s.IR[n]) * s.IR[0], shift, lm);
    push_color(s);
    command_finish(s);
}

void gte_ncct(GTEState &s, uint32_t cmd)
{
    command_begin(s);
    for (int i = 0; i < 3; ++i) gte_nccs_internal(s, cmd, s.V[i]);
    command_finish(s);
}

constexpr std::array<CommandFn, 64> make_command_table()
{
    std::array<CommandFn, 64> t{};
    t[0x01] = gte_rtps;
    t[0x06] = gte_nclip;
    t[0x0C] = gte_op;
    t[0x10] = gte_dpcs;
    t[0x11] = gte_intpl;
    t[0x12] = gte_mvmva;
    t[0x13] = gte_ncds;
    t[0x14] = gte_cdp;
    t[0x16] = gte_ncdt;
    t[0x1B] = gte_nccs;
    t[0x1C] = gte_cc;
    t[0x1E] = gte_ncs;
    t[0x20] = gte_nct;
    t[0x28] = gte_sqr;
    t[0x29] = gte_dpcl;
    t[0x2A] = gte_dpct;
    t[0x2D] = gte_avsz3;
    t[0x2E] = gte_avsz4;
    t[0x30] = gte_rtpt;
    t[0x3D] = gte_gpf;
    t[0x3E] = gte_gpl;
    t[0x3F] = gte_ncct;
    return t;
}

constinit const std::array<CommandFn, 64> kCommandTable = make_command_table();

} // namespace Vandoriel::GTE
