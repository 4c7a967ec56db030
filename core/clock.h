/* Guest clock and device service.
 *
 * Guest time is one 64-bit count of CPU cycles (psx_cycle_count, 33,868,800 per second). Everything
 * that consumes guest time charges it here; devices are brought up to the clock lazily, when the
 * clock passes psx_next_service_cycle or when the guest touches an I/O register, in steps that
 * never cross the nearest device event. The hot charge helpers are inline in core/psx_inline.h.
 *
 * C99 and C++ alike (shards and translated code call the charges). Emulation thread only, except
 * psx_get_cycle_count, which the freeze watchdog reads without a lock. */
#ifndef VANDORIEL_CORE_CLOCK_H
#define VANDORIEL_CORE_CLOCK_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "core/psx_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest distance between two device services. */
#define PSX_SERVICE_CAP_CYCLES 0x4000u

extern uint64_t s_devices_synced_cycle; /* clock value up to which every device has advanced */
extern int g_psx_guest_time_frozen;     /* a freeze or uncharged window is open */
extern int g_psx_render_pass_active;    /* a render pass (freeze window) is open */
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t now, uint32_t periods);
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

/* Clock plus the open batch. */
uint64_t psx_get_cycle_count(void);

void psx_devices_service_to_now(void);
uint32_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
void psx_event_step_conservative_env_init(void);

/* What a freeze or uncharged window saves, owned by its caller. */
typedef struct CycleFreezeSnapshot {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint32_t batch;
    uint32_t batch_limit;
    int32_t in_device_service;
    int32_t bb_defer;
    uint32_t gcs_frac;      /* carried fraction of the cycle scale */
    uint32_t gcs_gate_open; /* mod gate of the cycle scale */
    uint32_t gcs_ram_open;  /* RAM gates matched at the last VBlank */
} CycleFreezeSnapshot;

int psx_cycle_freeze_begin(CycleFreezeSnapshot *snap, uint64_t budget,
                           void (*overrun)(uint64_t budget));
void psx_cycle_freeze_end(const CycleFreezeSnapshot *snap);
int psx_cycle_uncharged_begin(CycleFreezeSnapshot *snap, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(const CycleFreezeSnapshot *snap);

int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);

void psx_cycles_reset_for_boot(void);
/* Set by a machine state load that applied a CPU timing section; psx_cycles_resync_after_restore
 * reads and clears it (when clear it resets the CPU timing fields itself). */
extern int g_psx_cpu_timing_restored;
void psx_cycles_resync_after_restore(CPUState *cpu);

/* Empty hooks, kept for callers that fire the watchdog and the PC sample by hand. */
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

#ifdef __cplusplus
}
#endif

#endif
