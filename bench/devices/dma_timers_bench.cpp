// DMA, root counters and the VBlank: what guest time costs the host.
//
//   build/bench/bench_devices
//
// BM_TimersAdvance: one timers_advance of range(0) cycles with all three counters counting and
//   interrupting; counters jump from event to event, so the cost follows the targets and wraps
//   passed (counter 0 meets its target every 1,000 cycles), not the ticks.
// BM_GpuLinkedListWord: an ordering table sent through channel 2 with the CPU held; the figure is
//   per word sent (each held step charges the clock and services the devices).
// BM_IdleFrame: one video frame of guest time through the device service with every device idle.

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
#include "devices/dma.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"

namespace {

void boot_once()
{
    static bool booted = false;
    if (booted) return;
    booted = true;
    vbench::boot_bare_machine();
    gpu_init();
    dma_init();
    timers_init();
    interrupts_init();
}

void BM_TimersAdvance(benchmark::State &state)
{
    boot_once();
    timers_init();
    timers_write(0x1F801108u, 1000);
    timers_write(0x1F801104u, 0x58);  // system clock, reset at target, interrupt, repeat
    timers_write(0x1F801118u, 3);
    timers_write(0x1F801114u, 0x158); // horizontal blank
    timers_write(0x1F801124u, 0x260); // clock / 8, wrap interrupt, repeat
    const uint32_t cycles = uint32_t(state.range(0));
    for (auto _ : state) timers_advance(cycles);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TimersAdvance)->Arg(64)->Arg(16384)->Arg(564480);

void BM_GpuLinkedListWord(benchmark::State &state)
{
    boot_once();
    // 1,000 nodes of 15 GP0 NOPs: 16,000 cycles and 15,000 words per list.
    uint8_t *ram = memory_get_ram_ptr();
    for (uint32_t k = 0; k < 1000; k++) {
        const uint32_t node = 0x100000 + k * 64;
        const uint32_t header = 15u << 24 | (k == 999 ? 0xFFFFFFu : node + 64);
        std::memcpy(ram + node, &header, 4);
        std::memset(ram + node + 4, 0, 60);
    }
    psx_write_word(0x1F8010F0u, 0x07654B21u); // channel 2 enabled
    for (auto _ : state) {
        psx_write_word(0x1F8010A0u, 0x100000);
        psx_write_word(0x1F8010A8u, 0x01000401u);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 15000);
}
BENCHMARK(BM_GpuLinkedListWord);

void BM_IdleFrame(benchmark::State &state)
{
    boot_once();
    timers_init();
    for (auto _ : state) {
        psx_advance_cycles(g_psx_vblank_cycles);
        psx_devices_service_to_now();
    }
}
BENCHMARK(BM_IdleFrame);

} // namespace
