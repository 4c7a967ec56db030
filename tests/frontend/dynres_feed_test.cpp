// The host frame's dynamic-resolution feed and the frontend's dynamic-resolution answers, without a
// renderer behind them (the renderer's level stays 0, so no step is taken): the first frame only
// takes baselines, transients hold the governor with their reason and hold time, and the status
// members and the force answer follow the governor.

#include "app/frontend/dynres_feed.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_window.h"
#include "gpu/gpu.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Drives the feed one call at a time against the global g_dynres, then checks the governor's
// fields and the status text built from them. The fixture rebuilds that global for a test, with
// levels 2 to 6 and a start at 6, because the feed, the status and the force call all work on it.
// The first dynres_feed_frame only records counters, so a test that needs a labelled frame calls
// it twice. One test switches to a second governor, rt_gov, which has its own parameters, limits
// and forced value.
class DynresFeed : public ::testing::Test {
protected:
    // The parameters are filled before dynres_init receives their address. The limits 2 and 6 are
    // stored in g_dynres and also passed to the governor, so a change to one pair needs the same
    // change in the other.
    void SetUp() override
    {
        g_dynres = FrontendDynres{};
        dynres_default_params(&g_dynres.params);
        g_dynres.min_level = 2;
        g_dynres.max_level = 6;
        dynres_init(&g_dynres.gov, &g_dynres.params, 2, 6, 6);
        g_dynres.enabled = true;
        g_gl_active = 1;
        g_frame_period_ms = 20.0;
        g_dynres_hold_request_s = 0;
        // A 15-bit display switched on, so that only the title's state makes frames transient.
        gpu_init();
        gpu_write_gp1(0x08000001);
        // The horizontal range is counted in GPU clocks: 320 pixels of 8 clocks each run from
        // 0x260 to 0xC60. The vertical range on the next line is in scanlines, 16 to 256, which
        // gives 240.
        gpu_write_gp1(0x06000000u | (uint32_t(0x260 + 320 * 8) << 12) | 0x260u);
        gpu_write_gp1(0x07000000u | (uint32_t(16 + 240) << 10) | 16u);
        gpu_write_gp1(0x03000000);
    }
    void TearDown() override
    {
        g_dynres = FrontendDynres{};
        g_gl_active = 0;
    }
    // The status function writes only the comma-separated members, so the braces are added here.
    // Text that is not valid JSON makes parse throw, which fails the calling test.
    static nlohmann::json status()
    {
        char members[2048];
        psx_dynres_status_json(members, sizeof members);
        return nlohmann::json::parse(std::string("{") + members + "}");
    }
};

TEST_F(DynresFeed, TheFirstFrameTakesBaselinesAndBootFramesHoldNothingButDoNotCount)
{
    dynres_feed_frame();
    EXPECT_NE(g_dynres.prev_counter, 0u);
    EXPECT_EQ(g_dynres.gov.held_windows, 0u);
    EXPECT_STREQ(g_dynres.label, "");
    // Before the title's code runs every frame is a "boot" transient: skipped by the governor.
    g_dynres.pacer_wait += 1000;
    dynres_feed_frame();
    EXPECT_STREQ(g_dynres.label, "boot");
    EXPECT_EQ(g_dynres.gov.win_frames, 0);
    // The baseline moves on even though the frame was skipped, so the 1000 ticks of waiting are
    // not charged to the next frame that counts.
    EXPECT_EQ(g_dynres.prev_pacer_wait, g_dynres.pacer_wait);
    EXPECT_EQ(g_dynres.gov.level, 6);
}

// The request is set after the baseline frame, so the second call is the one that takes it. That
// same second frame would otherwise be labelled "boot", so the load's label takes precedence.
TEST_F(DynresFeed, AStateLoadHoldsTheGovernorForTwoSecondsOnTheNextFrame)
{
    dynres_feed_frame();
    g_dynres_hold_request_s = 2.0;
    dynres_feed_frame();
    EXPECT_STREQ(g_dynres.label, "savestate load");
    EXPECT_EQ(g_dynres_hold_request_s, 0.0); // consumed
    // Rebuilds the feed's own time in seconds from the counter it stored, which is why the hold's
    // end can be compared to within a microsecond.
    const double now_s = double(g_dynres.prev_counter) / double(sdl3::GetPerformanceFrequency());
    EXPECT_NEAR(g_dynres.gov.hold_until, now_s + 2.0, 1e-6);
    const nlohmann::json s = status();
    EXPECT_EQ(s["hold"], "savestate load");
    // The status is read a little after the frame, so slightly less than 2 seconds remain; the
    // lower bound leaves a slow machine a full second.
    EXPECT_GT(s["hold_s"].get<double>(), 1.0);
    EXPECT_LE(s["hold_s"].get<double>(), 2.0);
}

TEST_F(DynresFeed, TheStatusListsTheGovernorsMembersAndForcingFollowsIt)
{
    const nlohmann::json s = status();
    for (const char *m : {"enabled", "requested", "ceiling", "floor", "level", "internal_lines", "forced", "load",
                          "late", "vblank_hz", "scaled_share", "hold", "hold_s", "last_reason", "downs", "ups",
                          "undos", "relapses", "windows", "held_windows", "steps", "deferred", "last_from", "last_to",
                          "last_ms", "last_interval_ms", "last_prep_ms", "last_seed_ms", "last_rects_ms",
                          "last_wide_ms", "hr_reallocs", "wide_reallocs", "step_cost_ms", "down_blocked_s",
                          "up_blocked"})
        EXPECT_TRUE(s.contains(m)) << m;
    EXPECT_EQ(s["enabled"], 1);
    EXPECT_EQ(s["floor"], 2);
    EXPECT_EQ(s["last_reason"], "start");
    // No frame has been fed yet, so these are the values that the default parameters and
    // dynres_init leave.
    EXPECT_DOUBLE_EQ(s["scaled_share"].get<double>(), 0.6);
    EXPECT_DOUBLE_EQ(s["step_cost_ms"].get<double>(), 4.0);
    EXPECT_TRUE(s["up_blocked"].empty());

    EXPECT_EQ(psx_dynres_force(9), 6); // held within floor..ceiling
    EXPECT_EQ(g_dynres.forced, 6);
    EXPECT_EQ(status()["forced"], 6);
    EXPECT_EQ(status()["last_reason"], "forced");
    EXPECT_EQ(psx_dynres_force(0), 6);
    EXPECT_EQ(g_dynres.forced, 0);
    // A level of 3 lies within 2 to 6, so the -1 comes from the feature being off and not from the
    // range.
    g_dynres.enabled = false;
    EXPECT_EQ(psx_dynres_force(3), -1);
}

TEST_F(DynresFeed, WithTheRenderThreadTheStatusAndForcingAreTheRenderThreadGovernors)
{
    g_dynres.render_thread_active = true;
    dynrt_default_params(&g_dynres.rt_params);
    // Limits of 3 to 5 differ from the fixture's 2 to 6, so a reported floor of 3 proves which
    // governor answered.
    dynrt_init(&g_dynres.rt_gov, &g_dynres.rt_params, 3, 5, 5);
    g_dynres.rt_gov.up_blocked_until[5] = 1e12;
    const nlohmann::json s = status();
    EXPECT_EQ(s["mode"], "render_thread");
    for (const char *m : {"enabled", "requested", "ceiling", "floor", "level", "internal_lines", "forced", "load",
                          "budget", "bp_share", "guest_hz", "cpu_ms", "gpu_ms", "guest_bound", "over",
                          "scaled_share", "hold", "hold_s", "last_reason", "downs", "ups", "undos", "relapses",
                          "windows", "held_windows", "guest_bound_windows", "thin_windows", "steps", "last_from",
                          "last_to", "last_ms", "frames_measured", "gpu_frames", "frames_dropped", "down_blocked_s",
                          "up_blocked", "fast_downs", "descent_armed"})
        EXPECT_TRUE(s.contains(m)) << m;
    EXPECT_FALSE(s.contains("late"));
    EXPECT_EQ(s["floor"], 3);
    EXPECT_DOUBLE_EQ(s["budget"].get<double>(), 0.85);
    EXPECT_DOUBLE_EQ(s["scaled_share"].get<double>(), 0.8);
    EXPECT_EQ(s["descent_armed"], 1);
    EXPECT_EQ(s["up_blocked"].size(), 1u);
    EXPECT_TRUE(s["up_blocked"].contains("5"));

    EXPECT_EQ(psx_dynres_force(2), 3); // the render-thread governor's floor
    EXPECT_EQ(g_dynres.rt_forced, 3);
    EXPECT_EQ(g_dynres.forced, 0);
    EXPECT_EQ(g_dynres.gov.forced, 0);
    EXPECT_EQ(status()["forced"], 3);
    // Releasing the force answers 3, the level it had reached, and not the ceiling of 5.
    EXPECT_EQ(psx_dynres_force(0), 3);
    EXPECT_EQ(g_dynres.rt_forced, 0);
}

TEST_F(DynresFeed, ABlockedUpStepIsListedByLevel)
{
    g_dynres.gov.up_blocked_until[4] = 1e12;
    const nlohmann::json s = status();
    // Must be an ASSERT: s is const, and reading a missing key through operator[] on a const json
    // object is undefined.
    ASSERT_TRUE(s["up_blocked"].contains("4"));
    EXPECT_GT(s["up_blocked"]["4"].get<double>(), 0.0);
    EXPECT_EQ(s["up_blocked"].size(), 1u);
}

} // namespace
