/* Save-state slots and requests.
 *
 * Twelve slots (0..11) per title, BIOS and disc: a slot is a machine state image file
 * (app/savestate/boot_state.h) with a 128 x 96 thumbnail beside it and, while HD textures are active, a
 * record of the resident replacement textures. Saving and loading never happen when they are asked
 * for: the save-state menu, the debug server and start-up only mark a request, and the interrupt
 * check calls savestate_poll from inside guest execution, which performs it once the guest stands
 * at a point from which translated code can resume. A load restores the machine and restarts the
 * guest at the image's resume PC.
 *
 * Every file of a slot is replaced as a whole (temporary file, fsync, rename), so a failed or
 * killed save leaves the previous one intact; a slot load that a device refuses half-way restores
 * the rollback copy taken just before it.
 *
 * C99 and C++ alike. Emulation (main) thread only. */
#ifndef VANDORIEL_APP_SAVESTATE_H
#define VANDORIEL_APP_SAVESTATE_H

#include <stddef.h>
#include <stdint.h>

#include "app/savestate/boot_state.h"
#include "app/savestate/savestate_menu.h"
#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_SLOT_COUNT 12
#define SAVESTATE_THUMB_MAGIC 0x48545350u /* "PSTH" */
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96

/* ---- Configuration ---------------------------------------------------------------------------- */

/* Called once by start-up after the BIOS is chosen: the save-state root, the BIOS checksum and
 * entry PC every image carries, the BIOS folder name ("scph1001" or "openbios") and the built-in
 * OpenBIOS checksum (0 when there is none). Moves older slot files of the root into the per-BIOS
 * folders once. */
void savestate_configure(const char *root, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_token,
                         uint32_t openbios_wordsum);
/* Disc number (1 and up) that slot names carry for multi-disc titles; 0 or less = none. */
void savestate_set_disc_scope(int disc);
int savestate_disc_scope(void);
/* Switches save states off (a plug-in) or on; blocking cancels whatever is pending. */
int savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);

const char *savestate_dir(void);
const char *savestate_root_dir(void);
const char *savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t *bios_checksum, uint32_t *entry_pc);
uint32_t savestate_last_save_pc(void);

/* ---- Slots (0 for a slot above 11 or before configuration) --------------------------------------- */

int savestate_slot_path(int slot, char *buffer, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t *mtime);
int savestate_capture_thumb(int slot);
/* 128 x 96 only; 1 when all pixels were read. */
int savestate_read_thumb(int slot, uint32_t *pixels, int width, int height);
/* The whole .pst file (1 byte to 16 MiB) in a malloc'd buffer the caller frees. */
int savestate_read_slot(int slot, uint8_t **bytes, size_t *length);
int savestate_write_slot(int slot, const uint8_t *bytes, size_t length);
int savestate_slot_compatible(int slot, char *reasons, size_t size);

/* ---- Requests (1 when accepted) -------------------------------------------------------------------- */

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
/* Stages an image (1 byte to 64 MiB, copied) to be loaded at the next poll instead of a slot. */
int savestate_request_load_blob_protocol(const uint8_t *bytes, size_t length);
int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
/* The debug server's status members; the length written. */
int savestate_status_json(char *buffer, size_t size);

/* ---- Performing ------------------------------------------------------------------------------------- */

/* The interrupt check's host poll: performs a pending save, or a pending load (which resumes the
 * guest at the loaded PC and does not return), at a safe resume point. hint: the resume PC the
 * check proposes, 0 when it has none. */
void savestate_poll(CPUState *cpu, uint32_t hint);
void savestate_read_hd_residency(int slot);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Test seam: with a hook installed, a successful load calls it with the resume PC instead of
 * restarting the guest through the scheduler, and the poll returns. */
using SavestateResumeHook = void (*)(uint32_t pc);
void savestate_set_resume_hook(SavestateResumeHook hook);
/* Test seam: the millisecond clock of the save deferral (null: the monotonic clock). */
using SavestateClock = double (*)();
void savestate_set_clock(SavestateClock clock);
#endif

#endif
