/* The lock-step verifier: checks that native code (a compiled translation or an overlay shard)
 * and the interpreter do the same thing with memory.
 *
 * Native code runs in record mode: the memory bus appends every guest load and store to an access
 * log. The same code then runs again in the interpreter in replay mode from the saved starting
 * state: the bus answers loads from the log instead of memory, and compares stores with the log
 * instead of performing them; the first disagreement is kept with its kind, address and values.
 *
 * Three users share the one log:
 *   - the shadow comparison of the overlay shard loader (ls_shadow_record_begin ... end, then
 *     ls_shadow_replay_begin ... end, with the loader running the code in between);
 *   - a function window over a range of host frames: ls_func_enter, the first ls_at_leader,
 *     ls_func_exit, whose closing replays the call (lsf_replay_and_compare);
 *   - a block window over a range of host frames: every ls_at_leader ends the block recorded since
 *     the previous leader by replaying it, then records the next.
 * Only the first divergence of each window is kept for the run; afterwards that window stays
 * closed. The debug server reads both records as JSON.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_OVERLAY_LOCKSTEP_H
#define VANDORIEL_OVERLAY_LOCKSTEP_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"
#include "core/lockstep_mode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The modes (g_ls_mode, g_ls_replay_active, g_ls_suppress_record) are core/lockstep_mode.h's. */

#define LS_TRACE_CAPACITY 65536u
#define LS_COPIED_ENTRIES 48u

/* One logged access. */
typedef struct LsTraceEntry {
    uint8_t kind; /* 0 load, 1 store */
    uint8_t size; /* 1, 2 or 4 bytes */
    uint32_t addr;
    uint32_t value;
} LsTraceEntry;

/* ---- Bus hooks ---------------------------------------------------------------------------------- */

/* Record mode: logs the load and returns value. Replay mode: the next logged load of the same size
 * and address, consumed; a different entry is a mismatch of kind 1 (0 returned, nothing consumed);
 * an exhausted log answers 0. Other modes return value. */
uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value);
/* Record mode: logs the store. Replay mode (the bus does not store): consumes the next entry when
 * it is a store of the same size and address, a different value being a mismatch of kind 3; any
 * other entry is a mismatch of kind 2, not consumed. */
void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value);
/* A store the replay cannot reproduce (into the instruction cache while it is isolated). */
void ls_shadow_record_unreplayable(void);
/* Marks that an exception entry happened inside a lock-step recording. */
void ls_note_exception_entry(void);

void ls_suppress_begin(void);
void ls_suppress_end(void);

/* A guest exception began (interrupt delivery). */
void ls_note_exception_entry(void);

/* The guest pc of the instruction a replay runs, kept with a mismatch. Replayers set it. */
void ls_set_current_pc(uint32_t pc);

/* ---- Shadow comparison (overlay shard loader) ----------------------------------------------------- */

int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t *entries, int *saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t *consumed, uint32_t *kind, uint32_t *pc, uint32_t *addr, uint32_t *expected,
                         uint32_t *actual);
void ls_shadow_abort(void);

/* ---- Windows ------------------------------------------------------------------------------------ */

/* Host frames [first, last] (last 0 = off). */
void ls_set_window(uint32_t first, uint32_t last);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t first, uint32_t last);
void ls_func_set_record_only(int on);

/* A block starts at block with the state given (the block window's recording points; also where a
 * function window's recording starts). */
void ls_at_leader(uint32_t block, const CPUState *state);
/* A compiled call of entry begins / ended (ran: the native code ran). */
void ls_func_enter(uint32_t entry, int flag);
void ls_func_exit(uint32_t entry, const CPUState *state, int ran);
/* Replays the function window's recording from its saved state and compares with state. */
void lsf_replay_and_compare(const CPUState *state, uint32_t frame, uint32_t entry);

/* ---- Reports ------------------------------------------------------------------------------------ */

/* The block and function divergence records as one JSON object each; the length written. */
size_t ls_get_diverge_json(char *buf, size_t size);
size_t ls_get_func_json(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
