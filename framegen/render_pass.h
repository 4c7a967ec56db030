/* Render passes: a span of guest code run a second time on top of the live machine, inside a
 * transaction that checkpoints every piece of machine state the span can touch, freezes guest
 * time, lets the renderer capture what the span drew and then puts the machine back exactly as it
 * was. Three kinds share the transaction: plain passes (in-between images), stereo eyes and local
 * views. Also here: the store and read guards the memory bus applies while a pass runs, the mod
 * functions that open passes and run guest spans inside them, the planning helpers of in-between
 * images and the statistics the debug server reads.
 *
 * Status values of every entry point: 0 a pass may start now, 1 the renderer cannot do this kind
 * now, 2 the renderer refuses it in its current mode, 3 disabled after repeated faults, 4 netplay,
 * resimulation, rewind or the lock-step verifier forbid it, 5 fast-forward (or the netplay local
 * view is being shed), 6 busy.
 *
 * Emulation thread only. C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_RENDER_PASS_H
#define VANDORIEL_FRAMEGEN_RENDER_PASS_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "core/gte_enhance.h"
#include "core/pass_guard.h"
#include "render_gl/gl_pass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The store target the memory bus builds for each store of a pass (RenderPassStoreTarget) is the
 * machine's (core/pass_guard.h); the bus reaches the two guards below through its table, the
 * game options' exit save the committed RAM, and the fatal halt the end of a span it stopped. */

/* -1 when the store was performed or passed through, else the dropped-store class 0-5 (SPU,
 * CD-ROM, root counters, other DMA, GPU misuse, anything else). */
int render_pass_store_to(const RenderPassStoreTarget *t, uint32_t addr, uint32_t value, uint32_t size);
/* The same classification for an I/O address alone: -1 for the registers a pass writes through. */
int render_pass_mmio_class(uint32_t addr, uint32_t value, uint32_t size);
/* 1 when a device read may proceed during a pass; 0: the read answers 0. Inside a running span a
 * refused read does not return: the span is cut off and the pass rolled back. */
int render_pass_mmio_read_allowed(uint32_t addr, uint32_t size);
/* While a pass is open, the RAM its checkpoint holds (what the pass puts back) and its size; null
 * outside a pass. */
const uint8_t *render_pass_committed_ram(uint32_t *bytes);
/* A fatal halt: a span it stopped is over for good. The transaction stays open (its checkpoint is
 * the committed RAM, no other pass may start) but can no longer jump back to its abort point, and
 * no span runs from then on, so nothing is guarded any more. Nothing outside a pass. */
void render_pass_halted(void);
/* Fills the machine's pass guard table (core/pass_guard.h); runs before main. */
void render_pass_install_hooks(void);

/* The request of a pass: argument (a plain pass's phase 1..65535, a stereo pair's budget in guest
 * frames 1..8, 0 for a local view) and the pass rectangle in VRAM pixels. */
typedef struct RenderPassRequest {
    uint32_t size; /* at least 16 */
    uint32_t argument;
    uint16_t x, y, w, h;
} RenderPassRequest;

/* The span a pass runs; non-zero on success. */
typedef int (*RenderPassSpan)(CPUState *cpu, void *user, uint32_t argument);

typedef struct RenderPassAttempt {
    const char *reason; /* static text, null while none */
    uint64_t serial, plan_serial, cycle;
    int32_t status;
    uint32_t argument, size;
    uint16_t x, y, w, h;
    PassBeginDiag gl;
} RenderPassAttempt;

typedef struct RenderPassStats {
    uint64_t plans, phases_planned, candidates, plans_none;
    uint64_t attempts, refused_arguments, refused_status, gl_begin_failures, checkpoint_failures;
    RenderPassAttempt last_refused;
    uint64_t transactions, local_views, local_view_requests;
    uint64_t faults, spans_zero, watchdog_overruns, vram_leaks, device_read_faults;
    uint32_t last_device_address, last_device_size;
    uint64_t aborts_nested;
    char abort_detail[192];
    uint64_t verifications, verify_mismatches, spans_run, spans_refused;
    uint64_t dropped[6];
    double last_ms, avg_ms, avg_prepare_ms, avg_run_ms, avg_end_ms, avg_restore_ms;
    uint64_t span_cycles;
    uint32_t disabled, watchdog_fired;
} RenderPassStats;

typedef struct StereoStats {
    uint64_t requested, published, refused, failed, skipped, last_pair, last_cycle;
    uint64_t eye_cycle[2], eye_hash[2];
    GteRenderView eye_view[2];
    double last_ms, avg_ms;
    int32_t eye;
    const char *reason;
    uint64_t failed_pair, failed_last_published;
    int32_t failed_eye;
    const char *failed_reason;
} StereoStats;

/* ---- transactions ---- */
/* kind -1 plain pass, -2 local view, 0 or 1 stereo eye. 1 when the span succeeded and its capture
 * was kept. */
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan span, void *user, int kind);
/* Status class 0 plain passes, 1 stereo pairs, 2 local views. */
int render_pass_transaction_status(int status_class);
/* The machine-state hash a pass proves its restore with. */
uint64_t render_pass_state_hash(const CPUState *cpu);
void render_pass_get_stats(RenderPassStats *out);
void render_stereo_get_stats(StereoStats *out);
/* Start-up calls it once before the guest runs. */
void render_pass_reset_session(void);

/* ---- mod functions ---- */
int psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan span, void *user);
int psx_mod_render_pass_status(void);
int psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan span, void *user);
int psx_mod_render_local_view_status(void);
/* The eye callback gets the eye index (0 left, 1 right) as its argument. */
int psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan eye, void *user);
int psx_mod_render_stereo_status(void);
int psx_mod_set_stereo_presentation(int mode);
/* Runs the guest code from start until it reaches end; only inside a pass. */
int psx_mod_run_guest_span(CPUState *cpu, uint32_t start, uint32_t end);
/* The GTE render pose for the rest of the pass (rolled back with it); only inside a pass. */
int psx_mod_render_view(const GteRenderPose *pose);
int psx_mod_render_view_offset(int32_t x, int32_t y, uint32_t flags);
/* Non-zero while guest code runs inside a local-view render pass (the local player's own view). */
int psx_mod_local_view_scope(void);
int psx_mod_set_render_pass_netplay(int allow);
int render_pass_netplay_enabled(void);
int psx_mod_set_render_pass_flip(int flip);

/* In-between images: a frame request is size (at least 20), period (guest frames, 1..8), offset
 * (0..8) and the pass rectangle. */
typedef struct RenderPassFrameRequest {
    uint32_t size, period, offset;
    uint16_t x, y, w, h;
} RenderPassFrameRequest;
int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t *phases, uint32_t capacity);
/* Once, when a mod option selects a rate: the option's value ("display" or none for the display's
 * refresh, else presents per second) becomes the interpolation rate, with guest frame flips as the
 * source, hold blending and the given flip setting. The answer of the last setter. */
int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip);
int psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *request, RenderPassSpan span, void *user);

/* ---- planning helpers (pure) ---- */
typedef struct RenderPassPlanInput {
    double next_present, present_step, frame_start, frame_interval, cost, budget;
    uint32_t max_phases;
} RenderPassPlanInput;
/* Writes up to 16 phases (16.16 fractions of the frame interval); the candidate count into
 * *candidates (may be null). */
uint32_t render_pass_plan_phases(const RenderPassPlanInput *in, uint32_t *out, uint32_t *candidates);
double render_pass_budget(double available, double last_pass, double frame_interval, double fraction);
typedef struct RenderPassCost {
    double estimate;
    double warm[3];
    uint32_t samples, skips, plans, rewarm_interval;
    double estimate_before_rewarm;
} RenderPassCost;
void render_pass_cost_add(RenderPassCost *m, double ticks, int skip);
double render_pass_cost_estimate(const RenderPassCost *m);
int render_pass_cost_note_plan(RenderPassCost *m);
double render_pass_ema(double old, double sample);
int render_pass_generation_write(int current, uint32_t held_mask, const uint64_t *orders, int slots);
int render_pass_generation_oldest(uint32_t mask, const uint64_t *orders, int slots);
int render_pass_gen_flip_matches(int flip_shown, int cap_x, int cap_y, int shown_x, int shown_y, int wide,
                                 int shown_wide, int cap_w, int cap_h, int shown_w, int shown_h);
int render_pass_gen_select_mode(const uint32_t *phases, uint32_t n, double x, int nearest, uint32_t *lower,
                                uint32_t *upper, double *weight);
int render_pass_gen_select(const uint32_t *phases, uint32_t n, double x, uint32_t *lower, uint32_t *upper,
                           double *weight);
int render_pass_select(const uint32_t *phases, uint32_t n, double x, uint32_t *lower, uint32_t *upper,
                       double *weight);
/* Images a generation slot may hold at a capture size: floor(2^28 / (w * h * 12)), at most 17;
 * below 2 nothing can be planned (0). */
uint32_t render_pass_texture_limit(int32_t width, int32_t height);
/* PSX_RENDER_PASS_BUDGET's value as a percentage: 5..100 taken, anything else 80. */
uint32_t render_pass_budget_percent(const char *value);
/* A rate option's value as presents per second: a clean decimal number; "display", an empty or
 * missing value and anything else give 0 (the display's refresh). */
uint32_t render_pass_rate_option(const char *value);

#ifdef __cplusplus
}
#endif

#endif
