// Translated versus interpreted guest code: the same CPU-bound guest program (guest/cpu_bound.c),
// run once per iteration as its translation (dispatched through the title image linked into this
// binary) and once in the interpreter through the dirty-RAM dispatcher with the title image
// uninstalled, so the interpreted side never hands back to compiled code.
//
//   build/bench/bench_recompiler
//
// Both report guest cycles per second (the program is the same, so the cycle counts agree); the
// target is the translated rate at least 15 times the interpreted one.

#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"
#include "core/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/timing.h"
#include "devices/dma.h"
#include "devices/interrupts.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "overlay/dirty_dispatch.h"
#include "translated/psx_image.h"

namespace {

constexpr uint32_t kExit = 0x80000400u;
constexpr uint32_t kRounds = 20;

CPUState g_cpu;
uint32_t g_entry = 0;
std::vector<uint8_t> g_text; // the reference copy of the program's text

void fail(const char *why)
{
    std::fprintf(stderr, "bench_recompiler: %s\n", why);
    std::exit(1);
}

// Brings the machine up with a zero-filled BIOS and loads the program's PS-X EXE.
void boot()
{
    vbench::boot_bare_machine();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_cpu_reset(&g_cpu);

    std::ifstream in(BENCH_CPU_BOUND_EXE, std::ios::binary);
    const std::vector<uint8_t> exe{std::istreambuf_iterator<char>(in), {}};
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) fail("cannot read the guest program");
    uint32_t pc, load, size;
    std::memcpy(&pc, &exe[0x10], 4);
    std::memcpy(&load, &exe[0x18], 4);
    std::memcpy(&size, &exe[0x1C], 4);
    if (exe.size() < 2048u + size) fail("the guest program is truncated");
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFu), &exe[2048], size);
    g_text.assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    dirty_ram_register_text_image(load & 0x1FFFFFu, g_text.data(), size);
    g_entry = pc;
    const uint32_t rounds = kRounds;
    std::memcpy(memory_get_ram_ptr() + 0x100100u, &rounds, 4);
}

// Runs the program once per iteration, each dispatch through run_one (true when it ran), and
// reports guest cycles per second.
template <class F> void run_program(benchmark::State &state, F run_one)
{
    uint64_t cycles = 0;
    for (auto _ : state) {
        g_cpu.gpr[29] = 0x801FFF00u;
        g_cpu.gpr[31] = kExit;
        const uint64_t c0 = psx_get_cycle_count();
        uint32_t pc = g_entry;
        while (pc != kExit) {
            g_cpu.pc = 0;
            if (!run_one(pc)) fail("a dispatch declined");
            pc = g_cpu.pc;
        }
        cycles += psx_get_cycle_count() - c0;
    }
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}

void BM_TranslatedCpuBound(benchmark::State &state)
{
    boot();
    run_program(state, [](uint32_t pc) { return psx_dispatch_game_compiled(&g_cpu, pc) != 0; });
}
BENCHMARK(BM_TranslatedCpuBound)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InterpCpuBound(benchmark::State &state)
{
    boot();
    const PsxTitleImageRecord *image = psx_title_image();
    psx_title_image_install(nullptr); // nothing to hand back to
    run_program(state, [](uint32_t pc) { return dirty_ram_dispatch(&g_cpu, pc, kExit) != 0; });
    psx_title_image_install(image);
}
BENCHMARK(BM_InterpCpuBound)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
