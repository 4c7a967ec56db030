// Trace-ring storage and trace tables (see trace_store.h). Sizes in records, as the trace
// commands report them.

#include "debug/trace_store.h"

#include <cstdlib>
#include <cstring>

namespace {

// Holds the ring descriptors and the one set of trace tables that other modules change through a
// pointer. Rows must stay in TraceRingId order, because the id is the index. Storage is allocated
// on the first ensure, and zeroing skips a ring without any.
TraceRing s_rings[TRACE_RING_COUNT] = {
    {"wtrace", 262144, nullptr},      {"wtrace_boot", 262144, nullptr},
    {"wtrace_all", 4194304, nullptr}, {"wtrace_trans", 1048576, nullptr},
    {"fn_entry", 262144, nullptr},    {"fn_exit", 262144, nullptr},
    {"call_focus", 1048576, nullptr}, {"evcb", 4096, nullptr},
    {"mmio", 262144, nullptr},        {"gp1", 524288, nullptr},
    {"mmio_read", 262144, nullptr},
};

TraceTables s_tables = [] {
    TraceTables t{};
    t.fn_filter_hi = 0xFFFFFFFFu;
    return t;
}();

} // namespace

int trace_ring_ensure(enum TraceRingId id)
{
    TraceRing &r = s_rings[id];
    // An existing ring keeps its records, and a failed allocation is retried on the next call. The
    // largest, wtrace_all, takes 4194304 * 32 bytes, or 128 MiB.
    if (r.slots == nullptr) r.slots = static_cast<TraceSlot *>(std::calloc(r.capacity, sizeof(TraceSlot)));
    return r.slots != nullptr;
}

const TraceRing *trace_ring(enum TraceRingId id)
{
    return &s_rings[id];
}

void trace_ring_zero(enum TraceRingId id)
{
    TraceRing &r = s_rings[id];
    if (r.slots != nullptr) std::memset(r.slots, 0, static_cast<size_t>(r.capacity) * sizeof(TraceSlot));
}

TraceTables *trace_tables(void)
{
    return &s_tables;
}
