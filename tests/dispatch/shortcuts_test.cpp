// BIOS call shortcuts: the plan, the configuration the active image allows, the B0 event functions
// answered on a synthetic event-control-block array in guest RAM, the boot skip, the call ring.

#include <gtest/gtest.h>

#include "core/bios_backend.h"
#include "core/bios_shortcuts.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "tests/dispatch/dispatch_machine.h"

using dtest::FixtureTest;
using dtest::ram;
using dtest::set_ram;

// ---- Plan and configuration ----

TEST(BiosHlePlan, FollowsTheRequestAndTheAnchors)
{
    struct Case {
        BiosHleRequest req; // requested, keep intro, skip requested, deliver anchor, shell anchor, allowed
        BiosHlePlan plan;   // call on, skip on, call unavailable, skip unavailable
    } cases[] = {
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}}, // a kernel-call request brings the boot skip
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}}, // ... unless the intro is kept
        {{1, 1, 0, 0, 1, 1}, {0, 0, 1, 0}},
        {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},
        {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}}, // skip not allowed: neither on nor unavailable
        {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},
        {{0, 1, 1, 0, 1, 1}, {0, 1, 0, 0}}, // keeping the intro only matters to the implied skip
    };
    for (const Case &c : cases) {
        // The 9s are filler that no expected plan contains, so a field psx_bios_hle_plan() leaves
        // unwritten fails its comparison below.
        BiosHlePlan p{9, 9, 9, 9};
        psx_bios_hle_plan(&p, &c.req);
        EXPECT_EQ(p.call_hle_on, c.plan.call_hle_on);
        EXPECT_EQ(p.boot_skip_on, c.plan.boot_skip_on);
        EXPECT_EQ(p.call_hle_unavailable, c.plan.call_hle_unavailable);
        EXPECT_EQ(p.boot_skip_unavailable, c.plan.boot_skip_unavailable);
    }
}

TEST_F(FixtureTest, WithTheBuiltInImageOnlyTheBootSkipCanBeOn)
{
    psx_bios_hle_configure(1, 1); // the fixture image, like the built-in one, has no event anchor
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    psx_bios_hle_configure(0, 0);
    // With neither shortcut requested the hook pointer is null, so the dispatcher has nothing to
    // call before the BIOS code.
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(FixtureTest, TheBootSkipReturnsFromTheFirstShellCallOnlyAndOtherCallsPassThrough)
{
    psx_bios_hle_configure(0, 1);
    cpu.gpr[31] = 0;
    // v0 starts as 0x77 so that the 0 expected after the first call must have been written by the
    // skip.
    cpu.gpr[2] = 0x77;
    psx_dispatch(&cpu, FX_S_ENTRY);
    EXPECT_EQ(cpu.gpr[2], 0u) << "skipped: v0 0, straight back to ra";
    // No translated function was entered, so the 0 in v0 did not come from running the shell.
    EXPECT_EQ(g_dispatch_static_hits, 0u);
    psx_dispatch(&cpu, FX_S_ENTRY);
    EXPECT_EQ(cpu.gpr[2], 0x5E11u) << "the second call runs the translated shell";
    HleCallRecord r;
    // Two shell calls were made but one record exists: the skip is recorded, the second call that
    // went through to the shell is not.
    ASSERT_EQ(psx_hle_ring_seq(), 1u);
    ASSERT_EQ(psx_hle_ring_entry(0, &r), 1);
    EXPECT_EQ(r.vector, 0x30000u);
    EXPECT_EQ(r.outcome, PSX_HLE_SHELL_SKIPPED);
}

// ---- Event functions ----

namespace {

// The fixture image with an event-delivery anchor, as an image that allows the kernel-call
// shortcut.
const BiosImage &hle_image()
{
    // Built once as a copy, so the shared fx_bios_image keeps having no anchor for the tests that
    // rely on that. Static storage keeps the address valid for the backend that points at it.
    static BiosImage img = [] {
        BiosImage i = fx_bios_image;
        i.deliver_event_anchor = 0x80000600u;
        i.name = "FIXTURE_HLE";
        return i;
    }();
    return img;
}

// Blocks are 28 bytes: class at 0x00, status at 0x04, spec at 0x08, mode at 0x0C, handler at 0x10.
// Four of them take 112 bytes, 0x2000 to 0x206F.
constexpr uint32_t kEvcb = 0x2000u; // physical; the guest stores KSEG0 addresses
constexpr uint32_t kBlocks = 4;

class Events : public FixtureTest {
protected:
    void SetUp() override
    {
        FixtureTest::SetUp();
        // Static because the backend is activated by address and stays in use after SetUp()
        // returns. It borrows the fixture's own dispatch functions, so the guest code is the same
        // and just the image differs.
        static const BiosBackend b{&hle_image(), Fixture_psx_bios_backend.dispatch,
                                   Fixture_psx_bios_backend.dispatch_call, nullptr, 0, nullptr, 0};
        ASSERT_EQ(psx_bios_activate(&b), 1);
        // This has to follow the activation: whether kernel calls can be answered depends on the
        // anchor of the image active at that moment.
        psx_bios_hle_configure(1, 0);
        // The words at 0x120 and 0x124 tell the shortcuts where the array is and its size in
        // bytes, here 0x80002000 and 112. Tests change them to make the array implausible.
        set_ram(0x120, 0x80000000u | kEvcb);
        set_ram(0x124, 28 * kBlocks);
        // A status of 0 means a free block, so each test starts with all four free.
        for (uint32_t i = 0; i < 28 * kBlocks; i += 4) set_ram(kEvcb + i, 0);
        set_ram(kEvcb + 28 * kBlocks, 0xFEEDu); // the word after the array
    }

    // The offset is in bytes from the start of the block: field(2, 4) reads 0x2000 + 56 + 4 =
    // 0x203C, the status of block 2.
    uint32_t field(uint32_t block, uint32_t off) { return ram(kEvcb + 28 * block + off); }
    void set_field(uint32_t block, uint32_t off, uint32_t v) { set_ram(kEvcb + 28 * block + off, v); }

    // A B0 call answered by the hook: returns v0 and the cycles charged.
    uint32_t call(uint32_t f, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                  uint64_t *cycles = nullptr)
    {
        // The kernel calling convention: t1 (register 9) carries the function number, a0 to a3
        // (registers 4 to 7) the arguments, and v0 (register 2) the answer.
        cpu.gpr[9] = f;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        const uint64_t start = psx_get_cycle_count();
        // 1 means the hook answered, 0 that the call is left to the BIOS. A test that expects 0
        // must therefore call bios_hle_dispatch() itself. EXPECT is used because ASSERT cannot
        // appear in a function that returns a value.
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 1) << "function " << f;
        if (cycles) *cycles = psx_get_cycle_count() - start;
        return cpu.gpr[2];
    }
};

} // namespace

TEST_F(Events, OpenTakesTheFirstFreeBlockAndChargesByItsPosition)
{
    set_field(0, 4, 0x2000); // block 0 taken
    uint64_t cycles = 0;
    // The handle is 0xF1000000 plus the block index, here 1. The other functions take the index
    // back out of it.
    EXPECT_EQ(call(0x08, 0xF0000009u, 0x20, 0x2000, 0x80012345u, &cycles), 0xF1000001u);
    // Two blocks were looked at, the taken block 0 and the free block 1: 40 + 12 = 52 cycles.
    EXPECT_EQ(cycles, 40u + 6u * 2u);
    EXPECT_EQ(field(1, 0x00), 0xF0000009u);
    EXPECT_EQ(field(1, 0x04), 0x1000u) << "opened disabled";
    EXPECT_EQ(field(1, 0x08), 0x20u);
    EXPECT_EQ(field(1, 0x0C), 0x2000u);
    EXPECT_EQ(field(1, 0x10), 0x80012345u);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
}

TEST_F(Events, OpenWithEveryBlockTakenAnswersAllOnes)
{
    // Disabled blocks count as taken; only status 0 is free.
    for (uint32_t b = 0; b < kBlocks; b++) set_field(b, 4, 0x1000);
    uint64_t cycles = 0;
    EXPECT_EQ(call(0x08, 1, 2, 0x1000, 0, &cycles), 0xFFFFFFFFu);
    // The search went through all four blocks before giving up: 40 + 24 = 64 cycles.
    EXPECT_EQ(cycles, 40u + 6u * kBlocks);
}

TEST_F(Events, EnableTestDisableAndCloseFollowTheBlocksStatus)
{
    // Status values: 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 delivered. The block is
    // walked through them in the order 0x1000, 0x2000, 0x4000, 0x2000, 0x1000, 0.
    set_field(2, 4, 0x1000);
    uint64_t cycles = 0;
    EXPECT_EQ(call(0x0C, 0xF1000002u, 0, 0, 0, &cycles), 1u); // enable
    EXPECT_EQ(cycles, 40u);
    EXPECT_EQ(field(2, 4), 0x2000u);
    EXPECT_EQ(call(0x0B, 0xF1000002u), 0u) << "enabled, not delivered";
    // Delivery is written by hand, so this test does not depend on function 0x07.
    set_field(2, 4, 0x4000);
    EXPECT_EQ(call(0x0B, 0xF1000002u), 1u) << "a delivered event tests true once";
    EXPECT_EQ(field(2, 4), 0x2000u);
    EXPECT_EQ(call(0x0B, 0xF1000002u), 0u);
    EXPECT_EQ(call(0x0D, 0xF1000002u), 1u); // disable
    EXPECT_EQ(field(2, 4), 0x1000u);
    EXPECT_EQ(call(0x09, 0xF1000002u, 0, 0, 0, &cycles), 1u); // close
    EXPECT_EQ(cycles, 36u);
    EXPECT_EQ(field(2, 4), 0u);
    // The call still answers 1, so the answer does not tell whether the block was changed. Turning
    // a 0 into 0x2000 would make a free block look taken to the next open.
    EXPECT_EQ(call(0x0C, 0xF1000002u), 1u) << "enabling a closed event changes nothing";
    EXPECT_EQ(field(2, 4), 0u);
}

TEST_F(Events, DeliverMarksOrCallsTheEnabledBlocksOfThatClassAndSpec)
{
    // Block 0: mark mode; block 1: call mode with the fixture's handler; block 2: other spec;
    // block 3: disabled.
    const uint32_t cls = 0xF0000011u, spec = 0x4;
    // Only blocks 0 and 1 pass all three checks of class, spec and enabled status. Blocks 2 and 3
    // each fail exactly one, so dropping either check shows up below.
    for (uint32_t b = 0; b < kBlocks; b++) {
        set_field(b, 0x00, cls);
        set_field(b, 0x04, b == 3 ? 0x1000 : 0x2000);
        set_field(b, 0x08, b == 2 ? 0x8 : spec);
        set_field(b, 0x0C, b == 1 ? 0x1000 : 0x2000);
    }
    set_field(1, 0x10, FX_R_EVENT_HANDLER);
    // The nested call to the handler needs ra for its own return, so a recognisable value here
    // shows whether the caller's ra is saved around it.
    cpu.gpr[31] = 0x80011110u;
    uint64_t cycles = 0;
    EXPECT_EQ(call(0x07, cls, spec, 0, 0, &cycles), 0u);
    EXPECT_EQ(field(0, 4), 0x4000u);
    EXPECT_EQ(field(1, 4), 0x2000u) << "a called block keeps its status";
    EXPECT_EQ(field(2, 4), 0x2000u);
    EXPECT_EQ(field(3, 4), 0x1000u);
    EXPECT_EQ(ram(FX_MARK_EVENT), 1u) << "the handler ran as a guest call";
    EXPECT_EQ(cpu.gpr[31], 0x80011110u) << "ra is put back";
    EXPECT_EQ(cpu.pc, 0u);
    // At least 36 + 48 = 84 cycles. This is a lower bound because the handler's instructions
    // advance the same counter.
    EXPECT_GE(cycles, 36u + 12u * kBlocks) << "plus whatever the handler's own instructions cost";
}

TEST_F(Events, AnEventIndexOutsideTheArrayFallsBackToTheBiosAndTouchesNothing)
{
    // These are the functions that take an event handle. With four blocks the valid indexes are 0
    // to 3, so 0xF1000004 is the first one outside.
    for (uint32_t f : {0x09u, 0x0Bu, 0x0Cu, 0x0Du}) {
        cpu.gpr[9] = f;
        cpu.gpr[4] = 0xF1000000u | kBlocks; // one past the last block
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 0) << "function " << f;
    }
    EXPECT_EQ(ram(kEvcb + 28 * kBlocks), 0xFEEDu);
    HleCallRecord r;
    // The sequence number counts the records made, and records are numbered from 0, so the newest
    // is one below it.
    ASSERT_TRUE(psx_hle_ring_entry(psx_hle_ring_seq() - 1, &r));
    EXPECT_EQ(r.outcome, PSX_HLE_PASSED);
}

TEST_F(Events, ImplausibleArraysAndOtherFunctionsFallBack)
{
    // The first three arrays are refused for a null base, a size one byte short of a block, and a
    // size of 4097 blocks (28 + 28 * 4096). The last two rows have a plausible one-block array, so
    // there the function number alone causes the fallback.
    struct Case {
        uint32_t base, size, f;
    } cases[] = {{0, 28 * 4, 0x0C},         {0x80002000u, 27, 0x0C}, {0x80002000u, 28 + 0x1C000, 0x0C},
                 {0x80002000u, 28, 0x0A}, // WaitEvent is the BIOS's
                 {0x80002000u, 28, 0x0E}};
    for (const Case &c : cases) {
        set_ram(0x120, c.base);
        set_ram(0x124, c.size);
        cpu.gpr[9] = c.f;
        cpu.gpr[4] = 0xF1000000u;
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 0) << std::hex << c.base << " " << c.size << " " << c.f;
    }
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xC0), 0);
}

TEST_F(Events, TheDispatcherReturnsToRaForAnAnsweredCall)
{
    set_field(0, 4, 0x4000);
    cpu.gpr[9] = 0x0B;
    cpu.gpr[4] = 0xF1000000u;
    // Unlike the other event tests, this one goes through psx_dispatch(), which must carry on at
    // ra after an answer. FX_R_NOTHING gives it a guest function to reach.
    cpu.gpr[31] = FX_R_NOTHING;
    psx_dispatch(&cpu, 0xB0);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC01010u) << "execution went on at ra";
}

// ---- The call ring ----

TEST_F(Events, TheSameCallMadeTenTimesIsOneRecordWithItsRepeatCount)
{
    set_field(0, 4, 0x1000);
    // Function, arguments and answer are the same each time, which lets the calls share a record.
    for (int i = 0; i < 10; i++) call(0x0C, 0xF1000000u);
    ASSERT_EQ(psx_hle_ring_seq(), 1u);
    HleCallRecord r;
    ASSERT_EQ(psx_hle_ring_entry(0, &r), 1);
    EXPECT_EQ(r.vector, 0xB0u);
    EXPECT_EQ(r.function, 0x0Cu);
    EXPECT_EQ(r.a0, 0xF1000000u);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.repeat, 10u);
    EXPECT_EQ(r.outcome, PSX_HLE_ANSWERED);
    // Each answered call charges cycles, so the repeats move last_cycle on while first_cycle stays
    // at the first call.
    EXPECT_GT(r.last_cycle, r.first_cycle);
    // A different function with the same handle starts a new record.
    call(0x0D, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), 2u);
}

TEST_F(Events, RecordsMoreThanARingBehindAreGone)
{
    set_field(0, 4, 0x1000);
    // One call more than the ring holds, so the last record takes the place of record 0.
    for (uint32_t i = 0; i < PSX_HLE_RING_SIZE + 1; i++) {
        cpu.gpr[9] = 0x0C;
        cpu.gpr[4] = 0xF1000000u;
        cpu.gpr[5] = i; // a different argument each time: a new record
        bios_hle_dispatch(&cpu, 0xB0);
    }
    ASSERT_EQ(psx_hle_ring_seq(), PSX_HLE_RING_SIZE + 1u);
    HleCallRecord r;
    EXPECT_EQ(psx_hle_ring_entry(0, &r), 0) << "16,385 behind the count";
    // Record 1 is exactly PSX_HLE_RING_SIZE behind the count, the oldest that can still be read.
    // Its a1 of 1 shows it is the right record and not the one that replaced its neighbour.
    ASSERT_EQ(psx_hle_ring_entry(1, &r), 1);
    EXPECT_EQ(r.a1, 1u);
    EXPECT_EQ(psx_hle_ring_entry(PSX_HLE_RING_SIZE + 1u, &r), 0) << "not written yet";
}
