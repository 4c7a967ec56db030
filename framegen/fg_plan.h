/* Frame-generation planning and protection: how many in-between frames one guest picture can
 * afford (present slots per guest frame, plan size, time step, due times and phases), and the
 * three protections that keep generated frames from costing the emulation: a circuit breaker with
 * exponential back-off, a generated-frame cost estimate with a spike clamp and periodic probes,
 * and a ceiling on the frames per guest picture that drops on trouble and recovers slowly; plus
 * the pace note that tells a late guest frame.
 *
 * All of it is plain arithmetic over small records the caller owns; the renderer's frame
 * generation keeps one instance of each. Everything runs on the render thread, except the pace
 * note, which the emulation thread runs at the frame boundary. Times are seconds unless named in
 * nanoseconds. */
#ifndef VANDORIEL_FRAMEGEN_FG_PLAN_H
#define VANDORIEL_FRAMEGEN_FG_PLAN_H

#include <stdint.h>

typedef struct GenerationBreaker {
    double open_until;     /* generation is blocked while the time is below this */
    double backoff;        /* length of the current block */
    double last_block_end; /* end of the block set by the last trip that changed it */
    double initial_backoff;
    double max_backoff;
    double doubling_window; /* a trip this soon after the last block end doubles the back-off */
    uint32_t trips;
    const char *last_reason;
} GenerationBreaker;

typedef struct GenerationCostEstimate {
    double value; /* 0 = no estimate yet */
    uint32_t samples, cold, probes;
    int32_t skip;     /* samples still to drop (surfaces were just made) */
    uint32_t probing; /* a probe runs: its sample replaces the value */
    double over_budget_since; /* -1.0 = not over budget */
    double probe_start;
    double reprobe_interval, initial_interval, max_interval;
    uint32_t spike_clamp; /* cut samples to 4 x the value */
} GenerationCostEstimate;

typedef struct GenerationCeiling {
    int32_t current, maximum;
    double last_trip;
    double recovery_interval;
} GenerationCeiling;

typedef struct FramePaceNote {
    double expected; /* expected time of the next frame boundary */
    uint32_t started;
} FramePaceNote;

/* Present slots per guest frame of period T on a display of rate R: the smallest k in 1..63 with
 * k / (T R) >= 0.985, else 64; 0 for a period or rate not above 0. */
int fg_slots(double period_s, double refresh_hz);
/* k / T with that k, or R when T or R is not above 0. */
double fg_plan_hz(double period_s, double refresh_hz);
/* In-between frames that fit the budget share of the guest frame after the real frame's cost. */
int fg_plan(double period_s, double plan_hz, double real_cost_s, double gen_cost_s, double share, int max_frames);
double fg_step_s(double period_s, double refresh_hz, int frames);
uint64_t fg_next_due(uint64_t previous_due, uint64_t now, uint64_t step);
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t period);

void fg_breaker_init(GenerationBreaker *b, double initial, double maximum, double window);
double fg_breaker_trip(GenerationBreaker *b, double now, const char *reason);
int fg_breaker_open(const GenerationBreaker *b, double now);

void fg_cost_init(GenerationCostEstimate *c, double initial_interval, double max_interval);
void fg_cost_cold(GenerationCostEstimate *c, int32_t count);
void fg_cost_add(GenerationCostEstimate *c, double sample, double budget);
double fg_cost_estimate(GenerationCostEstimate *c, double now, double budget);

int fg_pace_note(FramePaceNote *note, double now, double step, double tolerance);

void fg_ceiling_init(GenerationCeiling *c, int32_t maximum, double recovery_interval);
void fg_ceiling_trip(GenerationCeiling *c, int32_t frames, double now);
int32_t fg_ceiling_get(GenerationCeiling *c, double now);

#endif
