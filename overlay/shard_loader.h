/* The native overlay shard loader.
 *
 * Scaffold: only the "shard function in progress" and "shadow diff running" readers and the hooks
 * the memory bus and code coherence call (no shard is loaded: nothing to flush, blacklist or
 * revalidate), the shadow-run clean-ups the interrupt escapes and the scheduler call (no shadow run:
 * nothing to abandon or clean), the status and counters of the crash report (zero), and the load
 * freeze flag (kept) exist so far; the loader, its cache lookups and its dispatch entry points come with
 * the shard loader's own module. */
#ifndef VANDORIEL_OVERLAY_SHARD_LOADER_H
#define VANDORIEL_OVERLAY_SHARD_LOADER_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Guest address of the native shard function running now; 0 = none. */
uint32_t overlay_loader_get_inprogress(void);
/* Non-zero while a native shard run is being compared against the interpreter. */
int psx_overlay_shadow_diff_active(void);

/* Installed while a native shard runs: brings its counted cycles to the clock before a store. */
extern void (*g_overlay_flush_pending_cycles)(void);
/* A store into a watched page: bumps the loader's code-write generation. */
void overlay_loader_note_code_write(void);
/* A store into the ranges of a live shard blacklists that shard entry. */
void overlay_loader_active_write_check(uint32_t addr, uint32_t width);
/* After a state load: every registered shard candidate is validated again. */
void overlay_loader_resync_validation_after_restore(void);

/* On a guest thread switch: 1 when a shadow run's native half must be abandoned first (none runs
 * yet: 0). */
int overlay_loader_shadow_native_thread_switch_bail(void);
/* Clean-ups before an exception escape (with the delivery's setjmp epoch) and after a scheduler
 * escape (nothing to clean yet). */
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
/* Status for the crash report; every output may be null (nothing registered yet: zeros). */
void overlay_loader_get_status(int *active, int *valid_count, int *regions_checked, char *cache_root,
                               size_t cache_root_cap, char *game_id, size_t game_id_cap, uint32_t *regions,
                               int regions_cap, int *regions_count, uint32_t *last_crc, int *last_file_found);
/* The loader's eleven counters in order: libraries loaded, invalidations, missing manifests, native
 * and interpreted dispatches, stale blocks, last write pc, address and size, regions,
 * revalidations. Outputs may be null. */
void overlay_loader_get_counters(uint32_t *loads, uint32_t *invalidations, uint32_t *no_manifest,
                                 uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                 uint32_t *last_write_pc, uint32_t *last_write_addr, uint32_t *last_write_size,
                                 uint32_t *regions, uint32_t *revalidations);
/* Freezes (non-zero) or unfreezes the loading of overlay code libraries; the flag. */
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
uint32_t overlay_loader_registered_count(void);
/* Forgets remembered lazy-manifest misses (after a self-check load). */
void overlay_loader_clear_lazy_miss(void);

/* Entry points of the dirty-RAM dispatcher and the interpreter. With no shard loaded they all
 * answer "not handled": no candidate, no shard ran, no resident CRC, fingerprint log off. */
int overlay_loader_is_candidate(uint32_t target);
int overlay_loader_dispatch(CPUState *ctx, uint32_t target);
int overlay_loader_call_native(CPUState *ctx, uint32_t target);
uint32_t psx_overlay_resident_crc_at(uint32_t target, uint8_t *ok);

/* The shard fingerprint log: registers before a candidate dispatch, logged with the outcome. */
typedef struct OverlayRegsSnap {
    uint32_t gpr[32];
    uint32_t hi, lo;
} OverlayRegsSnap;
int overlay_fp_enabled(void);
void overlay_regs_snap(const CPUState *ctx, OverlayRegsSnap *snap);
void overlay_fp_log(uint32_t target, const OverlayRegsSnap *snap, const CPUState *ctx, int handled);

/* Native call depth of shard call units (while above 0, interrupt checks from shard code are
 * skipped); start-up zeroes it before a boot, the scheduler after a longjmp. */
extern uint32_t g_call_unit_depth;

#ifdef __cplusplus
}
#endif

#endif
