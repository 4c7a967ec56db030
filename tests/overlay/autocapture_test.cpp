// Overlay autocapture on a simulated clock and frame counter: the activity gates, the cooldown
// after a capture, the futility backoff of requests that would compile the same capture again,
// the retry of a failed write, and a busy compile job holding everything back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "debug/debug_server.h"
#include "overlay/autocapture.h"
#include "overlay/autocompile.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"
#include "overlay/overlay_capture.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;

uint64_t s_ms = 1000000;
uint64_t fake_ms() { return s_ms; }

void ran(uint32_t offset)
{
    g_dirty_ram_exec_pc_bitmap[offset >> 5] |= uint8_t(1u << ((offset >> 2) & 7u));
    g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31u);
}

int write_state()
{
    int state = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    return state;
}

// The writer thread may already have finished by the time the test looks, so a started write is
// one that is running or done; only the next frame returns the state to idle.
bool writer_started()
{
    return write_state() != 0;
}

class AutocaptureTest : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        fs::create_directories("caps");
        overlay_capture_set_path(fs::absolute("caps/overlay_captures.json").c_str());
        overlay_capture_set_enabled(1);
        fntrace_restore_game_started(1);
        const uint8_t block[4] = {};
        overlay_capture_on_dma(0x1000, 4, block);
        overlay_autocapture_set_clock_for_tests(fake_ms);
        overlay_autocapture_set_enabled(1);
    }
    void TearDown() override
    {
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
    }

    // One host frame at `frame`, after interpreted code was busy (the dispatch counter grows by
    // `dispatches`) in the same code as always.
    void frame_at(uint64_t frame, uint64_t dispatches = 0)
    {
        g_dirty_window_dispatches += dispatches;
        ran(0x100000);
        s_frame_count = frame;
        overlay_autocapture_tick();
    }
    // Waits (generous bound) until the writer thread has finished.
    void wait_writer()
    {
        for (int i = 0; i < 2000 && write_state() == 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(write_state(), 2);
    }
    // Polls the compile job until it is idle again.
    void wait_job()
    {
        for (int i = 0; i < 3000 && autocompile_busy(); i++) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(autocompile_busy());
    }
    int triggers() const
    {
        int t = 0;
        overlay_autocapture_get_status(nullptr, &t, nullptr);
        return t;
    }
};

TEST_F(AutocaptureTest, LittleInterpretedWorkTakesNoCapture)
{
    for (uint64_t f = 120; f <= 1200; f += 120) {
        g_dirty_ram_insns_run += 99999;
        frame_at(f, 127);
        EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
        EXPECT_EQ(write_state(), 0);
    }
    uint64_t delta = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &delta);
    EXPECT_EQ(delta, 127u);
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
    EXPECT_FALSE(fs::exists("caps/overlay_captures.json"));
    // Between samples the interval gate holds.
    frame_at(1201, 500);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
}

TEST_F(AutocaptureTest, ACaptureAndItsRequestAreFollowedByACooldownOfFramesOrMilliseconds)
{
    autocompile_configure("sh -c \"echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0\"", "");
    frame_at(1000, 200);
    ASSERT_TRUE(writer_started()) << "enough dispatches: a capture is written";
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x100 >> 5], 0u) << "the live evidence starts afresh";
    wait_writer();
    frame_at(1001);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    EXPECT_EQ(triggers(), 1) << "the compile was requested at once";
    wait_job();

    // Busy again before 300 frames and 5,000 ms: no capture.
    for (uint64_t f = 1120; f < 1300; f += 120) {
        frame_at(f, 200);
        EXPECT_EQ(write_state(), 0) << f;
    }
    frame_at(1299, 200); // one frame short of the cooldown's 300 frames... (the interval gate aside)
    EXPECT_EQ(write_state(), 0);
    s_ms += 2000;
    frame_at(1299, 200); // ...the interval passed by time, the cooldown still holds
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(write_state(), 0);
    s_ms += 3000; // 5,000 ms since the capture: the clock alone releases the cooldown
    frame_at(1299, 200);
    EXPECT_TRUE(writer_started());
}

TEST_F(AutocaptureTest, RequestingTheSameCaptureAgainIsFutileAndBacksOffUpTo128)
{
    autocompile_configure("sh -c \"echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0\"", "");
    uint64_t f = 1000;
    frame_at(f, 200);
    wait_writer();
    frame_at(++f);
    ASSERT_EQ(triggers(), 1);
    wait_job();
    uint64_t next_ok = f - 1 + 300; // the first capture's cooldown
    for (uint32_t expected : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 128u}) {
        // The same code ran again: nothing new to compile. (Two seconds pass between these samples,
        // which the interval gate asks for, far less than the cooldown's milliseconds.)
        s_ms += 2000;
        frame_at(next_ok - 1, 200);
        EXPECT_EQ(write_state(), 0) << "the cooldown holds one frame before its end (backoff " << expected << ")";
        s_ms += 2000;
        frame_at(next_ok, 200);
        ASSERT_TRUE(writer_started()) << "and ends at " << next_ok;
        wait_writer();
        frame_at(next_ok + 1);
        uint32_t backoff = 0;
        int futile = 0;
        overlay_autocapture_get_futility(&backoff, &futile);
        EXPECT_EQ(backoff, expected);
        EXPECT_EQ(triggers(), 1) << "no further compile was requested";
        next_ok = next_ok + 1 + uint64_t(backoff) * 300;
    }
    int futile = 0;
    overlay_autocapture_get_futility(nullptr, &futile);
    EXPECT_EQ(futile, 8);
}

TEST_F(AutocaptureTest, AFailedWriteIsRetriedAfter6Then12FramesAtMost60Apart)
{
    fs::remove_all("caps"); // the store cannot be written
    uint64_t f = 1000;
    frame_at(f, 200);
    uint32_t gap = 0;
    for (uint32_t retries = 1; retries <= 11; retries++) {
        wait_writer();
        frame_at(++f);
        uint32_t held_retries = 0;
        int held = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, &held, &held_retries, nullptr, nullptr);
        ASSERT_EQ(held, 1);
        ASSERT_EQ(held_retries, retries);
        gap = std::min(6u * retries, 60u);
        frame_at(f + gap - 1);
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
        EXPECT_EQ(write_state(), 0) << "retry " << retries << " one frame early";
        f += gap;
        frame_at(f);
        ASSERT_TRUE(writer_started()) << "retry " << retries << " after " << gap << " frames";
    }
    EXPECT_EQ(gap, 60u);
}

TEST_F(AutocaptureTest, ABusyCompileJobHoldsBackCapturesAndAPendingRequestWaits)
{
    autocompile_configure("sleep 60", "");
    frame_at(1000, 200);
    ASSERT_TRUE(writer_started());
    ASSERT_EQ(autocompile_request(), 1); // a compile started meanwhile
    wait_writer();
    frame_at(1001);
    int pending = 0, attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(attempts, 0) << "waiting on a busy job is not a failed attempt";
    for (uint64_t f = 1120; f < 3000; f += 120) {
        frame_at(f, 500);
        EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
        EXPECT_EQ(write_state(), 0);
    }
    EXPECT_EQ(triggers(), 0);
}

} // namespace
