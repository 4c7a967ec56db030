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
 * The few words both sides share (the interpreter's counters, the precise-slice switch, the
 * shard call depth, the asynchronous RFE resume address, the game-started mark) are the machine's
 * and are declared here.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread. */
#ifndef VANDORIEL_CORE_OVERLAY_HOOKS_H
#define VANDORIEL_CORE_OVERLAY_HOOKS_H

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

typedef struct PsxOverlayHooks {
    /* Runs target in the dirty-RAM interpreter until it returns to stop; 0 when it did not. */
    int (*dirty_ram_dispatch)(CPUState *ctx, uint32_t target, uint32_t stop);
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
} PsxOverlayHooks;

extern PsxOverlayHooks g_psx_overlay_hooks;

static inline int psx_overlay_dirty_dispatch(CPUState *ctx, uint32_t target, uint32_t stop)
{
    return g_psx_overlay_hooks.dirty_ram_dispatch ? g_psx_overlay_hooks.dirty_ram_dispatch(ctx, target, stop) : 0;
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

/* The state-restore and escape notices: nothing while the entry is empty. */
void psx_overlay_restore_notice(void);
void psx_overlay_shadow_escape(uint64_t target_epoch);
void psx_overlay_shadow_scheduler_escape(void);

#ifdef __cplusplus
}
#endif

#endif
