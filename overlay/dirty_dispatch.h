/* The dirty-RAM dispatcher: runs guest code in RAM through its translation, a native overlay
 * shard or the MIPS interpreter.
 *
 * Scaffold: only the "interpreter active" flag and the (empty) block log exist so far; the
 * dispatcher itself comes with the interpreter's module. */
#ifndef VANDORIEL_OVERLAY_DIRTY_DISPATCH_H
#define VANDORIEL_OVERLAY_DIRTY_DISPATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The latest block the dispatcher ran, kept for the freeze dump; only the newest is held. */
typedef struct DirtyRamBlockLog {
    uint64_t seq; /* sequence number of this record */
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp;
    uint32_t frame; /* host frame */
} DirtyRamBlockLog;

extern DirtyRamBlockLog g_dirty_ram_block_log;
/* Block dispatches logged since start. */
extern uint64_t g_dirty_ram_block_log_seq;

/* 1 while a dispatch runs in the interpreter; saved and restored around each dispatch, cleared by
 * the interrupt check when it switches guest threads. */
extern int g_dirty_interp_active;

/* 1 while a dispatch runs in the interpreter. */
int dirty_ram_interp_is_active(void);

#ifdef __cplusplus
}
#endif

#endif
