/* The determinism self-check: a diagnostic mode (PSX_RB_SELFCHECK) that tests whether emulation
 * is deterministic across a machine state load.
 *
 * At intervals it takes an in-memory snapshot at a guest block boundary, records each following
 * frame's pad input and a row of state digests (app/savestate/state_digest.h), then loads the snapshot again
 * and re-runs those frames with the recorded input, comparing the digests frame by frame: after
 * optional warm-up replays, replay 1 against the recording (restore drift, reported only), replay 2
 * against replay 1 ("cold" mismatches, reported only) and replay 3 against replay 2, whose
 * mismatches fail the window. Each window ends with a PASS or FAIL line on stderr naming the first
 * frame and the parts that diverged. It can generate pseudo-random pad input (mashing) to run
 * without a player.
 *
 * The host frame drives it (psx_selfcheck_finish_frame at every frame end, psx_selfcheck_flush_load
 * at presentation), the interrupt check gives it block boundaries (psx_selfcheck_poll) and the pad
 * sampler reports samples to it and asks for generated input.
 *
 * C99 and C++ alike. Emulation (main) thread only. */
#ifndef VANDORIEL_APP_SELFCHECK_H
#define VANDORIEL_APP_SELFCHECK_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the settings and switches the self-check on when PSX_RB_SELFCHECK asks (and the guest runs
 * under the HLE scheduler). Called once by start-up after the machine is built. */
void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc);

/* Phase queries. enabled: on at all (the interrupt check polls; idle skipping stays off).
 * resim_active / input_locked: recording or replaying (audio suppressed, render passes refused,
 * input locked). replay_input: the host frame does not sample live pads. defer_present: a window is
 * in progress. */
int psx_selfcheck_enabled(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_defer_present(void);

/* The sample of pad slot 0..7 in this frame (kept while arming and recording). */
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type);
/* 1 when it replaced *word with generated input. */
int psx_selfcheck_mash_override(uint16_t *word);
/* End of every host frame; non-zero keeps a new window from starting in this frame. */
void psx_selfcheck_finish_frame(int suppress_start);
/* The interrupt check's poll at a block boundary (takes the snapshot when one is due). */
void psx_selfcheck_poll(CPUState *cpu, uint32_t block_pc);
/* Presentation time: loads the snapshot when a replay is due (resumes the guest there). */
void psx_selfcheck_flush_load(void);

/* Totals of the run: windows passed and failed, and of the last finished window its replay-3
 * mismatches, cold mismatches and restore drift. */
typedef struct SelfcheckTotals {
    uint32_t windows_pass, windows_fail;
    uint32_t last_mismatches, last_cold_mismatches, last_drift;
    uint32_t last_first_bad_idx, last_cold_first_idx;
    uint32_t aborted;
} SelfcheckTotals;
void psx_selfcheck_get_totals(SelfcheckTotals *out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Test seam: the frame counter value from which the first window may start (900 by default). */
void psx_selfcheck_set_first_window(uint32_t frames);
#endif

#endif
