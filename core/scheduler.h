/* The guest scheduler: the top-level run loop start-up hands the main thread to, and the guest
 * thread mode. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_SCHEDULER_H
#define VANDORIEL_CORE_SCHEDULER_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the guest from cpu->pc; returns only when the guest stops. */
void psx_scheduler_run(CPUState *cpu);
/* The default guest thread mode (non-zero: HLE scheduler); PSX_HLE_SCHEDULER, when set and
 * non-empty, wins (first character not '0' means on). */
void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled(void);
/* Clears the top-level resume flag; the host frame calls it first thing (no flag exists yet). */
void psx_scheduler_top_level_resume_clear(void);

#ifdef __cplusplus
}
#endif

#endif
