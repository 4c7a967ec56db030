// The documented differences between translated title code and the interpreter, each side checked
// against its own definition: translated code follows the translated-code contract, the
// interpreter its own rules; and a move into CAUSE and a misaligned load, which both take alike. The functions are in
// tests/recompiler/guest/differences.S, translated into this executable's title image. Expected
// values are worked out by hand below.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/timing.h"
#include "overlay/interpreter.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "translated/psx_image.h"

namespace {

// The function addresses, from the program's symbols.
struct Symbols {
    uint32_t mtc0_cause, misaligned_lw, add_overflow, mfc0_then_load, io_poll;
};

constexpr uint32_t kData = 0x80100200u;

class Differences : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "recompiler", "differences", &err)) << err;
        register_text();
        // The functions lie in the order of the source; the first is found by its unique first word.
        sym.mtc0_cause = find(0x40846800u, 0x80010000u);
        sym.misaligned_lw = sym.mtc0_cause + 16;
        sym.add_overflow = sym.misaligned_lw + 12;
        sym.mfc0_then_load = sym.add_overflow + 12;
        sym.io_poll = sym.mfc0_then_load + 16;
        ASSERT_EQ(0x40846800u, word(sym.mtc0_cause));    // mtc0 a0, $13
        ASSERT_EQ(0x8C820001u, word(sym.misaligned_lw)); // lw v0, 1(a0)
        ASSERT_EQ(0x00851020u, word(sym.add_overflow));  // add v0, a0, a1
        ASSERT_EQ(0x40106000u, word(sym.mfc0_then_load)); // mfc0 s0, $12
        ASSERT_EQ(0x3C041F80u, word(sym.io_poll));         // lui a0, 0x1F80
        const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFFu), data, sizeof data);
        g_psx_icache_active = 0; // the timing below counts instruction steps and loads only
    }

    // The reference copy of the text the title image's intact test compares RAM with.
    void register_text()
    {
        const PsxTitleImageRecord *img = psx_title_image();
        ASSERT_NE(nullptr, img);
        const uint32_t lo = img->text_page_lo, hi = img->text_page_lo + img->text_page_span;
        text.assign(memory_get_ram_ptr() + lo, memory_get_ram_ptr() + hi);
        dirty_ram_register_text_image(lo, text.data(), uint32_t(text.size()));
    }

    static uint32_t word(uint32_t addr)
    {
        uint32_t w = 0;
        psx_peek_word(addr, &w);
        return w;
    }

    // The first address from start holding w.
    static uint32_t find(uint32_t w, uint32_t start)
    {
        for (uint32_t a = start; a < start + 0x1000; a += 4)
            if (word(a) == w) return a;
        return 0;
    }

    // Runs a function translated: one dispatch of its entry, returning to the exit address.
    void call_translated(uint32_t fn)
    {
        cpu.gpr[31] = vtest::kGuestExit;
        cpu.pc = 0;
        ASSERT_EQ(1, psx_dispatch_game_compiled(&cpu, fn));
        ASSERT_EQ(vtest::kGuestExit, cpu.pc);
    }

    // Runs a function in the interpreter until it returns or raises an exception; the pc then.
    uint32_t call_interpreted(uint32_t fn)
    {
        g_precise_mode = 1;
        cpu.gpr[31] = vtest::kGuestExit;
        uint32_t pc = fn;
        for (int n = 0; n < 100 && pc != vtest::kGuestExit; n++) {
            uint32_t next = pc + 4;
            pc = exec_one_fetched(&cpu, pc, word(pc), &next) ? cpu.pc : next;
            if (pc == 0xBFC00180u || pc == 0x80000080u) break; // an exception was raised
        }
        return pc;
    }

    CPUState cpu{};
    Symbols sym{};
    std::vector<uint8_t> text;
};

// Not a difference: of a word moved into CAUSE both take only the software-interrupt bits 8 and 9;
// the branch-delay bit and the exception code an exception left stay.
TEST_F(Differences, Mtc0ToCauseSetsOnlyTheSoftwareBitsTranslatedAsInterpreted)
{
    for (const bool translated : {true, false}) {
        cpu.cop0[PSX_COP0_CAUSE] = 0x80000024u; // BD, exception code 9 (BREAK)
        cpu.gpr[4] = 0x12345678u;
        if (translated)
            call_translated(sym.mtc0_cause);
        else
            call_interpreted(sym.mtc0_cause);
        EXPECT_EQ(0x80000224u, cpu.gpr[2]) << (translated ? "translated" : "interpreted");
    }
}

// Not a difference: both raise the address error, and the load does not happen.
TEST_F(Differences, MisalignedWordLoadRaisesAnAddressErrorTranslatedAsInterpreted)
{
    // Translated, the guest's handler runs nested in the trap: a handler at the general vector
    // (lui k0, 0x8000; addiu k0, k0, 0x400; jr k0; nop) that goes to the exit address ends the run.
    // (Written through the bus, as guest stores are, so that the dispatcher runs it.)
    const uint32_t exit_handler[] = {0x3C1A8000u, 0x275A0400u, 0x03400008u, 0u};
    for (uint32_t i = 0; i < 4; i++) psx_write_word(0x80000080u + 4 * i, exit_handler[i]);
    const uint32_t sr = cpu.cop0[PSX_COP0_SR];
    cpu.cop0[PSX_COP0_SR] = sr & ~0x00400000u; // BEV clear: the vector in RAM
    cpu.gpr[4] = kData;
    cpu.gpr[2] = 0xAAAAAAAAu;
    call_translated(sym.misaligned_lw);
    EXPECT_EQ(0xAAAAAAAAu, cpu.gpr[2]);
    EXPECT_EQ(4u, (cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u); // AdEL
    EXPECT_EQ(sym.misaligned_lw, cpu.cop0[PSX_COP0_EPC]);
    EXPECT_EQ(kData + 1, cpu.cop0[PSX_COP0_BADVADDR]);

    cpu.cop0[PSX_COP0_SR] = sr;
    cpu.cop0[PSX_COP0_CAUSE] = cpu.cop0[PSX_COP0_EPC] = cpu.cop0[PSX_COP0_BADVADDR] = 0;
    const uint32_t pc = call_interpreted(sym.misaligned_lw);
    EXPECT_EQ(0xBFC00180u, pc); // BEV is set after boot
    EXPECT_EQ(0xAAAAAAAAu, cpu.gpr[2]);
    EXPECT_EQ(4u, (cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u); // AdEL
    EXPECT_EQ(sym.misaligned_lw, cpu.cop0[PSX_COP0_EPC]);
    EXPECT_EQ(kData + 1, cpu.cop0[PSX_COP0_BADVADDR]);
}

TEST_F(Differences, AddThatOverflowsWrapsInterpreted)
{
    cpu.gpr[4] = 0x7FFFFFFFu;
    cpu.gpr[5] = 1;
    call_interpreted(sym.add_overflow);
    EXPECT_EQ(0x80000000u, cpu.gpr[2]);
}

TEST_F(Differences, AddThatOverflowsTrapsTranslated)
{
    cpu.gpr[4] = 0x7FFFFFFFu;
    cpu.gpr[5] = 1;
    char expected[64];
    std::snprintf(expected, sizeof expected, "OVERFLOW @ PC=0x%08X", sym.add_overflow);
    EXPECT_EXIT(call_translated(sym.add_overflow), ::testing::ExitedWithCode(1), "");
    std::ifstream in("psx_crash.txt");
    const std::string crash{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(std::string::npos, crash.find(expected)) << crash;
}

TEST_F(Differences, Mfc0BeforeALoadCostsTheTranslatedCodeTwoCyclesMore)
{
    // Translated: mfc0 one step (1); lw issue (1) + RAM 2 + 3 wait + 2 with no load in flight (7);
    // jr one step (1); its delay slot spends the load's credit (0): 10 cycles.
    cpu.gpr[4] = kData;
    const uint64_t t0 = psx_get_cycle_count();
    call_translated(sym.mfc0_then_load);
    EXPECT_EQ(10u, psx_get_cycle_count() - t0);

    // Interpreted: the MFC0 leaves a load in flight to s0 (register 16), so the lw counts a load
    // in flight and skips the 2 extra cycles: 1 + (1 + 5) + 1 + 0 = 8.
    vtest::boot_machine(&cpu);
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "recompiler", "differences", &err)) << err;
    register_text();
    g_psx_icache_active = 0;
    cpu.gpr[4] = kData;
    const uint64_t t1 = psx_get_cycle_count();
    call_interpreted(sym.mfc0_then_load);
    EXPECT_EQ(8u, psx_get_cycle_count() - t1);
}

TEST_F(Differences, IoRegisterLoadsInALoopCostTheSameTranslatedAndInterpreted)
{
    // Lines that are not enabled, so that no interrupt is taken at a block end.
    i_stat = 0x0004u;
    i_mask = 0x0040u;
    const uint64_t t0 = psx_get_cycle_count();
    call_translated(sym.io_poll);
    const uint64_t translated = psx_get_cycle_count() - t0;
    EXPECT_EQ(0x0004u, cpu.gpr[2]);
    EXPECT_EQ(0x0040u, cpu.gpr[3]);
    EXPECT_EQ(0u, cpu.gpr[9]);

    // The interpreter from the same start.
    vtest::boot_machine(&cpu);
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "recompiler", "differences", &err)) << err;
    register_text();
    g_psx_icache_active = 0;
    i_stat = 0x0004u;
    i_mask = 0x0040u;
    const uint64_t t1 = psx_get_cycle_count();
    EXPECT_EQ(vtest::kGuestExit, call_interpreted(sym.io_poll));
    EXPECT_EQ(0x0004u, cpu.gpr[2]);
    EXPECT_EQ(0x0040u, cpu.gpr[3]);
    EXPECT_EQ(translated, psx_get_cycle_count() - t1);
}

} // namespace
