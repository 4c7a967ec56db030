// Guest cycle scale (overclock) and the idle-loop skip.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/clock.h"
#include "core/cycle_scale.h"
#include "core/memory.h"
#include "device_probe.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using vtest::MachineTest;

// The clock's movement, open batch included, for n charges of one cycle.
uint64_t after_unit_charges(int n)
{
    const uint64_t before = psx_get_cycle_count();
    for (int i = 0; i < n; i++) psx_cyc_charge(1);
    return psx_get_cycle_count() - before;
}

TEST_F(MachineTest, ScaleFourTurnsFourChargedCyclesIntoOne)
{
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(0x4000u, g_psx_gcs_recip_q16);
    EXPECT_EQ(4u, psx_guest_cycle_scale());
    EXPECT_EQ(0u, after_unit_charges(3));
    EXPECT_EQ(1u, after_unit_charges(1));
    EXPECT_EQ(25u, after_unit_charges(100));
}

TEST_F(MachineTest, ScaleThreeCarriesTheFractionAcrossCharges)
{
    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(0x5555u, g_psx_gcs_recip_q16);
    EXPECT_EQ(0u, after_unit_charges(3));
    EXPECT_EQ(0xFFFFu, g_psx_gcs_frac);
    EXPECT_EQ(1u, after_unit_charges(1));
}

TEST_F(MachineTest, ConfiguredScaleIsClampedToOneThroughSixtyFour)
{
    psx_guest_cycle_scale_set(0);
    EXPECT_EQ(1u, psx_guest_cycle_scale_config());
    EXPECT_EQ(0x10000u, g_psx_gcs_recip_q16);
    psx_guest_cycle_scale_set(1000);
    EXPECT_EQ(64u, psx_guest_cycle_scale_config());
    EXPECT_EQ((0x10000u + 32u) / 64u, g_psx_gcs_recip_q16);
}

TEST_F(MachineTest, GatedScaleAppliesOnlyWhileTheModGateIsOpen)
{
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(1u, psx_guest_cycle_scale());
    EXPECT_EQ(3u, after_unit_charges(3));
    EXPECT_EQ(1, psx_mod_set_guest_cycle_scale_gate(1));
    EXPECT_EQ(4u, psx_mod_guest_cycle_scale());
    EXPECT_EQ(0u, g_psx_gcs_frac); // a change of the effective scale starts a fresh fraction
    EXPECT_EQ(0u, after_unit_charges(2));
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(1u, psx_guest_cycle_scale());
    EXPECT_EQ(0u, g_psx_gcs_frac);
}

TEST_F(MachineTest, RamGatesAreCheckedForShapeAndLimitedToEight)
{
    struct Case {
        uint32_t addr, size;
        int ok;
    } cases[] = {{0x80001000u, 3, 0}, {0x80001001u, 2, 0}, {0x80001002u, 4, 0},
                 {0x00800000u, 1, 0}, {0x1F800000u, 4, 0}, {0x80001001u, 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.ok, psx_guest_cycle_scale_ram_gate_add(c.addr, c.size, 0xFF, 1)) << std::hex << c.addr;
    for (int i = 1; i < 8; i++) EXPECT_EQ(1, psx_guest_cycle_scale_ram_gate_add(0x80002000u + 4 * i, 4, ~0u, 0));
    EXPECT_EQ(0, psx_guest_cycle_scale_ram_gate_add(0x80003000u, 4, ~0u, 0));
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(1, psx_guest_cycle_scale_ram_gate_add(0x80003000u, 4, ~0u, 0));
}

uint32_t read_guest(uint32_t addr, uint32_t size)
{
    return size == 4 ? psx_read_word(addr) : size == 2 ? psx_read_half(addr) : psx_read_byte(addr);
}

TEST_F(MachineTest, RamGatesOpenTheScaleAtTheVBlankWhenAllMatch)
{
    psx_guest_cycle_scale_set(2);
    psx_guest_cycle_scale_set_ram_reader(read_guest);
    EXPECT_EQ(2u, psx_guest_cycle_scale());
    // Mask cut to the size; expected value masked: only the low byte of 0x1234 matters.
    ASSERT_EQ(1, psx_guest_cycle_scale_ram_gate_add(0x80001000u, 2, 0x00FF00FFu, 0xAB34u));
    EXPECT_EQ(1u, psx_guest_cycle_scale()); // closed at once until a VBlank sees a match
    psx_write_half(0x80001000u, 0x7734u);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(2u, psx_guest_cycle_scale());
    psx_write_half(0x80001000u, 0x7735u);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(1u, psx_guest_cycle_scale());
}

TEST_F(MachineTest, SnapshotSectionCarriesFractionAndGates)
{
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    after_unit_charges(2);
    uint8_t buf[PSX_GCS_SNAPSHOT_BYTES];
    psx_guest_cycle_scale_snapshot(buf);
    EXPECT_EQ(0xAAAAu, uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24);
    EXPECT_EQ(1u, buf[4]);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(0x5555u, psx_guest_cycle_scale_restore(buf));
    EXPECT_EQ(3u, psx_guest_cycle_scale());
    EXPECT_EQ(0xAAAAu, g_psx_gcs_frac);
    buf[4] = 0; // gate closed in the image: scale 1 and no fraction
    EXPECT_EQ(0x10000u, psx_guest_cycle_scale_restore(buf));
    EXPECT_EQ(0u, g_psx_gcs_frac);
}

TEST_F(MachineTest, FreezeWindowPutsTheScaleStateBack)
{
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    after_unit_charges(3);
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_freeze_begin(&snap, 0, nullptr));
    psx_guest_cycle_scale_gate_open(0);
    after_unit_charges(9);
    psx_cycle_freeze_end(&snap);
    EXPECT_EQ(4u, psx_guest_cycle_scale());
    EXPECT_EQ(0xC000u, g_psx_gcs_frac);
}

// ---- idle-loop skip ----

// Runs one turn of a guest loop at pc: charges its cycles, lets body change the registers, then
// makes the interrupt check's call.
template <class F> void loop_turn(CPUState *cpu, uint32_t pc, uint32_t cycles, F &&body)
{
    psx_cyc_charge(cycles);
    body();
    psx_idle_note_check(cpu, pc);
}

class IdleSkip : public MachineTest {
protected:
    void SetUp() override
    {
        setenv("PSX_IDLE_SKIP", "1", 1);
        MachineTest::SetUp();
        psx_devices_service_to_now();
    }
    void TearDown() override { unsetenv("PSX_IDLE_SKIP"); }
};

TEST_F(IdleSkip, CountdownLoopIsAdvancedToJustBeforeItsLastTurn)
{
    // Period 20 cycles; the counter in r8 reaches 5 on the turn that gets skipped; the next
    // observable event is then 1,000 cycles away: 4 turns (80 cycles) are skipped, leaving 1.
    const uint64_t start = psx_get_cycle_count();
    probe::start_fake_timer(start + 1120);
    cpu.gpr[8] = 11;
    for (int turn = 0; turn < 6; turn++) loop_turn(&cpu, 0x80012340u, 20, [&] { cpu.gpr[8]--; });
    EXPECT_EQ(1u, cpu.gpr[8]);
    EXPECT_EQ(1u, g_idle_skip_count);
    EXPECT_EQ(80u, g_idle_skip_cycles);
    EXPECT_EQ(20u, g_idle_skip_last_quantum);
    EXPECT_EQ(0x80012340u, g_idle_skip_last_pc);
    EXPECT_EQ(start + 120 + 80, psx_get_cycle_count());
}

TEST_F(IdleSkip, UnchangedLoopIsAdvancedToTheNextObservableEvent)
{
    const uint64_t start = psx_get_cycle_count();
    probe::start_fake_timer(start + 1120);
    for (int turn = 0; turn < 6; turn++) loop_turn(&cpu, 0x80012340u, 20, [] {});
    EXPECT_EQ(1000u, g_idle_skip_cycles); // ceiling(1000 / 20) turns of 20
    EXPECT_EQ(start + 1120, psx_get_cycle_count());
}

TEST_F(IdleSkip, LoopsThatMustNotBeSkippedAreLeftToRun)
{
    const uint64_t start = psx_get_cycle_count();
    // The next event closer than one turn.
    probe::start_fake_timer(start + 130);
    for (int turn = 0; turn < 6; turn++) loop_turn(&cpu, 0x80012340u, 20, [] {});
    EXPECT_EQ(0u, g_idle_skip_count);

    // A loop polling I_STAT touches I/O every turn.
    probe::start_fake_timer(psx_get_cycle_count() + 5000);
    for (int turn = 0; turn < 8; turn++) loop_turn(&cpu, 0x80012400u, 20, [] { psx_read_word(0x1F801070u); });
    EXPECT_EQ(0u, g_idle_skip_count);

    // A loop that stores.
    for (int turn = 0; turn < 8; turn++) loop_turn(&cpu, 0x80012500u, 20, [] { psx_write_word(0x80100000u, 1); });
    EXPECT_EQ(0u, g_idle_skip_count);

    // Two registers changing, or one counting up.
    for (int turn = 0; turn < 8; turn++) loop_turn(&cpu, 0x80012600u, 20, [&] { cpu.gpr[8]--, cpu.gpr[9]--; });
    for (int turn = 0; turn < 8; turn++) loop_turn(&cpu, 0x80012700u, 20, [&] { cpu.gpr[8]++; });
    EXPECT_EQ(0u, g_idle_skip_count);

}

TEST(IdleSkipSwitch, IsOffByDefault)
{
    VTEST_IN_OWN_PROCESS();
    unsetenv("PSX_IDLE_SKIP");
    CPUState cpu;
    vtest::boot_machine(&cpu);
    EXPECT_EQ(0, psx_idle_skip_is_enabled());
    for (int turn = 0; turn < 8; turn++) loop_turn(&cpu, 0x80012340u, 20, [] {});
    EXPECT_EQ(0u, g_idle_skip_count);
}

} // namespace
