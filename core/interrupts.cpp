// The interrupt controller and interrupt delivery into running guest code.
//
// I_STAT and I_MASK live in the I/O register window; here are the line raise, the CAUSE bit 10
// refresh, and delivery: the check translated code calls at every block end, the guest exception
// handler run nested through the dispatcher inside a setjmp frame, the escapes that bring control
// back to that frame (RFE, the exception-return sentinel, a restored thread context), and the hand
// over of a thread switch made by the handler to the scheduler loop.
//
// Escapes leave guest code by longjmp, abandoning translated frames: the delivery keeps what it
// must restore in locals written before its setjmp and never changed after it, and no object with
// a destructor lives in any frame in between. Nested deliveries keep the outer frame's jump buffer
// and put it back on the way out.
//
// Emulation thread only. Calls the dispatcher (core/dispatch), the scheduler (core/scheduler), the
// host polls of start-up and the session, the overlay loader's escape clean-ups and the debug
// rings; the VBlank counter and the devices only through the machine's device hooks
// (core/device_hooks.h): the clock's device table filled again and the VBlank counter zeroed at
// bring-up, the due VBlanks raised at a full check, the GPU's deferred present dropped after a
// state load.

#include "core/interrupts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/crash.h"
#include "core/crash_trace.h"
#include "core/cycle_shares.h"
#include "core/debug_hooks.h"
#include "core/device_hooks.h"
#include "core/device_trace.h"
#include "core/cycle_scale.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/exec_phase.h"
#include "core/fiber.h"
#include "core/guest_marks.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/mod_hooks.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "core/scheduler.h"
#include "core/traps.h"

extern "C" {
int32_t g_rfe_escape_pending = 0;
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
uint64_t g_exc_setjmp_epoch = 0;
void *g_exception_owner_fiber = nullptr;
int32_t g_pending_exception_longjmp = 0;
jmp_buf exception_jmpbuf;

IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
uint64_t g_irqctx_seq = 0;

uint64_t g_irq_deliver_count = 0, g_vblank_deliver_count = 0, g_cdrom_deliver_count = 0;
uint64_t g_exc_cycles_total = 0, g_exc_exits_total = 0;
uint64_t g_exc_src_deliveries[12] = {}, g_exc_src_cycles[12] = {};
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint64_t g_psx_bail_anomaly = 0;
int32_t g_vblank_dispatch_count = 0;
}

namespace {

constexpr uint32_t kSentinel = PSX_EXCEPTION_SENTINEL;
// A variable of the original title the delivery record keeps for diagnosis (harmless to read for
// any other title).
constexpr uint32_t kTitleDiagWord = 0x80079D44u;
constexpr uint32_t kSrIEc = 1u, kSrIM2 = 0x400u, kSrBev = 1u << 22;
constexpr uint32_t kMaintenancePeriodMask = PSX_IRQ_MAINTENANCE_MASK; // host polls every 16,384th time

uint32_t *s_cause_ptr = nullptr;

// Delivery state. What the check's common case reads lives in g_psx_irq_check, where translated
// code reads it too (core/psx_inline.h).
uint8_t &in_exception = g_psx_irq_check.in_exception;
int32_t exception_nest_depth = 0;
uint64_t post_exception_cooldown_until = 0;
uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t s_last_interrupt_check_pc = 0;
uint64_t s_last_interrupt_check_cycle = ~0ull;
uint64_t total_checks = 0;
uint32_t &s_fast_maintenance = g_psx_irq_check.fast_maintenance;
uint8_t &s_defer_switch_pending = g_psx_irq_check.defer_switch_pending;
uint32_t s_defer_switch_from = 0, s_defer_switch_target = 0;
int32_t s_snapshot_host_call_depth = 0;
uint32_t s_prev_full_istat = 0;
uint16_t s_last_outcome = 0xFFFF;

// Counters.
uint64_t &s_irq_path_entry = g_psx_irq_check.path_entry;
uint64_t &s_irq_path_fast_sr = g_psx_irq_check.path_fast_sr;
uint64_t &s_irq_path_fast_none = g_psx_irq_check.path_fast_none;
uint64_t s_irq_path_eval = 0;
uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
uint64_t exception_entries_total = 0, exception_reentry_blocks = 0;

// Cached switches.
int8_t &s_idle_skip = g_psx_irq_check.idle_skip; // the idle-loop skip's switch, read on the first check
int s_clear_resume_latch = -1; // PSX_EXC_CLEAR_RESUME_LATCH
int s_same_thread_mode = -2;   // PSX_SAME_THREAD_RESTORE, -2 until read
int s_defer_switch = -1;       // PSX_DEFER_SWITCH

uint32_t pending() { return i_stat & i_mask & 0x7FFu; }
uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }
uint64_t now() { return psx_get_cycle_count(); }

// The VBlank counter's and the devices' parts of bring-up, restore and the full check
// (core/device_hooks.h); nothing without the devices.
void device_step(void (*step)(void))
{
    if (step) step();
}

void common_end()
{
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

void host_polls(CPUState *ctx, uint32_t resume)
{
    const PsxHostHooks &h = g_psx_host_hooks;
    if (h.savestate_poll) h.savestate_poll(ctx, resume);
    if (h.netplay_poll_snap) h.netplay_poll_snap(ctx, resume);
    if (h.selfcheck_poll) h.selfcheck_poll(ctx, resume);
    if (h.rewind_poll) h.rewind_poll(ctx, resume);
    psx_crash_trace_soft_exit_poll();
}

void maintenance_tick(CPUState *ctx)
{
    if ((++s_fast_maintenance & kMaintenancePeriodMask) == 0) {
        host_polls(ctx, s_compiled_interrupt_resume_pc);
        psx_debug_server_poll();
    }
}

void record_outcome(uint16_t outcome)
{
    if (outcome >= 0x201 && outcome <= 0x204 && s_last_outcome != outcome) psx_event_record(2, outcome & 0xFu);
    s_last_outcome = outcome;
}

int clear_resume_latch_setting()
{
    if (s_clear_resume_latch < 0) {
        const char *v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s_clear_resume_latch = (v && *v) ? (std::atoi(v) != 0) : 1;
    }
    return s_clear_resume_latch;
}

int same_thread_mode()
{
    if (s_same_thread_mode == -2) {
        const char *v = std::getenv("PSX_SAME_THREAD_RESTORE");
        int m = (v && *v) ? std::atoi(v) : -1;
        s_same_thread_mode = (m < -1 || m > 3) ? -1 : m;
    }
    if (s_same_thread_mode == -1) return psx_host_selfcheck_enabled() ? 3 : 1;
    return s_same_thread_mode;
}

// The guest's current TCB address: the word the pointer at 0x108 points to (0 without one).
uint32_t guest_tcb_now()
{
    const uint32_t p = psx_read_word(0x108u);
    return p ? psx_read_word(p & 0x1FFFFFFFu) : 0;
}

bool aligned_dispatchable(uint32_t pc) { return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc); }

// The thread switch a handler asked for, performed at a safe check. Returns false when the check
// must be left at once (the request stays pending); true to go on with the check.
bool attempt_deferred_switch(CPUState *ctx)
{
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    if (from == 0 || target == 0 || psx_sched_current_tcb(ctx) != from) {
        s_defer_switch_pending = 0;
        s_defer_switch_from = s_defer_switch_target = 0;
        debug_server_log_thread_event(33, ctx, from, target, s_last_interrupt_check_pc);
        return true;
    }
    if (g_cosim_dirty_pump_site != 0 || !aligned_dispatchable(s_last_interrupt_check_pc)) return true;
    if (psx_overlay_shadow_thread_switch_bail()) return false;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    psx_sched_save_context(ctx, from, s_last_interrupt_check_pc);
    psx_sched_set_current_tcb(ctx, target);
    debug_server_log_thread_event(32, ctx, from, target, s_last_interrupt_check_pc);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    psx_sched_escape_to_loop(1, target, 0);
}

// What a delivery keeps to put back after the handler; written before its setjmp, never after.
struct DeliverySaved {
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr_before;
    uint32_t entry_istat, entry_imask;
    uint32_t epc;
    uint32_t tcb_entry;
    uint64_t cycle_entry;
    uint64_t rec_index;
    uint8_t outer;
    void *owner_fiber;
    int32_t pending_longjmp;
    int interp_active;
    uint32_t safe_resume;
    int32_t exec_phase;
    int32_t dispatch_depth;
    int32_t host_call_depth;
    ModEntryHookContext mod_ctx;
    // Native shard calls running when the delivery began: a handler that leaves by an escape
    // abandons the shard calls it made, and they are unwound to these.
    int32_t shard_depth;
    uint32_t shard_inprogress;
    uint32_t call_unit_depth;
    void (*shard_flush)(void);
    // Whose cycles the interrupted code's are (core/cycle_shares.h).
    uint32_t runner;
};

// After the handler (also when an escape left shard code it ran): the shard calls the handler made
// are gone, and interrupt checks from shard code are skipped again only as they were before.
void restore_shard_nesting(const DeliverySaved &s)
{
    psx_overlay_set_native_nesting(s.shard_depth, s.shard_inprogress);
    g_call_unit_depth = s.call_unit_depth;
    g_overlay_flush_pending_cycles = s.shard_flush;
}

void restore_registers(CPUState *ctx, const DeliverySaved &s)
{
    std::memcpy(ctx->gpr, s.gpr, sizeof s.gpr);
    ctx->hi = s.hi;
    ctx->lo = s.lo;
}

// Where the general exception vector at 0x80000080 leads. A kernel's own vector, lui r, hi;
// addiu r, r, lo; jr r; nop, is decoded rather than run: the handler it names, with r set as the
// stub leaves it. Any other code there (a program's own handler written in place, a jump to it, a
// stub of another shape) is what the console runs, so the handler starts at the vector itself and
// the dispatcher runs those words as the code a program wrote that they are.
uint32_t vector_handler(CPUState *ctx)
{
    const uint32_t w0 = ctx->read_word(0x80000080u), w1 = ctx->read_word(0x80000084u);
    const uint32_t w2 = ctx->read_word(0x80000088u), w3 = ctx->read_word(0x8000008Cu);
    const uint32_t r = (w0 >> 16) & 31u;
    const bool stub = (w0 & 0xFFE00000u) == 0x3C000000u && r != 0 && (w1 >> 16) == (0x2400u | r << 5 | r) &&
                      w2 == (r << 21 | 0x08u) && w3 == 0;
    if (!stub) return 0x80000080u;
    const uint32_t handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
    ctx->gpr[r] = handler;
    return handler;
}

// Runs the guest handler from `handler` until the dispatcher returns or an escape comes back.
void run_handler(CPUState *ctx, uint32_t handler, const DeliverySaved &s)
{
    volatile uint32_t next = handler;
    for (;;) {
        int rc;
        switch (setjmp(exception_jmpbuf)) {
        case 0: rc = 0; break;
        case 1: rc = 1; break;
        case 2: rc = 2; break;
        default: rc = 3; break;
        }
        if (rc == 0) psx_dispatch(ctx, next);
        psx_mod_entry_context_restore(&s.mod_ctx);
        restore_shard_nesting(s);
        s_snapshot_host_call_depth = s.host_call_depth;
        if (rc == 1) {
            g_psx_dispatch_depth = 0;
            debug_server_log_restore_event(4, ctx->pc, 1);
        } else if (rc == 2) {
            g_irqctx_ring[s.rec_index & (PSX_IRQCTX_RING_SIZE - 1)].restarts++;
            g_psx_dispatch_depth = 0;
            debug_server_log_restore_event(3, ctx->pc, 2);
            next = ctx->pc;
            continue;
        }
        return;
    }
}

// Delivery and handler exit. P is the pending-and-enabled set at evaluation, R the resume address.
void deliver(CPUState *ctx, uint32_t R)
{
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t P = pending();
    record_outcome(0x100);
    psx_event_record_aux(1, 0, R);
    g_irq_deliver_count++;
    if (P & 1u) g_vblank_deliver_count++;
    if (P & 4u) g_cdrom_deliver_count++;

    DeliverySaved s;
    s.cycle_entry = now();
    s.rec_index = g_irqctx_seq;
    IrqCtxRecord &rec = g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
    rec = IrqCtxRecord{};
    rec.seq = g_irqctx_seq;
    rec.cycle_entry = s.cycle_entry;
    rec.frame = uint32_t(s_frame_count);
    rec.i_stat = i_stat;
    rec.i_mask = i_mask;
    rec.sr = sr;
    rec.title_word = ctx->read_word(kTitleDiagWord);
    rec.cdrom_dma_active = g_psx_device_hooks.cdrom_dma_active ? uint32_t(g_psx_device_hooks.cdrom_dma_active()) : 0u;
    rec.vblank_pending = P & 1u;
    rec.dma_exec_depth = uint32_t(g_dma_exec_depth);
    g_irqctx_seq++;

    psx_overlay_ls_note_exception_entry();
    s.outer = in_exception;
    exception_nest_depth++;
    in_exception = 1;
    exception_entries_total++;

    ctx->cop0[PSX_COP0_CAUSE] &= ~0x7Cu; // exception code 0: interrupt
    psx_irq_refresh_cause_ip2();
    s.entry_istat = i_stat;
    s.entry_imask = i_mask;

    s.sr_before = sr;
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    g_rfe_escape_pending = 0;

    // The EPC: the interrupted code's resume address when it is one the handler can return to,
    // else the sentinel, whose "return" ends the delivery.
    uint32_t C = R;
    if (R == 0 && psx_scheduler_top_level_resume_active()) C = (ctx->pc != 0 && (ctx->pc & 3u) == 0) ? ctx->pc : 0;
    const bool usable = C != 0 && (C & 3u) == 0 &&
                        ((C & 0x1FFFFFFFu) < g_psx_ram_size ||
                         ((C & 0x1FF80000u) == 0x1FC00000u && psx_is_dispatchable(C)));
    uint32_t reason = PSX_EXC_REASON_RESUME;
    s.epc = C;
    if (!usable) {
        psx_host_write_word(kSentinel, 0); // a no-op instruction at the sentinel
        s.epc = kSentinel;
        reason = PSX_EXC_REASON_SENTINEL;
    }
    ctx->cop0[PSX_COP0_EPC] = s.epc;
    g_exception_real_epc = s.epc;
    g_exc_escape_reason = reason;
    rec.candidate = C;
    rec.epc = s.epc;
    rec.sp_entry = ctx->gpr[29];
    rec.pump_site = uint32_t(g_cosim_dirty_pump_site);

    std::memcpy(s.gpr, ctx->gpr, sizeof s.gpr);
    s.hi = ctx->hi;
    s.lo = ctx->lo;
    s.tcb_entry = guest_tcb_now();

    const uint32_t handler = (s.sr_before & kSrBev) ? 0xBFC00180u : vector_handler(ctx);

    s.owner_fiber = g_exception_owner_fiber;
    g_exception_owner_fiber = psx_fiber_current();
    s.pending_longjmp = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_bail_anomaly++;
        g_psx_call_bail = 0;
    }
    s.interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    s.safe_resume = g_dirty_safe_resume_pc;
    if (clear_resume_latch_setting()) g_dirty_safe_resume_pc = 0;
    s.exec_phase = g_exec_phase;
    g_exec_phase = 3;
    s.dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    jmp_buf outer_frame;
    std::memcpy(outer_frame, exception_jmpbuf, sizeof(jmp_buf));
    psx_mod_entry_context_save(&s.mod_ctx);
    s.host_call_depth = s_snapshot_host_call_depth;
    psx_overlay_native_nesting(&s.shard_depth, &s.shard_inprogress);
    s.call_unit_depth = g_call_unit_depth;
    s.shard_flush = g_overlay_flush_pending_cycles;
    s.runner = g_psx_runner;
    g_exc_setjmp_epoch++;

    run_handler(ctx, handler, s);
    // The handler comes back by an escape past the dispatcher's runner marks, which would leave
    // its last runner current: from here the cycles are the interrupted code's again.
    psx_runner_leave(s.runner);

    g_exception_owner_fiber = s.owner_fiber;
    g_pending_exception_longjmp = s.pending_longjmp;
    g_dirty_interp_active = s.interp_active;
    std::memcpy(exception_jmpbuf, outer_frame, sizeof(jmp_buf));
    if (clear_resume_latch_setting()) g_dirty_safe_resume_pc = s.safe_resume;
    g_exec_phase = s.exec_phase;
    g_psx_dispatch_depth = s.dispatch_depth;

    // Handler exit.
    const int mode = same_thread_mode();
    const uint32_t tcb_now = guest_tcb_now();
    reason = g_exc_escape_reason;
    const bool same_tcb = s.tcb_entry != 0 && s.tcb_entry == tcb_now;
    bool same = false;
    const bool returned_to_epc = reason != PSX_EXC_REASON_SENTINEL && s.epc != 0 &&
                                 ((ctx->pc ^ s.epc) & 0x1FFFFFFFu) == 0;
    switch (mode) {
    case 1: same = returned_to_epc; break;
    case 2: same = returned_to_epc && same_tcb; break;
    case 3: same = (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_THREAD) && same_tcb; break;
    default: break;
    }
    if (same_tcb && s.epc == kSentinel && (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_THREAD)) {
        if (psx_scheduler_top_level_resume_active()) {
            const uint32_t back = s_compiled_interrupt_resume_pc ? s_compiled_interrupt_resume_pc : s_last_interrupt_check_pc;
            if (back) ctx->pc = back;
        } else {
            ctx->pc = 0;
        }
        same = true;
    }
    const bool restore = same || reason == PSX_EXC_REASON_SENTINEL;

    const uint64_t cycles = now() - s.cycle_entry;
    IrqCtxRecord &done = g_irqctx_ring[s.rec_index & (PSX_IRQCTX_RING_SIZE - 1)];
    done.pc_exit = ctx->pc;
    done.reason_exit = reason;
    done.same_thread = same;
    done.restored = restore;
    done.v0_exit = ctx->gpr[2];
    done.v0_saved = s.gpr[2];
    done.v1_exit = ctx->gpr[3];
    done.v1_saved = s.gpr[3];
    done.ra_exit = ctx->gpr[31];
    done.ra_saved = s.gpr[31];
    done.cycle_exit = now();
    g_exc_cycles_total += cycles;
    g_exc_exits_total++;
    const uint32_t sources = s.entry_istat & s.entry_imask & 0x7FFu;
    if (!sources) {
        g_exc_src_deliveries[11]++;
        g_exc_src_cycles[11] += cycles;
    }
    for (uint32_t line = 0; line < 11; line++) {
        if (!(sources & (1u << line))) continue;
        g_exc_src_deliveries[line]++;
        g_exc_src_cycles[line] += cycles;
    }

    if (restore) restore_registers(ctx, s);
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(sr & kSrIEc)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); // the handler did not RFE
    in_exception = s.outer;
    if (exception_nest_depth > 0) exception_nest_depth--;

    // A handler that acknowledged nothing is not re-entered for a while; a serial-port handler
    // (line 7, the pad and card transfer) may be needed again at once.
    const uint32_t p_now = pending();
    if (p_now != 0 && i_stat == s.entry_istat)
        post_exception_cooldown_until = now() + 8192;
    else if ((p_now | (s.entry_istat & ~i_stat)) & 0x80u)
        post_exception_cooldown_until = 0;
    else
        post_exception_cooldown_until = now() + 128;
    common_end();
    if (s.outer) return;

    // The handler switched guest threads.
    if (psx_hle_scheduler_enabled() && s.tcb_entry != 0 && tcb_now != 0 && s.tcb_entry != tcb_now &&
        psx_read_word(tcb_now & 0x1FFFFFFFu) == 0x4000u) {
        if (psx_overlay_shadow_thread_switch_bail()) return;
        const uint32_t epc = s.epc;
        if (psx_env_switch(&s_defer_switch, "PSX_DEFER_SWITCH", PSX_ENV_DEFAULT_ON) && (epc & 0x1FFF0000u) != 0 &&
            (g_call_unit_depth != 0 || g_psx_dispatch_depth != 0) && epc != kSentinel && aligned_dispatchable(epc)) {
            // The interrupted code sits inside nested native calls: let it run on in its own thread
            // and switch at the next full check.
            restore_registers(ctx, s);
            sr = s.sr_before;
            ctx->pc = epc;
            psx_sched_set_current_tcb(ctx, s.tcb_entry);
            s_defer_switch_pending = 1;
            s_defer_switch_from = s.tcb_entry;
            s_defer_switch_target = tcb_now;
            s_compiled_interrupt_resume_pc = 0;
            debug_server_log_thread_event(31, ctx, s.tcb_entry, tcb_now, ctx->pc);
            return;
        }
        debug_server_log_thread_event(30, ctx, s.tcb_entry, tcb_now, ctx->pc);
        s_compiled_interrupt_resume_pc = 0;
        g_dirty_interp_active = 0;
        psx_sched_escape_to_loop(1, tcb_now, 0);
    }
}

// Decides whether to deliver (the check has flushed the clock and recorded the resume address).
void evaluate(CPUState *ctx, uint32_t sw)
{
    s_irq_path_eval++;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t P = pending();
    if ((P | sw) == 0) {
        record_outcome(0);
        common_end();
        return;
    }
    if (in_exception == 1) {
        uint64_t *gate = nullptr;
        if (exception_nest_depth >= 2)
            gate = &g_nestgate_depth;
        else if (g_rfe_escape_pending)
            gate = &g_nestgate_rfepend;
        else if (g_exc_escape_reason != 0)
            gate = &g_nestgate_escreason;
        else if (!(sr & kSrIEc))
            gate = &g_nestgate_iec;
        if (gate) {
            (*gate)++;
            exception_reentry_blocks++;
            record_outcome(0x201);
            common_end();
            return;
        }
    }
    if (post_exception_cooldown_until != 0) {
        if (now() < post_exception_cooldown_until) {
            record_outcome(0x202);
            common_end();
            return;
        }
        post_exception_cooldown_until = 0;
    }
    if (!(sr & kSrIEc)) {
        record_outcome(0x203);
        common_end();
        return;
    }
    if (((sr & kSrIM2) && P) || sw) {
        deliver(ctx, resume_pc());
        return;
    }
    record_outcome(0x204);
    common_end();
}

void pending_check(CPUState *ctx, uint32_t sw)
{
    const uint32_t R = resume_pc();
    s_last_interrupt_check_pc = R;
    s_last_interrupt_check_cycle = now();
    g_ls_suppress_record++;
    if ((++total_checks & kMaintenancePeriodMask) == 0) {
        host_polls(ctx, R);
        psx_debug_server_poll();
    }
    evaluate(ctx, sw);
}

void full_check(CPUState *ctx, uint32_t sw)
{
    s_last_interrupt_check_pc = resume_pc();
    s_last_interrupt_check_cycle = now();
    g_ls_suppress_record++;
    if ((++total_checks & kMaintenancePeriodMask) == 0) psx_debug_server_poll();
    device_step(g_psx_device_hooks.vblank_service);
    if (pending() == 0) psx_idle_note_check(ctx, s_last_interrupt_check_pc);
    if (!in_exception) {
        host_polls(ctx, s_last_interrupt_check_pc);
        if (s_defer_switch_pending && psx_hle_scheduler_enabled() && !attempt_deferred_switch(ctx)) {
            common_end();
            return;
        }
        g_vblank_dispatch_count++;
    }
    if (i_stat != s_prev_full_istat) {
        s_prev_full_istat = i_stat;
        psx_event_record(4, 0);
    }
    evaluate(ctx, sw);
}

void reset_delivery_state()
{
    in_exception = 0;
    exception_nest_depth = 0;
    post_exception_cooldown_until = 0;
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
    total_checks = 0;
    s_fast_maintenance = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    g_vblank_dispatch_count = 0;
    device_step(g_psx_device_hooks.vblank_progress_resync);
}

} // namespace

// ---- Controller ----

extern "C" void psx_irq_refresh_cause_ip2(void)
{
    if (!s_cause_ptr) return;
    if (pending())
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

extern "C" void psx_irq_raise(int32_t line, int32_t note)
{
    i_stat |= 1u << (uint32_t(line) & 31u);
    psx_irq_refresh_cause_ip2();
    device_trace_note(uint32_t(line), uint32_t(note));
}

extern "C" void psx_irq_set_cause_ptr(uint32_t *cause)
{
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

// ---- The check ----

extern "C" void psx_check_interrupts(CPUState *ctx)
{
    // A termination request the host polls have not taken in time (a guest that runs on with
    // interrupts off inside its handler polls nothing): every check is a point the run may end at,
    // here on the emulation thread, so nothing of it runs on beside the exit handlers.
    if (__atomic_load_n(&g_psx_irq_check.exit_wanted, __ATOMIC_RELAXED)) psx_crash_trace_soft_exit_poll();
    if (g_psx_guest_time_frozen) return;
    psx_cyc_batch_flush();
    s_irq_path_entry++;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    uint32_t P = pending();
    if (!in_exception && !s_defer_switch_pending && P && (!(sr & kSrIEc) || !(sr & kSrIM2))) {
        s_irq_path_fast_sr++;
        maintenance_tick(ctx);
        common_end();
        return;
    }
    if (s_idle_skip < 0) s_idle_skip = psx_idle_skip_is_enabled() ? 1 : 0;
    const uint32_t sw = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    if (in_exception) {
        if (sr & kSrIEc)
            full_check(ctx, sw);
        else
            common_end();
        return;
    }
    if (P || sw || s_defer_switch_pending) {
        if (s_defer_switch_pending || P == 0)
            full_check(ctx, sw);
        else
            pending_check(ctx, sw);
        return;
    }
    if (s_idle_skip) {
        const uint32_t R = resume_pc();
        s_last_interrupt_check_pc = R;
        s_last_interrupt_check_cycle = now();
        psx_idle_note_check(ctx, R);
        P = pending();
        if (P) {
            pending_check(ctx, sw);
            return;
        }
    }
    s_irq_path_fast_none++;
    maintenance_tick(ctx);
    common_end();
}

extern "C" void psx_check_interrupts_at(CPUState *ctx, uint32_t resume)
{
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume;
    psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = saved;
}

extern "C" void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc)
{
    if (!psx_interrupts_checked_at_current_cycle(pc)) psx_check_interrupts_at(ctx, pc);
}

extern "C" int32_t psx_interrupts_checked_at_current_cycle(uint32_t pc)
{
    return s_last_interrupt_check_cycle == now() && ((pc ^ s_last_interrupt_check_pc) & 0x1FFFFFFFu) == 0;
}

extern "C" int32_t psx_interrupt_delivery_needed(CPUState *ctx)
{
    if (g_psx_guest_time_frozen) return 0;
    if (s_defer_switch_pending) {
        s_need_defer++;
        return 1;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!pending()) {
        s_skip_none++;
        return 0;
    }
    if (!(sr & kSrIEc) || !(sr & kSrIM2)) {
        s_skip_sr++;
        return 0;
    }
    if (post_exception_cooldown_until != 0 && now() < post_exception_cooldown_until) {
        s_skip_cooldown++;
        return 0;
    }
    if (in_exception == 1 && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason != 0)) {
        s_skip_nested++;
        return 0;
    }
    s_need_irq++;
    return 1;
}

// ---- Leaving a handler ----

extern "C" void psx_rfe_mark_escape(void)
{
    if (in_exception != 1) return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
}

extern "C" void psx_rfe_escape_check(CPUState *ctx)
{
    if (!g_rfe_escape_pending || !(in_exception & 1u) || ctx->pc == kSentinel ||
        psx_fiber_current() != g_exception_owner_fiber)
        return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
    psx_overlay_shadow_escape(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
}

namespace {
__attribute__((noreturn)) void escape_to_delivery(uint32_t event, uint32_t event_value, int value)
{
    debug_server_log_restore_event(event, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, event_value);
    psx_overlay_shadow_escape(g_exc_setjmp_epoch);
    void *owner = g_exception_owner_fiber;
    if (owner && owner != psx_fiber_current()) {
        // The delivery belongs to another guest thread's fiber: it performs the longjmp itself
        // when it runs again.
        g_pending_exception_longjmp = value;
        psx_fiber_switch(owner);
    }
    longjmp(exception_jmpbuf, value);
}
} // namespace

extern "C" void psx_exception_longjmp(void) { escape_to_delivery(2, 1, 1); }

extern "C" void psx_restore_state_escape(void)
{
    if (in_exception != 1) return;
    escape_to_delivery(1, 2, 2);
}

// ---- Resume latches and snapshot safety ----

extern "C" void psx_irq_arm_compiled_resume_pc(uint32_t pc)
{
    if (pc == 0 || (pc & 3u)) return;
    s_compiled_interrupt_resume_pc = pc;
    s_last_interrupt_check_pc = pc;
}

extern "C" void psx_irq_clear_resume_latches(void)
{
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
}

extern "C" uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
extern "C" uint32_t psx_last_irq_check_pc(void) { return s_last_interrupt_check_pc; }
extern "C" uint64_t psx_last_irq_check_cycle(void) { return s_last_interrupt_check_cycle; }
extern "C" uint64_t psx_interrupt_total_checks(void) { return total_checks; }
extern "C" uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }
extern "C" uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
extern "C" uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }
extern "C" int32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }

extern "C" int32_t psx_irq_resume_context_snapshot_safe_at(uint32_t pc)
{
    if (psx_mod_function_entry_is_active() || s_snapshot_host_call_depth != 0) return 0;
    const int32_t site = g_cosim_dirty_pump_site;
    if (site == 0) return 1;
    const uint32_t safe = g_dirty_safe_resume_pc;
    if (in_exception || g_call_unit_depth != 0 || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u) || safe == 0 ||
        ((pc ^ safe) & 0x1FFFFFFFu) != 0 || site >= 7)
        return 0;
    static const int32_t kSiteSafe[6] = {1, 1, 1, 1, 0, 1}; // site 5: a call-return completion
    return site >= 1 ? kSiteSafe[site - 1] : 0;
}

extern "C" int32_t psx_irq_resume_context_snapshot_safe(void)
{
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}

extern "C" void psx_snapshot_host_call_begin(void) { s_snapshot_host_call_depth++; }
extern "C" int32_t psx_snapshot_host_call_end(void)
{
    if (s_snapshot_host_call_depth > 0) s_snapshot_host_call_depth--;
    return s_snapshot_host_call_depth;
}
extern "C" void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
extern "C" int32_t psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
extern "C" void psx_snapshot_host_call_restore(int32_t depth) { s_snapshot_host_call_depth = depth; }

// ---- Lifecycle and diagnostics ----

extern "C" void interrupts_init(void)
{
    device_step(g_psx_device_hooks.clock_table_refill);
    i_stat = 0;
    i_mask = 0;
    reset_delivery_state();
    s_prev_full_istat = 0;
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
    g_dirty_safe_resume_pc = 0;
    g_psx_dispatch_depth = 0;
    device_step(g_psx_device_hooks.vblank_reset);
    psx_irq_refresh_cause_ip2();
}

extern "C" void interrupts_resync_after_restore(void)
{
    reset_delivery_state();
    g_dirty_safe_resume_pc = 0;
    g_ls_suppress_record = 0;
    device_step(g_psx_device_hooks.irq_after_restore);
    psx_irq_refresh_cause_ip2();
}

extern "C" void psx_get_freeze_diag(uint64_t *checks, int32_t *dcount, int32_t *in_exc, int32_t *cooldown_left,
                                    uint64_t *entries, uint64_t *reentry_blocks)
{
    if (checks) *checks = total_checks;
    if (dcount) *dcount = g_vblank_dispatch_count;
    if (in_exc) *in_exc = in_exception;
    if (cooldown_left) {
        const uint64_t t = now();
        const uint64_t until = post_exception_cooldown_until;
        *cooldown_left = (until != 0 && until > t) ? int32_t(until - t) : 0;
    }
    if (entries) *entries = exception_entries_total;
    if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

extern "C" void psx_interrupt_delivery_diag(uint64_t *need_defer, uint64_t *need_irq, uint64_t *skip_none,
                                            uint64_t *skip_sr, uint64_t *skip_cooldown, uint64_t *skip_nested)
{
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

extern "C" void psx_interrupt_check_path_diag(uint64_t *entry, uint64_t *fast_sr, uint64_t *fast_none,
                                              uint64_t *checks, uint64_t *eval, uint64_t *delivered)
{
    // Translated code's inline checks count once, as checks made that found nothing pending.
    if (entry) *entry = s_irq_path_entry + g_psx_irq_check.inline_none;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none + g_psx_irq_check.inline_none;
    if (checks) *checks = total_checks;
    if (eval) *eval = s_irq_path_eval;
    if (delivered) *delivered = g_irq_deliver_count;
}

extern "C" void interrupts_log_last_vblank_irqctx(const char *label)
{
    const uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
    for (uint64_t i = 1; i <= n; i++) {
        const IrqCtxRecord &r = g_irqctx_ring[(g_irqctx_seq - i) & (PSX_IRQCTX_RING_SIZE - 1)];
        if (!r.vblank_pending) continue;
        std::fprintf(stderr,
                     "vandoriel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle_entry, r.restored,
                     r.same_thread, r.reason_exit, r.pc_exit, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}
