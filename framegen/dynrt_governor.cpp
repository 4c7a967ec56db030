// The render-thread cost governor (see dynrt_governor.h).
//
// A closed window first ends the judgment of the last step (the second window after it), which
// may strike the step, undo two struck steps or learn the pixel share; then it steps down when
// over budget (possibly several levels by the fast descent) or builds headroom towards an up step.

#include "framegen/dynrt_governor.h"

#include "framegen/dynres_governor.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double kNever = -1e9;

void set_reason(DynrtGovernor *g, double now, const char *reason)
{
    g->last_reason = reason;
    g->last_reason_at = now;
}

void zero_window(DynrtGovernor *g)
{
    g->win_periods = g->win_intervals = g->win_cost = g->win_backpressure = g->win_gen_cost = 0;
    g->win_samples = g->win_frames = 0;
}

void discard_window(DynrtGovernor *g)
{
    if (g->win_samples > 0) ++g->held_windows;
    zero_window(g);
    g->over_count = 0;
    g->headroom_s = 0;
    g->judge_pending = 0;
}

bool valid_level(int level) { return level >= 0 && level < DYNRT_LEVELS; }

// The first level from level - 1 down to floor + 1 whose load predicted from the area alone is at
// or below the descent load; else the floor.
int descent_level(const DynrtGovernor *g, double load, int level)
{
    for (int d = level - 1; d > g->floor; --d)
        if (g->params.descent_load >= double(d) * d * load / (double(level) * level)) return d;
    return std::min(g->floor, level);
}

void rt_step(DynrtGovernor *g, double now, int next, int down, double load, double bp_share, const char *reason)
{
    const int cur = g->level;
    g->judge_pending = 1;
    g->judge_from = cur;
    g->judge_to = next;
    g->judge_windows = 0;
    g->judge_down = down;
    g->judge_load_before = load;
    g->judge_bp_before = bp_share;
    g->judge_predicted = dynres_scaled_load(g->scaled_share, load, cur, next);
    if (down) {
        if (valid_level(cur)) {
            if (now - g->entered_at[cur] < g->params.relapse_window_s) {
                g->up_blocked_until[cur] = now + g->relapse_block_s[cur];
                g->relapse_block_s[cur] = std::min(2.0 * g->relapse_block_s[cur], g->params.relapse_block_max_s);
                ++g->relapses;
            }
            g->entered_at[cur] = kNever;
        }
        g->last_down_at = now;
        ++g->downs;
    } else {
        if (valid_level(next)) g->entered_at[next] = now;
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
    const double before = g->judge_load_before, expect = g->judge_predicted, load = g->load;
    const bool backed_up_then_cleared = g->judge_bp_before >= p.bp_over_share && g->bp_share < p.bp_idle_share;
    if (g->judge_down && before - expect > 0 && (before - expect) * p.nolower_share > before - load &&
        !backed_up_then_cleared) {
        g->descent_armed = 0;
        if (!g->strike) {
            g->strike = 1;
            g->strike_level = g->judge_from;
            g->strike_at = now;
            set_reason(g, now, "down step removed less than predicted (one strike)");
            descent = false;
            return 0;
        }
        g->strike = 0;
        const double block = now - g->last_nolower_at > p.nolower_reset_s ? p.nolower_block_s : g->nolower_block_s;
        g->down_blocked_until = now + block;
        g->nolower_block_s = std::min(2.0 * block, p.nolower_block_max_s);
        g->last_nolower_at = now;
        const int target = std::clamp(std::max(g->strike_level, g->judge_from), g->floor, g->ceiling);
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
    if (before > 0.05 && g->judge_from != g->judge_to) {
        const double from = g->judge_from, to = g->judge_to;
        const double r = std::clamp((load / before - 1.0) / (to * to / (from * from) - 1.0), 0.1, 0.95);
        g->scaled_share += (r - g->scaled_share) * p.share_rate;
    }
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
        if (g->descent_deadline == 0) g->descent_deadline = now + p.descent_s;
        else if (now > g->descent_deadline) g->descent_armed = 0;
    }
    bool descent = g->descent_armed != 0;

    g->guest_bound = 0;
    if (g->bp_share < p.bp_idle_share && mean_interval > mean_period * p.guest_slow_factor) {
        g->guest_bound = per_frame < mean_interval * p.guest_bound_cost;
        if (g->guest_bound) ++g->guest_bound_windows;
    }

    bool waiting = false;
    if (g->judge_pending) {
        if (++g->judge_windows < 2) waiting = true;
        else if (judge(g, now, descent)) return g->level;
    }
    if (!waiting) {
        if (g->strike && now - g->strike_at > p.strike_expiry_s) g->strike = 0;
    }
    if (valid_level(g->level) && now - g->entered_at[g->level] >= p.relapse_reset_s) {
        g->relapse_block_s[g->level] = p.relapse_block_s;
        g->entered_at[g->level] = kNever;
    }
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
        if (now < g->down_blocked_until) return g->level;
        const bool beyond = g->load >= p.over_interval_load;
        const char *reason;
        if (queue_full) reason = "queue full (render thread behind)";
        else if (beyond) reason = "render cost over the interval";
        else if (g->over_count < p.over_windows) return g->level;
        else reason = "render cost over budget";
        int target = g->level - 1;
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
    if (g->descent_used) g->descent_armed = g->descent_used = 0;
    if (g->guest_bound) set_reason(g, now, "guest-bound (no step)");
    if (g->level >= g->ceiling) {
        g->headroom_s = 0;
        return g->level;
    }
    if (g->bp_share < p.bp_idle_share &&
        dynres_scaled_load(g->scaled_share, g->load, g->level, g->level + 1) <= p.up_load)
        g->headroom_s += periods;
    else
        g->headroom_s = 0;
    const int next = g->level + 1;
    const double blocked = valid_level(next) ? g->up_blocked_until[next] : 0.0;
    if (g->headroom_s >= p.up_headroom_s - 1e-9 && now - g->last_step_at >= p.up_after_step_s && now >= blocked) {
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
    *p = DynrtParams{0.25, 0.15,  2,     1.0,   0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                     300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtGovernor *g, const DynrtParams *p, int floor, int ceiling, int level)
{
    if (!g) return;
    std::memset(g, 0, sizeof *g);
    if (p) g->params = *p;
    else dynrt_default_params(&g->params);
    g->ceiling = ceiling < 2 ? 1 : std::min(ceiling, 32);
    g->floor = std::min(floor < 2 ? 1 : floor, g->ceiling);
    g->level = std::clamp(level, g->floor, g->ceiling);
    g->scaled_share = g->params.pixel_share;
    g->last_step_at = g->last_down_at = kNever;
    for (int i = 0; i < DYNRT_LEVELS; ++i) {
        g->entered_at[i] = kNever;
        g->relapse_block_s[i] = g->params.relapse_block_s;
    }
    g->nolower_block_s = g->params.nolower_block_s;
    g->last_nolower_at = kNever;
    g->descent_armed = g->params.descent_s > 0;
    g->last_reason = "start";
}

int dynrt_sample(DynrtGovernor *g, double now, const DynrtSample *s)
{
    if (!g) return 0;
    if (g->forced || !s || !(s->period > 0)) return g->level;
    if (s->skip) {
        discard_window(g);
        return g->level;
    }
    if (now < g->hold_until) {
        if (g->win_samples > 0) discard_window(g);
        return g->level;
    }
    const DynrtParams &p = g->params;
    if (s->interval - std::max(s->backpressure, 0.0) > p.gap_factor * s->period) {
        g->hold_until = std::max(g->hold_until, now + std::max(p.gap_hold_s, 0.0));
        discard_window(g);
        set_reason(g, now, "gap");
        return g->level;
    }
    g->win_periods += s->period;
    g->win_intervals += s->interval;
    ++g->win_samples;
    if (s->frames > 0 && s->cost >= 0) {
        g->win_frames += s->frames;
        g->win_cost += s->cost;
        g->win_gen_cost += std::min(s->cost, std::max(s->gen_cost, 0.0));
    }
    if (s->backpressure > 0) g->win_backpressure += s->backpressure;
    if (g->win_periods >= p.window_s - 1e-9) return rt_close_window(g, now);
    return g->level;
}

void dynrt_hold(DynrtGovernor *g, double now, double seconds)
{
    if (!g) return;
    g->hold_until = std::max(g->hold_until, now + std::max(seconds, 0.0));
    discard_window(g);
}

int dynrt_force(DynrtGovernor *g, int level)
{
    if (!g) return 0;
    if (level <= 0) {
        g->forced = 0;
        set_reason(g, g->last_reason_at, "force released");
    } else {
        g->level = g->forced = std::clamp(level, g->floor, g->ceiling);
        set_reason(g, g->last_reason_at, "forced");
    }
    discard_window(g);
    return g->level;
}

void dynrt_arm_descent(DynrtGovernor *g)
{
    if (!g || g->params.descent_s <= 0) return;
    g->descent_armed = 1;
    g->descent_deadline = 0;
}

int dynrt_descent_target(const DynrtGovernor *g, double load, int level)
{
    return g ? descent_level(g, load, level) : level;
}

double dynrt_predict(const DynrtGovernor *g, double load, int from, int to)
{
    return g ? dynres_scaled_load(g->scaled_share, load, from, to) : load;
}

double dynrt_up_blocked_s(const DynrtGovernor *g, int level, double now)
{
    if (!g || !valid_level(level)) return 0.0;
    return std::max(0.0, g->up_blocked_until[level] - now);
}

} // extern "C"
