/* Determinism self-check: whether it is on. C99 and C++ alike. */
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

#ifdef __cplusplus
}
#endif

#endif
