/* The debug server's entry points that exist without a running server.
 *
 * Start-up never starts the debug server, yet the interrupt check, the serial port, the dirty-RAM
 * interpreter and the fatal halt poll it, the freeze watchdog reads its send statistics, start-up
 * hands it the CPU context and shuts it down, and the host frame advances its frame counter. All
 * of that is here and answers as "no server": poll returns after the starvation heartbeat, the
 * status says nothing listens on port 4370, shutdown has nothing to release.
 *
 * The hooks and rings the rest of the emulator calls are declared in event_ring.h, trace_rings.h
 * and frame_records.h; this header includes them, so a caller needs only this one.
 *
 * This header is C99 and C++ alike: s_frame_count and debug_cpu_ptr are read from C code. */
#ifndef VANDORIEL_DEBUG_DEBUG_SERVER_H
#define VANDORIEL_DEBUG_DEBUG_SERVER_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "debug/event_ring.h"
#include "debug/frame_records.h"
#include "debug/trace_rings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port the server would listen on. */
#define DEBUG_SERVER_DEFAULT_PORT 4370

/* Host frames since start: the host frame increments it, start-up zeroes it, the determinism
 * self-check sets it back when it reloads its checkpoint. The debug rings stamp records with it. */
extern uint64_t s_frame_count;

/* The guest CPU context handed over by start-up; null until then. */
extern CPUState *debug_cpu_ptr;

/* Serves at most one pending request on the emulation thread. Always runs the starvation
 * heartbeat first; without a started server it then returns. */
void debug_server_poll(void);
/* Each pointer may be null: 1 while a listening socket is open (else 0), the port, and the socket
 * error of the last failed start (0). */
void debug_server_get_status(int *listening, int *port, int *last_error);
/* Stops the server; safe when it never started. */
void debug_server_shutdown(void);
/* Binds the CPU context (debug_cpu_ptr), installs the guest cycle profiler and returns its
 * sampling period in guest cycles. */
uint32_t debug_server_set_cpu(CPUState *cpu);
/* Guest ra (r31) and sp (r29) of the bound context; 0 without one. */
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
/* Milliseconds spent sending replies since start (0 without a server), and dropped replies (no
 * drop counting: always 0). Read by the freeze watchdog's report. */
uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_drops(void);
/* 0: no client connection is tracked. */
int debug_server_is_connected(void);
/* Called by the interpreter loop after each poll; never pauses. */
void debug_server_wait_if_paused(void);

#ifdef __cplusplus
}
#endif

#endif
