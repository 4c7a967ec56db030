// Phase sampler and the host sampler's query side (see phase_sampler.h).
//
// Reads the emulation thread's phase word (core/exec_phase), the native shard in progress
// (overlay/shard_loader), the last function entry (core/psx_inline) and the exception flag
// (core/interrupts); writes only its own counters. The thread sleeps 1 ms between samples.

#include "debug/phase_sampler.h"

#include "core/exec_phase.h"
#include "core/interrupts.h"
#include "core/psx_inline.h"
#include "overlay/shard_loader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Second s lives in slot s % 64, and its sec field tells which second the counts belong to.
PhaseSecond s_phase[PHASE_RING_SECONDS];
PhaseTotals s_totals;
PhaseHotTable s_native_hot;
PhaseHotTable s_static_hot;
std::atomic<bool> s_started{false};

[[noreturn]] void phase_sampler_main()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The time is read after each sleep, so a late wake-up means fewer samples in that second.
        // Shares should be taken against the slot's total, not against 1000.
        phase_sampler_step(phase_sampler_ticks_ms());
    }
}

} // namespace

uint64_t phase_sampler_ticks_ms(void)
{
    // The origin is fixed by the first call, so times start near 0, and the steady clock ignores
    // changes to the system time.
    static const auto origin = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - origin)
                                     .count());
}

void phase_sampler_start(void)
{
    // The exchange lets only one of several simultaneous callers create the thread.
    if (s_started.exchange(true)) return;
    try {
        std::thread(phase_sampler_main).detach();
    } catch (...) {
        // If the thread cannot be created, the exception stops here and a later call may try
        // again.
        s_started.store(false);
    }
}

void phase_sampler_step(uint64_t now_ms)
{
    const uint64_t s = now_ms / 1000;
    PhaseSecond &slot = s_phase[s % PHASE_RING_SECONDS];
    // At 130500 ms, s is 130 and the slot is 2, last used by second 66, so its counts are cleared
    // first. A second without samples leaves the old sec in place.
    if (slot.sec != s) {
        slot = PhaseSecond{};
        slot.sec = s;
    }
    ++slot.total;
    ++s_totals.samples_all;
    switch (psx_exec_phase()) {
    case 1:
        ++slot.interp;
        ++s_totals.interp_all;
        break;
    case 2:
        ++slot.native;
        ++s_totals.native_total;
        phot_add_to(s_native_hot.addr, s_native_hot.cnt, &s_native_hot.drops, overlay_loader_get_inprogress());
        break;
    case 3:
        ++slot.stat;
        ++s_totals.static_total;
        phot_add_to(s_static_hot.addr, s_static_hot.cnt, &s_static_hot.drops, g_psx_last_fn_entry);
        break;
    case 4:
        ++slot.gpu;
        break;
    // Other phases add only to the totals, so their share is total minus the four phase counts.
    default:
        break;
    }
    // This is counted on top of the phase, so exc overlaps the other columns.
    if (psx_get_in_exception()) ++slot.exc;
}

void phot_add_to(uint32_t *addr_table, uint64_t *count_table, uint64_t *drops, uint32_t addr)
{
    if (addr == 0) return;
    // Guest code addresses are word-aligned, so the two low bits carry nothing. The odd multiplier
    // spreads neighbours: 0x80010000 starts at slot 0 and 0x80010004 at slot 2481.
    const uint32_t h = (addr >> 2) * 2481u;
    // Entries are never removed, so an empty slot proves the address is absent. After 16 occupied
    // slots the sample is counted as a drop.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t k = (h + i) % PHASE_HOT_SLOTS;
        if (addr_table[k] == addr) {
            ++count_table[k];
            return;
        }
        if (addr_table[k] == 0) {
            addr_table[k] = addr;
            count_table[k] = 1;
            return;
        }
    }
    ++*drops;
}

int phase_sampler_second(uint64_t s, PhaseSecond *out)
{
    // Copying before the test means the second checked and the counts returned come from the same
    // copy.
    const PhaseSecond slot = s_phase[s % PHASE_RING_SECONDS];
    if (slot.sec != s) return 0;
    *out = slot;
    return 1;
}

PhaseTotals phase_sampler_totals(void)
{
    return s_totals;
}

const PhaseHotTable *phase_sampler_hot(int static_table)
{
    return static_table ? &s_static_hot : &s_native_hot;
}

void host_sampler_start(void) {}

int host_sampler_supported(void)
{
    return 0;
}

uint64_t host_sampler_image_base(void)
{
    return 0;
}

uint64_t host_sampler_seq(void)
{
    return 0;
}

int host_sampler_get(uint64_t seq, uint8_t out[16])
{
    const uint64_t count = host_sampler_seq();
    // The sequence count is 0 here, so every query ends at this test.
    if (seq >= count || count - seq > 65536) return 0;
    std::memset(out, 0, 16);
    return 1;
}
