// System calls in branch delay slots (tests/interp/guest/slot_syscall.S), translated and
// interpreted: the program's handler sees each one at its transfer, with CAUSE's branch-delay bit
// set, and a call the core answers itself in a slot leaves CAUSE as it was.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/mips_decode.h"
#include "tests/support/guest_run.h"

namespace {

class SlotSyscallProgram : public vtest::TwoWayProgramTest {
protected:
    SlotSyscallProgram() : TwoWayProgramTest("interp", "slot_syscall") {}
};

TEST_P(SlotSyscallProgram, EachIsTheTransfersException)
{
    const char *what[] = {"a taken branch's slot", "an untaken branch's slot", "a call's slot"};
    ASSERT_EQ(vtest::guest_result(0), 3u) << "exceptions taken (none from the call's target)";
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t cause = vtest::guest_result(8 + 4 * i), epc = vtest::guest_result(9 + 4 * i);
        EXPECT_EQ(epc, vtest::guest_result(1 + i)) << what[i] << ": EPC at the transfer";
        EXPECT_EQ(cause & 0x8000007Cu, 0x80000000u | uint32_t(MIPS_EXC_SYSCALL) << 2) << what[i];
    }
}

TEST_P(SlotSyscallProgram, ACallTheCoreAnswersLeavesCauseAsItWas)
{
    EXPECT_EQ(vtest::guest_result(5), vtest::guest_result(4));
    EXPECT_EQ(vtest::guest_result(6), 0u) << "interrupts were off";
}

VTEST_TWO_WAY_RUNS(SlotSyscallProgram);

} // namespace
