// The headless test runner booting real guest code: the demo disc for 300 frames (on the software
// rasteriser, and on the OpenGL renderer in a hidden window on a private X server), and a test EXE
// through --exe. Both need the built-in OpenBIOS backend and the guest scheduler.

#include "process_runner.h"
#include "tests/support/picture_rule.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vtest::Picture;
using vtest::read_png;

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

// The picture as 15-bit words (each 8-bit channel's top five bits).
std::vector<uint16_t> words_of(const Picture &p)
{
    std::vector<uint16_t> out(size_t(p.width) * p.height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint16_t((p.rgb[3 * i] >> 3) | (p.rgb[3 * i + 1] >> 3) << 5 | (p.rgb[3 * i + 2] >> 3) << 10);
    return out;
}

TEST(HeadlessRun, TheOpenGLRendererShowsTheDemosFrameAsTheSoftwareRasteriserDoes)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const fs::path disc = fs::path(VANDORIEL_BIN_DIR) / "demo.cue";
    const std::string display = "DISPLAY=:" + std::to_string(x.display());
    // The frame compared shows the cube at an angle where the two renderers' texture sampling on its
    // sides agrees within the rule; at steeper angles their rounding differs on more edge pixels.
    // Each run keeps its memory cards in a fresh folder of its own, so both boot the same way.
    fs::create_directories("software");
    fs::create_directories("opengl");
    const auto sw = run_tool({"--disc", disc.string(), "--frames", "320", "--screenshot", "software.png",
                              "--memcard-dir", (fs::current_path() / "software").string()});
    ASSERT_EQ(sw.code, 0) << sw.out << sw.err;
    const auto gl = process_runner::run(std::string(VANDORIEL_BIN_DIR) + "/headless-run",
                                        {"--disc", disc.string(), "--frames", "320", "--screenshot", "opengl.png",
                                         "--memcard-dir", (fs::current_path() / "opengl").string(), "--renderer",
                                         "opengl"},
                                        {display, "SDL_VIDEODRIVER=x11"});
    ASSERT_EQ(gl.code, 0) << gl.out << gl.err;
    EXPECT_NE(gl.out.find("vandoriel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"),
              std::string::npos)
        << gl.out;
    EXPECT_NE(gl.out.find("vandoriel: GL GPU pipeline ready (internal scale 1x"), std::string::npos) << gl.out;
    // The software rasteriser drew the whole software run and nothing of the OpenGL one.
    EXPECT_EQ(gl.err.find("headless-run: software rasteriser draws: 0\n") == std::string::npos, false) << gl.err;
    EXPECT_EQ(sw.err.find("headless-run: software rasteriser draws: 0\n"), std::string::npos) << sw.err;

    Picture a, b;
    ASSERT_TRUE(read_png("software.png", a));
    ASSERT_TRUE(read_png("opengl.png", b));
    ASSERT_EQ(a.width, 320u);
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(b.height, a.height);
    EXPECT_EQ(vtest::rule_mismatches(words_of(b), words_of(a), int(a.width), int(a.height)), "");
}

TEST(HeadlessRun, TheHiddenOpenGLModeRefusesToRunWithoutAnOpenGL33Context)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const auto r = process_runner::run(
        std::string(VANDORIEL_BIN_DIR) + "/headless-run",
        {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--frames", "5", "--renderer", "opengl"},
        {"DISPLAY=:" + std::to_string(x.display()), "SDL_VIDEODRIVER=x11", "MESA_GL_VERSION_OVERRIDE=3.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("vandoriel: GL context creation failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vandoriel: hidden OpenGL validation unavailable; refusing fallback\n"), std::string::npos)
        << r.err;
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
