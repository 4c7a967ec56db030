// The globals of the translated-code contract (g_psx_last_fn_entry and g_debug_last_store_pc live
// with the debug rings that record them, debug/trace_rings and debug/event_ring) and the exported
// forms of the helpers whose one
// definition is inline in core/psx_inline.h (the clock charges are exported by core/clock.cpp,
// the fast loads by core/timing.cpp). Emulation thread only.

#include "core/psx_inline.h"

extern "C" {
int32_t g_psx_cyc_bb_defer = 0;
int32_t g_psx_precise_slice = 0;
int32_t g_psx_cps_mode = 0;
PsxIrqCheckState g_psx_irq_check = {0, 0, -1, 0, 0, 0, 0, 0, 0};
}

extern "C" int psx_get_in_exception(void) { return g_psx_irq_check.in_exception; }

extern "C" void psx_cyc_step(CPUState *cpu, uint32_t mask) { psx_inline_cyc_step(cpu, mask); }

extern "C" uint32_t psx_lwl(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask)
{
    return psx_inline_lwl(cpu, addr, old, rt, mask);
}

extern "C" uint32_t psx_lwr(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask)
{
    return psx_inline_lwr(cpu, addr, old, rt, mask);
}

extern "C" void psx_swl(CPUState *cpu, uint32_t addr, uint32_t value) { psx_inline_swl(cpu, addr, value); }
extern "C" void psx_swr(CPUState *cpu, uint32_t addr, uint32_t value) { psx_inline_swr(cpu, addr, value); }
