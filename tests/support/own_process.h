// Tests that need a process of their own: the PSX_ switches are read once, on first use, and kept
// for the rest of the process, so a test that sets one (or relies on one being read afresh) gives a
// wrong answer after another test of the same process has read it. The same holds for a test of
// what a process keeps for its whole run (counters and records without a reset, a table allocated
// once).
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
// passes when that run passed its one test; the rest of the body is not run here.
#pragma once

namespace vtest {

// True when the test was run in a process of its own and its result recorded; false when the body
// is to run in this process.
bool ran_in_own_process();

} // namespace vtest

#define VTEST_IN_OWN_PROCESS()                                                                     \
    do {                                                                                           \
        if (::vtest::ran_in_own_process()) return;                                                 \
    } while (0)
