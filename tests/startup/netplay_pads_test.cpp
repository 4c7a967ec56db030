// Netplay pad records, the soft exit of a match and the local-viewport aspect.

#include "app/netplay/netplay_front.h"
#include "app/netplay/netplay_pads.h"
#include "app/startup/startup_settings.h"
#include "core/crash.h"
#include "gpu/widescreen_config.h"

#include <gtest/gtest.h>

namespace {

// Checks pad normalising, the switch to software rendering, the process exit at the end of a match
// and the aspect a title can choose. pad builds a record with no button pressed and valid left at
// 0. Most of the other results are read from process-wide globals or captured output, so the tests
// set the globals a call depends on just before it and start capturing before the call that
// prints.
PsxNetPad pad(uint8_t type, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3)
{
    PsxNetPad p{};
    p.buttons = 0xFFFF;
    p.type = type;
    p.sticks[0] = s0;
    p.sticks[1] = s1;
    p.sticks[2] = s2;
    p.sticks[3] = s3;
    return p;
}

TEST(NetplayPad, NormalisingCentresDigitalSticksAndSnapsSmallDrift)
{
    // Each row holds the input record, then the expected type and sticks. Type 2 shows both sides
    // of the drift rule: 0x70 and 0x90 lie 16 from the centre and snap to 0x80, while 0x00 and
    // 0xFF stay.
    const struct {
        PsxNetPad in;
        uint8_t type;
        uint8_t sticks[4];
    } cases[] = {
        {pad(0, 0x10, 0xF0, 0x80, 0x7F), 0, {0x80, 0x80, 0x80, 0x80}},
        {pad(1, 0x68, 0x98, 0x69, 0x97), 1, {0x68, 0x98, 0x80, 0x80}}, // 0x80 +- 23 snaps, +-24 stays
        {pad(2, 0x70, 0x00, 0xFF, 0x90), 2, {0x80, 0x00, 0xFF, 0x80}},
        {pad(3, 0x75, 0x75, 0x85, 0x10), 3, {0x80, 0x75, 0x85, 0x10}}, // a NeGcon snaps only its twist
        {pad(7, 0x10, 0x20, 0x30, 0x40), 0, {0x80, 0x80, 0x80, 0x80}}, // unknown types read as digital
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        PsxNetPad p = cases[i].in;
        psx_netplay_normalize_pad(&p);
        // The input had valid at 0, so normalising itself marks the record as usable, even for the
        // unknown type 7.
        EXPECT_EQ(p.valid, 1) << i;
        EXPECT_EQ(p.type, cases[i].type) << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p.sticks[k], cases[i].sticks[k]) << i << "/" << k;
        EXPECT_EQ(p.buttons, 0xFFFF) << i;
    }
    // Neither call has a result to compare; the test passes if both return.
    psx_netplay_normalize_pad(nullptr);
    netplay_barrier_admit(-1); // no session: returns at once
}

TEST(NetplaySoftwareGpuLock, WithoutAWindowTheSoftwarePathCannotBeLocked)
{
    testing::internal::CaptureStderr();
    // 0 reports that presenting failed, but the flags checked below are set all the same, so a
    // caller cannot take 0 to mean that nothing changed.
    EXPECT_EQ(psx_frontend_netplay_force_sw_gpu(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 will "
              "retry)\n");
    EXPECT_EQ(g_gl_fbo_present, 1);       // the software path presents the CPU frame
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    EXPECT_FALSE(netplay_gl_dual_quality());
}

TEST(NetplaySoftExit, EndsTheProcessWithCodeZeroAndTheReasonsText)
{
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
    // matches the pattern against the child's stderr.
    EXPECT_EXIT(netplay_soft_exit("netplay_admit_stall"), testing::ExitedWithCode(0),
                "vandoriel: The match ended: the players' games stopped running in step.\n");
    EXPECT_EXIT(netplay_soft_exit("sdl_window_close"), testing::ExitedWithCode(0), "^$"); // no text for this one
}

TEST(NetplayLocalViewport, TheTitlesAspectChoiceSetsTheDisplayAspect)
{
    // Choice 4 is the one that depends on the starting aspect: 21:9 is kept, while 4:3 becomes
    // 16:9.
    const struct {
        int choice;
        int start_num, start_den;
        int num, den, adaptive;
    } cases[] = {{1, 4, 3, 16, 9, 0}, {2, 4, 3, 21, 9, 0}, {3, 4, 3, 16, 9, 1}, {4, 21, 9, 21, 9, 0}, {4, 4, 3, 16, 9, 0}};
    for (const auto &c : cases) {
        g_netplay_local_viewport = 1;
        g_netplay_local_viewport_aspect = c.choice;
        // The call overwrites the aspect globals, so every row has to set its starting aspect
        // again.
        g_video_aspect_num = c.start_num;
        g_video_aspect_den = c.start_den;
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gpu_ws_netplay_local_viewport_on(), 1);
        EXPECT_EQ(g_video_aspect_num, c.num) << c.choice;
        EXPECT_EQ(g_video_aspect_den, c.den) << c.choice;
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive) << c.choice;
        EXPECT_NE(out.find("vandoriel: mod selected fixed display aspect " + std::to_string(c.num) + ":" +
                           std::to_string(c.den) + "\n"),
                  std::string::npos)
            << out;
        // The adaptive choice prints this line as well as the fixed 16:9 line checked above.
        if (c.adaptive) {
            EXPECT_NE(out.find("vandoriel: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"),
                      std::string::npos);
        }
    }
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    // Choice 4 is still set from the last row and would turn 4:3 into 16:9, so an unchanged 4
    // shows that the choice was not applied.
    apply_netplay_local_viewport_aspect(false); // netplay off: the viewport goes off, the aspect stays
    EXPECT_EQ(gpu_ws_netplay_local_viewport_on(), 0);
    EXPECT_EQ(g_video_aspect_num, 4);
}

} // namespace
