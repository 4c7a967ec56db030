// The dirty-RAM dispatcher: the choice between compiled game text, an overlay shard and the
// interpreter for one dispatch target, and the interpreter's run loop.
//
// Calls into: code coherence (which pages hold written code), the core's dispatcher for compiled
// text and nested dispatch loops, the shard loader, the interrupt check, the mod runtime's
// function-entry hook, the function-entry hub (game-start mark) and the dispatch probes. Runs on
// the emulation thread; the counters are read by diagnostic samplers without locks.
//
// The run loop keeps the current 4 KiB page and whether it is written, so that it asks code
// coherence only when execution crosses a page, and checks interrupts at block ends (skipped when
// the check already ran at this cycle for the same address) and at the end of a dispatch when more
// than 4,095 instructions ran since the last check.

#include "overlay/dirty_dispatch.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/coherence.h"
#include "core/crash.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/exec_phase.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "core/interrupts.h"
#include "mods/mod_runtime.h"
#include "overlay/dispatch_probe.h"
#include "overlay/fntrace.h"
#include "overlay/interp_exec.h"
#include "core/cycle_shares.h"
#include "overlay/shard_loader.h"

extern "C" {
uint32_t g_dirty_interp_chain_target = 0;
uint32_t g_nl_exit_code = 0;

uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_pczero_count = 0;
uint64_t g_sentinel_reach_dirty = 0;
int g_mixed_depth = 0;

uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;
uint32_t g_dirty_ram_last_unsupported_insns = 0;

int g_pczero_latched = 0;
uint32_t g_pczero_target = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0,
         g_pczero_safe_resume = 0;

DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamFlowLog g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;

DirtyRamPcStat g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
}

using interp::g_ld;

namespace {

uint64_t s_last_dirty_irq_pump_insns = 0;
uint32_t s_interp_entry_poll = 0;
int s_recursion_limit = 0;
bool s_recursion_latched = false;
int s_entry_poll = -1;
int s_mixed_owner = -1;
uint32_t s_mixed_stack_bytes = 0;
uintptr_t s_stack_base = 0;
uint64_t s_call_bails = 0, s_call_bails_resolved = 0;

constexpr uint32_t kSentinel = 0x80000048u;

inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t masked_of(uint32_t phys) { return phys < 0x800000u ? phys & g_psx_ram_mask : phys; }

int recursion_limit()
{
    if (!s_recursion_limit) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        if (!v || !*v) {
            s_recursion_limit = 256;
        } else {
            const long n = std::strtol(v, nullptr, 10);
            s_recursion_limit = n < 32 ? 32 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n);
        }
    }
    return s_recursion_limit;
}

}

// Host stack in use on this thread: the thread's stack base minus the current position.
extern "C" uint32_t dirty_ram_host_stack_in_use(void)
{
    if (!s_stack_base) {
        pthread_attr_t attr;
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        s_stack_base = (uintptr_t)addr + size;
    }
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return here < s_stack_base ? (uint32_t)(s_stack_base - here) : 0u;
}

namespace {

// The full interrupt check for interpreted code that resumes at `resume`; the previous resume
// address and pump site come back afterwards.
__attribute__((noinline)) void pump_full(CPUState *ctx, uint32_t resume, int site)
{
    const uint32_t prev_resume = g_dirty_safe_resume_pc;
    const int prev_site = g_cosim_dirty_pump_site;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts_at(ctx, resume);
    g_dirty_safe_resume_pc = prev_resume;
    g_cosim_dirty_pump_site = prev_site;
}

// Interrupt check for interpreted code that resumes at `resume`: its common case (nothing to
// deliver, no host poll due) in place as translated code makes it, after the check's own first
// step, the flush of the batch; the full check otherwise.
__attribute__((always_inline)) inline void pump_at(CPUState *ctx, uint32_t resume, int site)
{
    if (!g_psx_guest_time_frozen) {
        psx_inline_cyc_batch_flush();
        if (psx_inline_irq_check_fast(ctx)) {
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            return;
        }
    }
    pump_full(ctx, resume, site);
}

// Statistics slot of a target: linear probing from the hashed slot over at most 128 slots.
DirtyRamPcStat *stat_slot(uint32_t target, uint32_t phys)
{
    const uint32_t key = phys ? phys : 0x20000000u; // 0 marks an empty slot; no target maps there
    uint32_t i = (target * 227761u) & (DIRTY_RAM_PC_TABLE_SIZE - 1u);
    for (int probe = 0; probe < 128; ++probe) {
        DirtyRamPcStat &s = g_dirty_ram_pc_table[i];
        if (s.pc == key) return &s;
        if (s.pc == 0) {
            s.pc = key;
            return &s;
        }
        i = (i + 1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1u);
    }
    return nullptr;
}

void mark_dispatch_bitmaps(uint32_t target, uint32_t phys)
{
    if (phys >= 0x800000u) return;
    const uint32_t byte = phys >> 5;
    const uint8_t bit = (uint8_t)(1u << ((phys >> 2) & 7u));
    g_dirty_ram_dispatch_pc_bitmap[byte] |= bit;
    int plane;
    switch (target >> 29) {
    case 0: plane = 0; break;
    case 4: plane = 1; break;
    case 5: plane = 2; break;
    default: return;
    }
    g_dirty_ram_dispatch_seg_bitmap[(uint32_t)plane * 0x40000u + byte] |= bit;
}

void log_block(CPUState *ctx, uint32_t target)
{
    DirtyRamBlockLog &l = g_dirty_ram_block_log;
    l.seq = ++g_dirty_ram_block_log_seq;
    l.target = target;
    l.ra = ctx->gpr[31];
    l.a0 = ctx->gpr[4];
    l.a1 = ctx->gpr[5];
    l.a2 = ctx->gpr[6];
    l.a3 = ctx->gpr[7];
    l.t0 = ctx->gpr[8];
    l.t1 = ctx->gpr[9];
    l.t2 = ctx->gpr[10];
    l.sp = ctx->gpr[29];
    l.frame = (uint32_t)s_frame_count;
}

void record_stop(uint32_t target, CPUState *ctx, uint32_t pc, uint32_t word, const char *reason,
                 uint32_t insns)
{
    g_dirty_ram_last_unsupported_entry = target;
    g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[31];
    g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[29];
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = word;
    g_dirty_ram_last_unsupported_reason = reason;
    g_dirty_ram_last_unsupported_insns = insns;
}

} // namespace

// ---- The run loop -------------------------------------------------------------------------------

namespace {

enum class Exit { Block, Bail, ShardChain, Midblock };

struct RunResult {
    Exit how;
    uint32_t n; // instructions run before the exit (the last one included for Block/Bail)
};

// A word the interpreter cannot run, met after n instructions of the run from target: the run ends
// with pc 0, recorded, and noted as the reason the guest's run stops when nothing takes over.
RunResult midblock_stop(uint32_t target, CPUState *ctx, uint32_t n)
{
    g_dirty_ram_unsupported_midblock++;
    record_stop(target, ctx, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason, n);
    psx_run_stop_note(PSX_RUN_STOP_UNRUNNABLE, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason, target, ctx);
    ctx->pc = 0;
    return {Exit::Midblock, n};
}

// What the run loop knows besides the address it is at: kept in memory so that the hot loop
// (fetch, step, straight-line continue) holds only the pc, the count and the page flag in
// registers, and every rarer decision happens in the out-of-line handlers below.
struct RunState {
    CPUState *ctx;
    uint32_t target, stop;
    bool allow_handback, allow_chain, cur_written;
    // The last page found written, at the code generation it was found at: written pages stay so
    // until the generation moves.
    uint32_t written_page, written_gen;
};

// dirty_ram_is_dirty, answered from the run's last written page when it is the same.
inline bool page_dirty(RunState &rs, uint32_t phys)
{
    if ((phys >> 12) == rs.written_page && rs.written_gen == g_dirty_ram_code_gen) return true;
    if (!dirty_ram_is_dirty(phys)) return false;
    rs.written_page = phys >> 12;
    rs.written_gen = g_dirty_ram_code_gen;
    return true;
}

// Straight-line code on a written page above the kernel area, with no hand-back to compiled text
// possible, can only leave the page or meet the stop address: the other fall-through checks are
// known not to apply until the page changes.
inline bool fast_page_of(const RunState &rs, uint32_t pc)
{
    return rs.cur_written && phys_of(pc) >= 0x10000u && !rs.allow_handback;
}

// Decoded blocks run on such pages, and in the title's text too: there a fall-through is anything
// but the plain go-on only at a title row (a hand-back, or intact text on a page not written) or
// where it leaves the text window, so a block stops before its rows and keeps inside the window.
inline bool block_page_of(const RunState &rs, uint32_t pc)
{
    return phys_of(pc) >= 0x10000u && (rs.cur_written || psx_game_address_in_text(pc));
}

// An instruction that set ctx->pc itself (n: instructions run so far, this one not counted).
// Returns true and the result when the run ends, else false with *pc where it goes on.
__attribute__((noinline)) bool on_transfer(RunState &rs, uint32_t *pc, uint32_t n, RunResult *out)
{
    CPUState *ctx = rs.ctx;
    *out = {Exit::Block, n + 1};
    if (g_psx_call_bail) {
        out->how = Exit::Bail;
        return true;
    }
    if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);
    const uint32_t t = ctx->pc;
    if (!t) return true;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (!psx_interrupts_checked_at_current_cycle(t)) {
        pump_at(ctx, t, 1);
        if (g_psx_call_bail) return true;
        if (ctx->pc == 0) {
            ctx->pc = t;
            g_async_rfe_fire_count++;
        }
        if (phys_of(ctx->pc ^ t)) return true;
    }
    interp::refresh_run_flags();
    const uint32_t tphys = phys_of(t);
    const uint32_t tmasked = masked_of(tphys);
    if (t == rs.stop || !rs.allow_chain || tmasked < 0x10000u || !page_dirty(rs, tphys)) return true;
    if (overlay_loader_is_candidate(t) && overlay_loader_dispatch(ctx, t)) {
        g_dirty_ram_native_handoffs++;
        out->how = Exit::ShardChain;
        return true;
    }
    if (rs.allow_handback && interp_enter_compiled(ctx, t)) {
        g_dirty_ram_native_handoffs++;
        return true;
    }
    if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, t)) return true;
    if (((n + 1u) & 0xFFFu) == 0) {
        debug_server_poll();
        debug_server_wait_if_paused();
    }
    ctx->pc = 0;
    *pc = t;
    rs.cur_written = true;
    return false;
}

// Execution falls through to a (another page, the stop address, the kernel area or text).
__attribute__((noinline)) bool on_fallthrough(RunState &rs, uint32_t *pc, uint32_t a, uint32_t n, RunResult *out)
{
    CPUState *ctx = rs.ctx;
    *out = {Exit::Block, n + 1};
    const uint32_t aphys = phys_of(a);
    if (rs.allow_handback && psx_game_text_native_ok_kept(a) && interp_enter_compiled(ctx, a)) {
        g_dirty_ram_native_handoffs++;
        return true;
    }
    if (rs.stop && a == rs.stop) {
        ctx->pc = rs.stop;
        if (!psx_interrupts_checked_at_current_cycle(rs.stop)) {
            pump_at(ctx, rs.stop, 2);
            if (ctx->pc == 0) {
                ctx->pc = rs.stop;
                g_async_rfe_fire_count++;
            }
        }
        return true;
    }
    if (aphys < 0x10000u && !g_ld.armed && psx_kernel_patch_range_ends_at(aphys) &&
        psx_kernel_bless_dispatchable(aphys)) {
        ctx->pc = a;
        g_dirty_ram_native_handoffs++;
        return true;
    }
    if (((a ^ *pc) >> 12) != 0 || !rs.cur_written) {
        if (page_dirty(rs, aphys)) {
            rs.cur_written = true;
        } else if (psx_game_address_in_text(a) && !psx_game_text_native_ok_kept(a)) {
            rs.cur_written = false; // modified text: keep interpreting
        } else {
            ctx->pc = a;
            dirty_ram_pump_boundary(ctx, a, 3);
            return true;
        }
    }
    *pc = a;
    return false;
}

// A move to SR that makes a software interrupt deliverable: take it before going on. True when
// the check moved execution elsewhere.
__attribute__((noinline)) bool on_mtc0_sr(CPUState *ctx, uint32_t next)
{
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) && (sr & 1u))) return false;
    const uint32_t prev = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = next;
    ctx->pc = next;
    dirty_ram_ld_delay_flush(ctx->gpr);
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = prev;
    if (ctx->pc && ctx->pc != next) return true;
    ctx->pc = 0;
    return false;
}

// The instruction guard: the host regains control at least every million instructions.
__attribute__((noinline)) RunResult on_guard(const RunState &rs, uint32_t pc)
{
    CPUState *ctx = rs.ctx;
    g_dirty_ram_guard_yields++;
    record_stop(rs.target, ctx, pc, interp::fetch(pc), "instruction guard", DIRTY_RAM_INSN_GUARD);
    ctx->pc = pc;
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095u) {
        dirty_ram_ld_delay_flush(ctx->gpr);
        const int prev_site = g_cosim_dirty_pump_site;
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        g_dirty_safe_resume_pc = pc;
        g_cosim_dirty_pump_site = 4;
        psx_check_interrupts_at(ctx, pc);
        g_dirty_safe_resume_pc = 0;
        g_cosim_dirty_pump_site = prev_site;
        if (ctx->pc == 0) {
            ctx->pc = pc;
            g_async_rfe_fire_count++;
        }
    }
    return {Exit::Block, DIRTY_RAM_INSN_GUARD};
}

// What a block that loops back to its own start needs of the run loop (interp::BlockChain): the
// run loop's steps after the block and its transfer, and its test for running a block next.
struct ChainSelf {
    RunState *rs;
    uint32_t *pc, *n;
    RunResult *out;
};

int chain_again(void *self, uint32_t done, uint32_t slots)
{
    ChainSelf &c = *static_cast<ChainSelf *>(self);
    g_dirty_ram_insns_run += done + slots;
    *c.n += done - 1u;
    if (on_transfer(*c.rs, c.pc, *c.n, c.out)) return -1;
    ++*c.n;
    return fast_page_of(*c.rs, *c.pc) && !(g_ld.armed | g_ls_replay_active) && interp::g_icache_mode != 2 &&
                   *c.n + interp::kBlockMax + 2u < DIRTY_RAM_INSN_GUARD
               ? 1
               : 0;
}

// Interprets from target until the code ends the block outside written RAM, reaches stop or
// compiled text, or the instruction guard trips. ctx->pc holds where to continue afterwards. A
// first word it cannot run declines the target when it may, else stops the run there.
RunResult run_loop(CPUState *ctx, uint32_t target, uint32_t stop, bool allow_handback,
                   bool allow_chain, bool page_written, bool may_decline, bool *declined)
{
    RunState rs{ctx, target, stop, allow_handback, allow_chain, page_written, ~0u, 0};
    uint32_t pc = target;
    uint32_t n = 0;
    bool fast_page = fast_page_of(rs, pc), block_page = block_page_of(rs, pc);
    RunResult out;
    ChainSelf chain_self{&rs, &pc, &n, &out};
    const interp::BlockChain chain{chain_again, &chain_self};
    interp::refresh_run_flags();
    for (;;) {
        // The full step's hooks: those the decoded form of its word names, when there is one.
        interp::Block *term = nullptr;
        // Decoded straight-line code, when nothing asks for the full step.
        if (block_page && !(g_ld.armed | g_ls_replay_active) && interp::g_icache_mode != 2 &&
            n + interp::kBlockMax + 2u < DIRTY_RAM_INSN_GUARD) {
            const uint32_t phys = phys_of(pc);
            interp::Block &b = *interp::block_at(phys, pc);
            if (!b.n && !b.branch) term = &b;
            // A stop address inside the block is left to the single steps below.
            const uint32_t span = 4u * interp::block_words(b);
            if ((b.n || b.branch) && !(stop && phys_of(stop) - phys <= span) &&
                (rs.cur_written || psx_game_address_in_text(pc + span - 4u))) {
                const interp::FastRun fr =
                    interp::run_block(ctx, b, pc, rs.allow_handback || !rs.cur_written, &chain);
                if (fr.chained) {
                    if (fr.chained < 0) return out;
                    fast_page = fast_page_of(rs, pc);
                    block_page = block_page_of(rs, pc);
                    continue;
                }
                if (fr.done) {
                    g_dirty_ram_insns_run += fr.done + fr.slots;
                    if (!fr.transferred) {
                        // What the full step does after the block's last instruction: go on in
                        // the page, or ask about the fall-through.
                        const uint32_t last = pc + 4u * (fr.done - 1u), next = last + 4u;
                        n += fr.done - 1u;
                        if (fast_page && !fr.at_row && ((next ^ last) >> 12) == 0) {
                            pc = next;
                        } else {
                            pc = last;
                            if (on_fallthrough(rs, &pc, next, n, &out)) return out;
                            fast_page = fast_page_of(rs, pc);
                            block_page = block_page_of(rs, pc);
                        }
                        n++;
                        continue;
                    }
                    n += fr.done - 1u;
                    if (__builtin_expect(g_unsupported_seen, 0)) // a rewritten delay slot it cannot run
                        return midblock_stop(target, ctx, n);
                    if (on_transfer(rs, &pc, n, &out)) return out;
                    fast_page = fast_page_of(rs, pc);
                    block_page = block_page_of(rs, pc);
                    n++;
                    continue;
                }
            }
        }
        const uint32_t w = interp::fetch(pc);
        uint32_t next;
        if (term && w != term->term_word) term = interp::block_decode(phys_of(pc), pc); // stored over since
        const bool hinted = term && !term->n && !term->branch && w == term->term_word;
        const int r = interp::exec<false>(ctx, pc, w, &next, hinted ? term->term_hooks : interp::kFlagHooks,
                                          hinted ? term->term_slot : interp::kSlotAllHooks);
        if (__builtin_expect(g_unsupported_seen, 0)) {
            if (n == 0 && may_decline) {
                *declined = true;
                return {Exit::Midblock, 0};
            }
            return midblock_stop(target, ctx, n);
        }
        g_dirty_ram_insns_run++;
        if (__builtin_expect((w & 0xFFE0F000u) == 0x40806000u, 0) && !r && on_mtc0_sr(ctx, next))
            return {Exit::Block, n + 1};

        if (__builtin_expect(r, 0)) {
            if (on_transfer(rs, &pc, n, &out)) return out;
            fast_page = fast_page_of(rs, pc);
            block_page = block_page_of(rs, pc);
        } else if (__builtin_expect(fast_page && ((next ^ pc) >> 12) == 0 && next != stop, 1)) {
            pc = next;
        } else {
            if (on_fallthrough(rs, &pc, next, n, &out)) return out;
            fast_page = fast_page_of(rs, pc);
            block_page = block_page_of(rs, pc);
        }
        if (__builtin_expect(n + 1u >= DIRTY_RAM_INSN_GUARD, 0)) return on_guard(rs, pc);
        n++;
    }
}

} // namespace

// ---- Dispatch -----------------------------------------------------------------------------------

namespace {

int dispatch(CPUState *ctx, uint32_t target, uint32_t stop, bool own_code)
{
    // 1. Recursion guard.
    const int limit = recursion_limit();
    if (!s_recursion_latched && g_psx_dispatch_depth > limit) {
        s_recursion_latched = true;
        psx_say_stop(PSX_STOP_TRY_DISC, "went more than %d calls or exceptions deep, at 0x%08X, without coming back",
                     limit, target);
        psx_fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
    // 2, 3.
    fntrace_maybe_mark_game_started(ctx, target);
    dprobe_site_dispatch(target);

    // 4.
    const int saved_active = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    const int saved_site = g_cosim_dirty_pump_site;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    const uint32_t phys = phys_of(target);
    const uint32_t masked = masked_of(phys);
    const bool outside = !(interp::g_span_hi != 0 && phys >= interp::g_span_lo && phys < interp::g_span_hi);
    const bool in_overlay_window = phys < 0x10000u || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys);

    bool fp_deferred = false;
    OverlayRegsSnap fp_snap;
    bool in_text = true;
    bool page_written = false;
    int io_fetch = PSX_FETCH_OTHER;
    DirtyRamPcStat *slot = nullptr;

    // 5. The exception-return sentinel is never code.
    if (target == kSentinel) {
        g_sentinel_reach_dirty++;
        const int in_exc = psx_get_in_exception();
        if (!in_exc) g_sentinel_reach_traps++;
        const uint32_t async_pc = g_async_rfe_resume_pc;
        ctx->pc = 0;
        if (in_exc) psx_exception_longjmp();
        if (async_pc) {
            g_async_rfe_fire_count++;
            ctx->pc = async_pc;
        }
        goto tail;
    }

    // 5b. An instruction fetch from the device registers. The scratchpad and the MDEC's and the
    //     interrupt controller's registers answer it with a bus error, which the guest's exception
    //     handler takes (EPC the fetched address); the SPU's and the DMA controller's registers
    //     give the words they hold, which run below as any code does (the interpreter fetches them
    //     through the bus, one dispatch an instruction, since no page of RAM holds them).
    if (phys >= 0x1F800000u) io_fetch = psx_fetch_kind(phys);
    if (io_fetch == PSX_FETCH_BUS_ERROR) {
        interp::fetch_bus_error(ctx, target);
        goto tail;
    }

    // 6. Compiled text, then a shard (outside the span only).
    if (outside) {
        if (psx_game_text_native_ok(target)) {
            g_mixed_depth++;
            g_exec_phase = 3;
            const int ran = psx_dispatch_game_compiled(ctx, target);
            g_exec_phase = 1;
            g_mixed_depth--;
            if (ran) goto tail;
        }
        in_text = psx_game_address_in_text(target) != 0;
        if (in_text)
            psx_segment_miss_note(target, psx_game_is_function_entry, ctx->gpr[31], ctx->gpr[29],
                                  (uint32_t)s_frame_count);
        if (overlay_fp_enabled() && in_overlay_window && overlay_loader_is_candidate(target)) {
            overlay_regs_snap(ctx, &fp_snap);
            dprobe_freeze_counter_note(target);
            if (overlay_loader_dispatch(ctx, target)) {
                overlay_fp_log(target, &fp_snap, ctx, 1);
                goto tail;
            }
            fp_deferred = true;
        } else if (overlay_loader_dispatch(ctx, target)) {
            goto tail;
        }
    }

    // 7. Admission.
    //    The title's own code on a player's disc runs whatever it holds and wherever it is.
    page_written = dirty_ram_is_dirty(phys) != 0;
    if (!page_written && !in_text && io_fetch != PSX_FETCH_REGISTERS) {
        const bool window = masked >= g_overlay_region_floor || (masked >= 0x10000u && masked < g_text_image_lo);
        const bool in_ram = masked < g_psx_ram_size;
        if (in_ram && (own_code || (window && dirty_ram_word_looks_decodable(interp::fetch(target))))) {
            dirty_ram_mark_executable_range(masked, 4);
        } else if (!own_code) {
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            return 0;
        }
    }

    // 8. Statistics.
    g_unsupported_seen = 0;
    if (outside) {
        if (phys < 0x10000u || phys >= g_overlay_region_floor || page_written) g_dirty_window_dispatches++;
        if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, target)) goto tail;
        slot = stat_slot(target, phys);
        if (slot) slot->hits++;
        mark_dispatch_bitmaps(target, phys);
        if (target != g_dirty_interp_chain_target && slot) {
            slot->entries++;
            uint8_t ok = 0;
            slot->occ_crc = psx_overlay_resident_crc_at(target, &ok);
            slot->occ_ok = ok;
            slot->ext_ra = ctx->gpr[31];
        }
        log_block(ctx, target);
    }

    // 9.
    g_dirty_interp_chain_target = 0;

    // 10. Entry poll.
    if (psx_env_switch(&s_entry_poll, "PSX_DIRTY_ENTRY_POLL", PSX_ENV_DEFAULT_ON)) {
        s_interp_entry_poll++;
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        const bool pending = (i_stat & i_mask) != 0 && !psx_get_in_exception() && (sr & 0x401u) == 0x401u;
        if (pending || (s_interp_entry_poll & 63u) == 0) {
            ctx->pc = target;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(ctx, target);
            if (ctx->pc == 0) {
                ctx->pc = target;
            } else if (phys_of(ctx->pc ^ target)) {
                g_dirty_ram_blocks_run++;
                g_dirty_interp_chain_target = ctx->pc;
                dirty_ram_ld_delay_flush(ctx->gpr);
                if (fp_deferred) overlay_fp_log(target, &fp_snap, ctx, 0);
                goto tail;
            }
        }
    }

    // 11. Run.
    {
        // Register words hand back to compiled text as text does: their code returns into it.
        const bool allow_handback = outside && (in_text || io_fetch == PSX_FETCH_REGISTERS);
        const bool allow_chain = outside && masked >= 0x10000u;
        bool declined = false;
        const uint32_t runner = psx_runner_enter(PSX_RUNNER_INTERPRETER);
        const RunResult rr =
            run_loop(ctx, target, stop, allow_handback, allow_chain, page_written, !own_code, &declined);
        psx_runner_leave(runner);
        if (declined) {
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            g_cosim_dirty_pump_site = saved_site;
            return 0;
        }
        if (rr.how != Exit::Midblock) {
            g_dirty_ram_blocks_run++;
            if (slot) slot->insns += rr.n;
            g_dirty_interp_chain_target = (rr.how == Exit::Block) ? ctx->pc : 0;
        }
        // 12.
        dirty_ram_ld_delay_flush(ctx->gpr);
        if (fp_deferred) overlay_fp_log(target, &fp_snap, ctx, 0);
    }

tail:
    // 13. Tail.
    if (ctx->pc == 0) {
        g_pczero_count++;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_target = target;
            g_pczero_ra = ctx->gpr[31];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_safe_resume = g_dirty_safe_resume_pc;
        }
    }
    {
        const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
        if (gap > 4095u) {
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            g_dirty_pump_count++;
            const uint32_t before = ctx->pc;
            g_cosim_dirty_pump_site = 6;
            g_dirty_safe_resume_pc = before;
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = 0;
            if (ctx->pc == 0 && before != 0) {
                ctx->pc = before;
                g_async_rfe_fire_count++;
            }
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    g_cosim_dirty_pump_site = saved_site;
    return 1;
}

} // namespace

extern "C" int dirty_ram_dispatch(CPUState *ctx, uint32_t target, uint32_t stop)
{
    return dispatch(ctx, target, stop, false);
}

extern "C" int dirty_ram_dispatch_own_code(CPUState *ctx, uint32_t target, uint32_t stop)
{
    return dispatch(ctx, target, stop, true);
}

extern "C" int interp_enter_compiled(CPUState *ctx, uint32_t target)
{
    dprobe_site_interp_reentry(target);
    if (!psx_game_text_native_ok_kept(target)) return 0;
    if (psx_env_switch(&s_mixed_owner, "PSX_MIXED_OWNER", PSX_ENV_DEFAULT_ON)) {
        if (!s_mixed_stack_bytes) {
            const char *v = std::getenv("PSX_MIXED_STACK_KB");
            long kb = (v && *v) ? std::strtol(v, nullptr, 10) : 700;
            if (kb < 64) kb = 64;
            if (kb > 0x3FFFFF) kb = 0x3FFFFF;
            s_mixed_stack_bytes = (uint32_t)kb * 1024u;
        }
        if (dirty_ram_host_stack_in_use() > s_mixed_stack_bytes) {
            // Too deep on the host stack: unwind the nested loops and dispatch the target again
            // from a shallower one.
            ctx->pc = target;
            g_psx_call_bail = 1;
            return 1;
        }
    }
    const int saved_phase = g_exec_phase;
    g_mixed_depth++;
    g_exec_phase = 3;
    const int ran = psx_dispatch_game_compiled(ctx, target);
    g_exec_phase = saved_phase;
    g_mixed_depth--;
    return ran;
}

extern "C" int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }

// ---- Delayed load ---------------------------------------------------------------------------------

extern "C" void dirty_ram_ld_delay_flush(uint32_t *gpr)
{
    if (!g_ld.armed) return;
    g_ld.armed = 0;
    g_ld.stage = 0;
    if (g_ld.rt) gpr[g_ld.rt] = g_ld.value;
    gpr[0] = 0;
}

extern "C" void dirty_ram_ld_delay_discard(void) { g_ld = LoadDelaySlot{}; }

extern "C" void dirty_ram_ld_delay_save(LoadDelaySlot *slot)
{
    if (slot) *slot = g_ld;
}

extern "C" void dirty_ram_ld_delay_restore(const LoadDelaySlot *slot)
{
    if (slot) g_ld = *slot;
}

extern "C" uint64_t dirty_ram_irq_ambient_resync_after_restore(void)
{
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
    return g_dirty_ram_insns_run;
}

// ---- Call services --------------------------------------------------------------------------------

extern "C" int psx_call_contract(CPUState *ctx, uint32_t link, uint32_t sp)
{
    uint32_t *gpr = ctx->gpr;
    if (!g_psx_call_bail) {
        if (gpr[29] == sp && gpr[31] == link) return 0;
        g_psx_call_bail = 1;
        s_call_bails++;
        psx_bail_record(link, sp, gpr[31], gpr[29]);
        ctx->pc = gpr[31];
        return 1;
    }
    if (ctx->pc == link && sp == gpr[29]) {
        s_call_bails_resolved++;
        g_psx_call_bail = 0;
        ctx->pc = 0;
        return 0;
    }
    return 1;
}

extern "C" int dirty_ram_finish_call_return(CPUState *ctx, uint32_t link, uint32_t *next)
{
    const uint32_t entry_pc = ctx->pc;
    ctx->pc = link;
    if (!psx_interrupts_checked_at_current_cycle(link)) pump_at(ctx, link, 5);
    if (g_psx_call_bail || (ctx->pc && phys_of(ctx->pc ^ link))) return 1;
    ctx->pc = entry_pc;
    *next = link;
    return 0;
}

extern "C" int dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t link, uint32_t *next)
{
    ctx->pc = 0;
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, link);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    ctx->pc = link;
    if (!psx_interrupts_checked_at_current_cycle(link)) pump_at(ctx, link, 5);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0 || ctx->pc == link) {
        ctx->pc = 0;
        *next = link;
        return 0;
    }
    return 1;
}

extern "C" int is_local_dirty_target(uint32_t address)
{
    const uint32_t m = masked_of(phys_of(address));
    return m >= 0x10000u && dirty_ram_is_dirty(m);
}

extern "C" int dirty_ram_word_looks_decodable(uint32_t w)
{
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const uint32_t op = w >> 26;
    if (op > 0x3A) return 0;
    switch (op) {
    case 0x00:
        switch (w & 63u) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x08: case 0x09:
        case 0x0C: case 0x0D: case 0x10: case 0x11: case 0x12: case 0x13: case 0x18: case 0x19:
        case 0x1A: case 0x1B: case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:
        case 0x26: case 0x27: case 0x2A: case 0x2B:
            return 1;
        default:
            return 0;
        }
    case 0x01: {
        const uint32_t rt = (w >> 16) & 31u;
        return rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11;
    }
    default:
        return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) ||
               (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 ||
               op == 0x3A;
    }
}

extern "C" uint32_t fetch_word(uint32_t address) { return interp::fetch(address); }

extern "C" const DirtyRamPcStat *dirty_ram_pc_stat(uint32_t phys)
{
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i)
        if (g_dirty_ram_pc_table[i].pc == phys && phys) return &g_dirty_ram_pc_table[i];
    return nullptr;
}

// ---- Interrupt pump where interpreted code leaves written RAM (also used by the span runner) -----

extern "C" int dirty_ram_pump_boundary(CPUState *ctx, uint32_t address, int site)
{
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (!psx_interrupts_checked_at_current_cycle(address)) {
        pump_at(ctx, address, site);
        if (g_psx_call_bail) return 1;
        if (ctx->pc && phys_of(ctx->pc ^ address)) return 1;
        if (ctx->pc == 0) g_async_rfe_fire_count++;
    }
    ctx->pc = address;
    return 0;
}
