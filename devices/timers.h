/* Root counters (timers 0-2) at 0x1F801100-0x1F80112F. C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_DEVICES_TIMERS_H
#define VANDORIEL_DEVICES_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void timers_init(void);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
/* Cycles until the next counter interrupt among the lines enabled in i_mask; all ones when none. */
uint32_t timers_cycles_to_irq(uint32_t i_mask);

#ifdef __cplusplus
}
#endif

#endif
