// The test machine with the fixture BIOS image active: a ROM holding the kernel's source copy, the
// kernel copied to RAM (so the kernel bless holds), a stack, and helpers to read and write guest
// RAM words. See fixture.h for the fixture's functions and the RAM words they report through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "tests/dispatch/fixture.h"
#include "tests/support/machine.h"

namespace dtest {

constexpr uint32_t kStackTop = 0x801FFF00u;

// Byte i of the kernel's ROM copy.
inline uint8_t kernel_byte(uint32_t i) { return uint8_t(i * 7u + 3u); }

// Boots the machine with the fixture ROM, copies the kernel to RAM, activates the fixture backend
// and sets sp. SR stays as start-up leaves it (BEV set) unless a test changes it.
void boot_fixture(CPUState *cpu);

uint32_t ram(uint32_t phys);
// A guest store (marks the page written, as guest code would).
void set_ram(uint32_t phys, uint32_t value);
// Straight into the RAM buffer, as a copy made before the run leaves it: no page is marked written,
// so the dirty-RAM dispatcher does not take code below 0x10000 there.
void poke_ram(uint32_t phys, uint32_t value);

// The whole content of a file in the working directory ("" when it cannot be read).
std::string file_text(const char *name);

// Writes the general exception vector at 0x80: lui k0, hi(handler); addiu k0, k0, lo(handler);
// jr k0; nop.
void install_exception_vector(uint32_t handler);

// A TCB array at RAM 0x1000 with `count` 192-byte blocks, 0x108 pointing at the word 0x100 that
// holds the current TCB (the first). Every block is in use (0x4000), resumes at 0 and saved SR
// 0x404 (IEc and IM2 after the pop).
constexpr uint32_t kTcbArray = 0x80001000u;
uint32_t tcb_addr(uint32_t index);
void install_tcbs(uint32_t count);

// The test machine fixture for gtest.
class FixtureTest : public ::testing::Test {
protected:
    void SetUp() override { boot_fixture(&cpu); }
    CPUState cpu{};
};

} // namespace dtest
