// The demo's disc image, data file and title profile as the build installs them.

#include "cdrom/disc_id.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector_ecc.h"
#include "config/game_config.h"

#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using test_disc::read_file;

using Bytes = std::vector<uint8_t>;

const std::string kBin = VANDORIEL_BIN_DIR;

// There is no bounds check: off + 3 must lie inside the buffer, so callers check the size first.
// The bytes 00 08 00 00 read as 2048.
uint32_t le32(const Bytes &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// Returns an empty buffer when the image can't be opened, otherwise the bytes read, cut to the
// count ReadFile reports. The buffer is 1 MiB, so files read through here have to fit in that.
Bytes disc_file(const std::string &name)
{
    PS1::ISOReader reader;
    if (!reader.Open(kBin + "/demo.cue")) return {};
    Bytes buf(1 << 20);
    const uint64_t n = reader.ReadFile(name, buf.data(), buf.size());
    buf.resize(size_t(n));
    return buf;
}

TEST(DemoDisc, EverySectorIsAValidMode2Form1SectorAtItsOwnAddress)
{
    const Bytes bin = read_file(kBin + "/demo.bin");
    ASSERT_FALSE(bin.empty());
    ASSERT_EQ(bin.size() % 2352, 0u);
    // Packs two decimal digits into a byte, for values up to 99: 25 becomes 0x25.
    const auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    for (size_t lba = 0; lba < bin.size() / 2352; ++lba) {
        const uint8_t *s = bin.data() + lba * 2352;
        ASSERT_EQ(sector_check(s), SECTOR_OK) << "sector " << lba;
        ASSERT_EQ(sector_form_of(s), SECTOR_MODE2_FORM1) << "sector " << lba;
        // Sector addresses start two seconds in, 150 sectors at 75 a second. Sector 1000 becomes
        // 1150, which is 0 minutes, 15 seconds, 25 frames, stored as 00 15 25 in the three bytes
        // after the 12-byte sync pattern.
        const uint32_t msf = uint32_t(lba) + 150;
        ASSERT_EQ(s[12], bcd(msf / 4500));
        ASSERT_EQ(s[13], bcd(msf / 75 % 60));
        ASSERT_EQ(s[14], bcd(msf % 75));
    }
}

TEST(DemoDisc, CueSheetNamesItsTrackBesideIt)
{
    const Bytes cue = read_file(kBin + "/demo.cue");
    const std::string text(cue.begin(), cue.end());
    EXPECT_EQ(text, "FILE \"demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
}

// The disc tool wraps whole 2048-byte sectors only; anything else is refused with a message and
// no image is written.
TEST(MakeDisc, RefusesAnImageThatIsNotWholeSectors)
{
    // One whole sector and 100 bytes of a second, 2148 in all.
    test_disc::write_file("odd.iso", Bytes(2048 + 100, 0x20));
    const std::string tool = std::string(VANDORIEL_BINARY_DIR) + "/tools/mkdisc";
    // A shell that can't start the tool also returns non-zero, so the message read back from
    // mkdisc.err is what shows that the tool itself refused the image.
    EXPECT_NE(0, std::system((tool + " odd.iso odd.bin odd.cue 2>mkdisc.err").c_str()));
    const Bytes err = read_file("mkdisc.err");
    EXPECT_NE(std::string(err.begin(), err.end()).find("not a whole number of 2048-byte sectors"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("odd.bin"));
    EXPECT_FALSE(std::filesystem::exists("odd.cue"));
}

TEST(DemoDisc, IdentifiesAsTheDemoTitle)
{
    const VandorielV4::DiscIdentity id =
        VandorielV4::identify_disc(kBin + "/demo.cue", "VNDR-00001", 0, false, false, nullptr);
    EXPECT_TRUE(id.image_opened);
    EXPECT_TRUE(id.has_iso9660);
    EXPECT_EQ(id.serial, "VNDR-00001");
    EXPECT_TRUE(id.serial_match);
}

TEST(DemoDisc, SystemCnfBootsTheDemoExecutable)
{
    const Bytes cnf = disc_file("SYSTEM.CNF");
    const std::string text(cnf.begin(), cnf.end());
    // Each searched line includes its CR LF, so the value must end there: "TCB = 4" would not be
    // satisfied by "TCB = 40".
    EXPECT_NE(text.find("BOOT = cdrom:\\VNDR_000.01;1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TCB = 4\r\n"), std::string::npos);
    EXPECT_NE(text.find("EVENT = 10\r\n"), std::string::npos);
    EXPECT_NE(text.find("STACK = 801FFF00\r\n"), std::string::npos);

    const Bytes exe = disc_file("VNDR_000.01");
    EXPECT_EQ(exe, read_file(kBin + "/DEMO.EXE"));
    // Makes sure there is something beyond the 2048-byte header before its fields are read; it
    // also rules out that the comparison above matched two empty buffers.
    ASSERT_GT(exe.size(), 2048u);
    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    // The header word at 0x1C is the size of the program that follows, so a value of 0x8000 calls
    // for a file of 34,816 bytes.
    EXPECT_EQ(exe.size(), 2048u + le32(exe, 0x1C));
    EXPECT_EQ(disc_file("DATA.BIN"), read_file(std::string(VANDORIEL_BINARY_DIR) + "/demo/disc_root/DATA.BIN"));
}

// The data file: texture, palette and sound in the formats the GPU and the SPU take. The sound is
// decoded here by the SPU's ADPCM rule for filter 0 (sample = nibble << (12 - shift)).
TEST(DemoData, HoldsTheTexturePaletteAndAnEndingAdpcmSound)
{
    const Bytes d = disc_file("DATA.BIN");
    // Covers the header words read below, the last of them at offset 32.
    ASSERT_GE(d.size(), 48u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "VDAT");
    EXPECT_EQ(le32(d, 4), 1u);
    const uint32_t tex = le32(d, 8), tex_size = le32(d, 12), pal = le32(d, 16), pal_size = le32(d, 20);
    const uint32_t snd = le32(d, 24), snd_size = le32(d, 28);
    // 64 by 64 texels at 4 bits each are 2048 bytes; the palette's 32 bytes are 16 colours of two
    // bytes.
    EXPECT_EQ(tex_size, 64u * 64u / 2u);
    EXPECT_EQ(pal_size, 32u);
    ASSERT_LE(pal + pal_size, d.size());
    EXPECT_EQ(d[pal] | d[pal + 1] << 8, 0) << "palette entry 0 is the transparent colour";
    EXPECT_EQ(le32(d, 32), 2048u) << "22,050 Hz is half the SPU's 44,100 Hz rate";
    ASSERT_LE(tex + tex_size, d.size());
    ASSERT_EQ(snd_size % 16, 0u);
    ASSERT_LE(snd + snd_size, d.size());

    const size_t blocks = snd_size / 16;
    ASSERT_GT(blocks, 100u);
    int peak = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t *blk = d.data() + snd + 16 * b;
        const int shift = blk[0] & 0x0F, filter = blk[0] >> 4, flags = blk[1];
        // Keeps 12 - shift from going negative in the decoding below.
        ASSERT_LE(shift, 12);
        ASSERT_EQ(filter, 0);
        // The first block carries the loop-start flag, and the last carries end without repeat, so
        // the voice stops there instead of looping.
        EXPECT_EQ(flags, b == 0 ? 0x04 : b + 1 == blocks ? 0x01 : 0x00) << "block " << b;
        for (int i = 0; i < 28; ++i) {
            // Each 16-byte block has two header bytes and 14 data bytes, which hold 28 samples
            // with the low nibble first.
            const int nib = (blk[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
            // Moving the nibble to the top of an int8_t and back extends its sign: 0xF becomes -1,
            // and at shift 0 the sample is -4096. The scaling multiplies because the value may be
            // negative.
            const int sample = int(int8_t(uint8_t(nib << 4)) >> 4) * (1 << (12 - shift));
            peak = std::max(peak, std::abs(sample));
        }
    }
    EXPECT_GT(peak, 15000);
    // At shift 0 a nibble of 7 gives 28,672, but a nibble of 8 gives -32,768, whose magnitude
    // fails this bound.
    EXPECT_LE(peak, 32767);
}

TEST(DemoProfile, NamesTheDiscTheLocalExecutableAndTheSeeds)
{
    const VandorielV4::GameConfig cfg = VandorielV4::load_game_config(kBin + "/game.toml");
    ASSERT_EQ(cfg.discs.size(), 1u);
    EXPECT_EQ(cfg.discs[0], std::filesystem::path(kBin) / "demo.cue");
    EXPECT_TRUE(std::filesystem::exists(cfg.exe_path));
    EXPECT_EQ(cfg.load_address, 0x80010000u);

    // The seeds start with the entry point and list every function of the demo, main included.
    const Bytes seeds = read_file(cfg.seeds.string());
    const std::string text(seeds.begin(), seeds.end());
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X\n", cfg.entry_pc);
    // Searching for the first "0x" passes over any leading text that doesn't contain it. The 11
    // characters compared are the prefix, eight digits and the newline, so a longer number would
    // not match.
    const size_t first = text.find("0x");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.substr(first, 11), entry);
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 20);
}

} // namespace
