// Guest dispatch: the home of the dispatcher's call-bail flag that the idle-loop skip reads.
// Nothing is dispatched yet, so it stays 0.
//
// Still missing (the dispatch issue completes this module in place): the dispatcher itself.

#include "core/dispatch.h"

extern "C" {
int32_t g_psx_call_bail = 0;
}
