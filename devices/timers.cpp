// Root counters (see timers.h).
//
// Owns the three counters, their prescaler remainders and the interrupt-condition counts. It calls
// the interrupt controller (psx_irq_raise on lines 4-6), reads the video timing's line length for
// counter 1's horizontal-blank source, and records its mode writes and interrupt conditions in the
// debug event ring. Emulation thread only.
//
// Counting jumps from event to event: in one step a counter moves by the smallest of the ticks
// left, the distance to its target and the distance to the wrap, so the cost of an advance does
// not grow with the number of ticks. A counter reset at its target holds the target for one tick
// of its clock and then reads 0, so its period is target + 1 ticks.
//
// Synchronisation (mode bit 0, modes in bits 1-2) ties counter 0 to the horizontal blank and
// counter 1 to the vertical blank: mode 0 pauses the counter inside the blank, mode 1 resets it to
// 0 where each blank begins, mode 2 resets it there and pauses it outside the blank, mode 3 holds
// it until the first blank begins and then lets it run freely. Counter 2 stops in modes 0 and 3
// and runs freely in 1 and 2. Where the blanks lie follows from the video timing: the frame starts
// at the VBlank with the lines of the vertical blank (a frame's lines less the 240 shown in NTSC,
// 288 in PAL), each line starts with its horizontal blank, a quarter of the line (the standard
// display range shows 2,560 of a line's 3,413 dot-clock cycles), and the frame's last line takes
// the cycles the lines leave over. A counter whose sync does something counts its advance span by
// span between the blank's edges; with no such counter the advance is the plain count.
//
// Counting is also deferred: the device service advances the counters by a few cycles at a time,
// far more often than any counter reaches its target or wraps, so timers_advance only adds the
// cycles to a lag while they stay short of the first such event of any counter, and the lag is
// counted in one go when an advance reaches that event or before anything reads or changes the
// counters. Counting is the same in one go as in pieces (no event lies inside the lag, and the
// prescaler remainder carries), so nothing outside can tell. What the lag is measured against
// (the cycles to the first event, the cycles to the first interrupt) is worked out again after
// each count or register change, not per advance. While a counter's sync is in force nothing is
// deferred: where its blanks fall depends on when the cycles are counted.

#include "devices/timers.h"

#include "core/clock.h"
#include "core/debug_hooks.h"
#include "core/interrupts.h"
#include "devices/video_timing.h"

extern "C" {
uint64_t g_timer_irq_fired[3] = {0, 0, 0};
}

namespace {

// Mode register bits.
constexpr uint32_t kSyncEnable = 1u << 0;
constexpr uint32_t kResetAtTarget = 1u << 3;
constexpr uint32_t kIrqOnTarget = 1u << 4;
constexpr uint32_t kIrqOnWrap = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggle = 1u << 7;
constexpr uint32_t kSource8 = 1u << 8; // counters 0 and 1: dot clock / horizontal blank
constexpr uint32_t kSource9 = 1u << 9; // counter 2: system clock / 8
constexpr uint32_t kNoRequest = 1u << 10;
constexpr uint32_t kTargetReached = 1u << 11;
constexpr uint32_t kWrapReached = 1u << 12;

constexpr int32_t timer_irq[3] = {4, 5, 6};

// Synchronisation modes (bits 1-2, in force with bit 0).
enum SyncMode : uint32_t { kPauseInBlank, kResetAtBlank, kResetAndRunInBlank, kWaitForBlank };
// Lines shown in a frame, the rest of the frame's lines being its vertical blank.
constexpr uint32_t kShownLinesNtsc = 240, kShownLinesPal = 288;

// The longer of the two standards' scan lines: a remainder of counter 1 on the horizontal blank
// saved under either standard stays below it.
constexpr uint32_t kLongestLine = 2157;

struct Counter {
    uint16_t value;
    uint32_t mode;
    uint16_t target;
    uint32_t latch;
};

Counter timers[3];
uint32_t timer_frac[3];
// Counters in sync mode 3 still waiting for their first blank (bit n for counter n).
uint32_t s_waiting = 0;
// Counters whose synchronisation has an effect now (bit n): the advance counts these span by span.
uint32_t s_synced = 0;

// Deferred counting (see the header comment).
uint32_t s_lag = 0;           // cycles advanced but not yet counted
bool s_stale = true;          // the two below must be worked out again from the counted state
uint32_t s_event_cycles = 0;  // cycles to the first target or wrap of any counter
uint32_t s_irq_cycles = 0;    // cycles to the first interrupt condition on any line (all ones: none)

SyncMode sync_mode(uint32_t mode) { return SyncMode((mode >> 1) & 3u); }

// Works out s_synced again from the modes and the waits.
void note_sync()
{
    uint32_t synced = 0;
    for (int n = 0; n < 3; n++) {
        const uint32_t mode = timers[n].mode;
        if (!(mode & kSyncEnable)) continue;
        const SyncMode m = sync_mode(mode);
        const bool effect = n == 2 ? (m == kPauseInBlank || m == kWaitForBlank)
                                   : (m != kWaitForBlank || (s_waiting & (1u << n)));
        if (effect) synced |= 1u << n;
    }
    s_synced = synced;
}

// ---- Where the blanks lie (see the header comment) ------------------------------------------

uint32_t frame_cycles() { return g_psx_vblank_cycles ? g_psx_vblank_cycles : 1u; }
uint32_t line_cycles() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1u; }

// Cycles into the frame, counted from the VBlank.
uint32_t frame_position() { return interrupts_get_cycles_since_vblank() % frame_cycles(); }

// Where in the frame a counter's blank (counter 0 the horizontal, counter 1 the vertical) stands at
// pos: inside it or not, and the cycles (at least 1) to its next edge.
struct BlankSpan {
    bool inside;
    uint32_t to_edge;
};

BlankSpan hblank_at(uint32_t pos)
{
    const uint32_t line = line_cycles(), lines = g_psx_lines_per_frame ? g_psx_lines_per_frame : 1u;
    uint32_t k = pos / line;
    if (k > lines - 1) k = lines - 1;
    const uint32_t into = pos - k * line, blank = line / 4 ? line / 4 : 1u;
    if (into < blank) return BlankSpan{true, blank - into};
    const uint32_t next = k + 1 < lines ? (k + 1) * line : frame_cycles();
    return BlankSpan{false, next > pos ? next - pos : frame_cycles() - pos};
}

BlankSpan vblank_at(uint32_t pos)
{
    const uint32_t lines = g_psx_lines_per_frame, shown = psx_video_timing_is_pal() ? kShownLinesPal : kShownLinesNtsc;
    uint64_t end = uint64_t(lines > shown ? lines - shown : 1u) * line_cycles();
    if (end >= frame_cycles()) end = frame_cycles() - 1;
    if (pos < end) return BlankSpan{true, uint32_t(end - pos)};
    return BlankSpan{false, frame_cycles() - pos};
}

BlankSpan blank_at(int n, uint32_t pos) { return n == 0 ? hblank_at(pos) : vblank_at(pos); }

// Whether counter n (0 or 1, its sync in force) counts while its blank is (or is not) on.
bool runs(int n, bool in_blank)
{
    switch (sync_mode(timers[n].mode)) {
    case kPauseInBlank:
        return !in_blank;
    case kResetAtBlank:
        return true;
    case kResetAndRunInBlank:
        return in_blank;
    default:
        return !(s_waiting & (1u << n));
    }
}

// Counter n's blank has just begun.
void blank_begins(int n)
{
    switch (sync_mode(timers[n].mode)) {
    case kResetAtBlank:
    case kResetAndRunInBlank:
        timers[n].value = 0;
        break;
    case kWaitForBlank:
        s_waiting &= ~(1u << n);
        note_sync();
        break;
    default:
        break;
    }
}

// Guest cycles per tick of counter n's clock source (1 for the system clock).
uint32_t divisor(int n)
{
    const uint32_t mode = timers[n].mode;
    switch (n) {
    case 0:
        return (mode & kSource8) ? 5u : 1u;
    case 1:
        if (!(mode & kSource8)) return 1u;
        return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1u;
    default:
        return (mode & kSource9) ? 8u : 1u;
    }
}

void interrupt_condition(int n)
{
    Counter &t = timers[n];
    g_timer_irq_fired[n]++;
    if (!(t.mode & kToggle)) {
        // Pulse mode: the request bit goes low for the moment of the raise only.
        t.mode &= ~kNoRequest;
        psx_irq_raise(timer_irq[n], n);
        t.mode |= kNoRequest;
    } else {
        // Toggle mode: the request bit follows the latch, so the line is raised every second time.
        t.latch ^= 1u;
        if (t.latch & 1u) {
            t.mode &= ~kNoRequest;
            psx_irq_raise(timer_irq[n], n);
        } else {
            t.mode |= kNoRequest;
        }
    }
    if (!(t.mode & kRepeat)) t.mode &= ~(kIrqOnTarget | kIrqOnWrap | kRepeat); // one-shot
    psx_event_record_aux(EVENT_KIND_DEQ, 0x18u + uint32_t(n), t.value);
}

// A counter reset at its target that holds it: its next tick takes it to 0. (With target 0 the
// wrap that meets the target has already taken it there.)
bool holds_target(const Counter &t) { return (t.mode & kResetAtTarget) && t.target && t.value == t.target; }

// Distance in ticks from the value to the next target match: a target equal to the value is met
// again only after a full turn, or after the reset and target ticks when it is held.
uint32_t ticks_to_target(const Counter &t)
{
    if (holds_target(t)) return t.target + 1u;
    const uint32_t d = uint16_t(t.target - t.value);
    return d ? d : 0x10000u;
}

void count_ticks(int n, uint64_t ticks)
{
    Counter &t = timers[n];
    while (ticks) {
        if (holds_target(t)) { // the tick after the target reads 0
            t.value = 0;
            ticks--;
            continue;
        }
        const uint32_t d = ticks_to_target(t);
        const uint32_t to_wrap = 0x10000u - t.value;
        uint64_t step = ticks;
        if (d < step) step = d;
        if (to_wrap < step) step = to_wrap;
        const uint32_t sum = t.value + uint32_t(step);
        t.value = uint16_t(sum);
        if (step == d) { // target reached (and held there for a tick when reset at target)
            t.mode |= kTargetReached;
            if (t.mode & kIrqOnTarget) interrupt_condition(n);
        }
        if (sum >= 0x10000u) { // wrapped past 0xFFFF (with target 0 in the same step as the match)
            t.mode |= kWrapReached;
            if (t.mode & kIrqOnWrap) interrupt_condition(n);
        }
        ticks -= step;
    }
}

// Counter n's ticks in `cycles` of its clock source, carrying the remainder of a divided source.
uint64_t ticks_in(int n, uint32_t cycles)
{
    const uint32_t div = divisor(n);
    if (div == 1) return cycles;
    const uint64_t total = uint64_t(timer_frac[n]) + cycles;
    timer_frac[n] = uint32_t(total % div);
    return total / div;
}

// The counted state changed: the lag's limits must be worked out again, and the clock must ask
// for the next interrupt again (a target reset or a one-shot end moves it other than by time).
void changed()
{
    s_stale = true;
    psx_clock_deadline_changed(PSX_CLOCK_TIMERS);
}

// Counts `cycles` on every counter at once.
void count_all(uint32_t cycles)
{
    for (int n = 0; n < 3; n++) count_ticks(n, ticks_in(n, cycles));
    changed();
}

// Counts the lag, so that the counters stand where the clock's device service has brought them.
void catch_up()
{
    if (!s_lag) return;
    const uint32_t lag = s_lag;
    s_lag = 0;
    count_all(lag);
}

// Cycles of counter n's clock source until it has counted `ticks` more ticks.
uint64_t cycles_for_ticks(int n, uint32_t ticks)
{
    const uint64_t cycles = uint64_t(ticks) * divisor(n);
    return cycles > timer_frac[n] ? cycles - timer_frac[n] : 0;
}

// Cycles until the next interrupt condition among the lines in i_mask, from the counted state.
uint32_t irq_horizon(uint32_t i_mask)
{
    uint64_t best = 0xFFFFFFFFull;
    for (int n = 0; n < 3; n++) {
        const Counter &t = timers[n];
        if (!(i_mask & (1u << timer_irq[n])) || !(t.mode & (kIrqOnTarget | kIrqOnWrap))) continue;
        uint32_t ticks = 0x10000u;
        if (t.mode & kIrqOnTarget) ticks = ticks_to_target(t);
        if ((t.mode & kIrqOnWrap) && 0x10000u - t.value < ticks) ticks = 0x10000u - t.value;
        uint64_t left = cycles_for_ticks(n, ticks);
        if (s_synced & (1u << n)) {
            if (n == 2) continue; // stopped
            // Up to the blank's next edge the counter runs freely or not at all; after it, asked
            // again.
            const BlankSpan b = blank_at(n, frame_position());
            if (!runs(n, b.inside) || b.to_edge < left) left = b.to_edge;
        }
        if (left < best) best = left;
    }
    return uint32_t(best);
}

// Works out the cycles to the first event and to the first interrupt again when they are stale.
void refresh()
{
    if (!s_stale) return;
    uint64_t first = 0xFFFFFFFFull;
    for (int n = 0; n < 3; n++) {
        const Counter &t = timers[n];
        uint32_t ticks = holds_target(t) ? 1u : ticks_to_target(t); // a held target resets next
        if (0x10000u - t.value < ticks) ticks = 0x10000u - t.value;
        const uint64_t c = cycles_for_ticks(n, ticks);
        if (c < first) first = c;
    }
    s_event_cycles = uint32_t(first);
    s_irq_cycles = irq_horizon(0xFFFFFFFFu);
    s_stale = false;
}

// Counts `cycles` of counter n whose sync is in force, from pos cycles into the frame: span by span
// between its blank's edges, the spans where it is paused left out.
void count_synced(int n, uint32_t cycles, uint32_t pos)
{
    if (n == 2) return; // stopped
    while (cycles) {
        const BlankSpan b = blank_at(n, pos);
        const uint32_t span = cycles < b.to_edge ? cycles : b.to_edge;
        if (runs(n, b.inside)) count_ticks(n, ticks_in(n, span));
        cycles -= span;
        pos += span;
        if (pos >= frame_cycles()) pos -= frame_cycles();
        if (span == b.to_edge && !b.inside && blank_at(n, pos).inside) blank_begins(n);
        if (!(s_synced & (1u << n))) { // the wait is over: the rest runs freely
            count_ticks(n, ticks_in(n, cycles));
            return;
        }
    }
}

// Counter index and register offset of an address in the block; false outside it or unaligned.
bool decode(uint32_t addr, int *n, uint32_t *reg)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x1F801100u || p > 0x1F80112Fu || (p & 3u)) return false;
    *n = int((p - 0x1F801100u) >> 4);
    *reg = p & 0xFu;
    return true;
}

} // namespace

extern "C" void timers_init(void)
{
    for (int n = 0; n < 3; n++) {
        timers[n] = Counter{0, 0, 0, 0};
        timer_frac[n] = 0;
        g_timer_irq_fired[n] = 0;
    }
    s_waiting = 0;
    s_synced = 0;
    s_lag = 0;
    changed();
}

extern "C" void timers_catch_up(void)
{
    catch_up();
    changed();
}

extern "C" uint32_t timers_read(uint32_t addr)
{
    int n;
    uint32_t reg;
    if (!decode(addr, &n, &reg)) return 0;
    catch_up();
    Counter &t = timers[n];
    switch (reg) {
    case 0x0:
        return t.value;
    case 0x4: {
        const uint32_t mode = t.mode;
        t.mode &= ~(kTargetReached | kWrapReached); // reached flags reset on read
        return mode;
    }
    case 0x8:
        return t.target;
    default:
        return 0;
    }
}

extern "C" void timers_write(uint32_t addr, uint32_t value)
{
    int n;
    uint32_t reg;
    if (!decode(addr, &n, &reg)) return;
    catch_up();
    changed();
    Counter &t = timers[n];
    switch (reg) {
    case 0x0:
        t.value = uint16_t(value);
        break;
    case 0x4:
        t.mode = (value & 0x3FFu) | kNoRequest;
        t.value = 0;
        t.latch = 0;
        timer_frac[n] = 0;
        s_waiting &= ~(1u << n);
        if (n < 2 && (t.mode & kSyncEnable) && sync_mode(t.mode) == kWaitForBlank) s_waiting |= 1u << n;
        note_sync();
        psx_event_record_aux(EVENT_KIND_ENQ, 0x18u + uint32_t(n), t.target);
        break;
    case 0x8:
        t.target = uint16_t(value);
        break;
    default:
        break;
    }
}

extern "C" void timers_advance(uint32_t cycles)
{
    if (!cycles) return;
    if (s_synced) {
        // Nothing is deferred (the lag is 0). The device service advances the counters before the
        // VBlank counter: the span starts where the VBlank counter stands.
        const uint32_t pos = frame_position();
        for (int n = 0; n < 3; n++) {
            if (s_synced & (1u << n))
                count_synced(n, cycles, pos);
            else
                count_ticks(n, ticks_in(n, cycles));
        }
        changed();
        return;
    }
    refresh();
    // Short of every counter's next event: only the lag grows (s_lag < s_event_cycles holds
    // between calls, so the sum does not overflow).
    if (cycles < s_event_cycles - s_lag) {
        s_lag += cycles;
        return;
    }
    catch_up();
    count_all(cycles);
}

// Free-running counters keep the cycles short of their next event as a lag anyway; a synced one
// counts span by span from where the VBlank counter stands, so it is never left behind.
extern "C" int timers_clock_may_lag(void) { return s_synced == 0; }

extern "C" uint32_t timers_cycles_to_irq(uint32_t i_mask)
{
    const uint32_t lines = (1u << timer_irq[0]) | (1u << timer_irq[1]) | (1u << timer_irq[2]);
    if ((i_mask & lines) == lines && !s_synced) {
        // Every line asked: the horizon of the counted state less the lag (no event lies in it).
        refresh();
        return s_irq_cycles == 0xFFFFFFFFu ? s_irq_cycles : s_irq_cycles - s_lag;
    }
    catch_up();
    return irq_horizon(i_mask);
}

extern "C" void timers_tick(uint32_t cycles)
{
    catch_up();
    changed();
    if (timers[1].mode & kSource8) count_ticks(1, g_psx_lines_per_frame);
    for (uint32_t c = 0; c < cycles; c++) {
        if (!(timers[0].mode & kSource8)) count_ticks(0, 1);
        if (!(timers[1].mode & kSource8)) count_ticks(1, 1);
        count_ticks(2, ticks_in(2, 1));
    }
}

extern "C" void timers_get_snapshot(uint16_t value[3], uint32_t mode[3], uint16_t target[3],
                                    uint32_t latch[3], uint32_t frac[3])
{
    catch_up();
    for (int n = 0; n < 3; n++) {
        value[n] = timers[n].value;
        mode[n] = timers[n].mode;
        target[n] = timers[n].target;
        latch[n] = timers[n].latch;
        frac[n] = timer_frac[n];
    }
}

extern "C" int timers_snapshot_valid(const uint32_t mode[3], const uint32_t latch[3], const uint32_t frac[3])
{
    if (!mode || !latch || !frac) return 0;
    for (int n = 0; n < 3; n++) {
        if (mode[n] & ~0x1FFFu) return 0;
        if (latch[n] > 1u) return 0;
        uint32_t bound = 1;
        if (n == 0 && (mode[n] & kSource8)) bound = 5;
        if (n == 1 && (mode[n] & kSource8)) bound = g_psx_hblank_cycles > kLongestLine ? g_psx_hblank_cycles : kLongestLine;
        if (n == 2 && (mode[n] & kSource9)) bound = 8;
        if (frac[n] >= bound) return 0;
    }
    return 1;
}

extern "C" int timers_set_snapshot(const uint16_t value[3], const uint32_t mode[3], const uint16_t target[3],
                                   const uint32_t latch[3], const uint32_t frac[3])
{
    if (!value || !target) return 0;
    // Check everything first: a refused section must leave the counters as they were.
    if (!timers_snapshot_valid(mode, latch, frac)) return 0;
    for (int n = 0; n < 3; n++) {
        timers[n] = Counter{value[n], mode[n], target[n], latch[n]};
        timer_frac[n] = frac[n];
    }
    s_waiting = 0; // a counter in sync mode 3 runs unless the waits are restored after this
    note_sync();
    s_lag = 0;
    changed();
    return 1;
}

extern "C" uint32_t timers_get_sync_waits(void) { return s_waiting; }

extern "C" int timers_set_sync_waits(uint32_t waits)
{
    if (waits & ~3u) return 0;
    catch_up(); // counted as it was, before the waits are in force
    uint32_t kept = 0;
    for (int n = 0; n < 2; n++)
        if ((waits & (1u << n)) && (timers[n].mode & kSyncEnable) && sync_mode(timers[n].mode) == kWaitForBlank)
            kept |= 1u << n;
    s_waiting = kept;
    note_sync();
    changed();
    return 1;
}

extern "C" void timers_get_debug(uint32_t counter, uint16_t *value, uint16_t *target, uint32_t *mode,
                                 uint64_t *irq_count)
{
    if (counter > 2) return;
    // Read without counting the lag (the freeze watchdog calls this from its own thread): no
    // event lies inside the lag, so the counted value plus the lag's ticks is the value.
    if (value) {
        const uint32_t div = divisor(int(counter));
        *value = uint16_t(timers[counter].value + (uint64_t(timer_frac[counter]) + s_lag) / div);
    }
    if (target) *target = timers[counter].target;
    if (mode) *mode = timers[counter].mode;
    if (irq_count) *irq_count = g_timer_irq_fired[counter];
}
