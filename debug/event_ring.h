/* The debug event ring: an always-on log of interrupt, DMA and device-scheduler events.
 *
 * The interrupt controller, the DMA controller, the root counters, the serial port, the CD-ROM
 * controller and the GPU status read append one record per event, through the machine's debug
 * hooks table (core/debug_hooks.h); each record also carries where the guest was at that moment
 * (cycle, last store, current function, overlay load, I_STAT, I_MASK, execution mode). The debug commands read it back as a file or as a JSON tail.
 *
 * This header is C99 and C++ alike: translated code stores into g_debug_last_store_pc. */
#ifndef VANDORIEL_DEBUG_EVENT_RING_H
#define VANDORIEL_DEBUG_EVENT_RING_H

#include <stddef.h>
#include <stdint.h>

#include "core/debug_hooks.h"
#include "core/guest_marks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records held; record n lives in slot n mod EVENT_RING_SIZE. */
#define EVENT_RING_SIZE 65536u

/* The event kinds (EVENT_KIND_*) are the machine's (core/debug_hooks.h), whose table the devices
 * log through; any other value prints as "NONE". */

/* Execution modes stamped on each record (any other value prints as "UNKNOWN"). */
enum {
    EVENT_MODE_STATIC = 1,         /* compiled-in translated code */
    EVENT_MODE_NATIVE_OVERLAY = 2, /* an overlay load / native shard is in progress */
    EVENT_MODE_INTERP = 3          /* the dirty-RAM interpreter is running */
};

typedef struct EventRingEntry {
    uint64_t seq;   /* the record's own sequence number */
    uint64_t cycle; /* guest clock at the event */
    uint32_t pc;    /* g_debug_last_store_pc */
    uint32_t func;  /* g_debug_current_func_addr */
    uint32_t ovl;   /* overlay load in progress, 0 = none */
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;   /* writer's value; 0 for event_ring_record */
    uint16_t kind;
    uint8_t mode;
    uint8_t detail;
} EventRingEntry;

/* The last store and the last dispatch (g_debug_last_store_pc, g_debug_current_func_addr) are the
 * machine's marks (core/guest_marks.h). */

/* Appends one record; only the low 16 bits of kind and the low 8 bits of detail are kept. */
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
/* The same with aux 0. */
void event_ring_record(uint32_t kind, uint32_t detail);
/* Forgets every record: the sequence restarts at 0 and all slots are zeroed. */
void event_ring_clear(void);

/* Writes the held records, oldest first, as a JSON array to a file. The name is an outside name
 * (a request argument); it is placed in the diagnostics folder and refused when it is absolute or
 * climbs out with "..". Null means "event_ring.json". Returns the number of records written, or
 * -1 when the name is refused or the file cannot be opened. */
int event_ring_dump_file(const char *path);
/* Writes {"total":N,"events":[...]} with the newest n records (256 when n <= 0) into out, as many
 * as fit while 600 bytes stay in reserve. Returns the length written (out is NUL-terminated). */
int event_ring_dump_json(char *out, size_t size, int n);

/* Formats one record as both dumps print it; returns the length (snprintf rules). */
int event_ring_format_entry(const EventRingEntry *e, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
