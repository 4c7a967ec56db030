// The interrupt controller.
//
// Scaffold: the two registers, raising a line into I_STAT, and the in-exception flag that stays 0
// because nothing delivers interrupts yet. The CAUSE refresh, the device trace, the interrupt
// check and delivery are still missing.

#include "devices/interrupts.h"

#include <cstdint>

extern "C" {
uint32_t i_stat = 0;
uint32_t i_mask = 0;
}

namespace {
uint8_t in_exception = 0;
}

extern "C" void psx_irq_raise(uint32_t line, uint32_t note)
{
    (void)note;
    if (line <= 10) i_stat |= 1u << line;
}

extern "C" int psx_get_in_exception(void)
{
    return in_exception;
}
