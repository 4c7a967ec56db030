// An overlay function run as a native shard against the interpreter: the CPU-bound overlay
// (ovl/work.c, the recompiler benchmark's work with its buffer in the overlay) copied into RAM where
// it runs, its shard library (built by the recompiler's overlay flavour) in a shard cache of the
// benchmark's own, and the same call dispatched through the dirty-RAM dispatcher with native shard
// execution on and then off.
//
//   build/bench/bench_overlay
//
// Both report guest cycles per second (the same work, so the cycle counts agree); the interpreted
// one also reports the shard's rate over its own (shard_speedup). The targets: a speed-up of at
// least 10, and at least 80 million guest cycles a second interpreted.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/bench_machine.h"
#include "core/clock.h"
#include "core/memory.h"
#include "core/trusted_libs.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/shard_loader.h"
#include "translated/psx_image.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kExit = 0x80000400u;
constexpr uint32_t kOverlay = 0x80140000u;
constexpr uint32_t kRounds = 20;

CPUState g_cpu;
double g_shard_rate = 0;

void fail(const char *why)
{
    std::fprintf(stderr, "bench_overlay: %s\n", why);
    std::exit(1);
}

std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// The machine with the overlay in RAM, and the shard loader over a cache holding its library.
void boot()
{
    vbench::boot_guest_machine(&g_cpu);
    g_psx_cps_mode = 1;

    const std::string exe = read_file(BENCH_OVERLAY_EXE);
    uint32_t size = 0;
    if (exe.size() < 2048) fail("cannot read the overlay");
    std::memcpy(&size, &exe[0x1C], 4);
    std::memcpy(memory_get_ram_ptr() + (kOverlay & 0x1FFFFFu), exe.data() + 2048, size);

    // The shard cache's folder, removed when the program ends.
    struct CacheDir {
        char path[40] = "/tmp/vandoriel-bench-overlay-XXXXXX";
        CacheDir()
        {
            if (!mkdtemp(path)) fail("cannot make a cache directory");
        }
        ~CacheDir()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static bool cached = false;
    if (cached) return;
    cached = true;
    static const CacheDir cache;
    const fs::path root = cache.path;
    const fs::path built = BENCH_OVERLAY_SHARD_DIR;
    std::string name = read_file(built / "bench_overlay_work.libname");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const fs::path dir = root / "BENCH" / "gcc" / "linux-x64" / "cg18_0bea7895_gc00000000_f2";
    fs::create_directories(dir);
    const fs::path lib = dir / name;
    fs::copy_file(built / "bench_overlay_work.so", lib);
    fs::copy_file(built / "bench_overlay_work.ranges", fs::path(lib).replace_extension(".ranges"));
    if (!psx_trusted_library_publish(lib.c_str())) fail("cannot publish the shard library");
    overlay_loader_init(root.c_str(), "BENCH", 0);
}

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the call once per iteration; answers guest cycles per second of the thread's CPU time (a
// busy machine stretches wall time, not that).
double run_work(benchmark::State &state)
{
    uint64_t cycles = 0;
    const double t0 = thread_seconds();
    for (auto _ : state) {
        g_cpu.gpr[4] = kRounds;
        g_cpu.gpr[29] = 0x801FFF00u;
        g_cpu.gpr[31] = kExit;
        const uint64_t c0 = psx_get_cycle_count();
        uint32_t pc = kOverlay;
        while (pc != kExit) {
            g_cpu.pc = 0;
            if (!dirty_ram_dispatch(&g_cpu, pc, kExit)) fail("a dispatch declined");
            pc = g_cpu.pc;
        }
        cycles += psx_get_cycle_count() - c0;
    }
    const double seconds = thread_seconds() - t0;
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    return seconds > 0 ? double(cycles) / seconds : 0;
}

void BM_OverlayAsShard(benchmark::State &state)
{
    boot();
    overlay_loader_set_native_exec(1);
    g_shard_rate = run_work(state);
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    if (native == 0) fail(("the shard never ran: " + std::string(overlay_loader_last_msg())).c_str());
}
BENCHMARK(BM_OverlayAsShard)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OverlayInterpreted(benchmark::State &state)
{
    boot();
    overlay_loader_set_native_exec(0);
    const double interp_rate = run_work(state);
    overlay_loader_set_native_exec(1);
    if (g_shard_rate > 0 && interp_rate > 0) state.counters["shard_speedup"] = g_shard_rate / interp_rate;
}
BENCHMARK(BM_OverlayInterpreted)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
