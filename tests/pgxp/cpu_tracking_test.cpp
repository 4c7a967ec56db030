// PGXP's values and CPU tracking: what survives each kind of guest instruction, CPU mode, the
// generation and suppression, and the switches' lifecycle. Each test runs in a process of its own,
// so every one starts from fresh tables.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/pgxp.h"
#include "core/pgxp_session.h"
#include "pgxp_rig.h"
#include "tests/support/own_process.h"

using namespace pgxp_test;

namespace {

constexpr uint32_t kA = 0x80010000u, kB = 0x80010010u, kC = 0x80010020u, kD = 0x80010030u;
constexpr uint32_t kNeverWritten = 20; // a register no test writes: its value is never current

class CpuTracking : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        pgxp_set_cpu_mode(0);
    }
    // r holds 0x32 whose precise x is 50.25 (y exactly 0): ANDI of a precise screen word.
    static void fifty_and_a_quarter(uint32_t r)
    {
        precise_reg(9, 0x00640032u, fx(50.25), fx(100.5));
        alu(I(ANDI, 9, r, 0xFFFF), 0x32u, 0x00640032u, 0xFFFFu);
    }
};

TEST_F(CpuTracking, LuiThenOriIsAnExactConstant)
{
    alu(I(LUI, 0, 8, 0x1234), 0x12340000u, 0, 0);
    alu(I(ORI, 8, 8, 0x5678), 0x12345678u, 0x12340000u, 0x5678u);
    const Value v = reg(8);
    EXPECT_EQ(v.current, 1);
    EXPECT_EQ(v.flags, PGXP_X | PGXP_Y);
    EXPECT_EQ(v.x, 0x56780000);
    EXPECT_EQ(v.y, 0x12340000);
    EXPECT_EQ(v.word, 0x12345678u);
}

TEST_F(CpuTracking, WholeWordsCarryTheirValueUntilTheWordChanges)
{
    precise_word(kA, 0x00640032u, fx(50.25), fx(100.5), 900);
    load(I(LW, 0, 8, 0), kA, 0x00640032u);
    Value v = reg(8);
    EXPECT_EQ(v.flags, PGXP_X | PGXP_Y | PGXP_Z);
    EXPECT_EQ(v.x, fx(50.25));
    EXPECT_EQ(v.y, fx(100.5));
    EXPECT_EQ(v.z, 900);

    // The word changed behind the hooks' back in its low half: x and the depth go, y stays, and
    // the shadow itself is brought in line.
    load(I(LW, 0, 9, 0), kA, 0x00640033u);
    v = reg(9);
    EXPECT_EQ(v.flags, PGXP_Y);
    EXPECT_EQ(v.y, fx(100.5));
    EXPECT_EQ(v.word, 0x00640033u);
    EXPECT_EQ(mem(kA).word, 0x00640033u);
    EXPECT_EQ(mem(kA).flags, PGXP_Y);

    // A register without a current value stores a value standing for the word and nothing more;
    // loading it back gives no precision.
    precise_word(kB, 0x00100010u, fx(16.5), fx(16.5));
    store(I(SW, 0, kNeverWritten, 0), kB, 0x00100010u);
    v = mem(kB);
    EXPECT_EQ(v.current, 1);
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.word, 0x00100010u);
    load(I(LW, 0, 10, 0), kB, 0x00100010u);
    EXPECT_EQ(reg(10).current, 1);
    EXPECT_EQ(reg(10).flags, 0);
}

TEST_F(CpuTracking, HalfwordAndByteStoresTouchOnlyTheirHalf)
{
    // SH without a usable value to the high half: x stays, y, the depth and the projection go.
    precise_word(kA, 0x00640032u, fx(50.25), fx(100.5), 900);
    store(I(SH, 0, kNeverWritten, 2), kA + 2, 0x0077u);
    Value v = mem(kA);
    EXPECT_EQ(v.word, 0x00770032u);
    EXPECT_EQ(v.flags, PGXP_X);
    EXPECT_EQ(v.x, fx(50.25));
    EXPECT_EQ(v.z, 0);

    // SB clears the half it hits.
    precise_word(kB, 0x00640032u, fx(50.25), fx(100.5), 900);
    store(I(SB, 0, kNeverWritten, 3), kB + 3, 0xABu);
    EXPECT_EQ(mem(kB).word, 0xAB640032u);
    EXPECT_EQ(mem(kB).flags, PGXP_X);
    store(I(SB, 0, kNeverWritten, 0), kB, 0x11u);
    EXPECT_EQ(mem(kB).word, 0xAB640011u);
    EXPECT_EQ(mem(kB).flags, 0);

    // SH of a register with a precise low half puts it into the addressed half of a word that had
    // no current shadow.
    fifty_and_a_quarter(8);
    store(I(SH, 0, 8, 2), kC + 2, 0x0032u);
    v = mem(kC);
    EXPECT_EQ(v.word, 0x00320000u);
    EXPECT_EQ(v.flags, PGXP_Y);
    EXPECT_EQ(v.y, fx(50.25));

    // LH and LHU take the precise half they read, as x, with the upper half exact.
    precise_word(kD, 0x00640032u, fx(50.25), fx(100.5));
    load(I(LH, 0, 10, 0), kD, 0x32u);
    EXPECT_EQ(reg(10).flags, PGXP_X | PGXP_Y);
    EXPECT_EQ(reg(10).x, fx(50.25));
    EXPECT_EQ(reg(10).y, 0);
    load(I(LH, 0, 11, 2), kD + 2, 0x64u);
    EXPECT_EQ(reg(11).x, fx(100.5));
    load(I(LH, 0, 12, 0), kD, 0x33u); // not the halfword the shadow stands for
    EXPECT_EQ(reg(12).flags, PGXP_Y);
}

TEST_F(CpuTracking, RegisterMovesWorkInEveryModeAdditionsOnlyInCpuMode)
{
    for (const int cpu_mode : {0, 1}) {
        SCOPED_TRACE(cpu_mode ? "CPU mode" : "without CPU mode");
        pgxp_set_cpu_mode(cpu_mode);
        precise_reg(9, 0x00640032u, fx(50.25), fx(100.5), 900);
        alu(I(LUI, 0, 10, 0x0005), 0x00050000u, 0, 0);
        alu(I(ORI, 10, 10, 3), 0x00050003u, 0x00050000u, 3);

        alu(R(9, 0, 11, 0, ADDU), 0x00640032u, 0x00640032u, 0);
        Value v = reg(11);
        EXPECT_EQ(v.flags, PGXP_X | PGXP_Y | PGXP_Z);
        EXPECT_EQ(v.x, fx(50.25));
        EXPECT_EQ(v.z, 900);

        alu(R(9, 10, 12, 0, ADDU), 0x00690035u, 0x00640032u, 0x00050003u);
        v = reg(12);
        EXPECT_EQ(v.current, 1);
        if (cpu_mode) {
            EXPECT_EQ(v.flags, PGXP_X | PGXP_Y | PGXP_Z); // the depth comes along from the vertex
            EXPECT_EQ(v.x, fx(53.25));
            EXPECT_EQ(v.y, fx(105.5));
            EXPECT_EQ(v.z, 900);
        } else {
            EXPECT_EQ(v.flags, 0);
        }
    }
}

TEST_F(CpuTracking, AddiuOffsetsStayWithinTheLowHalf)
{
    pgxp_set_cpu_mode(1);
    precise_reg(9, 0x0001FFFFu, fx(-0.75), fx(1.0));
    alu(I(ADDIU, 9, 10, 1), 0x00020000u, 0x0001FFFFu, 1); // 0xFFFF + 1 carries into the high half
    EXPECT_EQ(reg(10).flags, 0);
    alu(I(ADDIU, 9, 11, 0xFFFF), 0x0001FFFEu, 0x0001FFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(reg(11).flags, PGXP_X | PGXP_Y);
    EXPECT_EQ(reg(11).x, fx(-1.75));
    EXPECT_EQ(reg(11).y, fx(1.0));
    alu(I(ADDIU, 9, 12, 0), 0x0001FFFFu, 0x0001FFFFu, 0); // a register move
    EXPECT_EQ(reg(12).x, fx(-0.75));
}

TEST_F(CpuTracking, OnlyShiftsBySixteenInCpuModeMoveAHalf)
{
    struct Case {
        int cpu_mode;
        uint32_t amount;
        uint16_t flags;
    };
    const Case cases[] = {{1, 16, PGXP_X | PGXP_Y}, {1, 15, 0}, {1, 17, 0}, {0, 16, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cpu mode " << c.cpu_mode << ", by " << c.amount);
        pgxp_set_cpu_mode(c.cpu_mode);
        fifty_and_a_quarter(8);
        alu(R(0, 8, 9, c.amount, SLL), 0x32u << c.amount, 0x32u, c.amount);
        EXPECT_EQ(reg(9).flags, c.flags);
        if (!c.flags) continue;
        EXPECT_EQ(reg(9).x, 0);
        EXPECT_EQ(reg(9).y, fx(50.25));
        alu(R(0, 9, 10, 16, SRL), 0x32u, 0x00320000u, 16); // and back
        EXPECT_EQ(reg(10).flags, PGXP_X | PGXP_Y);
        EXPECT_EQ(reg(10).x, fx(50.25));
        EXPECT_EQ(reg(10).y, 0);
    }
}

TEST_F(CpuTracking, CpuModeScalarsCarryFractionsThroughArithmeticIntoMemory)
{
    pgxp_set_cpu_mode(1);
    fifty_and_a_quarter(8);
    // 0 - 50.25 stands for -50; its floor (-51) is not the word's, so the stored half carries a
    // fraction of its own.
    alu(R(0, 8, 10, 0, SUBU), 0xFFFFFFCEu, 0, 0x32u);
    store(I(SW, 0, 10, 0), kA, 0xFFFFFFCEu);
    Value v = mem(kA);
    EXPECT_EQ(v.flags, PGXP_X | PGXP_Y | PGXP_XFRAC);
    EXPECT_EQ(v.x, fx(-50.25));
    EXPECT_EQ(v.y, -65536);
    // An SH of a register without precision to the other half keeps x with its fraction flag.
    store(I(SH, 0, kNeverWritten, 2), kA + 2, 0x0077u);
    EXPECT_EQ(mem(kA).flags, PGXP_X | PGXP_XFRAC);
    EXPECT_EQ(mem(kA).x, fx(-50.25));

    alu(I(ORI, 0, 11, 2), 2, 0, 2);
    alu(I(LUI, 0, 13, 0x8000), 0x80000000u, 0, 0);
    struct Case {
        const char *name;
        uint32_t insn, hi, lo, rs_value, rt_value;
        uint16_t flags;
        int32_t x;
    };
    const Case cases[] = {
        {"MULT 50.25 x 2", R(8, 11, 0, 0, MULT), 0, 100, 0x32u, 2, PGXP_X | PGXP_Y, fx(100.5)},
        {"DIV -50.25 / 2 = -25.125 for -25", R(10, 11, 0, 0, DIV), 0, 0xFFFFFFE7u, 0xFFFFFFCEu, 2,
         PGXP_X | PGXP_Y | PGXP_XFRAC, fx(-25.125)},
        {"MULTU by 2^31 is not tracked", R(8, 13, 0, 0, MULTU), 25, 0, 0x32u, 0x80000000u, 0, 0},
    };
    uint32_t at = kB;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psx_pgxp_muldiv(nullptr, c.insn, c.hi, c.lo, c.rs_value, c.rt_value);
        alu(R(0, 0, 12, 0, MFLO), c.lo, c.lo, 0);
        store(I(SW, 0, 12, 0), at, c.lo);
        EXPECT_EQ(mem(at).flags, c.flags);
        if (c.flags) {
            EXPECT_EQ(mem(at).x, c.x);
        }
        at += 4;
    }
}

TEST_F(CpuTracking, AWrappingGenerationClearsEveryTable)
{
    const uint32_t g0 = pgxp_test_generation();
    precise_reg(8, 0x00010001u, fx(1.5), fx(1.5));
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), g0 + 1);
    EXPECT_EQ(reg(8).current, 0);
    EXPECT_EQ(reg(8).word, 0x00010001u); // stale, not cleared

    pgxp_test_set_generation(0xFFFFFFFFu);
    precise_reg(8, 0x00010001u, fx(1.5), fx(1.5));
    precise_word(kA, 0x00020002u, fx(2.5), fx(2.5));
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_EQ(reg(8).current, 0);
    EXPECT_EQ(reg(8).word, 0u);
    EXPECT_EQ(mem(kA).word, 0u);
}

TEST_F(CpuTracking, SuppressionSilencesTheHooksAndDefersInvalidation)
{
    precise_reg(8, 0x00010001u, fx(1.5), fx(1.5));
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(g_pgxp_active, 0);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    alu(I(LUI, 0, 8, 7), 0x00070000u, 0, 0); // ignored
    pgxp_invalidate_all();                   // waits
    EXPECT_EQ(reg(8).current, 1);
    EXPECT_EQ(reg(8).word, 0x00010001u);
    EXPECT_EQ(pgxp_suppress_end(), 1); // one level left
    EXPECT_EQ(reg(8).current, 1);
    EXPECT_EQ(pgxp_suppress_end(), 1); // active again
    EXPECT_EQ(reg(8).current, 0);
    EXPECT_EQ(pgxp_suppress_end(), 0); // unbalanced: harmless
    EXPECT_EQ(g_pgxp_active, 1);
}

TEST_F(CpuTracking, StoresAreRecordedInTheStoreRing)
{
    precise_reg(8, 0x00640032u, fx(50.25), fx(100.5));
    const PgxpStoreRecord *ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t seq = pgxp_store_ring(&ring, &capacity);
    ASSERT_EQ(capacity, 262144u);
    store(I(SW, 0, 8, 0), kA, 0x00640032u);
    store(I(SH, 0, kNeverWritten, 0), kB, 0x1234u);
    ASSERT_EQ(pgxp_store_ring(nullptr, nullptr), seq + 2);
    const PgxpStoreRecord &sw = ring[seq % capacity], &sh = ring[(seq + 1) % capacity];
    EXPECT_EQ(sw.sequence, seq);
    EXPECT_EQ(sw.opcode, 0x2B);
    EXPECT_EQ(sw.address, kA);
    EXPECT_EQ(sw.source, 8);
    EXPECT_EQ(sw.source_current, 1);
    EXPECT_EQ(sw.shadow_flags, PGXP_X | PGXP_Y);
    EXPECT_EQ(sw.shadow_x, fx(50.25));
    EXPECT_EQ(sh.opcode, 0x29);
    EXPECT_EQ(sh.value, 0x1234u);
    EXPECT_EQ(sh.source_current, 0);
}

// ---- lifecycle and the session ----

TEST(PgxpSwitches, TheTablesAreAllocatedAtTheFirstSwitchOnAndKept)
{
    VTEST_IN_OWN_PROCESS();
    EXPECT_EQ(pgxp_test_shadow_bytes(), 0u);
    uint32_t capacity = 1;
    pgxp_store_ring(nullptr, &capacity);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(pgxp_debug_shadow(0, kA, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0); // no table

    const uint32_t g0 = pgxp_test_generation();
    EXPECT_EQ(pgxp_set_enabled(1), 1);
    EXPECT_EQ(pgxp_test_shadow_bytes(), uint64_t(0x440000) * 36); // main RAM and both mod arena windows
    pgxp_store_ring(nullptr, &capacity);
    EXPECT_EQ(capacity, 262144u);
    EXPECT_GT(pgxp_test_generation(), g0);
    EXPECT_EQ(pgxp_active(), 1);

    precise_reg(8, 0x00010001u, fx(1.5), fx(1.5));
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(reg(8).current, 0);
    EXPECT_EQ(pgxp_test_shadow_bytes(), uint64_t(0x440000) * 36);
    alu(I(LUI, 0, 9, 1), 0x00010000u, 0, 0); // inert while off
    EXPECT_EQ(reg(9).current, 0);
}

TEST(PgxpSession, TheDecisionTakesThePluginsRequestAndTheEnvironment)
{
    struct Case {
        const char *name;
        const char *env_name;
        const char *env_value;
        int mod_cpu, mod_culling, netplay;
        PgxpSessionPlan plan;
    };
    const Case cases[] = {
        {"the plug-in's request", nullptr, nullptr, 1, 1, 0, {1, 1, 1, 1}},
        {"culling is off with netplay", nullptr, nullptr, 1, 1, 1, {1, 1, 1, 0}},
        {"PSX_GEOMETRY_CORRECTION=0 wins over the request", "PSX_GEOMETRY_CORRECTION", "0", 1, 1, 0, {0, 1, 1, 0}},
        {"PSX_PGXP_CPU_MODE=0 wins over the request", "PSX_PGXP_CPU_MODE", "0", 1, 0, 0, {1, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env_name) setenv(c.env_name, c.env_value, 1);
        pgxp_mod_request(1, c.mod_cpu, c.mod_culling);
        PgxpSessionSettings s{};
        s.netplay = c.netplay;
        const PgxpSessionPlan p = psx_pgxp_session_arm(nullptr, &s, nullptr);
        EXPECT_EQ(p.geometry, c.plan.geometry);
        EXPECT_EQ(p.perspective, c.plan.perspective);
        EXPECT_EQ(p.cpu_tracking, c.plan.cpu_tracking);
        EXPECT_EQ(p.culling, c.plan.culling);
        EXPECT_EQ(pgxp_cpu_mode(), c.plan.cpu_tracking);
        EXPECT_EQ(pgxp_culling(), c.plan.culling);
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request is taken";
        if (c.env_name) unsetenv(c.env_name);
    }
    psx_pgxp_session_reset();
    pgxp_mod_request(1, 1, 0);
    psx_pgxp_session_reset(); // start-up withdraws what an earlier plug-in asked
    EXPECT_EQ(psx_pgxp_session_arm(nullptr, nullptr, nullptr).geometry, 0);
}

} // namespace
