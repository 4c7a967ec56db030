/* What the machine and its devices ask of the mod runtime, as the machine's floors reach it.
 *
 * The dispatcher hands the reserved addresses of the plug-ins' guest functions to the runtime,
 * the interrupt path saves and restores the function-entry hook context around guest code it
 * runs, the CD-ROM controller's disc image reader reads the disc view through the runtime's
 * extent, patches and audio tracks, the GPU counts each VBlank and asks for the texture banks of
 * registered packets, and the cycle scale asks whether a host_output plug-in previews the local
 * view. The mod runtime sits above the machine, so the machine does not call it by name: the
 * runtime fills this table when its module is linked in. An empty entry is a runtime that is not
 * there, which answers as "no committed plan": no guest function runs, no hook is active, the disc
 * reads as it stands on its image, a packet has no bank.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread. */
#ifndef VANDORIEL_CORE_MOD_HOOKS_H
#define VANDORIEL_CORE_MOD_HOOKS_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Guest functions of the active plug-ins (native code at reserved guest addresses). The runtime
 * sets the count; the dispatcher calls in only while it is non-zero. */
extern uint32_t g_psx_mod_guest_functions;

/* The function-entry hook context, saved before an interrupt handler runs and restored after it
 * or after an escape (the scheduler restores an all-zero record). */
typedef struct ModEntryHookContext {
    int32_t depth;
    const void *plugin;
    CPUState *cpu;
    uint8_t finish_requested;
} ModEntryHookContext;

typedef struct PsxModHooks {
    /* Runs the guest function at target: 1 when it ran one (pc = ra), else 0. */
    int (*dispatch_guest_function)(CPUState *ctx, uint32_t target);
    /* Non-zero while a mod function-entry hook runs (snapshots are unsafe then). */
    int (*function_entry_active)(void);
    /* Saves the hook context into out; returns whether the running hook asked to finish. */
    int (*entry_context_save)(ModEntryHookContext *out);
    void (*entry_context_restore)(const ModEntryHookContext *in);
    /* Non-zero while a host_output plug-in's entry hook previews the local player's own view. */
    int (*host_output_scope)(void);
    /* The GPU's VBlank step. */
    void (*on_vblank)(void);
    /* Texture bank id (low 16 bits; 0 none) of a gouraud textured triangle packet, and its
     * sub-pixel positions and perspective values (nonzero when the packet carries them). */
    uint32_t (*texture_packet_bank)(uint32_t source_key, const uint32_t *words, int count);
    int (*texture_packet_precision)(uint32_t source_key, float *perspective, float *positions);
    /* The disc view: the first sector of the appended extent (0: none), the sector count with the
     * extent, a read inside the extent (1 when it served it), the patch of a delivered sector
     * (raw: 2352 bytes, else 2048), the audio tracks (count, start of a track) and the read of an
     * audio sector (1: served, 2: read stock_lba of the image instead, 0: not an added track). */
    uint32_t (*disc_extent_start)(void);
    uint32_t (*disc_sector_count)(uint32_t stock_sector_count);
    int (*read_disc_extent)(uint32_t lba, int raw, uint8_t *out, uint32_t length);
    void (*patch_disc_sector)(uint32_t lba, int raw, uint8_t *buffer, uint32_t length);
    int (*cdda_track_count)(void);
    uint32_t (*cdda_track_start)(int track_index);
    int (*read_cdda_sector)(uint32_t lba, uint8_t *buffer, uint32_t length, uint32_t *stock_lba);
} PsxModHooks;

extern PsxModHooks g_psx_mod_hooks;

/* The guest-function entry as a plain function, for tables handed to BIOS module libraries. */
int psx_mod_call_guest_function(CPUState *ctx, uint32_t target);

static inline int psx_mod_function_entry_is_active(void)
{
    return g_psx_mod_hooks.function_entry_active ? g_psx_mod_hooks.function_entry_active() : 0;
}

static inline int psx_mod_entry_context_save(ModEntryHookContext *out)
{
    if (g_psx_mod_hooks.entry_context_save) return g_psx_mod_hooks.entry_context_save(out);
    if (out) {
        out->depth = 0;
        out->plugin = 0;
        out->cpu = 0;
        out->finish_requested = 0;
    }
    return 0;
}

static inline void psx_mod_entry_context_restore(const ModEntryHookContext *in)
{
    if (g_psx_mod_hooks.entry_context_restore) g_psx_mod_hooks.entry_context_restore(in);
}

static inline int psx_mod_host_output_active(void)
{
    return g_psx_mod_hooks.host_output_scope ? g_psx_mod_hooks.host_output_scope() : 0;
}

static inline void psx_mod_vblank(void)
{
    if (g_psx_mod_hooks.on_vblank) g_psx_mod_hooks.on_vblank();
}

static inline uint32_t psx_mod_texture_packet_bank(uint32_t source_key, const uint32_t *words, int count)
{
    return g_psx_mod_hooks.texture_packet_bank ? g_psx_mod_hooks.texture_packet_bank(source_key, words, count) : 0;
}

static inline int psx_mod_texture_packet_precision(uint32_t source_key, float *perspective, float *positions)
{
    return g_psx_mod_hooks.texture_packet_precision
               ? g_psx_mod_hooks.texture_packet_precision(source_key, perspective, positions)
               : 0;
}

static inline uint32_t psx_mod_disc_extent_start(void)
{
    return g_psx_mod_hooks.disc_extent_start ? g_psx_mod_hooks.disc_extent_start() : 0;
}

static inline uint32_t psx_mod_disc_sector_count(uint32_t stock_sector_count)
{
    return g_psx_mod_hooks.disc_sector_count ? g_psx_mod_hooks.disc_sector_count(stock_sector_count)
                                             : stock_sector_count;
}

static inline int psx_mod_read_disc_extent(uint32_t lba, int raw, uint8_t *out, uint32_t length)
{
    return g_psx_mod_hooks.read_disc_extent ? g_psx_mod_hooks.read_disc_extent(lba, raw, out, length) : 0;
}

static inline void psx_mod_patch_disc_sector(uint32_t lba, int raw, uint8_t *buffer, uint32_t length)
{
    if (g_psx_mod_hooks.patch_disc_sector) g_psx_mod_hooks.patch_disc_sector(lba, raw, buffer, length);
}

static inline int psx_mod_cdda_track_count(void)
{
    return g_psx_mod_hooks.cdda_track_count ? g_psx_mod_hooks.cdda_track_count() : 0;
}

static inline uint32_t psx_mod_cdda_track_start(int track_index)
{
    return g_psx_mod_hooks.cdda_track_start ? g_psx_mod_hooks.cdda_track_start(track_index) : 0;
}

static inline int psx_mod_read_cdda_sector(uint32_t lba, uint8_t *buffer, uint32_t length, uint32_t *stock_lba)
{
    return g_psx_mod_hooks.read_cdda_sector ? g_psx_mod_hooks.read_cdda_sector(lba, buffer, length, stock_lba)
                                            : 0;
}

#ifdef __cplusplus
}
#endif

#endif
