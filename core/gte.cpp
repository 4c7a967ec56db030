// The GTE's register file on the CPUState and its execution cycle.
//
// Owns: the canonical form of CPUState.gte_data / gte_ctrl, the register moves (MFC2, CFC2, MTC2,
// CTC2 and the LWC2/SWC2 data path) with their side effects, and the execution cycle that runs
// one command: projection-capture hook, working copy, widescreen projection count, the command,
// the precision end-of-command hook, frame-generation source notes, write-back and latency.
// The arithmetic of the commands is in core/gte_commands.cpp; RTPS, RTPT and NCLIP, which meet
// the enhancement state at every step, are in core/gte_enhance.cpp.
//
// Calls out to: the CPU timing model (latency), PGXP (register and command notifications), the
// widescreen runtime (projection count), the projection-capture hook of frame generation and the
// fatal halt. Emulation thread only.

#include "core/gte.h"

#include <cstdio>

#include "core/crash.h"
#include "core/device_hooks.h"
#include "core/gte_enhance.h"
#include "core/gte_internal.h"
#include "core/pgxp.h"
#include "core/timing.h"
#include "core/traps.h"

namespace Vandoriel::GTE {
namespace {

constexpr uint32_t kCmdRtps = 0x01;
constexpr uint32_t kCmdRtpt = 0x30;

inline int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }
inline uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(lo16(w))); }
inline uint32_t pack16(int16_t lo, int16_t hi)
{
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
inline Rgbc unpack_rgbc(uint32_t w)
{
    return Rgbc{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                static_cast<uint8_t>(w >> 24)};
}
inline uint32_t pack_rgbc(Rgbc c)
{
    return c.r | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16) | (uint32_t(c.c) << 24);
}

// A 3x3 matrix occupies five control registers: two elements per word, low half first, the ninth
// alone in the fifth word.
void unpack_matrix(const uint32_t *c, int16_t m[3][3])
{
    m[0][0] = lo16(c[0]); m[0][1] = hi16(c[0]);
    m[0][2] = lo16(c[1]); m[1][0] = hi16(c[1]);
    m[1][1] = lo16(c[2]); m[1][2] = hi16(c[2]);
    m[2][0] = lo16(c[3]); m[2][1] = hi16(c[3]);
    m[2][2] = lo16(c[4]);
}

uint32_t orgb_of(const uint32_t *d)
{
    return gte_orgb_pack(lo16(d[GTE_DATA_IR1]), lo16(d[GTE_DATA_IR2]), lo16(d[GTE_DATA_IR3]));
}

// The control registers that hold one signed 16-bit value.
constexpr int kCtrlSigned16[] = {GTE_CTRL_RT33, GTE_CTRL_L33, GTE_CTRL_LB3, GTE_CTRL_H,
                                 GTE_CTRL_DQA, GTE_CTRL_ZSF3, GTE_CTRL_ZSF4};

// Re-derives every register whose word has a fixed relation to others or to its own low half.
// Register moves run this before every write, so it touches only those words.
void canonicalize_words(CPUState &cpu)
{
    uint32_t *d = cpu.gte_data;
    d[GTE_DATA_VZ0] = sext16(d[GTE_DATA_VZ0]);
    d[GTE_DATA_VZ1] = sext16(d[GTE_DATA_VZ1]);
    d[GTE_DATA_VZ2] = sext16(d[GTE_DATA_VZ2]);
    d[GTE_DATA_IR0] = sext16(d[GTE_DATA_IR0]);
    d[GTE_DATA_IR1] = sext16(d[GTE_DATA_IR1]);
    d[GTE_DATA_IR2] = sext16(d[GTE_DATA_IR2]);
    d[GTE_DATA_IR3] = sext16(d[GTE_DATA_IR3]);
    d[GTE_DATA_OTZ] &= 0xFFFF;
    d[GTE_DATA_SZ0] &= 0xFFFF;
    d[GTE_DATA_SZ1] &= 0xFFFF;
    d[GTE_DATA_SZ2] &= 0xFFFF;
    d[GTE_DATA_SZ3] &= 0xFFFF;
    d[GTE_DATA_SXYP] = d[GTE_DATA_SXY2];
    d[GTE_DATA_IRGB] = d[GTE_DATA_ORGB] = orgb_of(d);
    d[GTE_DATA_LZCR] = gte_lzcr(d[GTE_DATA_LZCS]);
    for (int r : kCtrlSigned16) cpu.gte_ctrl[r] = sext16(cpu.gte_ctrl[r]);
}

void execute(CPUState *cpu, uint32_t word, bool charge_latency)
{
    const uint32_t cmd = word & 0x3F;
    const CommandFn fn = kCommandTable[cmd];
    if (!fn) {
        // The console has no such command; running on with a made-up result would corrupt the
        // guest's geometry silently, so this is a fatal emulation error like any unknown opcode.
        // (Translated code hands over the command word alone, so the player's line names where
        // the dispatcher last entered the title's code.)
        psx_say_stop(PSX_STOP_TRY_DISC,
                     "gave the GTE the command 0x%02X, which it does not have, in the code run from 0x%08X", cmd,
                     g_psx_run_stop.at);
        char msg[96];
        std::snprintf(msg, sizeof msg, "GTE unknown command 0x%02X (word 0x%08X)", cmd, word);
        std::fprintf(stderr, "vandoriel: %s\n", msg);
        psx_fatal_halt(msg);
    }
    const bool projection = cmd == kCmdRtps || cmd == kCmdRtpt;

    // A projection capture or replay may substitute the camera (RT and TR) for this one command.
    uint32_t saved_camera[8];
    int restore_camera = 0;
    if (projection && g_psx_projection_command) {
        for (int i = 0; i < 8; ++i) saved_camera[i] = cpu->gte_ctrl[i];
        restore_camera = g_psx_projection_command(cpu, word);
    }

    GTEState s;
    gte_unpack(*cpu, s);

    const bool replaying = gte_replay_sandbox_active();
    const uint32_t site = cpu->gpr[31] & 0x1FFFFFFF;
    if (projection) {
        if (!replaying) psx_device_ws_note_gte_project(cmd == kCmdRtps ? 1 : 3);
        gte_set_projection_site(site);
    }

    s.FLAG = 0;
    fn(s, word);
    pgxp_gte_op_end(cmd);

    if (projection && !replaying && gte_fg_source_enabled()) {
        if (cmd == kCmdRtps) {
            fgsrc_note(s, pack16(s.SXY[2].x, s.SXY[2].y), site, s.V[0]);
        } else {
            for (int i = 0; i < 3; ++i) fgsrc_note(s, pack16(s.SXY[i].x, s.SXY[i].y), site, s.V[i]);
        }
    }

    gte_pack(s, *cpu);
    if (restore_camera)
        for (int i = 0; i < 8; ++i) cpu->gte_ctrl[i] = saved_camera[i];

    if (charge_latency) psx_gte_set(cpu, psx_gte_cmd_latency(word));
}

} // namespace

void gte_unpack(const CPUState &cpu, GTEState &s)
{
    const uint32_t *d = cpu.gte_data;
    for (int i = 0; i < 3; ++i)
        s.V[i] = Vec3{lo16(d[2 * i]), hi16(d[2 * i]), lo16(d[2 * i + 1])};
    s.RGBC = unpack_rgbc(d[GTE_DATA_RGBC]);
    s.OTZ = static_cast<uint16_t>(d[GTE_DATA_OTZ]);
    for (int i = 0; i < 4; ++i) s.IR[i] = lo16(d[GTE_DATA_IR0 + i]);
    for (int i = 0; i < 3; ++i) s.SXY[i] = ScreenXY{lo16(d[GTE_DATA_SXY0 + i]), hi16(d[GTE_DATA_SXY0 + i])};
    s.SXY[3] = s.SXY[2];
    for (int i = 0; i < 4; ++i) s.SZ[i] = static_cast<uint16_t>(d[GTE_DATA_SZ0 + i]);
    for (int i = 0; i < 3; ++i) s.RGB[i] = unpack_rgbc(d[GTE_DATA_RGB0 + i]);
    s.RES1 = unpack_rgbc(d[GTE_DATA_RES1]);
    for (int i = 0; i < 4; ++i) s.MAC[i] = static_cast<int32_t>(d[GTE_DATA_MAC0 + i]);
    s.LZCS = static_cast<int32_t>(d[GTE_DATA_LZCS]);
    s.LZCR = gte_lzcr(d[GTE_DATA_LZCS]);

    const uint32_t *c = cpu.gte_ctrl;
    unpack_matrix(c + GTE_CTRL_RT11RT12, s.RT);
    unpack_matrix(c + GTE_CTRL_L11L12, s.LLM);
    unpack_matrix(c + GTE_CTRL_LR1LR2, s.LCM);
    for (int i = 0; i < 3; ++i) {
        s.TR[i] = static_cast<int32_t>(c[GTE_CTRL_TRX + i]);
        s.BK[i] = static_cast<int32_t>(c[GTE_CTRL_RBK + i]);
        s.FC[i] = static_cast<int32_t>(c[GTE_CTRL_RFC + i]);
    }
    s.OFX = static_cast<int32_t>(c[GTE_CTRL_OFX]);
    s.OFY = static_cast<int32_t>(c[GTE_CTRL_OFY]);
    s.H = static_cast<uint16_t>(c[GTE_CTRL_H]);
    s.DQA = lo16(c[GTE_CTRL_DQA]);
    s.DQB = static_cast<int32_t>(c[GTE_CTRL_DQB]);
    s.ZSF3 = lo16(c[GTE_CTRL_ZSF3]);
    s.ZSF4 = lo16(c[GTE_CTRL_ZSF4]);
    s.FLAG = c[GTE_CTRL_FLAG];
}

void gte_pack(const GTEState &s, CPUState &cpu)
{
    uint32_t *d = cpu.gte_data;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(s.V[i].x, s.V[i].y);
        d[2 * i + 1] = static_cast<uint32_t>(static_cast<int32_t>(s.V[i].z));
    }
    d[GTE_DATA_RGBC] = pack_rgbc(s.RGBC);
    d[GTE_DATA_OTZ] = s.OTZ;
    for (int i = 0; i < 4; ++i) d[GTE_DATA_IR0 + i] = static_cast<uint32_t>(static_cast<int32_t>(s.IR[i]));
    for (int i = 0; i < 3; ++i) d[GTE_DATA_SXY0 + i] = pack16(s.SXY[i].x, s.SXY[i].y);
    d[GTE_DATA_SXYP] = d[GTE_DATA_SXY2];
    for (int i = 0; i < 4; ++i) d[GTE_DATA_SZ0 + i] = s.SZ[i];
    for (int i = 0; i < 3; ++i) d[GTE_DATA_RGB0 + i] = pack_rgbc(s.RGB[i]);
    d[GTE_DATA_RES1] = pack_rgbc(s.RES1);
    for (int i = 0; i < 4; ++i) d[GTE_DATA_MAC0 + i] = static_cast<uint32_t>(s.MAC[i]);
    d[GTE_DATA_IRGB] = d[GTE_DATA_ORGB] = gte_orgb_pack(s.IR[1], s.IR[2], s.IR[3]);
    d[GTE_DATA_LZCS] = static_cast<uint32_t>(s.LZCS);
    d[GTE_DATA_LZCR] = s.LZCR;

    // No command changes a control register other than FLAG, and unpacking then packing an
    // unchanged control word gives its canonical form: so the control side of the write-back is
    // FLAG plus the sign extension of the 16-bit registers.
    for (int r : kCtrlSigned16) cpu.gte_ctrl[r] = sext16(cpu.gte_ctrl[r]);
    cpu.gte_ctrl[GTE_CTRL_FLAG] = s.FLAG;
}

} // namespace Vandoriel::GTE

using namespace Vandoriel::GTE;

extern "C" {

PsxProjectionCommandFn g_psx_projection_command = nullptr;

void gte_execute(CPUState *state, uint32_t command) { execute(state, command, true); }

void psx_hle_gte_execute(CPUState *state, uint32_t command) { execute(state, command, false); }

uint64_t gte_get_exec_count(void) { return 0; }

uint32_t gte_read_data(const CPUState *state, uint32_t reg)
{
    if (reg > 31) return 0;
    const uint32_t *d = state->gte_data;
    switch (reg) {
    case GTE_DATA_VZ0: case GTE_DATA_VZ1: case GTE_DATA_VZ2:
    case GTE_DATA_IR0: case GTE_DATA_IR1: case GTE_DATA_IR2: case GTE_DATA_IR3:
        return sext16(d[reg]);
    case GTE_DATA_OTZ:
    case GTE_DATA_SZ0: case GTE_DATA_SZ1: case GTE_DATA_SZ2: case GTE_DATA_SZ3:
        return d[reg] & 0xFFFF;
    case GTE_DATA_SXYP:
        return d[GTE_DATA_SXY2];
    case GTE_DATA_IRGB: case GTE_DATA_ORGB:
        return orgb_of(d);
    case GTE_DATA_LZCR:
        return gte_lzcr(d[GTE_DATA_LZCS]);
    default:
        return d[reg];
    }
}

uint32_t gte_read_ctrl(const CPUState *state, uint32_t reg)
{
    if (reg > 31) return 0;
    const uint32_t w = state->gte_ctrl[reg];
    return (GTE_CTRL_SIGN_EXTENDED_MASK >> reg & 1) ? sext16(w) : w;
}

void gte_write_data(CPUState *state, uint32_t reg, uint32_t value)
{
    if (reg > 31) return;
    canonicalize_words(*state);
    uint32_t *d = state->gte_data;
    switch (reg) {
    case GTE_DATA_VZ0: case GTE_DATA_VZ1: case GTE_DATA_VZ2: case GTE_DATA_IR0:
        d[reg] = sext16(value);
        break;
    case GTE_DATA_IR1: case GTE_DATA_IR2: case GTE_DATA_IR3:
        d[reg] = sext16(value);
        d[GTE_DATA_IRGB] = d[GTE_DATA_ORGB] = orgb_of(d);
        break;
    case GTE_DATA_OTZ:
    case GTE_DATA_SZ0: case GTE_DATA_SZ1: case GTE_DATA_SZ2: case GTE_DATA_SZ3:
        d[reg] = value & 0xFFFF;
        break;
    case GTE_DATA_SXY2:
        d[GTE_DATA_SXY2] = d[GTE_DATA_SXYP] = value;
        break;
    case GTE_DATA_SXYP:
        d[GTE_DATA_SXY0] = d[GTE_DATA_SXY1];
        d[GTE_DATA_SXY1] = d[GTE_DATA_SXY2];
        d[GTE_DATA_SXY2] = d[GTE_DATA_SXYP] = value;
        break;
    case GTE_DATA_IRGB:
        d[GTE_DATA_IR1] = (value & 0x1F) << 7;
        d[GTE_DATA_IR2] = ((value >> 5) & 0x1F) << 7;
        d[GTE_DATA_IR3] = ((value >> 10) & 0x1F) << 7;
        d[GTE_DATA_IRGB] = d[GTE_DATA_ORGB] = value & 0x7FFF;
        break;
    case GTE_DATA_ORGB:
    case GTE_DATA_LZCR:
        break; // read-only: derived from IR1-3 and LZCS
    case GTE_DATA_LZCS:
        d[GTE_DATA_LZCS] = value;
        d[GTE_DATA_LZCR] = gte_lzcr(value);
        break;
    default:
        d[reg] = value;
        break;
    }
    if (reg >= GTE_DATA_SXY0 && reg <= GTE_DATA_SXYP && !gte_replay_sandbox_active())
        pgxp_gte_reg_written(reg, value);
}

void gte_write_ctrl(CPUState *state, uint32_t reg, uint32_t value)
{
    if (reg > 31) return;
    canonicalize_words(*state);
    uint32_t *c = state->gte_ctrl;
    if (GTE_CTRL_SIGN_EXTENDED_MASK >> reg & 1) {
        c[reg] = sext16(value);
    } else if (reg == GTE_CTRL_FLAG) {
        c[reg] = (value & 0x7FFFF000u) | ((value & GTE_FLAG_ERROR_MASK) ? 0x80000000u : 0u);
    } else {
        c[reg] = value;
    }
}

void gte_canonicalize_cpu_state(CPUState *state)
{
    canonicalize_words(*state);
    gte_precision_timeline_invalidate();
}

} // extern "C"
