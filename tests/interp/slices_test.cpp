// Guest spans and precise slices.

#include <cstdlib>

#include "core/psx_inline.h"
#include "interp_rig.h"
#include "mips_encode.h"
#include "overlay/interpreter.h"
#include "overlay/slices.h"
#include "tests/support/own_process.h"

namespace itest {
namespace {


using Span = InterpTest;

TEST_F(Span, BadRequestsFailWithCode6)
{
    SpanFailure f{};
    struct Case {
        uint32_t start, end;
    };
    const Case cases[] = {
        {0x80030000, 0x80030000}, // empty
        {0x80030002, 0x80030010}, // odd start
        {0x80030010, 0x80030000}, // backwards
        {0x00030000, 0x80030010}, // different segments
    };
    for (const Case &c : cases) {
        EXPECT_EQ(0, dirty_ram_run_span(&cpu, c.start, c.end, 100));
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(6u, f.code);
    }
    EXPECT_EQ(0, dirty_ram_run_span(nullptr, 0x80030000, 0x80030010, 100));
    dirty_ram_span_set(0x30000, 0x30100); // a span already active
    EXPECT_EQ(0, dirty_ram_run_span(&cpu, 0x80030000, 0x80030010, 100));
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(6u, f.code);
    dirty_ram_span_set(0, 0);
}

TEST_F(Span, RunsFromStartToEndAndClearsTheBounds)
{
    poke(0x80030000, {addiu(8, 0, 1), addiu(8, 8, 2), addiu(8, 8, 4), kNop});
    EXPECT_EQ(1, dirty_ram_run_span(&cpu, 0x80030000, 0x8003000C, 100));
    EXPECT_EQ(7u, cpu.gpr[8]);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(0u, lo);
    EXPECT_EQ(0u, hi);
}

TEST_F(Span, AnEndlessLoopExhaustsTheBudget)
{
    poke(0x80030000, {0x1000FFFF /* b . */, kNop, kNop});
    EXPECT_EQ(0, dirty_ram_run_span(&cpu, 0x80030000, 0x80030008, 5000));
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(4u, f.code);
    EXPECT_GT(f.insns, 5000u);
}

TEST_F(Span, JumpingOutWithoutACallFails)
{
    poke(0x80030000, {0x08000000u | (0x80040000u >> 2 & 0x03FFFFFF) /* j 0x80040000 */, kNop, kNop, kNop});
    poke(0x80040000, {kNop});
    cpu.gpr[31] = 0x80012340; // not a return into the span
    EXPECT_EQ(0, dirty_ram_run_span(&cpu, 0x80030000, 0x8003000C, 1000));
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(2u, f.code);
    EXPECT_EQ(0x80040000u, f.pc);
}

TEST_F(Span, CallsInsideTheSpanAreInterpretedInPlace)
{
    // j main; nop | callee: addiu t0, r0, 3; jr ra; nop | main: jal callee; nop; addiu t1, r0, 9 | end
    poke(0x80030000, {0x08000000u | (0x80030014u >> 2 & 0x03FFFFFF), kNop, addiu(8, 0, 3), 0x03E00008, kNop,
                      0x0C000000u | (0x80030008u >> 2 & 0x03FFFFFF), kNop, addiu(9, 0, 9), kNop});
    const int ok = dirty_ram_run_span(&cpu, 0x80030000, 0x80030020, 1000);
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(1, ok) << f.code << " at " << std::hex << f.pc;
    EXPECT_EQ(3u, cpu.gpr[8]);
    EXPECT_EQ(9u, cpu.gpr[9]);
    EXPECT_EQ(0x8003001Cu, cpu.gpr[31]); // the jal linked past its slot
}

TEST(PreciseSlice, OffUnlessTheSwitchStartsWithOne)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_PRECISE_SLICE", "true", 1);
    psx_precise_slice_init_from_env();
    EXPECT_EQ(0, g_psx_precise_slice);
    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
    EXPECT_EQ(1, g_psx_precise_slice);
    g_psx_precise_slice = 0;
    CPUState cpu{};
    EXPECT_EQ(0, psx_slice_block_impl(&cpu, 0x80030000, 4, 1)); // switch off: never sliced
}

using Slice = InterpTest;

TEST_F(Slice, AForcedBlockRunsInTheInterpreterUntilItLeavesTheText)
{
    g_psx_precise_slice = 1;
    // With no title text compiled in every address is "outside the text": the slice stops at the
    // first control transfer.
    poke(0x80030000, {addiu(8, 0, 1), addiu(8, 8, 1), 0x10000002 /* b +2 */, addiu(8, 8, 1), kNop, addiu(8, 8, 9)});
    EXPECT_EQ(1, psx_slice_block_impl(&cpu, 0x80030000, 4, 1));
    EXPECT_EQ(0x80030014u, cpu.pc);
    EXPECT_EQ(3u, cpu.gpr[8]);
    EXPECT_EQ(1u, g_slice_exit_reason);
    EXPECT_EQ(0, g_precise_mode);
    g_psx_precise_slice = 0;
}

} // namespace
} // namespace itest
