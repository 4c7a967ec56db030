/* The debug server: a line-oriented command server on 127.0.0.1 for tools on the same machine.
 *
 * A tool connects, sends one request line, gets the reply text of one command and the connection
 * closes. A dedicated I/O thread accepts, reads the line and answers the liveness probe (any line
 * containing "ping" in double quotes) itself; everything else is handed to the emulation thread,
 * which runs the command between guest blocks inside debug_server_poll. The commands are rows of
 * the command table (debug_commands.h).
 *
 * The server runs only when start-up is given --debug-port. At start it writes a random access
 * token to DEBUG_DIAG_DIR "/debug-token" (readable by the user only); every request line other
 * than the liveness probe must begin with that token and one blank.
 *
 * Without a started server every entry point answers "no server": poll returns after the
 * starvation heartbeat, the status says nothing listens on port 4370, shutdown has nothing to
 * release. The interrupt check, the serial port, the dirty-RAM interpreter and the fatal halt
 * poll it; the freeze watchdog reads the send statistics; start-up hands it the CPU context.
 *
 * The hooks and rings the rest of the emulator calls are declared in event_ring.h, trace_rings.h
 * and frame_records.h; this header includes them, so a caller needs only this one.
 *
 * This header is C99 and C++ alike: s_frame_count and debug_cpu_ptr are read from C code. */
#ifndef VANDORIEL_DEBUG_DEBUG_SERVER_H
#define VANDORIEL_DEBUG_DEBUG_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"
#include "core/guest_marks.h"
#include "debug/event_ring.h"
#include "debug/frame_records.h"
#include "debug/trace_rings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port the server listens on unless start-up names another. */
#define DEBUG_SERVER_DEFAULT_PORT 4370
/* Longest request line, without its line feed. */
#define DEBUG_SERVER_MAX_REQUEST 8191
/* Name of the token file inside the diagnostics folder. */
#define DEBUG_SERVER_TOKEN_FILE "debug-token"
/* Hex digits of the access token. */
#define DEBUG_SERVER_TOKEN_DIGITS 32

/* The host frame count and the guest CPU context (s_frame_count, debug_cpu_ptr) are the machine's
 * marks (core/guest_marks.h). */

/* Starts the server: a port above 0 replaces the current one. Reads the start-up switches,
 * writes the token file, binds 127.0.0.1, starts the phase sampler and the I/O thread and
 * allocates the diagnostic rings. Failure shows in debug_server_get_status. */
void debug_server_init(int port);
/* Serves at most one pending request on the emulation thread. Always runs the starvation
 * heartbeat first; without a started server, inside a running command, or while a render-pass
 * span runs (g_psx_render_pass_active) it then returns, and the request waits for a later poll. */
void debug_server_poll(void);
/* The name of the command whose handler runs now (a stop inside it is the request's doing), or
 * null. */
const char *debug_server_command(void);
/* A fatal halt (reason) on the emulation thread. The first one's reason is kept for
 * debug_server_refuse_halted, and a running input route is stopped. A command it stopped, whose
 * handler never returns, is ended with the reply
 * {"id":N,"ok":false,"error":"emulation halted","halt":"<reason>"} in place of whatever the
 * handler had written, and the server is out of the command, so the halt's polls answer the
 * requests after it. */
void debug_server_halted(const char *reason);
/* For a command whose work the emulation loop would carry out later (a save state's slot, a disc's
 * lid, pad input over frames, the next present's picture, what a later frame records, draws or
 * runs): after a fatal halt, when no loop runs again, answers the request with the halt reply
 * above, naming the halt that stopped the run, and returns 1; 0 while the run goes on. */
int debug_server_refuse_halted(int id);
/* Each pointer may be null: 1 while a listening socket is open (else 0), the port, and the socket
 * error of the last failed start (0). */
void debug_server_get_status(int *listening, int *port, int *last_error);
/* Stops the listener and the I/O thread; safe when it never started, and twice. */
void debug_server_shutdown(void);
/* Appends one piece (its text and a line feed) to the reply of the running command; nothing
 * outside a command. send_fmt returns 0. */
void debug_server_send_line(const char *text);
int debug_server_send_fmt(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* Inside a command: hands the reply written so far to the waiting client now and waits (two
 * seconds at most) until it is sent; for a command that ends the process. The poll's own
 * hand-off then finds nothing to do. */
void debug_server_flush_reply(void);
/* Answers one request line on the calling thread as the server would (the probe, the token
 * check, the over-long refusal, else the command), without a socket: the reply text and its
 * length. For the fuzz target and tests; the text stays valid until the next request. */
const char *debug_server_answer_line(const char *line, int too_long, size_t *length);
/* 1 while a request is handed to the emulation thread and no poll has served it yet, else 0; lets
 * a test time a poll against a waiting request. */
int debug_server_request_posted(void);
/* The access token of the running server ("" before a start). */
const char *debug_server_token(void);
/* Binds the CPU context (debug_cpu_ptr), installs the guest cycle profiler and returns its
 * sampling period in guest cycles. */
uint32_t debug_server_set_cpu(CPUState *cpu);
/* Guest ra (r31) and sp (r29) of the bound context; 0 without one. */
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
/* Milliseconds spent sending replies since start, and dropped replies (no drop counting: always
 * 0). Read by the freeze watchdog's report from its own thread. */
uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_drops(void);
/* 0: no client connection is tracked. */
int debug_server_is_connected(void);
/* Called by the interpreter loop after each poll; never pauses. */
void debug_server_wait_if_paused(void);
/* Fills the machine's debug hooks table (core/debug_hooks.h); runs before main. */
void debug_server_install_hooks(void);

#ifdef __cplusplus
}
#endif

#endif
