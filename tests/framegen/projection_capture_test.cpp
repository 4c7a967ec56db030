// Projection capture and replay through the GTE's own command entry, as translated code drives
// it: the hook records RTPS/RTPT, capture ends match them with the previous capture, and replay
// inside a render pass substitutes a blended camera for exactly one command.

#include "framegen/projection_capture.h"

#include "core/clock.h"
#include "tests/gte/gte_rig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace gte_test;

struct Guest : Rig {
    // One projection from call site `site` of vertex (x, y, z) under a camera at depth tz.
    void rtps(uint32_t site, int16_t x, int16_t y, int16_t z, int32_t tz, int32_t tx = 0)
    {
        cpu.gpr[31] = 0x80000000u | site;
        matrix(GTE_CTRL_RT11RT12, kIdentity);
        triple(GTE_CTRL_TRX, tx, 0, tz);
        ctrl(GTE_CTRL_H, 300);
        vec(0, x, y, z);
        run(cop2(RTPS));
    }
    int32_t sz3() const { return int32_t(data(GTE_DATA_SZ3)); }
};

class Projection : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (ProjectionHistory *h : made) psx_projection_destroy(h);
        g_psx_render_pass_active = 0;
    }
    ProjectionHistory *make(uint32_t capacity)
    {
        ProjectionHistory *h = psx_projection_create(capacity);
        if (h) made.push_back(h);
        return h;
    }
    ProjectionStats stats(ProjectionHistory *h)
    {
        ProjectionStats s;
        psx_projection_stats(h, &s);
        return s;
    }
    std::vector<ProjectionHistory *> made;
    Guest g;
};

TEST_F(Projection, CapacityLimits)
{
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
    EXPECT_NE(make(262144), nullptr);
    ProjectionStats s{1, 1, 1, 1, 1, 1, 1};
    psx_projection_stats(nullptr, &s);
    EXPECT_EQ(s.captured + s.paired + s.dropped, 0u);
}

TEST_F(Projection, CaptureAndReplayOnlyOnTheirSideOfARenderPass)
{
    ProjectionHistory *h = make(16);
    g_psx_render_pass_active = 1;
    psx_projection_capture_begin(h);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 0;
    psx_projection_replay_begin(h, 32768);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_projection_capture_begin(h);
    EXPECT_NE(g_psx_projection_command, nullptr);
    g.run(cop2(SQR)); // not a projection
    g.rtps(0x1000, 1, 2, 3, 1000);
    psx_projection_capture_end(h, 1, 100);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats(h).captured, 1u);
    EXPECT_EQ(stats(h).unmatched, 1u); // no previous capture
}

TEST_F(Projection, AFullCaptureDropsAndIsNotTrusted)
{
    ProjectionHistory *h = make(100);
    for (int round = 0; round < 3; ++round) {
        psx_projection_capture_begin(h);
        const int n = round < 2 ? 120 : 50;
        for (int i = 0; i < n; ++i) g.rtps(0x1000, int16_t(i), 0, 0, 1000);
        psx_projection_capture_end(h, 1, 100);
        const ProjectionStats s = stats(h);
        if (round < 2) {
            EXPECT_EQ(s.captured, 100u) << round;
            EXPECT_EQ(s.dropped, 20u);
            EXPECT_EQ(s.unmatched, 100u);
        } else { // the capture before it dropped: not matched against it
            EXPECT_EQ(s.captured, 50u);
            EXPECT_EQ(s.unmatched, 50u);
        }
    }
}

TEST_F(Projection, MatchingNeedsOneToEightFramesAndAPlausibleMove)
{
    // Vertex i moves its camera by 150 (blendable) or 250 (rejected) in x between two captures
    // 2 frames apart with a limit of 100 per frame; depth changes by 0 for a third that is equal.
    struct Case {
        uint32_t frames;
        uint32_t paired, changed, rejected, unmatched;
    } cases[] = {{0, 0, 0, 0, 3}, {9, 0, 0, 0, 3}, {2, 2, 1, 1, 0}};
    for (const Case &c : cases) {
        ProjectionHistory *h = make(16);
        psx_projection_capture_begin(h);
        g.rtps(0x2000, 1, 0, 0, 1000, 0);
        g.rtps(0x2000, 2, 0, 0, 1000, 0);
        g.rtps(0x2000, 3, 0, 0, 1000, 0);
        psx_projection_capture_end(h, 1, 100);
        psx_projection_capture_begin(h);
        g.rtps(0x2000, 1, 0, 0, 1000, 150);
        g.rtps(0x2000, 2, 0, 0, 1000, 250);
        g.rtps(0x2000, 3, 0, 0, 1000, 0);
        g.rtps(0x2004, 3, 0, 0, 1000, 0); // another call site: no counterpart
        psx_projection_capture_end(h, c.frames, 100);
        const ProjectionStats s = stats(h);
        EXPECT_EQ(s.captured, 4u);
        EXPECT_EQ(s.paired, c.paired) << c.frames;
        EXPECT_EQ(s.changed, c.changed) << c.frames;
        EXPECT_EQ(s.rejected, c.rejected) << c.frames;
        EXPECT_EQ(s.unmatched, c.unmatched + 1) << c.frames;
    }
}

// Two captures of one RTPS whose camera went from depth 1000 to 2000 (limit 1000 per frame).
ProjectionHistory *two_captures(Guest &g, std::vector<ProjectionHistory *> &made)
{
    ProjectionHistory *h = psx_projection_create(16);
    made.push_back(h);
    psx_projection_capture_begin(h);
    g.rtps(0x3000, 0, 0, 100, 1000);
    psx_projection_capture_end(h, 1, 1000);
    psx_projection_capture_begin(h);
    g.rtps(0x3000, 0, 0, 100, 2000);
    psx_projection_capture_end(h, 1, 1000);
    return h;
}

TEST_F(Projection, ReplaySubstitutesTheBlendedCameraForOneCommand)
{
    ProjectionHistory *h = two_captures(g, made);
    ASSERT_EQ(stats(h).paired, 1u);
    struct Case {
        uint32_t fraction;
        int32_t depth;
    } cases[] = {{32768, 100 + 1500}, {16384, 100 + 1250}, {70000, 100 + 2000}, {0, 100 + 1000}};
    for (const Case &c : cases) {
        g_psx_render_pass_active = 1;
        psx_projection_replay_begin(h, c.fraction);
        g.rtps(0x3000, 0, 0, 100, 2000);
        EXPECT_EQ(g.sz3(), c.depth) << c.fraction;
        EXPECT_EQ(g.ctrl(GTE_CTRL_TRZ), 2000u); // put back after the command
        // A second identical command beyond the one captured runs with the guest's camera.
        g.rtps(0x3000, 0, 0, 100, 2000);
        EXPECT_EQ(g.sz3(), 2100);
        EXPECT_EQ(stats(h).replayed, 1u);
        psx_projection_replay_end(h);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
}

TEST_F(Projection, ReplayRunsUnrecognisedCommandsUnchangedAndEndsWithThePass)
{
    ProjectionHistory *h = two_captures(g, made);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    g.rtps(0x3004, 0, 0, 100, 2000); // another call site
    EXPECT_EQ(g.sz3(), 2100);
    g.rtps(0x3000, 0, 1, 100, 2000); // other vertices
    EXPECT_EQ(g.sz3(), 2100);
    g.rtps(0x3000, 0, 0, 100, 1999); // another current camera
    EXPECT_EQ(g.sz3(), 2099);
    EXPECT_EQ(stats(h).replayed, 0u);
    // The pass ends without a replay end: the next projection turns the replay off, unchanged.
    g_psx_render_pass_active = 0;
    g.rtps(0x3000, 0, 0, 100, 2000);
    EXPECT_EQ(g.sz3(), 2100);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    // After a session reset nothing is left to replay.
    psx_projection_reset_session();
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    g.rtps(0x3000, 0, 0, 100, 2000);
    EXPECT_EQ(g.sz3(), 2100);
}

TEST_F(Projection, RtptRecordsAllThreeVertices)
{
    ProjectionHistory *h = make(16);
    for (int32_t tz : {1000, 1100}) {
        psx_projection_capture_begin(h);
        g.cpu.gpr[31] = 0x80004000;
        g.matrix(GTE_CTRL_RT11RT12, kIdentity);
        g.triple(GTE_CTRL_TRX, 0, 0, tz);
        g.vec(0, 1, 2, 3);
        g.vec(1, 4, 5, 6);
        g.vec(2, 7, 8, 9);
        g.run(cop2(RTPT));
        psx_projection_capture_end(h, 1, 200);
    }
    EXPECT_EQ(stats(h).paired, 1u);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    g.vec(2, 7, 8, 10); // the third vertex differs: not the captured command
    g.run(cop2(RTPT));
    EXPECT_EQ(int32_t(g.data(GTE_DATA_SZ3)), 1110);
    g.vec(2, 7, 8, 9);
    g.run(cop2(RTPT));
    EXPECT_EQ(int32_t(g.data(GTE_DATA_SZ3)), 1059);
}

} // namespace
