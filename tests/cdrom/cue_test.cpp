// Cue sheet parsing: FILE names and types, track modes, INDEX/PREGAP/POSTGAP, path resolution.

#include "cdrom/cue.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using VandorielV4::parse_cue_sheet;
using test_disc::write_text;

// Writes small cue sheets, parses them and compares the resulting files, tracks and sector
// positions with values worked out by hand. The track files are one-byte stubs, because parsing
// looks at whether they exist and not at whether they are long enough. A line that cannot be
// accepted is dropped without failing the sheet, so ok says only that the sheet could be read,
// while usable() judges what it contains. The last tests cover the path helpers, which need no
// sheet.
TEST(CueSheet, ReadsQuotedAndPlainFileNamesAndTheirTypes)
{
    write_text("Game (Disc 1).bin", "x");
    write_text("plain.bin", "x");
    write_text("music.wav", "x");
    // Four FILE lines give three entries: the one with an empty name is dropped, and later files
    // take the next index. Keywords and types match in either case.
    write_text("a.cue", "FILE \"Game (Disc 1).bin\" BINARY\n"
                        "file plain.bin binary\n"
                        "FILE \"\" BINARY\n"
                        "FILE music.wav WAVE\n");
    const auto sheet = parse_cue_sheet("a.cue");
    ASSERT_TRUE(sheet.ok);
    ASSERT_EQ(sheet.files.size(), 3u);
    EXPECT_EQ(sheet.files[0].name, "Game (Disc 1).bin");
    EXPECT_TRUE(sheet.files[0].binary && sheet.files[0].exists);
    EXPECT_EQ(sheet.files[1].name, "plain.bin");
    EXPECT_TRUE(sheet.files[1].binary && sheet.files[1].exists);
    EXPECT_EQ(sheet.files[2].name, "music.wav");
    EXPECT_FALSE(sheet.files[2].binary);
    // ok stays true for this sheet although it lists a WAVE file and has no track, so callers must
    // ask usable() as well.
    EXPECT_TRUE(sheet.has_non_binary_file());
    EXPECT_FALSE(sheet.usable());
}

TEST(CueSheet, TrackModeWordsGiveSectorSizesAndAudio)
{
    // CDG keeps its track but with sector_size 0, so code that divides by the size has to check it
    // first.
    struct Case { const char *mode; uint32_t size; bool audio; } cases[] = {
        {"MODE2/2352", 2352, false}, {"MODE1/2048", 2048, false}, {"MODE2/2336", 2336, false},
        {"AUDIO", 2352, true},       {"CDG", 0, false},          {"mode1/2352", 2352, false},
    };
    write_text("t.bin", "x");
    for (const auto &c : cases) {
        // A track is listed only once it has a readable INDEX 01, so each sheet supplies one even
        // though only the mode word is under test.
        write_text("t.cue", std::string("FILE t.bin BINARY\n  TRACK 01 ") + c.mode + "\n    INDEX 01 00:00:00\n");
        const auto sheet = parse_cue_sheet("t.cue");
        ASSERT_EQ(sheet.tracks.size(), 1u) << c.mode;
        EXPECT_EQ(sheet.tracks[0].sector_size, c.size) << c.mode;
        EXPECT_EQ(sheet.tracks[0].audio, c.audio) << c.mode;
    }
}

TEST(CueSheet, IndexPregapAndPostgapPositionsAndOrderingRules)
{
    write_text("d.bin", "x");
    // The CRLF endings are deliberate: a trailing carriage return must not spoil the last number
    // on a line.
    write_text("d.cue", "INDEX 01 00:00:05\r\n"                 // before any FILE: ignored
                        "FILE d.bin BINARY\r\n"
                        "INDEX 01 00:00:06\r\n"                 // before any TRACK: ignored
                        "  TRACK 01 MODE2/2352\r\n"
                        "    POSTGAP 00:00:09\r\n"             // INDEX 01 not yet seen: ignored
                        "    INDEX 01 00:00:00\r\n"
                        "    INDEX 01 00:01:00\r\n"            // second INDEX 01: ignored
                        "    POSTGAP 00:01:00\r\n"
                        "  TRACK 02 AUDIO\r\n"
                        "    PREGAP 00:02:00\r\n"
                        "    INDEX 00 00:01:20\r\n"
                        "    INDEX 01 00:02:10\r\n");
    const auto sheet = parse_cue_sheet("d.cue");
    ASSERT_EQ(sheet.tracks.size(), 2u);
    const auto &t1 = sheet.tracks[0], &t2 = sheet.tracks[1];
    EXPECT_EQ(t1.number, 1);
    // The first INDEX 01 wins; had the second replaced it, this would be 75.
    EXPECT_EQ(t1.index1, 0u);
    EXPECT_EQ(t1.postgap, 75u);
    EXPECT_FALSE(t1.has_index0);
    EXPECT_EQ(t2.number, 2);
    EXPECT_TRUE(t2.audio);
    // Times are minutes:seconds:frames at 75 frames a second, so 00:02:00 is 150 and 00:02:10 is
    // 160. Index positions stay relative to the file: PREGAP is kept apart and not added, or
    // index1 would be 310.
    EXPECT_EQ(t2.pregap, 150u);
    EXPECT_EQ(t2.index1, 160u);
    EXPECT_TRUE(t2.has_index0);
    EXPECT_EQ(t2.index0, 95u);
    EXPECT_EQ(t2.file_index, 0u);
    EXPECT_EQ(sheet.data_file_index(), 0u);
}

// An unreadable INDEX 01 costs the whole track, while an unreadable PREGAP or POSTGAP leaves just
// that value at 0. One frame past the limit, 954437:10:46, would wrap to sector 0 in 32 bits, and
// INDEX 4294967297 would wrap to INDEX 01 and claim position 1 ahead of the real line's 2. Seconds
// above 59 are accepted as they stand: 00:70:00 is 70 * 75 = 5250.
TEST(CueSheet, TimesAndNumbersThatDoNotFitMakeTheirLineUnreadable)
{
    // 954437:10:45 is (954437 * 60 + 10) * 75 + 45 = 4294967295 sectors, the largest 32-bit count.
    struct Case { const char *lines; size_t tracks; uint32_t index1, pregap, postgap; } cases[] = {
        {"TRACK 01 MODE2/2352\nINDEX 01 2147483647:00:00\n", 0, 0, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 01 99999999999:00:00\n", 0, 0, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 01 -1:00:00\n", 0, 0, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 01 954437:10:46\n", 0, 0, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 01 954437:10:45\n", 1, 4294967295u, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 2147483647:00:00\n", 1, 0, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 954437:10:45\n", 1, 0, 0, 4294967295u},
        {"TRACK 01 MODE2/2352\nPREGAP 2147483647:59:74\nINDEX 01 00:00:01\n", 1, 1, 0, 0},
        {"TRACK 01 MODE2/2352\nPREGAP 00:70:00\nINDEX 01 00:00:01\n", 1, 1, 5250, 0}, // no range check
        {"TRACK 2147483648 MODE2/2352\nINDEX 01 00:00:01\n", 0, 0, 0, 0},
        {"TRACK 01 MODE2/2352\nINDEX 4294967297 00:00:01\nINDEX 01 00:00:02\n", 1, 2, 0, 0},
    };
    write_text("o.bin", "x");
    for (const auto &c : cases) {
        write_text("o.cue", std::string("FILE o.bin BINARY\n") + c.lines);
        const auto sheet = parse_cue_sheet("o.cue");
        ASSERT_EQ(sheet.tracks.size(), c.tracks) << c.lines;
        // Nothing further to compare, and tracks[0] would be out of range.
        if (c.tracks == 0) continue;
        EXPECT_EQ(sheet.tracks[0].index1, c.index1) << c.lines;
        EXPECT_EQ(sheet.tracks[0].pregap, c.pregap) << c.lines;
        EXPECT_EQ(sheet.tracks[0].postgap, c.postgap) << c.lines;
    }
}

// The index counts FILE entries, not tracks: file 0 carries only an audio track, so the answer is
// file 1.
TEST(CueSheet, DataFileIndexSkipsAudioFiles)
{
    write_text("a.bin", "x");
    write_text("b.bin", "x");
    write_text("m.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                        "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto sheet = parse_cue_sheet("m.cue");
    EXPECT_TRUE(sheet.usable());
    EXPECT_EQ(sheet.data_file_index(), 1u);
}

TEST(CueSheet, ResolvesBackslashesAndNamesThatDifferOnlyInCase)
{
    write_text("sub/game.bin", "x");
    write_text("GAME.BIN", "x");
    EXPECT_EQ(VandorielV4::resolve_cue_relative_file(fs::current_path(), "sub\\game.bin"),
              fs::current_path() / "sub/game.bin");
    // The file on disk is GAME.BIN, and the result carries that spelling rather than the one asked
    // for.
    EXPECT_EQ(VandorielV4::resolve_cue_relative_file(fs::current_path(), "game.bin"), fs::current_path() / "GAME.BIN");
    // A name with no match still yields the joined path, not an empty one, so a returned path does
    // not prove that the file exists.
    EXPECT_EQ(VandorielV4::resolve_cue_relative_file(fs::current_path(), "missing.bin"),
              fs::current_path() / "missing.bin");
}

// A missing sheet fails ok itself; one with only a REM line is read successfully and fails
// usable() alone.
TEST(CueSheet, UnreadableSheetIsNotOkAndNotUsable)
{
    const auto sheet = parse_cue_sheet("nope.cue");
    EXPECT_FALSE(sheet.ok);
    EXPECT_FALSE(sheet.usable());
    write_text("empty.cue", "REM nothing here\n");
    const auto empty = parse_cue_sheet("empty.cue");
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.usable());
}

// The whole extension is compared, dot included, so .cue2 does not match .cue. An empty extension
// matches only a path that has none.
TEST(PathHasExtensionCi, ComparesIgnoringAsciiCase)
{
    EXPECT_TRUE(VandorielV4::path_has_extension_ci("x/Game.CUE", ".cue"));
    EXPECT_FALSE(VandorielV4::path_has_extension_ci("x/Game.cue2", ".cue"));
    EXPECT_TRUE(VandorielV4::path_has_extension_ci("x/noext", ""));
    EXPECT_FALSE(VandorielV4::path_has_extension_ci("x/game.bin", ""));
}
