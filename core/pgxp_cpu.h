/* PGXP's CPU tracking hooks: translated code and the interpreter call them right after a load,
 * store, ALU, multiply/divide or COP2 transfer has taken effect, with the instruction word and the
 * values involved.
 *
 * Scaffold: the word and register shadows these hooks maintain are not built yet, so they have no
 * effect (as with PGXP off). Still missing: the CPU tracking of the PGXP module.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_PGXP_CPU_H
#define VANDORIEL_CORE_PGXP_CPU_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
/* Operand 1: the rs value (rt for shifts, HI/LO for MFHI/MFLO); operand 2: rt, the shift amount
 * or the immediate. */
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);

#ifdef __cplusplus
}
#endif

#endif
