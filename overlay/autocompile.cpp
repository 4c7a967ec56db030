// The overlay autocompile job (scaffold; see autocompile.h for what is missing).

#include "overlay/autocompile.h"

extern "C" const char *autocompile_degraded_reason(void) { return nullptr; }
