/* What the machine asks of the overlay layer (the shard loader, the dirty-RAM interpreter, the
 * function trace, the dispatch probes and lock-step), as the machine's floor reaches it.
 *
 * The dispatcher hands targets without compiled code to the dirty-RAM interpreter and records
 * each dispatch in the function trace, the memory bus gives lock-step its loads and stores, the
 * scheduler asks the shard shadow to fix up its escapes, a state restore resets the interpreter's
 * delay state. The overlay layer sits above the machine, so the machine does not call it by name:
 * its modules fill this table when they are linked in. An empty entry is a layer that is not
 * there: no target is interpreted (the dispatcher's last resort takes it), nothing is traced or
 * recorded, a load reads what the bus read, no shard runs or is in progress.
 *
 * The interrupt path and the DMA controller reach the same table: the interrupt path notes
 * exception entries to lock-step and saves and restores the shards' native nesting around a
 * handler, the DMA controller shows the overlay capture what a transfer brings into RAM.
 *
 * The few words both sides share (the interpreter's state and counters, the precise-slice switch,
 * the shard call depth, the asynchronous RFE resume address, the game-started mark) are the
 * machine's and are declared here.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread. */
#ifndef VANDORIEL_CORE_OVERLAY_HOOKS_H
#define VANDORIEL_CORE_OVERLAY_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 once the title's own code has been entered (the function trace marks it; a save state
 * restores it), until start-up resets it. */
extern int g_psx_game_started;
/* While set (a precise slice runs), calls are never run natively. */
extern int g_precise_mode;
/* 1 while a dispatch runs in the dirty-RAM interpreter. */
extern int g_dirty_interp_active;
/* While the dispatcher calls the interrupt check: where the interpreted code resumes (0: not set). */
extern uint32_t g_dirty_safe_resume_pc;
/* Which place called the interrupt check last: 1 block end, 2 stop address, 3 leaving written RAM,
 * 4 instruction guard, 5 return from a call, 6 dispatch tail, 7 precise slice. */
extern int g_cosim_dirty_pump_site;
/* Resume address left by an asynchronous RFE (0: none); the exception-return sentinel goes there. */
extern uint32_t g_async_rfe_resume_pc;
/* Native call depth of shard call units (while above 0, interrupt checks from shard code are
 * skipped); start-up zeroes it before a boot, the scheduler after a longjmp. */
extern uint32_t g_call_unit_depth;
/* Installed while a native shard runs: brings its counted cycles to the clock before a store. */
extern void (*g_overlay_flush_pending_cycles)(void);
/* The dirty-RAM interpreter's counters: instructions and blocks run, pumps and the longest gap
 * between two pumps in instructions. */
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;

/* What the crash report tells of the overlay layer, read in one go (all zero and null without it). */
typedef struct PsxOverlayCrashFacts {
    /* Why background compilation was degraded (null: it was not). */
    const char *autocompile_degraded_reason;
    /* The shard loader's status and counters. */
    int loader_active, loader_valid, loader_regions_checked, loader_last_file_found, loader_frozen;
    uint32_t loader_last_crc, loader_loads, loader_invalidations, loader_revalidations, loader_registered;
    uint64_t loader_stale_blocked, loader_disp_native, loader_disp_interp;
    /* The dirty-RAM interpreter's last stop at an instruction it does not run. */
    uint64_t unsupported_midblock;
    uint32_t unsupported_pc, unsupported_insn, unsupported_entry, unsupported_entry_ra, unsupported_entry_sp;
    uint32_t unsupported_insns;
    const char *unsupported_reason;
    /* Its latest block dispatch (block_count 0: none yet). */
    uint64_t block_count, block_seq;
    uint32_t block_target, block_ra, block_a0, block_a1, block_frame;
    /* Dispatches that crossed segments: how many and how many distinct. */
    uint64_t segment_miss_total;
    uint32_t segment_miss_unique;
} PsxOverlayCrashFacts;

typedef struct PsxOverlayHooks {
    /* Runs target in the dirty-RAM interpreter until it returns to stop; 0 when it did not. */
    int (*dirty_ram_dispatch)(CPUState *ctx, uint32_t target, uint32_t stop);
    /* The same for the title's own code on a player's disc: runs target in the interpreter whatever
     * it holds, where dirty_ram_dispatch declines. */
    int (*dirty_ram_dispatch_own_code)(CPUState *ctx, uint32_t target, uint32_t stop);
    /* Records a dispatch to target in the function trace. */
    void (*fntrace_record)(CPUState *ctx, uint32_t target);
    /* Records a dispatch that crossed segments (target, its canonical home and where from). */
    void (*segment_miss_record)(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                uint32_t kind);
    /* After a machine state restore: the interpreter's pending load delay is dropped and its
     * ambient interrupt state taken again. */
    void (*ld_delay_discard)(void);
    uint64_t (*irq_ambient_resync_after_restore)(void);
    /* Lock-step's bus hooks (called only while a lock-step mode is on). */
    uint32_t (*ls_read)(uint32_t addr, uint32_t width, uint32_t value);
    void (*ls_write)(uint32_t addr, uint32_t width, uint32_t value);
    void (*ls_record_unreplayable)(void);
    /* The shard shadow: whether it compares native against interpreted runs now, whether a native
     * thread switch must bail, and its escape fix-ups after a longjmp. */
    int (*shadow_diff_active)(void);
    int (*shadow_thread_switch_bail)(void);
    void (*shadow_escape_fixup)(uint64_t target_epoch);
    void (*shadow_scheduler_escape_fixup)(void);
    /* The overlay load in progress (0: none). */
    uint32_t (*native_inprogress)(void);
    /* An exception entry inside a lock-step recording. */
    void (*ls_note_exception_entry)(void);
    /* The shards' native nesting (active depth, load in progress), read and put back around a
     * handler the interrupt path runs. */
    void (*native_nesting)(int32_t *depth, uint32_t *inprogress);
    void (*set_native_nesting)(int32_t depth, uint32_t inprogress);
    /* The overlay capture: a transfer into RAM is about to start, and the bytes it brought. */
    void (*capture_before_dma)(uint32_t address, uint32_t length);
    void (*capture_on_dma)(uint32_t address, uint32_t length, const uint8_t *bytes);
    /* The crash report's parts: the facts above, the re-entry and cross-probe objects as JSON
     * (the length written; 0: none), the most frequent segment misses (the count written) and the
     * name of a miss kind. */
    void (*crash_facts)(PsxOverlayCrashFacts *out);
    size_t (*crash_reentry_json)(char *buf, size_t size);
    size_t (*crash_xprobe_json)(char *buf, size_t size);
    uint32_t (*crash_segment_misses)(uint32_t *targets, uint32_t *homes, uint64_t *counts, uint32_t *kinds,
                                     uint32_t n);
    const char *(*crash_segment_miss_kind_name)(uint32_t kind);
    /* For BIOS module libraries: whether a C toolchain for building them is at hand, and the
     * shards' service table a library receives at its initialisation (null: none). */
    int (*toolchain_available)(void);
    void *const *(*shard_service_table)(void);
} PsxOverlayHooks;

extern PsxOverlayHooks g_psx_overlay_hooks;

static inline int psx_overlay_dirty_dispatch(CPUState *ctx, uint32_t target, uint32_t stop)
{
    return g_psx_overlay_hooks.dirty_ram_dispatch ? g_psx_overlay_hooks.dirty_ram_dispatch(ctx, target, stop) : 0;
}

static inline int psx_overlay_dirty_dispatch_own_code(CPUState *ctx, uint32_t target, uint32_t stop)
{
    return g_psx_overlay_hooks.dirty_ram_dispatch_own_code
               ? g_psx_overlay_hooks.dirty_ram_dispatch_own_code(ctx, target, stop)
               : 0;
}

static inline void psx_overlay_fntrace_record(CPUState *ctx, uint32_t target)
{
    if (g_psx_overlay_hooks.fntrace_record) g_psx_overlay_hooks.fntrace_record(ctx, target);
}

static inline void psx_overlay_segment_miss_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp,
                                                   uint32_t frame, uint32_t kind)
{
    if (g_psx_overlay_hooks.segment_miss_record) g_psx_overlay_hooks.segment_miss_record(target, home, ra, sp, frame, kind);
}

static inline uint32_t psx_overlay_ls_read(uint32_t addr, uint32_t width, uint32_t value)
{
    return g_psx_overlay_hooks.ls_read ? g_psx_overlay_hooks.ls_read(addr, width, value) : value;
}

static inline void psx_overlay_ls_write(uint32_t addr, uint32_t width, uint32_t value)
{
    if (g_psx_overlay_hooks.ls_write) g_psx_overlay_hooks.ls_write(addr, width, value);
}

static inline void psx_overlay_ls_record_unreplayable(void)
{
    if (g_psx_overlay_hooks.ls_record_unreplayable) g_psx_overlay_hooks.ls_record_unreplayable();
}

static inline int psx_overlay_shadow_diff_running(void)
{
    return g_psx_overlay_hooks.shadow_diff_active ? g_psx_overlay_hooks.shadow_diff_active() : 0;
}

static inline int psx_overlay_shadow_thread_switch_bail(void)
{
    return g_psx_overlay_hooks.shadow_thread_switch_bail ? g_psx_overlay_hooks.shadow_thread_switch_bail() : 0;
}

static inline uint32_t psx_overlay_native_inprogress(void)
{
    return g_psx_overlay_hooks.native_inprogress ? g_psx_overlay_hooks.native_inprogress() : 0;
}

static inline void psx_overlay_ls_note_exception_entry(void)
{
    if (g_psx_overlay_hooks.ls_note_exception_entry) g_psx_overlay_hooks.ls_note_exception_entry();
}

/* No shards: depth 0, nothing in progress. */
static inline void psx_overlay_native_nesting(int32_t *depth, uint32_t *inprogress)
{
    if (g_psx_overlay_hooks.native_nesting) {
        g_psx_overlay_hooks.native_nesting(depth, inprogress);
        return;
    }
    if (depth) *depth = 0;
    if (inprogress) *inprogress = 0;
}

static inline void psx_overlay_set_native_nesting(int32_t depth, uint32_t inprogress)
{
    if (g_psx_overlay_hooks.set_native_nesting) g_psx_overlay_hooks.set_native_nesting(depth, inprogress);
}

static inline void psx_overlay_capture_before_dma(uint32_t address, uint32_t length)
{
    if (g_psx_overlay_hooks.capture_before_dma) g_psx_overlay_hooks.capture_before_dma(address, length);
}

static inline void psx_overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t *bytes)
{
    if (g_psx_overlay_hooks.capture_on_dma) g_psx_overlay_hooks.capture_on_dma(address, length, bytes);
}

static inline int psx_overlay_toolchain_available(void)
{
    return g_psx_overlay_hooks.toolchain_available ? g_psx_overlay_hooks.toolchain_available() : 0;
}

static inline void *const *psx_overlay_shard_service_table(void)
{
    return g_psx_overlay_hooks.shard_service_table ? g_psx_overlay_hooks.shard_service_table() : 0;
}

/* The entries a BIOS module library's callback table carries, as plain functions: each is the
 * installed entry, or one that answers as the absent layer (nothing interpreted, traced or
 * recorded; the game-started mark). */
int (*psx_overlay_dirty_dispatch_entry(void))(CPUState *ctx, uint32_t target, uint32_t stop);
void (*psx_overlay_fntrace_record_entry(void))(CPUState *ctx, uint32_t target);
void (*psx_overlay_segment_miss_record_entry(void))(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp,
                                                  uint32_t frame, uint32_t kind);
int psx_overlay_game_started(void);

/* The state-restore and escape notices: nothing while the entry is empty. */
void psx_overlay_restore_notice(void);
void psx_overlay_shadow_escape(uint64_t target_epoch);
void psx_overlay_shadow_scheduler_escape(void);

#ifdef __cplusplus
}
#endif

#endif
