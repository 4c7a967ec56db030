// The function-entry hub and the game-started mark.

#include <cstdlib>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "interp_rig.h"
#include "overlay/fntrace.h"

namespace itest {
namespace {

using FnTrace = InterpTest;

TEST_F(FnTrace, GameStartsWhenExecutionReachesTheEntryAndClearsTheBootScratch)
{
    // Five distinct words show how far the wipe reaches: the four at 0x80000000 to 0x8000000C must
    // read zero afterwards, the fifth must survive.
    poke(0x80000000, {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555});
    fntrace_set_game_range(0x80030000, 0);
    // An address other than the entry must neither set the mark nor touch the scratch words.
    fntrace_record(&cpu, 0x80040000);
    EXPECT_EQ(0, fntrace_is_game_started());
    EXPECT_EQ(0x11111111u, peek(0x80000000));
    // The dispatcher's own detection sees the entry (through any segment).
    poke(0x80030000, {0x03E00008, 0}); // jr ra; nop
    cpu.gpr[31] = kExit;
    // 0xA0030000 and the configured 0x80030000 both mask to physical 0x00030000, so the entry has
    // to match by physical address.
    ASSERT_EQ(1, dirty_ram_dispatch(&cpu, 0xA0030000, kExit));
    EXPECT_EQ(1, fntrace_is_game_started());
    for (uint32_t a = 0x80000000; a < 0x80000010; a += 4) EXPECT_EQ(0u, peek(a)) << std::hex << a;
    EXPECT_EQ(0x55555555u, peek(0x80000010)); // only the first 16 bytes
}

TEST_F(FnTrace, WithoutAnEntryAddressOnlyRestoreOrMarkSetsIt)
{
    // With entry 0 there is no address to match, so neither the record nor the maybe-mark call
    // below may set the mark.
    fntrace_set_game_range(0, 0);
    fntrace_record(&cpu, 0x80030000);
    fntrace_maybe_mark_game_started(&cpu, 0x80030000);
    EXPECT_EQ(0, fntrace_is_game_started());
    EXPECT_EQ(1, fntrace_restore_game_started(7));
    EXPECT_EQ(1, fntrace_is_game_started());
    EXPECT_EQ(0, fntrace_restore_game_started(0));
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(1, fntrace_is_game_started());
}

TEST_F(FnTrace, RecordsOnlyArmedEntriesAndStopsAfterAJumpToZero)
{
    // Arming 0 empties the armed list; the clear then resets the sequence, which the absolute
    // counts and ring index 0 below rely on.
    fntrace_arm(0); // clear
    fntrace_clear();
    fntrace_record(&cpu, 0x80030000);
    EXPECT_EQ(0u, g_fntrace_seq); // nothing armed

    fntrace_arm(0x80030000);
    fntrace_arm(0x80030000); // once
    EXPECT_EQ(1u, fntrace_arm_count());
    // One slot is already taken, so the list fills at i = 31 (0x8004007C) and the last nine
    // addresses are dropped.
    for (uint32_t i = 1; i <= 40; ++i) fntrace_arm(0x80040000 + 4 * i);
    EXPECT_EQ(32u, fntrace_arm_count()); // the 33rd and later are ignored
    EXPECT_EQ(0u, fntrace_arm_get(40));
    EXPECT_EQ(0x80030000u, fntrace_arm_get(0));

    cpu.gpr[4] = 0xA0;
    cpu.gpr[29] = 0x801FFF00;
    fntrace_record(&cpu, 0x80030000);
    fntrace_record(&cpu, 0x80050000); // not armed
    ASSERT_EQ(1u, g_fntrace_seq);
    EXPECT_EQ(0x80030000u, g_fntrace_ring[0].target);
    EXPECT_EQ(0xA0u, g_fntrace_ring[0].a0);
    EXPECT_EQ(0x801FFF00u, g_fntrace_ring[0].sp);

    // A dispatch to address 0 is still recorded (record-all on), then the ring freezes.
    fntrace_arm(0xFFFFFFFFu);
    fntrace_record(&cpu, 0);
    EXPECT_EQ(2u, g_fntrace_seq);
    EXPECT_EQ(1, g_insn_log_frozen);
    // This target is armed, so only the freeze can keep the sequence at 2.
    fntrace_record(&cpu, 0x80030000);
    EXPECT_EQ(2u, g_fntrace_seq);
}

TEST_F(FnTrace, ArmingFromTheEnvironmentSkipsWhatIsNotANumber)
{
    fntrace_arm(0);
    setenv("VANDORIEL_TEST_ARM", "0x80030000, junk;0x80040010", 1);
    // The junk token takes no slot, so the address after it lands at index 1.
    fntrace_arm_from_env("VANDORIEL_TEST_ARM");
    ASSERT_EQ(2u, fntrace_arm_count());
    EXPECT_EQ(0x80030000u, fntrace_arm_get(0));
    EXPECT_EQ(0x80040010u, fntrace_arm_get(1));

    // Emptied first, so that only "ALL" can account for the record of 0x80077770, which is never
    // armed by address.
    fntrace_arm(0);
    setenv("VANDORIEL_TEST_ARM", "ALL", 1);
    fntrace_arm_from_env("VANDORIEL_TEST_ARM");
    // Resets the sequence but must leave record-all armed, or the next record would not count.
    fntrace_clear();
    fntrace_record(&cpu, 0x80077770);
    EXPECT_EQ(1u, g_fntrace_seq);
}

TEST_F(FnTrace, StackDomainRecordsOnlyChangesOfThe64KiBRegion)
{
    const uint64_t seq0 = g_spdom_seq;
    cpu.gpr[29] = 0x801FFF00;
    fntrace_record(&cpu, 0x80030000); // first: previous sp 0, nothing recorded
    cpu.gpr[29] = 0x801F0010;         // same 64 KiB
    fntrace_record(&cpu, 0x80030000);
    EXPECT_EQ(seq0, g_spdom_seq);
    // The upper half goes from 0x801F to 0x801E, which is a new region; 0x801F0010 above kept
    // 0x801F.
    cpu.gpr[29] = 0x801E0000;
    fntrace_record(&cpu, 0x80030004);
    ASSERT_EQ(seq0 + 1, g_spdom_seq);
    // The sequence keeps counting, so the slot is its value before the record, modulo the ring
    // size.
    const SpDomainRecord &r = g_spdom_ring[seq0 % FNTRACE_SPDOM_SIZE];
    EXPECT_EQ(0x801FFF00u, r.prev_sp); // the sp noted when the region last changed
    EXPECT_EQ(0x801E0000u, r.new_sp);
    EXPECT_EQ(0x80030004u, r.target);
}

TEST_F(FnTrace, DispatchTailKeepsTheLastTargets)
{
    const uint64_t seq0 = g_disp_tail_seq;
    cpu.gpr[31] = 0x80012345;
    fntrace_record(&cpu, 0x80031110);
    EXPECT_EQ(seq0 + 1, g_disp_tail_seq);
    EXPECT_EQ(0x80031110u, g_disp_tail[seq0 % FNTRACE_TAIL_SIZE].target);
    EXPECT_EQ(0x80012345u, g_disp_tail[seq0 % FNTRACE_TAIL_SIZE].ra);
}

} // namespace
} // namespace itest
