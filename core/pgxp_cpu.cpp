// PGXP's CPU tracking hooks (declared with the translated-code contract in core/psx_inline.h):
// translated code and the interpreter call them, while g_pgxp_active is set, right after a load,
// store, ALU, multiply/divide or COP2 transfer has taken effect.
//
// Scaffold: the word and register shadows these hooks maintain are not built yet, so they have no
// effect (as with PGXP off). Still missing: the CPU tracking of the PGXP module.

#include "core/psx_inline.h"

extern "C" {
void psx_pgxp_load(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState *, uint32_t, uint32_t, uint32_t) {}
}
