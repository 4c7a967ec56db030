/* The guest clock: one 64-bit count of guest CPU cycles (33,868,800 per second).
 *
 * Scaffold: only the clock value and its reader exist so far; the charge batching, the device
 * service and the freeze/uncharged windows come with the core foundation's clock module. */
#ifndef VANDORIEL_CORE_CLOCK_H
#define VANDORIEL_CORE_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The guest clock; starts at 0. */
extern uint64_t psx_cycle_count;

/* The guest clock including cycles charged but not yet flushed. */
uint64_t psx_get_cycle_count(void);

#ifdef __cplusplus
}
#endif

#endif
