/* The render-thread cost governor: chooses the OpenGL renderer's internal scale level (1..32)
 * while the renderer runs on its render thread.
 *
 * The host frame hands it one sample per frame: the guest period, the wall interval, the frames
 * the render thread measured since the last sample with their render cost, the time the emulation
 * thread waited for room in the command ring (back-pressure), and the part of the cost spent on
 * generated frames. Samples gather into windows of a quarter second of guest time. A window's load
 * is its render cost per frame over the mean guest period; it is over budget when that load
 * reaches 1 - cost_margin or the ring backed up. Windows in which the guest itself runs slower
 * than its period while the render thread idles are guest-bound and never step down.
 *
 * Over-budget windows step down one level (at once when the cost exceeds the interval or the ring
 * is full); seconds of predicted headroom step up. The load model says a learned share of the cost
 * grows with the pixel count (the square of the level). Every step is judged in the second window
 * after it: a down step that removed far less than predicted is a strike, a second strike undoes
 * both and blocks down steps with a growing back-off. A level left by a down step soon after an up
 * step into it blocks up steps into it. After a state load, game entry or window resize the fast
 * descent may jump several levels at once, to the level the area alone predicts to fit.
 *
 * A pure state machine over one fixed-size record: it never touches the renderer, allocates
 * nothing, and is used on the main thread only. Times are seconds of the host clock.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_DYNRT_GOVERNOR_H
#define VANDORIEL_FRAMEGEN_DYNRT_GOVERNOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynrtParams {
    double window_s;            /* a window closes when its summed guest periods reach this */
    double cost_margin;         /* a window is over budget when its load reaches 1 - this */
    int32_t over_windows;       /* over-budget windows in a row needed for a plain down step */
    double over_interval_load;  /* load at which the render cost exceeds the interval (down at once) */
    double bp_over_share;       /* back-pressure share of the interval that counts as over budget */
    double bp_idle_share;       /* back-pressure share below which the render thread counts as idle */
    double guest_slow_factor;   /* the guest is slow when its interval exceeds this many periods */
    double guest_bound_cost;    /* ... and guest-bound when the cost per frame is below this share of it */
    double up_load;             /* headroom counts only while the load one level up stays at or below this */
    double up_headroom_s;       /* headroom needed for an up step */
    double up_after_step_s;     /* least time since the last step before an up step */
    double nolower_share;       /* a down step that removed less than this share of its prediction is a strike */
    double nolower_block_s;     /* first block of down steps after the second strike */
    double nolower_block_max_s; /* largest such block */
    double nolower_reset_s;     /* a second strike this long after the last block starts from the first block */
    double strike_expiry_s;     /* a strike older than this is forgotten */
    double relapse_window_s;    /* leaving a level this soon after an up step into it is a relapse */
    double relapse_block_s;     /* first block of up steps into a relapsed level */
    double relapse_block_max_s; /* largest such block */
    double relapse_reset_s;     /* a level held this long after its up entry gets its block reset */
    double pixel_share;         /* starting share of the cost that scales with the pixel count */
    double share_rate;          /* learning rate of that share */
    double gap_factor;          /* an interval (less back-pressure) above this many periods is a gap */
    double gap_hold_s;          /* hold after a gap */
    double min_frames_share;    /* a window with fewer measured frames than this share of its samples is thin */
    double descent_s;           /* an armed fast descent stays armed this long (0 or less: no descent) */
    double descent_load;        /* a fast descent goes to the highest level predicted at or below this */
} DynrtParams;

/* One host frame. frames: frames the render thread measured since the last sample; cost: their
 * render cost in seconds (negative: not measured); backpressure: seconds the emulation thread
 * waited for the ring; skip non-zero: the frame must not count; gen_cost: the part of the cost
 * spent on generated frames. */
typedef struct DynrtSample {
    double period;
    double interval;
    int32_t frames;
    double cost;
    double backpressure;
    int32_t skip;
    double gen_cost;
} DynrtSample;

#define DYNRT_LEVELS 33 /* per-level tables, levels 0..32 */

typedef struct DynrtGovernor {
    DynrtParams params;
    int32_t floor, ceiling, level, forced;
    double scaled_share;

    /* the open window */
    double win_periods, win_intervals, win_cost, win_backpressure, win_gen_cost;
    int32_t win_samples, win_frames;

    /* the last closed window */
    double load;     /* cost per frame over the mean guest period */
    double bp_share; /* back-pressure over the summed intervals */
    double guest_hz; /* samples over the summed intervals */
    double real_load; /* the load without the generated frames' cost */
    int32_t window_closed, guest_bound, over, over_count;

    double hold_until, headroom_s, last_step_at, last_down_at;

    double entered_at[DYNRT_LEVELS]; /* up step into the level; -1e9 = none */
    double up_blocked_until[DYNRT_LEVELS];
    double relapse_block_s[DYNRT_LEVELS];

    double down_blocked_until, nolower_block_s, last_nolower_at;

    /* the judgment of the last step */
    int32_t judge_pending, judge_from, judge_to, judge_windows, judge_down;
    double judge_load_before, judge_predicted, judge_bp_before;

    /* a down step that removed less than predicted, waiting for a second */
    int32_t strike, strike_level;
    double strike_at;

    /* the fast descent: armed, used, and its deadline (0 = set at the next window) */
    int32_t descent_armed, descent_used;
    double descent_deadline;

    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;

    const char *last_reason;
    double last_reason_at;
} DynrtGovernor;

void dynrt_default_params(DynrtParams *p);
/* Resets the governor: parameters (null = defaults), levels floor..ceiling held within 1..32,
 * starting at `level` held within them, the fast descent armed when enabled. */
void dynrt_init(DynrtGovernor *g, const DynrtParams *p, int floor, int ceiling, int level);
/* One host frame at time `now`; answers the level to use. A null sample changes nothing. */
int dynrt_sample(DynrtGovernor *g, double now, const DynrtSample *s);
/* No decisions until now + seconds; the open window is dropped. */
void dynrt_hold(DynrtGovernor *g, double now, double seconds);
/* Forces a level (held within floor..ceiling) until released with a level of 0 or less; answers
 * the level now in force. */
int dynrt_force(DynrtGovernor *g, int level);
/* Arms the fast descent (after a state load, game entry or window resize). */
void dynrt_arm_descent(DynrtGovernor *g);
/* The level a fast descent from `level` at `load` goes to. */
int dynrt_descent_target(const DynrtGovernor *g, double load, int level);
/* The load at level `to` predicted from `load` at level `from`. */
double dynrt_predict(const DynrtGovernor *g, double load, int from, int to);
/* Seconds until up steps into `level` are allowed again; 0 when not blocked or above 32. */
double dynrt_up_blocked_s(const DynrtGovernor *g, int level, double now);

#ifdef __cplusplus
}
#endif

#endif
