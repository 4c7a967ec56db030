// The interpreter's instruction step, inline, for the three places that run instructions in a loop
// (the exported exec_one_fetched, the dirty-RAM run loop and the precise slices), so that fetch,
// decode and the cycle step compile into each loop without a call per instruction.
//
// Internal to overlay/: C++ only. Emulation thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/mips_decode.h"
#include "core/coherence.h"
#include "core/gte.h"
#include "core/gte_enhance.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "devices/interrupts.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interpreter.h"
#include "gpu/ws_sites.h"

namespace interp {

// ---- State shared by the interpreter's modules (defined in overlay/interpreter.cpp) -------------

// The pending delayed load (kernel RAM / BIOS ROM loads only).
extern LoadDelaySlot g_ld;

// Host pointer of guest RAM (the 8 MiB buffer), cached on first use.
extern uint8_t *g_ram;

// Flags read per instruction, refreshed at every block end (refresh_run_flags), since none of
// them changes inside a run of plain CPU instructions. (PGXP's CPU hooks run only while
// g_pgxp_active is set, which the hooks' callers test first.)
// Per-instruction hooks that are rarely live (mod instruction hooks, draw-distance clamp sites),
// folded into one flag; both switch only between runs (plug-in activation, start-up).
extern int g_rare_hooks;
// How the instruction cache is consulted: 0 not at all (off, or the lock-step verifier replays),
// 1 by the tag check, 2 through the full fetch while the cache switch is undecided.
extern int g_icache_mode;
void refresh_run_flags();

// Delay-slot context: set while the instruction in a branch's delay slot executes, so that an
// exception it raises is reported at the branch, with CAUSE's branch-delay bit.
extern uint32_t g_slot_branch_pc;
extern int g_in_slot;
extern int g_slot_exception; // the delay-slot instruction raised an exception or left the run

// Span bounds shared with the span runner (physical; both 0 = no span).
extern uint32_t g_span_lo, g_span_hi;

// Title hooks are live (draw-distance clamp sites installed and switched on).
extern "C" int g_psx_draw_distance_clamp_live;
void draw_distance_clamp_apply(CPUState *ctx, uint32_t pc, uint32_t word);

// Widescreen sites (g_ws_interp_sites_live while any is configured): the outcome of a conditional
// branch, of an immediate or register ALU instruction, a loaded value and a stored halfword at the
// sites the title profile names (overlay/title_hooks.cpp).
int ws_branch_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, int taken);
uint32_t ws_imm_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t plain);
uint32_t ws_reg_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t vt, uint32_t plain);
uint32_t ws_load_hook(uint32_t pc, uint32_t w, uint32_t value);
uint32_t ws_store_half_hook(uint32_t pc, uint32_t value);
#define WS_LIVE __builtin_expect(g_ws_interp_sites_live, 0)

// ---- Out-of-line pieces -------------------------------------------------------------------------

void ram_init();
uint32_t fetch_slow(uint32_t phys);
void mark_executed_new(uint32_t phys);
void set_unsupported(uint32_t pc, uint32_t word, const char *reason);
int address_error(CPUState *ctx, uint32_t pc, uint32_t bad, uint32_t code);
int cop0_unusable(CPUState *ctx, uint32_t pc);
int fetch_bus_error(CPUState *ctx, uint32_t pc);
int do_call(CPUState *ctx, uint32_t pc, uint32_t target, bool is_jalr, uint32_t *next);
int mtc0_soft_interrupt(CPUState *ctx, uint32_t pc);
int do_syscall(CPUState *ctx, uint32_t pc, uint32_t word);
[[noreturn]] void do_break(CPUState *ctx, uint32_t pc, uint32_t word);
void pgxp_alu(CPUState *ctx, uint32_t w, uint32_t r, uint32_t a, uint32_t b);
void pgxp_muldiv(CPUState *ctx, uint32_t w, uint32_t a, uint32_t b);
void pgxp_load(CPUState *ctx, uint32_t w, uint32_t addr, uint32_t v);
void pgxp_store(CPUState *ctx, uint32_t w, uint32_t addr, uint32_t v);
void pgxp_cop2(CPUState *ctx, uint32_t w, uint32_t v, uint32_t addr);
void mod_instruction(CPUState *ctx, uint32_t pc, uint32_t word);
extern "C" int g_psx_mod_instruction_hooks;

// ---- Fetch --------------------------------------------------------------------------------------

// The instruction word at a guest address. Below 8 MiB physical it is read straight from the RAM
// buffer (masked to the RAM size, so the mirrors fold); above, through the bus's side-effect-free
// read of RAM, scratchpad and ROM, never by indexing the RAM buffer with an address past its end.
// Nothing mapped reads as 0xFFFFFFFF, which no run executes.
inline uint32_t fetch(uint32_t address)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        if (__builtin_expect(!g_ram, 0)) ram_init();
        uint32_t w;
        std::memcpy(&w, g_ram + (phys & g_psx_ram_mask & ~3u), 4);
        return w;
    }
    return fetch_slow(phys);
}

// ---- Pending delayed load -----------------------------------------------------------------------

inline void ld_commit(CPUState *ctx)
{
    if (g_ld.rt) ctx->gpr[g_ld.rt] = g_ld.value;
    g_ld.armed = 0;
    g_ld.stage = 0;
    ctx->gpr[0] = 0;
}

inline bool in_kernel_or_rom(uint32_t pc)
{
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys < 0x10000u || (phys - 0x1FC00000u) < 0x80000u;
}

// Control transfers may not sit in a delay slot: REGIMM, J, JAL, BEQ, BNE, BLEZ, BGTZ, JR, JALR.
inline bool is_control_transfer(uint32_t w)
{
    return mips_has_delay_slot(w);
}

// ---- Cycle step ---------------------------------------------------------------------------------

// One issue cycle through the batch. The common case (a batch open and below its limit, scale 1:1,
// nothing special running) only bumps the batch, exactly as psx_inline_cyc_charge would; every
// other case goes through it.
__attribute__((always_inline)) inline void charge_one()
{
    const uint32_t b = g_psx_cyc_batch;
    if (b && b + 1u < g_psx_cyc_batch_limit && g_psx_gcs_recip_q16 == 0x10000u &&
        !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service)) {
        g_psx_cyc_batch = b + 1u;
        return;
    }
    psx_inline_cyc_charge(1);
}

// The per-instruction step of translated code (psx_cyc_step with the mask psx_cyc_dep_mask gives):
// spend the credit a pending load left or charge the issue cycle, drop the credit of the registers
// the instruction names, commit the load in flight. The credits are dropped by role from the
// shared table without a loop over the mask (register 0 is never dropped). While the lock-step
// verifier replays nothing is charged.
// Spends the credit a pending load left, or charges the issue cycle.
__attribute__((always_inline)) inline uint8_t step_spend(CPUState *ctx)
{
    uint8_t *const ab = ctx->absorb;
    const uint8_t which = ctx->absorb_which;
    const uint8_t credit = ab[which];
    if (credit)
        ab[which] = (uint8_t)(credit - 1u);
    else if (__builtin_expect(!g_ls_replay_active, 1))
        charge_one();
    return which;
}

// Credits are rare (only the registers of recent loads hold one): when no register holds one
// there is nothing to drop.
__attribute__((always_inline)) inline bool any_credit(const CPUState *ctx)
{
    uint64_t q[4];
    std::memcpy(q, ctx->absorb, sizeof q);
    return (q[0] | q[1] | q[2] | q[3]) != 0;
}

__attribute__((always_inline)) inline void step_commit(CPUState *ctx, uint8_t which)
{
    uint8_t *const ab = ctx->absorb;
    const uint8_t r = ctx->load_which;
    ab[r] = (uint8_t)ctx->load_absorb;
    ctx->absorb_fudge = r;
    if (r != 32) {
        ctx->absorb_which = (uint8_t)(which | (r & 31u));
        ctx->load_which = 32;
    }
}

__attribute__((always_inline)) inline void cycle_step(CPUState *ctx, uint32_t w)
{
    uint8_t *const ab = ctx->absorb;
    const uint8_t which = step_spend(ctx);
    if (any_credit(ctx)) {
        const uint32_t op = w >> 26;
        uint32_t roles = op ? psx_cyc_dep_res_mask.primary[op] : psx_cyc_dep_res_mask.special[w & 63u];
        if ((op & 0x3Du) == 0x10u && (w & 0x02000000u)) roles = 0; // COP0/COP2 command, RFE
        if (op == 1 && (w & 0x001E0000u) == 0x00100000u) roles |= MIPS_ROLE_R31; // BLTZAL, BGEZAL
        const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
        if ((roles & MIPS_ROLE_RS) && rs) ab[rs] = 0;
        if ((roles & MIPS_ROLE_RT) && rt) ab[rt] = 0;
        if ((roles & MIPS_ROLE_RD) && rd) ab[rd] = 0;
        if (roles & MIPS_ROLE_R31) ab[31] = 0;
    }
    step_commit(ctx, which);
}

// ---- The instruction ----------------------------------------------------------------------------

template <bool kSlot> int exec(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next);

// Runs the delay slot of the transfer at pc. Returns 1 when the slot instruction raised an
// exception or otherwise left the run (ctx->pc then says where to go; the transfer must not
// overwrite it), 0 when the transfer goes on.
__attribute__((always_inline)) inline int run_slot(CPUState *ctx, uint32_t pc)
{
    const uint32_t w = fetch(pc + 4u);
    if (is_control_transfer(w)) {
        set_unsupported(pc + 4u, w, "control-transfer in delay slot");
        g_dirty_ram_aborts++;
        return 1;
    }
    g_in_slot = 1;
    g_slot_branch_pc = pc;
    g_slot_exception = 0;
    uint32_t slot_next;
    const int r = exec<true>(ctx, pc + 4u, w, &slot_next);
    g_in_slot = 0;
    g_dirty_ram_insns_run++;
    return r | g_slot_exception;
}

// Step 11, what the instruction does. Returns the instruction's result (0 or 1) plus 2 when it
// ended early (an exception, a transfer of control, an unsupported encoding): the caller then skips
// the steps that follow a completed instruction.
template <bool kSlot>
__attribute__((always_inline)) inline int execute(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next, uint32_t cop0_read)
{
    uint32_t *const gpr = ctx->gpr;
    const uint32_t op = w >> 26;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    const uint32_t vs = gpr[rs], vt = gpr[rt];
    int ret = 0;
    const uint32_t rd = (w >> 11) & 31u, sa = (w >> 6) & 31u;
    uint32_t r;
    // One jump table over SPECIAL function codes (0-63) and primary opcodes (64 + opcode).
    switch (op ? 64u + op : (w & 63u)) {
    case 0x00: r = mips_alu(MIPS_SLL, vt, sa); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vt, sa); break;
    case 0x02: r = mips_alu(MIPS_SRL, vt, sa); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vt, sa); break;
    case 0x03: r = mips_alu(MIPS_SRA, vt, sa); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vt, sa); break;
    case 0x04: r = mips_alu(MIPS_SLLV, vt, vs); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vt, vs & 31u); break;
    case 0x06: r = mips_alu(MIPS_SRLV, vt, vs); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vt, vs & 31u); break;
    case 0x07: r = mips_alu(MIPS_SRAV, vt, vs); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vt, vs & 31u); break;
    case 0x08: // JR
    case 0x09: // JALR
        if constexpr (kSlot) {
            break; // refused before execution
        } else {
            const uint32_t target = vs;
            if (target & 3u) return address_error(ctx, pc, target, MIPS_EXC_ADEL) | 2;
            const bool jalr = (w & 63u) == 0x09;
            if (jalr && rd) gpr[rd] = pc + 8u;
            gpr[0] = 0;
            if (run_slot(ctx, pc)) return 3;
            if (jalr && rd == 31u) return do_call(ctx, pc, target, true, next) | 2;
            ctx->pc = target;
            return 3;
        }
    case 0x0C: ret = do_syscall(ctx, pc, w); break;
    case 0x0D: do_break(ctx, pc, w);
    case 0x10: r = ctx->hi; psx_muldiv_stall(ctx); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, r, 0); break;
    case 0x12: r = ctx->lo; psx_muldiv_stall(ctx); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, r, 0); break;
    case 0x11: ctx->hi = vs; if (g_pgxp_active) pgxp_alu(ctx, w, vs, vs, 0); break;
    case 0x13: ctx->lo = vs; if (g_pgxp_active) pgxp_alu(ctx, w, vs, vs, 0); break;
    case 0x18:
        mips_mult(1, vs, vt, &ctx->hi, &ctx->lo);
        psx_muldiv_set(ctx, psx_mult_latency_s(vs));
        if (g_pgxp_active) pgxp_muldiv(ctx, w, vs, vt);
        break;
    case 0x19:
        mips_mult(0, vs, vt, &ctx->hi, &ctx->lo);
        psx_muldiv_set(ctx, psx_mult_latency_u(vs));
        if (g_pgxp_active) pgxp_muldiv(ctx, w, vs, vt);
        break;
    case 0x1A:
        mips_div(1, vs, vt, &ctx->hi, &ctx->lo);
        psx_muldiv_set(ctx, 37);
        if (g_pgxp_active) pgxp_muldiv(ctx, w, vs, vt);
        break;
    case 0x1B:
        mips_div(0, vs, vt, &ctx->hi, &ctx->lo);
        psx_muldiv_set(ctx, 37);
        if (g_pgxp_active) pgxp_muldiv(ctx, w, vs, vt);
        break;
    case 0x20: case 0x21: r = mips_alu(MIPS_ADDU, vs, vt); if (WS_LIVE) r = ws_reg_hook(ctx, pc, w, vs, vt, r); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x22: case 0x23: r = mips_alu(MIPS_SUBU, vs, vt); if (WS_LIVE) r = ws_reg_hook(ctx, pc, w, vs, vt, r); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x24: r = mips_alu(MIPS_AND, vs, vt); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x25: r = mips_alu(MIPS_OR, vs, vt); if (WS_LIVE) r = ws_reg_hook(ctx, pc, w, vs, vt, r); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x26: r = mips_alu(MIPS_XOR, vs, vt); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x27: r = mips_alu(MIPS_NOR, vs, vt); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x2A: r = mips_alu(MIPS_SLT, vs, vt); if (WS_LIVE) r = ws_reg_hook(ctx, pc, w, vs, vt, r); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x2B: r = mips_alu(MIPS_SLTU, vs, vt); if (WS_LIVE) r = ws_reg_hook(ctx, pc, w, vs, vt, r); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 64 + 0x01: { // REGIMM
        if constexpr (kSlot) {
            break;
        } else {
            int taken;
            switch (rt) {
            case 0x00: taken = mips_branch_taken(MIPS_BLTZ, vs, 0); break;
            case 0x01: taken = mips_branch_taken(MIPS_BGEZ, vs, 0); break;
            case 0x10: taken = mips_branch_taken(MIPS_BLTZAL, vs, 0); gpr[31] = pc + 8u; break;
            case 0x11: taken = mips_branch_taken(MIPS_BGEZAL, vs, 0); gpr[31] = pc + 8u; break;
            default: set_unsupported(pc, w, "REGIMM rt"); return 3;
            }
            if (WS_LIVE) taken = ws_branch_hook(ctx, pc, w, vs, taken);
            if (run_slot(ctx, pc)) return 3;
            ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
            return 3;
        }
    }
    case 64 + 0x02: case 64 + 0x03: { // J, JAL
        if constexpr (kSlot) {
            break;
        } else {
            const uint32_t target = mips_jump_target(pc, w);
            if (op == 0x03) gpr[31] = pc + 8u;
            if (run_slot(ctx, pc)) return 3;
            if (op == 0x03) return do_call(ctx, pc, target, false, next) | 2;
            ctx->pc = target;
            return 3;
        }
    }
    case 64 + 0x04: case 64 + 0x05: case 64 + 0x06: case 64 + 0x07: {
        if constexpr (kSlot) {
            break;
        } else {
            static constexpr MipsInsn kBr[4] = {MIPS_BEQ, MIPS_BNE, MIPS_BLEZ, MIPS_BGTZ};
            int taken = mips_branch_taken(kBr[op - 4u], vs, vt);
            if (WS_LIVE) taken = ws_branch_hook(ctx, pc, w, vs, taken);
            if (run_slot(ctx, pc)) return 3;
            ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
            return 3;
        }
    }
    case 64 + 0x08: case 64 + 0x09: {
        const uint32_t imm = mips_imm_sext(w);
        uint32_t r = mips_alu(MIPS_ADDIU, vs, imm);
        if (WS_LIVE) r = ws_imm_hook(ctx, pc, w, vs, r);
        gpr[rt] = r;
        if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm);
        break;
    }
    case 64 + 0x0A: { const uint32_t imm = mips_imm_sext(w); uint32_t r = mips_alu(MIPS_SLTI, vs, imm); if (WS_LIVE) r = ws_imm_hook(ctx, pc, w, vs, r); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0B: { const uint32_t imm = mips_imm_sext(w); uint32_t r = mips_alu(MIPS_SLTIU, vs, imm); if (WS_LIVE) r = ws_imm_hook(ctx, pc, w, vs, r); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0C: { const uint32_t imm = mips_imm_zext(w), r = mips_alu(MIPS_ANDI, vs, imm); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0D: { const uint32_t imm = mips_imm_zext(w); uint32_t r = mips_alu(MIPS_ORI, vs, imm); if (WS_LIVE) r = ws_imm_hook(ctx, pc, w, vs, r); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0E: { const uint32_t imm = mips_imm_zext(w), r = mips_alu(MIPS_XORI, vs, imm); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0F: { uint32_t r = mips_alu(MIPS_LUI, 0, mips_imm_zext(w)); if (WS_LIVE) r = ws_imm_hook(ctx, pc, w, vs, r); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, 0, 0); break; }
    case 64 + 0x10: { // COP0
        const uint32_t rd = (w >> 11) & 31u;
        if ((rs & ~2u) == 0) { // MFC0, CFC0: the value read before the charge; a load in flight
            gpr[rt] = cop0_read;
            ctx->load_which = (uint8_t)rt;
            ctx->load_absorb = 0;
            if (g_pgxp_active) pgxp_alu(ctx, w, cop0_read, cop0_read, 0);
        } else if ((rs & ~2u) == 4) { // MTC0, CTC0
            ctx->cop0[rd] = mips_cop0_write(rd, ctx->cop0[rd], vt);
            if ((rd == 12u || rd == 13u) && !kSlot) {
                const uint32_t sr = ctx->cop0[12];
                if ((ctx->cop0[13] & sr & 0x300u) && (sr & 1u)) ret = mtc0_soft_interrupt(ctx, pc);
            }
        } else if (rs == 0x10 && (w & 63u) == 0x10) { // RFE
            ctx->cop0[12] = mips_rfe_sr(ctx->cop0[12]);
            psx_rfe_mark_escape();
        } // any other COP0 word: the console ignores it
        break;
    }
    case 64 + 0x30: case 64 + 0x38: // LWC0, SWC0: COP0 has no register for them to fill or read
        if (!mips_cop0_usable(ctx->cop0[12])) return cop0_unusable(ctx, pc) | 2;
        break;
    case 64 + 0x12: { // COP2 (GTE)
        const uint32_t rd = (w >> 11) & 31u;
        uint32_t v;
        switch (rs) {
        case 0x00: psx_gte_read(ctx, rt); v = gte_read_data(ctx, rd); gpr[rt] = v; if (g_pgxp_active) pgxp_cop2(ctx, w, v, 0); break;
        case 0x02: psx_gte_read(ctx, rt); v = gte_read_ctrl(ctx, rd); gpr[rt] = v; if (g_pgxp_active) pgxp_cop2(ctx, w, v, 0); break;
        case 0x04: psx_gte_stall(ctx); gte_write_data(ctx, rd, vt); if (g_pgxp_active) pgxp_cop2(ctx, w, vt, 0); break;
        case 0x06: psx_gte_stall(ctx); gte_write_ctrl(ctx, rd, vt); if (g_pgxp_active) pgxp_cop2(ctx, w, vt, 0); break;
        default:
            if (rs >= 0x10) {
                gte_execute(ctx, w & 0x1FFFFFFu);
                break;
            }
            set_unsupported(pc, w, "COP2 op");
            return 3;
        }
        break;
    }
    case 64 + 0x20: case 64 + 0x24: { // LB, LBU
        const uint32_t addr = vs + mips_imm_sext(w);
        const uint32_t b = psx_cyc_load_byte(ctx, addr, rt, 1u << rs) & 0xFFu;
        const uint32_t v = op == 0x20 ? (uint32_t)(int32_t)(int8_t)b : b;
        gpr[rt] = v;
        if (g_pgxp_active) pgxp_load(ctx, w, addr, v);
        break;
    }
    case 64 + 0x21: case 64 + 0x25: { // LH, LHU
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 1u) return address_error(ctx, pc, addr, MIPS_EXC_ADEL) | 2;
        const uint32_t h = psx_inline_cyc_load_half(ctx, addr, rt, 1u << rs) & 0xFFFFu;
        uint32_t v = op == 0x21 ? (uint32_t)(int32_t)(int16_t)h : h;
        if (WS_LIVE) v = ws_load_hook(pc, w, v);
        gpr[rt] = v;
        if (g_pgxp_active) pgxp_load(ctx, w, addr, v);
        break;
    }
    case 64 + 0x23: { // LW
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 3u) return address_error(ctx, pc, addr, MIPS_EXC_ADEL) | 2;
        uint32_t v = psx_inline_cyc_load_word(ctx, addr, rt, 1u << rs);
        if (WS_LIVE) v = ws_load_hook(pc, w, v);
        gpr[rt] = v;
        if (g_pgxp_active) pgxp_load(ctx, w, addr, v);
        break;
    }
    case 64 + 0x22: { // LWL
        const uint32_t addr = vs + mips_imm_sext(w);
        const uint32_t v = psx_inline_lwl(ctx, addr, vt, rt, 1u << rs);
        gpr[rt] = v;
        if (g_pgxp_active) pgxp_load(ctx, w, addr, v);
        break;
    }
    case 64 + 0x26: { // LWR
        const uint32_t addr = vs + mips_imm_sext(w);
        const uint32_t v = psx_inline_lwr(ctx, addr, vt, rt, 1u << rs);
        gpr[rt] = v;
        if (g_pgxp_active) pgxp_load(ctx, w, addr, v);
        break;
    }
    case 64 + 0x28: { // SB
        const uint32_t addr = vs + mips_imm_sext(w);
        g_debug_last_store_pc = pc;
        ctx->write_byte(addr, (uint8_t)vt);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt & 0xFFu);
        break;
    }
    case 64 + 0x29: { // SH
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 1u) return address_error(ctx, pc, addr, MIPS_EXC_ADES) | 2;
        g_debug_last_store_pc = pc;
        const uint32_t hv = WS_LIVE ? ws_store_half_hook(pc, vt) : vt;
        ctx->write_half(addr, (uint16_t)hv);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, hv & 0xFFFFu);
        break;
    }
    case 64 + 0x2B: { // SW
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 3u) return address_error(ctx, pc, addr, MIPS_EXC_ADES) | 2;
        g_debug_last_store_pc = pc;
        ctx->write_word(addr, vt);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt);
        break;
    }
    case 64 + 0x2A: { // SWL
        const uint32_t addr = vs + mips_imm_sext(w);
        g_debug_last_store_pc = pc;
        psx_inline_swl(ctx, addr, vt);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt);
        break;
    }
    case 64 + 0x2E: { // SWR
        const uint32_t addr = vs + mips_imm_sext(w);
        g_debug_last_store_pc = pc;
        psx_inline_swr(ctx, addr, vt);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt);
        break;
    }
    case 64 + 0x32: { // LWC2
        const uint32_t addr = vs + mips_imm_sext(w);
        psx_gte_stall(ctx);
        const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, rt, v);
        if (g_pgxp_active) pgxp_cop2(ctx, w, v, addr);
        break;
    }
    case 64 + 0x3A: { // SWC2
        const uint32_t addr = vs + mips_imm_sext(w);
        psx_gte_stall(ctx);
        g_debug_last_store_pc = pc;
        const uint32_t v = gte_read_data(ctx, rt);
        ctx->write_word(addr, v);
        gte_precision_store_word(addr, rt);
        if (g_pgxp_active) pgxp_cop2(ctx, w, v, addr);
        break;
    }
    default:
        if (op == 0) break; // undefined SPECIAL function codes run as no-ops
        set_unsupported(pc, w, "primary opcode");
        return 3;
    }
    return ret;
}

template <bool kSlot>
__attribute__((always_inline)) inline int exec(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next)
{
    uint32_t *const gpr = ctx->gpr;
    const uint32_t op = w >> 26;
    const uint32_t rt = (w >> 16) & 31u;

    // 1. A delayed load from kernel or ROM code lands after its delay slot. In the slot itself the
    //    register still reads old, except that LWL/LWR to the same register merge with the value.
    if (__builtin_expect(g_ld.armed, 0)) {
        if (g_ld.stage)
            ld_commit(ctx);
        else if ((w & 0xEC000000u) == 0x88000000u && rt == g_ld.rt)
            ld_commit(ctx);
        else
            g_ld.stage = 1;
    }

    // 2. Mod instruction hooks (and, below, the draw-distance clamp).
    if (__builtin_expect(g_rare_hooks, 0) && g_psx_mod_instruction_hooks) mod_instruction(ctx, pc, w);

    // 3. Loads in kernel RAM and the ROM keep the R3000A's load delay: remember the old value.
    const bool is_load = (op - 0x20u) <= 6u;
    bool kload = false;
    uint32_t kold = 0;
    if (__builtin_expect(is_load, 0) && rt && __builtin_expect(in_kernel_or_rom(pc), 0)) {
        kload = true;
        kold = gpr[rt];
    }

    // 4. Draw-distance clamp sites.
    if (__builtin_expect(g_rare_hooks, 0) && g_psx_draw_distance_clamp_live) draw_distance_clamp_apply(ctx, pc, w);

    // 5. Executed-word marks.
    {
        const uint32_t phys = pc & 0x1FFFFFFFu;
        if (!(pc & 3u) && phys < g_psx_ram_size) {
            const uint8_t bit = (uint8_t)(1u << ((phys >> 2) & 7u));
            if (__builtin_expect(!(g_dirty_ram_exec_pc_bitmap[phys >> 5] & bit), 0)) mark_executed_new(phys);
        }
    }

    // 6.
    *next = pc + 4u;

    // 7. MFC0/CFC0 read COP0 before the cycle charge can service devices.
    uint32_t cop0_read = 0;
    if (__builtin_expect(op == 0x10u, 0)) cop0_read = ctx->cop0[(w >> 11) & 31u];

    // 8. Instruction cache.
    if (g_icache_mode == 1) {
        if (g_psx_icache_tv[(pc >> 2) & 1023u] != pc) psx_icache_fetch_miss(ctx, pc);
    } else if (__builtin_expect(g_icache_mode == 2, 0)) {
        psx_icache_fetch(ctx, pc);
        refresh_run_flags();
    }

    // 9. Cycle step (loads charge through their timed reads).
    if (!is_load) cycle_step(ctx, w);

    // 11. Execute.
    const int e = execute<kSlot>(ctx, pc, w, next, cop0_read);
    if (e & 2) return e & 1;
    const int ret = e;
    gpr[0] = 0;

    // 12. Kernel/ROM loads: the loaded value lands after the next instruction.
    if (__builtin_expect(kload, 0)) {
        const uint32_t loaded = gpr[rt];
        if (loaded != kold || (g_ld.armed && g_ld.rt == rt)) {
            if (g_ld.armed && g_ld.rt != rt && g_ld.rt) ld_commit(ctx);
            gpr[rt] = kold;
            g_ld.rt = rt;
            g_ld.value = loaded;
            g_ld.stage = 0;
            g_ld.armed = 1;
        }
    }
    return ret;
}


// ---- Decoded straight-line runs -----------------------------------------------------------------
//
// Straight-line code (ALU, shifts, multiply/divide, loads and stores) on written pages above the
// kernel area is decoded once into blocks of up to kBlockMax instructions, so that a loop runs
// without fetching and decoding each word again. A decoded word is used only while it is known
// unchanged: its executed-word bit is still set (the memory bus clears a page's bits on any write
// into it) and the page's version is the one the block was decoded at (the version moves whenever
// a word of the page is marked executed anew, which is what happens after such a write). Anything
// else - a cleared bit, a pending delayed load, mod or clamp hooks, PGXP, the undecided
// instruction cache, a verifier replay - runs through the full step above instead.

constexpr uint32_t kBlockMax = 32;
constexpr uint32_t kBlockSlots = 4096;

struct DecodedInsn {
    uint32_t word;
    uint8_t clr[3]; // registers whose load credit the step drops (0: none)
    uint8_t is_load;
};

struct Block {
    uint32_t start; // physical address; 0 = empty
    uint32_t version; // the page's version when decoded
    uint32_t code_gen; // g_dirty_ram_code_gen when decoded (a state load or reset moves it)
    uint32_t n;        // straight-line instructions
    uint32_t branch;   // 1: insn[n] is a conditional branch (no link) and insn[n + 1] its delay slot
    DecodedInsn insn[kBlockMax + 2];
};

// Conditional branches without a link (BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ) may end a decoded block
// together with a simple delay slot.
inline bool block_branch(uint32_t w)
{
    const uint32_t op = w >> 26;
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        return rt == 0 || rt == 1;
    }
    return op >= 4 && op <= 7;
}

extern Block g_blocks[kBlockSlots];
extern uint32_t g_page_version[2048];

// The instructions a decoded block may hold: they never transfer control (except by an address
// error) and need no per-instruction decision beyond the step.
inline bool block_simple(uint32_t w)
{
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 63u;
        return !(f == 0x08 || f == 0x09 || f == 0x0C || f == 0x0D);
    }
    return (op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E;
}

Block *block_decode(uint32_t phys);

inline Block *block_at(uint32_t phys)
{
    Block &b = g_blocks[(phys >> 2) & (kBlockSlots - 1u)];
    if (b.start == phys && b.version == g_page_version[phys >> 12] && b.code_gen == g_dirty_ram_code_gen) return &b;
    return block_decode(phys);
}

struct FastRun {
    uint32_t done;    // instructions executed, a delay slot not counted
    uint32_t slots;   // delay slots executed (0 or 1)
    bool transferred; // the last of them set ctx->pc (an exception, or the closing branch)
};

// The steps before a decoded instruction runs: its word is still the decoded one (executed bit
// set), the instruction-cache tag, the cycle step with the decoded register roles. False when the
// word may have changed.
__attribute__((always_inline)) inline bool fast_pre(CPUState *ctx, const DecodedInsn &d, uint32_t at, bool icache,
                                                    bool plain_charge)
{
    uint8_t *const ab = ctx->absorb;
    const uint32_t phys = at & 0x1FFFFFFFu;
    if (!(g_dirty_ram_exec_pc_bitmap[phys >> 5] & (1u << ((phys >> 2) & 7u)))) return false;
    if (icache && g_psx_icache_tv[(at >> 2) & 1023u] != at) psx_icache_fetch_miss(ctx, at);
    if (!d.is_load) {
        const uint8_t which = ctx->absorb_which;
        const uint8_t credit = ab[which];
        if (credit) {
            ab[which] = (uint8_t)(credit - 1u);
        } else {
            const uint32_t bt = g_psx_cyc_batch;
            if (plain_charge && bt && bt + 1u < g_psx_cyc_batch_limit)
                g_psx_cyc_batch = bt + 1u;
            else
                psx_inline_cyc_charge(1);
        }
        if (any_credit(ctx)) {
            ab[d.clr[0]] = ab[d.clr[0]] & (d.clr[0] ? 0 : 0xFF);
            ab[d.clr[1]] = ab[d.clr[1]] & (d.clr[1] ? 0 : 0xFF);
            ab[d.clr[2]] = ab[d.clr[2]] & (d.clr[2] ? 0 : 0xFF);
        }
        step_commit(ctx, which);
    }
    return true;
}

// Runs decoded instructions from pc while their words are known unchanged: each word's executed
// bit is tested before it runs (a store, or DMA during a device service, clears the bits of the
// page it writes). Stops at the block's end, at a word whose bit is clear, or after an instruction
// that set ctx->pc (an exception, or the closing branch with its delay slot).
__attribute__((always_inline)) inline FastRun run_block(CPUState *ctx, const Block &b, uint32_t pc, uint32_t limit)
{
    uint32_t *const gpr = ctx->gpr;
    const uint32_t n = b.n < limit ? b.n : limit;
    const bool icache = g_icache_mode == 1;
    // The charge's fast path as charge_one takes it; its other conditions (scale, conservative
    // stepping, a device service in progress) do not change while a block runs.
    const bool plain_charge = g_psx_gcs_recip_q16 == 0x10000u && !(g_event_step_conservative | psx_in_device_service);
    for (uint32_t i = 0; i < n; ++i, pc += 4u) {
        const DecodedInsn &d = b.insn[i];
        if (!fast_pre(ctx, d, pc, icache, plain_charge)) return {i, 0, false};
        uint32_t next;
        const int e = execute<false>(ctx, pc, d.word, &next, 0);
        gpr[0] = 0;
        if (__builtin_expect(e != 0, 0)) return {i + 1, 0, true};
    }
    if (!b.branch || n != b.n) return {n, 0, false};
    // The closing branch: its condition reads the registers before the delay slot; an exception in
    // the slot is taken at the branch (as the full step does) and leaves ctx->pc at the vector.
    const DecodedInsn &br = b.insn[n];
    const DecodedInsn &slot = b.insn[n + 1];
    if (!fast_pre(ctx, br, pc, icache, plain_charge)) return {n, 0, false};
    const uint32_t w = br.word, op = w >> 26;
    const uint32_t vs = gpr[(w >> 21) & 31u], vt = gpr[(w >> 16) & 31u];
    static constexpr MipsInsn kBr[8] = {MIPS_BLTZ, MIPS_BGEZ, MIPS_INVALID, MIPS_INVALID,
                                        MIPS_BEQ,  MIPS_BNE,  MIPS_BLEZ,    MIPS_BGTZ};
    int taken = mips_branch_taken(op == 1 ? kBr[(w >> 16) & 1u] : kBr[op], vs, vt);
    if (WS_LIVE) taken = ws_branch_hook(ctx, pc, w, vs, taken);
    if (!fast_pre(ctx, slot, pc + 4u, icache, plain_charge)) {
        // The slot's word changed: the full step runs it (and re-reads it) as a delay slot.
        if (run_slot(ctx, pc)) return {n + 1, 0, true};
        ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
        return {n + 1, 0, true};
    }
    g_in_slot = 1;
    g_slot_branch_pc = pc;
    uint32_t next;
    const int e = execute<true>(ctx, pc + 4u, slot.word, &next, 0);
    g_in_slot = 0;
    gpr[0] = 0;
    if (!e) ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
    return {n + 1, 1, true};
}

} // namespace interp
