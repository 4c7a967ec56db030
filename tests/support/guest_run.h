// Runs a guest test program in the interpreter: the program is loaded from its PS-X EXE, entered
// with ra pointing at an address no code lives at, and dispatched through the dirty-RAM dispatcher
// the way the core's dispatch loop drives it, until it returns there. Linked into every test
// binary; the machine must be booted first (tests/support/machine.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "tests/support/machine.h"

namespace vtest {

// Where a guest program returns to when main ends: the run's stop.
constexpr uint32_t kGuestExit = 0x80000400u;
// The words a program reports at and reads its inputs from (tests/support/guest/psx_hw.h).
constexpr uint32_t kGuestResults = 0x80100000u;
constexpr uint32_t kGuestInputs = 0x80100100u;

// Loads tests/<folder>/guest/<name> and points cpu at its entry with sp in high RAM and
// ra = kGuestExit; false (and why in *error) when the program cannot be loaded. Also activates the
// guest runner's BIOS backend: the programs run without a BIOS image, so the core's nested
// dispatches (a system call's exception handler, a delivered interrupt's handler, a nested call)
// run their targets through the dirty-RAM dispatcher as well, until kGuestExit, which ends them.
bool load_guest(CPUState *cpu, const std::string &folder, const std::string &name, std::string *error);
// The same for the PS-X EXE at path.
bool load_guest_exe(CPUState *cpu, const std::string &path, std::string *error);

// Dispatches from cpu->pc until the program returns to kGuestExit. False when a dispatch declined,
// left pc 0, or max_dispatches ran out; *stopped_at (when given) is the address it stopped at.
bool run_guest(CPUState *cpu, uint64_t max_dispatches = 1000000, uint32_t *stopped_at = nullptr);

// A guest program run both ways in a test executable that links its title image
// (translated/translate.cmake, vandoriel_add_translated_test): load() loads it as load_guest does
// and registers its text as the reference the image's intact test compares against; run() takes it
// from its entry to kGuestExit through the dirty-RAM dispatcher, either with the title image in
// place (the dispatcher hands the text to its translation; only code outside it, such as words the
// program copied elsewhere, is interpreted, and the test fails when a word of the text ran in the
// interpreter) or with the image set aside for the run, wholly interpreted.
class TwoWayProgram {
public:
    void load(CPUState *cpu, const std::string &folder, const std::string &name);
    void run(CPUState *cpu, bool translated, uint64_t max_dispatches = 1000000);

private:
    uint32_t entry_ = 0, text_lo_ = 0, text_hi_ = 0;
    std::vector<uint8_t> text_;
};

// A suite over such a program, one test process for each way: SetUp boots the machine, calls
// prepare() (for devices the program needs beyond the machine's), then loads the program and runs
// it translated (the parameter true) or interpreted; the TEST_P bodies read its results. A suite
// names its program in its constructor and is instantiated with VTEST_TWO_WAY_RUNS(Suite).
class TwoWayProgramTest : public MachineTest, public testing::WithParamInterface<bool> {
protected:
    TwoWayProgramTest(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
    void SetUp() override;
    virtual void prepare() {}
    TwoWayProgram program;

private:
    std::string folder_, name_;
};

// "Translated" and "Interpreted", the names of the two runs.
std::string two_way_run_name(const testing::TestParamInfo<bool> &run);
#define VTEST_TWO_WAY_RUNS(suite) \
    INSTANTIATE_TEST_SUITE_P(Runs, suite, testing::Values(true, false), vtest::two_way_run_name)

// Word i of the program's results, and input word i for it to read.
uint32_t guest_result(uint32_t i);
void set_guest_input(uint32_t i, uint32_t value);

} // namespace vtest
