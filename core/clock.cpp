// The guest clock.
//
// Scaffold: holds the clock value only. Charge batching (the open batch that
// psx_get_cycle_count adds), the device service and its windows are still missing.

#include "core/clock.h"

extern "C" {
uint64_t psx_cycle_count = 0;

uint64_t psx_get_cycle_count(void)
{
    return psx_cycle_count;
}
}
