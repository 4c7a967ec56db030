/* Storage of the debug server's trace rings and the tables that select what they record.
 *
 * The write, boot-write, all-write, write-transition, call-focus, MMIO-write, MMIO-read and GP1
 * rings, the function entry and exit rings and the event-control-block walk ring are allocated
 * (zeroed) when the server starts, each only when it does not exist yet, and never freed; a ring
 * whose allocation failed stays null and its commands say so. Records are fixed-size slots. The
 * trace hooks of the memory bus, the MMIO path and the dispatcher record nothing, so the rings
 * stay zero and their listings empty (the commands report only whether a ring exists, and clear
 * it); the range tables, counts and filters below are real state, set at server start and by the
 * trace commands.
 * Emulation thread only. */
#ifndef VANDORIEL_DEBUG_TRACE_STORE_H
#define VANDORIEL_DEBUG_TRACE_STORE_H

#include <stddef.h>
#include <stdint.h>

#define TRACE_SLOT_BYTES 32u
#define WTRACE_RANGE_SLOTS 64u
#define RTRACE_RANGE_SLOTS 8u
#define WATCHPOINT_SLOTS 8u

/* One opaque ring record. */
typedef struct TraceSlot {
    uint8_t bytes[TRACE_SLOT_BYTES];
} TraceSlot;

typedef struct TraceRing {
    const char *name;
    uint32_t capacity; /* records */
    TraceSlot *slots;  /* null until allocated, or when the allocation failed */
} TraceRing;

enum TraceRingId {
    TRACE_WTRACE,
    TRACE_WTRACE_BOOT,
    TRACE_WTRACE_ALL,
    TRACE_WTRACE_TRANS,
    TRACE_FN_ENTRY,
    TRACE_FN_EXIT,
    TRACE_CALL_FOCUS,
    TRACE_EVCB,
    TRACE_MMIO,
    TRACE_GP1,
    TRACE_MMIO_READ,
    TRACE_RING_COUNT
};

typedef struct TraceRange {
    uint32_t lo, hi; /* physical, 29 bits; hi exclusive */
} TraceRange;

typedef struct Watchpoint {
    uint32_t addr;
    uint8_t byte;
    int32_t active;
} Watchpoint;

typedef struct TraceTables {
    TraceRange wtrace_ranges[WTRACE_RANGE_SLOTS];
    uint32_t wtrace_range_count;
    uint32_t wtrace_boot_range_count;
    uint32_t wtrace_trans_range_count;
    uint32_t wtrace_env_ranges;
    char wtrace_env_error[96];
    TraceRange rtrace_ranges[RTRACE_RANGE_SLOTS];
    uint32_t rtrace_range_count;
    int32_t fn_trace_active;
    uint32_t fn_filter_lo, fn_filter_hi;
    Watchpoint watchpoints[WATCHPOINT_SLOTS];
} TraceTables;

/* Allocates a ring unless it exists; 1 when it exists afterwards. */
int trace_ring_ensure(enum TraceRingId id);
const TraceRing *trace_ring(enum TraceRingId id);
/* Zeroes a ring's storage when it is allocated. */
void trace_ring_zero(enum TraceRingId id);
TraceTables *trace_tables(void);

#endif
