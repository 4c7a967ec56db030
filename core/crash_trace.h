/* The crash trace the machine keeps itself, and the trace hooks its paths call.
 *
 *   - the ring of dispatches to addresses without code (the crash report's "unknown_tail"), with a
 *     table of distinct targets;
 *   - the compiled-entry stack profile text of the crash report;
 *   - trace hooks that record nothing (they exist so their callers need no conditionals);
 *   - the freeze-dump sections whose rings this system does not keep, one JSON array each.
 *
 * The debug server reads these back; its own rings (BIOS calls, frame history, events) are in
 * debug/. This header is C99 and C++ alike: hooks are placed in the service table of BIOS module
 * libraries. */
#ifndef VANDORIEL_CORE_CRASH_TRACE_H
#define VANDORIEL_CORE_CRASH_TRACE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "core/cpu_state.h"
#include "core/guest_marks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRASH_TRACE_UNKNOWN_RING_SIZE 65536u
#define CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS 1024u

typedef struct UnknownDispatchRecord {
    uint64_t seq;   /* the record's sequence number */
    uint32_t addr;  /* the dispatch target as requested */
    uint32_t phys;  /* its physical address */
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame; /* low half of the host frame counter */
} UnknownDispatchRecord;

/* --- Unknown-dispatch ring ------------------------------------------------------------------ */

/* Appends a miss of the dispatcher's last resort and counts phys among the distinct targets. */
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
/* Records written since start. */
uint64_t crash_trace_unknown_seq_get(void);
/* Copies slot (seq mod ring size) into out and returns out. The slot is not checked to still hold
 * that sequence: an old sequence yields the newer record now in its slot (compare out->seq). */
UnknownDispatchRecord *crash_trace_unknown_get(UnknownDispatchRecord *out, uint64_t seq);
/* Distinct targets counted (at most 1,024), and slot i of that table (phys 0 = empty slot);
 * returns 0 for an index past the table. */
uint32_t crash_trace_unknown_unique_count(void);
int crash_trace_unknown_unique_get(uint32_t slot, uint32_t *phys, uint64_t *count);
/* Empties the table of distinct targets and counts again the targets of the records the ring
 * still holds, oldest first. */
void crash_trace_unknown_unique_rebuild(void);

/* There is no ring of ordinary dispatches: both answer 0. */
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);

/* --- Compiled-entry stack profile ----------------------------------------------------------- */

/* The profile is not collected: writes the fixed empty-profile object (133 characters) and
 * returns its length. A buffer too small gets the text cut short (NUL-terminated) and the length
 * actually written. */
int ce_profile_json(char *out, size_t size);

/* --- Last function entry -------------------------------------------------------------------- */

/* The function entered last (g_psx_last_fn_entry) is a machine mark (core/guest_marks.h). */

/* Stores addr in g_psx_last_fn_entry (nothing calls it in this system). */
void debug_server_log_call_entry_fn(uint32_t addr);

/* --- Trace hooks that record nothing -------------------------------------------------------- */

void debug_server_log_probe(uint32_t probe, uint32_t value);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t value);
void debug_server_log_thread_event(uint32_t kind, CPUState *cpu, uint32_t from_tcb,
                                   uint32_t to_tcb, uint32_t pc);
void debug_server_log_sio_write(uint32_t addr);
void debug_server_trace_dispatch(uint32_t target);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_cyc_observe(uint32_t target);
void debug_server_log_call_entry_cpu(CPUState *cpu, uint32_t addr);
void debug_server_trace_write_check(uint32_t addr, uint32_t value, uint32_t width);

/* --- Freeze-dump sections without a ring ---------------------------------------------------- */
/* Each writes an empty JSON array to f (nothing when f is null), so the dump keeps every key. */

void debug_server_freeze_dump_wtrace_all_json(FILE *f, uint32_t limit);
void debug_server_freeze_dump_wtrace_json(FILE *f, uint32_t limit);
void debug_server_freeze_dump_sio_pc_json(FILE *f, uint32_t limit);
void debug_server_freeze_dump_thread_trace_json(FILE *f, uint32_t limit);
void debug_server_freeze_dump_restore_trace_json(FILE *f, uint32_t limit);
void debug_server_freeze_dump_fn_entry_json(FILE *f, uint32_t limit);

#ifdef __cplusplus
}
#endif

#endif
