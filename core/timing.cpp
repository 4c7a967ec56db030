// The CPU timing model.
//
// Scaffold: the GTE's latency table and busy-until mark only. Still missing: load timing and the
// load-use credit, multiply/divide latency, the instruction cache, charge batching (the stall
// advances the clock directly) and the guest cycle scale (latencies are charged unscaled).

#include "core/timing.h"

#include "core/clock.h"

namespace {

// Cycles per GTE command number; numbers not listed are 0.
constexpr uint8_t kGteLatency[64] = {
    /* 0x00 */ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /* 0x10 */ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /* 0x30 */ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

} // namespace

extern "C" {

uint32_t psx_gte_cmd_latency(uint32_t instruction) { return kGteLatency[instruction & 0x3F]; }

void psx_gte_stall(CPUState *cpu)
{
    if (cpu->gte_ready_cycle > psx_cycle_count) psx_cycle_count = cpu->gte_ready_cycle;
}

void psx_gte_set(CPUState *cpu, uint32_t latency)
{
    psx_gte_stall(cpu);
    cpu->gte_ready_cycle = psx_cycle_count + latency;
}

} // extern "C"
