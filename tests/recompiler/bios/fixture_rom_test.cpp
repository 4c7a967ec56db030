// The test ROM (fixture_rom/) translated in the BIOS flavour and linked into this binary, run from
// its reset address under the dispatcher with the kernel bless on: the reset copies the kernel and
// the shell, installs the exception vector and calls the shell, which makes a system call and calls
// into the kernel. Every function runs translated; the results the guest code leaves in RAM are
// worked out by hand from fixture_rom.S. After the boot, the dispatcher's own scenarios run again
// on this generated image: the kernel's ROM copy and the shell's other views, a kernel body the
// guest rewrote (no longer blessed, so interpreted), a call that returns on the caller's stack, an
// interrupt delivered at a translated block end, and a target no stage takes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/trace_rings.h"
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

    // A function of the booted ROM by its first word: kernel_sum (move v0, zero), shell_double
    // (jr ra with sll in its slot, found by the sll), rom_work (lui t2, 0x8010).
    static uint32_t kernel_sum() { return find_word(0x00001025u, 0x80000500u, 0x80001000u); }
    static uint32_t shell_double() { return find_word(0x00041040u, 0x80030000u, 0x80031000u) - 4; }
    static uint32_t rom_work() { return find_word(0x3C0A8010u, 0xBFC00000u, 0xBFC00400u); }

    // Where the 8 bytes at a RAM address lie in the ROM image (the copy they came from).
    uint32_t rom_offset_of(uint32_t addr) const
    {
        uint8_t want[8];
        std::memcpy(want, memory_get_ram_ptr() + (addr & 0x1FFFFFu), sizeof want);
        for (size_t i = 0; i + sizeof want <= rom.size(); i += 4)
            if (std::memcmp(rom.data() + i, want, sizeof want) == 0) return uint32_t(i);
        return 0;
    }

    CPUState cpu{};
    std::vector<uint8_t> rom;
    const BiosBackend *backend = nullptr;
};

TEST_F(FixtureRom, RunsFromResetThroughKernelAndShellTranslated)
{
    const uint64_t hits0 = g_dispatch_static_hits, unknown0 = crash_trace_unknown_seq_get();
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
    EXPECT_EQ(unknown0, crash_trace_unknown_seq_get()) << "no dispatch reached unknown code";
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

// ---- The dispatcher's scenarios on the generated image ----

TEST_F(FixtureRom, TheKernelsRomCopyAndTheShellsOtherViewsRunTheirRamCode)
{
    boot_rom();
    const uint32_t sum = kernel_sum(), dbl = shell_double();
    ASSERT_NE(0u, sum);
    const BiosImage &img = *backend->image;
    cpu.gpr[31] = 0;
    cpu.gpr[4] = 4;
    psx_dispatch(&cpu, 0xBFC00000u + img.kernel_rom_offset + (sum - 0x80000500u)); // the ROM copy
    EXPECT_EQ(10u, cpu.gpr[2]);
    EXPECT_EQ(sum & 0x1FFFFFFFu, g_debug_current_func_addr) << "looked up as the kernel in RAM";
    cpu.gpr[4] = 21;
    psx_dispatch(&cpu, dbl & 0x1FFFFFFFu); // the KUSEG view of the shell in RAM
    EXPECT_EQ(42u, cpu.gpr[2]);
    const uint32_t shell_key = 0x1FC00000u + rom_offset_of(dbl);
    EXPECT_EQ(shell_key, g_debug_current_func_addr) << "keyed by its ROM copy";
}

TEST_F(FixtureRom, AKernelBodyTheGuestRewroteRunsInTheInterpreterNotFromTheTable)
{
    boot_rom();
    const uint32_t sum = kernel_sum();
    // A guest store rewrites the body's second word: addu v0, v0, a0 becomes addu v0, v0, a1.
    uint32_t w = 0;
    psx_peek_word(sum + 4, &w);
    psx_write_word(sum + 4, w ^ 0x00010000u);
    cpu.gpr[31] = 0;
    cpu.gpr[4] = 4;
    cpu.gpr[5] = 5;
    psx_dispatch(&cpu, sum);
    EXPECT_EQ(20u, cpu.gpr[2]) << "four rounds of the rewritten addu (the translation would give 10)";
    KernelBlessStats stats{};
    psx_kernel_bless_stats(&stats);
    EXPECT_GT(stats.mismatched, 0u);
    EXPECT_TRUE(interpreted_any(sum, sum + 8));
}

TEST_F(FixtureRom, ACallWhoseCalleeReturnsOnTheCallersStackFinishes)
{
    boot_rom();
    const uint32_t r = 0x80001230u;
    cpu.gpr[31] = r;
    cpu.gpr[4] = 3;
    psx_dispatch_call(&cpu, kernel_sum(), r);
    EXPECT_EQ(0u, cpu.pc);
    EXPECT_EQ(6u, cpu.gpr[2]);
    EXPECT_EQ(0, g_psx_dispatch_depth);
    EXPECT_EQ(0u, g_psx_bail_first + g_psx_bail_flattened);
}

TEST_F(FixtureRom, AnInterruptIsDeliveredAtATranslatedBlockEndAndTheFunctionGoesOn)
{
    boot_rom(); // installs the exception vector; BEV is clear
    const uint32_t work = rom_work();
    ASSERT_NE(0u, work);
    cpu.cop0[PSX_COP0_SR] = 0x401u; // IEc and IM2
    psx_write_word(0x1F801074u, 1);  // I_MASK: VBlank
    psx_irq_raise(0, 0);
    cpu.gpr[31] = 0;
    cpu.gpr[16] = 0x5151;
    const uint64_t hits = g_dispatch_static_hits, delivered = g_irq_deliver_count;
    psx_dispatch(&cpu, work);
    EXPECT_EQ(delivered + 1, g_irq_deliver_count);
    EXPECT_EQ(2u, ram_word(kResults + 0x40)) << "the boot's system call, then the interrupt";
    EXPECT_EQ(0u, ram_word(kResults + 0x44) & 0x7Cu) << "exception code 0: interrupt";
    EXPECT_EQ(work + 0x10, ram_word(kResults + 0x48)) << "EPC: the block the code was about to enter";
    EXPECT_EQ(0x1111u, ram_word(kResults + 0x50));
    EXPECT_EQ(0x1111u, ram_word(kResults + 0x54)) << "t0 as the interrupted block left it";
    EXPECT_EQ(3u, ram_word(kResults + 0x58));
    EXPECT_EQ(hits + 2, g_dispatch_static_hits) << "the work and the handler; blocks 2 and 3 ran natively";
    EXPECT_EQ(0x5151u, cpu.gpr[16]);
    EXPECT_EQ(0x401u, cpu.cop0[PSX_COP0_SR]);
    EXPECT_EQ(0u, i_stat);
    EXPECT_EQ(0, psx_get_in_exception());
}

TEST_F(FixtureRom, ATargetWithNoCodeStopsTheRun)
{
    boot_rom();
    cpu.gpr[31] = 0x80000ABCu;
    EXPECT_EXIT(psx_dispatch(&cpu, 0xBFC06000u), ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch");
}
