// discovery/program.cpp and delay.S, built at one of -O2, -Os and -Og with jump tables and
// translated from the PS-X EXE alone with only what control flow reaches: every function the run
// enters is found (the switches' cases, the table of function pointers, the callback completed in
// a call's delay slot, the virtual functions), so no word of the program runs in the interpreter,
// and the run ends as the interpreter's own run of the program does.

#include "tests/recompiler/programs/exe_program.h"

namespace {

using Discovered = ExeProgram;

TEST_F(Discovered, EveryFunctionTheRunEntersIsTranslated)
{
    const uint64_t insns = g_dirty_ram_insns_run;
    run();
    if (HasFatalFailure()) return;
    expect_nothing_interpreted(insns);
    if (HasFatalFailure()) return;
    EXPECT_EQ(400u, vtest::guest_result(5)) << "the loop did not run to its end";
    for (uint32_t i = 0; i < 5; i++) EXPECT_NE(0u, vtest::guest_result(i)) << "feature " << i << " gave nothing";
    expect_interpreter_end();
}

} // namespace
