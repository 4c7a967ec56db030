// In-game text translation on a bare machine: tables written into the test's folder, guest text
// put straight into RAM, the function-entry hook called as the dispatcher calls it, VRAM uploads
// through GP0, and the JSON report. Expected bytes are the title's Shift-JIS codes as JIS X 0208
// gives them, written out here by hand.

#include "content/text_xlate.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/support/limited_child.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The hook counts its areas down from the stack pointer, so the addresses the tests expect follow
// from this value: 0x801FFF00 less 0x900 is 0x801FF600. A test that passes another sp can't use
// kScratch.
constexpr uint32_t kSp = 0x801FFF00;
constexpr uint32_t kScratch = 0x801FF600; // 0x900 below the 8-aligned stack pointer
constexpr uint32_t kText = 0x80100000;    // where the tests put the guest's strings

// Turns pairs of hex digits into bytes. An odd last digit is dropped by the loop's bound, and a
// pair with no leading hex digit makes std::stoul throw. Literals in the tests are often split, as
// in "8260" "00", to set a terminator apart; the compiler joins them before they get here.
Bytes hex(const std::string &s)
{
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Joins byte runs in order. The tests use it to put terminators, or the byte before a string,
// around a source, as in cat({{0}, kTesuto, {0}}).
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// "テスト" (katakana TE, SU, TO) and "カナ" (KA, NA): text the title would pass.
const Bytes kTesuto = hex("836583588367");
// Both are whole two-byte characters, high byte first: kTesuto is three pairs (6 bytes) and kKana
// two (4 bytes). In-place tests depend on these lengths, since the source's length sets the size
// of the field.
const Bytes kKana = hex("834a8369");

// Helpers for the tests that need no GPU. A test usually writes tables, calls load, pokes guest
// text, calls the hook and then peeks at RAM or reads a report. Tables have to be written before
// load, or be picked up later through the "reload" report.
class Xlate : public vtest::MachineTest {
protected:
    uint8_t *ram() { return memory_get_ram_ptr(); }
    // The mask folds cached and uncached addresses onto the same 2 MiB of RAM: 0x80100010 and
    // 0xA0100010 both give offset 0x100010. Only the start is masked, so a run of bytes must not
    // cross the end of RAM.
    void poke(uint32_t a, const Bytes &b) { std::memcpy(ram() + (a & 0x1FFFFF), b.data(), b.size()); }
    Bytes peek(uint32_t a, size_t n) { return Bytes(ram() + (a & 0x1FFFFF), ram() + (a & 0x1FFFFF) + n); }

    // Writes one table below the relative folder "root", which load passes to text_xlate_init.
    // Writing the same name again replaces the file.
    static void table(const std::string &name, const std::string &text)
    {
        fs::create_directories("root/translations");
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a load reads it.
        std::ofstream("root/translations/" + name, std::ios::binary) << text;
    }
    // Builds one [[entry]] element. The keys are pasted in as raw TOML, so a test can give any
    // language, a term or a value of the wrong type, and has to escape quotes and backslashes
    // itself. With one line of keys the element takes three lines, which matters where a test
    // expects a line number.
    static std::string entry(const Bytes &src, const std::string &keys)
    {
        std::string h;
        char b[3];
        // Two digits and the NUL fill b exactly. The comma keeps both the formatting and the
        // append inside the loop body.
        for (uint8_t c : src) std::snprintf(b, sizeof b, "%02x", c), h += b;
        return "[[entry]]\nsrc_hex = \"" + h + "\"\n" + keys + "\n";
    }
    // Loads the tables; answers what was printed on stderr.
    static std::string load(const char *language = "en")
    {
        ::testing::internal::CaptureStderr();
        // Loading prints its summary and its warnings to stderr, so the capture has to surround
        // this call.
        text_xlate_init("root", language);
        return ::testing::internal::GetCapturedStderr();
    }

    // One function entry with the argument registers a0.. given; answers the registers after it.
    std::vector<uint32_t> call(std::initializer_list<uint32_t> args, uint32_t sp = kSp, uint32_t target = 0x80011000)
    {
        // Zeroed registers mean that arguments a test does not pass read as 0, and come back as 0
        // in the result.
        CPUState c{};
        // Arguments start at register 4 (a0), the first argument register of the MIPS calling
        // convention. Only a0 to a3 are returned, so a fifth value would not be seen by the test.
        int r = 4;
        for (uint32_t a : args) c.gpr[r++] = a;
        c.gpr[29] = sp;
        // A fixed return address, which the capture tests find again as "ra":"80012344" in the
        // report; the target shows up there as "pc".
        c.gpr[31] = 0x80012344;
        text_xlate_on_dispatch(&c, target);
        return {c.gpr[4], c.gpr[5], c.gpr[6], c.gpr[7]};
    }
    // Enough idle entries that the fixed-address passes run once more.
    void run_passes()
    {
        // One entry right after a load is enough for a first pass, as several tests show with a
        // single call({}). Later passes come only after many entries, so a test that changes RAM
        // after the first pass needs this loop.
        for (int i = 0; i < 512; ++i) call({});
    }
    // Fetches one report as a string. The returned count leaves out the closing NUL. A report
    // longer than the buffer is cut short, so a test that expects a long list has to pass a larger
    // size.
    static std::string report(const char *sub, size_t size = 1 << 20)
    {
        std::vector<char> buf(size);
        const int32_t n = text_xlate_debug_json(sub, buf.data(), int32_t(buf.size()));
        return std::string(buf.data(), size_t(n));
    }
};

// Adds a GPU to the fixture, for tests whose patches are compared with and written to VRAM.
class XlateVram : public Xlate {
protected:
    void SetUp() override
    {
        // The machine is set up by the base class before the GPU is initialised on top of it.
        Xlate::SetUp();
        gpu_init();
    }
    // Sends a CPU-to-VRAM copy as the guest would: the command word, the position, the size, then
    // the pixels. px should hold w * h values, because the GPU takes that many before it treats a
    // word as a new command.
    static void upload(int x, int y, int w, int h, const std::vector<uint16_t> &px)
    {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
        gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
        // Two pixels travel in each word, the left one in the low half. An odd count leaves the
        // last high half as 0: {2} is sent as 0x00000002.
        for (size_t i = 0; i < px.size(); i += 2)
            gpu_write_gp0(px[i] | (i + 1 < px.size() ? uint32_t(px[i + 1]) << 16 : 0u));
    }
};

// ---- Tables ----

TEST_F(Xlate, EnvironmentLanguageWinsAndEachEntryTakesItsOwnTextOrNone)
{
    // setenv changes the environment of the whole process, so tests that set a PSX_ variable run
    // in a process of their own and leave the other tests' settings alone.
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_LANG", "fr", 1);
    const Bytes a = cat({kTesuto, {0}}), b = cat({kKana, {0}}), c = hex("8341834383450000");
    // Three cases of choosing a text under fr: the first entry has its own fr text, the second has
    // none and falls back to en, and the third has an empty fr text, which drops the entry
    // although en is filled in. That is why three elements give 2 loaded entries.
    table("t.toml", entry(kTesuto, "fr = \"Oui\"\nen = \"Yes\"") + entry(kKana, "en = \"No\"") +
                        entry(hex("834183438345"), "fr = \"\"\nen = \"Skip\""));
    const std::string log = load("en");
    EXPECT_NE(log.find("[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in "
                       "root/translations (lang=fr apply=on)\n"),
              std::string::npos)
        << log;
    text_xlate_set_language("de");
    EXPECT_STREQ(text_xlate_language(), "fr") << "PSX_LANG keeps winning";

    poke(kText, a);
    poke(kText + 0x100, b);
    poke(kText + 0x200, c);
    const auto regs = call({kText, kText + 0x100, kText + 0x200});
    EXPECT_EQ(regs[0], kScratch);
    // 'O' is the 15th capital, so 0x8260 + 14 = 0x826E; 'u' is 0x8281 + 20 = 0x8295 and 'i' is
    // 0x8281 + 8 = 0x8289. High byte first and one NUL give the seven bytes.
    EXPECT_EQ(peek(kScratch, 7), hex("826e82958289" "00")) << "Oui, from fr";
    // Areas lie 0x208 (520) bytes apart, room for 512 bytes of text and its terminator, rounded up
    // to a multiple of 8. The next translated argument gets the next lower area.
    EXPECT_EQ(regs[1], kScratch - 0x208);
    EXPECT_EQ(peek(kScratch - 0x208, 5), hex("826d828f" "00")) << "No, from en";
    EXPECT_EQ(regs[2], kText + 0x200) << "an empty fr text skips the entry";
}

TEST_F(Xlate, WithoutARootNothingLoadsAndNothingIsPrinted)
{
    table("t.toml", entry(kTesuto, "en = \"Yes\""));
    ::testing::internal::CaptureStderr();
    text_xlate_init(nullptr, "en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    poke(kText, cat({kTesuto, {0}}));
    // The source has an entry in a table on disk, so an unchanged register shows that the table
    // was not read when the root is null.
    EXPECT_EQ(call({kText})[0], kText);
    EXPECT_NE(report("stats").find("\"apply\":false"), std::string::npos);
}

// Languages that keep the title's text: entries still load (with their English text, so captured
// strings learn they have one) but nothing is written; labels and patches are not read at all.
TEST_F(Xlate, JpLoadsEntriesButWritesNothing)
{
    // One element of each kind, all with English text. Only the entry is counted in the load line;
    // the label and the patch stay at 0.
    table("t.toml", entry(kTesuto, "en = \"Yes\"") +
                        "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"8260\"\nen = \"A\"\n"
                        "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"ff7f\"\n");
    const std::string log = load("jp");
    EXPECT_NE(log.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(lang=jp apply=off)"), std::string::npos) << log;
    poke(kText, cat({kTesuto, {0}}));
    EXPECT_EQ(call({kText})[0], kText);
}

TEST_F(Xlate, AFileThatFailsToParseIsNamedWithItsLineAndTheOthersLoad)
{
    // The value is missing on the fourth line of this file, counting the comment line, which is
    // the line the message has to name.
    table("a.toml", "# fine so far\n[[entry]]\nsrc_hex = \"836583588367\"\nen = \n");
    table("b.toml", entry(kTesuto, "en = \"Yes\""));
    // 5000 nested arrays on one line. The parser has to refuse this depth with a message rather
    // than run out of stack, and the tables after it still have to load.
    table("c.toml", "x = " + std::string(5000, '[') + std::string(5000, ']') + "\n");
    // The name does not end in .toml, so the file is neither parsed nor counted nor reported.
    table("d.txt", "not a table");
    table("e.toml", "[[entry]]\nsrc_hex = '8260\xE3\x81'\nen = \"A\"\n");
    const std::string log = load();
    EXPECT_NE(log.find("[xlate] root/translations/a.toml:4: "), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] root/translations/c.toml:1: "), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] root/translations/e.toml:2: not UTF-8 text"), std::string::npos) << log;
    EXPECT_NE(log.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << log;
    poke(kText, cat({kTesuto, {0}}));
    EXPECT_EQ(call({kText})[0], kScratch);
}

// A later file's entry for the same source wins (files are read in name order); elements that are
// not tables and keys of the wrong type are passed over without losing the rest.
TEST_F(Xlate, LaterFilesWinAndOddElementsArePassedOver)
{
    table("1.toml", entry(kTesuto, "en = \"One\""));
    table("2.toml", "entry = [1, 2]\n" "glyph_label = \"x\"\n");
    // The kKana element has a number as its text and is skipped. The 2 entries in the load line
    // are therefore the two for kTesuto: the count covers loaded elements, even where a later one
    // replaces an earlier one of the same source.
    table("3.toml", entry(kTesuto, "en = \"Two\"") + entry(kKana, "en = 5"));
    const std::string log = load();
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 3 file(s)"),
              std::string::npos)
        << log;
    poke(kText, cat({kTesuto, {0}}));
    call({kText});
    // "Two" from 3.toml: 'T' is 0x8260 + 19 = 0x8273, 'w' is 0x8281 + 22 = 0x8297 and 'o' is
    // 0x8281 + 14 = 0x828F.
    EXPECT_EQ(peek(kScratch, 7), hex("82738297828f" "00"));
}

TEST_F(XlateVram, VramPatchAndLabelElementsKeepTheirBounds)
{
    std::string row24, row25;
    for (int i = 0; i < 24; ++i) row24 += "0100";
    row25 = row24 + "0100";
    // VRAM is 1024 pixels wide: 1000 + 25 runs past the edge and is dropped, while 1000 + 24 just
    // fits. The next patch has one replacement word for two pixels and is dropped. One with a bad
    // fr_hex is dropped too, without falling back to its good en_hex. The last patch needs only
    // the chosen language's words.
    table("t.toml",
          "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" + row25 + "\"\nen_hex = \"" + row25 + "\"\n"
          "[[vram_patch]]\nx = 1000\ny = 1\nw = 24\nh = 1\nsrc_hex = \"" + row24 + "\"\nen_hex = \"" + row24 + "\"\n"
          "[[vram_patch]]\nx = 0\ny = 2\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"0000\"\n"
          "[[vram_patch]]\nx = 0\ny = 3\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\nfr_hex = \"zz\"\n"
          "[[vram_patch]]\nx = 0\ny = 4\nw = 1\nh = 1\nsrc_hex = \"0100\"\nfr_hex = \"2222\"\n"
          "[[glyph_label]]\naddr = 0x80100010\nsrc_hex = \"82608261\"\nfr = \"AB\"\n"
          "[[glyph_label]]\naddr = 0x80100020\nsrc_hex = \"82608261\"\nwidth = 3\nfr = \"AB\"\n"
          "[[glyph_label]]\nsrc_hex = \"8260\"\nfr = \"A\"\n");
    load("fr");
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":1000,\"y\":1,\"w\":24,\"h\":1,\"applied\":0},"
                                "{\"x\":0,\"y\":4,\"w\":1,\"h\":1,\"applied\":0}]}");
    // Of the three labels one stays: the second has a width of 3 for a source of 4 bytes, and the
    // third has no address. Without a width key the field is as wide as the source, here 4. The
    // key "en" holds the text in use, which here comes from fr.
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80100010\",\"width\":4,\"patched\":false,\"en\":\"AB\"}]");
}

// ---- String arguments ----

TEST_F(Xlate, ConvertsEveryAsciiCharacterToTheTitlesFullWidthCode)
{
    std::string ascii;
    // 0x20 to 0x7E are the 95 printable characters. They become 190 bytes, well under the 512 a
    // translation may take.
    for (char c = 0x20; c < 0x7F; ++c) ascii += c;
    std::string escaped;
    // The quote and the backslash would end or change a basic TOML string, so both are written
    // with a backslash before them.
    for (char c : ascii) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    table("t.toml", entry(kTesuto, "en = \"" + escaped + "\""));
    load();
    poke(kText, cat({kTesuto, {0}}));
    ASSERT_EQ(call({kText})[0], kScratch);
    // Sixteen codes to a row, in ASCII order from 0x20. Characters for which the converter has no
    // code come out as the full-width space 8140: #, the backslash, ^, the backquote, {, |, } and
    // ~.
    const Bytes want = hex("814081498168814081908193819581668169816a8196817b8143817c8144815e"
                           "824f825082518252825382548255825682578258814681478183818181848148"
                           "81978260826182628263826482658266826782688269826a826b826c826d826e"
                           "826f8270827182728273827482758276827782788279816d8140816e81408151"
                           "8140828182828283828482858286828782888289828a828b828c828d828e828f"
                           "8290829182928293829482958296829782988299829a8140814081408140" "00");
    EXPECT_EQ(peek(kScratch, want.size()), want);
}

// Full-width forms fold to ASCII, the ideographic space to a space; anything else outside ASCII
// is a space, and every byte of a four-byte sequence is one.
TEST_F(Xlate, FoldsUtf8BeforeConverting)
{
    // The literal is split before B because a hex escape in C++ takes every hex digit that
    // follows, so \x80B would be read as one escape.
    table("t.toml", entry(kTesuto, "en = \"\xEF\xBC\xA1\xE3\x80\x80\xC3\xA9\xF0\x9F\x98\x80" "B\""));
    load();
    poke(kText, cat({kTesuto, {0}}));
    call({kText});
    EXPECT_EQ(peek(kScratch, 17), hex("8260" "8140" "8140" "8140814081408140" "8261" "00"));
}

TEST_F(Xlate, ControlCharactersFollowTheSourcesTerminator)
{
    // The doubled backslashes leave \n, \r and \f for the TOML parser to turn into control
    // characters. Both sources are later placed in RAM with different terminators, so the same
    // table text can give different bytes.
    table("t.toml", entry(kKana, "en = \"A\\nB\\rC\\fD\"") + entry(kTesuto, "en = \"A\\nB\"\nterm = \"none\""));
    load();
    poke(kText, cat({kKana, {0xFF, 0xFF}}));
    poke(kText + 0x100, cat({kKana, {0}}));
    poke(kText + 0x200, cat({kTesuto, {0xFF, 0xFF}}));
    const auto regs = call({kText, kText + 0x100, kText + 0x200});
    // The areas go down by 0x208 for each argument translated. The last value is a3, which was not
    // passed.
    ASSERT_EQ(regs, (std::vector<uint32_t>{kScratch, kScratch - 0x208, kScratch - 0x410, 0}));
    // With FF FF after the source, a line break becomes FE FF, a carriage return 10 FC and a form
    // feed 30 FC, and the translation also ends with FF FF.
    EXPECT_EQ(peek(regs[0], 16), hex("8260feff8261" "10fc" "8262" "30fc" "8263" "ffff"));
    // The same entry with a NUL after the source: the line break is left out, so A and B are
    // adjacent, while 10 FC and 30 FC stay and a single NUL ends the text.
    EXPECT_EQ(peek(regs[1], 13), hex("82608261" "10fc" "8262" "30fc" "8263" "00"));
    EXPECT_EQ(peek(regs[2], 5), hex("82608261" "00")) << "term none: the break is dropped, one NUL ends it";
}

TEST_F(Xlate, LittleEndianSwitchPutsTheLowByteFirst)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_LE", "1", 1);
    table("t.toml", entry(kTesuto, "en = \"A\""));
    load();
    poke(kText, cat({kTesuto, {0}}));
    call({kText});
    // 'A' is 0x8260, so the low byte 60 comes first. The terminator is still one NUL byte.
    EXPECT_EQ(peek(kScratch, 3), hex("6082" "00"));
}

// What makes an argument a string: its first byte, the score of its bytes, a terminator within 512
// bytes; and what keeps a translation from being placed.
TEST_F(Xlate, OnlyStringsThatPassTheTestAreReplaced)
{
    Bytes long511(510, 'a');
    long511.push_back(0x82), long511.push_back(0x60); // a pair at 510, NUL at 512: too long
    Bytes ok511(509, 'a');
    ok511.push_back(0x82), ok511.push_back(0x60); // a pair at 509, NUL at 511
    Bytes pair511(511, 'a');
    pair511.push_back(0x82), pair511.push_back(0x60);
    // Each string used below has an entry here, including those that must be refused. A register
    // that keeps its value therefore means that the string failed the test, not that no
    // translation was found.
    table("t.toml", entry({'a', 'b'}, "en = \"X\"") + entry({'a', 'b', 'c'}, "en = \"Y\"") +
                        entry(ok511, "en = \"Z\"") + entry(long511, "en = \"W\"") + entry(pair511, "en = \"V\"") +
                        entry({'\t', 'a', 'b', 'c'}, "en = \"U\""));
    load();
    poke(kText, {'a', 'b', 0});
    poke(kText + 0x10, {'a', 'b', 'c', 0});
    poke(kText + 0x1000, cat({ok511, {0}}));
    poke(kText + 0x2000, cat({long511, {0}}));
    poke(kText + 0x3000, cat({pair511, {0}}));
    poke(kText + 0x20, {'\t', 'a', 'b', 'c', 0});
    EXPECT_EQ(call({kText})[0], kText) << "two letters score 2";
    EXPECT_EQ(call({kText + 0x10})[0], kScratch) << "three letters score 3";
    EXPECT_EQ(call({kText + 0x1000})[0], kScratch) << "511 bytes";
    EXPECT_EQ(call({kText + 0x2000})[0], kText + 0x2000) << "no terminator by offset 511";
    // The lead byte 82 lies at offset 511 and its second byte at 512, past the last offset that is
    // looked at, so the pair cannot be completed.
    EXPECT_EQ(call({kText + 0x3000})[0], kText + 0x3000) << "a pair at the last offset";
    EXPECT_EQ(call({kText + 0x20})[0], kText + 0x20) << "the first byte must be text";
    // 0xA0100010 is the uncached view of the "abc" poked at 0x80100010. The refused first argument
    // uses up no area, so the second one gets the first.
    EXPECT_EQ(call({0x1F801000, 0xA0100010})[1], kScratch) << "I/O is no string; KSEG1 RAM is";
    // The same string was replaced with the normal stack pointer, so only sp differs in this call
    // and the next. Here it is 0x80000F00, below the lowest stack the hook accepts.
    EXPECT_EQ(call({kText + 0x10}, 0x80001000 - 256)[0], kText + 0x10) << "stack below 0x80001000";
    // 0x80801000 less 0x900 would put the first area at 0x80800700.
    EXPECT_EQ(call({kText + 0x10}, 0x80801000)[0], kText + 0x10) << "scratch area outside RAM";
}

TEST_F(Xlate, ATranslationLongerThan512BytesIsNotPlaced)
{
    // Each letter becomes two bytes: 257 letters make 514, which is too long, and 256 make exactly
    // 512, the longest text that is placed.
    table("t.toml", entry(kTesuto, "en = \"" + std::string(257, 'A') + "\"") +
                        entry(kKana, "en = \"" + std::string(256, 'A') + "\""));
    load();
    poke(kText, cat({kTesuto, {0}}));
    poke(kText + 0x10, cat({kKana, {0}}));
    EXPECT_EQ(call({kText})[0], kText);
    EXPECT_EQ(call({kText + 0x10})[0], kScratch);
    // The last pair fills offsets 510 and 511 and the NUL goes to 512, so a full text takes 513
    // bytes of its 0x208.
    EXPECT_EQ(peek(kScratch + 510, 3), hex("8260" "00")) << "512 bytes fit";
}

// Titles use 0x0A and 0x10 inside their text; other control bytes in a NUL-terminated run mark
// data that merely looks like text.
TEST_F(Xlate, StrayControlBytesKeepANulTerminatedSourceAsItIs)
{
    const Bytes with01 = cat({kKana, {0x01}}), with0a = cat({kKana, {0x0A}}), with10 = cat({kKana, {0x10}});
    table("t.toml", entry(with01, "en = \"A\"") + entry(with0a, "en = \"B\"") + entry(with10, "en = \"C\"") +
                        entry(cat({kTesuto, {0x01}}), "en = \"D\""));
    load();
    poke(kText, cat({with01, {0}}));
    poke(kText + 0x10, cat({with0a, {0}}));
    poke(kText + 0x20, cat({with10, {0}}));
    // The same stray 01, but ended by FF FF. The check on control bytes applies to NUL-terminated
    // sources, so this one is replaced.
    poke(kText + 0x30, cat({kTesuto, {0x01, 0xFF, 0xFF}}));
    // Only the first string is kept as it is. The other three take consecutive areas from kScratch
    // down, as the refused argument reserves none.
    EXPECT_EQ(call({kText, kText + 0x10, kText + 0x20, kText + 0x30}),
              (std::vector<uint32_t>{kText, kScratch, kScratch - 0x208, kScratch - 0x410}));
}

TEST_F(Xlate, AllowNulSwitchTakesControlBytesToo)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    // The same source and terminator as the refused one in the test before; only the switch
    // differs, so the replacement comes from the switch.
    const Bytes with01 = cat({kKana, {0x01}});
    table("t.toml", entry(with01, "en = \"A\""));
    load();
    poke(kText, cat({with01, {0}}));
    EXPECT_EQ(call({kText})[0], kScratch);
}

// Two translated arguments of one call each keep their own text.
TEST_F(Xlate, EachTranslatedArgumentGetsItsOwnScratchArea)
{
    table("t.toml", entry(kTesuto, "en = \"" + std::string(250, 'A') + "\"") + entry(kKana, "en = \"Bb\""));
    load();
    poke(kText, cat({kTesuto, {0}}));
    poke(kText + 0x10, cat({kKana, {0}}));
    // The short text is translated first and gets the upper area. The long one lies below it and
    // reaches up towards it: 500 bytes and a NUL from kScratch - 0x208 end 19 bytes short of
    // kScratch. The middle value points to no text and passes through unchanged.
    const auto regs = call({kText + 0x10, 0x12345678, kText});
    EXPECT_EQ(regs[0], kScratch);
    EXPECT_EQ(peek(kScratch, 5), hex("8261" "8282" "00"));
    EXPECT_EQ(regs[1], 0x12345678u);
    EXPECT_EQ(regs[2], kScratch - 0x208);
    Bytes as(500, 0);
    for (size_t i = 0; i < 500; i += 2) as[i] = 0x82, as[i + 1] = 0x60;
    as.push_back(0);
    EXPECT_EQ(peek(kScratch - 0x208, 501), as) << "the first argument's text did not overwrite it";
    // Hits count replaced arguments, not calls: one call gave two.
    EXPECT_EQ(report("stats").find("\"hits\":2,") != std::string::npos, true) << report("stats");
}

// A pointer into text the hook wrote is never taken again, not even when it happens to match.
TEST_F(Xlate, ScratchTextIsNotTakenAgain)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    // "AB" converts to 82 60 82 61, exactly the source of the second entry. If the hook took its
    // own output again, the second call would replace it with "C".
    table("t.toml", entry(kKana, "en = \"AB\"") + entry(hex("82608261"), "en = \"C\""));
    load();
    poke(kText, cat({kKana, {0}}));
    ASSERT_EQ(call({kText})[0], kScratch);
    EXPECT_EQ(call({kScratch})[0], kScratch);
    // Capture is on so that the count covers the other half of the rule: only the guest's own
    // string was recorded, not the text in the scratch area.
    EXPECT_NE(report("stats").find("\"distinct_captured\":1,"), std::string::npos) << report("stats");
}

// ---- Capture ----

TEST_F(Xlate, CapturesTextThatLooksJapaneseAndCountsItAgain)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load();
    poke(kText, cat({{0}, kTesuto, {0}}));                    // after a NUL: taken
    poke(kText + 0x10, cat({{0xFF, 0xFF}, kKana, {0xFF, 0xFF}})); // after FF FF: taken
    poke(kText + 0x20, cat({{'x'}, kKana, kKana, {0}}));      // after another byte: not
    poke(kText + 0x30, cat({{0}, hex("834a8140814081408140"), {0}})); // one kana pair: not
    poke(kText + 0x50, cat({{0}, hex("82608261"), {'a', 'b', 'c', 'd', 'e', 0}})); // common pairs under half: not
    // Four of these nine bytes belong to common pairs, which is less than half, so the run is
    // taken for data rather than text.
    call({kText + 1, kText + 0x12, kText + 0x21, kText + 0x31});
    call({kText + 0x51});
    // The first string again, from another function entry. It raises the count of the known record
    // instead of adding a second one.
    call({kText + 1}, kSp, 0x80022000);
    const std::string all = report(nullptr);
    EXPECT_NE(all.find("\"distinct_captured\":2,"), std::string::npos) << all;
    const std::string list = report("all");
    // Address, entry and return address describe the latest sighting: pc is 80022000 from the
    // third call, not 80011000 from the first. The address is that of the text itself, one past
    // the NUL in front of it.
    EXPECT_NE(list.find("\"addr\":\"80100001\",\"pc\":\"80022000\",\"ra\":\"80012344\",\"len\":6,\"count\":2,"
                        "\"term\":\"nul\",\"xl\":false,\"hex\":\"836583588367\"}"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"addr\":\"80100012\",\"pc\":\"80011000\",\"ra\":\"80012344\",\"len\":4,\"count\":1,"
                        "\"term\":\"ffff\",\"xl\":false,\"hex\":\"834a8369\"}"),
              std::string::npos)
        << list;
}

TEST_F(Xlate, ReloadTellsCapturedStringsTheyNowHaveATranslation)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load();
    // The string is captured while no table exists, so it has to be marked as translated later, by
    // the reload. The NUL in front makes it count as the start of a text.
    poke(kText, cat({{0}, kTesuto, {0}}));
    call({kText + 1});
    ASSERT_NE(report("todo").find("\"hex\":\"836583588367\""), std::string::npos);
    table("t.toml", entry(kTesuto, "en = \"Yes\"") + entry(kKana, "en = \"No\""));
    // Asking for this report reads the tables from disk again. The 2 counts table entries,
    // including the one for kKana, which the guest never passed.
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":2}");
    EXPECT_EQ(report("todo"), "[]");
    EXPECT_NE(report("all").find("\"xl\":true"), std::string::npos);
    // The hash the report prints is FNV-1a over the bytes from 0x14650FB0739D0383.
    uint64_t h = 0x14650FB0739D0383ull;
    // FNV-1a xors the byte in first and multiplies afterwards; the unsigned product wraps at 64
    // bits, as the hash needs. The report prints it as 16 digits with leading zeros.
    for (uint8_t b : kTesuto) h = (h ^ b) * 0x100000001B3ull;
    char want[40];
    std::snprintf(want, sizeof want, "\"hash\":\"%016llx\"", (unsigned long long)h);
    EXPECT_NE(report("all").find(want), std::string::npos) << report("all");
}

TEST_F(Xlate, ALongCapturedStringKeepsItsFirst96Bytes)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load();
    Bytes text;
    // 60 pairs from 83 40 to 83 7B make 120 bytes, more than the 96 a record keeps.
    for (int i = 0; i < 60; ++i) text.push_back(0x83), text.push_back(uint8_t(0x40 + i));
    poke(kText, cat({{0}, text, {0}}));
    call({kText + 1});
    const std::string list = report("all");
    // "len" gives the full length of the guest's string, although fewer bytes are stored.
    EXPECT_NE(list.find("\"len\":120,"), std::string::npos) << list;
    const size_t at = list.find("\"hex\":\"") + 7;
    // 96 bytes print as 192 hex digits. The 7 added above skips the key, the colon and the opening
    // quote.
    EXPECT_EQ(list.find('"', at) - at, 192u);
}

TEST_F(Xlate, TheCaptureStoreStopsAt60000Strings)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load();
    // Writes n as three digits in base 80, lowest first, each as a pair with lead byte 83. 81
    // gives 83 81, 83 81, 83 80. That makes 512000 different strings, so none repeats in the loop
    // below. The leading 0 lets each one pass as the start of a text.
    const auto kana3 = [](uint32_t n) {
        Bytes b = {0};
        for (int k = 0; k < 3; ++k, n /= 80) b.push_back(0x83), b.push_back(uint8_t(0x80 + n % 80));
        b.push_back(0);
        return b;
    };
    // The bound is inclusive: 60001 different strings are offered, one more than the store holds.
    for (uint32_t n = 0; n <= 60000; ++n) {
        poke(kText, kana3(n));
        call({kText + 1});
    }
    EXPECT_NE(report("stats").find("\"distinct_captured\":60000,"), std::string::npos);
    poke(kText, kana3(0));
    call({kText + 1});
    // The full list needs far more than report's default 1 MiB; a cut list could miss the record.
    // Each string was passed once in the loop, so a count of 2 can only come from the call just
    // made.
    EXPECT_NE(report("all", 64 << 20).find("\"count\":2,"), std::string::npos) << "a known one still counts";
}

// ---- Fixed-address text ----

TEST_F(Xlate, GlyphLabelsFillTheirFieldOnceTheExpectedBytesAreThere)
{
    // Three ways a text can fit its field: "ABCD" needs 8 bytes and is cut to the 6 there are, "A"
    // is padded with full-width spaces, and the quoted A needs 6 bytes in an odd field of 7. The
    // ee bytes poked below show how far each write goes.
    table("t.toml", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"82608261\"\nwidth = 6\nen = \"ABCD\"\n"
                    "[[glyph_label]]\naddr = 0x80100010\nsrc_hex = \"82608261\"\nwidth = 6\nen = \"A\"\n"
                    "[[glyph_label]]\naddr = 0x80100020\nsrc_hex = \"82608261\"\nwidth = 7\nen = \"\\\"A\\\"\"\n");
    load();
    poke(0x80100000, hex("82608261eeee"));
    poke(0x80100010, hex("82618261eeee")); // not yet what the table expects
    poke(0x80100020, hex("82608261eeeeee"));
    call({});
    // Labels are written low byte first, so 'A' (8260) is stored as 60 82. Three characters fill
    // the field, and D is left out.
    EXPECT_EQ(peek(0x80100000, 6), hex("608261826282"));
    EXPECT_EQ(peek(0x80100010, 6), hex("82618261eeee"));
    // Only whole characters are written, so the odd seventh byte keeps its ee.
    EXPECT_EQ(peek(0x80100020, 7), hex("688160826881ee")) << "six of seven bytes";
    EXPECT_NE(report("stats").find("\"glyph_labels\":3,\"glyph_patched\":2,\"glyph_pending\":1,"), std::string::npos);
    // The label stays pending until its source appears, and a later pass then writes it. This
    // covers text that the guest loads some time after the tables.
    poke(0x80100010, hex("82608261"));
    run_passes();
    // One character and two full-width spaces (81 40, low byte first) fill all six bytes, the two
    // beyond the source included.
    EXPECT_EQ(peek(0x80100010, 6), hex("608240814081"));
    EXPECT_NE(report("glyph").find("{\"addr\":\"80100020\",\"width\":7,\"patched\":true,\"en\":\"\\\"A\\\"\"}"),
              std::string::npos)
        << report("glyph");
}

TEST_F(Xlate, InPlaceMessagesAreWrittenLowByteFirstAndTerminated)
{
    // Each row gives the keys, the source, RAM before and RAM after. The text is cut or padded
    // with full-width spaces to the whole pairs of the source, then the terminator follows.
    // Control codes such as FE FF keep their order while characters are swapped. With an odd
    // source of 5 bytes the text takes 4 and FF FF goes to offsets 4 and 5. The term is matched in
    // any case, and an empty one means a NUL.
    struct Case {
        const char *keys;
        const char *src, *ram, *after;
    } cases[] = {
        {"en = \"Hi\"", "836583588367", "836583588367ee", "67828982408100"},
        {"en = \"Hi\"\nterm = \"none\"", "83658358", "83658358eeee", "67828982eeee"},
        {"en = \"A\"", "83658358", "83658358eeee", "6082408100ee"},
        {"en = \"Hello\"", "83658358", "83658358eeee", "6782858200ee"},
        {"en = \"A\\nB\\rC\\fD\"\nterm = \"ffff\"", "8365835883658358836583588365", "8365835883658358836583588365eeee",
         "6082feff618210fc628230fc6382ffff"},
        {"en = \"A\"\nterm = \"FFFF\"", "8365835883", "8365835883eeee", "60824081ffffee"},
        {"en = \"A\"\nterm = \"NUL\"", "836583", "836583eeee", "608200ee"},
        {"en = \"A\"\nterm = \"\"", "836583", "836583eeee", "608200ee"},
    };
    std::string t;
    uint32_t at = 0x80100000;
    for (const Case &c : cases) {
        // The address is written in decimal, which TOML reads as the same integer. Messages lie
        // 0x40 apart, and the longest row is 16 bytes, so no write reaches the next case.
        t += "[[entry]]\nsrc_hex = \"" + std::string(c.src) + "\"\nram_addr = " + std::to_string(at) + "\n" + c.keys + "\n";
        poke(at, hex(c.ram));
        at += 0x40;
    }
    table("t.toml", t);
    load();
    call({});
    at = 0x80100000;
    for (const Case &c : cases) {
        const Bytes want = hex(c.after);
        EXPECT_EQ(peek(at, want.size()), want) << c.keys;
        at += 0x40;
    }
}

// Writes over the title's code image are blessed so its translated code stays in use, and only
// the bytes actually written: a changed byte just past a message keeps its divergence.
TEST_F(Xlate, OnlyTheBytesWrittenAreBlessed)
{
    // The writes made later show up in this array, so the module works on it through the
    // registered pointer. It is static so that it outlives the test body.
    static uint8_t reference[0x100];
    const Bytes src = hex("83658358");
    std::memcpy(reference, src.data(), 4);
    // The reference differs from RAM behind the message (11 22 against 33 44), which stands for
    // code the guest has changed itself.
    reference[4] = 0x11;
    reference[5] = 0x22;
    poke(0x80100000, cat({src, {0x33, 0x44}})); // the guest changed the bytes after the text
    dirty_ram_register_text_image(0x100000, reference, sizeof reference);
    // With term none the write is exactly the 4 source bytes, so the byte right behind it tells
    // whether more than the written range was blessed.
    table("t.toml", "[[entry]]\nsrc_hex = \"83658358\"\nram_addr = 0x80100000\nterm = \"none\"\nen = \"Hi\"\n"
                    "[[msg_sep]]\naddr = 0x80100040\n[[msg_sep]]\naddr = 0x80100050\n");
    poke(0x80100040, hex("4081"));
    poke(0x80100050, hex("8140"));
    load();
    call({});
    // The first four bytes now match the text written to RAM. 11 22 are unchanged, so the guest's
    // own change still shows as a difference.
    EXPECT_EQ(Bytes(reference, reference + 6), hex("67828982" "1122"));
    // A separator is a full-width space stored low byte first, 40 81. It is replaced by FF FF, and
    // the reference gets the same two bytes.
    EXPECT_EQ(peek(0x80100040, 2), hex("ffff"));
    EXPECT_EQ(Bytes(reference + 0x40, reference + 0x42), hex("ffff"));
    EXPECT_EQ(peek(0x80100050, 2), hex("8140")) << "high byte first is no full-width space here";
}

// ---- VRAM glyph patches ----


TEST_F(XlateVram, AGlyphPatchLandsAtItsPlaceWhenAnUploadBringsItsPixels)
{
    // 2 x 2 at (101, 51): words 0x1234, 0x5678 / 0x9abc, 0x0def; replaced by 0x7fff, 0x0000 / ...
    table("t.toml", "[[vram_patch]]\nx = 101\ny = 51\nw = 2\nh = 2\nsrc_hex = \"34127856bc9aef0d\"\n"
                    "en_hex = \"ff7f00001f00e003\"\n");
    // The hex in the table is a list of 16-bit pixels, low byte first: 3412 is 0x1234 and ff7f is
    // 0x7FFF.
    load();
    std::vector<uint16_t> px(16, 0x4210);
    // The index is (y - 50) * 4 + (x - 100) for an upload at (100, 50) that is 4 wide: (101, 51)
    // is 5, and (102, 52) is 2 * 4 + 2 = 10.
    px[5] = 0x1234, px[6] = 0x5678, px[9] = 0x9ABC, px[10] = 0x0DEF;
    upload(100, 50, 2, 4, std::vector<uint16_t>(8, 0x4210)); // covers half of it: nothing compared
    upload(100, 50, 4, 4, px);
    EXPECT_EQ(gr_vram_read(101, 51), 0x7FFF);
    EXPECT_EQ(gr_vram_read(102, 51), 0x0000);
    EXPECT_EQ(gr_vram_read(101, 52), 0x001F);
    EXPECT_EQ(gr_vram_read(102, 52), 0x03E0);
    // Pixels next to the rectangle keep what the upload brought, so the patch stays inside its 2 x
    // 2.
    EXPECT_EQ(gr_vram_read(100, 51), 0x4210);
    EXPECT_EQ(gr_vram_read(103, 52), 0x4210);
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":101,\"y\":51,\"w\":2,\"h\":2,\"applied\":1}]}")
        << "already replaced: nothing to do";
    // The guest uploads its pixels again and wipes out the replacement. The patch is applied once
    // more, which makes the total 2: a patch is not spent after its first use.
    upload(100, 50, 4, 4, px);
    EXPECT_EQ(gr_vram_read(101, 52), 0x001F);
    EXPECT_NE(report("stats").find("\"vram_patches\":1,\"vram_applied\":2,"), std::string::npos);
}

TEST_F(XlateVram, AnUploadCoveringHalfAPatchDoesNotCompareIt)
{
    table("t.toml", "[[vram_patch]]\nx = 10\ny = 10\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n");
    load();
    upload(10, 10, 2, 1, {1, 2});
    ASSERT_EQ(gr_vram_read(10, 10), 3);
    // Brings the source pixels back, and the patch is applied a second time, leaving 3 and 4 in
    // VRAM.
    upload(10, 10, 2, 1, {1, 2});
    // The next two uploads restore 2 and then 1, one pixel each. After them VRAM holds the whole
    // source again, but neither upload covered the full rectangle, so nothing was compared.
    upload(11, 10, 1, 1, {2});
    upload(10, 10, 1, 1, {1});
    EXPECT_EQ(gr_vram_read(10, 10), 1);
    // Asking for this report compares the patches with VRAM itself and applies what matches: one
    // now, three in total. The order matters, as pixel (10, 10) has to be read before the report
    // and (11, 10) after it.
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":10,\"y\":10,\"w\":2,\"h\":1,\"applied\":3}]}");
    EXPECT_EQ(gr_vram_read(11, 10), 4);
}

// ---- The report ----

TEST_F(Xlate, StatsGiveEveryCounter)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    // One element for each counter. The entry with a ram_addr counts both in table_entries and in
    // msg_inplace; its source is never put into RAM, so it stays pending, while the label's source
    // is there and gets patched.
    table("t.toml", entry(kTesuto, "fr = \"Oui\"") +
                        "[[entry]]\nsrc_hex = \"8260\"\nram_addr = 0x80100100\nfr = \"B\"\n"
                        "[[glyph_label]]\naddr = 0x80100200\nsrc_hex = \"8260\"\nfr = \"C\"\n"
                        "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nfr_hex = \"0200\"\n");
    load("fr");
    poke(kText, cat({{0}, kTesuto, {0}}));
    poke(0x80100200, hex("8260"));
    call({kText + 1});
    call({kText + 1});
    const std::string want = "{\"lang\":\"fr\",\"apply\":true,\"capture\":true,\"table_entries\":2,\"distinct_captured\":1,"
                             "\"calls\":2,\"hits\":2,\"glyph_labels\":1,\"glyph_patched\":1,\"glyph_pending\":0,"
                             "\"vram_patches\":1,\"vram_applied\":0,\"msg_inplace\":1,\"msg_inplace_patched\":0,"
                             "\"msg_inplace_pending\":1}";
    EXPECT_EQ(report("stats"), want);
    // No name gives the same report as "stats".
    EXPECT_EQ(report(nullptr), want);
    // Names are matched exactly, with case. Anything unknown, such as "STATS" or "stat", gives the
    // list of captured strings, a JSON array.
    EXPECT_EQ(report("STATS")[0], '[');
    EXPECT_EQ(report("stat"), report("all"));
    EXPECT_EQ(report("todo"), "[]") << "the only captured string has a translation";
}

TEST_F(Xlate, TheReportNeverWritesPastItsBuffer)
{
    load();
    char buf[16];
    std::memset(buf, 'z', sizeof buf);
    // A size of 10 leaves room for 9 characters and the NUL. The return value counts the
    // characters written, not the length the whole report would have.
    EXPECT_EQ(text_xlate_debug_json("stats", buf, 10), 9);
    EXPECT_EQ(std::string(buf, 10), std::string("{\"lang\":\"") + '\0');
    // The byte after the stated size keeps its filler, though the array itself is larger.
    EXPECT_EQ(buf[10], 'z');
    // With a size of 1 there is room for the NUL alone.
    EXPECT_EQ(text_xlate_debug_json("stats", buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    // A null buffer or a size of 0 writes nothing and answers 0.
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", buf, 0), 0);
}

} // namespace

namespace {

// Hostile tables: each is named on stderr with its file and line and what is wrong, and none writes
// anything into guest RAM.
TEST_F(Xlate, HostileTablesAreNamedWithFileAndLineAndWriteNothing)
{
    // A key of 100000 parts joined by dots. It is used both as a key and as a table header, since
    // either form nests one table per part; the limit is 64.
    std::string dotted = "x";
    for (int i = 1; i < 100000; ++i) dotted += ".x";
    // Each row holds a file name, the table's text and the message expected after the folder. In
    // sep-zero the address 0x100000000 keeps only its low 32 bits, which are 0, so it is refused
    // as out of range.
    const struct {
        const char *name;
        std::string text;
        std::string expect;
    } cases[] = {
        {"bad-hex", "[[entry]]\nsrc_hex = \"83zz\"\nen = \"A\"\n",
         "bad-hex.toml:1: [[entry]] src_hex is not hex digits; skipped"},
        {"odd-bad-hex", "a = 1\n[[entry]]\nsrc_hex = \"8z6\"\nen = \"A\"\n",
         "odd-bad-hex.toml:2: [[entry]] src_hex is not hex digits; skipped"},
        // A source or a text of another type leaves nothing to load.
        {"hex-type", "[[entry]]\nsrc_hex = 8365\nen = \"A\"\n",
         "hex-type.toml:1: [[entry]] src_hex is an integer, not a string of hex digits; skipped"},
        {"no-hex", "[[entry]]\nen = \"A\"\n", "no-hex.toml:1: [[entry]] src_hex is missing; skipped"},
        {"text-type", "[[entry]]\nsrc_hex = \"8365\"\nen = 5\n",
         "text-type.toml:1: [[entry]] en is an integer, not a string; skipped"},
        {"width", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"8260\"\nwidth = 0xFFFFFFFF\nen = \"A\"\n",
         "width.toml:1: [[glyph_label]] width is out of range (4294967295); skipped"},
        {"addr-type", "[[glyph_label]]\naddr = \"0x80100000\"\nsrc_hex = \"8260\"\nen = \"A\"\n",
         "addr-type.toml:1: [[glyph_label]] addr is a string, not an integer; skipped"},
        {"sep-zero", "[[msg_sep]]\naddr = 0x100000000\n", "sep-zero.toml:1: [[msg_sep]] addr is out of range (0); skipped"},
        {"dotted", dotted + " = 1\n", "dotted.toml:1: a key has more than 64 dotted parts; skipped"},
        {"header", "[" + dotted + "]\n", "header.toml:1: a key has more than 64 dotted parts; skipped"},
    };
    for (const auto &c : cases) {
        std::error_code ec;
        // The folder is emptied for each case, otherwise the tables of earlier cases would load
        // again and add their own messages.
        fs::remove_all("root", ec);
        table(std::string(c.name) + ".toml", c.text);
        std::ofstream("hostile-" + std::string(c.name) + ".toml", std::ios::binary) << c.text; // a fuzz seed
        // Starts with 82 60, the source of the labels in the rows "width" and "addr-type". Had one
        // of them loaded, the pass would find its bytes and change RAM.
        poke(0x80100000, hex("82608140"));
        const Bytes before = peek(0x80100000, 64);
        // Load and passes run under limits on memory and time, so a table that makes the loader
        // run away fails its own case. RAM is compared inside the lambda, and the result travels
        // back in the same string as the log.
        const auto r = vtest::run_limited([&] {
            std::string log = load();
            run_passes();
            return log + (peek(0x80100000, 64) == before ? "" : "RAM CHANGED");
        }, uint64_t(1) << 30, 60);
        ASSERT_TRUE(r.finished) << c.name << ": " << r.describe();
        EXPECT_NE(r.answer.find("[xlate] root/translations/" + c.expect + "\n"), std::string::npos)
            << c.name << ": " << r.answer;
        // The number of files is left out, as the rows differ in whether the whole file or just
        // one element is refused.
        EXPECT_NE(r.answer.find("loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from "),
                  std::string::npos)
            << c.name << ": " << r.answer;
        EXPECT_EQ(r.answer.find("RAM CHANGED"), std::string::npos) << c.name;
    }
}

// An element whose needed field (its source, its text, its address, its VRAM rectangle or its
// replacement words) has another type cannot load: one line names its file and line, the field,
// the type it has and the type it needs, and that it is skipped, and nothing more is said of it
// (not of its other odd fields either); the elements around it load.
TEST_F(XlateVram, AnElementWhoseNeededFieldHasAnotherTypeIsNamedSkippedAndTheRestLoad)
{
    // The values index the rows of around and counts, so their order has to match those arrays.
    enum Kind { kEntry, kLabel, kPatch, kSep };
    // The elements before and after the odd one, by kind.
    const std::string around[4][2] = {
        {entry(kTesuto, "fr = \"Yes\""), entry(kKana, "fr = \"No\"")},
        {"[[glyph_label]]\naddr = 0x80100010\nsrc_hex = \"8260\"\nfr = \"A\"\n",
         "[[glyph_label]]\naddr = 0x80100030\nsrc_hex = \"8261\"\nfr = \"B\"\n"},
        {"[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nfr_hex = \"1111\"\n",
         "[[vram_patch]]\nx = 2\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nfr_hex = \"2222\"\n"},
        {"[[msg_sep]]\naddr = 0x80100040\n", "[[msg_sep]]\naddr = 0x80100050\n"},
    };
    // The load line has no counter for separators, so the last row is all zeros and the separators
    // are checked through RAM instead.
    const char *counts[4] = {"2 entries + 0 glyph-labels + 0 vram-patches", "0 entries + 2 glyph-labels + 0 vram-patches",
                             "0 entries + 0 glyph-labels + 2 vram-patches", "0 entries + 0 glyph-labels + 0 vram-patches"};
    // Some rows carry a second odd field, such as term = 2 or a wrong addr beside a wrong src_hex,
    // to show that one line is enough. text-integer has a good en text, yet a wrong fr skips the
    // element without falling back to it. The odd patches use x = 1, between the neighbours at 0
    // and 2, so a report tells them apart.
    const struct {
        const char *name;
        Kind kind;
        std::string element;
        const char *warning; // after "[xlate] root/translations/<name>.toml:<line>: "
    } cases[] = {
        {"src-integer", kEntry, "[[entry]]\nsrc_hex = 0x834183438345\nfr = \"Oops\"\nterm = 2\n",
         "[[entry]] src_hex is an integer, not a string of hex digits; skipped"},
        {"text-integer", kEntry, "[[entry]]\nsrc_hex = \"834183438345\"\nfr = 5\nen = \"Oops\"\n",
         "[[entry]] fr is an integer, not a string; skipped"},
        {"en-table", kEntry, "[[entry]]\nsrc_hex = \"834183438345\"\nen = { text = \"Oops\" }\n",
         "[[entry]] en is a table, not a string; skipped"},
        {"label-addr-text", kLabel, "[[glyph_label]]\naddr = \"0x80100020\"\nsrc_hex = \"8262\"\nfr = \"C\"\n",
         "[[glyph_label]] addr is a string, not an integer; skipped"},
        {"label-src-bool", kLabel, "[[glyph_label]]\naddr = 0x80100020\nsrc_hex = true\nfr = \"C\"\nwidth = \"2\"\n",
         "[[glyph_label]] src_hex is a boolean, not a string of hex digits; skipped"},
        {"label-both", kLabel, "[[glyph_label]]\naddr = 1.5\nsrc_hex = [\"8262\"]\nfr = \"C\"\n",
         "[[glyph_label]] src_hex is an array, not a string of hex digits; skipped"},
        {"patch-x-float", kPatch, "[[vram_patch]]\nx = 1.0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nfr_hex = \"3333\"\n",
         "[[vram_patch]] x is a float, not an integer; skipped"},
        {"patch-h-text", kPatch, "[[vram_patch]]\nx = 1\ny = 0\nw = 1\nh = \"1\"\nsrc_hex = \"0000\"\nfr_hex = \"3333\"\n",
         "[[vram_patch]] h is a string, not an integer; skipped"},
        {"patch-words-integer", kPatch, "[[vram_patch]]\nx = 1\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nfr_hex = 3333\n",
         "[[vram_patch]] fr_hex is an integer, not a string of hex digits; skipped"},
        {"sep-date", kSep, "[[msg_sep]]\naddr = 1979-05-27\n", "[[msg_sep]] addr is a date, not an integer; skipped"},
    };
    for (const auto &c : cases) {
        std::error_code ec;
        fs::remove_all("root", ec);
        const std::string &before = around[c.kind][0];
        table(std::string(c.name) + ".toml", before + c.element + around[c.kind][1]);
        const std::string at = "[xlate] root/translations/" + std::string(c.name) + ".toml:" +
                               std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ": ";
        poke(kText, cat({kTesuto, {0}}));
        poke(kText + 0x100, cat({kKana, {0}}));
        // The source of the odd entries. It is placed in RAM so that an entry loaded by mistake
        // would show as a replaced argument.
        poke(kText + 0x200, hex("83418343834500"));
        poke(0x80100040, hex("4081"));
        poke(0x80100050, hex("4081"));
        const std::string log = load("fr");
        const size_t first = log.find(at);
        EXPECT_NE(log.find(at + c.warning + "\n"), std::string::npos) << c.name << ": " << log;
        // Searches on behind the first match for the same file and line, whatever the rest of the
        // message says, so a second complaint about this element fails the case.
        EXPECT_EQ(log.find(at, first + 1), std::string::npos) << c.name << ": named once: " << log;
        // This is the wording for fields that are read with a default. It must not appear for the
        // other odd fields of an element that is skipped anyway.
        EXPECT_EQ(log.find("read as absent"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(std::string("loaded ") + counts[c.kind] + " + 0 msg-inplace from 1 file(s)"), std::string::npos)
            << c.name << ": " << log;
        EXPECT_NE(log.find("(lang=fr apply=on)"), std::string::npos) << c.name << ": " << log;
        switch (c.kind) {
        case kEntry: {
            const auto regs = call({kText, kText + 0x100, kText + 0x200});
            EXPECT_NE(regs[0], kText) << c.name << ": the entry before";
            EXPECT_NE(regs[1], kText + 0x100) << c.name << ": the entry after";
            EXPECT_EQ(regs[2], kText + 0x200) << c.name << ": the odd entry";
            break;
        }
        case kLabel:
            // The exact list proves that the odd label is missing, and that each neighbour took
            // its width of 2 from its source.
            EXPECT_EQ(report("glyph"), "[{\"addr\":\"80100010\",\"width\":2,\"patched\":false,\"en\":\"A\"},"
                                       "{\"addr\":\"80100030\",\"width\":2,\"patched\":false,\"en\":\"B\"}]")
                << c.name;
            break;
        case kPatch: {
            const std::string patches = report("vpatch");
            EXPECT_NE(patches.find("{\"x\":0,\"y\":0,\"w\":1,\"h\":1,"), std::string::npos) << c.name << ": " << patches;
            EXPECT_NE(patches.find("{\"x\":2,\"y\":0,\"w\":1,\"h\":1,"), std::string::npos) << c.name << ": " << patches;
            EXPECT_EQ(patches.find("{\"x\":1,"), std::string::npos) << c.name << ": " << patches;
            break;
        }
        case kSep:
            // Separators show only in RAM, so the passes have to run before the two addresses are
            // checked.
            run_passes();
            EXPECT_EQ(peek(0x80100040, 2), hex("ffff")) << c.name << ": the separator before";
            EXPECT_EQ(peek(0x80100050, 2), hex("ffff")) << c.name << ": the separator after";
            break;
        }
    }
}

// Fields that are read on: a key of another type as absent with its default, a hex field with an
// odd number of digits without its last one, an integer wider than its 32-bit field truncated to
// it. Each element loads, and one line names its file and line and what was assumed.
TEST_F(XlateVram, ElementsWithFieldsReadOnLoadAndSayWhatWasAssumed)
{
    // The digits as they stand in a table, so that a row can add an odd digit to them, which
    // kTesuto as bytes could not express.
    const std::string tesuto = "836583588367"; // kTesuto
    // in_place is filled for one row only: addr-wide, whose 0x180100100 keeps its low 32 bits and
    // becomes 0x80100100. Where ram_addr has the wrong type it counts as 0, and the entry then
    // works for arguments but writes nothing in place.
    const struct {
        const char *name;
        std::string text;
        const char *warning; // after "[xlate] root/translations/<name>.toml:1: "
        const char *counts;  // the load line's counts
        bool redirects;      // kTesuto as an argument goes to its translation
        Bytes in_place;      // what passes leave at 0x80100100 where kTesuto was put (empty: unchanged)
        const char *sub, *listed; // a report and what it lists
    } cases[] = {
        {"odd-src", "[[entry]]\nsrc_hex = \"" + tesuto + "7\"\nen = \"Hi\"\n",
         "[[entry]] src_hex has an odd number of hex digits; its last digit is dropped",
         "1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace", true, {}, nullptr, nullptr},
        {"addr-text", "[[entry]]\nsrc_hex = \"" + tesuto + "\"\nen = \"Hi\"\nram_addr = \"0x80100100\"\n",
         "[[entry]] ram_addr is a string, not an integer; read as absent (0)",
         "1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace", true, {}, nullptr, nullptr},
        {"addr-wide", "[[entry]]\nsrc_hex = \"" + tesuto + "\"\nen = \"Hi\"\nram_addr = 0x180100100\n",
         "[[entry]] ram_addr 0x180100100 does not fit in 32 bits; truncated to 0x80100100",
         "1 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace", true, hex("67828982408100"), nullptr, nullptr},
        {"term-number", "[[entry]]\nsrc_hex = \"" + tesuto + "\"\nen = \"Hi\"\nterm = 2\n",
         "[[entry]] term is an integer, not a string; read as absent (\"nul\")",
         "1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace", true, {}, nullptr, nullptr},
        {"x-wide", "[[vram_patch]]\nx = 0x100000005\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\n",
         "[[vram_patch]] x 4294967301 does not fit in 32 bits; truncated to 5",
         "0 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace", false, {}, "vpatch",
         "{\"x\":5,\"y\":0,\"w\":1,\"h\":1,"},
        {"words-odd", "[[vram_patch]]\nx = 7\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"11113\"\n",
         "[[vram_patch]] en_hex has an odd number of hex digits; its last digit is dropped",
         "0 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace", false, {}, "vpatch", "{\"x\":7,"},
        {"label-wide", "[[glyph_label]]\naddr = 0x180100010\nsrc_hex = \"8260\"\nen = \"A\"\n",
         "[[glyph_label]] addr 0x180100010 does not fit in 32 bits; truncated to 0x80100010",
         "0 entries + 1 glyph-labels + 0 vram-patches + 0 msg-inplace", false, {}, "glyph",
         "[{\"addr\":\"80100010\",\"width\":2,"},
        {"width-text", "[[glyph_label]]\naddr = 0x80100010\nsrc_hex = \"8260\"\nwidth = \"4\"\nen = \"A\"\n",
         "[[glyph_label]] width is a string, not an integer; read as absent (2)",
         "0 entries + 1 glyph-labels + 0 vram-patches + 0 msg-inplace", false, {}, "glyph",
         "[{\"addr\":\"80100010\",\"width\":2,"},
    };
    for (const auto &c : cases) {
        std::error_code ec;
        fs::remove_all("root", ec);
        table(std::string(c.name) + ".toml", c.text);
        poke(kText, cat({kTesuto, {0}}));
        // The same source as the argument, at the address the tables name. The ee behind it shows
        // whether a terminator was written there.
        poke(0x80100100, cat({kTesuto, {0xee}}));
        const std::string log = load();
        const std::string line = "[xlate] root/translations/" + std::string(c.name) + ".toml:1: " + c.warning + "\n";
        const size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << c.name << ": named once";
        EXPECT_EQ(log.find("skipped"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(std::string("loaded ") + c.counts + " from 1 file(s)"), std::string::npos)
            << c.name << ": " << log;
        // Entries are found as arguments whether or not they also have a ram_addr, so addr-wide is
        // expected to redirect as well.
        EXPECT_EQ(call({kText})[0], c.redirects ? kScratch : kText) << c.name;
        if (c.redirects) {
            // 'H' is 0x8260 + 7 = 0x8267 and 'i' is 0x8289. Arguments get the high byte first,
            // while the in-place copy of the same text at 0x80100100 is 67 82 89 82.
            EXPECT_EQ(peek(kScratch, 5), hex("8267828900")) << c.name << ": Hi";
        }
        run_passes();
        // Seven bytes cover the source and the one behind it. For addr-wide that is "Hi", one
        // full-width space and a NUL over the ee; in the other rows nothing has changed.
        EXPECT_EQ(peek(0x80100100, 7), c.in_place.empty() ? cat({kTesuto, {0xee}}) : c.in_place) << c.name;
        if (c.sub) {
            EXPECT_NE(report(c.sub).find(c.listed), std::string::npos) << c.name << ": " << report(c.sub);
        }
    }
}

TEST_F(Xlate, ATableThatIsAFifoOrALinkOutOfTheFolderIsNamedAndNotRead)
{
    table("good.toml", entry(kTesuto, "en = \"Yes\""));
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here,
    // so the loader has to recognise it before it tries to read.
    ASSERT_EQ(mkfifo("root/translations/pipe.toml", 0600), 0);
    std::ofstream("outside.toml") << entry(kKana, "en = \"No\"");
    // The target is a well-formed table, so it is refused for its place outside the folder and not
    // for its content. An absolute path keeps the link valid whatever folder it lies in.
    fs::create_symlink(fs::absolute("outside.toml"), "root/translations/link.toml");
    // If the loader did wait on the pipe, the time limit would end the run and finished would be
    // false, instead of the whole test hanging.
    const auto r = vtest::run_limited([&] { return load(); }, uint64_t(1) << 30, 60);
    ASSERT_TRUE(r.finished) << r.describe();
    // The text is matched without its closing bracket, so more detail may follow the reason.
    EXPECT_NE(r.answer.find("[xlate] root/translations/pipe.toml: cannot be read (is not a regular file"),
              std::string::npos) << r.answer;
    EXPECT_NE(r.answer.find("[xlate] root/translations/link.toml: cannot be read (lies outside its folder)"),
              std::string::npos) << r.answer;
    EXPECT_NE(r.answer.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos) << r.answer;
}

} // namespace
