/* Mod memory arenas as the GPU core calls them.
 *
 * Scaffold: no arena memory can be allocated yet, so every address is a main-RAM address: a GPU
 * packet key is the address masked into 2 MiB of RAM and word-aligned. Missing: the general and
 * GPU/DMA arenas, their allocation, bus access, snapshots and the render-pass store journal.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_MOD_ARENA_H
#define VANDORIEL_CORE_MOD_ARENA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Canonical key of a GPU packet address: an address inside the used GPU/DMA arena unchanged,
 * any other masked into main RAM and word-aligned. */
uint32_t psx_gpu_packet_key(uint32_t addr);

#ifdef __cplusplus
}
#endif

#endif
