/* Machine state images as other modules call them.
 *
 * Scaffold: only the disc scope of slot file names (kept, read back by the query) and the flag the
 * guest clock reads after a load (never set: no image is loaded yet) exist. Missing: the image
 * format, slots, thumbnails, the save/load poll and the determinism self-check. */
#ifndef VANDORIEL_APP_SAVESTATE_H
#define VANDORIEL_APP_SAVESTATE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Disc number whose suffix slot file names carry (multi-disc titles); 0 = none. */
void savestate_set_disc_scope(int disc);
int savestate_disc_scope(void);

/* Set by a state-image load that carried the CPU timing fields; the guest clock reads and clears
 * it. */
extern int g_boot_state_cpu_timing_restored;

/* Writes the boot state once when a boot-state capture file was requested (none can be yet). */
void boot_state_trigger_capture(CPUState *ctx);

#ifdef __cplusplus
}
#endif

#endif
