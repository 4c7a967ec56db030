/* The determinism self-check as the host frame and the pad sampler call it.
 *
 * Scaffold: the self-check is never switched on, so every phase query answers "off", there is no
 * generated or replayed input and the frame hooks do nothing. Missing: the whole self-check
 * (settings, windows, snapshots and replays, digests, reports), which comes with the save-state
 * work.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_APP_SELFCHECK_H
#define VANDORIEL_APP_SELFCHECK_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

int psx_selfcheck_enabled(void);
/* Binds the CPU context and the run's identity (BIOS checksum, entry point) to the self-check. */
void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_defer_present(void);
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type);
/* 1 when it replaced *word with generated input. */
int psx_selfcheck_mash_override(uint16_t *word);
void psx_selfcheck_finish_frame(int suppress_start);
void psx_selfcheck_flush_load(void);

/* The interrupt check's host poll of the self-check. */
void psx_selfcheck_poll(CPUState *ctx, uint32_t pc);

#ifdef __cplusplus
}
#endif

#endif
