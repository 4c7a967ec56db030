// Frame-generation planning and protection (see fg_plan.h).
//
// The numbers here are tuned against a 60 Hz guest on 120-240 Hz displays: 0.985 lets a refresh
// rate a little under an exact multiple still count its slots, the estimate's 0.8/0.2 average
// follows a changed scene within a few frames, and the ceiling recovers one frame per 2 s so a
// scene that overloaded the render thread is retried slowly.

#include "framegen/fg_plan.h"

#include <algorithm>
#include <cmath>

namespace {

// At T = 1/60 s, 144 Hz gives 2.4 refreshes per frame: 2 / 2.4 = 0.83 is too low, so the answer is
// 3. At 121 Hz, 2 / 2.017 = 0.99 passes and the answer is 2.
int slots_for(double T, double R)
{
    const double per_frame = T * R; // host refreshes per guest frame
    for (int k = 1; k <= 63; ++k)
        if (double(k) / per_frame >= 0.985) return k;
    return 64;
}

} // namespace

int fg_slots(double T, double R)
{
    if (!(T > 0.0) || !(R > 0.0)) return 0;
    return slots_for(T, R);
}

double fg_plan_hz(double T, double R)
{
    if (!(T > 0.0) || !(R > 0.0)) return R;
    // The result can exceed the refresh rate: 3 slots at T = 1/60 s make 180 Hz on a 144 Hz
    // display.
    return double(slots_for(T, R)) / T;
}

// One slot belongs to the real frame; the others are cut to what the remaining budget pays for.
// With T = 1/60 s, H = 240, share 0.5, a real cost of 3 ms and 2 ms per generated frame, 5.33 ms
// remain, so 2 of the 3 free slots are filled.
int fg_plan(double T, double H, double c_real, double c_gen, double share, int max_frames)
{
    if (!(H > 0.0) || !(T > 0.0) || max_frames <= 0) return 0;
    int g = int(std::floor(H * T + 0.5));
    if (g < 2) return 0;
    g = std::min(g - 1, max_frames);
    const double budget = T * share;
    const double left = budget - std::max(c_real, 0.0);
    if (!(left > 0.0)) return 0;
    // With no cost known, one frame is tried if a third of the budget is left. fg_cost_estimate
    // also returns 0 to start a probe.
    if (!(c_gen > 0.0)) return left >= budget / 3.0 ? 1 : 0;
    const double n = std::floor(left / c_gen);
    return int(std::clamp(n, 0.0, double(g)));
}

double fg_step_s(double T, double R, int n)
{
    if (R > 0.0) return 1.0 / R;
    if (T > 0.0 && n > 0) return T / double(n + 1);
    return std::max(T, 0.0);
}

uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step)
{
    // Less than half a step late keeps the old grid; otherwise the grid restarts from now. With
    // step 100 and due 1000, now = 1030 gives 1100 and now = 1060 gives 1160.
    if (due >= 1 && due <= now && now - due < step / 2) return due + step;
    return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t period)
{
    if (period == 0) return 0.0;
    const double x = (double(elapsed) + double(step)) / double(period);
    // The phase one step ahead; 0 means that step would already reach the next frame. With step 8
    // and period 16, elapsed 0 gives 0.5 and elapsed 8 gives 0.
    return x < 0.985 ? x : 0.0;
}

void fg_breaker_init(GenerationBreaker *b, double initial, double maximum, double window)
{
    *b = GenerationBreaker{};
    b->initial_backoff = initial;
    b->max_backoff = maximum;
    b->doubling_window = window;
    // Far in the past, so generation starts unblocked.
    b->open_until = -1e30;
    b->last_block_end = -1e30;
}

double fg_breaker_trip(GenerationBreaker *b, double now, const char *reason)
{
    ++b->trips;
    b->last_reason = reason;
    // A trip during a block is counted but does not lengthen the block.
    if (b->open_until > now) return b->open_until;
    // With initial 1 and window 5, a trip at 0 blocks until 1; another at 3 doubles the back-off
    // to 2 and blocks until 5.
    if (b->backoff > 0.0 && now - b->last_block_end <= b->doubling_window)
        b->backoff = std::min(b->backoff * 2.0, b->max_backoff);
    else
        b->backoff = b->initial_backoff;
    b->open_until = b->last_block_end = now + b->backoff;
    return b->backoff;
}

// Returns 1 when generation may run, not while it is blocked.
int fg_breaker_open(const GenerationBreaker *b, double now) { return now >= b->open_until ? 1 : 0; }

void fg_cost_init(GenerationCostEstimate *c, double initial_interval, double max_interval)
{
    *c = GenerationCostEstimate{};
    c->reprobe_interval = c->initial_interval = initial_interval;
    c->max_interval = max_interval;
    c->over_budget_since = -1.0;
}

// Takes the larger count, so repeated calls do not add up.
void fg_cost_cold(GenerationCostEstimate *c, int32_t count) { c->skip = std::max(c->skip, count); }

void fg_cost_add(GenerationCostEstimate *c, double sample, double budget)
{
    if (!(sample > 0.0)) return;
    if (c->skip > 0) {
        --c->skip;
        ++c->cold;
        return;
    }
    ++c->samples;
    // A probe's sample replaces the average outright. If it is still over budget, the wait before
    // the next probe doubles, up to the maximum.
    if (c->probing) {
        c->value = sample;
        c->probing = 0;
        if (budget > 0.0 && sample > budget)
            c->reprobe_interval = std::min(c->reprobe_interval * 2.0, c->max_interval);
        else
            c->reprobe_interval = c->initial_interval;
    } else if (c->value > 0.0) {
        // With a value of 2 ms, a 20 ms spike is cut to 8 and moves the average only to 3.2.
        if (c->spike_clamp && sample > 4.0 * c->value) sample = 4.0 * c->value;
        c->value = 0.8 * c->value + 0.2 * sample;
    } else {
        c->value = sample;
    }
    if (!(budget > 0.0) || budget >= c->value) c->over_budget_since = -1.0;
}

// Once the value has stayed over budget for reprobe_interval, a single call returns 0 to let a
// probe through. Later calls return the old value until fg_cost_add delivers the sample or the
// probe expires.
double fg_cost_estimate(GenerationCostEstimate *c, double now, double budget)
{
    if (!(c->value > 0.0)) return 0.0;
    if (c->probing) {
        if (now - c->probe_start < c->reprobe_interval) return c->value;
        // The probe's frame never reported: give it up and start the over-budget wait again.
        c->probing = 0;
        c->over_budget_since = now;
    }
    if (budget > 0.0 && c->value > budget) {
        if (c->over_budget_since < 0.0) {
            c->over_budget_since = now;
            return c->value;
        }
        if (now - c->over_budget_since >= c->reprobe_interval) {
            c->over_budget_since = now;
            c->probing = 1;
            c->probe_start = now;
            ++c->probes;
            return 0.0;
        }
        return c->value;
    }
    c->over_budget_since = -1.0;
    return c->value;
}

int fg_pace_note(FramePaceNote *note, double now, double step, double tolerance)
{
    if (!(step > 0.0)) return 0;
    if (!note->started) {
        note->started = 1;
        note->expected = now + step;
        return 0;
    }
    // Restarting from now means one late frame is reported once and does not make the following
    // ones late too.
    if (now > note->expected + tolerance) {
        note->expected = now + step;
        return 1;
    }
    note->expected = now < note->expected - step ? now + step : note->expected + step;
    return 0;
}

void fg_ceiling_init(GenerationCeiling *c, int32_t maximum, double recovery_interval)
{
    c->current = c->maximum = maximum;
    c->last_trip = -1e30;
    c->recovery_interval = recovery_interval;
}

void fg_ceiling_trip(GenerationCeiling *c, int32_t n, double now)
{
    if (n <= 0) return;
    // A trip at 1 or 2 frames leaves a ceiling of 1, so trips never stop generation entirely.
    const int32_t m = n <= 2 ? 2 : n;
    if (m <= c->current) c->current = m - 1;
    c->last_trip = now;
}

int32_t fg_ceiling_get(GenerationCeiling *c, double now)
{
    while (c->current < c->maximum) {
        if (c->last_trip <= -1e30) {
            c->last_trip = now; // never tripped: one step, then count intervals from now
        } else if (c->recovery_interval > 0.0 && now - c->last_trip >= c->recovery_interval) {
            // Advances by whole intervals, so one call can recover several steps. With interval 2,
            // a trip at 10 and now = 14.5, the ceiling rises by 2.
            c->last_trip += c->recovery_interval;
        } else {
            break;
        }
        ++c->current;
    }
    return c->current;
}
