// A disc that is not the demo's, run with the demo's title profile beside the executable and with a
// profile that names no sites: the demo's profile does not belong to the disc, so its sites are
// not handed over and the compiled-in image is set aside, and the disc should run, interpreted, as
// fast either way.
//
//   build/bench/bench_demo --benchmark_filter=ForeignDisc
//
// Each run boots a disc of the tiny title of the title build's tests (build/guest/title_tiny.exe)
// through start-up, unpaced and without a window, in a child process and a folder of its own, and
// times 600 guest frames after the first 60. Counters: the guest's speed as a multiple of real
// time (59.94 frames a second); the two are also printed side by side.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/demo/child_run.h"
#include "tests/support/boot_run.h"
#include "tests/support/test_disc_builder.h"

namespace {

namespace fs = std::filesystem;
using test_disc::Bytes;

constexpr uint32_t kFirst = 60, kFrames = 600;

// The speed, as a multiple of real time, of the tiny title with the demo's profile or one without
// sites; 0 when it did not run.
double run_tiny(const fs::path &folder, bool demo_profile)
{
    return demo_bench::run_in_child<double>(folder, [demo_profile] {
        const Bytes exe = test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/title_tiny.exe");
        const std::string cnf = "BOOT = cdrom:\\TINY_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
        vtest::use_working_dir_as_exe_dir();
        vtest::BootOptions opt;
        opt.disc = vtest::write_test_disc("tiny", {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"TINY_000.01", exe}});
        // The profile without sites names no executable either: the disc's boot file is the title's.
        test_disc::write_text("plain.toml", "[game]\nname = \"Tiny\"\nid = \"TINY-00001\"\n\n[runtime]\nopenbios = true\n");
        opt.game = demo_profile ? vtest::bin_dir() + "/game.toml" : "plain.toml";
        opt.max_frames = kFirst + kFrames;
        std::chrono::steady_clock::time_point start;
        double seconds = 0;
        opt.on_frame = [&](uint32_t frame, const std::string &) {
            if (frame == kFirst) start = std::chrono::steady_clock::now();
            if (frame == kFirst + kFrames)
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        vtest::boot_disc(opt);
        return seconds > 0 ? (kFrames / 59.94) / seconds : 0.0;
    });
}

double s_with_demo_profile = 0;

void BM_ForeignDisc(benchmark::State &state)
{
    const bool demo = state.range(0) != 0;
    const fs::path folder = fs::temp_directory_path() / ("bench_foreign_disc_" + std::to_string(getpid()));
    double speed = 0;
    for (auto _ : state) {
        speed = run_tiny(folder, demo);
        if (speed <= 0) {
            state.SkipWithError("the tiny title did not run (see run.stderr in the bench folder)");
            return;
        }
        state.SetIterationTime(kFrames / 59.94 / speed);
    }
    fs::remove_all(folder);
    state.counters["x_real_time"] = speed;
    state.SetLabel(demo ? "the demo's profile" : "a profile without sites");
    if (demo) s_with_demo_profile = speed;
    else if (s_with_demo_profile > 0)
        std::printf("[BENCH] a disc not the demo's, interpreted: %.2f x real time with the demo's profile, %.2f x "
                    "with a profile without sites\n",
                    s_with_demo_profile, speed);
}

BENCHMARK(BM_ForeignDisc)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
