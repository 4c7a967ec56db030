// The high-resolution window on Mesa's OpenGL: the choice of window mode when the full VRAM surface
// cannot hold the requested scale, the tiles the present makes, merges and refuses, and pictures
// drawn through the window that agree with the full surface at the same scale: a synthetic scene
// in process, and the demo itself through headless-run.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/startup/process_runner.h"
#include "tests/support/picture_rule.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb_server.h"

#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace gputest;

using gltest::Env;

GlScaleInfo scale_info()
{
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    return info;
}

TEST(GlHiresWindow, ARequestTheFullSurfaceCannotHoldRunsInTheWindow)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    {
        // Limit 8192: the full surface stops at 8; the window reaches 16 (512 x 16 = 8192).
        Env limit("PSX_GL_MAX_DIM", "8192");
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(rig.start_opengl(16));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("vandoriel: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture "
                           "8192, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution "
                           "window)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("internal scale 16x windowed"), std::string::npos) << out;
        const GlScaleInfo info = scale_info();
        EXPECT_EQ(info.window_mode, 1);
        EXPECT_EQ(info.effective, 16);
        EXPECT_EQ(info.surface_scale, 1);
        EXPECT_EQ(info.surface_w, 1024);
        EXPECT_EQ(info.clamp_reasons, 0);
        EXPECT_EQ(info.ceiling, 16); // the full surface's 8, raised to the window's reach
        EXPECT_EQ(gr_scale(), 16);
        // Dynamic resolution has nothing to step in window mode.
        EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
        gl_renderer_set_dynamic_resolution(0);
    }
    {
        Env force("PSX_GL_HIRES_WINDOW", "1");
        ASSERT_TRUE(rig.start_opengl(2));
        EXPECT_EQ(scale_info().window_mode, 1);
        EXPECT_EQ(scale_info().effective, 2);
    }
    {
        Env limit("PSX_GL_MAX_DIM", "2048"), off("PSX_GL_HIRES_WINDOW", "0");
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(rig.start_opengl(4));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("vandoriel: GL internal scale 4x clamped to 2x (texture limit ;"), std::string::npos) << out;
        EXPECT_EQ(scale_info().window_mode, 0);
        EXPECT_EQ(scale_info().effective, 2);
    }
}

// A 320 x 240 display at VRAM column x.
void display_at(int x)
{
    gltest::show_display();
    gpu_write_gp1(0x05000000u | uint32_t(x));
}

TEST(GlHiresWindow, PresentsMakeTilesThatMergeAsTheDisplayMovesAndRefuseWhatDoesNotFit)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    // Window scale 4 with a 2048-pixel limit: a tile spans at most 512 columns.
    Env limit("PSX_GL_MAX_DIM", "2048");
    ASSERT_TRUE(rig.start_opengl(4));
    ASSERT_EQ(scale_info().window_mode, 1);
    EXPECT_EQ(scale_info().tiles, 0);

    display_at(0);
    ::testing::internal::CaptureStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // [0, 320) widened to whole 64-column steps is [0, 320): 1280 x 2048, 320 x 16 x 4096 bytes.
    EXPECT_NE(out.find("vandoriel: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)"),
              std::string::npos)
        << out;
    GlScaleInfo info = scale_info();
    EXPECT_EQ(info.tiles, 1);
    EXPECT_EQ(info.tile_start, 0);
    EXPECT_EQ(info.tile_span, 320);
    EXPECT_EQ(info.tile_w, 1280);
    EXPECT_EQ(info.tile_h, 2048);
    EXPECT_EQ(info.window_mib, 20);

    gl_renderer_present_vram(0, 0, 256, 240, 0, 0); // inside the tile: reused
    EXPECT_EQ(scale_info().tile_allocs, 1);

    // [100, 420) overlaps: the merged [0, 448) replaces the first tile.
    gl_renderer_present_vram(100, 0, 320, 240, 0, 0);
    info = scale_info();
    EXPECT_EQ(info.tiles, 1);
    EXPECT_EQ(info.tile_allocs, 2);
    EXPECT_EQ(info.tile_start, 0);
    EXPECT_EQ(info.tile_span, 448);

    // [640, 960) cannot merge into one tile of 960 columns; it is added beside.
    gl_renderer_present_vram(640, 0, 320, 240, 0, 0);
    info = scale_info();
    EXPECT_EQ(info.tiles, 2);
    EXPECT_EQ(info.tile_start, 640);

    // 640 columns never fit one tile: that display presents at 1x, with one message per run.
    ::testing::internal::CaptureStdout();
    gl_renderer_present_vram(0, 0, 640, 240, 0, 0);
    gl_renderer_present_vram(0, 256, 640, 240, 0, 0);
    out = ::testing::internal::GetCapturedStdout();
    const std::string refused = "vandoriel: GL high-resolution window [0,640) at 4x does not fit beside 2 tiles (GPU "
                                "limit 2048, 2048 MiB budget); that display presents at 1x";
    ASSERT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_EQ(out.find(refused, out.find(refused) + 1), std::string::npos) << out;
    EXPECT_EQ(scale_info().tiles, 2);
}

// Pictures read at the window scale; the display is (0, 0, 320 x 240).
std::vector<uint16_t> picture_words(int scale)
{
    const int w = 320 * scale, h = 240 * scale;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    int ow = 0, oh = 0;
    EXPECT_GT(gl_read_display_argb(0, 0, 320, 240, px.data(), w * 4, int(px.size()), &ow, &oh), 0);
    std::vector<uint16_t> words(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t p = px[i];
        words[i] = uint16_t(((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10));
    }
    return words;
}

uint32_t hash(uint32_t x) { return (x * 2654435761u) ^ (x >> 13); }

// Gouraud and flat triangles, lines, a semi-transparent blend over them, a textured quad from an
// upload, a fill and a copy inside the display, and a mask-checked rectangle.
void scene()
{
    draw_area(0, 0, 1023, 511);
    draw_offset(0, 0);
    gp0({cmd(0x02, 4, 8, 20), xy(0, 0), (240u << 16) | 320u});
    gp0({0x30000000u | col(31, 4, 2), xy(3, 5), col(2, 30, 4), xy(300, 37), col(4, 6, 29), xy(41, 231)});
    gp0({cmd(0x20, 9, 27, 12), xy(150, 120), xy(310, 150), xy(200, 235)});
    gp0({cmd(0x40, 31, 31, 0), xy(10, 200), xy(300, 20)});
    gp0({cmd(0x22, 31, 0, 31), xy(60, 60), xy(260, 90), xy(120, 190)}); // semi mode 0
    std::vector<uint16_t> tex(64 * 64);
    for (int i = 0; i < 64 * 64; ++i) tex[size_t(i)] = uint16_t(hash(uint32_t(i)) & 0x7FFF) | ((i & 7) == 0 ? 0x8000 : 0);
    upload(640, 0, 64, 64, tex);
    gp0({0xE1000000u | tpage(10, 0, 0, 2)});
    gp0({cmd(0x65, 16, 16, 16), xy(200, 10), uv(0, 0, 0), (64u << 16) | 64u});
    gp0({cmd(0x02, 20, 2, 2), xy(16, 200), (16u << 16) | 48u});
    gp0({0x80000000u, xy(0, 0), xy(250, 160), (40u << 16) | 60u});
    gp0({0xE6000002u});
    gp0({cmd(0x60, 31, 31, 31), xy(190, 0), (80u << 16) | 80u});
    gp0({0xE6000000u});
}

TEST(GlHiresWindow, DrawingThroughTheWindowAgreesWithTheFullSurfaceAtTheSameScale)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl(1));
    display_at(0);
    scene();
    const std::vector<uint16_t> want_vram = gltest::vram_now();
    ASSERT_TRUE(rig.start_opengl(4));
    display_at(0);
    scene();
    const std::vector<uint16_t> want = picture_words(4);

    Env force("PSX_GL_HIRES_WINDOW", "1");
    ASSERT_TRUE(rig.start_opengl(4));
    ASSERT_EQ(scale_info().window_mode, 1);
    display_at(0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0); // the tile exists before the drawing
    ASSERT_EQ(scale_info().tiles, 1);
    scene();
    const std::vector<uint16_t> got = picture_words(4);
    EXPECT_EQ(vtest::rule_mismatches(got, want, 320 * 4, 240 * 4, 2), "");
    int detail = 0; // the picture has detail finer than a native pixel
    for (int y = 0; y < 240 * 4; y += 4)
        for (int x = 0; x < 320 * 4; x += 4) detail += got[size_t(y) * 1280 + size_t(x)] != got[size_t(y + 1) * 1280 + size_t(x + 1)];
    EXPECT_GT(detail, 200);
    // VRAM itself is the 1x surface's, drawn exactly as at scale 1 (lines as lines, not quads).
    EXPECT_EQ(vtest::exact_mismatches(gltest::vram_now(), want_vram, 1024), "");
}

// The demo through headless-run: the displayed picture at internal scale 4 after 240 frames,
// drawn on the full surface and through the window (the 2048-pixel limit keeps the full surface at
// 2x, the window reaches 4x).
TEST(GlHiresWindow, TheDemosPictureThroughTheWindowAgreesWithTheFullSurface)
{
#if defined(VANDORIEL_ASAN)
    GTEST_SKIP() << "the test runner is built in the normal tree only";
#endif
    namespace fs = std::filesystem;
    const std::string tool = std::string(VANDORIEL_BIN_DIR) + "/headless-run";
    if (!process_runner::has_builtin_bios(tool, {"--frames", "1", "--disc", "none.cue"}))
        GTEST_SKIP() << "headless-run has no built-in BIOS";
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const std::string disc = (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string();
    const std::vector<std::string> env = {"DISPLAY=:" + std::to_string(x.display()), "SDL_VIDEODRIVER=x11",
                                          "SDL_AUDIODRIVER=dummy", "PSX_INTERNAL_RESOLUTION=960"};
    // Each run with fresh memory cards of its own: the demo counts its boots on the card.
    auto shot = [&](const char *name, std::vector<std::string> extra) {
        extra.insert(extra.begin(), env.begin(), env.end());
        const fs::path cards = fs::absolute(std::string(name) + ".cards");
        fs::create_directories(cards);
        const auto r = process_runner::run(tool,
                                           {"--disc", disc, "--frames", "240", "--renderer", "opengl",
                                            "--memcard-dir", cards.string(), "--screenshot-hires", name},
                                           extra);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        vtest::Picture p;
        EXPECT_TRUE(vtest::read_png(name, p)) << r.out << r.err;
        return std::make_pair(p, r.out);
    };
    const auto [full, full_out] = shot("full.png", {});
    const auto [window, window_out] = shot("window.png", {"PSX_GL_MAX_DIM=2048"});
    ASSERT_NE(window_out.find("(high-resolution window)"), std::string::npos) << window_out;
    ASSERT_NE(window_out.find("vandoriel: GL high-resolution window x=[0,320) at 4x"), std::string::npos) << window_out;
    ASSERT_EQ(full.width, 1280u);
    ASSERT_EQ(window.width, full.width);
    ASSERT_EQ(window.height, full.height);
    auto words = [](const vtest::Picture &p) {
        std::vector<uint16_t> w(size_t(p.width) * p.height);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = uint16_t((p.rgb[3 * i] >> 3) | ((p.rgb[3 * i + 1] >> 3) << 5) | ((p.rgb[3 * i + 2] >> 3) << 10));
        return w;
    };
    EXPECT_EQ(vtest::rule_mismatches(words(window), words(full), int(full.width), int(full.height), 2), "");
}

} // namespace
