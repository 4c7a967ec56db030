// Guest cycle scale and idle-loop skip (see cycle_scale.h).
//
// The scale is applied where charges are made (core/psx_inline.h multiplies by
// g_psx_gcs_recip_q16 and carries the fraction); this module only decides the effective scale
// from the configuration, the mod gate and the RAM gates, which start-up sets from the title
// profile and which the VBlank event re-evaluates. The idle-loop skip is fed by the interrupt
// check at every translated block end while nothing deliverable is pending.

#include "core/cycle_scale.h"

#include "core/clock.h"
#include "core/device_hooks.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/host_hooks.h"
#include "core/io_window.h"
#include "core/lockstep_mode.h"
#include "core/memory.h"
#include "core/mod_hooks.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"

extern "C" {
uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
int g_idle_skip_enabled = -1;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
int32_t g_idle_note_suppress = 0;
}

namespace {

struct RamGate {
    uint32_t addr, size, mask, value;
};

constexpr uint32_t kMaxScale = 64;
constexpr uint32_t kMaxRamGates = 8;

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int s_psx_gcs_gated = 0;
int s_psx_gcs_open = 0;
RamGate s_psx_gcs_ram[kMaxRamGates];
uint32_t s_psx_gcs_ram_n = 0;
int s_psx_gcs_ram_open = 0;
PsxGcsRamReader s_psx_gcs_ram_read = nullptr;

void apply_effective_scale()
{
    uint32_t eff = s_psx_gcs_cfg;
    if (s_psx_gcs_gated && !s_psx_gcs_open)
        eff = 1;
    else if (s_psx_gcs_ram_n && !s_psx_gcs_ram_open)
        eff = 1;
    if (eff == s_psx_gcs_live) return;
    s_psx_gcs_live = eff;
    g_psx_gcs_recip_q16 = eff == 1 ? 0x10000u : (0x10000u + eff / 2) / eff;
    g_psx_gcs_frac = 0;
}

void put32(uint8_t *b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// ---- idle skip state ----

constexpr uint32_t kMaxIdleSkip = 1200000; // one skip never moves the clock further than this
constexpr uint32_t kMaxElapsed = 0x8000;   // a loop turn longer than this is not an idle loop
constexpr uint32_t kStreakCap = 1000000;
constexpr int kNoProgress = -2;
constexpr int kUnchanged = -1;

int s_idle_switch = -1;
uint32_t s_idle_pc = 0;
int s_idle_have_snap = 0;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint64_t s_idle_last_stores = 0;
uint64_t s_idle_last_mmio = 0;
uint64_t s_idle_last_cycle = 0;
uint32_t s_idle_quantum = 0;
int s_idle_progress_reg = kNoProgress;
int s_idle_progress_delta = 0;
uint32_t s_idle_streak = 0;

void idle_take_snapshot(const CPUState *cpu)
{
    for (int r = 1; r < 32; r++) s_idle_gpr[r] = cpu->gpr[r];
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
    s_idle_last_cycle = psx_get_cycle_count();
    s_idle_have_snap = 1;
}

} // namespace

extern "C" void psx_guest_cycle_scale_set(uint32_t n)
{
    s_psx_gcs_cfg = n == 0 ? 1 : (n > kMaxScale ? kMaxScale : n);
    apply_effective_scale();
}

extern "C" void psx_guest_cycle_scale_set_gated(int on)
{
    s_psx_gcs_gated = on != 0;
    apply_effective_scale();
}

extern "C" void psx_guest_cycle_scale_gate_open(int on)
{
    s_psx_gcs_open = on != 0;
    apply_effective_scale();
}

extern "C" int psx_mod_set_guest_cycle_scale_gate(int on)
{
    const int scope = psx_mod_host_output_active();
    if (scope) return scope;
    psx_guest_cycle_scale_gate_open(on);
    return 1;
}

extern "C" void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader)
{
    s_psx_gcs_ram_read = reader;
}

extern "C" int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask,
                                                  uint32_t value)
{
    if (s_psx_gcs_ram_n >= kMaxRamGates) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    if (address & (size - 1)) return 0;
    if ((address & 0x1FFFFFFFu) >= 0x800000u) return 0;
    if (size < 4) mask &= (1u << (8 * size)) - 1;
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = {address, size, mask, value & mask};
    s_psx_gcs_ram_open = 0;
    apply_effective_scale();
    return 1;
}

extern "C" void psx_guest_cycle_scale_ram_gate_clear(void)
{
    s_psx_gcs_ram_n = 0;
    apply_effective_scale();
}

extern "C" void psx_guest_cycle_scale_vblank(void)
{
    if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
    int all = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n; i++) {
        const RamGate &g = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(g.addr, g.size) & g.mask) != g.value) {
            all = 0;
            break;
        }
    }
    if (all != s_psx_gcs_ram_open) {
        s_psx_gcs_ram_open = all;
        apply_effective_scale();
    }
}

extern "C" uint32_t psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
extern "C" uint32_t psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }
extern "C" uint32_t psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

extern "C" void psx_guest_cycle_scale_state_save(uint32_t *frac, uint32_t *gate_open,
                                                 uint32_t *ram_open)
{
    *frac = g_psx_gcs_frac;
    *gate_open = uint32_t(s_psx_gcs_open);
    *ram_open = uint32_t(s_psx_gcs_ram_open);
}

extern "C" void psx_guest_cycle_scale_state_restore(uint32_t frac, uint32_t gate_open,
                                                    uint32_t ram_open)
{
    s_psx_gcs_open = gate_open != 0;
    s_psx_gcs_ram_open = ram_open != 0;
    apply_effective_scale();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 != 0x10000u ? (frac & 0xFFFFu) : 0;
}

extern "C" void psx_guest_cycle_scale_snapshot(uint8_t *buf)
{
    uint32_t f, g, r;
    psx_guest_cycle_scale_state_save(&f, &g, &r);
    put32(buf, f);
    put32(buf + 4, g);
    put32(buf + 8, r);
}

extern "C" uint32_t psx_guest_cycle_scale_restore(const uint8_t *buf)
{
    psx_guest_cycle_scale_state_restore(get32(buf), get32(buf + 4), get32(buf + 8));
    return g_psx_gcs_recip_q16;
}

// ---- idle-loop skip ----

extern "C" int psx_idle_skip_is_enabled(void)
{
    if (psx_host_netplay_active() || psx_host_selfcheck_enabled()) return 0;
    g_idle_skip_enabled = psx_env_switch(&s_idle_switch, "PSX_IDLE_SKIP", PSX_ENV_ONLY_ONE);
    return g_idle_skip_enabled;
}

extern "C" void psx_idle_skip_forget(void)
{
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
}

extern "C" uint32_t psx_idle_cycles_to_next_observable_event(void)
{
    const uint32_t m = i_mask;
    const PsxDeviceHooks &h = g_psx_device_hooks;
    uint32_t d = psx_device_cycles_to_vblank();
    const uint32_t others[] = {psx_device_cycles_to(h.timers_cycles_to_irq, m), psx_device_cycles_to(h.cdrom_cycles_to_irq, m),
                               psx_device_cycles_to(h.dma_cycles_to_deliverable_irq, m),
                               psx_device_cycles_to(h.sio_cycles_to_irq, m)};
    for (uint32_t o : others)
        if (o < d) d = o;
    if (m & (1u << 9)) {
        const uint32_t s = psx_device_spu_sample_cycles_to_next();
        if (s < d) d = s;
    }
    return d ? d : 1;
}

extern "C" void psx_idle_note_check(CPUState *cpu, uint32_t pc)
{
    if (g_ls_replay_active || g_idle_note_suppress > 0 || !psx_idle_skip_is_enabled()) return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        psx_idle_skip_forget();
        return;
    }

    const bool quiet = g_guest_store_count == s_idle_last_stores && g_mmio_access_count == s_idle_last_mmio;
    if (pc != s_idle_pc || !s_idle_have_snap || !quiet) {
        if (pc == s_idle_pc && quiet) {
            idle_take_snapshot(cpu);
        } else {
            // A new loop (or one that stored or touched I/O): start watching it afresh.
            s_idle_pc = pc;
            s_idle_have_snap = 0;
            s_idle_last_stores = g_guest_store_count;
            s_idle_last_mmio = g_mmio_access_count;
            s_idle_last_cycle = psx_get_cycle_count();
        }
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_progress_delta = 0;
        s_idle_progress_reg = kNoProgress;
        return;
    }

    // What changed in one turn of the loop: nothing, or one register counting down by one.
    int changed = 0, reg = -1;
    for (int r = 1; r < 32; r++) {
        if (cpu->gpr[r] != s_idle_gpr[r]) {
            changed++;
            reg = r;
        }
    }
    const bool hilo_same = cpu->hi == s_idle_hi && cpu->lo == s_idle_lo;
    int candidate = kNoProgress, delta = 0;
    if (hilo_same && changed == 0) {
        candidate = kUnchanged;
    } else if (hilo_same && changed == 1 && cpu->gpr[reg] == s_idle_gpr[reg] - 1u) {
        candidate = reg;
        delta = -1;
    }

    const uint32_t elapsed = uint32_t(psx_get_cycle_count() - s_idle_last_cycle);
    if (elapsed >= 1 && elapsed <= kMaxElapsed && candidate != kNoProgress) {
        if (elapsed == s_idle_quantum && candidate == s_idle_progress_reg &&
            delta == s_idle_progress_delta) {
            const uint32_t before = s_idle_streak;
            if (s_idle_streak + 1 < kStreakCap) s_idle_streak++;
            idle_take_snapshot(cpu);
            if (before < 3) return;

            // Device horizons count from where the devices stand, which lags the clock by up to a
            // service interval; bring them to the clock first so the skip cannot pass the event.
            psx_devices_mmio_sync();
            const uint32_t d = psx_idle_cycles_to_next_observable_event();
            if (d <= elapsed) return;
            uint64_t k = (uint64_t(d) + elapsed - 1) / elapsed;
            uint64_t skip;
            if (candidate == kUnchanged) {
                skip = uint64_t(elapsed) * k;
                if (skip > kMaxIdleSkip) return;
            } else {
                // Never run the countdown below 1: the turn that takes it to 0 is the guest's.
                const uint32_t v = cpu->gpr[candidate];
                const uint64_t room = v ? uint64_t(v) - 1 : 0;
                if (k > room) k = room;
                if (!k) return;
                skip = uint64_t(elapsed) * k;
                if (skip > kMaxIdleSkip) return;
                cpu->gpr[candidate] = v - uint32_t(k);
            }
            g_idle_skip_count++;
            g_idle_skip_cycles += skip;
            g_idle_skip_last_pc = pc;
            g_idle_skip_last_quantum = elapsed;
            psx_advance_cycles(uint32_t(skip));
            s_idle_streak = 0;
            idle_take_snapshot(cpu);
            return;
        }
        s_idle_quantum = elapsed;
        s_idle_progress_reg = candidate;
        s_idle_progress_delta = delta;
        s_idle_streak = 1;
    } else {
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_progress_reg = kNoProgress;
        s_idle_progress_delta = 0;
    }
    idle_take_snapshot(cpu);
}
