// The demo's headless rate with the software renderer, as a multiple of real time: guest seconds
// (guest cycles over 33,868,800) run per second of host time, unpaced and without a window.
//
//   build/bench/bench_demo --benchmark_filter=HeadlessRate
//
// Each run boots the demo through start-up as `vandoriel --headless` does (the translated title,
// the built-in BIOS, the installed title profile and its scene overlay interpreted, the software
// rasteriser drawing), in a child process and a fresh executable folder of its own that links the
// installed disc, profile and translation tables. It measures 600 frames: from the first frame on
// (argument 0: the BIOS boot, the disc load and the memory-card save), and from frame 600 on
// (argument 600: the running scene). Counters: x_realtime (the figure), frames, guest and host
// seconds.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/startup/host_paths.h"
#include "bench/demo/child_run.h"
#include "core/clock.h"
#include "tests/support/boot_run.h"

namespace {

namespace fs = std::filesystem;

constexpr double kCyclesPerSecond = 33868800.0;
constexpr uint32_t kFrames = 600;

struct Rate {
    bool ok = false;
    uint32_t frames = 0;
    double guest_s = 0, host_s = 0;
};

// An executable folder holding links to the installed demo (disc, profile, its code list and
// translation tables) and the built BIOS; the run's memory cards and reports land there.
void make_exe_dir(const fs::path &folder)
{
    const fs::path bin = vtest::bin_dir();
    fs::create_directories(folder / "licenses");
    fs::create_directories(folder / "bios");
    for (const char *name : {"DEMO.EXE", "demo.cue", "demo.bin", "demo.seeds", "game.toml", "translations",
                             "bios/openbios.bin", "licenses/vandoriel-LICENSE"})
        if (fs::exists(bin / name)) fs::create_symlink(bin / name, folder / name);
}

// Boots the demo in a child process inside `folder` and times kFrames frames from frame `first`.
Rate run_demo(const fs::path &folder, uint32_t first)
{
    return demo_bench::run_in_child<Rate>(folder, [&] {
        make_exe_dir(folder);
        host_paths_set_exe_dir_for_tests(folder);
        vtest::BootOptions opt;
        opt.disc = (folder / "demo.cue").string();
        opt.game = (folder / "game.toml").string();
        opt.max_frames = first + kFrames;
        Rate r;
        std::chrono::steady_clock::time_point start;
        uint64_t start_cycles = 0;
        auto mark_start = [&] {
            start = std::chrono::steady_clock::now();
            start_cycles = psx_get_cycle_count();
        };
        // From the first frame on: from the moment the guest is entered.
        if (first == 0) opt.before_guest = [&](const CPUState &) { mark_start(); };
        opt.on_frame = [&](uint32_t frame, const std::string &) {
            if (frame == first) {
                mark_start();
            } else if (frame == first + kFrames) {
                r.host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                r.guest_s = double(psx_get_cycle_count() - start_cycles) / kCyclesPerSecond;
                r.frames = kFrames;
                r.ok = r.host_s > 0;
            }
        };
        vtest::boot_disc(opt);
        return r;
    });
}

void BM_DemoHeadlessRate(benchmark::State &state)
{
    const uint32_t first = uint32_t(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("bench_demo_rate_" + std::to_string(getpid()));
    Rate r;
    for (auto _ : state) {
        r = run_demo(folder, first);
        if (!r.ok) {
            state.SkipWithError("the demo did not run its frames (see run.stderr in the bench folder)");
            return;
        }
        state.SetIterationTime(r.host_s);
    }
    fs::remove_all(folder);
    state.counters["x_realtime"] = r.guest_s / r.host_s;
    state.counters["frames"] = double(r.frames);
    state.counters["guest_s"] = r.guest_s;
    state.counters["host_s"] = r.host_s;
    std::printf("[BENCH] demo headless, software renderer, %u frames from frame %u: %.2f times real time\n",
                r.frames, first, r.guest_s / r.host_s);
}

BENCHMARK(BM_DemoHeadlessRate)->Arg(0)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
