// The starvation watchdog: keeps no state, so every entry point is empty (see
// starvation_watchdog.h).

#include "core/starvation_watchdog.h"

extern "C" void starvation_watchdog_heartbeat(void) {}
extern "C" void starvation_watchdog_check(void) {}
extern "C" void starvation_ring_pc_sample(void) {}
extern "C" void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
extern "C" void starvation_ring_dump(void) {}
extern "C" void starvation_ring_reset(void) {}
extern "C" uint64_t starvation_ring_total(void) { return 0; }
extern "C" int starvation_ring_get(uint64_t, void *) { return 0; }
