/* Run-comparison (parity) trace: guest function entries and system calls, each with the values of
 * up to six watched guest words and who last wrote them, so that two runs of the title can be
 * compared record by record.
 *
 * Two rings of 131,072 records in static storage (about 26 MB each), written on the emulation
 * thread only while the trace is armed: the main ring (records of kinds 0-6) and the reads ring
 * (reads of watched words). A configured trigger code freezes the trace at its record until a
 * reset; re-arming does not unfreeze it. Readers copy records without locks (the sequence field
 * tells a torn copy). A disarmed trace costs the memory bus one flag test per store.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_PARITY_TRACE_H
#define VANDORIEL_CORE_PARITY_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PARITY_TRACE_RECORDS 131072u
#define PARITY_TRACE_WATCH 6

/* One record, 200 bytes, little-endian, in this field order. */
typedef struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame;         /* host frame (low 32 bits) */
    uint32_t kind;          /* 0-6, see parity_kind_str */
    uint64_t cycle;         /* guest clock */
    uint32_t thread;        /* current guest thread (its control block's address) */
    uint32_t pc, ra, sp;
    uint32_t tcb_word[2];   /* words at filter + first and second offset (0 without a filter) */
    uint32_t code;          /* the value compared with the trigger */
    uint32_t watch_value[PARITY_TRACE_WATCH];
    uint32_t watch_pc[PARITY_TRACE_WATCH]; /* pc of the last write to each watched word */
    uint32_t reserved;
    uint64_t watch_cycle[PARITY_TRACE_WATCH];
    uint32_t watch_frame[PARITY_TRACE_WATCH];
    uint32_t watch_thread[PARITY_TRACE_WATCH];
} ParityTraceRecord;

/* Non-zero while the trace records; the memory bus calls the write note only then. */
extern int g_parity_trace_armed;

/* Reads one guest word through the caller's context without side effects. */
typedef uint32_t (*ParityReadFn)(void *ctx, uint32_t address);

/* Thread filter (a control-block address, 0 = every thread), trigger code (0 = none), the two
 * byte offsets into the filtered control block, and up to six watched addresses (the count is
 * clamped to 0-6; a null list clears all six). Also empties the reads ring. */
void parity_trace_config(uint32_t tcb_filter, uint32_t trigger, uint32_t offset0, uint32_t offset1,
                         const uint32_t *watch, int watch_count);
void parity_trace_arm(int on);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
/* Totals to 0, unfrozen, both rings, the last-write tables and the current thread cleared. */
void parity_trace_reset(void);

/* One record of the given kind (0 dispatch from the function-entry hub with code = the target,
 * 3 yield from the system-call path), unless disarmed, frozen or filtered out. */
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t code, ParityReadFn read,
                         void *ctx);
/* A store of size bytes (0 counts as 1) at a guest address by writer_pc: updates the last-write
 * record of every watched word it overlaps. */
void parity_trace_note_write(uint32_t addr, uint32_t size, uint32_t writer_pc);
/* A read of a watched word: one record in the reads ring. */
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc);

/* The newest min(n, total, 131,072) records, oldest first; the number copied. */
uint32_t parity_trace_get(ParityTraceRecord *out, uint32_t n);
uint32_t parity_trace_reads_get(ParityTraceRecord *out, uint32_t n);

/* "dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"; "?" otherwise. */
const char *parity_kind_str(uint32_t kind);

#ifdef __cplusplus
}
#endif

#endif
