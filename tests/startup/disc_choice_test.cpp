// Disc choice: matching discs by name, the expected serial, validation and its reports, and the
// text image guard.

#include "app/startup/disc_choice.h"
#include "app/startup/startup_settings.h"
#include "core/coherence.h"
#include "core/digest.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
using test_disc::Bytes;

namespace {

// Copies the characters without a terminating null, so the file on the disc is exactly as long as
// the text.
Bytes text_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A PS-X EXE of the given total size: the 2048-byte header, then a body of distinct bytes.
// A PS-X EXE of total bytes loading at load; its code bytes count up from seed.
Bytes exe_of(size_t total, uint32_t load = 0x80020000u, uint8_t seed = 0)
{
    // The header fields written below end at offset 0x1F, so total must be at least 32 bytes.
    Bytes exe(total, 0);
    const char magic[] = "PS-X EXE";
    // Eight characters are copied, which leaves out the literal's terminating null.
    std::copy(magic, magic + 8, exe.begin());
    // Stores v with its lowest byte first, as the header's fields are laid out: 0x80020000 becomes
    // 00 00 02 80.
    const auto put = [&exe](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) exe[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // In a PS-X EXE header 0x10 holds the entry address, 0x18 the load address and 0x1C the size
    // of the code. Entry and load are the same here.
    put(0x10, load);
    put(0x18, load);
    // The size leaves out the 2048-byte header, and the test on total keeps the unsigned
    // subtraction from wrapping for a shorter file.
    put(0x1C, static_cast<uint32_t>(total > 2048 ? total - 2048 : 0));
    // The first code byte equals seed, because 2048 is a multiple of 256, and the values repeat
    // every 256 bytes. Two images of one size with seeds 0 and 7 therefore differ at every code
    // byte.
    for (size_t i = 2048; i < total; ++i) exe[i] = static_cast<uint8_t>(i + seed);
    return exe;
}

// A cooked ISO image with SYSTEM.CNF naming boot_name and the given files.
fs::path make_disc(const std::string &name, const std::string &cnf,
                   std::vector<std::pair<std::string, Bytes>> files = {})
{
    // The list is taken by value, so adding SYSTEM.CNF does not touch the caller's files.
    files.emplace_back("SYSTEM.CNF", text_bytes(cnf));
    test_disc::write_file(name, test_disc::make_iso(files, "TESTDISC"));
    return fs::absolute(name);
}

// The globals set here outlive a single test. A serial table left by one test would change which
// serial the next one expects, so it is emptied before each.
class DiscChoiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_headless = 1;
        g_disc_serials.clear();
    }
};

TEST_F(DiscChoiceTest, SelectedDiscOfARoster)
{
    // Disc numbers passed to resolve_selected_disc count from 1, so 2 means the second entry. The
    // comparison is on names, and these files need not exist.
    const std::vector<fs::path> three = {"/a/Title (Disc 1).bin", "/a/Title (Disc 2).bin", "/a/Title (Disc 3).bin"};
    const std::vector<fs::path> one = {"/a/Title.bin"};
    // A roster of one entry never overrides the given path, even though disc 2 is asked for.
    EXPECT_EQ(resolve_selected_disc(one, 2, "/x/mine.cue"), "/x/mine.cue");
    // The given path has the same stem as disc 2 apart from case, so it is kept with its own
    // folder and extension instead of the roster's entry.
    EXPECT_EQ(resolve_selected_disc(three, 2, "/elsewhere/TITLE (DISC 2).cue"), "/elsewhere/TITLE (DISC 2).cue");
    // Here the given path names disc 1 while disc 2 is asked for, so the roster's second entry
    // replaces it. An empty path is replaced in the same way.
    EXPECT_EQ(resolve_selected_disc(three, 2, "/a/Title (Disc 1).bin"), "/a/Title (Disc 2).bin");
    EXPECT_EQ(resolve_selected_disc(three, 2, ""), "/a/Title (Disc 2).bin");
    // Numbers outside 1 to 3 select no entry, and the given path stands.
    EXPECT_EQ(resolve_selected_disc(three, 4, "/x/c.cue"), "/x/c.cue");
    EXPECT_EQ(resolve_selected_disc(three, 0, "/x/c.cue"), "/x/c.cue");
}

TEST_F(DiscChoiceTest, RosterIndexMatchesStemsWhateverTheCaseFolderOrExtension)
{
    const std::vector<fs::path> roster = {"/a/One.bin", "/a/Two.bin", "/b/two.img"};
    // This index counts from 0, unlike the disc number above, and -1 means no match.
    EXPECT_EQ(roster_index_for_disc(roster, "/z/TWO.cue"), 1); // the first of two matching entries
    EXPECT_EQ(roster_index_for_disc(roster, "one.chd"), 0);
    EXPECT_EQ(roster_index_for_disc(roster, "/a/Three.bin"), -1);
    EXPECT_EQ(roster_index_for_disc(roster, ""), -1);
}

TEST_F(DiscChoiceTest, ExpectedSerialPerDiscOrForTheTitle)
{
    // With the per-disc table empty, the title's serial applies to any disc.
    EXPECT_EQ(expected_serial_for_disc("/a/any.cue", "SLUS-00001"), "SLUS-00001");
    // The keys are upper-case stems, and the lookup below finds one from a mixed-case file name.
    // Once the table has entries, the title's serial no longer serves as a fallback.
    g_disc_serials = {{"GAME (DISC 1)", "SLUS-00001"}, {"GAME (DISC 2)", "SLUS-00002"}};
    EXPECT_EQ(expected_serial_for_disc("/q/game (disc 2).bin", "SLUS-00001"), "SLUS-00002");
    EXPECT_EQ(expected_serial_for_disc("/q/Game (Disc 3).bin", "SLUS-00001"), ""); // not listed: not checked
}

TEST_F(DiscChoiceTest, AMissingImageIsRefusedNamingThePath)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(fs::absolute("nothing.cue"), ""));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this checks that the report begins
    // with its title.
    EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
    EXPECT_NE(err.find("\n\nSelected path:\n" + fs::absolute("nothing.cue").string() + "\n"), std::string::npos) << err;
}

TEST_F(DiscChoiceTest, AReadableImageIsAcceptedAndWarnedAboutWhenTheSerialIsMissing)
{
    const fs::path disc = make_disc("title.iso", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n");
    testing::internal::CaptureStderr();
    // The disc writes its ID as SLUS_123.45, and the expected SLUS-12345 must still match it
    // despite the different punctuation.
    EXPECT_TRUE(validate_disc_for_launch(disc, "SLUS-12345"));
    EXPECT_TRUE(validate_disc_for_launch(disc, "")); // no serial expected
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // A serial that is not found warns but does not refuse: the result stays true. The ID is given
    // in lower case and reported in upper case.
    EXPECT_TRUE(validate_disc_for_launch(disc, "sces-99999"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
              "SCES-99999 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The runtime "
              "will try to run it anyway.\n");
}

// A disc without a serial: the title's id is its boot file's name and the first 8 hex digits of
// the executable's SHA-256, which no disc metadata holds. The disc's boot executable decides.
TEST_F(DiscChoiceTest, AnIdMadeFromTheBootExecutableIsCheckedAgainstTheDiscsExecutable)
{
    // Both executables have the same size and load address and differ only in their code bytes, so
    // nothing but the hash can tell them apart.
    const Bytes exe = exe_of(2048 + 0x400), other = exe_of(2048 + 0x400, 0x80020000u, 7);
    // Formats the first four hash bytes as eight hex digits. The format is a parameter so that the
    // cases can use either letter case, and hex has a ninth byte for the null.
    const auto tag = [](const Bytes &b, const char *form) {
        uint8_t sha[32];
        psx_sha256_compute(b.data(), b.size(), sha);
        char hex[9];
        std::snprintf(hex, sizeof hex, form, sha[0], sha[1], sha[2], sha[3]);
        return std::string(hex);
    };
    const std::string own = tag(exe, "%02X%02X%02X%02X");
    const fs::path named = make_disc("named.iso", "BOOT = cdrom:\\MYGAME.EXE;1\r\nTCB = 4\r\n", {{"MYGAME.EXE", exe}});
    // Built without make_disc, which would add a SYSTEM.CNF. A disc lacking that file boots
    // PSX.EXE.
    test_disc::write_file("plain.iso", test_disc::make_iso({{"PSX.EXE", exe}}, "TESTDISC"));
    const fs::path plain = fs::absolute("plain.iso");
    const struct {
        fs::path disc;
        std::string id;
        bool warned;
    } cases[] = {
        {named, "MYGAME-" + own, false},
        {named, "mygame-" + tag(exe, "%02x%02x%02x%02x"), false},
        {plain, "PSX-" + own, false},
        {plain, "MYGAME-" + own, false}, // the same executable booted by another name
        {named, "MYGAME-" + tag(other, "%02X%02X%02X%02X"), true},
        {plain, "PSX-" + tag(other, "%02X%02X%02X%02X"), true},
        {named, "SLUS-12345", true}, // a serial is still looked for in the metadata
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        // The result is true in every case, so a mismatch shows only in the text on standard
        // error.
        EXPECT_TRUE(validate_disc_for_launch(c.disc, c.id));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.warned) {
            // The report prints the ID in upper case, so the expected text is built from an
            // upper-cased copy.
            std::string id = c.id;
            for (char &ch : id) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(err, "Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                           "ID " + id + " in the early disc metadata.\n\nThis may be the wrong game or a corrupt "
                           "image. The runtime will try to run it anyway.\n")
                << c.disc << " " << c.id;
        } else {
            EXPECT_EQ(err, "") << c.disc << " " << c.id;
        }
    }
}

TEST_F(DiscChoiceTest, AnImageWithoutAnIsoVolumeIsWarnedAboutAndStillBooted)
{
    // The image can be read as sectors but holds no ISO volume, and no serial is expected, so the
    // warning cannot come from a missing serial.
    test_disc::write_file("raw.img", test_disc::numbered_cooked(40));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(fs::absolute("raw.img"), ""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Disc Image Warning: ", 0), 0u) << err;
    EXPECT_NE(err.find("The runtime will try to run it anyway."), std::string::npos);
}

TEST_F(DiscChoiceTest, TextImageGuardTakesTheLocalExecutable)
{
    test_disc::write_file("local.exe", exe_of(2048 + 0x400));
    testing::internal::CaptureStdout();
    // The range starts at the address passed in, not at the 0x80020000 in the file's header. It
    // ends 0x400 bytes later, because the 2048-byte header is not counted.
    arm_text_image_guard("local.exe", 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: text image guard armed (0x80010000..0x80010400, local EXE)\n");
    EXPECT_TRUE(dirty_ram_text_image_registered());
}

TEST_F(DiscChoiceTest, TextImageGuardTakesTheDiscsBootFileEvenWithALocalCopy)
{
    // The local copy differs from what the disc boots; the disc's executable is what runs.
    test_disc::write_file("local.exe", exe_of(2048 + 0x800, 0x80020000u, 7));
    const Bytes boot = exe_of(2048 + 0x800);
    // After C++ escaping the boot line has two backslashes, and it ends in a bare line feed. The
    // guard must still find GAME.EXE from it.
    const fs::path disc = make_disc("boot.iso", "BOOT = cdrom:\\\\GAME.EXE;1\n", {{"GAME.EXE", boot}});
    testing::internal::CaptureStdout();
    arm_text_image_guard("local.exe", 0x80020000, disc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: text image guard armed (0x80020000..0x80020800, disc GAME.EXE)\n");
    uint32_t lo = 0, hi = 0;
    const uint8_t *image = dirty_ram_text_image(&lo, &hi);
    // A fatal check, because the comparison below reads through this pointer.
    ASSERT_NE(image, nullptr);
    // The registered bounds are physical addresses: 0x80020000 without its segment bits is
    // 0x00020000. The upper bound is exclusive, 0x800 bytes further on.
    EXPECT_EQ(lo, 0x00020000u);
    EXPECT_EQ(hi, 0x00020800u);
    // The image begins at the code, past the 2048-byte header. The local copy was made with seed
    // 7, so this comparison would fail if it had been taken.
    EXPECT_TRUE(std::equal(boot.begin() + 2048, boot.end(), image));
}

TEST_F(DiscChoiceTest, TextImageGuardFallsBackToTheLocalCopyForADiscThatBootsNothing)
{
    test_disc::write_file("local.exe", exe_of(2048 + 0x400));
    // SYSTEM.CNF has no BOOT line and the disc holds no PSX.EXE, so it offers no boot file to
    // take.
    const fs::path disc = make_disc("none.iso", "TCB = 4\n");
    testing::internal::CaptureStdout();
    arm_text_image_guard("local.exe", 0x80010000, disc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: text image guard armed (0x80010000..0x80010400, local EXE)\n");
    EXPECT_TRUE(dirty_ram_text_image_registered());
}

TEST_F(DiscChoiceTest, TextImageGuardWithoutAnySourceOnlyWarns)
{
    // The registered image lives outside the fixture and SetUp does not clear it. The final check
    // needs a process in which no earlier test has armed the guard.
    VTEST_IN_OWN_PROCESS();
    testing::internal::CaptureStdout();
    arm_text_image_guard("", 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
              "dispatch will be conservative\n");
    EXPECT_FALSE(dirty_ram_text_image_registered());
}

} // namespace
