// The mechanics the two resolution governors share: the dynamic-resolution governor (renderer on
// the emulation thread, dynres_governor) and the render-thread cost governor (dynrt_governor).
//
// Both choose a scale level in floor..ceiling within 1..32 and keep the same per-level and
// back-off state under the same field names: the learned pixel share of the load model, the
// judgment of the last step, the relapse blocks of up steps into a level left soon after it was
// entered, the growing block of down steps that did not lower the load, holds and forced levels.
// Each governor keeps its own C record as its header describes it; these templates work on any
// record with those fields, so the shared rules are written once. What the governors decide from a
// closed window (busy or over budget, undo or strikes, headroom, fast descent) stays in each one.
//
// C++ only; included by the two governors' sources, nothing else.
#ifndef VANDORIEL_FRAMEGEN_LEVEL_GOVERNOR_H
#define VANDORIEL_FRAMEGEN_LEVEL_GOVERNOR_H

#include "framegen/dynres_governor.h"
#include "framegen/dynrt_governor.h"

#include <algorithm>
#include <cstring>

namespace levelgov {

constexpr double kNever = -1e9; // a time that is long past: no entry, no step, no block yet
constexpr int kLevels = DYNRES_LEVELS;
static_assert(DYNRT_LEVELS == kLevels, "both governors keep per-level tables for levels 0..32");

inline bool valid_level(int level) { return level >= 0 && level < kLevels; }

// The load model: `share` of `load` at level `from` scales with the pixel count (the square of the
// level) to level `to`, the rest stays; `load` itself when either level is not above 0.
inline double scaled_load(double share, double load, int from, int to)
{
    if (from <= 0 || to <= 0) return load;
    const double ratio = double(to) * double(to) / (double(from) * double(from));
    return load * (ratio * share + (1.0 - share));
}

// The defaults the two governors' parameters have in common; each sets the rest itself.
template <class P> void common_defaults(P &p)
{
    p.gap_factor = 4.0;
    p.gap_hold_s = 1.0;
    p.up_headroom_s = 3.0;
    p.nolower_share = 0.3;
    p.nolower_reset_s = 300.0;
    p.relapse_window_s = 10.0;
    p.relapse_block_s = 10.0;
    p.relapse_block_max_s = 160.0;
    p.relapse_reset_s = 60.0;
    p.share_rate = 0.3;
}

template <class G> void set_reason(G *g, double now, const char *reason)
{
    g->last_reason = reason;
    g->last_reason_at = now;
}

// Resets the record: the parameters (the governor's defaults when null), the ceiling held within
// 1..32, the floor within 1..ceiling and the level within floor..ceiling; the share starts at its
// parameter, no step has been taken, no level entered, every relapse block and the down-step block
// at their first values; reason "start".
template <class G, class P>
void init(G *g, const P *p, void (*defaults)(P *), int floor, int ceiling, int level)
{
    std::memset(g, 0, sizeof *g);
    if (p) g->params = *p;
    else defaults(&g->params);
    g->ceiling = ceiling < 2 ? 1 : std::min(ceiling, 32);
    g->floor = std::min(floor < 2 ? 1 : floor, g->ceiling);
    g->level = std::clamp(level, g->floor, g->ceiling);
    g->scaled_share = g->params.pixel_share;
    g->last_step_at = g->last_down_at = kNever;
    for (int i = 0; i < kLevels; ++i) {
        g->entered_at[i] = kNever;
        g->relapse_block_s[i] = g->params.relapse_block_s;
    }
    g->nolower_block_s = g->params.nolower_block_s;
    g->last_nolower_at = kNever;
    g->last_reason = "start";
}

// Opens the judgment of a step from the current level to `to` taken at `load`.
template <class G> void start_judgment(G *g, int to, int down, double load)
{
    g->judge_pending = 1;
    g->judge_from = g->level;
    g->judge_to = to;
    g->judge_windows = 0;
    g->judge_down = down;
    g->judge_load_before = load;
    g->judge_predicted = scaled_load(g->scaled_share, load, g->level, to);
}

// A down step leaves the current level. Left within the relapse window of the up step into it, the
// level blocks up steps into it for its relapse block, which doubles up to its largest value.
template <class G> void leave_level_down(G *g, double now)
{
    const int cur = g->level;
    if (!valid_level(cur)) return;
    if (now - g->entered_at[cur] < g->params.relapse_window_s) {
        g->up_blocked_until[cur] = now + g->relapse_block_s[cur];
        g->relapse_block_s[cur] = std::min(2.0 * g->relapse_block_s[cur], g->params.relapse_block_max_s);
        ++g->relapses;
    }
    g->entered_at[cur] = kNever;
}

// An up step enters `level` now.
template <class G> void enter_level_up(G *g, double now, int level)
{
    if (valid_level(level)) g->entered_at[level] = now;
}

// A level held for the relapse reset time after its up entry gets its first relapse block back.
template <class G> void relapse_reset(G *g, double now)
{
    if (valid_level(g->level) && now - g->entered_at[g->level] >= g->params.relapse_reset_s) {
        g->relapse_block_s[g->level] = g->params.relapse_block_s;
        g->entered_at[g->level] = kNever;
    }
}

// The judged step was a down step that removed less than the `nolower_share` of its predicted
// reduction, measured by the `load` of the window that judges it.
template <class G> bool down_fell_short(const G *g, double load)
{
    const double before = g->judge_load_before, expect = g->judge_predicted;
    return g->judge_down && before - expect > 0 && (before - expect) * g->params.nolower_share > before - load;
}

// Blocks down steps after a judgment that they do not lower the load: the first block again when
// the last such judgment is longer ago than the reset time, else the current one; it doubles for
// the next time, up to its largest value.
template <class G> void block_down_steps(G *g, double now)
{
    const auto &p = g->params;
    const double block = now - g->last_nolower_at > p.nolower_reset_s ? p.nolower_block_s : g->nolower_block_s;
    g->down_blocked_until = now + block;
    g->nolower_block_s = std::min(2.0 * block, p.nolower_block_max_s);
    g->last_nolower_at = now;
}

// Learns the pixel share from the judged step: the share that would have predicted the `load` seen
// after it, held within 0.1..0.95, moves the learned share by the learning rate. Steps taken at a
// negligible load or that did not change the level teach nothing.
template <class G> void learn_share(G *g, double load)
{
    const double before = g->judge_load_before;
    if (!(before > 0.05) || g->judge_from == g->judge_to) return;
    const double from = g->judge_from, to = g->judge_to;
    const double r = std::clamp((load / before - 1.0) / (to * to / (from * from) - 1.0), 0.1, 0.95);
    g->scaled_share += (r - g->scaled_share) * g->params.share_rate;
}

// Up steps into `level` are allowed now (levels above the tables never are blocked).
template <class G> bool up_allowed(const G *g, int level, double now)
{
    return !valid_level(level) || now >= g->up_blocked_until[level];
}

template <class G> double up_blocked_s(const G *g, int level, double now)
{
    if (!g || !valid_level(level)) return 0.0;
    return std::max(0.0, g->up_blocked_until[level] - now);
}

template <class G> double predict(const G *g, double load, int from, int to)
{
    return g ? scaled_load(g->scaled_share, load, from, to) : load;
}

// `discard` below is the governor's own drop of the open window (what it resets with it differs).

// No decisions before now + seconds (a negative duration counts as none); the open window is
// dropped.
template <class G> void hold(G *g, double now, double seconds, void (*discard)(G *))
{
    g->hold_until = std::max(g->hold_until, now + std::max(seconds, 0.0));
    discard(g);
}

// A frame interval long enough to be a gap (a pause, a stall of the host): a hold of the gap time.
template <class G> void hold_for_gap(G *g, double now, void (*discard)(G *))
{
    hold(g, now, g->params.gap_hold_s, discard);
    set_reason(g, now, "gap");
}

// Forces `level` held within floor..ceiling, or releases a forced level when `level` is 0 or less;
// the reason keeps the time of the last one and the open window is dropped. Answers the level in
// force.
template <class G> int force(G *g, int level, void (*discard)(G *))
{
    if (level <= 0) {
        g->forced = 0;
        set_reason(g, g->last_reason_at, "force released");
    } else {
        g->level = g->forced = std::clamp(level, g->floor, g->ceiling);
        set_reason(g, g->last_reason_at, "forced");
    }
    discard(g);
    return g->level;
}

// Whether sample `s` counts, `open` being what the open window holds (frames or samples): not
// while a level is forced, without a sample or with a period not above 0; a skipped frame drops the
// open window, and a frame within a hold drops a window that holds anything.
template <class G, class S> bool sample_counts(G *g, double now, const S *s, int open, void (*discard)(G *))
{
    if (g->forced || !s || !(s->period > 0)) return false;
    if (s->skip) {
        discard(g);
        return false;
    }
    if (now < g->hold_until) {
        if (open > 0) discard(g);
        return false;
    }
    return true;
}

} // namespace levelgov

#endif
