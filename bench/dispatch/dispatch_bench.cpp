// Guest dispatch: nanoseconds per interrupt check at a block end (nothing pending, and a line
// pending while SR masks it), per dispatch of a translated BIOS function through the image's table
// (a binary search over a table of the built-in image's size), and per title lookup.
//
//   build/bench/bench_dispatch
//
// The machine is brought up once, with a zero-filled BIOS image written to a temporary file, and a
// BIOS image made here: 3,990 rows whose functions return at once.

#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timing.h"
#include "translated/psx_image.h"

namespace {

CPUState g_cpu;

// A translated function that returns to ra at once.
void return_to_ra(CPUState *ctx) { ctx->pc = ctx->gpr[31]; }

constexpr uint32_t kRows = 3990;
std::vector<BiosDispatchEntry> g_table;
PsxBiosImageRecord g_record;
BiosImage g_image;

void bench_dispatch(CPUState *ctx, uint32_t t) { psx_dispatch_impl(&g_record, ctx, t, 0); }
void bench_dispatch_call(CPUState *ctx, uint32_t t, uint32_t r) { psx_dispatch_impl(&g_record, ctx, t, r); }
BiosBackend g_backend;

void boot_once()
{
    static bool booted = false;
    if (booted) return;
    booted = true;
    vbench::boot_bare_machine(&g_cpu);
    g_cpu.cop0[PSX_COP0_SR] = 0x401u;

    // ROM functions every word from 0x1FC00000 (below the shell's keys), as many rows as the
    // built-in image has.
    for (uint32_t i = 0; i < kRows; i++) g_table.push_back({0x1FC00000u + 4 * i, 0, return_to_ra});
    g_record = PsxBiosImageRecord{g_table.data(), kRows, 0x500, 0x4BA0, 0x1E4D4, 0x30000, 0x13D44, 0x1FC0A500};
    g_image = BiosImage{0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "BENCH", 1};
    g_backend = BiosBackend{&g_image, bench_dispatch, bench_dispatch_call, nullptr, 0, nullptr, 0};
    psx_bios_activate(&g_backend);
}

void BM_InterruptCheckNothingPending(benchmark::State &state)
{
    boot_once();
    i_mask = 0;
    for (auto _ : state) psx_check_interrupts_at(&g_cpu, 0x80010000u);
}
BENCHMARK(BM_InterruptCheckNothingPending);

void BM_InterruptCheckLineMaskedBySr(benchmark::State &state)
{
    boot_once();
    g_cpu.cop0[PSX_COP0_SR] = 0x400u;
    psx_write_word(0x1F801074u, 1);
    psx_irq_raise(0, 0);
    for (auto _ : state) psx_check_interrupts_at(&g_cpu, 0x80010000u);
    psx_write_word(0x1F801070u, 0);
    g_cpu.cop0[PSX_COP0_SR] = 0x401u;
}
BENCHMARK(BM_InterruptCheckLineMaskedBySr);

// One guest call dispatched from the table and returned from: the loop's setup, the lookup, the
// function and the decision to finish.
void BM_DispatchCallOfATableFunction(benchmark::State &state)
{
    boot_once();
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t f = 0xBFC00000u + 4 * (i++ % kRows);
        g_cpu.gpr[31] = 0x80001000u;
        psx_dispatch_call(&g_cpu, f, 0x80001000u);
        benchmark::DoNotOptimize(g_cpu.pc);
    }
}
BENCHMARK(BM_DispatchCallOfATableFunction);

} // namespace
