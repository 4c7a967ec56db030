// COP0 words the console ignores, LWC0 and SWC0 with COP0 usable and unusable, and instruction
// fetches from the device registers, as the exception handler of a guest program sees them
// (tests/interp/guest/cop0_fetch.S), translated and interpreted.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/mips_decode.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

class Cop0FetchProgram : public vtest::TwoWayProgramTest {
protected:
    Cop0FetchProgram() : TwoWayProgramTest("interp", "cop0_fetch") {}
};

TEST_P(Cop0FetchProgram, IgnoredWordsAndUsableCop0LoadsAndStoresRunOn)
{
    EXPECT_EQ(vtest::guest_result(0), 4u) << "three COP0 words without a move or RFE ran as nothing";
    EXPECT_EQ(vtest::guest_result(1), 0u) << "LWC0 and SWC0 in kernel mode with CU0";
    EXPECT_EQ(vtest::guest_result(2), 2u) << "only the two in user mode without CU0 trapped";
}

TEST_P(Cop0FetchProgram, FetchesFromSpuAndDmaRegistersRunTheWordsTheyHold)
{
    EXPECT_EQ(vtest::guest_result(3), 0x1235u) << "addiu v0, a0, 1 from SPU voice 1's registers";
    EXPECT_EQ(vtest::guest_result(4), 0x5678u) << "addu v0, a0, zero from DMA channel 4's registers";
}

// The handler's view of each exception: the code (and coprocessor, and delay-slot bit) in CAUSE,
// EPC at the faulting instruction or the fetched address, and SR's stack pushed from user or
// kernel mode.
TEST_P(Cop0FetchProgram, TheHandlerSeesCoprocessorUnusableAndInstructionBusErrors)
{
    ASSERT_EQ(vtest::guest_result(5), 5u);
    const uint32_t cpu_unusable = uint32_t(MIPS_EXC_CPU) << 2, bus_error = uint32_t(MIPS_EXC_IBE) << 2;
    struct Report {
        uint32_t cause, epc, sr;
        const char *what;
    } reports[] = {
        {cpu_unusable, vtest::guest_result(6), 0x08, "LWC0 in user mode"},
        {cpu_unusable, vtest::guest_result(7), 0x08, "SWC0 in user mode"},
        {bus_error, 0x9F800000u, 0, "scratchpad"},
        {bus_error, 0xBF801820u, 0, "MDEC data port"},
        {bus_error, 0xBF801070u, 0, "I_STAT"},
    };
    for (uint32_t i = 0; i < 5; i++) {
        const Report &r = reports[i];
        EXPECT_EQ(vtest::guest_result(16 + 3 * i) & 0xB000007Cu, r.cause) << r.what;
        EXPECT_EQ(vtest::guest_result(17 + 3 * i), r.epc) << r.what;
        EXPECT_EQ(vtest::guest_result(18 + 3 * i) & 0x3Fu, r.sr) << r.what;
    }
}

VTEST_TWO_WAY_RUNS(Cop0FetchProgram);

} // namespace
