/* Data shards: notes of guest reads and writes while recording. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DATA_SHARDS_H
#define VANDORIEL_CORE_DATA_SHARDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ds_recording; /* data-shard read recording is on */

void ds_note_read(uint32_t addr, uint32_t width);
void ds_note_write(uint32_t addr, uint32_t width);
void ds_note_dma_write(uint32_t addr, uint32_t width);
/* A guest thread switch in the legacy fiber mode. */
void ds_note_thread_switch(void);

#ifdef __cplusplus
}
#endif

#endif
