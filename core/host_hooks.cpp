// The host hooks table (see host_hooks.h): empty until the host layers fill it.

#include "core/host_hooks.h"

PsxHostHooks g_psx_host_hooks = {};
