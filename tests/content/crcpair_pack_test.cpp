// The Crcpair-layout pack: how a root is opened (numeric PNGs, Hashes.ini, the replacement
// folder), keys and aliases, upload tracking with its fragments, cells and saved state, draw
// matching against tracked uploads, and the decode cache.

#include "content/hd_texture_pack.h"
#include "tests/support/image_files.h"
#include "tests/support/limited_child.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The default content is no image. That is enough for the tests of opening, because a pack is
// indexed by file names and the images are read later, on a decode request.
void touch(const std::string &path, const std::string &text = "x")
{
    vtest::write_text(path, text);
}

struct Opened {
    HdTexturePack *pack = nullptr;
    std::string error;
    HdTexturePackInfo info{};
};

// The error buffer starts as junk, so a successful open has to clear it before o.error can compare
// equal to "". After a failure pack stays null and info stays zero. The caller owns the pack and
// has to destroy it.
Opened open(const std::string &root)
{
    Opened o;
    char err[256] = "junk";
    if (hd_texture_pack_create(root.c_str(), &o.pack, err, sizeof err)) hd_texture_pack_get_info(o.pack, &o.info);
    o.error = err;
    return o;
}

struct Layout {
    const char *name;
    std::vector<std::string> files;
    // An empty string means that the root is expected to open.
    const char *error;
    uint64_t png_files, replacements, ambiguous;
};

class CrcpairOpening : public ::testing::TestWithParam<Layout> {};

TEST_P(CrcpairOpening, FindsTheReplacementsOrSaysWhy)
{
    const Layout &l = GetParam();
    for (const std::string &f : l.files) touch("root/" + f);
    Opened o = open("root");
    EXPECT_EQ(o.error, l.error);
    EXPECT_EQ(o.pack != nullptr, std::string(l.error).empty());
    EXPECT_EQ(o.info.png_files, l.png_files);
    EXPECT_EQ(o.info.replacements, l.replacements);
    EXPECT_EQ(o.info.ambiguous, l.ambiguous);
    // This also runs for the layouts that fail, so destroy is called with a null pack there.
    hd_texture_pack_destroy(o.pack);
}

// A root with numeric PNGs of its own does not look at the replacement folder, so its count stays
// 1. Two spellings of one key count as two files and one ambiguous key, and neither becomes a
// replacement. In the last layout just 5-6.png qualifies: the others have a third part, no second
// part, nine hex digits, or the wrong extension.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CrcpairOpening,
    ::testing::Values(
        Layout{"OwnPngsWinOverAReplacementFolder", {"0a1b2c3d-00000000.png", "x-texture-replacements/11111111-0.png"}, "", 1, 1, 0},
        Layout{"ReplacementFolderBesideHashesIni", {"Hashes.ini", "game-Texture-Replacements/1-2.PNG", "notes.txt"}, "", 1, 1, 0},
        Layout{"TwoFoldersDifferingInCase",
               {"Hashes.ini", "A-Texture-Replacements/1-2.png", "b-texture-replacements/3-4.png"},
               "pack root must contain exactly one *-texture-replacements directory", 0, 0, 0},
        Layout{"NothingUsable", {"readme.txt"}, "no numeric PNGs or Hashes.ini + replacement directory found", 0, 0, 0},
        Layout{"EmptyReplacementFolder", {"Hashes.ini", "x-texture-replacements/readme.txt"},
               "replacement directory has no numeric PNGs", 0, 0, 0},
        Layout{"OneKeyTwoSpellings", {"0a1b2c3d-0.png", "0A1B2C3D-00000000.png"}, "", 2, 0, 1},
        Layout{"NamesThatAreNotKeys",
               {"0a1b2c3d-0-1.png", "0a1b2c3d.png", "0a1b2c3d4-0.png", "12-34.jpg", "5-6.png"}, "", 1, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CrcpairPack, AnUnsetRootFallsBackToTheEnvironmentAndAFileIsNoRoot)
{
    // The variable may be set in the shell that runs the tests, so it is cleared before the unset
    // case is checked.
    unsetenv("VANDORIEL_HD_TEXTURE_ROOT");
    EXPECT_EQ(open("").error, "HD asset root is unset (VANDORIEL_HD_TEXTURE_ROOT)");
    touch("envroot/1-2.png");
    setenv("VANDORIEL_HD_TEXTURE_ROOT", "envroot", 1);
    Opened o = open("");
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.info.replacements, 1u);
    hd_texture_pack_destroy(o.pack);
    touch("afile");
    EXPECT_EQ(open("afile").error, "HD asset root is not a directory");
}

TEST(CrcpairPack, AHashesIniThatLinksOutOfTheRootIsNotRead)
{
    touch("root/0a1b2c3d-0.png");
    touch("outside/Hashes.ini", "0a1b2c3d-0 = secret\n");
    // The target is made absolute because a relative link target is resolved from the folder that
    // holds the link, not from the working directory.
    fs::create_symlink(fs::absolute("outside/Hashes.ini"), "root/Hashes.ini");
    Opened o = open("root");
    // A rejected Hashes.ini costs the pack its aliases but not its images: the root still opens on
    // its own PNG, and the reason goes into the messages.
    ASSERT_NE(o.pack, nullptr) << o.error;
    EXPECT_EQ(o.info.aliases, 0u);
    EXPECT_NE(std::string(hd_texture_pack_messages(o.pack)).find("Hashes.ini: link leaves the pack root; not read"),
              std::string::npos);
    hd_texture_pack_destroy(o.pack);
}

TEST(CrcpairPack, AliasesAndLookups)
{
    touch("root/0a1b2c3d-0.png");
    touch("root/0a1b2c3d-5.png");
    // The third line is the single alias; the space and the carriage return after "title card" are
    // trimmed. The fourth has an empty name and does not count, but draws no complaint in the
    // checks below. The fifth has no "=" and is reported by its number, which counts the heading
    // and the comment as well.
    touch("root/Hashes.ini", "[Aliases]\n# comment\n0a1b2c3d-0 = title card \r\n0A1B2C3D-5=\nbad line\n");
    testing::internal::CaptureStderr();
    Opened o = open("root");
    ASSERT_NE(o.pack, nullptr) << o.error;
    EXPECT_EQ(o.info.aliases, 1u);
    HdTextureLookup l;
    ASSERT_EQ(hd_texture_pack_lookup(o.pack, 0x0a1b2c3d, 0, &l), 1);
    EXPECT_STREQ(l.alias, "title card");
    EXPECT_EQ(fs::path(l.path).filename(), "0a1b2c3d-0.png");
    ASSERT_EQ(hd_texture_pack_lookup(o.pack, 0x0a1b2c3d, 5, &l), 1);
    // An entry without an alias gives an empty string, not a null pointer, so callers can print it
    // as it is.
    EXPECT_STREQ(l.alias, "");
    // Three results are kept apart: 1 for a hit, 0 for a key that the pack does not have, and -1
    // for a call without a pack.
    EXPECT_EQ(hd_texture_pack_lookup(o.pack, 0x0a1b2c3d, 6, &l), 0);
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0x0a1b2c3d, 0, &l), -1);
    // This asks by the first half of the key alone, so an entry with whatever second half is
    // enough.
    EXPECT_EQ(hd_texture_pack_has_texture(o.pack, 0x0a1b2c3d), 1);
    EXPECT_NE(hd_texture_pack_identity(o.pack), 0u);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    // The line that is no alias is named with its place.
    EXPECT_NE(std::string(hd_texture_pack_messages(o.pack)).find("Hashes.ini:5: "), std::string::npos);
    hd_texture_pack_destroy(o.pack);
}

// --- Upload tracking ---

struct State {
    uint64_t next = 0;
    struct U {
        uint64_t id;
        uint32_t crc, w, h;
        // A fragment is x, y, width and height of a piece that is still intact, then the piece's x
        // and y offset inside the original upload.
        std::vector<std::array<uint32_t, 6>> fragments;
    };
    std::vector<U> uploads;
};

// Reads n bytes with the lowest first, whatever the byte order of the host. n may be at most 4, so
// 64-bit ids are put together from two calls.
uint32_t rd(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Parses the saved form independently of the pack's own loader, so the tests can look at ids and
// fragments that the interface does not expose. A failed save returns an empty State whose next id
// is 0.
State saved(const HdTexturePack *pack, Bytes *raw = nullptr)
{
    uint8_t *buf = nullptr;
    size_t size = 0;
    State s;
    if (!hd_texture_pack_tracking_state_save(pack, &buf, &size)) return s;
    const Bytes b(buf, buf + size);
    // The save call passes ownership of a malloc'd buffer to the caller, so it is copied first and
    // then released with free().
    std::free(buf);
    if (raw) *raw = b;
    s.next = rd(&b[8], 4) | uint64_t(rd(&b[12], 4)) << 32;
    // The uploads start after a 24-byte header, which holds the next id at byte 8 and the count at
    // byte 16. Each record is 20 bytes plus 12 per fragment, so its start is known only after the
    // one before it has been walked.
    size_t o = 24;
    for (uint32_t i = 0, n = rd(&b[16], 4); i < n; ++i) {
        State::U u{rd(&b[o], 4) | uint64_t(rd(&b[o + 4], 4)) << 32, rd(&b[o + 8], 4), rd(&b[o + 12], 2), rd(&b[o + 14], 2), {}};
        const uint32_t frags = rd(&b[o + 16], 4);
        o += 20;
        for (uint32_t k = 0; k < frags; ++k, o += 12) {
            std::array<uint32_t, 6> f;
            for (int j = 0; j < 6; ++j) f[size_t(j)] = rd(&b[o + 2 * size_t(j)], 2);
            u.fragments.push_back(f);
        }
        s.uploads.push_back(u);
    }
    return s;
}

class CrcpairTracking : public ::testing::Test {
protected:
    HdTexturePack *pack = nullptr;
    // The buffer is large enough for an upload of the whole 1024 x 512 area. The words are all
    // equal, so uploads of the same size have the same CRC and can be told apart by their ids.
    std::vector<uint16_t> words = std::vector<uint16_t>(1024 * 512, 0x1234);
    void SetUp() override
    {
        touch("root/1-2.png");
        char err[64];
        ASSERT_TRUE(hd_texture_pack_create("root", &pack, err, sizeof err));
    }
    void TearDown() override { hd_texture_pack_destroy(pack); }
    void upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        ASSERT_EQ(hd_texture_pack_track_upload(pack, x, y, w, h, words.data(), words.size(), nullptr), 1);
    }
};

TEST_F(CrcpairTracking, AnUploadPastBothEdgesBecomesFourFragmentsAndTheCrcIsOfItsWords)
{
    uint32_t crc = 0;
    // Columns 1000 to 1063 run 40 past the right edge and rows 500 to 531 run 20 past the bottom.
    // That splits the width into 24 + 40 and the height into 12 + 20.
    ASSERT_EQ(hd_texture_pack_track_upload(pack, 1000, 500, 64, 32, words.data(), 64 * 32, &crc), 1);
    EXPECT_EQ(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(words.data()), 64 * 32 * 2)));
    const State s = saved(pack);
    ASSERT_EQ(s.uploads.size(), 1u);
    using F = std::array<uint32_t, 6>;
    // The pieces that wrapped restart at coordinate 0 but keep their offsets of 24 and 12, so a
    // draw can still be traced to its place in the upload.
    EXPECT_EQ(s.uploads[0].fragments, (std::vector<F>{{1000, 500, 24, 12, 0, 0}, {0, 500, 40, 12, 24, 0},
                                                      {1000, 0, 24, 20, 0, 12}, {0, 0, 40, 20, 24, 12}}));
}

TEST_F(CrcpairTracking, OverwritesCutFragmentsAndDropWholeUploads)
{
    upload(100, 100, 32, 32);
    upload(100, 100, 32, 32); // the same rectangle again: only the newer is left
    State s = saved(pack);
    ASSERT_EQ(s.uploads.size(), 1u);
    // Ids start at 1 and go up with each upload, so 2 shows that the newer one survived.
    EXPECT_EQ(s.uploads[0].id, 2u);
    hd_texture_pack_invalidate(pack, 110, 110, 4, 4); // the middle: above, below, left, right
    s = saved(pack);
    using F = std::array<uint32_t, 6>;
    // The 4 x 4 hole lies 10 words in and 10 rows down. Above it are 10 full rows and below it 32
    // - 14 = 18; beside it are strips 4 rows high, 10 and 18 words wide. The order is part of the
    // expected result.
    EXPECT_EQ(s.uploads[0].fragments, (std::vector<F>{{100, 100, 32, 10, 0, 0}, {100, 114, 32, 18, 0, 14},
                                                      {100, 110, 10, 4, 0, 10}, {114, 110, 18, 4, 14, 10}}));
    hd_texture_pack_invalidate(pack, 0, 0, 50, 50); // outside the tracked bounds
    EXPECT_EQ(saved(pack).uploads[0].fragments.size(), 4u);
    hd_texture_pack_reset_tracking(pack);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack), 0u);
    upload(0, 0, 4, 4);
    EXPECT_EQ(saved(pack).uploads[0].id, 3u) << "a reset does not rewind the ids";
}

TEST_F(CrcpairTracking, AnInvalidationThatWrapsReachesColumnZero)
{
    upload(0, 0, 8, 8);
    hd_texture_pack_invalidate(pack, 1020, 0, 8, 8); // covers columns 1020-1023 and 0-3
    const State s = saved(pack);
    ASSERT_EQ(s.uploads.size(), 1u);
    using F = std::array<uint32_t, 6>;
    // Columns 0 to 3 are cut away, so the fragment now starts at x 4 with width 4. Its offset of 4
    // records which part of the upload is left.
    EXPECT_EQ(s.uploads[0].fragments, (std::vector<F>{{4, 0, 4, 8, 4, 0}}));
}

TEST_F(CrcpairTracking, SavedStatesAreCheckedBeforeTheyLoad)
{
    upload(0, 0, 16, 16);
    upload(64, 0, 16, 16);
    Bytes good;
    saved(pack, &good);
    // One header, two uploads and one fragment for each: 24 + 40 + 24 = 88 bytes.
    EXPECT_EQ(good.size(), 24u + 2 * 20 + 2 * 12);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(good.data(), good.size()), 1);
    Bytes extra = good;
    extra.push_back(0);
    // The first record takes 20 + 12 = 32 bytes, so the second starts at byte 24 + 32. Its id has
    // to be unique within the state.
    Bytes same_id = good;
    same_id[24 + 32] = same_id[24]; // the second upload takes the first's id
    Bytes overlap = good;
    overlap[24 + 32 + 16] = 2; // the second upload gets two fragments...
    overlap.insert(overlap.end(), overlap.end() - 12, overlap.end()); // ...the same one twice
    // The uploads have ids 1 and 2, so the next id must be at least 3; otherwise a new upload
    // would get an id that is in use.
    Bytes past_next = good;
    past_next[8] = 2; // next id 2 while an upload has id 2
    for (const Bytes *bad : {&extra, &same_id, &overlap, &past_next})
        EXPECT_EQ(hd_texture_pack_tracking_state_check(bad->data(), bad->size()), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(pack, extra.data(), extra.size()), 0);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack), 2u) << "a refused state changes nothing";
    // Tracking is emptied first, so that the two uploads found after the load can have come just
    // from the saved state.
    hd_texture_pack_reset_tracking(pack);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack, good.data(), good.size()), 1);
    EXPECT_EQ(saved(pack).uploads.size(), 2u);

    // Without a pack the save still succeeds and gives a valid empty state: the header alone, with
    // 1 as the next id.
    uint8_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &buf, &size), 1);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(rd(buf + 8, 4), 1u);
    std::free(buf);
}

TEST(CrcpairTrackingLimits, MoreThan8192UploadsCannotBeSaved)
{
    touch("root/1-2.png");
    HdTexturePack *pack = nullptr;
    char err[64];
    ASSERT_TRUE(hd_texture_pack_create("root", &pack, err, sizeof err));
    // One word for each upload, at column i % 1024 and row i / 1024, so no two overlap and none
    // drops another. The last one, i = 8192, lands at column 0 of row 8.
    const std::vector<uint16_t> words(1, 7);
    for (uint32_t i = 0; i < 8193; ++i)
        ASSERT_EQ(hd_texture_pack_track_upload(pack, i % 1024, i / 1024, 1, 1, words.data(), 1, nullptr), 1);
    uint8_t *buf = nullptr;
    // The size starts at a value other than 0, so the check shows that a refused save resets both
    // outputs.
    size_t size = 5;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack, &buf, &size), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0u);
    hd_texture_pack_destroy(pack);
}

// --- Matching and decoding ---

class CrcpairMatch : public ::testing::Test {
protected:
    HdTexturePack *pack = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    // Together the two values form the key of the replacement. They are computed here from the
    // same words that the draws will see.
    uint32_t tex_crc = 0, clut_crc = 0;
    void SetUp() override
    {
        // A 4-bit texture of 8 x 16 words at (128, 0), its CLUT at (0, 500).
        std::vector<uint16_t> tex(8 * 16);
        // The factor makes all 128 words differ, so a word copied to the wrong place changes the
        // CRC.
        for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 37);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 8; ++c) vram[size_t(r) * 1024 + 128 + c] = tex[size_t(r) * 8 + c];
        for (int i = 0; i < 16; ++i) vram[500 * 1024 + size_t(i)] = uint16_t(0x8000 | i);
        tex_crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(tex.data()), uInt(tex.size() * 2)));
        // The palette of a 4-bit texture has 16 entries of two bytes, hence 32 bytes.
        clut_crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(&vram[500 * 1024]), 32));
        char name[64];
        std::snprintf(name, sizeof name, "root/%08X-%08X.png", tex_crc, clut_crc);
        // The upload is 8 words of 4 texels, so 32 x 16 texels, and the replacement has twice that
        // size in each direction.
        vtest::write_bytes(name, vtest::encode_image("png", 64, 32, vtest::solid_rgba(64, 32, 0x10203040)));
        char err[64];
        ASSERT_TRUE(hd_texture_pack_create("root", &pack, err, sizeof err)) << err;
        // Having the texture in vram is not enough, because draws are matched against tracked
        // uploads. The upload therefore has to be announced with the same words.
        ASSERT_EQ(hd_texture_pack_track_upload(pack, 128, 0, 8, 16, tex.data(), tex.size(), nullptr), 1);
    }
    void TearDown() override { hd_texture_pack_destroy(pack); }
    // u counts texels, four to a word, and v counts rows; both ends are included. The whole upload
    // is thus u 0 to 31 and v 0 to 15.
    int match(int u0, int u1, int v0, int v1, HdTextureMatch *m)
    {
        // Texture page 2 (x 128), 4-bit.
        return hd_texture_pack_match_draw(pack, 2, 0, 500, uint8_t(u0), uint8_t(u1), uint8_t(v0), uint8_t(v1), vram.data(),
                                          vram.size(), m);
    }
};

TEST_F(CrcpairMatch, ADrawInsideTheUploadFindsItsPlaceInIt)
{
    HdTextureMatch m;
    // Texel 8 lies in word 2 and row 4 is the first row drawn, which gives the offsets 2 and 4.
    ASSERT_EQ(match(8, 23, 4, 9, &m), 1);
    EXPECT_EQ(m.texture_crc, tex_crc);
    EXPECT_EQ(m.clut_crc, clut_crc);
    EXPECT_EQ(m.upload_width, 8);
    EXPECT_EQ(m.upload_height, 16);
    EXPECT_EQ(m.offset_x, 2);
    EXPECT_EQ(m.offset_y, 4);
    // Texel 40 lies in word 10, while the upload ends with word 7.
    EXPECT_EQ(match(8, 40, 0, 3, &m), 0) << "texels past the upload";
    // The palette's CRC is taken from vram at the time of the draw. One changed bit gives another
    // key, for which the pack has no image.
    vram[500 * 1024 + 3] ^= 1; // another palette
    EXPECT_EQ(match(8, 23, 4, 9, &m), 0);
    // This sets both depth bits. An invalid request gives -1, which keeps it apart from a plain
    // miss.
    EXPECT_EQ(hd_texture_pack_match_draw(pack, 0x180, 0, 500, 0, 1, 0, 1, vram.data(), vram.size(), &m), -1)
        << "depth 3";
}

TEST_F(CrcpairMatch, APartlyOverwrittenUploadStillMatchesWhatIsIntact)
{
    // The cut leaves rows 0 to 7 and rows 9 to 15 as separate fragments. A draw matches if it
    // stays within intact rows, and its CRC is still that of the complete upload.
    hd_texture_pack_invalidate(pack, 128, 8, 8, 1); // row 8 of the upload
    HdTextureMatch m;
    EXPECT_EQ(match(0, 31, 0, 7, &m), 1);
    EXPECT_EQ(match(0, 31, 0, 8, &m), 0);
    EXPECT_EQ(match(0, 31, 9, 15, &m), 1);
    // The offset counts from the top of the original upload, not from the top of the fragment that
    // matched.
    EXPECT_EQ(m.offset_y, 9);
}

TEST_F(CrcpairMatch, TwoUploadsThatCoverADrawOnlyTogetherDoNotMatch)
{
    std::vector<uint16_t> half(4 * 16);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 4; ++c) half[size_t(r) * 4 + c] = vram[size_t(r) * 1024 + 132 + c];
    // The words are the same as those already in vram, but the new upload still takes words 4 to 7
    // away from the first one.
    ASSERT_EQ(hd_texture_pack_track_upload(pack, 132, 0, 4, 16, half.data(), half.size(), nullptr), 1);
    HdTextureMatch m;
    // Texels 0 to 31 need words 0 to 7, which now belong to two uploads with different CRCs, so no
    // single image could stand for the draw.
    EXPECT_EQ(match(0, 31, 0, 15, &m), 0);
    EXPECT_EQ(match(0, 15, 0, 15, &m), 1) << "the first upload's left half is intact";
}

TEST_F(CrcpairMatch, DecodesOnTheWorkerAndLeasesOutliveEviction)
{
    HdTexturePixels lease;
    // The first request queues the work and returns 0 without waiting for it. Callers ask again
    // until the answer is 1 or -1.
    EXPECT_EQ(hd_texture_pack_request_decode(pack, tex_crc, clut_crc), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack, tex_crc, clut_crc + 1), -1) << "not an entry";
    int r = 0;
    // The polling gives up after 2000 rounds of 2 ms, about 4 seconds, so a stuck worker fails the
    // test and does not hang it.
    for (int i = 0; i < 2000 && (r = hd_texture_pack_request_decode(pack, tex_crc, clut_crc)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(r, 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack, tex_crc, clut_crc, &lease), 1);
    EXPECT_EQ(lease.width, 64);
    EXPECT_EQ(lease.height, 32);
    // The stride is in bytes: 64 pixels of 4 bytes.
    EXPECT_EQ(lease.stride, 256);
    hd_texture_pixels_release(&lease);
    hd_texture_pack_set_decode_budget(pack, 0); // evicts it
    // An evicted image gives 0, not -1: the entry still exists but has no decoded pixels. The
    // lease is left with a null pointer.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack, tex_crc, clut_crc, &lease), 0);
    EXPECT_EQ(lease.pixels, nullptr);
    ASSERT_EQ(hd_texture_pack_request_decode(pack, tex_crc, clut_crc), -1) << "a budget of 0 decodes nothing";
}

TEST_F(CrcpairMatch, AnImageThatDoesNotDecodeIsNamedAndNeverDrawn)
{
    char name[64];
    std::snprintf(name, sizeof name, "root/%08X-%08X.png", tex_crc, clut_crc);
    Bytes png = vtest::encode_image("png", 64, 32, vtest::solid_rgba(64, 32, 0x10203040));
    // The pack was opened on the whole file in SetUp, and the damage is found on the decode
    // request. Sixty bytes keep the signature and the header chunk (8 + 25 bytes), so the size can
    // be read and the fault lies further on.
    png.resize(60); // the image data is cut off
    vtest::write_bytes(name, png);
    testing::internal::CaptureStderr();
    int r = 0;
    for (int i = 0; i < 2000 && (r = hd_texture_pack_request_decode(pack, tex_crc, clut_crc)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The capture has to span the polling, since the message is written while the request is being
    // worked on.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    HdTexturePixels lease;
    // A failed decode is remembered: -1 here, where an image not yet decoded gives 0.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack, tex_crc, clut_crc, &lease), -1);
    const std::string path = fs::absolute(name).lexically_normal().string();
    // Comparing the whole text also shows that the repeated requests logged the failure just once.
    EXPECT_EQ(err, "vandoriel: texture pack: " + path + ": does not decode as a PNG image; not drawn\n");
}

TEST_F(CrcpairMatch, HostileImagesAreProbedBeforeAnyDecodeAndOnlyPngIsRead)
{
    char name[64];
    std::snprintf(name, sizeof name, "root/%08X-%08X.png", tex_crc, clut_crc);
    const std::string path = fs::absolute(name).lexically_normal().string();
    // A PNG header of 16384 x 16384 (1 GiB decoded), and an 18-byte TGA header under the .png name.
    Bytes huge = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0};
    // A PNG chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes, from
    // offset 12. A wrong value could get the file refused for its checksum before its size came
    // into question.
    const uint32_t crc = uint32_t(crc32(0, huge.data() + 12, 17));
    // PNG stores the CRC with the highest byte first.
    for (int s = 24; s >= 0; s -= 8) huge.push_back(uint8_t(crc >> s));
    // The .png name must not bring another decoder into play, so the content alone decides and
    // this file is refused as no PNG.
    const Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 32, 0};
    const struct {
        Bytes file;
        const char *why;
    } cases[] = {{huge, "does not fit the decoded-image budget"}, {tga, "does not decode as a PNG image"}};
    for (const auto &c : cases) {
        vtest::write_bytes(name, c.file);
        // The pack is opened in the child: a forked process has none of the parent's decode worker.
        const auto r = vtest::run_limited([&] {
            HdTexturePack *own = nullptr;
            char err[64];
            if (!hd_texture_pack_create("root", &own, err, sizeof err)) return std::string("no pack: ") + err;
            // The child's new pack has no tracked uploads, so the texture is read back from vram
            // and announced again.
            std::vector<uint16_t> tex(8 * 16);
            for (int row = 0; row < 16; ++row)
                for (int col = 0; col < 8; ++col) tex[size_t(row) * 8 + col] = vram[size_t(row) * 1024 + 128 + col];
            hd_texture_pack_track_upload(own, 128, 0, 8, 16, tex.data(), tex.size(), nullptr);
            testing::internal::CaptureStderr();
            int got = 0;
            for (int i = 0; i < 2000 && (got = hd_texture_pack_request_decode(own, tex_crc, clut_crc)) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::string log = testing::internal::GetCapturedStderr();
            hd_texture_pack_destroy(own);
            // The result and the log travel in one string, because that string is all that the
            // parent gets back to compare.
            return std::to_string(got) + " " + log;
        }, uint64_t(1) << 30, 60);
        // This comes first because a child that was stopped has no answer worth comparing, and
        // describe() tells how it ended.
        ASSERT_TRUE(r.finished) << c.why << ": " << r.describe();
        EXPECT_EQ(r.answer, "-1 vandoriel: texture pack: " + path + ": " + c.why + "; not drawn\n");
    }
}

TEST_F(CrcpairMatch, ALeaseKeepsItsPixelsAfterTheCacheLetsThemGo)
{
    int r = 0;
    for (int i = 0; i < 2000 && (r = hd_texture_pack_request_decode(pack, tex_crc, clut_crc)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(r, 1);
    HdTexturePixels lease;
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack, tex_crc, clut_crc, &lease), 1);
    // The lease is still held at this point. The cache drops its own hold on the image, and the
    // pixels have to stay readable until the release.
    hd_texture_pack_set_decode_budget(pack, 0);
    // The pixels are stored as R, G, B, A, so the color 0x10203040 puts 0x10 in the first byte and
    // 0x40 in the last, at index 8191.
    EXPECT_EQ(lease.pixels[0], 0x10);
    EXPECT_EQ(lease.pixels[64 * 32 * 4 - 1], 0x40);
    hd_texture_pixels_release(&lease);
    // Releasing clears the holder, so the lease no longer refers to the image.
    EXPECT_EQ(lease.holder, nullptr);
}

} // namespace
