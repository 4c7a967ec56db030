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
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server.h"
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

namespace {

uint32_t s_block_serial = 0;

void decode_into(Block &b, uint32_t i, uint32_t w, uint32_t vaddr)
{
    DecodedInsn &d = b.insn[i];
    const uint32_t op = w >> 26;
    const uint32_t roles = op ? psx_cyc_dep_res_mask.primary[op] : psx_cyc_dep_res_mask.special[w & 63u];
    d.clr[0] = (roles & MIPS_ROLE_RS) ? (uint8_t)mips_rs(w) : 0;
    d.clr[1] = (roles & MIPS_ROLE_RT) ? (uint8_t)mips_rt(w) : 0;
    d.clr[2] = (roles & MIPS_ROLE_RD) ? (uint8_t)mips_rd(w) : 0;
    d.op = block_op(w);
    d.rs = (uint8_t)mips_rs(w);
    d.rt = (uint8_t)mips_rt(w);
    d.rd = (uint8_t)(op ? mips_rt(w) : mips_rd(w));
    if (d.op == Op::Nop || d.op == Op::Mthi || d.op == Op::Mtlo || (d.op >= Op::Mult && d.op <= Op::Divu) ||
        d.op >= Op::Sb)
        d.rd = 0; // writes no general register
    else if (d.op <= Op::Lui && d.rd == 0)
        d.op = Op::Nop; // a computation into register 0 changes nothing (PGXP, which sees it, runs the full instruction)
    switch (d.op) {
    case Op::Sll: case Op::Srl: case Op::Sra: d.imm = mips_shamt(w); break;
    case Op::Andi: case Op::Ori: case Op::Xori: d.imm = mips_imm_zext(w); break;
    case Op::Lui: d.imm = mips_imm_zext(w) << 16; break;
    default: d.imm = mips_imm_sext(w); break;
    }
    const bool inline_form = d.op <= Op::Lwr ? d.op != Op::Lwl && d.op != Op::Lwr : (d.op == Op::Sb || d.op == Op::Sh || d.op == Op::Sw);
    d.flags = (uint8_t)(kFlagAny | hook_flags(vaddr, w) | (inline_form ? 0 : kFlagOther));
    if (psx_game_is_function_entry(vaddr)) d.flags |= kFlagRow;
    b.ws_plan[i] = (d.flags & kFlagWs) ? psx_ws_site_plan(vaddr, w) : 0;
    if (d.flags & kFlagHooks) {
        if (d.op <= Op::Lui && d.op != Op::Nop && d.rd) d.flags |= kFlagAlu;
        d.op = Op::Hooked; // run_hooked and hooked_value read its form from the word
    }
}

} // namespace

Block *block_decode(uint32_t phys, uint32_t pc)
{
    Block &b = g_blocks[(phys >> 2) & (kBlockSlots - 1u)];
    const uint32_t seg = pc & 0xE0000000u;
    b.start = phys;
    b.code_gen = g_dirty_ram_code_gen;
    b.hooks_gen = g_code_hooks_gen;
    b.seg = (uint8_t)(pc >> 29);
    b.serial = ++s_block_serial;
    b.icache_gen = g_psx_icache_tag_gen - 1u;
    b.entry_marked = false;
    b.verified = g_dirty_ram_exec_clear_gen - 1u; // words just read, their bits not yet known
    b.n = 0;
    b.branch = 0;
    b.rows = 0;
    uint32_t a = phys;
    while (b.n < kBlockMax && (a >> 12) == (phys >> 12)) {
        const uint32_t w = fetch(a);
        if (!block_simple(w)) break;
        b.words[b.n] = w;
        decode_into(b, b.n++, w, seg | a);
        a += 4;
    }
    // A closing branch whose delay slot is simple and on the same page joins the block.
    if (b.n < kBlockMax && ((a + 4u) >> 12) == (phys >> 12)) {
        const uint32_t w = fetch(a), slot = fetch(a + 4u);
        if (block_branch(w) && block_simple(slot)) {
            b.words[b.n] = w;
            b.words[b.n + 1] = slot;
            decode_into(b, b.n, w, seg | a);
            decode_into(b, b.n + 1, slot, seg | (a + 4u));
            b.branch = 1;
        }
    }
    // The word after the last one runs the block's end (the threaded code's dispatch lands there).
    if (!b.branch) b.insn[b.n].op = Op::Branch;
    if (!b.n && !b.branch) {
        b.term_word = fetch(phys);
        b.term_hooks = hook_flags(seg | phys, b.term_word) & kFlagHooks;
        b.term_slot = kSlotAllHooks;
        if (is_control_transfer(b.term_word)) {
            const uint32_t slot = fetch(phys + 4u);
            b.term_slot = SlotHooks{slot, (uint8_t)(hook_flags(seg | (phys + 4u), slot) & kFlagHooks)};
        }
    }
    // The block is entered at its start, where the run loop has already asked about a hand-back.
    b.insn[0].flags &= (uint8_t)~kFlagRow;
    for (uint32_t i = 1; i <= b.n; ++i)
        if (b.insn[i].flags & kFlagRow) b.rows = 1;
    b.stores = false;
    for (uint32_t i = 0; i < block_words(b); ++i)
        if (b.insn[i].op >= Op::Sb && b.insn[i].op <= Op::Swr) b.stores = true;
    return &b;
}

bool block_bits_all_set_slow(const Block &b, uint32_t from)
{
    const uint32_t count = block_words(b);
    if (from >= count || b.start >= g_psx_ram_size) return true;
    for (uint32_t w = (b.start >> 2) + from, end = (b.start >> 2) + count; w < end; ++w)
        if (!(g_dirty_ram_exec_pc_bitmap[w >> 3] & (1u << (w & 7u)))) return false;
    return true;
}

bool block_tags_hit_slow(Block &b, uint32_t pc)
{
    for (uint32_t k = 0, count = block_words(b); k < count; ++k, pc += 4u)
        if (g_psx_icache_tv[(pc >> 2) & 1023u] != pc) return false;
    b.icache_gen = g_psx_icache_tag_gen;
    return true;
}

bool block_still_current(const Block &b, uint32_t serial, uint32_t code_gen, uint32_t seen_gen, uint32_t from)
{
    return b.serial == serial && code_gen == g_dirty_ram_code_gen && b.hooks_gen == g_code_hooks_gen &&
           block_words_known(b, seen_gen, from);
}

BlockRunState run_reread(CPUState *ctx, const Block &b, uint32_t from, BlockRunState st)
{
    st.bits = (timing_quiet(ctx) ? kStQuiet : 0) | (block_bits_all_set(b, from) ? kStMarked : 0) |
              (g_pgxp_active ? kStGeneric : 0) | (st.bits & kStIcache);
    st.room = charge_room();
    st.nsc = psx_next_service_cycle;
    return st;
}

BlockRunState run_charge_slow(BlockRunState st)
{
    psx_inline_cyc_charge(1);
    run_after_clock(st);
    return st;
}

// The closing branch: its condition reads the registers before the delay slot; an exception in the
// slot is taken at the branch (as the full step does) and leaves ctx->pc at the vector.
FastRun run_close(CPUState *ctx, const Block &b, uint32_t pc, BlockRunState st, uint32_t seen_gen)
{
    uint32_t *const gpr = ctx->gpr;
    const uint32_t n = b.n, serial = b.serial, code_gen = b.code_gen;
    if (st.bits & kStEvent) { // what ran last may have changed the branch
        if (!block_still_current(b, serial, code_gen, seen_gen, n)) return {n, 0, false, false};
        st = run_reread(ctx, b, n, st);
    }
    const DecodedInsn &br = b.insn[n];
    const uint32_t w = b.words[n], op = w >> 26;
    if (br.flags & (kFlagClamp | kFlagMod)) {
        if (br.flags & kFlagMod) mod_instruction(ctx, pc, w);
        if (br.flags & kFlagClamp) draw_distance_clamp_apply(ctx, pc, w);
        st.bits |= kStEvent;
        set_bit(st, kStQuiet, timing_quiet(ctx));
        st.room = charge_room();
    }
    run_pre(ctx, st, br, b.start + 4u * n, pc, false);
    const uint32_t vs = gpr[br.rs], vt = gpr[br.rt];
    static constexpr MipsInsn kBr[8] = {MIPS_BLTZ, MIPS_BGEZ, MIPS_INVALID, MIPS_INVALID,
                                        MIPS_BEQ,  MIPS_BNE,  MIPS_BLEZ,    MIPS_BGTZ};
    int taken = mips_branch_taken(op == 1 ? kBr[(w >> 16) & 1u] : kBr[op], vs, vt);
    if (br.flags & kFlagWs) {
        run_flush(st);
        taken = ws_branch_hook(ctx, pc, w, vs, taken, b.ws_plan[n]);
        st.bits |= kStEvent;
    }
    run_flush(st);
    return run_close_slot(ctx, b, pc, taken, st, seen_gen);
}

FastRun run_close_slot(CPUState *ctx, const Block &b, uint32_t pc, int taken, BlockRunState st, uint32_t seen_gen)
{
    uint32_t *const gpr = ctx->gpr;
    const uint32_t n = b.n, w = b.words[n];
    if (st.bits & kStEvent) {
        if (!block_still_current(b, b.serial, b.code_gen, seen_gen, n + 1)) {
            // The slot's word changed: the full step runs it (and re-reads it) as a delay slot.
            if (run_slot(ctx, pc)) return {n + 1, 0, true, false};
            ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
            return {n + 1, 0, true, false};
        }
        st = run_reread(ctx, b, n + 1, st);
    }
    g_in_slot = 1;
    g_slot_branch_pc = pc;
    g_slot_exception = 0;
    const DecodedInsn &slot = b.insn[n + 1];
    const uint8_t out = (st.bits & kStGeneric) ? 0xFF : (uint8_t)(kFlagHooks | kFlagOther);
    int e;
    if (!(slot.flags & out) && slot.op <= Op::Lui) {
        run_pre(ctx, st, slot, b.start + 4u * (n + 1), pc + 4u, false);
        gpr[slot.rd] = run_alu(ctx, slot);
        gpr[0] = 0;
        run_flush(st);
        e = 0;
    } else {
        st = run_other<true>(ctx, st, b, n + 1, pc + 4u);
        e = (st.bits & kStExc) != 0;
    }
    g_in_slot = 0;
    if (!e) ctx->pc = taken ? mips_branch_target(pc, w) : pc + 8u;
    return {n + 1, 1, true, false};
}

void charge_one_out() { psx_inline_cyc_charge(1); }

uint32_t hooked_value(CPUState *ctx, const DecodedInsn &d, uint32_t w, uint32_t pc, uint32_t plan)
{
    DecodedInsn form = d;
    form.op = block_op(w);
    const uint32_t vs = ctx->gpr[d.rs], vt = ctx->gpr[d.rt];
    const uint32_t r = run_alu(ctx, form);
    if (!(d.flags & kFlagWs) || !WS_LIVE) return r;
    return (w >> 26) ? ws_imm_hook(ctx, pc, w, vs, r, plan) : ws_reg_hook(ctx, pc, w, vs, vt, r, plan);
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

// Coprocessor unusable: a word of a coprocessor SR does not let it use (mips_cop_usable).
int cop_unusable(CPUState *ctx, uint32_t pc, uint32_t word)
{
    return take_exception(ctx, pc, mips_cop_unusable_cause(ctx->cop0[PSX_COP0_CAUSE], mips_op(word) & 3u, g_in_slot));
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

void seed_note(uint32_t pc, uint32_t word, uint32_t target)
{
    if (word >> 26) { // JAL
        psx_seed_record_call(pc, target);
        return;
    }
    const uint32_t rs = (word >> 21) & 31u;
    if ((word & 63u) == 0x09) // JALR
        psx_seed_record_call(pc, target);
    else if (rs != 31u && rs != 26u && rs != 27u) // JR, but not a return or an exception return
        psx_seed_record_jump(pc, target);
}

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
