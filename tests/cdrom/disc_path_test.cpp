// Disc path resolution: which file mounts for a cue sheet, a BIN, a CHD, and the player's notice.

#include "cdrom/disc_path.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using VandorielV4::resolve_disc_path;
using test_disc::write_text;

namespace {
// The FILE names are relative and must match the names the tests write: with both files present
// the sheet is usable, with only "Game.bin" it is not.
const char *kTwoTrackCue = "FILE \"Game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                           "FILE \"Game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n";
// Expected paths are absolute, while most tests pass a bare name, so the comparisons also check
// that the resolver anchors relative input at the current directory.
fs::path here(const char *name) { return fs::current_path() / name; }
} // namespace

TEST(DiscPath, BinOfAMultiTrackCueMountsTheCue)
{
    // One letter is enough content: the result rests on file names, presence and the sheet's text,
    // not on valid sectors.
    write_text("Game.bin", "d");
    write_text("Game (Track 2).bin", "a");
    write_text("Game.cue", kTwoTrackCue);
    const auto r = resolve_disc_path("Game.bin");
    EXPECT_EQ(r.requested, here("Game.bin"));
    EXPECT_EQ(r.mount_path, here("Game.cue"));
    // The data path still names the BIN although the sheet is what mounts.
    EXPECT_EQ(r.data_path, here("Game.bin"));
    EXPECT_TRUE(r.mounts_cue);
    EXPECT_TRUE(r.redirected_to_cue);
    EXPECT_FALSE(r.cue_fallback);
    EXPECT_EQ(r.notice, "Mounting \"Game.cue\" instead of \"Game.bin\" so the disc's 2 tracks (including CD audio) "
                        "are available.");
}

TEST(DiscPath, OwningCueOfAnotherNameIsFoundByTheDirectoryWalk)
{
    write_text("Game.bin", "d");
    write_text("Game (Track 2).bin", "a");
    // This stem shares nothing with "Game.bin", so swapping the extension cannot find the sheet;
    // only its FILE line ties the two together.
    write_text("Other Name.cue", kTwoTrackCue);
    const auto r = resolve_disc_path("Game.bin");
    EXPECT_EQ(r.mount_path, here("Other Name.cue"));
    EXPECT_TRUE(r.redirected_to_cue);
}

TEST(DiscPath, BinNotListedByTheCueBesideItMountsAsGiven)
{
    write_text("Game.bin", "d");
    write_text("Else.bin", "e");
    // The stem matches "Game.bin" but the FILE line does not. "Else.bin" exists, so a missing
    // payload cannot be the reason the sheet is passed over.
    write_text("Game.cue", "FILE Else.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path("Game.bin");
    EXPECT_EQ(r.mount_path, here("Game.bin"));
    EXPECT_FALSE(r.mounts_cue || r.redirected_to_cue);
    EXPECT_TRUE(r.notice.empty());
}

TEST(DiscPath, UnmountableCueFallsBackToADataFile)
{
    struct Case { const char *cue; std::vector<const char *> present; const char *mounted; } cases[] = {
        // The audio file is missing: the data file of the sheet mounts.
        {kTwoTrackCue, {"Game.bin"}, "Game.bin"},
        // Neither listed file exists; a .bin of the cue's own stem does.
        {"FILE \"Track 01.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "FILE \"Track 02.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {"Game.bin"}, "Game.bin"},
        // A WAVE track with a present BINARY data file.
        {"FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE m.wav WAVE\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:00\n",
         {"data.bin", "m.wav"}, "data.bin"},
    };
    for (const auto &c : cases) {
        // Empties the whole working directory, so this must run in a scratch one. Without it the
        // "Game.bin" of the second case would still be there in the third, as a second candidate
        // beside "data.bin".
        for (const auto &e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
        for (const char *f : c.present) write_text(f, "x");
        write_text("Game.cue", c.cue);
        const auto r = resolve_disc_path("Game.cue");
        EXPECT_EQ(r.mount_path, here(c.mounted)) << c.cue;
        EXPECT_EQ(r.data_path, here(c.mounted));
        EXPECT_TRUE(r.cue_fallback);
        EXPECT_FALSE(r.mounts_cue);
        EXPECT_EQ(r.notice, std::string("The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; "
                                         "falling back to \"") + c.mounted +
                                "\". CD audio tracks described by the cue will not be available.");
    }
}

TEST(DiscPath, CueWithoutAnyFallbackExplainsItself)
{
    // An empty sheet is readable and so gets a different notice from an absent one. Missing files
    // are listed in sheet order. "m.wav" is never written either, yet its notice names the payload
    // type: that reason wins over the missing file.
    struct Case { const char *cue; std::string notice; } cases[] = {
        {"", "The cue sheet \"Lone.cue\" names no FILE."},
        {"FILE a.bin BINARY\nFILE b.bin BINARY\n",
         "The cue sheet \"Lone.cue\" references files that are not next to it: a.bin, b.bin."},
        {"FILE m.wav WAVE\n", "The cue sheet \"Lone.cue\" references a non-BINARY track payload (WAVE/MP3), which has "
                              "no fixed sector geometry and cannot be mounted."},
    };
    for (const auto &c : cases) {
        write_text("Lone.cue", c.cue);
        const auto r = resolve_disc_path("Lone.cue");
        // With nothing to fall back to, the mount path stays the unusable sheet, so the notice is
        // what tells a caller about the problem.
        EXPECT_EQ(r.mount_path, here("Lone.cue"));
        EXPECT_FALSE(r.cue_fallback);
        EXPECT_EQ(r.notice, c.notice);
    }
    const auto missing = resolve_disc_path("Missing.cue");
    EXPECT_EQ(missing.notice, "The cue sheet \"Missing.cue\" could not be read.");
}

TEST(DiscPath, UsableCueAndChdMountAsGiven)
{
    write_text("Game.bin", "d");
    write_text("Game (Track 2).bin", "a");
    write_text("Game.cue", kTwoTrackCue);
    // Absolute input this time; it must come out in the same form as a bare name does.
    const auto cue = resolve_disc_path(here("Game.cue"));
    EXPECT_TRUE(cue.mounts_cue);
    EXPECT_FALSE(cue.redirected_to_cue);
    EXPECT_EQ(cue.data_path, here("Game.bin"));
    EXPECT_TRUE(cue.notice.empty());

    // No such file is written: a CHD path passes through without a notice even when absent, and
    // the upper-case extension is kept.
    const auto chd = resolve_disc_path("Disc.CHD");
    EXPECT_EQ(chd.mount_path, here("Disc.CHD"));
    EXPECT_FALSE(chd.mounts_cue);
    EXPECT_TRUE(chd.notice.empty());
}
