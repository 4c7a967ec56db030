// Guest program runner (see guest_run.h).

#include "tests/support/guest_run.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/bios_backend.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/machine.h"
#include "translated/psx_image.h"

namespace vtest {

namespace {

// A nested dispatch of the guest runner: the target and whatever it goes on to, through the
// dirty-RAM dispatcher, until the call returns to ret (pc 0 then), the program reaches kGuestExit
// (pc stays there, so every level unwinds to run_guest), nothing is pending, or a dispatch
// declines (pc left at its target).
void runner_dispatch(CPUState *cpu, uint32_t target, uint32_t ret)
{
    uint32_t t = target;
    // The bound ends a guest that never returns; pc is then still the next target.
    for (uint64_t i = 0; i < 10000000u; ++i) {
        if (t == kGuestExit) {
            cpu->pc = t;
            return;
        }
        // A ret of 0, as runner_dispatch_all passes, means that no return address ends the run.
        if (ret != 0 && t == ret) {
            cpu->pc = 0;
            return;
        }
        // Cleared first, so that a pc other than 0 after the dispatch is a target still to be run.
        cpu->pc = 0;
        if (!dirty_ram_dispatch(cpu, t, ret ? ret : kGuestExit)) {
            cpu->pc = t;
            return;
        }
        t = cpu->pc;
        if (!t) return;
    }
}

void runner_dispatch_all(CPUState *cpu, uint32_t target) { runner_dispatch(cpu, target, 0); }

const BiosImage kRunnerImage{0, 0, 0, 0, 0, 0x80000, 0, 0, "", "GUEST_RUNNER", 0};
const BiosBackend kRunnerBackend{&kRunnerImage, runner_dispatch_all, runner_dispatch, nullptr, 0, nullptr, 0};

} // namespace

bool load_guest(CPUState *cpu, const std::string &folder, const std::string &name, std::string *error)
{
    return load_guest_exe(cpu, guest_exe(folder, name), error);
}

bool load_guest_exe(CPUState *cpu, const std::string &path, std::string *error)
{
    // Activated before the file is read, so the runner's backend stays active even when loading
    // fails.
    psx_bios_activate(&kRunnerBackend);
    PsxExe exe;
    if (!load_psx_exe(path, &exe, error)) return false;
    start_at_exe(cpu, exe);
    // sp and ra are set after start_at_exe, so these values are the ones the program starts with.
    cpu->gpr[29] = 0x801FFF00u;
    cpu->gpr[31] = kGuestExit;
    return true;
}

bool run_guest(CPUState *cpu, uint64_t max_dispatches, uint32_t *stopped_at)
{
    // The address is kept here because cpu->pc is cleared before each dispatch. When a dispatch
    // declines, pc still names the address that was refused; when one leaves 0, *stopped_at is 0.
    uint32_t pc = cpu->pc;
    for (uint64_t i = 0; i < max_dispatches && pc != kGuestExit; ++i) {
        cpu->pc = 0;
        if (!dirty_ram_dispatch(cpu, pc, kGuestExit)) break;
        pc = cpu->pc;
        if (!pc) break;
    }
    if (stopped_at) *stopped_at = pc;
    return pc == kGuestExit;
}

void TwoWayProgram::load(CPUState *cpu, const std::string &folder, const std::string &name)
{
    std::string err;
    ASSERT_TRUE(load_guest(cpu, folder, name, &err)) << err;
    entry_ = cpu->pc;
    const PsxTitleImageRecord *img = psx_title_image();
    ASSERT_NE(nullptr, img) << "the test executable links no title image";
    text_lo_ = img->text_page_lo;
    text_hi_ = img->text_page_lo + img->text_page_span;
    // The reference is copied right after loading, before the program has run and could write over
    // its own text.
    text_.assign(memory_get_ram_ptr() + text_lo_, memory_get_ram_ptr() + text_hi_);
    dirty_ram_register_text_image(text_lo_, text_.data(), uint32_t(text_.size()));
}

// Only pc is set back to the entry: RAM and the other registers stay as load() or an earlier run
// left them.
void TwoWayProgram::run(CPUState *cpu, bool translated, uint64_t max_dispatches)
{
    const PsxTitleImageRecord *img = psx_title_image();
    if (!translated) psx_title_image_install(nullptr);
    cpu->pc = entry_;
    uint32_t at = 0;
    const bool ended = run_guest(cpu, max_dispatches, &at);
    // Put back before the assertion, which returns from run() on failure and would leave the image
    // uninstalled.
    if (!translated) psx_title_image_install(img);
    ASSERT_TRUE(ended) << "stopped at " << std::hex << at;
    if (!translated) return;
    uint32_t interpreted = 0, first = 0;
    // The bitmap has one bit for each word, so a byte covers 32 bytes of RAM: p = 0x10024 is bit 1
    // of byte 0x801. Every hit is counted, but only the first sets the address reported.
    for (uint32_t p = text_lo_; p < text_hi_; p += 4)
        if (g_dirty_ram_exec_pc_bitmap[p >> 5] & (1u << ((p >> 2) & 7u)) && !interpreted++) first = p;
    EXPECT_EQ(interpreted, 0u) << "words of the text ran in the interpreter, the first at " << std::hex << first;
}

void TwoWayProgramTest::SetUp()
{
    MachineTest::SetUp();
    prepare();
    program.load(&cpu, folder_, name_);
    program.run(&cpu, GetParam());
}

std::string two_way_run_name(const testing::TestParamInfo<bool> &run)
{
    return run.param ? "Translated" : "Interpreted";
}

uint32_t guest_result(uint32_t i)
{
    // The mask turns the guest address into an offset in the 2 MiB of RAM: 0x80100000 becomes
    // 0x100000, so result 3 is read at 0x10000C.
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (kGuestResults & 0x1FFFFFu) + 4 * i, 4);
    return v;
}

void set_guest_input(uint32_t i, uint32_t value)
{
    std::memcpy(memory_get_ram_ptr() + (kGuestInputs & 0x1FFFFFu) + 4 * i, &value, 4);
}

} // namespace vtest
