/* Crash report and fatal halt.
 *
 * Every orderly end of the process and every crash that reaches the handlers leaves one JSON file
 * in the working directory, psx_last_run_report.json, telling why the process ended and what the
 * guest machine was doing. psx_fatal_halt is the one way any subsystem stops emulation after an
 * unrecoverable guest or device error (callers print their own message first).
 *
 * Process handlers (installed once by start-up):
 *   SIGINT, SIGTERM, SIGHUP (the terminal closed): only note the request; the emulation thread's
 *     next host poll (psx_crash_trace_soft_exit_poll) ends the process with exit code 0, and the
 *     exit handlers (this report, the memory-card flush) then run outside any signal handler, on
 *     the emulation thread, with nothing of the guest running beside them. When the emulation
 *     thread does not get to its poll within two seconds (a guest stuck where no poll runs), or a
 *     second request comes, a keeper thread has its next interrupt check, whatever the guest runs,
 *     end it the same way. An emulation thread that takes no check for two seconds more is stuck
 *     in host code: the keeper then writes the report (reason "signal_<n>") and the fatal freeze
 *     dump and ends the process with the signal's default action, without the exit handlers. A
 *     third request ends it at once with the signal's default action. After a fatal halt (whose
 *     loop takes no soft exit) the keeper ends it that way too, and the halt's report stays.
 *   SIGABRT: report, fatal freeze dump, then the default action. A run that already recorded a
 *     fatal reason keeps that reason's report and dump, here and in the keeper's end above.
 *   SIGSEGV, SIGBUS, SIGILL, SIGFPE (a native fault): report with the fault's record, fatal freeze
 *     dump, then the default action (on an alternate signal stack, so a stack overflow is reported).
 *   normal exit (atexit): the report with reason "atexit", unless a fatal reason was recorded.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_CRASH_H
#define VANDORIEL_CORE_CRASH_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"
/* The freeze watchdog's start, pause flag and fatal dump, which the exit paths use with these. */
#include "core/freeze_watchdog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A native fault as the handler saw it (signal number, siginfo_t, ucontext_t). */
typedef struct PsxNativeException {
    int signo;
    const void *info;
    const void *ucontext;
} PsxNativeException;

/* The first fatal reason (null until one is recorded); read by the freeze watchdog. */
extern const char *volatile g_psx_fatal_reason;

/* Installs the process handlers; returns the result of atexit (0 on success). */
int psx_crash_trace_install_handlers(void);
/* Names the origin of the coming exit (a static text; null is ignored). */
void psx_crash_trace_set_exit_origin(const char *origin);
const char *psx_crash_trace_exit_origin(void);
/* Writes psx_last_run_report.json; exception is null except from the native fault handler. */
void psx_crash_trace_dump(const char *reason, const PsxNativeException *exception);
/* 1 once SIGINT, SIGTERM or SIGHUP asked the process to end. */
int psx_crash_trace_soft_exit_requested(void);
/* On the emulation thread, at a point where the run may end (a host poll, a pause loop's round):
 * performs a pending soft exit (exit code 0). */
void psx_crash_trace_soft_exit_poll(void);

/* Stops emulation: the message on stderr ("vandoriel: emulation halted: ..."), the report and the
 * fatal freeze dump once, then exit code 1 (or, while the debug server runs, waits for post-mortem
 * queries: a debug command the halt stopped is first ended with a reply that names the halt, and
 * a later halt inside a request the loop serves ends that request the same way and goes back to
 * the loop already running, which stays the only one; the server's quit then ends the process
 * with exit code 1 too). A render-pass span it stops is over
 * first: the pass stops guarding and cannot jump back into its transaction (core/pass_guard.h).
 * Never returns. */
__attribute__((noreturn)) void psx_fatal_halt(const char *message);

/* Guest memory read without side effects for the reports: scratchpad, then main RAM (cut at its
 * end); *bytes points into it. Anything else reads nothing (0). */
size_t psx_crash_guest_peek(uint32_t addr, uint32_t len, const uint8_t **bytes);

/* The guest addresses the reports show bytes of: ra aligned down to 4 and lowered by 32 (when at
 * least that large), s0 likewise by 16, the target of a J or JAL word at ra - 8 (when there is
 * one), and the title's overlay area. */
typedef struct PsxCrashPeeks {
    uint32_t ra, s0, jal_target, overlay;
    int has_jal_target;
} PsxCrashPeeks;
void psx_crash_peek_addresses(const CPUState *cpu, PsxCrashPeeks *out);

#ifdef __cplusplus
}
#endif

#endif
