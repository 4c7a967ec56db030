// The Hashname-layout pack: file names and keys in both directions, the VRAM hashes, opening a
// root (the catalog, config.yaml options, aliases and notes), draw matching over tracked uploads,
// upload tracking with joins and splits, and texture dumps.

#include "content/hashname_pack.h"
#include "tests/support/image_files.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <xxhash.h>

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *const kHash = "0123456789ABCDEF";

struct NameCase {
    std::string name;
    bool ok;
};

class HashnameNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HashnameNames, ParsesOnlyTheGrammarsNames)
{
    const NameCase &c = GetParam();
    HashnameTextureKey k{};
    k.width = 77;
    EXPECT_EQ(hashname_texture_parse_name(c.name.c_str(), &k), c.ok ? 1 : 0) << c.name;
    if (!c.ok) {
        EXPECT_EQ(k.width, 77) << "the key is left alone";
        return;
    }
    char back[200];
    ASSERT_EQ(hashname_texture_format_name(&k, back, sizeof back), 1);
    HashnameTextureKey again{};
    ASSERT_EQ(hashname_texture_parse_name(back, &again), 1) << back;
    EXPECT_EQ(std::memcmp(&k, &again, sizeof k), 0) << back;
}

const std::string P4 = std::string("texupload-P4-") + kHash + "-" + kHash;

INSTANTIATE_TEST_SUITE_P(
    Cases, HashnameNames,
    ::testing::Values(NameCase{P4 + "-16x64-0-0-64x64-P0-15.png", true},
                      NameCase{std::string("texupload-STP4-") + kHash + "-" + kHash + "-16x64-0-0-64x64-P0-15.png", true},
                      NameCase{std::string("texupload-ST-") + kHash + "-" + kHash + "-16x64-0-0-64x64-P0-15.png", false},
                      NameCase{std::string("texpage-STC16-") + kHash + "-256x256-3-4-5x6.webp", true},
                      NameCase{P4 + "-16x64-0-0-64x64-P0-15.part.PNG", true},
                      NameCase{P4 + "-16x64-0-0-64x64-P0-15", true},
                      NameCase{P4 + "-16x64-0-0-64x64-P0-15.bmp", false},
                      NameCase{P4 + "-16X64-0-0-64x64-P0-15.png", false},
                      NameCase{P4 + "-16x64-0x1F-0-64x64-P0-15.png", false},
                      NameCase{P4 + "-16x64-+4-0-64x64-P0-15.png", false},
                      NameCase{P4 + "-16x64-004-007-60x57-P0-15.png", true},
                      NameCase{std::string("texupload-P4-") + kHash + "1-" + kHash + "-16x64-0-0-64x64-P0-15.png", false},
                      NameCase{std::string("texupload-P4-") + "0123456789ABCDE-" + kHash + "-16x64-0-0-64x64-P0-15.png", false},
                      NameCase{P4 + "-16x64-0-0-64x64-P0-16.png", false},
                      NameCase{std::string("texupload-P8-") + kHash + "-" + kHash + "-16x64-0-0-32x64-P0-255.png", true},
                      NameCase{std::string("texupload-P8-") + kHash + "-" + kHash + "-16x64-0-0-32x64-P0-256.png", false},
                      NameCase{std::string("texpage-P8-") + kHash + "-" + kHash + "-128x256-0-0-32x64-P0-255.png", true},
                      NameCase{std::string("texpage-P8-") + kHash + "-" + kHash + "-64x256-0-0-32x64-P0-255.png", false},
                      NameCase{std::string("texupload-C16-") + kHash + "-" + kHash + "-16x64-0-0-16x64-P0-15.png", false},
                      NameCase{P4 + "-16x64-0-0.png", false},
                      NameCase{std::string("TexUpload-P4-") + kHash + "-" + kHash + "-16x64-0-0-64x64-P0-15.png", false},
                      NameCase{"dir/" + P4 + "-16x64-0-0-64x64-P0-15.png", false}));

TEST(HashnameHashes, RectanglesAreTheirRowsLaidEndToEnd)
{
    std::vector<uint16_t> vram(524288);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
    std::vector<uint16_t> rows;
    for (int r = 500; r < 512; ++r) rows.insert(rows.end(), &vram[size_t(r) * 1024 + 1000], &vram[size_t(r) * 1024 + 1024]);
    EXPECT_EQ(hashname_texture_hash_rect(vram.data(), vram.size(), 1000, 500, 24, 12), XXH3_64bits(rows.data(), rows.size() * 2));
    EXPECT_EQ(hashname_texture_hash_rect(vram.data(), vram.size(), 1000, 500, 25, 12), 0u);
    EXPECT_EQ(hashname_texture_hash_rect(vram.data(), vram.size(), 1000, 500, 24, 13), 0u);
    EXPECT_EQ(hashname_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
    EXPECT_EQ(hashname_texture_hash_words_le(vram.data(), 524288), XXH3_64bits(vram.data(), vram.size() * 2));
    std::vector<uint16_t> more(524289);
    EXPECT_EQ(hashname_texture_hash_words_le(more.data(), more.size()), 0u);
    EXPECT_EQ(hashname_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
}

// --- Opening ---

using vtest::write_text;

std::string name_of(uint64_t hash, int w = 64)
{
    char n[160];
    std::snprintf(n, sizeof n, "texupload-C16-%016" PRIX64 "-%dx4-0-0-%dx4", hash, w, w);
    return n;
}

struct Pack {
    HashnameTexturePack *p = nullptr;
    std::string error;
    HashnameTexturePackInfo info{};
    HashnameTexturePackConfig config{};
    explicit Pack(const std::string &root)
    {
        char err[256];
        if (hashname_texture_pack_create(root.c_str(), &p, err, sizeof err)) refresh();
        error = err;
    }
    void refresh()
    {
        hashname_texture_pack_get_info(p, &info);
        hashname_texture_pack_get_config(p, &config);
    }
    ~Pack() { hashname_texture_pack_destroy(p); }
};

TEST(HashnameOpening, CataloguesFilesAndTurnsEveryOtherProblemIntoANote)
{
    write_text("pack/replacements/a/" + name_of(1) + ".png", "x");
    write_text("pack/replacements/b/" + name_of(1) + ".png", "x"); // the same name again
    write_text("pack/replacements/" + name_of(2) + ".jpeg", "x");
    write_text("pack/replacements/" + name_of(3) + ".bmp", "x");
    write_text("pack/replacements/texupload-nonsense.png", "x");
    write_text("pack/replacements/notes.txt", "x");
    write_text("pack/config.yaml",
               "DumpTexturePages: Yes\nDumpC16Textures: y\nMaxHashCacheEntries: 100000\nMaxReplacementCacheVRAMUsage: 16\n"
               "DumpTextureWidthThreshold: 70000\n  Nested: 1\nAliases:\n  " +
                   name_of(4) + ": a/" + name_of(1) + ".png\n  " + name_of(5) + ": ../x.png\n  " + name_of(6) +
                   ": |\n      missing.png\n  " + name_of(2) + ": a/" + name_of(1) + ".png\nSomething: 1\n  " + name_of(7) +
                   ": a/" + name_of(1) + ".png\n");
    Pack k("pack/replacements/"); // the replacements folder itself: its parent is the base
    ASSERT_NE(k.p, nullptr) << k.error;
    EXPECT_EQ(k.info.root, fs::absolute("pack").string());
    EXPECT_EQ(k.info.entry_count, 3u); // names 1, 2 and the alias 4
    EXPECT_EQ(k.info.ambiguous_count, 1u);
    EXPECT_EQ(k.config.dump_texture_pages, 1);
    EXPECT_EQ(k.config.dump_c16_textures, 0);
    EXPECT_EQ(k.config.dump_texture_width_threshold, 16);
    EXPECT_EQ(std::string(k.info.notes),
                 "unsupported replacement image format; invalid or unsupported replacement filename; invalid config.yaml "
                 "boolean: DumpC16Textures; invalid config.yaml integer: DumpTextureWidthThreshold; unsupported nested "
                 "config.yaml option: Nested; unsupported alias path; alias target missing; unsupported config.yaml option: "
                 "Something; unsupported nested config.yaml option: " + name_of(7));
    EXPECT_EQ(k.info.ignored_count, 9u);
    EXPECT_NE(std::string(hashname_texture_pack_messages(k.p)).find("config.yaml:2: invalid config.yaml boolean"),
              std::string::npos);
}

TEST(HashnameOpening, TheConfigFileMayBeOneMebibyte)
{
    std::string text = "DumpTexturePages: on\n";
    text.resize(1048576, '#');
    write_text("pack/config.yaml", text);
    EXPECT_EQ(Pack("pack").config.dump_texture_pages, 1);
    write_text("pack/config.yaml", text + "#");
    Pack big("pack");
    EXPECT_EQ(big.config.dump_texture_pages, 0);
    EXPECT_STREQ(big.info.notes, "config.yaml exceeds 1 MiB");
}

TEST(HashnameOpening, AMissingRootOpensEmptyAndAFileDoesNot)
{
    Pack missing("nowhere");
    EXPECT_NE(missing.p, nullptr);
    EXPECT_EQ(missing.info.entry_count, 0u);
    write_text("file", "x");
    EXPECT_EQ(Pack("file").error, "texture pack root is not a directory");
    EXPECT_EQ(Pack("").error, "texture pack root is unset");
}

TEST(HashnameOpening, ALinkOutOfThePackIsNotTaken)
{
    write_text("outside/secret.png", "x");
    write_text("outside/config.yaml", "DumpTexturePages: true\n");
    fs::create_directories("outside/more");
    write_text("outside/more/" + name_of(8) + ".png", "x");
    fs::create_directories("pack/replacements");
    fs::create_symlink(fs::absolute("outside/secret.png"), "pack/replacements/" + name_of(9) + ".png");
    fs::create_symlink(fs::absolute("outside/more"), "pack/replacements/more");
    fs::create_symlink(fs::absolute("outside/config.yaml"), "pack/config.yaml");
    Pack k("pack");
    EXPECT_EQ(k.info.entry_count, 0u);
    // (links to folders are not walked into at all)
    EXPECT_EQ(std::string(k.info.notes), "replacement link leaves the pack root; config.yaml link leaves the pack root");
    EXPECT_EQ(k.config.dump_texture_pages, 0) << "the linked config.yaml is not read";
    // A replacements folder that is itself a link out of the pack gives nothing either.
    fs::create_directories("pack2");
    fs::create_symlink(fs::absolute("outside/more"), "pack2/replacements");
    Pack k2("pack2");
    EXPECT_EQ(k2.info.entry_count, 0u);
    // Inside the pack, links are followed.
    fs::create_directories("pack3/replacements");
    write_text("pack3/art/" + name_of(7) + ".png", "x");
    fs::create_symlink(fs::absolute("pack3/art/" + name_of(7) + ".png"), "pack3/replacements/" + name_of(7) + ".png");
    Pack k3("pack3");
    EXPECT_EQ(k3.info.entry_count, 1u);
}

// --- Tracking, matching and dumps over one VRAM ---

class HashnameVram : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    HashnameTexturePack *pack = nullptr;
    void open(const std::string &config = "")
    {
        if (!config.empty()) write_text("pack/config.yaml", config);
        char err[128];
        ASSERT_TRUE(hashname_texture_pack_create("pack", &pack, err, sizeof err)) << err;
    }
    void TearDown() override { hashname_texture_pack_destroy(pack); }
    void fill(int x, int y, int w, int h, uint16_t seed)
    {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) vram[size_t(y + r) * 1024 + size_t(x + c)] = uint16_t(seed + r * 131 + c * 7);
    }
    uint64_t rect_hash(int x, int y, int w, int h)
    {
        std::vector<uint16_t> rows;
        for (int r = 0; r < h; ++r) rows.insert(rows.end(), &vram[size_t(y + r) * 1024 + size_t(x)], &vram[size_t(y + r) * 1024 + size_t(x + w)]);
        return XXH3_64bits(rows.data(), rows.size() * 2);
    }
    // A C16 draw from texture page x 0, y 0.
    HdTextureDrawQuery c16(int u0, int u1, int v0, int v1)
    {
        return HdTextureDrawQuery{0, 0, 2, uint8_t(u0), uint8_t(u1), uint8_t(v0), uint8_t(v1), 0, 0, vram.data(), vram.size()};
    }
    int parts(const HdTextureDrawQuery &q, std::vector<HashnameTextureMatch> &out, int semi = 0)
    {
        out.assign(64, HashnameTextureMatch{});
        size_t n = 0;
        const int r = hashname_texture_pack_match_parts(pack, &q, semi, out.data(), out.size(), &n);
        out.resize(n);
        return r;
    }
};

TEST_F(HashnameVram, ADrawThatSamplesPartOfAnUploadGetsOneClippedPart)
{
    fill(0, 0, 64, 4, 100);
    char n[160];
    std::snprintf(n, sizeof n, "texupload-C16-%016" PRIX64 "-64x4-0-0-64x4.png", rect_hash(0, 0, 64, 4));
    write_text(std::string("pack/replacements/") + n, "x");
    open();
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 64, 4, vram.data(), vram.size()), 1);
    std::vector<HashnameTextureMatch> m;
    ASSERT_EQ(parts(c16(10, 19, 1, 2), m), 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].x, 0);
    EXPECT_EQ(m[0].width, 64);
    EXPECT_EQ(m[0].clip_x, 10);
    EXPECT_EQ(m[0].clip_width, 10);
    EXPECT_EQ(m[0].clip_y, 1);
    EXPECT_EQ(m[0].clip_height, 2);
    // A one-word fill splits nothing by default: the upload is gone.
    hashname_texture_pack_invalidate(pack, 30, 0, 1, 1);
    EXPECT_EQ(parts(c16(10, 19, 1, 2), m), 0);
}

TEST_F(HashnameVram, WithOneSplitAnOverwrittenUploadStillMatchesAroundTheHole)
{
    fill(0, 0, 64, 4, 100);
    char n[160];
    std::snprintf(n, sizeof n, "texupload-C16-%016" PRIX64 "-64x4-0-0-64x4.png", rect_hash(0, 0, 64, 4));
    write_text(std::string("pack/replacements/") + n, "x");
    open("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 64, 4, vram.data(), vram.size()), 1);
    hashname_texture_pack_invalidate(pack, 30, 1, 1, 1);
    std::vector<HashnameTextureMatch> m;
    ASSERT_EQ(parts(c16(0, 63, 0, 3), m), 1);
    EXPECT_EQ(m.size(), 4u) << "above, below, left and right of the hole";
    hashname_texture_pack_invalidate(pack, 0, 0, 1, 1); // into the piece above: it goes
    ASSERT_EQ(parts(c16(0, 63, 0, 3), m), 1);
    EXPECT_EQ(m.size(), 3u);
}

TEST_F(HashnameVram, AdjacentUploadsJoinOnlyWhenTheConfigAllows)
{
    fill(0, 0, 64, 64, 9);
    char n[160];
    std::snprintf(n, sizeof n, "texupload-C16-%016" PRIX64 "-64x64-0-0-64x64.png", rect_hash(0, 0, 64, 64));
    write_text(std::string("pack/replacements/") + n, "x");
    for (const char *config : {"MaxVRAMWriteCoalesceHeight: 32\n", "# defaults\n"}) {
        open(config);
        hashname_texture_pack_track_upload(pack, 0, 0, 64, 32, vram.data(), vram.size());
        hashname_texture_pack_track_upload(pack, 0, 32, 64, 32, vram.data(), vram.size());
        std::vector<HashnameTextureMatch> m;
        EXPECT_EQ(parts(c16(0, 63, 0, 63), m), std::string(config)[0] == 'M' ? 1 : 0) << config;
        hashname_texture_pack_destroy(pack);
        pack = nullptr;
    }
}

TEST_F(HashnameVram, TwoFilesOfOneNameAnswerAmbiguousAnd65PartsOverflow)
{
    fill(0, 0, 65, 1, 3);
    std::string n = name_of(rect_hash(0, 0, 1, 1), 1);
    n.replace(n.find("-1x4-0-0-1x4"), 12, "-1x1-0-0-1x1");
    write_text("pack/replacements/a/" + n + ".png", "x");
    write_text("pack/replacements/b/" + n + ".png", "x");
    open();
    hashname_texture_pack_track_upload(pack, 0, 0, 1, 1, vram.data(), vram.size());
    std::vector<HashnameTextureMatch> m;
    EXPECT_EQ(parts(c16(0, 0, 0, 0), m), 2);
    EXPECT_EQ(hashname_texture_pack_request_decode(pack, 1), -1) << "an ambiguous entry is never decoded";
}

TEST_F(HashnameVram, DumpsAreWrittenOnceUnderTheirKeysWithTheAlphaRules)
{
    // A 4-bit texture of 4 x 16 words (16 x 16 texels) using palette entries 3 to 9; entry 5 has
    // bit 15 set, entry 3 is the colour 0.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 4; ++c) {
            uint16_t w = 0;
            for (int i = 0; i < 4; ++i) w |= uint16_t((3 + (r + c * 4 + i) % 7) << (4 * i));
            vram[size_t(r) * 1024 + size_t(c)] = w;
        }
    const uint16_t palette[16] = {0x7FFF, 0x1234, 0x2345, 0x0000, 0x001F, 0x83E0, 0x7C00, 0x0421, 0x1111, 0x2222};
    for (int i = 0; i < 16; ++i) vram[500 * 1024 + size_t(i)] = palette[i];
    open();
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 4, 16, vram.data(), vram.size()), 1);
    const HdTextureDrawQuery q{0, 0, 0, 0, 15, 0, 15, 0, 500, vram.data(), vram.size()};
    char err[128];
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 1, err, sizeof err), 1);
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 1, err, sizeof err), 0) << "nothing new";
    ASSERT_EQ(hashname_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
    char name[160];
    std::snprintf(name, sizeof name, "pack/dumps/texupload-STP4-%016" PRIX64 "-%016" PRIX64 "-4x16-0-0-16x16-P3-9.png",
                  uint64_t(rect_hash(0, 0, 4, 16)), uint64_t(XXH3_64bits(palette, 7 * 2)));
    ASSERT_TRUE(fs::exists(name)) << name;
    int w = 0, h = 0, ch = 0;
    stbi_uc *px = stbi_load(name, &w, &h, &ch, 4);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 16);
    for (int t = 0; t < 16 * 16; ++t) {
        const int x = t % 16, y = t / 16;
        const int index = (vram[size_t(y) * 1024 + size_t(x / 4)] >> (4 * (x % 4))) & 15;
        const uint16_t c = palette[index];
        const int alpha = c == 0 ? 0 : (c & 0x8000) ? 143 : 255;
        ASSERT_EQ(px[t * 4 + 3], alpha) << "texel " << t;
        ASSERT_EQ(px[t * 4], ((c & 31) * 255 + 15) / 31) << "texel " << t;
    }
    stbi_image_free(px);
    // An existing file is never written again: after forgetting the names, the same draw queues a
    // dump that finds its file in place.
    const auto stamp = fs::last_write_time(name);
    hashname_texture_pack_reset_dump(pack);
    hashname_texture_pack_invalidate(pack, 0, 0, 4, 16);
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 4, 16, vram.data(), vram.size()), 1);
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 1, err, sizeof err), 1);
    ASSERT_EQ(hashname_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
    EXPECT_EQ(fs::last_write_time(name), stamp);
}

TEST_F(HashnameVram, ADumpsFolderThatLinksOutOfThePackIsNotWrittenThrough)
{
    fs::create_directories("outside");
    fs::create_directories("pack");
    fs::create_symlink(fs::absolute("outside"), "pack/dumps");
    fill(0, 0, 16, 16, 5);
    open("DumpC16Textures: true\n");
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 16, 16, vram.data(), vram.size()), 1);
    HdTextureDrawQuery q = c16(0, 15, 0, 15);
    char err[160];
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1);
    EXPECT_EQ(hashname_texture_pack_flush_dumps(pack, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), "texture dump directory leaves the pack root");
    EXPECT_TRUE(fs::is_empty("outside"));
}

TEST_F(HashnameVram, AnUnwritableDumpFolderStopsDumpingWithItsMessage)
{
    if (geteuid() == 0) {
        // root writes into read-only folders; a file where the folder should be fails for anyone.
        write_text("pack/dumps", "not a folder");
    } else {
        fs::create_directories("pack/dumps");
        fs::permissions("pack/dumps", fs::perms::owner_read | fs::perms::owner_exec);
    }
    fill(0, 0, 16, 16, 5);
    open();
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 16, 16, vram.data(), vram.size()), 1);
    HdTextureDrawQuery q = c16(0, 15, 0, 15);
    char err[160];
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 0) << "C16 dumping is off";
    write_text("pack/config.yaml", "DumpC16Textures: true\n");
    hashname_texture_pack_destroy(pack);
    open();
    ASSERT_EQ(hashname_texture_pack_track_upload(pack, 0, 0, 16, 16, vram.data(), vram.size()), 1);
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1);
    EXPECT_EQ(hashname_texture_pack_flush_dumps(pack, err, sizeof err), -1);
    const std::string message = err;
    EXPECT_TRUE(message == "cannot create temporary texture dump PNG" ||
                message.rfind("cannot create texture dump directory: ", 0) == 0)
        << message;
    EXPECT_EQ(hashname_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), message);
    if (geteuid() != 0) fs::permissions("pack/dumps", fs::perms::owner_all);
}

} // namespace
