// Wall-clock timing services (see frame_pacer.h).
//
// The pacer advances its deadline by whole periods from the previous deadline, never from the
// moment it woke, so the cadence does not drift; it sleeps in whole milliseconds while at least
// two remain and spins the rest, which keeps the wake-up within a few microseconds of the
// deadline at little processor cost. Sleeps are clock_nanosleep calls to an absolute
// CLOCK_MONOTONIC deadline, restarted after a signal, so a signal cannot shorten them.

#include "framegen/frame_pacer.h"

#include <SDL.h>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

uint64_t host_counter() { return SDL_GetPerformanceCounter(); }
uint64_t host_frequency() { return SDL_GetPerformanceFrequency(); }

// Clock used by the pacer, replaceable through frame_pacer_set_clock. psx_host_mono_ms does not go
// through it and reads the host directly.
FramePacerClock s_clock = {host_counter, host_frequency, psx_host_sleep_ms};

// Absolute-deadline sleep: robust against signals (EINTR restarts toward the same deadline).
void sleep_until_monotonic(uint64_t micros)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Both parts are below one second, so the sum carries at most one second into tv_sec and
    // tv_nsec stays in its valid range.
    const uint64_t ns = uint64_t(deadline.tv_nsec) + (micros % 1000000u) * 1000u;
    deadline.tv_sec += time_t(micros / 1000000u + ns / 1000000000u);
    deadline.tv_nsec = long(ns % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

double clamp01(double v)
{
    if (!(v > 0.0)) return 0.0; // also catches NaN
    return v > 1.0 ? 1.0 : v;
}

} // namespace

extern "C" {

// The pointers are copied, and each missing one falls back to the host function, so a null clock
// restores the defaults.
void frame_pacer_set_clock(const FramePacerClock *clock)
{
    s_clock.counter = clock && clock->counter ? clock->counter : host_counter;
    s_clock.frequency = clock && clock->frequency ? clock->frequency : host_frequency;
    s_clock.sleep_ms = clock && clock->sleep_ms ? clock->sleep_ms : psx_host_sleep_ms;
}

// Returns one millisecond less than the whole milliseconds left, as room for a sleep that
// overshoots. With 10.4 ms left it returns 9; with 1.9 ms it returns 0 and the caller spins.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t largest_span)
{
    if (now >= deadline || frequency == 0) return 0;
    uint64_t r = deadline - now;
    if (r > largest_span) r = largest_span;
    const uint64_t m = r * 1000u / frequency;
    return m < 2 ? 0 : uint32_t(m - 1);
}

// next_deadline 0 means not started: the first call only sets a deadline and returns at once.
void frame_pacer_wait(FramePacer *pacer, double period_ms)
{
    if (!pacer) return;
    const uint64_t f = s_clock.frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(f));
    uint64_t now = s_clock.counter();
    if (pacer->next_deadline == 0) {
        pacer->next_deadline = now + period;
        return;
    }
    const uint64_t deadline = pacer->next_deadline;
    // At a 16.67 ms period this is 200 ms behind.
    if (now >= deadline + 12 * period) { // far behind: start over rather than race to catch up
        pacer->next_deadline = now + period;
        return;
    }
    if (now >= deadline) { // a little late: the following frames run back to back
        pacer->next_deadline = deadline + period;
        return;
    }
    now = s_clock.counter();
    // The clock is read again after each sleep because a sleep can run long; the loop ends once
    // too little time is left to sleep.
    while (now < deadline && f != 0) {
        const uint32_t ms = frame_pacing_sleep_ms(now, deadline, f, period);
        if (ms == 0) break;
        s_clock.sleep_ms(ms);
        now = s_clock.counter();
    }
    while (s_clock.counter() < deadline) {
    }
    pacer->next_deadline = deadline + period;
}

void psx_host_sleep_ms(uint32_t ms)
{
    if (ms == 0) return;
    // Keeps ms * 1000 within 32 bits: the largest product is 1,000,000,000.
    if (ms > 1000000u) ms = 1000000u;
    psx_host_sleep_micros(ms * 1000u);
}

void psx_host_sleep_micros(uint32_t us)
{
    if (us == 0) return;
    sleep_until_monotonic(us);
}

uint64_t psx_host_mono_ms(void)
{
    const uint64_t f = SDL_GetPerformanceFrequency();
    if (f == 0) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
    }
    // Widened to 128 bits because c * 1000 would overflow 64 bits after about 213 days on a 1 GHz
    // counter.
    const unsigned __int128 c = SDL_GetPerformanceCounter();
    return uint64_t(c * 1000u / f);
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s)
{
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now, uint64_t units_per_second,
                                       double source_hz, double present_hz)
{
    return frame_interpolation_schedule_begin_phase(s, now, units_per_second, source_hz, present_hz, 0.0, 1.0);
}

// Opens the interval in which one source frame is blended from blend_from to blend_to. Rates it
// cannot serve, including a source faster than the display, clear the schedule and return 0.
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, uint64_t now, uint64_t units_per_second,
                                             double source_hz, double present_hz, double blend_from,
                                             double blend_to)
{
    if (!s) return 0;
    if (units_per_second == 0 || !std::isfinite(source_hz) || !std::isfinite(present_hz) || source_hz < 1.0 ||
        source_hz > 1000.0 || present_hz > 1000.0 || source_hz > present_hz) {
        *s = FrameInterpolationSchedule{};
        return 0;
    }
    const double p = double(units_per_second) / source_hz;
    const double q = double(units_per_second) / present_hz;
    // Periods shorter than one clock unit cannot be scheduled.
    if (p < 1.0 || q < 1.0) {
        *s = FrameInterpolationSchedule{};
        return 0;
    }
    const double t = double(now);
    const double a = s->anchor_end;
    // Restarts at now when there is no anchor, or when it lies more than one period ahead or four
    // behind. Otherwise the new interval begins where the last ended, so a jittery call time does
    // not show. With a period of 100 and anchor 1000, a call at 1010 gives 1000 to 1100; a call at
    // 1500 gives 1500 to 1600.
    if (a <= 0.0 || t + p < a || t > a + 4.0 * p) {
        s->interval_start = t;
        s->anchor_end = t + p;
        s->next_present = t + q;
    } else {
        s->interval_start = a;
        s->anchor_end = a + p;
    }
    s->interval_end = s->anchor_end;
    s->present_interval = q;
    s->blend_from = clamp01(blend_from);
    const double to = clamp01(blend_to);
    // The blend never runs backwards; a smaller end is raised to the start.
    s->blend_to = to > s->blend_from ? to : s->blend_from;
    while (s->next_present + q <= t) s->next_present += q; // keep only the most recent past slot
    return 1;
}

// Takes the next slot of the interval and advances past it, so
// frame_interpolation_schedule_consume must not follow. The extra half unit keeps a slot that
// rounding pushed just past the end.
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *present_time,
                                      float *blend)
{
    if (!s || !(s->present_interval > 0.0) || s->next_present > s->interval_end + 0.5) return 0;
    const double slot = s->next_present;
    s->next_present += s->present_interval;
    double t = slot;
    // A late slot is blended for the current time, but no further than the end of the interval.
    if (double(now) > t) t = double(now);
    if (t > s->interval_end) t = s->interval_end;
    const double len = s->interval_end - s->interval_start;
    // In an interval from 0 to 100 with blend 0.5 to 1, a slot at 50 has u = 0.5 and blend 0.75.
    double u = len > 0.0 ? (t - s->interval_start) / len : 1.0;
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    if (present_time) *present_time = uint64_t(t + 0.5);
    if (blend) *blend = float(s->blend_from + (s->blend_to - s->blend_from) * u);
    return 1;
}

// Reports a due slot without using it up; until frame_interpolation_schedule_consume is called,
// the same slot can be reported again.
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, uint64_t now, double latest, uint64_t *slot_time)
{
    if (!s || !(s->present_interval > 0.0) || !(s->next_present > 0.0)) return 0;
    const double t = double(now);
    const double q = s->present_interval;
    // Skips missed slots and keeps the newest one not after now or latest. With next 100, interval
    // 10, now 135 and latest 125, it lands on 120.
    if (t >= s->next_present + q && latest >= s->next_present + q) {
        double next = s->next_present;
        while (next + q <= t && next + q <= latest) next += q;
        s->next_present = next;
    }
    if (s->next_present > t || s->next_present > latest) return 0;
    if (slot_time) *slot_time = uint64_t(s->next_present + 0.5);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s)
{
    if (s && s->present_interval > 0.0) s->next_present += s->present_interval;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s)
{
    if (!s || !(s->interval_end > 0.0)) return 0;
    return uint64_t(s->interval_end + 0.5);
}

void frame_flip_tracker_reset(FrameFlipTracker *t)
{
    if (!t) return;
    t->vblanks_since = 0;
    // Must not be 0, since the blend fractions divide by it.
    t->cadence = 1;
    t->new_frames = 0;
}

int frame_flip_is_new_frame(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g)
{
    return (a || b || c || d != f || e != g) ? 1 : 0;
}

// Returns the vblanks since the last new frame and the share of the blend this vblank covers. At
// cadence 2, a new frame covers 0 to 0.5 and the next vblank 0.5 to 1; if no new frame follows,
// later ones stay at 1.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker *t, int new_frame, double *blend_from, double *blend_to)
{
    if (!t) {
        if (blend_from) *blend_from = 0.0;
        if (blend_to) *blend_to = 1.0;
        return 0;
    }
    if (t->cadence == 0) t->cadence = 1;
    uint32_t n;
    if (new_frame) {
        // The first frame has no predecessor to measure from. After that, the cadence is the
        // distance between the last two new frames, kept within 1 to 4.
        if (t->new_frames != 0) {
            uint32_t c = t->vblanks_since;
            t->cadence = c < 1 ? 1 : (c > 4 ? 4 : c);
        }
        // Stops at the maximum, since wrapping to 0 would look like no frame seen yet.
        if (t->new_frames != 0xFFFFFFFFu) t->new_frames++;
        n = 0;
        t->vblanks_since = 0;
    } else {
        n = t->vblanks_since;
    }
    const double c = double(t->cadence);
    if (blend_from) *blend_from = clamp01(double(n) / c);
    if (blend_to) *blend_to = clamp01(double(n + 1) / c);
    // The count stops growing at 65535 during a long still picture.
    if (n <= 65534u) t->vblanks_since = n + 1;
    return n;
}

} // extern "C"
