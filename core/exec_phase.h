/* The core's execution-phase marker: which kind of work the emulation thread is doing, read by
 * the diagnostic samplers (3 while a guest event or interrupt handler runs, 4 inside the GPU's
 * GP0 port).
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_EXEC_PHASE_H
#define VANDORIEL_CORE_EXEC_PHASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_exec_phase;
int32_t psx_exec_phase(void);

#ifdef __cplusplus
}
#endif

#endif
