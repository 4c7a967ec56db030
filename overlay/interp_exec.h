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
#include "core/guest_marks.h"
#include "core/psx_inline.h"
#include "core/seed_record.h"
#include "core/timing.h"
#include "core/interrupts.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interpreter.h"
#include "gpu/widescreen.h"
#include "gpu/ws_cull_math.h"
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
// folded into one mask of the hook flags a step asks about: kFlagMod | kFlagClamp while either is
// live, else 0; both switch only between runs (plug-in activation, start-up).
extern int g_rare_hooks;
constexpr int kRareHookFlags = 4 | 2; // kFlagMod | kFlagClamp (below)
// How the instruction cache is consulted: 0 not at all (off, or the lock-step verifier replays),
// 1 by the tag check, 2 through the full fetch while the cache switch is undecided.
extern int g_icache_mode;
extern "C" int g_psx_draw_distance_clamp_live;
extern "C" int g_psx_mod_instruction_hooks;
inline void refresh_run_flags()
{
    g_rare_hooks = g_psx_mod_instruction_hooks != 0 || g_psx_draw_distance_clamp_live != 0 ? kRareHookFlags : 0;
    g_icache_mode = g_ls_replay_active ? 0 : (g_psx_icache_active < 0 ? 2 : (g_psx_icache_active ? 1 : 0));
}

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
// sites the title profile names (overlay/title_hooks.cpp). `plan` is the instruction's site plan
// (psx_ws_site_plan) when a decoded block holds it, else kWsPlanAsk.
constexpr uint32_t kWsPlanAsk = 0xFFFFFFFFu;
int ws_branch_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, int taken, uint32_t plan = kWsPlanAsk);
uint32_t ws_imm_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t plain, uint32_t plan = kWsPlanAsk);
uint32_t ws_reg_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t vt, uint32_t plain,
                     uint32_t plan = kWsPlanAsk);
uint32_t ws_load_hook(uint32_t pc, uint32_t w, uint32_t value, uint32_t plan = kWsPlanAsk);
uint32_t ws_store_half_hook(uint32_t pc, uint32_t w, uint32_t value, uint32_t plan = kWsPlanAsk);
#define WS_LIVE __builtin_expect(g_ws_interp_sites_live, 0)

// ---- Out-of-line pieces -------------------------------------------------------------------------

void ram_init();
uint32_t fetch_slow(uint32_t phys);
void set_unsupported(uint32_t pc, uint32_t word, const char *reason);
int address_error(CPUState *ctx, uint32_t pc, uint32_t bad, uint32_t code);
int cop_unusable(CPUState *ctx, uint32_t pc, uint32_t word);
int fetch_bus_error(CPUState *ctx, uint32_t pc);
int do_call(CPUState *ctx, uint32_t pc, uint32_t target, bool is_jalr, uint32_t *next);
// The seeding record's note of the JAL, JALR or JR word at pc going to target.
void seed_note(uint32_t pc, uint32_t word, uint32_t target);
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

// The executed-word mark of a word whose bit is clear, and its page's.
inline void mark_executed_new(uint32_t phys)
{
    g_dirty_ram_exec_pc_bitmap[phys >> 5] |= (uint8_t)(1u << ((phys >> 2) & 7u));
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31u);
}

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

// ---- Stores and the title's text ------------------------------------------------------------------

// A store the interpreter made at addr through `accessor`: counted as outside the title's text when
// it is known to be (see dirty_ram_text_stamp); one the bus does not count (another accessor, a
// render pass, a verifier replay) moves the text's change generation instead.
__attribute__((always_inline)) inline void note_store(uint32_t addr, uint32_t width, const void *accessor,
                                                     const void *bus)
{
    if (accessor != bus || (g_psx_render_pass_active | (g_ls_mode == 2))) {
        g_text_change_gen++;
        return;
    }
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || p >= 0x800000u) {
        g_stores_outside_text++;
        return;
    }
    const uint32_t q = p & g_psx_ram_mask;
    if (q >= g_psx_store_watch.text_hi || q + width <= g_psx_store_watch.text_lo) g_stores_outside_text++;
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

// Hook flags of a decoded instruction.
enum : uint8_t {
    kFlagWs = 1,    // a widescreen site, or a recogniser wants it
    kFlagClamp = 2, // a draw-distance clamp site
    kFlagMod = 4,   // a mod instruction hook
    kFlagRow = 8,   // a title function row (a run may hand back to translated code here)
    kFlagOther = 16, // not a plain computing instruction (a load, store, multiply, divide, HI/LO read)
    kFlagAlu = 32,   // (with a hook flag) a computing form that writes a register
    kFlagAny = 128,  // set on every decoded instruction
};
constexpr uint8_t kFlagHooks = kFlagWs | kFlagClamp | kFlagMod;
static_assert(kRareHookFlags == (kFlagMod | kFlagClamp), "the rare hooks' mask");

// The hooks an instruction of the full step may meet: all that are live, unless its decoded form
// says which (below). A delay slot's, for the transfer that runs it: its word as the decoded form
// saw it, and its flags.
struct SlotHooks {
    uint32_t word;
    uint8_t hooks;
};
constexpr SlotHooks kSlotAllHooks{0, kFlagHooks};

template <bool kSlot>
int exec(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next, uint8_t hooks = kFlagHooks,
         SlotHooks slot = kSlotAllHooks);

// Runs the delay slot of the transfer at pc. Returns 1 when the slot instruction raised an
// exception or otherwise left the run (ctx->pc then says where to go; the transfer must not
// overwrite it), 0 when the transfer goes on.
__attribute__((always_inline)) inline int run_slot(CPUState *ctx, uint32_t pc, SlotHooks slot = kSlotAllHooks)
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
    const int r = exec<true>(ctx, pc + 4u, w, &slot_next, slot.hooks == kFlagHooks || w == slot.word ? slot.hooks : kFlagHooks,
                             kSlotAllHooks);
    g_in_slot = 0;
    g_dirty_ram_insns_run++;
    return r | g_slot_exception;
}

// Step 11, what the instruction does. Returns the instruction's result (0 or 1) plus 2 when it
// ended early (an exception, a transfer of control, an unsupported encoding): the caller then skips
// the steps that follow a completed instruction.
template <bool kSlot>
__attribute__((always_inline)) inline int execute(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next, uint32_t cop0_read,
                                                  bool ws, SlotHooks slot = kSlotAllHooks, uint32_t plan = kWsPlanAsk)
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
            if (__builtin_expect(g_psx_seed_record, 0)) seed_note(pc, w, target);
            if (jalr && rd) gpr[rd] = pc + 8u;
            gpr[0] = 0;
            if (run_slot(ctx, pc, slot)) return 3;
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
    case 0x20: case 0x21: r = mips_alu(MIPS_ADDU, vs, vt); if (ws) r = ws_reg_hook(ctx, pc, w, vs, vt, r, plan); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x22: case 0x23: r = mips_alu(MIPS_SUBU, vs, vt); if (ws) r = ws_reg_hook(ctx, pc, w, vs, vt, r, plan); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x24: r = mips_alu(MIPS_AND, vs, vt); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x25: r = mips_alu(MIPS_OR, vs, vt); if (ws) r = ws_reg_hook(ctx, pc, w, vs, vt, r, plan); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x26: r = mips_alu(MIPS_XOR, vs, vt); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x27: r = mips_alu(MIPS_NOR, vs, vt); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x2A: r = mips_alu(MIPS_SLT, vs, vt); if (ws) r = ws_reg_hook(ctx, pc, w, vs, vt, r, plan); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
    case 0x2B: r = mips_alu(MIPS_SLTU, vs, vt); if (ws) r = ws_reg_hook(ctx, pc, w, vs, vt, r, plan); gpr[rd] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, vt); break;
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
            if (ws) taken = ws_branch_hook(ctx, pc, w, vs, taken, plan);
            if (run_slot(ctx, pc, slot)) return 3;
            ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
            return 3;
        }
    }
    case 64 + 0x02: case 64 + 0x03: { // J, JAL
        if constexpr (kSlot) {
            break;
        } else {
            const uint32_t target = mips_jump_target(pc, w);
            if (op == 0x03 && __builtin_expect(g_psx_seed_record, 0)) seed_note(pc, w, target);
            if (op == 0x03) gpr[31] = pc + 8u;
            if (run_slot(ctx, pc, slot)) return 3;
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
            if (ws) taken = ws_branch_hook(ctx, pc, w, vs, taken, plan);
            if (run_slot(ctx, pc, slot)) return 3;
            ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
            return 3;
        }
    }
    case 64 + 0x08: case 64 + 0x09: {
        const uint32_t imm = mips_imm_sext(w);
        uint32_t r = mips_alu(MIPS_ADDIU, vs, imm);
        if (ws) r = ws_imm_hook(ctx, pc, w, vs, r, plan);
        gpr[rt] = r;
        if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm);
        break;
    }
    case 64 + 0x0A: { const uint32_t imm = mips_imm_sext(w); uint32_t r = mips_alu(MIPS_SLTI, vs, imm); if (ws) r = ws_imm_hook(ctx, pc, w, vs, r, plan); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0B: { const uint32_t imm = mips_imm_sext(w); uint32_t r = mips_alu(MIPS_SLTIU, vs, imm); if (ws) r = ws_imm_hook(ctx, pc, w, vs, r, plan); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0C: { const uint32_t imm = mips_imm_zext(w), r = mips_alu(MIPS_ANDI, vs, imm); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0D: { const uint32_t imm = mips_imm_zext(w); uint32_t r = mips_alu(MIPS_ORI, vs, imm); if (ws) r = ws_imm_hook(ctx, pc, w, vs, r, plan); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0E: { const uint32_t imm = mips_imm_zext(w), r = mips_alu(MIPS_XORI, vs, imm); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, vs, imm); break; }
    case 64 + 0x0F: { uint32_t r = mips_alu(MIPS_LUI, 0, mips_imm_zext(w)); if (ws) r = ws_imm_hook(ctx, pc, w, vs, r, plan); gpr[rt] = r; if (g_pgxp_active) pgxp_alu(ctx, w, r, 0, 0); break; }
    case 64 + 0x10: { // COP0
        if (!mips_cop_usable(w, ctx->cop0[12])) return cop_unusable(ctx, pc, w) | 2;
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
    // LWC0 and SWC0 (COP0 has no register for them to fill or read), and the words of coprocessors
    // 1 and 3, which the console lacks: coprocessor unusable, or nothing.
    case 64 + 0x30: case 64 + 0x38:
    case 64 + 0x11: case 64 + 0x13: case 64 + 0x31: case 64 + 0x33: case 64 + 0x39: case 64 + 0x3B:
        if (!mips_cop_usable(w, ctx->cop0[12])) return cop_unusable(ctx, pc, w) | 2;
        break;
    case 64 + 0x12: { // COP2 (GTE)
        if (!mips_cop_usable(w, ctx->cop0[12])) return cop_unusable(ctx, pc, w) | 2;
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
        if (ws) v = ws_load_hook(pc, w, v, plan);
        gpr[rt] = v;
        if (g_pgxp_active) pgxp_load(ctx, w, addr, v);
        break;
    }
    case 64 + 0x23: { // LW
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 3u) return address_error(ctx, pc, addr, MIPS_EXC_ADEL) | 2;
        uint32_t v = psx_inline_cyc_load_word(ctx, addr, rt, 1u << rs);
        if (ws) v = ws_load_hook(pc, w, v, plan);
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
        note_store(addr, 1, (const void *)ctx->write_byte, (const void *)psx_write_byte);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt & 0xFFu);
        break;
    }
    case 64 + 0x29: { // SH
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 1u) return address_error(ctx, pc, addr, MIPS_EXC_ADES) | 2;
        g_debug_last_store_pc = pc;
        const uint32_t hv = ws ? ws_store_half_hook(pc, w, vt, plan) : vt;
        ctx->write_half(addr, (uint16_t)hv);
        note_store(addr, 2, (const void *)ctx->write_half, (const void *)psx_write_half);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, hv & 0xFFFFu);
        break;
    }
    case 64 + 0x2B: { // SW
        const uint32_t addr = vs + mips_imm_sext(w);
        if (addr & 3u) return address_error(ctx, pc, addr, MIPS_EXC_ADES) | 2;
        g_debug_last_store_pc = pc;
        ctx->write_word(addr, vt);
        note_store(addr, 4, (const void *)ctx->write_word, (const void *)psx_write_word);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt);
        break;
    }
    case 64 + 0x2A: { // SWL
        const uint32_t addr = vs + mips_imm_sext(w);
        g_debug_last_store_pc = pc;
        psx_inline_swl(ctx, addr, vt);
        note_store(addr & ~3u, 4, (const void *)ctx->write_word, (const void *)psx_write_word);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt);
        break;
    }
    case 64 + 0x2E: { // SWR
        const uint32_t addr = vs + mips_imm_sext(w);
        g_debug_last_store_pc = pc;
        psx_inline_swr(ctx, addr, vt);
        note_store(addr & ~3u, 4, (const void *)ctx->write_word, (const void *)psx_write_word);
        if (g_pgxp_active) pgxp_store(ctx, w, addr, vt);
        break;
    }
    case 64 + 0x32: { // LWC2
        if (!mips_cop_usable(w, ctx->cop0[12])) return cop_unusable(ctx, pc, w) | 2;
        const uint32_t addr = vs + mips_imm_sext(w);
        psx_gte_stall(ctx);
        const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, rt, v);
        if (g_pgxp_active) pgxp_cop2(ctx, w, v, addr);
        break;
    }
    case 64 + 0x3A: { // SWC2
        if (!mips_cop_usable(w, ctx->cop0[12])) return cop_unusable(ctx, pc, w) | 2;
        const uint32_t addr = vs + mips_imm_sext(w);
        psx_gte_stall(ctx);
        g_debug_last_store_pc = pc;
        const uint32_t v = gte_read_data(ctx, rt);
        ctx->write_word(addr, v);
        note_store(addr, 4, (const void *)ctx->write_word, (const void *)psx_write_word);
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
__attribute__((always_inline)) inline int exec(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next, uint8_t hooks,
                                               SlotHooks slot)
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

    // 2. Mod instruction hooks (and, below, the draw-distance clamp): a word whose decoded form
    //    names neither asks nothing more.
    uint32_t rare = hooks & (uint32_t)g_rare_hooks;
    if (__builtin_expect(rare, 0) && (rare & kFlagMod) && g_psx_mod_instruction_hooks) {
        mod_instruction(ctx, pc, w);
        rare = hooks & (uint32_t)g_rare_hooks;
    }

    // 3. Loads in kernel RAM and the ROM keep the R3000A's load delay: remember the old value.
    const bool is_load = (op - 0x20u) <= 6u;
    bool kload = false;
    uint32_t kold = 0;
    if (__builtin_expect(is_load, 0) && rt && __builtin_expect(in_kernel_or_rom(pc), 0)) {
        kload = true;
        kold = gpr[rt];
    }

    // 4. Draw-distance clamp sites.
    if (__builtin_expect(rare & kFlagClamp, 0) && g_psx_draw_distance_clamp_live)
        draw_distance_clamp_apply(ctx, pc, w);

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
    const int e = execute<kSlot>(ctx, pc, w, next, cop0_read, WS_LIVE && (hooks & kFlagWs), slot);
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
// kernel area is decoded once into blocks of up to kBlockMax instructions (a closing conditional
// branch and its delay slot may follow), so that a loop runs without fetching and decoding each
// word again. A block carries, for each instruction, its operands, the registers whose load credit
// its step drops, and its hook flags: whether a widescreen site, a draw-distance clamp site or a
// mod instruction hook is configured at its address (or a recogniser wants it), and whether it is
// a title function row where a run may hand back to translated code; and, at a widescreen site, the
// plan of the site tables that name it, so that its hooks search no table. An instruction without
// flags runs without asking any hook; a flagged one asks the hooks its flags name (a computing form
// in the threaded code itself, others through the full instruction). The word that ends a block (a
// jump, a coprocessor instruction) runs in the full step with the flags the block of no
// instructions at its address found for it and for its delay slot, while those words are there.
//
// A block is used only while it matches guest RAM: the code generation and the hook-table
// generation it was decoded at are the current ones, and its words equal the words in RAM when it
// is entered and again after anything that may have written RAM while it ran (a store through the
// bus, a device service, a hook). The executed-word bits are set as the full step sets them;
// a block whose bits are all set skips that until something may have cleared them.
//
// Cycle charges that the plain batch takes anyway (one cycle each, the batch open and far from
// its limit) are counted in a local and added to the batch before anything that reads the clock;
// every other charge goes through the batch as in the full step, so the clock and every device
// service land exactly where they would.
//
// Anything the block cannot know - a pending delayed load, the undecided instruction cache, a
// verifier replay - runs through the full step instead.

constexpr uint32_t kBlockMax = 32;
constexpr uint32_t kBlockSlots = 4096;
constexpr uint32_t kBlockWords = kBlockMax + 2;

// The block forms of the instructions block_simple admits: first those that only compute, then
// those that read or advance the clock, the loads, the stores, and the closing branch.
enum class Op : uint8_t {
    Nop, Sll, Srl, Sra, Sllv, Srlv, Srav, Mthi, Mtlo,
    Addu, Subu, And, Or, Xor, Nor, Slt, Sltu,
    Addiu, Slti, Sltiu, Andi, Ori, Xori, Lui,
    Mfhi, Mflo, Mult, Multu, Div, Divu,
    Lb, Lbu, Lh, Lhu, Lw, Lwl, Lwr,
    Sb, Sh, Sw, Swl, Swr,
    Branch,
    Hooked, // any form with a hook flag (its form is read from its word again)
};

// The block form of a word block_simple or block_branch admits.
inline Op block_op(uint32_t w)
{
    const uint32_t op = w >> 26;
    if (op == 0) {
        switch (w & 63u) {
        case 0x00: return Op::Sll;
        case 0x02: return Op::Srl;
        case 0x03: return Op::Sra;
        case 0x04: return Op::Sllv;
        case 0x06: return Op::Srlv;
        case 0x07: return Op::Srav;
        case 0x10: return Op::Mfhi;
        case 0x11: return Op::Mthi;
        case 0x12: return Op::Mflo;
        case 0x13: return Op::Mtlo;
        case 0x18: return Op::Mult;
        case 0x19: return Op::Multu;
        case 0x1A: return Op::Div;
        case 0x1B: return Op::Divu;
        case 0x20: case 0x21: return Op::Addu;
        case 0x22: case 0x23: return Op::Subu;
        case 0x24: return Op::And;
        case 0x25: return Op::Or;
        case 0x26: return Op::Xor;
        case 0x27: return Op::Nor;
        case 0x2A: return Op::Slt;
        case 0x2B: return Op::Sltu;
        default: return Op::Nop; // undefined SPECIAL function codes run as no-ops
        }
    }
    switch (op) {
    case 0x08: case 0x09: return Op::Addiu;
    case 0x0A: return Op::Slti;
    case 0x0B: return Op::Sltiu;
    case 0x0C: return Op::Andi;
    case 0x0D: return Op::Ori;
    case 0x0E: return Op::Xori;
    case 0x0F: return Op::Lui;
    case 0x20: return Op::Lb;
    case 0x24: return Op::Lbu;
    case 0x21: return Op::Lh;
    case 0x25: return Op::Lhu;
    case 0x23: return Op::Lw;
    case 0x22: return Op::Lwl;
    case 0x26: return Op::Lwr;
    case 0x28: return Op::Sb;
    case 0x29: return Op::Sh;
    case 0x2B: return Op::Sw;
    case 0x2A: return Op::Swl;
    case 0x2E: return Op::Swr;
    default: return Op::Branch;
    }
}

struct DecodedInsn {
    uint32_t imm; // the extended immediate, the shift amount, or the load/store offset
    Op op;
    uint8_t rs, rt, rd; // rd: the register written (rt for the immediate forms)
    uint8_t clr[3];     // registers whose load credit the step drops (0: none)
    uint8_t flags;
};

struct Block {
    uint32_t start;     // physical address; 0 = empty
    uint32_t code_gen;  // g_dirty_ram_code_gen when decoded (a state load or reset moves it)
    uint32_t hooks_gen; // g_code_hooks_gen when decoded (a site table or switch moved it)
    uint32_t serial;    // moves at every decode into the slot
    uint32_t verified;  // g_dirty_ram_exec_clear_gen when its words were last seen in RAM with their bits set
    bool entry_marked;  // every word's executed bit was set when the block was last entered
    bool stores;        // it holds a store
    // A block of no instructions starts at a word the full step runs (a jump, a coprocessor
    // instruction, ...): the word as decoded with its hook flags, and its delay slot's.
    uint32_t term_word;
    SlotHooks term_slot;
    uint8_t term_hooks;
    uint32_t icache_gen; // g_psx_icache_tag_gen when its words' tags were last seen matching
    uint8_t seg;        // the segment (address bits 29-31) the rows were looked up in
    uint8_t n;          // straight-line instructions
    uint8_t branch;     // 1: insn[n] is a conditional branch (no link) and insn[n + 1] its delay slot
    uint8_t rows;       // a row follows the first instruction
    uint32_t words[kBlockWords];
    DecodedInsn insn[kBlockWords];
    uint32_t ws_plan[kBlockWords]; // the site plan of each instruction with kFlagWs (else 0)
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

Block *block_decode(uint32_t phys, uint32_t pc);

// The hook flags of the instruction w at a guest address (overlay/title_hooks.cpp).
uint8_t hook_flags(uint32_t address, uint32_t w);

inline uint32_t block_words(const Block &b) { return b.n + 2u * b.branch; }

// Words [from, block_words) of the block equal guest RAM.
__attribute__((always_inline)) inline bool block_words_match(const Block &b, uint32_t from)
{
    const uint32_t count = block_words(b);
    const uint8_t *ram = g_ram + ((b.start & g_psx_ram_mask) + 4u * from);
    const uint32_t *w = b.words + from;
    uint32_t diff = 0;
    for (uint32_t i = from; i < count; ++i, ram += 4, ++w) {
        uint32_t v;
        std::memcpy(&v, ram, 4);
        diff |= v ^ *w;
    }
    return diff == 0;
}

bool block_bits_all_set_slow(const Block &b, uint32_t from);

// Every executed bit of the block's words [from, end) is set (words past the RAM size have none
// to set). The bits of up to 34 words from any start fit one unaligned 64-bit read.
__attribute__((always_inline)) inline bool block_bits_all_set(const Block &b, uint32_t from)
{
    const uint32_t count = block_words(b);
    const uint32_t first = (b.start >> 2) + from, byte = first >> 3;
    if (from >= count || b.start >= g_psx_ram_size || byte + 8u > sizeof g_dirty_ram_exec_pc_bitmap)
        return block_bits_all_set_slow(b, from);
    uint64_t v;
    std::memcpy(&v, g_dirty_ram_exec_pc_bitmap + byte, 8);
    const uint64_t mask = ((1ull << (count - from)) - 1ull) << (first & 7u);
    return (v & mask) == mask;
}

// Whether the block's words may be known unchanged from the executed bits: in RAM itself (a mirror
// above the RAM size has no bits of its own) and no render pass running (its stores are kept apart
// from the bus).
__attribute__((always_inline)) inline bool block_bits_tell(const Block &b)
{
    return b.start < g_psx_ram_size && !g_psx_render_pass_active;
}

// The block's words [from, end) are known to be in RAM still: nothing cleared executed bits or
// wrote RAM in place since they were seen there with their bits set (a write through the bus into
// a page with executed words clears its bits); or they compare equal.
__attribute__((always_inline)) inline bool block_words_known(const Block &b, uint32_t seen_gen, uint32_t from)
{
    return (seen_gen == g_dirty_ram_exec_clear_gen && block_bits_tell(b)) || block_words_match(b, from);
}

__attribute__((always_inline)) inline bool block_current(Block &b, uint32_t phys, uint32_t pc)
{
    if (b.start != phys || b.code_gen != g_dirty_ram_code_gen || b.hooks_gen != g_code_hooks_gen || b.seg != (pc >> 29))
        return false;
    b.entry_marked = block_bits_all_set(b, 0);
    const bool tell = b.entry_marked && block_bits_tell(b);
    if (tell && b.verified == g_dirty_ram_exec_clear_gen) return true;
    if (!block_words_match(b, 0)) return false;
    if (tell) b.verified = g_dirty_ram_exec_clear_gen;
    return true;
}

__attribute__((always_inline)) inline Block *block_at(uint32_t phys, uint32_t pc)
{
    if (__builtin_expect(!g_ram, 0)) ram_init();
    Block &b = g_blocks[(phys >> 2) & (kBlockSlots - 1u)];
    if (block_current(b, phys, pc)) return &b;
    return block_decode(phys, pc);
}

struct FastRun {
    uint32_t done;    // instructions executed, a delay slot not counted
    uint32_t slots;   // delay slots executed (0 or 1)
    bool transferred; // the last of them set ctx->pc (an exception, or the closing branch)
    bool at_row;      // the run stopped before a row, for the run loop's hand-back test
    int8_t chained = 0; // 0: not chained; else the run loop's own steps after the block are made
                      // already, and the run goes on at the address it holds (1) or ends (-1)
};

// A block whose closing branch goes back to its own start may run again without returning to the
// run loop: the run loop's steps after a block and its transfer are made through `again`, which
// answers 1 when the same block may run at once, 0 when the run loop goes on by itself at the
// address it now holds, -1 when the run ends.
struct BlockChain {
    int (*again)(void *self, uint32_t done, uint32_t slots);
    void *self;
};

// What a block run keeps in locals between instructions, and hands its out-of-line pieces by
// value: the held charges, the batch's room, the service point and a few switches.
constexpr uint32_t kStQuiet = 1;   // no load credit anywhere and no load to commit: a step is one charge
constexpr uint32_t kStMarked = 2;  // every remaining word's executed bit is known set
constexpr uint32_t kStGeneric = 4; // PGXP is on: every instruction runs through the full instruction
constexpr uint32_t kStEvent = 8;   // something may have written RAM or changed a table since the last check
constexpr uint32_t kStIcache = 16; // the instruction cache's tags are tested
constexpr uint32_t kStExc = 32;    // (returned) the instruction raised an exception
struct BlockRunState {
    uint32_t pend; // one-cycle charges not yet added to the batch
    uint32_t room; // how many the batch takes on its fast path, pend included
    uint64_t nsc;  // the service point when last looked at: reaching it may have run devices
    uint32_t bits; // kSt*
};

// How many one-cycle charges the open batch takes on charge_one's fast path.
__attribute__((always_inline)) inline uint32_t charge_room()
{
    const uint32_t b = g_psx_cyc_batch, lim = g_psx_cyc_batch_limit;
    const bool plain = g_psx_gcs_recip_q16 == 0x10000u && !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service);
    return (plain && b && lim > b + 1u) ? lim - b - 1u : 0u;
}

__attribute__((always_inline)) inline bool timing_quiet(const CPUState *ctx)
{
    return ctx->load_which == 32 && ctx->absorb_fudge == 32 && ctx->absorb[32] == (uint8_t)ctx->load_absorb &&
           !any_credit(ctx);
}

__attribute__((always_inline)) inline void set_bit(BlockRunState &st, uint32_t bit, bool on)
{
    st.bits = on ? (st.bits | bit) : (st.bits & ~bit);
}

// The held charges into the batch: before anything reads or advances the clock.
__attribute__((always_inline)) inline void run_flush(BlockRunState &st)
{
    g_psx_cyc_batch += st.pend;
    st.room -= st.pend;
    st.pend = 0;
}

// After something charged through the batch itself: what the batch takes now, and whether the
// clock reached the service point (a device service may have run, with whatever it wrote).
__attribute__((always_inline)) inline void run_after_clock(BlockRunState &st)
{
    st.room = charge_room();
    if (__builtin_expect(psx_cycle_count >= st.nsc, 0)) st.bits |= kStEvent;
}

// A one-cycle charge that does not fit the batch's fast path (the caller has flushed).
BlockRunState run_charge_slow(BlockRunState st);

__attribute__((always_inline)) inline void run_charge1(BlockRunState &st)
{
    if (__builtin_expect(st.pend < st.room, 1)) {
        ++st.pend;
        return;
    }
    run_flush(st);
    st = run_charge_slow(st);
}

// A step's view of the credits of registers 0-31 as four words held in registers: read once and
// written back whole, so that no later read of them waits on a byte just stored into them (a
// wide load that overlaps a narrower pending store stalls until that store completes).
struct StepCredits {
    uint64_t q0, q1, q2, q3;

    __attribute__((always_inline)) explicit StepCredits(const uint8_t *ab)
    {
        std::memcpy(&q0, ab, 8);
        std::memcpy(&q1, ab + 8, 8);
        std::memcpy(&q2, ab + 16, 8);
        std::memcpy(&q3, ab + 24, 8);
    }
    __attribute__((always_inline)) void store(uint8_t *ab) const
    {
        std::memcpy(ab, &q0, 8);
        std::memcpy(ab + 8, &q1, 8);
        std::memcpy(ab + 16, &q2, 8);
        std::memcpy(ab + 24, &q3, 8);
    }
    __attribute__((always_inline)) bool any() const { return (q0 | q1 | q2 | q3) != 0; }
    // Register r's credit (r below 32) becomes v.
    __attribute__((always_inline)) void set(uint32_t r, uint8_t v)
    {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "credit r is byte r % 8 of word r / 8");
        const uint32_t sh = (r & 7u) * 8u, w = r >> 3;
        const uint64_t m = ~(uint64_t(0xFF) << sh), b = uint64_t(v) << sh;
        q0 = w == 0 ? (q0 & m) | b : q0;
        q1 = w == 1 ? (q1 & m) | b : q1;
        q2 = w == 2 ? (q2 & m) | b : q2;
        q3 = w == 3 ? (q3 & m) | b : q3;
    }
};

// The rest of the cycle step of a non-load instruction once its issue cycle is settled (credit,
// the credit of `which` it spent, else 0 when the cycle was charged): drop the credits of the
// registers in clr (0: none), commit the load in flight. Answers whether the timing is quiet after
// it: as timing_quiet would, from the values in hand (past the commit no load is in flight, and
// the committed register is the one absorb_fudge names).
__attribute__((always_inline)) inline bool step_finish(CPUState *ctx, uint8_t which, uint8_t credit,
                                                      const uint8_t *clr)
{
    uint8_t *const ab = ctx->absorb;
    StepCredits c(ab);
    if (credit) {
        if (which < 32)
            c.set(which, (uint8_t)(credit - 1u));
        else
            ab[32] = (uint8_t)(credit - 1u);
    }
    if (c.any()) {
        if (clr[0]) c.set(clr[0], 0);
        if (clr[1]) c.set(clr[1], 0);
        if (clr[2]) c.set(clr[2], 0);
    }
    const uint8_t r = ctx->load_which;
    const uint8_t put = (uint8_t)ctx->load_absorb;
    if (r < 32)
        c.set(r, put);
    else
        ab[32] = put;
    c.store(ab);
    ctx->absorb_fudge = r;
    if (r != 32) {
        ctx->absorb_which = (uint8_t)(which | (r & 31u));
        ctx->load_which = 32;
        return false;
    }
    return !c.any();
}

// The cycle step of a non-load instruction with the decoded register roles: spend the credit a
// pending load left or charge the issue cycle, drop the credit of the registers it names, commit
// the load in flight. Quiet, it is one charge.
__attribute__((always_inline)) inline void run_step(CPUState *ctx, BlockRunState &st, const DecodedInsn &d)
{
    if (__builtin_expect(st.bits & kStQuiet, 1)) {
        run_charge1(st);
        return;
    }
    const uint8_t which = ctx->absorb_which;
    const uint8_t credit = ctx->absorb[which];
    if (!credit) run_charge1(st); // (may reach a device service, and whatever it does)
    set_bit(st, kStQuiet, step_finish(ctx, which, credit, d.clr));
}

// The executed-word mark, as the full step makes it.
__attribute__((always_inline)) inline void run_mark(const BlockRunState &st, uint32_t phys)
{
    if (st.bits & kStMarked) return;
    const uint8_t bit = (uint8_t)(1u << ((phys >> 2) & 7u));
    if (!(g_dirty_ram_exec_pc_bitmap[phys >> 5] & bit) && phys < g_psx_ram_size) mark_executed_new(phys);
}

// The steps before an instruction runs, as the full step makes them: the executed-word mark, the
// instruction-cache tag, the cycle step (loads charge through their timed reads instead).
__attribute__((always_inline)) inline void run_pre(CPUState *ctx, BlockRunState &st, const DecodedInsn &d, uint32_t phys,
                                                  uint32_t at, bool is_load)
{
    run_mark(st, phys);
    if ((st.bits & kStIcache) && g_psx_icache_tv[(at >> 2) & 1023u] != at) {
        run_flush(st);
        psx_icache_fetch_miss(ctx, at);
        set_bit(st, kStQuiet, timing_quiet(ctx));
        run_after_clock(st);
    }
    if (!is_load) run_step(ctx, st, d);
}

// Whether an access at addr reaches the scratchpad, or only RAM on the timed loads' fast path:
// neither runs a device, and a store to the scratchpad writes nothing else.
__attribute__((always_inline)) inline bool in_scratchpad(uint32_t addr)
{
    return addr < 0xC0000000u && (addr & 0x1FFFFC00u) == 0x1F800000u;
}

__attribute__((always_inline)) inline bool access_plain(uint32_t addr, uint32_t width)
{
    return psx_inline_ram_fast_ok(addr, width) || in_scratchpad(addr);
}

// A store of width bytes: made by the block itself when the bus would do nothing but write RAM
// and count it (as translated code does), else through the context's accessor.
template <uint32_t kWidth>
__attribute__((always_inline)) inline void run_store(CPUState *ctx, BlockRunState &st, uint32_t addr, uint32_t v)
{
    run_flush(st);
    const void *accessor = kWidth == 4 ? (const void *)ctx->write_word
                                       : kWidth == 2 ? (const void *)ctx->write_half : (const void *)ctx->write_byte;
    const void *bus = kWidth == 4 ? (const void *)psx_write_word
                                  : kWidth == 2 ? (const void *)psx_write_half : (const void *)psx_write_byte;
    if (psx_inline_ram_store_plain(ctx, accessor, bus, addr, kWidth, v)) {
        psx_inline_ram_store(addr, kWidth, v);
        note_store(addr, kWidth, bus, bus);
        return;
    }
    if (kWidth == 4)
        ctx->write_word(addr, v);
    else if (kWidth == 2)
        ctx->write_half(addr, (uint16_t)v);
    else
        ctx->write_byte(addr, (uint8_t)v);
    note_store(addr, kWidth, accessor, bus);
    if (!in_scratchpad(addr)) st.bits |= kStEvent;
    run_after_clock(st);
}

// After a load charged through the batch itself (a device read may have run devices).
__attribute__((always_inline)) inline void run_load_done(BlockRunState &st, bool plain)
{
    st.bits &= ~kStQuiet;
    if (!plain) st.bits |= kStEvent;
    run_after_clock(st);
}

// LW and LH: on RAM, with room in the batch for the issue cycle and the longest wait, the timed
// load's charges are held with the others (they are what the batch would take on its fast path);
// otherwise they go through the batch.
template <uint32_t kWidth>
__attribute__((always_inline)) inline uint32_t run_load(CPUState *ctx, BlockRunState &st, uint32_t addr, uint32_t rt,
                                                       uint32_t mask)
{
    uint32_t v;
    if (psx_inline_ram_fast_ok(addr, kWidth) && st.pend + 8u <= st.room) {
        v = kWidth == 4 ? psx_inline_cyc_load_word_to(ctx, addr, rt, mask, &st.pend)
                        : psx_inline_cyc_load_half_to(ctx, addr, rt, mask, &st.pend);
        st.bits &= ~kStQuiet;
        return v;
    }
    run_flush(st);
    const bool plain = access_plain(addr, kWidth);
    v = kWidth == 4 ? psx_inline_cyc_load_word(ctx, addr, rt, mask) : psx_inline_cyc_load_half(ctx, addr, rt, mask);
    run_load_done(st, plain);
    return v;
}

// What a plain computing instruction computes (the result for rd; MTHI and MTLO write hi or lo and
// answer 0, for rd 0).
__attribute__((always_inline)) inline uint32_t run_alu(CPUState *ctx, const DecodedInsn &d)
{
    const uint32_t *const gpr = ctx->gpr;
    const uint32_t vs = gpr[d.rs], vt = gpr[d.rt];
    switch (d.op) {
    case Op::Sll: return mips_alu(MIPS_SLL, vt, d.imm);
    case Op::Srl: return mips_alu(MIPS_SRL, vt, d.imm);
    case Op::Sra: return mips_alu(MIPS_SRA, vt, d.imm);
    case Op::Sllv: return mips_alu(MIPS_SLLV, vt, vs);
    case Op::Srlv: return mips_alu(MIPS_SRLV, vt, vs);
    case Op::Srav: return mips_alu(MIPS_SRAV, vt, vs);
    case Op::Mthi: ctx->hi = vs; return 0;
    case Op::Mtlo: ctx->lo = vs; return 0;
    case Op::Addu: return mips_alu(MIPS_ADDU, vs, vt);
    case Op::Subu: return mips_alu(MIPS_SUBU, vs, vt);
    case Op::And: return mips_alu(MIPS_AND, vs, vt);
    case Op::Or: return mips_alu(MIPS_OR, vs, vt);
    case Op::Xor: return mips_alu(MIPS_XOR, vs, vt);
    case Op::Nor: return mips_alu(MIPS_NOR, vs, vt);
    case Op::Slt: return mips_alu(MIPS_SLT, vs, vt);
    case Op::Sltu: return mips_alu(MIPS_SLTU, vs, vt);
    case Op::Addiu: return mips_alu(MIPS_ADDIU, vs, d.imm);
    case Op::Slti: return mips_alu(MIPS_SLTI, vs, d.imm);
    case Op::Sltiu: return mips_alu(MIPS_SLTIU, vs, d.imm);
    case Op::Andi: return mips_alu(MIPS_ANDI, vs, d.imm);
    case Op::Ori: return mips_alu(MIPS_ORI, vs, d.imm);
    case Op::Xori: return mips_alu(MIPS_XORI, vs, d.imm);
    case Op::Lui: return d.imm;
    default: return 0; // Nop
    }
}

// One decoded instruction without hooks, after its steps. Returns 1 when it raised an exception
// (ctx->pc is the vector), else 0.
__attribute__((always_inline)) inline int run_fast(CPUState *ctx, BlockRunState &st, const DecodedInsn &d, uint32_t pc)
{
    uint32_t *const gpr = ctx->gpr;
    const uint32_t vs = gpr[d.rs], vt = gpr[d.rt];
    switch (d.op) {
    case Op::Mfhi:
    case Op::Mflo: {
        const uint32_t r = d.op == Op::Mfhi ? ctx->hi : ctx->lo;
        run_flush(st);
        psx_muldiv_stall(ctx);
        run_after_clock(st);
        gpr[d.rd] = r;
        break;
    }
    case Op::Mult:
    case Op::Multu:
    case Op::Div:
    case Op::Divu: {
        uint32_t latency;
        if (d.op == Op::Mult) {
            mips_mult(1, vs, vt, &ctx->hi, &ctx->lo);
            latency = psx_mult_latency_s(vs);
        } else if (d.op == Op::Multu) {
            mips_mult(0, vs, vt, &ctx->hi, &ctx->lo);
            latency = psx_mult_latency_u(vs);
        } else {
            mips_div(d.op == Op::Div, vs, vt, &ctx->hi, &ctx->lo);
            latency = 37;
        }
        run_flush(st);
        psx_muldiv_set(ctx, latency);
        run_after_clock(st);
        break;
    }
    case Op::Lb:
    case Op::Lbu: {
        const uint32_t addr = vs + d.imm;
        run_flush(st);
        const bool plain = access_plain(addr, 1);
        const uint32_t b = psx_cyc_load_byte(ctx, addr, d.rt, 1u << d.rs) & 0xFFu;
        gpr[d.rt] = d.op == Op::Lb ? (uint32_t)(int32_t)(int8_t)b : b;
        run_load_done(st, plain);
        break;
    }
    case Op::Lh:
    case Op::Lhu: {
        const uint32_t addr = vs + d.imm;
        if (addr & 1u) return address_error(ctx, pc, addr, MIPS_EXC_ADEL);
        const uint32_t h = run_load<2>(ctx, st, addr, d.rt, 1u << d.rs) & 0xFFFFu;
        gpr[d.rt] = d.op == Op::Lh ? (uint32_t)(int32_t)(int16_t)h : h;
        break;
    }
    case Op::Lw: {
        const uint32_t addr = vs + d.imm;
        if (addr & 3u) return address_error(ctx, pc, addr, MIPS_EXC_ADEL);
        gpr[d.rt] = run_load<4>(ctx, st, addr, d.rt, 1u << d.rs);
        break;
    }
    case Op::Lwl:
    case Op::Lwr: {
        const uint32_t addr = vs + d.imm;
        run_flush(st);
        const bool plain = access_plain(addr & ~3u, 4);
        gpr[d.rt] = d.op == Op::Lwl ? psx_inline_lwl(ctx, addr, vt, d.rt, 1u << d.rs)
                                    : psx_inline_lwr(ctx, addr, vt, d.rt, 1u << d.rs);
        run_load_done(st, plain);
        break;
    }
    case Op::Sb:
    case Op::Sh:
    case Op::Sw: {
        const uint32_t addr = vs + d.imm;
        const uint32_t align = d.op == Op::Sw ? 3u : d.op == Op::Sh ? 1u : 0u;
        if (addr & align) return address_error(ctx, pc, addr, MIPS_EXC_ADES);
        g_debug_last_store_pc = pc;
        if (d.op == Op::Sw)
            run_store<4>(ctx, st, addr, vt);
        else if (d.op == Op::Sh)
            run_store<2>(ctx, st, addr, vt);
        else
            run_store<1>(ctx, st, addr, vt);
        break;
    }
    case Op::Swl:
    case Op::Swr: {
        const uint32_t addr = vs + d.imm;
        g_debug_last_store_pc = pc;
        run_flush(st);
        if (d.op == Op::Swl)
            psx_inline_swl(ctx, addr, vt);
        else
            psx_inline_swr(ctx, addr, vt);
        note_store(addr & ~3u, 4, (const void *)ctx->write_word, (const void *)psx_write_word);
        st.bits |= kStEvent;
        run_after_clock(st);
        break;
    }
    case Op::Branch: break; // never run here
    default: gpr[d.rd] = run_alu(ctx, d); break;
    }
    gpr[0] = 0;
    return 0;
}

// The value a hooked computing form (kFlagAlu) writes: computed from its word's form, then what
// the widescreen hook makes of it (the full instruction asks only the forms the hooks know; the
// others they answer unchanged). Its clamp has been applied.
uint32_t hooked_value(CPUState *ctx, const DecodedInsn &d, uint32_t w, uint32_t pc, uint32_t plan);

// The culling margins as the widescreen runtime keeps them while they stand, else asked.
__attribute__((always_inline)) inline bool kept_margin_stands()
{
    return ws_kept_margin_stands((uint32_t)s_frame_count);
}
__attribute__((always_inline)) inline int32_t x_margin_now()
{
    return kept_margin_stands() ? g_ws_kept_margin.margin : psx_ws_x_margin();
}
__attribute__((always_inline)) inline int32_t activation_margin_now()
{
    return kept_margin_stands() ? g_ws_kept_margin.activation : psx_ws_activation_margin();
}

// hooked_value, with the explicit cull sites whose value follows from a margin alone (a bias, a
// lower bias, a range and an SLTI site that no other table names) worked out in place: the hook
// would answer the same.
__attribute__((always_inline)) inline uint32_t site_value(CPUState *ctx, const DecodedInsn &d, uint32_t w, uint32_t pc,
                                                          uint32_t plan)
{
    if (WS_LIVE) {
        const uint32_t vs = ctx->gpr[d.rs];
        switch (plan) {
        case WS_PLAN_BIAS: return vs + d.imm + (uint32_t)activation_margin_now();
        case WS_PLAN_BIAS_LOWER: return vs + d.imm - (uint32_t)activation_margin_now();
        case WS_PLAN_RANGE: return vs < (uint32_t)((int32_t)d.imm + 2 * activation_margin_now());
        case WS_PLAN_SLTI: return (uint32_t)ws_cull_slti_m((int32_t)vs, (int32_t)(w & 0xFFFFu), x_margin_now());
        default: break;
        }
    }
    return hooked_value(ctx, d, w, pc, plan);
}

// One decoded instruction with its hooks (or with PGXP on): the hooks the full step asks before
// it (mod instruction hook, draw-distance clamp), its steps, then the full instruction with the
// widescreen hooks its flags ask for. Sets kStEvent when it may have written RAM (a mod hook ran -
// the widescreen and clamp hooks only decide a register's value or a branch - or a store or a load
// other than a plain one) and kStExc when it raised an exception.
template <bool kSlot>
__attribute__((noinline)) BlockRunState run_hooked(CPUState *ctx, BlockRunState st, const DecodedInsn &d, uint32_t w,
                                                   uint32_t phys, uint32_t pc, uint32_t plan)
{
    run_flush(st);
    if (d.flags & (kFlagMod | kFlagClamp)) {
        if (d.flags & kFlagMod) mod_instruction(ctx, pc, w);
        if (d.flags & kFlagClamp) draw_distance_clamp_apply(ctx, pc, w);
        set_bit(st, kStQuiet, timing_quiet(ctx));
        st.room = charge_room();
    }
    const uint32_t op = w >> 26;
    const bool is_load = op - 0x20u <= 6u, is_store = op - 0x28u <= 6u;
    run_pre(ctx, st, d, phys, pc, is_load);
    if ((d.flags & (kFlagAlu | kFlagMod)) == kFlagAlu && !(st.bits & kStGeneric)) {
        run_flush(st);
        ctx->gpr[d.rd] = site_value(ctx, d, w, pc, plan);
        ctx->gpr[0] = 0;
        return st;
    }
    run_flush(st);
    const uint32_t addr = ctx->gpr[d.rs] + d.imm;
    uint32_t next;
    const int e = execute<kSlot>(ctx, pc, w, &next, 0, (d.flags & kFlagWs) != 0, kSlotAllHooks, plan);
    ctx->gpr[0] = 0;
    if ((d.flags & kFlagMod) || (is_load && !access_plain(addr & ~3u, 4)) || (is_store && !in_scratchpad(addr)))
        st.bits |= kStEvent;
    set_bit(st, kStQuiet, timing_quiet(ctx));
    run_after_clock(st);
    if (e) st.bits |= kStExc;
    return st;
}

// Instruction i of the block, out of line: a load, a store, a multiply or divide, or one with
// hooks (or any with PGXP on). Its steps and the instruction; kStExc when it raised an exception.
template <bool kSlot>
__attribute__((noinline)) BlockRunState run_other(CPUState *ctx, BlockRunState st, const Block &b, uint32_t i, uint32_t pc)
{
    const DecodedInsn &d = b.insn[i];
    const uint32_t phys = b.start + 4u * i;
    if ((d.flags & kFlagHooks) || (st.bits & kStGeneric)) return run_hooked<kSlot>(ctx, st, d, b.words[i], phys, pc, b.ws_plan[i]);
    run_pre(ctx, st, d, phys, pc, d.op >= Op::Lb && d.op <= Op::Lwr);
    if (run_fast(ctx, st, d, pc)) st.bits |= kStExc;
    run_flush(st);
    return st;
}

// Whether the block can go on after something else may have run: the slot was not decoded again,
// its tables did not move and words [from, end) still match RAM (else the run stops before word
// `from`); then what the run keeps is read again: the executed bits, PGXP, the charge room, the
// service point, the timing state.
bool block_still_current(const Block &b, uint32_t serial, uint32_t code_gen, uint32_t seen_gen, uint32_t from);
BlockRunState run_reread(CPUState *ctx, const Block &b, uint32_t from, BlockRunState st);

// The closing branch at insn[n] and its delay slot, with the block's held charges in the batch;
// run_close_slot is its second half, from the point where the branch has made its steps and its
// outcome is known.
__attribute__((noinline)) FastRun run_close(CPUState *ctx, const Block &b, uint32_t pc, BlockRunState st, uint32_t seen_gen);
__attribute__((noinline)) FastRun run_close_slot(CPUState *ctx, const Block &b, uint32_t pc, int taken, BlockRunState st,
                                                 uint32_t seen_gen);

// psx_inline_cyc_charge (1), out of line: the charge the block's held ones do not cover.
void charge_one_out();

// The instruction-cache tags of every word of the block (run from pc) match: known from the last
// time they were seen so while no tag changed since, else tested.
bool block_tags_hit_slow(Block &b, uint32_t pc);
__attribute__((always_inline)) inline bool block_tags_hit(Block &b, uint32_t pc)
{
    return b.icache_gen == g_psx_icache_tag_gen || block_tags_hit_slow(b, pc);
}

// Runs decoded instructions from pc (the block's start) while they are known to match RAM. Stops
// at the block's end, before a word that changed, before a row when rows_matter (the run loop then
// asks whether to hand back there), or after an instruction that set ctx->pc (an exception, or the
// closing branch with its delay slot).
//
// A block with no hooks and no rows to stop at runs, while PGXP is off, as threaded code: each
// instruction's handler jumps to the next one's, for as long as nothing but the plain cases meets
// it. A tag miss, a load or store the bus must make, a device service the clock reached or an
// instruction without a handler goes to the careful step below for that instruction, which runs
// every case (the rarer ones out of line); the threaded code then goes on with the next one.
// (Cross-jumping would merge the handlers' dispatches into one indirect jump, which predicts as
// badly as a switch.)
__attribute__((noinline, optimize("no-crossjumping"))) inline FastRun run_block(CPUState *ctx, Block &b, uint32_t pc,
                                                                               bool rows_matter,
                                                                               const BlockChain *chain)
{
again:
    const uint32_t code_gen = b.code_gen, serial = b.serial, seen_gen = g_dirty_ram_exec_clear_gen;
    const uint32_t n = b.n, pc0 = pc;
    uint32_t *const gpr = ctx->gpr;
    const bool icache = g_icache_mode == 1;
    BlockRunState st;
    st.pend = 0;
    st.room = charge_room();
    st.nsc = psx_next_service_cycle;
    st.bits = (timing_quiet(ctx) ? kStQuiet : 0) | (b.entry_marked ? kStMarked : 0) | (g_pgxp_active ? kStGeneric : 0) |
              (icache ? kStIcache : 0);
    const bool turbo = !(rows_matter && b.rows) && !(st.bits & kStGeneric);
    bool check_tags = icache && !block_tags_hit(b, pc0);
    const bool stores_plain = b.stores && psx_inline_store_switches_all_plain(ctx);
    const DecodedInsn *d = b.insn;
    const DecodedInsn *const end = b.insn + n;
    if (!turbo) goto careful;

t_enter: {
    static const void *const kHandler[] = {
        &&t_nop,   &&t_sll,  &&t_srl,  &&t_sra,   &&t_sllv, &&t_srlv, &&t_srav,  &&t_mthi, &&t_mtlo,
        &&t_addu,  &&t_subu, &&t_and,  &&t_or,    &&t_xor,  &&t_nor,  &&t_slt,   &&t_sltu, &&t_addiu,
        &&t_slti,  &&t_sltiu, &&t_andi, &&t_ori,  &&t_xori, &&t_lui,  &&t_mfhi,  &&t_mflo, &&t_mult,
        &&t_multu, &&t_div,  &&t_divu, &&t_lb,    &&t_lbu,  &&t_lh,   &&t_lhu,   &&t_lw,   &&t_exit,
        &&t_exit,  &&t_sb,   &&t_sh,   &&t_sw,    &&t_exit, &&t_exit, &&t_end,  &&t_hooked,
    };
    static_assert(sizeof kHandler / sizeof kHandler[0] == (size_t)Op::Hooked + 1, "a handler for every form");
    // Once something may have written RAM or moved the clock past the service point, every next
    // instruction goes to the careful step first.
    static const void *const kExit[] = {
        &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit,
        &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit,
        &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit,
        &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit,
        &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit, &&t_exit,
    };
    static_assert(sizeof kExit == sizeof kHandler, "an exit for every form");
    // While marks are to be set or tags tested, every instruction takes t_pre first (the block's
    // end makes its own: the word after a block without a branch is not the block's).
    static const void *const kPre[] = {
        &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre,
        &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre,
        &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre,
        &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre,
        &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_pre, &&t_end, &&t_pre,
    };
    static_assert((size_t)Op::Branch == 42, "t_end's place in kPre");
    static_assert(sizeof kPre == sizeof kHandler, "a first step for every form");
    // Marks to set or tags to test.
    const bool pre = !(st.bits & kStMarked) || check_tags;
    const void *const *handler = pre ? kPre : kHandler;
    uint32_t pend = st.pend, room = st.room;
    const uint64_t nsc = st.nsc;
    bool quiet = (st.bits & kStQuiet) != 0, event = false;
    // The charges the fast path takes: the batch's room while quiet, none otherwise (the step
    // then goes the long way).
    uint32_t lim = quiet ? room : 0;
    uint32_t taken;

// The address of the instruction at d; its cycle step (quiet, one charge); the dispatch to the
// next handler.
#define T_PC() (pc0 + 4u * (uint32_t)(d - b.insn))
#define T_EVENT()                                                                                            \
    do {                                                                                                     \
        event = true;                                                                                        \
        handler = kExit;                                                                                     \
    } while (0)
#define T_LIM() (lim = quiet ? room : 0)
#define T_CHARGE()                                                                                           \
    do {                                                                                                     \
        if (__builtin_expect(pend < room, 1)) {                                                              \
            ++pend;                                                                                          \
        } else {                                                                                             \
            g_psx_cyc_batch += pend;                                                                         \
            pend = 0;                                                                                        \
            charge_one_out();                                                                                \
            room = charge_room();                                                                            \
            T_LIM();                                                                                         \
            if (psx_cycle_count >= nsc) T_EVENT();                                                           \
        }                                                                                                    \
    } while (0)
#define T_STEP()                                                                                             \
    do {                                                                                                     \
        if (__builtin_expect(pend < lim, 1)) {                                                               \
            ++pend;                                                                                          \
        } else if (quiet) {                                                                                  \
            T_CHARGE();                                                                                      \
        } else {                                                                                             \
            const uint8_t which = ctx->absorb_which;                                                         \
            const uint8_t credit = ctx->absorb[which];                                                       \
            if (!credit) T_CHARGE();                                                                         \
            quiet = step_finish(ctx, which, credit, d->clr);                                                 \
            T_LIM();                                                                                         \
        }                                                                                                    \
    } while (0)
#define T_NEXT()                                                                                             \
    do {                                                                                                     \
        ++d;                                                                                                 \
        goto *handler[(uint8_t)d->op];                                                                       \
    } while (0)
#define T_ALU(label, expr)                                                                                   \
    label : {                                                                                                \
        T_STEP();                                                                                            \
        const uint32_t vs = gpr[d->rs], vt = gpr[d->rt];                                                     \
        (void)vs, (void)vt;                                                                                  \
        gpr[d->rd] = (expr);                                                                                 \
        T_NEXT();                                                                                            \
    }
// After an instruction that charged through the batch itself or read the clock.
#define T_CLOCKED_DONE()                                                                                     \
    do {                                                                                                     \
        room = charge_room();                                                                                \
        T_LIM();                                                                                             \
        if (psx_cycle_count >= nsc) T_EVENT();                                                               \
    } while (0)
#define T_STORE(label, width, mask)                                                                          \
    label : {                                                                                                \
        const uint32_t addr = gpr[d->rs] + d->imm;                                                           \
        if (addr & (mask)) goto t_exit;                                                                      \
        T_STEP();                                                                                            \
        const uint32_t v = gpr[d->rt];                                                                       \
        g_debug_last_store_pc = T_PC();                                                                      \
        if (stores_plain && psx_inline_ram_store_plain_at(addr, width, v)) {                                 \
            psx_inline_ram_store(addr, width, v);                                                            \
            note_store(addr, width, nullptr, nullptr);                                                       \
        } else {                                                                                             \
            g_psx_cyc_batch += pend;                                                                         \
            pend = 0;                                                                                        \
            if (width == 4) {                                                                                \
                ctx->write_word(addr, v);                                                                    \
                note_store(addr, 4, (const void *)ctx->write_word, (const void *)psx_write_word);            \
            } else if (width == 2) {                                                                         \
                ctx->write_half(addr, (uint16_t)v);                                                          \
                note_store(addr, 2, (const void *)ctx->write_half, (const void *)psx_write_half);            \
            } else {                                                                                         \
                ctx->write_byte(addr, (uint8_t)v);                                                           \
                note_store(addr, 1, (const void *)ctx->write_byte, (const void *)psx_write_byte);            \
            }                                                                                                \
            if (!in_scratchpad(addr)) T_EVENT();                                                             \
            T_CLOCKED_DONE();                                                                                \
        }                                                                                                    \
        T_NEXT();                                                                                            \
    }

    goto *handler[(uint8_t)d->op];

    t_pre: {
        // The executed-word mark and the instruction's tag (a miss is the careful step's).
        const uint32_t at = T_PC();
        run_mark(st, b.start + (at - pc0));
        if (check_tags && g_psx_icache_tv[(at >> 2) & 1023u] != at) goto t_exit;
        goto *kHandler[(uint8_t)d->op];
    }
    t_nop: {
        T_STEP();
        T_NEXT();
    }
    T_ALU(t_sll, mips_alu(MIPS_SLL, vt, d->imm))
    T_ALU(t_srl, mips_alu(MIPS_SRL, vt, d->imm))
    T_ALU(t_sra, mips_alu(MIPS_SRA, vt, d->imm))
    T_ALU(t_sllv, mips_alu(MIPS_SLLV, vt, vs))
    T_ALU(t_srlv, mips_alu(MIPS_SRLV, vt, vs))
    T_ALU(t_srav, mips_alu(MIPS_SRAV, vt, vs))
    T_ALU(t_mthi, (ctx->hi = vs, 0u))
    T_ALU(t_mtlo, (ctx->lo = vs, 0u))
    T_ALU(t_addu, mips_alu(MIPS_ADDU, vs, vt))
    T_ALU(t_subu, mips_alu(MIPS_SUBU, vs, vt))
    T_ALU(t_and, mips_alu(MIPS_AND, vs, vt))
    T_ALU(t_or, mips_alu(MIPS_OR, vs, vt))
    T_ALU(t_xor, mips_alu(MIPS_XOR, vs, vt))
    T_ALU(t_nor, mips_alu(MIPS_NOR, vs, vt))
    T_ALU(t_slt, mips_alu(MIPS_SLT, vs, vt))
    T_ALU(t_sltu, mips_alu(MIPS_SLTU, vs, vt))
    T_ALU(t_addiu, mips_alu(MIPS_ADDIU, vs, d->imm))
    T_ALU(t_slti, mips_alu(MIPS_SLTI, vs, d->imm))
    T_ALU(t_sltiu, mips_alu(MIPS_SLTIU, vs, d->imm))
    T_ALU(t_andi, mips_alu(MIPS_ANDI, vs, d->imm))
    T_ALU(t_ori, mips_alu(MIPS_ORI, vs, d->imm))
    T_ALU(t_xori, mips_alu(MIPS_XORI, vs, d->imm))
    T_ALU(t_lui, d->imm)
    t_mfhi:
    t_mflo: {
        T_STEP();
        const uint32_t r = d->op == Op::Mfhi ? ctx->hi : ctx->lo;
        g_psx_cyc_batch += pend;
        pend = 0;
        psx_muldiv_stall(ctx);
        T_CLOCKED_DONE();
        gpr[d->rd] = r;
        gpr[0] = 0;
        T_NEXT();
    }
    t_mult:
    t_multu:
    t_div:
    t_divu: {
        T_STEP();
        const uint32_t vs = gpr[d->rs], vt = gpr[d->rt];
        uint32_t latency;
        if (d->op == Op::Mult) {
            mips_mult(1, vs, vt, &ctx->hi, &ctx->lo);
            latency = psx_mult_latency_s(vs);
        } else if (d->op == Op::Multu) {
            mips_mult(0, vs, vt, &ctx->hi, &ctx->lo);
            latency = psx_mult_latency_u(vs);
        } else {
            mips_div(d->op == Op::Div, vs, vt, &ctx->hi, &ctx->lo);
            latency = 37;
        }
        g_psx_cyc_batch += pend;
        pend = 0;
        psx_muldiv_set(ctx, latency);
        T_CLOCKED_DONE();
        T_NEXT();
    }
    t_lb:
    t_lbu: {
        const uint32_t addr = gpr[d->rs] + d->imm;
        g_psx_cyc_batch += pend;
        pend = 0;
        const bool plain = access_plain(addr, 1);
        const uint32_t v = psx_cyc_load_byte(ctx, addr, d->rt, 1u << d->rs) & 0xFFu;
        gpr[d->rt] = d->op == Op::Lb ? (uint32_t)(int32_t)(int8_t)v : v;
        gpr[0] = 0;
        quiet = false;
        if (!plain) T_EVENT();
        T_CLOCKED_DONE();
        T_NEXT();
    }
    t_lh:
    t_lhu: {
        const uint32_t addr = gpr[d->rs] + d->imm;
        if ((addr & 1u) || !psx_inline_ram_fast_ok(addr, 2) || pend + 8u > room) goto t_exit;
        const uint32_t v = psx_inline_cyc_load_half_to(ctx, addr, d->rt, 1u << d->rs, &pend) & 0xFFFFu;
        gpr[d->rt] = d->op == Op::Lh ? (uint32_t)(int32_t)(int16_t)v : v;
        gpr[0] = 0;
        quiet = false;
        lim = 0;
        T_NEXT();
    }
    t_lw: {
        const uint32_t addr = gpr[d->rs] + d->imm;
        if ((addr & 3u) || !psx_inline_ram_fast_ok(addr, 4) || pend + 8u > room) goto t_exit;
        gpr[d->rt] = psx_inline_cyc_load_word_to(ctx, addr, d->rt, 1u << d->rs, &pend);
        gpr[0] = 0;
        quiet = false;
        lim = 0;
        T_NEXT();
    }
    T_STORE(t_sb, 1, 0u)
    T_STORE(t_sh, 2, 1u)
    T_STORE(t_sw, 4, 3u)

    t_hooked: {
        // A hooked computing form: its steps, then (the held charges in the batch) its clamp, its
        // value and its widescreen hook - the clamp changes a register only, so after the steps
        // as well as before them. Others (a mod hook, a load, a store, the closing branch or its
        // slot) take the careful step.
        if ((d->flags & (kFlagAlu | kFlagMod)) != kFlagAlu) goto t_exit;
        T_STEP();
        g_psx_cyc_batch += pend;
        room -= pend;
        pend = 0;
        T_LIM();
        const uint32_t i = (uint32_t)(d - b.insn), w = b.words[i], at = T_PC();
        if (d->flags & kFlagClamp) draw_distance_clamp_apply(ctx, at, w);
        gpr[d->rd] = site_value(ctx, *d, w, at, b.ws_plan[i]);
        gpr[0] = 0;
        T_NEXT();
    }

    t_end: {
        // The closing branch and its delay slot, when the slot is a plain computing instruction.
        if (!b.branch) {
            g_psx_cyc_batch += pend;
            return {n, 0, false, false, 0};
        }
        const DecodedInsn &slot = b.insn[n + 1];
        if (slot.op > Op::Lui) goto t_exit;
        pc = T_PC();
        if (__builtin_expect(pre, 0)) {
            run_mark(st, b.start + 4u * n);
            if (check_tags && g_psx_icache_tv[(pc >> 2) & 1023u] != pc) goto t_exit;
        }
        // The slot's tag now, before anything has changed (a miss is the careful close's); its mark
        // after the branch's step, as the full step makes it.
        if (check_tags && g_psx_icache_tv[((pc + 4u) >> 2) & 1023u] != pc + 4u) goto t_exit;
        T_STEP();
        const uint32_t w = b.words[n], op = w >> 26;
        static constexpr MipsInsn kBr[8] = {MIPS_BLTZ, MIPS_BGEZ, MIPS_INVALID, MIPS_INVALID,
                                            MIPS_BEQ,  MIPS_BNE,  MIPS_BLEZ,    MIPS_BGTZ};
        taken = (uint32_t)mips_branch_taken(op == 1 ? kBr[(w >> 16) & 1u] : kBr[op], gpr[d->rs], gpr[d->rt]);
        if (__builtin_expect(event, 0)) {
            g_psx_cyc_batch += pend;
            st.pend = 0;
            st.room = charge_room();
            st.bits = (quiet ? kStQuiet : 0) | kStMarked | kStEvent | (icache ? kStIcache : 0);
            return run_close_slot(ctx, b, pc, (int)taken, st, seen_gen);
        }
        ++d;
        if (pre) run_mark(st, b.start + 4u * (n + 1));
        T_STEP();
        gpr[d->rd] = run_alu(ctx, *d);
        g_psx_cyc_batch += pend;
        ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
        if (chain && ctx->pc == pc0) {
            const int r = chain->again(chain->self, n + 1, 1);
            if (r <= 0) return {0, 0, false, false, (int8_t)(r < 0 ? -1 : 1)};
            if (!block_current(b, b.start, pc0)) return {0, 0, false, false, 1};
            pc = pc0;
            goto again;
        }
        return {n + 1, 1, true, false};
    }

    t_exit:
        // The careful step takes the instruction at d, with what the threaded code knows.
        st.pend = pend;
        st.room = room;
        st.bits = (quiet ? kStQuiet : 0) | (st.bits & kStMarked) | (event ? kStEvent : 0) | (icache ? kStIcache : 0);
#undef T_PC
#undef T_EVENT
#undef T_LIM
#undef T_CHARGE
#undef T_STEP
#undef T_NEXT
#undef T_ALU
#undef T_CLOCKED_DONE
#undef T_STORE
    }

careful:
    // The flags that send an instruction out of line: its hooks, a form the careful step does not
    // run itself, a row to stop at.
    while (d != end) {
        const uint32_t i = (uint32_t)(d - b.insn), at = pc0 + 4u * i;
        if (st.bits & kStEvent) { // what ran before this word may have changed it, or the tags
            run_flush(st);
            if (!block_still_current(b, serial, code_gen, seen_gen, i)) return {i, 0, false, false};
            st = run_reread(ctx, b, i, st);
            check_tags = icache;
        }
        if (__builtin_expect(rows_matter && i && (d->flags & kFlagRow), 0)) {
            run_flush(st);
            return {i, 0, false, true};
        }
        if (__builtin_expect(!(d->flags & (kFlagHooks | kFlagOther)) && !(st.bits & kStGeneric) &&
                                 (!icache || g_psx_icache_tv[(at >> 2) & 1023u] == at),
                             1)) {
            run_mark(st, b.start + 4u * i);
            if (d->op < Op::Lb || d->op > Op::Lwr) run_step(ctx, st, *d);
            if (d->op <= Op::Lui) {
                gpr[d->rd] = run_alu(ctx, *d);
            } else if (run_fast(ctx, st, *d, at)) {
                run_flush(st);
                return {i + 1, 0, true, false};
            }
        } else {
            run_flush(st);
            st = (d->flags & kFlagHooks) ? run_hooked<false>(ctx, st, *d, b.words[i], b.start + 4u * i, at, b.ws_plan[i])
                                          : run_other<false>(ctx, st, b, i, at);
            if (__builtin_expect(st.bits & kStExc, 0)) return {i + 1, 0, true, false};
        }
        ++d;
        if (turbo && !(st.bits & (kStEvent | kStGeneric))) goto t_enter;
    }
    run_flush(st);
    if (!b.branch) return {n, 0, false, false, 0};
    if (__builtin_expect(rows_matter && (b.insn[n].flags & kFlagRow), 0)) return {n, 0, false, true};
    return run_close(ctx, b, pc0 + 4u * n, st, seen_gen);
}

} // namespace interp
