// Runs a guest test program in the interpreter: the program is loaded from its PS-X EXE, entered
// with ra pointing at an address no code lives at, and dispatched through the dirty-RAM dispatcher
// the way the core's dispatch loop drives it, until it returns there. Linked into every test
// binary; the machine must be booted first (tests/support/machine.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/cpu_state.h"

namespace vtest {

// Where a guest program returns to when main ends: the run's stop.
constexpr uint32_t kGuestExit = 0x80000400u;
// The words a program reports at and reads its inputs from (tests/support/guest/psx_hw.h).
constexpr uint32_t kGuestResults = 0x80100000u;
constexpr uint32_t kGuestInputs = 0x80100100u;

// Loads tests/<folder>/guest/<name> and points cpu at its entry with sp in high RAM and
// ra = kGuestExit; false (and why in *error) when the program cannot be loaded. Also activates the
// guest runner's BIOS backend: the programs run without a BIOS image, so the core's nested
// dispatches (a system call's exception handler, a delivered interrupt's handler, a nested call)
// run their targets through the dirty-RAM dispatcher as well, until kGuestExit, which ends them.
bool load_guest(CPUState *cpu, const std::string &folder, const std::string &name, std::string *error);

// Dispatches from cpu->pc until the program returns to kGuestExit. False when a dispatch declined,
// left pc 0, or max_dispatches ran out; *stopped_at (when given) is the address it stopped at.
bool run_guest(CPUState *cpu, uint64_t max_dispatches = 1000000, uint32_t *stopped_at = nullptr);

// Word i of the program's results, and input word i for it to read.
uint32_t guest_result(uint32_t i);
void set_guest_input(uint32_t i, uint32_t value);

} // namespace vtest
