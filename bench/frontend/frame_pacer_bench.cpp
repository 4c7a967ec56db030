// Frame pacer accuracy: how late the sleep-then-spin wait wakes after each deadline, in
// microseconds (mean, 99th percentile and worst), at the NTSC and PAL guest periods and at a
// fast-forward period; also how much of the wait is spent spinning. Each iteration is one paced
// frame, so the run takes real time (about 60 frames per period setting).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "app/frontend/sdl_adapter.h"
#include "framegen/frame_pacer.h"

namespace {

void BM_FramePacerJitter(benchmark::State &state)
{
    const double period_ms = double(state.range(0)) / 1000.0;
    const double to_us = 1e6 / double(sdl3::GetPerformanceFrequency());
    FramePacer pacer{0};
    frame_pacer_wait(&pacer, period_ms); // start the pacer
    std::vector<double> late_us;
    double waited_us = 0;
    for (auto _ : state) {
        const uint64_t deadline = pacer.next_deadline;
        const uint64_t before = sdl3::GetPerformanceCounter();
        frame_pacer_wait(&pacer, period_ms);
        const uint64_t woke = sdl3::GetPerformanceCounter();
        late_us.push_back(woke >= deadline ? double(woke - deadline) * to_us : -double(deadline - woke) * to_us);
        waited_us += double(woke - before) * to_us;
    }
    if (late_us.empty()) return;
    std::vector<double> sorted = late_us;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : sorted) sum += v;
    state.counters["late_mean_us"] = sum / double(sorted.size());
    state.counters["late_p99_us"] = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    state.counters["late_max_us"] = sorted.back();
    state.counters["wait_mean_us"] = waited_us / double(sorted.size());
}

// Periods in microseconds: NTSC, PAL, 4x fast-forward of NTSC.
BENCHMARK(BM_FramePacerJitter)->Arg(16683)->Arg(20000)->Arg(4171)->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace
