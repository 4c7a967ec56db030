// The interrupt controller.
//
// Scaffold: raising a line into I_STAT with the CAUSE bit 10 refresh, and the in-exception flag
// that stays 0 because nothing delivers interrupts yet. Still missing (the dispatch/interrupt
// issue completes this module in place): the device-event trace note of a raise, interrupt
// delivery into running guest code (psx_check_interrupts and the escapes), the resume latches,
// snapshot safety, the IRQ-context ring and the diagnostics. The interrupt check below services
// due devices and records its site only.

#include "devices/interrupts.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/clock.h"
#include "core/crash.h"
#include "core/io_window.h"
#include "devices/video_timing.h"

namespace {
uint32_t *s_cause_ptr = nullptr;
uint8_t in_exception = 0;
} // namespace

extern "C" void psx_irq_refresh_cause_ip2(void)
{
    if (!s_cause_ptr) return;
    if (i_stat & i_mask & 0x7FFu)
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

extern "C" void psx_irq_raise(int32_t line, int32_t note)
{
    (void)note;
    i_stat |= 1u << (uint32_t(line) & 31u);
    psx_irq_refresh_cause_ip2();
}

extern "C" void psx_irq_set_cause_ptr(uint32_t *cause)
{
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

extern "C" int psx_get_in_exception(void) { return in_exception; }

extern "C" void interrupts_init(void)
{
    i_stat = 0;
    i_mask = 0;
    in_exception = 0;
    interrupts_set_cycles_since_vblank(0);
    g_vblank_raise_count = 0;
    g_vblank_dispatch_count = 0;
    interrupts_vblank_progress_resync();
    psx_irq_refresh_cause_ip2();
}

// ---- Interrupt check (scaffold) -------------------------------------------------------------------
// Brings the devices up to the clock and records the check's site; no interrupt is delivered yet,
// so ctx->pc is left as the caller set it.

namespace {
uint64_t s_last_check_cycle = ~0ull;
uint32_t s_last_check_addr = 0;
} // namespace

extern "C" {
int g_rfe_escape_pending = 0;
int g_exc_escape_reason = 0;
}

extern "C" void psx_check_interrupts(CPUState *ctx)
{
    (void)ctx;
    psx_inline_cyc_batch_flush();
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

extern "C" void psx_check_interrupts_at(CPUState *ctx, uint32_t address)
{
    ctx->pc = address;
    psx_check_interrupts(ctx);
    s_last_check_cycle = psx_get_cycle_count();
    s_last_check_addr = address & 0x1FFFFFFFu;
}

extern "C" int psx_interrupts_checked_at_current_cycle(uint32_t address)
{
    return s_last_check_cycle == psx_get_cycle_count() && s_last_check_addr == (address & 0x1FFFFFFFu);
}

extern "C" void psx_exception_longjmp(void)
{
    std::fputs("vandoriel: exception escape without an exception being delivered\n", stderr);
    psx_fatal_halt("exception escape without an exception being delivered");
}

extern "C" void psx_rfe_mark_escape(void)
{
    if (in_exception) g_rfe_escape_pending = 1;
}

extern "C" void psx_rfe_escape_check(CPUState *) {}

extern "C" void psx_get_freeze_diag(uint64_t *a, uint64_t *b, uint64_t *c, uint64_t *d, uint64_t *exceptions,
                                    uint64_t *f)
{
    for (uint64_t *p : {a, b, c, d, exceptions, f})
        if (p) *p = 0;
}
