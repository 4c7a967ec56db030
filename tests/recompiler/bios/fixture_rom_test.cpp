// The test ROM (fixture_rom/) translated in the BIOS flavour and linked into this binary, run from
// its reset address under the dispatcher with the kernel bless on: the reset copies the kernel and
// the shell, installs the exception vector and calls the shell, which makes a system call and calls
// into the kernel. Every function runs translated; the results the guest code leaves in RAM are
// worked out by hand from fixture_rom.S.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interpreter.h"
#include "tests/support/machine.h"

namespace {

constexpr uint32_t kResults = 0x80100000u;

uint32_t ram_word(uint32_t addr)
{
    uint32_t w = 0;
    psx_peek_word(addr, &w);
    return w;
}

// The first word-aligned address in [lo, hi) holding w.
uint32_t find_word(uint32_t w, uint32_t lo, uint32_t hi)
{
    for (uint32_t a = lo; a < hi; a += 4)
        if (ram_word(a) == w) return a;
    return 0;
}

bool interpreted_any(uint32_t lo, uint32_t hi)
{
    for (uint32_t p = lo & 0x1FFFFFFFu; p < (hi & 0x1FFFFFFFu); p += 4)
        if (g_dirty_ram_exec_pc_bitmap[p >> 5] & (1u << ((p >> 2) & 7u))) return true;
    return false;
}

class FixtureRom : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream in(RECOMP_FIXTURE_ROM, std::ios::binary);
        ASSERT_TRUE(in) << RECOMP_FIXTURE_ROM;
        rom.assign(std::istreambuf_iterator<char>(in), {});
        vtest::boot_machine(&cpu, rom.data(), rom.size());
        backend = psx_bios_find("FIXTURE");
        ASSERT_NE(nullptr, backend);
        ASSERT_EQ(1, psx_bios_activate(backend));
    }

    // Runs the ROM from reset until nothing is left to run.
    void boot_rom() { psx_dispatch(&cpu, 0xBFC00000u); }

    CPUState cpu{};
    std::vector<uint8_t> rom;
    const BiosBackend *backend = nullptr;
};

TEST_F(FixtureRom, RunsFromResetThroughKernelAndShellTranslated)
{
    const uint64_t hits0 = g_dispatch_static_hits;
    boot_rom();
    EXPECT_EQ(55u, ram_word(kResults + 0x00));         // kernel_sum(10) called from the shell
    EXPECT_EQ(110u, ram_word(kResults + 0x04));        // shell_double of it
    EXPECT_EQ(1u, ram_word(kResults + 0x08));          // the reset code saw the shell return
    EXPECT_EQ(0x5A5A0001u, ram_word(kResults + 0x0C)); // kernel code uses a loaded word at once
    EXPECT_EQ(77u, ram_word(kResults + 0x10));         // restore-state returned into the shell
    EXPECT_EQ(1u, ram_word(kResults + 0x40));          // one exception: the system call
    EXPECT_EQ(8u, (ram_word(kResults + 0x44) >> 2) & 31u);
    const uint32_t syscall_at = find_word(0x0000000Cu, 0x80030000u, 0x80031000u);
    ASSERT_NE(0u, syscall_at);
    EXPECT_EQ(syscall_at, ram_word(kResults + 0x48)); // EPC: the SYSCALL, which resumed after it

    // Really translated: table hits, kernel bodies blessed, no word of the kernel or shell
    // interpreted (the exception vector at 0x80, written at run time, is not translated text).
    EXPECT_GT(g_dispatch_static_hits, hits0);
    KernelBlessStats stats{};
    psx_kernel_bless_stats(&stats);
    EXPECT_GT(stats.blessed, 0u);
    EXPECT_EQ(0u, stats.mismatched);
    EXPECT_FALSE(interpreted_any(0x80000500u, 0x80001000u));
    EXPECT_FALSE(interpreted_any(0x80030000u, 0x80031000u));
}

TEST_F(FixtureRom, KernelCodeKeepsNoLoadDelayTranslatedButTheInterpreterDoes)
{
    boot_rom();
    // kernel_load_use: li v0, 0x1111; lw v0, 0(a0); addu v1, v0, zero; jr ra; move v0, v1
    const uint32_t fn = find_word(0x24021111u, 0x80000500u, 0x80001000u);
    ASSERT_NE(0u, fn);
    psx_write_word_raw(0x80100080u, 0x5A5A0002u);

    cpu.gpr[4] = 0x80100080u;
    cpu.gpr[31] = 0; // returning to 0 leaves nothing to run
    psx_dispatch(&cpu, fn);
    EXPECT_EQ(0x5A5A0002u, cpu.gpr[2]); // translated: the loaded word

    // The interpreter runs kernel RAM with the R3000A's load delay: the addu sees the old v0.
    cpu.gpr[4] = 0x80100080u;
    uint32_t pc = fn;
    for (int n = 0; n < 5 && pc != 0; n++) {
        uint32_t next = pc + 4;
        pc = exec_one_fetched(&cpu, pc, ram_word(pc), &next) ? cpu.pc : next;
    }
    EXPECT_EQ(0x1111u, cpu.gpr[2]);
}

TEST_F(FixtureRom, MisalignedWordLoadInBiosCodeStopsWithTheAddressErrorReport)
{
    boot_rom();
    // kernel_misaligned: lw v0, 1(a0)
    const uint32_t fn = find_word(0x8C820001u, 0x80000500u, 0x80001000u);
    ASSERT_NE(0u, fn);
    cpu.gpr[4] = 0x80100000u;
    cpu.gpr[2] = 0xAAAAAAAAu;
    EXPECT_EXIT(psx_dispatch(&cpu, fn), ::testing::ExitedWithCode(1), "");
    std::ifstream in("psx_crash.txt");
    const std::string crash{std::istreambuf_iterator<char>(in), {}};
    char expected[64];
    std::snprintf(expected, sizeof expected, "ADEL: addr=0x80100001 PC=0x%08X", fn);
    EXPECT_NE(std::string::npos, crash.find(expected)) << crash;
    EXPECT_NE(std::string::npos, crash.find("v0=0xAAAAAAAA")) << crash; // the load did not happen
}

} // namespace
