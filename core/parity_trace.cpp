// Parity trace: the home of the store note the memory bus makes. The trace is never armed yet, so
// a note records nothing.
//
// Still missing (a later issue completes this module in place): arming from the environment, the
// trace records and their files.

#include "core/parity_trace.h"

extern "C" {
int g_parity_trace_armed = 0;
}

extern "C" void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}

extern "C" int parity_trace_is_armed(void) { return g_parity_trace_armed; }
extern "C" void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadFn, void *) {}
