// Frame reports and probes driven with explicit clocks: the frame report, the FPS telemetry and its
// toggle, the stack profile as the crash report shows it, and the post-load probe.

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/frontend/frame_reports.h"
#include "app/frontend/host_events.h"
#include "core/crash.h"
#include "core/dispatch.h"
#include "render_gl/rt_ring.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

TEST(FrameReport, PrintsAtItsIntervalWithTheFrameRates)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_FRAME_REPORT_MS", "100", 1);
    testing::internal::CaptureStdout();
    frame_report_tick_at(10, 1000, 1000000, 1000000);
    frame_report_tick_at(15, 1050, 1050000, 1000000); // not yet 100 ms
    frame_report_tick_at(16, 1100, 1100000, 1000000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("vandoriel: frame report every 100 ms\n")) << out;
    // Six frames in 100 ms: 60 fps now and on average; no pacer wait: the emulation was busy.
    EXPECT_NE(std::string::npos, out.find("vandoriel: frames=16 elapsed_ms=100 fps=60.0 avg_fps=60.0 emu_busy=100.0% "
                                          "render_busy=0.0% dynres=0 load=0.00 gen_fps=0.0 real_fps=0.0\n"))
        << out;
}

// A render thread whose commands take a while: the report's render-thread share and the emulation
// thread's share follow the ring's own busy and wait totals.
void slow_command(void *, const RenderCommandHeader *, const void *) { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
int any_context(void *, int) { return 1; }

TEST(FrameReport, TheBusySharesFollowTheRenderThreadsTotals)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_FRAME_REPORT_MS", "100", 1);
    const RenderThreadConfig config{1u << 20, 2, slow_command, any_context, nullptr, nullptr};
    ASSERT_EQ(rt_start(&config), 1);
    testing::internal::CaptureStdout();
    frame_report_tick_at(10, 1000, 1000000, 1000000);
    RenderThreadStats before{};
    rt_get_stats(&before);
    for (int i = 0; i < 10; ++i) { // ten frames of one command: the producer waits to stay 2 ahead
        ASSERT_NE(rt_cmd_begin(1, 0, 16), nullptr);
        rt_cmd_commit();
        rt_frame_end();
    }
    rt_drain();
    RenderThreadStats after{};
    rt_get_stats(&after);
    frame_report_tick_at(16, 1100, 2000000, 1000000); // one second of counter time
    const std::string out = testing::internal::GetCapturedStdout();
    rt_stop();
    const double busy = double(after.render_busy_ns - before.render_busy_ns) * 100.0 * 1e-9;
    const double waited = double((after.backpressure_ns + after.ring_full_ns + after.acquire_ns) -
                                 (before.backpressure_ns + before.ring_full_ns + before.acquire_ns)) *
                          1e-9;
    ASSERT_GE(busy, 3.0) << "ten commands of 3 ms in one second";
    ASSERT_GT(waited, 0.0);
    char expected[96];
    std::snprintf(expected, sizeof expected, "emu_busy=%.1f%% render_busy=%.1f%% ", 100.0 * (1.0 - waited), busy);
    EXPECT_NE(std::string::npos, out.find(expected)) << out;
}

TEST(FrameReport, ANegativeIntervalIsOff)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_FRAME_REPORT_MS", "-5", 1);
    testing::internal::CaptureStdout();
    frame_report_tick_at(1, 0, 0, 1000);
    frame_report_tick_at(100, 100000, 100000, 1000);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(FpsTelemetry, TheToggleSwitchesTheReadoutOnAndOff)
{
    VTEST_IN_OWN_PROCESS();
    unsetenv("PSX_FPS_TELEMETRY");
    testing::internal::CaptureStderr();
    fps_telemetry_tick_at(10, 1000, 1000);
    fps_telemetry_tick_at(70, 3000, 1000);
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "off by default";

    fps_telemetry_toggle();
    testing::internal::CaptureStderr();
    fps_telemetry_tick_at(100, 5000, 1000);
    fps_telemetry_tick_at(130, 5500, 1000); // half a second: nothing yet
    fps_telemetry_tick_at(160, 6001, 1000); // 60 frames in 1.001 s on an NTSC guest
    const std::string on = testing::internal::GetCapturedStderr();
    EXPECT_EQ("[FPS] game: 59.9 fps (1.00x) | frames: 160\n", on);

    fps_telemetry_toggle();
    testing::internal::CaptureStderr();
    fps_telemetry_tick_at(200, 9000, 1000);
    fps_telemetry_tick_at(300, 12000, 1000);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(StackProfile, TheCrashReportShowsTheHostFramesSamples)
{
    volatile char here = 0;
    const uintptr_t local = reinterpret_cast<uintptr_t>(&here);
    stack_profile_tick(128, local - 40 * 1024); // pretend 40 KiB more are in use at frame 128
    stack_profile_tick(129, local);
    psx_crash_trace_dump("test", nullptr);
    std::ifstream in("psx_last_run_report.json");
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    const size_t at = report.find("  \"stack_profile\": {\"now\":{\"f\":129,\"kb\":");
    ASSERT_NE(std::string::npos, at) << report.substr(0, 3000);
    EXPECT_NE(std::string::npos, report.find("\"stride\":128,\"count\":1,\"samples\":[{\"f\":128,\"kb\":", at));
}

TEST(PostLoadProbe, AStallPastTheLastFrameDumpsItsAddressesBeforeTheDoneLine)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    post_load_probe_arm();
    g_debug_current_func_addr = 0x80012340u;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; i++) post_load_probe_frame_end(false, true); // no GP0 command: every frame stalls
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, post_load_probe_frames_left());
    const size_t dump = err.find("post_load_probe stall_pcs (done-still-stalled): 0x80012340\xC3\x97" "300\n");
    const size_t done = err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=0\n");
    ASSERT_NE(std::string::npos, dump) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    ASSERT_NE(std::string::npos, done);
    EXPECT_LT(dump, done);
    EXPECT_NE(std::string::npos, err.find("post_load_probe #300: "));
}

} // namespace
