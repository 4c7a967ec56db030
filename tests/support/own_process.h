// Tests that need a process of their own: the PSX_ switches are read once, on first use, and kept
// for the rest of the process, so a test that sets one (or relies on one being read afresh) gives a
// wrong answer after another test of the same process has read it. The same holds for a test of
// what a process keeps for its whole run (counters and records without a reset, a table allocated
// once), and for a test that boots a disc through start-up (vtest::boot_disc), which keeps
// process-wide state of its own.
//
//   TEST(Something, ReadsTheSwitch)
//   {
//       VTEST_IN_OWN_PROCESS();
//       setenv("PSX_...", "1", 1);
//       ...
//   }
//
// When the process runs this test alone (ctest, or --gtest_filter naming it), the body runs here.
// When it runs other tests too (a whole binary, shuffled or not), the test is run again in a fresh
// process of the same binary with a filter naming only it, its output is shown, and the test here
// passes when that run passed its one test (and is skipped when it skipped it); the rest of the
// body is not run here.
#pragma once

#include <gtest/gtest.h>

namespace vtest {

enum class OwnProcess {
    here,    // the process runs this test alone: the body is to run here
    ran,     // it ran in a process of its own, and its result is recorded here
    skipped, // it ran in a process of its own, which skipped it
};

OwnProcess run_in_own_process();

} // namespace vtest

#define VTEST_IN_OWN_PROCESS()                                                                     \
    do {                                                                                           \
        const ::vtest::OwnProcess own_process_ = ::vtest::run_in_own_process();                    \
        if (own_process_ == ::vtest::OwnProcess::skipped) GTEST_SKIP() << "skipped in its own process"; \
        if (own_process_ == ::vtest::OwnProcess::ran) return;                                      \
    } while (0)
