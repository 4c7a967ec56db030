// The pass guard table (see pass_guard.h): empty until the render passes fill it.

#include "core/pass_guard.h"

PsxPassGuardHooks g_psx_pass_guard_hooks = {};
