// Text translation at guest dispatch: nanoseconds per call of the function-entry hook with
// translation and capture off (what every dispatch pays when no table is in force), beside a call
// of a function that does nothing but load two bytes (the floor that cost is measured against);
// then with a table in force, for argument registers that hold no string and for an argument
// that is translated at every call.
//
//   build/bench/bench_content
//
// The machine is brought up once; the table goes to a temporary folder.

#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"

#include "content/text_xlate.h"
#include "core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

CPUState g_cpu;
std::atomic<uint8_t> g_byte_a{0}, g_byte_b{0};

// The reference: a call that loads two bytes and returns.
__attribute__((noinline)) void two_byte_loads(CPUState *, uint32_t)
{
    if (g_byte_a.load(std::memory_order_relaxed) | g_byte_b.load(std::memory_order_relaxed)) std::abort();
}

// The table's folder, removed when the program ends.
struct TableDir {
    char path[40] = "/tmp/vandoriel-bench-xlate-XXXXXX";
    TableDir()
    {
        if (!mkdtemp(path)) std::abort();
    }
    ~TableDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void boot_once()
{
    static bool booted = false;
    if (booted) return;
    booted = true;
    vbench::boot_bare_machine(&g_cpu);
    static TableDir table_dir;
    const char *dir = table_dir.path;
    fs::create_directories(fs::path(dir) / "translations");
    // "テスト" (83 65 83 58 83 67) becomes "Test".
    std::ofstream(fs::path(dir) / "translations" / "t.toml") << "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\n";
    text_xlate_init(dir, "off");
    const uint8_t text[] = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00};
    std::memcpy(memory_get_ram_ptr() + 0x100000, text, sizeof text);
    g_cpu.gpr[29] = 0x801FFF00;
}

// Registers as a function entry sees them when no string is passed: small integers and a pointer
// into code.
void plain_arguments()
{
    g_cpu.gpr[4] = 3;
    g_cpu.gpr[5] = 0x80010000;
    g_cpu.gpr[6] = 0;
    g_cpu.gpr[7] = 240;
}

void BM_HookOff(benchmark::State &state)
{
    boot_once();
    text_xlate_set_language("off");
    plain_arguments();
    for (auto _ : state) {
        text_xlate_on_dispatch(&g_cpu, 0x80011000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HookOff);

void BM_TwoByteLoadsCall(benchmark::State &state)
{
    boot_once();
    plain_arguments();
    for (auto _ : state) {
        two_byte_loads(&g_cpu, 0x80011000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoByteLoadsCall);

void BM_HookArmedNoString(benchmark::State &state)
{
    boot_once();
    text_xlate_set_language("en");
    plain_arguments();
    for (auto _ : state) {
        text_xlate_on_dispatch(&g_cpu, 0x80011000);
        benchmark::ClobberMemory();
    }
    text_xlate_set_language("off");
}
BENCHMARK(BM_HookArmedNoString);

void BM_HookArmedTranslating(benchmark::State &state)
{
    boot_once();
    text_xlate_set_language("en");
    plain_arguments();
    for (auto _ : state) {
        g_cpu.gpr[4] = 0x80100000;
        text_xlate_on_dispatch(&g_cpu, 0x80011000);
        benchmark::DoNotOptimize(g_cpu.gpr[4]);
    }
    text_xlate_set_language("off");
}
BENCHMARK(BM_HookArmedTranslating);

} // namespace
