// The disc image reader over plain images and cue sheets: raw/cooked detection, the LBA map with
// INDEX 00, PREGAP and POSTGAP, reads, the Q record, and refusals with a message naming the file.

#include "cdrom/cue.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector_ecc.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using PS1::ISOReader;
using namespace test_disc;

namespace {

// Raw sector k (k = 0..n-1) as numbered data: Mode 2 Form 1 with every user byte uint8_t(k + 1).
Bytes numbered_raw(uint32_t n) { return wrap_mode2_form1(numbered_cooked(n)); }

// n raw audio sectors whose bytes count up from `seed`, so every sector and byte position differs.
Bytes audio_sectors(uint32_t n, uint8_t seed)
{
    Bytes b(size_t(n) * 2352);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i * 7 + i / 2352);
    return b;
}

uint8_t user_byte(ISOReader &r, uint32_t lba)
{
    uint8_t s[2048];
    EXPECT_TRUE(r.ReadSector(lba, s)) << "lba " << lba;
    return s[0];
}

} // namespace

TEST(DiscImagePlain, CookedImageWhoseSizeIsAMultipleOf2352StaysCooked)
{
    // 2352 cooked sectors are 2048 raw sectors long, but they do not start with the sync pattern.
    write_file("c.iso", numbered_cooked(2352));
    ISOReader r;
    ASSERT_TRUE(r.Open("c.iso")) << r.GetLastError();
    EXPECT_EQ(r.GetSectorCount(), 2352u);
    EXPECT_EQ(user_byte(r, 0), 1);
    EXPECT_EQ(user_byte(r, 300), uint8_t(301));
    uint8_t raw[2352];
    EXPECT_FALSE(r.ReadRawSector(0, raw)); // nothing is synthesised for cooked images
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_FALSE(r.TrackIsAudio(1));
    bool is_raw = true;
    ASSERT_TRUE(ISOReader::FirstFileIsRaw("c.iso", &is_raw));
    EXPECT_FALSE(is_raw);
}

TEST(DiscImagePlain, RawImageExposesOnlyWholeSectors)
{
    Bytes raw = numbered_raw(5);
    raw.resize(raw.size() + 1000, 0xEE); // a trailing partial sector
    write_file("r.bin", raw);
    ISOReader r;
    ASSERT_TRUE(r.Open("r.bin"));
    EXPECT_EQ(r.GetSectorCount(), 5u);
    uint8_t s[2352];
    ASSERT_TRUE(r.ReadRawSector(4, s));
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x02);
    EXPECT_EQ(s[14], 0x04); // 00:02:04 is LBA 4
    EXPECT_EQ(sector_check(s), SECTOR_OK); // the sector comes back exactly as stored, EDC/ECC intact
    EXPECT_EQ(user_byte(r, 4), 5);
    EXPECT_FALSE(r.ReadRawSector(5, s));
    EXPECT_FALSE(r.ReadSector(5, s));
}

// A read that fails says why, naming the file and the sector: past the end of the image (a sector
// it lacks), in a file that became shorter since the image was opened (one it holds but cannot
// give), a raw read of a cooked image (whose callers read its user data instead); one that works
// leaves nothing to say.
TEST(DiscImagePlain, AFailedReadSaysWhyNamingTheFileAndTheSector)
{
    write_file("r.bin", numbered_raw(6));
    ISOReader r;
    ASSERT_TRUE(r.Open("r.bin")) << r.GetLastError();
    uint8_t s[2352];
    EXPECT_FALSE(r.ReadSector(6, s));
    EXPECT_EQ(r.GetLastReadError(), "r.bin: sector 6 cannot be read: it lies past the end of the image (6 sectors)");
    EXPECT_TRUE(r.LastReadPastEnd());
    std::filesystem::resize_file("r.bin", 4 * 2352);
    for (const bool raw : {true, false}) {
        EXPECT_FALSE(raw ? r.ReadRawSector(5, s) : r.ReadSector(5, s));
        EXPECT_EQ(r.GetLastReadError(), "r.bin: sector 5 cannot be read: its file ends before it (the file is shorter "
                                        "than when the image was opened)");
        EXPECT_FALSE(r.LastReadPastEnd());
    }
    EXPECT_TRUE(r.ReadSector(3, s));
    EXPECT_EQ(r.GetLastReadError(), "");

    write_file("c.iso", numbered_cooked(3));
    ISOReader c;
    ASSERT_TRUE(c.Open("c.iso")) << c.GetLastError();
    EXPECT_FALSE(c.ReadRawSector(1, s));
    EXPECT_EQ(c.GetLastReadError(), "c.iso: sector 1 cannot be read: its file holds 2048-byte sectors of user data, "
                                    "not raw ones");
    EXPECT_FALSE(c.LastReadPastEnd());
}

TEST(DiscImageCue, SectorSizeHintsThatCannotBeMountedFailOpen)
{
    write_file("g.bin", numbered_raw(4));
    struct Case { const char *cue; const char *why; } cases[] = {
        {"FILE g.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", "2336"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n",
         "different sector sizes"},
    };
    for (const auto &c : cases) {
        write_text("g.cue", c.cue);
        ISOReader r;
        EXPECT_FALSE(r.Open("g.cue"));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_NE(r.GetLastError().find("g.bin"), std::string::npos) << r.GetLastError();
        EXPECT_NE(r.GetLastError().find(c.why), std::string::npos) << r.GetLastError();
    }
}

TEST(DiscImageCue, PregapInsertsZeroSectorsAndIndex00PregapComesFromTheFile)
{
    // data.bin: 10 data sectors. audio.bin: INDEX 00 at 0, INDEX 01 at 00:00:03, 8 sectors.
    // Track 3 follows in audio.bin at INDEX 01 00:00:08 after a PREGAP of 2 sectors; 4 more sectors.
    write_file("data.bin", numbered_raw(10));
    const Bytes audio = audio_sectors(12, 0x11);
    write_file("audio.bin", audio);
    write_text("m.cue", "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                        "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:00:03\n"
                        " TRACK 03 AUDIO\n  PREGAP 00:00:02\n  INDEX 01 00:00:08\n");
    ISOReader r;
    ASSERT_TRUE(r.Open("m.cue")) << r.GetLastError();
    ASSERT_EQ(r.TrackCount(), 3);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_EQ(r.TrackPregapLBA(2), 10u);
    EXPECT_EQ(r.TrackStartLBA(2), 13u);
    EXPECT_EQ(r.TrackPregapLBA(3), 18u);  // after audio.bin's first 8 sectors
    EXPECT_EQ(r.TrackStartLBA(3), 20u);   // two inserted sectors
    EXPECT_EQ(r.GetSectorCount(), 24u);
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_EQ(r.TrackStartLBA(5), 0u);
    EXPECT_EQ(r.GetBinPath(), "data.bin");

    uint8_t s[2352];
    ASSERT_TRUE(r.ReadRawSector(10, s)); // the INDEX 00 pregap is stored: audio.bin sector 0
    EXPECT_EQ(0, std::memcmp(s, audio.data(), 2352));
    ASSERT_TRUE(r.ReadRawSector(19, s)); // inserted PREGAP sector
    for (uint8_t b : s) ASSERT_EQ(b, 0);
    ASSERT_TRUE(r.ReadRawSector(20, s)); // audio.bin sector 8
    EXPECT_EQ(0, std::memcmp(s, audio.data() + 8 * 2352, 2352));
    ASSERT_TRUE(r.ReadRawSector(23, s));
    EXPECT_EQ(0, std::memcmp(s, audio.data() + 11 * 2352, 2352));
    EXPECT_FALSE(r.ReadRawSector(24, s));
}

TEST(DiscImageCue, PostgapAppendsZeroSectorsAfterTheTrack)
{
    write_file("p.bin", numbered_raw(6));
    write_text("p.cue", "FILE p.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:03\n"
                        "TRACK 02 MODE2/2352\nINDEX 01 00:00:04\n");
    ISOReader r;
    ASSERT_TRUE(r.Open("p.cue")) << r.GetLastError();
    EXPECT_EQ(r.TrackStartLBA(2), 7u); // 4 sectors of track 1, then 3 postgap sectors
    EXPECT_EQ(r.GetSectorCount(), 9u);
    EXPECT_EQ(user_byte(r, 3), 4);
    EXPECT_EQ(user_byte(r, 5), 0);
    EXPECT_EQ(user_byte(r, 7), 5);
    EXPECT_EQ(user_byte(r, 8), 6);
}

TEST(DiscImageCue, MissingOrTruncatedFilesFailWithAMessageNamingThem)
{
    write_file("short.bin", numbered_raw(5));
    struct Case { const char *cue; const char *names; const char *problem; } cases[] = {
        {"FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "gone.bin", "not found"},
        {"FILE short.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:40\n",
         "short.bin", "truncated"},
        {"FILE short.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:05\n", "short.bin", "truncated"},
        {"FILE music.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "music.wav", "BINARY"},
        {"REM nothing here\n", "x.cue", "no FILE"},
        {"FILE pipe.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "pipe.bin",
         "is not a regular file (a FIFO, device or socket)"},
        {"FILE folder BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "folder", "): is a folder"},
    };
    write_text("music.wav", "RIFF");
    ASSERT_EQ(mkfifo("pipe.bin", 0600), 0);
    std::filesystem::create_directory("folder");
    for (const auto &c : cases) {
        write_text("x.cue", c.cue);
        ISOReader r;
        EXPECT_FALSE(r.Open("x.cue")) << c.cue;
        EXPECT_NE(r.GetLastError().find(c.names), std::string::npos) << r.GetLastError();
        EXPECT_NE(r.GetLastError().find(c.problem), std::string::npos) << r.GetLastError();
    }
    ISOReader r;
    EXPECT_FALSE(r.Open("nothing-here.bin"));
    EXPECT_EQ(r.GetLastError(), "nothing-here.bin: no such file");
    for (const char *name : {"pipe.bin", "folder"}) { // mounted directly, without a sheet
        EXPECT_FALSE(r.Open(name));
        EXPECT_EQ(r.GetLastError().rfind(std::string(name) + ": is ", 0), 0u) << r.GetLastError();
    }
    std::filesystem::rename("pipe.bin", "pipe.cue");
    EXPECT_FALSE(r.Open("pipe.cue"));
    EXPECT_EQ(r.GetLastError(), "pipe.cue: is not a regular file (a FIFO, device or socket)");
    EXPECT_FALSE(VandorielV4::parse_cue_sheet("pipe.cue").ok);
    write_file("empty.bin", {});
    EXPECT_FALSE(r.Open("empty.bin"));
    EXPECT_NE(r.GetLastError().find("empty"), std::string::npos);
    EXPECT_FALSE(r.Open("disc.chd"));
    write_file("disc.chd", {1, 2, 3});
    EXPECT_FALSE(r.Open("disc.chd"));
    EXPECT_NE(r.GetLastError().find("disc.chd"), std::string::npos);
}

TEST(DiscImagePlain, AFileLargerThanACdCanHoldIsRefusedByItsSizeAlone)
{
    // Sparse files: nothing of them is on the disk, and nothing may be read from them either.
    for (const char *name : {"huge.iso", "huge.bin"}) {
        std::ofstream(name, std::ios::binary).close();
        std::filesystem::resize_file(name, uint64_t(8) << 30);
        ISOReader r;
        EXPECT_FALSE(r.Open(name));
        EXPECT_EQ(r.GetLastError(), std::string(name) + ": 8589934592 bytes is more than a CD can hold; this is not "
                                                        "a PlayStation disc image");
    }
    std::ofstream("huge.cue") << "FILE \"huge.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    ISOReader r;
    EXPECT_FALSE(r.Open("huge.cue"));
    EXPECT_EQ(r.GetLastError().rfind("huge.bin: 8589934592 bytes is more than a CD can hold", 0), 0u) << r.GetLastError();
    // An image of 99 minutes, the most any CD holds, still mounts.
    std::filesystem::resize_file("huge.bin", uint64_t(99) * 60 * 75 * 2352);
    EXPECT_TRUE(r.Open("huge.bin")) << r.GetLastError();
}

TEST(DiscImageCue, GapsThatRunPastTheLastAddressableSectorAreRefused)
{
    // Two sectors of track 1, then track 2's gap, then its two sectors. A gap of 4294967290 sectors
    // (954437:10:40) ends at the last 32-bit LBA but one; one of 4294967295 (954437:10:45) passes it.
    write_file("w.bin", numbered_raw(4));
    const std::string head = "FILE w.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    struct Case { std::string cue; bool opens; uint32_t sectors; } cases[] = {
        {head + "TRACK 02 MODE2/2352\nPREGAP 954437:10:40\nINDEX 01 00:00:02\n", true, 4294967294u},
        {head + "TRACK 02 MODE2/2352\nPREGAP 954437:10:45\nINDEX 01 00:00:02\n", false, 0},
        {head + "POSTGAP 954437:10:45\nTRACK 02 MODE2/2352\nINDEX 01 00:00:02\n", false, 0},
        {head + "POSTGAP 2147483647:00:00\n", true, 4}, // unreadable line: no gap
    };
    for (const auto &c : cases) {
        write_text("w.cue", c.cue);
        ISOReader r;
        ASSERT_EQ(r.Open("w.cue"), c.opens) << c.cue << r.GetLastError();
        if (c.opens) {
            EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.cue;
            continue;
        }
        EXPECT_EQ(r.GetLastError(), "w.cue: the tracks and gaps of this image reach past the last sector a disc "
                                    "can address");
    }
}

TEST(DiscImageSubQ, RecordCarriesTrackTimesAndInvertedCrc)
{
    write_file("d.bin", numbered_raw(4));
    write_file("a.bin", audio_sectors(400, 3));
    write_text("q.cue", "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n");
    ISOReader r;
    ASSERT_TRUE(r.Open("q.cue"));
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &valid));
    EXPECT_TRUE(valid);
    const uint8_t lba0[12] = {0x41, 0x01, 0x01, 0, 0, 0, 0, 0x02, 0, 0, 0x30, 0x20};
    EXPECT_EQ(0, std::memcmp(q, lba0, 12));
    // LBA 6 + 375 = 381: track 2 (start 6), relative 375 = 00:05:00, absolute 531 = 00:07:06.
    ASSERT_TRUE(r.ReadSubChannelQ(381, q, &valid));
    const uint8_t lba381[10] = {0x01, 0x02, 0x01, 0x00, 0x05, 0x00, 0x00, 0x07, 0x06, 0};
    EXPECT_EQ(0, std::memcmp(q, lba381, 10));
    // In track 2's pregap (LBA 5) the Q record still names track 1.
    ASSERT_TRUE(r.ReadSubChannelQ(5, q, &valid));
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[5], 0x05);
}

TEST(DiscImageSubQ, CrcMatchesTheCcittCheckOfAKnownRecord)
{
    const uint8_t rec[10] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x00};
    EXPECT_EQ(PS1::subq_crc(rec), 0xEE99);
}
