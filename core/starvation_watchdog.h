/* The starvation watchdog. It keeps no state in this system: its heartbeat does nothing.
 *
 * Scaffold: the heartbeat and the two hooks of the guest clock's device service (all empty, as
 * in this system) exist so far; the ring record, dump, reset, total and get entry points (empty
 * or answering 0) come with the watchdog's own module. */
#ifndef VANDORIEL_CORE_STARVATION_WATCHDOG_H
#define VANDORIEL_CORE_STARVATION_WATCHDOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called by host pause loops, the debug server's poll and sends, and the freeze watchdog. */
void starvation_watchdog_heartbeat(void);
/* Called by the device service every 65,536 and every 1,048,576 serviced guest cycles. */
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

/* Empties the starvation diagnostics ring (there is none yet). */
void starvation_ring_reset(void);

#ifdef __cplusplus
}
#endif

#endif
