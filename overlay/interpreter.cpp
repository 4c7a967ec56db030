// The MIPS R3000A interpreter: the exported instruction step, the out-of-line parts of the inline
// step in overlay/interp_exec.h (exceptions, calls, system calls, hooks), the unsupported note,
// the executed-word marks and the call/return ring. The dirty-RAM dispatcher and the precise slices
// run the inline step in their own loops; this module keeps no state between instructions beyond
// the pending delayed load (owned with the dispatcher), the bitmaps, the note and the ring.
//
// Emulation thread only.

#include "overlay/interpreter.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "devices/interrupts.h"
#include "mods/mod_runtime.h"
#include "overlay/interp_exec.h"
#include "overlay/shard_loader.h"
#include "overlay/title_hooks.h"

extern "C" {
int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;
int g_precise_mode = 0;

CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
uint64_t g_callret_seq = 0;
uint32_t g_callret_lo = 0, g_callret_hi = 0;
}

namespace interp {

LoadDelaySlot g_ld = {};
uint8_t *g_ram = nullptr;
int g_rare_hooks = 0;
int g_icache_mode = 2;
uint32_t g_slot_branch_pc = 0;
int g_in_slot = 0;
int g_slot_exception = 0;
uint32_t g_span_lo = 0, g_span_hi = 0;

void refresh_run_flags()
{
    g_rare_hooks = g_psx_mod_instruction_hooks != 0 || g_psx_draw_distance_clamp_live != 0;
    g_icache_mode = g_ls_replay_active ? 0 : (g_psx_icache_active < 0 ? 2 : (g_psx_icache_active ? 1 : 0));
}

void ram_init() { g_ram = memory_get_ram_ptr(); }

uint32_t fetch_slow(uint32_t phys)
{
    uint32_t w;
    if (psx_peek_word(phys & ~3u, &w)) return w;
    // The SPU's and the DMA controller's registers answer a fetch with the words they hold.
    if (psx_fetch_kind(phys) == PSX_FETCH_REGISTERS) return psx_fetch_register_word(phys);
    return 0xFFFFFFFFu;
}

Block g_blocks[kBlockSlots];
uint32_t g_page_version[2048];

namespace {

void decode_into(DecodedInsn &d, uint32_t w)
{
    d.word = w;
    const uint32_t op = w >> 26;
    const uint32_t roles = op ? psx_cyc_dep_res_mask.primary[op] : psx_cyc_dep_res_mask.special[w & 63u];
    d.clr[0] = (roles & MIPS_ROLE_RS) ? (uint8_t)mips_rs(w) : 0;
    d.clr[1] = (roles & MIPS_ROLE_RT) ? (uint8_t)mips_rt(w) : 0;
    d.clr[2] = (roles & MIPS_ROLE_RD) ? (uint8_t)mips_rd(w) : 0;
    d.is_load = (op - 0x20u) <= 6u;
}

} // namespace

Block *block_decode(uint32_t phys)
{
    Block &b = g_blocks[(phys >> 2) & (kBlockSlots - 1u)];
    b.start = phys;
    b.version = g_page_version[phys >> 12];
    b.code_gen = g_dirty_ram_code_gen;
    b.n = 0;
    b.branch = 0;
    uint32_t a = phys;
    while (b.n < kBlockMax && (a >> 12) == (phys >> 12)) {
        const uint32_t w = fetch(a);
        if (!block_simple(w)) break;
        decode_into(b.insn[b.n++], w);
        a += 4;
    }
    // A closing branch whose delay slot is simple and on the same page joins the block.
    if (b.n < kBlockMax && ((a + 4u) >> 12) == (phys >> 12)) {
        const uint32_t w = fetch(a), slot = fetch(a + 4u);
        if (block_branch(w) && block_simple(slot)) {
            decode_into(b.insn[b.n], w);
            decode_into(b.insn[b.n + 1], slot);
            b.branch = 1;
        }
    }
    return &b;
}

// A word marked executed anew: the page may hold new code, so blocks decoded from it are stale.
void mark_executed_new(uint32_t phys)
{
    g_page_version[phys >> 12]++;
    g_dirty_ram_exec_pc_bitmap[phys >> 5] |= (uint8_t)(1u << ((phys >> 2) & 7u));
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31u);
}

void set_unsupported(uint32_t pc, uint32_t word, const char *reason)
{
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
}

namespace {

// An exception with CAUSE already worked out, taken at the faulting instruction, or, for an
// instruction in a branch's delay slot, at the branch (the cause then has its branch-delay bit),
// so that the handler's return re-runs the branch; the branch then leaves ctx->pc at the vector.
int take_exception(CPUState *ctx, uint32_t pc, uint32_t cause)
{
    uint32_t *cop0 = ctx->cop0;
    const uint32_t sr = cop0[PSX_COP0_SR];
    cop0[PSX_COP0_CAUSE] = cause;
    cop0[PSX_COP0_SR] = mips_exception_sr(sr);
    cop0[PSX_COP0_EPC] = g_in_slot ? g_slot_branch_pc : pc;
    ctx->pc = mips_exception_vector(sr);
    ctx->gpr[0] = 0;
    if (g_in_slot) g_slot_exception = 1;
    return 1;
}

} // namespace

// Address error (load/fetch 4, store 5).
int address_error(CPUState *ctx, uint32_t pc, uint32_t bad, uint32_t code)
{
    ctx->cop0[PSX_COP0_BADVADDR] = bad;
    return take_exception(ctx, pc, mips_exception_cause(ctx->cop0[PSX_COP0_CAUSE], code, g_in_slot));
}

// Bus error on the fetch of the instruction at pc (a jump's target, never a delay slot).
int fetch_bus_error(CPUState *ctx, uint32_t pc)
{
    return take_exception(ctx, pc, mips_exception_cause(ctx->cop0[PSX_COP0_CAUSE], MIPS_EXC_IBE, 0));
}

// Coprocessor unusable: COP0's loads and stores outside kernel mode without CU0.
int cop0_unusable(CPUState *ctx, uint32_t pc)
{
    return take_exception(ctx, pc, mips_cop0_unusable_cause(ctx->cop0[PSX_COP0_CAUSE], g_in_slot));
}

// A software interrupt made deliverable by a move to SR or CAUSE is taken before the next
// instruction. (In a delay slot the branch's own block-end check takes it at the right address.)
int mtc0_soft_interrupt(CPUState *ctx, uint32_t pc)
{
    const uint32_t resume = pc + 4u;
    g_dirty_safe_resume_pc = resume;
    ctx->pc = resume;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = 0;
    return ctx->pc != resume ? 1 : 0;
}

// SYSCALL: pc holds the instruction's address while the core handles it (in a delay slot: the
// branch's). The core's exception entry keeps CAUSE's branch-delay bit, so it is set here as the
// R3000A would (clear, or set in a delay slot, so the handler returns to the branch) and put back
// when the core answered the call without an exception.
int do_syscall(CPUState *ctx, uint32_t pc, uint32_t)
{
    uint32_t &cause = ctx->cop0[PSX_COP0_CAUSE];
    const uint32_t bd_before = cause & 0x80000000u;
    const int in_slot = g_in_slot;
    cause = (cause & ~0x80000000u) | (in_slot ? 0x80000000u : 0u);
    ctx->pc = in_slot ? g_slot_branch_pc : pc;
    // The handler may run nested inside the call (through the dispatcher): it is not in this slot.
    g_in_slot = 0;
    psx_syscall(ctx);
    g_in_slot = in_slot;
    ctx->gpr[0] = 0;
    if (ctx->pc != 0) {
        if (in_slot) g_slot_exception = 1;
        return 1;
    }
    cause = (cause & ~0x80000000u) | bd_before;
    return 0;
}

void do_break(CPUState *ctx, uint32_t pc, uint32_t word)
{
    psx_break(ctx, mips_trap_code(word), pc);
}

void pgxp_alu(CPUState *ctx, uint32_t w, uint32_t r, uint32_t a, uint32_t b) { psx_pgxp_alu(ctx, w, r, a, b); }
void pgxp_muldiv(CPUState *ctx, uint32_t w, uint32_t a, uint32_t b) { psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b); }
void pgxp_load(CPUState *ctx, uint32_t w, uint32_t addr, uint32_t v) { psx_pgxp_load(ctx, w, addr, v); }
void pgxp_store(CPUState *ctx, uint32_t w, uint32_t addr, uint32_t v) { psx_pgxp_store(ctx, w, addr, v); }
void pgxp_cop2(CPUState *ctx, uint32_t w, uint32_t v, uint32_t addr) { psx_pgxp_cop2(ctx, w, v, addr); }
void mod_instruction(CPUState *ctx, uint32_t pc, uint32_t word) { psx_mod_instruction(ctx, pc, word); }

// JAL and JALR with rd = 31, after the delay slot. The callee runs natively when a translation or
// shard covers it and interpretation continues at the return address; local written RAM is
// interpreted in the same run; anything else runs in a nested dispatch loop.
int do_call(CPUState *ctx, uint32_t pc, uint32_t target, bool is_jalr, uint32_t *next)
{
    const uint32_t link = pc + 8u;
    const uint32_t sp = ctx->gpr[29];
    const int rec = is_jalr ? callret_begin(ctx, pc, target) : -1;
    uint32_t path;
    int r;

    const uint32_t pphys = pc & 0x1FFFFFFFu;
    const bool in_span = g_span_hi != 0 && pphys >= g_span_lo && pphys < g_span_hi;
    if (g_ls_replay_active || g_precise_mode || in_span) {
        ctx->pc = target;
        path = 1;
        r = 1;
    } else {
        ctx->pc = 0;
        int base = 0;
        if (interp_enter_compiled(ctx, target)) {
            base = 2;
        } else {
            ctx->pc = 0;
            if (overlay_loader_call_native(ctx, target)) base = 7;
        }
        if (base) {
            if (g_psx_call_bail) {
                path = (uint32_t)base;
                r = 1;
            } else if (ctx->pc != 0) {
                path = (uint32_t)base + 1u;
                r = 1;
            } else if (psx_call_contract(ctx, link, sp)) {
                path = (uint32_t)base + 2u;
                r = 1;
            } else {
                r = dirty_ram_finish_call_return(ctx, link, next);
                path = (uint32_t)base + 3u + (r ? 256u : 0u);
            }
        } else if (is_local_dirty_target(target) && (is_jalr || dirty_ram_word_looks_decodable(fetch(target)))) {
            ctx->pc = target;
            path = 14;
            r = 1;
        } else {
            r = dispatch_nonlocal_call(ctx, target, link, next);
            path = g_nl_exit_code + ((g_nl_exit_code == 13 && r) ? 256u : 0u);
        }
    }
    callret_end(rec, ctx, path);
    return r;
}

} // namespace interp

extern "C" int exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t word, uint32_t *next)
{
    interp::refresh_run_flags();
    return interp::exec<false>(ctx, pc, word, next);
}

extern "C" void exec_delay_slot(CPUState *ctx, uint32_t address)
{
    const uint32_t w = interp::fetch(address);
    if (interp::is_control_transfer(w)) {
        interp::set_unsupported(address, w, "control-transfer in delay slot");
        g_dirty_ram_aborts++;
        return;
    }
    uint32_t next;
    interp::exec<true>(ctx, address, w, &next);
    g_dirty_ram_insns_run++;
}

// ---- Call/return ring ---------------------------------------------------------------------------

namespace {

struct CallRetStart {
    uint32_t dstatic, dblocks, dexc;
};
CallRetStart s_callret_start[CALLRET_RING_SIZE];

uint32_t exception_entries()
{
    uint64_t e = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &e, nullptr);
    return (uint32_t)e;
}

} // namespace

extern "C" int callret_armed(void)
{
    return g_callret_lo < g_callret_hi;
}

extern "C" int callret_begin(CPUState *ctx, uint32_t pc, uint32_t target)
{
    if (!(g_callret_lo < g_callret_hi) || pc < g_callret_lo || pc >= g_callret_hi) return -1;
    const int idx = (int)(g_callret_seq++ % CALLRET_RING_SIZE);
    CallRetRecord &r = g_callret_ring[idx];
    std::memset(&r, 0, sizeof r);
    r.cyc = psx_get_cycle_count();
    r.f = (uint32_t)s_frame_count;
    r.pc = pc;
    r.tgt = target;
    r.sp_b = ctx->gpr[29];
    r.ra_b = ctx->gpr[31];
    r.s0_b = ctx->gpr[16];
    r.s3_b = ctx->gpr[19];
    r.dstatic = g_dispatch_static_hits;
    r.dblocks = (uint32_t)g_dirty_ram_blocks_run;
    r.dexc = exception_entries();
    s_callret_start[idx] = {r.dstatic, r.dblocks, r.dexc};
    return idx;
}

extern "C" void callret_end(int index, CPUState *ctx, uint32_t path)
{
    if (index < 0 || index >= (int)CALLRET_RING_SIZE) return;
    CallRetRecord &r = g_callret_ring[index];
    r.path = path;
    r.pc_a = ctx->pc;
    r.ra_a = ctx->gpr[31];
    r.sp_a = ctx->gpr[29];
    r.s0_a = ctx->gpr[16];
    r.s3_a = ctx->gpr[19];
    r.v0_a = ctx->gpr[2];
    r.bail = (uint32_t)g_psx_call_bail;
    r.rfe = (uint32_t)g_rfe_escape_pending;
    r.esc = (uint32_t)g_exc_escape_reason;
    r.in_exc = (uint32_t)psx_get_in_exception();
    r.dstatic = g_dispatch_static_hits - s_callret_start[index].dstatic;
    r.dblocks = (uint32_t)g_dirty_ram_blocks_run - s_callret_start[index].dblocks;
    r.dexc = exception_entries() - s_callret_start[index].dexc;
    r.last_func = g_debug_current_func_addr;
}

// ---- Inert entry points -------------------------------------------------------------------------

extern "C" int interp_init(void) { return 0; }
extern "C" int interp_step(CPUState *) { return 0; }
extern "C" int interp_run(CPUState *, uint32_t) { return 0; }
extern "C" int interp_hit_breakpoint(uint32_t) { return 0; }
extern "C" int interp_break_add(uint32_t) { return -1; }
extern "C" int interp_break_remove(uint32_t) { return 0; }
extern "C" int interp_break_clear_all(void) { return 0; }
extern "C" int interp_trace_enable(int) { return 0; }
extern "C" int interp_trace_count(void) { return 0; }
extern "C" int interp_trace_get(int, uint32_t *, uint32_t *) { return 0; }
