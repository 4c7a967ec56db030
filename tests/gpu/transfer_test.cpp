// CPU-to-VRAM uploads and VRAM-to-CPU downloads through the GP0 port and GPUREAD: word packing,
// wrapping at the VRAM edges, mask bits, abandoned streams, the equality of an upload and a copy
// of it, and the transfer histories.

#include "gpu_fixture.h"

using namespace gputest;

namespace {

using TransferTest = GpuTest;

std::vector<uint16_t> ramp(int n, int base)
{
    std::vector<uint16_t> v;
    for (int i = 0; i < n; ++i) v.push_back((uint16_t)(base + i));
    return v;
}

TEST_F(TransferTest, UploadEqualsACopyOfIt)
{
    const std::vector<uint16_t> block = ramp(7 * 5, 300);
    upload(100, 50, 7, 5, block);
    EXPECT_EQ(grab(100, 50, 7, 5), block);
    gp0({0x80000000u, xy(100, 50), xy(400, 300), (5u << 16) | 7u});
    EXPECT_EQ(grab(400, 300, 7, 5), block);
    // And the block reads back through GPUREAD unchanged.
    gp0({0xC0000000u, xy(400, 300), (5u << 16) | 7u});
    std::vector<uint16_t> back;
    while (back.size() < block.size()) {
        const uint32_t w = gpu_read_gpuread();
        back.push_back((uint16_t)w);
        if (back.size() < block.size()) back.push_back((uint16_t)(w >> 16));
    }
    EXPECT_EQ(back, block);
}

TEST_F(TransferTest, OddSizedUploadIgnoresTheHighHalfOfItsLastWord)
{
    // 3 x 1 takes two words; the high half of the second is not a pixel and the commit follows
    // the second word, so the third word is a command again.
    set_px(13, 0, 0x1234);
    gp0({0xA0000000u, xy(10, 0), (1u << 16) | 3u, 0x00020001u, 0xFFFF0003u});
    EXPECT_EQ(grab(10, 0, 4, 1), (std::vector<uint16_t>{1, 2, 3, 0x1234}));
    gp0({cmd(0x02, 31, 0, 0), xy(32, 0), (1u << 16) | 1u});
    EXPECT_EQ(px(32, 0), rgb(31, 0, 0));
}

TEST_F(TransferTest, UploadPastTheRightEdgeWrapsToColumnZeroOfTheSameRows)
{
    const std::vector<uint16_t> block = ramp(16, 1);
    upload(1020, 7, 8, 2, block);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(px((1020 + i) & 1023, 7 + y), block[y * 8 + i]) << i;
}

TEST_F(TransferTest, UploadPastTheBottomWrapsToRowZero)
{
    upload(5, 511, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(grab(5, 511, 2, 1), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(grab(5, 0, 2, 1), (std::vector<uint16_t>{3, 4}));
}

TEST_F(TransferTest, UploadSkipsMaskedPixelsAndSetsTheMaskBit)
{
    set_px(1, 0, 0x8000 | 77);
    gp0({0xE6000003u});
    upload(0, 0, 4, 1, {10, 11, 12, 13});
    EXPECT_EQ(grab(0, 0, 4, 1), (std::vector<uint16_t>{0x8000 | 10, 0x8000 | 77, 0x8000 | 12, 0x8000 | 13}));
}

TEST_F(TransferTest, SizeZeroUploadsAllOfVram)
{
    gp0({0xA0000000u, xy(0, 0), 0u});
    for (uint32_t i = 0; i < 262144u; ++i) gpu_write_gp0(((2 * i + 1) & 0xFFFF) << 16 | ((2 * i) & 0xFFFF));
    EXPECT_EQ(px(0, 0), 0);
    EXPECT_EQ(px(1, 0), 1);
    EXPECT_EQ(px(1023, 511), (uint16_t)(524287 & 0xFFFF));
    // The stream has ended: the next word is a command.
    gp0({cmd(0x02, 0, 31, 0), xy(0, 0), (1u << 16) | 1u});
    EXPECT_EQ(px(0, 0), rgb(0, 31, 0));
}

TEST_F(TransferTest, CommandBufferResetAbandonsAnUploadKeepingItsWrittenPart)
{
    gp0({0xA0000000u, xy(0, 0), (1u << 16) | 8u, 0x00020001u});
    gpu_write_gp1(0x01000000u);
    // The next word is a command, not pixel data.
    gp0({cmd(0x02, 0, 0, 31), xy(16, 0), (1u << 16) | 1u});
    EXPECT_EQ(grab(0, 0, 3, 1), (std::vector<uint16_t>{1, 2, 0}));
    EXPECT_EQ(px(16, 0), rgb(0, 0, 31));
}

TEST_F(TransferTest, CommandBufferResetDropsAHalfGatheredCommand)
{
    gp0({cmd(0x20, 31, 0, 0), xy(0, 0)});
    gpu_write_gp1(0x01000000u);
    gp0({cmd(0x02, 0, 31, 0), xy(16, 0), (1u << 16) | 1u});
    EXPECT_EQ(px(16, 0), rgb(0, 31, 0));
}

TEST_F(TransferTest, HalfGatheredCommandTakesAnyWordAsItsNext)
{
    // A word with an environment opcode arriving while a triangle gathers is the triangle's third
    // vertex: 0xE0000000 decodes as (0, 0).
    gp0({cmd(0x20, 31, 0, 0), xy(8, 0), xy(0, 8), 0xE0000000u});
    EXPECT_EQ(px(1, 1), rgb(31, 0, 0));
}

TEST_F(TransferTest, OnePixelDownloadIsTheLowHalfAndDropsTheBusyBit)
{
    set_px(3, 4, 0xBEEF);
    set_px(4, 4, 0x1111);
    gp0({0xC0000000u, xy(3, 4), (1u << 16) | 1u});
    EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x0000BEEFu);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
    // Without a transfer GPUREAD repeats its latch.
    EXPECT_EQ(gpu_read_gpuread(), 0x0000BEEFu);
}

TEST_F(TransferTest, DownloadWrapsAndANewDownloadRestarts)
{
    set_px(1023, 9, 5), set_px(0, 9, 6), set_px(1023, 10, 7), set_px(0, 10, 8);
    gp0({0xC0000000u, xy(1023, 9), (2u << 16) | 2u});
    EXPECT_EQ(gpu_read_gpuread(), 0x00060005u);
    gp0({0xC0000000u, xy(1023, 10), (1u << 16) | 2u});
    EXPECT_EQ(gpu_read_gpuread(), 0x00080007u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
}

TEST_F(TransferTest, HistoriesRecordRectanglesAndFirstWords)
{
    // The histories live for the whole process; earlier uploads in it count too, and the upload
    // history keeps only the first 128.
    const uint32_t before = gpu_get_a0_count();
    if (before >= 128) GTEST_SKIP() << "the upload history of this process is already full";
    upload(1, 2, 4, 1, {0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(gpu_get_a0_count(), before + 1);
    uint16_t x, y, w, h;
    uint32_t w0, w1, n;
    ASSERT_TRUE(gpu_get_a0_history(before, &x, &y, &w, &h, &w0, &w1, &n));
    EXPECT_EQ((int)x, 1);
    EXPECT_EQ((int)y, 2);
    EXPECT_EQ((int)w, 4);
    EXPECT_EQ((int)h, 1);
    EXPECT_EQ(w0, 0x00220011u);
    EXPECT_EQ(w1, 0x00440033u);
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(gpu_get_a0_history(before + 1, &x, &y, &w, &h, &w0, &w1, &n));
    for (uint32_t i = before + 1; i < 130; ++i) upload(0, 0, 1, 1, {1});
    EXPECT_EQ(gpu_get_a0_count(), 128u);

    const uint64_t total = gpu_get_c0_total();
    for (int i = 0; i < 300; ++i) gp0({0xC0000000u, xy(i, 0), (1u << 16) | 1u});
    EXPECT_EQ(gpu_get_c0_total(), total + 300);
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    // The oldest held is this test's download 44 (x 44), the newest download 299.
    ASSERT_TRUE(gpu_get_c0_history(0, &x, &y, &w, &h, nullptr, nullptr, nullptr, &w0, &w1, &n));
    EXPECT_EQ((int)x, 44);
    ASSERT_TRUE(gpu_get_c0_history(255, &x, &y, &w, &h, nullptr, nullptr, nullptr, &w0, &w1, &n));
    EXPECT_EQ((int)x, 299);
    EXPECT_FALSE(gpu_get_c0_history(256, &x, &y, &w, &h, nullptr, nullptr, nullptr, &w0, &w1, &n));
}

} // namespace
