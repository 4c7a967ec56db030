// Moves into CAUSE (tests/interp/guest/cop0_cause.S), translated and interpreted: of the register
// only the software-interrupt bits 8 and 9 take the value moved; the exception code a system call
// left there, and every other bit, stay.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/mips_decode.h"
#include "tests/support/guest_run.h"

namespace {

class Cop0CauseProgram : public vtest::TwoWayProgramTest {
protected:
    Cop0CauseProgram() : TwoWayProgramTest("interp", "cop0_cause") {}
};

TEST_P(Cop0CauseProgram, AMoveIntoCauseSetsOnlyTheSoftwareInterruptBits)
{
    const uint32_t before = vtest::guest_result(0);
    ASSERT_EQ(before & 0x7Cu, uint32_t(MIPS_EXC_SYSCALL) << 2) << "the system call's exception code";
    const uint32_t moved[] = {0xFFFFFFFFu, 0u, 0x00000100u};
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(vtest::guest_result(1 + i), (before & ~0x300u) | (moved[i] & 0x300u)) << std::hex << "moved 0x" << moved[i];
}

VTEST_TWO_WAY_RUNS(Cop0CauseProgram);

} // namespace
