// OpenGL renderer: frame generation's switches, timing inputs, holds, source records and report.
//
// Frame generation makes in-between frames on the render thread from the surplus time of each
// guest frame (redraw of recorded frames with a fitted camera, or reprojection of the last real
// frame). This module holds what the emulation thread and the debug server see of it: switching it
// on or off and choosing the method (both reset the recording, so no frame is ever generated
// between recordings made under different settings), the refresh and guest rates the host frame
// feeds it, the holds the render-thread cost governor places on it, the per-triangle source data
// camera fitting needs (recorded as render op 38), the counters and costs, and the statistics as
// JSON members. It also owns the planning records of the render thread (breaker, cost estimate,
// ceiling, pace note) and the planning step run at each new guest picture.
//
// Setters take the render thread first; the render thread then sees plain values at its next
// command. Configure, hold and the hold reason are exchanged atomically; the cost totals are
// written by the render thread under a sequence counter.
//
// What runs on the render thread itself (the recorded command logs, the flip at every present, the
// tick that makes each in-between frame, the redraw) is gl_fg_rt.cpp.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_fg.h"
#include "render_gl/gl_rth.h"

#include "framegen/fg_camera.h"
#include "framegen/fg_plan.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace glr {

std::atomic<int> s_fg_on{0};
int s_fg_force = 0;
int s_fg_reproject = 0;
std::atomic<double> s_fg_refresh_hz{0.0};
std::atomic<double> s_fg_guest_hz{59.94};
std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0};
uint32_t s_fg_src_seen = 0;
int s_fg_last_n = 0, s_fg_flip_vb = 1, s_fg_plan_n = 0;
uint64_t s_fg_last_gen_ns = 0;
uint32_t s_fg_trip_behind = 0;
uint64_t s_fg_flips = 0, s_fg_dups = 0, s_fg_flushed = 0, s_fg_rejected = 0;
uint64_t s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0;
CameraFitResult s_fg_fit{};
double s_fg_match_ms = 0;
const char *s_fg_reject_why = nullptr;
const char *s_fg_noplan_why = nullptr;

namespace {

std::atomic<const char *> s_fg_hold_reason{nullptr};
std::atomic<uint64_t> s_fg_hold_until{0};
const char *s_fg_hold_why = nullptr; // the hold reason the render thread took over last
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
uint64_t s_fg_gen_measured = 0, s_fg_gen_cost_ns = 0;

// Planning (render thread).
GenerationBreaker s_fg_brk{};
bool s_fg_brk_init = false;
int s_fg_brk_method = -1;
GenerationCostEstimate s_fg_cost{};
bool s_fg_cost_init = false;
GenerationCeiling s_fg_ceil{};
bool s_fg_ceil_init = false;
FramePaceNote s_fg_pace{};
std::atomic<int> s_fg_late{0};
std::atomic<double> s_fg_cost_ema_pub{0.0};
int s_fg_last_slots = 0;
double s_fg_fit_s = 0;
uint64_t s_fg_bp_ns_seen = 0;
uint32_t s_fg_trip_late = 0, s_fg_trip_bp = 0;
uint64_t s_fg_ignored_late = 0, s_fg_ignored_bp = 0, s_fg_skipped_plan = 0;
uint64_t s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0, s_fg_np_room = 0;
double s_fg_gen_cpu_ms = 0, s_fg_gen_gpu_ms = 0, s_fg_last_gen_cpu_s = 0;

double s_fg_swap_ema = 0; // seconds, kept by every swap

uint64_t now_ns()
{
    const uint64_t f = SDL_GetPerformanceFrequency();
    if (!f) return 0;
    const uint64_t c = SDL_GetPerformanceCounter();
    return c / f * 1000000000ull + c % f * 1000000000ull / f;
}

double now_s() { return double(now_ns()) * 1e-9; }

uint64_t now_ns_of(double seconds) { return seconds > 0 ? uint64_t(seconds * 1e9) : 0; }

const char *text(const char *s) { return s ? s : ""; }

void recording_reset(bool release) { fg_rt_switched(release); }

void ensure_cost()
{
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_init = true;
    }
    s_fg_cost.spike_clamp = uint32_t(s_fg_reproject);
}

void ensure_ceiling()
{
    if (!s_fg_ceil_init) {
        fg_ceiling_init(&s_fg_ceil, 15, 2.0);
        s_fg_ceil_init = true;
    }
}

// The breaker's settings follow the method; a change of method starts it afresh.
void ensure_breaker()
{
    if (s_fg_brk_init && s_fg_brk_method == s_fg_reproject) return;
    if (s_fg_reproject)
        fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_init = true;
    s_fg_brk_method = s_fg_reproject;
}

double guest_rate()
{
    const double g = s_fg_guest_hz.load();
    return g > 1.0 ? g : 59.94;
}

} // namespace

void fg_note_swap(double seconds)
{
    s_fg_swap_ema = s_fg_swap_ema > 0 ? 0.9 * s_fg_swap_ema + 0.1 * seconds : seconds;
}

double fg_trip(const char *reason)
{
    ensure_breaker();
    if (reason && reason[0] == 'g')
        ++s_fg_trip_late;
    else
        ++s_fg_trip_bp;
    const double r = fg_breaker_trip(&s_fg_brk, now_s(), reason);
    ensure_ceiling();
    fg_ceiling_trip(&s_fg_ceil, s_fg_plan_n > 0 ? s_fg_plan_n : s_fg_last_n, now_s());
    return r;
}

void fg_pace_boundary()
{
    if (!s_fg_on.load()) return;
    const double g = s_fg_guest_hz.load();
    if (!(g > 1.0)) return;
    if (fg_pace_note(&s_fg_pace, now_s(), 1.0 / g, 2.0 / g)) s_fg_late.exchange(1);
}

int fg_plan_flip(const FgFlipInputs &in)
{
    const double now = in.now_s;
    if (const char *r = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = r;
    const bool recent = s_fg_last_gen_ns && now - double(s_fg_last_gen_ns) * 1e-9 < 0.5;
    // 1. A late guest frame trips the breaker when generation ran recently. Under reprojection a
    // cheap generated frame cannot have made the guest late, so it is only counted.
    if (s_fg_late.exchange(0)) {
        if (recent && !(s_fg_reproject && s_fg_last_gen_cpu_s < 0.003))
            fg_trip("guest late");
        else
            ++s_fg_ignored_late;
    }
    // 2. The emulation thread waited for the render thread since the last flip.
    const int cadence = std::max(in.cadence, 1);
    const double g = guest_rate();
    const double d = in.wait_ns_total > s_fg_bp_ns_seen ? double(in.wait_ns_total - s_fg_bp_ns_seen) * 1e-9 : 0.0;
    s_fg_bp_ns_seen = in.wait_ns_total;
    const double limit = cadence * 0.25 / g;
    if (d > limit) {
        if (recent)
            fg_trip("queue backed up");
        else
            ++s_fg_ignored_bp;
    } else if (d > 0) {
        ++s_fg_ignored_bp;
    }
    // 3. Behind: the render thread has whole frames queued.
    if (recent && in.behind) {
        ++s_fg_trip_behind;
        ensure_ceiling();
        fg_ceiling_trip(&s_fg_ceil, s_fg_last_n, now);
    }
    ensure_breaker();
    // 5. Timing of this picture.
    const double T = cadence / g;
    const double R = s_fg_refresh_hz.load();
    const int k = fg_slots(T, R);
    s_fg_last_slots = k;
    const double real = cadence * s_fg_real_ema + s_fg_swap_ema;
    s_fg_fit_s = 0.85 * T - real - s_fg_swap_ema;
    // 6. Cost samples of generated frames that finished.
    ensure_cost();
    for (int i = 0; i < in.sample_count; ++i) {
        const double sample = std::max(in.samples[i].gpu_s, in.samples[i].cpu_s);
        fg_cost_add(&s_fg_cost, sample, s_fg_fit_s);
        s_fg_cost_ema_pub.exchange(s_fg_cost.value);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_cost_ns += uint64_t(sample * 1e9);
        ++s_fg_gen_measured;
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_gpu_ms = in.samples[i].gpu_s * 1000.0;
        s_fg_gen_cpu_ms = in.samples[i].cpu_s * 1000.0;
    }
    if (!in.recorded_ok) {
        s_fg_last_n = 0;
        return 0;
    }
    // 7. The plan.
    int n = 0;
    const bool held = now_ns_of(now) < s_fg_hold_until.load();
    const bool open = fg_breaker_open(&s_fg_brk, now) != 0;
    if (s_fg_force) {
        n = std::max(k, 2) - 1;
    } else if (!held && !in.behind && open) {
        const double e = fg_cost_estimate(&s_fg_cost, now, s_fg_fit_s);
        s_fg_cost_ema_pub.exchange(e);
        const double H = fg_plan_hz(T, R);
        const double gen = e > 0 ? e + s_fg_swap_ema : 0.0;
        ensure_ceiling();
        n = fg_plan(T, H, real, gen, 0.85, fg_ceiling_get(&s_fg_ceil, now));
    }
    // 8. Why nothing was planned.
    if (n <= 0) {
        ++s_fg_skipped_plan;
        if (!s_fg_force && !open)
            ++s_fg_np_brk;
        else if (!s_fg_force && in.behind)
            ++s_fg_np_stale;
        else if (!s_fg_force && held)
            ++s_fg_np_held;
        else
            ++s_fg_np_room;
        s_fg_last_n = 0;
        return 0;
    }
    s_fg_last_n = n;
    return n;
}

void fg_planning_reset_for_tests()
{
    s_fg_brk_init = s_fg_cost_init = s_fg_ceil_init = false;
    s_fg_brk_method = -1;
    s_fg_pace = FramePaceNote{};
    s_fg_late = 0;
    s_fg_last_n = s_fg_last_slots = s_fg_plan_n = 0;
    s_fg_bp_ns_seen = s_fg_last_gen_ns = 0;
    s_fg_trip_late = s_fg_trip_bp = s_fg_trip_behind = 0;
    s_fg_ignored_late = s_fg_ignored_bp = s_fg_skipped_plan = 0;
    s_fg_np_brk = s_fg_np_stale = s_fg_np_held = s_fg_np_room = 0;
    s_fg_real_ema = s_fg_real_gpu_ema = s_fg_swap_ema = 0;
    s_fg_hold_until = 0;
    s_fg_generated = 0, s_fg_real_presents = 0;
    s_fg_flips = s_fg_dups = s_fg_flushed = s_fg_rejected = 0;
    s_fg_end_ahead = s_fg_end_bp = s_fg_end_phase = 0;
    s_rp_frames = s_rp_fallback = 0;
    s_fg_src_seen = 0;
    s_fg_gen_measured = s_fg_gen_cost_ns = 0;
    s_fg_fit = CameraFitResult{};
    s_fg_reject_why = s_fg_noplan_why = nullptr;
}

double fg_clock_s() { return now_s(); }

void fg_cost_skip(int count)
{
    ensure_cost();
    fg_cost_cold(&s_fg_cost, count);
}

void fg_ceiling_trip_frames(int frames)
{
    ensure_ceiling();
    fg_ceiling_trip(&s_fg_ceil, frames, now_s());
}

void fg_note_generated(double now_s_value, double cpu_s)
{
    s_fg_last_gen_ns = now_ns_of(now_s_value);
    s_fg_last_gen_cpu_s = cpu_s;
}

} // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_frame_generation(int on)
{
    gl_renderer_render_thread_sync("frame_generation");
    s_fg_on = on != 0;
    const char *v = std::getenv("PSX_FRAME_GEN_FORCE");
    s_fg_force = v && v[0] == '1';
    // Switching off frees the generation surfaces and the kept real picture; either way the
    // recorded history starts afresh.
    recording_reset(!s_fg_on.load());
}

int gl_renderer_frame_generation(void) { return s_fg_on.load(); }

void gl_renderer_set_frame_generation_method(int method)
{
    gl_renderer_render_thread_sync("frame_generation_method");
    const int reproject = method == 1 ? 1 : 0;
    if (reproject == s_fg_reproject) return;
    s_fg_reproject = reproject;
    if (!reproject) {
        if (s_ctx)
            rp_free();
        else
            rp_forget();
    }
    recording_reset(false);
}

int gl_renderer_frame_generation_method(void) { return s_fg_reproject; }

void gl_renderer_fg_source(const uint32_t id[3], const uint32_t coords[9], const uint32_t fourth[3], const int32_t sx[3],
                           const int32_t sy[3])
{
    // Sources are recorded for the render thread only (render op 38, in order with the triangle
    // they belong to); a ring that refuses the record drops the source.
    if (!s_fg_on.load() || !rth_record_mode()) return;
    FrameGenSource src{};
    std::memcpy(src.id, id, sizeof src.id);
    for (int i = 0; i < 3; ++i) src.xy[2 * i] = sx[i], src.xy[2 * i + 1] = sy[i];
    std::memcpy(src.coords, coords, sizeof src.coords);
    std::memcpy(src.fourth, fourth, sizeof src.fourth);
    if (void *p = rt_cmd_begin(RC_FG_SOURCE, 0, sizeof src)) {
        std::memcpy(p, &src, sizeof src);
        rt_cmd_commit();
    }
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz)
{
    s_fg_refresh_hz.exchange(refresh_hz);
    if (guest_hz > 1.0) s_fg_guest_hz.exchange(guest_hz);
}

void gl_renderer_frame_gen_hold(int reason, double seconds)
{
    if (!s_fg_on.load()) return;
    if (reason == 1 && s_fg_reproject) return; // reprojection is cheap enough to ride out a budget miss
    s_fg_hold_reason.exchange(reason == 1 ? "dynres over budget" : "dynres stepped down");
    double hold = seconds > 0 ? seconds : 0.1;
    if (s_fg_reproject) hold = std::min(hold, 0.05);
    const uint64_t until = now_ns() + uint64_t(hold * 1e9);
    uint64_t cur = s_fg_hold_until.load();
    while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
    }
}

void gl_renderer_frame_gen_counts(uint64_t *generated, uint64_t *real_presents)
{
    if (generated) *generated = s_fg_generated.load();
    if (real_presents) *real_presents = s_fg_real_presents.load();
}

uint64_t gl_renderer_frame_gen_costs(uint64_t *generated, uint64_t *measured, uint64_t *cost_ns)
{
    uint64_t m, c;
    for (;;) {
        const uint32_t a = s_fg_gen_cost_seq.load();
        if (a & 1) continue;
        m = s_fg_gen_measured;
        c = s_fg_gen_cost_ns;
        if (s_fg_gen_cost_seq.load() == a) break;
    }
    if (generated) *generated = s_fg_generated.load();
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
    return c;
}

double gl_renderer_frame_gen_real_share(void)
{
    if (!s_fg_on.load() || !gl_renderer_render_thread_active() || s_fg_flip_vb < 2) return 1.0;
    const double T = s_fg_flip_vb / guest_rate();
    const double R = s_fg_refresh_hz.load();
    if (!(T > 0) || !(R > 0)) return 1.0;
    const int k = fg_slots(T, R);
    const double est = s_fg_cost_ema_pub.load();
    if (!(est > 0) || k < 2) return 1.0;
    const double e = est + s_fg_swap_ema;
    return std::clamp((0.85 * T - e * (k - 1)) / T, 0.35, 1.0);
}

int gl_renderer_frame_gen_json(char *buf, int size)
{
    ensure_cost();
    ensure_breaker();
    ensure_ceiling();
    const double now = now_s();
    const bool open = fg_breaker_open(&s_fg_brk, now) != 0;
    const bool active = gl_renderer_render_thread_active() && open && s_fg_on.load();
    const double breaker_s = open ? 0.0 : s_fg_brk.open_until - now;
    const uint64_t until = s_fg_hold_until.load(), tnow = now_ns();
    const double held_s = until > tnow ? double(until - tnow) * 1e-9 : 0.0;
    const CameraFitView &v0 = s_fg_fit.views[0];
    const double w = std::min(std::fabs(v0.rotation[0]), 1.0);
    const double shift = std::sqrt(v0.translation[0] * v0.translation[0] + v0.translation[1] * v0.translation[1] +
                                   v0.translation[2] * v0.translation[2]);
    return std::snprintf(
        buf, size_t(size > 0 ? size : 0),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,"
        "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,"
        "\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        s_fg_on.load(), active ? 1 : 0, s_fg_force, (unsigned long long)s_fg_generated.load(),
        (unsigned long long)s_fg_real_presents.load(), (unsigned long long)s_fg_flips, (unsigned long long)s_fg_dups,
        (unsigned long long)s_fg_flushed, (unsigned long long)s_fg_skipped_plan, s_fg_last_n, s_fg_last_slots,
        s_fg_flip_vb, s_fg_refresh_hz.load(), s_fg_real_ema * 1000.0, s_fg_cost_ema_pub.load() * 1000.0,
        s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_swap_ema * 1000.0, s_fg_match_ms, s_fg_fit.primitive_count,
        s_fg_fit.view_count, v0.pairs, v0.inliers, s_fg_src_seen, breaker_s, s_fg_brk.trips,
        text(s_fg_brk.last_reason), held_s, text(s_fg_hold_why), (unsigned long long)present_total_swaps(),
        s_fg_cost.samples, s_fg_cost.cold, s_fg_cost.probes, (unsigned long long)s_fg_ignored_late,
        (unsigned long long)s_fg_ignored_bp, s_fg_real_ema * 1000.0, s_fg_real_gpu_ema * 1000.0,
        fg_ceiling_get(&s_fg_ceil, now), s_fg_trip_late, s_fg_trip_bp, s_fg_trip_behind, s_fg_fit.camera_vertices,
        s_fg_fit.object_vertices, s_fg_fit.neighbour_vertices, s_fg_fit.unchanged_vertices,
        2.0 * std::acos(w) * 57.29578, shift, s_fg_fit.near_clamped, s_fg_fit.neighbour_spread, s_fg_fit.ok,
        (unsigned long long)s_fg_rejected, text(s_fg_reject_why), text(s_fg_noplan_why), 0.0, s_rp_t_z,
        s_rp_t_w, s_rp_zn, (unsigned long long)s_rp_frames, (unsigned long long)s_rp_fallback,
        s_fg_reproject, (unsigned long long)s_fg_np_brk, (unsigned long long)s_fg_np_stale,
        (unsigned long long)s_fg_np_held, (unsigned long long)s_fg_np_room, (unsigned long long)s_fg_end_ahead,
        (unsigned long long)s_fg_end_bp, (unsigned long long)s_fg_end_phase);
}

} // extern "C"
