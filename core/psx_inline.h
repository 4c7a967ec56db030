/* Shared inline helpers of translated code, and the globals they and the translated functions use.
 *
 * Translated code charges the guest clock for almost every instruction and loads RAM words on
 * nearly every other line, so these helpers must inline into each translated compilation unit.
 * This header holds the one definition of each hot helper as a static inline function named
 * psx_inline_*; the runtime's exported functions of the plain names (psx_cyc_charge in
 * core/clock.cpp, psx_cyc_load_word in core/timing.cpp, ...) are thin wrappers around them, so a
 * unit copy and the core helper cannot drift apart.
 *
 * A translated unit (or a shard) that wants its private copies under the plain names defines
 * PSX_UNIT_HELPER_COPIES before including this header: the plain names then map to the inline
 * bodies and the runtime's exported prototypes are left out.
 *
 * Everything here runs on the emulation thread; the globals are plain data without locks.
 * C99 and C++ alike; every symbol has C linkage. */
#ifndef VANDORIEL_CORE_PSX_INLINE_H
#define VANDORIEL_CORE_PSX_INLINE_H

#include <stdint.h>
#include <string.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hot helpers are forced inline where the compiler allows it: a translated function holds
 * thousands of instruction steps, and past the compiler's inlining budget a step would become a
 * call (tcc inlines nothing and takes plain static functions). */
#if defined(__GNUC__) && !defined(__TINYC__)
#define PSX_HOT static inline __attribute__((always_inline))
#else
#define PSX_HOT static inline
#endif

/* The rare cases of the hot helpers (a scaled clock, replay, one-cycle stepping, a batch that would
 * overflow) are one out-of-line copy in each translated unit, so that the many sites of a hot
 * helper do not each carry them; everywhere else they inline as usual. */
#if defined(PSX_UNIT_HELPER_COPIES) && defined(__GNUC__) && !defined(__TINYC__)
#define PSX_COLD static __attribute__((noinline, cold, unused))
#else
#define PSX_COLD static inline
#endif

/* ---- Globals of the translated-code contract (core/psx_inline.cpp; the last-function and
 *      last-store records in debug/trace_rings.cpp and debug/event_ring.cpp) ------------------- */

extern int32_t g_psx_cyc_bb_defer;     /* translated functions active on the native stack */
extern uint32_t g_psx_last_fn_entry;   /* name address of the function entered last */
extern uint32_t g_debug_last_store_pc; /* guest address of the last store instruction */
extern int32_t g_psx_precise_slice;    /* non-zero: title blocks offer themselves to the slice runner */
extern int32_t g_psx_cps_mode;         /* set by the static initialiser of a compiled-in image */

/* ---- Guest clock (defined in core/clock.cpp) -------------------------------------------------- */

extern uint64_t psx_cycle_count;        /* the guest clock, in CPU cycles */
extern uint64_t psx_next_service_cycle; /* clock value at which devices are next serviced; 0 = at once */
extern uint32_t g_psx_cyc_batch;        /* charged cycles not yet added to the clock */
extern uint32_t g_psx_cyc_batch_limit;  /* batch size at which the open batch is flushed */
extern int psx_in_device_service;       /* a device service is running */
extern int g_event_step_conservative;   /* one-cycle device stepping */

void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(uint32_t n);

/* ---- Guest cycle scale (defined in core/cycle_scale.cpp) ------------------------------------- */

extern uint32_t g_psx_gcs_recip_q16; /* 0x10000 / effective scale, Q16; 0x10000 = scale 1 */
extern uint32_t g_psx_gcs_frac;      /* carried fraction of scaled charges (16 bits) */

/* ---- Flags of the lock-step verifier and data shards (overlay/lockstep.cpp, core/data_shards.cpp) */

extern int g_ls_mode;          /* 0 off, 1 record, 2 replay */
extern int g_ls_replay_active; /* load/store replay of a shadow run */
extern int g_ds_recording;     /* data-shard read recording */

/* ---- Memory (defined in core/memory.cpp) and load timing (core/timing.cpp) -------------------- */

extern uint8_t *g_psx_ram;      /* main RAM (8 MiB buffer) */
extern uint32_t g_psx_ram_size; /* 0x200000 or 0x800000 */
extern uint32_t g_psx_ram_mask; /* 0x1FFFFF or 0x7FFFFF */
extern int g_psx_load_delay;    /* load-delay timing switch, -1 until read */

int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);

/* ---- Hooks translated code calls ----------------------------------------------------------------
 * Declared here too, so that a translated unit or a shard needs this header alone. Each is defined
 * by the module named; the declarations agree with that module's own header. */

/* CPU timing model (core/timing.cpp). */
extern int g_psx_icache_active;         /* -1 undecided, 0 off, 1 on */
extern uint32_t g_psx_icache_tv[1024];  /* tag-valid word per cache slot */
void psx_icache_fetch(CPUState *cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState *cpu, uint32_t pc);
uint32_t psx_cyc_load_byte(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState *cpu, uint32_t addr);
uint32_t psx_mult_latency_s(uint32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_muldiv_set(CPUState *cpu, uint32_t latency);
void psx_muldiv_stall(CPUState *cpu);
void psx_gte_stall(CPUState *cpu);
void psx_gte_read(CPUState *cpu, uint32_t rt);

/* GTE (core/gte.cpp, core/gte_enhance.cpp). */
void gte_execute(CPUState *state, uint32_t command);
uint32_t gte_read_data(const CPUState *state, uint32_t reg);
uint32_t gte_read_ctrl(const CPUState *state, uint32_t reg);
void gte_write_data(CPUState *state, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState *state, uint32_t reg, uint32_t value);
void gte_precision_store_word(uint32_t address, uint32_t reg);

/* PGXP's CPU tracking (core/pgxp): the hooks do nothing while PGXP is not active, so callers test
 * g_pgxp_active first and an instruction costs no call while it is off. */
extern int g_pgxp_active;
void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);

/* Interrupt delivery (core/interrupts.cpp). */
void psx_check_interrupts_at(CPUState *ctx, uint32_t address);
void psx_rfe_mark_escape(void);
void psx_restore_state_escape(void);

/* What the common case of the interrupt check reads and counts, kept here so that translated code
 * can run that case inline (psx_inline_check_interrupts_at). Defined with the machine
 * (core/psx_inline.cpp) and written by the interrupt check (core/interrupts.cpp), where the
 * fields go by their own names. The first four bytes are all 0
 * exactly when no handler runs, no thread switch waits, the idle-loop skip is known to be off and
 * no exit waits, so one word read tells whether the check may take its common case. */
typedef struct PsxIrqCheckState {
    uint8_t in_exception;         /* a delivered handler is running */
    uint8_t defer_switch_pending; /* a thread switch waits for the next safe check */
    int8_t idle_skip;             /* idle-loop skip switch: -1 until the first check reads it */
    uint8_t exit_wanted;          /* a termination request waits for the next check, whatever the
                                   * guest runs (set once, by the soft exit's keeper thread) */
    uint32_t fast_maintenance;    /* checks that took a fast path; host polls every 16,384th */
    uint64_t path_entry;          /* checks the full check made */
    uint64_t path_fast_sr;        /* ... that found a line pending while SR masks it */
    uint64_t path_fast_none;      /* ... that found nothing pending */
    uint64_t inline_none;         /* checks translated code made in the common case itself (each
                                   * also a check made that found nothing pending, as reported) */
} PsxIrqCheckState;
extern PsxIrqCheckState g_psx_irq_check;
/* 1 while a delivered handler runs (g_psx_irq_check.in_exception). */
int psx_get_in_exception(void);
extern uint32_t i_stat;                /* I_STAT (core/io_window.cpp) */
extern uint32_t i_mask;                /* I_MASK */
extern int g_psx_guest_time_frozen;    /* a freeze or uncharged window is open (core/clock.cpp) */
extern int32_t g_ls_suppress_record;   /* lock-step recording suppressed while positive */
#define PSX_IRQ_MAINTENANCE_MASK 0x3FFFu

/* Traps (core/traps.cpp). psx_syscall: 0 = answered, go on after the SYSCALL; 1 = pc says where. */
int psx_syscall(CPUState *ctx);
void psx_cop_unusable(CPUState *ctx, uint32_t word, int in_slot);
void psx_address_error(CPUState *ctx, uint32_t address, uint32_t code, int in_slot);
__attribute__((noreturn)) void psx_break(CPUState *ctx, uint32_t code, uint32_t address);
__attribute__((noreturn)) void psx_arith_overflow(CPUState *ctx);
__attribute__((noreturn)) void psx_unaligned_access(CPUState *ctx, uint32_t address, uint32_t pc);
void psx_unknown_dispatch(CPUState *ctx, uint32_t target, uint32_t key);

/* Precise slices (overlay/slices.cpp): 1 when the slice runner executed the block. */
int psx_slice_block_impl(CPUState *ctx, uint32_t block, uint32_t insn_count, int force);

/* The title image's text query (core/dispatch.cpp). */
int psx_game_text_native_ok(uint32_t address);

/* ---- Clock charges ---------------------------------------------------------------------------- */

/* Services the devices when the clock has reached the service point (a point of 0 is always
 * reached). */
PSX_HOT void psx_inline_service_if_due(void)
{
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

/* Adds n cycles to the clock: through the one-cycle path under replay or conservative stepping,
 * else directly, servicing the devices when due. */
PSX_HOT void psx_inline_clock_add(uint32_t n)
{
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles_slow(n);
    } else {
        psx_cycle_count += n;
        psx_inline_service_if_due();
    }
}

/* Unscaled charge: folds the open batch in first, so the clock never runs behind a batch. */
static inline void psx_inline_advance_cycles(uint32_t n)
{
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if ((uint32_t)(n + b) < n) {
            psx_cycle_count += b;
            psx_inline_service_if_due();
        } else {
            n += b;
        }
    }
    psx_inline_clock_add(n);
}

/* Cycles scaled by the guest cycle scale: times the Q16 reciprocal plus the carried fraction; the
 * low 16 bits carry over to the next scaled amount. */
static inline uint32_t psx_inline_scale_cycles(uint32_t n)
{
    const uint32_t r = g_psx_gcs_recip_q16;
    if (r == 0x10000u) return n;
    const uint64_t t = (uint64_t)n * r + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
    return (uint32_t)(t >> 16);
}

/* Charge scaled by the guest cycle scale (a scaled amount of 0 charges nothing). */
static inline void psx_inline_cpu_charge(uint32_t n)
{
    n = psx_inline_scale_cycles(n);
    if (n) psx_inline_advance_cycles(n);
}

/* Adds the open batch to the clock. */
PSX_HOT void psx_inline_cyc_batch_flush(void)
{
    const uint32_t b = g_psx_cyc_batch;
    if (!b) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_inline_clock_add(b);
}

/* The batched charge of translated code. Outside translated code a batch stays below the distance
 * to the service point (at most 64 cycles), so a device is never serviced late by more than that;
 * inside translated code (g_psx_cyc_bb_defer > 0) it grows until the next block end flushes it.
 * psx_inline_cyc_charge below is the same rule with its common case first. */
PSX_COLD void psx_inline_cyc_charge_general(uint32_t n)
{
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_inline_cpu_charge(n);
        return;
    }
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_inline_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    const uint32_t b = g_psx_cyc_batch;
    const uint32_t s = b + n;
    if (s < b) { /* the 32-bit batch would overflow: flush it first */
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += b;
        psx_inline_service_if_due();
        psx_cycle_count += n;
        psx_inline_service_if_due();
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b) {
        if (s < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = s;
        } else {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += s;
            psx_inline_service_if_due();
        }
        return;
    }
    uint32_t limit = 1;
    if (psx_next_service_cycle > psx_cycle_count) {
        const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
        limit = ahead < 64u ? (uint32_t)ahead : 64u;
    }
    if (n < limit) {
        g_psx_cyc_batch = n;
        g_psx_cyc_batch_limit = limit;
    } else {
        psx_cycle_count += n;
        psx_inline_service_if_due();
    }
}

/* The charge every instruction step makes: inside translated code, unscaled, with no replay, no
 * one-cycle stepping and no device service running, it only grows the batch; every other case
 * (and a batch that would overflow) is the general rule above. */
PSX_HOT void psx_inline_cyc_charge(uint32_t n)
{
    if (g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == 0x10000u &&
        !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service)) {
        const uint32_t s = g_psx_cyc_batch + n;
        if (s >= n) {
            g_psx_cyc_batch = s;
            return;
        }
    }
    psx_inline_cyc_charge_general(n);
}

/* Drops the load credit of every register whose bit is set in mask (bit 0, r0, excluded). */
#if defined(__GNUC__) && !defined(__TINYC__)
#define PSX_INLINE_CLEAR_ABSORB(cpu, mask)                                                       \
    do {                                                                                         \
        uint32_t m_ = (mask) & ~1u;                                                              \
        while (m_) {                                                                             \
            (cpu)->absorb[__builtin_ctz(m_)] = 0;                                                \
            m_ &= m_ - 1;                                                                        \
        }                                                                                        \
    } while (0)
#else
#define PSX_INLINE_CLEAR_ABSORB(cpu, mask)                                                       \
    do {                                                                                         \
        uint32_t m_ = (mask) >> 1;                                                               \
        unsigned r_ = 1;                                                                         \
        for (; m_; m_ >>= 1, r_++)                                                               \
            if (m_ & 1u) (cpu)->absorb[r_] = 0;                                                  \
    } while (0)
#endif

/* The case of translated code above: inside translated code, unscaled, with no replay, no one-cycle
 * stepping and no device service running. There every cycle a block holds reaches the clock as it
 * is, so the time at a point of a block is the clock, the open batch and the cycles the block holds
 * (psx_inline_muldiv_set_held and psx_inline_muldiv_wait_held below). */
PSX_HOT int psx_inline_cyc_simple(void)
{
    return g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == 0x10000u &&
           !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service);
}

/* Every charge made since the last block end, then the open batch, added to the clock: the same as
 * psx_inline_cyc_charge (pend) (when pend is not 0) followed by psx_inline_cyc_batch_flush, with
 * the case of translated code (psx_inline_cyc_simple) as one addition. */
PSX_COLD void psx_inline_charge_and_flush_other(uint32_t pend)
{
    if (pend) psx_inline_cyc_charge_general(pend);
    psx_inline_cyc_batch_flush();
}

PSX_HOT void psx_inline_charge_and_flush(uint32_t pend)
{
    if (psx_inline_cyc_simple()) {
        const uint32_t s = g_psx_cyc_batch + pend;
        if (s >= pend) {
            if (s) {
                g_psx_cyc_batch = 0;
                g_psx_cyc_batch_limit = 0;
                psx_cycle_count += s;
                if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now(); /* none running */
            }
            return;
        }
    }
    psx_inline_charge_and_flush_other(pend);
}

/* The same when it is nothing but the addition to the clock (the case of translated code, and no
 * device service due by the new time): then it is made and the answer is 1; otherwise nothing is
 * done and the answer is 0, and the caller makes the full psx_inline_charge_and_flush. A block end
 * that takes this case has run no code of the runtime's. The _simple form is for a caller that
 * knows psx_inline_cyc_simple holds. */
PSX_HOT int psx_inline_charge_and_flush_quiet_simple(uint32_t pend)
{
    const uint32_t s = g_psx_cyc_batch + pend;
    if (s < pend) return 0;
    if (s) {
        if (psx_cycle_count + s >= psx_next_service_cycle) return 0;
        g_psx_cyc_batch = 0;
        psx_cycle_count += s;
    }
    /* (The limit means nothing while the batch is empty; cleared in both cases, so that past a quiet
     * flush the batch and its limit are always both 0.) */
    g_psx_cyc_batch_limit = 0;
    return 1;
}

/* The same after a quiet flush with only translated code run since, in the case of translated code:
 * the batch and its limit are 0 already, so the flush is the addition alone. */
PSX_HOT int psx_inline_charge_and_flush_quiet_again(uint32_t pend)
{
    if (pend) {
        if (psx_cycle_count + pend >= psx_next_service_cycle) return 0;
        psx_cycle_count += pend;
    }
    return 1;
}

PSX_HOT int psx_inline_charge_and_flush_quiet(uint32_t pend)
{
    return psx_inline_cyc_simple() && psx_inline_charge_and_flush_quiet_simple(pend);
}

/* ---- Interrupt check -------------------------------------------------------------------------- */

/* The last part of the interrupt check's common case (psx_inline_irq_check_fast, below), and all of
 * it for a check that follows one which took it, with nothing but translated code run in between:
 * what the common case tests first (the handler, thread-switch and idle-skip gate, frozen time,
 * I_STAT AND I_MASK, SR AND CAUSE, the lock-step suppression) changes only when the runtime's code
 * runs or the guest moves to COP0 or returns from an exception, so only the count and the host-poll
 * period remain (an exit that another thread asks for meanwhile is seen by the full check that the
 * period brings). 1 when the check is made; 0 when the host polls are due, and the caller makes the
 * full check. */
PSX_HOT int psx_inline_irq_check_again(void)
{
    const uint32_t ticks = g_psx_irq_check.fast_maintenance + 1u;
    if ((ticks & PSX_IRQ_MAINTENANCE_MASK) == 0) return 0;
    g_psx_irq_check.inline_none++;
    g_psx_irq_check.fast_maintenance = ticks;
    return 1;
}

/* The common case of psx_check_interrupts_at, inline: guest time running, no handler running, no
 * thread switch waiting, the idle-loop skip off, no exit waiting, nothing pending in I_STAT AND I_MASK, no software
 * interrupt requested and enabled, no lock-step suppression to release and no host poll due. That
 * case only counts itself (as the check does), and the answer is 1; in every other case nothing is
 * done and the answer is 0: the caller makes the full check (translated code first writes back the
 * guest registers it holds, since the full check may run the guest's exception handler). */
PSX_HOT int psx_inline_irq_check_fast(const CPUState *ctx)
{
    uint32_t gate;
    memcpy(&gate, &g_psx_irq_check, sizeof gate);
    if ((gate | (uint32_t)g_psx_guest_time_frozen | (i_stat & i_mask & 0x7FFu) |
         (ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) | (uint32_t)(g_ls_suppress_record > 0)) != 0)
        return 0;
    return psx_inline_irq_check_again();
}

/* The check inside a delivered handler that runs with interrupts disabled (SR IEc clear), with no
 * thread switch waiting, the idle-loop skip known to be off, no exit waiting, guest time running, the batch
 * flushed and no lock-step suppression to release: there the full check only counts itself as
 * made (path_entry), whatever is pending, and the answer is 1; in every other case nothing is
 * done and the answer is 0. Unlike the common case it tells nothing of the next check, which
 * makes its own test again. */
PSX_HOT int psx_inline_irq_check_in_handler(const CPUState *ctx)
{
    uint32_t gate;
    memcpy(&gate, &g_psx_irq_check, sizeof gate);
    if (gate != 1u || ((uint32_t)g_psx_guest_time_frozen | g_psx_cyc_batch) != 0 || (ctx->cop0[PSX_COP0_SR] & 1u) ||
        g_ls_suppress_record > 0)
        return 0;
    g_psx_irq_check.path_entry++;
    return 1;
}

/* psx_check_interrupts_at with its common case, and its case inside a handler with interrupts
 * disabled, inline. Block ends call it right after flushing the batch, which is the check's own
 * first step. */
PSX_HOT void psx_inline_check_interrupts_at(CPUState *ctx, uint32_t next)
{
    if (!psx_inline_irq_check_fast(ctx) && !psx_inline_irq_check_in_handler(ctx)) psx_check_interrupts_at(ctx, next);
}

/* ---- Multiply and divide timing --------------------------------------------------------------- */

/* Cycles until a MULT/MULTU result is ready, by the magnitude of the rs operand: 7 below 2^11, 10
 * below 2^20, else 14 (signed operands by their magnitude, a negative one complemented). */
static inline uint32_t psx_inline_mult_latency(uint32_t op)
{
    return op >= 0x100000u ? 14u : (op >= 0x800u ? 10u : 7u);
}

static inline uint32_t psx_inline_mult_latency_s(uint32_t rs)
{
    return psx_inline_mult_latency(rs ^ (uint32_t)((int32_t)rs >> 31));
}

static inline uint32_t psx_inline_mult_latency_u(uint32_t rs) { return psx_inline_mult_latency(rs); }

/* A multiply or divide issues: its result is ready latency (scaled) cycles from now. */
PSX_HOT void psx_inline_muldiv_set(CPUState *cpu, uint32_t latency)
{
    psx_inline_cyc_batch_flush();
    cpu->muldiv_ready_cycle = psx_cycle_count + psx_inline_scale_cycles(latency);
}

/* MFHI/MFLO: wait until the result is ready. A result one cycle away arrives while the move issues
 * (no stall); a longer wait spends the given credit (that of the register the step charges
 * against), and the credit left is the answer. */
PSX_HOT uint32_t psx_inline_muldiv_stall_credit(CPUState *cpu, uint32_t credit)
{
    psx_inline_cyc_batch_flush();
    if (psx_cycle_count >= cpu->muldiv_ready_cycle) return credit;
    const uint64_t d = cpu->muldiv_ready_cycle - psx_cycle_count;
    if (d == 1) {
        cpu->muldiv_ready_cycle = psx_cycle_count;
        return credit;
    }
    const uint32_t left = d >= credit ? 0u : (uint32_t)(credit - d);
    psx_inline_advance_cycles((uint32_t)d);
    return left;
}

/* The same two in translated code when psx_inline_cyc_simple holds, with the cycles the block holds
 * (pend) left where they are: the time is the clock, the open batch and pend. The wait, made with
 * no credit held, is the answer, for the block to hold as well. */
PSX_HOT void psx_inline_muldiv_set_held(CPUState *cpu, uint32_t pend, uint32_t latency)
{
    cpu->muldiv_ready_cycle = psx_cycle_count + g_psx_cyc_batch + pend + latency;
}

PSX_HOT uint32_t psx_inline_muldiv_wait_held(CPUState *cpu, uint32_t pend)
{
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch + pend;
    if (now >= cpu->muldiv_ready_cycle) return 0;
    const uint64_t d = cpu->muldiv_ready_cycle - now;
    if (d == 1) {
        cpu->muldiv_ready_cycle = now;
        return 0;
    }
    return (uint32_t)d;
}

/* The same on the credit of absorb_which in the CPU state. */
static inline void psx_inline_muldiv_stall(CPUState *cpu)
{
    uint8_t *credit = &cpu->absorb[cpu->absorb_which];
    *credit = (uint8_t)psx_inline_muldiv_stall_credit(cpu, *credit);
}

/* ---- Instruction step ------------------------------------------------------------------------- */

/* The per-instruction step: spend the credit a pending load left (or charge the issue cycle),
 * drop the credit of every register the instruction names, and commit the load in flight. */
PSX_HOT void psx_inline_cyc_step(CPUState *cpu, uint32_t mask)
{
    const uint8_t w = cpu->absorb_which;
    if (cpu->absorb[w])
        cpu->absorb[w]--;
    else
        psx_inline_cyc_charge(1);
    PSX_INLINE_CLEAR_ABSORB(cpu, mask);
    const uint8_t r = cpu->load_which;
    cpu->absorb[r] = (uint8_t)cpu->load_absorb;
    cpu->absorb_fudge = r;
    cpu->absorb_which = (uint8_t)(cpu->absorb_which | (r & 31u));
    cpu->load_which = 32;
}

/* The same step where the emitter knows part of its outcome. After any step no load is in flight
 * (load_which is 32) until the next load. The first step after that commits slot 32, so the settle
 * form writes what that commit writes; from the step after it on, the commit changes nothing and
 * the quiet form leaves it out. Both spend the credit like psx_inline_cyc_step but hand the issue
 * cycle back (1, or 0 when a credit was spent) instead of charging it: translated code adds these
 * up and charges the sum before anything that reads or advances the clock, which, since charges
 * inside translated code only accumulate until the block ends, comes to the same clock. */
PSX_HOT uint32_t psx_inline_cyc_step_quiet(CPUState *cpu, uint32_t mask)
{
    const uint8_t w = cpu->absorb_which;
    uint32_t issue = 0;
    if (cpu->absorb[w])
        cpu->absorb[w]--;
    else
        issue = 1;
    PSX_INLINE_CLEAR_ABSORB(cpu, mask);
    return issue;
}

PSX_HOT uint32_t psx_inline_cyc_step_settle(CPUState *cpu, uint32_t mask)
{
    const uint32_t issue = psx_inline_cyc_step_quiet(cpu, mask);
    cpu->absorb[32] = (uint8_t)cpu->load_absorb;
    cpu->absorb_fudge = 32;
    return issue;
}

/* The full step (any load may be in flight) with its issue cycle handed back like the forms above. */
PSX_HOT uint32_t psx_inline_cyc_step_held(CPUState *cpu, uint32_t mask)
{
    const uint32_t issue = psx_inline_cyc_step_quiet(cpu, mask);
    const uint8_t r = cpu->load_which;
    cpu->absorb[r] = (uint8_t)cpu->load_absorb;
    cpu->absorb_fudge = r;
    cpu->absorb_which = (uint8_t)(cpu->absorb_which | (r & 31u));
    cpu->load_which = 32;
    return issue;
}

/* ---- Instruction fetch ------------------------------------------------------------------------ */

/* The instruction-cache fetch with its hit test inline: a hit changes nothing, so only a miss (or
 * a cache whose switch is still undecided) calls the timing model. */
PSX_HOT void psx_inline_icache_fetch(CPUState *cpu, uint32_t pc)
{
    const int ic = g_psx_icache_active;
    if (ic < 0)
        psx_icache_fetch(cpu, pc);
    else if (ic && g_psx_icache_tv[(pc >> 2) & 1023u] != pc)
        psx_icache_fetch_miss(cpu, pc);
}

/* ---- Fast RAM loads --------------------------------------------------------------------------- */

/* Charges n cycles, or adds them to *pend when the caller holds its charges (translated code
 * adds them to the clock before anything reads it, see psx_inline_cyc_step_quiet). */
PSX_HOT void psx_inline_charge_to(uint32_t *pend, uint32_t n)
{
    if (pend)
        *pend += n;
    else
        psx_inline_cyc_charge(n);
}

/* The first steps of every timed load: its issue cycle (or a credit spent), the credit of the
 * registers it names dropped, and the load still in flight committed (to slot 0 when it targets
 * the same register, so that register's new credit is not given twice). */
PSX_HOT void psx_inline_load_issue_to(CPUState *cpu, uint32_t rt, uint32_t mask, uint32_t *pend)
{
    const uint8_t w = cpu->absorb_which;
    if (cpu->absorb[w])
        cpu->absorb[w]--;
    else
        psx_inline_charge_to(pend, 1);
    PSX_INLINE_CLEAR_ABSORB(cpu, mask);
    const uint8_t idx = (rt == cpu->load_which) ? 0 : cpu->load_which;
    cpu->absorb[idx] = (uint8_t)cpu->load_absorb;
    cpu->absorb_fudge = idx;
    cpu->absorb_which = (uint8_t)(cpu->absorb_which | (idx & 31u));
    cpu->load_which = 32;
}

PSX_HOT void psx_inline_load_issue(CPUState *cpu, uint32_t rt, uint32_t mask)
{
    psx_inline_load_issue_to(cpu, rt, mask, 0);
}

/* Timing of a RAM load on the fast path: the same accounting as the full path for a RAM access
 * (2 base cycles + 3 wait states, +2 when no load was in flight), charged through the batch. */
PSX_HOT void psx_inline_ram_load_timing_to(CPUState *cpu, uint32_t rt, uint32_t mask, uint32_t *pend)
{
    psx_inline_load_issue_to(cpu, rt, mask, pend);
    cpu->absorb[cpu->absorb_which] = 0;
    cpu->absorb_which = 0;
    cpu->load_absorb = 5;
    psx_inline_charge_to(pend, 5u + ((uint32_t)(cpu->absorb_fudge >> 4) & 2u));
    cpu->load_which = (uint8_t)rt;
}

PSX_HOT void psx_inline_ram_load_timing(CPUState *cpu, uint32_t rt, uint32_t mask)
{
    psx_inline_ram_load_timing_to(cpu, rt, mask, 0);
}

/* True when a load of width bytes at addr may take the direct RAM path: no recording or replay,
 * a KUSEG/KSEG0/KSEG1 address of main RAM, and (the masked offset being the last bytes of RAM)
 * not running past the end of the RAM buffer; a misaligned access there takes the full path,
 * whose decode wraps at the end of RAM. */
PSX_HOT int psx_inline_ram_in_reach(uint32_t addr, uint32_t width)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || p >= 0x800000u) return 0;
    return (p & g_psx_ram_mask) <= g_psx_ram_mask - (width - 1u);
}

/* The same for a word or halfword access, whose address must be a multiple of its width: 0 also
 * when it is not. (Such an access never runs past the end of RAM, whose size is a power of two,
 * so the test of the low bits stands in for the test of the end.) */
PSX_HOT int psx_inline_ram_in_reach_aligned(uint32_t addr, uint32_t width)
{
    return addr < 0xC0000000u && !(addr & (0x1F800000u | (width - 1u)));
}

/* The switches under which no load takes the direct RAM path: lock-step recording or replay and
 * data-shard recording. They change only when the runtime's code runs. */
PSX_HOT int psx_inline_load_switches_fast(void)
{
    return !(g_ls_mode | g_ds_recording);
}

PSX_HOT int psx_inline_ram_fast_ok(uint32_t addr, uint32_t width)
{
    return psx_inline_load_switches_fast() && psx_inline_ram_in_reach(addr, width);
}

PSX_HOT int psx_inline_load_delay_on(void)
{
    const int ld = g_psx_load_delay;
    return ld >= 0 ? ld : psx_load_delay_enabled();
}

/* LW: the fast path reads RAM directly; hooks, recording and non-RAM addresses take the full
 * path through the memory bus. The _to form holds the fast path's charges in *pend. */
PSX_HOT uint32_t psx_inline_cyc_load_word_to(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask,
                                             uint32_t *pend)
{
    if (!psx_inline_ram_fast_ok(addr, 4)) return psx_cyc_load_word_slow(cpu, addr, rt, mask);
    if (psx_inline_load_delay_on()) psx_inline_ram_load_timing_to(cpu, rt, mask, pend);
    uint32_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

/* The word and halfword a load reads on the fast path. */
PSX_HOT uint32_t psx_inline_ram_read32(uint32_t addr)
{
    uint32_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

PSX_HOT uint32_t psx_inline_ram_read16(uint32_t addr)
{
    uint16_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 2);
    return v;
}

PSX_HOT uint32_t psx_inline_cyc_load_word(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    return psx_inline_cyc_load_word_to(cpu, addr, rt, mask, 0);
}

/* LH and LHU (the caller extends the halfword). */
PSX_HOT uint32_t psx_inline_cyc_load_half_to(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask,
                                             uint32_t *pend)
{
    if (!psx_inline_ram_fast_ok(addr, 2)) return psx_cyc_load_half_slow(cpu, addr, rt, mask);
    if (psx_inline_load_delay_on()) psx_inline_ram_load_timing_to(cpu, rt, mask, pend);
    uint16_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 2);
    return v;
}

PSX_HOT uint32_t psx_inline_cyc_load_half(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    return psx_inline_cyc_load_half_to(cpu, addr, rt, mask, 0);
}

/* ---- Plain RAM stores -------------------------------------------------------------------------- */

/* What the memory bus (core/memory.cpp) looks at before it stores into main RAM, so that
 * translated code can make the common store itself: the switches under which every store takes
 * the bus's full path (lock-step recording or replay, data-shard recording, a render pass, the
 * parity trace, the card-data watch, a host store, a DMA transfer, a running shard library), the
 * cache isolation bit of SR, the stores the bus treats apart (the kernel area below 64 KiB, one
 * stored value and one title word it watches), and the pages the code-coherence observers
 * (core/coherence.cpp) watch: pages the interpreter ran code from, watched overlay pages and the
 * pages of the registered title text that still equal their reference. */
extern uint64_t g_guest_store_count;
extern int g_host_store_depth;
extern int g_psx_render_pass_active;
extern int g_parity_trace_armed;
extern int g_card_data_writes_armed;
extern int32_t g_dma_exec_depth;
extern void (*g_overlay_flush_pending_cycles)(void);
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
void psx_write_word(uint32_t a, uint32_t v);
void psx_write_half(uint32_t a, uint16_t v);
void psx_write_byte(uint32_t a, uint8_t v);

#define PSX_STORE_EVCB_VALUE 0x2000u /* the kernel's "event delivered" status the bus may guard */
#define PSX_STORE_D44_ADDR 0x79D44u  /* the title word whose stores the bus keeps in a ring */

typedef struct PsxStoreWatch {
    uint32_t text_lo, text_hi;   /* the registered title text [lo, hi), physical; empty when none */
    uint32_t text_modified[64];  /* its pages that differ from the reference already (bit a page) */
    uint32_t overlay_watch[64];  /* watched overlay pages */
} PsxStoreWatch;
extern PsxStoreWatch g_psx_store_watch;

/* The part of the plain-store test (psx_inline_ram_store_plain below) that is the same for every
 * store: no switch sends stores the bus's full way and the cache is not isolated. It changes only
 * when code other than translated code's own runs (the bus, a device, the runtime) or SR is
 * written. */
PSX_HOT int psx_inline_store_switches_plain(const CPUState *cpu)
{
    return !((g_ls_mode | g_ds_recording | g_psx_render_pass_active | g_parity_trace_armed | g_card_data_writes_armed |
              g_host_store_depth | (g_dma_exec_depth > 0) | (g_overlay_flush_pending_cycles != 0)) ||
             (cpu->cop0[PSX_COP0_SR] & 0x10000u));
}

/* The same with all three bus accessors in place, for a stretch of code whose stores have any width. */
PSX_HOT int psx_inline_store_switches_all_plain(const CPUState *cpu)
{
    return cpu->write_word == psx_write_word && cpu->write_half == psx_write_half && cpu->write_byte == psx_write_byte &&
           psx_inline_store_switches_plain(cpu);
}

/* The part that depends on the store: aligned, into RAM, outside the kernel area and the watched
 * values, and on a page nothing watches. */
PSX_HOT int psx_inline_ram_store_plain_at(uint32_t addr, uint32_t width, uint32_t v)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || p >= 0x800000u || (addr & (width - 1u))) return 0;
    const uint32_t q = p & g_psx_ram_mask;
    if (q < 0x10000u || (width == 4 && (v == PSX_STORE_EVCB_VALUE || q == PSX_STORE_D44_ADDR))) return 0;
    const uint32_t page = q >> 12, bit = 1u << (page & 31u);
    if ((g_dirty_ram_exec_page_bitmap[page >> 5] | g_psx_store_watch.overlay_watch[page >> 5]) & bit) return 0;
    if (q < g_psx_store_watch.text_hi && q + width > g_psx_store_watch.text_lo &&
        !(g_psx_store_watch.text_modified[page >> 5] & bit))
        return 0;
    return 1;
}

/* 1 when a guest store of width bytes of v at addr, made through the bus accessor `accessor`,
 * is nothing but a RAM write and a count: the caller may then make it with psx_inline_ram_store. */
PSX_HOT int psx_inline_ram_store_plain(const CPUState *cpu, const void *accessor, const void *bus, uint32_t addr,
                                       uint32_t width, uint32_t v)
{
    return accessor == bus && psx_inline_store_switches_plain(cpu) && psx_inline_ram_store_plain_at(addr, width, v);
}

/* The store itself (after psx_inline_ram_store_plain answered 1). */
PSX_HOT void psx_inline_ram_store(uint32_t addr, uint32_t width, uint32_t v)
{
    g_guest_store_count++;
    uint8_t *const m = g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask);
    if (width == 4) {
        memcpy(m, &v, 4);
    } else if (width == 2) {
        const uint16_t h = (uint16_t)v;
        memcpy(m, &h, 2);
    } else {
        *m = (uint8_t)v;
    }
}

/* ---- Unaligned loads and stores (little-endian MIPS I) ----------------------------------------- */

/* The register value after LWL/LWR: the aligned word w merged into old by the address's low bits. */
static inline uint32_t psx_inline_lwl_merge(uint32_t w, uint32_t addr, uint32_t old)
{
    switch (addr & 3u) {
    case 0: return (w << 24) | (old & 0x00FFFFFFu);
    case 1: return (w << 16) | (old & 0x0000FFFFu);
    case 2: return (w << 8) | (old & 0x000000FFu);
    default: return w;
    }
}

static inline uint32_t psx_inline_lwr_merge(uint32_t w, uint32_t addr, uint32_t old)
{
    switch (addr & 3u) {
    case 0: return w;
    case 1: return (w >> 8) | (old & 0xFF000000u);
    case 2: return (w >> 16) | (old & 0xFFFF0000u);
    default: return (w >> 24) | (old & 0xFFFFFF00u);
    }
}

static inline uint32_t psx_inline_lwl(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt,
                                      uint32_t mask)
{
    return psx_inline_lwl_merge(psx_inline_cyc_load_word(cpu, addr & ~3u, rt, mask), addr, old);
}

static inline uint32_t psx_inline_lwr(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt,
                                      uint32_t mask)
{
    return psx_inline_lwr_merge(psx_inline_cyc_load_word(cpu, addr & ~3u, rt, mask), addr, old);
}

static inline void psx_inline_swl(CPUState *cpu, uint32_t addr, uint32_t v)
{
    const uint32_t a = addr & ~3u;
    const uint32_t m = cpu->read_word(a);
    uint32_t out;
    switch (addr & 3u) {
    case 0: out = (m & 0xFFFFFF00u) | (v >> 24); break;
    case 1: out = (m & 0xFFFF0000u) | (v >> 16); break;
    case 2: out = (m & 0xFF000000u) | (v >> 8); break;
    default: out = v; break;
    }
    cpu->write_word(a, out);
}

static inline void psx_inline_swr(CPUState *cpu, uint32_t addr, uint32_t v)
{
    const uint32_t a = addr & ~3u;
    const uint32_t m = cpu->read_word(a);
    uint32_t out;
    switch (addr & 3u) {
    case 0: out = v; break;
    case 1: out = (v << 8) | (m & 0x000000FFu); break;
    case 2: out = (v << 16) | (m & 0x0000FFFFu); break;
    default: out = (v << 24) | (m & 0x00FFFFFFu); break;
    }
    cpu->write_word(a, out);
}

/* ---- Names ------------------------------------------------------------------------------------ */

#ifdef PSX_UNIT_HELPER_COPIES
#define psx_cyc_step psx_inline_cyc_step
#define psx_cyc_charge psx_inline_cyc_charge
#define psx_cpu_charge psx_inline_cpu_charge
#define psx_advance_cycles psx_inline_advance_cycles
#define psx_cyc_batch_flush psx_inline_cyc_batch_flush
#define psx_cyc_load_word psx_inline_cyc_load_word
#define psx_cyc_load_half psx_inline_cyc_load_half
#define psx_lwl psx_inline_lwl
#define psx_lwr psx_inline_lwr
#define psx_swl psx_inline_swl
#define psx_swr psx_inline_swr
#else
/* The runtime's exported helpers (same behaviour as the inline bodies above). */
void psx_cyc_step(CPUState *cpu, uint32_t mask);
void psx_cyc_charge(uint32_t n);
void psx_cpu_charge(uint32_t n);
void psx_advance_cycles(uint32_t n);
void psx_cyc_batch_flush(void);
uint32_t psx_cyc_load_word(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_lwl(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask);
uint32_t psx_lwr(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask);
void psx_swl(CPUState *cpu, uint32_t addr, uint32_t value);
void psx_swr(CPUState *cpu, uint32_t addr, uint32_t value);
#endif

#ifdef __cplusplus
}
#endif

#endif
