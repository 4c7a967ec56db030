// The dynamic-resolution governor (see dynres_governor.h).
//
// Every closed window may do one thing: end the judgment of the last step (learning the pixel
// share or recognising a step that did not help), perform a waiting undo, step down, or build
// headroom towards an up step. The up step itself waits for a frame with at least the estimated
// step time to spare, so that the step's own cost does not make that frame late.

#include "framegen/dynres_governor.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double kNever = -1e9;

void set_reason(DynresGovernor *g, double now, const char *reason)
{
    g->last_reason = reason;
    g->last_reason_at = now;
}

void discard_window(DynresGovernor *g)
{
    if (g->win_frames > 0) ++g->held_windows;
    g->win_periods = g->win_busy = g->win_intervals = 0;
    g->win_frames = g->win_late = 0;
    g->prev_load = -1;
    g->headroom_s = 0;
    g->up_armed = 0;
    g->judge_pending = 0;
}

double predicted(double share, double load, int from, int to) { return dynres_scaled_load(share, load, from, to); }

void start_judgment(DynresGovernor *g, int to, int down, double load)
{
    g->judge_pending = 1;
    g->judge_from = g->level;
    g->judge_to = to;
    g->judge_windows = 0;
    g->judge_down = down;
    g->judge_load_before = load;
    g->judge_predicted = predicted(g->scaled_share, load, g->level, to);
}

void step_up(DynresGovernor *g, double now, double load, int level)
{
    start_judgment(g, level, 0, load);
    g->level = level;
    if (level >= 0 && level < DYNRES_LEVELS) g->entered_at[level] = now;
    g->last_step_at = now;
    g->last_step_up = 1;
    g->headroom_s = 0;
    g->up_armed = 0;
    g->prev_load = -1;
    ++g->ups;
    set_reason(g, now, "headroom");
}

int step_down(DynresGovernor *g, double now, double load, const char *reason)
{
    int target = g->floor;
    for (int d = g->level - 1; d >= g->floor; --d)
        if (predicted(g->scaled_share, load, g->level, d) <= g->params.down_target_load) {
            target = d;
            break;
        }
    const int cur = g->level;
    if (cur >= 0 && cur < DYNRES_LEVELS) {
        if (now - g->entered_at[cur] < g->params.relapse_window_s) {
            g->up_blocked_until[cur] = now + g->relapse_block_s[cur];
            g->relapse_block_s[cur] = std::min(2.0 * g->relapse_block_s[cur], g->params.relapse_block_max_s);
            ++g->relapses;
        }
        g->entered_at[cur] = kNever;
    }
    start_judgment(g, target, 1, load);
    g->level = target;
    g->last_down_at = g->last_step_at = now;
    g->last_step_up = 0;
    g->headroom_s = 0;
    g->up_armed = 0;
    g->prev_load = -1;
    ++g->downs;
    set_reason(g, now, reason);
    return target;
}

// Ends a pending judgment with the load of the window just closed (from its second window on).
void judge(DynresGovernor *g, double now, double load)
{
    if (!g->judge_pending) return;
    if (++g->judge_windows < 2) return;
    g->judge_pending = 0;
    const DynresParams &p = g->params;
    const double before = g->judge_load_before, expect = g->judge_predicted;
    if (g->judge_down && before - expect > 0 && (before - expect) * p.nolower_share > before - load) {
        const double block = now - g->last_nolower_at > p.nolower_reset_s ? p.nolower_block_s : g->nolower_block_s;
        g->down_blocked_until = now + block;
        g->nolower_block_s = std::min(2.0 * block, p.nolower_block_max_s);
        g->last_nolower_at = now;
        g->undo_level = g->judge_from;
        g->undo_at = now + p.undo_delay_s;
        set_reason(g, now, "down step did not lower the load (not resolution-bound)");
    } else if (before > 0.05 && g->judge_from != g->judge_to) {
        const double from = g->judge_from, to = g->judge_to;
        const double r = std::clamp((load / before - 1.0) / (to * to / (from * from) - 1.0), 0.1, 0.95);
        g->scaled_share += (r - g->scaled_share) * p.share_rate;
    }
}

int close_window(DynresGovernor *g, double now)
{
    const DynresParams &p = g->params;
    const double periods = g->win_periods;
    g->load = g->win_busy / g->win_periods;
    g->late = g->win_late;
    g->vblank_hz = g->win_intervals > 0 ? g->win_frames / g->win_intervals : 0.0;
    g->window_closed = 1;
    ++g->windows;
    g->win_periods = g->win_busy = g->win_intervals = 0;
    g->win_frames = g->win_late = 0;

    judge(g, now, g->load);

    if (g->undo_level != 0 && now >= g->undo_at) {
        const int target = std::clamp(g->undo_level, g->floor, g->ceiling);
        g->undo_level = 0;
        if (target != g->level) {
            ++g->undos;
            g->level = target;
            g->last_step_at = now;
            g->last_step_up = 1;
            g->prev_load = -1;
            g->headroom_s = 0;
            g->up_armed = 0;
            set_reason(g, now, "undo");
            return target;
        }
    }

    if (g->level >= 0 && g->level < DYNRES_LEVELS && now - g->entered_at[g->level] >= p.relapse_reset_s) {
        g->relapse_block_s[g->level] = p.relapse_block_s;
        g->entered_at[g->level] = kNever;
    }

    const double previous = g->prev_load;
    g->prev_load = g->load;
    if (g->judge_pending || g->undo_level != 0) return g->level;

    const bool busy = (g->load >= p.busy_load && g->late >= p.busy_late) ||
                      (g->load > p.busy2_load && previous > p.busy2_load);
    if (busy) {
        g->headroom_s = 0;
        g->up_armed = 0;
        if (g->level > g->floor && now >= g->down_blocked_until &&
            (now - g->last_down_at >= p.down_interval_s || g->late >= p.down_urgent_late))
            step_down(g, now, g->load, g->late < p.busy_late ? "busy for two windows" : "busy with late frames");
        return g->level;
    }
    if (g->level >= g->ceiling) {
        g->headroom_s = 0;
        g->up_armed = 0;
        return g->level;
    }
    if (g->late > 0) g->headroom_s = 0;
    else if (predicted(g->scaled_share, g->load, g->level, g->level + 1) <= p.up_load) g->headroom_s += periods;
    else g->headroom_s = 0;
    const double since = now - g->last_step_at;
    const double wait = g->last_step_up ? p.up_after_up_s : p.up_after_down_s;
    const int next = g->level + 1;
    const double blocked = next < DYNRES_LEVELS ? g->up_blocked_until[next] : 0.0;
    g->up_armed = g->headroom_s >= p.up_headroom_s - 1e-9 && since >= wait && now >= blocked;
    return g->level;
}

} // namespace

extern "C" {

void dynres_default_params(DynresParams *p)
{
    if (!p) return;
    *p = DynresParams{0.5, 1.1, 4.0, 1.0, 0.9,  2,    0.92,  0.8,   2.0,  6,   0.3,  1.0, 30.0,
                      480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

void dynres_init(DynresGovernor *g, const DynresParams *p, int floor, int ceiling, int level)
{
    if (!g) return;
    std::memset(g, 0, sizeof *g);
    if (p) g->params = *p;
    else dynres_default_params(&g->params);
    g->ceiling = ceiling < 2 ? 1 : std::min(ceiling, 32);
    g->floor = std::min(floor < 2 ? 1 : floor, g->ceiling);
    g->level = std::clamp(level, g->floor, g->ceiling);
    g->scaled_share = g->params.pixel_share;
    g->prev_load = -1;
    g->last_step_at = g->last_down_at = kNever;
    for (int i = 0; i < DYNRES_LEVELS; ++i) {
        g->entered_at[i] = kNever;
        g->relapse_block_s[i] = g->params.relapse_block_s;
    }
    g->nolower_block_s = g->params.nolower_block_s;
    g->last_nolower_at = kNever;
    g->step_cost_s = g->params.step_cost_s;
    g->last_reason = "start";
}

int dynres_sample(DynresGovernor *g, double now, const DynresSample *s)
{
    if (!g) return 0;
    if (g->forced || !s || !(s->period > 0)) return g->level;
    if (s->skip) {
        discard_window(g);
        return g->level;
    }
    if (now < g->hold_until) {
        if (g->win_frames > 0) discard_window(g);
        return g->level;
    }
    const DynresParams &p = g->params;
    if (s->interval > p.gap_factor * s->period) {
        dynres_hold(g, now, p.gap_hold_s);
        set_reason(g, now, "gap");
        return g->level;
    }
    const double busy = std::max(s->busy, 0.0);
    if (g->up_armed && s->period - busy >= g->step_cost_s && g->level < g->ceiling) {
        step_up(g, now, g->load, g->level + 1);
        return g->level;
    }
    g->win_periods += s->period;
    g->win_busy += busy;
    g->win_intervals += s->interval;
    ++g->win_frames;
    if (s->interval > s->period * p.late_factor) ++g->win_late;
    if (g->win_periods >= p.window_s - 1e-9) return close_window(g, now);
    return g->level;
}

void dynres_hold(DynresGovernor *g, double now, double seconds)
{
    if (!g) return;
    g->hold_until = std::max(g->hold_until, now + std::max(seconds, 0.0));
    discard_window(g);
}

int dynres_force(DynresGovernor *g, int level)
{
    if (!g) return 0;
    if (level <= 0) {
        g->forced = 0;
        set_reason(g, g->last_reason_at, "force released");
    } else {
        g->level = g->forced = std::clamp(level, g->floor, g->ceiling);
        g->undo_level = 0;
        set_reason(g, g->last_reason_at, "forced");
    }
    discard_window(g);
    return g->level;
}

void dynres_note_step_cost(DynresGovernor *g, double seconds)
{
    if (!g || seconds <= 0) return;
    g->step_cost_s += (seconds - g->step_cost_s) * 0.3;
}

double dynres_predict(const DynresGovernor *g, double load, int from, int to)
{
    return g ? predicted(g->scaled_share, load, from, to) : load;
}

double dynres_scaled_load(double share, double load, int from, int to)
{
    if (from <= 0 || to <= 0) return load;
    const double ratio = double(to) * double(to) / (double(from) * double(from));
    return load * (ratio * share + (1.0 - share));
}

double dynres_up_blocked_s(const DynresGovernor *g, int level, double now)
{
    if (!g || level < 0 || level >= DYNRES_LEVELS) return 0.0;
    return std::max(0.0, g->up_blocked_until[level] - now);
}

} // extern "C"
