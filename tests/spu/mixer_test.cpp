// The mixer: catch-up timing, chunks and the output gate, the output ring, CD audio from the
// CD-audio ring, capture buffers and volumes.
#include <algorithm>

#include "spu_fixture.h"

// Drives the SPU by moving the guest clock on, then compares what lands in the output ring, the
// capture buffers at the bottom of sound RAM and the debug counters with numbers worked out by
// hand. Most tests write the control and volume registers, push CD samples, render with frames()
// and then pop. Samples have to be pushed before the frames meant to consume them, because a frame
// takes what the CD ring holds as it is rendered. The expected values repeat the mixer's integer
// steps, shifts included, so a change in rounding or in the order of the stages shows up here.
extern "C" const int16_t spu_gauss_table[512];

using namespace spu_test;

namespace {

// Interleaves a rising left ramp with its negation on the right, so a sample identifies both its
// frame and its channel. Values past 32767 wrap in the cast: frame 47,200 of a ramp from 0 has
// -18336 on the left.
std::vector<int16_t> cd_frames(int n, int start)
{
    std::vector<int16_t> v(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        v[2 * i] = static_cast<int16_t>(start + i);
        v[2 * i + 1] = static_cast<int16_t>(-(start + i));
    }
    return v;
}

// Holds the arguments of the latest gate call and the answer to give. A nonzero answer closes the
// gate. It is global because the gate is a plain function without a context argument, so a test
// resets it before rendering.
struct GateLog {
    int calls = 0;
    uint64_t elapsed = 0, frames = 0, first = 0;
    int answer = 0;
};
GateLog g_gate;

int gate(uint64_t elapsed, uint64_t frames, uint64_t first)
{
    g_gate.calls++;
    g_gate.elapsed = elapsed;
    g_gate.frames = frames;
    g_gate.first = first;
    return g_gate.answer;
}

class SpuMixer : public SpuTest {
protected:
    // The gate outlives the test body, so it is removed here even when an assertion ends the test
    // early.
    void TearDown() override { spu_set_output_gate(nullptr); }
};

} // namespace

TEST_F(SpuMixer, RendersOneFramePerSevenHundredSixtyEightCycles)
{
    struct Step {
        uint64_t add;
        uint32_t total;
    };
    // Totals are cumulative, since nothing is popped, and leftover cycles carry over: 767 + 1 =
    // 768 gives one frame, 769 more makes 1537 (two frames, 1 cycle left), and 767 more makes 2304
    // = 3 * 768.
    const Step steps[] = {{767, 0}, {1, 1}, {769, 2}, {767, 3}};
    for (const Step &s : steps) {
        psx_cycle_count += s.add;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), s.total) << psx_cycle_count;
    }
}

TEST_F(SpuMixer, LongCatchUpRendersChunksOfAtMost2048WithOneGateCall)
{
    spu_shadow_set_enabled(1); // the tap reports the length of the last chunk
    spu_set_output_gate(gate);
    g_gate = GateLog{};
    // The 5 spare cycles make no frame, yet the gate is told of them in elapsed.
    psx_cycle_count = 5000ull * 768 + 5;
    spu_catch_up();
    EXPECT_EQ(g_gate.calls, 1);
    EXPECT_EQ(g_gate.frames, 5000u);
    EXPECT_EQ(g_gate.elapsed, 5000ull * 768 + 5);
    EXPECT_EQ(g_gate.first, 0u);
    EXPECT_EQ(spu_shadow_tap_count(), 904u); // 2048 + 2048 + 904
    EXPECT_EQ(spu_output_available(), 5000u);
}

TEST_F(SpuMixer, ClosedGateRendersWithoutQueueing)
{
    spu_set_output_gate(gate);
    g_gate = GateLog{};
    g_gate.answer = 1;
    w(kSpuCnt, 0x8000);
    w(kCdVolL, 0x4000);
    std::vector<int16_t> cd = cd_frames(100, 1);
    spu_cd_audio_push(cd.data(), 100);
    frames(40);
    EXPECT_EQ(spu_output_available(), 0u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.frames_rendered, 40u);
    EXPECT_EQ(info.cd_frames_queued, 60u); // the CD ring still advanced
}

TEST_F(SpuMixer, FullOutputRingDropsItsOldestFrames)
{
    // CD audio at volume -0x8000 and main volume -0x8000 reaches the output unchanged
    // ((x * -32768) >> 15 twice), so every frame is told apart by its value.
    w(kSpuCnt, 0x8001);
    w(kCdVolL, 0x8000);
    w(kCdVolR, 0x8000);
    // Main volume registers are doubled, so 0x4000 means -0x8000, while the CD volume registers
    // take 0x8000 as it stands.
    w(kMainL, 0x4000);
    w(kMainR, 0x4000);
    const int n = 16384 + 10;
    std::vector<int16_t> cd = cd_frames(n, 0);
    for (int i = 0; i < n; i++) cd[2 * i] = static_cast<int16_t>(i & 0x7FFF);
    spu_cd_audio_push(cd.data(), n);
    // The counter is compared as a difference, so drops counted earlier do not matter.
    const uint64_t drops = spu_output_overflow_drops();
    frames(static_cast<uint64_t>(n));
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), drops + 10);
    uint32_t f[2];
    ASSERT_EQ(spu_output_pop(f, 2), 2u);
    EXPECT_EQ(left(f[0]), 10);
    EXPECT_EQ(left(f[1]), 11);
    // Two frames were popped above, so 16384 - 2 - 16380 leaves 2.
    spu_output_drop(16380);
    EXPECT_EQ(spu_output_available(), 2u);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuMixer, CdAudioIsMixedAtItsVolumesAndCaptured)
{
    w(kSpuCnt, 0x8001);
    w(kCdVolL, 0x2000);          // 1/4
    w(kCdVolR, 0x8000);          // -1
    w(kMainL, 0x3FFF);           // 0x7FFE
    w(kMainR, 0x3FFF);
    std::vector<int16_t> cd = {1000, 2000, -400, 800};
    spu_cd_audio_push(cd.data(), 2);
    frames(3);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 3u);
    // left: (1000 * 0x2000) >> 15 = 250, then (250 * 0x7FFE) >> 15 = 249.
    EXPECT_EQ(left(out[0]), 249);
    // The shift rounds towards minus infinity: -2000 stays -2000 here, whereas the positive 250
    // above fell to 249.
    EXPECT_EQ(right(out[0]), (-2000 * 0x7FFE) >> 15);
    EXPECT_EQ(left(out[1]), (-100 * 0x7FFE) >> 15);
    EXPECT_EQ(right(out[1]), (-800 * 0x7FFE) >> 15);
    // Two frames were pushed and three rendered, so the last one has no CD audio to play.
    EXPECT_EQ(out[2], 0u);
    // Capture: raw CD samples at 0x000 and 0x400.
    EXPECT_EQ(ram16(0x000), 1000);
    EXPECT_EQ(ram16(0x400), 2000);
    EXPECT_EQ(ram16(0x002), -400);
    EXPECT_EQ(ram16(0x402), 800);
}

TEST_F(SpuMixer, CdAudioDisabledIsConsumedAndCapturedButNotHeard)
{
    w(kSpuCnt, 0x8000);
    w(kCdVolL, 0x7FFF);
    w(kMainL, 0x3FFF);
    std::vector<int16_t> cd = cd_frames(44100, 100);
    spu_cd_audio_push(cd.data(), 44100);
    // The capture buffers are checked after three frames because each holds 512 samples and the
    // long run below overwrites them.
    frames(3);
    EXPECT_EQ(ram16(0x000), 100);
    EXPECT_EQ(ram16(0x002), 101);
    EXPECT_EQ(ram16(0x402), -101);
    frames(44097); // the rest of one guest second takes the rest of the ring
    const auto out = pop_all();
    EXPECT_EQ(out.size(), 16384u); // the output ring keeps the newest 16,384
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t f) { return f == 0; }));
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_queued, 0u);
    frames(5);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 0u); // disabled CD audio counts no underflow
}

TEST_F(SpuMixer, DisabledSpuIsSilentAndLeavesTheCdRingAlone)
{
    // CD audio is enabled but the SPU itself is not: silent frames still reach the output ring,
    // and the ten CD frames stay queued.
    w(kSpuCnt, 0x0001);
    w(kCdVolL, 0x7FFF);
    std::vector<int16_t> cd = cd_frames(10, 5);
    spu_cd_audio_push(cd.data(), 10);
    frames(20);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 20u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t f) { return f == 0; }));
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_queued, 10u);
}

TEST_F(SpuMixer, UnderflowIsCountedOnlyOnceAudioHasArrived)
{
    w(kSpuCnt, 0x8001);
    frames(50);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 0u);
    std::vector<int16_t> cd = cd_frames(5, 1);
    spu_cd_audio_push(cd.data(), 5);
    frames(12);
    spu_debug_info(&info);
    // Of the 12 frames, 5 find audio and 7 do not; the 50 rendered before the first push are not
    // counted.
    EXPECT_EQ(info.cd_underflow_frames, 7u);
    EXPECT_EQ(info.cd_frames_pushed, 5u);
}

TEST_F(SpuMixer, CdPushLargerThanTheRingKeepsItsNewestFrames)
{
    std::vector<int16_t> small = cd_frames(1000, 0);
    spu_cd_audio_push(small.data(), 1000);
    std::vector<int16_t> big = cd_frames(400000, 0);
    spu_cd_audio_push(big.data(), 400000);
    EXPECT_EQ(spu_cd_audio_queued(), 352800u);
    // The big push loses its own first 47,200 frames (400,000 - 352,800) and also displaces the
    // 1,000 already queued.
    EXPECT_EQ(spu_cd_audio_overflow_frames(), 47200u + 1000u);
    // The oldest frame left is input frame 47,200.
    w(kSpuCnt, 0x8000);
    frames(1);
    EXPECT_EQ(ram16(0x000), static_cast<int16_t>(47200));
    // A null pointer or a zero count leaves the queue as it was, one frame short of full after the
    // frame rendered above.
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(small.data(), 0);
    EXPECT_EQ(spu_cd_audio_queued(), 352799u);
}

TEST_F(SpuMixer, ClockMovingBackRendersNothingAndRestarts)
{
    frames(10);
    psx_cycle_count = 100; // a state load moved the clock back
    // This call makes cycle 100 the new starting point, so the next frame is due at 868, not at
    // the old clock value.
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 10u);
    psx_cycle_count = 100 + 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 10u);
    psx_cycle_count = 100 + 768;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 11u);
}

TEST_F(SpuMixer, CdSectionIsRefusedUnlessItsSizeMatchesItsCount)
{
    // A little-endian frame count of 2, then two frames of 4 bytes each: 4 + 2 * 4 = 12, the one
    // size accepted for this count.
    uint8_t buf[12] = {2, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(spu_cd_snapshot_read(buf, 8), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 12), 0);
    EXPECT_EQ(spu_cd_snapshot_read(buf, 3), 0);
    EXPECT_EQ(spu_cd_snapshot_read(buf, 12), 1);
    EXPECT_EQ(spu_cd_snapshot_bytes(), 12u);
    uint8_t out[12];
    spu_cd_snapshot_write(out);
    EXPECT_EQ(std::memcmp(out, buf, 12), 0);
}

TEST_F(SpuMixer, VoicesAreMixedAtTheirVolumesThroughTheMainVolume)
{
    w(kSpuCnt, 0x8000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x2000);
    fill_block(0x1000, 0x01, 0x03, 1); // shift 1: constant samples 0x800
    setup_voice(0, 0x1000, 0x1000, 0x2000, 0x6000); // 0x6000 doubles to a negative volume
    // The repeat address is the block itself, so its loop flags keep the constant tone playing.
    w(voice_reg(0, 0xE), 0x1000 / 8);
    key_on(0);
    frames(10);
    const auto out = pop_all();
    // From frame 5 on the three earlier samples are in the block and the level is 0x7FFF.
    const int gsum = spu_gauss_table[0xFF] + spu_gauss_table[0x1FF] + spu_gauss_table[0x100] + spu_gauss_table[0];
    const int s = (0x800 * gsum) >> 15;
    const int o = (s * 0x7FFF) >> 15;
    // The voice registers doubled: 0x2000 gives 0x4000, and 0x6000 gives 0xC000, which is -0x4000
    // as a signed value.
    const int vl = 0x4000, vr = static_cast<int16_t>(0xC000);
    EXPECT_EQ(left(out[9]), (((vl * o) >> 15) * 0x7FFE) >> 15);
    EXPECT_EQ(right(out[9]), (((vr * o) >> 15) * 0x4000) >> 15);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.nonzero_frames, 9u); // the first frame plays level 0
    EXPECT_EQ(info.active_mask, 1u);
}
