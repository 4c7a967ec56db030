/* The starvation watchdog. It keeps no state in this system: its heartbeat does nothing.
 *
 * Scaffold: only the heartbeat exists so far; the ring record, check, pc-sample, dump, reset,
 * total and get entry points (all empty or answering 0) come with the watchdog's own module. */
#ifndef VANDORIEL_CORE_STARVATION_WATCHDOG_H
#define VANDORIEL_CORE_STARVATION_WATCHDOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called by host pause loops, the debug server's poll and sends, and the freeze watchdog. */
void starvation_watchdog_heartbeat(void);

#ifdef __cplusplus
}
#endif

#endif
