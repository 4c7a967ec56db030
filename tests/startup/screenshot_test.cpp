// Screenshot requests, and the pictures written from the display conversion and from VRAM.

#include "app/frontend/screenshot.h"
#include "app/startup/startup_settings.h"
#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace {

// Tests both halves of a screenshot. A request leaves a path that the presenting side takes once,
// after which it publishes success and a sequence number; the pictures are RGB bytes made from
// VRAM, either through the display registers or whole. The request, the sequence and VRAM belong
// to the process, not to a test. The helpers read a written PNG back, and be32 casts each char to
// unsigned so that a byte above 0x7F cannot sign-extend over the others.
uint32_t be32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScreenshotRequest, TheNextPresentTakesTheLatestRequest)
{
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    char path[512];
    EXPECT_EQ(present_shot_take(path, sizeof path), 0);
    EXPECT_EQ(present_shot_request("first.png"), 1);
    EXPECT_EQ(present_shot_request("second.png"), 1);
    // A buffer with no room is refused without using up the request: the next take still gets it.
    EXPECT_EQ(present_shot_take(path, 0), 0);
    char small[4];
    EXPECT_EQ(present_shot_take(small, sizeof small), 1);
    EXPECT_STREQ(small, "sec"); // cut to size - 1
    EXPECT_EQ(present_shot_take(path, sizeof path), 0); // taken once

    const std::string long_path(600, 'p');
    EXPECT_EQ(present_shot_request(long_path.c_str()), 1);
    EXPECT_EQ(present_shot_take(path, sizeof path), 1);
    EXPECT_EQ(std::string(path), long_path.substr(0, 511));
}

TEST(ScreenshotRequest, ResultIsPublishedBeforeTheSequence)
{
    // The counter is process-wide, so the test compares with its starting value and not with zero.
    const int seq = present_shot_seq();
    std::thread([] { present_shot_done(0); }).join();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    present_shot_done(7);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 1);
}

TEST(ScreenshotRequest, HeadlessRunsRefuse)
{
    g_headless = 1;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    char path[16];
    EXPECT_EQ(present_shot_take(path, sizeof path), 0);
}

TEST(ScreenshotPicture, TheDisplayedAreaGoesThroughTheDisplayConversion)
{
    gpu_init();
    uint16_t *vram = gpu_get_vram();
    ASSERT_NE(vram, nullptr);
    // One step in x adds 3 and one in y adds 5, so a picture off by one column or row shows wrong
    // values.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = static_cast<uint16_t>((x * 3 + y * 5) & 0x7FFF);
    // 0xC60 - 0x260 = 2560 clocks, at 8 clocks a pixel, give the 320 columns.
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u); // 2560 clocks
    gpu_write_gp1(0x08000001u);                           // 320 pixels, NTSC, 15-bit
    gpu_write_gp1(0x05000000u | (16u << 10) | 8u);        // display starts at (8, 16)

    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(screenshot_display_rgb(rgb, w, h)); // the display is still switched off: black
    ASSERT_EQ(rgb.size(), 320u * 240 * 3);
    EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 0), static_cast<std::ptrdiff_t>(rgb.size()));

    gpu_write_gp1(0x03000000u); // display on
    ASSERT_TRUE(screenshot_display_rgb(rgb, w, h));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    for (const auto &[x, y] : {std::pair{0, 0}, {319, 239}, {100, 57}}) {
        // Pixel (0, 0) shows VRAM (8, 16): 8 * 3 + 16 * 5 = 104, so red 8, green 3 and blue 0,
        // written as 64, 24 and 0.
        const uint16_t p = static_cast<uint16_t>(((x + 8) * 3 + (y + 16) * 5) & 0x7FFF);
        const uint8_t *out = &rgb[(static_cast<size_t>(y) * 320 + x) * 3];
        EXPECT_EQ(out[0], (p & 31) << 3) << x << "," << y;
        EXPECT_EQ(out[1], ((p >> 5) & 31) << 3) << x << "," << y;
        EXPECT_EQ(out[2], ((p >> 10) & 31) << 3) << x << "," << y;
    }

    ASSERT_TRUE(screenshot_write_png("display.png", rgb, w, h));
    const std::string png = slurp("display.png");
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the reads below stay
    // inside the string.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 320u);
    EXPECT_EQ(be32(png, 20), 240u);
    EXPECT_FALSE(screenshot_write_png("no/such/folder/x.png", rgb, w, h));
    // 241 rows need 231360 bytes and rgb holds 230400, so the size has to be refused.
    EXPECT_FALSE(screenshot_write_png("short.png", rgb, w, h + 1));
}

TEST(ScreenshotPicture, TheVramPictureIsTheWholeVramAtFifteenBits)
{
    gpu_init();
    uint16_t *vram = gpu_get_vram();
    vram[0] = 0x7FFF;
    vram[511 * 1024 + 1023] = 0x001F | 0x8000; // red with the mask bit, which the picture ignores
    vram[5 * 1024 + 6] = 0x03E0;
    std::vector<uint8_t> rgb;
    // Nothing switched the display on after gpu_init, yet the picture is not black: it bypasses
    // the display registers.
    screenshot_vram_rgb(rgb);
    ASSERT_EQ(rgb.size(), 1024u * 512 * 3);
    EXPECT_EQ(rgb[0], 0xF8);
    EXPECT_EQ(rgb[2], 0xF8);
    const size_t last = (511 * 1024 + 1023) * 3;
    EXPECT_EQ(rgb[last], 0xF8);
    EXPECT_EQ(rgb[last + 1], 0);
    EXPECT_EQ(rgb[last + 2], 0);
    const size_t green = (5 * 1024 + 6) * 3;
    EXPECT_EQ(rgb[green + 1], 0xF8);
    EXPECT_EQ(rgb[green], 0);
}

} // namespace
