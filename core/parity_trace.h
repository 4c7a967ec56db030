/* Run-comparison (parity) trace: the memory bus's note of every RAM store. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_PARITY_TRACE_H
#define VANDORIEL_CORE_PARITY_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero while the trace records; the memory bus calls the note only then. */
extern int g_parity_trace_armed;

void parity_trace_note_write(uint32_t addr, uint32_t size, uint32_t writer_pc);

/* Dispatch records of the trace (kind 0 from the function-entry hub). */
typedef uint32_t (*ParityReadFn)(void *ctx, uint32_t address);
int parity_trace_is_armed(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, ParityReadFn read,
                         void *ctx);
/* The trace's thread filter (a TCB address), trigger address, record size and flags, and up to six
 * watched addresses; start-up configures it from PSX_PARITY_TRACE and its family. */
void parity_trace_config(uint32_t tcb_filter, uint32_t trigger, uint32_t record_bytes, uint32_t flags,
                         const uint32_t *watch, int watch_count);
void parity_trace_arm(int on);


#ifdef __cplusplus
}
#endif

#endif
