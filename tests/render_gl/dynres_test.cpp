// Dynamic resolution on Mesa's OpenGL in a hidden window: steps of the internal scale keep VRAM
// exactly (every native pixel packs to the same word before and after), keep the displayed area's
// detail remapped pixel for pixel, drop other areas to their 1x content, carry the native-wide
// surfaces over, rebuild the mask stencils, and are clamped, deferred to a present or refused as
// the executor's rules say; the host frame's feed does not take the temporal blend's waits for work.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/sim_clock.h"

#include "app/frontend/dynres_feed.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/host_window.h"
#include "app/frontend/sdl_adapter.h"
#include "overlay/fntrace.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace gputest;

// 0xRRGGBB of a 5-bit VRAM colour as the surfaces hold it with accurate blending: channel k as k * 8.
uint32_t rgb8(int r, int g, int b) { return uint32_t(r * 8) << 16 | uint32_t(g * 8) << 8 | uint32_t(b * 8); }

std::vector<uint16_t> gpu_vram()
{
    std::vector<uint16_t> v(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, v.data()), 1);
    return v;
}

int level_now()
{
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st.current_level;
}

// A picture read at the internal scale: width x height native pixels at `scale`.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Picture read(int x, int y, int width, int height, int scale)
{
    Picture p;
    p.px.resize(size_t(width * scale) * size_t(height * scale));
    EXPECT_GT(gl_read_display_argb(x, y, width, height, p.px.data(), width * scale * 4, int(p.px.size()), &p.w, &p.h),
              0);
    return p;
}

class GlDynres : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        gl_renderer_set_dynamic_resolution(1);
        ASSERT_TRUE(rig.start_opengl(4));
        ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
        gltest::show_display();
        draw_scene();
    }
    void TearDown() override { gl_renderer_set_dynamic_resolution(0); }

    // Slanted gouraud edges in the displayed area (0, 0, 320 x 240) and far outside it, a
    // detailed upload with mask bits, and then a drawing area inside the display, so that a step
    // keeps exactly one rectangle.
    static void draw_scene()
    {
        draw_area(0, 0, 1023, 511);
        draw_offset(0, 0);
        gp0({0x30000000u | col(31, 4, 2), xy(3, 5), col(2, 30, 4), xy(300, 37), col(4, 6, 29), xy(41, 231)});
        gp0({0x30000000u | col(20, 20, 2), xy(611, 301), col(2, 9, 28), xy(790, 333), col(27, 3, 14), xy(640, 497)});
        std::vector<uint16_t> block(64 * 32);
        for (int i = 0; i < 64 * 32; ++i)
            block[size_t(i)] = uint16_t((i * 2654435761u >> 7) & 0x7FFF) | ((i % 3 == 0) ? 0x8000 : 0);
        upload(832, 64, 64, 32, block);
        draw_area(16, 16, 200, 200);
    }

    gltest::GlRig rig;
};

TEST_F(GlDynres, EveryStepKeepsEveryVramWordAndTheScaleFollowsTheLevel)
{
    const std::vector<uint16_t> before = gpu_vram();
    EXPECT_EQ(level_now(), 4);
    uint64_t steps = 0;
    for (int level : {2, 1, 3, 4, 2}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1);
        ++steps;
        DynresStats st{};
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.current_level, level);
        EXPECT_EQ(st.steps, steps);
        EXPECT_EQ(st.rects, 1); // the drawing area lies inside the display
        EXPECT_EQ(gr_scale(), level);
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.effective, level);
        EXPECT_EQ(gpu_vram(), before);
    }
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.last_from, 4);
    EXPECT_EQ(st.last_to, 2);
    EXPECT_EQ(st.refused, 0u);
    EXPECT_GE(st.surface_reallocs, 5u);
}

TEST_F(GlDynres, TheDisplayedAreaKeepsItsDetailAndOtherAreasDropToOneSamplePerPixel)
{
    const Picture shown4 = read(0, 0, 320, 240, 4);
    const Picture far4 = read(600, 300, 200, 200, 4);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const Picture shown2 = read(0, 0, 320, 240, 2);
    const Picture far2 = read(600, 300, 200, 200, 2);
    ASSERT_EQ(shown2.w, 640);
    // 4x -> 2x: sub-pixel r of native pixel b comes from 4b + (4r) / 2 = 2x.
    int mismatches = 0;
    for (int y = 0; y < shown2.h; ++y)
        for (int x = 0; x < shown2.w; ++x) mismatches += shown2.at(x, y) != shown4.at(2 * x, 2 * y);
    EXPECT_EQ(mismatches, 0);
    // Outside both kept areas: each native pixel is its old top-left sample, replicated.
    int detail = 0;
    mismatches = 0;
    for (int y = 0; y < far2.h; ++y)
        for (int x = 0; x < far2.w; ++x) {
            mismatches += far2.at(x, y) != far4.at(4 * (x / 2), 4 * (y / 2));
            detail += far4.at(x, y) != far4.at(4 * (x / 4), 4 * (y / 4));
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(detail, 0) << "the far edge had no sub-pixel detail to lose";

    // 2x -> 4x: sub-pixel r of native pixel b comes from 2b + (2r) / 4.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    const Picture back4 = read(0, 0, 320, 240, 4);
    mismatches = 0;
    for (int y = 0; y < back4.h; ++y)
        for (int x = 0; x < back4.w; ++x)
            mismatches += back4.at(x, y) != shown2.at(2 * (x / 4) + (x % 4) / 2, 2 * (y / 4) + (y % 4) / 2);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(GlDynres, MaskCheckingAfterAStepFindsTheStencilRebuiltFromTheMaskBits)
{
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    const std::vector<uint16_t> before = gpu_vram();
    draw_area(0, 0, 1023, 511);
    gp0({0xE6000002u});                                  // check the mask bit
    gp0({cmd(0x60, 31, 31, 31), xy(832, 64), (32u << 16) | 64u}); // a white rectangle over the upload
    const std::vector<uint16_t> after = gpu_vram();
    int kept = 0, drawn = 0;
    for (int y = 64; y < 96; ++y)
        for (int x = 832; x < 896; ++x) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            if (before[i] & 0x8000) kept += after[i] == before[i];
            else drawn += after[i] == 0x7FFF;
        }
    EXPECT_EQ(kept, 64 * 32 / 3 + 1); // every third word of the block carries the mask bit
    EXPECT_EQ(drawn, 64 * 32 - (64 * 32 / 3 + 1));
}

TEST_F(GlDynres, LevelsAreClampedAndARequestWaitsForThePresent)
{
    EXPECT_EQ(gl_renderer_step_internal_scale_now(9), 1); // clamped to the ceiling: nothing to do
    EXPECT_EQ(level_now(), 4);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(0), 1); // 0 counts as 1
    EXPECT_EQ(level_now(), 1);

    EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.pending, 3);
    EXPECT_EQ(st.current_level, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(st.current_level, 3);

    // Off: the ceiling query answers 0 and the next present steps back to the ceiling.
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(level_now(), 4);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
}

TEST_F(GlDynres, AStepDuringARenderPassWaitsForThePresentAfterIt)
{
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    const uint64_t deferred = st.deferred, steps = st.steps;
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.deferred, deferred + 1);
    EXPECT_EQ(st.steps, steps);
    EXPECT_EQ(st.pending, 2);
    EXPECT_EQ(st.current_level, 4);
    gl_renderer_stereo_end(0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(st.current_level, 2);
    EXPECT_EQ(st.steps, steps + 1);
}

std::string render_thread_json()
{
    char buf[8192];
    gl_renderer_render_thread_json(buf, sizeof buf);
    return buf;
}

TEST_F(GlDynres, AStepAskedForWhileTheRenderThreadRunsIsRecordedAndTakenThereInOrder)
{
    const std::vector<uint16_t> before = gpu_vram();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::string j0 = render_thread_json();
    draw_area(400, 0, 600, 100); // recorded, and outside the display: a second rectangle to keep
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1); // recorded already: nothing more
    // The render thread was not taken: the level read is the one recorded last.
    EXPECT_EQ(gl_renderer_render_thread_active(), 1);
    EXPECT_EQ(level_now(), 2);
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.pending, 0);
    const std::string j1 = render_thread_json();
    EXPECT_EQ(j1.substr(j1.find("\"acquires\":"), 16), j0.substr(j0.find("\"acquires\":"), 16)) << j1;

    gl_renderer_render_thread_sync("test"); // everything recorded has run
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps, 1u);
    EXPECT_EQ(st.last_from, 4);
    EXPECT_EQ(st.last_to, 2);
    EXPECT_EQ(st.current_level, 2);
    EXPECT_EQ(st.rects, 2); // the display recorded with the step and the drawing area
    EXPECT_EQ(gpu_vram(), before);
    gl_renderer_render_thread_stop();
}

// The host frame's feed over a real render thread: it switches to the render-thread governor
// when the render thread starts (seeded at the renderer's level, held, measurement on), takes the
// render thread's measured frames into its baselines every frame, and switches back when it stops.
TEST_F(GlDynres, TheFeedDrivesTheRenderThreadGovernorWhileTheRenderThreadRuns)
{
    g_dynres = FrontendDynres{};
    dynres_default_params(&g_dynres.params);
    dynrt_default_params(&g_dynres.rt_params);
    g_dynres.min_level = 1, g_dynres.max_level = 4;
    dynres_init(&g_dynres.gov, &g_dynres.params, 1, 4, 4);
    g_dynres.enabled = true;
    g_gl_active = 1;
    g_frame_period_ms = 20.0;
    dynres_feed_frame(); // baselines only
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    for (int frame = 0; frame < 6; ++frame) {
        gp0({cmd(0x20, 9, 27, 12), xy(150, 120), xy(310, 150), xy(200, 235)});
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
        dynres_feed_frame();
        ASSERT_TRUE(g_dynres.render_thread_active);
    }
    EXPECT_STREQ(g_dynres.rt_gov.last_reason, "start");
    EXPECT_EQ(g_dynres.rt_gov.level, 4);
    EXPECT_GT(g_dynres.rt_gov.hold_until, 0.0);
    gl_renderer_render_thread_sync("test");
    gl_renderer_render_thread_frame_boundary();
    dynres_feed_frame();
    EXPECT_GT(g_dynres.rt_costs.frames, 0u); // the measured frames reached the feed's baselines
    EXPECT_EQ(gl_renderer_render_thread_measure(1), 1); // the feed switched measurement on

    gl_renderer_render_thread_stop();
    dynres_feed_frame();
    EXPECT_FALSE(g_dynres.render_thread_active);
    EXPECT_GT(g_dynres.gov.hold_until, 0.0); // the classic governor re-seeded and held
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 0);
    g_dynres = FrontendDynres{};
    g_gl_active = 0;
}

// The host frame's feed with temporal blending on: each host frame spends its guest interval (20
// ms of a 50 Hz guest) in the blend's waits between two presents (100 a second) and 4 ms besides.
// Those waits are idle time, so the governor sees a light load and keeps the ceiling; counted as
// work, the frames would be late and busy and the level would be stepped down.
TEST_F(GlDynres, TheGovernorHoldsItsScaleWhileTemporalBlendingWaits)
{
    vtest::SimRendererClock clock;
    const int started = fntrace_is_game_started();
    fntrace_restore_game_started(1);
    g_dynres = FrontendDynres{};
    dynres_default_params(&g_dynres.params);
    g_dynres.min_level = 1, g_dynres.max_level = 4;
    dynres_init(&g_dynres.gov, &g_dynres.params, 1, 4, 4);
    g_dynres.enabled = true;
    g_dynres.game_started = true;
    g_gl_active = 1;
    g_frame_period_ms = 20.0;
    ASSERT_EQ(gl_renderer_set_interpolation(1, 100.0, 100.0, 50.0, 0), 1);
    HostLedger before{};
    gl_renderer_host_ledger(&before);
    const double freq = double(sdl3::GetPerformanceFrequency());
    dynres_feed_frame(); // baselines only
    constexpr int kFrames = 75; // three governor windows of half a second
    for (int frame = 0; frame < kFrames; ++frame) {
        gp0({cmd(0x20, uint32_t(frame % 31), 9, 12), xy(150, 120), xy(310, 150), xy(200, 235)});
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        g_dynres.prev_counter = sdl3::GetPerformanceCounter() - uint64_t(0.024 * freq);
        dynres_feed_frame();
    }
    HostLedger after{};
    gl_renderer_host_ledger(&after);
    EXPECT_EQ(after.blend_presents - before.blend_presents, uint64_t(2 * kFrames));
    const double idle_ms = double(after.idle_ticks - before.idle_ticks) / 1e6;
    EXPECT_GT(idle_ms, 19.0 * kFrames);
    EXPECT_LE(idle_ms, 20.0 * (kFrames + 1));
    EXPECT_GE(g_dynres.gov.windows, 2u);
    EXPECT_LT(g_dynres.gov.load, 0.5);
    EXPECT_EQ(g_dynres.gov.level, 4);
    EXPECT_EQ(level_now(), 4);
    gl_renderer_set_interpolation(0, 60.0, 0.0, 60.0, 0);
    g_dynres = FrontendDynres{};
    g_gl_active = 0;
    fntrace_restore_game_started(started);
}

// Native-wide at 16:9 on a 320-pixel display: a backdrop drawn once across the whole 426-column
// surface and a square in its left margin, then presented. A step down and a step back up keep
// every presented pixel of the surface (its native top-left sample), margins included, and the
// surface goes on taking the frame's drawing.
TEST(GlDynresWide, AStepCarriesTheNativeWideSurfaceWithItsMarginsAndItsBackdrop)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    gl_renderer_set_dynamic_resolution(1);
    ASSERT_TRUE(rig.start_opengl_native_wide(4));
    ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
    constexpr int kWide = 426, kMargin = 53;
    gp0({cmd(0x60, 0, 20, 0), xy(0, 50), (20u << 16) | 320u});                       // the backdrop
    gp0({cmd(0x28, 31, 0, 0), xy(-40, 100), xy(-20, 100), xy(-40, 120), xy(-20, 120)}); // the margin
    gp0({0x30000000u | col(31, 4, 2), xy(3, 5), col(2, 30, 4), xy(300, 37), col(4, 6, 29), xy(41, 231)});
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    const std::vector<uint32_t> shown = gltest::wide_surface(kWide);
    auto at = [&](const std::vector<uint32_t> &s, int x, int y) { return s[size_t(y) * kWide + x]; };
    ASSERT_EQ(at(shown, 0, 60), rgb8(0, 20, 0));
    ASSERT_EQ(at(shown, kMargin - 30, 110), rgb8(31, 0, 0));

    for (int level : {2, 3, 4}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1);
        gp0({cmd(0x20, 31, 31, 31), xy(150, 150), xy(152, 150), xy(150, 152)}); // the next frame's drawing
        const std::vector<uint32_t> now = gltest::wide_surface(kWide);
        int changed = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < kWide; ++x)
                if (!(x >= kMargin + 150 && x < kMargin + 153 && y >= 150 && y < 153))
                    changed += at(now, x, y) != at(shown, x, y);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(at(now, kMargin + 150, 150), rgb8(31, 31, 31));
    }
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.wide_reallocs, 3u);
    gl_renderer_set_dynamic_resolution(0);
}

TEST(GlDynresSwitch, TheFeatureIsRefusedAtScaleOneAndInDualRaster)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl(1));
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
    gl_renderer_set_dynamic_resolution(0);

    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_TRUE(rig.start_opengl(2));
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_dynamic_resolution(0);

    // Asked for before bring-up, the feature is built with the pipeline.
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(rig.start_opengl(3));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: GL dynamic resolution: levels 1x..3x (surfaces allocated at the level, ceiling 3x)"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
    gl_renderer_set_dynamic_resolution(0);
}

} // namespace
