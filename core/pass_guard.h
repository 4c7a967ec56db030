/* What the memory bus asks of an open render pass, as the machine's floor reaches it.
 *
 * While a render pass runs (g_psx_render_pass_active), the bus hands every store to the pass's
 * store guard and asks it before every device read, what saves guest RAM for the next run (the
 * game options at exit) reads the RAM the pass will restore, and the fatal halt tells the pass
 * that the span it stopped is over for good. Render passes sit above the machine, so the machine
 * does not call them by name: framegen/render_pass fills this table when it is linked in.
 * An empty entry is a pass layer that is not there: a store passes through as on the bus, every
 * read may proceed, a halt ends no pass.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread. */
#ifndef VANDORIEL_CORE_PASS_GUARD_H
#define VANDORIEL_CORE_PASS_GUARD_H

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

typedef struct PsxPassGuardHooks {
    /* -1 when the store was performed or passed through, else the dropped-store class 0-5. */
    int (*store_to)(const RenderPassStoreTarget *t, uint32_t addr, uint32_t value, uint32_t size);
    /* 1 when a device read may proceed during a pass; 0: the read answers 0. */
    int (*mmio_read_allowed)(uint32_t addr, uint32_t size);
    /* While a pass is open: main RAM as the pass's checkpoint holds it, the run's committed state
     * that the machine returns to when the pass ends (RAM itself holds the span's stores), and its
     * size in *bytes; null outside a pass. */
    const uint8_t *(*committed_ram)(uint32_t *bytes);
    /* A fatal halt on the emulation thread, which never returns to a span it stopped: the pass
     * can no longer cut the span off by jumping back into its transaction, and no span runs from
     * then on (the pass stops guarding stores and device reads). The machine stays as the halt
     * left it, and the committed RAM stays the checkpoint's. Nothing outside a pass. */
    void (*halted)(void);
} PsxPassGuardHooks;

extern PsxPassGuardHooks g_psx_pass_guard_hooks;

static inline int psx_pass_store_to(const RenderPassStoreTarget *t, uint32_t addr, uint32_t value, uint32_t size)
{
    return g_psx_pass_guard_hooks.store_to ? g_psx_pass_guard_hooks.store_to(t, addr, value, size) : -1;
}

static inline int psx_pass_mmio_read_allowed(uint32_t addr, uint32_t size)
{
    return g_psx_pass_guard_hooks.mmio_read_allowed ? g_psx_pass_guard_hooks.mmio_read_allowed(addr, size) : 1;
}

/* The committed main RAM while a pass is open (see committed_ram), else null. */
static inline const uint8_t *psx_pass_committed_ram(uint32_t *bytes)
{
    return g_psx_pass_guard_hooks.committed_ram ? g_psx_pass_guard_hooks.committed_ram(bytes) : 0;
}

static inline void psx_pass_halted(void)
{
    if (g_psx_pass_guard_hooks.halted) g_psx_pass_guard_hooks.halted();
}

#ifdef __cplusplus
}
#endif

#endif
