// The render-thread cost governor (see dynrt_governor.h).
//
// A closed window first ends the judgment of the last step (the second window after it), which
// may strike the step, undo two struck steps or learn the pixel share; then it steps down when
// over budget (possibly several levels by the fast descent) or builds headroom towards an up step.
// The rules it shares with the dynamic-resolution governor live in level_governor.h.

#include "framegen/dynrt_governor.h"

#include "framegen/level_governor.h"

#include <algorithm>

namespace {

using levelgov::set_reason;

// Clears the window's sums alone. The over-budget run and the headroom span several windows, so
// they must outlive a normal close.
void zero_window(DynrtGovernor *g)
{
    g->win_periods = g->win_intervals = g->win_cost = g->win_backpressure = g->win_gen_cost = 0;
    g->win_samples = g->win_frames = 0;
}

// Used when the run of samples is interrupted. A pending judgment goes too, because it needs
// uninterrupted windows after its step, but a strike and an armed descent stay.
void discard_window(DynrtGovernor *g)
{
    if (g->win_samples > 0) ++g->held_windows;
    zero_window(g);
    g->over_count = 0;
    g->headroom_s = 0;
    g->judge_pending = 0;
}

// The first level from level - 1 down to floor + 1 whose load predicted from the area alone is at
// or below the descent load; else the floor.
int descent_level(const DynrtGovernor *g, double load, int level)
{
    // Treats the entire load as growing with the area and ignores the learned share. With load 1.5
    // at level 4 and a descent load of 0.78, level 3 predicts 9 * 1.5 / 16 = 0.84 and is passed
    // over, level 2 predicts 0.375 and is taken.
    for (int d = level - 1; d > g->floor; --d)
        if (g->params.descent_load >= double(d) * d * load / (double(level) * level)) return d;
    // The min keeps the answer from lying above the given level when that is already below the
    // floor.
    return std::min(g->floor, level);
}

// The shared bookkeeping runs before g->level changes, and leave_level_down is given no level, so
// keep the assignment after it.
void rt_step(DynrtGovernor *g, double now, int next, int down, double load, double bp_share, const char *reason)
{
    levelgov::start_judgment(g, next, down, load);
    g->judge_bp_before = bp_share;
    if (down) {
        levelgov::leave_level_down(g, now);
        g->last_down_at = now;
        ++g->downs;
    } else {
        levelgov::enter_level_up(g, now, next);
        ++g->ups;
    }
    g->level = next;
    g->last_step_at = now;
    g->over_count = 0;
    g->headroom_s = 0;
    set_reason(g, now, reason);
}

// The judgment of the last step with the load of the window just closed. Answers 1 when the
// window is done (two struck steps were undone), and clears `descent` when this window may not
// descend.
int judge(DynrtGovernor *g, double now, bool &descent)
{
    const DynrtParams &p = g->params;
    g->judge_pending = 0;
    // A down step that emptied a full queue did its job even if the measured load hardly fell, so
    // it earns no strike.
    const bool backed_up_then_cleared = g->judge_bp_before >= p.bp_over_share && g->bp_share < p.bp_idle_share;
    if (levelgov::down_fell_short(g, g->load) && !backed_up_then_cleared) {
        g->descent_armed = 0;
        if (!g->strike) {
            g->strike = 1;
            g->strike_level = g->judge_from;
            g->strike_at = now;
            set_reason(g, now, "down step removed less than predicted (one strike)");
            // The caller copied descent_armed before this call, so clearing the field alone would
            // still let this window descend.
            descent = false;
            return 0;
        }
        g->strike = 0;
        levelgov::block_down_steps(g, now);
        // The higher of the two starting levels takes back both steps: 6 to 5 struck, then 5 to 4
        // struck, returns to 6.
        const int target = std::clamp(std::max(g->strike_level, g->judge_from), g->floor, g->ceiling);
        // An undo bypasses rt_step, so it starts no judgment and does not count as an up step. It
        // still restarts the wait before the next up step.
        if (target != g->level) {
            ++g->undos;
            g->level = target;
            g->last_step_at = now;
        }
        g->over_count = 0;
        g->headroom_s = 0;
        set_reason(g, now, "two down steps did not lower the cost: undone, down steps blocked");
        return 1;
    }
    if (g->judge_down) g->strike = 0;
    levelgov::learn_share(g, g->load);
    return 0;
}

int rt_close_window(DynrtGovernor *g, double now)
{
    const DynrtParams &p = g->params;
    const double periods = g->win_periods, intervals = g->win_intervals, cost = g->win_cost;
    const double bp = g->win_backpressure, gen = g->win_gen_cost;
    const int samples = g->win_samples, frames = g->win_frames;
    zero_window(g);
    ++g->windows;

    // With the default share of 0.5, a window of 15 samples needs 8 frames, since 7.5 > 7 is thin.
    // A thin window leaves the previous load in place and drops a pending judgment; the check also
    // keeps the division by frames below from meeting zero.
    if (frames < 1 || p.min_frames_share * samples > frames) {
        ++g->thin_windows;
        g->over_count = 0;
        g->headroom_s = 0;
        g->judge_pending = 0;
        return g->level;
    }
    const double mean_period = periods / samples, mean_interval = intervals / samples;
    const double per_frame = cost / frames;
    g->load = per_frame / mean_period;
    g->real_load = (cost - gen) / frames / mean_period;
    g->bp_share = intervals > 0 ? bp / intervals : 0.0;
    g->guest_hz = intervals > 0 ? samples / intervals : 0.0;
    g->window_closed = 1;

    if (g->descent_armed) {
        // A deadline of 0 means the time limit has not started. It starts at the first window that
        // gets past the thin check, not at arming.
        if (g->descent_deadline == 0) g->descent_deadline = now + p.descent_s;
        else if (now > g->descent_deadline) g->descent_armed = 0;
    }
    bool descent = g->descent_armed != 0;

    g->guest_bound = 0;
    // The guest itself runs slow while the queue is idle. With a period of 16 ms, an interval of
    // 20 ms and a cost of 17 ms, the load is 1.06, yet 17 < 18 marks the window guest-bound and
    // prevents a down step.
    if (g->bp_share < p.bp_idle_share && mean_interval > mean_period * p.guest_slow_factor) {
        g->guest_bound = per_frame < mean_interval * p.guest_bound_cost;
        if (g->guest_bound) ++g->guest_bound_windows;
    }

    bool waiting = false;
    if (g->judge_pending) {
        if (++g->judge_windows < 2) waiting = true;
        else if (judge(g, now, descent)) return g->level;
    }
    // Expiry is tested after the judgment and not while one is waiting, so a strike cannot lapse
    // before the step that follows it has been judged.
    if (!waiting) {
        if (g->strike && now - g->strike_at > p.strike_expiry_s) g->strike = 0;
    }
    levelgov::relapse_reset(g, now);
    if (waiting) return g->level;

    const bool queue_full = g->bp_share >= p.bp_over_share;
    g->over = !g->guest_bound && (queue_full || g->load >= 1.0 - p.cost_margin);
    if (g->over) {
        ++g->over_count;
        g->headroom_s = 0;
        if (g->level <= g->floor) {
            set_reason(g, now, "over budget at the floor");
            return g->level;
        }
        // over_count keeps growing during the block, so a run that outlasts it can step down in
        // the first window afterwards.
        if (now < g->down_blocked_until) return g->level;
        const bool beyond = g->load >= p.over_interval_load;
        const char *reason;
        // A full queue or a load of at least over_interval_load steps at once. A milder excess,
        // such as 0.9 by default, needs two windows in a row.
        if (queue_full) reason = "queue full (render thread behind)";
        else if (beyond) reason = "render cost over the interval";
        else if (g->over_count < p.over_windows) return g->level;
        else reason = "render cost over budget";
        int target = g->level - 1;
        // A full queue alone does not permit a jump of several levels in its first window; it then
        // steps down by one.
        if (descent && (beyond || g->over_count >= p.over_windows)) {
            const int d = descent_level(g, g->load, g->level);
            if (d < target) {
                target = d;
                reason = "fast descent (predicted from area)";
                ++g->fast_downs;
            }
            g->descent_used = 1;
        }
        rt_step(g, now, target, 1, g->load, g->bp_share, reason);
        return g->level;
    }

    g->over_count = 0;
    // The first window within budget after a descent was used ends it, so later down steps go one
    // level at a time until it is armed again.
    if (g->descent_used) g->descent_armed = g->descent_used = 0;
    if (g->guest_bound) set_reason(g, now, "guest-bound (no step)");
    if (g->level >= g->ceiling) {
        g->headroom_s = 0;
        return g->level;
    }
    if (g->bp_share < p.bp_idle_share &&
        levelgov::scaled_load(g->scaled_share, g->load, g->level, g->level + 1) <= p.up_load)
        g->headroom_s += periods;
    else
        g->headroom_s = 0;
    const int next = g->level + 1;
    // The small tolerance absorbs rounding in the summed periods.
    if (g->headroom_s >= p.up_headroom_s - 1e-9 && now - g->last_step_at >= p.up_after_step_s &&
        levelgov::up_allowed(g, next, now)) {
        g->descent_armed = 0;
        rt_step(g, now, next, 0, g->load, g->bp_share, "headroom");
    }
    return g->level;
}

} // namespace

extern "C" {

void dynrt_default_params(DynrtParams *p)
{
    if (!p) return;
    *p = DynrtParams{};
    levelgov::common_defaults(*p);
    p->window_s = 0.25;
    p->cost_margin = 0.15;
    p->over_windows = 2;
    p->over_interval_load = 1.0;
    p->bp_over_share = 0.05;
    p->bp_idle_share = 0.01;
    p->guest_slow_factor = 1.03;
    p->guest_bound_cost = 0.9;
    // An up step is predicted to land at 0.7 or less, while over budget begins at 1 - 0.15 = 0.85.
    // The gap keeps an up step from being reversed at once.
    p->up_load = 0.7;
    p->up_after_step_s = 2.0;
    p->nolower_block_s = 20.0;
    p->nolower_block_max_s = 320.0;
    p->strike_expiry_s = 2.0;
    p->pixel_share = 0.8;
    p->min_frames_share = 0.5;
    p->descent_s = 6.0;
    p->descent_load = 0.78;
}

void dynrt_init(DynrtGovernor *g, const DynrtParams *p, int floor, int ceiling, int level)
{
    if (!g) return;
    levelgov::init(g, p, dynrt_default_params, floor, ceiling, level);
    // A descent_s of 0 or less turns the fast descent off, here and in dynrt_arm_descent.
    g->descent_armed = g->params.descent_s > 0;
}

int dynrt_sample(DynrtGovernor *g, double now, const DynrtSample *s)
{
    if (!g) return 0;
    if (!levelgov::sample_counts(g, now, s, g->win_samples, discard_window)) return g->level;
    const DynrtParams &p = g->params;
    // Time spent waiting for the ring is the render thread's, not a pause of the host.
    if (s->interval - std::max(s->backpressure, 0.0) > p.gap_factor * s->period) {
        levelgov::hold_for_gap(g, now, discard_window);
        return g->level;
    }
    g->win_periods += s->period;
    g->win_intervals += s->interval;
    ++g->win_samples;
    // A sample without a usable cost still adds its time and count, which is how a window can turn
    // out thin.
    if (s->frames > 0 && s->cost >= 0) {
        g->win_frames += s->frames;
        g->win_cost += s->cost;
        // Held within 0..cost, so real_load cannot become negative.
        g->win_gen_cost += std::min(s->cost, std::max(s->gen_cost, 0.0));
    }
    if (s->backpressure > 0) g->win_backpressure += s->backpressure;
    if (g->win_periods >= p.window_s - 1e-9) return rt_close_window(g, now);
    return g->level;
}

void dynrt_hold(DynrtGovernor *g, double now, double seconds)
{
    if (g) levelgov::hold(g, now, seconds, discard_window);
}

int dynrt_force(DynrtGovernor *g, int level)
{
    return g ? levelgov::force(g, level, discard_window) : 0;
}

void dynrt_arm_descent(DynrtGovernor *g)
{
    if (!g || g->params.descent_s <= 0) return;
    g->descent_armed = 1;
    g->descent_deadline = 0;
}

// Changes no state; without a governor it answers the given level.
int dynrt_descent_target(const DynrtGovernor *g, double load, int level)
{
    return g ? descent_level(g, load, level) : level;
}

double dynrt_predict(const DynrtGovernor *g, double load, int from, int to)
{
    return levelgov::predict(g, load, from, to);
}

double dynrt_up_blocked_s(const DynrtGovernor *g, int level, double now)
{
    return levelgov::up_blocked_s(g, level, now);
}

} // extern "C"
