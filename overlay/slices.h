/* Precise slices and guest spans: the interpreter under tighter control than the dirty-RAM
 * dispatcher's open-ended run.
 *
 * A precise slice lets a translated block hand itself to the interpreter when an interrupt is
 * deliverable or the next device event falls inside the block, so the interrupt is taken at the
 * instruction where it becomes deliverable. The span runner executes guest code from a start
 * address to an end address within a budget of interpreted instructions, for render passes that
 * re-run a span of the title's code inside a checkpointed transaction.
 *
 * C99 and C++ alike (translated code calls psx_slice_block_impl). Emulation thread only. */
#ifndef VANDORIEL_OVERLAY_SLICES_H
#define VANDORIEL_OVERLAY_SLICES_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Precise slices ----------------------------------------------------------------------------- */

/* The slice switch is declared with the translated-code globals (core/psx_inline.h):
 * g_psx_precise_slice. Start-up reads PSX_PRECISE_SLICE into it (on only when it starts with "1"). */
void psx_precise_slice_init_from_env(void);

/* 1 when the block (and possibly more) ran in the interpreter, ctx->pc then says where the
 * dispatcher continues; 0 when the compiled block runs as usual. */
int psx_slice_block_impl(CPUState *ctx, uint32_t block, uint32_t insn_count, int force);

extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
/* Why the last slice stopped: 1 reached a dispatchable address, 2 unsupported instruction, 3 call
 * bail, 4 instruction limit. */
extern uint32_t g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_pc, g_slice_exit_want;
extern uint32_t g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;

#define PSX_SLICE_MAX_INSNS 200000u

/* ---- Guest spans -------------------------------------------------------------------------------- */

typedef struct SpanFailure {
    uint32_t code;  /* 1 pc became 0, 2 left the span without a call, 3 call bail, 4 budget used up,
                       5 the dispatcher declined an address in the span, 6 bad request,
                       7 a call from the span returned to a stray address */
    uint32_t pc;
    uint32_t start;
    uint32_t end;
    uint32_t ra;
    uint32_t stray;
    uint64_t insns;
} SpanFailure;

/* 1 when execution reached end within budget interpreted instructions, else 0 with the failure
 * record filled. The span bounds are cleared and the delayed load committed either way. */
int dirty_ram_run_span(CPUState *ctx, uint32_t start, uint32_t end, uint32_t budget);
void dirty_ram_span_get(uint32_t *lo, uint32_t *hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(SpanFailure *out);

#ifdef __cplusplus
}
#endif

#endif
