/* The dirty-RAM dispatcher.
 *
 * Decides how guest code runs at a target the core's dispatcher has no usable translation for:
 * code in the title's text image, code in RAM the title has written (overlays, rewritten code) and
 * code in the overlay region. In order it tries the compiled translation (while RAM still holds
 * the bytes it was made from), a loaded overlay shard, and last the interpreter, which it drives
 * in a run loop that keeps interrupts flowing, hands control back to compiled code as soon as the
 * interpreted code reaches intact translated text, follows jumps from one written-RAM function to
 * the next, and ends at the caller's stop address.
 *
 * It also owns the interpreter's pending delayed load, the per-target statistics, the call
 * services behind the interpreter's JAL/JALR, and the executed-word and dispatch bitmaps.
 *
 * C99 and C++ alike. Emulation thread only; diagnostic samplers on other threads read the flags
 * and counters without locks (single words, whichever value is current). */
#ifndef VANDORIEL_OVERLAY_DIRTY_DISPATCH_H
#define VANDORIEL_OVERLAY_DIRTY_DISPATCH_H

#include <stdint.h>

#include "core/coherence.h"
#include "core/cpu_state.h"
#include "core/overlay_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Dispatch ----------------------------------------------------------------------------------- */

/* Runs the target: 1 when something ran (ctx->pc then holds the next guest address to dispatch, or
 * 0), 0 when it declines. stop is the calling loop's stop address (0: none). */
int dirty_ram_dispatch(CPUState *ctx, uint32_t target, uint32_t stop);
/* The same for a target of the title's own code on a player's disc (the core's dispatcher decides
 * which): it never declines. A target outside the places code is taken from still runs here, and a
 * first word the interpreter cannot run stops the run there, recorded and noted as the reason the
 * guest's run stops, as the same word does inside a run. */
int dirty_ram_dispatch_own_code(CPUState *ctx, uint32_t target, uint32_t stop);

/* Hands control to the target's compiled translation: 0 when it has none usable, else 1 after it
 * ran (or after the host-stack watermark raised the call bail instead). */
int interp_enter_compiled(CPUState *ctx, uint32_t target);

/* Bytes of the calling thread's host stack in use (its stack base minus the current position). */
uint32_t dirty_ram_host_stack_in_use(void);

/* Whether a dispatch runs in the interpreter (g_dirty_interp_active, core/overlay_hooks.h). */
int dirty_ram_interp_is_active(void);

/* The dispatcher sets the core's execution phase (core/exec_phase.h) to 1 while it or the
 * interpreter runs and to 3 while compiled code or a nested dispatch loop runs on its behalf. */

/* ---- The pending delayed load ------------------------------------------------------------------- */

/* The interpreter's one pending delayed load (loads in kernel RAM and the BIOS ROM). */
typedef struct LoadDelaySlot {
    uint32_t rt;    /* register 0..31 */
    uint32_t value;
    uint32_t stage; /* 0: the next instruction is the delay slot; 1: the slot has passed */
    uint32_t armed; /* a load is pending */
} LoadDelaySlot;

void dirty_ram_ld_delay_flush(uint32_t *gpr);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(LoadDelaySlot *slot);
void dirty_ram_ld_delay_restore(const LoadDelaySlot *slot);

/* After a state load: the last interrupt check is "now"; returns the instruction count. */
uint64_t dirty_ram_irq_ambient_resync_after_restore(void);

/* ---- Call services of the interpreter's JAL and JALR -------------------------------------------- */

int psx_call_contract(CPUState *ctx, uint32_t link, uint32_t sp);
int dirty_ram_finish_call_return(CPUState *ctx, uint32_t link, uint32_t *next);
int dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t link, uint32_t *next);
int is_local_dirty_target(uint32_t address);
int dirty_ram_word_looks_decodable(uint32_t word);
uint32_t fetch_word(uint32_t address);

extern uint32_t g_nl_exit_code; /* 11 call bail, 12 loop stopped elsewhere, 13 returned */

/* ---- Interrupt checks --------------------------------------------------------------------------- */

/* Where the interpreted code resumes and which place called the interrupt check last
 * (g_dirty_safe_resume_pc, g_cosim_dirty_pump_site) are the machine's (core/overlay_hooks.h). */
/* Interrupt check where interpreted code continues at address outside written RAM: 0 when execution
 * continues there (ctx->pc = address), 1 when the check moved elsewhere or raised the call bail. */
int dirty_ram_pump_boundary(CPUState *ctx, uint32_t address, int site);

/* The asynchronous RFE's resume address (g_async_rfe_resume_pc) is the machine's (core/overlay_hooks.h). */

/* Where the previous run loop ended (0: none); a dispatch there continues that run. */
extern uint32_t g_dirty_interp_chain_target;

/* ---- Counters and records ----------------------------------------------------------------------- */

/* Instructions and blocks run, pumps and their longest gap are the machine's (core/overlay_hooks.h). */
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_pczero_count;
extern uint64_t g_sentinel_reach_dirty;
extern int g_mixed_depth;

/* The last instruction a run stopped at (unsupported, or the instruction guard). */
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char *g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_insns;

/* The first handled dispatch that left pc zero. */
extern int g_pczero_latched;
extern uint32_t g_pczero_target, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_safe_resume;

/* The latest block the dispatcher ran, kept for the freeze dump; only the newest is held. */
typedef struct DirtyRamBlockLog {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp;
    uint32_t frame;
} DirtyRamBlockLog;
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

/* The control-flow log beside it (newest record only): nothing in this dispatcher writes it, so
 * its count stays 0. */
typedef struct DirtyRamFlowLog {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp;
    uint32_t frame;
} DirtyRamFlowLog;
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;

/* Per-target statistics: 262,144 slots, open addressing over at most 128 probes; never removed. */
typedef struct DirtyRamPcStat {
    uint32_t pc; /* physical target; 0 = empty */
    uint64_t hits;
    uint64_t insns;
    uint64_t entries;
    uint32_t occ_crc;
    uint8_t occ_ok;
    uint32_t ext_ra;
} DirtyRamPcStat;
#define DIRTY_RAM_PC_TABLE_SIZE 0x40000u
extern DirtyRamPcStat g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
/* The slot of a physical target, or null when it has none. */
const DirtyRamPcStat *dirty_ram_pc_stat(uint32_t phys);

/* The executed-word and dispatch bitmaps are the code coherence tracker's (core/coherence.h). */

/* The instruction guard: a dispatch stops after this many interpreted instructions. */
#define DIRTY_RAM_INSN_GUARD 1000000u

#ifdef __cplusplus
}
#endif

#endif
