// Helpers of translated code: unaligned loads and stores at every alignment, and the private
// helper copies of a translated unit behaving exactly as the runtime's helpers.

#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "core/memory.h"
#include "tests/support/machine.h"

extern "C" {
void unit_cyc_step(CPUState *cpu, uint32_t mask);
void unit_cyc_charge(uint32_t n);
void unit_cpu_charge(uint32_t n);
void unit_cyc_batch_flush(void);
uint32_t unit_load_word(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t unit_load_half(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t unit_lwl(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask);
uint32_t unit_lwr(CPUState *cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask);
void unit_swl(CPUState *cpu, uint32_t addr, uint32_t value);
void unit_swr(CPUState *cpu, uint32_t addr, uint32_t value);
}

namespace {

using vtest::MachineTest;

constexpr uint32_t kBase = 0x80000200u;
const uint8_t kMem[4] = {0x11, 0x22, 0x33, 0x44}; // little-endian word 0x44332211
constexpr uint32_t kReg = 0xAABBCCDDu;

uint8_t byte_of(uint32_t v, int i) { return uint8_t(v >> (8 * i)); }

// Byte-level reference of the little-endian MIPS I instructions: LWL fills the register's top
// bytes from the addressed byte downwards, LWR its low bytes from the addressed byte upwards; SWL
// and SWR store the same bytes back.
uint32_t ref_lwl(uint32_t old, uint32_t a)
{
    uint8_t r[4];
    for (int i = 0; i < 4; i++) r[i] = byte_of(old, i);
    const int k = int(a & 3);
    for (int i = 0; i <= k; i++) r[3 - i] = kMem[k - i];
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
}
uint32_t ref_lwr(uint32_t old, uint32_t a)
{
    uint8_t r[4];
    for (int i = 0; i < 4; i++) r[i] = byte_of(old, i);
    const int k = int(a & 3);
    for (int i = 0; k + i < 4; i++) r[i] = kMem[k + i];
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
}
uint32_t ref_swl(uint32_t v, uint32_t a)
{
    uint8_t m[4];
    std::memcpy(m, kMem, 4);
    const int k = int(a & 3);
    for (int i = 0; i <= k; i++) m[k - i] = byte_of(v, 3 - i);
    return uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
}
uint32_t ref_swr(uint32_t v, uint32_t a)
{
    uint8_t m[4];
    std::memcpy(m, kMem, 4);
    const int k = int(a & 3);
    for (int i = 0; k + i < 4; i++) m[k + i] = byte_of(v, i);
    return uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
}

void put_mem() { std::memcpy(memory_get_ram_ptr() + (kBase & 0x1FFFFF), kMem, 4); }

TEST_F(MachineTest, UnalignedLoadsAndStoresMergeByteLanesAtEveryAlignment)
{
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t a = kBase + k;
        put_mem();
        EXPECT_EQ(ref_lwl(kReg, a), psx_lwl(&cpu, a, kReg, 3, 0)) << k;
        EXPECT_EQ(ref_lwr(kReg, a), psx_lwr(&cpu, a, kReg, 3, 0)) << k;
        EXPECT_EQ(ref_lwl(kReg, a), unit_lwl(&cpu, a, kReg, 3, 0)) << k;
        EXPECT_EQ(ref_lwr(kReg, a), unit_lwr(&cpu, a, kReg, 3, 0)) << k;
        psx_swl(&cpu, a, kReg);
        EXPECT_EQ(ref_swl(kReg, a), psx_read_word(kBase)) << k;
        put_mem();
        unit_swl(&cpu, a, kReg);
        EXPECT_EQ(ref_swl(kReg, a), psx_read_word(kBase)) << k;
        put_mem();
        psx_swr(&cpu, a, kReg);
        EXPECT_EQ(ref_swr(kReg, a), psx_read_word(kBase)) << k;
        put_mem();
        unit_swr(&cpu, a, kReg);
        EXPECT_EQ(ref_swr(kReg, a), psx_read_word(kBase)) << k;
    }
    // The two cases named in the contract, spelled out.
    put_mem();
    EXPECT_EQ(0x2211CCDDu, psx_lwl(&cpu, kBase + 1, kReg, 3, 0)); // keeps the low 16 bits
    psx_swr(&cpu, kBase + 3, kReg);
    EXPECT_EQ(0xDD332211u, psx_read_word(kBase)); // keeps the low 24 bits of memory
}

// Runs the same instruction sequence through one helper set and reports the state it leaves.
struct Outcome {
    uint64_t clock;
    uint32_t batch;
    CPUState cpu;
    uint32_t values[4];
};

template <class Step, class Charge, class Load, class LoadHalf, class Flush>
Outcome run_sequence(const CPUState &start, Step step, Charge charge, Load load, LoadHalf load_half, Flush flush)
{
    Outcome o{};
    CPUState c = start;
    psx_cycles_reset_for_boot();
    psx_devices_service_to_now();
    g_psx_cyc_bb_defer = 1;
    o.values[0] = load(&c, 0x80000200u, 2, 1u << 4);
    step(&c, (1u << 3) | (1u << 5));
    step(&c, 1u << 7);
    o.values[1] = load_half(&c, 0x80000202u, 2, 1u << 2);
    step(&c, 1u << 2);
    charge(70);
    o.values[2] = load(&c, 0x1F800000u, 9, 1u << 29); // scratchpad: the full path
    step(&c, 1u << 9);
    o.values[3] = load(&c, 0x801FFFFEu, 4, 0);         // last bytes of RAM: the full path
    flush();
    g_psx_cyc_bb_defer = 0;
    o.clock = psx_get_cycle_count();
    o.batch = g_psx_cyc_batch;
    o.cpu = c;
    return o;
}

TEST_F(MachineTest, UnitHelperCopiesBehaveExactlyAsTheRuntimeHelpers)
{
    psx_write_word(0x80000200u, 0x12345678u);
    psx_write_word(0x1F800000u, 0x0BADF00Du);
    const CPUState start = cpu;
    const Outcome rt = run_sequence(start, psx_cyc_step, psx_cyc_charge, psx_cyc_load_word, psx_cyc_load_half,
                                    psx_cyc_batch_flush);
    const Outcome unit = run_sequence(start, unit_cyc_step, unit_cyc_charge, unit_load_word, unit_load_half,
                                      unit_cyc_batch_flush);
    EXPECT_EQ(rt.clock, unit.clock);
    EXPECT_EQ(rt.batch, unit.batch);
    EXPECT_EQ(0, std::memcmp(rt.values, unit.values, sizeof rt.values));
    EXPECT_EQ(0, std::memcmp(rt.cpu.absorb, unit.cpu.absorb, sizeof rt.cpu.absorb));
    EXPECT_EQ(rt.cpu.absorb_which, unit.cpu.absorb_which);
    EXPECT_EQ(rt.cpu.absorb_fudge, unit.cpu.absorb_fudge);
    EXPECT_EQ(rt.cpu.load_which, unit.cpu.load_which);
    EXPECT_EQ(rt.cpu.load_absorb, unit.cpu.load_absorb);
    EXPECT_EQ(0x12345678u, rt.values[0]);
    EXPECT_EQ(0x1234u, rt.values[1]);
    EXPECT_EQ(0x0BADF00Du, rt.values[2]);
    EXPECT_EQ(0u, rt.values[3]);
    // By hand: LW 8 (1 issue + 2 + 3 + 2, nothing in flight); step 1; step 0 (credit); LH 7 (its
    // issue spends r2's credit; nothing in flight again: + 2); step 1; 70; scratchpad LW 0 (issue
    // absorbed); step 1; LW at the end of RAM 1 + 2 + 3 + 2 = 8. Total 96.
    EXPECT_EQ(96u, rt.clock);
}

// What a block leaves: the clock and batch, the service point, the carried fraction and the CPU's
// timing state.
struct BlockEnd {
    uint64_t clock, next_service;
    uint32_t batch, frac;
    CPUState cpu;
};

// Four steps after a load to r8 (credit 2) and a charge of pre cycles, then the block end: each
// step charging its own issue cycle and the batch flushed (held = false), or the issue cycles held
// and charged with the batch in one (held = true).
BlockEnd run_block(bool held, uint32_t recip, int32_t defer, uint32_t pre)
{
    psx_cycles_reset_for_boot();
    psx_devices_service_to_now();
    g_psx_gcs_recip_q16 = recip;
    g_psx_gcs_frac = 0;
    g_psx_cyc_bb_defer = defer;
    CPUState c{};
    c.load_which = 8;
    c.load_absorb = 2;
    c.absorb_fudge = 32;
    psx_cyc_charge(pre);
    const uint32_t masks[] = {1u << 5, 0, 1u << 8, 0};
    if (held) {
        uint32_t pend = 0;
        for (uint32_t m : masks) pend += psx_inline_cyc_step_held(&c, m);
        psx_inline_charge_and_flush(pend);
    } else {
        for (uint32_t m : masks) psx_cyc_step(&c, m);
        psx_cyc_batch_flush();
    }
    BlockEnd e{psx_cycle_count, psx_next_service_cycle, g_psx_cyc_batch, g_psx_gcs_frac, c};
    g_psx_cyc_bb_defer = 0;
    g_psx_gcs_recip_q16 = 0x10000u;
    g_psx_gcs_frac = 0;
    return e;
}

TEST_F(MachineTest, IssueCyclesHeldToTheBlockEndComeToTheClockOfChargedSteps)
{
    psx_cycles_reset_for_boot();
    psx_devices_service_to_now();
    const uint32_t room = uint32_t(psx_next_service_cycle - psx_cycle_count); // cycles to the service point
    ASSERT_GT(room, 64u);
    // By hand: the first step has no credit (1 cycle) and commits r8's credit of 2; the next two
    // spend it; the last has none (1 cycle). So 2 issue cycles after the charge of pre.
    struct Case {
        const char *name;
        uint32_t recip;
        int32_t defer;
        uint32_t pre;
        uint64_t clock;
    } cases[] = {
        {"batched in translated code", 0x10000u, 1, 3, 5},
        {"outside translated code", 0x10000u, 0, 3, 5},
        // Scale 3: 3 cycles scale to 0 (fraction 0xFFFF), the 2 issue cycles to 1 more.
        {"scaled", 0x5555u, 1, 3, 1},
        // The batch ends one cycle short of the service point; the block end passes it.
        {"past the service point", 0x10000u, 1, room - 1, uint64_t(room) + 1},
    };
    for (const Case &k : cases) {
        const BlockEnd charged = run_block(false, k.recip, k.defer, k.pre);
        const BlockEnd held = run_block(true, k.recip, k.defer, k.pre);
        EXPECT_EQ(charged.clock, k.clock) << k.name;
        EXPECT_EQ(held.clock, k.clock) << k.name;
        EXPECT_EQ(held.batch, 0u) << k.name;
        EXPECT_EQ(held.batch, charged.batch) << k.name;
        EXPECT_EQ(held.frac, charged.frac) << k.name;
        EXPECT_EQ(held.next_service, charged.next_service) << k.name;
        EXPECT_GT(held.next_service, held.clock) << k.name << ": the devices were serviced when due";
        EXPECT_EQ(0, std::memcmp(held.cpu.absorb, charged.cpu.absorb, sizeof held.cpu.absorb)) << k.name;
        EXPECT_EQ(held.cpu.absorb_which, charged.cpu.absorb_which) << k.name;
        EXPECT_EQ(held.cpu.absorb_fudge, charged.cpu.absorb_fudge) << k.name;
        EXPECT_EQ(held.cpu.load_which, charged.cpu.load_which) << k.name;
    }
}

TEST_F(MachineTest, ScaledChargesCarryTheSameFractionInBothCopies)
{
    g_psx_gcs_recip_q16 = 0x5555u; // scale 3, as the cycle-scale module sets it
    for (int i = 0; i < 7; i++) unit_cpu_charge(1);
    const uint64_t unit_clock = psx_get_cycle_count();
    const uint32_t unit_frac = g_psx_gcs_frac;
    psx_cycles_reset_for_boot();
    g_psx_gcs_frac = 0;
    for (int i = 0; i < 7; i++) psx_cpu_charge(1);
    EXPECT_EQ(unit_clock, psx_get_cycle_count());
    EXPECT_EQ(unit_frac, g_psx_gcs_frac);
    EXPECT_EQ(2u, unit_clock); // 7 * 0x5555 = 0x25553: two whole cycles
    g_psx_gcs_recip_q16 = 0x10000u;
    g_psx_gcs_frac = 0;
}

} // namespace
