// Frame reports and probes: the host frame's performance and cadence reports, all switched by
// environment variables and printed as plain text lines.
//
//   PSX_FRAME_REPORT_MS      a frame report every that many milliseconds (stdout)
//   PSX_RUNTIME_PERF_DIAG    the runtime-cadence line every PSX_RUNTIME_PERF_DIAG_MS (250..600,000,
//                            default 5,000) and, with PSX_BENCH_WINDOW=start:end, one "[BENCH]"
//                            line covering host frames start..end (stdout)
//   PSX_FPS_TELEMETRY        frames per second in the window title, the on-screen status and on
//                            stderr; the display-performance hotkey toggles it
//   PSX_POST_LOAD_PROBE      a line per frame for the 300 frames after a machine-state load (stderr)
// and the stack-depth profile the debug server and the crash report read. Each switch is read
// once, on first use; a report that is off costs one cached test per frame. Main thread only.
//
// Statistics of subsystems this build has not grown yet (the render thread, frame generation and
// the OpenGL renderer's upload and present probes, the overlay loader's hot-owner, shadow,
// load-timing and interrupt-check-skip counters, the core's advance diagnostics) read as zero.
#pragma once

#include <cstdint>

// The reports at the start of a host frame, in order: the frame report, runtime accounting and the
// benchmark window, the runtime-cadence line, FPS telemetry and the stack profile.
void frame_reports_begin_frame(uint64_t frame);

// Runtime performance accumulators fed by the host frame's timed steps.
enum RuntimePerfBucket { kPerfPacer = 0, kPerfAutocapture = 1, kPerfProviderPoll = 2 };
bool runtime_perf_enabled();
uint64_t runtime_perf_now();
void runtime_perf_add(RuntimePerfBucket bucket, uint64_t ticks);
// Whether the pacer's waits are to be timed (runtime diagnostics or the frame report are on).
bool frame_reports_time_pacer();

// Stamps the frame's end when runtime diagnostics are on (also when an exception leaves the frame).
struct RuntimePerfFrameScope {
    RuntimePerfFrameScope() = default;
    RuntimePerfFrameScope(const RuntimePerfFrameScope &) = delete;
    RuntimePerfFrameScope &operator=(const RuntimePerfFrameScope &) = delete;
    ~RuntimePerfFrameScope();
};

// Frame report and FPS telemetry with an explicit clock (ms ticks, counter ticks and frequency);
// the host frame passes SDL's.
void frame_report_tick_at(uint64_t frame, uint64_t ticks_ms, uint64_t counter, uint64_t frequency);
void fps_telemetry_tick_at(uint64_t frame, uint64_t counter, uint64_t frequency);

// The stack profile: use = the thread's stack top minus the given address.
void stack_profile_tick(uint64_t frame, uintptr_t local_address);

// The post-load probe: armed by a machine-state load (when PSX_POST_LOAD_PROBE begins with '1'),
// then run at the end of each of the next 300 host frames.
void post_load_probe_arm();
int post_load_probe_frames_left();
void post_load_probe_frame_end(bool accelerated, bool presented);
void post_load_probe_stall_pc_dump(const char *label);
void post_load_probe_live_pc_dump(const char *label);

struct PostLoadProbeScope {
    bool accelerated = false, presented = false;
    PostLoadProbeScope() = default;
    PostLoadProbeScope(const PostLoadProbeScope &) = delete;
    PostLoadProbeScope &operator=(const PostLoadProbeScope &) = delete;
    ~PostLoadProbeScope();
};
