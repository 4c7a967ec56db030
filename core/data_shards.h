/* Data shards: the recorded outcome of one call of a pure-enough guest function (the memory bytes
 * it read, the bytes it wrote, the registers it left and the guest time it took), replayed in
 * place of the call when the same function is entered again with the same arguments and the same
 * bytes in the memory it reads.
 *
 * Off unless switched on (the debug server's "data_shards" command calls ds_set_enabled). Recording
 * and replay happen at psx_datashard_enter and psx_datashard_ret, which a function's entry and
 * return offer; between them the memory bus notes every word and halfword the function reads and
 * writes (g_ds_recording tells the bus to take its noting path). A capture that touches an I/O
 * register, sees a DMA store or a thread switch, re-enters itself or touches more than 4 MiB is
 * poisoned and leaves nothing. Shards live in memory for the process and in files
 * "<key>_<crc>.dss" under the title's data-shard directory, so they survive across runs; a file is
 * checked whole before it is used, and a corrupt or foreign one is ignored with a message.
 *
 * Emulation thread only; the debug server reads the counters unlocked. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DATA_SHARDS_H
#define VANDORIEL_CORE_DATA_SHARDS_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ds_recording; /* 1 while a capture is armed: the bus notes accesses */

/* Sets the data-shard directory to ROOT/TITLE/datashards (the title id reduced to letters,
 * digits, '-', '_' and '.', other characters becoming '_', and never "." or "..") and creates every
 * missing level. A null or empty root leaves no directory (shards stay in memory). */
void ds_init(const char *root, const char *title_id);
/* The data-shard directory ("" before ds_init). */
const char *ds_cache_dir(void);
void ds_set_enabled(int on);

/* At a function's entry: 1 when the call was replayed (pc then holds the return address), else 0
 * (run the function). */
int psx_datashard_enter(CPUState *cpu, uint32_t function);
/* At a function's return. */
void psx_datashard_ret(CPUState *cpu);

/* Notes of the memory bus and the system-call path (nothing unless a capture is armed and not
 * poisoned): word and halfword reads and writes outside the exception handler and DMA; a store
 * while a DMA transfer executes; a guest thread switch; an I/O register access. */
void ds_note_read(uint32_t addr, uint32_t width);
void ds_note_write(uint32_t addr, uint32_t width);
void ds_note_dma_write(uint32_t addr, uint32_t width);
void ds_note_thread_switch(void);
void ds_note_mmio(void);

/* The statistics as JSON members (no braces); the length written. */
int ds_stats_json(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
