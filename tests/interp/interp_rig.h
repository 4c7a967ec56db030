// Test rig of the interpreter tests: a booted machine (tests/support/machine.h), guest programs
// run through the dirty-RAM dispatcher (tests/support/guest_run.h), and a record of
// the interrupt checks the dispatcher and the interpreter make (check_probe.cpp wraps the two
// check functions at link time; see tests.cmake).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace itest {

// Guest programs return (jr ra) to this address, where nothing is mapped as code: the run's stop.
constexpr uint32_t kExit = vtest::kGuestExit;
// Where the guest programs report their results (tests/interp/guest/results.inc).
constexpr uint32_t kResults = vtest::kGuestResults;

struct CheckCall {
    bool at;              // psx_check_interrupts_at (else psx_check_interrupts)
    uint32_t pc;          // ctx->pc on entry
    uint32_t address;     // the _at address
    uint32_t safe_resume; // g_dirty_safe_resume_pc during the call
    int site;             // g_cosim_dirty_pump_site during the call
};

// Every interrupt check since the last clear; when redirect is non-zero, the next check sets
// ctx->pc to it (as a delivered interrupt or a thread switch would) and redirect clears.
extern std::vector<CheckCall> g_checks;
extern uint32_t g_redirect;

inline uint32_t *ram() { return reinterpret_cast<uint32_t *>(memory_get_ram_ptr()); }

inline void poke(uint32_t addr, std::initializer_list<uint32_t> words)
{
    uint32_t off = (addr & 0x1FFFFFFFu) >> 2;
    for (uint32_t w : words) ram()[off++] = w;
}

inline uint32_t peek(uint32_t addr) { return ram()[(addr & 0x1FFFFFFFu) >> 2]; }

// The core's nested dispatch (psx_dispatch, psx_dispatch_call) runs through the active BIOS
// backend. These tests have no BIOS image: a backend whose dispatch loops stop at once at their
// target stands in, so a nested call or a system call hands its target back and the run loop below
// continues there, as the core's own loop would.
inline void stop_at_target(CPUState *ctx, uint32_t target) { ctx->pc = target; }
inline void stop_at_target_call(CPUState *ctx, uint32_t target, uint32_t) { ctx->pc = target; }
inline const BiosBackend *stop_at_target_backend()
{
    static const BiosImage image{0, 0, 0, 0, 0, 0x80000, 0, 0, "", "INTERP_TEST", 0};
    static const BiosBackend backend{&image, stop_at_target, stop_at_target_call, nullptr, 0, nullptr, 0};
    return &backend;
}

class InterpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        psx_bios_activate(stop_at_target_backend());
        g_checks.clear();
        g_redirect = 0;
    }

    // Loads tests/interp/guest/<name> and points the CPU at its entry with ra = kExit.
    void load(const std::string &name)
    {
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "interp", name, &err)) << err;
    }

    // Dispatches from cpu.pc until the program returns to kExit (tests/support/guest_run.h);
    // declined_at says where a failed run stopped.
    bool run() { return vtest::run_guest(&cpu, 10000, &declined_at); }

    uint32_t result(int i) const { return vtest::guest_result((uint32_t)i); }

    CPUState cpu{};
    uint32_t declined_at = 0;
};

} // namespace itest
