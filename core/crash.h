/* Crash report and fatal halt.
 *
 * Scaffold: only the least form of the fatal halt exists (message on stderr, a short
 * psx_last_run_report.json, exit code 1). The full crash report, the fatal freeze dump, the
 * exit-origin record and the process handlers come with the crash module itself. */
#ifndef VANDORIEL_CORE_CRASH_H
#define VANDORIEL_CORE_CRASH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Stops emulation after an unrecoverable guest or device error; never returns. Callers print
 * their own message first. */
__attribute__((noreturn)) void psx_fatal_halt(const char *message);

#ifdef __cplusplus
}
#endif

#endif
