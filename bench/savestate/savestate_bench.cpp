// Machine state images: what saving and loading a full state costs.
//
//   build/bench/bench_savestate
//
// The machine is brought up with every device and its RAM, VRAM and SPU RAM filled with
// incompressible data, so the figures are those of a busy title, not of empty memory.
//
// BM_SaveFile: a slot file's image (every section of 256 bytes or more compressed at zlib level 1)
//   written through a temporary file, fsync and rename.
// BM_LoadFile: reading, checking, inflating and applying that file.
// BM_SaveRaw: the in-memory snapshot of the self-check and the rollback copy (no compression);
//   range(0) = 1 with VRAM dirty tracking on and one row written per snapshot, 0 without.
// BM_LoadRaw: applying such a snapshot.

#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/savestate/boot_state.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timing.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

constexpr uint32_t kBios = 0x1234u, kEntry = 0x80010000u;
CPUState g_cpu;

void fill(uint8_t *p, size_t n, uint32_t seed)
{
    uint32_t x = seed | 1u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = uint8_t(x);
    }
}

void boot_once()
{
    static bool booted = false;
    if (booted) return;
    booted = true;
    vbench::boot_bare_machine();
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    vbench::boot_bare_machine(&g_cpu);
    g_cpu.pc = 0x80010000u;
    fill(memory_get_ram_ptr(), memory_get_ram_bytes(), 1);
    fill(reinterpret_cast<uint8_t *>(gpu_get_vram()), gpu_get_vram_bytes(), 2);
    fill(spu_get_ram_ptr(), spu_get_ram_bytes(), 3);
}

std::vector<uint8_t> snapshot(bool raw)
{
    uint8_t *data = nullptr;
    size_t len = 0;
    const int ok = raw ? boot_state_save_buffer_raw(&g_cpu, kBios, kEntry, &data, &len)
                       : boot_state_save_buffer(&g_cpu, kBios, kEntry, &data, &len);
    if (!ok) std::exit(1);
    std::vector<uint8_t> out(data, data + len);
    std::free(data);
    return out;
}

char g_dir[] = "/tmp/vandoriel-bench-state-XXXXXX";
std::string g_path;

void remove_file()
{
    std::remove(g_path.c_str());
    rmdir(g_dir);
}

const char *file_path()
{
    if (g_path.empty()) {
        if (!mkdtemp(g_dir)) std::exit(1);
        g_path = std::string(g_dir) + "/slot.pst";
        std::atexit(remove_file);
    }
    return g_path.c_str();
}

void BM_SaveFile(benchmark::State &state)
{
    boot_once();
    for (auto _ : state)
        if (!boot_state_save(&g_cpu, kBios, kEntry, file_path())) state.SkipWithError("save failed");
    state.counters["bytes"] = double(snapshot(false).size());
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State &state)
{
    boot_once();
    if (!boot_state_save(&g_cpu, kBios, kEntry, file_path())) state.SkipWithError("save failed");
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr); // the loader's timing line per load
    for (auto _ : state)
        if (!boot_state_load(file_path(), kBios, kEntry, &g_cpu)) state.SkipWithError("load failed");
    (void)quiet;
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

void BM_SaveRaw(benchmark::State &state)
{
    boot_once();
    gpu_vram_dirty_set_tracking(int(state.range(0)));
    uint32_t row = 0;
    for (auto _ : state) {
        gpu_write_gp0(0x02000000u | row); // one row changes between snapshots
        gpu_write_gp0((row % 512) << 16);
        gpu_write_gp0(0x00010010u);
        ++row;
        uint8_t *data = nullptr;
        size_t len = 0;
        if (!boot_state_save_buffer_raw(&g_cpu, kBios, kEntry, &data, &len)) state.SkipWithError("save failed");
        std::free(data);
    }
    gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_SaveRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadRaw(benchmark::State &state)
{
    boot_once();
    const std::vector<uint8_t> image = snapshot(true);
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state)
        if (!boot_state_load_buffer(image.data(), image.size(), kBios, kEntry, &g_cpu))
            state.SkipWithError("load failed");
    (void)quiet;
}
BENCHMARK(BM_LoadRaw)->Unit(benchmark::kMillisecond);

} // namespace
