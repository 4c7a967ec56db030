/* Projection capture and replay.
 *
 * Scaffold: only the hook the GTE calls exists; it stays null (no capture or replay is ever
 * active), and the session reset has nothing to reset. Histories, capture and replay come with
 * frame generation. */
#ifndef VANDORIEL_FRAMEGEN_PROJECTION_CAPTURE_H
#define VANDORIEL_FRAMEGEN_PROJECTION_CAPTURE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the GTE before every RTPS and RTPT while set. It may rewrite the rotation and
 * translation control registers (0-7); a non-zero result asks the GTE to put them back after the
 * command. */
typedef int (*PsxProjectionCommandFn)(CPUState *cpu, uint32_t command);
extern PsxProjectionCommandFn g_psx_projection_command;

/* Resets the motion/projection session state (after a state load). */
void psx_projection_reset_session(void);

#ifdef __cplusplus
}
#endif

#endif
