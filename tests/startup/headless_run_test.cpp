// The headless test runner booting real guest code: the demo disc for 300 frames, and a test EXE
// through --exe. Both need the built-in OpenBIOS backend and the guest scheduler.

#include "process_runner.h"


#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows of width * 3 bytes
    const uint8_t *at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

uint32_t be32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

// Reads an 8-bit RGB PNG whose rows all use filter 0 (what the system writes), inflating with zlib.
bool read_png(const fs::path &path, Picture &pic)
{
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    if (s.size() < 33 || s.compare(1, 3, "PNG") != 0) return false;
    std::string idat;
    for (size_t at = 8; at + 12 <= s.size();) {
        const uint32_t len = be32(s, at);
        const std::string type = s.substr(at + 4, 4);
        if (type == "IHDR") {
            pic.width = be32(s, at + 8);
            pic.height = be32(s, at + 12);
        } else if (type == "IDAT") {
            idat += s.substr(at + 8, len);
        }
        at += 12 + len;
    }
    const size_t stride = size_t(pic.width) * 3 + 1;
    std::vector<uint8_t> raw(stride * pic.height);
    uLongf raw_len = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())) !=
            Z_OK ||
        raw_len != raw.size())
        return false;
    pic.rgb.clear();
    for (uint32_t y = 0; y < pic.height; ++y) {
        if (raw[y * stride] != 0) return false;
        pic.rgb.insert(pic.rgb.end(), raw.begin() + long(y * stride + 1), raw.begin() + long((y + 1) * stride));
    }
    return true;
}

process_runner::Result run_tool(const std::vector<std::string> &args)
{
    return process_runner::run(std::string(VANDORIEL_BIN_DIR) + "/headless-run", args);
}

const char kCannotBoot[] = "headless-run has no built-in OpenBIOS backend compiled in (it reports the setup host), so "
                           "no guest code can run";

bool can_boot()
{
    static const bool has = process_runner::has_builtin_bios(std::string(VANDORIEL_BIN_DIR) + "/headless-run",
                                                             {"--frames", "1", "--disc", "none.cue"});
    return has;
}

TEST(HeadlessRun, TheDemoRunsThreeHundredFramesAndShowsAPicture)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const fs::path disc = fs::path(VANDORIEL_BIN_DIR) / "demo.cue";
    ASSERT_TRUE(fs::exists(disc)) << "the build installs the demo disc beside the executable";
    const auto r = run_tool({"--disc", disc.string(), "--frames", "300", "--screenshot", "shot.png", "--vram", "vram.png"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    Picture shot, vram;
    ASSERT_TRUE(read_png("shot.png", shot));
    ASSERT_TRUE(read_png("vram.png", vram));
    EXPECT_EQ(vram.width, 1024u);
    EXPECT_EQ(vram.height, 512u);
    ASSERT_GT(shot.width, 0u);
    // Not blank: the picture holds more than one colour.
    bool varied = false;
    for (size_t i = 3; i < shot.rgb.size() && !varied; i += 3)
        varied = shot.rgb[i] != shot.rgb[0] || shot.rgb[i + 1] != shot.rgb[1] || shot.rgb[i + 2] != shot.rgb[2];
    EXPECT_TRUE(varied);
}

TEST(HeadlessRun, AnExeBootsThroughTheBiosAsTheDiscsBootFile)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const auto r = run_tool({"--exe", std::string(VANDORIEL_GUEST_DIR) + "/startup_exe_boot.exe", "--frames", "60",
                             "--screenshot", "shot.png"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("headless exe booted\n"), std::string::npos) << r.out;
    // The executable loads over the demo's text, whose title image is compiled in: start-up sets
    // the image aside, and the executable runs in the interpreter (no switch forces it).
    EXPECT_NE(r.out.find("vandoriel: the disc's executable is not the one the compiled-in title image DEMO was "
                         "translated from; it runs in the interpreter\n"),
              std::string::npos)
        << r.out;
    Picture shot;
    ASSERT_TRUE(read_png("shot.png", shot));
    ASSERT_EQ(shot.width, 320u);
    ASSERT_EQ(shot.height, 240u);
    // The fill colour (0x20, 0xA0, 0x60) keeps the top five bits of each channel in VRAM.
    const uint8_t *centre = shot.at(160, 120);
    EXPECT_EQ(centre[0], 0x20);
    EXPECT_EQ(centre[1], 0xA0);
    EXPECT_EQ(centre[2], 0x60);
}

TEST(HeadlessRun, RefusesToRunWithoutFramesOrADisc)
{
    EXPECT_EQ(run_tool({"--disc", "x.cue"}).code, 2);
    EXPECT_EQ(run_tool({"--frames", "3"}).code, 2);
    EXPECT_EQ(run_tool({"--frames", "3", "--disc"}).code, 2);
}

} // namespace
