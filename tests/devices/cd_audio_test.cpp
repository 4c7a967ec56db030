// The CD-audio ring: frame layout, order, overflow, underflow accounting and its state section.

#include "devices/cd_audio.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stereo test signal of n frames: left counts up from base and right is its negative, so a sample
// tells which input frame it came from. Values past 32767 wrap in the cast to 16 bits.
std::vector<int16_t> frames(int n, int16_t base)
{
    std::vector<int16_t> f(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        f[size_t(i) * 2] = int16_t(base + i);
        f[size_t(i) * 2 + 1] = int16_t(-base - i);
    }
    return f;
}

} // namespace

TEST(CdAudioRing, FramesComeOutOldestFirstWithLeftInTheLowHalf)
{
    spu_cd_audio_reset();
    const int16_t two[4] = {0x1234, int16_t(0xFEDC), -2, 7};
    spu_cd_audio_push(two, 2);
    EXPECT_EQ(spu_cd_audio_queued(), 2u);
    // Left 0x1234 fills bits 0-15 and right 0xFEDC bits 16-31. In the next frame -2 is 0xFFFE, so
    // negative samples must not spill into the other half.
    EXPECT_EQ(spu_cd_audio_take(1), 0xFEDC1234u);
    EXPECT_EQ(spu_cd_audio_take(1), 0x0007FFFEu);
    // The pushed count is a running total: it stays 2 although both frames have been taken.
    EXPECT_EQ(spu_cd_audio_push_frames(), 2u);
}

TEST(CdAudioRing, UnderflowCountsOnlyWhenEnabledAndAudioEverArrived)
{
    spu_cd_audio_reset();
    EXPECT_EQ(spu_cd_audio_take(1), 0u);
    EXPECT_EQ(spu_cd_audio_underflow_frames(), 0u); // nothing pushed yet
    const int16_t one[2] = {1, 1};
    spu_cd_audio_push(one, 1);
    // This take empties the ring, so the takes below all find it empty, and only the two with
    // argument 1 count as underflow.
    spu_cd_audio_take(1);
    spu_cd_audio_take(0);
    EXPECT_EQ(spu_cd_audio_underflow_frames(), 0u); // disabled
    spu_cd_audio_take(1);
    spu_cd_audio_take(1);
    EXPECT_EQ(spu_cd_audio_underflow_frames(), 2u);
    // A null buffer or a zero frame count queues nothing.
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(one, 0);
    EXPECT_EQ(spu_cd_audio_queued(), 0u);
}

TEST(CdAudioRing, OverflowKeepsTheNewestFramesAndCountsTheDropped)
{
    spu_cd_audio_reset();
    const auto before = frames(100, 0);
    spu_cd_audio_push(before.data(), 100);
    const auto big = frames(400000, 1000);
    spu_cd_audio_push(big.data(), 400000);
    EXPECT_EQ(spu_cd_audio_queued(), SPU_CD_RING_FRAMES);
    // The big push alone exceeds the 352,800-frame ring by 47,200, and the 100 frames queued
    // before it are dropped as well.
    EXPECT_EQ(spu_cd_audio_overflow_frames(), 47200u + 100u);
    // The oldest frame kept is input frame 47,200 of the big push.
    const uint32_t first = spu_cd_audio_take(1);
    // 48,200 does not fit in 16 bits, so both sides are compared after the same wrap.
    EXPECT_EQ(int16_t(first & 0xFFFF), int16_t(1000 + 47200));

    // Filling past the end wraps: after 352,799 more takes and two pushes, order holds.
    for (uint32_t i = 1; i < SPU_CD_RING_FRAMES; ++i) spu_cd_audio_take(1);
    const auto tail = frames(3, 5);
    spu_cd_audio_push(tail.data(), 3);
    EXPECT_EQ(spu_cd_audio_take(1) & 0xFFFF, 5u);
    EXPECT_EQ(spu_cd_audio_take(1) & 0xFFFF, 6u);
}

TEST(CdAudioRing, StateSectionRoundTripsAndRefusesBadSizes)
{
    spu_cd_audio_reset();
    const auto f = frames(5, 300);
    spu_cd_audio_push(f.data(), 5);
    spu_cd_audio_take(1);
    // A 4-byte frame count, then 4 bytes for each of the 4 frames still queued.
    ASSERT_EQ(spu_cd_snapshot_bytes(), 4u * 4 + 4);
    std::vector<uint8_t> img(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(img.data());
    EXPECT_EQ(img[0], 4);
    EXPECT_EQ(img[4], 301 & 0xFF); // oldest queued frame first, little-endian

    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(img.data(), uint32_t(img.size())), 1);
    EXPECT_EQ(spu_cd_audio_queued(), 4u);
    EXPECT_EQ(spu_cd_audio_take(1) & 0xFFFF, 301u);

    // A count of 2 needs 4 + 2 * 4 = 12 bytes, so 8 are refused.
    const uint8_t count2_in_8[8] = {2, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(spu_cd_snapshot_read(count2_in_8, 8), 0);
    EXPECT_EQ(spu_cd_audio_queued(), 3u); // unchanged
    const uint8_t count2_in_12[12] = {2, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(spu_cd_snapshot_read(count2_in_12, 12), 1);
    // A successful read replaces the queue: the three older frames are gone.
    EXPECT_EQ(spu_cd_audio_take(1), 0x00020001u);
    const uint8_t too_many[4] = {0x21, 0x62, 0x05, 0x00}; // 0x56221 = 352,801
    EXPECT_EQ(spu_cd_snapshot_read(too_many, 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(count2_in_8, 3), 0);
}
