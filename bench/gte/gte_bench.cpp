// Nanoseconds per GTE command through gte_execute, the entry translated code calls for every COP2
// command (working copy in and out, the command, latency). Run by hand: build/bench/bench_gte.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace {

uint32_t pack(int16_t lo, int16_t hi) { return uint16_t(lo) | (uint32_t(uint16_t(hi)) << 16); }

// A typical 3D scene: a rotated camera, three vertices in front of it, a light and a far colour.
CPUState make_scene()
{
    CPUState cpu{};
    const int16_t rt[9] = {0xF00, 0x100, -0x200, -0x100, 0xF80, 0x80, 0x200, -0x80, 0xF00};
    for (uint32_t base : {0u, 8u, 16u}) {
        gte_write_ctrl(&cpu, base + 0, pack(rt[0], rt[1]));
        gte_write_ctrl(&cpu, base + 1, pack(rt[2], rt[3]));
        gte_write_ctrl(&cpu, base + 2, pack(rt[4], rt[5]));
        gte_write_ctrl(&cpu, base + 3, pack(rt[6], rt[7]));
        gte_write_ctrl(&cpu, base + 4, uint32_t(int32_t(rt[8])));
    }
    gte_write_ctrl(&cpu, GTE_CTRL_TRX, 50);
    gte_write_ctrl(&cpu, GTE_CTRL_TRY, -30);
    gte_write_ctrl(&cpu, GTE_CTRL_TRZ, 2000);
    gte_write_ctrl(&cpu, GTE_CTRL_RBK, 0x100);
    gte_write_ctrl(&cpu, GTE_CTRL_GBK, 0x80);
    gte_write_ctrl(&cpu, GTE_CTRL_BBK, 0x40);
    gte_write_ctrl(&cpu, GTE_CTRL_RFC, 0x400);
    gte_write_ctrl(&cpu, GTE_CTRL_GFC, 0x400);
    gte_write_ctrl(&cpu, GTE_CTRL_BFC, 0x800);
    gte_write_ctrl(&cpu, GTE_CTRL_OFX, 160 << 16);
    gte_write_ctrl(&cpu, GTE_CTRL_OFY, 120 << 16);
    gte_write_ctrl(&cpu, GTE_CTRL_H, 300);
    gte_write_ctrl(&cpu, GTE_CTRL_DQA, uint32_t(-0x80));
    gte_write_ctrl(&cpu, GTE_CTRL_DQB, 0x1400000);
    gte_write_data(&cpu, GTE_DATA_VXY0, pack(-100, 50));
    gte_write_data(&cpu, GTE_DATA_VZ0, 80);
    gte_write_data(&cpu, GTE_DATA_VXY1, pack(120, -40));
    gte_write_data(&cpu, GTE_DATA_VZ1, uint32_t(-60));
    gte_write_data(&cpu, GTE_DATA_VXY2, pack(10, 200));
    gte_write_data(&cpu, GTE_DATA_VZ2, 5);
    gte_write_data(&cpu, GTE_DATA_RGBC, 0x30808080);
    gte_write_data(&cpu, GTE_DATA_IR0, 0x800);
    return cpu;
}

void run_command(benchmark::State &state, uint32_t command)
{
    CPUState cpu = make_scene();
    for (auto _ : state) {
        gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.gte_data[GTE_DATA_MAC0]);
    }
}

void BM_Rtps(benchmark::State &state) { run_command(state, 0x0180001); }
void BM_Rtpt(benchmark::State &state) { run_command(state, 0x0280030); }
void BM_Ncdt(benchmark::State &state) { run_command(state, 0x0F80416); }
// MVMVA with sf, RT x V0 + TR.
void BM_Mvmva(benchmark::State &state) { run_command(state, 0x0080012); }

// MTC2 then MFC2 of one register, the commonest moves around a command.
void BM_MoveIr1(benchmark::State &state)
{
    CPUState cpu = make_scene();
    uint32_t v = 0;
    for (auto _ : state) {
        gte_write_data(&cpu, GTE_DATA_IR1, v++);
        benchmark::DoNotOptimize(gte_read_data(&cpu, GTE_DATA_ORGB));
    }
}

} // namespace

BENCHMARK(BM_Rtps);
BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Mvmva);
BENCHMARK(BM_MoveIr1);
