// The demo's host frame times while the overlay compile job runs beside it, and without one: the
// emulation thread never waits on the job, so the frames during a compile should cost what the
// others do.
//
//   build/bench/bench_demo
//
// Each run boots the demo through start-up, unpaced and without a window, in a child process and
// a fresh executable folder of its own (an empty shard cache, so the scene overlay runs
// interpreted throughout). "WhileCompiling" runs the real job (python3, our recompiler, gcc) on
// the overlay autocapture took, and measures the frames during which it ran; "NoCompile" turns the
// job off and measures as many frames from the same point of the demo. Counters: frames measured,
// mean, 95th percentile and longest frame in milliseconds; the two are also printed side by side.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup/host_paths.h"
#include "bench/demo/child_run.h"
#include "overlay/autocompile.h"
#include "tests/support/boot_run.h"
#include "tests/support/overlay_exe_dir.h"

namespace {

namespace fs = std::filesystem;

struct FrameTimes {
    size_t frames = 0;
    double mean_ms = 0, p95_ms = 0, max_ms = 0;
    uint32_t first_frame = 0; // the first frame measured
    bool ok = false;
};

FrameTimes summarise(std::vector<double> ms, uint32_t first)
{
    FrameTimes t;
    if (ms.empty()) return t;
    t.frames = ms.size();
    t.first_frame = first;
    for (double m : ms) t.mean_ms += m;
    t.mean_ms /= double(ms.size());
    std::sort(ms.begin(), ms.end());
    t.p95_ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    t.max_ms = ms.back();
    t.ok = true;
    return t;
}

// Boots the demo in a child process inside `folder`. With `compile`, measures the frames while the
// compile job is busy (the first run only); without, `frames` frames from `first` on.
FrameTimes run_demo(const fs::path &folder, bool compile, uint32_t first, size_t frames)
{
    return demo_bench::run_in_child<FrameTimes>(folder, [&] {
        host_paths_set_exe_dir_for_tests(vtest::make_overlay_exe_dir("exe"));
        vtest::BootOptions opt;
        opt.disc = vtest::bin_dir() + "/demo.cue";
        opt.game = vtest::write_overlay_demo_profile();
        if (!compile) opt.env.emplace_back("PSX_OVERLAY_AUTOCOMPILE_OFF", "1");
        opt.max_frames = 100000;
        opt.frames_after_stop = 1;
        std::vector<double> ms;
        uint32_t measured_from = 0;
        bool was_busy = false, done = false;
        auto last = std::chrono::steady_clock::now();
        const auto start = last;
        opt.on_frame = [&](uint32_t frame, const std::string &) {
            const auto now = std::chrono::steady_clock::now();
            const double frame_ms = std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
            if (compile) {
                const bool busy = autocompile_busy() != 0;
                if (busy) {
                    if (!was_busy) measured_from = frame;
                    else ms.push_back(frame_ms); // a frame that began and ended with the job running
                }
                if (was_busy && !busy) done = true;
                was_busy = busy;
            } else if (frame > first && ms.size() < frames) {
                if (ms.empty()) measured_from = frame;
                ms.push_back(frame_ms);
                done = ms.size() == frames;
            }
            if (now - start > std::chrono::seconds(300)) done = true;
        };
        opt.stop_when = [&](const std::string &) { return done; };
        vtest::boot_disc(opt);
        return summarise(ms, measured_from);
    });
}

FrameTimes s_compiling;

void report(benchmark::State &state, const FrameTimes &t)
{
    state.counters["frames"] = double(t.frames);
    state.counters["mean_ms"] = t.mean_ms;
    state.counters["p95_ms"] = t.p95_ms;
    state.counters["max_ms"] = t.max_ms;
}

void BM_DemoFramesWhileCompiling(benchmark::State &state)
{
    const fs::path folder = fs::temp_directory_path() / ("bench_demo_compile_" + std::to_string(getpid()));
    for (auto _ : state) {
        s_compiling = run_demo(folder, true, 0, 0);
        if (!s_compiling.ok) {
            state.SkipWithError("no frames ran while the compile job was busy (see run.stderr in the bench folder)");
            return;
        }
        state.SetIterationTime(s_compiling.mean_ms / 1000.0);
    }
    fs::remove_all(folder);
    report(state, s_compiling);
}

void BM_DemoFramesNoCompile(benchmark::State &state)
{
    const fs::path folder = fs::temp_directory_path() / ("bench_demo_plain_" + std::to_string(getpid()));
    // As many frames as the compile ran for, from the same point of the demo (300 from frame 300
    // when the other benchmark did not run).
    const uint32_t first = s_compiling.ok ? s_compiling.first_frame : 300;
    const size_t frames = s_compiling.ok ? s_compiling.frames : 300;
    FrameTimes t;
    for (auto _ : state) {
        t = run_demo(folder, false, first, frames);
        if (!t.ok) {
            state.SkipWithError("the demo did not run");
            return;
        }
        state.SetIterationTime(t.mean_ms / 1000.0);
    }
    fs::remove_all(folder);
    report(state, t);
    if (s_compiling.ok)
        std::printf("[BENCH] demo host frame ms (mean / p95 / max over %zu frames from frame %u): while compiling "
                    "%.3f / %.3f / %.3f, without a compile %.3f / %.3f / %.3f\n",
                    t.frames, t.first_frame, s_compiling.mean_ms, s_compiling.p95_ms, s_compiling.max_ms, t.mean_ms,
                    t.p95_ms, t.max_ms);
}

BENCHMARK(BM_DemoFramesWhileCompiling)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoFramesNoCompile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
