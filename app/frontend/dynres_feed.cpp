// The host frame's dynamic-resolution feed (see dynres_feed.h).
//
// The renderer's host ledger counts in nanoseconds; the feed's own times (the frame's wall time,
// the pacer's waits, the cost of level changes) are performance-counter ticks. While the render
// thread runs, the render-thread cost governor takes the samples: the render thread's measured
// frames and their cost, the emulation thread's waits for the command ring, and the cost of the
// generated frames frame generation showed.

#include "app/frontend/dynres_feed.h"

#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/frontend/sdl_adapter.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "overlay/autocompile.h"
#include "overlay/fntrace.h"
#include "render_gl/rt_ring.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// What disturbed a frame. hold is the time in seconds for which the level should stay put, while
// transient marks this one sample as unrepresentative; a cause can set either or both.
struct Transient {
    const char *reason = nullptr;
    double hold = 0;
    bool transient = false;
    bool short_hold = false; // the render-thread governor gets at most half a second of it
    // Replaces reason, hold and flag together but leaves short_hold, which frame_transient settles
    // at its end.
    void set(const char *r, double h, bool t)
    {
        reason = r;
        hold = h;
        transient = t;
    }
};

// Why this frame must not move the level, in the order where later causes override earlier ones.
Transient frame_transient(FrontendDynres &d)
{
    Transient t;
    if (!fntrace_is_game_started()) {
        t.set("boot", 0.0, true);
    } else if (!d.game_started) {
        // Latched, so the five-second hold is given only on the first frame after the game starts.
        d.game_started = true;
        t.set("game entry", 5.0, false);
        t.short_hold = true;
    }
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    if (di.depth24 || di.display_off) {
        // set replaces an earlier hold even when that was longer: a game entry during a video ends
        // with 1 second, not 5.
        t.set("FMV or no display", 1.0, true);
    } else {
        if (psx_presentation_fast_forward()) t.set("fast-forward", 1.0, true);
        if (mdec_recently_active(2)) t.set("FMV or no display", 1.0, true);
    }
    if (autocompile_busy()) t.set("overlay compile", 1.0, true);
    int w = 0, h = 0;
    if (sdl_window) sdl3::GetWindowSizeInPixels(sdl_window, &w, &h);
    // A stored size of 0 x 0 means no size is known yet, so the first one seen is not taken for a
    // resize.
    if ((d.win_w != 0 || d.win_h != 0) && (w != d.win_w || h != d.win_h)) {
        t.reason = "window resize";
        // Raises the hold but keeps the transient flag, so a resize during a video remains
        // transient.
        t.hold = std::max(t.hold, 1.0);
    }
    d.win_w = w, d.win_h = h;
    if (g_dynres_hold_request_s > 0) {
        t.reason = "savestate load";
        // The short form follows whichever cause gives the longest hold. A 2-second request on top
        // of a 5-second game entry leaves the entry's choice in place.
        if (g_dynres_hold_request_s > t.hold) t.short_hold = !t.transient;
        t.hold = std::max(t.hold, g_dynres_hold_request_s);
        // Cleared once taken, so one request causes one hold.
        g_dynres_hold_request_s = 0;
    }
    t.short_hold = t.short_hold && !t.transient && t.hold > 0;
    return t;
}

// A running total; callers subtract an earlier reading to get the wait of one frame.
uint64_t ring_wait_ns()
{
    RenderThreadStats rs{};
    rt_get_stats(&rs);
    return rs.backpressure_ns + rs.ring_full_ns;
}

// The render-thread governor re-seeded at the level in effect, with the cost baselines.
void start_render_thread_governor(FrontendDynres &d, int level)
{
    dynrt_init(&d.rt_gov, &d.rt_params, d.min_level, d.max_level, level);
    // dynrt_init starts the governor afresh, so a forced level has to be applied again. The
    // baselines below make the first sample cover only costs from now on.
    if (d.rt_forced > 0) dynrt_force(&d.rt_gov, d.rt_forced);
    gl_renderer_render_thread_costs(&d.rt_costs);
    d.rt_wait_ns = ring_wait_ns();
    d.fg_generated = gl_renderer_frame_gen_costs(nullptr, &d.fg_measured, &d.fg_cost_ns);
    d.fg_accum_s = 0;
}

// One frame for the render-thread governor; answers the level to use.
int render_thread_frame(FrontendDynres &d, const Transient &t, double now_s, double period, double wall)
{
    DynrtGovernor &g = d.rt_gov;
    // The reasons are compared by their text, so these strings must match the ones frame_transient
    // sets.
    if (t.reason && (!std::strcmp(t.reason, "savestate load") || !std::strcmp(t.reason, "game entry") ||
                     !std::strcmp(t.reason, "window resize")))
        dynrt_arm_descent(&g);
    // A short hold is cut to half a second here, so a game entry's 5 seconds become 0.5.
    const double hold = t.short_hold ? std::min(t.hold, 0.5) : t.hold;
    if (hold > 0) dynrt_hold(&g, now_s, hold);
    // The label outlives its frame and is cleared only once the hold has run out.
    if (t.reason) d.label = t.reason;
    else if (now_s >= g.hold_until) d.label = "";

    RenderThreadCosts c{};
    gl_renderer_render_thread_costs(&c);
    const RenderThreadCosts &b = d.rt_costs;
    const uint64_t frames = c.frames - b.frames;
    const double cpu = double(c.cost_ns - b.cost_ns) * 1e-9;
    d.tr_cpu_ms += double(c.cpu_ns - b.cpu_ns) * 1e-6;
    d.tr_gpu_ms += double(c.gpu_ns - b.gpu_ns) * 1e-6;
    d.tr_frames += frames;
    d.tr_gpu_frames += c.gpu_frames - b.gpu_frames;
    d.rt_costs = c;
    const uint64_t wait_ns = ring_wait_ns();
    const double wait = double(wait_ns - d.rt_wait_ns) * 1e-9;
    d.rt_wait_ns = wait_ns;

    uint64_t measured = 0, cost_ns = 0;
    const uint64_t generated = gl_renderer_frame_gen_costs(nullptr, &measured, &cost_ns);
    // The mean cost of a generated frame, renewed only when new ones were measured: 3 frames
    // costing 6,000,000 ns give 0.002 s each. Otherwise the last estimate stands.
    if (measured > d.fg_measured)
        d.fg_s_per_frame = double(cost_ns - d.fg_cost_ns) * 1e-9 / double(measured - d.fg_measured);
    // Charges the generated frames at that estimate, including those not measured yet. The test
    // keeps the unsigned difference from wrapping if the counter went back.
    if (generated >= d.fg_generated) d.fg_accum_s += double(generated - d.fg_generated) * d.fg_s_per_frame;
    d.fg_generated = generated, d.fg_measured = measured, d.fg_cost_ns = cost_ns;
    double gen = 0;
    // The cost is saved up until a sample contains a finished render-thread frame, so it is
    // charged together with real work. A transient frame throws it away.
    if (t.transient) {
        d.fg_accum_s = 0;
    } else if (frames >= 1) {
        gen = d.fg_accum_s;
        d.fg_accum_s = 0;
    }

    const DynrtSample s{period, wall, int32_t(std::min<uint64_t>(frames, INT32_MAX)), cpu + gen, wait,
                        t.transient ? 1 : 0, gen};
    const int before = g.level;
    const int level = dynrt_sample(&g, now_s, &s);
    if (level < before) gl_renderer_frame_gen_hold(0, 0.25);
    else if (g.over_count > 0 && g.real_load >= 1.0 - g.params.cost_margin) gl_renderer_frame_gen_hold(1, 0.1);

    // Changes when the governor closes a window, steps up or undoes a step. The averages are taken
    // and restarted only then, with or without a trace file.
    const uint64_t seq = g.windows + g.ups + g.undos;
    if (seq != d.rt_traced_seq) {
        const double cpu_ms = d.tr_frames ? d.tr_cpu_ms / double(d.tr_frames) : 0.0;
        const double gpu_ms = d.tr_gpu_frames ? d.tr_gpu_ms / double(d.tr_gpu_frames) : 0.0;
        d.cpu_avg_ms = cpu_ms, d.gpu_avg_ms = gpu_ms;
        d.tr_cpu_ms = d.tr_gpu_ms = 0;
        d.tr_frames = d.tr_gpu_frames = 0;
        if (d.trace) {
            if (!d.rt_header)
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                           d.trace);
            d.rt_header = true;
            std::fprintf(d.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_s - d.start_s, level, g.load,
                         g.bp_share, g.guest_hz, cpu_ms, gpu_ms, g.guest_bound,
                         g.last_reason_at == now_s && g.last_reason ? g.last_reason : "");
            std::fflush(d.trace);
        }
        d.rt_traced_seq = seq;
    }
    return level;
}

} // namespace

void dynres_feed_frame()
{
    FrontendDynres &d = g_dynres;
    if (!d.enabled || !g_gl_active) return;
    const uint64_t now = sdl3::GetPerformanceCounter();
    // The frequency is kept at 1 or more because it is a divisor throughout.
    const double f = double(std::max<uint64_t>(sdl3::GetPerformanceFrequency(), 1));
    HostLedger L{};
    gl_renderer_host_ledger(&L);
    // The first frame has no earlier reading to subtract, so it only records the baselines.
    if (d.prev_counter == 0) {
        d.prev_counter = now;
        d.prev_ledger = L;
        d.prev_pacer_wait = d.pacer_wait;
        return;
    }
    const HostLedger &P = d.prev_ledger;
    const double ns = 1e-9;
    const double period = g_frame_period_ms / 1000.0;
    const double wall = double(now - d.prev_counter) / f;
    const double pass = double(L.pass_ticks - P.pass_ticks) * ns;
    const uint64_t blended = L.blend_presents - P.blend_presents;
    // Of several blended presents one counts as the normal cost and the rest as extra: 3 presents
    // taking 6 ms give 4 ms.
    const double extra =
        blended >= 2 ? double(L.blend_present_ticks - P.blend_present_ticks) * ns * double(blended - 1) / double(blended)
                     : 0.0;
    double swap = double(L.swap_ticks - P.swap_ticks) * ns;
    // A late frame without render passes waited in its swap for the display: that is not work.
    if (pass <= 0 && wall > d.params.late_factor * period) swap = 0;
    const double pacer = double(d.pacer_wait - d.prev_pacer_wait) / f;
    const double idle = double(L.idle_ticks - P.idle_ticks) * ns;
    const double apply = double(d.level_change_cost) / f;
    // The baselines move on before the governors branch, so each interval is measured once
    // whichever of them runs.
    d.prev_counter = now;
    d.prev_ledger = L;
    d.prev_pacer_wait = d.pacer_wait;
    d.level_change_cost = 0;
    const double now_s = double(now) / f;

    if (d.step_pending) {
        if (d.trace)
            std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_s - d.start_s, d.step_to,
                         d.step_from, d.step_to, d.step_ms, wall * 1000.0);
        // The wall time of the frame that follows a level step, kept to show what the step did to
        // the frame interval.
        d.step_interval_ms = wall * 1000.0;
        d.step_pending = false;
    }

    Transient t = frame_transient(d);
    // The governor of the thread the renderer runs on, re-seeded at the level in effect whenever
    // the render thread starts or stops, so the level never jumps at a switch.
    const bool rt = gl_renderer_render_thread_active() != 0;
    if (rt != d.render_thread_active) {
        d.render_thread_active = rt;
        gl_renderer_render_thread_measure(rt ? 1 : 0);
        DynresStats st{};
        gl_renderer_dynres_stats(&st);
        if (rt) {
            // Both governors start from the renderer's current level, not from their own older
            // state.
            start_render_thread_governor(d, st.current_level);
        } else {
            dynres_init(&d.gov, &d.params, d.min_level, d.max_level, st.current_level);
            if (d.forced > 0) dynres_force(&d.gov, d.forced);
        }
        // A cause already found keeps its name, but the hold becomes at least one second.
        if (!t.reason) t.reason = rt ? "render thread started" : "render thread stopped";
        t.hold = std::max(1.0, t.hold);
    }
    if (rt) {
        dynres_apply_level(render_thread_frame(d, t, now_s, period, wall));
        return;
    }

    // What remains after waiting and separately counted work is taken out. A wall time of 16.7 ms
    // with 5 of pacing, 1 idle, 0.7 of swap and 2 of passes leaves 8 ms.
    const double busy = wall - pacer - idle - swap - pass - extra - apply;
    if (t.hold > 0) dynres_hold(&d.gov, now_s, t.hold);
    if (t.reason) d.label = t.reason;
    else if (now_s >= d.gov.hold_until) d.label = "";
    const DynresSample s{period, wall, busy, t.transient ? 1 : 0};
    const int level = dynres_sample(&d.gov, now_s, &s);
    const uint64_t seq = d.gov.windows + d.gov.ups;
    if (d.trace && seq != d.traced_seq) {
        std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_s - d.start_s, level, d.gov.load, d.gov.late > 0 ? 1 : 0,
                     d.gov.vblank_hz, d.gov.last_reason_at == now_s ? d.gov.last_reason : "");
        std::fflush(d.trace);
    }
    // Updated without a trace file too, so a trace opened later does not begin with a window that
    // has already passed.
    d.traced_seq = seq;
    dynres_apply_level(level);
}
