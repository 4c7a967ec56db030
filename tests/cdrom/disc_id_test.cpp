// Disc identification: volume descriptor probes, boot serial and region, serial matching, the TOC
// fingerprint, the image CRC and netplay requirements.

#include "cdrom/disc_id.h"
#include "core/digest.h"
#include "tests/support/limited_child.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using VandorielV4::DiscIdentity;
using VandorielV4::identify_disc;
using namespace test_disc;

namespace {

Bytes iso_with_cnf(const std::string &cnf)
{
    return make_iso({{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"MAIN.EXE", Bytes(3000, 0x42)}}, "VOLUME ONE");
}

std::string sha_hex(const std::string &s)
{
    uint8_t d[32];
    psx_sha256_compute(s.data(), s.size(), d);
    char out[65];
    for (int i = 0; i < 32; ++i) std::snprintf(out + i * 2, 3, "%02x", d[i]);
    return std::string(out, 64);
}

} // namespace

TEST(DiscId, SerialAndRegionComeFromSystemCnf)
{
    struct Case { const char *cnf; const char *serial; const char *region; } cases[] = {
        {"BOOT = cdrom:\\SCES_123.45;1\r\nTCB = 4\r\n", "SCES-12345", "PAL"},
        {"BOOT=cdrom:SCPS_100.01\n", "SCPS-10001", "NTSC-J"},
        {"BOOT = CDROM:\\\\DIR\\SLUS_001.23;1\n", "SLUS-00123", "NTSC-U"},
        {"BOOT = cdrom:\\PSX.EXE;1\n", "", ""},
    };
    for (const auto &c : cases) {
        write_file("disc.bin", wrap_mode2_form1(iso_with_cnf(c.cnf)));
        const DiscIdentity id = identify_disc("disc.bin", "", 0, false, false, nullptr);
        EXPECT_TRUE(id.toc_ok) << c.cnf;
        EXPECT_TRUE(id.image_opened);
        EXPECT_TRUE(id.has_iso9660);
        EXPECT_EQ(id.volume_id.substr(0, 10), "VOLUME ONE");
        EXPECT_EQ(id.serial, c.serial) << c.cnf;
        EXPECT_EQ(id.region, c.region) << c.cnf;
        EXPECT_TRUE(id.netplay_ok);
    }
}

TEST(DiscId, ExpectedSerialMatchesItsFileNameSpelling)
{
    // SYSTEM.CNF names another program; the expected serial appears only as a file name elsewhere.
    write_file("disc.iso", make_iso({{"SYSTEM.CNF", Bytes{'x'}}, {"SLUS_001.23", Bytes(10, 1)}}, "V"));
    DiscIdentity id = identify_disc("disc.iso", "slus-00123", 0, false, false, nullptr);
    EXPECT_TRUE(id.serial_expected);
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.serial, "");
    EXPECT_EQ(id.region, "NTSC-U"); // from the expected serial
    id = identify_disc("disc.iso", "SCES-99999", 0, false, false, nullptr);
    EXPECT_FALSE(id.serial_match);
}

TEST(DiscId, ProbesRawThenCookedOffsetsAndRejectsSmallOrVersion2Images)
{
    // A cooked image of 40,000 bytes: the raw probe at 37,656 finds nothing, the cooked one does.
    Bytes cooked = iso_with_cnf("BOOT = cdrom:\\SCUS_940.01;1\n");
    Bytes small(cooked.begin(), cooked.begin() + 40000);
    write_file("small.iso", small);
    DiscIdentity id = identify_disc("small.iso", "", 0, false, false, nullptr);
    EXPECT_TRUE(id.has_iso9660);

    write_file("tiny.iso", Bytes(cooked.begin(), cooked.begin() + 34000));
    id = identify_disc("tiny.iso", "", 0, false, false, nullptr);
    EXPECT_FALSE(id.has_iso9660);
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    cooked[16 * 2048 + 6] = 2; // descriptor version 2
    write_file("v2.iso", cooked);
    id = identify_disc("v2.iso", "", 0, false, false, nullptr);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_FALSE(id.has_iso9660);
}

TEST(DiscId, TocFingerprintDescribesEveryTrack)
{
    const Bytes raw = wrap_mode2_form1(iso_with_cnf("BOOT = cdrom:\\SLES_000.01;1\n"));
    write_file("d.bin", raw);
    write_file("a.bin", Bytes(2352 * 30, 0x34));
    write_text("g.cue", "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:10\n");
    const uint32_t data_sectors = uint32_t(raw.size() / 2352);
    const DiscIdentity id = identify_disc("g.cue", "", 0, false, false, nullptr);
    ASSERT_TRUE(id.toc_ok) << id.error;
    EXPECT_TRUE(id.mounts_cue);
    EXPECT_EQ(id.track_count, 2u);
    EXPECT_EQ(id.leadout_lba, data_sectors + 30);
    const std::string text = "vandoriel-toc-v1\ntracks=2\nleadout=" + std::to_string(data_sectors + 30) +
                             "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" + std::to_string(data_sectors + 10) +
                             ",pregap=" + std::to_string(data_sectors) + "\n";
    EXPECT_EQ(id.toc_sha256, sha_hex(text));
    EXPECT_EQ(id.serial, "SLES-00001");
}

TEST(DiscId, ImageCrcOnlyWhenAskedAndComparedWithTheExpectedValue)
{
    const Bytes cooked = iso_with_cnf("BOOT = cdrom:\\SCUS_940.01;1\n");
    write_file("c.iso", cooked);
    const uint32_t crc = crc32_compute(cooked.data(), cooked.size());
    DiscIdentity id = identify_disc("c.iso", "", crc, true, false, nullptr);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_FALSE(id.crc_match);
    id = identify_disc("c.iso", "", crc, true, true, nullptr);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, crc);
    EXPECT_TRUE(id.crc_match);
    id = identify_disc("c.iso", "", crc ^ 1, true, true, nullptr);
    EXPECT_FALSE(id.crc_match);
}

// A file no CD could fill (a DVD image picked by mistake) is refused from its size: neither scanned
// for its serial nor read whole for its CRC, which would take minutes.
TEST(DiscId, AnImageLargerThanACdCanHoldIsRefusedFromItsSizeAtOnce)
{
    for (const char *name : {"dvd.iso", "dvd.bin"}) {
        std::ofstream(name, std::ios::binary).close();
        std::filesystem::resize_file(name, uint64_t(8) << 30); // sparse: nothing of it is stored
        const auto start = std::chrono::steady_clock::now();
        const DiscIdentity id = identify_disc(name, "SLUS-00001", 0, true, true, nullptr);
        // A hang guard, not a speed test: the refusal takes no time, while reading the sparse image
        // through takes well over a minute.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0) << name;
        EXPECT_FALSE(id.image_opened) << name;
        EXPECT_TRUE(id.image_too_large) << name;
        EXPECT_FALSE(id.crc_computed) << name;
        EXPECT_EQ(id.error, std::filesystem::absolute(name).string() + ": 8589934592 bytes is more than a CD can hold; "
                                                                  "this is not a PlayStation disc image");
    }
    // So is a cue sheet whose audio track's file is that large, which the drive would not mount
    // either, though its data file is a disc's.
    write_file("data.bin", wrap_mode2_form1(iso_with_cnf("BOOT = cdrom:\\SCUS_940.01;1\n")));
    write_text("dvd.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                          "FILE dvd.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    const DiscIdentity id = identify_disc("dvd.cue", "SLUS-00001", 0, true, true, nullptr);
    EXPECT_FALSE(id.image_opened);
    EXPECT_TRUE(id.image_too_large);
    EXPECT_FALSE(id.image_unreadable);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_EQ(id.error, std::filesystem::absolute("dvd.bin").string() +
                            ": 8589934592 bytes is more than a CD can hold; this is not a PlayStation disc image");
}

// A CHD of a few hundred bytes whose tracks declare more sectors than a CD holds (an inserted
// pregap that no frame stores) is refused from its track metadata, naming the file: neither scanned
// nor decoded sector by sector for its CRC, which for two billion sectors would never end. Each
// identification runs in a child whose time limit only catches such a hang.
TEST(DiscId, ACHDDeclaringMoreThanACdHoldsIsRefusedFromItsTracks)
{
    for (const OversizedChd &c : kOversizedChds) {
        write_file(c.name, tiny_chd(1, c.pregap));
        const vtest::ChildResult r = vtest::run_limited([&] {
            const DiscIdentity id = identify_disc(c.name, "SLUS-00001", 0, true, true, nullptr);
            return std::string(id.image_opened ? "opened" : "not opened") + (id.image_too_large ? ", too large" : "") +
                   (id.crc_computed ? ", CRC" : "") + ": " + id.error;
        });
        ASSERT_TRUE(r.finished) << c.name << ": " << r.describe();
        EXPECT_EQ(r.answer, "not opened, too large: " + oversized_chd_refusal(std::filesystem::absolute(c.name), c));
    }
}

// An image that is there but cannot be read as a disc (a damaged CHD, one of another version, a
// folder in a plain image's place, a cue sheet that gives no data file) is refused with the disc
// reader's sentence, which names the file and why, and marked as unreadable; one that is not there,
// or whose cue sheet names a track file that is not there, is refused naming it, and not so marked.
// The text of a cue sheet is never scanned as its disc.
TEST(DiscId, AnImageThatDoesNotOpenIsRefusedWithTheReadersReason)
{
    struct Case {
        std::string name, reason;
        bool unreadable;
    };
    std::vector<Case> cases;
    for (const DamagedChd &c : kDamagedChds) {
        write_file(c.name, damaged_chd(c));
        cases.push_back({c.name, c.reason, true});
    }
    std::filesystem::create_directory("folder.iso");
    cases.push_back({"folder.iso", "is a folder", true});
    cases.push_back({"absent.chd", "no such file", false});
    cases.push_back({"absent.iso", "no such file", false});
    cases.push_back({"absent.cue", "no such file", false});
    const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_text("gone.cue", "FILE \"gone.bin\" BINARY\n" + track);
    cases.push_back({"gone.cue",
                     "FILE \"gone.bin\" not found (looked for " + std::filesystem::absolute("gone.bin").string() + ")",
                     false});
    write_text("wave.cue", "FILE \"music.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    write_file("music.wav", Bytes(2352 * 20, 0x11));
    cases.push_back(
        {"wave.cue", "FILE \"music.wav\" is not of type BINARY, and only BINARY files have a fixed sector layout", true});
    write_text("nofile.cue", "REM a sheet of no FILE\n");
    cases.push_back({"nofile.cue", "the cue sheet names no FILE", true});
    // An empty data file, given or named by a sheet, which the drive would not mount either.
    write_file("empty.iso", {});
    cases.push_back({"empty.iso", "the file is empty", true});
    write_file("void.bin", {});
    write_text("void.cue", "FILE \"void.bin\" BINARY\n" + track);
    for (const Case &c : cases) {
        const DiscIdentity id = identify_disc(c.name, "SLUS-00001", 0, false, false, nullptr);
        EXPECT_FALSE(id.image_opened) << c.name;
        EXPECT_EQ(id.image_unreadable, c.unreadable) << c.name;
        EXPECT_FALSE(id.image_too_large) << c.name;
        EXPECT_EQ(id.error, std::filesystem::absolute(c.name).string() + ": " + c.reason);
    }
    const DiscIdentity sheet = identify_disc("void.cue", "SLUS-00001", 0, false, false, nullptr);
    EXPECT_FALSE(sheet.image_opened);
    EXPECT_TRUE(sheet.image_unreadable);
    EXPECT_EQ(sheet.error, std::filesystem::absolute("void.bin").string() + ": the file is empty");

    // A sheet whose track file is not there falls back to a data file of its name; when that one
    // does not open either (a FIFO here), the player is told of the fallback and why it failed.
    write_text("fifo.cue", "FILE \"elsewhere.bin\" BINARY\n" + track);
    ASSERT_EQ(::mkfifo("fifo.bin", 0600), 0);
    const DiscIdentity id = identify_disc("fifo.cue", "SLUS-00001", 0, false, false, nullptr);
    EXPECT_FALSE(id.image_opened);
    EXPECT_TRUE(id.image_unreadable);
    EXPECT_TRUE(id.cue_fallback);
    EXPECT_EQ(id.error, "The cue sheet \"fifo.cue\" does not resolve to a usable BINARY payload; falling back to "
                        "\"fifo.bin\". CD audio tracks described by the cue will not be available.\n\n" +
                            std::filesystem::absolute("fifo.bin").string() +
                            ": is not a regular file (a FIFO, device or socket)");
}

// A cue sheet whose track file holds fewer sectors than the sheet places a track at does not mount
// for its table of contents, nor would it mount in the drive: it is refused as unreadable, saying
// why in the reader's words, and its data file is not scanned as the disc.
TEST(DiscId, ACueSheetThatDoesNotMountSaysWhy)
{
    const Bytes raw = wrap_mode2_form1(iso_with_cnf("BOOT = cdrom:\\SLES_000.01;1\n"));
    write_file("short.bin", raw);
    write_text("short.cue", "FILE short.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nINDEX 01 10:00:00\n"); // sector 45000
    const DiscIdentity id = identify_disc("short.cue", "SCUS-99999", 0, false, false, nullptr);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_FALSE(id.image_opened);
    EXPECT_TRUE(id.image_unreadable);
    EXPECT_FALSE(id.has_iso9660);
    EXPECT_EQ(id.error, std::filesystem::absolute("short.bin").string() + ": holds " +
                            std::to_string(raw.size() / 2352) + " sectors, but " +
                            std::filesystem::absolute("short.cue").string() +
                            " places track 2 at sector 45000 of it (the file is truncated)");
}

// An image shorter than the volume its descriptor declares is still identified, with both counts:
// the sectors the image holds and those of the volume, for a raw and a cooked image and a CHD; a
// whole one holds its volume.
TEST(DiscId, AnImageCutShortGivesItsSectorsAndItsVolumes)
{
    const Bytes iso = iso_with_cnf("BOOT = cdrom:\\SCES_123.45;1\r\n");
    const uint32_t volume = iso_volume_sectors(iso);
    ASSERT_EQ(iso.size(), size_t(volume) * 2048);
    ASSERT_GT(volume, 100u);
    const Bytes cut(iso.begin(), iso.begin() + 100 * 2048);
    write_file("whole.iso", iso);
    write_file("cut.bin", wrap_mode2_form1(cut));
    write_file("cut.iso", cut);
    const std::string chd = chd_of_cooked("cutchd", cut).string();
    const struct {
        std::string image;
        uint32_t sectors;
    } cases[] = {{"whole.iso", volume}, {"cut.bin", 100}, {"cut.iso", 100}, {chd, 100}};
    for (const auto &c : cases) {
        const DiscIdentity id = identify_disc(c.image, "", 0, false, false, nullptr);
        EXPECT_TRUE(id.image_opened) << c.image << ": " << id.error;
        EXPECT_FALSE(id.image_unreadable) << c.image << ": " << id.error;
        EXPECT_TRUE(id.has_iso9660) << c.image;
        EXPECT_EQ(id.leadout_lba, c.sectors) << c.image;
        EXPECT_EQ(id.volume_sectors, volume) << c.image;
    }
}

TEST(DiscId, NetplayRequirementsAreCheckedInOrder)
{
    write_file("c.iso", iso_with_cnf("x"));
    VandorielV4::NetplayDiscExpect want;
    DiscIdentity id = identify_disc("c.iso", "", 0, false, false, &want);
    EXPECT_TRUE(id.netplay_ok);
    want.require_full_cue = true;
    id = identify_disc("c.iso", "", 0, false, false, &want);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    want.require_full_cue = false;
    want.track_count = 3;
    id = identify_disc("c.iso", "", 0, false, false, &want);
    EXPECT_EQ(id.netplay_message, "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump).");
    want.track_count = 0;
    want.check_leadout = true;
    want.leadout_lba = 7;
    id = identify_disc("c.iso", "", 0, false, false, &want);
    EXPECT_EQ(id.netplay_message, "Disc lead-out LBA " + std::to_string(id.leadout_lba) + " != required 7.");
    want.check_leadout = false;
    want.toc_sha256 = "00";
    id = identify_disc("c.iso", "", 0, false, false, &want);
    EXPECT_EQ(id.netplay_message, "Disc TOC fingerprint does not match this build's required dump.");

    // No requirements, nothing to open: not fit for netplay either.
    id = identify_disc("absent.cue", "", 0, false, false, nullptr);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.error, std::filesystem::absolute("absent.cue").string() + ": no such file");
}
