/* The BIOS-call ring and the dirty-RAM dispatcher's freeze-dump section.
 *
 * The ring of BIOS calls with its table of distinct calls, which the BIOS modules write and the
 * crash and freeze reports read whether or not the debug server runs, and the freeze dump's
 * section of the dirty-RAM dispatcher's latest block. The machine's own crash trace (the
 * unknown-dispatch ring, the stack profile text, the trace hooks that record nothing) is in
 * core/crash_trace.h, which this header includes.
 *
 * This header is C99 and C++ alike. */
#ifndef VANDORIEL_DEBUG_TRACE_RINGS_H
#define VANDORIEL_DEBUG_TRACE_RINGS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/guest_marks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRASH_TRACE_BIOSCALL_RING_SIZE 65536u
#define CRASH_TRACE_BIOSCALL_UNIQUE_SLOTS 2048u

typedef struct BiosCallRecord {
    uint64_t seq;
    uint32_t table; /* BIOS vector, for example 0xA0 */
    uint32_t index; /* function number in that table */
    uint32_t func;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t current_func; /* g_debug_current_func_addr */
    uint32_t frame;        /* low half of the host frame counter */
    uint8_t in_exc;        /* 1 when the guest was inside its exception handler */
} BiosCallRecord;

/* --- BIOS-call ring ------------------------------------------------------------------------- */

/* Appends a BIOS call and counts (table, index) among the distinct calls. */
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra);
uint64_t crash_trace_bioscall_seq_get(void);
BiosCallRecord *crash_trace_bioscall_get(BiosCallRecord *out, uint64_t seq);
uint32_t crash_trace_bioscall_unique_count(void);
int crash_trace_bioscall_unique_get(uint32_t slot, uint32_t *table, uint32_t *index,
                                    uint64_t *count);

/* --- Freeze-dump section ------------------------------------------------------------------- */

/* The dirty-RAM dispatcher's latest block dispatch, when one was logged, as a JSON array to f
 * (nothing when f is null); limit bounds the records written. */
void debug_server_freeze_dump_dirty_block_json(FILE *f, uint32_t limit);

#ifdef __cplusplus
}
#endif

#endif
