/* The dirty-RAM dispatcher: runs guest code in RAM through its translation, a native overlay
 * shard or the MIPS interpreter.
 *
 * Scaffold: only the "interpreter active" flag, the (empty) block log, the per-page execution
 * bitmaps (kept by the interpreter, cleared by code-coherence tracking; empty) and the two resync
 * hooks the guest clock calls after a state load (nothing to drop) exist so far; the dispatcher
 * itself comes with the interpreter's module. */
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

/* Per 4 KiB page of RAM: executed pages (one bit each), and one bit per guest word for executed
 * and dispatched pcs (128 bytes a page) and three planes of dispatched segments, 0x40000 bytes
 * apart. The bus clears a page's slices when the page is written. */
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint8_t g_dirty_ram_exec_pc_bitmap[0x40000];
extern uint8_t g_dirty_ram_dispatch_pc_bitmap[0x40000];
extern uint8_t g_dirty_ram_dispatch_seg_bitmap[0xC0000];

/* Drops the interpreter's pending load-delay slot; resynchronises its interrupt-poll cycle mark
 * (both after a state load). */
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

#ifdef __cplusplus
}
#endif

#endif
