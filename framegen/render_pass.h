/* Render passes: the store and read guards the memory bus applies while a pass runs. C99 and
 * C++ alike. Emulation thread only. */
#ifndef VANDORIEL_FRAMEGEN_RENDER_PASS_H
#define VANDORIEL_FRAMEGEN_RENDER_PASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Built by the memory bus for each store of a render pass. */
typedef struct RenderPassStoreTarget {
    uint8_t *ram;
    uint32_t ram_size;
    uint8_t *scratchpad;
    uint32_t scratchpad_size; /* 1,024 */
    int32_t cache_isolated;   /* the store went to the instruction cache (already handled) */
    void (*mmio_write)(uint32_t addr, uint32_t value, uint32_t width);
} RenderPassStoreTarget;

/* -1 when the store was performed or passed through, else the dropped-store class 0-5 (SPU,
 * CD-ROM, root counters, other DMA, GPU misuse, anything else). */
int render_pass_store_to(const RenderPassStoreTarget *t, uint32_t addr, uint32_t value, uint32_t size);
/* 1 when a device read may proceed during a pass; 0: the read answers 0. */
int render_pass_mmio_read_allowed(uint32_t addr, uint32_t size);

/* Non-zero while guest code runs inside a local-view render pass (the local player's own view). */
int psx_mod_local_view_scope(void);

/* Resets the render-pass state for a new game session. */
void render_pass_reset_session(void);

#ifdef __cplusplus
}
#endif

#endif
