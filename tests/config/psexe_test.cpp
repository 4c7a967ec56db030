// PS-X EXE header reader: each file is built in the test from a header and a payload.

#include "config/psexe.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Vandoriel;
using namespace config_test;

namespace {

// Stores v low byte first whatever the byte order of the host: 0x800 becomes 00 08 00 00. Nothing
// checks the offset, so off + 3 must lie inside b.
void put_word(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Expects the parse to fail and returns the reason. EXPECT is needed because the ASSERT macros can
// only be used in functions that return void; if the parse succeeds, the failure is recorded and
// the caller still compares the text.
std::string parse_error(const std::vector<uint8_t> &bytes)
{
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error).has_value());
    return error;
}

TEST(PsExeParser, SmallestValidFileParsesAndOneByteLessIsTooSmall)
{
    // The arguments of make_psexe are the entry point, the load address and the text size. Four
    // bytes of text after the 2048-byte header make the 2052 bytes named as the minimum below.
    write_bytes("tiny.exe", make_psexe(0x80010000, 0x80010000, 4));
    std::string error;
    const auto exe = PS1ExeParser::parse_file("tiny.exe", error);
    ASSERT_TRUE(exe.has_value()) << error;
    EXPECT_EQ(exe->payload.size(), 4u);
    EXPECT_EQ(exe->header.load_address(), 0x80010000u);

    auto bytes = make_psexe(0x80010000, 0x80010000, 4);
    bytes.pop_back();
    write_bytes("short.exe", bytes);
    EXPECT_FALSE(PS1ExeParser::parse_file("short.exe", error).has_value());
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
    // The same bytes are refused on both routes, but the file route and the buffer route word the
    // message differently.
    EXPECT_EQ(parse_error(bytes), "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    EXPECT_FALSE(PS1ExeParser::parse_file("missing.exe", error).has_value());
    EXPECT_EQ(error, "Failed to open file: missing.exe");
}

TEST(PsExeParser, FilesThatAreNotRegularOrTooLargeAreRefusedBeforeReading)
{
    // The largest loadable file: the header and a full 8 MiB image at the bottom of RAM.
    const uint64_t largest = 2048 + 0x800000;
    write_bytes("full.exe", make_psexe(0x80000000, 0x80000000, 0x800000));
    // Checks the test's own input first: 2048 + 8388608 = 8390656 bytes. Without this, a wrong
    // file size could make the limit look right by accident.
    ASSERT_EQ(fs::file_size("full.exe"), largest);
    std::string error;
    const auto full = PS1ExeParser::parse_file("full.exe", error);
    ASSERT_TRUE(full.has_value()) << error;
    EXPECT_EQ(full->payload.size(), 0x800000u);

    fs::copy_file("full.exe", "longer.exe");
    // Growing the file adds one zero byte, which gives the 8390657 bytes of the first case.
    fs::resize_file("longer.exe", largest + 1);
    write_bytes("huge.exe", {});
    // The ull suffix matters, since 20 << 30 does not fit in a 32-bit int. The result is
    // 21474836480 bytes.
    fs::resize_file("huge.exe", 20ull << 30); // sparse: nothing is stored
    fs::create_directory("folder.exe");
    // Opening a FIFO for reading normally waits for a writer, and none exists here. A parser that
    // opened the path before looking at its type would hang this test instead of failing it.
    ASSERT_EQ(mkfifo("pipe.exe", 0600), 0);
    const struct {
        const char *path;
        std::string error;
    } cases[] = {
        {"longer.exe", "File too large: 8390657 bytes (maximum 8390656 bytes: the header and an 8 MiB main-RAM image)"},
        {"huge.exe", "File too large: 21474836480 bytes (maximum 8390656 bytes: the header and an 8 MiB main-RAM image)"},
        {"folder.exe", "Failed to open file: folder.exe: is a folder"},
        {"pipe.exe", "Failed to open file: pipe.exe: is not a regular file (a FIFO, device or socket)"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(PS1ExeParser::parse_file(c.path, error).has_value()) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

TEST(PsExeParser, HeaderChecksReportTheFirstProblem)
{
    // Index 3 is the X of 'PS-X EXE', so the message has to show the altered text 'PS-Y EXE'.
    auto bad_magic = make_psexe(0x80010000, 0x80010000, 4);
    bad_magic[3] = 'Y';
    // The size is below 8 MiB, so it passes a check on size alone. Added to the load address it
    // gives 0x80800004, four bytes past the end of the window.
    auto overflow = make_psexe(0x80010000, 0x80010000, 0x7F0004);
    auto empty_text = make_psexe(0x80010000, 0x80010000, 4);
    // The word at 0x1C is the text size. Patching it after the build leaves four payload bytes
    // behind a header that announces none, and the zero size is what gets reported.
    put_word(empty_text, 0x1C, 0);
    const struct {
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {bad_magic, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'"},
        {make_psexe(0x1F800000, 0x1F800000, 4),
         "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {empty_text, "Invalid file size: 0 bytes"},
        {overflow, "Load region overflows RAM: 0x80010000-0x80800004 (beyond 0x80800000)"},
        {make_psexe(0x1FC00000, 0x80010000, 4),
         "Invalid entry point 0x1FC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {make_psexe(0x00010000, 0x80010000, 4),
         "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different segments; an image "
         "has one link segment"},
    };
    // Where a header breaks two rules, the order of the checks decides. With entry and load
    // address both at 0x1F800000, the load address is the one named.
    for (const auto &c : cases) EXPECT_EQ(parse_error(c.bytes), c.error);
}

TEST(PsExeParser, SuspiciousSizeIsCheckedBeforeTheRegion)
{
    PS1ExeHeader h;
    const auto bytes = make_psexe(0x80010000, 0x80010000, 4);
    std::copy(bytes.begin(), bytes.begin() + 2048, h.bytes.begin());
    // 0x800004 is 8388612, four bytes above 8 MiB. Loaded at 0x80010000 such a text would also run
    // past the RAM window, so the expected message fixes which check comes first.
    h.set_word(0x1C, 0x800004);
    std::string error;
    // The header is validated on its own, so no payload of the announced size has to be built.
    EXPECT_FALSE(PS1ExeParser::validate_header(h, error));
    EXPECT_EQ(error, "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)");
}

TEST(PsExeParser, RegionEndingExactlyAtTheRamWindowAndKseg1ImagesPass)
{
    std::string error;
    // 0x80010000 + 0x7F0000 is exactly 0x80800000. The end is exclusive, so this passes, while
    // four more bytes fail in the header checks above.
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_psexe(0x80010000, 0x80010000, 0x7F0000), error).has_value()) << error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_psexe(0xA0010000, 0xA0010000, 0x800), error).has_value()) << error;
}

TEST(PsExeParser, EntryPastTheImageParsesWithAWarning)
{
    std::string error;
    // The image covers 0x80010000 up to but not including 0x80010800, so the entry is the first
    // address after it.
    const auto exe = PS1ExeParser::parse_buffer(make_psexe(0x80010800, 0x80010000, 0x800), error);
    EXPECT_TRUE(exe.has_value());
    // The error string is filled although the parse succeeded. Callers must look at the returned
    // optional to tell success from failure, not at whether the string is empty.
    EXPECT_EQ(error, "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). This may "
                     "indicate overlay-based loading.");
}

TEST(PsExeParser, FileMustHoldExactlyTheAnnouncedText)
{
    auto bytes = make_psexe(0x80010000, 0x80010000, 0x1000);
    // The buffer still holds 2048 + 4096 = 6144 bytes while the header now announces 2048 of text,
    // or 4096 in total. Surplus bytes are refused, not ignored.
    put_word(bytes, 0x1C, 0x800);
    EXPECT_EQ(parse_error(bytes), "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 6144");
}

TEST(PsExeParser, BssMayCoverOnlyZeroBytesOfTheImage)
{
    auto bytes = make_psexe(0x80010000, 0x80010000, 0x100);
    // The words at 0x28 and 0x2C are the BSS start and size. The BSS runs from 0x80010080 to
    // 0x80010280 and so covers the last 0x80 bytes of the image, which is accepted while those
    // bytes are zero.
    put_word(bytes, 0x28, 0x80010080); // BSS starts inside the image
    put_word(bytes, 0x2C, 0x200);
    std::string error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error).has_value()) << error;

    // Adding 2048 skips the header. Payload offset 0xC0 loads at 0x800100C0, inside the BSS, so
    // clearing the BSS would wipe a byte that the image needs.
    bytes[2048 + 0xC0] = 1;
    EXPECT_EQ(parse_error(bytes), "BSS section [0x80010080, 0x80010280) overlaps non-zero code/data [0x80010000, "
                                  "0x80010100)");
    bytes[2048 + 0x40] = 1; // before the BSS: fine
    bytes[2048 + 0xC0] = 0;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error).has_value()) << error;

    // This BSS ends at 0x8000F200, well before the image, so nothing overlaps. It is still refused
    // because it starts below the code.
    put_word(bytes, 0x28, 0x8000F000);
    EXPECT_EQ(parse_error(bytes), "BSS section [0x8000F000, 0x8000F200) begins before code [0x80010000, 0x80010100)");
    put_word(bytes, 0x28, 0x80010100); // right after the image
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error).has_value()) << error;
}

TEST(PsExeGuard, DecodedOnlyWithMarkerAndAPlausibleCount)
{
    PS1ExeHeader h;
    const char marker[] = "KVRNGRD1";
    // The array has nine characters with its terminator, and only the first eight are copied. They
    // fill 0x7E0 to 0x7E7, right before the count at 0x7E8.
    std::copy(marker, marker + 8, h.bytes.begin() + 0x7E0);
    // The rows sit on the edges: a count of 8 is decoded with 12 bytes of text but not with 11,
    // and 4096 is decoded but 4097 is not with 8192 bytes. Counts of 6 and 0 give 0 despite ample
    // text, so 0 is the answer for no usable guard.
    const struct {
        uint32_t count, text_size, expected;
    } cases[] = {{8, 12, 8}, {8, 11, 0}, {4096, 8192, 4096}, {4097, 8192, 0}, {6, 100, 0}, {0, 100, 0}};
    for (const auto &c : cases) {
        h.set_word(0x7E8, c.count);
        EXPECT_EQ(decode_analysis_guard_bytes(h, c.text_size), c.expected) << c.count << "/" << c.text_size;
    }
    // One changed marker byte is enough: count 8 with 12 bytes of text was decoded in the first
    // row and now gives 0.
    h.bytes[0x7E7] = '2';
    h.set_word(0x7E8, 8);
    EXPECT_EQ(decode_analysis_guard_bytes(h, 12), 0u);
}

TEST(PsExeAnalysisBound, AcceptsRoundsOrTruncatesTheProfileTextSize)
{
    std::string error;
    auto parsed = PS1ExeParser::parse_buffer(make_psexe(0x80010000, 0x80010000, 0x1E800), error);
    ASSERT_TRUE(parsed.has_value());
    // The image has 0x1E800 bytes, which rounds up to 0x1F000 in 4 KiB pages. That value is
    // accepted and changes nothing, while 0x20000 is a page too far. A smaller size has to be
    // page-aligned, so 0x10000 cuts the image and 0x10800 does not. From 0x80010000, 0x7F1000
    // would reach 0x80801000, and this is reported ahead of the comparison with the EXE size.
    const struct {
        uint32_t size;
        bool ok;
        uint32_t text_after;
        const char *error;
    } cases[] = {
        {0x1E800, true, 0x1E800, ""},
        {0x1F000, true, 0x1E800, ""},
        {0x20000, false, 0x1E800,
         "game.text_size 0x20000 exceeds PS-X EXE size 0x1E800 and is not its canonical page-rounded reservation"},
        {0x10800, false, 0x1E800, "truncated game.text_size 0x10800 must be 4 KiB page-aligned"},
        {0, false, 0x1E800, "game.text_size must be nonzero"},
        {0x1002, false, 0x1E800, "game.text_size 0x1002 is not instruction-aligned"},
        {0x7F1000, false, 0x1E800, "game.text_size 0x7F1000 extends past PS1 RAM"},
        {0x10000, true, 0x10000, ""},
    };
    for (const auto &c : cases) {
        // The call shortens the executable in place, so each row starts from a fresh copy of the
        // full image.
        PS1Executable exe = *parsed;
        // Clearing the string keeps a message from the previous row out of the comparison with ""
        // in the accepted ones.
        error.clear();
        EXPECT_EQ(apply_static_analysis_bound(exe, c.size, error), c.ok) << std::hex << c.size;
        EXPECT_EQ(error, c.error);
        // The header size and the payload length must agree after the call. A refused size must
        // leave both at 0x1E800.
        EXPECT_EQ(exe.header.text_size(), c.text_after);
        EXPECT_EQ(exe.payload.size(), c.text_after);
    }
    // The entry lies 0x8000 bytes into the image. A bound of 0x8000 is page-aligned but ends
    // exactly at 0x80018000, so the entry is the first address cut off.
    auto late_entry = PS1ExeParser::parse_buffer(make_psexe(0x80018000, 0x80010000, 0x1E800), error);
    ASSERT_TRUE(late_entry.has_value());
    EXPECT_FALSE(apply_static_analysis_bound(*late_entry, 0x8000, error));
    EXPECT_EQ(error, "game.text_size 0x8000 excludes entry_pc 0x80018000");
}

} // namespace
