// The interrupt controller (I_STAT, I_MASK, CAUSE bit 10) and delivery into running guest code:
// the vector decoded as a LUI/ADDIU pair, the RFE escape back into the interrupted function, nested
// delivery, a handler that switches guest threads, the masked and cooldown paths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "core/scheduler.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/lockstep.h"
#include "tests/dispatch/dispatch_machine.h"

using dtest::FixtureTest;
using dtest::ram;
using dtest::set_ram;

namespace {

constexpr uint32_t kIStat = 0x1F801070u, kIMask = 0x1F801074u;
constexpr uint32_t kIp2 = 1u << 10;

} // namespace

// ---- Controller ----

TEST_F(FixtureTest, GuestWritesToIStatAcknowledgeAndToIMaskKeepElevenBits)
{
    struct Step {
        uint32_t addr, value, width; // width 4, 2 or 1
        uint32_t stat, mask;         // after the write
    } steps[] = {
        {kIMask, 0xFFFFu, 4, 0x000u, 0x7FFu},
        {kIStat, 0xFFFFFFFFu, 4, 0x000u, 0x7FFu}, // writing ones changes nothing
        {kIMask, 0x0005u, 4, 0x000u, 0x005u},
    };
    for (const Step &s : steps) {
        psx_write_word(s.addr, s.value);
        EXPECT_EQ(i_stat, s.stat);
        EXPECT_EQ(i_mask, s.mask);
    }
    psx_irq_raise(0, 0);
    psx_irq_raise(2, 0x15);
    psx_irq_raise(9, 0);
    EXPECT_EQ(i_stat, 0x205u);
    psx_irq_raise(2, 0); // raising again keeps it set
    EXPECT_EQ(i_stat, 0x205u);
    psx_write_word(kIStat, ~0x004u); // acknowledge line 2 only
    EXPECT_EQ(i_stat, 0x201u);
    psx_write_half(kIStat, 0xFFFEu); // a 16-bit write acknowledges in its lanes
    EXPECT_EQ(i_stat, 0x200u);
    psx_write_word(kIStat, 0);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(FixtureTest, CauseBit10FollowsEveryRaiseAcknowledgeAndMaskWrite)
{
    cpu.cop0[PSX_COP0_CAUSE] = 0x300u; // software bits stay as they are
    psx_irq_raise(4, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u) << "pending but not enabled";
    psx_write_word(kIMask, 0x10u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u | kIp2);
    psx_write_word(kIMask, 0x01u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u);
    psx_irq_raise(0, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u | kIp2);
    psx_write_word(kIStat, ~1u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u);

    psx_irq_set_cause_ptr(nullptr); // no cause word installed: nothing is written
    psx_irq_raise(0, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]); // installing refreshes at once
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u | kIp2);
}

// ---- Delivery ----

class Delivery : public FixtureTest {
protected:
    void SetUp() override
    {
        FixtureTest::SetUp();
        dtest::install_exception_vector(FX_K_IRQ);
        cpu.cop0[PSX_COP0_SR] = 0x401u; // IEc and IM2; BEV clear
        cpu.gpr[31] = 0;
    }
};

TEST_F(Delivery, AnEnabledLineIsDeliveredAtTheBlockEndAndTheFunctionContinues)
{
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    cpu.gpr[16] = 0x5151; // s0: the handler must not change what the interrupted code sees
    psx_dispatch(&cpu, FX_R_WORK);

    EXPECT_EQ(ram(FX_IRQ_COUNT), 1u);
    EXPECT_EQ(ram(FX_IRQ_K0), FX_K_IRQ) << "the vector's lui/addiu pair left its register set";
    EXPECT_EQ(ram(FX_IRQ_EPC), FX_R_WORK_B2) << "EPC is the block the code was about to enter";
    EXPECT_EQ(ram(FX_IRQ_SR), 0x404u) << "the mode stack was pushed";
    EXPECT_EQ(ram(FX_IRQ_CAUSE) & 0x7Cu, 0u) << "exception code 0: interrupt";
    EXPECT_NE(ram(FX_IRQ_CAUSE) & kIp2, 0u);

    // Blocks 2 and 3 ran natively in the interrupted call: their continuation rows were never
    // dispatched (work and the handler are the only table hits).
    EXPECT_EQ(ram(FX_MARK_WORK1), 1u);
    EXPECT_EQ(ram(FX_MARK_WORK2), 1u);
    EXPECT_EQ(ram(FX_MARK_WORK3), 1u);
    EXPECT_EQ(g_dispatch_static_hits, 2u);
    EXPECT_EQ(ram(FX_WORK_T0), 0x1111u) << "registers are back as the interrupted block left them";
    EXPECT_EQ(cpu.gpr[16], 0x5151u);
    EXPECT_EQ(cpu.gpr[2], 0u) << "the handler's v0 was not kept";

    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & kIp2, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(g_vblank_deliver_count, 1u);
    ASSERT_EQ(g_irqctx_seq, 1u);
    const IrqCtxRecord &r = g_irqctx_ring[0];
    EXPECT_EQ(r.epc, FX_R_WORK_B2);
    EXPECT_EQ(r.reason_exit, PSX_EXC_REASON_RFE);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.same_thread, 1u);
    EXPECT_EQ(r.v0_exit, 0xBADu);
}

TEST_F(Delivery, NothingIsDeliveredWhileSrMasksTheLineAndTheNextCheckAfterUnmaskingDelivers)
{
    struct Case {
        uint32_t sr;
        uint32_t expected;
    } cases[] = {{0x400u, 0}, {0x001u, 0}, {0x000u, 0}, {0x401u, 1}};
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    for (const Case &c : cases) {
        cpu.cop0[PSX_COP0_SR] = c.sr;
        psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
        EXPECT_EQ(ram(FX_IRQ_COUNT), c.expected) << std::hex << c.sr;
    }
}

TEST_F(Delivery, ASoftwareInterruptIsDeliveredWithNothingPendingInIStat)
{
    cpu.cop0[PSX_COP0_SR] = 0x101u;    // IEc and software interrupt 0 enabled
    cpu.cop0[PSX_COP0_CAUSE] = 0x100u; // software interrupt 0 requested
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 1u);
}

TEST_F(Delivery, AHandlerThatEnablesInterruptsTakesANestedDeliveryAndBothReturn)
{
    // Line 3 is pending but masked; the handler of line 0 unmasks it and sets IEc.
    psx_write_word(kIMask, 1);
    psx_irq_raise(3, 0);
    psx_irq_raise(0, 0);
    set_ram(FX_CTL_NEST, 1u << 3);
    psx_dispatch(&cpu, FX_R_WORK);

    EXPECT_EQ(ram(FX_IRQ_COUNT), 2u);
    EXPECT_EQ(ram(FX_IRQ_EPC), FX_R_WORK_B2);
    EXPECT_EQ(ram(FX_IRQ_EPC2), FX_K_IRQ_BLOCK2) << "the nested delivery interrupted the handler";
    EXPECT_EQ(ram(FX_MARK_WORK3), 1u);
    EXPECT_EQ(ram(FX_WORK_T0), 0x1111u);
    EXPECT_EQ(i_stat, 0u);
    // SR 0x401; pushed 0x404; the handler sets IEc 0x405; the nested push 0x414; its RFE pops
    // bits 0-3 from 2-5 and keeps bits 4-5: 0x415; the outer RFE: 0x415.
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x415u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    ASSERT_EQ(g_irqctx_seq, 2u);
    EXPECT_EQ(g_irqctx_ring[1].epc, FX_K_IRQ_BLOCK2);
    EXPECT_EQ(g_irqctx_ring[1].restored, 1u);
}

TEST_F(Delivery, AfterAHandlerTheNextDeliveryWaitsOutTheCooldown)
{
    psx_write_word(kIMask, 1u);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    ASSERT_EQ(ram(FX_IRQ_COUNT), 1u);
    // The handler acknowledged line 0; a new raise right after is held by the 128-cycle cooldown.
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 1u);
    int32_t left = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 128);
    psx_advance_cycles(128);
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 2u);
}

TEST_F(Delivery, WithNoResumeAddressTheSentinelStandsInAndEveryRegisterIsRestored)
{
    // A check with no resume address (nothing known about the interrupted code): EPC 0x80000048
    // with a no-op written there; the handler's return to it ends the delivery.
    set_ram(0x48, 0xFFFFFFFFu);
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    cpu.gpr[8] = 0x1234;
    cpu.hi = 7;
    psx_check_interrupts(&cpu);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 1u);
    EXPECT_EQ(ram(FX_IRQ_EPC), 0x80000048u);
    EXPECT_EQ(ram(0x48), 0u);
    EXPECT_EQ(cpu.gpr[8], 0x1234u);
    EXPECT_EQ(cpu.hi, 7u);
    EXPECT_EQ(g_irqctx_ring[0].reason_exit, PSX_EXC_REASON_SENTINEL);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Delivery, BevSetRunsTheRomHandlerAndWritesNoRegister)
{
    cpu.cop0[PSX_COP0_SR] = 0x00400401u;
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    cpu.gpr[26] = 0x2626;
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    EXPECT_EQ(ram(FX_MARK_BEV), 1u);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 0u);
    EXPECT_EQ(cpu.gpr[26], 0x2626u);
}

TEST_F(Delivery, AtNestDepthTwoEveryFurtherDeliveryIsBlocked)
{
    // The nested handler would enable line 4 as well; the third delivery must wait.
    psx_write_word(kIMask, 1);
    psx_irq_raise(3, 0);
    psx_irq_raise(4, 0);
    psx_irq_raise(0, 0);
    set_ram(FX_CTL_NEST, (1u << 3) | (1u << 4));
    psx_dispatch(&cpu, FX_R_WORK);
    EXPECT_EQ(ram(FX_IRQ_COUNT), 2u) << "line 0, then lines 3 and 4 together in the nested delivery";
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Delivery, ThePreTestAnswersWhetherACheckCouldDeliver)
{
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0); // nothing pending
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 1);
    cpu.cop0[PSX_COP0_SR] = 0x400u;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0); // SR masks it
    uint64_t need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
    psx_interrupt_delivery_diag(&need_defer, &need_irq, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
    EXPECT_EQ(need_irq, 1u);
    EXPECT_EQ(skip_none, 1u);
    EXPECT_EQ(skip_sr, 1u);
    EXPECT_EQ(need_defer + skip_cooldown + skip_nested, 0u);
}

TEST_F(Delivery, TheLastCheckIsRememberedByCycleAndPhysicalAddress)
{
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80010000u); // delivered; the handler returns to 0x80010000
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80010000u);
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x00010000u), 1) << "the segment bits are ignored";
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x80010004u), 0);
    psx_irq_clear_resume_latches();
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x80010000u), 0);
    psx_irq_arm_compiled_resume_pc(0x80010002u); // unaligned: ignored
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    psx_irq_arm_compiled_resume_pc(0x80010008u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80010008u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80010008u);
}

TEST_F(Delivery, SnapshotsAreSafeOutsideHostCallsAndDirtyRamPumps)
{
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000u), 1);
    psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000u), 0);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0) << "never below zero";
    // A pump site of the dirty-RAM dispatcher: safe only at its safe resume address, and never at
    // site 5 (a call-return completion).
    g_cosim_dirty_pump_site = 1;
    g_dirty_safe_resume_pc = 0x80040000u;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x00040000u), 1);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80040004u), 0);
    g_cosim_dirty_pump_site = 5;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe(), 0);
    g_cosim_dirty_pump_site = 0;
}

// ---- The check as translated block ends make it (common case inline) ----

namespace {

// What one check did: its counters, the lock-step suppression depth it left, and the interrupts the
// fixture's handler counted.
struct CheckEffect {
    uint64_t entry, fast_sr, fast_none, total_checks;
    uint32_t maintenance;
    int32_t suppress;
    uint32_t delivered;
    bool operator==(const CheckEffect &) const = default;
};

std::ostream &operator<<(std::ostream &os, const CheckEffect &e)
{
    return os << "entry " << e.entry << " fast_sr " << e.fast_sr << " fast_none " << e.fast_none << " total "
              << e.total_checks << " maintenance " << e.maintenance << " suppress " << e.suppress << " delivered "
              << e.delivered;
}

CheckEffect check_counters()
{
    CheckEffect e{};
    uint64_t eval = 0, deliver = 0;
    psx_interrupt_check_path_diag(&e.entry, &e.fast_sr, &e.fast_none, &e.total_checks, &eval, &deliver);
    e.maintenance = psx_interrupt_fast_maintenance();
    return e;
}

enum class Before { Nothing, LineMasked, LineEnabled, SoftwareIrq, PollsDue, TimeFrozen, InHandler, IdleSkipUnread };

// Boots the delivery fixture, brings it into the state named with the lock-step suppression depth
// given, runs one check at a block end in the form given, and reports what the check did.
CheckEffect check_once(CPUState &cpu, Before before, bool inline_form, int32_t depth)
{
    dtest::boot_fixture(&cpu);
    dtest::install_exception_vector(FX_K_IRQ);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[31] = 0;
    psx_write_word(kIMask, 1);
    CycleFreezeSnapshot snap{};
    switch (before) {
    case Before::Nothing: break;
    case Before::LineMasked:
        psx_irq_raise(0, 0);
        cpu.cop0[PSX_COP0_SR] = 0x400u;
        break;
    case Before::LineEnabled: psx_irq_raise(0, 0); break;
    case Before::SoftwareIrq:
        cpu.cop0[PSX_COP0_SR] = 0x101u;
        cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
        break;
    case Before::PollsDue: g_psx_irq_check.fast_maintenance = 0x3FFFu; break; // the next is the 16,384th
    case Before::TimeFrozen: psx_cycle_freeze_begin(&snap, 0, nullptr); break;
    case Before::InHandler:
        g_psx_irq_check.in_exception = 1;
        cpu.cop0[PSX_COP0_SR] = 0x400u; // the handler runs with IEc clear
        break;
    case Before::IdleSkipUnread: g_psx_irq_check.idle_skip = -1; break;
    }
    g_ls_suppress_record = depth;
    const CheckEffect start = check_counters();
    if (inline_form)
        psx_inline_check_interrupts_at(&cpu, FX_R_WORK_B2);
    else
        psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    const CheckEffect end = check_counters();
    CheckEffect d{end.entry - start.entry, end.fast_sr - start.fast_sr, end.fast_none - start.fast_none,
                  end.total_checks - start.total_checks, end.maintenance - start.maintenance,
                  g_ls_suppress_record, dtest::ram(FX_IRQ_COUNT)};
    if (before == Before::TimeFrozen) psx_cycle_freeze_end(&snap);
    if (before == Before::IdleSkipUnread) {
        EXPECT_EQ(g_psx_irq_check.idle_skip, 0) << "PSX_IDLE_SKIP is unset";
    }
    g_psx_irq_check.in_exception = 0;
    g_ls_suppress_record = 0;
    return d;
}

} // namespace

TEST(InlineCheck, BlockEndsCountAndDeliverExactlyAsTheCheck)
{
    CPUState cpu{};
    // By the check's rules: a fast path counts the check, one maintenance tick and its own path,
    // and releases one suppression level; a delivery raises and releases it; a frozen clock does
    // nothing at all; inside a handler with IEc clear only the entry count and the common end. The
    // expected depth is the one left from 2; from 0 every check leaves 0.
    struct Case {
        const char *name;
        Before before;
        bool exact; // false: the handler's own block ends are checks too; only the delivery is known
        CheckEffect expected;
    } cases[] = {
        {"nothing pending", Before::Nothing, true, {1, 0, 1, 0, 1, 1, 0}},
        {"a line masked by SR", Before::LineMasked, true, {1, 1, 0, 0, 1, 1, 0}},
        {"host polls due", Before::PollsDue, true, {1, 0, 1, 0, 1, 1, 0}},
        {"guest time frozen", Before::TimeFrozen, true, {0, 0, 0, 0, 0, 2, 0}},
        {"inside a handler", Before::InHandler, true, {1, 0, 0, 0, 0, 1, 0}},
        {"idle skip not read yet", Before::IdleSkipUnread, true, {1, 0, 1, 0, 1, 1, 0}},
        {"a line enabled", Before::LineEnabled, false, {0, 0, 0, 0, 0, 0, 1}},
        {"a software interrupt", Before::SoftwareIrq, false, {0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        for (const int32_t depth : {2, 0}) {
            const CheckEffect full = check_once(cpu, c.before, false, depth);
            const CheckEffect inl = check_once(cpu, c.before, true, depth);
            EXPECT_EQ(inl, full) << c.name << " from depth " << depth;
            CheckEffect expected = c.expected;
            if (depth == 0) expected.suppress = 0;
            if (c.exact) {
                EXPECT_EQ(full, expected) << c.name << " from depth " << depth;
            } else {
                EXPECT_EQ(full.delivered, expected.delivered) << c.name << " from depth " << depth;
            }
        }
    }
}

// Translated code's check at a block end that follows a check which took the common case, with only
// its own code run since: it counts like the common case, and leaves the 16,384th check (the host
// polls) to the full check.
TEST(InlineCheck, ACheckAgainCountsAsTheCommonCaseAndLeavesThePollsToTheFullCheck)
{
    CPUState cpu{};
    for (const bool polls_next : {false, true}) {
        dtest::boot_fixture(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0x401u;
        g_ls_suppress_record = 0;
        psx_check_interrupts_at(&cpu, FX_R_WORK_B2); // the first check reads the idle-skip switch
        if (polls_next) g_psx_irq_check.fast_maintenance = 0x3FFEu; // the second check is the 16,384th
        const CheckEffect start = check_counters();
        ASSERT_EQ(psx_inline_irq_check_fast(&cpu), 1);
        EXPECT_EQ(psx_inline_irq_check_again(), polls_next ? 0 : 1);
        const CheckEffect end = check_counters();
        const uint64_t made = polls_next ? 1 : 2;
        EXPECT_EQ(end.entry - start.entry, made);
        EXPECT_EQ(end.fast_none - start.fast_none, made);
        EXPECT_EQ(end.maintenance - start.maintenance, uint32_t(made));
        EXPECT_EQ(end.fast_sr, start.fast_sr);
        EXPECT_EQ(g_ls_suppress_record, 0);
    }
}

// Translated code's check at a block end inside a handler that runs with IEc clear: the check
// only counts its entry there, so the inline form makes it when nothing else the full check looks
// at first is set, and leaves every other state to the full check.
TEST(InlineCheck, InsideAHandlerWithInterruptsOffOnlyTheEntryIsCounted)
{
    CPUState cpu{};
    enum class Also { Nothing, LinePending, IecSet, SwitchPending, IdleSkipUnread, Suppressed, BatchOpen };
    const struct Case {
        const char *name;
        Also also;
        int answer;
    } cases[] = {
        {"nothing else", Also::Nothing, 1},
        {"a line pending and enabled in I_MASK", Also::LinePending, 1},
        {"IEc set", Also::IecSet, 0},
        {"a thread switch waiting", Also::SwitchPending, 0},
        {"the idle-skip switch not read yet", Also::IdleSkipUnread, 0},
        {"a lock-step suppression to release", Also::Suppressed, 0},
        {"an open batch", Also::BatchOpen, 0},
    };
    for (const Case &c : cases) {
        dtest::boot_fixture(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0x400u;
        g_ls_suppress_record = 0;
        psx_check_interrupts_at(&cpu, FX_R_WORK_B2); // the first check reads the idle-skip switch
        g_psx_irq_check.in_exception = 1;
        switch (c.also) {
        case Also::Nothing: break;
        case Also::LinePending:
            psx_write_word(kIMask, 1);
            psx_irq_raise(0, 0);
            break;
        case Also::IecSet: cpu.cop0[PSX_COP0_SR] = 0x401u; break;
        case Also::SwitchPending: g_psx_irq_check.defer_switch_pending = 1; break;
        case Also::IdleSkipUnread: g_psx_irq_check.idle_skip = -1; break;
        case Also::Suppressed: g_ls_suppress_record = 1; break;
        case Also::BatchOpen: g_psx_cyc_batch = 3; break;
        }
        const CheckEffect start = check_counters();
        EXPECT_EQ(c.answer, psx_inline_irq_check_in_handler(&cpu)) << c.name;
        const CheckEffect end = check_counters();
        EXPECT_EQ(uint64_t(c.answer), end.entry - start.entry) << c.name;
        EXPECT_EQ(end.fast_none, start.fast_none) << c.name;
        EXPECT_EQ(end.fast_sr, start.fast_sr) << c.name;
        EXPECT_EQ(end.maintenance, start.maintenance) << c.name;
        g_psx_irq_check.in_exception = 0;
        g_psx_irq_check.defer_switch_pending = 0;
        g_psx_irq_check.idle_skip = 0;
        g_ls_suppress_record = 0;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
}

TEST(IrqCtxLog, NothingIsPrintedBeforeTheFirstVBlankDelivery)
{
    ::testing::internal::CaptureStderr();
    interrupts_log_last_vblank_irqctx("boot");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Delivery, TheLastVBlankDeliveryIsPrintedForTheSelfCheck)
{
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    ::testing::internal::CaptureStderr();
    interrupts_log_last_vblank_irqctx(nullptr);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("vandoriel: rb irqctx ? vb seq=0 cyc=", 0), 0u) << line;
    EXPECT_NE(line.find(" restored=1 same_thr=1 reason=1 exit_pc=bfc02010 epc=bfc02010 v0_exit=00000bad"),
              std::string::npos)
        << line;
}

// A delivery fixture in a process whose environment sets one switch first.
template <const char *Name, const char *Value> class DeliveryWith : public Delivery {
protected:
    void SetUp() override
    {
        setenv(Name, Value, 1);
        Delivery::SetUp();
    }
};

constexpr char kSameThreadRestore[] = "PSX_SAME_THREAD_RESTORE";
constexpr char kZero[] = "0";
constexpr char kSeven[] = "7";
using SameThreadModeZero = DeliveryWith<kSameThreadRestore, kZero>;
using SameThreadModeOutOfRange = DeliveryWith<kSameThreadRestore, kSeven>;

TEST_F(SameThreadModeZero, RegistersAreRestoredOnlyForASentinelReturn)
{
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    cpu.gpr[2] = 0x2222;
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    EXPECT_EQ(cpu.gpr[2], 0xBADu) << "the handler's v0 stays";
    psx_advance_cycles(200);
    psx_irq_raise(0, 0);
    cpu.gpr[2] = 0x2222;
    psx_check_interrupts(&cpu); // no resume address: the sentinel
    EXPECT_EQ(cpu.gpr[2], 0x2222u);
}

TEST_F(SameThreadModeOutOfRange, BehavesAsUnset)
{
    psx_write_word(kIMask, 1);
    psx_irq_raise(0, 0);
    cpu.gpr[2] = 0x2222;
    psx_check_interrupts_at(&cpu, FX_R_WORK_B2);
    EXPECT_EQ(cpu.gpr[2], 0x2222u);
}
