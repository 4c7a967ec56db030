// The starvation watchdog: keeps no state, so its heartbeat does nothing.
//
// Scaffold: the other entry points of the watchdog are still missing.

#include "core/starvation_watchdog.h"

extern "C" void starvation_watchdog_heartbeat(void) {}
extern "C" void starvation_watchdog_check(void) {}
extern "C" void starvation_ring_pc_sample(void) {}
extern "C" void starvation_ring_reset(void) {}
