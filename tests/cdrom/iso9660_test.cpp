// ISO9660 lookups on images made by genisoimage, cooked and wrapped into raw Mode 2 sectors, and
// the iso_ interface over them. Damaged directories are patched into the image by hand.

#include "cdrom/disc_image.h"
#include "cdrom/iso.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstring>

using PS1::ISOFileEntry;
using PS1::ISOReader;
using namespace test_disc;

namespace {

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes big_file()
{
    Bytes b(5000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i % 251);
    return b;
}

Bytes sample_iso()
{
    return make_iso({{"SYSTEM.CNF", text_bytes("BOOT = cdrom:\\SLUS_001.23;1\r\n")},
                     {"DIR/FILE.BIN", text_bytes("inside the directory")},
                     {"BIG.DAT", big_file()}},
                    "MY DISC");
}

uint32_t le32(const Bytes &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

void put_le32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// Offset of the root directory's record named `name` (without version) in a cooked image.
size_t record_offset(const Bytes &iso, const std::string &name)
{
    const size_t root = size_t(le32(iso, 16 * 2048 + 158)) * 2048;
    for (size_t off = root; off < root + 2048 && iso[off] != 0; off += iso[off]) {
        const std::string id(reinterpret_cast<const char *>(&iso[off + 33]), iso[off + 32]);
        if (id.rfind(name, 0) == 0) return off;
    }
    ADD_FAILURE() << "no record " << name;
    return 0;
}

} // namespace

class Iso9660 : public ::testing::TestWithParam<bool> {}; // parameter: image wrapped into raw sectors

TEST_P(Iso9660, FindsListsAndReadsFilesByPath)
{
    const Bytes cooked = sample_iso();
    write_file("disc.bin", GetParam() ? wrap_mode2_form1(cooked) : cooked);
    ISOReader r;
    ASSERT_TRUE(r.Open("disc.bin")) << r.GetLastError();
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    EXPECT_NE(r.GetRootDirectory() & 0xFFFFFFFFu, 0u);
    EXPECT_EQ(r.GetRootDirectory() >> 32, 2048u);

    ISOFileEntry e;
    for (const char *p : {"system.cnf", "SYSTEM.CNF", "/SYSTEM.CNF"}) {
        EXPECT_TRUE(r.FindFile(p, e)) << p;
        EXPECT_EQ(e.name, "SYSTEM.CNF");
        EXPECT_FALSE(e.is_directory);
    }
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", e));
    ASSERT_TRUE(r.FindFile("DIR/FILE.BIN", e));
    EXPECT_EQ(e.size, 20u);
    ASSERT_TRUE(r.FindFile("dir\\file.bin", e));
    EXPECT_FALSE(r.FindFile("A/B/C.BIN", e));

    const auto root = r.ListFiles("");
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(r.ListFiles("dir").size(), 1u);
    EXPECT_TRUE(r.ListFiles("BIG.DAT").empty());

    EXPECT_EQ(r.GetFileSize("BIG.DAT"), 5000u);
    EXPECT_EQ(r.GetFileSize("NOPE.DAT"), 0u);
    const Bytes want = big_file();
    Bytes got(6000, 0xCC);
    EXPECT_EQ(r.ReadFile("BIG.DAT", got.data(), 100), 100u);
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), 100));
    EXPECT_EQ(got[100], 0xCC);
    EXPECT_EQ(r.ReadFile("BIG.DAT", got.data(), got.size()), 5000u);
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), 5000));
    EXPECT_EQ(r.ReadFile("BIG.DAT", nullptr, 10), 0u);
}

INSTANTIATE_TEST_SUITE_P(CookedAndRaw, Iso9660, ::testing::Bool());

TEST(Iso9660Damage, DirectorySizeBeyondTheDiscIsCappedAndStillLists)
{
    Bytes iso = sample_iso();
    // The root's recorded size: far past the image (and past anything one could allocate).
    put_le32(iso, 16 * 2048 + 166, 0xFFFFF800u);
    write_file("huge.iso", iso);
    ISOReader r;
    ASSERT_TRUE(r.Open("huge.iso"));
    // The listing reads on into the sectors after the root (whatever they hold) but stops at the cap.
    const auto root = r.ListFiles("");
    ASSERT_GE(root.size(), 3u);
    EXPECT_EQ(root[0].name, "BIG.DAT");
    ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("BIG.DAT", e));
    EXPECT_TRUE(r.ListFilesByLBA(r.GetSectorCount() + 5, 2048).empty());
}

TEST(Iso9660Damage, RecordsRunningPastTheDirectoryEndTheListing)
{
    Bytes iso = sample_iso();
    // 100 bytes hold "." and ".." (34 bytes each); the first file record starts at 68 and ends
    // past byte 100, outside the directory as recorded.
    put_le32(iso, 16 * 2048 + 166, 100);
    write_file("cut.iso", iso);
    ISOReader r;
    ASSERT_TRUE(r.Open("cut.iso"));
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("BIG.DAT", e));
}

TEST(Iso9660Damage, IdentifierLongerThanItsRecordIsSkipped)
{
    Bytes iso = sample_iso();
    const size_t off = record_offset(iso, "BIG.DAT");
    iso[off + 32] = 200; // identifier claims more bytes than the record holds
    write_file("id.iso", iso);
    ISOReader r;
    ASSERT_TRUE(r.Open("id.iso"));
    const auto root = r.ListFiles("");
    EXPECT_EQ(root.size(), 2u);
    for (const auto &e : root) EXPECT_NE(e.name.rfind("BIG", 0), 0u);
}

TEST(IsoInterface, ChecksBuffersAndAnswersForNoDisc)
{
    write_file("disc.iso", sample_iso());
    iso_handle_t h = iso_open("disc.iso");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(iso_last_open_error(), "");
    uint8_t buf[2352];
    EXPECT_EQ(iso_read_sector(h, 16, buf, 2047), 0);
    ASSERT_EQ(iso_read_sector(h, 16, buf, 2048), 1);
    EXPECT_EQ(0, std::memcmp(buf + 1, "CD001", 5));
    EXPECT_EQ(iso_read_raw_sector(h, 16, buf, 2352), 0); // cooked image: no raw sectors
    EXPECT_EQ(iso_track_count(h), 1);
    EXPECT_EQ(iso_cdda_track_count(h), 1);
    EXPECT_EQ(iso_sector_count(h), h->GetSectorCount());
    EXPECT_EQ(iso_cdda_sector_count(h), h->GetSectorCount());
    int valid = 0;
    EXPECT_EQ(iso_read_subq(h, 0, buf, 11, &valid), 0);
    EXPECT_EQ(iso_read_subq(h, 0, buf, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    iso_close(h);

    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
    iso_close(nullptr);

    EXPECT_EQ(iso_open("absent.cue"), nullptr);
    EXPECT_NE(std::string(iso_last_open_error()).find("absent.cue"), std::string::npos);
}
