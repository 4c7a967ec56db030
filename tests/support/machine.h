// A small machine for tests: the memory bus, the guest clock and the devices brought up the way
// start-up brings them up, one CPUState wired to them, and a loader for PS-X EXE files built by the
// guest toolchain. Linked into every test binary.
//
// The runtime's state is process-wide (file-static in each module), so one machine exists per
// test process. boot_machine brings it back to power-on through the modules' own bring-up, so a
// test starts from a fresh machine whether it runs in a process of its own (ctest) or after other
// tests in the same one (a whole binary).
//
//   TEST_F(MachineTest, Something) { ... cpu.read_word(0x80000000) ... }
//
// or, without the fixture class:
//
//   CPUState cpu;
//   vtest::boot_machine(&cpu);                       // zero-filled BIOS
//   vtest::boot_machine(&cpu, rom.data(), rom.size()); // a 524,288-byte image of the test's own
//   vtest::PsxExe exe;
//   std::string err;
//   ASSERT_TRUE(vtest::load_psx_exe(vtest::guest_exe("core", "hello"), &exe, &err)) << err;
//   vtest::start_at_exe(&cpu, exe);                  // pc, gp, sp from the header
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cpu_state.h"

namespace vtest {

constexpr size_t kBiosBytes = 524288;

// Resets the guest clock, writes the BIOS image (zero-filled when rom is null) to "test_bios.bin"
// in the working directory, runs memory_init with it and initialises the devices in start-up
// order, with the settings start-up takes from the title profile and the disc as for an NTSC disc
// and the profile's defaults (pad behaviour, power-on video standard); then zeroes *cpu and wires it as start-up does: load_which 32, the instruction cache
// reset, the six memory accessors, pc 0xBFC00000, SR 0x00400000, SR handed to the memory bus and
// CAUSE to the interrupt controller. A rom whose size is not kBiosBytes fails the test.
void boot_machine(CPUState *cpu, const uint8_t *rom = nullptr, size_t rom_size = 0);

// The header fields of a PS-X EXE.
struct PsxExe {
    uint32_t pc = 0;        // entry point
    uint32_t gp = 0;
    uint32_t load_addr = 0; // where the image goes
    uint32_t text_size = 0; // image bytes after the 2048-byte header
    uint32_t bss_addr = 0, bss_size = 0;
    uint32_t stack_addr = 0, stack_size = 0;
};

// Reads a PS-X EXE, checks its "PS-X EXE" header and that the image fits in RAM, and copies the
// image into guest RAM at its load address (straight into the RAM buffer, as a DMA would put it).
// On failure returns false and says why in *error.
bool load_psx_exe(const std::string &path, PsxExe *exe, std::string *error);

// Sets pc to the entry, gp, and sp/fp to the end of the header's stack (when it names one).
void start_at_exe(CPUState *cpu, const PsxExe &exe);

// Path of a guest test program built from tests/<folder>/guest/<name>.c or .S.
std::string guest_exe(const std::string &folder, const std::string &name);

// GoogleTest fixture: a booted machine with a zero-filled BIOS.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot_machine(&cpu); }
    CPUState cpu{};
};

} // namespace vtest
