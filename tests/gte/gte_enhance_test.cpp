// The projection's enhancements: widescreen squeeze and dome expansion, field of view, render pose,
// the geometry-correction and frame-generation source tables, the precision timeline with its
// speculation, replay and checkpoint controls, NCLIP sign services and the projection-scale file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/gte_enhance.h"
#include "core/pgxp.h"
#include "debug/debug_server.h"
#include "gte_rig.h"

using namespace gte_test;

namespace {

// Every test starts from (and leaves) the enhancement state a fresh process has.
class GteEnhance : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // The settings live in process-wide globals, not in the fixture, so a switch left out here
    // would leak from one test into the next. It runs once per test, not per table row, so the
    // loops below must set again whatever each row depends on.
    static void reset()
    {
        gte_set_display_aspect(0, 0);
        gte_set_fov_scale(0, 0);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_dome_probe(0, 4000);
        const GteRenderPose none{};
        // An all-zero pose stands for no pose: its size stays 0, whereas the poses that are meant
        // to act fill in size first.
        gte_render_pose_set(&none);
        gte_geometry_correction_set(0);
        gte_fg_source_set(0);
        gte_nclip_stats_reset();
        gte_nclip_exact_set_enabled(1);
        // Reading the far-test statistics also clears them, so this call is made only for that
        // effect and passes null for each output.
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        pgxp_set_position_fallback(1);
        // Frame-generation sources age by this counter, so tests that move it forward must not
        // pass a late frame number on.
        s_frame_count = 0;
    }
};

// A camera that puts V0 = (x, y, 0) at depth `depth` unrotated: IR1 = x, IR2 = y, SZ3 = depth.
void scene(Rig &g, int16_t x, int16_t y, int32_t depth, uint16_t h = 1000, int32_t ofx = 0, int32_t ofy = 0)
{
    // Sets the matrix, V0, the translation, H and the screen offsets, and nothing else. Tests that
    // need a call site, DQA or the other two vertices write those registers themselves before
    // running the command.
    g.matrix(GTE_CTRL_RT11RT12, kIdentity);
    g.vec(0, x, y, 0);
    g.triple(GTE_CTRL_TRX, 0, 0, depth);
    g.ctrl(GTE_CTRL_H, h);
    g.ctrl(GTE_CTRL_OFX, uint32_t(ofx));
    g.ctrl(GTE_CTRL_OFY, uint32_t(ofy));
}

// Screen X of IR1 * quotient scaled by num/den (truncating), before the offset.
int16_t scaled_sx(int32_t ir1, uint32_t h, uint32_t depth, int64_t num, int64_t den)
{
    // The product is formed in 64 bits and the ratio applied before the 16 fraction bits are
    // dropped, so truncation happens on the full-precision value. With a quotient of 1.0 and 3/4,
    // 400 * 65536 * 3 / 4 >> 16 gives 300.
    return int16_t((int64_t(ir1) * ref_divide(h, depth) * num / den) >> 16);
}

} // namespace

// ---- widescreen, dome, field of view ----

TEST_F(GteEnhance, DisplayAspectSqueezesProjectedX)
{
    struct Case {
        int32_t num, den;
        int16_t sx;
    };
    // Squeeze = (4:3) / aspect: 16:9 -> 3:4 (400 -> 300); 4:3 and invalid ratios -> none;
    // 21:9 -> 36:63 = 4:7 (400 * 4 / 7 = 228.6 -> 228).
    const Case cases[] = {{16, 9, 300}, {4, 3, 400}, {0, 9, 400}, {16, -9, 400}, {21, 9, 228}};
    for (const Case &c : cases) {
        // The aspect is global and is read when the projection runs, so it has to be set before
        // RTPS. A ratio with a zero or negative part also removes the squeeze of the previous row.
        gte_set_display_aspect(c.num, c.den);
        Rig g;
        scene(g, 400, 0, 1000); // quotient exactly 1.0
        g.run(cop2(RTPS));
        EXPECT_EQ(g.sx(2), c.sx) << c.num << ":" << c.den;
    }
}

TEST_F(GteEnhance, SuppressLeavesFarGeometryUnsqueezedAndTheDomeWidensIt)
{
    struct Case {
        const char *name;
        int32_t depth;
        bool dome;
        int64_t num, den;
        int32_t tests, far;
    };
    // The far test is inclusive: with a threshold of 900, depth 899 is near and 900 is far. The
    // last row ends near SX 592: the quotient is about 1.11, so 400 becomes 444.4, and 48/36
    // widens that by a third.
    const Case cases[] = {
        {"near is squeezed", 899, false, 3, 4, 1, 0},
        {"far is not", 900, false, 1, 1, 1, 1},
        // The dome ratio of 16:9 is 48:36 (not reduced); the far vertex passes the far test twice
        // (suppress, then the dome) and is counted twice.
        {"far is widened by the dome", 900, true, 48, 36, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gte_set_display_aspect(16, 9);
        gte_ws_set_suppress(1);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(c.dome, 16, 9);
        Rig g;
        scene(g, 400, 0, c.depth);
        g.run(cop2(RTPS));
        EXPECT_EQ(g.sx(2), scaled_sx(400, 1000, c.depth, c.num, c.den));
        int32_t mn, mx, n, far;
        gte_ws_get_sz_stats(&mn, &mx, &n, &far);
        EXPECT_EQ(mn, c.depth);
        EXPECT_EQ(mx, c.depth);
        EXPECT_EQ(n, c.tests);
        EXPECT_EQ(far, c.far);
        // A second read with no projection in between has to find all four values at 0, the
        // minimum included, so an empty sample is reported as 0 and not as some extreme starting
        // value.
        gte_ws_get_sz_stats(&mn, &mx, &n, &far); // the read reset them
        EXPECT_EQ(mn, 0);
        EXPECT_EQ(mx, 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(far, 0);
    }
}

TEST_F(GteEnhance, DomeWidensOnlyFarGeometryAndOnlyForAspectsWiderThanFourThirds)
{
    struct Case {
        int32_t num, den, depth;
        int64_t rnum, rden;
    };
    // The ratio is three times the numerator over four times the denominator, so 21:9 gives 63/36
    // = 1.75 and moves 300 to 525 at depth 1000. No display aspect is set here, so the dome is the
    // only thing that can change SX.
    const Case cases[] = {
        {16, 9, 1000, 48, 36}, {16, 9, 800, 1, 1}, // below the threshold of 900
        {4, 3, 1000, 1, 1},                        // not wider than 4:3
        {21, 9, 1000, 63, 36},
    };
    for (const Case &c : cases) {
        gte_ws_set_dome_expand(1, c.num, c.den);
        Rig g;
        scene(g, 300, 0, c.depth);
        g.run(cop2(RTPS));
        EXPECT_EQ(g.sx(2), scaled_sx(300, 1000, c.depth, c.rnum, c.rden)) << c.num << ":" << c.den << " at " << c.depth;
    }
}

TEST_F(GteEnhance, ConfiguredDomeCallSitesSkipTheSqueeze)
{
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);
    // The configured address and the return address differ in their top bits, yet must match:
    // 0xA0012340 and 0x80012340 both become 0x00012340 once cut to 29 bits.
    const uint32_t sites[] = {0xA0012340}; // stored as a 29-bit address
    gte_ws_configure_dome_sites(sites, 1);
    for (uint32_t ra : {0x80012340u, 0x80055550u}) {
        Rig g;
        // The call site is taken from register 31, the MIPS return address, so it must be set
        // before the command runs.
        g.cpu.gpr[31] = ra;
        scene(g, 400, 0, 500); // near: the dome leaves it alone
        g.run(cop2(RTPS));
        // H is twice the depth, where the GTE divide saturates at 0x1FFFF. The listed site
        // therefore gets 400 * 0x1FFFF >> 16 = 799, and the other one, squeezed 3:4, gets 599.
        EXPECT_EQ(g.sx(2), ra == 0x80012340u ? scaled_sx(400, 1000, 500, 1, 1) : scaled_sx(400, 1000, 500, 3, 4))
            << std::hex << ra;
    }
}

TEST_F(GteEnhance, DomeProbeCountsFarProjectionsPerCallSite)
{
    gte_dome_probe(1, 950);
    struct Shot {
        uint32_t ra;
        int32_t depth;
    };
    // With a limit of 950 the last shot, at 900, leaves no entry, so two sites remain. The first
    // site is hit at 1000 and then at 960, which shows that a later, nearer vertex raises the
    // count but does not lower the recorded maximum.
    for (const Shot &s : {Shot{0x80010000, 1000}, Shot{0x80020000, 1200}, Shot{0x80010000, 960}, Shot{0x80030000, 900}}) {
        Rig g;
        g.cpu.gpr[31] = s.ra;
        scene(g, 0, 0, s.depth);
        g.run(cop2(RTPS));
    }
    uint32_t sites[4], counts[4];
    int32_t maxima[4];
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, maxima, 4), 2);
    EXPECT_EQ(sites[0], 0x00010000u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(maxima[0], 1000);
    EXPECT_EQ(sites[1], 0x00020000u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(maxima[1], 1200);
    // The return value is the number of entries written, not the number known: two sites are held,
    // but a capacity of 1 yields 1. Dumping does not clear the probe, since this second call still
    // finds data.
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, maxima, 1), 1); // capacity respected
}

TEST_F(GteEnhance, FovScaleDividesTheProjectionPlaneDistance)
{
    struct Case {
        int32_t num, den;
        uint16_t h;
        uint32_t h_scaled;
    };
    // H is multiplied by num/den, so 1000/2000 halves it. The minimum of 1 applies only to a
    // nonzero H: 1 * 1000 / 2000 truncates to 0 and is raised to 1, while H = 0 stays 0. At the
    // top, 0x8000 * 3 = 0x18000 is cut to 0xFFFF.
    const Case cases[] = {
        {1000, 2000, 1000, 500},
        {1000, 2000, 1, 1},        // 1000 / 2000 rounds to nothing: at least 1
        {1000, 2000, 0, 0},
        {3, 1, 0x8000, 0xFFFF},    // limited to 16 bits
        {0, 5, 1000, 1000},        // invalid scale: none
    };
    for (const Case &c : cases) {
        gte_set_fov_scale(c.num, c.den);
        Rig g;
        scene(g, 0, 0, 700, c.h);
        // RTPS computes MAC0 as DQB + DQA * quotient. With DQB left at 0 and DQA at 1, the raw
        // quotient can be read directly instead of being inferred from a screen coordinate.
        g.ctrl(GTE_CTRL_DQA, 1); // MAC0 = quotient
        g.run(cop2(RTPS));
        EXPECT_EQ(uint32_t(g.mac(0)), ref_divide(c.h_scaled, 700)) << c.num << "/" << c.den << " H " << c.h;
    }
}

// ---- render pose and view ----

TEST_F(GteEnhance, ViewOffsetWithoutRotationMovesTheTranslation)
{
    Rig moved, plain;
    scene(moved, 100, -50, 900, 1000, 160 << 16, 120 << 16);
    scene(plain, 100, -50, 1000, 1000, 160 << 16, 120 << 16);
    GteRenderPose pose{};
    pose.size = sizeof pose;
    // Indices 0, 4 and 8 are the diagonal, and 4096 is 1.0 in the matrix's 12-bit fraction, so
    // this is the identity.
    for (int i = 0; i < 9; ++i) pose.rotation[i] = i % 4 == 0 ? 4096 : 0;
    pose.view_z = 100;
    gte_render_pose_set(&pose);
    moved.run(cop2(RTPS));
    const GteRenderPose none{};
    // The pose must be cleared before the reference scene runs, or that scene would be shifted to
    // depth 1100 as well. It also leaves the view at zero for the view-only check further down.
    gte_render_pose_set(&none);
    plain.run(cop2(RTPS));
    // Comparing the whole data register file, not just SXY, shows that a view offset of 100 on
    // depth 900 cannot be told from a real translation of 1000 in the MAC, IR and FIFO registers
    // either.
    EXPECT_EQ(std::memcmp(moved.cpu.gte_data, plain.cpu.gte_data, sizeof plain.cpu.gte_data), 0);

    // The view alone (set by a mod) does the same, and reads back.
    Rig viewed;
    scene(viewed, 100, -50, 900, 1000, 160 << 16, 120 << 16);
    const GteRenderView view{0, 0, 100};
    gte_render_view_set(&view);
    viewed.run(cop2(RTPS));
    EXPECT_EQ(std::memcmp(viewed.cpu.gte_data, plain.cpu.gte_data, sizeof plain.cpu.gte_data), 0);
    GteRenderView back{};
    gte_render_view_get(&back);
    EXPECT_EQ(back.z, 100);
    GteRenderPose pose_back{};
    // The view has no storage separate from the pose as callers see it: what the view setter wrote
    // appears in the pose's view fields.
    gte_render_pose_get(&pose_back);
    EXPECT_EQ(pose_back.view_z, 100);
}

TEST_F(GteEnhance, PoseRotationTurnsCameraSpaceThenAddsTheView)
{
    GteRenderPose pose{};
    pose.size = sizeof pose;
    // The matrix is row-major: row 0 yields X = -y and row 1 yields Y = x.
    const int32_t quarter_turn_z[9] = {0, -4096, 0, 4096, 0, 0, 0, 0, 4096};
    std::copy(quarter_turn_z, quarter_turn_z + 9, pose.rotation);
    pose.view_x = 5;
    gte_render_pose_set(&pose);
    Rig g;
    scene(g, 100, 0, 1000);
    g.run(cop2(RTPS));
    // Camera space (100, 0, 1000) turned a quarter about Z is (0, 100, 1000); the view adds 5 to X.
    EXPECT_EQ(g.mac(1), 5);
    EXPECT_EQ(g.mac(2), 100);
    EXPECT_EQ(g.mac(3), 1000);
}

TEST_F(GteEnhance, PoseProjectionUsesItsOwnFocalLengthsAndOffsets)
{
    gte_set_display_aspect(16, 9); // not applied to the pose's projection
    struct Case {
        const char *name;
        uint32_t ref_h;
        int32_t depth;
        int16_t sx, sy;
    };
    // Focal lengths and offsets are 16.16 pixels. With a reference H, the focal lengths scale by H
    // / reference, here 1000 / 500 = 2, but the offsets do not: SX = 160 + 3 + 200. In the
    // zero-depth fallback the pose's offsets are dropped too, so no 3 or -2 appears in that sum.
    const Case cases[] = {
        // A = 100 * (1000 << 16) / 1000 = 100 px, B = 40 * (500 << 16) / 1000 = 20 px:
        // SX = 160 + 3 + 100, SY = 120 - 2 + 20.
        {"own projection", 0, 1000, 263, 138},
        // Relative to a reference H of 500 with H = 1000 both double.
        {"reference H", 500, 1000, 363, 158},
        // SZ3 = 0: back to the normal accumulators (quotient 0x1FFFF), squeezed 3:4:
        // 100 * 0x1FFFF * 3 / 4 >> 16 = 149, 40 * 0x1FFFF >> 16 = 79.
        {"zero depth", 0, 0, 160 + 149, 120 + 79},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GteRenderPose pose{};
        pose.size = sizeof pose;
        for (int i = 0; i < 9; ++i) pose.rotation[i] = i % 4 == 0 ? 4096 : 0;
        pose.projection_mode = 1;
        pose.projection_ref_h = c.ref_h;
        pose.focal_x = 1000 << 16;
        pose.focal_y = 500 << 16;
        pose.offset_x = 3 << 16;
        pose.offset_y = -2 << 16;
        gte_render_pose_set(&pose);
        Rig g;
        scene(g, 100, 40, c.depth, 1000, 160 << 16, 120 << 16);
        g.run(cop2(RTPS));
        EXPECT_EQ(g.sx(2), c.sx);
        EXPECT_EQ(g.sy(2), c.sy);
    }
}

// ---- geometry correction ----

namespace {

// Projects V0 = 0 so that the screen accumulators are exactly the offsets.
void project_at(int32_t acc_x, int32_t acc_y)
{
    // With V0 at the origin IR1 and IR2 are 0, so the quotient contributes nothing and OFX and OFY
    // reach the accumulators unchanged. That lets a test choose every fraction bit of the
    // position.
    Rig g;
    scene(g, 0, 0, 1000, 1000, acc_x, acc_y);
    g.run(cop2(RTPS));
}

struct GeomLookup {
    int found;
    int32_t x, y;
};

GeomLookup lookup(int16_t sx, int16_t sy)
{
    // The outputs start at -1, which none of the positions projected in these tests equals, so a
    // coordinate check cannot pass on a leftover value.
    GeomLookup r{0, -1, -1};
    r.found = gte_geometry_correction_lookup(xy(sx, sy), &r.x, &r.y);
    return r;
}

// The fraction is added upwards for negative pixels too, so an arithmetic shift by 16 returns px:
// at(-1023, 7) lies just right of -1023 and still belongs to that cell.
constexpr int32_t at(int px, int frac) { return px * 65536 + frac; }

} // namespace

TEST_F(GteEnhance, GeometryCorrectionRemembersTheSubPixelPositionOfEachScreenCell)
{
    gte_geometry_correction_set(1);
    ASSERT_TRUE(gte_geometry_correction_enabled());
    project_at(at(10, 0x1234), at(20, 0x5678));
    const GeomLookup r = lookup(10, 20);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.x, at(10, 0x1234));
    EXPECT_EQ(r.y, at(20, 0x5678));
    EXPECT_EQ(lookup(11, 20).found, 0); // never projected there: stale (generation 0)
    // The probe accepts null outputs and must come before the statistics are read, because the
    // counts below also prove that it leaves them alone.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(10, 20), nullptr, nullptr), 1);
    uint32_t lookups, hits, stale, ambiguous;
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    EXPECT_EQ(lookups, 2u); // the probe is not counted
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(stale, 1u);
    EXPECT_EQ(ambiguous, 0u);
    EXPECT_EQ(gte_geometry_correction_hits(), 1u);
}

TEST_F(GteEnhance, GeometryCorrectionNeverRecordsTheScreenClampValues)
{
    gte_geometry_correction_set(1);
    struct Case {
        int px, py;
        bool recorded;
    };
    // SX and SY saturate at -1024 and 1023, so any vertex far off screen ends up on one of those
    // values and the cell says nothing about its true position. Both limits are refused on either
    // axis, even when the accumulator really lies there.
    const Case cases[] = {{1022, 5, true}, {1023, 5, false}, {-1023, 5, true}, {-1024, 5, false},
                          {5, 1022, true}, {5, 1023, false}, {5, -1023, true}, {5, -1024, false}};
    for (const Case &c : cases) {
        project_at(at(c.px, 7), at(c.py, 9));
        EXPECT_EQ(lookup(int16_t(c.px), int16_t(c.py)).found, c.recorded ? 1 : 0) << c.px << "," << c.py;
    }
}

TEST_F(GteEnhance, GeometryCellBecomesAmbiguousWhenTwoPositionsMeetInOneGeneration)
{
    gte_geometry_correction_set(1);
    project_at(at(10, 5), at(20, 5));
    project_at(at(10, 5), at(20, 5)); // the same position again: still one answer
    EXPECT_EQ(lookup(10, 20).found, 1);
    // A difference of 1/65536 pixel is enough: positions are compared exactly, not within a
    // tolerance. Once marked, the cell answers nothing for the rest of the generation, and each
    // refused lookup adds one to the ambiguous count.
    project_at(at(10, 6), at(20, 5)); // one unit further right
    EXPECT_EQ(lookup(10, 20).found, 0);
    EXPECT_EQ(lookup(10, 20).found, 0);
    uint32_t ambiguous = 0;
    gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambiguous);
    EXPECT_EQ(ambiguous, 2u);
    // Without a new generation this projection would meet the same ambiguous cell and the lookup
    // below would find nothing.
    gte_precision_timeline_invalidate(); // a new generation starts clean
    project_at(at(10, 6), at(20, 5));
    EXPECT_EQ(lookup(10, 20).x, at(10, 6));
}

TEST_F(GteEnhance, EveryInvalidationMakesEarlierCellsStale)
{
    struct Case {
        const char *name;
        void (*invalidate)();
    };
    const Case cases[] = {
        {"switched on again", [] { gte_geometry_correction_set(1); }},
        {"timeline", [] { gte_precision_timeline_invalidate(); }},
        {"state load", [] {
             CPUState cpu{};
             gte_canonicalize_cpu_state(&cpu);
         }},
        {"invalidated while speculating", [] {
             // An invalidation made during speculation must outlive it. Ending the speculation
             // drops what was projected meanwhile, but may not bring back cells that were declared
             // stale.
             gte_precision_speculative_begin();
             gte_precision_timeline_invalidate();
             gte_precision_speculative_end();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Switching on starts a new generation, so each row must project its cell afresh. The
        // assertion after that proves the cell was live, so the later miss is due to the
        // invalidation alone.
        gte_geometry_correction_set(1);
        project_at(at(30, 1), at(40, 1));
        ASSERT_EQ(lookup(30, 40).found, 1);
        c.invalidate();
        EXPECT_EQ(lookup(30, 40).found, 0);
    }
}

TEST_F(GteEnhance, SpeculationReplayAndFallbackOffLeaveTheTableAlone)
{
    gte_geometry_correction_set(1);
    project_at(at(50, 1), at(60, 1));

    // Speculation blocks both directions, reads and writes. The write goes to a neighbouring cell,
    // 51, so that after the end a dropped write can be told apart from the kept cell 50.
    gte_precision_speculative_begin();
    EXPECT_EQ(lookup(50, 60).found, 0); // no answers while speculating
    project_at(at(51, 1), at(60, 1));
    gte_precision_speculative_end(); // nothing was invalidated: the old cell still stands
    EXPECT_EQ(lookup(50, 60).found, 1);
    EXPECT_EQ(lookup(51, 60).found, 0);

    // The return value says whether this call entered replay mode. The nested call gets 0 and has
    // no end of its own here: one end serves the pair.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0); // already replaying
    project_at(at(52, 1), at(60, 1));
    gte_replay_side_effects_end();
    EXPECT_EQ(lookup(52, 60).found, 0);

    pgxp_set_position_fallback(0);
    project_at(at(53, 1), at(60, 1));
    EXPECT_EQ(lookup(53, 60).found, 0);

    // Correction is turned off before the fallback is turned back on, so the last projection runs
    // with the fallback allowed and only the correction switch can explain the miss.
    gte_geometry_correction_set(0);
    pgxp_set_position_fallback(1);
    project_at(at(54, 1), at(60, 1));
    EXPECT_EQ(lookup(54, 60).found, 0);
}

TEST_F(GteEnhance, CheckpointRollbackRestoresCellsOnlyAtTheOutermostLevel)
{
    gte_geometry_correction_set(1);
    project_at(at(70, 1), at(80, 1));

    // Checkpoints nest by depth. Changes are visible at once inside them, and only the rollback
    // that matches the first begin undoes them, so an inner rollback must not be relied on to
    // restore anything.
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();
    project_at(at(70, 9), at(80, 1)); // makes the old cell ambiguous
    project_at(at(71, 1), at(80, 1)); // fills a fresh cell
    EXPECT_EQ(lookup(70, 80).found, 0);
    EXPECT_EQ(lookup(71, 80).found, 1);
    gte_precision_checkpoint_rollback(); // inner: nothing yet
    EXPECT_EQ(lookup(71, 80).found, 1);
    gte_precision_checkpoint_rollback();
    const GeomLookup r = lookup(70, 80);
    EXPECT_EQ(r.found, 1);
    // The restored cell has both its old position and its unambiguous state back: the fraction is
    // 1 again, not the 9 that collided with it. The cell first filled inside the checkpoint
    // returns to being empty.
    EXPECT_EQ(r.x, at(70, 1));
    EXPECT_EQ(lookup(71, 80).found, 0);

    gte_precision_checkpoint_rollback(); // unbalanced: harmless
    EXPECT_EQ(lookup(70, 80).found, 1);
}

// ---- frame-generation sources ----

TEST_F(GteEnhance, FrameSourcesRecordTheCameraSpaceVertexOfEachScreenPosition)
{
    gte_fg_source_set(1);
    ASSERT_TRUE(gte_fg_source_enabled());
    gte_set_fov_scale(1000, 2000);
    s_frame_count = 100;
    Rig g;
    g.cpu.gpr[31] = 0x80012345;
    g.matrix(GTE_CTRL_RT11RT12, kIdentity);
    g.vec(0, 10, 20, 30);
    g.triple(GTE_CTRL_TRX, 1, 2, 1000);
    g.ctrl(GTE_CTRL_H, 1000);
    g.run(cop2(RTPS));
    GteFgSource out[2];
    ASSERT_EQ(gte_fg_source_lookup(g.data(GTE_DATA_SXY2), out), 1);
    // The hash covers the call site, cut to 29 bits, and the untransformed vertex. The translation
    // is not part of it, so the same vertex keeps its identity when the camera moves, while x, y
    // and z below hold the transformed position.
    EXPECT_EQ(out[0].hash, fnv1a(0x00012345, 10, 20, 30));
    EXPECT_EQ(out[0].site, 0x00012345u);
    EXPECT_EQ(out[0].x, 11); // TR + V: (1 + 10, 2 + 20, 1000 + 30)
    EXPECT_EQ(out[0].y, 22);
    EXPECT_EQ(out[0].z, 1030);
    EXPECT_EQ(out[0].h, 500); // the field-of-view-scaled H

    // Age is the current frame count minus the one at recording: 104 - 100 = 4 is still accepted,
    // 5 is not.
    s_frame_count = 104; // four frames later: still there
    EXPECT_EQ(gte_fg_source_lookup(g.data(GTE_DATA_SXY2), out), 1);
    s_frame_count = 105; // five: stale
    EXPECT_EQ(gte_fg_source_lookup(g.data(GTE_DATA_SXY2), out), 0);

    gte_fg_source_set(0);
    EXPECT_FALSE(gte_fg_source_enabled());
    EXPECT_EQ(gte_fg_source_lookup(g.data(GTE_DATA_SXY2), out), 0);
}

TEST_F(GteEnhance, FrameSourcesKeepTwoDistinctVerticesPerPositionAndGiveUpOnAThird)
{
    // V0 = (0, 0, z) with zero offsets always lands on screen (0, 0); only the depth differs.
    auto project_depth = [](int16_t z) {
        Rig g;
        g.cpu.gpr[31] = 0x80010000;
        g.matrix(GTE_CTRL_RT11RT12, kIdentity);
        g.vec(0, 0, 0, z);
        g.triple(GTE_CTRL_TRX, 0, 0, 500);
        g.ctrl(GTE_CTRL_H, 300);
        g.run(cop2(RTPS));
    };
    GteFgSource out[2];
    gte_fg_source_set(1);

    project_depth(30);
    // Depths 530 and 531 are close enough to merge into one source. Which of the two is kept
    // depends on the hashes and not on arrival, so the expected depth is worked out from the
    // hashes instead of being fixed.
    project_depth(31); // within 2 of the first: the same source, the smaller hash wins
    ASSERT_EQ(gte_fg_source_lookup(0, out), 1);
    const bool first_smaller = fnv1a(0x10000, 0, 0, 30) < fnv1a(0x10000, 0, 0, 31);
    EXPECT_EQ(out[0].z, first_smaller ? 530 : 531);

    project_depth(40); // distinct: second source
    ASSERT_EQ(gte_fg_source_lookup(0, out), 2);
    EXPECT_EQ(out[1].z, 540);

    // The third source does not push out an older one. The whole cell stops answering, because a
    // wrong match would be worse than none.
    project_depth(50); // a third distinct source: ambiguous
    EXPECT_EQ(gte_fg_source_lookup(0, out), 0);

    // The cell is reused on its first write in a new frame: the ambiguity and both old sources are
    // gone, and only depth 500 + 50 remains.
    s_frame_count = 1; // the next frame starts the cell over
    project_depth(50);
    ASSERT_EQ(gte_fg_source_lookup(0, out), 1);
    EXPECT_EQ(out[0].z, 550);
}

TEST_F(GteEnhance, RtptNotesAllThreeVerticesButReplaysNoteNothing)
{
    gte_fg_source_set(1);
    Rig g;
    g.matrix(GTE_CTRL_RT11RT12, kIdentity);
    g.vec(0, 10, 0, 0);
    g.vec(1, 20, 0, 0);
    g.vec(2, 30, 0, 0);
    g.triple(GTE_CTRL_TRX, 0, 0, 1000);
    g.ctrl(GTE_CTRL_H, 1000);
    g.run(cop2(RTPT));
    GteFgSource out[2];
    // H equals the depth, so the vertices land on X = 10, 20 and 30, three separate cells. RTPT
    // fills SXY0 to SXY2 in vertex order, which ties register i to vertex i.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(gte_fg_source_lookup(g.data(GTE_DATA_SXY0 + i), out), 1) << i;
        EXPECT_EQ(out[0].x, 10 * (i + 1));
    }
    gte_replay_side_effects_begin();
    // X = 40 is a position that none of the earlier vertices touched, so finding nothing there can
    // only mean that the replayed projection was not noted.
    g.vec(0, 40, 0, 0);
    g.run(cop2(RTPS));
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_fg_source_lookup(g.data(GTE_DATA_SXY2), out), 0);
}

// ---- NCLIP sign services ----

TEST_F(GteEnhance, ExactSignFallsBackToTheNativeSignAndCountsPerSite)
{
    struct Case {
        int enabled;
        int32_t native;
        uint32_t site;
        int sign;
    };
    // Site 0x1234 is queried once with the exact test off and once with it on, and the expected
    // count of 2 shows that both are counted. The switch affects how the sign is found, not the
    // bookkeeping.
    const Case cases[] = {{0, -7, 0x1234, -1}, {1, 9, 0x1234, 1}, {1, 0, 0x5678, 0}, {1, -1, 0, -1}};
    for (const Case &c : cases) {
        gte_nclip_exact_set_enabled(c.enabled);
        EXPECT_EQ(gte_nclip_exact_enabled(), c.enabled);
        EXPECT_EQ(gte_nclip_exact_sign(c.native, c.site), c.sign);
    }
    gte_replay_side_effects_begin(); // replays are not counted
    gte_nclip_exact_sign(5, 0x1234);
    gte_replay_side_effects_end();

    NclipSiteStats stats[8];
    const int n = gte_nclip_site_stats(stats, 8);
    ASSERT_EQ(n, 3);
    uint32_t count_1234 = 0, b_1234 = 0, keys = 0;
    for (int i = 0; i < n; ++i) {
        // Each expected key has its own bit and any other key sets bit 8. A total of 7 over three
        // entries therefore means exactly the three expected keys, in whatever order they are
        // returned.
        keys |= stats[i].key == 0x1234 ? 1 : stats[i].key == 0x5678 ? 2 : stats[i].key == 1 ? 4 : 8;
        if (stats[i].key == 0x1234) {
            count_1234 = stats[i].count;
            b_1234 = stats[i].b;
        }
        EXPECT_EQ(stats[i].a, 0u);
    }
    EXPECT_EQ(keys, 7u); // site 0 is kept under key 1
    EXPECT_EQ(count_1234, 2u);
    EXPECT_EQ(b_1234, 2u); // without a precise record no query is exact

    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(stats, 8), 0);
}

TEST_F(GteEnhance, NativeWideSignNeedsAPreciseRecordOfTheCurrentGeneration)
{
    Rig g;
    // SXY is written directly and no projection runs, so there is no precise record behind these
    // points. With SXY0 at (0, 0), NCLIP gives 10 * 10 = 100, the native value passed below.
    g.data(GTE_DATA_SXY1, xy(10, 0));
    g.data(GTE_DATA_SXY2, xy(0, 10));
    g.run(cop2(NCLIP));
    int sign = 99;
    EXPECT_EQ(gte_nclip_native_wide_sign(100, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(100, &sign), 0);
    // On failure the output is left untouched, so callers must check the return value before using
    // the sign.
    EXPECT_EQ(sign, 99);
}

// ---- projection-scale configuration ----

TEST_F(GteEnhance, ProjectionScaleComesFromTheVideoTableOfTheTitleProfile)
{
    struct Case {
        const char *toml;
        double scale;
        const char *reason; // null: accepted or absent without a word
    };
    const std::string deep = "[video]\nfov_scale = 2\nx = " + std::string(20000, '[');
    // Accepted values lie in (0, 8], and everything else falls back to 1.0. An empty reason still
    // demands a warning but matches any text, as find("") succeeds on every string; null demands
    // that stderr stay silent.
    const Case cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0, nullptr},
        {"[video]\nfov_scale = 2\n", 2.0, nullptr},
        {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
        {"[game]\nid = 'x'\n", 1.0, nullptr},
        {"[video]\nwidth = 640\n", 1.0, nullptr},
        {"[video]\nfov_scale = 8.0001\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 'wide'\n", 1.0, "must be a number"},
        {"video = 3\n", 1.0, ""},
        {"[video\nfov_scale = 2\n", 1.0, ""},
        {deep.c_str(), 1.0, "game.toml: line 3: arrays and inline tables are nested more than 64 levels deep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toml);
        {
            // The inner block closes the stream, which flushes the text to disk before the loader
            // opens the file. Truncation keeps the rest of a longer earlier case from trailing
            // behind a shorter one.
            std::ofstream f("game.toml", std::ios::trunc);
            f << c.toml;
        }
        testing::internal::CaptureStderr();
        const double got = psx_projection_scale_load_config("game.toml");
        const std::string err = testing::internal::GetCapturedStderr();
        // Exact comparison is sound here because 8, 2, 1.25 and 1 all have exact binary
        // representations.
        EXPECT_EQ(got, c.scale);
        if (!c.reason) {
            EXPECT_EQ(err, "");
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: nothing may be printed before the warning.
            EXPECT_EQ(err.rfind("vandoriel: [video] fov_scale ignored (", 0), 0u) << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
        }
    }
    testing::internal::CaptureStderr();
    // A file that cannot be opened is reported, unlike a readable file that merely lacks the key.
    EXPECT_EQ(psx_projection_scale_load_config("missing.toml"), 1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}

TEST_F(GteEnhance, DiagnosticRingsAnswerEmpty)
{
    // The buffer starts filled with x so that a written terminator shows. A dump with room must
    // leave an empty string, while one given size 0 may not write even the terminator.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 10, 1, 0, 0, 0), 0);
    EXPECT_EQ(buf[0], '\0');
    buf[0] = 'x';
    EXPECT_EQ(gte_intpl_ring_dump_json(buf, sizeof buf, 10, 1, 0, 0), 0);
    EXPECT_EQ(buf[0], '\0');
    buf[0] = 'x';
    EXPECT_EQ(gte_fstat_dump_json(buf, 0, 3), 0); // no room: untouched
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(gte_latch_dump_json(nullptr, 16, 3), 0);
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
}
