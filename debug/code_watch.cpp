// Dirty break, cycle watch and PC-probe table (see code_watch.h).
//
// The preset address lists are the original title's intro-sequence probe sites, kept as given in
// one table; they are plain physical addresses and harmless for any other title. Reads the guest
// clock (core/clock) and the frame counter (debug_server).

#include "debug/code_watch.h"

#include "core/clock.h"
#include "debug/debug_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds three independent static states without locking and hands out live pointers to them, so
// callers can read and change fields directly. A dispatch target enters through
// debug_server_dirty_break_maybe_pause, which feeds the cycle watch while it is armed and then
// tests the break range. Probe addresses, whether from a list or a preset, all pass through
// probe_add, which keeps the table free of zeros and duplicates. No function here sets the probe
// table's armed flag to 1; that is left to users of the pointer.
CycWatchState s_cyc_watch = [] {
    CycWatchState s{};
    s.max_hits = 16;
    // A masked address has at most 29 bits and so cannot equal this marker, which keeps the first
    // dispatch from being taken for a repeat.
    s.last_phys = 0xFFFFFFFFu;
    s.last_cycle = ~0ull;
    return s;
}();
DirtyBreakState s_dirty_break{};
PcProbeTable s_pc_probe = [] {
    PcProbeTable t{};
    t.sample_max = 32;
    return t;
}();

// The title's probe presets, by number.
const uint32_t kPresetDefault[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10,
                                   0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
const uint32_t kPresetOt[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
const uint32_t kPresetWood[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
const uint32_t kPresetDepth[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580,
                                 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
const uint32_t kPresetWoodDl[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};

// Addresses are compared in physical form, so 0x80044580 and 0x44580 share one slot. Zero,
// duplicates and additions to a full table are dropped silently.
void probe_add(uint32_t addr)
{
    addr &= 0x1FFFFFFFu;
    if (addr == 0) return;
    for (int i = 0; i < s_pc_probe.n; ++i) {
        if (s_pc_probe.slot[i].pc == addr) return;
    }
    if (s_pc_probe.n >= static_cast<int>(PC_PROBE_SLOTS)) return;
    s_pc_probe.slot[s_pc_probe.n++].pc = addr;
}

template <size_t N> void probe_add_all(const uint32_t (&list)[N])
{
    for (uint32_t a : list) probe_add(a);
}

void cyc_watch_step(uint32_t target)
{
    CycWatchState &w = s_cyc_watch;
    const uint32_t p = target & 0x1FFFFFFFu;
    const uint64_t c = psx_get_cycle_count();
    if (p == w.last_phys && c == w.last_cycle) return; // one dispatch counts once
    w.last_phys = p;
    w.last_cycle = c;
    if (w.end_phys != 0) {
        // Region mode: the first anchor opens the region, and further anchors before the end are
        // ignored. Anchor at cycle 1000 and end at 1450 store 450. If anchor and end are the same
        // address, visits alternately open and close.
        if (!w.in_region) {
            if (p == w.anchor_phys) {
                w.region_start = c;
                w.in_region = 1;
            }
        } else if (p == w.end_phys) {
            if (w.hits < CYC_WATCH_RING) w.ring[w.hits] = CycWatchHit{w.hits, p, c - w.region_start};
            ++w.hits;
            w.in_region = 0;
            if (w.hits >= w.max_hits) w.armed = 0;
        }
        return;
    }
    if (p != w.anchor_phys) return;
    if (w.hits >= w.max_hits) {
        w.armed = 0;
        return;
    }
    // The entry is the absolute cycle count, not a duration; intervals are differences between
    // neighbouring entries. The limit test above keeps the index inside the ring, as arming clamps
    // max_hits to its size.
    w.ring[w.hits] = CycWatchHit{w.hits, p, c};
    ++w.hits;
    if (w.hits >= w.max_hits) w.armed = 0;
}

} // namespace

extern "C" int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState *cpu)
{
    if (s_cyc_watch.armed) cyc_watch_step(target);
    DirtyBreakState &b = s_dirty_break;
    // The target is compared unmasked, unlike in the cycle watch, so lo and hi must use the same
    // address form as the targets. hi is exclusive; lo equal to hi never fires.
    if (!b.active || target < b.lo || target >= b.hi) return 0;
    b.active = 0;
    ++b.hits;
    b.target = target;
    // By the MIPS calling convention, register 31 is the return address, 4 to 7 are the first four
    // arguments and 29 is the stack pointer. Without a CPU state they are recorded as zero.
    b.ra = cpu != nullptr ? cpu->gpr[31] : 0;
    b.a0 = cpu != nullptr ? cpu->gpr[4] : 0;
    b.a1 = cpu != nullptr ? cpu->gpr[5] : 0;
    b.a2 = cpu != nullptr ? cpu->gpr[6] : 0;
    b.a3 = cpu != nullptr ? cpu->gpr[7] : 0;
    b.sp = cpu != nullptr ? cpu->gpr[29] : 0;
    b.frame = static_cast<uint32_t>(s_frame_count);
    return 1;
}

extern "C" void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits)
{
    CycWatchState &w = s_cyc_watch;
    w.armed = 0;
    w.anchor_raw = anchor;
    w.anchor_phys = anchor & 0x1FFFFFFFu;
    w.end_raw = end;
    // The mode is chosen on the masked value, so an end of 0x80000000 also becomes 0 and selects
    // single-point mode.
    w.end_phys = end & 0x1FFFFFFFu;
    w.in_region = 0;
    w.region_start = 0;
    // A limit of 0 becomes 1 and 5000 becomes 1024; the ring writes depend on this upper bound.
    w.max_hits = max_hits < 1 ? 1 : (max_hits > CYC_WATCH_RING ? CYC_WATCH_RING : max_hits);
    w.hits = 0;
    w.last_phys = 0xFFFFFFFFu;
    w.last_cycle = ~0ull;
    std::memset(w.ring, 0, sizeof w.ring);
    w.armed = 1;
}

extern "C" CycWatchState *cyc_watch_state(void)
{
    return &s_cyc_watch;
}

// The hit count and the last captured registers survive re-arming; only the range and the active
// flag change.
extern "C" void dirty_break_arm(uint32_t lo, uint32_t hi)
{
    s_dirty_break.lo = lo;
    s_dirty_break.hi = hi;
    s_dirty_break.active = 1;
}

extern "C" DirtyBreakState *dirty_break_state(void)
{
    return &s_dirty_break;
}

// sample_max is a setting and keeps its value.
extern "C" void pc_probe_clear_table(void)
{
    std::memset(s_pc_probe.slot, 0, sizeof s_pc_probe.slot);
    s_pc_probe.n = 0;
    s_pc_probe.armed = 0;
}

extern "C" void pc_probe_parse_list(const char *text)
{
    if (text == nullptr) return;
    char buf[512];
    // strtok_r writes into the text it splits, so it works on a copy; only the first 511
    // characters are considered.
    std::snprintf(buf, sizeof buf, "%s", text);
    char *save = nullptr;
    for (char *tok = strtok_r(buf, ", \t\n", &save); tok != nullptr; tok = strtok_r(nullptr, ", \t\n", &save)) {
        // Base 0 lets the prefix decide: "0x44580" is hexadecimal, "44580" decimal. A word that is
        // not a number yields 0, which probe_add drops.
        probe_add(static_cast<uint32_t>(std::strtoul(tok, nullptr, 0)));
    }
}

extern "C" void pc_probe_arm_ostrel_intro_defaults(void) { probe_add_all(kPresetDefault); }
extern "C" void pc_probe_arm_ostrel_intro_ot_defaults(void) { probe_add_all(kPresetOt); }
extern "C" void pc_probe_arm_ostrel_intro_wood_defaults(void) { probe_add_all(kPresetWood); }
extern "C" void pc_probe_arm_ostrel_intro_depth_defaults(void) { probe_add_all(kPresetDepth); }
extern "C" void pc_probe_arm_ostrel_intro_wood_dl_defaults(void) { probe_add_all(kPresetWoodDl); }

// Presets add to what is already there. On an empty table the default fills 9 slots and preset 2
// adds 6 more, as two of its addresses are already present; preset 3 then finds room for just its
// first address. Clear the table first to get one preset alone.
extern "C" void pc_probe_arm_preset(int number)
{
    switch (number) {
    case 2: pc_probe_arm_ostrel_intro_ot_defaults(); break;
    case 3: pc_probe_arm_ostrel_intro_wood_defaults(); break;
    case 4: pc_probe_arm_ostrel_intro_depth_defaults(); break;
    case 5: pc_probe_arm_ostrel_intro_wood_dl_defaults(); break;
    default: pc_probe_arm_ostrel_intro_defaults(); break;
    }
}

extern "C" PcProbeTable *pc_probe_table(void)
{
    return &s_pc_probe;
}
