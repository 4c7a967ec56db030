// The dynamic-resolution governor (see dynres_governor.h).
//
// Every closed window may do one thing: end the judgment of the last step (learning the pixel
// share or recognising a step that did not help), perform a waiting undo, step down, or build
// headroom towards an up step. The up step itself waits for a frame with at least the estimated
// step time to spare, so that the step's own cost does not make that frame late. The rules it
// shares with the render-thread cost governor live in level_governor.h.

#include "framegen/dynres_governor.h"

#include "framegen/level_governor.h"

#include <algorithm>

namespace {

using levelgov::set_reason;

// After a step, and whenever the open window is dropped: no headroom, no armed up step, and the
// busy test starts again without a previous window.
void clear_headroom(DynresGovernor *g)
{
    g->prev_load = -1;
    g->headroom_s = 0;
    g->up_armed = 0;
}

void discard_window(DynresGovernor *g)
{
    if (g->win_frames > 0) ++g->held_windows;
    g->win_periods = g->win_busy = g->win_intervals = 0;
    g->win_frames = g->win_late = 0;
    clear_headroom(g);
    g->judge_pending = 0;
}

double predicted(const DynresGovernor *g, double load, int to)
{
    return levelgov::scaled_load(g->scaled_share, load, g->level, to);
}

void step_up(DynresGovernor *g, double now, double load, int level)
{
    levelgov::start_judgment(g, level, 0, load);
    g->level = level;
    levelgov::enter_level_up(g, now, level);
    g->last_step_at = now;
    g->last_step_up = 1;
    clear_headroom(g);
    ++g->ups;
    set_reason(g, now, "headroom");
}

int step_down(DynresGovernor *g, double now, double load, const char *reason)
{
    int target = g->floor;
    for (int d = g->level - 1; d >= g->floor; --d)
        if (predicted(g, load, d) <= g->params.down_target_load) {
            target = d;
            break;
        }
    levelgov::leave_level_down(g, now);
    levelgov::start_judgment(g, target, 1, load);
    g->level = target;
    g->last_down_at = g->last_step_at = now;
    g->last_step_up = 0;
    clear_headroom(g);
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
    if (levelgov::down_fell_short(g, load)) {
        levelgov::block_down_steps(g, now);
        g->undo_level = g->judge_from;
        g->undo_at = now + g->params.undo_delay_s;
        set_reason(g, now, "down step did not lower the load (not resolution-bound)");
    } else {
        levelgov::learn_share(g, load);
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
            clear_headroom(g);
            set_reason(g, now, "undo");
            return target;
        }
    }

    levelgov::relapse_reset(g, now);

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
    else if (predicted(g, g->load, g->level + 1) <= p.up_load) g->headroom_s += periods;
    else g->headroom_s = 0;
    const double since = now - g->last_step_at;
    const double wait = g->last_step_up ? p.up_after_up_s : p.up_after_down_s;
    g->up_armed = g->headroom_s >= p.up_headroom_s - 1e-9 && since >= wait &&
                  levelgov::up_allowed(g, g->level + 1, now);
    return g->level;
}

} // namespace

extern "C" {

void dynres_default_params(DynresParams *p)
{
    if (!p) return;
    *p = DynresParams{};
    levelgov::common_defaults(*p);
    p->window_s = 0.5;
    p->late_factor = 1.1;
    p->busy_load = 0.9;
    p->busy_late = 2;
    p->busy2_load = 0.92;
    p->down_target_load = 0.8;
    p->down_interval_s = 2.0;
    p->down_urgent_late = 6;
    p->undo_delay_s = 1.0;
    p->nolower_block_s = 30.0;
    p->nolower_block_max_s = 480.0;
    p->up_load = 0.75;
    p->up_after_up_s = 3.0;
    p->up_after_down_s = 5.0;
    p->pixel_share = 0.6;
    p->step_cost_s = 0.004;
}

void dynres_init(DynresGovernor *g, const DynresParams *p, int floor, int ceiling, int level)
{
    if (!g) return;
    levelgov::init(g, p, dynres_default_params, floor, ceiling, level);
    g->prev_load = -1;
    g->step_cost_s = g->params.step_cost_s;
}

int dynres_sample(DynresGovernor *g, double now, const DynresSample *s)
{
    if (!g) return 0;
    if (!levelgov::sample_counts(g, now, s, g->win_frames, discard_window)) return g->level;
    const DynresParams &p = g->params;
    if (s->interval > p.gap_factor * s->period) {
        levelgov::hold_for_gap(g, now, discard_window);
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
    if (g) levelgov::hold(g, now, seconds, discard_window);
}

int dynres_force(DynresGovernor *g, int level)
{
    if (!g) return 0;
    if (level > 0) g->undo_level = 0; // a forced level ends a waiting undo
    return levelgov::force(g, level, discard_window);
}

void dynres_note_step_cost(DynresGovernor *g, double seconds)
{
    if (!g || seconds <= 0) return;
    g->step_cost_s += (seconds - g->step_cost_s) * 0.3;
}

double dynres_predict(const DynresGovernor *g, double load, int from, int to)
{
    return levelgov::predict(g, load, from, to);
}

double dynres_up_blocked_s(const DynresGovernor *g, int level, double now)
{
    return levelgov::up_blocked_s(g, level, now);
}

} // extern "C"
