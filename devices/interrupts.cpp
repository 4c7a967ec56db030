// The interrupt controller.
//
// Scaffold: raising a line into I_STAT with the CAUSE bit 10 refresh, and the in-exception flag
// that stays 0 because nothing delivers interrupts yet. Still missing (the dispatch/interrupt
// issue completes this module in place): the device-event trace note of a raise, interrupt
// delivery into running guest code (psx_check_interrupts and the escapes), the resume latches,
// snapshot safety, the IRQ-context ring and the diagnostics.

#include "devices/interrupts.h"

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
    psx_irq_refresh_cause_ip2();
}
