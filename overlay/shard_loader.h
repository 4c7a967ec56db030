/* The native overlay shard loader.
 *
 * Scaffold: only the "shard function in progress" and "shadow diff running" readers exist so far; the loader, its cache
 * lookups and its dispatch entry points come with the shard loader's own module. */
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

#ifdef __cplusplus
}
#endif

#endif
