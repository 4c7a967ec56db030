// Frame reports and probes (see frame_reports.h).

#include "app/frontend/frame_reports.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_window.h"
#include "app/frontend/sdl_adapter.h"
#include "app/netplay/netplay.h"
#include "app/startup/startup_settings.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/cycle_scale.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "core/scheduler.h"
#include "core/vsync_query.h"
#include "debug/debug_server.h"
#include "devices/audio_trace.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "overlay/autocapture.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_loader.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/rt_ring.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Samples running totals once per frame and prints what changed between samples: a frame report, a
// performance line, a benchmark window, an FPS status and a probe of the frames after a load.
// frame_reports_begin_frame drives the first four and the stack sample, each against its own
// static baseline. Two scope destructors close the frame: one stamps its end, from which the next
// begin measures guest work, and the other feeds the probe while it is armed. Other wait times
// arrive through runtime_perf_add. The state has no locking, so the calls have to stay on one
// thread.
bool env_on(const char *name)
{
    const char *v = std::getenv(name);
    // Only the first character is tested: "1" and "yes" are on, while "0" and "01" are off.
    return v && v[0] && v[0] != '0';
}

// A whole string of base-10 digits (an optional sign first); false for anything else.
bool parse_whole(const char *text, long long *out)
{
    if (!text || !*text) return false;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Rejects text without digits and text with anything after them, so "250ms" fails as a whole
    // instead of being read as 250. A number too large for the type is still accepted, at the
    // limit strtoll returns, so callers have to apply their own range.
    if (end == text || *end) return false;
    *out = v;
    return true;
}

// ---- Runtime performance -------------------------------------------------------------------------

struct PerfSample {
    // A snapshot of totals that keep growing; a report subtracts two of them. The hot owner and
    // its activations, the first divergence and the last dispatch delta are the exceptions,
    // printed from the newer sample as they stand.
    uint64_t counter = 0, frame = 0;
    uint64_t acc[4] = {}; // guest work, pacer, autocapture, provider poll
    uint64_t dirty_insns = 0, dirty_dispatches = 0;
    uint32_t loads = 0, invalidations = 0, unregistered = 0, revalidations = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    uint32_t hot_owner = 0;
    uint64_t hot_activations = 0, shadow = 0, divergences = 0;
    uint32_t first_divergence = 0;
    uint32_t capture_triggers = 0;
    uint64_t capture_last_dispatch_delta = 0;
    int capture_overlays = 0;
};

// Settings and accumulators of the performance diagnostics. The environment is read once, on the
// first runtime_perf_enabled call, and the settings then stay fixed for the run.
struct RuntimePerf {
    bool initialised = false, enabled = false;
    uint32_t interval_ms = 5000;
    // Ticks per second of the performance counter. It is 1 until the diagnostics are enabled and
    // is never left at 0, because ms_of divides by it.
    uint64_t frequency = 1;
    // Counter value at the end of the last host frame; 0 means no frame has ended yet, so no guest
    // work can be measured.
    uint64_t frame_end = 0;
    // In the slot order of PerfSample::acc. Slot 0 is written by frame_reports_begin_frame, slots
    // 1 to 3 by runtime_perf_add. They are never reset, so each reader keeps its own earlier
    // value.
    uint64_t acc[4] = {};
    // The flags go from on to started to done, and the window is reported at most once in a run.
    bool bench_on = false, bench_started = false, bench_done = false;
    uint64_t bench_start = 0, bench_end = 0;
    PerfSample bench_snapshot;
} g_runtime_perf;

// Collects the totals for both the benchmark and the cadence line, so the two subtract like from
// like. A new total has to be added here and to PerfSample before either can print it.
PerfSample take_sample(uint64_t frame)
{
    PerfSample s;
    s.counter = sdl3::GetPerformanceCounter();
    s.frame = frame;
    for (int i = 0; i < 4; i++) s.acc[i] = g_runtime_perf.acc[i];
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    overlay_loader_get_counters(&s.loads, &s.invalidations, &s.unregistered, &s.native, &s.interp, &s.stale, nullptr,
                                nullptr, nullptr, nullptr, &s.revalidations);
    overlay_loader_take_hot_native(&s.hot_owner, &s.hot_activations);
    overlay_loader_get_shadow_summary(&s.shadow, &s.divergences, &s.first_divergence);
    int triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, &s.capture_last_dispatch_delta);
    s.capture_triggers = uint32_t(triggers);
    s.capture_overlays = overlay_capture_count();
    return s;
}

void runtime_perf_init()
{
    RuntimePerf &p = g_runtime_perf;
    // Set before the enabled test, so a disabled run does not read the environment again on every
    // frame.
    p.initialised = true;
    p.enabled = env_on("PSX_RUNTIME_PERF_DIAG");
    if (!p.enabled) return;
    p.frequency = sdl3::GetPerformanceFrequency();
    if (p.frequency == 0) p.frequency = 1;
    if (const char *ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        long long v = 0;
        if (parse_whole(ms, &v))
            p.interval_ms = uint32_t(v < 250 ? 250 : v > 600000 ? 600000 : v);
        else
            std::fprintf(stderr, "vandoriel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    }
    if (const char *w = std::getenv("PSX_BENCH_WINDOW")) {
        const std::string text = w;
        const size_t colon = text.find(':');
        long long a = 0, b = 0;
        // Both halves have to be whole numbers. "600:1200" is taken as a window of 600 frames,
        // while "0:100" and "600:600" are refused. The order of the tests matters, since the
        // substrings are cut only once a colon has been found.
        if (colon != std::string::npos && parse_whole(text.substr(0, colon).c_str(), &a) &&
            parse_whole(text.substr(colon + 1).c_str(), &b) && a >= 1 && b > a) {
            p.bench_on = true;
            p.bench_start = uint64_t(a);
            p.bench_end = uint64_t(b);
        } else {
            std::fprintf(stderr,
                         "vandoriel: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                         w);
        }
    }
    std::printf("vandoriel: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_on) std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

// Converts a difference of counter values, not an absolute time. With 1,000,000,000 ticks per
// second, 16,000,000 ticks give 16.0 ms.
double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.frequency); }

// Takes a snapshot when the start frame begins and prints the difference when the end frame
// begins, so the end frame's own work is not counted. Frames are matched by equality: this has to
// be called on the start frame itself, or the window prints nothing.
void bench_step(uint64_t frame)
{
    RuntimePerf &p = g_runtime_perf;
    if (!p.bench_on || p.bench_done) return;
    if (frame == p.bench_start) {
        p.bench_snapshot = take_sample(frame);
        p.bench_started = true;
    } else if (frame == p.bench_end && p.bench_started) {
        const PerfSample now = take_sample(frame), &b = p.bench_snapshot;
        std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                    "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                    "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                    "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                    "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                    (unsigned long long)p.bench_start, (unsigned long long)p.bench_end,
                    (unsigned long long)(p.bench_end - p.bench_start), ms_of(now.counter - b.counter),
                    ms_of(now.acc[0] - b.acc[0]), ms_of(now.acc[1] - b.acc[1]), ms_of(now.acc[2] - b.acc[2]),
                    ms_of(now.acc[3] - b.acc[3]), (unsigned long long)(now.dirty_insns - b.dirty_insns),
                    (unsigned long long)(now.dirty_dispatches - b.dirty_dispatches),
                    (unsigned long long)(now.native - b.native), (unsigned long long)(now.interp - b.interp),
                    now.loads - b.loads, now.invalidations - b.invalidations, now.unregistered - b.unregistered,
                    (unsigned long long)(now.stale - b.stale), now.revalidations - b.revalidations,
                    now.capture_triggers - b.capture_triggers, now.capture_overlays - b.capture_overlays,
                    (unsigned long long)now.capture_last_dispatch_delta);
        std::fflush(stdout);
        p.bench_done = true;
    }
}

// The previous cadence sample, with the audio, upload and load totals that PerfSample does not
// hold. While have is false there is nothing to subtract from, and the first tick only fills it.
struct CadenceBaseline {
    bool have = false;
    PerfSample s;
    uint64_t spu_frames = 0, underruns = 0, overflows = 0;
    RuntimeUploadDiag gl{};
    uint64_t load_total_us = 0;
} s_cadence;

// Prints one line per interval, as rates over the time that really passed and not over the nominal
// interval. The first call prints nothing and sets the baseline.
void runtime_perf_diag_tick(uint64_t frame)
{
    RuntimePerf &p = g_runtime_perf;
    const uint64_t now = sdl3::GetPerformanceCounter();
    // The interval is turned into ticks, multiplying before dividing so that the fraction is not
    // lost early: 5000 ms at 1,000,000,000 ticks per second is 5,000,000,000 ticks.
    if (s_cadence.have && now - s_cadence.s.counter < uint64_t(p.interval_ms) * p.frequency / 1000) return;
    PerfSample s = take_sample(frame);
    AudioTraceStats at{};
    audio_trace_get_stats(&at);
    // The ring's fill, underruns, overflows and adjustment once ring mode is ready, else the legacy
    // queue's fill and underruns.
    double fill = 0, corr = 0;
    uint64_t underruns = 0, overflows = 0;
    psx_audio_out_stats(&fill, nullptr, &underruns, &overflows, &corr, nullptr, nullptr);
    RuntimeUploadDiag gl{};
    gl_renderer_runtime_diag(&gl);
    uint64_t load_total_us = 0, load_max_us = 0, load_last_us = 0;
    overlay_loader_get_load_timing(&load_total_us, &load_max_us, &load_last_us);
    if (s_cadence.have) {
        const PerfSample &b = s_cadence.s;
        const RuntimeUploadDiag &g = s_cadence.gl;
        const double sec = double(now - b.counter) / double(p.frequency);
        // 300 frames over 5 seconds give 60.00 Hz; a zero time span gives 0 instead of a division
        // by zero.
        const auto rate = [sec](double d) { return sec > 0 ? d / sec : 0.0; };
        // Milliseconds spent per second of real time: 250 ms of work in a 5 second interval shows
        // as 50.0, and 1000 would mean the whole interval.
        const auto ms_per_s = [&](uint64_t ticks) { return rate(ms_of(ticks)); };
        std::printf("vandoriel: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                    "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                    "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
                    "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/"
                    "activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u "
                    "load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
                    "last_dispatch_delta=%llu\n",
                    rate(double(frame - b.frame)), rate(double(at.frames[0] - s_cadence.spu_frames)), fill,
                    (unsigned long long)(underruns - s_cadence.underruns),
                    (unsigned long long)(overflows - s_cadence.overflows), corr, rate(double(gl.flushes - g.flushes)),
                    rate(double(gl.rects - g.rects)), rate(double(gl.texels - g.texels)) / 1e6,
                    ms_per_s(gl.convert_ticks - g.convert_ticks), ms_per_s(gl.upload_ticks - g.upload_ticks),
                    ms_per_s(gl.blit_ticks - g.blit_ticks),
                    ms_per_s(s.acc[0] - b.acc[0]), ms_per_s(s.acc[1] - b.acc[1]), ms_per_s(s.acc[2] - b.acc[2]),
                    ms_per_s(s.acc[3] - b.acc[3]), rate(double(s.dirty_insns - b.dirty_insns)),
                    rate(double(s.dirty_dispatches - b.dirty_dispatches)), (unsigned long long)(s.native - b.native),
                    (unsigned long long)(s.interp - b.interp), s.hot_owner, (unsigned long long)s.hot_activations,
                    (unsigned long long)(s.shadow - b.shadow), (unsigned long long)(s.divergences - b.divergences),
                    s.first_divergence, s.loads - b.loads, s.revalidations - b.revalidations,
                    double(load_total_us - s_cadence.load_total_us) / 1000.0, double(load_max_us) / 1000.0,
                    double(load_last_us) / 1000.0,
                    s.capture_triggers - b.capture_triggers, s.capture_overlays - b.capture_overlays,
                    (unsigned long long)s.capture_last_dispatch_delta);
        std::fflush(stdout);
    }
    // The baseline is replaced as a whole. A total left out here would be counted again in the
    // next interval.
    s_cadence.have = true;
    s_cadence.s = s;
    s_cadence.spu_frames = at.frames[0];
    s_cadence.underruns = underruns;
    s_cadence.overflows = overflows;
    s_cadence.gl = gl;
    s_cadence.load_total_us = load_total_us;
}

// ---- Frame report --------------------------------------------------------------------------------

struct FrameReport {
    // False until the first tick, which reads the setting and takes the baseline without printing.
    bool read = false;
    // Milliseconds between reports; 0 turns the report off.
    int interval = 0;
    // Two clocks are kept side by side: ticks are milliseconds and time the interval and the frame
    // rates, while the counter is divided by its frequency for the busy percentages and the
    // generated and real rates.
    uint64_t first_ticks = 0, last_ticks = 0, first_frame = 0, last_frame = 0, last_counter = 0;
    uint64_t last_pacer = 0;
    uint64_t last_rt_wait_ns = 0, last_render_busy_ns = 0, last_generated = 0, last_real = 0;
} s_report;

// The emulation thread's waits on the render thread (backpressure, a full ring, acquisitions).
uint64_t rt_wait_ns(const RenderThreadStats &rt) { return rt.backpressure_ns + rt.ring_full_ns + rt.acquire_ns; }

// ---- Stack profile ------------------------------------------------------------------------------

uintptr_t s_stack_top = 0;

// ---- Post-load probe -------------------------------------------------------------------------------

struct PcTable {
    // Counts how often up to eight different addresses were seen. Only the first n entries of
    // either array are valid.
    uint32_t pc[8];
    uint32_t count[8];
    int n = 0;
    void tally(uint32_t a)
    {
        // Address 0 stands for no address known and is not counted.
        if (!a) return;
        for (int i = 0; i < n; i++)
            if (pc[i] == a) {
                // Stops at the largest value instead of wrapping to 0.
                if (count[i] != 0xFFFFFFFFu) count[i]++;
                return;
            }
        // Once eight addresses are held, a new one is dropped without notice, while those already
        // held go on counting. The table therefore shows the earliest addresses, not necessarily
        // the most frequent.
        if (n < 8) {
            pc[n] = a;
            count[n++] = 1;
        }
    }
    void dump(const char *kind, const char *label) const
    {
        if (!n) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", kind, label);
        for (int i = 0; i < n; i++) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], count[i]);
        std::fprintf(stderr, "\n");
    }
};

struct ProbeCounters {
    // Running totals as read at one moment. The probe prints the difference between two of these,
    // so the values mean nothing on their own.
    uint64_t vb_raise, vb_deliver, vb_ack, dirty_blocks, dirty_insns, dirty_pump, stores, cycles;
    // Filled by position from psx_interrupt_check_path_diag and printed in the same order as e,
    // fsr, fn, mid, eval and irq, so neither order can change alone.
    uint64_t chk[6];
    uint64_t ci[6]; // the overlay loader's interrupt-check skips
    uint64_t idle_n, idle_cyc, hz_n, hz_cyc, svc;
    uint64_t gp0;
    uint64_t ms_counter;
};

struct Probe {
    // left counts down the frames still to probe while index counts up those done; after arming
    // they add up to 300 at all times. A left of 0 means the probe is idle.
    int left = 0, index = 0;
    // Sums over the whole run for the closing line; the lines for single frames print differences
    // instead.
    uint64_t swaps = 0, skips = 0, dirty_marks = 0, gp0 = 0;
    ProbeCounters base{};
    // Length of the current stall in frames. It is cleared when drawing resumes, together with the
    // address tables, so each stall is reported on its own.
    int stall_run = 0;
    bool in_stall = false;
    PcTable stall_pcs, live_pcs;
} s_probe;

// Reads the counters without changing the probe's own state. It is used both to arm the probe and
// at the end of each probed frame, which keeps the differences between like readings.
ProbeCounters probe_counters()
{
    ProbeCounters c{};
    c.vb_raise = g_vblank_raise_count;
    c.vb_deliver = g_vblank_deliver_count;
    c.vb_ack = g_vblank_ack_count;
    c.dirty_blocks = g_dirty_ram_blocks_run;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_pump = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.cycles = psx_get_cycle_count();
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
    c.idle_n = g_idle_skip_count;
    c.idle_cyc = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cyc);
    c.svc = g_plp_svc_calls;
    c.gp0 = gpu_get_gp0_count();
    c.ms_counter = sdl3::GetPerformanceCounter();
    return c;
}

} // namespace

// ---- Public ------------------------------------------------------------------------------------------

bool runtime_perf_enabled()
{
    // The setting is read on first use, so callers need no separate initialisation step.
    if (!g_runtime_perf.initialised) runtime_perf_init();
    return g_runtime_perf.enabled;
}

uint64_t runtime_perf_now() { return sdl3::GetPerformanceCounter(); }

// The buckets begin at slot 1, because slot 0 holds the guest work that frame_reports_begin_frame
// measures itself.
void runtime_perf_add(RuntimePerfBucket bucket, uint64_t ticks) { g_runtime_perf.acc[1 + int(bucket)] += ticks; }

// The frame report subtracts the pacer's time as well, so timing is wanted even with the
// performance diagnostics off. The interval is 0 until the first frame_report_tick_at call has
// read it.
bool frame_reports_time_pacer() { return runtime_perf_enabled() || s_report.interval > 0; }

RuntimePerfFrameScope::~RuntimePerfFrameScope()
{
    // Tests the flag directly: before the setting has been read it is false and no stamp is made.
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end = sdl3::GetPerformanceCounter();
}

// The clock values are passed in instead of read here, so the result depends only on the
// arguments, the setting and the totals. Ticks are in milliseconds, and the counter is in units of
// 1/frequency second.
void frame_report_tick_at(uint64_t frame, uint64_t ticks, uint64_t counter, uint64_t frequency)
{
    FrameReport &r = s_report;
    if (!r.read) {
        r.read = true;
        long long v = 0;
        // The upper limit keeps the value within an int. An unset, invalid, zero, negative or too
        // large setting turns the report off.
        r.interval = parse_whole(std::getenv("PSX_FRAME_REPORT_MS"), &v) && v > 0 && v < 0x7FFFFFFF ? int(v) : 0;
        r.first_ticks = r.last_ticks = ticks;
        r.first_frame = r.last_frame = frame;
        r.last_counter = counter;
        // Waits that built up before the first tick are excluded by starting from the present
        // totals.
        r.last_pacer = g_runtime_perf.acc[1];
        RenderThreadStats rt{};
        rt_get_stats(&rt);
        r.last_rt_wait_ns = rt_wait_ns(rt);
        r.last_render_busy_ns = rt.render_busy_ns;
        gl_renderer_frame_gen_counts(&r.last_generated, &r.last_real);
        if (r.interval > 0) {
            std::printf("vandoriel: frame report every %d ms\n", r.interval);
            std::fflush(stdout);
        }
        return;
    }
    if (r.interval <= 0 || ticks - r.last_ticks < uint64_t(r.interval)) return;
    if (frequency == 0) frequency = 1;
    const double dt = double(ticks - r.last_ticks), elapsed = double(ticks - r.first_ticks);
    const double wall = double(counter - r.last_counter) / double(frequency);
    const double fps = dt / 1000.0 > 0 ? double(frame - r.last_frame) / (dt / 1000.0) : 0.0;
    const double avg = elapsed / 1000.0 > 0 ? double(frame - r.first_frame) / (elapsed / 1000.0) : 0.0;
    RenderThreadStats rt{};
    rt_get_stats(&rt);
    uint64_t generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    // Nanoseconds to seconds, to match wall.
    const double rt_wait = double(rt_wait_ns(rt) - r.last_rt_wait_ns) * 1e-9;
    const double pacer_wait = double(g_runtime_perf.acc[1] - r.last_pacer) / double(frequency);
    // The share of real time in which the emulation thread was not waiting: with 1.0 s passed, 0.2
    // s waiting on the render thread and 0.3 s in the pacer, it is 50 %.
    const double busy = wall > 0 ? 100.0 * (1.0 - (rt_wait + pacer_wait) / wall) : 0.0;
    // 400,000,000 ns of work in 1 s gives 40 %. It shows 0 while no render thread runs.
    const double render_busy =
        rt.running && wall > 0 ? double(rt.render_busy_ns - r.last_render_busy_ns) * 100.0 * 1e-9 / wall : 0.0;
    const double gen_fps = wall > 0 ? double(generated - r.last_generated) / wall : 0.0;
    const double real_fps = wall > 0 ? double(real - r.last_real) / wall : 0.0;
    int dynres_level = 0;
    psx_dynres_summary(nullptr, &dynres_level, nullptr, nullptr);
    std::printf("vandoriel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                (unsigned long long)frame, (unsigned long long)(ticks - r.first_ticks), fps, avg, busy, render_busy,
                dynres_level, g_dynres.enabled ? g_dynres.gov.load : 0.0, gen_fps, real_fps);
    std::fflush(stdout);
    // Moves to the present time and not by one interval, so a late report does not cause a burst
    // of catch-up reports. The first_ticks and first_frame values stay put, since the average
    // covers the whole run.
    r.last_ticks = ticks;
    r.last_frame = frame;
    r.last_counter = counter;
    r.last_pacer = g_runtime_perf.acc[1];
    r.last_rt_wait_ns = rt_wait_ns(rt);
    r.last_render_busy_ns = rt.render_busy_ns;
    r.last_generated = generated;
    r.last_real = real;
}

// Measures the game's rate over at least one second and shows it in the window title, on screen
// and on stderr. The first call only sets the starting point, for which a stored time of 0 serves
// as the mark.
void fps_telemetry_tick_at(uint64_t frame, uint64_t counter, uint64_t frequency)
{
    // A negative value means the environment has not been read yet.
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    if (!s_fps_telemetry_enabled || psx_netplay_in_load_barrier()) return;
    if (s_fps_last_time == 0) {
        s_fps_last_time = counter;
        s_fps_last_frame = frame;
        // The title is captured once, before this function first changes it; otherwise the figures
        // would be appended to a title that already has some.
        if (sdl_window && s_fps_base_title.empty()) s_fps_base_title = sdl3::GetWindowTitle(sdl_window);
        return;
    }
    if (frequency == 0) frequency = 1;
    const double seconds = double(counter - s_fps_last_time) / double(frequency);
    if (seconds < 1.0) return;
    const double fps = double(frame - s_fps_last_frame) / seconds;
    // Relative to the guest's standard: 25 fps is 0.50x under PAL, and 59.94 fps is 1.00x under
    // NTSC.
    const double speed = fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    double display = 0;
    const bool show_display = g_frame_interpolation && g_gl_active;
    // A positive interpolation rate is shown as it is; otherwise the panel's refresh rate stands
    // in, which is 0 while unknown.
    if (show_display) display = g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
    if (sdl_window && !g_headless) {
        char title[256];
        if (show_display)
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(),
                          fps, speed, display);
        else
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), fps, speed);
        sdl3::SetWindowTitle(sdl_window, title);
    }
    // A headless run keeps only the stderr line below.
    if (!g_headless) {
        char status[96];
        if (show_display)
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
        host_osd_set_status(status);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed, (unsigned long long)frame);
    std::fflush(stderr);
    s_fps_last_time = counter;
    s_fps_last_frame = frame;
}

// Finds the depth of the stack from the address of a local variable. The upper end is looked up
// once and cached, so later calls have to come from the same thread.
void stack_profile_tick(uint64_t frame, uintptr_t local)
{
    if (!s_stack_top) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            // pthread_attr_getstack returns the lowest address, so adding the size gives the end
            // from which the stack grows down. If either lookup fails, the value stays 0, the
            // depth is taken as 0 and the next call tries again.
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) s_stack_top = uintptr_t(addr) + size;
            pthread_attr_destroy(&attr);
        }
    }
    const uintptr_t used = local < s_stack_top ? s_stack_top - local : 0;
    // Passed on in whole KiB, rounded down: 8,704 bytes in use become 8.
    stack_profile_sample(uint32_t(frame), uint32_t(used / 1024));
}

void frame_reports_begin_frame(uint64_t frame)
{
    // Runs whether or not the diagnostics are on, as its own setting controls it.
    frame_report_tick_at(frame, sdl3::GetTicks(), sdl3::GetPerformanceCounter(), sdl3::GetPerformanceFrequency());
    if (runtime_perf_enabled()) {
        RuntimePerf &p = g_runtime_perf;
        const uint64_t now = sdl3::GetPerformanceCounter();
        // The time from the end of the last host frame to now is the guest's work. It is added
        // before the two samples below, so a benchmark that starts on this frame does not count
        // the work done before it.
        if (p.frame_end && p.frame_end < now) p.acc[0] += now - p.frame_end;
        bench_step(frame);
        runtime_perf_diag_tick(frame);
    }
    fps_telemetry_tick_at(frame, sdl3::GetPerformanceCounter(), sdl3::GetPerformanceFrequency());
    // Its address marks the present stack depth, so it has to live in this function's own frame.
    volatile char local = 0;
    stack_profile_tick(frame, reinterpret_cast<uintptr_t>(&local));
}

// ---- Post-load probe -----------------------------------------------------------------------------------

void post_load_probe_arm()
{
    // Arming again during a run discards its counts and address tables and starts afresh.
    s_probe = Probe{};
    s_probe.left = 300;
    // Taken when the probe is armed, so the first line covers only what happens from here to the
    // end of that frame.
    s_probe.base = probe_counters();
    // Stays set until the last probed frame clears it.
    g_plp_cycle_diag = 1;
}

int post_load_probe_frames_left() { return s_probe.left; }
void post_load_probe_stall_pc_dump(const char *label) { s_probe.stall_pcs.dump("stall_pcs", label); }
void post_load_probe_live_pc_dump(const char *label) { s_probe.live_pcs.dump("live_pcs", label); }

PostLoadProbeScope::~PostLoadProbeScope()
{
    // Runs on every way out of the scope, early returns included, and passes both flags as they
    // stand at that moment.
    if (s_probe.left > 0) post_load_probe_frame_end(accelerated, presented);
}

// Closes one probed frame: takes the difference to the last reading, tracks stalls, prints and
// makes the new reading the next baseline. A direct call while the probe is idle does nothing.
void post_load_probe_frame_end(bool accelerated, bool presented)
{
    Probe &p = s_probe;
    if (p.left <= 0) return;
    p.index++;
    p.left--;
    const ProbeCounters now = probe_counters(), &b = p.base;
    const uint64_t gp0 = now.gp0 - b.gp0;
    p.gp0 += gp0;
    uint64_t skipped = 0, swaps = 0, dirty_marks = 0;
    int force = 0;
    // Called on every probed frame, even those that print nothing, so that the sums for the
    // closing line stay complete.
    gl_renderer_present_probe_take(&skipped, &swaps, &dirty_marks, &force);
    p.skips += skipped;
    p.swaps += swaps;
    p.dirty_marks += dirty_marks;
    const uint64_t freq = sdl3::GetPerformanceFrequency() ? sdl3::GetPerformanceFrequency() : 1;
    const double host_ms = double(now.ms_counter - b.ms_counter) * 1000.0 / double(freq);

    const CPUState *c = debug_cpu_ptr;
    // Without a CPU state the registers and the guest words read through them show as 0, and
    // nothing is dereferenced.
    const uint32_t live = c ? c->pc : 0, ra = c ? c->gpr[31] : 0, sr = c ? c->cop0[PSX_COP0_SR] : 0;
    const uint32_t cause = c ? c->cop0[PSX_COP0_CAUSE] : 0, gp = c ? c->gpr[28] : 0;
    const uint32_t tcb = c ? psx_sched_current_tcb(const_cast<CPUState *>(c)) : 0;
    const int32_t gp9f8 = c ? int32_t(c->read_word(gp + 0x9F8u)) : 0;
    const int32_t gpa48 = c ? int32_t(c->read_word(gp + 0xA48u)) : 0;
    const uint32_t irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    GpuDisplayInfo disp{};
    gpu_get_display_info(&disp);
    // The renderer is asked only about a rectangle that has an area.
    const int rect_dirty = disp.width > 0 && disp.visible_height > 0
                               ? gl_renderer_present_rect_dirty(int(disp.x), int(disp.y), int(disp.width),
                                                                int(disp.visible_height))
                               : 0;
    const int unit = overlay_loader_call_unit_depth();
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    int32_t exc = 0, cool = 0;
    psx_get_freeze_diag(nullptr, nullptr, &exc, &cool, nullptr, nullptr);

    // A frame in which the GP0 count did not move counts as stalled.
    const bool stall = gp0 == 0;
    if (stall) {
        p.stall_run++;
        p.in_stall = true;
        // The last interrupt-check address is preferred, with the resume address in its place when
        // that is 0. This and the current function share one table, so a frame can add two counts
        // to it.
        p.stall_pcs.tally(irq_pc ? irq_pc : resume);
        p.stall_pcs.tally(g_debug_current_func_addr);
        p.live_pcs.tally(live);
    } else if (p.in_stall) {
        // Printed on the first frame that draws again. This frame is not part of the stall: a
        // stall over frames 10 to 14 ends at #15 after 5 vblanks.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     p.index, p.stall_run, irq_pc, resume, g_debug_current_func_addr, live, ra, unit,
                     int(g_psx_dispatch_depth));
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        p.stall_pcs = PcTable{};
        p.live_pcs = PcTable{};
        p.stall_run = 0;
        p.in_stall = false;
    }
    const bool last = p.left == 0;
    // Stalled frames, the first 32, every 15th and the last one are printed. With drawing going
    // on, #33 stays silent and #45 is printed.
    if (stall || p.index <= 32 || p.index % 15 == 0 || last) {
        // Differences here cover one frame, since the baseline moves each time. For the status
        // register, iec is bit 0 and im2 is bit 10, so 0x00000401 shows both as 1.
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
            "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
            "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
            "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
            "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
            "hz(n=%llu cyc=%llu)\n",
            p.index, live, ra, irq_pc, resume, g_debug_current_func_addr, g_debug_last_store_pc, g_idle_skip_last_pc, unit,
            int(g_psx_dispatch_depth), accelerated ? 1 : 0, presented ? 1 : 0, (unsigned long long)swaps,
            (unsigned long long)skipped, (unsigned long long)dirty_marks, force, rect_dirty, unsigned(disp.width), unsigned(disp.visible_height), unsigned(disp.x),
            unsigned(disp.y), disp.display_off, disp.depth24, (unsigned long long)gp0, int(cd.pending_active),
            unsigned(cd.pending_cmd), int(cd.pending_delay), int(cd.reading), int(cd.read_delay),
            cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(), exc,
            cool, i_stat, i_mask,
            (unsigned long long)(now.vb_raise - b.vb_raise), (unsigned long long)(now.vb_deliver - b.vb_deliver),
            (unsigned long long)(now.vb_ack - b.vb_ack), tcb, gp9f8, gpa48,
            (unsigned long long)(now.dirty_blocks - b.dirty_blocks), (unsigned long long)(now.dirty_insns - b.dirty_insns),
            (unsigned long long)(now.dirty_pump - b.dirty_pump), (unsigned long long)(now.stores - b.stores), sr,
            int(sr & 1u), int((sr >> 10) & 1u), cause, (unsigned long long)(now.cycles - b.cycles), host_ms,
            (unsigned long long)(now.chk[0] - b.chk[0]), (unsigned long long)(now.chk[1] - b.chk[1]),
            (unsigned long long)(now.chk[2] - b.chk[2]), (unsigned long long)(now.chk[3] - b.chk[3]),
            (unsigned long long)(now.chk[4] - b.chk[4]), (unsigned long long)(now.chk[5] - b.chk[5]),
            (unsigned long long)(now.ci[0] - b.ci[0]), (unsigned long long)(now.ci[1] - b.ci[1]),
            (unsigned long long)(now.ci[2] - b.ci[2]), (unsigned long long)(now.ci[3] - b.ci[3]),
            (unsigned long long)(now.ci[4] - b.ci[4]), (unsigned long long)(now.ci[5] - b.ci[5]), 0ull, 0ull, 0u,
            (unsigned long long)(now.svc - b.svc),
            (unsigned long long)(now.idle_n - b.idle_n), (unsigned long long)(now.idle_cyc - b.idle_cyc),
            (unsigned long long)(now.hz_n - b.hz_n), (unsigned long long)(now.hz_cyc - b.hz_cyc));
    }
    // Done on silent frames too; otherwise the next printed line would cover several frames.
    p.base = now;
    if (last) {
        // A stall that lasts to the final frame never reaches the branch that reports its end, so
        // its tables are written out here.
        if (p.in_stall) {
            post_load_probe_stall_pc_dump("done-still-stalled");
            post_load_probe_live_pc_dump("done-still-stalled");
        }
        // Pairs with the set in post_load_probe_arm. As left is now 0, the scope makes no further
        // calls until the probe is armed again.
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     p.index, (unsigned long long)p.swaps, (unsigned long long)p.skips,
                     (unsigned long long)p.dirty_marks, (unsigned long long)p.gp0);
    }
    std::fflush(stderr);
}
