/* The CPU timing model: what the R3000A pipeline spends waiting beyond one cycle per instruction.
 *
 * Scaffold: only the GTE's part exists so far (command latency table, the busy-until mark after a
 * command, the stall before a GTE register move). Load timing, multiply/divide latency, the
 * instruction cache and the cycle scale come with the timing model's own module. */
#ifndef VANDORIEL_CORE_TIMING_H
#define VANDORIEL_CORE_TIMING_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cycles a GTE command keeps the GTE busy, by its command number (instruction & 0x3F). */
uint32_t psx_gte_cmd_latency(uint32_t instruction);
/* After a GTE command: wait for the previous one, then mark the GTE busy for `latency` cycles. */
void psx_gte_set(CPUState *cpu, uint32_t latency);
/* Before MTC2, CTC2, LWC2 and SWC2: advance the clock to the moment the GTE is free. */
void psx_gte_stall(CPUState *cpu);

#ifdef __cplusplus
}
#endif

#endif
