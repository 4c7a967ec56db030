// Motion sets over guest RAM of a booted test machine: tracking, pairing, plausibility limits and
// the blended values written back, on values worked out by hand.

#include "framegen/motion.h"

#include "mods/mod_api.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kBase = 0x80010000;

// A rotation about z by `deg` degrees in 4.12, rounded.
PSXMotionMatrix about_z(double deg, int32_t tx = 0, int32_t ty = 0, int32_t tz = 0)
{
    const double c = std::cos(deg * kPi / 180) * 4096, s = std::sin(deg * kPi / 180) * 4096;
    PSXMotionMatrix m{};
    const double e[9] = {c, -s, 0, s, c, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) m.m[i] = int16_t(std::lround(e[i]));
    m.t[0] = tx, m.t[1] = ty, m.t[2] = tz;
    return m;
}

class MotionSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        set = psx_motion_set_create(16);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { psx_motion_set_destroy(set); }
    // Tracks one location over two frames with the given values before each.
    uint32_t two_frames(uint32_t type, uint32_t f0, uint32_t f1, const std::function<void(int)> &write,
                        const MotionLimits *lim, MotionStats *st)
    {
        psx_motion_begin(set, f0);
        write(0);
        psx_motion_track(set, type, kBase, 1);
        psx_motion_prepare(set, lim, st);
        psx_motion_begin(set, f1);
        write(1);
        psx_motion_track(set, type, kBase, 1);
        return psx_motion_prepare(set, lim, st);
    }
    void vec32(int32_t x, int32_t y, int32_t z)
    {
        psx_mod_write_word(kBase, uint32_t(x));
        psx_mod_write_word(kBase + 4, uint32_t(y));
        psx_mod_write_word(kBase + 8, uint32_t(z));
    }
    CPUState cpu;
    MotionSet *set = nullptr;
};

TEST(MotionIdentity, IsFnv1aOverTwelveBytes)
{
    EXPECT_EQ(psx_motion_identity(0, 0, 0), 0xE23C62B5u);
    EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0, 1, 0));
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
}

TEST_F(MotionSetTest, RefusesWithoutAFrameOrRoomAndKeepsTheLastOfEachLocation)
{
    EXPECT_EQ(psx_motion_track(set, MOTION_WORD, kBase, 1), 0); // no frame begun
    EXPECT_EQ(psx_motion_track(nullptr, MOTION_WORD, kBase, 1), 0);
    psx_motion_begin(set, 1);
    EXPECT_EQ(psx_motion_track(set, 0, kBase, 1), 0);
    EXPECT_EQ(psx_motion_track(set, 8, kBase, 1), 0);
    psx_mod_write_word(kBase, 11);
    ASSERT_EQ(psx_motion_track(set, MOTION_WORD, kBase, 1), 1);
    psx_mod_write_word(kBase, 22);
    ASSERT_EQ(psx_motion_track(set, MOTION_WORD, kBase, 1), 1);
    MotionValue v;
    // Before preparing: the last tracked value, searched from the end.
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, &v), 0);
    EXPECT_EQ(v.values[0], 22);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_VECTOR32, kBase, 0.5, &v), -1);
    MotionStats st;
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &st), 0u);
    EXPECT_EQ(st.entries, 1u); // one entry per (address, type)
    EXPECT_EQ(st.unmatched, 1u);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, &v), 0);
    EXPECT_EQ(v.values[0], 22);
    // Preparing kept one entry of the two: fifteen more fill the 16 places.
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(psx_motion_track(set, MOTION_WORD, kBase + 4 + 4 * i, 1), 1);
    EXPECT_EQ(psx_motion_track(set, MOTION_WORD, kBase + 0x100, 1), 0);
    psx_motion_invalidate(set);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, &v), -1);
}

TEST_F(MotionSetTest, FramesPairOnlyOneToEightApartWithTheDistanceLimitScaled)
{
    const MotionLimits lim{10.0, 0.0};
    struct Case {
        uint32_t f0, f1;
        int32_t move;
        uint32_t pairs, rejected, unmatched;
    } cases[] = {
        {5, 5, 0, 0, 0, 1},   // same number
        {5, 14, 0, 0, 0, 1},  // nine apart
        {5, 13, 80, 1, 0, 0}, // eight apart: limit 80
        {5, 13, 81, 0, 1, 0},
        {5, 6, 10, 1, 0, 0},
        {5, 6, 11, 0, 1, 0},
    };
    for (const Case &c : cases) {
        MotionStats st{};
        const uint32_t n = two_frames(MOTION_VECTOR32, c.f0, c.f1, [&](int k) { vec32(k ? c.move : 0, 0, 0); },
                                      &lim, &st);
        EXPECT_EQ(n, c.pairs) << c.f0 << "->" << c.f1 << " by " << c.move;
        EXPECT_EQ(st.pairs, c.pairs);
        EXPECT_EQ(st.rejected, c.rejected);
        EXPECT_EQ(st.unmatched, c.unmatched);
        EXPECT_EQ(st.frame_delta, c.pairs + c.rejected ? c.f1 - c.f0 : 0u);
    }
    // A different key at the same location is a different thing: unmatched.
    psx_motion_begin(set, 1);
    psx_motion_track(set, MOTION_WORD, kBase, 1);
    psx_motion_begin(set, 2);
    psx_motion_track(set, MOTION_WORD, kBase, 2);
    MotionStats st;
    EXPECT_EQ(psx_motion_prepare(set, &lim, &st), 0u);
    EXPECT_EQ(st.unmatched, 1u);
}

TEST_F(MotionSetTest, RotationLimitsAndMirrorImages)
{
    struct Case {
        PSXMotionMatrix a, b;
        double max_angle;
        uint32_t pairs;
    } cases[] = {
        {about_z(0), about_z(100), 1.5, 0},
        {about_z(0), about_z(100), 0.0, 1}, // no limit: pi
        {about_z(0), about_z(80), 1.5, 1},
    };
    PSXMotionMatrix mirror = about_z(0);
    mirror.m[8] = -4096;
    for (const Case &c : cases) {
        MotionStats st;
        const MotionLimits lim{0.0, c.max_angle};
        const uint32_t n = two_frames(MOTION_ROTATION, 1, 2, [&](int k) { psx_motion_write_matrix(kBase, k ? &c.b : &c.a, 1); },
                                      &lim, &st);
        EXPECT_EQ(n, c.pairs) << c.max_angle;
    }
    for (double max_angle : {6.0, 2 * kPi}) {
        MotionStats st;
        const MotionLimits lim{0.0, max_angle};
        const PSXMotionMatrix id = about_z(0);
        const uint32_t n = two_frames(MOTION_MATRIX, 1, 2,
                                      [&](int k) { psx_motion_write_matrix(kBase, k ? &mirror : &id, 1); }, &lim, &st);
        EXPECT_EQ(n, max_angle < 2 * kPi ? 0u : 1u) << max_angle;
    }
}

TEST_F(MotionSetTest, ApplyWritesBlendedValuesByType)
{
    const PSXMotionMatrix m0 = about_z(0, 0, 0, 0), m1 = about_z(90, 100, -50, 7);
    psx_motion_begin(set, 1);
    psx_motion_write_matrix(kBase, &m0, 1);
    psx_motion_write_matrix(kBase + 0x40, &m0, 1);
    psx_mod_write_half(kBase + 0x80, 4000); // angles
    psx_mod_write_half(kBase + 0x82, 0);
    psx_mod_write_half(kBase + 0x84, 2000);
    psx_mod_write_word(kBase + 0x90, uint32_t(-10));
    for (auto [type, addr] : {std::pair{MOTION_MATRIX, kBase}, {MOTION_TRANSLATION, kBase + 0x40},
                              {MOTION_ANGLES, kBase + 0x80}, {MOTION_WORD, kBase + 0x90}})
        ASSERT_EQ(psx_motion_track(set, type, addr, 7), 1);
    psx_motion_prepare(set, nullptr, nullptr);

    psx_motion_begin(set, 2);
    psx_motion_write_matrix(kBase, &m1, 1);
    psx_motion_write_matrix(kBase + 0x40, &m1, 1);
    psx_mod_write_half(kBase + 0x80, 100);
    psx_mod_write_half(kBase + 0x82, 4000);
    psx_mod_write_half(kBase + 0x84, 2100);
    psx_mod_write_word(kBase + 0x90, 11);
    for (auto [type, addr] : {std::pair{MOTION_MATRIX, kBase}, {MOTION_TRANSLATION, kBase + 0x40},
                              {MOTION_ANGLES, kBase + 0x80}, {MOTION_WORD, kBase + 0x90}})
        ASSERT_EQ(psx_motion_track(set, type, addr, 7), 1);
    MotionStats st;
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &st), 4u);

    MotionValue v;
    ASSERT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase + 0x90, 0.5, &v), 1);
    EXPECT_EQ(v.values[0], 1); // -10 + 21 x 0.5 = 0.5, rounded away from zero

    psx_motion_apply(set, 0.5);
    PSXMotionMatrix got;
    psx_motion_read_matrix(kBase, &got);
    // Half-way between 0 and 90 degrees: 45 degrees, cos = sin = 2896.3.
    const int16_t expect[9] = {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got.m[i], expect[i]) << i;
    EXPECT_EQ(got.t[0], 50);
    EXPECT_EQ(got.t[1], -25);
    EXPECT_EQ(got.t[2], 4); // 3.5 rounds away from zero
    // The translation type writes only the translation: the rotation stays the current frame's.
    psx_motion_read_matrix(kBase + 0x40, &got);
    EXPECT_EQ(got.m[1], -4096);
    EXPECT_EQ(got.t[0], 50);
    // 4000 -> 100 is 196 units forward: 4098, written masked to 12 bits; 0 -> 4000 goes back 96.
    EXPECT_EQ(psx_mod_read_half(kBase + 0x80), 2);
    EXPECT_EQ(psx_mod_read_half(kBase + 0x82), 4096 - 48);
    EXPECT_EQ(psx_mod_read_half(kBase + 0x84), 2050);
    EXPECT_EQ(int32_t(psx_mod_read_word(kBase + 0x90)), 1);
    // An untracked location is not found; a tracked one without a pair gives its current value.
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase + 0x94, 0.5, &v), -1);
    EXPECT_EQ(psx_motion_blend_at(nullptr, MOTION_WORD, kBase + 0x90, 0.5, &v), -1);
}

TEST(MotionBlendMatrix, NonRotationsBlendElementWiseOnlyWithinOne)
{
    PSXMotionMatrix a{}, b{};
    for (int i = 0; i < 9; ++i) a.m[i] = 100, b.m[i] = 4100;
    a.t[0] = 0, b.t[0] = 10;
    PSXMotionMatrix out;
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, 0.25, 0.0, &out), 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.m[i], 1100);
    EXPECT_EQ(out.t[0], 3); // 2.5 rounds away from zero
    b.m[4] = 4197; // one element moved by more than 4096
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.25, 0.0, &out), 0);
    EXPECT_EQ(out.m[0], 4100);
    EXPECT_EQ(out.t[0], 10); // b's translation too
    // Rotations farther apart than the largest angle are not blended.
    const PSXMotionMatrix r0 = about_z(0), r1 = about_z(100);
    EXPECT_EQ(psx_motion_blend_matrix(&r0, &r1, 0.5, 1.2, &out), 0);
    EXPECT_EQ(out.m[1], r1.m[1]);
    ASSERT_EQ(psx_motion_blend_matrix(&r0, &r1, 0.5, 0.0, &out), 1);
    EXPECT_EQ(out.m[0], int16_t(std::lround(std::cos(50 * kPi / 180) * 4096)));
}

} // namespace
