// Audio output: the rate-adaptive resampling ring (start threshold, underrun fade, overflow, the
// controller converging on a skewed device clock), the pumps (backlog, fade-in, volume, mute and
// sink gates) and the device end to end on SDL's disk driver.

#include "app/frontend/audio_out.h"

#include "core/clock.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "framegen/frame_pacer.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

RabConfig startup_config(double out_rate)
{
    RabConfig c;
    c.input_rate = 44100;
    c.output_rate = out_rate;
    c.ki = 0;
    return c;
}

std::vector<int16_t> constant(int frames, int16_t v) { return std::vector<int16_t>(size_t(frames) * 2, v); }

TEST(RabInit, RefusesBadConfigurationsWithTheirCodes)
{
    RabState s;
    struct Case {
        void (*change)(RabConfig &);
        int code;
    } cases[] = {
        {[](RabConfig &c) { c.channels = 3; }, 2}, {[](RabConfig &c) { c.taps = 33; }, 3},
        {[](RabConfig &c) { c.taps = 2; }, 3},     {[](RabConfig &c) { c.phases = 15; }, 4},
        {[](RabConfig &c) { c.input_rate = 0; }, 5}, {[](RabConfig &c) { c.output_rate = -1; }, 5},
    };
    for (const Case &c : cases) {
        RabConfig cfg = startup_config(48000);
        c.change(cfg);
        EXPECT_EQ(rab_init(&s, &cfg), c.code);
    }
    EXPECT_EQ(rab_init(nullptr, nullptr), 1);
    RabConfig cfg = startup_config(48000);
    ASSERT_EQ(rab_init(&s, &cfg), 0);
    EXPECT_EQ(s.capacity, 12382); // 280 ms of 44.1 kHz plus taps plus 2
    EXPECT_EQ(s.read_pos, 15.0);  // half the taps, less one
    rab_free(&s);
    EXPECT_EQ(s.ring, nullptr);

    RabConfig d;
    d.ki = 0.25;
    d.taps = 8;
    rab_config_defaults(&d);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.ki, 0.25); // the integral gain stays as the caller had it
    EXPECT_EQ(d.target_ms, 180);
}

TEST(RabPull, OutputStartsAtTheTargetFillAndHasUnityGainForConstantInput)
{
    RabState s;
    RabConfig cfg = startup_config(48000);
    ASSERT_EQ(rab_init(&s, &cfg), 0);
    std::vector<int16_t> out(2 * 512);
    // The read position starts half the filter behind (15 frames), so 7,952 frames pushed are
    // 7,937 buffered: 179.98 ms, below the 180 ms target.
    const auto in = constant(7952, 8192);
    rab_push(&s, in.data(), 7952);
    rab_pull(&s, out.data(), 512);
    EXPECT_EQ(s.started, 0);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    rab_push(&s, in.data(), 1); // 7,938 frames buffered = 180 ms
    rab_pull(&s, out.data(), 512);
    EXPECT_EQ(s.started, 1);
    // The 3 ms fade-in starts from silence: the first frame gets one 144th of the gain (48 kHz).
    EXPECT_EQ(out[0], int16_t(std::lrint(8192.0 / 144.0)));
    // After the 144-frame ramp at 48 kHz the constant 0.25 comes out whole.
    for (int i = 200; i < 512; ++i) EXPECT_NEAR(out[2 * i], 8192, 2) << i;
    rab_free(&s);
}

TEST(RabPull, UnderrunHoldsAndFadesThenResumes)
{
    RabState s;
    RabConfig cfg = startup_config(44100);
    cfg.target_ms = 30;
    ASSERT_EQ(rab_init(&s, &cfg), 0);
    const auto in = constant(2000, -16384);
    rab_push(&s, in.data(), 2000);
    std::vector<int16_t> out(2 * 4000);
    rab_pull(&s, out.data(), 4000); // consumes what there is (about 1,970 frames), then underruns
    EXPECT_NEAR(out[2 * 1500], -16384, 2);
    // The held frame fades out in 3 ms (133 frames at 44.1 kHz), then silence, one underrun a frame.
    for (int i = 2200; i < 4000; ++i) EXPECT_EQ(out[2 * i], 0) << i;
    EXPECT_GE(s.underruns, 4000u - 2200u);
    const uint64_t under = s.underruns;
    rab_push(&s, in.data(), 2000); // input again: resumes at once, without the start threshold
    rab_pull(&s, out.data(), 300);
    EXPECT_EQ(s.underruns, under);
    EXPECT_NEAR(out[2 * 299], -16384, 2);
    rab_free(&s);
}

TEST(RabPush, AFullRingDropsTheOldestFramesAndKeepsTheReadPhase)
{
    RabState s;
    RabConfig cfg = startup_config(48000);
    ASSERT_EQ(rab_init(&s, &cfg), 0);
    s.read_pos += 0.375;
    const auto in = constant(int(s.capacity) + 100, 1);
    rab_push(&s, in.data(), int(s.capacity) - 1 - 16); // fill up to one short of full (read_pos ~15.375)
    const double before = s.read_pos;
    rab_push(&s, in.data(), 100);
    EXPECT_GT(s.overflows, 0u);
    EXPECT_DOUBLE_EQ(s.read_pos - std::floor(s.read_pos), before - std::floor(before));
    EXPECT_DOUBLE_EQ(s.read_pos - before, double(s.overflows));
    rab_free(&s);
}

TEST(RabPull, InsideTheDeadBandTheFilteredErrorDecaysWithItsTimeConstant)
{
    RabState s;
    RabConfig cfg = startup_config(44100);
    ASSERT_EQ(rab_init(&s, &cfg), 0);
    const auto in = constant(7938 + 22, 0); // target + 0.5 ms
    rab_push(&s, in.data(), 7938 + 22);
    s.err_filtered = 0.1;
    std::vector<int16_t> out(2 * 441);
    rab_pull(&s, out.data(), 441); // 10 ms
    EXPECT_NEAR(s.err_filtered, 0.1 * 75.0 / 85.0, 1e-12);
    rab_free(&s);
}

// The device pulls 1,024-frame blocks at its real rate; the guest produces 735 frames per 60 Hz
// frame at 44.1 kHz as its clock sees it. skew is how much faster the guest clock runs than the
// device's idea of it. Simulated for `seconds` of device time.
struct SkewRun {
    RabState s;
    double fill_ms_avg = 0;
    double adjust_avg = 0;
    uint64_t underruns = 0, overflows = 0;
};

SkewRun run_skewed(double skew, double ki, double seconds)
{
    SkewRun r;
    RabConfig cfg = startup_config(48000);
    cfg.ki = ki;
    rab_init(&r.s, &cfg);
    std::vector<int16_t> out(2 * 1024), chunk(2 * 800, 100);
    double produced_due = 0, produced = 0;
    const double block_s = 1024.0 / 48000.0;
    const int blocks = int(seconds / block_s);
    int tail = 0;
    for (int b = 0; b < blocks; ++b) {
        produced_due += 44100.0 * (1.0 + skew) * block_s;
        while (produced + 735 <= produced_due) { // whole guest frames only
            rab_push(&r.s, chunk.data(), 735);
            produced += 735;
        }
        rab_pull(&r.s, out.data(), 1024);
        if (b >= blocks - 2000) { // average the last ~43 s
            r.fill_ms_avg += r.s.fill_ms;
            r.adjust_avg += r.s.adjust_out;
            ++tail;
        }
        if (b == 2000) r.underruns = r.s.underruns; // after start-up
    }
    r.fill_ms_avg /= tail;
    r.adjust_avg /= tail;
    r.underruns = r.s.underruns - r.underruns;
    r.overflows = r.s.overflows;
    return r;
}

TEST(RabController, ConvergesOnASkewedDeviceClock)
{
    // Proportional only (the start-up configuration): the device ends up consuming exactly as fast
    // as the guest produces (adjust = skew), which takes a standing fill error of skew / kp.
    struct Case {
        double skew;
    } cases[] = {{+0.002}, {-0.003}};
    for (const Case &c : cases) {
        SkewRun r = run_skewed(c.skew, 0.0, 120);
        EXPECT_NEAR(r.adjust_avg, c.skew, 0.0002) << c.skew;
        EXPECT_NEAR(r.fill_ms_avg, 180.0 * (1.0 + c.skew / 0.02), 3.0) << c.skew;
        EXPECT_EQ(r.underruns, 0u) << c.skew;
        EXPECT_EQ(r.overflows, 0u) << c.skew;
        rab_free(&r.s);
    }
    // With an integral term the standing error goes away: the fill settles on the target.
    SkewRun pi = run_skewed(+0.002, 0.005, 300);
    EXPECT_NEAR(pi.adjust_avg, 0.002, 0.0002);
    EXPECT_NEAR(pi.fill_ms_avg, 180.0, 3.0);
    rab_free(&pi.s);
}

// ---------------------------------------------------------------- pumps

class AudioPump : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycle_count = 0;
        spu_init();
        spu_catch_up();
        audio_trace_init();
        host_volume_set(100);
        sdl_audio_fadein_left = 0;
        s_audio_gate = 0;
        g_turbo_audio_sink_enabled = 0;
        g_turbo_audio_sink_frames = 0;
    }
    void advance_frames(uint64_t n) { psx_cycle_count += n * SPU_CYCLES_PER_FRAME; }
};

TEST_F(AudioPump, ABacklogBeyondTheStagingBufferIsDroppedOldestFirst)
{
    advance_frames(5000);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    AudioTraceEvent e[4];
    const uint32_t n = audio_trace_events_get(e, 4);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(e[n - 1].kind, 2); // the pump event
    EXPECT_EQ(e[n - 1].a, 2048);
}

TEST_F(AudioPump, FadeInRampsFromSilenceAndVolumeTruncatesTowardZero)
{
    std::vector<int16_t> f = constant(100, 1000);
    sdl_audio_fadein_left = 1764;
    audio_out_deliver(f.data(), 100);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2 * 99], int16_t(1000.0f * (99.0f / 1764.0f))); // 56
    EXPECT_EQ(sdl_audio_fadein_left, 1664);

    sdl_audio_fadein_left = 0;
    struct Case {
        int volume;
        int16_t in, out;
    } cases[] = {{100, -3, -3}, {50, -3, -1}, {50, 7, 3}, {0, 12345, 0}};
    for (const Case &c : cases) {
        host_volume_set(c.volume);
        int16_t frame[2] = {c.in, c.in};
        audio_out_deliver(frame, 1);
        EXPECT_EQ(frame[0], c.out) << c.volume << " " << c.in;
    }
    host_volume_set(100);
    host_volume_adjust(-200);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_set(250);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_adjust(-5);
    EXPECT_EQ(host_volume_get(), 95);
}

TEST_F(AudioPump, AMovieSkipMutesOnceAndUnmutesEightFramesAfterItEnds)
{
    advance_frames(1000);
    sdl_audio_update(false, false);
    EXPECT_EQ(s_audio_gate, 1);
    EXPECT_EQ(spu_output_suppressed(0, 0, 0), 1); // the SPU discards its output meanwhile
    sdl_audio_update(false, false);
    for (int i = 0; i < 8; ++i) {
        sdl_audio_update(true, false);
        EXPECT_EQ(s_audio_gate, 1) << "frame " << i;
    }
    sdl_audio_update(true, false);
    EXPECT_EQ(s_audio_gate, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.mute_count, 1u);
    EXPECT_EQ(st.unmute_count, 1u);
}

TEST_F(AudioPump, FastForwardSinksFramesWhenEnabled)
{
    g_turbo_audio_sink_enabled = 1;
    advance_frames(700);
    sdl_audio_update(true, true);
    EXPECT_EQ(s_audio_gate, 2);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(g_turbo_audio_sink_frames, 700u);
    advance_frames(300);
    sdl_audio_update(true, false); // back to normal, with a fade-in
    EXPECT_EQ(s_audio_gate, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    EXPECT_EQ(g_turbo_audio_sink_frames, 700u);
}

TEST(AudioLegacySwitch, OnlyANonZeroValueSelectsTheQueue)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // read once per process
    struct Case {
        const char *value;
        bool legacy;
    } cases[] = {{"0", false}, {"", false}, {"yes", true}, {"1", true}};
    for (const Case &c : cases)
        EXPECT_EXIT(
            {
                ::setenv("VANDORIEL_AUDIO_LEGACY", c.value, 1);
                std::exit(audio_legacy_mode() == c.legacy ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << "'" << c.value << "'";
}

TEST(AudioDevice, ASecondOpenIsRefusedAndTheStatsNeedADevice)
{
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
    double fill = -1;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
}

// A 441 Hz tone through the ring into SDL's disk driver at 48 kHz: what the device wrote is the
// tone, resampled.
TEST(AudioDevice, AToneReachesTheDeviceResampled)
{
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "device.raw", 1);
    g_audio_freq = 48000;
    ASSERT_TRUE(audio_out_start(false));
    ASSERT_TRUE(s_drc_ready);
    EXPECT_EQ(g_audio_host_rate, 48000);
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
    PsxSdlAudioSpec want;
    want.freq = 48000;
    EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u); // one stream only

    const double pi = 3.14159265358979323846;
    std::vector<int16_t> chunk(2 * 441);
    uint64_t t = 0;
    for (int block = 0; block < 80; ++block) { // 0.8 s, at about the guest's pace
        for (int i = 0; i < 441; ++i, ++t) {
            const int16_t v = int16_t(std::lrint(16384.0 * std::sin(2 * pi * 441.0 * double(t) / 44100.0)));
            chunk[2 * i] = chunk[2 * i + 1] = v;
        }
        audio_out_deliver(chunk.data(), 441);
        psx_host_sleep_ms(10);
    }
    double fill = 0, target = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(target, 180.0);
    audio_out_shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::vector<int16_t> samples;
    {
        std::ifstream f("device.raw", std::ios::binary);
        int16_t lr[2];
        while (f.read(reinterpret_cast<char *>(lr), 4)) samples.push_back(lr[0]);
    }
    // Skip the silence before the ring reached its target and look at 0.2 s of tone.
    size_t start = 0;
    while (start < samples.size() && std::abs(samples[start]) < 1000) ++start;
    start += 4800; // past the fade-in
    ASSERT_GT(samples.size(), start + 9600) << "the device wrote " << samples.size() << " frames";
    int crossings = 0, peak = 0;
    for (size_t i = start + 1; i < start + 9600; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    // 441 Hz over 0.2 s at 48 kHz: 88.2 periods, two crossings each.
    EXPECT_NEAR(crossings, 176, 4);
    EXPECT_NEAR(peak, 16384, 400);
}

} // namespace
