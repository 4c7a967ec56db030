// Primitive placement on hand-built fits: each case's placement classes, depths and projection
// distances are chosen so the expected screen positions can be worked out on paper.

#include "framegen/fg_place.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct V3 {
    float x, y, z;
};

// A target frame with hand-set placements, and a one-view fit with the given camera.
struct Scene {
    std::vector<FrameGenPrimitive> prims;
    std::vector<VertexPlacement> v;
    CameraFitResult fit{};
    Scene()
    {
        fit.ok = 1;
        fit.view_count = 1;
        fit.views[0].rotation[0] = 1.0;
        fit.views[0].ok = 1;
        set_rect(0, 0, 0, 319, 239);
    }
    void set_rect(int view, float l, float t, float r, float b)
    {
        float *q = fit.views[view].rect;
        q[0] = l, q[1] = t, q[2] = r, q[3] = b;
    }
    // Vertex k at screen (sx, sy) with camera-space position p and projection distance h.
    size_t tri(const float sx[3], const float sy[3], const V3 p[3], const uint8_t kinds[3], float h = 100,
               int8_t view = 0)
    {
        FrameGenPrimitive q{};
        for (int k = 0; k < 3; ++k) {
            q.sx[k] = sx[k], q.sy[k] = sy[k];
            q.pos[k][0] = p[k].x, q.pos[k][1] = p[k].y, q.pos[k][2] = p[k].z;
            q.proj[k] = h;
            q.source[k] = kinds[k] == PLACE_UNCHANGED || kinds[k] == PLACE_NEIGHBOUR ? 0 : 1;
            v.push_back(VertexPlacement{kinds[k], kinds[k] == PLACE_UNCHANGED ? int8_t(-1) : view, 1, {0, 0, 0}});
        }
        prims.push_back(q);
        return prims.size() - 1;
    }
    FrameGenPrimitiveList list() { return {prims.data(), uint32_t(prims.size()), uint32_t(prims.size())}; }
    std::vector<float> X, Y;
    void place(double f, EdgeGaps *g = nullptr)
    {
        X.assign(prims.size() * 3, -1), Y.assign(prims.size() * 3, -1);
        FrameGenPrimitiveList l = list();
        fg_cam_place(&l, &fit, v.data(), f, X.data(), Y.data(), g);
    }
};

const uint8_t kCam[3] = {PLACE_CAMERA, PLACE_CAMERA, PLACE_CAMERA};

// A camera triangle whose vertices project exactly: screen = pos * h / z.
size_t camera_tri(Scene &s, V3 a, V3 b, V3 c, float h = 100)
{
    const V3 p[3] = {a, b, c};
    float sx[3], sy[3];
    for (int k = 0; k < 3; ++k) sx[k] = p[k].x * h / p[k].z, sy[k] = p[k].y * h / p[k].z;
    return s.tri(sx, sy, p, kCam, h);
}

TEST(FgPlace, NothingMovesAtOrPastTheTargetOrWithoutAFit)
{
    Scene s;
    s.fit.views[0].translation[0] = 50;
    camera_tri(s, {100, 0, 1000}, {200, 0, 1000}, {100, 100, 1000});
    for (double f : {1.0, 1.5}) {
        s.place(f);
        EXPECT_FLOAT_EQ(s.X[0], 10.0f) << f;
        EXPECT_FLOAT_EQ(s.X[1], 20.0f) << f;
    }
    s.fit.ok = 0;
    s.place(0.5);
    EXPECT_FLOAT_EQ(s.X[0], 10.0f);
}

TEST(FgPlace, PureTranslationScalesWithTheFraction)
{
    Scene s; // w = 1: the camera part is p - (1 - f) t
    s.fit.views[0].translation[0] = 10;
    camera_tri(s, {100, 0, 1000}, {200, 40, 1000}, {100, 100, 500}, 500);
    s.place(0.5);
    // Vertex 0: x_f = 95 at depth 1000, h 500: screen 47.5 (recorded 50).
    EXPECT_FLOAT_EQ(s.X[0], 47.5f);
    EXPECT_FLOAT_EQ(s.Y[0], 0.0f);
    EXPECT_FLOAT_EQ(s.X[1], 97.5f);
    EXPECT_FLOAT_EQ(s.Y[1], 20.0f);
    // Vertex 2 at depth 500: x 95 -> screen 95 (recorded 100).
    EXPECT_FLOAT_EQ(s.X[2], 95.0f);
    // A negative fraction places as 0: the whole translation.
    s.place(-3.0);
    EXPECT_FLOAT_EQ(s.X[0], 45.0f);
    EXPECT_EQ(s.fit.near_clamped, 0u);
}

TEST(FgPlace, RotationFollowsTheInterpolatedCamera)
{
    Scene s; // the fit rotated by 0.2 about y; at f = 0.5 the target is rotated back by 0.1
    const double half = 0.1;
    s.fit.views[0].rotation[0] = std::cos(half);
    s.fit.views[0].rotation[2] = std::sin(half);
    camera_tri(s, {0, 0, 1000}, {100, 0, 1000}, {0, 100, 1000}, 1000);
    s.place(0.5);
    // R_f R^T turns by -0.1 about y: (0, 0, 1000) goes to (-1000 sin 0.1, 0, 1000 cos 0.1).
    EXPECT_NEAR(s.X[0], -1000 * std::tan(0.1), 1e-3);
    EXPECT_NEAR(s.Y[0], 0.0, 1e-4);
    float M[9], T[3];
    ASSERT_EQ(fg_view_affine(&s.fit, 0, 0.5, M, T), 1);
    EXPECT_NEAR(M[0], std::cos(0.1), 1e-6);
    EXPECT_NEAR(M[2], -std::sin(0.1), 1e-6);
    EXPECT_NEAR(M[4], 1.0, 1e-6);
}

TEST(FgPlace, ShallowVerticesStayAndNearVerticesAreClamped)
{
    Scene s;
    s.fit.views[0].translation[2] = 90; // at f = 0, depth 100 becomes 10
    const float sx[3] = {50, 7, 8}, sy[3] = {0, 7, 8};
    const V3 p[3] = {{50, 0, 100}, {5, 5, 0.5f}, {50, 0, 100}};
    const uint8_t kinds[3] = {PLACE_CAMERA, PLACE_CAMERA, PLACE_UNCHANGED};
    s.tri(sx, sy, p, kinds, 100);
    s.place(0.0);
    // Placed at depth 25 (the near limit, max(0.25 x 100, 16)): screen x = 50 x 100 / 25 = 200.
    EXPECT_FLOAT_EQ(s.X[0], 200.0f);
    EXPECT_EQ(s.fit.near_clamped, 1u);
    // Depth 0.5: no delta of its own, alone at its position.
    EXPECT_FLOAT_EQ(s.X[1], 7.0f);
    EXPECT_FLOAT_EQ(s.Y[1], 7.0f);
    EXPECT_FLOAT_EQ(s.X[2], 8.0f);
}

// Object vertices move from ref_pos to pos: their deltas can be set one by one.
void object_vertex(Scene &s, size_t i, V3 ref)
{
    s.v[i].kind = PLACE_OBJECT;
    s.v[i].ref_pos[0] = ref.x, s.v[i].ref_pos[1] = ref.y, s.v[i].ref_pos[2] = ref.z;
}

TEST(FgPlace, NeighboursOnAnEdgeTakeTheEdgeDelta)
{
    for (float off : {0.0f, 0.8f}) {
        Scene s;
        // Edge 0 -> 1 from (0, 0) to (32, 0); at f = 0.5 vertex 0 moves by (-5, 0), vertex 1 by (0, 10).
        const float sx[3] = {0, 32, 0}, sy[3] = {0, 0, 100};
        const V3 p[3] = {{0, 0, 100}, {32, 0, 100}, {0, 100, 100}};
        const uint8_t kinds[3] = {PLACE_OBJECT, PLACE_OBJECT, PLACE_UNCHANGED};
        s.tri(sx, sy, p, kinds, 100);
        object_vertex(s, 0, {-10, 0, 100});
        object_vertex(s, 1, {32, 20, 100});
        // A second triangle whose neighbour vertex lies on the middle of that edge (or 0.8 off it).
        const float sx2[3] = {16, 200, 220}, sy2[3] = {off, 200, 200};
        const V3 p2[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        const uint8_t kinds2[3] = {PLACE_NEIGHBOUR, PLACE_UNCHANGED, PLACE_UNCHANGED};
        s.tri(sx2, sy2, p2, kinds2);
        s.place(0.5);
        EXPECT_FLOAT_EQ(s.X[0], -5.0f);
        EXPECT_FLOAT_EQ(s.Y[1], 10.0f);
        if (off == 0.0f) {
            EXPECT_FLOAT_EQ(s.X[3], 16.0f - 2.5f);
            EXPECT_FLOAT_EQ(s.Y[3], 5.0f);
        } else { // beyond the 0.75 start distance, and no placed vertex in its own triangle
            EXPECT_FLOAT_EQ(s.X[3], 16.0f);
            EXPECT_FLOAT_EQ(s.Y[3], off);
        }
    }
}

TEST(FgPlace, NeighboursTakeTheMeanOfTheirPrimitiveAndCornersWeld)
{
    Scene s;
    // Triangle A: two placed vertices with deltas (-5, 0) and (+5, 10), and a neighbour far from
    // their edge: it takes their mean (0, 5); their spread is 25 + 25 = 50 > 1.
    const float sx[3] = {0, 100, 50}, sy[3] = {0, 0, 200};
    const V3 p[3] = {{0, 0, 100}, {100, 0, 100}, {0, 0, 0}};
    const uint8_t kinds[3] = {PLACE_OBJECT, PLACE_OBJECT, PLACE_NEIGHBOUR};
    s.tri(sx, sy, p, kinds);
    object_vertex(s, 0, {-10, 0, 100});
    object_vertex(s, 1, {110, 20, 100});
    // Triangle B shares A's corner (0, 0) as a neighbour with nothing placed: welding gives both
    // the mean of (-5, 0) and (0, 0).
    const float sx2[3] = {0, -100, -100}, sy2[3] = {0, 0, -100};
    const V3 p2[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const uint8_t kinds2[3] = {PLACE_NEIGHBOUR, PLACE_UNCHANGED, PLACE_UNCHANGED};
    s.tri(sx2, sy2, p2, kinds2);
    s.place(0.5);
    EXPECT_FLOAT_EQ(s.X[2], 50.0f);
    EXPECT_FLOAT_EQ(s.Y[2], 205.0f);
    EXPECT_EQ(s.fit.neighbour_spread, 1u);
    EXPECT_FLOAT_EQ(s.X[0], -2.5f);
    EXPECT_FLOAT_EQ(s.X[3], -2.5f);
    EXPECT_FLOAT_EQ(s.X[4], -100.0f); // unchanged vertices never move
}

TEST(FgPlace, SmallViewsStayStillWhenFrozen)
{
    Scene s;
    s.fit.view_count = 2;
    s.fit.views[1] = s.fit.views[0];
    s.set_rect(0, 0, 0, 320, 240);
    s.set_rect(1, 0, 0, 100, 40); // 4000 < 0.15 x 76800
    s.fit.views[0].translation[0] = s.fit.views[1].translation[0] = 10;
    camera_tri(s, {100, 0, 1000}, {200, 0, 1000}, {100, 100, 1000});
    camera_tri(s, {100, 0, 1000}, {200, 0, 1000}, {100, 100, 1000});
    for (int k = 0; k < 3; ++k) s.v[3 + size_t(k)].view = 1;
    s.fit.freeze_small_views = 1;
    s.place(0.0);
    EXPECT_FLOAT_EQ(s.X[0], 9.0f);
    EXPECT_FLOAT_EQ(s.X[3], 10.0f);
    s.fit.freeze_small_views = 0;
    s.place(0.0);
    EXPECT_FLOAT_EQ(s.X[3], 9.0f);
}

TEST(FgPlace, EdgeGapsMeasureInwardMotionAtTheViewEdges)
{
    Scene s;
    s.set_rect(0, 0, 0, 300, 200);
    s.fit.views[0].translation[0] = -100; // at f = 0 everything moves right by 100 x h / z
    camera_tri(s, {0, 100, 1000}, {3000, 100, 1000}, {0, 2000, 1000});
    EdgeGaps g;
    s.place(0.0, &g);
    EXPECT_FLOAT_EQ(g.gap[0][0], 10.0f); // the vertex at x = 0 moved 10 inward
    EXPECT_FLOAT_EQ(g.gap[0][2], 0.0f);  // the vertex at x = 300 moved outward: max(0, -10)
    EXPECT_FLOAT_EQ(g.gap[0][3], 0.0f);
}

// HUD primitives: three sourceless vertices matched by key and view.
FrameGenPrimitive hud(uint32_t key, float x, float y, float w, float h)
{
    FrameGenPrimitive p{};
    p.key = key;
    p.view = 1;
    p.sx[0] = x, p.sy[0] = y, p.sx[1] = x + w, p.sy[1] = y, p.sx[2] = x, p.sy[2] = y + h;
    return p;
}

void shift(FrameGenPrimitive &p, float dx, float dy)
{
    for (int k = 0; k < 3; ++k) p.sx[k] += dx, p.sy[k] += dy;
}

TEST(FgPlace, HudPrimitivesSlideTowardsTheirMatches)
{
    std::vector<FrameGenPrimitive> a = {hud(1, 10, 10, 40, 40), hud(2, 100, 10, 40, 40), hud(3, 200, 10, 8, 8)};
    std::vector<FrameGenPrimitive> b = a;
    shift(b[0], 10, -4);
    shift(b[1], 25, 0); // beyond the limit: stays, but moves the cursor on
    shift(b[2], 4, 4);
    FrameGenPrimitiveList la{a.data(), 3, 3}, lb{b.data(), 3, 3};
    std::vector<float> X(9), Y(9);
    auto reset = [&] {
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) X[3 * i + k] = a[size_t(i)].sx[k], Y[3 * i + k] = a[size_t(i)].sy[k];
    };
    for (double u : {0.0, 1.0}) {
        reset();
        fg_hud_lerp(&la, &lb, u, X.data(), Y.data(), 24.0f);
        EXPECT_FLOAT_EQ(X[0], 10.0f) << u;
    }
    reset();
    fg_hud_lerp(&la, &lb, 0.25, X.data(), Y.data(), 24.0f);
    EXPECT_FLOAT_EQ(X[0], 12.5f);
    EXPECT_FLOAT_EQ(Y[0], 9.0f);
    EXPECT_FLOAT_EQ(X[3], 100.0f);
    EXPECT_FLOAT_EQ(X[6], 201.0f);

    // A ninth sourceless primitive of B is not compared.
    std::vector<FrameGenPrimitive> b2;
    for (uint32_t i = 0; i < 8; ++i) b2.push_back(hud(100 + i, 0, 0, 1, 1));
    b2.push_back(b[0]);
    FrameGenPrimitiveList lb2{b2.data(), 9, 9};
    reset();
    fg_hud_lerp(&la, &lb2, 0.5, X.data(), Y.data(), 24.0f);
    EXPECT_FLOAT_EQ(X[0], 10.0f);
    // Primitives of B with sources are passed over without counting.
    for (auto &p : b2) p.source[0] = p.key >= 100 ? 9 : 0;
    reset();
    fg_hud_lerp(&la, &lb2, 0.5, X.data(), Y.data(), 24.0f);
    EXPECT_FLOAT_EQ(X[0], 15.0f);
}

TEST(FgPlace, HudMatchFlagsSmallMovingPrimitives)
{
    std::vector<FrameGenPrimitive> a = {hud(1, 10, 10, 40, 40), hud(2, 100, 10, 49, 10), hud(3, 200, 10, 8, 8)};
    std::vector<FrameGenPrimitive> b = a;
    shift(b[0], 4, 0);
    shift(b[1], 4, 0);
    FrameGenPrimitiveList la{a.data(), 3, 3}, lb{b.data(), 3, 3};
    uint8_t flags[3] = {9, 9, 9};
    fg_hud_match(&la, &lb, 24.0f, flags);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0); // 49 wide
    EXPECT_EQ(flags[2], 0); // did not move
    flags[0] = 7;
    fg_hud_match(&la, nullptr, 24.0f, flags);
    EXPECT_EQ(flags[0], 0);
}

TEST(FgPlace, ViewAffineNeedsAView)
{
    CameraFitResult fit{};
    fit.view_count = 1;
    fit.views[0].rotation[0] = std::cos(0.2);
    fit.views[0].rotation[1] = std::sin(0.2);
    fit.views[0].translation[0] = 7;
    fit.views[0].translation[2] = -3;
    float M[9], T[3];
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5, M, T), 0);
    EXPECT_EQ(fg_view_affine(&fit, -1, 0.5, M, T), 0);
    EXPECT_EQ(fg_view_affine(&fit, 1, 0.5, M, T), 0);
    ASSERT_EQ(fg_view_affine(&fit, 0, 1.0, M, T), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], i % 4 == 0 ? 1.0 : 0.0, 1e-6) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(T[i], 0.0, 1e-5) << i;
    // At f = 0 the map is the inverse motion: R^T (p - t).
    ASSERT_EQ(fg_view_affine(&fit, 0, 0.0, M, T), 1);
    EXPECT_NEAR(T[0], -7.0, 1e-5);
    EXPECT_NEAR(M[5], std::sin(0.4), 1e-6); // R^T about x by 0.4: row 1 = (0, cos, sin)
}

} // namespace
