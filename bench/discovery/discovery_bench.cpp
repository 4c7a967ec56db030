// The discovery test program (tests/recompiler/discovery) built at one optimisation level with jump
// tables and translated from its PS-X EXE alone, as a player's disc is: its speed translated and
// interpreted, each as a multiple of real time (guest cycles run per second over the console's
// 33,868,800). One executable per level, since each links its own title image:
//
//   build/bench/bench_discovery (-O2), build/bench/bench_discovery_Os, build/bench/bench_discovery_Og
//
// BM_Translated dispatches through the title image (the interpreter takes whatever it lacks, as
// the core's dispatch loop does), BM_Interpreted runs the same program with no title image. Both
// print x_realtime; the translated one also x_interpreted, its rate over the interpreted one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/bench_machine.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "overlay/dirty_dispatch.h"
#include "translated/psx_image.h"

namespace {

constexpr uint32_t kExit = 0x80000400u;
constexpr double kConsoleHz = 33868800.0;

CPUState g_cpu;
uint32_t g_entry = 0;
std::vector<uint8_t> g_text;
double g_interpreted_x = 0; // BM_Interpreted's x_realtime, for x_interpreted

void fail(const char *why)
{
    std::fprintf(stderr, "bench_discovery: %s\n", why);
    std::exit(1);
}

void boot()
{
    vbench::boot_guest_machine(&g_cpu);
    g_entry = vbench::load_exe_text("bench_discovery", BENCH_DISCOVERY_EXE, &g_text);
}

// Runs the program from its entry once per iteration through the dirty-RAM dispatcher, and sets
// x_realtime: guest time over wall time.
double run(benchmark::State &state)
{
    uint64_t cycles = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g_cpu.gpr[29] = 0x801FFF00u;
        g_cpu.gpr[31] = kExit;
        const uint64_t c0 = psx_get_cycle_count();
        for (uint32_t pc = g_entry; pc != kExit;) {
            g_cpu.pc = 0;
            if (!dirty_ram_dispatch(&g_cpu, pc, kExit)) fail("a dispatch declined");
            pc = g_cpu.pc;
            if (!pc) fail("the program left nothing to run");
        }
        cycles += psx_get_cycle_count() - c0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double x = seconds > 0 ? double(cycles) / kConsoleHz / seconds : 0;
    state.counters["x_realtime"] = x;
    return x;
}

void BM_Interpreted(benchmark::State &state)
{
    boot();
    const PsxTitleImageRecord *image = psx_title_image();
    psx_title_image_install(nullptr);
    g_interpreted_x = run(state);
    psx_title_image_install(image);
}
BENCHMARK(BM_Interpreted)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Translated(benchmark::State &state)
{
    boot();
    const double x = run(state);
    if (g_interpreted_x > 0) state.counters["x_interpreted"] = x / g_interpreted_x;
    state.SetLabel(BENCH_DISCOVERY_LEVEL);
}
BENCHMARK(BM_Translated)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
