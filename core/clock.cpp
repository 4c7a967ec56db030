// Guest clock and device service.
//
// Owns psx_cycle_count and the lazy device service: charges add to the clock (batched, see
// core/psx_inline.h), and when the clock reaches psx_next_service_cycle the devices (serial port,
// CD-ROM, DMA, root counters, VBlank timer, SPU sample event) are walked forward to it in chunks
// that end exactly on the nearest device event, so every event fires at its own cycle. The next
// service point is then set at most 16,384 cycles ahead, which bounds both how late a lazily
// serviced device can be and what servicing costs.
//
// Also here: freeze windows (render passes: guest code runs, the clock moves, devices do not, and
// the clock is put back afterwards), uncharged windows (mod calls, with a budget after which the
// cycles become real), cycle replay for shadow runs, conservative one-cycle stepping, and the
// resets for boot and state loads. Emulation thread only.
//
// The clock knows the devices only as the entries of its device table, which the device modules
// fill at start-up (psx_clock_register_device), one slot each in service order. It keeps each
// slot's next event as a cycle of device time and the earliest of them, and asks a slot again only
// when that event has come, when the slot was marked changed, or (for the entries that ask for it)
// after it was advanced; a slot whose answer was "due now" stays due until it is marked. A step in
// which nothing is due therefore costs a compare, and an entry that answered idle is passed by
// without a call when the devices are advanced.

#include "core/clock.h"

#include <algorithm>

#include "core/cycle_scale.h"
#include "core/cycle_shares.h"
#include "core/env.h"
#include "core/overlay_hooks.h"
#include "core/starvation_watchdog.h"
#include "core/vsync_query.h"

extern "C" {
uint32_t g_psx_clock_changed = ~0u;
uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;
uint64_t s_devices_synced_cycle = 0;
int g_psx_devices_left_behind = 0;
int g_psx_guest_time_frozen = 0;
int g_psx_cpu_timing_restored = 0;
int g_psx_render_pass_active = 0;
uint32_t psx_cycle_sample_period = 0;
void (*psx_cycle_sample_hook)(uint64_t now, uint32_t periods) = nullptr;
int g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
}

namespace {

int s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;
uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
void (*s_freeze_overrun)(uint64_t budget) = nullptr;
int s_uncharged_active = 0;
int s_uncharged_thawed = 0;
uint64_t s_next_cycle_sample = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;

constexpr uint64_t kNever = ~0ull;
const PsxClockDevice *s_devices[PSX_CLOCK_SLOTS];
uint32_t s_registered = 0;        // slots with an entry (bit per slot)
uint32_t s_ask_after_advance = 0; // entries asked again after every advance
uint32_t s_with_service_due = 0;  // entries that fire due events before a step
uint32_t s_due_after_advance = 0; // ... and fire them at the end of their advance as well
// Per slot: the next event in device time (kNever: none, or due now), and when to ask again (the
// event, or for a due slot the end of its hold). Then the earliest event of the slots not due,
// the earliest time a slot must be asked again, and the bound a service step may run to while
// something is due; the slots due now, and the slots that answered idle.
uint64_t s_deadline[PSX_CLOCK_SLOTS] = {kNever, kNever, kNever, kNever, kNever, kNever};
uint64_t s_ask_at[PSX_CLOCK_SLOTS] = {kNever, kNever, kNever, kNever, kNever, kNever};
uint64_t s_earliest = kNever;
uint64_t s_next_ask = kNever;
uint64_t s_held_bound = kNever;
uint32_t s_due = 0;
// The first cycle at which an I/O read can no longer leave the devices behind for their sake (see
// devices_may_stay_behind): the earliest event and the next ask, and while events are due, the
// ends of their holds (0 while a due event is not held for a known number of cycles, or a device
// that may act at any step is advanced). Worked out with the earliest times, from what they are
// worked out from.
uint64_t s_stay_before = 0;
uint32_t s_idle = 0;  // answered idle: passed by
uint32_t s_quiet = 0; // answered quiet: passed by until a step reaches their event
// Whether an I/O read may leave the devices behind (see devices_may_stay_behind): the slots a step
// with nothing due advances, and whether each of them said it may lag. Worked out at the first
// read that asks after an ask or an advance, and kept until the next of either: a device's answer
// changes only where its slot is marked or by its own advance.
bool s_lag_known = false;
bool s_lag_ok = false;
uint32_t s_lag_go = 0;

// Asks the slots that are marked changed or whose time to be asked has come, the devices standing
// at `now`, and works out the earliest times again.
void ask_devices(uint64_t now)
{
    s_lag_known = false;
    uint32_t ask = g_psx_clock_changed;
    g_psx_clock_changed = 0;
#pragma GCC unroll 8
    for (int i = 0; i < PSX_CLOCK_SLOTS; i++)
        if (s_ask_at[i] <= now) ask |= 1u << i;
    ask &= s_registered;
    while (ask) {
        const int i = __builtin_ctz(ask);
        const uint32_t bit = 1u << i;
        ask &= ask - 1;
        const PsxClockEvent e = s_devices[i]->next_event();
        if (e.cycles == 0) {
            s_due |= bit;
            s_deadline[i] = kNever;
            s_ask_at[i] = e.hold == 0xFFFFFFFFu ? kNever : now + e.hold;
        } else {
            s_due &= ~bit;
            s_deadline[i] = s_ask_at[i] = e.cycles == 0xFFFFFFFFu ? kNever : now + e.cycles;
        }
        s_idle = e.idle == PSX_CLOCK_IDLE ? (s_idle | bit) : (s_idle & ~bit);
        s_quiet = e.idle == PSX_CLOCK_QUIET ? (s_quiet | bit) : (s_quiet & ~bit);
    }
    uint64_t earliest = kNever, next_ask = kNever, held = kNever;
#pragma GCC unroll 8
    for (int i = 0; i < PSX_CLOCK_SLOTS; i++) {
        earliest = std::min(earliest, s_deadline[i]);
        next_ask = std::min(next_ask, s_ask_at[i]);
        // A due slot that is passed by as idle does nothing while due; one that is advanced
        // bounds the step by its hold (a quiet one that is due acts at the next step).
        if ((s_due & ~s_idle) & (1u << i)) held = std::min(held, s_ask_at[i]);
    }
    s_earliest = earliest;
    s_next_ask = next_ask;
    s_held_bound = std::min(held, earliest);
    uint64_t stay = std::min(earliest, next_ask);
    if (s_due && (s_ask_after_advance & s_registered & ~(s_idle | s_quiet))) stay = 0;
    for (uint32_t m = s_due; m && stay; m &= m - 1) {
        const uint64_t ends = s_ask_at[__builtin_ctz(m)];
        stay = ends == kNever ? 0 : std::min(stay, ends);
    }
    s_stay_before = stay;
}

inline void ask_if_needed(uint64_t now)
{
    if (g_psx_clock_changed || s_next_ask <= now) ask_devices(now);
}

inline uint32_t distance(uint64_t to, uint64_t now)
{
    if (to == kNever) return 0xFFFFFFFFu;
    if (to <= now) return 1;
    const uint64_t d = to - now;
    return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
}

// The nearest device event from `now` (device time), whatever its interrupt line; 1 when one is
// due now, all ones when none.
inline uint32_t nearest_device_event(uint64_t now)
{
    ask_if_needed(now);
    return s_due ? 1u : distance(s_earliest, now);
}

// The distance to the next service after one that the clock's own progress brought (not an I/O
// access): as nearest_device_event, except that due events held past `now` for a known number of
// cycles (the VBlank behind a moving memory-card transfer), with no device running that may act
// at any step, bring it back at the nearest event or hold end rather than at the next charge.
// Nothing can end a hold before its end then but a device's own event, which the clock steps to,
// or a register access, whose sync brings the service back at the next charge: a walk from `now`
// over the hold takes the same steps in one go as in many.
inline uint32_t next_service_after_progress(uint64_t now)
{
    ask_if_needed(now);
    if (!s_due) return distance(s_earliest, now);
    // With events due, s_stay_before is that nearest event or hold end while they are held so
    // (the next ask is no later than any hold's end), and at or before `now` otherwise.
    return s_stay_before > now ? distance(s_stay_before, now) : 1u;
}

// How far one step of a service may go from `now`: to the nearest event; where an event is due
// but held and every device advanced counts the same in one step as in many, to the end of the
// hold instead of a single cycle (nothing can happen in between that a device or the due events
// would see: the devices that could act on the next step whatever it is are passed by as idle).
inline uint32_t step_distance(uint64_t now)
{
    ask_if_needed(now);
    if (!s_due) return distance(s_earliest, now);
    if (s_ask_after_advance & s_registered & ~(s_idle | s_quiet)) return 1;
    return distance(s_held_bound, now);
}

// The slots a step that ends at `end` passes by: the idle ones, and the quiet ones whose event the
// step does not reach (a quiet slot that is due is never passed by: its deadline stands at kNever,
// and its hold is 0).
inline uint32_t passed_by(uint64_t end)
{
    uint32_t skip = s_idle;
    for (uint32_t m = s_quiet & ~s_due; m; m &= m - 1) {
        const int i = __builtin_ctz(m);
        if (s_deadline[i] > end) skip |= 1u << i;
    }
    return skip;
}

// Moves the clock and every device forward by n cycles, in slot order, passing by the slots in
// skip (idle ones).
void advance_devices(uint32_t n, uint32_t skip)
{
    s_lag_known = false;
    psx_cycle_count += n;
    uint32_t go = s_registered & ~skip;
    g_psx_clock_changed |= go & s_ask_after_advance;
    while (go) {
        const int i = __builtin_ctz(go);
        go &= go - 1;
        s_devices[i]->advance(n);
    }
}

// What the devices fire at the present cycle, before a step; the slots in `fired` have just done
// it at the end of their advance.
inline void service_due_events(uint32_t fired = 0)
{
    for (uint32_t m = s_with_service_due & ~fired; m; m &= m - 1) s_devices[__builtin_ctz(m)]->service_due();
}

// After a step: the slots that fired their due events at its end (advanced, and not changed since
// by anything, a host frame in particular, that could have made something else due).
inline uint32_t fired_in_step(uint32_t skip)
{
    return s_due_after_advance & s_registered & ~skip & ~g_psx_clock_changed;
}

// The next service point from the nearest device event d: at most the cap ahead, and no later than
// the next cycle-profile sample.
uint32_t set_next_service(uint32_t d)
{
    if (d > PSX_SERVICE_CAP_CYCLES) d = PSX_SERVICE_CAP_CYCLES;
    if (psx_cycle_sample_period && s_next_cycle_sample > psx_cycle_count &&
        s_next_cycle_sample - psx_cycle_count < d)
        d = uint32_t(s_next_cycle_sample - psx_cycle_count);
    psx_next_service_cycle = psx_cycle_count + d;
    return d;
}

// A frozen clock whose window ran past its budget: an uncharged window thaws (its cycles become
// real and the devices catch up at the next charge); a freeze window tells its owner once.
void freeze_budget_check()
{
    if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
    } else if (s_freeze_overrun) {
        void (*cb)(uint64_t) = s_freeze_overrun;
        s_freeze_overrun = nullptr;
        cb(s_freeze_limit);
    }
}

void frozen_bookkeeping()
{
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_CAP_CYCLES;
    freeze_budget_check();
}

void save_snapshot(CycleFreezeSnapshot *snap)
{
    snap->cycle_count = psx_cycle_count;
    snap->next_service_cycle = psx_next_service_cycle;
    snap->batch = g_psx_cyc_batch;
    snap->batch_limit = g_psx_cyc_batch_limit;
    snap->in_device_service = psx_in_device_service;
    snap->bb_defer = g_psx_cyc_bb_defer;
    psx_guest_cycle_scale_state_save(&snap->gcs_frac, &snap->gcs_gate_open, &snap->gcs_ram_open);
}

// What every window end puts back: the open batch, the service flag and the block deferral.
void restore_batch(const CycleFreezeSnapshot *snap)
{
    g_psx_cyc_batch = snap->batch;
    g_psx_cyc_batch_limit = snap->batch_limit;
    psx_in_device_service = snap->in_device_service;
    g_psx_cyc_bb_defer = snap->bb_defer;
}

} // namespace

extern "C" uint64_t psx_get_cycle_count(void)
{
    return psx_cycle_count + g_psx_cyc_batch;
}

extern "C" void psx_clock_register_device(int slot, const PsxClockDevice *device)
{
    if (slot < 0 || slot >= PSX_CLOCK_SLOTS || !device || !device->next_event || !device->advance) return;
    const uint32_t bit = 1u << slot;
    s_devices[slot] = device;
    s_registered |= bit;
    s_with_service_due = device->service_due ? (s_with_service_due | bit) : (s_with_service_due & ~bit);
    s_due_after_advance = (device->flags & PSX_CLOCK_DUE_AFTER_ADVANCE) ? (s_due_after_advance | bit)
                                                                       : (s_due_after_advance & ~bit);
    s_ask_after_advance = (device->flags & PSX_CLOCK_ASK_AFTER_ADVANCE) ? (s_ask_after_advance | bit)
                                                                       : (s_ask_after_advance & ~bit);
    s_lag_known = false;
    psx_clock_deadline_changed(slot);
}

extern "C" void psx_cyc_charge(uint32_t n) { psx_inline_cyc_charge(n); }
extern "C" void psx_cpu_charge(uint32_t n) { psx_inline_cpu_charge(n); }
extern "C" void psx_advance_cycles(uint32_t n) { psx_inline_advance_cycles(n); }
extern "C" void psx_cyc_batch_flush(void) { psx_inline_cyc_batch_flush(); }

extern "C" void psx_advance_cycles_slow(uint32_t n)
{
    if (g_ls_replay_active) {
        // A shadow replay re-runs guest code whose device effects were recorded: only an open
        // cycle replay lets the (substituted) clock move.
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (!n) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_bookkeeping();
        return;
    }
    if (g_event_step_conservative) {
        service_due_events();
        for (uint32_t i = 0; i < n; i++) {
            advance_devices(1, 0);
            service_due_events();
        }
        g_psx_devices_left_behind = 0;
        s_devices_synced_cycle = psx_cycle_count;
        psx_next_service_cycle = 0;
        return;
    }
    psx_cycle_count += n;
    psx_inline_service_if_due();
}

extern "C" uint32_t psx_devices_recompute_deadline(void)
{
    // Asked from outside a service: every slot is asked afresh. Where the devices stand ahead of
    // the clock (a window put the clock back), answers that count from the clock and answers that
    // count from the devices differ, so none of them is kept afterwards either.
    psx_clock_deadlines_changed();
    const uint32_t d = set_next_service(nearest_device_event(s_devices_synced_cycle));
    if (s_devices_synced_cycle != psx_cycle_count) psx_clock_deadlines_changed();
    return d;
}

namespace {

// Walks the devices to the clock; `access`: for an I/O access (see next_service_after_progress).
void service_to_now(bool access)
{
    if (g_psx_guest_time_frozen) {
        frozen_bookkeeping();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) g_plp_svc_calls++;
    psx_in_device_service = 1;

    const uint64_t target = psx_cycle_count;
    if (s_devices_synced_cycle < target) {
        // Walk from where the devices stand; charges made by devices during the walk only move
        // the clock (psx_in_device_service is set).
        psx_cycle_count = s_devices_synced_cycle;
        uint32_t fired = 0;
        for (;;) {
            service_due_events(fired);
            if (psx_cycle_count >= target) break;
            const uint32_t d = step_distance(psx_cycle_count);
            const uint64_t left = target - psx_cycle_count;
            uint32_t step = left < d ? uint32_t(left) : d;
            if (step < 1) step = 1;
            if (step >= 2 && step == d) {
                // End the chunk one cycle before the event, then take that cycle on its own, so
                // the device sees the event's cycle in a step of its own.
                advance_devices(d - 1, passed_by(psx_cycle_count + d - 1));
                step = 1;
            }
            const uint32_t skip = passed_by(psx_cycle_count + step);
            advance_devices(step, skip);
            fired = fired_in_step(skip);
        }
        g_psx_devices_left_behind = 0;
        s_devices_synced_cycle = target;
    }

    const uint32_t p = psx_cycle_sample_period;
    if (p && psx_cycle_sample_hook) {
        if (s_next_cycle_sample == 0 || s_next_cycle_sample > target + p) {
            s_next_cycle_sample = target + p;
        } else if (target >= s_next_cycle_sample) {
            const uint64_t k = (target - s_next_cycle_sample) / p + 1;
            s_next_cycle_sample += k * p;
            psx_cycle_sample_hook(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(k));
        }
    }

    set_next_service(access ? nearest_device_event(target) : next_service_after_progress(target));
    psx_in_device_service = 0;

    if (target >= s_next_watchdog) {
        s_next_watchdog = target + 0x10000;
        starvation_watchdog_check();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + 0x100000;
        starvation_ring_pc_sample();
    }
}

} // namespace

extern "C" void psx_devices_service_to_now(void) { service_to_now(false); }

extern "C" void psx_devices_mmio_sync(void)
{
    psx_inline_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_bookkeeping();
    } else if (s_devices_synced_cycle == psx_cycle_count) {
        set_next_service(nearest_device_event(psx_cycle_count));
    } else if (s_devices_synced_cycle > psx_cycle_count) {
        psx_devices_recompute_deadline();
    } else {
        service_to_now(true);
    }
}

namespace {

// Whether an I/O read at `now` may leave the devices behind (see psx_devices_read_sync): the walk
// a sync would make is one step from where they stand to `now`, in which no event falls, no due
// event fires and nothing is asked, advancing only slots of may_lag that allow it.
bool devices_may_stay_behind(uint64_t now, uint32_t may_lag)
{
    if (g_psx_guest_time_frozen | psx_in_device_service | g_ls_replay_active | g_event_step_conservative |
        g_psx_precise_slice)
        return false;
    if (s_devices_synced_cycle >= now || g_psx_clock_changed || now >= s_stay_before) return false;
    // The service's own diagnostics keep to the cycles they are due at (a sync here would do
    // nothing for them, and the next service point is no later than the next profile sample).
    if (now >= s_next_watchdog || now >= s_next_pc_sample) return false;
    const uint32_t p = psx_cycle_sample_period;
    if (p && psx_cycle_sample_hook && (s_next_cycle_sample <= now || s_next_cycle_sample > now + p)) return false;
    if (!s_lag_known) {
        // With no event up to `now`, a step there passes by every idle and every quiet slot.
        s_lag_go = s_registered & ~(s_idle | s_quiet);
        s_lag_ok = !psx_vsync_query_hle_armed();
        for (uint32_t m = s_lag_go; m; m &= m - 1) {
            const PsxClockDevice *d = s_devices[__builtin_ctz(m)];
            if (!d->may_lag || !d->may_lag()) s_lag_ok = false;
        }
        s_lag_known = true;
    }
    return s_lag_ok && !(s_lag_go & ~may_lag);
}

} // namespace

extern "C" void psx_devices_read_sync(uint32_t may_lag)
{
    psx_inline_cyc_batch_flush();
    if (may_lag && devices_may_stay_behind(psx_cycle_count, may_lag)) {
        g_psx_devices_left_behind = 1;
        return;
    }
    psx_devices_mmio_sync();
}

extern "C" void psx_event_step_conservative_env_init(void)
{
    g_event_step_conservative = psx_env_switch_read("PSX_EVENT_STEP_CONSERVATIVE", PSX_ENV_ONLY_ONE);
}

extern "C" int psx_cycle_freeze_begin(CycleFreezeSnapshot *snap, uint64_t budget,
                                      void (*overrun)(uint64_t budget))
{
    if (!snap || g_psx_guest_time_frozen) return 0;
    save_snapshot(snap);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = budget;
    s_freeze_overrun = overrun;
    s_uncharged_active = 0;
    g_psx_render_pass_active = 1;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_CAP_CYCLES;
    return 1;
}

extern "C" void psx_cycle_freeze_end(const CycleFreezeSnapshot *snap)
{
    psx_clock_deadlines_changed(); // a render pass may have put device state back
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!snap) return;
    psx_cycle_count = snap->cycle_count;
    psx_next_service_cycle = snap->next_service_cycle;
    restore_batch(snap);
    psx_guest_cycle_scale_state_restore(snap->gcs_frac, snap->gcs_gate_open, snap->gcs_ram_open);
}

extern "C" void psx_cycle_freeze_halted(void)
{
    if (!g_psx_render_pass_active) return;
    g_psx_render_pass_active = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
}

extern "C" int psx_cycle_uncharged_begin(CycleFreezeSnapshot *snap, uint64_t budget)
{
    if (!snap || g_psx_guest_time_frozen) return 0;
    save_snapshot(snap);
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = budget;
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    g_psx_guest_time_frozen = 1;
    return 1;
}

extern "C" uint64_t psx_cycle_uncharged_counted(void)
{
    if (!s_uncharged_active) return 0;
    return psx_cycle_count - s_freeze_start + g_psx_cyc_batch;
}

extern "C" int psx_cycle_uncharged_end(const CycleFreezeSnapshot *snap)
{
    psx_clock_deadlines_changed(); // a mod call may have changed device state
    // The budget is otherwise checked only at service points; a window that ran past it since the
    // last one still counts as overrun.
    if (s_uncharged_active && g_psx_guest_time_frozen) freeze_budget_check();
    const int thawed = s_uncharged_thawed;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!snap) return 0;
    if (!thawed) {
        psx_cycle_count = snap->cycle_count;
        psx_next_service_cycle = snap->next_service_cycle;
    }
    restore_batch(snap);
    return !thawed;
}

extern "C" int psx_cycle_replay_begin(uint64_t cycle)
{
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

extern "C" uint64_t psx_cycle_replay_end(void)
{
    const uint64_t reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

extern "C" void psx_cycles_reset_for_boot(void)
{
    psx_clock_deadlines_changed();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    g_psx_devices_left_behind = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
    psx_cycle_shares_reset();
}

extern "C" void psx_cycles_resync_after_restore(CPUState *cpu)
{
    psx_clock_deadlines_changed(); // every device's state was replaced
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    g_psx_devices_left_behind = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_idle_skip_forget();
    if (cpu && !g_psx_cpu_timing_restored) {
        cpu->muldiv_ready_cycle = psx_cycle_count;
        cpu->gte_ready_cycle = psx_cycle_count;
        for (int i = 0; i <= 32; i++) cpu->absorb[i] = 0;
        cpu->absorb_which = 0;
        cpu->absorb_fudge = 32;
        cpu->load_which = 32;
        cpu->load_absorb = 0;
    }
    g_psx_cpu_timing_restored = 0;
    psx_overlay_restore_notice();
}

extern "C" void psx_cycles_watchdog_fire(void) {}
extern "C" void psx_cycles_pc_sample_fire(void) {}
