// Interpreted guest instructions per second: a CPU-bound guest loop (ALU, shifts, a load and a
// store, a backward branch every 16 instructions) that stays in the interpreter, run through the
// dirty-RAM dispatcher as the core's dispatch loop drives it (each dispatch runs until the
// instruction guard yields). Prints the rate; the target is at least 150 million a second.
#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"
#include "core/cpu.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "core/clock.h"
#include "core/memory.h"
#include "core/timing.h"
#include "devices/dma.h"
#include "devices/interrupts.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "overlay/dirty_dispatch.h"

namespace {

constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh, uint32_t fn)
{
    return rs << 21 | rt << 16 | rd << 11 | sh << 6 | fn;
}

void boot(CPUState *cpu)
{
    vbench::boot_bare_machine();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_cpu_reset(cpu);
}

constexpr uint32_t kLoop = 0x80030000u;

void load_loop()
{
    // t0..t9 = r8..r15, r24, r25; sp = r29. An endless loop of 16 instructions.
    const std::initializer_list<uint32_t> code = {
        I(0x09, 8, 8, 1),          // addiu t0, t0, 1
        R(9, 8, 9, 0, 0x21),       // addu  t1, t1, t0
        R(10, 9, 10, 0, 0x26),     // xor   t2, t2, t1
        R(0, 10, 11, 3, 0x00),     // sll   t3, t2, 3
        R(0, 11, 12, 1, 0x02),     // srl   t4, t3, 1
        R(12, 8, 13, 0, 0x25),     // or    t5, t4, t0
        I(0x0C, 13, 14, 0xFF),     // andi  t6, t5, 0xFF
        R(14, 9, 15, 0, 0x23),     // subu  t7, t6, t1
        R(15, 8, 24, 0, 0x2A),     // slt   t8, t7, t0
        I(0x23, 29, 25, 0),        // lw    t9, 0(sp)
        I(0x2B, 29, 9, 4),         // sw    t1, 4(sp)
        R(25, 24, 25, 0, 0x21),    // addu  t9, t9, t8
        R(0, 25, 11, 2, 0x03),     // sra   t3, t9, 2
        I(0x0D, 11, 12, 0x1234),   // ori   t4, t3, 0x1234
        I(0x04, 0, 0, 0xFFF1),     // beq   r0, r0, loop (-15 words)
        R(12, 10, 13, 0, 0x24),    // and   t5, t4, t2 (delay slot)
    };
    uint32_t *ram = reinterpret_cast<uint32_t *>(memory_get_ram_ptr());
    uint32_t off = (kLoop & 0x1FFFFFFFu) >> 2;
    for (uint32_t w : code) ram[off++] = w;
}

void BM_InterpGuestLoop(benchmark::State &state)
{
    static CPUState cpu;
    boot(&cpu);
    load_loop();
    cpu.gpr[29] = 0x80100000u;
    uint32_t pc = kLoop;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    for (auto _ : state) {
        cpu.pc = 0;
        dirty_ram_dispatch(&cpu, pc, 0);
        pc = cpu.pc;
    }
    const double insns = (double)(g_dirty_ram_insns_run - insns0);
    state.counters["guest_insns_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
    state.SetItemsProcessed((int64_t)insns);
}
BENCHMARK(BM_InterpGuestLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
