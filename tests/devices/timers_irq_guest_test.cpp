// An interrupt-driven guest program, run in the interpreter with the test-only mini kernel: the
// interrupts of the root counters, the VBlank and a DMA completion are delivered into guest code,
// counted and acknowledged by the kernel's handler.

#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

TEST_F(MachineTest, DeliveredCounterVBlankAndDmaInterruptsAreCountedByTheGuestHandler)
{
    gpu_init();
    cpu.cop0[PSX_COP0_SR] = 0; // BEV clear: the vector in RAM
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "devices", "timers_irq", &err)) << err;
    uint32_t at = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 1000000, &at)) << std::hex << at;
    // Periods of 7,056 ticks of 8 cycles (target 7,055 and the tick holding it) are a tenth of an
    // NTSC frame: 100 in ten frames.
    EXPECT_EQ(vtest::guest_result(0), 100u);
    EXPECT_EQ(vtest::guest_result(1), 1u) << "a one-shot counter interrupts once";
    EXPECT_EQ(vtest::guest_result(2), 1u) << "one DMA completion, one interrupt";
    EXPECT_EQ(vtest::guest_result(3), 11u);
    EXPECT_EQ(vtest::guest_result(4), 0u) << "the handler acknowledged every line it took";
}

} // namespace
