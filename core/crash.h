/* Crash report and fatal halt.
 *
 * Scaffold: the least form of the fatal halt (message on stderr, a short
 * psx_last_run_report.json, exit code 1), the exit-origin record and the freeze watchdog's pause
 * flag (kept). The process handlers
 * install nothing yet and the freeze watchdog does not start. The full crash report, the fatal
 * freeze dump, the process handlers and the freeze watchdog come with the crash module itself. */
#ifndef VANDORIEL_CORE_CRASH_H
#define VANDORIEL_CORE_CRASH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Stops emulation after an unrecoverable guest or device error; never returns. Callers print
 * their own message first. */
__attribute__((noreturn)) void psx_fatal_halt(const char *message);

/* Installs the process handlers (fatal signals, termination requests, the exit report); 0 on
 * success. */
int psx_crash_trace_install_handlers(void);
/* Records how the run ended (for example "sdl_window_close"); null is ignored. */
void psx_crash_trace_set_exit_origin(const char *origin);
const char *psx_crash_trace_exit_origin(void);
/* Starts the freeze watchdog for the calling thread (tag: at most 31 characters). */
void freeze_heartbeat_start(const char *tag);
/* The main thread is about to block in a menu or pause loop (nonzero) or runs again (0); the
 * watchdog reports no freeze meanwhile. */
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);

#ifdef __cplusplus
}
#endif

#endif
