/* The dynamic-resolution governor: chooses the OpenGL renderer's internal scale level (1..32)
 * while the renderer runs on the emulation thread.
 *
 * The host frame hands it one sample per frame (the guest period, the wall interval, the time the
 * host was busy). Samples gather into windows of half a second of guest time; a window's load is
 * its busy time over its guest time. Busy windows step the level down to the highest level whose
 * predicted load fits; seconds of predicted headroom arm a step up, taken by the next frame with
 * room for it. The load model says a learned share of the load grows with the pixel count (the
 * square of the level) and the rest stays fixed; every step is judged one full window after it,
 * the share is learned from the outcome, a down step that did not lower the load is undone and
 * blocks further down steps with a growing back-off, and a level left by a down step soon after
 * it was entered by an up step blocks up steps into it with a back-off of its own.
 *
 * A pure state machine over one fixed-size record: it never touches the renderer, allocates
 * nothing, and is used on the main thread only. Times are seconds of the host clock.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_DYNRES_GOVERNOR_H
#define VANDORIEL_FRAMEGEN_DYNRES_GOVERNOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynresParams {
    double window_s;            /* a window closes when its summed guest periods reach this */
    double late_factor;         /* a frame is late when its interval exceeds this many periods */
    double gap_factor;          /* an interval above this many periods is a gap */
    double gap_hold_s;          /* hold after a gap */
    double busy_load;           /* a window at or above this load with enough late frames is busy */
    int32_t busy_late;          /* late frames that make such a window busy */
    double busy2_load;          /* two windows in a row above this load are busy */
    double down_target_load;    /* a down step goes to the highest lower level predicted at or below this */
    double down_interval_s;     /* least time between down steps ... */
    int32_t down_urgent_late;   /* ... unless the window had at least this many late frames */
    double nolower_share;       /* a down step that removed less than this share of its prediction did not help */
    double undo_delay_s;        /* delay before such a step is undone */
    double nolower_block_s;     /* first block of down steps after such a judgment */
    double nolower_block_max_s; /* largest such block */
    double nolower_reset_s;     /* a judgment this long after the previous one starts from the first block */
    double up_load;             /* headroom counts only while the load one level up stays at or below this */
    double up_headroom_s;       /* headroom needed to arm an up step */
    double up_after_up_s;       /* least time since the last step when it went up (or was an undo) */
    double up_after_down_s;     /* least time since the last step when it went down */
    double relapse_window_s;    /* leaving a level this soon after an up step into it is a relapse */
    double relapse_block_s;     /* first block of up steps into a relapsed level */
    double relapse_block_max_s; /* largest such block */
    double relapse_reset_s;     /* a level held this long after its up entry gets its block reset */
    double pixel_share;         /* starting share of the load that scales with the pixel count */
    double share_rate;          /* learning rate of that share */
    double step_cost_s;         /* starting estimate of the time one resolution step takes */
} DynresParams;

/* One host frame. busy below 0 reads as 0; skip non-zero: the frame must not count. */
typedef struct DynresSample {
    double period;
    double interval;
    double busy;
    int32_t skip;
} DynresSample;

#define DYNRES_LEVELS 33 /* per-level tables, levels 0..32 */

typedef struct DynresGovernor {
    DynresParams params;
    int32_t floor, ceiling, level, forced;
    double scaled_share;

    /* the open window */
    double win_periods, win_busy, win_intervals;
    int32_t win_frames, win_late;

    /* the last closed window */
    double load, vblank_hz;
    int32_t late, window_closed;

    double prev_load; /* -1 = none */
    double hold_until, headroom_s;
    int32_t up_armed;

    double last_step_at, last_down_at;
    int32_t last_step_up;

    double entered_at[DYNRES_LEVELS]; /* up step into the level; -1e9 = none */
    double up_blocked_until[DYNRES_LEVELS];
    double relapse_block_s[DYNRES_LEVELS];

    double down_blocked_until, nolower_block_s, last_nolower_at;

    /* the judgment of the last step */
    int32_t judge_pending, judge_from, judge_to, judge_windows, judge_down;
    double judge_load_before, judge_predicted;

    int32_t undo_level; /* 0 = none */
    double undo_at;

    double step_cost_s;

    uint64_t downs, ups, undos, relapses, windows, held_windows;

    const char *last_reason;
    double last_reason_at;
} DynresGovernor;

void dynres_default_params(DynresParams *p);
/* Resets the governor: parameters (null = defaults), levels floor..ceiling held within 1..32,
 * starting at `level` held within them. */
void dynres_init(DynresGovernor *g, const DynresParams *p, int floor, int ceiling, int level);
/* One host frame at time `now`; answers the level to use. A null sample changes nothing. */
int dynres_sample(DynresGovernor *g, double now, const DynresSample *s);
/* No decisions until now + seconds; the open window is dropped. */
void dynres_hold(DynresGovernor *g, double now, double seconds);
/* Forces a level (held within floor..ceiling) until released with a level of 0 or less; answers
 * the level now in force. */
int dynres_force(DynresGovernor *g, int level);
/* The measured time of a performed step, which the governor keeps as a moving estimate. */
void dynres_note_step_cost(DynresGovernor *g, double seconds);
/* The load at level `to` predicted from `load` at level `from`. */
double dynres_predict(const DynresGovernor *g, double load, int from, int to);
/* Seconds until up steps into `level` are allowed again; 0 when not blocked or above 32. */
double dynres_up_blocked_s(const DynresGovernor *g, int level, double now);

#ifdef __cplusplus
}
#endif

#endif
