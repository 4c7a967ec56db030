// PGXP on the GTE side and the GPU's precise vertices: the screen FIFO's shadow filled by real
// projections, the lookup with its acceptance test and the geometry-correction fallback, NCLIP
// from precise positions with its re-sign, MVMVA's scalars, and the precise-word loads.

#include <gtest/gtest.h>

#include "core/gte.h"
#include "core/gte_enhance.h"
#include "core/pgxp.h"
#include "pgxp_rig.h"
#include "tests/gte/gte_rig.h"
#include "tests/support/own_process.h"

using namespace pgxp_test;
using gte_test::cop2;
using gte_test::kIdentity;
using gte_test::Rig;
using gte_test::xy;

namespace {

// A main-RAM address in KSEG0. The tests store vertex words here and then look their shadows up by
// the same address.
constexpr uint32_t kA = 0x80020000u;
constexpr int32_t kOfx = 0x00A08000, kOfy = 0x00784000; // 160.5, 120.25
constexpr uint16_t kH = 300;

// Copies the whole statistics block and picks one counter. The counters keep running from one case
// to the next, so the tests compare a reading taken before an action with one taken after it,
// never an absolute value.
uint64_t stat(int counter)
{
    PgxpStats s;
    pgxp_get_stats(&s);
    return s.counter[counter];
}

// A camera that puts vertex i at (x, y) in camera space at the given depth, unrotated.
void scene(Rig &g)
{
    g.matrix(GTE_CTRL_RT11RT12, kIdentity);
    g.triple(GTE_CTRL_TRX, 0, 0, 0);
    g.ctrl(GTE_CTRL_H, kH);
    g.ctrl(GTE_CTRL_OFX, uint32_t(kOfx));
    g.ctrl(GTE_CTRL_OFY, uint32_t(kOfy));
}

// V0-V2 for RTPT: (100, -37) at depth 1000, (-250, 80) at 700, (30, 5) at 1500.
void three_vertices(Rig &g)
{
    g.vec(0, 100, -37, 1000);
    g.vec(1, -250, 80, 700);
    g.vec(2, 30, 5, 1500);
}

// The screen accumulators of a camera-space point: the offset plus IR times the console's
// perspective quotient.
int32_t screen(int32_t offset, int32_t ir, int32_t depth)
{
    return offset + ir * int32_t(gte_test::ref_divide(kH, uint32_t(depth)));
}

// The fixture only switches PGXP on. Tolerance, fallback, culling and CPU mode are set inside the
// tests that vary them.
class PgxpGte : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pgxp_set_enabled(1), 1); }
};

TEST_F(PgxpGte, ProjectionsPushTheirSubPixelPositionAndDepthThroughTheFifo)
{
    Rig g;
    scene(g);
    three_vertices(g);
    const uint64_t pushes = stat(PGXP_STAT_FIFO_PUSHES);
    g.run(cop2(gte_test::RTPT));
    EXPECT_EQ(stat(PGXP_STAT_FIFO_PUSHES) - pushes, 3u);
    const int32_t want[3][3] = {{100, -37, 1000}, {-250, 80, 700}, {30, 5, 1500}};
    for (uint32_t slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        uint32_t word;
        int32_t x, y;
        uint16_t z;
        int current;
        pgxp_test_get_gte_sxy(slot, &word, &x, &y, &z, &current);
        EXPECT_EQ(current, 1);
        // The shadow must carry the same packed word as the integer register, since later lookups
        // accept a precise position only for the word it was recorded with.
        EXPECT_EQ(word, g.data(GTE_DATA_SXY0 + slot));
        EXPECT_EQ(x, screen(kOfx, want[slot][0], want[slot][2]));
        EXPECT_EQ(y, screen(kOfy, want[slot][1], want[slot][2]));
        EXPECT_EQ(z, want[slot][2]);
    }
    int32_t px, py;
    ASSERT_EQ(pgxp_get_gte_sxy(3, &px, &py), 1); // SXYP mirrors SXY2
    EXPECT_EQ(px, screen(kOfx, 30, 1500));

    // MTC2 to SXYP pushes the FIFO with the moved register's value.
    precise_reg(8, 0x00400040u, fx(64.5), fx(64.75));
    pgxp_test_seed_gte_sxy(2, g.data(GTE_DATA_SXY2), screen(kOfx, 30, 1500), screen(kOfy, 5, 1500), 1500, 1);
    g.data(GTE_DATA_SXYP, 0x00400040u);
    psx_pgxp_cop2(nullptr, cop2_move(4, 8, GTE_DATA_SXYP), 0x00400040u, 0);
    ASSERT_EQ(pgxp_get_gte_sxy(2, &px, &py), 1);
    EXPECT_EQ(px, fx(64.5));
    // What was in slot 2 has moved down to slot 1, which shows a push and not a plain overwrite of
    // the last slot.
    ASSERT_EQ(pgxp_get_gte_sxy(1, &px, &py), 1);
    EXPECT_EQ(px, screen(kOfx, 30, 1500));
}

TEST_F(PgxpGte, PreciseVerticesPassOnlyWithinTheFractionTheIntegerDropped)
{
    struct Case {
        const char *name;
        uint32_t word;
        int32_t x, y;      // the shadow's precise position
        // The GPU's signed 11-bit reading of the word. For the wrapped case 1500 - 2048 = -548,
        // and the precise 1500.25 must shift by the same 2048 to -547.75.
        int32_t ix, iy;    // as the GPU reads the word
        int preserve;
        // A negative value means no tolerance test.
        float tolerance;
        // 2 is an answer from the shadow. 0 means the integer position is returned instead, as
        // fx(50) in out_x shows. The fallback's answer, 1, cannot occur because the loop turns the
        // fallback off.
        int answer;
        int32_t out_x;
        // A shadow refused as inconsistent gives depth 0, while one refused by the tolerance alone
        // still gives its 900.
        uint16_t out_z;
        int counter;       // the statistic the answer adds to
    };
    const uint32_t w = xy(50, 100);
    const Case cases[] = {
        {"within the unit", w, fx(50.25), fx(100.5), 50, 100, 0, -1, 2, fx(50.25), 900, PGXP_STAT_FROM_SHADOW},
        {"a whole unit off", w, fx(51.0), fx(100.5), 50, 100, 0, -1, 0, fx(50), 0, PGXP_STAT_INCONSISTENT},
        {"a unit off with preserve-projection", w, fx(51.0), fx(100.5), 50, 100, 1, -1, 2, fx(51.0), 900,
         PGXP_STAT_FROM_SHADOW},
        {"just under five units with preserve-projection", w, fx(54.99), fx(100.5), 50, 100, 1, -1, 2, fx(54.99), 900,
         PGXP_STAT_FROM_SHADOW},
        {"five units with preserve-projection", w, fx(55.0), fx(100.5), 50, 100, 1, -1, 0, fx(50), 0,
         PGXP_STAT_INCONSISTENT},
        {"four units below with preserve-projection", w, fx(46.0), fx(100.5), 50, 100, 1, -1, 0, fx(50), 0,
         PGXP_STAT_INCONSISTENT},
        {"0.3 beyond a tolerance of 0.25 keeps its depth", w, fx(50.3), fx(100.0), 50, 100, 0, 0.25f, 0, fx(50), 900,
         PGXP_STAT_TOLERANCE},
        {"0.3 within a tolerance of 0.5", w, fx(50.3), fx(100.0), 50, 100, 0, 0.5f, 2, fx(50.3), 900,
         PGXP_STAT_FROM_SHADOW},
        // x = 1500 does not fit the GPU's 11 bits: it draws at -548, and so does the precise value.
        {"wrapped to 11 bits", xy(1500, 20), fx(1500.25), fx(20), -548, 20, 0, -1, 2, fx(-547.75), 900,
         PGXP_STAT_FROM_SHADOW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_preserve_projection(c.preserve);
        pgxp_set_tolerance(c.tolerance);
        pgxp_set_position_fallback(0);
        precise_word(kA, c.word, c.x, c.y, 900);
        EXPECT_EQ(pgxp_probe_precise_vertex(kA, c.word, c.ix, c.iy), c.answer);
        // Read after the probe, so the single counts checked below belong to the full lookup
        // alone.
        const uint64_t before = stat(c.counter), lookups = stat(PGXP_STAT_LOOKUPS);
        int32_t x = 0, y = 0;
        // Starts at 1 so that an expected depth of 0 proves the call wrote it.
        uint16_t z = 1;
        EXPECT_EQ(pgxp_get_precise_vertex(kA, c.word, c.ix, c.iy, &x, &y, &z), c.answer);
        EXPECT_EQ(x, c.out_x);
        EXPECT_EQ(z, c.out_z);
        EXPECT_EQ(stat(c.counter) - before, 1u);
        EXPECT_EQ(stat(PGXP_STAT_LOOKUPS) - lookups, 1u);
    }
}

TEST_F(PgxpGte, AWordWithOneHalfChangedFallsBackOrHasNoAnswer)
{
    VTEST_IN_OWN_PROCESS();
    Rig g;
    scene(g);
    g.vec(0, 40, 60, 800);
    // Must come before the RTPS: the fallback answers from what that projection records.
    gte_geometry_correction_set(1); // the screen-cell table, and PGXP with it
    pgxp_set_tolerance(-1);
    g.run(cop2(gte_test::RTPS));
    const uint32_t word = g.data(GTE_DATA_SXY2);
    const int16_t sx = int16_t(word & 0xFFFF), sy = int16_t(word >> 16);
    // The quotient is about 0.375, so the vertex lands near (175.5, 142.75) while the word holds
    // (175, 142). The fallback's answer and the integer one therefore differ in both coordinates,
    // and a case cannot pass with the wrong one.
    const int32_t cell_x = screen(kOfx, 40, 800), cell_y = screen(kOfy, 60, 800);

    // SWC2 then an SH of the same x from a register without precision.
    psx_pgxp_cop2(nullptr, I(SWC2, 0, 14, 0), word, kA);
    // The SH writes back the x already there, so the memory word does not change and still matches
    // the lookup. Only the x half's precision is lost, which leaves a shadow with y alone.
    store(I(SH, 0, 20, 0), kA, uint32_t(uint16_t(sx)));
    struct Case {
        const char *name;
        int fallback;
        uint32_t address;
        int answer;
        int32_t x, y;
    };
    const Case cases[] = {
        {"partial shadow, no fallback", 0, kA, 0, sx * 65536, sy * 65536},
        {"partial shadow, fallback", 1, kA, 1, cell_x, cell_y},
        {"no source address, no fallback", 0, 0xFFFFFFFFu, 0, sx * 65536, sy * 65536},
        {"no source address, fallback", 1, 0xFFFFFFFFu, 1, cell_x, cell_y},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_position_fallback(c.fallback);
        const uint64_t partial = stat(PGXP_STAT_PARTIAL_SHADOW), fallback = stat(PGXP_STAT_FROM_FALLBACK),
                       none = stat(PGXP_STAT_NO_ANSWER);
        int32_t x, y;
        uint16_t z;
        EXPECT_EQ(pgxp_get_precise_vertex(c.address, word, sx, sy, &x, &y, &z), c.answer);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        // The partial shadow is counted whenever the address leads to it, even when the fallback
        // then supplies the answer. Without a source address no shadow is reached, so nothing is
        // counted.
        EXPECT_EQ(stat(PGXP_STAT_PARTIAL_SHADOW) - partial, c.address == kA ? 1u : 0u);
        EXPECT_EQ(stat(PGXP_STAT_FROM_FALLBACK) - fallback, c.answer == 1 ? 1u : 0u);
        EXPECT_EQ(stat(PGXP_STAT_NO_ANSWER) - none, c.answer == 0 ? 1u : 0u);
    }
}

TEST_F(PgxpGte, NclipMeasuresThePreciseAreaUntilAnImpreciseWordEntersTheFifo)
{
    Rig g;
    scene(g);
    three_vertices(g);
    pgxp_set_tolerance(-1);
    g.run(cop2(gte_test::RTPT));
    // 64 bits are needed because the product of two 16.16 differences has 32 fractional bits. An
    // edge of 100 pixels by 10 already gives 1000 x 2^32.
    const int64_t x0 = screen(kOfx, 100, 1000), y0 = screen(kOfy, -37, 1000);
    const int64_t x1 = screen(kOfx, -250, 700), y1 = screen(kOfy, 80, 700);
    const int64_t x2 = screen(kOfx, 30, 1500), y2 = screen(kOfy, 5, 1500);
    int64_t area = 0;
    const uint32_t w0 = g.data(GTE_DATA_SXY0), w1 = g.data(GTE_DATA_SXY1), w2 = g.data(GTE_DATA_SXY2);
    ASSERT_EQ(pgxp_gte_nclip_precise(w0, w1, w2, &area), 1);
    EXPECT_EQ(area, (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0));
    EXPECT_EQ(pgxp_gte_nclip_precise(w0 + 1, w1, w2, &area), 0) << "another word than the FIFO's";

    // The same word is written again, so a comparison of words would still succeed. The refusal
    // below can only come from the move, whose source register 20 has no precision, dropping the
    // slot's shadow.
    g.data(GTE_DATA_SXY0, w0);
    psx_pgxp_cop2(nullptr, cop2_move(4, 20, GTE_DATA_SXY0), w0, 0);
    EXPECT_EQ(pgxp_gte_nclip_precise(w0, w1, w2, &area), 0);
}

TEST_F(PgxpGte, NclipTakesThePreciseSignWhenCullingIsOn)
{
    // Integer corners (0,0) (1,0) (7,-7) wind one way (MAC0 -7); the precise corners
    // (0.99998, 2/65536) (1, 0) (7, -7) wind the other way by 5 x 65536 units of 2^-32.
    struct Case {
        int culling;
        // The corrected result is 1: it takes the precise sign but neither the precise area nor
        // the integer magnitude 7.
        int32_t mac0;
        uint64_t corrected;
    };
    for (const Case &c : {Case{1, 1, 1}, Case{0, -7, 0}}) {
        SCOPED_TRACE(c.culling ? "culling" : "no culling");
        gte_geometry_correction_set(1);
        pgxp_set_culling(c.culling);
        pgxp_set_tolerance(-1);
        Rig g;
        g.data(GTE_DATA_SXY0, xy(0, 0));
        g.data(GTE_DATA_SXY1, xy(1, 0));
        g.data(GTE_DATA_SXY2, xy(7, -7));
        // Seeded with the same words as the registers, or the precise area would be refused. In
        // 16.16 units the area is (65536 - 65535) x (-458752 - 2) - (458752 - 65535) x (0 - 2) =
        // -458754 + 786434 = 327680, which is positive where the integer area is -7.
        pgxp_test_seed_gte_sxy(0, xy(0, 0), 65535, 2, 0, 1);
        pgxp_test_seed_gte_sxy(1, xy(1, 0), 65536, 0, 0, 1);
        pgxp_test_seed_gte_sxy(2, xy(7, -7), fx(7), fx(-7), 0, 1);
        const uint64_t disagree = stat(PGXP_STAT_NCLIP_DISAGREE), corrected = stat(PGXP_STAT_NCLIP_CORRECTED),
                       precise = stat(PGXP_STAT_NCLIP_PRECISE);
        g.run(cop2(gte_test::NCLIP));
        EXPECT_EQ(g.mac(0), c.mac0);
        EXPECT_EQ(stat(PGXP_STAT_NCLIP_PRECISE) - precise, 1u);
        // The disagreement is counted with culling off too; only the correction depends on the
        // switch.
        EXPECT_EQ(stat(PGXP_STAT_NCLIP_DISAGREE) - disagree, 1u);
        EXPECT_EQ(stat(PGXP_STAT_NCLIP_CORRECTED) - corrected, c.corrected);
    }
}

TEST_F(PgxpGte, MvmvaCarriesPreciseInputsIntoScalarsInCpuMode)
{
    pgxp_set_cpu_mode(1);
    struct Case {
        const char *name;
        uint32_t command;
        bool then_sqr;
        uint16_t mac1_flags, ir1_flags;
    };
    constexpr uint16_t kFrac = PGXP_X | PGXP_Y | PGXP_XFRAC;
    // Shifted result, no lm clamp, rotation matrix, IR as the vector and no translation. The other
    // cases each change one thing from this.
    const uint32_t plain = cop2(gte_test::MVMVA, true, false, 0, 3, 3);
    const Case cases[] = {
        {"rotation times IR", plain, false, kFrac, kFrac},
        {"IR1 saturated (lm)", cop2(gte_test::MVMVA, true, true, 0, 3, 3), false, kFrac, 0},
        {"with the far-colour translation", cop2(gte_test::MVMVA, true, false, 0, 3, 2), false, 0, 0},
        {"with the reserved matrix", cop2(gte_test::MVMVA, true, false, 3, 3, 3), false, 0, 0},
        {"followed by another command", plain, true, 0, 0},
    };
    uint32_t at = kA;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        // -4096 is -1.0 in the matrix format, so 50 becomes -50 and its precise value -50.25.
        g.matrix(GTE_CTRL_RT11RT12, gte_test::Mat{{{-4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}});
        // IR1 = 50 moved in from a register whose value stands for 50.25.
        precise_reg(9, 0x00640032u, fx(50.25), fx(100.5));
        // Masking with 0xFFFF turns the packed word (50, 100) into the plain number 50, carrying
        // the x half's fraction into a scalar.
        alu(I(ANDI, 9, 8, 0xFFFF), 0x32u, 0x00640032u, 0xFFFFu);
        g.data(GTE_DATA_IR1, 0x32u);
        psx_pgxp_cop2(nullptr, cop2_move(4, 8, GTE_DATA_IR1), 0x32u, 0);
        g.run(c.command);
        // SQR puts new values in MAC1 and IR1, so the scalars of the MVMVA before it must not
        // survive.
        if (c.then_sqr) g.run(cop2(gte_test::SQR));
        // MFC2 of MAC1 and IR1, each stored by SW: -50.25 stands for -50 with a fraction of its own.
        for (const uint32_t r : {uint32_t(GTE_DATA_MAC1), uint32_t(GTE_DATA_IR1)}) {
            const uint32_t v = g.data(r);
            psx_pgxp_cop2(nullptr, cop2_move(0, 10, r), v, 0);
            store(I(SW, 0, 10, 0), at, v);
            const uint16_t want = r == GTE_DATA_MAC1 ? c.mac1_flags : c.ir1_flags;
            EXPECT_EQ(mem(at).flags, want) << (r == GTE_DATA_MAC1 ? "MAC1" : "IR1");
            if (want) {
                EXPECT_EQ(mem(at).x, fx(-50.25));
            }
            // Each store gets a word of its own, so flags left by an earlier case cannot be
            // mistaken for this one's.
            at += 4;
        }
    }
}

TEST_F(PgxpGte, PreciseWordLoadsRecordWhyTheyMiss)
{
    struct Case {
        const char *name;
        uint32_t asked;
        // Zero means the shadow has no depth. The load then misses even though the word and both
        // halves match.
        uint16_t z;
        int answer;
        int counter;
        uint8_t reason;
    };
    const uint32_t w = xy(50, 100);
    const Case cases[] = {
        {"with its depth", w, 900, 1, PGXP_STAT_WORD_LOADS_DEPTH, 0},
        {"without depth", w, 0, 0, PGXP_STAT_WORD_MISS_DEPTH, 4},
        {"another word", w + 1, 900, 0, PGXP_STAT_WORD_MISS_WORD, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        precise_word(kA, w, fx(50.25), fx(100.5), c.z);
        const PgxpMissRecord *ring;
        uint32_t capacity;
        // The returned count is the number of misses so far, so seq % capacity is the slot the
        // next miss will fill.
        const uint64_t seq = pgxp_word_miss_ring(&ring, &capacity), before = stat(c.counter);
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        EXPECT_EQ(gte_precision_load_word(kA, c.asked, &x, &y, &z), c.answer);
        EXPECT_EQ(stat(c.counter) - before, 1u);
        if (c.answer) {
            EXPECT_EQ(x, fx(50.25));
            EXPECT_EQ(z, 900);
            EXPECT_EQ(pgxp_word_miss_ring(nullptr, nullptr), seq);
        } else {
            // Fatal on failure, because the slot read below holds this case's record only if
            // exactly one miss was added.
            ASSERT_EQ(pgxp_word_miss_ring(nullptr, nullptr), seq + 1);
            EXPECT_EQ(ring[seq % capacity].reason, c.reason);
            // The record keeps the word that was asked for, w + 1 in the last case, and not the
            // one in the shadow.
            EXPECT_EQ(ring[seq % capacity].word, c.asked);
        }
    }
}

} // namespace
