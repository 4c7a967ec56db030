// Root counters: the home of the timers module with the answers of counters that never count.
// Registers read 0 and ignore writes; no interrupt is ever due (all ones).
//
// Still missing (the DMA/root-counter/VBlank issue completes this module in place): the three
// counters with their clock sources, targets, modes and interrupts, and their state section.

#include "devices/timers.h"

extern "C" void timers_init(void) {}
extern "C" uint32_t timers_read(uint32_t) { return 0; }
extern "C" void timers_write(uint32_t, uint32_t) {}
extern "C" void timers_advance(uint32_t) {}
extern "C" uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
