// Damaged, foreign and incomplete CHD images: each is refused with a sentence naming the file, or
// (when the damage lies in one hunk) that hunk's sectors fail to read while the rest read right.
// Nothing is ever returned wrong, and nothing crashes.
#include "cdrom/chd.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector_ecc.h"
#include "chd_fixture.h"
#include "tests/cdrom/cdrom_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace chdtest;

struct Pristine {
    Disc disc;
    std::vector<uint8_t> bytes;
};

Pristine make_pristine()
{
    Pristine p;
    p.disc = write_multitrack_disc(".");
    const std::string err = make_chd(p.disc.cue, "pristine.chd", "cdzl");
    if (!err.empty()) throw std::runtime_error(err);
    p.bytes = read_file("pristine.chd");
    return p;
}

void put_be32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint64_t get_be64(const std::vector<uint8_t> &b, size_t at)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Mounting must fail, with a message that begins with the path and says `why`.
void expect_refused(const std::string &path, const std::string &why)
{
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(path));
    EXPECT_FALSE(reader.IsOpen());
    const std::string msg = reader.GetLastError();
    EXPECT_EQ(msg.rfind(path + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(why), std::string::npos) << "message: " << msg;
}

TEST(ChdBadInput, DamagedHeadersAndMapsAreRefusedNamingTheFile)
{
    const Pristine p = make_pristine();
    const uint64_t map_at = get_be64(p.bytes, 40);
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *why;
    } cases[] = {
        {"truncated in the header", [](auto &b) { b.resize(100); }, "ends inside its CHD header"},
        {"truncated to half", [](auto &b) { b.resize(b.size() / 2); }, "truncated"},
        {"truncated by one byte", [](auto &b) { b.pop_back(); }, "truncated"},
        {"empty", [](auto &b) { b.clear(); }, "not a CHD image"},
        {"wrong tag", [](auto &b) { b[7] = 'X'; }, "not a CHD image"},
        {"older version", [](auto &b) { put_be32(b, 12, 4); }, "version 4 is not supported"},
        {"unknown codec", [](auto &b) { std::memcpy(&b[16], "abcd", 4); }, "unknown codec 'abcd'"},
        {"hunk size above the cap", [](auto &b) { put_be32(b, 56, 0x40000000); }, "above the"},
        {"hunk size of zero", [](auto &b) { put_be32(b, 56, 0); }, "hunk size is 0"},
        {"hunk size not whole frames", [](auto &b) { put_be32(b, 56, 2448 * 8 + 4); put_be32(b, 60, 4); },
         "whole 2448-byte"},
        {"corrupt map", [map_at](auto &b) { b[map_at + 16 + 9] ^= 0x5A; }, "hunk map is damaged"},
        {"map offset past the end", [](auto &b) { for (int i = 40; i < 48; ++i) b[i] = 0x7F; }, "truncated"},
        {"metadata offset past the end", [](auto &b) { for (int i = 48; i < 56; ++i) b[i] = 0x7F; },
         "metadata item lies past the end"},
        {"metadata item longer than the file", [](auto &b) { b[124 + 5] = 0x7F; }, "runs past the end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = p.bytes;
        c.damage(b);
        const std::string path = std::string("bad-") + std::to_string(&c - cases) + ".chd";
        write_file(path, b);
        expect_refused(path, c.why);
    }
}

TEST(ChdBadInput, MissingFilesAndDirectoriesAreRefused)
{
    expect_refused("nowhere.chd", "no such file");
    fs::create_directory("folder.chd");
    expect_refused("folder.chd", "is a folder");
    ASSERT_EQ(mkfifo("pipe.chd", 0600), 0);
    expect_refused("pipe.chd", "is not a regular file");
    chd_file *chd = nullptr;
    EXPECT_EQ(chd_open("folder.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_INVALID_FILE);
    EXPECT_EQ(chd, nullptr);
    EXPECT_EQ(chd_open("pipe.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_INVALID_FILE); // without waiting
    EXPECT_EQ(chd, nullptr);
    EXPECT_EQ(chd_open("nowhere.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_FILE_NOT_FOUND);
}

// The pristine image as crc.chd with hunk 5 damaged so that only its CRC can tell: hunk 5 holds
// frames 40-47, track 2's stored pregap and first audio frames (LBAs 37-44). Setting the first bit
// of its frame bitmap makes the decoder write sync and parity over an audio frame: the hunk
// decompresses, to the wrong bytes.
void write_crc_damaged(const Pristine &p)
{
    chd_file *chd = nullptr;
    write_file("pristine.chd", p.bytes);
    ASSERT_EQ(chd_open("pristine.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
    chd_hunk_info info{};
    ASSERT_EQ(chd_get_hunk_info(chd, 5, &info), CHDERR_NONE);
    chd_close(chd);
    ASSERT_EQ(info.kind, CHD_HUNK_CODEC0);
    std::vector<uint8_t> b = p.bytes;
    ASSERT_EQ(b[info.offset] & 1, 0);
    b[info.offset] |= 1;
    write_file("crc.chd", b);
}

TEST(ChdBadInput, AHunkFailingItsCrcFailsItsSectorsOnlyAndIsRetried)
{
    const Pristine p = make_pristine();
    write_crc_damaged(p);

    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open("crc.chd")) << reader.GetLastError();
    uint8_t raw[2352];
    // Twice over: a failed hunk is not kept, so the second pass decodes it again and fails again.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t lba = 0; lba < p.disc.sectors; ++lba) {
            const bool in_bad_hunk = lba >= 37 && lba <= 44;
            const bool ok = reader.ReadRawSector(lba, raw);
            EXPECT_EQ(ok, !in_bad_hunk) << lba;
            if (ok) {
                EXPECT_EQ(std::memcmp(raw, p.disc.sector(lba), 2352), 0) << lba;
            } else {
                EXPECT_NE(std::string(chd_last_error()).find("crc.chd: hunk 5 fails its CRC check"),
                          std::string::npos)
                    << chd_last_error();
                // The reader's account names the image and the sector before the hunk's.
                EXPECT_EQ(reader.GetLastReadError().rfind("crc.chd: sector " + std::to_string(lba) +
                                                              " cannot be read: hunk 5 fails its CRC check (stored ",
                                                          0),
                          0u)
                    << reader.GetLastReadError();
                EXPECT_FALSE(reader.LastReadPastEnd());
                EXPECT_FALSE(reader.ReadRawSector(lba, raw)) << lba;
                EXPECT_FALSE(reader.ReadSector(lba, raw)) << lba;
            }
            EXPECT_EQ(reader.GetLastReadError().empty(), ok) << lba;
        }
    }
    // Past the disc's end: a sector the image lacks, not one it cannot give.
    EXPECT_FALSE(reader.ReadSector(p.disc.sectors, raw));
    EXPECT_EQ(reader.GetLastReadError(), "crc.chd: sector " + std::to_string(p.disc.sectors) +
                                             " cannot be read: it lies past the end of the image (" +
                                             std::to_string(p.disc.sectors) + " sectors)");
    EXPECT_TRUE(reader.LastReadPastEnd());
}

// A CD audio sector the image cannot give plays as silence, never without a word: the drive names
// the first such read of the image (the image, the sector and the hunk's failure) on standard
// error and counts each.
TEST(ChdBadInput, ACdAudioSectorTheImageCannotGivePlaysAsSilenceAndIsNamed)
{
    const Pristine p = make_pristine();
    write_crc_damaged(p);
    testing::internal::CaptureStderr();
    cd::reset("crc.chd");
    cd::setloc(37); // track 2's stored pregap
    cd::take();
    cd::command(0x03); // Play from there
    cd::take();
    for (uint32_t lba = 37; lba <= 46; ++lba) {
        cd::advance(451584); // one sector at single speed
        bool silent = true;
        size_t samples = 0;
        for (; spu_cd_audio_queued(); ++samples)
            if (spu_cd_audio_take(1) != 0) silent = false;
        EXPECT_EQ(samples, 588u) << lba;
        EXPECT_EQ(silent, lba <= 44) << lba;
    }
    EXPECT_EQ(cdrom_failed_reads(), 8u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("vandoriel: crc.chd: sector 37 cannot be read: hunk 5 fails its CRC check (stored ", 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(ChdBadInput, AChildImageNeedsItsOwnParent)
{
    // Parent: the multi-track disc. Child: the same disc with three sectors of track 1 changed,
    // made against the parent, so its unchanged hunks are references into the parent.
    fs::create_directories("a");
    fs::create_directories("b");
    fs::create_directories("c");
    const Disc parent_disc = write_multitrack_disc("a");
    Disc child_disc = write_multitrack_disc("b");
    std::vector<uint8_t> t1 = read_file("b/disc1.bin");
    for (uint32_t lba : {2u, 3u, 17u}) {
        const auto user = noise(2048, 7000 + lba);
        sector_build(&t1[lba * 2352], lba, SECTOR_MODE2_FORM1, nullptr, user.data());
        std::memcpy(&child_disc.raw[lba * 2352], &t1[lba * 2352], 2352);
    }
    write_file("b/disc1.bin", t1);
    const Disc other = write_data_disc("c", "other", 300, 5);
    ASSERT_EQ(make_chd(parent_disc.cue, "parent.chd", "cdlz"), "");
    ASSERT_EQ(make_chd(child_disc.cue, "child.chd", "cdlz", {"-op", "parent.chd"}), "");
    ASSERT_EQ(make_chd(other.cue, "other.chd", "cdlz"), "");

    // The disc reader opens images alone: a child is refused with the reason.
    expect_refused("child.chd", "needs its parent image");

    chd_file *parent = nullptr, *wrong = nullptr, *child = nullptr;
    ASSERT_EQ(chd_open("parent.chd", CHD_OPEN_READ, nullptr, &parent), CHDERR_NONE);
    ASSERT_EQ(chd_open("other.chd", CHD_OPEN_READ, nullptr, &wrong), CHDERR_NONE);
    EXPECT_EQ(chd_open("child.chd", CHD_OPEN_READ, nullptr, &child), CHDERR_REQUIRES_PARENT);
    EXPECT_EQ(chd_open("child.chd", CHD_OPEN_READ, wrong, &child), CHDERR_INVALID_PARENT);
    EXPECT_NE(std::string(chd_last_error()).find("child.chd: the parent image given (other.chd) is not"),
              std::string::npos)
        << chd_last_error();
    ASSERT_EQ(chd_open("child.chd", CHD_OPEN_READ, parent, &child), CHDERR_NONE) << chd_last_error();

    const chd_header *h = chd_get_header(child);
    EXPECT_TRUE(h->flags & CHDFLAGS_HAS_PARENT);
    std::vector<std::string> cht2;
    const std::vector<uint8_t> frames = cd_frames_of(child_disc, cht2);
    ASSERT_EQ(h->logicalbytes, frames.size());
    std::vector<uint8_t> hunk(h->hunkbytes);
    int from_parent = 0;
    for (uint32_t i = 0; i < h->totalhunks; ++i) {
        chd_hunk_info info{};
        ASSERT_EQ(chd_get_hunk_info(child, i, &info), CHDERR_NONE);
        from_parent += info.kind == CHD_HUNK_PARENT;
        ASSERT_EQ(chd_read(child, i, hunk.data()), CHDERR_NONE) << chd_last_error();
        EXPECT_EQ(std::memcmp(hunk.data(), &frames[size_t(i) * h->hunkbytes], h->hunkbytes), 0) << "hunk " << i;
    }
    EXPECT_GT(from_parent, 0);
    chd_close(child);
    chd_close(wrong);
    chd_close(parent);
}

// Images from the test's writer with the track metadata under test and `hunks` plain hunks whose
// frame f is 2352 bytes of value f + 1 (then 96 zero bytes), so a read shows which frame it got.
std::string write_meta_image(const std::string &name, const std::vector<std::pair<uint32_t, std::string>> &meta,
                             uint32_t hunks = 1)
{
    WriterImage img;
    img.compressors[0] = CHD_CODEC_ZLIB;  // a compressed map (the hunks are stored plain)
    img.logical_bytes = uint64_t(img.hunk_bytes) * hunks;
    img.metadata = meta;
    for (uint32_t i = 0; i < hunks; ++i) {
        WriterHunk h;
        h.stored.assign(img.hunk_bytes, 0);
        for (uint32_t f = 0; f < 8; ++f) std::memset(&h.stored[f * 2448], int(i * 8 + f + 1), 2352);
        h.crc = crc16_bitwise(h.stored.data(), h.stored.size());
        img.hunks.push_back(h);
    }
    write_file(name, build_chd(img));
    return name;
}

std::string cht2(int track, const char *type, int frames, int pregap = 0, const char *pgtype = "MODE1")
{
    char t[200];
    std::snprintf(t, sizeof t, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:NONE POSTGAP:0",
                  track, type, frames, pregap, pgtype);
    return t;
}

TEST(ChdTrackMetadata, MalformedTrackListsAreRefused)
{
    const uint32_t v2 = CDROM_TRACK_METADATA2_TAG;
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, std::string>> meta;
        const char *why;
    } cases[] = {
        {"a missing track", {{v2, cht2(1, "MODE2_RAW", 4)}, {v2, cht2(3, "AUDIO", 4)}}, "expected track 2"},
        {"an unknown type", {{v2, cht2(1, "MODE3_RAW", 4)}}, "unknown type \"MODE3_RAW\""},
        {"a lower-case type", {{v2, cht2(1, "audio", 4)}}, "unknown type"},
        {"no frames", {{v2, cht2(1, "AUDIO", 0)}}, "has no frames"},
        {"a short item", {{v2, "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:4"}}, "does not parse"},
        {"no track at all", {}, "has no CD track metadata"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(write_meta_image("meta-" + std::to_string(&c - cases) + ".chd", c.meta), c.why);
    }
}

TEST(ChdTrackMetadata, OldItemsPregapsAndTheLastTrackNumber)
{
    uint8_t raw[2352];
    auto frame_read = [&](PS1::ISOReader &r, uint32_t lba) { return r.ReadRawSector(lba, raw) ? int(raw[0]) - 1 : -1; };

    // Old "CHTR" items carry no pregap. Track 2's frames start at frame 8 (5 padded to 8).
    PS1::ISOReader old;
    ASSERT_TRUE(old.Open(write_meta_image("old.chd", {{CDROM_TRACK_METADATA_TAG, "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:5"},
                                                       {CDROM_TRACK_METADATA_TAG, "TRACK:2 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:6"}},
                                          2)))
        << old.GetLastError();
    EXPECT_EQ(old.TrackCount(), 2);
    EXPECT_EQ(old.TrackStartLBA(2), 5u);
    EXPECT_EQ(old.TrackPregapLBA(2), 5u);
    EXPECT_EQ(old.GetSectorCount(), 11u);
    EXPECT_EQ(frame_read(old, 4), 4);
    EXPECT_EQ(frame_read(old, 5), 8);
    EXPECT_EQ(frame_read(old, 10), 13);

    // A pregap whose type begins with "V" (either case) is among the track's frames; any other is
    // inserted before them as zeros.
    PS1::ISOReader gaps;
    ASSERT_TRUE(gaps.Open(write_meta_image("pregaps.chd", {{CDROM_TRACK_METADATA2_TAG, cht2(1, "MODE1_RAW", 5)},
                                                           {CDROM_TRACK_METADATA2_TAG, cht2(2, "MODE2_RAW", 6, 2, "vmode2_raw")},
                                                           {CDROM_TRACK_METADATA2_TAG, cht2(3, "MODE2_RAW", 3, 4, "MODE2_RAW")}},
                                           2)))
        << gaps.GetLastError();
    EXPECT_EQ(gaps.TrackPregapLBA(2), 5u);
    EXPECT_EQ(gaps.TrackStartLBA(2), 7u);
    EXPECT_EQ(gaps.TrackPregapLBA(3), 11u);
    EXPECT_EQ(gaps.TrackStartLBA(3), 15u);
    EXPECT_EQ(gaps.GetSectorCount(), 18u);
    EXPECT_EQ(frame_read(gaps, 5), 8);   // the stored pregap
    EXPECT_EQ(frame_read(gaps, 7), 10);
    std::memset(raw, 0xEE, sizeof raw);
    ASSERT_TRUE(gaps.ReadRawSector(12, raw));  // the inserted pregap
    EXPECT_EQ(std::count(raw, raw + 2352, 0), 2352);
    EXPECT_FALSE(gaps.ReadRawSector(18, raw));
    // Track 3's frames start at frame 16 (8 + 6 padded to 16): hunk 2, which this image lacks.
    EXPECT_FALSE(gaps.ReadRawSector(15, raw));
    EXPECT_NE(std::string(chd_last_error()).find("out of range"), std::string::npos) << chd_last_error();

    // Track 99 ends the list whatever follows.
    std::vector<std::pair<uint32_t, std::string>> many;
    for (int t = 1; t <= 100; ++t) many.push_back({CDROM_TRACK_METADATA2_TAG, cht2(t, "AUDIO", 1)});
    PS1::ISOReader full;
    ASSERT_TRUE(full.Open(write_meta_image("many.chd", many))) << full.GetLastError();
    EXPECT_EQ(full.TrackCount(), 99);
    EXPECT_EQ(full.TrackStartLBA(99), 98u);
    EXPECT_EQ(full.GetSectorCount(), 99u);
}

// A CHD declares its disc in its track metadata, whatever few bytes it stores. One whose tracks
// and inserted pregaps come to more sectors than a CD holds (1 GiB of 2352-byte sectors: 456,522
// whole ones) is refused at open, as a data file that large is, so nothing goes on to read or hash
// the sectors it declares; one just within the bound still opens. One reader takes every case in
// turn, so a refusal's fault does not outlive the next open.
TEST(ChdTrackMetadata, ADiscLargerThanACdHoldsIsRefusedFromItsTracks)
{
    const struct {
        const char *name;
        uint32_t frames, pregap;
        int tracks;
        const char *declared; // sectors, then bytes
    } cases[] = {
        {"3.6 million sectors", 1, 3599999, 1, "3600000 sectors of 2352 bytes: 8467200000 bytes"},
        {"two billion sectors", 1, 1999999999, 1, "2000000000 sectors of 2352 bytes: 4704000000000 bytes"},
        {"two tracks past 32 bits", 1, 2147483000, 2, "4294966002 sectors of 2352 bytes: 10101760036704 bytes"},
        {"one sector past the bound", 2, 456521, 1, "456523 sectors of 2352 bytes: 1073742096 bytes"},
    };
    PS1::ISOReader reader;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("large-") + std::to_string(&c - cases) + ".chd";
        write_file(path, test_disc::tiny_chd(c.frames, c.pregap, c.tracks));
        EXPECT_LT(fs::file_size(path), 512u);
        EXPECT_FALSE(reader.Open(path));
        EXPECT_TRUE(reader.OpenRefusedForSize());
        EXPECT_EQ(reader.GetLastError(), path + ": its tracks declare " + c.declared +
                                             " is more than a CD can hold; this is not a PlayStation disc image");
    }

    write_file("fits.chd", test_disc::tiny_chd(2, 456520));
    ASSERT_TRUE(reader.Open("fits.chd")) << reader.GetLastError();
    EXPECT_FALSE(reader.OpenRefusedForSize());
    EXPECT_EQ(reader.GetSectorCount(), 456522u);
    EXPECT_EQ(reader.TrackPregapLBA(1), 0u);
    EXPECT_EQ(reader.TrackStartLBA(1), 456520u);
    uint8_t raw[2352];
    EXPECT_TRUE(reader.ReadRawSector(456521, raw));
    EXPECT_FALSE(reader.ReadRawSector(456522, raw));

    // Refused for another reason, the image is not said to be too large.
    write_file("empty-track.chd", test_disc::tiny_chd(0, 0));
    expect_refused("empty-track.chd", "track 1 has no frames");
    EXPECT_FALSE(reader.Open("empty-track.chd"));
    EXPECT_FALSE(reader.OpenRefusedForSize());
}

// Every number of a track item is read whole: one out of the range of what it counts is the
// reason the image is refused, never a value wrapped to fit (FRAMES:4294967297 opened as a disc of
// one frame, FRAMES:1000000000000 said the track had no frames). Numbers written with blanks or a
// sign, as the format takes them, still read.
TEST(ChdTrackMetadata, ANumberOutOfRangeIsTheReasonTheImageIsRefused)
{
    PS1::ISOReader reader;
    for (const test_disc::OutOfRangeChd &c : test_disc::kOutOfRangeChds) {
        SCOPED_TRACE(c.name);
        write_file(c.name, test_disc::tiny_chd_items({c.item}));
        EXPECT_FALSE(reader.Open(c.name));
        EXPECT_EQ(reader.GetLastError(), std::string(c.name) + ": " + c.reason);
        EXPECT_EQ(reader.OpenRefusedForSize(), c.too_large);
    }

    const struct {
        const char *item;
        uint32_t sectors, start; // the disc's sectors, and where track 1 begins after its pregap
    } taken[] = {
        {"TRACK:+1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES: 3 PREGAP:-7 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:+0", 3, 0},
        // A pregap stored among the track's frames is as long as they are at most.
        {"TRACK:1\tTYPE:MODE2_RAW  SUBTYPE:NONE FRAMES:0002 PREGAP:4294967295 PGTYPE:VMODE2_RAW PGSUB:NONE POSTGAP:-9",
         2, 2},
    };
    for (const auto &t : taken) {
        SCOPED_TRACE(t.item);
        write_file("taken.chd", test_disc::tiny_chd_items({t.item}));
        ASSERT_TRUE(reader.Open("taken.chd")) << reader.GetLastError();
        EXPECT_EQ(reader.GetSectorCount(), t.sectors);
        EXPECT_EQ(reader.TrackCount(), 1);
        EXPECT_EQ(reader.TrackStartLBA(1), t.start);
    }
}

TEST(ChdBadInput, WriterMadeMapFaultsAreCaught)
{
    const uint32_t hb = 2448 * 8;
    const std::vector<uint8_t> zeros(hb, 0), ones(hb, 0x11);
    auto plain = [&](const std::vector<uint8_t> &data, uint16_t crc_xor) {
        WriterHunk h;
        h.stored = data;
        h.crc = static_cast<uint16_t>(crc16_bitwise(data.data(), data.size()) ^ crc_xor);
        return h;
    };
    auto image = [&](std::vector<WriterHunk> hunks) {
        WriterImage img;
        img.compressors[0] = CHD_CODEC_ZLIB;
        img.logical_bytes = uint64_t(hb) * hunks.size();
        img.hunks = std::move(hunks);
        return build_chd(img);
    };
    WriterHunk forward;
    forward.kind = WriterHunk::Self;
    forward.self_target = 1;
    write_file("forward.chd", image({forward, plain(zeros, 0)}));
    WriterHunk itself = forward;
    itself.self_target = 0;
    write_file("itself.chd", image({itself}));
    WriterHunk empty_slot = plain(zeros, 0);
    empty_slot.kind = WriterHunk::Codec1;  // the header names no codec in slot 1
    write_file("slot.chd", image({empty_slot}));
    write_file("badcrc.chd", image({plain(ones, 0), plain(zeros, 0x0100)}));

    chd_file *chd = nullptr;
    EXPECT_EQ(chd_open("forward.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_DECOMPRESSION_ERROR);
    EXPECT_NE(std::string(chd_last_error()).find("forward.chd: its hunk map is damaged (hunk 0 refers to hunk 1"),
              std::string::npos)
        << chd_last_error();
    EXPECT_EQ(chd_open("itself.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_DECOMPRESSION_ERROR);
    EXPECT_EQ(chd_open("slot.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_DECOMPRESSION_ERROR);
    EXPECT_NE(std::string(chd_last_error()).find("codec slot 1, which is empty"), std::string::npos);

    ASSERT_EQ(chd_open("badcrc.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE) << chd_last_error();
    std::vector<uint8_t> buf(hb, 0x77);
    EXPECT_EQ(chd_read(chd, 0, buf.data()), CHDERR_NONE);
    EXPECT_EQ(buf, ones);
    EXPECT_EQ(chd_read(chd, 1, buf.data()), CHDERR_DECOMPRESSION_ERROR);
    EXPECT_NE(std::string(chd_last_error()).find("badcrc.chd: hunk 1 fails its CRC check"), std::string::npos);
    chd_close(chd);
    EXPECT_EQ(chd_open("badcrc.chd", CHD_OPEN_READWRITE, nullptr, &chd), CHDERR_FILE_NOT_WRITEABLE);
    EXPECT_EQ(chd, nullptr);
}

} // namespace
