// The GTE's arithmetic, command by command. Every expected value is worked out from the command's
// definition in the console's fixed-point units (the derivation is next to each case); 4.12 means
// 0x1000 = 1.0. MAC1-3 accumulate in 44 bits, IR1-3 saturate to 16 bits (0..0x7FFF with lm), the
// colour FIFO takes MAC >> 4 limited to 0..255.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "gte_rig.h"

using namespace gte_test;

namespace {

struct Expect {
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
    std::optional<uint32_t> rgb2 = std::nullopt; // the newest colour FIFO entry, when pushed
};

struct Case {
    std::string name;
    std::function<void(Rig &)> setup;
    uint32_t word;
    Expect want;
};

void run_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        c.setup(g);
        g.run(c.word);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(g.mac(n + 1), c.want.mac[n]) << "MAC" << n + 1;
            EXPECT_EQ(g.irn(n + 1), c.want.ir[n]) << "IR" << n + 1;
        }
        EXPECT_EQ(g.flag(), c.want.flag) << std::hex << "FLAG " << g.flag();
        if (c.want.rgb2) {
            EXPECT_EQ(g.data(GTE_DATA_RGB2), *c.want.rgb2) << std::hex << g.data(GTE_DATA_RGB2);
        }
    }
}

// The lighting scene shared by the light commands:
//   LLM = identity, V0 = (0x800, -0x400, 0x100) -> light transform IR = (0x800, -0x400, 0x100)
//   LCM rows (1, 0, 0), (0, 1, 0), (0.5, 0.5, 0); BK = (0x10, 0x20, 0x30)
//   light colour: MAC1 = 0x10 + 0x800 = 0x810, MAC2 = 0x20 - 0x400 = -0x3E0,
//                 MAC3 = 0x30 + 0x400 - 0x200 = 0x230
//   RGBC = (0x80, 0x40, 0xFF, code 0x33), FC = (0x1000, 0x800, 0)
constexpr Mat kLcm{{{0x1000, 0, 0}, {0, 0x1000, 0}, {0x800, 0x800, 0}}};

void light_scene(Rig &g)
{
    g.matrix(GTE_CTRL_L11L12, kIdentity);
    g.matrix(GTE_CTRL_LR1LR2, kLcm);
    g.triple(GTE_CTRL_RBK, 0x10, 0x20, 0x30);
    g.triple(GTE_CTRL_RFC, 0x1000, 0x800, 0);
    g.vec(0, 0x800, -0x400, 0x100);
    g.vec(1, 0x1000, 0x1000, 0);
    g.vec(2, 0, 0, 0x1000);
    g.data(GTE_DATA_RGBC, rgbc(0x80, 0x40, 0xFF, 0x33));
    g.data(GTE_DATA_IR0, 0x800);
}

} // namespace

TEST(GteSqr, SquaresIrWithShiftAndSaturation)
{
    run_cases({
        // sf=1: 0x1000^2 >> 12 = 0x1000; (-0x800)^2 >> 12 = 0x400; 0x7FFF^2 >> 12 = 0x3FFF0 -> IR3
        // saturates (bit 22, which is not an error bit).
        {"sf1", [](Rig &g) { g.ir(0, 0x1000, -0x800, 0x7FFF); }, cop2(SQR, true),
         {{0x1000, 0x400, 0x3FFF0}, {0x1000, 0x400, 0x7FFF}, F(22)}},
        // sf=0: 0x100^2 = 0x10000 -> IR1 saturates (bit 24 counts: bit 31); 0; 9.
        {"sf0", [](Rig &g) { g.ir(0, 0x100, 0, -3); }, cop2(SQR, false),
         {{0x10000, 0, 9}, {0x7FFF, 0, 9}, F(31) | F(24)}},
    });
}

TEST(GteOp, CrossProductOfIrAndTheRotationDiagonal)
{
    // D = (RT11, RT22, RT33) = (1.0, 2.0, -1.0); IR = (100, 200, 300).
    // MAC1 = IR3*D2 - IR2*D3 = 600 + 200 = 800; MAC2 = IR1*D3 - IR3*D1 = -100 - 300 = -400;
    // MAC3 = IR2*D1 - IR1*D2 = 200 - 200 = 0 (in 4.12 after the shift).
    auto setup = [](Rig &g) {
        g.matrix(GTE_CTRL_RT11RT12, Mat{{{0x1000, 7, 7}, {7, 0x2000, 7}, {7, 7, -0x1000}}});
        g.ir(0, 100, 200, 300);
    };
    run_cases({
        {"sf1", setup, cop2(OP, true), {{800, -400, 0}, {800, -400, 0}, 0}},
        {"sf1 lm", setup, cop2(OP, true, true), {{800, -400, 0}, {800, 0, 0}, F(31) | F(23)}},
        // sf=0: 300*0x2000 + 200*0x1000 = 3276800; 100*-0x1000 - 300*0x1000 = -1638400.
        {"sf0", setup, cop2(OP, false),
         {{3276800, -1638400, 0}, {0x7FFF, -0x8000, 0}, F(31) | F(24) | F(23)}},
    });
}

TEST(GteAverageZ, Avsz3AndAvsz4ScaleTheDepthSum)
{
    struct AvCase {
        const char *name;
        uint32_t cmd;
        int16_t zsf;
        uint16_t sz[4];
        int32_t mac0;
        uint32_t otz;
        uint32_t flag;
    };
    const AvCase cases[] = {
        // 0x155 * (100 + 200 + 300) = 204600; >> 12 = 49.
        {"avsz3", AVSZ3, 0x155, {9999, 100, 200, 300}, 204600, 49, 0},
        // 0x100 * (1000 + 2000 + 3000 + 4000) = 2560000; >> 12 = 625.
        {"avsz4", AVSZ4, 0x100, {1000, 2000, 3000, 4000}, 2560000, 625, 0},
        // 0x7FFF * 3 * 0xFFFF = 6442156035: above 2^31 - 1 (bit 16), MAC0 keeps the low 32 bits
        // (6442156035 - 2^32 = 2147188739); OTZ = 1572792 saturates to 0xFFFF (bit 18).
        {"avsz3 overflow", AVSZ3, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 2147188739, 0xFFFF,
         F(31) | F(18) | F(16)},
        // A negative scale gives a negative product: OTZ 0 with bit 18.
        {"avsz4 negative", AVSZ4, -1, {100, 200, 300, 400}, -1000, 0, F(31) | F(18)},
    };
    for (const AvCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        g.ctrl(c.cmd == AVSZ3 ? GTE_CTRL_ZSF3 : GTE_CTRL_ZSF4, uint32_t(int32_t(c.zsf)));
        for (int i = 0; i < 4; ++i) g.data(GTE_DATA_SZ0 + i, c.sz[i]);
        g.run(cop2(c.cmd));
        EXPECT_EQ(g.mac(0), c.mac0);
        EXPECT_EQ(g.data(GTE_DATA_OTZ), c.otz);
        EXPECT_EQ(g.flag(), c.flag);
    }
}

TEST(GteNclip, SignedDoubleAreaOfTheScreenTriangle)
{
    struct NcCase {
        const char *name;
        int16_t p[6];
        int32_t mac0;
        uint32_t flag;
    };
    const NcCase cases[] = {
        // (0,0) (10,0) (0,10): x1*y2 = 100, every other product 0.
        {"counter-clockwise", {0, 0, 10, 0, 0, 10}, 100, 0},
        {"clockwise", {0, 0, 0, 10, 10, 0}, -100, 0},
        {"collinear", {1, 1, 2, 2, 3, 3}, 0, 0},
        // Full 16-bit corners: (-32768,-32768) (32767,-32768) (-32768,32767):
        // 2 * area = 65535 * 65535 = 4294836225 > 2^31 - 1 (bit 16); low 32 bits = -131071.
        {"overflow", {-32768, -32768, 32767, -32768, -32768, 32767}, -131071, F(31) | F(16)},
    };
    for (const NcCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        g.data(GTE_DATA_SXY0, xy(c.p[0], c.p[1]));
        g.data(GTE_DATA_SXY1, xy(c.p[2], c.p[3]));
        g.data(GTE_DATA_SXY2, xy(c.p[4], c.p[5]));
        g.run(cop2(NCLIP));
        EXPECT_EQ(g.mac(0), c.mac0);
        EXPECT_EQ(g.flag(), c.flag);
    }
}

TEST(GteGpf, ScalesIrByIr0AndPushesTheColour)
{
    run_cases({
        // IR0 = 0.5: MAC = (0x800, 0x100, -0x80); colour (0x80, 0x10, 0 with bit 19).
        {"sf1", [](Rig &g) {
             g.ir(0x800, 0x1000, 0x200, -0x100);
             g.data(GTE_DATA_RGBC, rgbc(1, 2, 3, 0x7C));
         },
         cop2(GPF, true), {{0x800, 0x100, -0x80}, {0x800, 0x100, -0x80}, F(19), rgbc(0x80, 0x10, 0, 0x7C)}},
        // sf=0: 0x1000 * 0x10 = 0x10000 -> IR1 saturates (24), colour 0x1000 -> 255 (21).
        {"sf0 saturates", [](Rig &g) { g.ir(0x10, 0x1000, 1, 0); }, cop2(GPF, false),
         {{0x10000, 0x10, 0}, {0x7FFF, 0x10, 0}, F(31) | F(24) | F(21), rgbc(255, 1, 0, 0)}},
    });
}

TEST(GteGpl, AddsTheScaledIrToTheShiftedMac)
{
    run_cases({
        // (100 << 12 + 0x1000 * 0x800) >> 12 = 100 + 0x800 = 2148; IR2/IR3 keep MAC (0 + 0).
        {"sf1", [](Rig &g) {
             g.ir(0x800, 0x1000, 0, 0);
             g.data(GTE_DATA_MAC1, 100);
             g.data(GTE_DATA_MAC2, uint32_t(-16));
         },
         cop2(GPL, true), {{2148, -16, 0}, {2148, -16, 0}, F(20), rgbc(2148 >> 4, 0, 0, 0)}},
        // MAC1 << 12 = 0x7FFFFFFF000 sits just under 2^43; + 0x1000 * 0x1000 leaves 44 bits:
        // the console sets bit 30 and wraps: 0x80000FFF000 - 2^44 = -0x7FFFF001000, >> 12 =
        // -0x7FFFF001 -> IR1 = -0x8000 (bit 24), colour 0 (bit 21).
        {"sf1 44-bit overflow", [](Rig &g) {
             g.ir(0x1000, 0x1000, 0, 0);
             g.data(GTE_DATA_MAC1, 0x7FFFFFFF);
         },
         cop2(GPL, true),
         {{-0x7FFFF001, 0, 0}, {-0x8000, 0, 0}, F(31) | F(30) | F(24) | F(21), rgbc(0, 0, 0, 0)}},
        // The same on the negative side: -2^31 << 12 = -2^43, minus 1 -> bit 27.
        {"sf1 44-bit underflow", [](Rig &g) {
             g.ir(1, -1, 0, 0);
             g.data(GTE_DATA_MAC1, 0x80000000);
         },
         cop2(GPL, true),
         {{0x7FFFFFFF, 0, 0}, {0x7FFF, 0, 0}, F(31) | F(27) | F(24) | F(21), rgbc(255, 0, 0, 0)}},
    });
}

TEST(GteDepthCue, DpcsInterpolatesRgbcTowardsTheFarColour)
{
    run_cases({
        // IR0 = 0.5. R: m = 0x80 << 16 = 0x800000; FC << 12 = 0x1000000; (FC<<12 - m) >> 12 =
        // 0x800; MAC1 = (m + 0x800 * 0x800) >> 12 = 0xC00. G: m = 0x400000, FC = 0 -> -0x400;
        // (0x400000 - 0x400 * 0x800) >> 12 = 0x200. B: m = 0x200000 = FC << 12 -> 0; 0x200.
        {"halfway", [](Rig &g) {
             g.data(GTE_DATA_RGBC, rgbc(0x80, 0x40, 0x20, 0x11));
             g.triple(GTE_CTRL_RFC, 0x1000, 0, 0x200);
             g.data(GTE_DATA_IR0, 0x800);
         },
         cop2(DPCS, true), {{0xC00, 0x200, 0x200}, {0xC00, 0x200, 0x200}, 0, rgbc(0xC0, 0x20, 0x20, 0x11)}},
        // With IR0 = 1.0 the result is FC itself: G = -5 -> IR2 0 under lm (bit 23), colour 0 (20).
        {"full far colour lm", [](Rig &g) {
             g.data(GTE_DATA_RGBC, rgbc(0x80, 0x40, 0x20, 0));
             g.triple(GTE_CTRL_RFC, 0x100, -5, 0x7F0);
             g.data(GTE_DATA_IR0, 0x1000);
         },
         cop2(DPCS, true, true), {{0x100, -5, 0x7F0}, {0x100, 0, 0x7F0}, F(31) | F(23) | F(20), rgbc(0x10, 0, 0x7F, 0)}},
        // FC = -2^31: FC << 12 - m drops below -2^43 (bit 27), wraps to 0x7FFFF800000, >> 12 ->
        // IR1 saturates (24); then MAC1 = (0x800000 + 0x7FFF * 0x1000) >> 12 = 0x87FF -> IR1
        // 0x7FFF again, colour 255 (21).
        {"far colour underflow", [](Rig &g) {
             g.data(GTE_DATA_RGBC, rgbc(0x80, 0, 0, 0));
             g.triple(GTE_CTRL_RFC, INT32_MIN, 0, 0);
             g.data(GTE_DATA_IR0, 0x1000);
         },
         cop2(DPCS, true), {{0x87FF, 0, 0}, {0x7FFF, 0, 0}, F(31) | F(27) | F(24) | F(21), rgbc(255, 0, 0, 0)}},
    });
}

TEST(GteDepthCue, IntplInterpolatesIrTowardsTheFarColour)
{
    // IR0 = 0.5, IR = (0x1000, 0x100, -0x100), FC = (0, 0x200, 0x100).
    // R: m = 0x1000000 -> IR1' = -0x1000; (0x1000000 - 0x1000*0x800) >> 12 = 0x800.
    // G: m = 0x100000 -> 0x100; (0x100000 + 0x100*0x800) >> 12 = 0x180.
    // B: m = -0x100000 -> 0x200; (-0x100000 + 0x200*0x800) >> 12 = 0.
    run_cases({
        {"halfway", [](Rig &g) {
             g.ir(0x800, 0x1000, 0x100, -0x100);
             g.triple(GTE_CTRL_RFC, 0, 0x200, 0x100);
             g.data(GTE_DATA_RGBC, rgbc(0, 0, 0, 0x44));
         },
         cop2(INTPL, true), {{0x800, 0x180, 0}, {0x800, 0x180, 0}, 0, rgbc(0x80, 0x18, 0, 0x44)}},
    });
}

TEST(GteDepthCue, DpclInterpolatesTheColourScaledLight)
{
    // m = (RGBC component * IR) << 4 with RGBC = (0x80, 0xFF, 0), IR = (0x1000, 0x800, 0x1000);
    // IR0 = 0.25, FC = (0x1000, 0, 0x100).
    // R: m = 0x800000; (0x1000000 - m) >> 12 = 0x800; (m + 0x800*0x400) >> 12 = 0xA00.
    // G: m = 0x7F8000; -0x7F8; (m - 0x7F8*0x400) >> 12 = 0x5FA.
    // B: m = 0; 0x100; (0x100*0x400) >> 12 = 0x40.
    run_cases({
        {"quarter", [](Rig &g) {
             g.data(GTE_DATA_RGBC, rgbc(0x80, 0xFF, 0, 0x22));
             g.ir(0x400, 0x1000, 0x800, 0x1000);
             g.triple(GTE_CTRL_RFC, 0x1000, 0, 0x100);
         },
         cop2(DPCL, true), {{0xA00, 0x5FA, 0x40}, {0xA00, 0x5FA, 0x40}, 0, rgbc(0xA0, 0x5F, 0x04, 0x22)}},
    });
}

TEST(GteDepthCue, DpctCuesTheThreeFifoEntriesInTurn)
{
    auto fifo = [](Rig &g) {
        g.data(GTE_DATA_RGB0, rgbc(1, 2, 3, 0xAA));
        g.data(GTE_DATA_RGB1, rgbc(4, 5, 6, 0xBB));
        g.data(GTE_DATA_RGB2, rgbc(7, 8, 9, 0xCC));
        g.data(GTE_DATA_RGBC, rgbc(0, 0, 0, 0x55));
    };
    struct DpctCase {
        const char *name;
        int16_t ir0;
        uint32_t rgb[3];
        int32_t mac[3];
    };
    const DpctCase cases[] = {
        // IR0 = 0: each round gives its own colour back ((c << 16) >> 12 = c << 4), with RGBC's
        // code; the last round (RGB2 = 7, 8, 9) leaves MAC = (0x70, 0x80, 0x90).
        {"no cue", 0, {rgbc(1, 2, 3, 0x55), rgbc(4, 5, 6, 0x55), rgbc(7, 8, 9, 0x55)}, {0x70, 0x80, 0x90}},
        // IR0 = 1.0: every round gives FC = (0x100, 0x200, 0xFF0) -> (0x10, 0x20, 0xFF).
        {"full cue", 0x1000, {rgbc(0x10, 0x20, 0xFF, 0x55), rgbc(0x10, 0x20, 0xFF, 0x55), rgbc(0x10, 0x20, 0xFF, 0x55)},
         {0x100, 0x200, 0xFF0}},
    };
    for (const DpctCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        fifo(g);
        g.triple(GTE_CTRL_RFC, 0x100, 0x200, 0xFF0);
        g.data(GTE_DATA_IR0, uint32_t(c.ir0));
        g.run(cop2(DPCT, true));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.data(GTE_DATA_RGB0 + i), c.rgb[i]) << "RGB" << i;
            EXPECT_EQ(g.mac(i + 1), c.mac[i]);
        }
        EXPECT_EQ(g.flag(), 0u);
    }
}

TEST(GteMvmva, MultipliesTheSelectedMatrixVectorAndTranslation)
{
    run_cases({
        // RT rows (1,0,0), (0,0.5,0), (0,0,-1); V0 = (100, 200, 300); TR = (1, 2, 3):
        // MAC = (1 + 100, 2 + 100, 3 - 300).
        {"rt v0 tr", [](Rig &g) {
             g.matrix(GTE_CTRL_RT11RT12, Mat{{{0x1000, 0, 0}, {0, 0x800, 0}, {0, 0, -0x1000}}});
             g.vec(0, 100, 200, 300);
             g.triple(GTE_CTRL_TRX, 1, 2, 3);
         },
         cop2(MVMVA, true, false, 0, 0, 0), {{101, 102, -297}, {101, 102, -297}, 0}},
        // LLM rows (1,2,3), (4,5,6), (-1,0,0) (raw integers, sf=0) times IR = (10,20,30) plus
        // BK << 12 = (4096, 0, 0): 4096 + 140, 320, -10 -> IR3 0 under lm (22 is no error).
        {"llm ir bk lm", [](Rig &g) {
             g.matrix(GTE_CTRL_L11L12, Mat{{{1, 2, 3}, {4, 5, 6}, {-1, 0, 0}}});
             g.ir(0, 10, 20, 30);
             g.triple(GTE_CTRL_RBK, 1, 0, 0);
         },
         cop2(MVMVA, false, true, 1, 3, 1), {{4236, 320, -10}, {4236, 320, 0}, F(22)}},
        // LCM times V1 without translation (cv = 3, TR is not used).
        {"lcm v1 none", [](Rig &g) {
             g.matrix(GTE_CTRL_LR1LR2, Mat{{{0x1000, 0x1000, 0}, {0, -0x800, 0}, {0, 0, 0x400}}});
             g.vec(1, 10, 20, 400);
             g.triple(GTE_CTRL_TRX, 1000, 1000, 1000);
         },
         cop2(MVMVA, true, false, 2, 1, 3), {{30, -10, 100}, {30, -10, 100}, 0}},
        // mx = 3 reads the console's undefined matrix: row 1 = (-(R<<4), R<<4, IR0), rows 2 and 3
        // = RT13 and RT22 three times. R = 0x10, IR0 = 5, RT13 = 7, RT22 = -2, V2 = (1, 2, 3):
        // -256 + 512 + 15 = 271; 7 * 6 = 42; -2 * 6 = -12.
        {"undefined matrix", [](Rig &g) {
             g.matrix(GTE_CTRL_RT11RT12, Mat{{{99, 99, 7}, {99, -2, 99}, {99, 99, 99}}});
             g.data(GTE_DATA_RGBC, rgbc(0x10, 0xEE, 0xEE, 0));
             g.data(GTE_DATA_IR0, 5);
             g.vec(2, 1, 2, 3);
         },
         cop2(MVMVA, false, false, 3, 2, 3), {{271, 42, -12}, {271, 42, -12}, 0}},
        // TRX << 12 = 0x7FFFFFFF000; + 0x7FFF * 0x7FFF = 0x8003FFEF001 > 2^43 - 1 (bit 30), wrapped
        // to -0x7FFC0010FFF, >> 12 = -0x7FFC0011 -> IR1 saturates (24).
        {"tr overflow", [](Rig &g) {
             g.matrix(GTE_CTRL_RT11RT12, Mat{{{0x7FFF, 0, 0}, {0, 0, 0}, {0, 0, 0}}});
             g.vec(0, 0x7FFF, 0, 0);
             g.triple(GTE_CTRL_TRX, INT32_MAX, 0, 0);
         },
         cop2(MVMVA, true, false, 0, 0, 0), {{-0x7FFC0011, 0, 0}, {-0x8000, 0, 0}, F(31) | F(30) | F(24)}},
        // sf=0 keeps the low 32 bits: (0x100000 << 12) + 0x1000 * 5 = 0x100005000 -> MAC1 = 0x5000,
        // and IR1 saturates from that 32-bit value, so it is not flagged.
        {"sf0 truncates", [](Rig &g) {
             g.matrix(GTE_CTRL_RT11RT12, kIdentity);
             g.vec(0, 5, 0, 0);
             g.triple(GTE_CTRL_TRX, 0x100000, 0, 0);
         },
         cop2(MVMVA, false, false, 0, 0, 0), {{0x5000, 0, 0}, {0x5000, 0, 0}, 0}},
    });
}

TEST(GteMvmva, FarColourTranslationDropsTheFirstColumnButKeepsItsFlags)
{
    // cv = 2: per row, FC << 12 + M[r][0] * vx is checked (44 bits, then IR range ignoring lm) and
    // thrown away; the result is M[r][1] * vy + M[r][2] * vz alone.
    //   row 1: 0x7FFFFFFF << 12 + 0x1000 * 0x7FFF leaves 44 bits (30) and, wrapped, saturates
    //          (24); result (0x1000*10 + 0x1000*20) >> 12 = 30.
    //   row 2: 0 + 0x1000 * 0x7FFF >> 12 = 0x7FFF fits; result 0.
    //   row 3: FC3 = 0x10 would add 0x10, but it is dropped: result 0x1000*20 >> 12 = 20.
    run_cases({
        {"far colour", [](Rig &g) {
             g.matrix(GTE_CTRL_RT11RT12, Mat{{{0x1000, 0x1000, 0x1000}, {0x1000, 0, 0}, {0, 0, 0x1000}}});
             g.vec(0, 0x7FFF, 10, 20);
             g.triple(GTE_CTRL_RFC, INT32_MAX, 0, 0x10);
         },
         cop2(MVMVA, true, false, 0, 0, 2), {{30, 0, 20}, {30, 0, 20}, F(31) | F(30) | F(24)}},
        // The IR check of the dropped sum ignores lm: -0x1000 * 0x10 >> 12 = -0x10 is in range,
        // while the kept result (0) gives no flag either.
        {"far colour lm", [](Rig &g) {
             g.matrix(GTE_CTRL_RT11RT12, Mat{{{-0x1000, 0, 0}, {0, 0, 0}, {0, 0, 0}}});
             g.vec(0, 0x10, 0, 0);
         },
         cop2(MVMVA, true, true, 0, 0, 2), {{0, 0, 0}, {0, 0, 0}, 0}},
    });
}

TEST(GteLighting, NcsLightsV0AndPushesTheLightColour)
{
    // Light colour (0x810, -0x3E0, 0x230); colour (0x81, 0 with bit 20, 0x23).
    // With lm the light transform clips IR2 = -0x400 to 0 (23): MAC2 = 0x20, MAC3 = 0x30 + 0x400.
    run_cases({
        {"sf1", light_scene, cop2(NCS, true), {{0x810, -0x3E0, 0x230}, {0x810, -0x3E0, 0x230}, F(20), rgbc(0x81, 0, 0x23, 0x33)}},
        {"sf1 lm", light_scene, cop2(NCS, true, true), {{0x810, 0x20, 0x430}, {0x810, 0x20, 0x430}, F(31) | F(23), rgbc(0x81, 0x02, 0x43, 0x33)}},
        // sf=0 with V0 = (0x10, -0x20, 0x30): the transform gives 0x10000, -0x20000, 0x30000 and
        // saturates every IR (24, 23, 22) to (0x7FFF, -0x8000, 0x7FFF); then
        // MAC1 = 0x10 << 12 + 0x1000 * 0x7FFF = 134279168, MAC2 = 0x20000 - 0x8000000 = -134086656,
        // MAC3 = 0x30000 + 0x800 * 0x7FFF + 0x800 * -0x8000 = 194560; IR saturate again, colours
        // 255 (21), 0 (20), 255 (19).
        {"sf0", [](Rig &g) {
             light_scene(g);
             g.vec(0, 0x10, -0x20, 0x30);
         },
         cop2(NCS, false),
         {{134279168, -134086656, 194560}, {0x7FFF, -0x8000, 0x7FFF}, F(31) | F(24) | F(23) | F(22) | F(21) | F(20) | F(19),
          rgbc(255, 0, 255, 0x33)}},
    });
}

TEST(GteLighting, CcAndNccsScaleTheLightColourByRgbc)
{
    // Colour output: MAC = (RGBC component * IR) << 4 >> 12 from light colour IR:
    // 0x80 * 0x810 / 256 = 0x408; 0x40 * -0x3E0 / 256 = -0xF8; 0xFF * 0x230 / 256 = 557 (0x22D).
    const Expect want{{0x408, -0xF8, 0x22D}, {0x408, -0xF8, 0x22D}, F(20), rgbc(0x40, 0, 0x22, 0x33)};
    run_cases({
        {"nccs", light_scene, cop2(NCCS, true), want},
        {"cc", [](Rig &g) {
             light_scene(g);
             g.ir(0x800, 0x800, -0x400, 0x100); // CC starts from IR, not from V0
         },
         cop2(CC, true), want},
    });
}

TEST(GteLighting, NcdsAndCdpDepthCueTheColouredLight)
{
    // m = (0x408000, -0xF8000, 0x22DD00) as in colour output; IR0 = 0.5, FC = (0x1000, 0x800, 0):
    // R: (0x1000000 - m) >> 12 = 0xBF8; (m + 0xBF8 * 0x800) >> 12 = 0xA04 (2564).
    // G: (0x800000 + 0xF8000) >> 12 = 0x8F8; (-0xF8000 + 0x8F8 * 0x800) >> 12 = 0x384 (900).
    // B: -0x22DD00 >> 12 = -0x22E; (0x22DD00 - 0x22E * 0x800) >> 12 = 0x116 (278).
    const Expect want{{2564, 900, 278}, {2564, 900, 278}, 0, rgbc(0xA0, 0x38, 0x11, 0x33)};
    run_cases({
        {"ncds", light_scene, cop2(NCDS, true), want},
        {"cdp", [](Rig &g) {
             light_scene(g);
             g.ir(0x800, 0x800, -0x400, 0x100);
         },
         cop2(CDP, true), want},
    });
}

TEST(GteLighting, TripleVariantsRunV0V1V2AndFillTheFifo)
{
    // V1 = (1.0, 1.0, 0): light colour (0x1010, 0x1020, 0x1030) -> all colours 255 (21, 20, 19).
    // V2 = (0, 0, 1.0): light colour = BK = (0x10, 0x20, 0x30) -> colour (1, 2, 3).
    struct TripleCase {
        const char *name;
        uint32_t cmd;
        uint32_t rgb[3];
        int32_t mac[3];
        uint32_t flag;
    };
    const TripleCase cases[] = {
        {"nct", NCT, {rgbc(0x81, 0, 0x23, 0x33), rgbc(255, 255, 255, 0x33), rgbc(1, 2, 3, 0x33)}, {0x10, 0x20, 0x30},
         F(21) | F(20) | F(19)},
        // NCCT: V1 colour output (0x80*0x1010, 0x40*0x1020, 0xFF*0x1030) / 256 = (0x808, 0x408,
        // 0x1020) -> (0x80, 0x40, 255); V2: (0x80*0x10, 0x40*0x20, 0xFF*0x30) / 256 = (8, 8, 47).
        {"ncct", NCCT, {rgbc(0x40, 0, 0x22, 0x33), rgbc(0x80, 0x40, 0xFF, 0x33), rgbc(0, 0, 2, 0x33)}, {8, 8, 47},
         F(20) | F(19)},
        // NCDT with the NCDS cue: V1 m = (0x808000, 0x408000, 0x101FD00) gives, worked as for
        // NCDS, (0xC04, 0x604, 0x80F) -> (0xC0, 0x60, 0x80); V2 m = (0x8000, 0x8000, 0x2FD00)
        // gives (0x804, 0x404, 0x17) -> (0x80, 0x40, 0x01).
        {"ncdt", NCDT, {rgbc(0xA0, 0x38, 0x11, 0x33), rgbc(0xC0, 0x60, 0x80, 0x33), rgbc(0x80, 0x40, 0x01, 0x33)},
         {0x804, 0x404, 0x17}, 0},
    };
    for (const TripleCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        light_scene(g);
        g.run(cop2(c.cmd, true));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.data(GTE_DATA_RGB0 + i), c.rgb[i]) << std::hex << "RGB" << i << " " << g.data(GTE_DATA_RGB0 + i);
            EXPECT_EQ(g.mac(i + 1), c.mac[i]) << "MAC" << i + 1;
        }
        EXPECT_EQ(g.flag(), c.flag);
    }
}

TEST(GteLighting, LightColourOverflowIsFlaggedPerAddition)
{
    // Light colour: BK1 << 12 = 0x7FFFFFFF000; + 0x7FFF * 0x7FFF = 0x8003FFEF001 leaves 44 bits
    // (30) and wraps; the next two products keep it in range, so IR1 saturates (24). The colour
    // output with RGBC = 0 then leaves MAC and IR at 0, but the flags of the light stage stay.
    run_cases({
        {"cc overflow", [](Rig &g) {
             g.matrix(GTE_CTRL_LR1LR2, Mat{{{0x7FFF, 0x7FFF, 0x7FFF}, {0, 0, 0}, {0, 0, 0}}});
             g.triple(GTE_CTRL_RBK, INT32_MAX, 0, 0);
             g.ir(0, 0x7FFF, 0x7FFF, 0x7FFF);
             g.data(GTE_DATA_RGBC, rgbc(0, 0, 0, 0x33));
         },
         cop2(CC, true), {{0, 0, 0}, {0, 0, 0}, F(31) | F(30) | F(24)}},
    });
}
