// A COP1 word without CU1 at a call's return address (tests/interp/guest/return_cop1.S), translated
// and interpreted: the return goes on into the word, which raises coprocessor unusable for
// coprocessor 1, and the program's handler brings it back past the word.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/mips_decode.h"
#include "tests/support/guest_run.h"

namespace {

class ReturnCop1Program : public vtest::TwoWayProgramTest {
protected:
    ReturnCop1Program() : TwoWayProgramTest("interp", "return_cop1") {}
};

TEST_P(ReturnCop1Program, TheWordAtTheReturnAddressRaisesCoprocessorUnusableAndTheProgramGoesOn)
{
    EXPECT_EQ(vtest::guest_result(0), 1u) << "exceptions";
    EXPECT_EQ(vtest::guest_result(1) & 0xB000007Cu, 1u << 28 | uint32_t(MIPS_EXC_CPU) << 2) << "CAUSE: coprocessor 1";
    EXPECT_EQ(vtest::guest_result(2), vtest::guest_result(3)) << "EPC at the word";
    EXPECT_EQ(vtest::guest_result(4), 42u) << "the code after the word ran on the callee's result";
}

VTEST_TWO_WAY_RUNS(ReturnCop1Program);

} // namespace
