/* Machine state images as other modules call them.
 *
 * Scaffold: the disc scope of slot file names (kept, read back by the query), the flag the guest
 * clock reads after a load (never set: no image is loaded yet), the title's block switch and the
 * save-state menu's open flag and slot exist. No slot file exists yet, so every save and load
 * request is refused (0) and no slot exists; the menu has no image to draw. Missing: the image
 * format, slots, thumbnails, the save/load requests and poll, the menu image and the determinism
 * self-check. */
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

/* Asks for a save of slot 0..11 at the next safe resume point; 0 when refused. */
int savestate_request_save(int slot);
int savestate_slot_exists(int slot);

/* The save-state menu image: open flag and slot (clamped to 0..11, returned). */
int psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
/* The 640 x 480 ARGB image while the menu is open; 0 (and null, 0, 0) otherwise. */
int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height);

/* The interrupt check's host poll: performs a pending save or load at resume address pc. */
void savestate_poll(CPUState *ctx, uint32_t pc);

#ifdef __cplusplus
}
#endif

#endif
