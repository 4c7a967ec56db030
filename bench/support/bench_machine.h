// A bare machine for benchmarks: a zero-filled BIOS image written to a temporary file for
// memory_init, the guest clock reset, the interrupt controller initialised and one CPUState in
// its power-on form (psx_cpu_reset). Benchmarks initialise the further devices they measure
// themselves, so a figure never includes devices it does not need. Linked into every benchmark.
#pragma once

#include "core/cpu_state.h"

namespace vbench {

// Brings the bare machine up (again): the clock from zero, fresh RAM, the interrupt controller,
// and *cpu in its power-on form when given. Device inits come after it, in start-up order.
void boot_bare_machine(CPUState *cpu = nullptr);

// The bare machine with the devices a guest program's run touches (DMA, root counters, the serial
// port) and *cpu in its power-on form.
void boot_guest_machine(CPUState *cpu);

} // namespace vbench
