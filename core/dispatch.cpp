// Guest dispatch: the home of the dispatcher's call-bail flag that the idle-loop skip reads.
// Nothing is dispatched yet, so it stays 0.
//
// Still missing (the dispatch issue completes this module in place): the dispatcher itself, the
// nested dispatch loop of psx_dispatch_call (it stops at once at its target) and the title image's
// dispatch (no title image is compiled in, so its text is empty and nothing is translated).

#include "core/dispatch.h"

extern "C" {
int32_t g_psx_call_bail = 0;
}

extern "C" {
int32_t g_psx_dispatch_depth = 0;
uint64_t g_psx_bail_flattened = 0;
uint32_t g_dispatch_static_hits = 0;

void psx_dispatch_call(CPUState *ctx, uint32_t target, uint32_t) { ctx->pc = target; }
int psx_dispatch_game_compiled(CPUState *, uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_is_function_entry(uint32_t) { return 0; }
}
