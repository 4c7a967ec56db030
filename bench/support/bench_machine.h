// A bare machine for benchmarks: a zero-filled BIOS image written to a temporary file for
// memory_init, the guest clock reset, the interrupt controller initialised and one CPUState in
// its power-on form (psx_cpu_reset). Benchmarks initialise the further devices they measure
// themselves, so a figure never includes devices it does not need. Linked into every benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace vbench {

// Brings the bare machine up (again): the clock from zero, fresh RAM, the interrupt controller,
// and *cpu in its power-on form when given. Device inits come after it, in start-up order.
void boot_bare_machine(CPUState *cpu = nullptr);

// The bare machine with the devices a guest program's run touches (DMA, root counters, the serial
// port) and *cpu in its power-on form.
void boot_guest_machine(CPUState *cpu);

// Copies the body of the PS-X EXE at path into guest RAM at its load address, keeps it in *text as
// the reference copy of the title's intact text (registered with code coherence) and answers the
// entry point. Ends the process with a message naming the benchmark when the file is unreadable.
uint32_t load_exe_text(const char *bench, const std::string &path, std::vector<uint8_t> *text);

} // namespace vbench
