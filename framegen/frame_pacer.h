/* Wall-clock timing: the frame pacer that holds every host frame to the guest's frame period, the
 * host clock and sleep services beneath it, the present schedule that spreads the presents of one
 * guest frame interval over the display's refresh with a blend factor for each, and the flip
 * tracker that learns how many vertical blanks the guest spends on each new picture.
 *
 * The pacer runs on the main thread only (one instance, the host frame's). A schedule and a
 * tracker belong to the one thread that presents the temporal blend. The sleep services and the
 * monotonic clock keep lazily initialised process-wide state; they are safe to call from any
 * thread because they keep no timer object (a sleep is one clock_nanosleep to an absolute
 * monotonic deadline).
 *
 * Counter ticks are those of the SDL performance counter (read through the SDL adapter), so the
 * pacer's deadlines, the host frame's wait accounting and the latency ring share one clock.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_FRAME_PACER_H
#define VANDORIEL_FRAMEGEN_FRAME_PACER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next deadline in counter ticks; 0 = not started (the next wait starts it at now). */
typedef struct FramePacer {
    uint64_t next_deadline;
} FramePacer;

/* All times in the caller's clock units; an all-zero record is "no schedule". */
typedef struct FrameInterpolationSchedule {
    double anchor_end;
    double next_present;
    double interval_start;
    double interval_end;
    double present_interval;
    double blend_from;
    double blend_to;
} FrameInterpolationSchedule;

typedef struct FrameFlipTracker {
    uint32_t vblanks_since; /* saturates at 65,535 */
    uint32_t cadence;       /* vblanks per new frame, 1..4 (0 reads as 1) */
    uint32_t new_frames;    /* saturates at 0xFFFFFFFF */
} FrameFlipTracker;

/* Sleeps whole milliseconds, then spins, until the pacer's deadline; then advances it by one
 * period. Twelve or more periods late it resynchronises to now + one period. */
void frame_pacer_wait(FramePacer *pacer, double period_ms);
/* Milliseconds to sleep before spinning: one fewer than the whole milliseconds left (capped by
 * largest_span), 0 when fewer than two remain. */
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t largest_span);

void psx_host_sleep_ms(uint32_t ms);
void psx_host_sleep_micros(uint32_t us);
uint64_t psx_host_mono_ms(void);

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now, uint64_t units_per_second,
                                       double source_hz, double present_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, uint64_t now, uint64_t units_per_second,
                                             double source_hz, double present_hz, double blend_from,
                                             double blend_to);
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *present_time,
                                      float *blend);
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, uint64_t now, double latest, uint64_t *slot_time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);

void frame_flip_tracker_reset(FrameFlipTracker *t);
int frame_flip_is_new_frame(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker *t, int new_frame, double *blend_from, double *blend_to);

/* Test seam: the counter, its frequency and the millisecond sleep the pacer uses. Null members
 * (or a null clock) restore the host's own. */
typedef struct FramePacerClock {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    void (*sleep_ms)(uint32_t ms);
} FramePacerClock;
void frame_pacer_set_clock(const FramePacerClock *clock);

#ifdef __cplusplus
}
#endif

#endif
