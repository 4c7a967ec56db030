// A guest program, run in the interpreter, that draws the way a title does: an ordering table
// cleared by the OTC channel, packets linked in, the table sent by a GPU linked-list transfer
// that holds the CPU while the clock advances by the walk.

#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

TEST_F(MachineTest, GuestOrderingTableIsClearedLinkedAndSentWhileTheCpuWaits)
{
    gpu_init();
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "devices", "dma_ordering_table", &err)) << err;
    uint32_t at = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 100000, &at)) << std::hex << at;

    // Each entry links to the one below it; entry 0 ends the table.
    const uint32_t ot0 = vtest::guest_result(1); // entry 1 points at entry 0
    EXPECT_EQ(vtest::guest_result(0), 0x00FFFFFFu);
    for (uint32_t i = 1; i < 8; i++) EXPECT_EQ(vtest::guest_result(i), (ot0 + 4 * (i - 1)) & 0xFFFFFFu) << i;

    // Walk: eight table entries (a cycle each), the red packet (153 words and its header), the
    // blue one (3 and its header): 166 cycles with the CPU stopped, plus the few cycles of the
    // store and the counter reads around it.
    EXPECT_GE(vtest::guest_result(8), 166u);
    EXPECT_LE(vtest::guest_result(8), 166u + 32u);
    EXPECT_EQ(vtest::guest_result(9) & 0x01000000u, 0u);
    EXPECT_EQ(vtest::guest_result(10), 0x00FFFFFFu);

    // Red drawn first, blue over its right half.
    EXPECT_EQ(gpu_vram_peek(0, 64), 0x001Fu);
    EXPECT_EQ(gpu_vram_peek(16, 64), 0x7C00u);
    EXPECT_EQ(gpu_vram_peek(47, 79), 0x7C00u);
}

} // namespace
