/* Where the guest is, as the machine marks it for its diagnostics: the guest CPU context, the host
 * frame count, the last store, the last dispatch and the last function entered. The machine's own
 * paths and translated code write them; the crash report, the freeze watchdog, the debug server
 * and its rings read them. Plain words: a reader on another thread sees whichever value is current.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_GUEST_MARKS_H
#define VANDORIEL_CORE_GUEST_MARKS_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The guest CPU context handed over by start-up; null until then. */
extern CPUState *debug_cpu_ptr;

/* Host frames since start: the host frame increments it, start-up zeroes it, the determinism
 * self-check sets it back when it reloads its checkpoint. The debug rings stamp records with it. */
extern uint64_t s_frame_count;

/* Guest address of the last store instruction, written by translated code before each store. */
extern uint32_t g_debug_last_store_pc;
/* Target of the last dispatch the BIOS dispatcher performed; start-up zeroes it. */
extern uint32_t g_debug_current_func_addr;

/* Name address of the function entered last; written by translated code on function entry,
 * read by the crash report and the guest cycle profiler. */
extern uint32_t g_psx_last_fn_entry;

#ifdef __cplusplus
}
#endif

#endif
