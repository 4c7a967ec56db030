// Recorded primitives and the camera fit, on frames built from known camera motions.

#include "framegen/fg_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Positions stay in double until Frame::tri narrows them to float, so a test's motion is exact
// apart from that last rounding.
struct Vec {
    double x, y, z;
};

// A rigid motion: rotation by `angle` about the y axis, then a translation.
struct Motion {
    // In radians. The defaults make Motion{} the identity.
    double angle = 0;
    Vec t{0, 0, 0};
    Vec operator()(const Vec &p) const
    {
        const double c = std::cos(angle), s = std::sin(angle);
        // The translation is added after the turn and so is not rotated itself, the same q = R p +
        // t that the fits report. A positive angle carries +z towards +x: (0, 0, 1) goes to (sin,
        // 0, cos).
        return {c * p.x + s * p.z + t.x, p.y + t.y, -s * p.x + c * p.z + t.z};
    }
};

// A frame of triangles whose vertices carry source identities and camera-space positions.
struct Frame {
    std::vector<FrameGenPrimitive> prims;
    // The list borrows the vector's storage, with count and capacity both set to its size. Take it
    // after the last tri(), since a push_back may move the primitives.
    FrameGenPrimitiveList list() { return FrameGenPrimitiveList{prims.data(), uint32_t(prims.size()), uint32_t(prims.size())}; }
    void tri(uint32_t view, const uint32_t src[3], const Vec pos[3], float proj = 256.0f)
    {
        FrameGenPrimitive p{};
        p.view = view;
        p.key = 7;
        // Edges are inclusive, for a 320 x 240 view; the right edge comes back as rect[2] in the
        // fitted view.
        p.view_rect[0] = 0, p.view_rect[1] = 0, p.view_rect[2] = 319, p.view_rect[3] = 239;
        for (int k = 0; k < 3; ++k) {
            p.source[k] = src[k];
            p.pos[k][0] = float(pos[k].x), p.pos[k][1] = float(pos[k].y), p.pos[k][2] = float(pos[k].z);
            p.proj[k] = proj;
            // Perspective projection about screen origin 0: x = 100 at depth 1000 with proj 256
            // lands at 25.6. Vertices at or behind the camera get 0 instead of a division by zero,
            // which the sourceless corners at (0, 0, 0) rely on.
            p.sx[k] = pos[k].z > 0 ? float(pos[k].x * proj / pos[k].z) : 0.0f;
            p.sy[k] = pos[k].z > 0 ? float(pos[k].y * proj / pos[k].z) : 0.0f;
        }
        // Read before the push, so it equals the primitive's own index.
        p.cmd_index = uint32_t(prims.size());
        prims.push_back(p);
    }
};

// Model vertex k of a scene: spread over a box in front of the camera (depth 800..1200).
Vec scene_point(uint32_t k)
{
    // Seeded by k alone, so one source id gives the same point in any frame. The arithmetic wraps
    // modulo 2^32, which is well defined for unsigned values.
    uint32_t s = k * 2654435761u + 12345u;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits over 2^24 give a value in [0, 1), exact in double.
        return double(s >> 8) / double(1u << 24);
    };
    // Declarators are evaluated left to right, so the three draws reach x, y and z in a fixed
    // order.
    const double x = next() * 600 - 300, y = next() * 400 - 200, z = next() * 400 + 800;
    return {x, y, z};
}

// Reference and target frames of `tris` triangles over sources first.., moved by `m`.
void scene(Frame &ref, Frame &tgt, uint32_t view, uint32_t first, int tris, const Motion &m)
{
    // Uses ids first to first + 3 * tris - 1. Start at 1 or above, because id 0 marks a vertex
    // without a source, and keep the ranges of several calls apart: 24 triangles from 1 take 1 to
    // 72, so another view can start at 100.
    for (int i = 0; i < tris; ++i) {
        uint32_t src[3];
        Vec a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            src[k] = first + uint32_t(3 * i + k);
            a[k] = scene_point(src[k]);
            b[k] = m(a[k]);
        }
        ref.tri(view, src, a);
        tgt.tri(view, src, b);
    }
}

// Runs the fit with default parameters that a test may change between runs. Placements are indexed
// by target primitive: corner k of primitive i is v[3 * i + k].
struct Fit {
    CameraFitParams params;
    CameraFitResult res;
    std::vector<VertexPlacement> v;
    Fit() { fg_cam_defaults(&params); }
    int run(Frame &a, Frame &b)
    {
        // Clears what an earlier run left. The extra element keeps data() on real storage when the
        // target has no primitives.
        v.assign(b.prims.size() * 3 + 1, VertexPlacement{});
        FrameGenPrimitiveList la = a.list(), lb = b.list();
        return fg_cam_fit(&la, &lb, &params, &res, v.data());
    }
};

TEST(FgCamera, HashIsFnv1aOverLittleEndianWords)
{
    const uint32_t zero = 0;
    uint32_t h = 2166136261u;
    // The exclusive or with a zero byte changes nothing, so each of the four steps is just the
    // multiplication.
    for (int i = 0; i < 4; ++i) h = (h ^ 0u) * 16777619u;
    EXPECT_EQ(fg_hash(2166136261u, &zero, 1), h);
    EXPECT_EQ(fg_hash(2166136261u, &zero, 1), 0x4B95F515u); // FNV-1a of four zero bytes
    // With no words the seed comes back unchanged and the pointer may be null.
    EXPECT_EQ(fg_hash(99u, nullptr, 0), 99u);
    // The low byte 0x61 goes in first; feeding the high byte first would hash "dcba" and give
    // another value.
    const uint32_t word = 0x64636261; // "abcd"
    EXPECT_EQ(fg_hash(2166136261u, &word, 1), 0xCE3479BDu);
}

TEST(FgCamera, PrimitiveListGrowsFrom1024ByDoubling)
{
    FrameGenPrimitiveList l{};
    FrameGenPrimitive p{};
    for (uint32_t i = 0; i < 1024; ++i) {
        p.cmd_index = i;
        ASSERT_EQ(fg_prims_add(&l, &p), 1);
    }
    EXPECT_EQ(l.capacity, 1024u);
    // The 1025th item no longer fits and forces the growth; item 1000 is then checked to show that
    // the old contents came along.
    ASSERT_EQ(fg_prims_add(&l, &p), 1);
    EXPECT_EQ(l.capacity, 2048u);
    EXPECT_EQ(l.count, 1025u);
    EXPECT_EQ(l.items[1000].cmd_index, 1000u);
    // A reset empties the list but keeps its allocation for the next frame; only the free below
    // gives it up.
    fg_prims_reset(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.capacity, 2048u);
    fg_prims_free(&l);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(l.capacity, 0u);
}

TEST(FgCamera, GatherKeepsOneSampleOfEachSourceAndPosition)
{
    Frame f;
    // Ids 3 and 5 occur in both primitives at the same positions but in opposite corners. The six
    // corners thus reduce to three samples in id order, and the corner with source 0 drops out.
    const uint32_t s1[3] = {5, 3, 0}, s2[3] = {3, 5, 9};
    const Vec a[3] = {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}};
    const Vec b[3] = {{4, 5, 6}, {1, 2, 3}, {7, 7, 7}};
    f.tri(1, s1, a);
    f.tri(1, s2, b);
    f.tri(2, s2, b); // another view
    FrameGenPrimitiveList l = f.list();
    std::vector<SourceSample> out(3 * 3 + 1);
    ASSERT_EQ(fg::gather(&l, 1, out.data()), 3u);
    EXPECT_EQ(out[0].id, 3u);
    EXPECT_EQ(out[1].id, 5u);
    EXPECT_EQ(out[2].id, 9u);
    // A NaN coordinate must order after a number whichever side it is on; a comparison that
    // contradicts itself would break sorting.
    const SourceSample nan{3, NAN, 0, 0, 0}, one{3, 1, 0, 0, 0};
    EXPECT_EQ(fg::src_cmp(&nan, &one), 1);
    EXPECT_EQ(fg::src_cmp(&one, &nan), -1);
}

TEST(FgCamera, FitRigidRecoversAKnownMotion)
{
    Motion m;
    m.angle = 0.2;
    m.t = {15, -7, 30};
    float P[6][3], Q[6][3];
    for (uint32_t i = 0; i < 6; ++i) {
        const Vec p = scene_point(i), q = m(p);
        P[i][0] = float(p.x), P[i][1] = float(p.y), P[i][2] = float(p.z);
        Q[i][0] = float(q.x), Q[i][1] = float(q.y), Q[i][2] = float(q.z);
    }
    const uint32_t idx[6] = {0, 1, 2, 3, 4, 5};
    RigidFit fit;
    ASSERT_EQ(fg::fit_rigid(P, Q, idx, 6, &fit), 1);
    // About y by 0.2: q = (cos 0.1, 0, sin 0.1, 0).
    EXPECT_NEAR(fit.rotation[0], std::cos(0.1), 1e-5);
    EXPECT_NEAR(fit.rotation[1], 0.0, 1e-5);
    EXPECT_NEAR(fit.rotation[2], std::sin(0.1), 1e-5);
    EXPECT_NEAR(fit.rotation[3], 0.0, 1e-5);
    // Looser than the rotation check because a rotation error is multiplied by the distance: 2e-5
    // radians at depth 1000 already shifts a point by 0.02.
    EXPECT_NEAR(fit.translation[0], 15, 0.05);
    EXPECT_NEAR(fit.translation[1], -7, 0.05);
    EXPECT_NEAR(fit.translation[2], 30, 0.05);
    // The opposite turn comes out with w >= 0 as well.
    m.angle = -0.2;
    for (uint32_t i = 0; i < 6; ++i) {
        const Vec q = m(scene_point(i));
        Q[i][0] = float(q.x), Q[i][1] = float(q.y), Q[i][2] = float(q.z);
    }
    ASSERT_EQ(fg::fit_rigid(P, Q, idx, 6, &fit), 1);
    // A quaternion and its negative describe the same turn, so the sign of w has to be fixed
    // before the sign of the y part means anything. Here w is cos 0.1 = 0.995.
    EXPECT_GT(fit.rotation[0], 0.99);
    EXPECT_NEAR(fit.rotation[2], -std::sin(0.1), 1e-5);
}

TEST(FgCamera, FitsTheCameraOfAMovedScene)
{
    Frame ref, tgt;
    Motion m;
    m.angle = 0.1;
    m.t = {12, -4, 25};
    scene(ref, tgt, 1, 1, 20, m);
    Fit fit;
    ASSERT_EQ(fit.run(ref, tgt), 1);
    EXPECT_EQ(fit.res.ok, 1);
    EXPECT_EQ(fit.res.reason, nullptr);
    EXPECT_EQ(fit.res.view_count, 1u);
    EXPECT_EQ(fit.res.primitive_count, 20u);
    const CameraFitView &v = fit.res.views[0];
    EXPECT_EQ(v.view, 1u);
    EXPECT_EQ(v.sources, 60u);
    EXPECT_EQ(v.pairs, 60u);
    EXPECT_EQ(v.inliers, 60u);
    EXPECT_EQ(v.ok, 1);
    EXPECT_NEAR(v.rotation[0], std::cos(0.05), 1e-5);
    EXPECT_NEAR(v.rotation[2], std::sin(0.05), 1e-5);
    EXPECT_NEAR(v.translation[0], 12, 0.05);
    EXPECT_NEAR(v.translation[2], 25, 0.05);
    EXPECT_FLOAT_EQ(v.rect[2], 319.0f);
    EXPECT_EQ(fit.res.camera_vertices, 60u);
    EXPECT_EQ(fit.res.unchanged_vertices, 0u);
    for (size_t i = 0; i < 60; ++i) {
        EXPECT_EQ(fit.v[i].kind, PLACE_CAMERA);
        // This is the index into res.views, not the view id, which is 1 here.
        EXPECT_EQ(fit.v[i].view, 0);
        EXPECT_EQ(fit.v[i].matched, 1);
    }
}

TEST(FgCamera, ViewsAndProjectionsAreCountedFirst)
{
    Frame ref, tgt;
    Fit fit;
    // Both frames are still empty.
    EXPECT_EQ(fit.run(ref, tgt), 0);
    EXPECT_STREQ(fit.res.reason, "no projections");
    // Each view gets one triangle with ids of its own (100 to 102, 200 to 202 and so on) and no
    // motion, so its sources would pair readily if the fit got that far.
    for (uint32_t v = 1; v <= 5; ++v) scene(ref, tgt, v, 100 * v, 1, Motion{});
    EXPECT_EQ(fit.run(ref, tgt), 0);
    EXPECT_STREQ(fit.res.reason, "too many views");
    EXPECT_EQ(fit.res.views[0].pairs, 0u); // no pairing happened
    // Primitives without sources do not make views.
    Frame r2, t2;
    const uint32_t none[3] = {0, 0, 0};
    const Vec p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    t2.tri(1, none, p);
    EXPECT_EQ(fit.run(r2, t2), 0);
    EXPECT_STREQ(fit.res.reason, "no projections");
}

TEST(FgCamera, PairThresholdAndTheSizeOfAFailingView)
{
    Motion m;
    m.t = {5, 0, 0};
    {
        Frame ref, tgt; // 8 triangles: exactly 24 pairs proceed
        scene(ref, tgt, 1, 1, 8, m);
        Fit fit;
        EXPECT_EQ(fit.run(ref, tgt), 1);
        EXPECT_EQ(fit.res.views[0].pairs, 24u);
        EXPECT_EQ(fit.res.views[0].ok, 1);
    }
    // One sample source per primitive, ids 1..23 with the 24th repeating id 1 at the same place:
    // 23 distinct samples give 23 pairs.
    auto single_sources = [&](int prims, Frame &ref, Frame &tgt) {
        // i = 23 wraps back to id 1, so the 24th primitive raises the primitive count but adds no
        // new sample.
        for (int i = 0; i < prims; ++i) {
            const uint32_t id = uint32_t(i % 23) + 1;
            const uint32_t src[3] = {id, 0, 0};
            const Vec a = scene_point(id);
            const Vec pa[3] = {a, {0, 0, 0}, {0, 0, 0}}, pb[3] = {m(a), {0, 0, 0}, {0, 0, 0}};
            ref.tri(1, src, pa);
            tgt.tri(1, src, pb);
        }
    };
    {
        Frame ref, tgt; // 23 primitives with sources: the view fails alone
        single_sources(23, ref, tgt);
        Fit fit;
        // The fit succeeds although its only view failed and no vertex follows a camera. The size
        // that matters is the number of primitives with sources: the pair count is 23 here and in
        // the next block alike.
        EXPECT_EQ(fit.run(ref, tgt), 1);
        EXPECT_EQ(fit.res.views[0].pairs, 23u);
        EXPECT_STREQ(fit.res.views[0].reason, "few pairs");
        EXPECT_EQ(fit.res.reason, nullptr);
        EXPECT_EQ(fit.res.camera_vertices, 0u);
    }
    {
        Frame ref, tgt; // 24 primitives with sources: the whole fit fails with the view's reason
        single_sources(24, ref, tgt);
        Fit fit;
        EXPECT_EQ(fit.run(ref, tgt), 0);
        EXPECT_EQ(fit.res.views[0].pairs, 23u);
        EXPECT_STREQ(fit.res.reason, "few pairs");
        EXPECT_EQ(fit.res.ok, 0);
    }
}

TEST(FgCamera, AmbiguousCandidatesStayUnpaired)
{
    Motion m;
    m.t = {3, 0, 0};
    for (double second : {1.0, 2.0}) {
        Frame ref, tgt;
        // Ids 1 to 30 give 30 pairs in either round, so a 31st can only come from source 500.
        scene(ref, tgt, 1, 1, 10, m);
        // Source 500 in the target at q; in the reference twice, at distances 1.0 and `second`.
        const Vec q{0, 0, 1000};
        const uint32_t s[3] = {500, 0, 0};
        const Vec pt[3] = {q, {0, 0, 0}, {0, 0, 0}};
        const Vec pr1[3] = {{q.x + 1.0, q.y, q.z}, {0, 0, 0}, {0, 0, 0}};
        const Vec pr2[3] = {{q.x, q.y + second, q.z}, {0, 0, 0}, {0, 0, 0}};
        tgt.tri(1, s, pt);
        ref.tri(1, s, pr1);
        ref.tri(1, s, pr2);
        Fit fit;
        fit.run(ref, tgt);
        // At equal distances the sample is dropped; at 1.0 against 2.0 it pairs with the nearer.
        EXPECT_EQ(fit.res.views[0].pairs, second == 1.0 ? 30u : 31u) << second;
    }
}

TEST(FgCamera, TurnAndMoveLimits)
{
    {
        Frame ref, tgt;
        Motion m;
        m.angle = 0.36;
        scene(ref, tgt, 1, 1, 24, m);
        Fit fit;
        EXPECT_EQ(fit.run(ref, tgt), 0);
        EXPECT_STREQ(fit.res.reason, "camera turned too far");
        // All 72 sources agree with the fitted motion, so it is the turn of 0.36 radians that
        // rejects the view, not a poor fit. With 24 primitives the view takes the whole fit down
        // with it.
        EXPECT_EQ(fit.res.views[0].inliers, 72u);
        for (size_t i = 0; i < 72; ++i) EXPECT_EQ(fit.v[i].kind, PLACE_UNCHANGED);
    }
    // Every source at depth 1000: the median depth is 1000 and the move limit 500.
    for (double shift : {499.0, 501.0}) {
        Frame ref, tgt;
        for (uint32_t i = 0; i < 24; ++i) {
            uint32_t src[3];
            Vec a[3], b[3];
            for (int k = 0; k < 3; ++k) {
                src[k] = 3 * i + uint32_t(k) + 1;
                a[k] = scene_point(src[k]);
                // The shift runs along x only, so the depth is 1000 in both frames.
                a[k].z = 1000;
                b[k] = {a[k].x + shift, a[k].y, a[k].z};
            }
            ref.tri(1, src, a);
            tgt.tri(1, src, b);
        }
        Fit fit;
        fit.run(ref, tgt);
        if (shift < 500) {
            EXPECT_EQ(fit.res.ok, 1);
        } else {
            EXPECT_EQ(fit.res.ok, 0);
            EXPECT_STREQ(fit.res.reason, "camera moved too far");
        }
    }
}

TEST(FgCamera, ObjectsNeighboursAndUnmatchedVertices)
{
    Frame ref, tgt;
    Motion m;
    m.t = {5, 0, 0};
    scene(ref, tgt, 1, 1, 10, m); // 30 camera vertices
    // Primitive 10: each vertex moved 40 units more than the camera explains (40 < 1000 x 0.25 + 1).
    // Primitive 11: moved 400 (beyond the object tolerance): stays camera.
    for (int p = 0; p < 2; ++p) {
        // The tolerance grows with depth: by the same formula it is 201 at depth 800 and 301 at
        // 1200. So 40 lies inside it and 400 outside it for any scene point.
        const double extra = p == 0 ? 40 : 400;
        uint32_t src[3];
        Vec a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            src[k] = 1000 + uint32_t(3 * p + k);
            a[k] = scene_point(src[k]);
            b[k] = m(a[k]);
            b[k].y += extra;
        }
        ref.tri(1, src, a);
        tgt.tri(1, src, b);
    }
    // Primitive 12 (target only): an object vertex, an unmatched source, and a camera vertex.
    {
        const uint32_t src[3] = {1000, 7777, 1};
        // Copies the exact target position of source 1000, so this corner repeats a sample
        // primitive 10 already gave instead of adding one. The values are read into b before tri()
        // can move the vector.
        const Vec b[3] = {{tgt.prims[10].pos[0][0], tgt.prims[10].pos[0][1], tgt.prims[10].pos[0][2]},
                          {10, 10, 900},
                          {tgt.prims[0].pos[0][0], tgt.prims[0].pos[0][1], tgt.prims[0].pos[0][2]}};
        tgt.tri(1, src, b);
    }
    // Primitive 13 (target only): two camera vertices and a vertex without a source.
    {
        // Sources 2 and 3 are corners 1 and 2 of primitive 0, hence the positions taken from
        // there.
        const uint32_t src[3] = {2, 3, 0};
        const Vec b[3] = {{tgt.prims[0].pos[1][0], tgt.prims[0].pos[1][1], tgt.prims[0].pos[1][2]},
                          {tgt.prims[0].pos[2][0], tgt.prims[0].pos[2][1], tgt.prims[0].pos[2][2]},
                          {0, 0, 0}};
        tgt.tri(1, src, b);
    }
    Fit fit;
    ASSERT_EQ(fit.run(ref, tgt), 1);
    // 30 from the scene and 6 from primitives 10 and 11. The repeated corners add none, and source
    // 7777 has nothing to pair with in the reference.
    EXPECT_EQ(fit.res.views[0].pairs, 36u);
    EXPECT_EQ(fit.res.views[0].inliers, 30u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(fit.v[30 + k].kind, PLACE_OBJECT) << k;
        // An object vertex carries its recorded reference position, from which placement moves it
        // to the target.
        EXPECT_FLOAT_EQ(fit.v[30 + k].ref_pos[1], ref.prims[10].pos[k][1]);
        EXPECT_EQ(fit.v[33 + k].kind, PLACE_CAMERA) << k;
        EXPECT_EQ(fit.v[33 + k].matched, 1);
    }
    EXPECT_EQ(fit.v[36].kind, PLACE_OBJECT);
    EXPECT_EQ(fit.v[37].kind, PLACE_NEIGHBOUR); // unmatched camera vertex beside an object
    EXPECT_EQ(fit.v[37].matched, 0);
    EXPECT_EQ(fit.v[38].kind, PLACE_CAMERA);
    EXPECT_EQ(fit.v[41].kind, PLACE_NEIGHBOUR); // sourceless: takes vertex 1's view
    EXPECT_EQ(fit.v[41].view, 0);
    EXPECT_EQ(fit.res.object_vertices, 4u);
    EXPECT_EQ(fit.res.neighbour_vertices, 2u);
    // The scene, primitive 11, corner 2 of primitive 12 and two corners of primitive 13. With 4
    // object and 2 neighbour vertices that makes all 42 corners.
    EXPECT_EQ(fit.res.camera_vertices, 30u + 3u + 1u + 2u);
}

TEST(FgCamera, PartialFitKeepsTheViewsThatFitted)
{
    Frame ref, tgt;
    Motion good, bad;
    good.t = {5, 0, 0};
    bad.angle = 0.5;
    scene(ref, tgt, 1, 1, 24, good); // views of 24 primitives: a failure fails the fit
    scene(ref, tgt, 2, 100, 24, bad);
    Fit fit;
    EXPECT_EQ(fit.run(ref, tgt), 0);
    EXPECT_STREQ(fit.res.reason, "camera turned too far");
    // Without allow_partial the failure of view 2 also withdraws the camera placement from view 1,
    // which fitted.
    for (size_t i = 0; i < 144; ++i) EXPECT_EQ(fit.v[i].kind, PLACE_UNCHANGED);
    EXPECT_EQ(fit.v[0].view, 0); // view indices stay

    fit.params.allow_partial = 1;
    fit.params.freeze_small_views = 1;
    ASSERT_EQ(fit.run(ref, tgt), 1);
    EXPECT_EQ(fit.res.ok, 1);
    // The flag is carried into the result, where fg_cam_place reads it.
    EXPECT_EQ(fit.res.freeze_small_views, 1);
    // The reason of the failed view stays set although ok is 1, so a reason alone does not mean
    // that the fit failed.
    EXPECT_STREQ(fit.res.reason, "camera turned too far");
    for (size_t i = 0; i < 72; ++i) EXPECT_EQ(fit.v[i].kind, PLACE_CAMERA);
    for (size_t i = 72; i < 144; ++i) {
        EXPECT_EQ(fit.v[i].kind, PLACE_UNCHANGED);
        // In a partial fit the vertices of a failed view lose their view index, unlike after the
        // full failure above.
        EXPECT_EQ(fit.v[i].view, -1);
    }
}

} // namespace
