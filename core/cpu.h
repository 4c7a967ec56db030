/* Bringing the one guest CPU context to its power-on form.
 *
 * psx_cpu_reset does what start-up does to the CPUState before the guest runs: it zeroes the
 * record, brings the GTE's derived registers to the values the console reports, marks no load in
 * flight, resets the instruction cache, installs the six memory accessors of the bus, sets pc to
 * the reset vector (0xBFC00000) and SR to 0x00400000 (BEV set), and hands SR to the memory bus and
 * CAUSE to the interrupt controller. Start-up, the tests' machine and the benchmarks share it, so
 * no caller wires a context differently. C linkage: the header compiles as C99. */
#ifndef VANDORIEL_CORE_CPU_H
#define VANDORIEL_CORE_CPU_H

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_cpu_reset(CPUState *ctx);

#ifdef __cplusplus
}
#endif

#endif
