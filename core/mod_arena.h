/* Mod memory arenas and the render-pass store journal.
 *
 * Two arenas give mods guest-visible memory the title does not know about, reachable through the
 * normal memory bus: a 1 MiB general arena at 0x9F000000 (physical 0x1F000000, inside expansion
 * region 1) and an 8 MiB arena for GPU packets and DMA data at 0x80800000 (physical 0x00800000,
 * above 8 MiB RAM). Memory is handed out by bump allocation, zeroed, and never freed; only the
 * allocated part is visible to the bus. During a render pass every store into the arenas is
 * journaled page by page so the pass can be rolled back; other stores of a render pass go to the
 * render-pass store guard.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_MOD_ARENA_H
#define VANDORIEL_CORE_MOD_ARENA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_MEMORY_BYTES 0x100000u
#define PSX_MOD_GPU_DMA_MEMORY_BYTES 0x800000u

extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);
uint32_t psx_gpu_packet_key(uint32_t addr);
int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t length);

uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t *buf);
int psx_mod_memory_snapshot_validate(const uint8_t *buf, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t *buf, uint32_t size);

void render_pass_store(uint32_t addr, uint32_t value, uint32_t width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

/* The memory bus's view: 1 (and *out) when physical address p with width bytes lies inside the
 * used part of an arena; 0 otherwise. */
int psx_mod_arena_bus_read(uint32_t p, uint32_t width, uint32_t *out);
int psx_mod_arena_bus_write(uint32_t p, uint32_t width, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
