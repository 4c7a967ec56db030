// The OpenXR and Vulkan entry points of a build without either, as a mod that links them meets
// them: every answer says "not compiled" or unavailable, with the records they keep; the pose
// conversions worked out by hand; the desktop mirror setting's readings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framegen/openxr.h"
#include "framegen/vk_backend.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Quaternions are ordered x, y, z, w, so the 1 of the identity stands last.
const double kIdentityQ[4] = {0, 0, 0, 1};
const double kOrigin[3] = {0, 0, 0};

// The hand records are compared relative to the number the first recentring answers, but the input
// sequence is compared with 1 and 2 outright. An accepted input sample taken earlier in the same
// process would therefore fail this test.
TEST(OpenXRNotCompiled, AModIsToldNoAndTheRecordsSayWhy)
{
    // Switching on is refused and says why; switching off is accepted.
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    OpenXRStatus st;
    psx_openxr_stats(&st);
    EXPECT_STREQ(st.stage, "not_compiled");
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);

    // Without a session nothing begins, is drawn, viewed or submitted.
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 0), 0);
    EXPECT_EQ(psx_mod_openxr_quad(), 0);
    EXPECT_EQ(psx_mod_openxr_view(), 0);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    EXPECT_EQ(psx_mod_openxr_native_surface(1.0, 2.0, 100.0), 0) << "no session";
    EXPECT_EQ(xr_mirror_active(), 0);
    // The two calls differ in the third argument alone: clearing it turns the answer from 1 to 0,
    // and neither result needs a session.
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);

    // Each recentring, shutdown and input sample starts a new hand record.
    const uint64_t first = psx_mod_openxr_recenter();
    // Both calls answer the number of the record they start. Anything put between them that starts
    // a record would shift this value and the first + 3 below.
    EXPECT_EQ(psx_openxr_shutdown(), first + 1);
    OpenXRInputSnapshot in{};
    // The caller states the record's size before the call. The refused call uses up no number,
    // since the first accepted sample below is still 1.
    in.size = 95;
    EXPECT_EQ(psx_mod_openxr_input(&in), 0) << "a wrong size is refused";
    in.size = OPENXR_INPUT_SIZE;
    ASSERT_EQ(psx_mod_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, 1u);
    ASSERT_EQ(psx_mod_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, 2u);
    OpenXRHands hands;
    // The pattern makes an untouched record recognisable: after the refusal the sequence still
    // reads as 0x55 bytes. The size must be set after the fill, which overwrites it.
    std::memset(&hands, 0x55, sizeof hands);
    hands.size = 239;
    EXPECT_EQ(psx_mod_openxr_hands(&hands), 0);
    EXPECT_EQ(hands.sequence, 0x5555555555555555u) << "nothing copied";
    hands.size = OPENXR_HANDS_SIZE;
    ASSERT_EQ(psx_mod_openxr_hands(&hands), 1);
    // Recentring gave first, shutdown first + 1 and the two accepted input samples first + 2 and
    // first + 3. The refused sample and the refused read of the hands added none.
    EXPECT_EQ(hands.sequence, first + 3);
    EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu) << "no hand";
    EXPECT_EQ(hands.origin_valid, 0);
}

TEST(VulkanNotCompiled, EveryEntryPointIsUnavailable)
{
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 1), 0);
    // Nothing is compared for this group. The calls only have to return although no backend
    // exists, the first of them with a null pointer and zero sizes.
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
    vk_renderer_present_blank();
    vk_renderer_sync_cpu();
    vk_renderer_restage_vram_after_savestate();
    vk_renderer_set_present_mode(1);
    vk_renderer_set_display_aspect(16, 9);
    vk_renderer_shutdown();
    char buf[8] = "xxxxxxx";
    // The text "[]" needs three bytes with its terminator. A size of 2 answers 0 and leaves the
    // buffer alone; a size of 3 fits, and the answer 2 is the length without the terminator.
    EXPECT_EQ(vk_perf_json(buf, 2), 0);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(vk_perf_json(buf, 3), 2);
    EXPECT_STREQ(buf, "[]");
}

TEST(VrPose, IdenticalPosesAndASymmetricFieldOfViewGiveTheIdentityAndTheImageCentre)
{
    // The angles are in radians, ordered left, right, up, down, with left and down negative. Each
    // tangent here has size 1, so the focal lengths are 320 / (1 + 1) = 160 and 240 / (1 + 1) =
    // 120.
    const double fov[4] = {-kPi / 4, kPi / 4, kPi / 4, -kPi / 4};
    GteRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(kIdentityQ, kOrigin, kIdentityQ, kOrigin, fov, 1000, 320, 240, &p), 1);
    // The record starts zeroed, so the call itself filled in the size. The refusal test relies on
    // this when it takes a size of 0 to mean nothing was written.
    EXPECT_EQ(p.size, 76u);
    EXPECT_EQ(p.projection_mode, 1);
    EXPECT_EQ(p.projection_ref_h, 0u);
    const int32_t identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    // Rotation elements are 4.12 fixed point: 4096 is 1.0.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], identity[i]) << i;
    EXPECT_EQ(p.view_x, 0);
    EXPECT_EQ(p.view_y, 0);
    EXPECT_EQ(p.view_z, 0);
    EXPECT_EQ(p.focal_x, 10485760); // 160 in 16.16
    EXPECT_EQ(p.focal_y, 7864320);  // 120
    // Offsets are measured from the middle of the image, not its corner: 1 x 160 - 160 = 0.
    EXPECT_EQ(p.offset_x, 0);
    EXPECT_EQ(p.offset_y, 0);
}

TEST(VrPose, AnEyeTurnedAndMovedIsSeenInTheGuestsAxes)
{
    // The eye turned 90 degrees about +Y (OpenXR: up) and 6.4 cm to the right and 1 cm up of the
    // reference. Rotation S Rᵀ R S with R = [[0,0,1],[0,1,0],[-1,0,0]] and S = diag(1,-1,-1):
    // [[0,0,-1],[0,1,0],[1,0,0]]; translation S (0.064, 0.01, 0) x 1000 = (64, -10, 0).
    const double s = std::sqrt(0.5);
    // A quaternion holds the sine and cosine of half the angle: for 90 degrees both are those of
    // 45 degrees, the square root of 0.5.
    const double turned[4] = {0, s, 0, s};
    const double eye[3] = {0.064, 0.01, 0};
    const double fov[4] = {-0.5, 0.7, 0.6, -0.4};
    GteRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(kIdentityQ, kOrigin, turned, eye, fov, 1000, 512, 256, &p), 1);
    const int32_t rotation[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], rotation[i]) << i;
    // The offset is the eye's place in the reference's axes, so the eye's own turn does not rotate
    // it: 64 stays in x. Up is negative y for the guest, hence -10.
    EXPECT_EQ(p.view_x, 64);
    EXPECT_EQ(p.view_y, -10);
    EXPECT_EQ(p.view_z, 0);
    // focal x = 512 / (tan 0.7 + tan 0.5), centre x = tan(0.5) * fx - 256; the same upright.
    const double fx = 512 / (std::tan(0.7) + std::tan(0.5)), fy = 256 / (std::tan(0.6) + std::tan(0.4));
    EXPECT_EQ(p.focal_x, int32_t(std::llround(fx * 65536)));
    EXPECT_EQ(p.focal_y, int32_t(std::llround(fy * 65536)));
    // With these angles fx is about 368.7, so the offset is about 201.4 - 256 = -54.6 pixels: the
    // wider right side pushes the centre left. Upright, fy is about 231.3 and the offset about
    // 158.2 - 128 = 30.2.
    EXPECT_EQ(p.offset_x, int32_t(std::llround((std::tan(0.5) * fx - 256) * 65536)));
    EXPECT_EQ(p.offset_y, int32_t(std::llround((std::tan(0.6) * fy - 128) * 65536)));

    // The same change of frame as doubles; an unnormalised quaternion is normalised first.
    const double turned_long[4] = {0, 1.1 * s, 0, 1.1 * s};
    double rot[9], t[3];
    // The eye's pose comes first here and the reference second, the reverse of vr_pose_to_view.
    // The quaternion has length 1.1; used as it is, the element 2yw would be 1.21 instead of 1.
    ASSERT_EQ(vr_pose_to_transform(turned_long, eye, kIdentityQ, kOrigin, 1000, rot, t), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rot[i], rotation[i] / 4096.0, 1e-12) << i;
    EXPECT_NEAR(t[0], 64, 1e-9);
    EXPECT_NEAR(t[1], -10, 1e-9);
    EXPECT_NEAR(t[2], 0, 1e-9);
}

TEST(VrPose, OutOfRangeArgumentsAreRefused)
{
    const double fov[4] = {-0.7, 0.7, 0.6, -0.6};
    const double nan = std::nan("");
    struct Case {
        const char *what;
        double q[4];
        double p[3];
        double fov[4];
        // Guest units per metre: the position 70 in the translation case becomes 70 x 1000 =
        // 70,000, past the limit of 65536.
        double units;
        int w, h;
    } const cases[] = {
        {"a quaternion too short", {0, 0, 0, 0.7}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 320, 240},
        {"a quaternion too long", {0, 0, 0, 1.23}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 320, 240},
        {"a position not a number", {0, 0, 0, 1}, {nan, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 320, 240},
        {"units below 1", {0, 0, 0, 1}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 0.5, 320, 240},
        {"units above 65536", {0, 0, 0, 1}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 65537, 320, 240},
        {"width 0", {0, 0, 0, 1}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 0, 240},
        {"width 1025", {0, 0, 0, 1}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 1025, 240},
        {"height 513", {0, 0, 0, 1}, {0, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 320, 513},
        {"an angle of 1.56", {0, 0, 0, 1}, {0, 0, 0}, {-1.56, 0.7, 0.6, -0.6}, 1000, 320, 240},
        {"a field of view narrower than 0.05", {0, 0, 0, 1}, {0, 0, 0}, {-0.02, 0.02, 0.6, -0.6}, 1000, 320, 240},
        {"a translation beyond 65536", {0, 0, 0, 1}, {70, 0, 0}, {-0.7, 0.7, 0.6, -0.6}, 1000, 320, 240},
        // tangents -48 and -47.9: focal x 10,240, centre x 48 x 10,240 - 512
        {"a centre beyond 32767", {0, 0, 0, 1}, {0, 0, 0}, {-std::atan(48.0), -std::atan(47.9), 0.6, -0.6}, 1000,
         1024, 240},
    };
    for (const Case &c : cases) {
        // A fresh zeroed record for each case, so that a size left by one call cannot hide or fake
        // a write by the next.
        GteRenderPose p{};
        EXPECT_EQ(vr_pose_to_view(kIdentityQ, kOrigin, c.q, c.p, c.fov, c.units, c.w, c.h, &p), 0) << c.what;
        EXPECT_EQ(p.size, 0u) << c.what << ": nothing written";
    }
    // The other arguments are in range, so the null output alone causes the refusal.
    EXPECT_EQ(vr_pose_to_view(kIdentityQ, kOrigin, kIdentityQ, kOrigin, fov, 1000, 320, 240, nullptr), 0);
    double rot[9], t[3];
    // Length 2 is refused here too: normalising covers small deviations such as the 1.1 accepted
    // above, not any length.
    const double bad_q[4] = {0, 0, 0, 2};
    EXPECT_EQ(vr_pose_to_transform(bad_q, kOrigin, kIdentityQ, kOrigin, 1000, rot, t), 0);
}

TEST(VrMirror, TheSettingsReadings)
{
    // A leading 0 is enough for mode 0, as "0x" shows, while the other words must match whole and
    // in lower case: "22", "rr" and "Right" fall back to mode 1, the same as an unset value.
    struct Case {
        const char *value;
        int mode;
    } const cases[] = {{nullptr, 1}, {"", 1},      {"0", 0},      {"0x", 0},   {"both", 2}, {"sbs", 2},
                       {"2", 2},     {"22", 1},    {"r", 3},      {"rr", 1},   {"3", 3},    {"right", 3},
                       {"left", 1},  {"Right", 1}};
    for (const Case &c : cases) EXPECT_EQ(xr_mirror_mode_parse(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

} // namespace
