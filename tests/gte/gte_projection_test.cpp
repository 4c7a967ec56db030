// Perspective projection (RTPS, RTPT) with the console's division, and the execution cycle around
// every command: latency, the projection-capture hook, undefined commands.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/clock.h"
#include "framegen/projection_capture.h"
#include "gte_rig.h"

using namespace gte_test;

namespace {

struct Camera {
    int16_t v[3];
    int32_t tr[3];
    uint16_t h;
    int32_t ofx, ofy;
    int16_t dqa;
    int32_t dqb;
    Mat rt = kIdentity;
};

void set_camera(Rig &g, const Camera &c)
{
    g.matrix(GTE_CTRL_RT11RT12, c.rt);
    g.vec(0, c.v[0], c.v[1], c.v[2]);
    g.triple(GTE_CTRL_TRX, c.tr[0], c.tr[1], c.tr[2]);
    g.ctrl(GTE_CTRL_H, c.h);
    g.ctrl(GTE_CTRL_OFX, uint32_t(c.ofx));
    g.ctrl(GTE_CTRL_OFY, uint32_t(c.ofy));
    g.ctrl(GTE_CTRL_DQA, uint32_t(int32_t(c.dqa)));
    g.ctrl(GTE_CTRL_DQB, uint32_t(c.dqb));
}

struct RtpsCase {
    const char *name;
    Camera cam;
    uint32_t word;
    int32_t mac[4];
    int32_t ir[4];
    uint32_t sz3;
    int16_t sx2, sy2;
    uint32_t flag;
};

constexpr int32_t kOfx = 160 << 16, kOfy = 120 << 16;

const RtpsCase kRtpsCases[] = {
    // Identity camera, depth 1000, H 1000: the quotient is exactly 1.0 (0x10000); screen =
    // offset + IR; MAC0 = 0x10000 * 0x10 = 0x100000, IR0 = MAC0 >> 12 = 0x100.
    {"unit depth", {{100, 50, 0}, {0, 0, 1000}, 1000, kOfx, kOfy, 0x10, 0}, cop2(RTPS),
     {0x100000, 100, 50, 1000}, {0x100, 100, 50, 1000}, 1000, 260, 170, 0},
    // H 200 over depth 300: 43690.67 rounds to 0xAAAB; SX = 160 + (100 * 0xAAAB >> 16) = 226,
    // SY = 120 + 33; MAC0 = 0xAAAB * -0x40 + 0x1400000 = 18175296, IR0 = 4437 -> 0x1000 (bit 12,
    // not an error bit).
    {"two thirds", {{100, 50, 0}, {0, 0, 300}, 200, kOfx, kOfy, -0x40, 0x1400000}, cop2(RTPS),
     {18175296, 100, 50, 300}, {0x1000, 100, 50, 300}, 300, 226, 153, F(12)},
    // Depth 0: H >= 2 * SZ3, the quotient is 0x1FFFF with bit 17: SX = 10 * 0x1FFFF >> 16 = 19,
    // SY = -20 * 0x1FFFF >> 16 = -40 (arithmetic shift).
    {"depth zero", {{10, -20, 0}, {0, 0, 0}, 1000, 0, 0, 0, 0}, cop2(RTPS),
     {0, 10, -20, 0}, {0, 10, -20, 0}, 0, 19, -40, F(31) | F(17)},
    {"H equal to twice the depth", {{10, -20, 0}, {0, 0, 100}, 200, 0, 0, 0, 0}, cop2(RTPS),
     {0, 10, -20, 100}, {0, 10, -20, 100}, 100, 19, -40, F(31) | F(17)},
    // 0x7FFF * 0x1FFFF leaves 32 bits (16) and the screen (14); -0x8000 * 0x1FFFF likewise (15,
    // 13).
    {"screen clamp", {{0x7FFF, -0x8000, 0}, {0, 0, 0x100}, 0x1000, 0, 0, 0, 0}, cop2(RTPS),
     {0, 0x7FFF, -0x8000, 0x100}, {0, 0x7FFF, -0x8000, 0x100}, 0x100, 0x3FF, -0x400,
     F(31) | F(17) | F(16) | F(15) | F(14) | F(13)},
    // sf = 0: MAC3 = 0x100 << 12 = 0x100000 saturates IR3, but the flag looks at MAC3 >> 12 = 0x100,
    // which fits: no bit 22. Quotient 100 / 256 = 0x6400 (MAC0 with DQA = 1; IR0 = 0x6400 >> 12).
    {"IR3 quirk sf0", {{0, 0, 0}, {0, 0, 0x100}, 100, 0, 0, 1, 0}, cop2(RTPS, false),
     {0x6400, 0, 0, 0x100000}, {6, 0, 0, 0x7FFF}, 0x100, 0, 0, 0},
    // sf = 1 and depth 0x8000: IR3 saturates and MAC3 >> 12 = 0x8000 does not fit: bit 22 alone.
    {"IR3 flag from depth", {{0, 0, 0}, {0, 0, 0x8000}, 100, 0, 0, 0, 0}, cop2(RTPS),
     {0, 0, 0, 0x8000}, {0, 0, 0, 0x7FFF}, 0x8000, 0, 0, F(22)},
    // lm: IR1 = -100 -> 0 (24); IR3 = -5 -> 0 without 22 (depth -5 fits 16 bits); SZ3 -5 -> 0 (18);
    // depth 0 overflows the division (17).
    {"lm", {{-100, 0, 0}, {0, 0, -5}, 100, 0, 0, 0, 0}, cop2(RTPS, true, true),
     {0, -100, 0, -5}, {0, 0, 0, 0}, 0, 0, 0, F(31) | F(24) | F(18) | F(17)},
    // TRX << 12 + 0x7FFF * 0x7FFF leaves 44 bits (30): MAC1 = -0x7FFC0011, IR1 -0x8000 (24),
    // SX = -0x8000 * 0x10000 >> 16 -> -1024 (14).
    {"44-bit overflow", {{0x7FFF, 0, 0}, {INT32_MAX, 0, 1000}, 1000, 0, 0, 0, 0,
                         Mat{{{0x7FFF, 0, 0}, {0, 0x1000, 0}, {0, 0, 0x1000}}}},
     cop2(RTPS), {0, -0x7FFC0011, 0, 1000}, {0, -0x8000, 0, 1000}, 1000, -0x400, 0, F(31) | F(30) | F(24) | F(14)},
    // MAC0 = 0x10000 * 0x7FFF + 0x7FFFFFFF = 0xFFFEFFFF > 2^31 - 1 (16), low 32 bits -65537;
    // IR0 = 0xFFFEF -> 0x1000 (12).
    {"MAC0 overflow", {{0, 0, 0}, {0, 0, 1}, 1, 0, 0, 0x7FFF, INT32_MAX}, cop2(RTPS),
     {-65537, 0, 0, 1}, {0x1000, 0, 0, 1}, 1, 0, 0, F(31) | F(16) | F(12)},
};

} // namespace

TEST(GteRtps, ProjectsV0ThroughTheCameraWithTheConsoleArithmetic)
{
    for (const RtpsCase &c : kRtpsCases) {
        SCOPED_TRACE(c.name);
        Rig g;
        set_camera(g, c.cam);
        g.run(c.word);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(g.mac(n), c.mac[n]) << "MAC" << n;
            EXPECT_EQ(g.irn(n), c.ir[n]) << "IR" << n;
        }
        EXPECT_EQ(g.data(GTE_DATA_SZ3), c.sz3);
        EXPECT_EQ(g.sx(2), c.sx2);
        EXPECT_EQ(g.sy(2), c.sy2);
        EXPECT_EQ(g.data(GTE_DATA_SXYP), g.data(GTE_DATA_SXY2));
        EXPECT_EQ(g.flag(), c.flag) << std::hex << g.flag();
    }
}

TEST(GteRtps, PushesTheDepthAndScreenFifos)
{
    Rig g;
    for (int i = 0; i < 4; ++i) g.data(GTE_DATA_SZ0 + i, 11 * (i + 1));
    g.data(GTE_DATA_SXY0, xy(1, 1));
    g.data(GTE_DATA_SXY1, xy(2, 2));
    g.data(GTE_DATA_SXY2, xy(3, 3));
    set_camera(g, {{5, 6, 0}, {0, 0, 1000}, 1000, 0, 0, 0, 0});
    g.run(cop2(RTPS));
    EXPECT_EQ(g.data(GTE_DATA_SZ0), 22u);
    EXPECT_EQ(g.data(GTE_DATA_SZ1), 33u);
    EXPECT_EQ(g.data(GTE_DATA_SZ2), 44u);
    EXPECT_EQ(g.data(GTE_DATA_SZ3), 1000u);
    EXPECT_EQ(g.data(GTE_DATA_SXY0), xy(2, 2));
    EXPECT_EQ(g.data(GTE_DATA_SXY1), xy(3, 3));
    EXPECT_EQ(g.data(GTE_DATA_SXY2), xy(5, 6));
}

TEST(GteDivision, QuotientMatchesTheNewtonRaphsonDefinitionForEveryDepth)
{
    // MAC0 = quotient * DQA + DQB, so DQA = 1 and DQB = 0 read the quotient out directly. The
    // depth comes from TRZ alone (V0 = 0), so every SZ3 from 1 to 0xFFFF can be set.
    Rig g;
    g.ctrl(GTE_CTRL_DQA, 1);
    for (uint32_t h : {1u, 100u, 1000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
        g.ctrl(GTE_CTRL_H, h);
        int mismatches = 0;
        for (uint32_t sz = 1; sz <= 0xFFFF; ++sz) {
            g.ctrl(GTE_CTRL_TRZ, sz);
            g.run(cop2(RTPS));
            bool overflow = false;
            const uint32_t want = ref_divide(h, sz, &overflow);
            const uint32_t got = uint32_t(g.mac(0));
            const bool flagged = (g.flag() & F(17)) != 0;
            if (got != want || flagged != overflow) {
                if (++mismatches <= 5) ADD_FAILURE() << "H " << h << " SZ3 " << sz << ": " << got << " want " << want;
            }
            // Independently of the seed table: the reciprocal is within 2 of the rounded quotient.
            if (!overflow) {
                const int64_t exact = (int64_t(h) * 65536 + sz / 2) / sz;
                ASSERT_LE(std::llabs(int64_t(got) - exact), 2) << "H " << h << " SZ3 " << sz;
            }
        }
        EXPECT_EQ(mismatches, 0) << "H " << h;
    }
}

TEST(GteRtpt, ProjectsThreeVerticesAndTakesMac0FromTheLast)
{
    Rig g;
    set_camera(g, {{10, 20, 0}, {0, 0, 0}, 1000, 0, 0, 0x7FFF, 0});
    g.vec(1, 30, 40, 800);  // depth 800: quotient 1.25 (0x14000)
    g.vec(2, 50, 60, 1000); // depth 1000: quotient 1.0
    g.data(GTE_DATA_MAC0, 0x12345678);
    g.run(cop2(RTPT));
    // V0 has depth 0: quotient 0x1FFFF with bit 17. Had MAC0 been computed for it,
    // 0x1FFFF * 0x7FFF would have set bit 16; it is computed for V2 only:
    // 0x10000 * 0x7FFF = 0x7FFF0000 (fits), IR0 = 0x7FFF0 -> 0x1000 (12).
    EXPECT_EQ(g.mac(0), 0x7FFF0000);
    EXPECT_EQ(g.irn(0), 0x1000);
    EXPECT_EQ(g.flag(), F(31) | F(17) | F(12));
    EXPECT_EQ(g.data(GTE_DATA_SXY0), xy(19, 39)); // 10 * 0x1FFFF >> 16, 20 * 0x1FFFF >> 16
    EXPECT_EQ(g.data(GTE_DATA_SXY1), xy(37, 50)); // 30 * 1.25 = 37.5 -> 37, 40 * 1.25
    EXPECT_EQ(g.data(GTE_DATA_SXY2), xy(50, 60));
    EXPECT_EQ(g.data(GTE_DATA_SZ1), 0u);
    EXPECT_EQ(g.data(GTE_DATA_SZ2), 800u);
    EXPECT_EQ(g.data(GTE_DATA_SZ3), 1000u);
    EXPECT_EQ(g.mac(1), 50); // MAC1-3 and IR1-3 are the last vertex's
    EXPECT_EQ(g.irn(3), 1000);
}

TEST(GteExecution, OnlyTheLow25BitsOfTheInstructionWordAreTheCommand)
{
    // A full COP2 instruction word (opcode 0x12, bit 25 set) runs the same command as its field.
    Rig a, b;
    for (Rig *g : {&a, &b}) {
        g->ir(0, 0x1000, 0x200, 0x300);
    }
    a.run(cop2(SQR));
    b.run(0x4A000000u | cop2(SQR));
    EXPECT_EQ(std::memcmp(a.cpu.gte_data, b.cpu.gte_data, sizeof a.cpu.gte_data), 0);
}

TEST(GteExecution, ChargesTheCommandLatencyOnlyThroughGteExecute)
{
    struct Lat {
        uint32_t cmd;
        uint64_t cycles;
    };
    const Lat cases[] = {{RTPS, 14}, {RTPT, 22}, {NCDT, 43}, {MVMVA, 7}, {AVSZ4, 4}, {NCCT, 38}};
    for (const Lat &c : cases) {
        CPUState cpu{};
        psx_hle_gte_execute(&cpu, cop2(c.cmd));
        EXPECT_EQ(cpu.gte_ready_cycle, 0u);
        const uint64_t now = psx_get_cycle_count();
        gte_execute(&cpu, cop2(c.cmd));
        EXPECT_EQ(cpu.gte_ready_cycle, now + c.cycles) << "command " << c.cmd;
    }
}

namespace {

int s_hook_calls = 0;
int s_hook_result = 0;

// A projection replay that swaps in a camera moved 500 units deeper for one command.
int deeper_camera(CPUState *cpu, uint32_t)
{
    ++s_hook_calls;
    cpu->gte_ctrl[GTE_CTRL_TRZ] += 500;
    return s_hook_result;
}

} // namespace

TEST(GteExecution, ProjectionHookMaySubstituteTheCameraForOneCommand)
{
    g_psx_projection_command = deeper_camera;
    for (int restore : {1, 0}) {
        s_hook_calls = 0;
        s_hook_result = restore;
        Rig g;
        set_camera(g, {{0, 0, 0}, {0, 0, 500}, 1000, 0, 0, 0, 0});
        g.run(cop2(SQR)); // not a projection: no call
        EXPECT_EQ(s_hook_calls, 0);
        g.run(cop2(RTPS));
        EXPECT_EQ(s_hook_calls, 1);
        EXPECT_EQ(g.data(GTE_DATA_SZ3), 1000u); // computed with the substituted TRZ
        EXPECT_EQ(g.ctrl(GTE_CTRL_TRZ), restore ? 500u : 1000u);
        g.run(cop2(RTPT));
        EXPECT_EQ(s_hook_calls, 2);
    }
    g_psx_projection_command = nullptr;
}

TEST(GteExecutionDeathTest, UndefinedCommandNumbersHaltWithAMessage)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (uint32_t number : {0x00u, 0x02u, 0x1Au, 0x2Fu, 0x3Cu}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "GTE unknown command 0x%02X", number);
        EXPECT_EXIT(
            {
                CPUState cpu{};
                gte_execute(&cpu, number);
            },
            testing::ExitedWithCode(1), expected);
    }
}
