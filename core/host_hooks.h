/* The host layers above the machine as the machine's own floors reach them.
 *
 * The guest clock, the scheduler, the interrupt check, the CD-ROM drive and the crash report ask
 * the netplay session, the determinism self-check, save states, rewind, machine state images and
 * the frontend's diagnostics a few questions, and give them a chance to act at safe points of
 * guest execution. Those layers sit above the machine, so the machine does not call them by name:
 * each one fills its entries of this table when its module is linked in. An empty entry is a layer
 * that is not there: a query answers 0 and a notice or poll does nothing.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread. */
#ifndef VANDORIEL_CORE_HOST_HOOKS_H
#define VANDORIEL_CORE_HOST_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostHooks {
    /* A netplay session runs: every subsystem takes its lockstep-safe path. */
    int (*netplay_active)(void);
    /* The netplay rollback layer is re-simulating frames (nothing may load code meanwhile). */
    int (*netplay_resimulating)(void);
    /* The determinism self-check is on. */
    int (*selfcheck_enabled)(void);
    /* The scheduler found no PC to resume: 1 and the PC the rollback layer recovers, else 0. */
    int (*netplay_recover_null_pc)(CPUState *cpu, uint32_t *out_pc);
    /* The interrupt check's polls at a block boundary, called in this order; resume is the PC the
     * check proposes (0 when it has none). The save-state poll may not return (a load resumes the
     * guest elsewhere). */
    void (*savestate_poll)(CPUState *cpu, uint32_t resume);
    void (*netplay_poll_snap)(CPUState *cpu, uint32_t resume);
    void (*selfcheck_poll)(CPUState *cpu, uint32_t resume);
    void (*rewind_poll)(CPUState *cpu, uint32_t resume);
    /* The drive selected disc number disc (1 and up) of a title with several discs; 0: one disc. */
    void (*disc_scope)(int disc);
    /* The traced function the boot capture waits for has been reached. */
    void (*boot_capture)(CPUState *cpu);
    /* The guest stack-depth profile as one JSON object; the length written (0: none). */
    int (*stack_profile_json)(char *buf, size_t size);
    /* The presentation's slow-present count and whether it turned vsync off (freeze dumps). */
    void (*present_diag)(uint32_t *slow_count, int32_t *vsync_disabled);
    /* What render passes ask before they start: the self-check re-simulates, rewind is open,
     * fast-forward is on, netplay sheds the local player's own view; and the notice that a local
     * view was drawn. */
    int (*selfcheck_resimulating)(void);
    int (*rewind_open)(void);
    int (*fast_forward)(void);
    int (*netplay_local_view_shed)(void);
    void (*netplay_local_view_clear)(void);
} PsxHostHooks;

extern PsxHostHooks g_psx_host_hooks;

static inline int psx_host_netplay_active(void)
{
    return g_psx_host_hooks.netplay_active ? g_psx_host_hooks.netplay_active() : 0;
}

static inline int psx_host_netplay_resimulating(void)
{
    return g_psx_host_hooks.netplay_resimulating ? g_psx_host_hooks.netplay_resimulating() : 0;
}

static inline int psx_host_selfcheck_enabled(void)
{
    return g_psx_host_hooks.selfcheck_enabled ? g_psx_host_hooks.selfcheck_enabled() : 0;
}

#ifdef __cplusplus
}
#endif

#endif
