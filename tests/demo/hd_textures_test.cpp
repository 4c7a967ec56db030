// HD texture packs on the demo: each layout's pack, written by the test with one replacement for
// the demo's cube texture (which the demo uploads with its own code), is found, matches the
// texture under the key the test works out from the demo's data file with zlib's CRC-32 and
// xxHash, and the OpenGL renderer draws the replacement: the picture is read back from the window.
// Texture dumps are written under the name that would replace the texture; a corrupt image and a
// broken pack are refused with messages while the demo goes on.

#include "content/hd_textures.h"
#include "gpu/gpu.h"
#include "render_gl/gl_renderer.h"
#include "app/frontend/screenshot.h"
#include "app/startup/startup_settings.h"
#include "tests/support/boot_run.h"
#include "tests/support/image_files.h"
#include "tests/support/own_process.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <xxhash.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The cube's texture and palette as the demo's data file holds them (and the demo uploads them:
// 16 x 64 halfwords at VRAM (704, 0), 16 colours at (16, 480)).
struct DemoTexture {
    std::vector<uint8_t> texture, palette;
};

uint32_t le32(const std::vector<uint8_t> &b, size_t o)
{
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

DemoTexture demo_texture()
{
    std::ifstream in(std::string(VANDORIEL_BINARY_DIR) + "/demo/disc_root/DATA.BIN", std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DemoTexture t;
    if (b.size() < 36) return t;
    t.texture.assign(b.begin() + le32(b, 8), b.begin() + le32(b, 8) + le32(b, 12));
    t.palette.assign(b.begin() + le32(b, 16), b.begin() + le32(b, 16) + le32(b, 20));
    return t;
}

std::string crcpair_name(const DemoTexture &t)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08X",
                  unsigned(crc32(0, t.texture.data(), uInt(t.texture.size()))),
                  unsigned(crc32(0, t.palette.data(), uInt(t.palette.size()))));
    return name;
}

// The texupload name of the whole texture; palette words [0, n) hashed, range lo..hi.
std::string hashname_name(const DemoTexture &t, int lo, int hi)
{
    char name[160];
    std::snprintf(name, sizeof name, "texupload-P4-%016" PRIX64 "-%016" PRIX64 "-16x64-0-0-64x64-P%d-%d",
                  uint64_t(XXH3_64bits(t.texture.data(), t.texture.size())),
                  uint64_t(XXH3_64bits(t.palette.data(), size_t(hi - lo + 1) * 2)), lo, hi);
    return name;
}

constexpr uint32_t kGreen = 0x00FF00FFu;
constexpr uint32_t kShotFrame = 150;

struct DemoRun {
    vtest::BootRun boot;
    GpuHdTextureDiag diag{};
    std::string root, diagnostic;
    vtest::Picture shot;
    bool shot_ok = false;
    std::string configure_error;
};

// Boots the demo with a session on `root` opened right before the guest starts; with OpenGL the
// window is read back at kShotFrame.
DemoRun run_demo(const std::string &root, bool replacements, bool dump, bool opengl, bool flush_at_shot = true)
{
    DemoRun run;
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.hidden_opengl = opengl;
    opt.max_frames = kShotFrame + 1;
    opt.before_guest = [&](const CPUState &) {
        char err[512] = "";
        if (!gpu_hd_textures_configure(root.c_str(), replacements, dump, err, sizeof err)) run.configure_error = err;
    };
    opt.on_frame = [&](uint32_t frame, const std::string &) {
        if (frame != kShotFrame) return;
        if (opengl) {
            GpuDisplayInfo d{};
            gpu_get_display_info(&d);
            // Headless runs never present; this frame is presented once, by hand, with a screenshot.
            const uint8_t headless = g_headless;
            g_headless = 0;
            present_shot_request("shot.png");
            gl_renderer_present_vram(d.x, d.y, d.width, d.visible_height, 0, 1);
            g_headless = headless;
            run.shot_ok = present_shot_ok() == 1 && vtest::read_png("shot.png", run.shot);
        }
        if (flush_at_shot) gpu_hd_textures_set_dump_enabled(0); // flushes pending dumps
        gpu_hd_textures_get_diag(&run.diag);
        run.root = run.diag.root;
        run.diagnostic = run.diag.diagnostic;
    };
    run.boot = vtest::boot_disc(opt);
    return run;
}

// Pixels of the picture that are the replacement's green (kept green by the lighting's
// modulation) and that no colour of the demo's own texture or screen can give.
int green_pixels(const vtest::Picture &pic)
{
    int n = 0;
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x) {
            const uint8_t *p = pic.at(x, y);
            if (p[0] < 8 && p[2] < 8 && p[1] > 40) ++n;
        }
    return n;
}

struct PackCase {
    const char *name;
    bool crcpair;
    const char *format; // image file format
    int format_id;      // 1 Crcpair, 2 Hashname
};

void PrintTo(const PackCase &c, std::ostream *os) { *os << c.name; }

class DemoHdPack : public ::testing::TestWithParam<PackCase> {
protected:
    vtest::XvfbServer x;
    void SetUp() override
    {
        if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    }
};

TEST_P(DemoHdPack, TheOpenGLRendererDrawsTheReplacementOfTheDemosTexture)
{
    VTEST_IN_OWN_PROCESS();
    const PackCase &c = GetParam();
    const DemoTexture t = demo_texture();
    ASSERT_EQ(t.texture.size(), 2048u);
    ASSERT_EQ(t.palette.size(), 32u);
    // Twice the texture's size, all green.
    const std::vector<uint8_t> image = vtest::encode_image(c.format, 128, 128, vtest::solid_rgba(128, 128, kGreen));
    if (c.crcpair) vtest::write_bytes("pack/" + crcpair_name(t) + ".png", image);
    else vtest::write_bytes(std::string("pack/replacements/cube/") + hashname_name(t, 0, 15) + "." + c.format, image);

    testing::internal::CaptureStdout();
    const DemoRun run = run_demo("pack", true, false, true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.configure_error, "");
    EXPECT_NE(out.find("vandoriel: texture pack 'pack': 1 replacements, 0 ambiguous, 0 ignored\n"), std::string::npos);
    EXPECT_EQ(run.root, "pack");
    EXPECT_EQ(run.diag.format, c.format_id);
    EXPECT_EQ(run.diag.replacement_count, 1u);
    EXPECT_GT(run.diag.matched_draws, 0u);
    EXPECT_GT(run.diag.applied_draws, 0u);
    EXPECT_EQ(run.diag.gl_uploads, 1u);
    ASSERT_TRUE(run.shot_ok);
    // The cube covers the middle of the 640 x 480 window: its faces show the replacement.
    EXPECT_GT(green_pixels(run.shot), 3000) << "the cube is drawn with its own texture";
}

INSTANTIATE_TEST_SUITE_P(Layouts, DemoHdPack,
                         ::testing::Values(PackCase{"CrcpairPng", true, "png", 1}, PackCase{"HashnamePng", false, "png", 2},
                                           PackCase{"HashnameJpeg", false, "jpg", 2},
                                           PackCase{"HashnameWebp", false, "webp", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DemoHdPackKeys, AReplacementForAnotherPaletteIsNeverDrawn)
{
    VTEST_IN_OWN_PROCESS();
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    DemoTexture t = demo_texture();
    t.palette[2] ^= 1; // the same texels under another palette
    vtest::write_bytes("pack/replacements/" + hashname_name(t, 0, 15) + ".png",
                       vtest::encode_image("png", 64, 64, vtest::solid_rgba(64, 64, kGreen)));
    const DemoRun run = run_demo("pack", true, false, true);
    ASSERT_EQ(run.configure_error, "");
    EXPECT_EQ(run.diag.replacement_count, 1u);
    EXPECT_EQ(run.diag.matched_draws, 0u);
    ASSERT_TRUE(run.shot_ok);
    EXPECT_EQ(green_pixels(run.shot), 0);
}

TEST(DemoHdPackFailures, ACorruptImageAndAMalformedConfigAreReportedAndTheDemoGoesOn)
{
    VTEST_IN_OWN_PROCESS();
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const DemoTexture t = demo_texture();
    std::vector<uint8_t> bad = vtest::encode_image("png", 64, 64, vtest::solid_rgba(64, 64, kGreen));
    bad.resize(60); // a PNG whose image data is cut off
    vtest::write_bytes("pack/replacements/" + hashname_name(t, 0, 15) + ".png", bad);
    vtest::write_bytes("pack/config.yaml", {});
    std::ofstream("pack/config.yaml") << "# options\nDumpTexturePages: maybe\nthis line has no colon\n";
    testing::internal::CaptureStderr();
    const DemoRun run = run_demo("pack", true, false, true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(run.configure_error, "");
    const std::string config = fs::absolute("pack/config.yaml").lexically_normal().string();
    EXPECT_NE(err.find("vandoriel: texture pack: " + config + ":2: invalid config.yaml boolean: DumpTexturePages\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vandoriel: texture pack: " + config + ":3: unsupported config.yaml syntax\n"), std::string::npos)
        << err;
    const std::string image = fs::absolute("pack/replacements/" + hashname_name(t, 0, 15) + ".png").lexically_normal().string();
    EXPECT_NE(err.find("vandoriel: texture pack: " + image + ": PNG texture image is cut short: a chunk runs past the end of the file; not drawn\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(run.diagnostic, "invalid config.yaml boolean: DumpTexturePages; unsupported config.yaml syntax");
    EXPECT_GT(run.diag.matched_draws, 0u);
    EXPECT_EQ(run.diag.decoded_images, 0u);
    EXPECT_EQ(run.diag.ready_draws, 0u);
    EXPECT_NE(run.boot.tty.find("demo: running\n"), std::string::npos) << "the demo went on";
    ASSERT_TRUE(run.shot_ok);
    EXPECT_EQ(green_pixels(run.shot), 0);
}

TEST(DemoHdPackFailures, APackThatCannotBeOpenedIsRefusedAndTheDemoRunsWithoutIt)
{
    VTEST_IN_OWN_PROCESS();
    // Hashes.ini marks the Crcpair layout, but there is no replacement folder.
    vtest::write_bytes("pack/Hashes.ini", {'#'});
    const DemoRun run = run_demo("pack", true, false, false);
    EXPECT_EQ(run.configure_error, "pack root must contain exactly one *-texture-replacements directory");
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    EXPECT_NE(run.boot.tty.find("demo: running\n"), std::string::npos);
}

TEST(DemoHdDump, TheDemosTextureIsDumpedUnderTheNameThatReplacesIt)
{
    VTEST_IN_OWN_PROCESS();
    const DemoTexture t = demo_texture();
    const DemoRun run = run_demo("pack", false, true, false);
    ASSERT_EQ(run.configure_error, "");
    EXPECT_GT(run.diag.dumped_textures, 0u);
    EXPECT_EQ(run.diagnostic, "");
    // The cube uses palette entries 1 to 5, so the name carries that range (the palette hash is
    // of its first five words).
    const std::string path = "pack/dumps/" + hashname_name(t, 1, 5) + ".png";
    ASSERT_TRUE(fs::exists(path)) << path;
    int w = 0, h = 0, n = 0;
    stbi_uc *px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    auto expect_texel = [&](int x, int y) {
        const int index = (t.texture[size_t((y * 64 + x) / 2)] >> ((x & 1) * 4)) & 15;
        const uint16_t c = uint16_t(t.palette[size_t(index) * 2] | t.palette[size_t(index) * 2 + 1] << 8);
        const uint8_t *p = px + (size_t(y) * 64 + x) * 4;
        EXPECT_EQ(p[0], ((c & 31) * 255 + 15) / 31) << x << "," << y;
        EXPECT_EQ(p[1], (((c >> 5) & 31) * 255 + 15) / 31) << x << "," << y;
        EXPECT_EQ(p[2], (((c >> 10) & 31) * 255 + 15) / 31) << x << "," << y;
        EXPECT_EQ(p[3], 255) << x << "," << y;
    };
    for (int i = 0; i < 64; i += 7) expect_texel(i, (i * 5) % 64);
    stbi_image_free(px);
    // Nothing else was left behind: no temporary files.
    for (const auto &e : fs::directory_iterator("pack/dumps"))
        EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos) << e.path();
}

TEST(DemoHdDump, TexturesStillPendingWhenTheRunEndsAreDumped)
{
    VTEST_IN_OWN_PROCESS();
    const DemoTexture t = demo_texture();
    const DemoRun run = run_demo("pack", false, true, false, false);
    ASSERT_EQ(run.configure_error, "");
    EXPECT_EQ(gpu_hd_textures_active(), 0) << "the end of the run ended the session";
    const std::string path = "pack/dumps/" + hashname_name(t, 1, 5) + ".png";
    EXPECT_TRUE(fs::exists(path)) << path;
}

} // namespace
