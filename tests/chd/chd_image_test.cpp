// CHD images made by chdman (and, for zstd, by the small writer in chd_fixture) mounted in the disc
// image reader read back sector for sector as the cue/bin discs they were made from.
#include "cdrom/chd.h"
#include "cdrom/disc_id.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector_ecc.h"
#include "chd_fixture.h"
#include "core/digest.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>
#include <fstream>

namespace {

using namespace chdtest;

// The table of contents and every LBA of `chd` against the fixture's own picture of the disc and
// against the same disc mounted from its cue sheet. Raw sectors must match byte for byte; user
// data is checked against the sector's mode (the cue path reads byte 24 whatever the mode).
void expect_same_disc(PS1::ISOReader &chd, PS1::ISOReader &cue, const Disc &disc)
{
    ASSERT_EQ(chd.GetSectorCount(), disc.sectors);
    ASSERT_EQ(cue.GetSectorCount(), disc.sectors);
    ASSERT_EQ(chd.TrackCount(), static_cast<int>(disc.toc.size()));
    ASSERT_EQ(cue.TrackCount(), static_cast<int>(disc.toc.size()));
    for (const Track &t : disc.toc) {
        SCOPED_TRACE("track " + std::to_string(t.number));
        EXPECT_EQ(chd.TrackStartLBA(t.number), t.start_lba);
        EXPECT_EQ(chd.TrackPregapLBA(t.number), t.pregap_lba);
        EXPECT_EQ(chd.TrackIsAudio(t.number), t.audio);
        EXPECT_EQ(cue.TrackStartLBA(t.number), t.start_lba);
        EXPECT_EQ(cue.TrackPregapLBA(t.number), t.pregap_lba);
    }
    uint8_t a[2352], b[2352], user[2048];
    for (uint32_t lba = 0; lba < disc.sectors; ++lba) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a)) << "LBA " << lba << ": " << chd_last_error();
        ASSERT_TRUE(cue.ReadRawSector(lba, b)) << "LBA " << lba;
        ASSERT_EQ(std::memcmp(a, disc.sector(lba), 2352), 0) << "CHD raw sector differs at LBA " << lba;
        ASSERT_EQ(std::memcmp(b, disc.sector(lba), 2352), 0) << "bin raw sector differs at LBA " << lba;
        ASSERT_TRUE(chd.ReadSector(lba, user)) << "LBA " << lba << ": " << chd_last_error();
        ASSERT_EQ(std::memcmp(user, disc.sector(lba) + disc.user_offset[lba], 2048), 0)
            << "user data differs at LBA " << lba;
        uint8_t qa[12], qb[12];
        bool va = false, vb = false;
        ASSERT_TRUE(chd.ReadSubChannelQ(lba, qa, &va));
        ASSERT_TRUE(cue.ReadSubChannelQ(lba, qb, &vb));
        ASSERT_EQ(std::memcmp(qa, qb, 12), 0) << "Q differs at LBA " << lba;
    }
    EXPECT_FALSE(chd.ReadRawSector(disc.sectors, a));
    EXPECT_FALSE(chd.ReadSector(disc.sectors, user));
}

class ChdmanCodec : public testing::TestWithParam<const char *> {};

TEST_P(ChdmanCodec, EverySectorOfAMultiTrackDiscReadsAsFromItsBins)
{
    const Disc disc = write_multitrack_disc(".");
    const std::string codec = GetParam();
    ASSERT_EQ(make_chd(disc.cue, "disc.chd", codec == "default" ? "" : codec), "");

    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open("disc.chd")) << chd.GetLastError();
    ASSERT_TRUE(cue.Open(disc.cue.string())) << cue.GetLastError();
    EXPECT_EQ(chd.GetBinPath(), "disc.chd");
    expect_same_disc(chd, cue, disc);

    // Hunk 13 (track 3's second 8-frame block) repeats hunk 12, which a compressing writer stores
    // as a reference to it; reading it above went through that reference.
    if (codec != "none") {
        chd_file *f = nullptr;
        ASSERT_EQ(chd_open("disc.chd", CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
        chd_hunk_info info{};
        ASSERT_EQ(chd_get_hunk_info(f, 13, &info), CHDERR_NONE);
        EXPECT_EQ(info.kind, CHD_HUNK_SELF);
        EXPECT_EQ(info.offset, 12u);
        chd_close(f);
    }
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, ChdmanCodec,
                         testing::Values("none", "cdzl", "cdlz", "cdfl", "zlib", "lzma", "huff", "flac",
                                         "default"),
                         [](const auto &info) { return std::string(info.param); });

TEST(ChdCdImage, ParityChdmanDroppedFromOurSectorsIsRebuilt)
{
    // Sectors of random data: deflate cannot shrink them, so the image only gets smaller than the
    // bin when chdman found our EDC/ECC valid and left sync and parity out (12 + 276 bytes of each
    // sector). What it left out must come back byte for byte. (Enough hunks that chdman's map
    // fits the buffer it sizes by hunk count: with a handful of incompressible hunks it writes a
    // truncated map, which readers rightly refuse.)
    const uint32_t count = 200;
    const Disc disc = write_data_disc(".", "data", count, 77);
    ASSERT_EQ(make_chd(disc.cue, "data.chd", "cdzl"), "");
    EXPECT_LT(fs::file_size("data.chd"), count * 2200u);

    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open("data.chd")) << chd.GetLastError();
    ASSERT_TRUE(cue.Open(disc.cue.string())) << cue.GetLastError();
    expect_same_disc(chd, cue, disc);
}

TEST(ChdCdImage, UserDataTracksGetWholeSectorsMadeUp)
{
    // A MODE1/2048 track (as an ISO holds it) and a MODE2/2336 one: the image keeps only what the
    // bin has; raw reads get sync, header and, for Mode 1, EDC and parity around it.
    std::vector<uint8_t> iso, m2;
    for (uint32_t i = 0; i < 10; ++i) {
        const auto user = noise(2048, 40 + i);
        iso.insert(iso.end(), user.begin(), user.end());
        const auto tail = noise(2336, 80 + i);
        m2.insert(m2.end(), tail.begin(), tail.end());
    }
    write_file("cooked.iso", iso);
    write_file("m2.bin", m2);
    std::ofstream("cooked.cue") << "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    std::ofstream("m2.cue") << "FILE \"m2.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n";
    ASSERT_EQ(make_chd("cooked.cue", "cooked.chd", "cdlz"), "");
    ASSERT_EQ(make_chd("m2.cue", "m2.chd", "cdzl"), "");
    chd_file *f = nullptr;
    char meta[256] = {};
    ASSERT_EQ(chd_open("m2.chd", CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    ASSERT_EQ(chd_get_metadata(f, CDROM_TRACK_METADATA2_TAG, 0, meta, 255, nullptr, nullptr, nullptr), CHDERR_NONE);
    EXPECT_EQ(std::string(meta).rfind("TRACK:1 TYPE:MODE2 ", 0), 0u) << meta;
    chd_close(f);

    PS1::ISOReader cooked, mode2;
    ASSERT_TRUE(cooked.Open("cooked.chd")) << cooked.GetLastError();
    ASSERT_TRUE(mode2.Open("m2.chd")) << mode2.GetLastError();
    EXPECT_EQ(cooked.GetSectorCount(), 10u);
    for (uint32_t lba = 0; lba < 10; ++lba) {
        uint8_t raw[2352], user[2048], expect[2352];
        ASSERT_TRUE(cooked.ReadSector(lba, user));
        EXPECT_EQ(std::memcmp(user, &iso[lba * 2048], 2048), 0) << lba;
        ASSERT_TRUE(cooked.ReadRawSector(lba, raw));
        sector_build(expect, lba, SECTOR_MODE1, nullptr, &iso[lba * 2048]);
        EXPECT_EQ(std::memcmp(raw, expect, 2352), 0) << lba;
        EXPECT_EQ(sector_check(raw), SECTOR_OK);

        ASSERT_TRUE(mode2.ReadRawSector(lba, raw));
        sector_write_header(expect, lba, 2);
        EXPECT_EQ(std::memcmp(raw, expect, 16), 0) << lba;
        EXPECT_EQ(std::memcmp(raw + 16, &m2[lba * 2336], 2336), 0) << lba;
        ASSERT_TRUE(mode2.ReadSector(lba, user));
        EXPECT_EQ(std::memcmp(user, &m2[lba * 2336 + 8], 2048), 0) << lba;
    }
}

// Frames of the multi-track disc in hunks: cdzs in codec slot 0, plain zstd in slot 1, a plain
// hunk, and self references for repeats, written by the test's own writer.
TEST(ChdCdImage, ZstdHunksReadBack)
{
    const Disc disc = write_multitrack_disc(".");
    std::vector<std::string> cht2;
    const std::vector<uint8_t> frames = cd_frames_of(disc, cht2);
    WriterImage img;
    img.compressors[0] = CHD_CODEC_CD_ZSTD;
    img.compressors[1] = CHD_CODEC_ZSTD;
    img.logical_bytes = frames.size();
    for (const auto &t : cht2) img.metadata.push_back({CDROM_TRACK_METADATA2_TAG, t});
    const size_t hb = img.hunk_bytes;
    ASSERT_EQ(frames.size() % hb, 0u);
    for (size_t i = 0; i < frames.size() / hb; ++i) {
        const uint8_t *h = frames.data() + i * hb;
        WriterHunk w;
        w.crc = crc16_bitwise(h, hb);
        for (size_t j = 0; j < i && w.kind != WriterHunk::Self; ++j)
            if (std::memcmp(frames.data() + j * hb, h, hb) == 0) {
                w.kind = WriterHunk::Self;
                w.self_target = static_cast<uint32_t>(j);
            }
        if (w.kind == WriterHunk::Self) {
        } else if (i == 2) {
            w.kind = WriterHunk::Plain;
            w.stored.assign(h, h + hb);
        } else if (i % 2 == 1) {
            w.kind = WriterHunk::Codec1;
            w.stored.resize(ZSTD_compressBound(hb));
            w.stored.resize(ZSTD_compress(w.stored.data(), w.stored.size(), h, hb, 3));
        } else {
            w.kind = WriterHunk::Codec0;
            w.stored = pack_cdzs(h, static_cast<uint32_t>(hb));
        }
        img.hunks.push_back(w);
    }
    write_file("zstd.chd", build_chd(img));

    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open("zstd.chd")) << chd.GetLastError();
    ASSERT_TRUE(cue.Open(disc.cue.string())) << cue.GetLastError();
    expect_same_disc(chd, cue, disc);
}

TEST(ChdFile, HeaderAndMetadataAsChdmanWroteThem)
{
    const Disc disc = write_multitrack_disc(".");
    ASSERT_EQ(make_chd(disc.cue, "disc.chd", "cdlz"), "");
    chd_file *chd = nullptr;
    ASSERT_EQ(chd_open("disc.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE) << chd_last_error();
    const chd_header *h = chd_get_header(chd);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->version, 5u);
    EXPECT_EQ(h->hunkbytes, 8u * 2448);
    EXPECT_EQ(h->unitbytes, 2448u);
    EXPECT_EQ(h->logicalbytes, 160u * 2448);  // 40 + 56 + 40 + 24 frames after padding
    EXPECT_EQ(h->totalhunks, 20u);
    EXPECT_EQ(h->compression[0], CHD_CODEC_CD_LZMA);
    EXPECT_EQ(h->flags & CHDFLAGS_HAS_PARENT, 0u);

    char text[256] = {};
    uint32_t len = 0, tag = 0;
    uint8_t flags = 0;
    ASSERT_EQ(chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, 1, text, sizeof text - 1, &len, &tag, &flags),
              CHDERR_NONE);
    EXPECT_STREQ(text, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:53 PREGAP:10 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0");
    EXPECT_EQ(len, std::strlen(text) + 1);
    EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
    // A short buffer gets what fits and the full length.
    char four[4];
    ASSERT_EQ(chd_get_metadata(chd, CHDMETATAG_WILDCARD, 3, four, 4, &len, &tag, nullptr), CHDERR_NONE);
    EXPECT_EQ(std::memcmp(four, "TRAC", 4), 0);
    EXPECT_EQ(chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, 4, text, 255, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, 0, text, 255, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);

    std::vector<uint8_t> hunk(h->hunkbytes);
    EXPECT_EQ(chd_read(chd, 19, hunk.data()), CHDERR_NONE);
    EXPECT_EQ(chd_read(chd, 20, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
    chd_close(chd);
}

} // namespace

namespace {

TEST(ChdCdImage, IdentifiesAsTheCueItWasMadeFrom)
{
    // A data track holding an ISO9660 tree with SYSTEM.CNF, then an audio track.
    const std::string cnf = "BOOT = cdrom:\\SLUS_001.23;1\r\n";
    const test_disc::Bytes data = test_disc::wrap_mode2_form1(test_disc::make_iso(
        {{"SYSTEM.CNF", test_disc::Bytes(cnf.begin(), cnf.end())}, {"SLUS_001.23", test_disc::Bytes(5000, 7)}},
        "CHD VOLUME"));
    test_disc::Bytes audio(20 * 2352);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 5 + (i >> 9));
    write_file("id1.bin", data);
    write_file("id2.bin", audio);
    std::ofstream("id.cue") << "FILE \"id1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"id2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    ASSERT_EQ(make_chd("id.cue", "id.chd", ""), "");
    test_disc::Bytes whole = data;
    whole.insert(whole.end(), audio.begin(), audio.end());
    // A CHD's CRC covers every sector of the disc (a cue's only its data file).
    const uint32_t crc = crc32_compute(whole.data(), whole.size());

    const auto chd = VandorielV4::identify_disc("id.chd", "SLUS-00123", crc, true, true, nullptr);
    const auto cue = VandorielV4::identify_disc("id.cue", "SLUS-00123", crc, true, true, nullptr);
    EXPECT_EQ(chd.error, "");
    EXPECT_TRUE(chd.image_opened);
    EXPECT_TRUE(chd.has_iso9660);
    EXPECT_EQ(chd.volume_id.substr(0, 10), "CHD VOLUME");
    EXPECT_EQ(chd.serial, "SLUS-00123");
    EXPECT_TRUE(chd.serial_match);
    EXPECT_EQ(chd.region, "NTSC-U");
    EXPECT_TRUE(chd.crc_computed);
    EXPECT_TRUE(chd.crc_match);
    EXPECT_TRUE(chd.toc_ok);
    EXPECT_EQ(chd.track_count, 2u);
    EXPECT_EQ(chd.leadout_lba, whole.size() / 2352);
    EXPECT_EQ(chd.toc_sha256, cue.toc_sha256);
    EXPECT_EQ(chd.volume_id, cue.volume_id);
}

} // namespace
