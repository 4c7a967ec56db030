// The HD texture session: opening and ending sessions over both layouts, the texture window's
// effect on what a draw samples, replacement images for draws (single parts and composed ones),
// and the residency record of save states. No renderer is up: the session's calls into the
// OpenGL renderer's cache and authority find nothing to do.

#include "content/hd_textures.h"
#include "tests/support/image_files.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class HdSession : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    void SetUp() override { gpu_hd_textures_set_vram(vram.data()); }
    void TearDown() override { gpu_hd_textures_shutdown(); }
    std::string configure(const std::string &root, int replacements, int dump)
    {
        char err[256] = "junk";
        testing::internal::CaptureStdout();
        const int ok = gpu_hd_textures_configure(root.c_str(), replacements, dump, err, sizeof err);
        testing::internal::GetCapturedStdout();
        return ok ? "" : std::string(err);
    }
    GpuHdTextureDiag diag()
    {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
    uint64_t rect_hash(int x, int y, int w, int h)
    {
        std::vector<uint16_t> rows;
        for (int r = 0; r < h; ++r) rows.insert(rows.end(), &vram[size_t(y + r) * 1024 + size_t(x)], &vram[size_t(y + r) * 1024 + size_t(x + w)]);
        return XXH3_64bits(rows.data(), rows.size() * 2);
    }
    // A C16 upload of w x h words at (x, y) with the given fill, reported as the GPU core does.
    void upload(int x, int y, int w, int h, uint16_t value)
    {
        gpu_hd_textures_begin_upload(x, y, w, h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) vram[size_t(y + r) * 1024 + size_t(x + c)] = uint16_t(value + c);
        gpu_hd_textures_track_upload(x, y, w, h);
    }
    // The Crcpair file name of a direct-colour texture: the CRC-32 of its words, CLUT 0.
    std::string crc_name(int x, int y, int w, int h)
    {
        std::vector<uint16_t> words;
        for (int r = 0; r < h; ++r)
            words.insert(words.end(), &vram[size_t(y + r) * 1024 + size_t(x)], &vram[size_t(y + r) * 1024 + size_t(x + w)]);
        char n[64];
        std::snprintf(n, sizeof n, "%08X-00000000.png",
                      unsigned(crc32(0, reinterpret_cast<const Bytef *>(words.data()), uInt(words.size() * 2))));
        return n;
    }
    std::string c16_name(int x, int w, int h)
    {
        char n[160];
        std::snprintf(n, sizeof n, "texupload-C16-%016" PRIX64 "-%dx%d-0-0-%dx%d", rect_hash(x, 0, w, h), w, h, w, h);
        return n;
    }
};

TEST_F(HdSession, AnEmptyRootEndsTheSessionOnlyWithBothSwitchesOff)
{
    fs::create_directories("pack");
    ASSERT_EQ(configure("pack", 1, 0), "");
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(configure("", 1, 0), "Select an external texture-pack directory.");
    EXPECT_EQ(gpu_hd_textures_active(), 1) << "the session stays";
    EXPECT_EQ(configure("", 0, 0), "");
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    char err[128];
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "No texture-pack session is active.");
    EXPECT_STREQ(diag().root, "");
}

TEST_F(HdSession, TheLayoutFollowsTheRootsSigns)
{
    // A name ending in -texture-replacements asks for the Crcpair layout, which finds nothing.
    fs::create_directories("game-texture-replacements");
    EXPECT_EQ(configure("game-texture-replacements", 1, 0), "no numeric PNGs or Hashes.ini + replacement directory found");
    // A numeric PNG in the root makes a Crcpair session without any other sign.
    vtest::write_bytes("crc/0a1b2c3d-00000000.png", {1});
    ASSERT_EQ(configure("crc", 1, 0), "");
    EXPECT_EQ(diag().format, 1);
    EXPECT_EQ(diag().replacement_count, 1u);
    EXPECT_FALSE(fs::exists("crc/dumps"));
    // A root named replacements keeps its dumps beside it.
    fs::create_directories("mod/replacements");
    ASSERT_EQ(configure("mod/replacements", 0, 1), "");
    EXPECT_EQ(diag().format, 2);
    EXPECT_TRUE(fs::is_directory("mod/dumps"));
    EXPECT_EQ(diag().active, 1);
    EXPECT_EQ(diag().replacements, 0);
    // The diagnostic text stays where it was while nothing changes.
    GpuHdTextureDiag a, b;
    gpu_hd_textures_get_diag(&a);
    gpu_hd_textures_get_diag(&b);
    EXPECT_EQ(a.diagnostic, b.diagnostic);
}

TEST_F(HdSession, TheTextureWindowDecidesWhichTexelsADrawSamples)
{
    upload(8, 0, 8, 1, 0x100); // C16 texels 8..15 of page 0, row 0
    vtest::write_bytes("pack/replacements/" + c16_name(8, 8, 1) + ".png",
                       vtest::encode_image("png", 8, 1, vtest::solid_rgba(8, 1, 0xFF0000FF)));
    ASSERT_EQ(configure("pack", 1, 0), "");
    upload(8, 0, 8, 1, 0x100);
    const uint16_t c16_page0 = 2 << 7;
    const HdUvRect rect{0, 0, 7, 0};
    GpuHdTextureImage img;
    EXPECT_EQ(gpu_hd_textures_acquire_draw(c16_page0, 0, 0, &rect, 0, 0, &img), 0);
    EXPECT_EQ(diag().matched_draws, 0u);
    // Mask x 1, offset x 1: texels 0..7 read 8..15.
    const uint32_t window = 1 | (1 << 10);
    for (int i = 0; i < 500 && !gpu_hd_textures_acquire_draw(c16_page0, 0, 0, &rect, window, 0, &img); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(diag().matched_draws, 0u);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.image_kind, 2);
    EXPECT_EQ(img.u_origin, 8);
    EXPECT_EQ(img.uv_width, 8);
    EXPECT_EQ(img.width, 8);
    EXPECT_EQ(img.pixels[0], 0xFF);
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.lease, nullptr);
    const HdUvRect reserved{0, 0, 7, 0};
    EXPECT_EQ(gpu_hd_textures_acquire_draw(3 << 7, 0, 0, &reserved, 0, 0, &img), 0) << "depth 3";
}

TEST_F(HdSession, PartsOfDifferentScalesAreComposedOverTheGuestTexture)
{
    upload(0, 0, 32, 4, 0x200);
    upload(32, 0, 32, 4, 0x300);
    for (int c = 64; c < 72; ++c)
        for (int r = 0; r < 4; ++r) vram[size_t(r) * 1024 + size_t(c)] = 0x8000;
    vtest::write_bytes("pack/replacements/" + c16_name(0, 32, 4) + ".png",
                       vtest::encode_image("png", 128, 16, vtest::solid_rgba(128, 16, 0x102030FF)));
    vtest::write_bytes("pack/replacements/" + c16_name(32, 32, 4) + ".webp",
                       vtest::encode_image("webp", 32, 4, vtest::solid_rgba(32, 4, 0x405060FF)));
    ASSERT_EQ(configure("pack", 1, 0), "");
    upload(0, 0, 32, 4, 0x200);
    upload(32, 0, 32, 4, 0x300);
    const HdUvRect rect{0, 0, 71, 3};
    GpuHdTextureImage img{};
    // Draws ask for the decodes; until both parts are decoded a draw may get an image of one part.
    for (int i = 0; i < 1000 && diag().decoded_images < 2; ++i) {
        if (gpu_hd_textures_acquire_draw(2 << 7, 0, 0, &rect, 0, 0, &img)) gpu_hd_textures_release_image(&img);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(diag().decoded_images, 2u);
    ASSERT_EQ(gpu_hd_textures_acquire_draw(2 << 7, 0, 0, &rect, 0, 0, &img), 1);
    EXPECT_EQ(img.width, 288) << "both parts decoded: the finer one sets the scale, 4 x 72 texels";
    EXPECT_EQ(img.image_kind, 4);
    EXPECT_EQ(img.height, 16);
    EXPECT_EQ(img.u_origin, 0);
    EXPECT_EQ(img.uv_width, 72);
    EXPECT_NE(img.key >> 63, 0u);
    auto px = [&](int x, int y) {
        const uint8_t *p = img.pixels + size_t(y) * size_t(img.stride) + size_t(x) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(px(10, 5), 0x102030FFu);
    EXPECT_EQ(px(200, 5), 0x405060FFu);
    EXPECT_EQ(px(280, 5), 0x00000080u) << "the guest texel 0x8000";
    gpu_hd_textures_release_image(&img);
    // The same draw again is found, not built again.
    const uint64_t builds = diag().composition_builds;
    ASSERT_EQ(gpu_hd_textures_acquire_draw(2 << 7, 0, 0, &rect, 0, 0, &img), 1);
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(diag().composition_builds, builds);
    EXPECT_GT(diag().composition_hits, 0u);
}

TEST_F(HdSession, TheResidencyRecordComesBackOnlyForTheSamePackAndVram)
{
    upload(64, 0, 8, 8, 0x400);
    vtest::write_bytes("crc/" + crc_name(64, 0, 8, 8), {1});
    uint8_t *rec = nullptr;
    size_t len = 0;
    EXPECT_EQ(gpu_hd_textures_residency_save(&rec, &len), 0) << "no session";
    ASSERT_EQ(configure("crc", 1, 0), "");
    upload(64, 0, 8, 8, 0x400);
    ASSERT_EQ(gpu_hd_textures_residency_save(&rec, &len), 1);
    ASSERT_EQ(len, 16u + 24 + 20 + 12);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), 4), "PHDR");
    EXPECT_EQ(gpu_hd_textures_residency_load(rec, len), 1);
    vram[1000] ^= 1; // VRAM changed since the record was made
    EXPECT_EQ(gpu_hd_textures_residency_load(rec, len), 0);
    vram[1000] ^= 1;
    rec[12] ^= 1; // another pack's identity
    EXPECT_EQ(gpu_hd_textures_residency_load(rec, len), 0);
    std::free(rec);
}

TEST_F(HdSession, ReloadingTheSameRootKeepsTheTrackingAndAnotherRootStartsEmpty)
{
    upload(16, 0, 16, 16, 0x200);
    const std::string name = c16_name(16, 16, 16) + ".png";
    const std::vector<uint8_t> png = vtest::encode_image("png", 16, 16, vtest::solid_rgba(16, 16, 0x00FF00FF));
    vtest::write_bytes("pack/replacements/" + name, png);
    vtest::write_bytes("other/replacements/" + name, png);
    ASSERT_EQ(configure("pack", 1, 0), "");
    upload(16, 0, 16, 16, 0x200);
    const uint16_t c16_page0 = 2 << 7;
    const HdUvRect rect{16, 0, 31, 15};
    GpuHdTextureImage img;
    auto matched_after_a_draw = [&] {
        gpu_hd_textures_acquire_draw(c16_page0, 0, 0, &rect, 0, 0, &img);
        gpu_hd_textures_release_image(&img);
        return diag().matched_draws;
    };
    EXPECT_EQ(matched_after_a_draw(), 1u);
    char err[128];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(matched_after_a_draw(), 1u) << "the upload made before the reload still matches";
    ASSERT_EQ(configure("other", 1, 0), "");
    EXPECT_EQ(matched_after_a_draw(), 0u) << "another root starts with no tracked uploads";
}

TEST_F(HdSession, AReloadedCrcpairRootKeepsItsListedUploadsForRestaging)
{
    upload(64, 0, 8, 8, 0x400);
    const std::string name = crc_name(64, 0, 8, 8);
    vtest::write_bytes("crc/" + name, {1});
    vtest::write_bytes("crc2/" + name, {1});
    auto tracked_bytes = [] {
        uint8_t *rec = nullptr;
        size_t len = 0;
        if (!gpu_hd_textures_residency_save(&rec, &len)) return size_t(0);
        std::free(rec);
        return len;
    };
    const size_t one_upload = 16 + 24 + 20 + 12, none = 16 + 24;
    ASSERT_EQ(configure("crc", 1, 0), "");
    upload(64, 0, 8, 8, 0x400);
    upload(200, 0, 4, 4, 0x100); // no replacement has these words: tracked, not listed
    char err[128];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tracked_bytes(), one_upload + 20 + 12) << "both uploads were carried over";
    gpu_hd_textures_restage(); // as after a state load: only the listed upload comes back
    EXPECT_EQ(tracked_bytes(), one_upload);
    ASSERT_EQ(configure("crc2", 1, 0), "");
    gpu_hd_textures_restage();
    EXPECT_EQ(tracked_bytes(), none) << "another root lists nothing";
}

TEST_F(HdSession, AFailedFlushWhenDumpingIsSwitchedOffLeavesTheSwitchOnAndReportsTheError)
{
    vtest::write_text("pack/config.yaml", "DumpC16Textures: true\n");
    upload(0, 0, 16, 16, 0x300);
    ASSERT_EQ(configure("pack", 0, 1), "");
    upload(0, 0, 16, 16, 0x300);
    // Something that is not a folder where the dumps go.
    fs::remove_all("pack/dumps");
    vtest::write_text("pack/dumps", "not a folder");
    const HdUvRect rect{0, 0, 15, 15};
    gpu_hd_textures_observe_draw(2 << 7, 0, 0, &rect, 0, 0);
    EXPECT_EQ(diag().draw_queries, 1u);
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1) << "the switch stays on";
    const GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.dump, 0) << "but dumping has stopped";
    EXPECT_EQ(std::string(d.diagnostic).rfind("cannot create texture dump directory: ", 0), 0u) << d.diagnostic;
    gpu_hd_textures_observe_draw(2 << 7, 0, 0, &rect, 0, 0);
    EXPECT_EQ(diag().draw_queries, 1u) << "no further draws are observed";
}

TEST_F(HdSession, SwitchingDumpingOnWithoutReplacementsStartsTracking)
{
    fs::create_directories("pack");
    ASSERT_EQ(configure("pack", 0, 0), "");
    EXPECT_EQ(gpu_hd_textures_active(), 0) << "both switches off still opens a session";
    EXPECT_STREQ(diag().root, "pack");
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(diag().dump, 1);
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
}

} // namespace
