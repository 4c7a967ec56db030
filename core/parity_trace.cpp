// Parity trace: the home of the store note the memory bus makes, its configuration and the arming
// switch start-up sets from the environment (kept).
//
// Still missing (a later issue completes this module in place): the trace records and their
// files, so an armed trace still records nothing.

#include "core/parity_trace.h"

extern "C" {
int g_parity_trace_armed = 0;
}

namespace {
struct ParityConfig {
    uint32_t tcb_filter = 0, trigger = 0, record_bytes = 0, flags = 0;
    uint32_t watch[6] = {};
    int watch_count = 0;
} s_parity;
} // namespace

extern "C" void parity_trace_config(uint32_t tcb_filter, uint32_t trigger, uint32_t record_bytes, uint32_t flags,
                                    const uint32_t *watch, int watch_count)
{
    s_parity.tcb_filter = tcb_filter;
    s_parity.trigger = trigger;
    s_parity.record_bytes = record_bytes;
    s_parity.flags = flags;
    s_parity.watch_count = watch && watch_count > 0 ? (watch_count > 6 ? 6 : watch_count) : 0;
    for (int i = 0; i < s_parity.watch_count; ++i) s_parity.watch[i] = watch[i];
}

extern "C" void parity_trace_arm(int on) { g_parity_trace_armed = on != 0; }


extern "C" void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}

extern "C" int parity_trace_is_armed(void) { return g_parity_trace_armed; }
extern "C" void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadFn, void *) {}
