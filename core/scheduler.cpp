// The scheduler loop and guest threads (see scheduler.h).
//
// The loop's setjmp frame is the target of every thread switch, state load, return to the lobby
// and structured fatal stop; its locals are recomputed after each return from setjmp, so none needs
// to be volatile. Guest TCBs are read and written through the CPUState accessors, as the guest
// BIOS would see them. Fatal stops write their message to psx_crash.txt and halt. Emulation thread
// only.

#include "core/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/crash_trace.h"
#include "core/data_shards.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/fiber.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/mod_hooks.h"
#include "core/overlay_hooks.h"
#include "core/parity_trace.h"
#include "core/psx_inline.h"
#include "core/traps.h"

extern "C" {
// The request handed to the loop. psx_sched_escape_to_loop fills mode, thread and resume_pc before
// its longjmp, and the loop reads mode again after each setjmp.
PsxSchedEscape g_sched_escape = {};
jmp_buf g_scheduler_jmpbuf;
uint8_t g_in_scheduler_run = 0;
// The thread left by the latest change_thread_hle switch. When the new thread's code ends, the
// loop goes back to this one and zeroes the field, so a link is used once.
uint32_t g_sched_return_tcb = 0;
uint8_t g_sched_top_level_resume = 0;
uint8_t g_return_to_lobby_req = 0;
// Says why guest code was left with pc 0: 1 for a switch to the running thread itself, 2 for a
// thread that runs again after a fiber switch. A new fiber sets it to 0 before it dispatches.
int32_t g_pc0_reason = 0;

// Both rings are indexed by a running count masked with PSX_SCHED_RING_SIZE - 1, so that size must
// be a power of two. The counts never wrap back to the start of the ring, so count minus one names
// the newest record.
ThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
uint64_t g_thread_ctx_ring_seq = 0;
SchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
uint64_t g_sched_escape_seq = 0;
}

namespace {

constexpr uint32_t kSentinel = PSX_EXCEPTION_SENTINEL;
// The word at 0x108 points to another word, which holds the current TCB, so finding the thread
// takes two reads. The word at 0x114 is the table's size in bytes, not in entries.
constexpr uint32_t kCurrentTcbPtr = 0x108u, kTcbArray = 0x110u, kTcbArraySize = 0x114u;

int s_hle_sched_default = 1;
int s_hle_sched_mode = -1; // cached answer of psx_hle_scheduler_enabled

void *s_main_fiber = nullptr;
HostThreadSlot s_host_threads[PSX_HOST_THREAD_SLOTS];
size_t s_fiber_stack_bytes = 0; // read with the first fiber

// Moves the low four bits up by two and clears bits 0 and 1, as MIPS exception entry does: 0x401
// becomes 0x404. sr_pop turns 0x404 back into 0x401, so a save followed by a restore keeps the
// interrupt enable state.
uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
uint32_t sr_pop(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }

__attribute__((noreturn)) void sched_fatal(const char *message) { trap_crash(message); }

void thread_event(uint32_t kind, CPUState *ctx, uint32_t from, uint32_t to, uint32_t value)
{
    debug_server_log_thread_event(kind, ctx, from, to, value);
}

// Kind 0 is a save and kind 1 a restore.
void ctx_ring(CPUState *ctx, uint8_t kind, uint32_t tcb, uint32_t resume)
{
    ThreadCtxRecord &r = g_thread_ctx_ring[g_thread_ctx_ring_seq & (PSX_SCHED_RING_SIZE - 1)];
    r = ThreadCtxRecord{uint32_t(g_thread_ctx_ring_seq), uint32_t(s_frame_count), kind, tcb, resume,
                        ctx->gpr[29], ctx->gpr[31], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_EPC]};
    g_thread_ctx_ring_seq++;
}

void escape_ring(CPUState *ctx, uint32_t first, uint32_t second)
{
    SchedEscapeRecord &r = g_sched_escape_ring[g_sched_escape_seq & (PSX_SCHED_RING_SIZE - 1)];
    r = SchedEscapeRecord{uint32_t(g_sched_escape_seq), uint32_t(s_frame_count), 1, first, second, 0, ctx->pc,
                          ctx->gpr[31], ctx->gpr[29]};
    g_sched_escape_seq++;
}

// The player's line of a guest thread (its control block at tcb) that would resume where no code
// can run.
void say_no_thread_code(uint32_t tcb, uint32_t resume)
{
    psx_say_stop(PSX_STOP_TRY_DISC,
                 "switched threads, and the thread at 0x%08X would resume at 0x%08X, where no code can run", tcb,
                 resume);
}

__attribute__((noreturn)) void sentinel_in_tcb(uint32_t tcb, const char *where)
{
    say_no_thread_code(tcb, kSentinel);
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  kSentinel, tcb, where);
    sched_fatal(msg);
}

// Loads the CPU from a TCB and returns the resume address without touching ctx->pc, which is left
// to the caller.
uint32_t restore_context(CPUState *ctx, uint32_t t, const char *where)
{
    // Register 0 is fixed at zero. Register 26 is skipped because it receives the resume address
    // below, and psx_save_context_to_tcb leaves its slot unwritten too.
    for (uint32_t r = 1; r < 32; r++)
        if (r != 26) ctx->gpr[r] = ctx->read_word(t + PSX_TCB_REGS + 4 * r);
    ctx->hi = ctx->read_word(t + PSX_TCB_HI);
    ctx->lo = ctx->read_word(t + PSX_TCB_LO);
    ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(t + PSX_TCB_SR));
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(t + PSX_TCB_CAUSE);
    // The Cause word just loaded dates from the time of the save, so its IP2 bit has to be brought
    // in line with the present interrupt state.
    psx_irq_refresh_cause_ip2();
    const uint32_t resume = ctx->read_word(t + PSX_TCB_RESUME);
    ctx->gpr[26] = resume;
    if (resume == kSentinel) sentinel_in_tcb(t, where);
    ctx_ring(ctx, 1, t, resume);
    thread_event(2, ctx, t, t, resume);
    return resume;
}

// Resumes the current thread from its TCB (or returns from the exception when there is none).
// The system call's result.
int resume_current(CPUState *ctx)
{
    const uint32_t p = ctx->read_word(kCurrentTcbPtr);
    const uint32_t cur = p ? ctx->read_word(p) : 0;
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    // With no current thread there is no TCB to load, so this does what a return from exception
    // does: pop SR and continue at EPC.
    if (p == 0 || cur == 0) {
        sr = sr_pop(sr);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
        return 1;
    }
    for (uint32_t r = 1; r < 32; r++) ctx->gpr[r] = ctx->read_word(cur + PSX_TCB_REGS + 4 * r);
    ctx->hi = ctx->read_word(cur + PSX_TCB_HI);
    ctx->lo = ctx->read_word(cur + PSX_TCB_LO);
    sr = sr_pop(ctx->read_word(cur + PSX_TCB_SR));
    ctx->pc = ctx->read_word(cur + PSX_TCB_RESUME);
    // Inside an exception the handler's host frames must be dropped, so control leaves by longjmp
    // and the return below is not reached. The reason has to be stored before the jump.
    if (psx_get_in_exception()) {
        g_exc_escape_reason = PSX_EXC_REASON_THREAD;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

// State that must not survive a longjmp out of nested guest execution.
void reset_after_escape()
{
    psx_snapshot_host_call_reset();
    const ModEntryHookContext empty{};
    psx_mod_entry_context_restore(&empty);
    psx_overlay_shadow_scheduler_escape();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0; // batched cycles not yet on the clock are dropped with the frames
    g_psx_cyc_batch_limit = 0;
}

// The size is settled once. With the variable unset it is 1024 KB, or 1048576 bytes; 300 gives
// 307200. Anything below 257, including text that strtol reads as 0, becomes 256 KB.
size_t fiber_stack_bytes()
{
    if (s_fiber_stack_bytes == 0) {
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        long kb = 1024;
        if (v && *v) {
            kb = std::strtol(v, nullptr, 10);
            if (kb < 257) kb = 256;
        }
        s_fiber_stack_bytes = size_t(kb) * 1024;
    }
    return s_fiber_stack_bytes;
}

// Switches threads without a second host stack: the old thread lives on in its TCB alone. A
// successful switch never returns to the caller; the returns here are for switches that do not
// happen.
int change_thread_hle(CPUState *ctx, uint32_t c, uint32_t n)
{
    thread_event(3, ctx, c, n, ctx->pc);
    if (!psx_tcb_valid(ctx, c) || !psx_tcb_valid(ctx, n)) {
        thread_event(4, ctx, c, n, ctx->pc);
        return resume_current(ctx);
    }
    if (c == n) {
        thread_event(5, ctx, c, n, ctx->pc);
        ctx->pc = 0;
        return 0;
    }
    if (psx_tcb_state(ctx, n) != PSX_TCB_IN_USE) {
        thread_event(7, ctx, c, n, ctx->pc);
        return resume_current(ctx);
    }
    if (psx_overlay_shadow_thread_switch_bail()) return 1;
    // The resume address is the return address register, so the thread continues just after its
    // call. A TCB that is not in use is left as it is.
    if (psx_tcb_state(ctx, c) == PSX_TCB_IN_USE) psx_save_context_to_tcb(ctx, c, ctx->gpr[31]);
    // This must come before the escape: the loop picks the thread to restore from the guest's
    // current TCB word, not from the thread field of the request.
    psx_sched_set_current_tcb(ctx, n);
    g_sched_return_tcb = c;
    escape_ring(ctx, c, n);
    thread_event(8, ctx, c, n, ctx->pc);
    if (parity_trace_is_armed())
        parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], n, traps_parity_rw, ctx);
    psx_sched_escape_to_loop(PSX_SCHED_SWITCH, n, 0);
}

// Switches threads by giving each its own host stack. The call stays suspended inside
// psx_fiber_switch and returns to its caller once another fiber switches back.
int change_thread_fiber(CPUState *ctx, uint32_t c, uint32_t n)
{
    ds_note_thread_switch();
    thread_event(3, ctx, c, n, ctx->pc);
    if (!psx_tcb_valid(ctx, c) || !psx_tcb_valid(ctx, n)) {
        thread_event(4, ctx, c, n, ctx->pc);
        return resume_current(ctx);
    }
    if (c == n) {
        thread_event(5, ctx, c, n, ctx->pc);
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    if (psx_overlay_shadow_thread_switch_bail()) return 1;
    // The host thread has to become a fiber before it can switch to one. This happens at the first
    // switch that gets this far.
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) sched_fatal("psx_fiber_convert_thread failed");
    }
    void *running = psx_fiber_current();
    HostThreadSlot *h = psx_find_host_thread(c);
    if (!h) h = psx_alloc_host_thread();
    h->tcb = c;
    h->fiber = running;
    h->ctx = ctx;
    h->in_use = 1;
    // The main fiber was converted, not created, so it is marked as not owned and the
    // psx_fiber_destroy below passes it over.
    h->owns_fiber = running != s_main_fiber;
    h->stale = 0;
    // Records whether this call wrote c's TCB, since only then is there a matching context to
    // reload when the fiber runs again.
    bool saved = false;
    const uint32_t c_state = psx_tcb_state(ctx, c);
    if (c_state == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(ctx, c, ctx->gpr[31]);
        saved = true;
    } else {
        // A freed TCB may be reused for a new thread. Marking the slot stale makes the next switch
        // to this address start a new fiber instead of continuing the old stack.
        if (c_state == PSX_TCB_FREE) h->stale = 1;
        thread_event(6, ctx, c, n, ctx->pc);
    }
    // The current TCB word has not been changed yet, so resume_current reloads the calling thread.
    // If it was saved above, it goes on at its return address.
    if (psx_tcb_state(ctx, n) != PSX_TCB_IN_USE) {
        thread_event(7, ctx, c, n, ctx->pc);
        return resume_current(ctx);
    }
    HostThreadSlot *s = psx_find_host_thread(n);
    // A fiber that can be continued is reused; otherwise one is made that starts in
    // psx_thread_fiber_entry. A stale fiber is destroyed first, unless it is the one running,
    // whose stack is in use.
    if (!s || !s->fiber || s->stale) {
        if (!s) {
            s = psx_alloc_host_thread();
        } else if (s->stale && s->owns_fiber && s->fiber && s->fiber != running) {
            psx_fiber_destroy(s->fiber);
        }
        s->tcb = n;
        s->ctx = ctx;
        s->return_fiber = nullptr;
        s->return_tcb = 0;
        s->owns_fiber = 1;
        s->stale = 0;
        s->fiber = psx_fiber_create(fiber_stack_bytes(), psx_thread_fiber_entry, s);
        if (!s->fiber) sched_fatal("psx_fiber_create failed for BIOS thread");
    }
    // Renewed at every switch, so a thread whose code ends goes back to whichever thread switched
    // to it last.
    s->return_fiber = h->fiber;
    s->return_tcb = c;
    psx_sched_set_current_tcb(ctx, n);
    psx_restore_context_from_tcb(ctx, n);
    thread_event(8, ctx, c, n, ctx->pc);
    psx_fiber_switch(s->fiber);

    // This thread runs again.
    if (saved && psx_tcb_valid(ctx, c)) {
        psx_sched_set_current_tcb(ctx, c);
        psx_restore_context_from_tcb(ctx, c);
    }
    // A longjmp must land on the stack that called setjmp. An exception exit left pending for this
    // fiber is therefore carried out here, now that its stack is active, and cleared first because
    // the jump does not return.
    if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
        const int value = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        psx_overlay_shadow_escape(g_exc_setjmp_epoch);
        longjmp(exception_jmpbuf, value);
    }
    thread_event(9, ctx, c, n, ctx->pc);
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

} // namespace

// Runs guest threads until a leave or lobby request arrives, or until dispatched code ends with no
// thread to go back to and no recovery address.
extern "C" void psx_scheduler_run(CPUState *ctx)
{
    g_in_scheduler_run = 1;
    // A mode left over from an earlier run, such as PSX_SCHED_LEAVE, would otherwise end this one
    // at once.
    g_sched_escape.mode = PSX_SCHED_RUN;
    for (;;) {
        if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();
        uint32_t target;
        const int32_t mode = g_sched_escape.mode;
        if (mode == PSX_SCHED_LEAVE || mode == PSX_SCHED_LOBBY) {
            g_in_scheduler_run = 0;
            return;
        }
        if (mode == PSX_SCHED_FATAL) {
            g_in_scheduler_run = 0;
            sched_fatal("scheduler: structured FATAL escape");
        }
        // Resuming at an address keeps the registers as they stand in ctx and reads no TCB. With a
        // resume_pc of 0 the request falls through to the current thread's TCB.
        if (mode == PSX_SCHED_RESUME && g_sched_escape.resume_pc != 0) {
            target = g_sched_escape.resume_pc;
            ctx->pc = target;
            g_sched_escape.mode = PSX_SCHED_RUN;
            psx_irq_arm_compiled_resume_pc(target);
        } else {
            const uint32_t tcb = psx_sched_current_tcb(ctx);
            if (psx_tcb_valid(ctx, tcb)) {
                target = restore_context(ctx, tcb, "restore_context_from_tcb");
                if (!psx_is_dispatchable(target)) {
                    say_no_thread_code(tcb, target);
                    char msg[112];
                    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb,
                                  target);
                    g_in_scheduler_run = 0;
                    sched_fatal(msg);
                }
            } else {
                // Without a valid current TCB, for example while the table pointer is still 0,
                // execution starts from the pc already in ctx.
                target = ctx->pc;
            }
            ctx->pc = target;
            g_sched_escape.mode = PSX_SCHED_RUN;
        }
        psx_dispatch(ctx, target);

        // The thread's code has ended with nothing pending.
        const uint32_t back = g_sched_return_tcb;
        const uint32_t cur = psx_sched_current_tcb(ctx);
        // If A switched to B and B's code ends, back is A and cur is B: A becomes current and the
        // next pass restores it from its TCB. The comparison keeps a thread from being restarted
        // as its own successor.
        if (psx_tcb_valid(ctx, back) && back != cur) {
            psx_sched_set_current_tcb(ctx, back);
            g_sched_return_tcb = 0;
            g_sched_escape.mode = PSX_SCHED_SWITCH;
            escape_ring(ctx, back, cur);
            continue;
        }
        uint32_t recover = 0;
        // The host may supply an address to go on from. Zero is refused, as the resume branch
        // above would not accept it.
        if (g_psx_host_hooks.netplay_recover_null_pc && g_psx_host_hooks.netplay_recover_null_pc(ctx, &recover) &&
            recover != 0) {
            g_sched_escape.resume_pc = recover;
            g_sched_escape.mode = PSX_SCHED_RESUME;
            continue;
        }
        g_sched_escape.mode = PSX_SCHED_LEAVE;
        g_in_scheduler_run = 0;
        return;
    }
}

// Does not return. The request is stored before the jump, since the loop decides what to do from
// it alone.
extern "C" void psx_sched_escape_to_loop(int32_t mode, uint32_t thread, uint32_t resume_pc)
{
    if (!g_in_scheduler_run) {
        // A switch with no loop to take it (guest code run outside psx_scheduler_run): jumping to
        // a stale buffer would wreck the host stack, so stop with a report instead.
        char msg[96];
        std::snprintf(msg, sizeof msg, "scheduler: escape (mode %d) with no scheduler loop running", int(mode));
        sched_fatal(msg);
    }
    g_sched_escape = PsxSchedEscape{mode, thread, resume_pc};
    longjmp(g_scheduler_jmpbuf, 1);
}

// Continues at an address after a state load, with the registers already in ctx. The address is
// checked before anything changes, and the top-level flag stays set until
// psx_scheduler_top_level_resume_clear.
extern "C" void psx_scheduler_resume_at(uint32_t address)
{
    if (!psx_is_dispatchable(address)) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", address);
        sched_fatal(msg);
    }
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(address);
    psx_sched_escape_to_loop(PSX_SCHED_RESUME, 0, address);
}

extern "C" int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
extern "C" void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

// Rules out just the two values that can never be code, 0 and the sentinel; it does not look the
// address up.
extern "C" int psx_is_dispatchable(uint32_t address) { return address != 0 && address != kSentinel; }

// Has no effect once psx_hle_scheduler_enabled has cached its answer, so it must be called before
// the first query.
extern "C" void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag ? 1 : 0; }

extern "C" int psx_hle_scheduler_enabled(void)
{
    if (s_hle_sched_mode < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        // A non-empty variable overrides the default and its first character decides: "0" turns
        // the mode off, "1" or any other text turns it on.
        s_hle_sched_mode = (v && *v) ? (v[0] != '0') : s_hle_sched_default;
    }
    return s_hle_sched_mode;
}

extern "C" uint32_t psx_sched_current_tcb(CPUState *ctx)
{
    const uint32_t p = ctx->read_word(kCurrentTcbPtr);
    return p ? ctx->read_word(p) : 0;
}

// Does nothing while the guest's pointer at 0x108 is 0.
extern "C" void psx_sched_set_current_tcb(CPUState *ctx, uint32_t tcb)
{
    const uint32_t p = ctx->read_word(kCurrentTcbPtr);
    if (p) ctx->write_word(p, tcb);
}

extern "C" int psx_tcb_valid(CPUState *ctx, uint32_t tcb)
{
    const uint32_t array = ctx->read_word(kTcbArray);
    const uint32_t size = ctx->read_word(kTcbArraySize);
    // Unsigned subtraction lets one comparison check both ends: an address 4 below the array gives
    // 0xFFFFFFFC, which is not below size. The remainder test then rejects addresses inside an
    // entry.
    const uint32_t off = tcb - array;
    return array != 0 && size != 0 && off < size && off % PSX_TCB_BYTES == 0;
}

extern "C" uint32_t psx_tcb_state(CPUState *ctx, uint32_t tcb)
{
    return psx_tcb_valid(ctx, tcb) ? ctx->read_word(tcb + PSX_TCB_STATUS) : 0;
}

// Writes the CPU to a TCB in the form restore_context expects, with SR pushed so that its pop
// restores the live value. The sentinel is checked before the first write, so a fatal stop leaves
// the TCB untouched.
extern "C" void psx_save_context_to_tcb(CPUState *ctx, uint32_t t, uint32_t resume)
{
    if (resume == kSentinel) sentinel_in_tcb(t, "save_context_to_tcb");
    for (uint32_t r = 1; r < 32; r++)
        if (r != 26) ctx->write_word(t + PSX_TCB_REGS + 4 * r, ctx->gpr[r]);
    ctx->write_word(t + PSX_TCB_RESUME, resume);
    ctx->write_word(t + PSX_TCB_HI, ctx->hi);
    ctx->write_word(t + PSX_TCB_LO, ctx->lo);
    ctx->write_word(t + PSX_TCB_SR, sr_push(ctx->cop0[PSX_COP0_SR]));
    ctx->write_word(t + PSX_TCB_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    ctx_ring(ctx, 0, t, resume);
    thread_event(1, ctx, t, t, resume);
}

extern "C" void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume)
{
    psx_save_context_to_tcb(ctx, tcb, resume);
}

extern "C" uint32_t psx_restore_context_from_tcb(CPUState *ctx, uint32_t tcb)
{
    return restore_context(ctx, tcb, "restore_context_from_tcb");
}

// The new thread's TCB is taken from register 5, the second argument. During an exception no
// switch is made; the thread that the guest's current TCB word names is resumed instead.
extern "C" int psx_sched_change_thread(CPUState *ctx)
{
    const uint32_t c = psx_sched_current_tcb(ctx);
    const uint32_t n = ctx->gpr[5];
    const bool in_exc = psx_get_in_exception() != 0;
    thread_event(in_exc ? 24 : 20, ctx, c, n, ctx->pc);
    if (in_exc) return resume_current(ctx);
    return psx_hle_scheduler_enabled() ? change_thread_hle(ctx, c, n) : change_thread_fiber(ctx, c, n);
}

extern "C" HostThreadSlot *psx_find_host_thread(uint32_t tcb)
{
    for (HostThreadSlot &s : s_host_threads)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// Stops the program when the table is full, so callers use the result without a null check. The
// slot is cleared, so its fiber starts out null.
extern "C" HostThreadSlot *psx_alloc_host_thread(void)
{
    for (HostThreadSlot &s : s_host_threads) {
        if (s.in_use) continue;
        s = HostThreadSlot{};
        s.in_use = 1;
        return &s;
    }
    sched_fatal("BIOS thread fiber table full");
}

// First function on a new thread's stack. It must end by switching to another fiber, never by
// returning.
extern "C" void psx_thread_fiber_entry(void *param)
{
    HostThreadSlot *s = static_cast<HostThreadSlot *>(param);
    CPUState *ctx = s->ctx;
    thread_event(10, ctx, s->tcb, s->tcb, ctx->pc);
    psx_sched_set_current_tcb(ctx, s->tcb);
    const uint32_t r = restore_context(ctx, s->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    if (r) psx_dispatch(ctx, r);
    thread_event(psx_get_in_exception() ? 26 : 13, ctx, s->tcb, s->return_tcb, ctx->pc);
    thread_event(11, ctx, s->tcb, s->return_tcb, ctx->pc);
    // Set before the switch because this stack is finished: the next switch to the same TCB then
    // builds a new fiber.
    s->stale = 1;
    if (s->return_fiber) {
        if (psx_tcb_valid(ctx, s->return_tcb)) {
            psx_sched_set_current_tcb(ctx, s->return_tcb);
            psx_restore_context_from_tcb(ctx, s->return_tcb);
        }
        thread_event(12, ctx, s->tcb, s->return_tcb, ctx->pc);
        psx_fiber_switch(s->return_fiber);
    }
    sched_fatal("BIOS thread fiber returned with no scheduler target");
}

// Memory reader handed to parity_trace_record, which passes the CPU state as an untyped pointer.
extern "C" uint32_t traps_parity_rw(void *ctx, uint32_t address)
{
    return static_cast<CPUState *>(ctx)->read_word(address);
}

extern "C" void psx_request_return_to_lobby(void)
{
    // Set before the escape, which does not return. With no loop running, the flag alone carries
    // the request until someone polls it.
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) psx_sched_escape_to_loop(PSX_SCHED_LOBBY, 0, 0);
}

extern "C" int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
extern "C" void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }
