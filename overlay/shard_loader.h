/* The native overlay shard loader.
 *
 * Scaffold: only the "shard function in progress" and "shadow diff running" readers and the hooks
 * the memory bus and code coherence call (no shard is loaded: nothing to flush, blacklist or
 * revalidate) exist so far; the loader, its cache lookups and its dispatch entry points come with
 * the shard loader's own module. */
#ifndef VANDORIEL_OVERLAY_SHARD_LOADER_H
#define VANDORIEL_OVERLAY_SHARD_LOADER_H

#include <stdint.h>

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

#ifdef __cplusplus
}
#endif

#endif
