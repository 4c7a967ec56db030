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
/* 1 while the devices stand behind the clock because an I/O read left them there
 * (psx_devices_read_sync), until the next service walks them on; the read's answer then comes
 * from devices s_devices_synced_cycle stands for. */
extern int g_psx_devices_left_behind;
extern int g_psx_guest_time_frozen;     /* a freeze or uncharged window is open */
extern int g_psx_render_pass_active;    /* a render pass (freeze window) is open */
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t now, uint32_t periods);
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

/* Clock plus the open batch. */
uint64_t psx_get_cycle_count(void);

/* ---- The devices the clock services -----------------------------------------------------------
 *
 * The clock does not know the devices: each registers one entry in a fixed slot at start-up, and
 * the slots are serviced in their order (the serial port and the CD-ROM first, since they may
 * start DMA; DMA and the root counters may raise lines the VBlank looks at; the SPU sample event
 * last, after every device has reached the cycle).
 *
 * The clock keeps each slot's next event as a cycle of device time and the earliest of them, so
 * that a service step whose devices have nothing due costs a compare. It asks a slot again only
 * when the slot's event has come, when the slot is marked changed (psx_clock_deadline_changed),
 * and, for entries that ask for it, after every advance; an answer of 0 (due now) stands until the
 * slot is marked. Every entry marks its slot wherever its state changes outside the clock's
 * advance (register accesses, state loads, settings); one that does not ask to be asked after
 * every advance also promises that between the events it announces its answer only counts down
 * with time. */
enum {
    PSX_CLOCK_SIO,
    PSX_CLOCK_CDROM,
    PSX_CLOCK_DMA,
    PSX_CLOCK_TIMERS,
    PSX_CLOCK_VBLANK,
    PSX_CLOCK_SPU_SAMPLE,
    PSX_CLOCK_SLOTS
};

/* A device's answer to "what next": the cycles to its next event (all ones when it has none), and
 * in idle how much an advance would change:
 *   PSX_CLOCK_BUSY  it may change something at any step;
 *   PSX_CLOCK_IDLE  nothing until something other than time moves it (a register access, another
 *                   device, which mark its slot): the clock passes it by without a call;
 *   PSX_CLOCK_QUIET nothing before the event it announces, and what it does then does not depend
 *                   on the cycles it was given (it keeps its times as cycles of the clock): the
 *                   clock passes it by until a step reaches that event.
 *
 * An event due now (cycles 0) that the device holds back (the VBlank while a handler runs or a
 * memory-card transfer moves) may say in hold for how many cycles nothing it does can change by
 * itself (all ones: until its slot is marked). After an I/O access, and while a hold has no known
 * end, the service still comes back at every cycle while it is due, as it would for any due
 * event; but inside one service, where only devices that count the same in one step as in many are
 * advanced, the clock then steps over the held cycles in one go instead of one at a time, and a
 * service that the clock's own progress brought, with every due event held for a known number of
 * cycles, comes back at the nearest event or hold end. An I/O read that leaves the devices behind
 * (psx_devices_read_sync) may do so over such a hold too. 0 when not held. */
enum { PSX_CLOCK_BUSY = 0, PSX_CLOCK_IDLE = 1, PSX_CLOCK_QUIET = 2 };

typedef struct PsxClockEvent {
    uint32_t cycles;
    uint32_t idle; /* PSX_CLOCK_BUSY, PSX_CLOCK_IDLE or PSX_CLOCK_QUIET */
    uint32_t hold;
} PsxClockEvent;

/* Entry flag: ask again after every advance (the device's answer can change in ways it does not
 * mark, for example with the state of other devices). Such a device may also act at whatever step
 * comes next (a command queued behind an acknowledge), so while one is advanced the clock keeps
 * to single cycles wherever an event is due. */
#define PSX_CLOCK_ASK_AFTER_ADVANCE 1u
/* Entry flag: the device's advance ends by firing what is due (as service_due would), so after a
 * step that advanced it the clock does not fire its due events again before the next step. */
#define PSX_CLOCK_DUE_AFTER_ADVANCE 2u

typedef struct PsxClockDevice {
    const char *name;
    PsxClockEvent (*next_event)(void);
    /* Moves the device by n cycles; the clock already stands at the end of them. */
    void (*advance)(uint32_t n);
    /* Fires what is due at the present cycle, before each step (may be null). */
    void (*service_due)(void);
    uint32_t flags;
    /* Whether the device may be left behind the clock over a span in which none of its events
     * falls: its advance over the span, and its due service at either end, may come later in one
     * go with what follows, and nothing it shows but its time-counted state could tell (may be
     * null: never). */
    int (*may_lag)(void);
} PsxClockDevice;

/* Fills slot (one of the PSX_CLOCK_ values) with *device, which must stay valid; registering the
 * same entry again changes nothing. Out-of-range slots and incomplete entries are ignored. */
void psx_clock_register_device(int slot, const PsxClockDevice *device);

/* Slots whose next event must be asked again, one bit per slot. */
extern uint32_t g_psx_clock_changed;
static inline void psx_clock_deadline_changed(int slot) { g_psx_clock_changed |= 1u << slot; }
/* Every slot: after a state load, a host frame, a debug command. */
static inline void psx_clock_deadlines_changed(void) { g_psx_clock_changed = ~0u; }

void psx_devices_service_to_now(void);
uint32_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
/* The sync of an I/O read whose answer and effects look at none of the time-counted state of the
 * slots in may_lag (a bit per slot). When a step to the clock would advance only devices of those
 * slots, each of which says it may lag (its may_lag entry), and nothing is due (or what is due is
 * held past the clock for a known number of cycles), marked or to be asked up to the clock, the
 * devices are left where they stand (g_psx_devices_left_behind): the next service walks them on
 * from there, with the same events at the same cycles as after a sync at the read. Otherwise (and
 * while a window, replay, one-cycle stepping, precise slices, an armed VSync query or a
 * service-time diagnostic could look at where they stand) it is psx_devices_mmio_sync. */
void psx_devices_read_sync(uint32_t may_lag);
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
/* A fatal halt inside a freeze window, which nothing will end: from now on no render pass runs
 * (g_psx_render_pass_active is cleared) and no overrun is reported; guest time stays frozen where
 * the halt stopped it, so no device is walked into the window's time. Nothing outside a window. */
void psx_cycle_freeze_halted(void);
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
