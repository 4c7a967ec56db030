// PGXP's CPU tracking hooks (scaffold; see pgxp_cpu.h): no shadows exist yet, so nothing happens.

#include "core/pgxp_cpu.h"

extern "C" {
void psx_pgxp_load(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState *, uint32_t, uint32_t, uint32_t) {}
}
