/* Built into test_core as C99: the core headers that translated code and shards include compile
 * as C, and a translated unit gets its private helper copies under the plain names
 * (PSX_UNIT_HELPER_COPIES). The unit_* functions let the C++ tests compare those copies with the
 * runtime's exported helpers. */
#define PSX_UNIT_HELPER_COPIES
#include "core/clock.h"
#include "core/coherence.h"
#include "core/cpu_state.h"
#include "core/cycle_scale.h"
#include "core/env.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_inline.h"
#include "core/timing.h"

void unit_cyc_step(CPUState *cpu, uint32_t mask) { psx_cyc_step(cpu, mask); }
void unit_cyc_charge(uint32_t n) { psx_cyc_charge(n); }
void unit_cpu_charge(uint32_t n) { psx_cpu_charge(n); }
void unit_cyc_batch_flush(void) { psx_cyc_batch_flush(); }
uint32_t unit_load_word(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    return psx_cyc_load_word(cpu, addr, rt, mask);
}
uint32_t unit_load_half(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    return psx_cyc_load_half(cpu, addr, rt, mask);
}
uint32_t unit_lwl(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask)
{
    return psx_lwl(cpu, addr, old, rt, mask);
}
uint32_t unit_lwr(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask)
{
    return psx_lwr(cpu, addr, old, rt, mask);
}
void unit_swl(CPUState *cpu, uint32_t addr, uint32_t value) { psx_swl(cpu, addr, value); }
void unit_swr(CPUState *cpu, uint32_t addr, uint32_t value) { psx_swr(cpu, addr, value); }
