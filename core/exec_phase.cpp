// The execution-phase marker (see exec_phase.h).

#include "core/exec_phase.h"

extern "C" {
int32_t g_exec_phase = 0;
int32_t psx_exec_phase(void) { return g_exec_phase; }
}
