/* Guest dispatch: the state the idle-loop skip reads (the key of the function being run,
 * g_debug_current_func_addr, is kept with the debug event ring). C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DISPATCH_H
#define VANDORIEL_CORE_DISPATCH_H

#include <stdint.h>

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_call_bail;            /* a guest call bail is in progress */


extern int32_t g_psx_dispatch_depth;   /* nesting of the dispatch loops */
extern uint64_t g_psx_bail_flattened;  /* call bails the dispatcher flattened */
extern uint32_t g_dispatch_static_hits; /* dispatches served from the static dispatch tables */

/* Runs a nested dispatch loop from target until the guest returns to return_address at the stack
 * pointer it had on entry; ctx->pc is 0 on a normal end, else where the loop stopped. Scaffold: no
 * dispatch loop exists yet, so it stops at once at the target. */
void psx_dispatch_call(CPUState *ctx, uint32_t target, uint32_t return_address);

/* The compiled-in title image (none is compiled in yet: the text image is empty, so every answer
 * is "not in the text", "no translation"). */
int psx_dispatch_game_compiled(CPUState *ctx, uint32_t target);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_game_address_in_text(uint32_t address);
int psx_game_is_function_entry(uint32_t address);

#ifdef __cplusplus
}
#endif

#endif
