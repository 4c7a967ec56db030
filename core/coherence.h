/* Code coherence tracking.
 *
 * Translations of guest code (compiled-in title and BIOS functions, overlay shards) are correct
 * only while guest RAM still holds the code they were made from. This module keeps the facts the
 * dispatchers need to decide that cheaply, per 4 KiB page of RAM:
 *   - the dirty-RAM bitmap: pages holding code that counts as modified (kernel-area stores and
 *     code that arrived by DMA or other means);
 *   - the text guard: pages of the title's text image that differ from a reference copy;
 *   - kernel bless: whether each translated BIOS kernel body still equals the ROM it was copied
 *     from (skipping the ranges the guest may patch);
 *   - the overlay watch: pages that carry loaded overlay shards, with per-page write generations.
 * The memory bus reports every RAM store; the dispatchers ask. Emulation thread only.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_COHERENCE_H
#define VANDORIEL_CORE_COHERENCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_PAGE_SHIFT 12u
#define PSX_BITMAP_WORDS 64u   /* 64 x 32 pages = 8 MiB */
#define PSX_RAM_PAGES 2048u

extern uint32_t g_dirty_ram_code_gen;   /* changes whenever dirty bits are added or replaced */
extern uint32_t g_code_hooks_gen;       /* changes whenever a table of per-instruction hooks does (widescreen
                                         * sites and recognisers, draw-distance clamp sites, mod instruction
                                         * hooks, the title image's rows): what was decided per instruction
                                         * from those tables is decided again */
extern uint32_t g_overlay_region_floor; /* RAM at or above counts as overlay code (always dirty) */
extern uint32_t g_text_image_lo;        /* start of the title's text image in RAM */

typedef struct DirtyRamRange {
    uint32_t addr;
    uint32_t len;
} DirtyRamRange;

typedef struct TextMismatchRecord {
    uint32_t range_start;
    uint32_t range_len;
    uint32_t addr;     /* first differing byte */
    uint32_t live;     /* its byte in RAM */
    uint32_t reference;/* its byte in the reference */
} TextMismatchRecord;

typedef struct KernelBlessStats {
    uint64_t bodies;
    uint64_t blessed;
    uint64_t mismatched;
    uint64_t native_hits;
    uint64_t verifies;
    uint64_t invalidations;
    uint64_t patch_ranges;
    uint64_t patch_skips;
} KernelBlessStats;

/* What the title's translated text may have been changed by since a stamp was taken: every guest
 * store (through the bus or made in place) except those the interpreter made and knew to lie
 * outside the text (g_stores_outside_text), and every other change (g_text_change_gen: a reference
 * registered or blessed, RAM restored, a reset, a store the interpreter cannot count). The stamp
 * moves whenever either does, so a verdict about the text taken at one stamp holds while it stays. */
extern uint64_t g_stores_outside_text;
extern uint32_t g_text_change_gen;
uint64_t dirty_ram_text_stamp(void);

/* Queries. */
int dirty_ram_is_dirty(uint32_t addr);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges_from(const DirtyRamRange *ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges(const DirtyRamRange *ranges, uint32_t count);
int psx_kernel_bless_dispatchable(uint32_t key);
int psx_kernel_patch_range_ends_at(uint32_t addr);
uint32_t overlay_watch_pagegen_sum(uint32_t addr, uint32_t len);

/* Readers for diagnostics, digests and state images. */
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
int dirty_ram_text_image_registered(void);
/* The registered reference text image and the RAM range [*lo, *hi) it covers (either pointer may be
 * null); null, with both set to 0, when none is registered. */
const uint8_t *dirty_ram_text_image(uint32_t *lo, uint32_t *hi);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
void dirty_ram_text_exact_mismatch_stats(uint64_t *count, TextMismatchRecord *last);
uint64_t psx_kernel_bless_stats(KernelBlessStats *out);

/* Store observers (physical RAM offset). The memory bus calls the three through
 * coherence_note_ram_store: the kernel-area mark (offsets up to 0xFFFF), the text guard and the
 * overlay watch, in that order. */
void coherence_note_ram_store(uint32_t p, uint32_t value, uint32_t width);
void dirty_ram_mark_kernel_write(uint32_t p);
void text_guard_note_write(uint32_t p, uint32_t value, uint32_t width);
void overlay_watch_note_write(uint32_t p, uint32_t width);

/* Updates. */
void dirty_ram_mark_executable_range(uint32_t addr, uint32_t len);
void dirty_ram_clear_image_baseline(void);
void dirty_ram_register_text_image(uint32_t addr, uint8_t *reference, uint32_t size);
void dirty_ram_text_bless(uint32_t addr, const uint8_t *bytes, uint32_t len);
void overlay_watch_set_range(uint32_t addr, uint32_t len);
void overlay_watch_clear_range(uint32_t addr, uint32_t len);
void psx_kernel_bless_note_range(uint32_t addr, uint32_t len);
void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t count);
void overlay_watch_invalidate_after_ram_restore(void);

/* Bitmaps of one bit per 32-bit word of the 8 MiB RAM window (byte i: words 8i..8i+7; 128 bytes a
 * 4 KiB page): words the interpreter executed, and dispatch targets (all, and per segment: KUSEG,
 * KSEG0, KSEG1 planes 0x40000 bytes apart). The page bitmap has one bit per 4 KiB page executed.
 * The interpreter and the dirty-RAM dispatcher set them; a store into an executed page clears that
 * page's bits. */
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint8_t g_dirty_ram_exec_pc_bitmap[0x40000];
extern uint8_t g_dirty_ram_dispatch_pc_bitmap[0x40000];
extern uint8_t g_dirty_ram_dispatch_seg_bitmap[0xC0000];
/* Moves whenever executed-word bits are cleared (a write into an executed page, the capture's
 * clears, a reset) or guest RAM changed other than through the bus (a state load, text the
 * translation tables write in place): a word whose bit is set and that was seen unchanged at the
 * current value is unchanged still. */
extern uint32_t g_dirty_ram_exec_clear_gen;

/* What the overlay loader is told of code writes, filled by the shard loader when it is linked in
 * (an empty entry does nothing): a store into a watched overlay page calls note_code_write, then
 * active_write_check with the store's physical offset and width; a restore of RAM calls
 * note_code_write, then resync_after_restore once the text guard and kernel bless are redone. */
typedef struct CoherenceCodeWriteHooks {
    void (*note_code_write)(void);
    int (*active_write_check)(uint32_t address, uint32_t size);
    void (*resync_after_restore)(void);
} CoherenceCodeWriteHooks;
extern CoherenceCodeWriteHooks g_coherence_code_write_hooks;

/* Resets. */
void dirty_ram_reset_for_boot(void);
void psx_kernel_bless_reset_for_boot(void);
void psx_kernel_bless_resync_after_restore(void);
void dirty_ram_text_guard_resync_after_restore(void);

#ifdef __cplusplus
}
#endif

#endif
