// The mod hooks table (see mod_hooks.h): empty until the mod runtime fills it.

#include "core/mod_hooks.h"

uint32_t g_psx_mod_guest_functions = 0;
PsxModHooks g_psx_mod_hooks = {};

extern "C" int psx_mod_call_guest_function(CPUState *ctx, uint32_t target)
{
    return g_psx_mod_hooks.dispatch_guest_function ? g_psx_mod_hooks.dispatch_guest_function(ctx, target) : 0;
}
