// Link-time wrappers of the interrupt check (see interp_rig.h and tests.cmake): they record each
// call the dispatcher and the interpreter make, and can stand in for a delivered interrupt.

#include "interp_rig.h"

#include "core/interrupts.h"

namespace itest {
std::vector<CheckCall> g_checks;
uint32_t g_redirect = 0;
} // namespace itest

extern "C" void __real_psx_check_interrupts(CPUState *ctx);
extern "C" void __real_psx_check_interrupts_at(CPUState *ctx, uint32_t address);

extern "C" void __wrap_psx_check_interrupts(CPUState *ctx)
{
    itest::g_checks.push_back({false, ctx->pc, 0, g_dirty_safe_resume_pc, g_cosim_dirty_pump_site});
    if (itest::g_redirect) {
        ctx->pc = itest::g_redirect;
        itest::g_redirect = 0;
        return;
    }
    __real_psx_check_interrupts(ctx);
}

extern "C" void __wrap_psx_check_interrupts_at(CPUState *ctx, uint32_t address)
{
    itest::g_checks.push_back({true, ctx->pc, address, g_dirty_safe_resume_pc, g_cosim_dirty_pump_site});
    if (itest::g_redirect) {
        ctx->pc = itest::g_redirect;
        itest::g_redirect = 0;
        return;
    }
    __real_psx_check_interrupts_at(ctx, address);
}
