// Determinism self-check: the home of the switch query the core makes. The self-check does not
// exist yet, so it is off.
//
// Still missing (the machine-state issue completes this module in place): the self-check.

#include "app/selfcheck.h"

extern "C" int psx_selfcheck_enabled(void) { return 0; }
extern "C" void psx_selfcheck_init(CPUState *, uint32_t, uint32_t) {}
