// The range manifest reader and the structural check of one entry.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "overlay/shard_manifest.h"

namespace {

// Feeds manifest text to the parser and single entries to the structural check, and compares the
// answers. The parse helper gathers the parser's outputs in a Parsed value and frees the entry
// array itself, so most tests deal with plain values. Many of the text cases add one deviation to
// kOne, a minimal valid manifest, so the outcome can be put down to that deviation.
struct Parsed {
    bool ok = false;
    int count = 0;
    uint64_t pair_id = 0;
    int has_pair = 0;
    int32_t provenance = 0;
    uint32_t segment = 0;
    uint32_t emitter = 0;
    ManifestEntry first{};
};

// Runs the parser and keeps a copy of the first entry. The parser is given a length and not a
// terminated string, so a NUL byte inside the text reaches it. A null result means that the whole
// text was refused.
Parsed parse(const std::string &text)
{
    Parsed p;
    ManifestEntry *m =
        parse_manifest_text(text.data(), text.size(), &p.count, &p.pair_id, &p.has_pair, &p.provenance, &p.segment,
                            &p.emitter);
    p.ok = m != nullptr;
    // Copied before the array is freed; after that the pointer must not be used.
    if (m) p.first = m[0];
    // The array belongs to the caller. After a refusal the pointer is null, and free does nothing
    // with it.
    std::free(m);
    return p;
}

// The entry 0x80012340 lies inside its range, which runs from 0x80012000 up to but not including
// 0x80012800. Without that containment the manifest would be refused.
const std::string kOne = "F 80012340 5a5a5a5a\nR 80012000 00000800\n";

TEST(ShardManifest, ReadsTheExampleWithItsPairIdProvenanceAndRanges)
{
    // The first entry has two ranges and the second has one, so an R line must attach to the
    // latest F line and not to the file as a whole.
    const std::string text = "# vandoriel overlay provenance hosted-v1\nS 80000000\nP 0123456789abcdef\n"
                             "F 80012340 5a5a5a5a\nR 80012000 00000800\nR 80013000 00000100\n"
                             "F 80012400 a5a5a5a5\nR 80012000 00000800\n";
    const Parsed p = parse(text);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.segment, 0x80000000u);
    EXPECT_EQ(p.has_pair, 1);
    EXPECT_EQ(p.pair_id, 0x0123456789ABCDEFull);
    EXPECT_EQ(p.provenance, 1);
    EXPECT_EQ(p.first.entry, 0x80012340u);
    EXPECT_EQ(p.first.crc, 0x5A5A5A5Au);
    ASSERT_EQ(p.first.range_count, 2);
    EXPECT_EQ(p.first.range_start[1], 0x80013000u);
    EXPECT_EQ(p.first.range_len[1], 0x100u);

    // The same through the file reader, with carriage returns and no final line feed.
    std::string crlf;
    // Turns each line feed into a carriage return and line feed. Cutting the last two characters
    // then leaves the final R line ended by the end of the file.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    crlf.resize(crlf.size() - 2);
    // Binary mode keeps the line ends as they are. The temporary stream closes at the end of the
    // statement, so the file is complete before it is read.
    std::ofstream("m.ranges", std::ios::binary) << crlf;
    int count = 0;
    uint32_t segment = 0;
    int32_t provenance = 0;
    ManifestEntry *m = parse_manifest("m.ranges", &count, nullptr, nullptr, &provenance, &segment, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(provenance, 1);
    // Range indexes begin again at 0 for the second entry.
    EXPECT_EQ(m[1].range_len[0], 0x800u);
    std::free(m);
    EXPECT_EQ(parse_manifest("missing.ranges", &count, nullptr, nullptr, nullptr, &segment, nullptr), nullptr);
    // count still held 2 from the successful read, so the 0 shows that a failed read resets it.
    EXPECT_EQ(count, 0);
}

struct ManifestCase {
    const char *what;
    std::string text;
    bool ok;
};
void PrintTo(const ManifestCase &c, std::ostream *os) { *os << c.what; }

class ShardManifestCases : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ShardManifestCases, AcceptsOrRefusesTheWholeFile)
{
    const ManifestCase &c = GetParam();
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.what;
    if (!c.ok) {
        // A refusal must also clear the count, even where good entries came before the bad line,
        // as in the rows that append to kOne.
        EXPECT_EQ(p.count, 0) << c.what;
    }
}

// Some rows sit exactly on a limit. An entry at 8001203C is accepted because its word ends at
// 80012040, where the range ends; one at 80012040 is not. The range 807FFF00 + 200 ends at
// 80800100, past 80800000. A comment line may have 128 characters, and the carriage return is not
// counted among them. The NUL row gives the string length 4 explicitly, since a plain literal
// would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, ShardManifestCases,
    ::testing::Values(
        ManifestCase{"empty file", "", false},
        ManifestCase{"comments only", "# nothing\n\n   \n", false},
        ManifestCase{"one entry", kOne, true},
        ManifestCase{"an entry without ranges", "F 80012340 5a5a5a5a\n", false},
        ManifestCase{"an R line before the first F is ignored", "R 80000000 00000004\n" + kOne, true},
        ManifestCase{"a 17th range", "F 80012000 1\n" + [] {
                         std::string r;
                         // The sum is decimal but its digits are read as hex, so a step of 10
                         // becomes 0x10: 80012000, 80012010 and so on up to 80012160. The ranges
                         // are 4 bytes long and do not overlap, so their number is the reason for
                         // the refusal.
                         for (int i = 0; i < 17; i++) r += "R " + std::to_string(80012000 + i * 10) + " 4\n";
                         return r;
                     }(),
                     false},
        ManifestCase{"16 ranges", "F 80012000 1\n" + [] {
                         std::string r;
                         // One range fewer, ending at 80012150, is accepted, which sets the limit
                         // at 16.
                         for (int i = 0; i < 16; i++) r += "R " + std::to_string(80012000 + i * 10) + " 4\n";
                         return r;
                     }(),
                     true},
        ManifestCase{"a range of length 0", kOne + "R 80014000 0\n", false},
        ManifestCase{"S after F", kOne + "S 80000000\n", false},
        ManifestCase{"a second P", "P 1\n" + kOne + "P 2\n", false},
        ManifestCase{"a 17-digit pair id", "P 10123456789abcdef\n" + kOne, false},
        ManifestCase{"S 0 with a KSEG0 entry", "S 0\n" + kOne, false},
        ManifestCase{"S 0 with a KUSEG entry, range in KSEG0 form", "S 0\nF 00012340 1\nR 80012000 800\n", true},
        ManifestCase{"an S value with low bits", "S 80000004\n" + kOne, false},
        ManifestCase{"an address with a 0x prefix", "F 0x80012340 1\nR 80012000 800\n", false},
        ManifestCase{"a ninth digit", "F 080012340 1\nR 80012000 800\n", false},
        ManifestCase{"text after the numbers", "F 80012340 1 x\nR 80012000 800\n", false},
        ManifestCase{"a small f and an Fx line are not records", "f 1 2\nFx 1 2\n" + kOne, true},
        ManifestCase{"a comment of 129 characters", "#" + std::string(128, 'c') + "\n" + kOne, false},
        ManifestCase{"128 characters and a carriage return", "#" + std::string(127, 'c') + "\r\n" + kOne, true},
        ManifestCase{"a byte above 0x7F", "# caf\xC3\xA9\n" + kOne, false},
        ManifestCase{"a NUL byte", std::string("#\0x\n", 4) + kOne, false},
        ManifestCase{"the same address twice in two cases", "S A0000000\nF a0012340 1\nR 80012000 800\nF A0012340 2\nR 80012000 800\n",
                     false},
        ManifestCase{"an entry outside its ranges", "F 80012340 1\nR 80013000 100\n", false},
        ManifestCase{"a range past 8 MiB", "F 807FFF00 1\nR 807FFF00 200\n", false},
        ManifestCase{"the entry at the last word of its range", "F 8001203C 1\nR 80012000 40\n", true},
        ManifestCase{"the entry at the end of its range", "F 80012040 1\nR 80012000 40\n", false}));

// The code is 0 without a provenance line, 1 for hosted-v1, 2 for orphan-v1, and -1 for an unknown
// version or a repeated line, even if the two lines are identical.
TEST(ShardManifest, ProvenanceCodes)
{
    EXPECT_EQ(parse(kOne).provenance, 0);
    EXPECT_EQ(parse("# vandoriel overlay provenance orphan-v1\n" + kOne).provenance, 2);
    EXPECT_EQ(parse("# vandoriel overlay provenance hosted-v2\n" + kOne).provenance, -1);
    EXPECT_EQ(parse("# vandoriel overlay provenance hosted-v1\n# vandoriel overlay provenance hosted-v1\n" + kOne).provenance,
              -1);
    // The code -1 does not refuse the manifest; its entries are still read.
    EXPECT_TRUE(parse("# vandoriel overlay provenance hosted-v2\n" + kOne).ok);
}

// The emitter line names the recompiler that wrote the manifest: eight hex digits of either case
// after the prefix (a carriage return may end it), anywhere in the file; any other form, or a second
// line, names none. No form of it makes the manifest invalid.
TEST(ShardManifest, EmitterLines)
{
    struct Case {
        const char *what;
        std::string before, after; // lines before and after the records
        uint32_t emitter;
    } cases[] = {
        {"none", "", "", 0},
        {"lower-case digits", "# vandoriel overlay emitter 0123abcd\n", "", 0x0123ABCDu},
        {"upper-case digits, after the records", "", "# vandoriel overlay emitter FEDCBA98\n", 0xFEDCBA98u},
        {"a carriage return", "# vandoriel overlay emitter 89abcdef\r\n", "", 0x89ABCDEFu},
        {"seven digits", "# vandoriel overlay emitter 0123abc\n", "", 0},
        {"nine digits", "# vandoriel overlay emitter 0123abcde\n", "", 0},
        {"a word after it", "# vandoriel overlay emitter 0123abcd x\n", "", 0},
        {"a letter that is no digit", "# vandoriel overlay emitter 0123abcg\n", "", 0},
        {"two lines", "# vandoriel overlay emitter 0123abcd\n", "# vandoriel overlay emitter 0123abcd\n", 0},
        {"another comment", "# vandoriel overlay emitted 0123abcd\n", "", 0},
    };
    for (const Case &c : cases) {
        // The case's lines go around a valid entry, so the manifest stays acceptable and only the
        // emitter answer varies.
        const Parsed p = parse(c.before + kOne + c.after);
        EXPECT_TRUE(p.ok) << c.what;
        EXPECT_EQ(p.emitter, c.emitter) << c.what;
    }
    // The emitter line is well formed here, but the text has no entries and is refused, so the
    // emitter stays 0.
    EXPECT_EQ(parse("# vandoriel overlay emitter 0123abcd\n").emitter, 0u) << "an invalid manifest answers none";
}

TEST(ShardManifest, StructuralCheckOfOneEntry)
{
    // Builds an entry by hand, so the check can be given shapes that would not come out of the
    // text parser. range_count is the index of the next free place and grows with each range.
    auto entry = [](uint32_t e, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        ManifestEntry m{};
        m.entry = e;
        // Must be set, because an entry with this flag at 0 fails whatever its ranges are.
        m.valid = 1;
        for (auto [s, n] : ranges) {
            m.range_start[m.range_count] = s;
            m.range_len[m.range_count] = n;
            m.range_count++;
        }
        return m;
    };
    // The overlap row starts its second range at 0x800120FC, the last word of the first range,
    // which ends at 0x80012100. Starting at 0x80012100 instead merely touches it and is accepted.
    // The same end decides for the entry: 0x800120FC is inside and 0x80012100 is not.
    struct Row {
        const char *what;
        ManifestEntry e;
        int ok;
    } rows[] = {
        {"plain", entry(0x80012340u, {{0x80012000u, 0x800u}}), 1},
        {"KSEG1 entry", entry(0xA0012340u, {{0x80012000u, 0x800u}}), 1},
        {"KSEG2 entry", entry(0xC0012340u, {{0x80012000u, 0x800u}}), 0},
        {"entry above 8 MiB", entry(0x80812340u, {{0x80012000u, 0x800u}}), 0},
        {"misaligned entry", entry(0x80012342u, {{0x80012000u, 0x800u}}), 0},
        {"range not in KSEG0 form", entry(0x00012340u, {{0x00012000u, 0x800u}}), 0},
        {"range length 2", entry(0x80012000u, {{0x80012000u, 2u}}), 0},
        {"overlapping ranges", entry(0x80012000u, {{0x80012000u, 0x100u}, {0x800120FCu, 0x10u}}), 0},
        {"touching ranges", entry(0x80012000u, {{0x80012000u, 0x100u}, {0x80012100u, 0x10u}}), 1},
        {"entry at start + length", entry(0x80012100u, {{0x80012000u, 0x100u}}), 0},
        {"entry at the last word", entry(0x800120FCu, {{0x80012000u, 0x100u}}), 1},
        {"no ranges", entry(0x80012000u, {}), 0},
    };
    for (const Row &r : rows) EXPECT_EQ(man_structurally_valid(&r.e), r.ok) << r.what;
    // A copy of the accepted first row, so the flag is the one difference that can cause the
    // refusal.
    ManifestEntry cleared = rows[0].e;
    cleared.valid = 0;
    EXPECT_EQ(man_structurally_valid(&cleared), 0);
    // A null entry gets the answer 0 as well.
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

} // namespace
