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

#ifdef __cplusplus
}
#endif

#endif
