/* The starvation watchdog's entry points. In this system the watchdog keeps no state: every entry
 * point is an empty operation that the clock, the serial port, the host's pause loops, the debug
 * server and the freeze watchdog call at fixed points, and its ring is always empty.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_STARVATION_WATCHDOG_H
#define VANDORIEL_CORE_STARVATION_WATCHDOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called by host pause loops, the debug server's poll and sends, and the freeze watchdog. */
void starvation_watchdog_heartbeat(void);
/* Called by the device service every 65,536 and every 1,048,576 serviced guest cycles. */
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
/* A serial-port register event or byte completion with its timing state; nothing is recorded. */
void starvation_ring_record(uint32_t kind, uint32_t a, uint32_t b, uint32_t c);
/* Prints the ring (nothing: it is empty). */
void starvation_ring_dump(void);
/* Empties the ring; called at start-up. */
void starvation_ring_reset(void);
/* The ring's records: none. total answers 0, get answers 0 and leaves out untouched. */
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t sequence, void *out);

#ifdef __cplusplus
}
#endif

#endif
