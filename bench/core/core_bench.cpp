// Memory bus and guest clock: nanoseconds per RAM, scratchpad and I/O access and per clock charge.
//
//   build/bench/bench_core
//
// Each benchmark times one operation per iteration (the figure printed is ns per operation). The
// machine is brought up once, with a zero-filled BIOS image written to a temporary file.

#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timing.h"

namespace {

CPUState g_cpu;

void boot_once()
{
    static bool booted = false;
    if (booted) return;
    booted = true;
    vbench::boot_bare_machine(&g_cpu);
}

// Walks 4 KiB of addresses so the benchmark does not measure one cached line.
inline uint32_t next_addr(uint32_t base, uint32_t &i) { return base + ((i++ * 4u) & 0xFFCu); }

void BM_RamReadWord(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) sum += g_cpu.read_word(next_addr(0x80010000u, i));
    benchmark::DoNotOptimize(sum);
}

void BM_RamWriteWord(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t a = next_addr(0x80100000u, i);
        g_cpu.write_word(a, i);
    }
}

void BM_RamFastLoadWord(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0, sum = 0;
    g_psx_cyc_bb_defer = 1;
    for (auto _ : state) {
        sum += psx_cyc_load_word(&g_cpu, next_addr(0x80010000u, i), 2, 1u << 4);
        psx_cyc_batch_flush();
    }
    g_psx_cyc_bb_defer = 0;
    benchmark::DoNotOptimize(sum);
}

void BM_ScratchpadReadWord(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) sum += g_cpu.read_word(0x1F800000u + ((i++ * 4u) & 0x3FCu));
    benchmark::DoNotOptimize(sum);
}

void BM_ScratchpadWriteWord(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t a = 0x1F800000u + ((i++ * 4u) & 0x3FCu);
        g_cpu.write_word(a, i);
    }
}

void BM_IoReadIStat(benchmark::State &state)
{
    boot_once();
    uint32_t sum = 0;
    for (auto _ : state) sum += g_cpu.read_word(0x1F801070u);
    benchmark::DoNotOptimize(sum);
}

void BM_IoWriteIMask(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0;
    for (auto _ : state) g_cpu.write_word(0x1F801074u, (i++) & 0x7FFu);
}

void BM_ClockChargeBatched(benchmark::State &state)
{
    boot_once();
    for (auto _ : state) psx_cyc_charge(1);
    psx_cyc_batch_flush();
}

void BM_ClockChargeInTranslatedCode(benchmark::State &state)
{
    boot_once();
    g_psx_cyc_bb_defer = 1;
    uint32_t n = 0;
    for (auto _ : state) {
        psx_cyc_charge(1);
        if ((++n & 7u) == 0) psx_cyc_batch_flush(); // a block end every 8 instructions
    }
    psx_cyc_batch_flush();
    g_psx_cyc_bb_defer = 0;
}

void BM_ClockAdvance(benchmark::State &state)
{
    boot_once();
    for (auto _ : state) psx_advance_cycles(64);
}

} // namespace

BENCHMARK(BM_RamReadWord)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RamWriteWord)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RamFastLoadWord)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ScratchpadReadWord)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ScratchpadWriteWord)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_IoReadIStat)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_IoWriteIMask)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ClockChargeBatched)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ClockChargeInTranslatedCode)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ClockAdvance)->Unit(benchmark::kNanosecond);
