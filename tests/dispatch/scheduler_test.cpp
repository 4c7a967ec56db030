// The scheduler loop and guest threads: the TCB words, context save and restore, ChangeThread in
// the HLE scheduler and in the fiber mode, a handler that switches threads, resumes from a state
// load, the return to the lobby and the loop's fatal stops.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dispatch.h"
#include "core/psx_inline.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/interrupts.h"
#include "tests/dispatch/dispatch_machine.h"
#include "tests/support/own_process.h"

using dtest::FixtureTest;
using dtest::ram;
using dtest::set_ram;
using dtest::tcb_addr;

namespace {

// The mask turns a KSEG0 address into a RAM offset: TCB 0x80001000 with offset 0x88 reads RAM at
// 0x1088. In a TCB the state is at 0x00, register r at 0x08 + 4 * r, the resume address at 0x88,
// then HI, LO, SR and CAUSE up to 0x98. Register 31 therefore sits at 0x84, just below the resume
// address.
uint32_t tcb_word(uint32_t tcb, uint32_t off) { return ram((tcb & 0x1FFFFFFFu) + off); }
void set_tcb_word(uint32_t tcb, uint32_t off, uint32_t v) { set_ram((tcb & 0x1FFFFFFFu) + off, v); }

// A death test runs its statement in a child process, whose memory is lost to the parent; the
// crash file survives, so the parent can compare it afterwards.
std::string crash_text() { return dtest::file_text("psx_crash.txt"); }

// Thread 1 is ready to start at FX_R_THREAD1 and is the default ChangeThread target. A test then
// mostly chooses where thread 0 resumes, or spoils one of these words to reach a refusal.
class Threads : public FixtureTest {
protected:
    void SetUp() override
    {
        FixtureTest::SetUp();
        dtest::install_tcbs(2);
        set_ram(FX_CTL_TCB_TARGET, tcb_addr(1));
        set_tcb_word(tcb_addr(1), 0x88, FX_R_THREAD1);
    }
};

} // namespace

TEST_F(Threads, TheCurrentTcbIsTheWordThePointerAt0x108NamesAndValidTcbsLieOnTheArraysGrid)
{
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb_addr(0));
    // The setter follows two steps: the word at 0x108 gives the address of the pointer word, here
    // 0x100, and the TCB address is written there.
    psx_sched_set_current_tcb(&cpu, tcb_addr(1));
    EXPECT_EQ(ram(0x100), tcb_addr(1));
    // Two TCBs of 192 bytes are installed. The third address lies just past the array, the fourth
    // is inside it but off the grid, and the last is on the grid but before the start.
    struct Case {
        uint32_t tcb;
        int valid;
    } cases[] = {{tcb_addr(0), 1}, {tcb_addr(1), 1}, {tcb_addr(2), 0}, {tcb_addr(0) + 4, 0}, {tcb_addr(0) - 192, 0}};
    for (const Case &c : cases) EXPECT_EQ(psx_tcb_valid(&cpu, c.tcb), c.valid) << std::hex << c.tcb;
    EXPECT_EQ(psx_tcb_state(&cpu, tcb_addr(1)), 0x4000u);
    // An address outside the array reads as state 0, so it cannot be mistaken for a thread in use,
    // which has 0x4000.
    EXPECT_EQ(psx_tcb_state(&cpu, tcb_addr(2)), 0u);

    set_ram(0x108, 0); // no thread bookkeeping yet
    EXPECT_EQ(psx_sched_current_tcb(&cpu), 0u);
    psx_sched_set_current_tcb(&cpu, tcb_addr(0)); // does nothing
    EXPECT_EQ(ram(0x100), tcb_addr(1));
}

TEST_F(Threads, SaveAndRestoreMoveEveryRegisterButK0ThroughTheTcbWithTheModeStack)
{
    // Each register gets its own value, 0x1001 to 0x101F, so a swapped or shifted slot shows up.
    // Register 0 is left out because it is hardwired to zero.
    for (uint32_t r = 1; r < 32; r++) cpu.gpr[r] = 0x1000u + r;
    cpu.hi = 0xAAAA;
    cpu.lo = 0xBBBB;
    // Saving shifts the low six bits left by two: 000001 becomes 000100, so 0x401 is stored as
    // 0x404. Restoring shifts them back and gives 0x401 again; bit 10 stays put both ways.
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.cop0[PSX_COP0_CAUSE] = 0x20u;
    const uint32_t t = tcb_addr(1);
    // The k0 slot is filled beforehand, so finding 0xC0FFEE after the save proves that the slot
    // was skipped and not written with 0x101A.
    set_tcb_word(t, 0x08 + 4 * 26, 0xC0FFEEu);
    psx_save_context_to_tcb(&cpu, t, 0xBFC03100u);
    for (uint32_t r = 1; r < 32; r++)
        EXPECT_EQ(tcb_word(t, 0x08 + 4 * r), r == 26 ? 0xC0FFEEu : 0x1000u + r) << "r" << r;
    EXPECT_EQ(tcb_word(t, 0x88), 0xBFC03100u);
    EXPECT_EQ(tcb_word(t, 0x8C), 0xAAAAu);
    EXPECT_EQ(tcb_word(t, 0x90), 0xBBBBu);
    EXPECT_EQ(tcb_word(t, 0x94), 0x404u) << "SR saved with its mode stack pushed";
    EXPECT_EQ(tcb_word(t, 0x98), 0x20u);
    EXPECT_EQ(g_thread_ctx_ring_seq, 1u);
    EXPECT_EQ(g_thread_ctx_ring[0].kind, 0u);
    EXPECT_EQ(g_thread_ctx_ring[0].resume, 0xBFC03100u);

    CPUState other = cpu;
    for (uint32_t r = 1; r < 32; r++) other.gpr[r] = 0;
    other.cop0[PSX_COP0_SR] = 0;
    // The resume address is both returned and placed in k0, which is why register 26 does not come
    // back as the slot's 0xC0FFEE.
    EXPECT_EQ(psx_restore_context_from_tcb(&other, t), 0xBFC03100u);
    for (uint32_t r = 1; r < 32; r++)
        EXPECT_EQ(other.gpr[r], r == 26 ? 0xBFC03100u : 0x1000u + r) << "r" << r;
    EXPECT_EQ(other.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(other.hi, 0xAAAAu);
    EXPECT_EQ(g_thread_ctx_ring[1].kind, 1u);
}

TEST_F(Threads, RestoringATcbRecomputesTheInterruptPendingBit)
{
    // Interrupt source 0 is unmasked and raised while the TCB holds a CAUSE of 0. Taking the saved
    // word as it is would lose the pending interrupt, so the restore must set IP2, bit 10 or
    // 0x400, from the live interrupt state.
    psx_write_word(0x1F801074u, 1);
    psx_irq_raise(0, 0);
    set_tcb_word(tcb_addr(1), 0x98, 0); // CAUSE saved without IP2
    psx_restore_context_from_tcb(&cpu, tcb_addr(1));
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x400u);
}

TEST_F(Threads, ChangeThreadSwitchesThroughTheLoopAndComesBackWhenTheNewThreadEnds)
{
    // The loop takes its starting point from the current TCB's resume word when there is thread
    // bookkeeping, so this word and not cpu.pc selects the routine.
    set_tcb_word(tcb_addr(0), 0x88, FX_R_WORK_CHANGE);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_MARK_T1), 1u);
    EXPECT_EQ(ram(FX_MARK_AFTER_CHANGE), 1u) << "the caller resumed at its ra";
    // The caller's context went into its TCB with ra as the resume address, a0 = 3 and a1 = the
    // target as it made the call.
    EXPECT_EQ(tcb_word(tcb_addr(0), 0x88), FX_R_AFTER_CHANGE);
    EXPECT_EQ(tcb_word(tcb_addr(0), 0x08 + 4 * 4), 3u);
    EXPECT_EQ(tcb_word(tcb_addr(0), 0x08 + 4 * 5), tcb_addr(1));
    EXPECT_EQ(ram(0x100), tcb_addr(0));
    EXPECT_EQ(cpu.gpr[26], FX_R_AFTER_CHANGE) << "a restore sets k0 to the resume address";
    // One escape leads to thread 1 and one leads back, which makes two; the first ring entry
    // records the outward switch.
    EXPECT_EQ(g_sched_escape_seq, 2u);
    EXPECT_EQ(g_sched_escape_ring[0].first_tcb, tcb_addr(0));
    EXPECT_EQ(g_sched_escape_ring[0].second_tcb, tcb_addr(1));
    EXPECT_EQ(g_in_scheduler_run, 0);
}

TEST_F(Threads, ChangeThreadToTheRunningThreadAnswersInPlace)
{
    set_ram(FX_CTL_TCB_TARGET, tcb_addr(0));
    set_tcb_word(tcb_addr(0), 0x88, FX_R_WORK_CHANGE);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_MARK_T1), 0u);
    EXPECT_EQ(ram(FX_MARK_AFTER_CHANGE), 1u) << "execution went on after the SYSCALL";
    // A switch to the running thread never leaves the dispatch, so no escape is counted and the
    // loop has nothing to restart.
    EXPECT_EQ(g_sched_escape_seq, 0u);
}

TEST_F(Threads, ChangeThreadToAThreadNotInUseResumesTheCurrentOneFromItsTcb)
{
    set_tcb_word(tcb_addr(1), 0x00, 0x1000); // free
    // When the target is refused, the current thread is reloaded from its TCB, so the saved words
    // replace the live registers: s0 becomes 0x5050 and SR goes from 0 to 0x401.
    set_tcb_word(tcb_addr(0), 0x88, FX_R_AFTER_CHANGE);
    set_tcb_word(tcb_addr(0), 0x08 + 4 * 16, 0x5050); // s0 as the thread was saved
    set_tcb_word(tcb_addr(0), 0x94, 0x404);
    cpu.cop0[PSX_COP0_SR] = 0;
    // No scheduler loop is running here, so the fallback has to finish inside this dispatch; an
    // escape would end the process.
    psx_dispatch(&cpu, FX_R_WORK_CHANGE);
    EXPECT_EQ(ram(FX_MARK_T1), 0u);
    EXPECT_EQ(ram(FX_MARK_AFTER_CHANGE), 1u) << "resumed at the TCB's resume address";
    EXPECT_EQ(cpu.gpr[16], 0x5050u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u) << "SR from the TCB, mode stack popped";
    EXPECT_EQ(ram(0x100), tcb_addr(0));
}

TEST_F(Threads, ChangeThreadToAnAddressOutsideTheArrayResumesTheCurrentThread)
{
    // Eight bytes into TCB 0 is inside the array but not the start of an entry, so the target is
    // refused just like a free one.
    set_ram(FX_CTL_TCB_TARGET, tcb_addr(0) + 8);
    set_tcb_word(tcb_addr(0), 0x88, FX_R_AFTER_CHANGE);
    psx_dispatch(&cpu, FX_R_WORK_CHANGE);
    EXPECT_EQ(ram(FX_MARK_T1), 0u);
    EXPECT_EQ(ram(FX_MARK_AFTER_CHANGE), 1u);
}

TEST(SchedulerMode, TheEnvironmentOverridesTheTitleProfilesChoice)
{
    // The mode is cached by its first query, so the test needs a process of its own, with the
    // variable set before that query.
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    psx_hle_scheduler_set_default(1);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
}

TEST(SchedulerMode, WithoutTheEnvironmentTheDefaultHoldsAndIsCached)
{
    VTEST_IN_OWN_PROCESS();
    unsetenv("PSX_HLE_SCHEDULER");
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
    // The query above has already cached 0, so this later default has no effect. A default must be
    // set before the mode is first read.
    psx_hle_scheduler_set_default(1);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
}

TEST(Dispatchable, ZeroAndTheExceptionSentinelAreNeverResumeAddresses)
{
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000048u), 0);
    // The sentinel is matched as a full address: the same physical location without the KSEG0 bit
    // is accepted.
    EXPECT_EQ(psx_is_dispatchable(0x00000048u), 1);
    EXPECT_EQ(psx_is_dispatchable(0x80010000u), 1);
}

TEST_F(FixtureTest, WithNoThreadBookkeepingTheLoopRunsFromPcUntilNothingIsPending)
{
    // Without a current TCB the loop falls back to cpu.pc. With ra at 0 the work routine returns
    // to address 0, which leaves nothing pending, and the loop ends in the leave mode.
    cpu.pc = FX_R_WORK;
    cpu.gpr[31] = 0;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_MARK_WORK3), 1u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_sched_escape.mode, PSX_SCHED_LEAVE);
}

// ---- A handler that switches threads ----

class SwitchingHandler : public Threads {
protected:
    // The interrupt is already unmasked and raised when the loop starts, so it is taken during
    // thread 0's work routine, and the handler finds thread 1 named in FX_CTL_SWITCH.
    void SetUp() override
    {
        Threads::SetUp();
        dtest::install_exception_vector(FX_K_IRQ);
        set_tcb_word(tcb_addr(0), 0x88, FX_R_WORK);
        set_tcb_word(tcb_addr(0), 0x08 + 4 * 31, 0); // ra: the work function's caller is no one
        set_ram(FX_CTL_SWITCH, tcb_addr(1));
        psx_write_word(0x1F801074u, 1);
        psx_irq_raise(0, 0);
    }
};

TEST_F(SwitchingHandler, TheSwitchWaitsForTheNextCheckWhileTheInterruptedCodeSitsInADispatch)
{
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 1u);
    EXPECT_EQ(ram(FX_MARK_WORK2), 1u) << "the interrupted thread ran on to its next block end";
    EXPECT_EQ(ram(FX_MARK_WORK3), 0u) << "where the next check performed the switch";
    EXPECT_EQ(ram(FX_WORK_T0), 0x1111u);
    EXPECT_EQ(ram(FX_MARK_T1), 1u);
    // Thread 1 stays current after it ends: a switch made by a handler has no waiting caller to go
    // back to, unlike ChangeThread in the tests above.
    EXPECT_EQ(ram(0x100), tcb_addr(1));
    EXPECT_EQ(tcb_word(tcb_addr(0), 0x88), FX_R_WORK_B3) << "saved to resume where the switch was made";
    // Register 8 is t0, so the value computed by the interrupted code reached the TCB along with
    // the later resume address.
    EXPECT_EQ(tcb_word(tcb_addr(0), 0x08 + 4 * 8), 0x1111u);
}

TEST_F(SwitchingHandler, WithDeferralOffTheSwitchHappensAtTheHandlersExit)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_DEFER_SWITCH", "00", 1);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 1u);
    // Thread 0 is abandoned at the point of interruption, so its second block has not run and its
    // TCB names B2, where the deferred case gets to B3.
    EXPECT_EQ(ram(FX_MARK_WORK2), 0u);
    EXPECT_EQ(ram(FX_MARK_T1), 1u);
    EXPECT_EQ(tcb_word(tcb_addr(0), 0x88), FX_R_WORK_B2) << "the guest handler saved EPC there";
    // The switch leaves from inside the handler and skips the usual returns, so the exception flag
    // and the dispatch depth have to be reset explicitly.
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// ---- ChangeThread in the fiber mode ----

class FiberThreads : public Threads {
protected:
    void SetUp() override
    {
        // The variable is set before the base set-up, so that nothing there can query the mode and
        // cache the other choice.
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        Threads::SetUp();
        set_tcb_word(tcb_addr(0), 0x88, FX_R_WORK_CHANGE);
    }
};

TEST_F(FiberThreads, TheNewThreadRunsOnAFiberAndHandsBackWhenItsCodeEnds)
{
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_MARK_T1), 1u);
    EXPECT_EQ(ram(FX_MARK_AFTER_CHANGE), 1u) << "ChangeThread answered 0 in the caller: it went on";
    EXPECT_EQ(g_pc0_reason, 2) << "the fiber switch came back";
    EXPECT_EQ(ram(0x100), tcb_addr(0));
    // The slot outlives the thread's code: it can still be found by TCB, is marked stale, and
    // keeps the caller's TCB as the place to hand back to.
    const HostThreadSlot *s = psx_find_host_thread(tcb_addr(1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->stale, 1u);
    EXPECT_EQ(s->return_tcb, tcb_addr(0));
    EXPECT_EQ(s->owns_fiber, 1u);
}

TEST_F(FiberThreads, AThirtyThirdThreadStopsTheRun)
{
    // The allocations happen in the child process, so this process's own table is not filled by
    // them.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 33; i++) psx_alloc_host_thread();
        },
        ::testing::ExitedWithCode(1), "BIOS thread fiber table full");
    EXPECT_EQ(crash_text(), "BIOS thread fiber table full\n");
}

// ---- Loop control ----

TEST_F(FixtureTest, AStateLoadRestartsTheLoopAtTheLoadedResumeAddress)
{
    // The state-load routine resumes at the address in this word, so thread 1's code runs although
    // no TCBs are installed.
    set_ram(FX_CTL_RESUME, FX_R_THREAD1);
    cpu.pc = FX_R_STATE_LOAD;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram(FX_MARK_T1), 1u);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), FX_R_THREAD1);
    EXPECT_EQ(g_psx_dispatch_depth, 0) << "the abandoned dispatch level was reset";
    EXPECT_EQ(g_psx_cyc_bb_defer, 0) << "so was the abandoned function's nesting count";
    // The resume flag is still set after the loop has ended; it takes this explicit call to drop
    // it.
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(FixtureTest, AReturnToTheLobbyLeavesTheLoopAtOnce)
{
    cpu.pc = FX_R_LOBBY;
    psx_scheduler_run(&cpu);
    // Leaving the loop does not consume the request. It stays set until the caller clears it, so
    // code after the loop can still see why it ended.
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_sched_escape.mode, PSX_SCHED_LOBBY);
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    psx_request_return_to_lobby(); // outside the loop: only remembered
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

TEST_F(FixtureTest, AThreadSwitchWithNoLoopRunningStopsWithAReport)
{
    dtest::install_tcbs(2);
    set_ram(FX_CTL_TCB_TARGET, tcb_addr(1));
    // The target is valid and differs from the current thread, so a real switch is needed, and
    // that works by escaping to the loop. Dispatching directly leaves no loop to catch the escape.
    // The backslashes are there because the expected text is a regular expression.
    EXPECT_EXIT(psx_dispatch(&cpu, FX_R_WORK_CHANGE), ::testing::ExitedWithCode(1),
                "escape \\(mode 1\\) with no scheduler loop running");
}

TEST_F(Threads, AResumeAtZeroOrTheSentinelStopsTheRun)
{
    // The address is checked as soon as the resume is requested, so the bad value is reported as
    // coming from the state load and not later as a fault of the loop.
    EXPECT_EXIT(psx_scheduler_resume_at(0x80000048u), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x80000048");
    EXPECT_EQ(crash_text(), "savestate restore: non-dispatchable resume PC 0x80000048\n");
}

TEST_F(Threads, ATcbWhoseResumeAddressIsZeroStopsTheLoop)
{
    // The loop checks the resume word before dispatching to it, and the report names the TCB it
    // came from.
    set_tcb_word(tcb_addr(0), 0x88, 0);
    EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1),
                "scheduler: TCB 0x80001000 has non-dispatchable resume PC 0x00000000");
    EXPECT_EQ(crash_text(), "scheduler: TCB 0x80001000 has non-dispatchable resume PC 0x00000000\n");
}

TEST_F(Threads, SavingTheSentinelAsAResumeAddressIsFatal)
{
    // The sentinel is caught on its way into the TCB, so the message can name the routine that
    // saved it; the loop's own check could name just the TCB.
    EXPECT_EXIT(psx_save_context_to_tcb(&cpu, tcb_addr(0), 0x80000048u), ::testing::ExitedWithCode(1),
                "exception sentinel 0x80000048 persisted in TCB 0x80001000 resume PC \\(save_context_to_tcb\\)");
}
