/* System calls, traps and the call-bail ledger.
 *
 * Scaffold: a system call answers the two critical-section calls natively and otherwise enters the
 * guest's exception handler by setting CAUSE, EPC and SR and leaving pc at the exception vector
 * (the handler then runs from the caller's dispatch loop rather than nested in this call); BREAK
 * and a system call with no handler installed stop the run through the crash report. Still missing
 * (completed in place together with the dispatcher): the thread switch of call 3, the nested
 * handler dispatch, the overflow, misaligned-access and unknown-dispatch traps, the first-bail latch and the
 * tripwire.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_TRAPS_H
#define VANDORIEL_CORE_TRAPS_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t g_sentinel_reach_traps;
extern uint64_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;

/* ctx->pc holds the SYSCALL's address. 0: answered, execution continues after the SYSCALL (pc 0);
 * 1: control left the caller (pc says where to go on). */
int psx_syscall(CPUState *ctx);
__attribute__((noreturn)) void psx_break(CPUState *ctx, uint32_t code, uint32_t address);
/* Writes the message and a newline to psx_crash.txt and halts. */
__attribute__((noreturn)) void trap_crash(const char *message);

void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t *site, uint32_t *wild, uint32_t *site_sp, uint32_t *guest_sp, uint64_t *count,
                         uint32_t *unique);

#ifdef __cplusplus
}
#endif

#endif
