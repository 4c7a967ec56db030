// Native, translated and interpreted code: the same CPU-bound guest program (guest/cpu_bound.c),
// run once per iteration
//   - BM_NativeCpuBound: as host code, the source unchanged and built with -O2 (its input and
//     result words at 0x80100000 mapped into the benchmark's address space);
//   - BM_TranslatedCpuBound: as its translation (dispatched through the title image linked into
//     this binary) with the run-time defaults, the instruction-cache model and load-delay timing
//     on; it prints x_native, its time per run over the native one;
//   - BM_InterpCpuBound: in the interpreter through the dirty-RAM dispatcher with the title image
//     uninstalled, so the interpreted side never hands back to compiled code.
//
//   build/bench/bench_recompiler --benchmark_filter=CpuBound
//
// The guest forms report guest cycles per second (the program is the same, so the cycle counts
// agree); the targets are the translated rate at least 15 times the interpreted one and the
// translated time within 5 times the native one.
//
// The cost of PGXP's CPU hooks per guest instruction:
//   - BM_PgxpGuardOff: translated code tests PGXP's switch after every hooked instruction; a block
//     of ALU instructions in the form the recompiler emits, with and without those tests, gives
//     their cost with PGXP off (off_ns_per_insn).
//   - BM_TranslatedPgxp/off, /on, /on_cpu_mode: the translated program with PGXP off, on, and on
//     with CPU mode, in nanoseconds per guest instruction (the count is taken once by stepping the
//     interpreter); the two on forms also print hook_ns_per_insn, their difference from off.

#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <iterator>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/timing.h"
#include "core/mips_decode.h"
#include "core/pgxp.h"
#include "core/psx_inline.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interpreter.h"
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
    vbench::boot_guest_machine(&g_cpu);
    g_entry = vbench::load_exe_text("bench_recompiler", BENCH_CPU_BOUND_EXE, &g_text);
    const uint32_t rounds = kRounds;
    std::memcpy(memory_get_ram_ptr() + 0x100100u, &rounds, 4);
}

// ---- native ----

extern "C" int bench_cpu_bound_native_main(void);

double g_native_ns_per_run = 0; // from BM_NativeCpuBound, for the translated form's x_native

// CPU time per iteration in nanoseconds, as the benchmark reports it.
double cpu_ns_per_run(const benchmark::State &state, std::clock_t c0)
{
    return double(std::clock() - c0) * 1e9 / CLOCKS_PER_SEC / double(state.iterations());
}

void BM_NativeCpuBound(benchmark::State &state)
{
    // The host build addresses the guest's words at 0x80100000 as they stand.
    constexpr uintptr_t kWords = 0x80100000u;
    void *const page = mmap(reinterpret_cast<void *>(kWords), 4096, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != reinterpret_cast<void *>(kWords)) {
        state.SkipWithError("cannot map the program's words at 0x80100000");
        return;
    }
    volatile uint32_t *const words = static_cast<volatile uint32_t *>(page);
    words[0x40] = kRounds;
    const std::clock_t c0 = std::clock();
    for (auto _ : state) bench_cpu_bound_native_main();
    g_native_ns_per_run = cpu_ns_per_run(state, c0);
    munmap(page, 4096);
}
BENCHMARK(BM_NativeCpuBound)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    const std::clock_t c0 = std::clock();
    run_program(state, [](uint32_t pc) { return psx_dispatch_game_compiled(&g_cpu, pc) != 0; });
    if (g_native_ns_per_run > 0) state.counters["x_native"] = cpu_ns_per_run(state, c0) / g_native_ns_per_run;
    state.SetLabel(g_psx_icache_active > 0 && psx_load_delay_enabled() ? "icache and load delay on" : "not the defaults");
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

// ---- PGXP's CPU hooks ----

// The guest instructions one run of the program executes, counted by stepping the interpreter.
uint64_t count_instructions()
{
    boot();
    const PsxTitleImageRecord *image = psx_title_image();
    psx_title_image_install(nullptr);
    g_cpu.gpr[29] = 0x801FFF00u;
    g_cpu.gpr[31] = kExit;
    uint64_t n = 0;
    for (uint32_t pc = g_entry; pc != kExit; n++) {
        uint32_t word = 0, next = pc + 4;
        if (!psx_peek_word(pc, &word)) fail("the program left RAM");
        g_cpu.pc = 0;
        pc = exec_one_fetched(&g_cpu, pc, word, &next) ? g_cpu.pc : next;
    }
    psx_title_image_install(image);
    return n;
}

double g_off_ns_per_insn = 0; // from BM_TranslatedPgxp/off, for the on forms' difference

void BM_TranslatedPgxp(benchmark::State &state)
{
    static const uint64_t instructions = count_instructions();
    boot();
    const int mode = int(state.range(0)); // 0 off, 1 on, 2 on with CPU mode
    pgxp_set_enabled(mode != 0);
    pgxp_set_cpu_mode(mode == 2);
    const auto t0 = std::chrono::steady_clock::now();
    run_program(state, [](uint32_t pc) { return psx_dispatch_game_compiled(&g_cpu, pc) != 0; });
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    const double per_insn = ns / (double(state.iterations()) * double(instructions));
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    state.counters["ns_per_insn"] = per_insn;
    if (mode == 0) g_off_ns_per_insn = per_insn;
    else if (g_off_ns_per_insn > 0) state.counters["hook_ns_per_insn"] = per_insn - g_off_ns_per_insn;
    state.SetLabel(mode == 0 ? "off" : mode == 1 ? "on" : "on_cpu_mode");
}
BENCHMARK(BM_TranslatedPgxp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Sixteen ALU instructions as the recompiler emits them: the operation, the register write and,
// when Hooked, the PGXP hook behind the switch the block read once on entry.
template <bool Hooked> __attribute__((noinline)) void alu_block(CPUState *ctx)
{
    uint32_t *R = ctx->gpr;
    const int pgxp_ = g_pgxp_active;
    (void)pgxp_;
#define ALU_STEP(d, s, t, w)                                                                                   \
    {                                                                                                          \
        const uint32_t a_ = R[s], b_ = R[t], v_ = mips_alu(MIPS_ADDU, a_, b_);                                 \
        R[d] = v_;                                                                                             \
        if (Hooked && pgxp_) psx_pgxp_alu(ctx, (w), v_, a_, b_);                                               \
    }
    ALU_STEP(8, 9, 10, 0x012A4021u) ALU_STEP(9, 10, 8, 0x01484821u) ALU_STEP(10, 8, 9, 0x01095021u)
    ALU_STEP(11, 8, 10, 0x010A5821u) ALU_STEP(12, 11, 9, 0x01696021u) ALU_STEP(13, 12, 11, 0x018B6821u)
    ALU_STEP(14, 13, 8, 0x01A87021u) ALU_STEP(15, 14, 12, 0x01CC7821u) ALU_STEP(8, 15, 13, 0x01ED4021u)
    ALU_STEP(9, 8, 14, 0x010E4821u) ALU_STEP(10, 9, 15, 0x012F5021u) ALU_STEP(11, 10, 8, 0x01485821u)
    ALU_STEP(12, 11, 9, 0x01696021u) ALU_STEP(13, 12, 10, 0x018A6821u) ALU_STEP(14, 13, 11, 0x01AB7021u)
    ALU_STEP(15, 14, 12, 0x01CC7821u)
#undef ALU_STEP
}

void BM_PgxpGuardOff(benchmark::State &state)
{
    constexpr int kBlocks = 4096, kInsns = 16;
    pgxp_set_enabled(0);
    CPUState ctx{};
    for (int r = 8; r < 16; r++) ctx.gpr[r] = 0x1234u * uint32_t(r);
    auto time = [&](auto block) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlocks; i++) block(&ctx);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    double plain = 0, hooked = 0;
    for (auto _ : state) {
        plain += time(alu_block<false>);
        hooked += time(alu_block<true>);
    }
    benchmark::DoNotOptimize(ctx.gpr[8]);
    const double insns = double(state.iterations()) * kBlocks * kInsns;
    state.counters["plain_ns_per_insn"] = plain / insns;
    state.counters["off_ns_per_insn"] = (hooked - plain) / insns;
}
BENCHMARK(BM_PgxpGuardOff)->MinTime(1.0);

} // namespace
