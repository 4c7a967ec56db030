// Coprocessor usability as the console's CPU has it, case by case, as the exception handler of a
// guest program sees it (tests/interp/guest/coprocessors.S), translated and interpreted: a word of
// coprocessor z raises coprocessor unusable, with z in CAUSE, while SR's CUz is clear, in kernel
// mode too, except that COP0's moves, RFE and its other words stay usable in kernel mode; with CUz
// set, the words of the coprocessors the console lacks (1 and 3) do nothing.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/mips_decode.h"
#include "tests/support/guest_run.h"

namespace {

class CoprocessorsProgram : public vtest::TwoWayProgramTest {
protected:
    CoprocessorsProgram() : TwoWayProgramTest("interp", "coprocessors") {}
};

constexpr int kNone = -1;
struct Case {
    const char *what;
    int unusable; // the coprocessor CAUSE names, or kNone when nothing is raised
};
// In the program's order.
constexpr Case kCases[] = {
    {"LWC0 in kernel mode without CU0", 0},
    {"SWC0 in kernel mode without CU0", 0},
    {"LWC0 in kernel mode with CU0", kNone},
    {"MFC0 in kernel mode without CU0", kNone},
    {"MTC0 in kernel mode without CU0", kNone},
    {"RFE in kernel mode without CU0", kNone},
    {"an ignored COP0 word in kernel mode without CU0", kNone},
    {"a COP1 word without CU1", 1},
    {"LWC1 without CU1", 1},
    {"SWC1 without CU1", 1},
    {"a COP1 word with CU1", kNone},
    {"LWC1 with CU1", kNone},
    {"SWC1 with CU1", kNone},
    {"a COP3 word without CU3", 3},
    {"LWC3 without CU3", 3},
    {"SWC3 without CU3", 3},
    {"a COP3 word with CU3", kNone},
    {"LWC3 with CU3", kNone},
    {"SWC3 with CU3", kNone},
    {"MFC2 without CU2", 2},
    {"a GTE command without CU2", 2},
    {"LWC2 without CU2", 2},
    {"SWC2 without CU2", 2},
    {"MFC2 with CU2", kNone},
    {"MFC0 in user mode without CU0", 0},
    {"MTC0 in user mode without CU0", 0},
    {"RFE in user mode without CU0", 0},
    {"an ignored COP0 word in user mode without CU0", 0},
    {"LWC0 in user mode without CU0", 0},
    {"MFC0 in user mode with CU0", kNone},
    {"a COP1 word in user mode with CU1", kNone},
};
constexpr uint32_t kCaseCount = sizeof kCases / sizeof kCases[0];
constexpr uint32_t kCauseBits = 0xB000007Cu; // branch delay, coprocessor, exception code

uint32_t unusable_cause(uint32_t cop, bool in_slot)
{
    return (in_slot ? 0x80000000u : 0u) | cop << 28 | uint32_t(MIPS_EXC_CPU) << 2;
}

TEST_P(CoprocessorsProgram, EachWordRaisesCoprocessorUnusableExactlyWhenItsCoprocessorIsUnusable)
{
    for (uint32_t i = 0; i < kCaseCount; i++) {
        const Case &c = kCases[i];
        const uint32_t raised = vtest::guest_result(4 * i), cause = vtest::guest_result(4 * i + 1);
        const uint32_t epc = vtest::guest_result(4 * i + 2), at = vtest::guest_result(4 * i + 3);
        if (c.unusable == kNone) {
            EXPECT_EQ(raised, 0u) << c.what;
            continue;
        }
        EXPECT_EQ(raised, 1u) << c.what;
        EXPECT_EQ(cause & kCauseBits, unusable_cause(uint32_t(c.unusable), false)) << c.what;
        EXPECT_EQ(epc, at) << c.what << ": EPC at the word";
    }
}

TEST_P(CoprocessorsProgram, InADelaySlotTheExceptionIsTheBranchs)
{
    const uint32_t i = kCaseCount;
    EXPECT_EQ(vtest::guest_result(4 * i), 1u);
    EXPECT_EQ(vtest::guest_result(4 * i + 1) & kCauseBits, unusable_cause(1, true));
    EXPECT_EQ(vtest::guest_result(4 * i + 2), vtest::guest_result(4 * i + 3)) << "EPC at the branch";
}

TEST_P(CoprocessorsProgram, TheGteAnswersWithCu2AndNothingElseRaisedAnything)
{
    uint32_t expected = 1; // the delay-slot case
    for (const Case &c : kCases) expected += c.unusable != kNone;
    EXPECT_EQ(vtest::guest_result(4 * kCaseCount + 4), expected) << "exceptions in all";
    EXPECT_EQ(vtest::guest_result(4 * kCaseCount + 5), 0x1234u) << "IR1 read back through MFC2";
}

VTEST_TWO_WAY_RUNS(CoprocessorsProgram);

} // namespace
