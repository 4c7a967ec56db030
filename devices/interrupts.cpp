// The interrupt controller.
//
// Scaffold: the two registers, and the in-exception flag that stays 0 because nothing delivers
// interrupts yet. Raising, the interrupt check and delivery are still missing.

#include "devices/interrupts.h"

#include <cstdint>

extern "C" {
uint32_t i_stat = 0;
uint32_t i_mask = 0;
}

namespace {
uint8_t in_exception = 0;
}

extern "C" int psx_get_in_exception(void)
{
    return in_exception;
}
