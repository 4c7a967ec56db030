// Data shards: the home of the recording flag and the access notes the memory bus makes. Data
// shards are never enabled yet, so the flag stays off and the notes record nothing.
//
// Still missing (a later issue completes this module in place): recording, the shard files and
// their loading.

#include "core/data_shards.h"

extern "C" {
int g_ds_recording = 0;
}

extern "C" void ds_note_read(uint32_t, uint32_t) {}
extern "C" void ds_note_write(uint32_t, uint32_t) {}
extern "C" void ds_note_dma_write(uint32_t, uint32_t) {}
extern "C" void ds_note_thread_switch(void) {}
