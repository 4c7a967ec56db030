/* Machine state images as other modules call them.
 *
 * Scaffold: only the disc scope of slot file names and the title's block flag (kept, read back by
 * their queries), the configuration start-up hands over (ignored) and the flag the guest clock reads
 * after a load (never set: no image is loaded yet, so every load request is refused) exist. Missing: the image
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
/* A title may block save states (a plug-in sets it; start-up clears it before the plug-ins run). */
int savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);
/* The slot directory and the identity slot files must carry (writable-state directory, BIOS
 * checksum, entry point, BIOS folder name, the compiled-in image's checksum or 0). */
void savestate_configure(const char *state_dir, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_tag,
                         uint32_t builtin_checksum);
/* Marks slot 0..11 to be loaded at the next safe resume point; 0 when refused (nothing can be
 * loaded in this build yet). */
int savestate_request_load(int slot);

#ifdef __cplusplus
}
#endif

#endif
