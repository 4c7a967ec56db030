/* The MIPS R3000A interpreter.
 *
 * Executes one guest instruction at a time on the shared CPUState, for code that the dirty-RAM
 * dispatcher (overlay/dirty_dispatch) and the precise slices (overlay/slices) run without a
 * compiled translation. It agrees with translated code rather than with a textbook R3000A: it
 * charges the same cycles through the same clock helpers, calls the same PGXP, GTE, i-cache,
 * system-call and mod hooks, and treats calls specially (a JAL or JALR runs the callee natively
 * when a translation or shard covers it, and interpretation continues at the return address).
 * Where it differs from the hardware on purpose: ADD/ADDI/SUB wrap instead of trapping, undefined
 * SPECIAL functions are no-ops, and a load is delayed by one instruction only in kernel RAM and
 * the BIOS ROM (code below 64 KiB and in the ROM relies on the load delay slot; title code does not).
 *
 * What each instruction computes comes from the shared decoder (core/mips_decode.h), which the
 * recompiler uses as well.
 *
 * C99 and C++ alike. Emulation thread only; the debug server reads the ring and the notes without
 * locks. */
#ifndef VANDORIEL_OVERLAY_INTERPRETER_H
#define VANDORIEL_OVERLAY_INTERPRETER_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "core/overlay_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Executes `word` found at guest address pc. Returns 0 when execution continues at *next
 * (normally pc + 4), 1 when the instruction wrote ctx->pc itself: a branch or jump (taken or not;
 * the delay slot runs inside this call), an exception, a system call that moved on, or a call that
 * ended the run. An instruction the interpreter cannot run sets the unsupported note and returns 1
 * without changing registers. */
int exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t word, uint32_t *next);

/* Runs the word at address as a delay slot (fetched straight from RAM). A control transfer there is
 * not executed: it sets the note "control-transfer in delay slot" and counts an abort. */
void exec_delay_slot(CPUState *ctx, uint32_t address);

/* The unsupported-instruction note: set by the interpreter, cleared by the dispatcher per
 * dispatch. The reason is one of "primary opcode", "REGIMM rt", "COP0 op", "COP2 op",
 * "control-transfer in delay slot". */
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char *g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

/* The precise-slice switch (g_precise_mode) is the machine's (core/overlay_hooks.h). */

/* The executed-word bitmaps the interpreter sets are declared with the dispatcher's state
 * (overlay/dirty_dispatch.h). */

/* The call/return ring: JALR calls whose call site lies in [g_callret_lo, g_callret_hi). */
typedef struct CallRetRecord {
    uint64_t cyc;
    uint32_t f, pc, tgt;
    uint32_t sp_b, ra_b, s0_b, s3_b;
    uint32_t path;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    uint32_t bail, rfe, esc, in_exc;
    uint32_t dstatic, dblocks, dexc;
    uint32_t last_func;
} CallRetRecord;

#define CALLRET_RING_SIZE 64u
extern CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo, g_callret_hi;

int callret_armed(void);
int callret_begin(CPUState *ctx, uint32_t pc, uint32_t target);
void callret_end(int index, CPUState *ctx, uint32_t path);

/* Entry points of an older interpreter interface. Nothing calls them; they do nothing and answer
 * 0 (interp_break_add: -1). */
int interp_init(void);
int interp_step(CPUState *ctx);
int interp_run(CPUState *ctx, uint32_t max_insns);
int interp_hit_breakpoint(uint32_t pc);
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
int interp_break_clear_all(void);
int interp_trace_enable(int on);
int interp_trace_count(void);
int interp_trace_get(int index, uint32_t *pc, uint32_t *word);

#ifdef __cplusplus
}
#endif

#endif
