// CPU timing model: load-delay credit, memory wait states, the instruction cache, and the
// multiply/divide and GTE stalls. Cycle counts are worked out by hand from the timing rules:
// a load issues in 1 cycle (or spends a credit), then costs 2 base cycles plus the region's
// wait states (RAM 3), plus 2 when no load was in flight; the cycles beyond the issue become the
// destination register's credit for the following instructions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/memory.h"
#include "core/timing.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using vtest::MachineTest;

constexpr uint32_t R(int r) { return 1u << r; }

// Cycles charged by f (the open batch included).
template <class F> uint64_t charged(F &&f)
{
    const uint64_t before = psx_get_cycle_count();
    f();
    return psx_get_cycle_count() - before;
}

class Timing : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        psx_devices_service_to_now();
        g_psx_cyc_bb_defer = 1; // as inside a translated function: charges stay in the batch
    }
    void TearDown() override { g_psx_cyc_bb_defer = 0; }
};

TEST_F(Timing, LoadCreditHidesTheLoadDelayFromIndependentInstructions)
{
    psx_write_word(0x80000100u, 0x12345678u);
    uint32_t v = 0;
    // LW r2, 0(r4): issue 1 + base 2 + RAM 3 + 2 (no load in flight) = 8.
    EXPECT_EQ(8u, charged([&] { v = psx_cyc_load_word(&cpu, 0x80000100u, 2, R(4)); }));
    EXPECT_EQ(0x12345678u, v);
    EXPECT_EQ(2u, cpu.load_which);
    // The next instruction commits the load: r2 receives 5 cycles of credit.
    EXPECT_EQ(1u, charged([&] { psx_cyc_step(&cpu, R(3) | R(5) | R(6)); }));
    EXPECT_EQ(5u, cpu.absorb[2]);
    EXPECT_EQ(2u, cpu.absorb_which);
    // Independent instructions spend the credit instead of charging.
    EXPECT_EQ(0u, charged([&] { psx_cyc_step(&cpu, R(7)); }));
    EXPECT_EQ(0u, charged([&] { psx_cyc_step(&cpu, R(8)); }));
    EXPECT_EQ(3u, cpu.absorb[2]);
    // An instruction naming r2 spends one more cycle of credit and drops the rest.
    EXPECT_EQ(0u, charged([&] { psx_cyc_step(&cpu, R(2) | R(9)); }));
    EXPECT_EQ(0u, cpu.absorb[2]);
    EXPECT_EQ(1u, charged([&] { psx_cyc_step(&cpu, R(10)); }));
}

TEST_F(Timing, BackToBackLoadsPayNoExtraForTheLoadInFlight)
{
    EXPECT_EQ(8u, charged([&] { psx_cyc_load_word(&cpu, 0x80000000u, 2, R(4)); }));
    // A load while r2's load is in flight: issue 1 + base 2 + RAM 3, no extra 2.
    EXPECT_EQ(6u, charged([&] { psx_cyc_load_word(&cpu, 0x80000004u, 3, R(4)); }));
    EXPECT_EQ(0u, cpu.absorb[2]); // r2's credit was consumed by the second load's memory step
    EXPECT_EQ(3u, cpu.load_which);
    EXPECT_EQ(6u, charged([&] { psx_cyc_load_half(&cpu, 0x80000008u, 5, R(4)); }));
}

TEST_F(Timing, FastAndFullLoadPathsChargeAlike)
{
    CPUState a = cpu, b = cpu;
    const uint64_t fast1 = charged([&] { psx_cyc_load_word(&a, 0x80000010u, 2, R(4)); });
    const uint64_t slow1 = charged([&] { psx_cyc_load_word_slow(&b, 0x80000010u, 2, R(4)); });
    const uint64_t fast2 = charged([&] { psx_cyc_load_word(&a, 0x80000014u, 6, R(2)); });
    const uint64_t slow2 = charged([&] { psx_cyc_load_word_slow(&b, 0x80000014u, 6, R(2)); });
    EXPECT_EQ(slow1, fast1);
    EXPECT_EQ(slow2, fast2);
    EXPECT_EQ(0, std::memcmp(a.absorb, b.absorb, sizeof a.absorb));
    EXPECT_EQ(a.load_which, b.load_which);
    EXPECT_EQ(a.load_absorb, b.load_absorb);
}

TEST_F(Timing, MemoryStepChargesTheWaitStatesOfTheRegionRead)
{
    struct Case {
        uint32_t addr, width, cycles; // cycles of the memory step with no load in flight
    } cases[] = {
        {0x00000100u, 4, 2 + 3 + 2},   // RAM
        {0x1F801C00u, 4, 2 + 36 + 2},  // SPU word
        {0x1F801C00u, 2, 2 + 16 + 2},  // SPU halfword
        {0x1F801800u, 1, 2 + 6 + 2},   // CD-ROM byte
        {0x1F801800u, 4, 2 + 24 + 2},  // CD-ROM word
        {0x1F801814u, 4, 2 + 1 + 2},   // GPUSTAT
        {0x1F801070u, 4, 2 + 1 + 2},   // I_STAT
        {0x1F801120u, 4, 2 + 1 + 2},   // root counter 2
        {0x1F801060u, 4, 2 + 0 + 2},   // RAM_SIZE: no wait
        {0x1FC00000u, 4, 2 + 0 + 2},   // BIOS ROM
    };
    for (const Case &c : cases) {
        cpu.absorb_fudge = 32; // no load was in flight
        EXPECT_EQ(c.cycles, charged([&] { psx_cyc_readmem(&cpu, c.addr, c.width, 2, 3); })) << std::hex << c.addr;
        EXPECT_EQ(c.cycles - 2, cpu.load_absorb) << std::hex << c.addr;
        cpu.absorb_fudge = 5; // a load was in flight: no extra 2
        EXPECT_EQ(c.cycles - 2, charged([&] { psx_cyc_readmem(&cpu, c.addr, c.width, 2, 3); })) << std::hex << c.addr;
    }
}

TEST_F(Timing, FastLoadsLeaveKseg2ToTheBus)
{
    // 0xC0000010 has physical bits that name RAM, but KSEG2 is not RAM: the bus ignores the read.
    psx_write_word(0x80000010u, 0x12345678u);
    const uint64_t ignored = g_kseg2_ignored_reads;
    EXPECT_EQ(0u, psx_cyc_load_word(&cpu, 0xC0000010u, 2, 0));
    EXPECT_EQ(0u, psx_cyc_load_half(&cpu, 0xE0000010u, 2, 0));
    EXPECT_EQ(ignored + 2, g_kseg2_ignored_reads);
}

TEST_F(Timing, ScratchpadLoadsCostOnlyTheirIssueCycle)
{
    cpu.load_which = 32;
    EXPECT_EQ(1u, charged([&] { psx_cyc_load_word(&cpu, 0x1F800010u, 2, R(29)); }));
    EXPECT_EQ(0u, cpu.load_absorb);
    // With credit to spend, the issue cycle is absorbed as well.
    cpu.absorb[cpu.absorb_which] = 2;
    EXPECT_EQ(0u, charged([&] { psx_cyc_load_word(&cpu, 0x1F800014u, 3, R(29)); }));
}

TEST(TimingSwitches, WithMmioWaitOffGpuStatCostsNoWaitState)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_MMIO_WAIT", "0", 1);
    CPUState cpu;
    vtest::boot_machine(&cpu);
    cpu.absorb_fudge = 32;
    EXPECT_EQ(2u + 2u, charged([&] { psx_cyc_readmem(&cpu, 0x1F801814u, 4, 2, 3); }));
    cpu.absorb_fudge = 3;
    EXPECT_EQ(2u, charged([&] { psx_cyc_readmem(&cpu, 0x1F801814u, 4, 2, 3); }));
    unsetenv("PSX_MMIO_WAIT");
}

TEST(TimingSwitches, WithLoadDelayOffLoadsChargeNothing)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_LOAD_DELAY", "0", 1);
    CPUState cpu;
    vtest::boot_machine(&cpu);
    psx_write_word(0x80000000u, 99);
    EXPECT_EQ(0u, charged([&] { EXPECT_EQ(99u, psx_cyc_load_word(&cpu, 0x80000000u, 2, R(4))); }));
    EXPECT_EQ(0u, charged([&] { psx_cyc_load_byte(&cpu, 0x80000000u, 2, R(4)); }));
    unsetenv("PSX_LOAD_DELAY");
}

TEST_F(Timing, ColdCacheLineFillsFromTheFetchedWordToTheLineEnd)
{
    // Third word of a line: 7 - 2 = 5 cycles; words 3 and 4 then hit, word 1 still misses.
    EXPECT_EQ(5u, charged([&] { psx_icache_fetch(&cpu, 0x80010008u); }));
    EXPECT_EQ(0u, charged([&] { psx_icache_fetch(&cpu, 0x80010008u); }));
    EXPECT_EQ(0u, charged([&] { psx_icache_fetch(&cpu, 0x8001000Cu); }));
    EXPECT_EQ(7u, charged([&] { psx_icache_fetch(&cpu, 0x80010000u); }));
    EXPECT_EQ(0u, charged([&] { psx_icache_fetch(&cpu, 0x80010004u); }));
    // Another address on the same cache line evicts it.
    EXPECT_EQ(7u, charged([&] { psx_icache_fetch(&cpu, 0x80011000u); }));
    EXPECT_EQ(7u, charged([&] { psx_icache_fetch(&cpu, 0x80010000u); }));
    // A miss drops the credit the step would have spent.
    cpu.absorb[4] = 3;
    cpu.absorb_which = 4;
    EXPECT_EQ(4u, charged([&] { psx_icache_fetch(&cpu, 0x8001002Cu); }));
    EXPECT_EQ(0u, cpu.absorb[4]);
    EXPECT_EQ(0u, cpu.absorb_which);
}

TEST_F(Timing, UncachedRomFetchesCostFourCyclesEveryTime)
{
    for (int i = 0; i < 3; i++) EXPECT_EQ(4u, charged([&] { psx_icache_fetch(&cpu, 0xBFC00000u); }));
}

TEST_F(Timing, IsolatedStoresWriteCacheTags)
{
    psx_icache_fetch(&cpu, 0x80002000u); // line valid
    psx_write_word(0xFFFE0130u, 0x804u); // tag test mode: the stored value's bits validate words
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_write_word(0x80002000u, 0x1u); // word 0 valid, words 1-3 invalid
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    EXPECT_EQ(0u, charged([&] { psx_icache_fetch(&cpu, 0x80002000u); }));
    EXPECT_EQ(6u, charged([&] { psx_icache_fetch(&cpu, 0x80002004u); }));

    psx_write_word(0xFFFE0130u, 0x801u); // invalidate mode: the whole line becomes invalid
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_write_word(0x80002000u, 0xFu);
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    EXPECT_EQ(7u, charged([&] { psx_icache_fetch(&cpu, 0x80002000u); }));
    EXPECT_EQ(0u, psx_read_word(0x80002000u)); // RAM never saw the isolated stores
}

TEST(TimingSwitches, WithTheCacheModelOffFetchesNeverCharge)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_ICACHE", "0", 1);
    CPUState cpu;
    vtest::boot_machine(&cpu);
    EXPECT_EQ(0u, charged([&] {
        psx_icache_fetch(&cpu, 0x80010000u);
        psx_icache_fetch(&cpu, 0xBFC00000u);
    }));
    unsetenv("PSX_ICACHE");
}

TEST(MultDivLatency, DependsOnTheOperandsSignificantBits)
{
    struct Case {
        uint32_t rs, s, u;
    } cases[] = {
        {0x7FFu, 7, 7},           {0x800u, 10, 10},  {0xFFFFFu, 10, 10}, {0x100000u, 14, 14},
        {0xFFFFFFFFu, 7, 14},     {0xFFFFF800u, 7, 14}, {0xFFFFF7FFu, 10, 14}, {0u, 7, 7},
        {0x80000000u, 14, 14},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.s, psx_mult_latency_s(c.rs)) << std::hex << c.rs;
        EXPECT_EQ(c.u, psx_mult_latency_u(c.rs)) << std::hex << c.rs;
    }
}

TEST_F(Timing, MfhiWaitsForTheMultiplyOrDivideResult)
{
    psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
    psx_cyc_charge(36);
    EXPECT_EQ(0u, charged([&] { psx_muldiv_stall(&cpu); })); // one cycle early: no stall
    psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
    psx_cyc_charge(27);
    cpu.absorb[3] = 4;
    cpu.absorb_which = 3;
    EXPECT_EQ(10u, charged([&] { psx_muldiv_stall(&cpu); }));
    EXPECT_EQ(0u, cpu.absorb[3]); // the stall used up the credit
    EXPECT_EQ(0u, charged([&] { psx_muldiv_stall(&cpu); }));
}

TEST(GteLatency, TableGivesBusyCyclesPerCommand)
{
    struct Case {
        uint32_t cmd, cycles;
    } cases[] = {{0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x13, 18}, {0x16, 43}, {0x1E, 13}, {0x20, 29},
                 {0x28, 4},  {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3F, 38}, {0x05, 0},  {0x31, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.cycles, psx_gte_cmd_latency(0x4A000000u | c.cmd)) << std::hex << c.cmd;
}

TEST_F(Timing, GteStallsAndReadsWaitForTheBusyGte)
{
    psx_gte_set(&cpu, 22); // RTPT
    psx_cyc_charge(2);
    EXPECT_EQ(20u, charged([&] { psx_gte_stall(&cpu); }));
    EXPECT_EQ(0u, charged([&] { psx_gte_stall(&cpu); }));

    psx_gte_set(&cpu, 14);
    psx_cyc_charge(5);
    // MFC2 while busy: waits 9 cycles, timed like a delayed load into rt.
    EXPECT_EQ(9u, charged([&] { psx_gte_read(&cpu, 8); }));
    EXPECT_EQ(9u, cpu.load_absorb);
    EXPECT_EQ(8u, cpu.load_which);
    EXPECT_EQ(0u, charged([&] { psx_gte_read(&cpu, 9); }));
    EXPECT_EQ(0u, cpu.load_absorb);

    // A command issued while the GTE is busy waits for it first.
    psx_gte_set(&cpu, 7);
    EXPECT_EQ(7u, charged([&] { psx_gte_set(&cpu, 7); }));
}

} // namespace
