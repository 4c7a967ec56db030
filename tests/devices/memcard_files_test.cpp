// Memory-card image files: creation of missing cards, cards that are never loaded or overwritten,
// binding and directories, summaries and debug reads, import and export, failures reported as
// failures, and whole-file replacement that survives the writer being killed at any moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "devices/memcard.h"
#include "tests/devices/memcard_fixture.h"
#include "tests/support/descriptors.h"

namespace fs = std::filesystem;
using cardfix::formatted_card;
using cardfix::kCardBytes;
using cardfix::read_file;
using cardfix::write_file;

namespace {

std::vector<uint8_t> filled(uint8_t v) { return std::vector<uint8_t>(kCardBytes, v); }

// A failed export is recorded but does not stop the test; the caller then compares an image that
// starts out as 131072 zero bytes.
std::vector<uint8_t> image_of(int slot)
{
    std::vector<uint8_t> img(kCardBytes);
    EXPECT_EQ(memcard_export_raw(slot, img.data()), 0);
    return img;
}

// The value starts at -1 so that a query which fills in nothing cannot pass for 0 (nothing to
// write) or 1 (changes waiting).
int32_t dirty_of(int slot)
{
    int32_t dirty = -1;
    memcard_debug_info(slot, nullptr, nullptr, nullptr, &dirty);
    return dirty;
}

} // namespace

TEST(MemcardFiles, MissingCardsAreCreatedFormattedAndExistingOnesLoadedUntouched)
{
    fs::create_directories("cards");
    auto mine = formatted_card();
    // 0x2000 is 64 * 128, the first byte of frame 64, which is 0xFF on a fresh card. This one
    // changed byte shows whether the file was loaded or replaced by a newly formatted card.
    mine[0x2000] = 0x51;
    write_file("cards/card2.mcd", mine);
    // The time is taken before bring-up because comparing contents alone would miss a rewrite with
    // the same bytes.
    const auto mtime = fs::last_write_time("cards/card2.mcd");

    memcard_init("cards");
    EXPECT_EQ(read_file("cards/card1.mcd"), formatted_card());
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(image_of(0), formatted_card());
    EXPECT_EQ(image_of(1), mine);
    EXPECT_EQ(fs::last_write_time("cards/card2.mcd"), mtime) << "bring-up writes only missing cards";
    EXPECT_EQ(dirty_of(0), 0);
}

TEST(MemcardFiles, FilesThatAreNotCardsLeaveThePortEmptyAndAreNeverWritten)
{
    // A card file longer than a card is not one either: taking its first 131,072 bytes would
    // make the first save cut off the rest.
    auto longer = formatted_card();
    longer.push_back(0xEE);
    auto doubled = formatted_card();
    doubled.insert(doubled.end(), doubled.begin(), doubled.end());
    std::vector<uint8_t> short_card(100);
    // A ramp from 0 to 99 makes each byte differ from its neighbours, so a file that was padded,
    // shifted or cut shows up in the final comparison.
    for (size_t i = 0; i < short_card.size(); ++i) short_card[i] = uint8_t(i);
    const std::string tail = "; port 2 has no card and the file is left as it is\n";
    enum class Kind { file, folder, fifo };
    const struct {
        const char *name;
        std::vector<uint8_t> bytes; // of a file
        Kind kind;
        std::string message;
    } cases[] = {
        {"short", short_card, Kind::file,
         "vandoriel: memory card file cards/card2.mcd holds 100 bytes, not 131072" + tail},
        {"empty", {}, Kind::file,
         "vandoriel: memory card file cards/card2.mcd holds 0 bytes, not 131072" + tail},
        {"one byte long", longer, Kind::file,
         "vandoriel: memory card file cards/card2.mcd holds 131073 bytes, not 131072" + tail},
        {"two cards long", doubled, Kind::file,
         "vandoriel: memory card file cards/card2.mcd holds 262144 bytes, not 131072" + tail},
        {"folder", {}, Kind::folder,
         "vandoriel: memory card cards/card2.mcd is a folder; port 2 has no card\n"},
        {"fifo", {}, Kind::fifo,
         "vandoriel: memory card cards/card2.mcd is not a regular file (a FIFO, device or socket); port 2 has no "
         "card\n"},
    };
    // Each case starts from an empty folder, since the folder or FIFO of one case would be in the
    // way of the next. Card 1 is therefore missing every time and gets created, which is why port
    // 1 must have a card whatever port 2 holds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("cards");
        fs::create_directories("cards");
        if (c.kind == Kind::file) write_file("cards/card2.mcd", c.bytes);
        if (c.kind == Kind::folder) fs::create_directory("cards/card2.mcd");
        // Opening a FIFO for reading normally waits for a writer, and there is none here. Bring-up
        // that opened it like a plain file would hang instead of failing.
        if (c.kind == Kind::fifo) {
            ASSERT_EQ(mkfifo("cards/card2.mcd", 0600), 0);
        }

        testing::internal::CaptureStderr();
        memcard_init("cards");
        // The whole of stderr is compared, not searched, so a second line about the same file or
        // an unexpected line about card 1 fails the case as well.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(memcard_is_present(0), 1);
        EXPECT_EQ(memcard_is_present(1), 0);

        uint8_t sector[128] = {};
        EXPECT_EQ(memcard_write_sector(1, 0, sector), -1);
        EXPECT_EQ(memcard_read_sector(1, 0, sector), -1);
        // From here on come the calls that could write to the port's path: a flush of everything,
        // a rebind to the same folder and a reload. The switch below then checks that the file,
        // folder or FIFO is still what the case put there.
        memcard_flush_all();
        EXPECT_EQ(memcard_rebind_dir("cards"), 0); // the same folder: card 1 rewritten, card 2 not
        EXPECT_EQ(memcard_reload_bound(), 0);
        EXPECT_EQ(memcard_is_present(1), 0);
        switch (c.kind) {
        case Kind::file: EXPECT_EQ(read_file("cards/card2.mcd"), c.bytes); break;
        case Kind::folder: EXPECT_TRUE(fs::is_directory("cards/card2.mcd")); break;
        case Kind::fifo: EXPECT_TRUE(fs::is_fifo("cards/card2.mcd")); break;
        }
    }
}

TEST(MemcardFiles, ExplicitPathsDisabledCardsAndLongPaths)
{
    const std::string long_name(600, 'n');
    // Each pair is one port's path and whether that port has a card. A null path, as in the second
    // set below, stands for card1.mcd or card2.mcd in the given folder.
    MemcardSlotPaths paths{"mine.mcd", 1, long_name.c_str(), 1};
    memcard_init_slots("cards", &paths);
    EXPECT_TRUE(fs::exists("mine.mcd"));
    EXPECT_FALSE(fs::exists("cards/card1.mcd"));
    const char *bound = nullptr;
    memcard_debug_info(1, &bound, nullptr, nullptr, nullptr);
    // Only the bound path is checked, not a file: even cut to 511 characters the name is longer
    // than the 255 that common file systems allow for one name.
    EXPECT_EQ(std::strlen(bound), 511u) << "paths are cut to 511 characters";

    MemcardSlotPaths second_off{nullptr, 1, nullptr, 0};
    memcard_init_slots("other", &second_off);
    EXPECT_TRUE(fs::exists("other/card1.mcd"));
    EXPECT_FALSE(fs::exists("other/card2.mcd"));
    memcard_debug_info(1, &bound, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bound, "");
    EXPECT_EQ(memcard_is_present(1), 0);
}

TEST(MemcardFiles, DirectoriesAreMadeLevelByLevelAndNeverForADrive)
{
    // Both kinds of separator are mixed, and the doubled one at the end must not count as a
    // further, nameless level.
    memcard_ensure_dir("x\\y/z//");
    EXPECT_TRUE(fs::is_directory("x/y/z"));
    // On this platform "C:" is a legal folder name, so splitting the path without an exception for
    // drives would create it in the working directory.
    memcard_ensure_dir("C:\\cards");
    EXPECT_FALSE(fs::exists("C:"));

    // This counts the working directory's own entries, without going into folders, so one stray
    // folder or file made by the two rebinds changes the number.
    auto entries = [] { return std::distance(fs::directory_iterator("."), fs::directory_iterator{}); };
    const auto before = entries();
    EXPECT_EQ(memcard_rebind_path(0, "bare.mcd"), 0);
    EXPECT_EQ(memcard_rebind_path(1, "/rooted.mcd"), 0);
    EXPECT_EQ(entries(), before) << "a bare name and a name at the root need no directory";
    // Binding already makes the parent folders, so the first write of the card finds them there.
    EXPECT_EQ(memcard_rebind_path(0, "a/b/card1.mcd"), 0);
    EXPECT_TRUE(fs::is_directory("a/b"));
    EXPECT_EQ(memcard_rebind_path(2, "c.mcd"), -1);
}

TEST(MemcardFiles, SummaryCountsDirectoryFramesInUse)
{
    MemcardSummary s;
    EXPECT_EQ(memcard_summary_path("card.mcd", nullptr), -1);
    auto card = formatted_card();
    write_file("card.mcd", card);
    ASSERT_EQ(memcard_summary_path("card.mcd", &s), 0);
    EXPECT_EQ(s.opened, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.blocks_used, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(s.bytes_read, int64_t(kCardBytes));
    EXPECT_GT(s.mtime, 0);

    // Directory frame n describes block n, and its first byte, at n * 128, holds the block's
    // state.
    card[1 * 128] = 0x51; // block 1 in use (first block of a save)
    card[2 * 128] = 0xA1; // block 2 free again after a deletion
    card[3 * 128] = 0x53; // block 3 in use (last block of a save)
    write_file("card.mcd", card);
    ASSERT_EQ(memcard_summary_path("card.mcd", &s), 0);
    EXPECT_EQ(s.blocks_used, 2);
    // The array counts from 0 while blocks count from 1: in_use[0] is block 1, and in_use[2] is
    // block 3.
    EXPECT_EQ(s.in_use[0], 1);
    EXPECT_EQ(s.in_use[1], 0);
    EXPECT_EQ(s.in_use[2], 1);

    write_file("card.mcd", std::vector<uint8_t>(300, 0));
    // The return value says only that the question could be answered. What became of the file is
    // in the fields: 300 bytes could be opened and read but are not a valid card.
    ASSERT_EQ(memcard_summary_path("card.mcd", &s), 0);
    EXPECT_EQ(s.opened, 1);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.bytes_read, 300);
    card.push_back(0); // one byte longer than a card
    write_file("card.mcd", card);
    ASSERT_EQ(memcard_summary_path("card.mcd", &s), 0);
    EXPECT_EQ(s.valid, 0);
    // The image still carries the two directory frames marked as used above, so 0 shows that the
    // directory of a file with the wrong length is not counted.
    EXPECT_EQ(s.blocks_used, 0);
    EXPECT_EQ(s.bytes_read, int64_t(kCardBytes) + 1);
    ASSERT_EQ(mkfifo("pipe.mcd", 0600), 0);
    // A FIFO is reported like a missing file, as not opened, and the call must come back without
    // waiting for a writer.
    ASSERT_EQ(memcard_summary_path("pipe.mcd", &s), 0);
    EXPECT_EQ(s.opened, 0);
    ASSERT_EQ(memcard_summary_path("missing.mcd", &s), 0);
    EXPECT_EQ(s.opened, 0);
    EXPECT_EQ(s.total_blocks, 15);
}

TEST(MemcardFiles, DebugReadsAreCutAtTheImageEnd)
{
    memcard_init("cards");
    std::vector<uint8_t> buf(500);
    // Of the 500 bytes asked for, only 131072 - 131000 = 72 lie inside the image.
    EXPECT_EQ(memcard_debug_read_buffer(0, 131000, 500, buf.data()), 72u);
    // Index 71 is the last byte copied. The buffer began as zeros, so 0xFF shows that the copy
    // really reached the end of the image.
    EXPECT_EQ(buf[71], 0xFF);
    EXPECT_EQ(memcard_debug_read_buffer(0, 131072, 1, buf.data()), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buf.data()), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 4, nullptr), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(2, 0, 4, buf.data()), 0u);
    const char *path = nullptr;
    uint8_t header[2] = {};
    int32_t present = 0;
    EXPECT_EQ(memcard_debug_info(0, &path, header, &present, nullptr), 0);
    EXPECT_STREQ(path, "cards/card1.mcd");
    EXPECT_EQ(header[0], 'M');
    EXPECT_EQ(header[1], 'C');
    EXPECT_EQ(present, 1);
    EXPECT_EQ(memcard_debug_info(2, &path, header, &present, nullptr), -1);
}

TEST(MemcardFiles, FailedWritesAreReportedKeptAndRetried)
{
    memcard_init("cards");
    // A plain file where the path needs a folder makes every open below it fail, even for a
    // superuser, whom permission bits would not stop.
    write_file("not_a_dir", {1, 2, 3});
    // The rebind itself succeeds although the path cannot be written; the failure comes out only
    // when the card is saved.
    ASSERT_EQ(memcard_rebind_path(0, "not_a_dir/card1.mcd"), 0);
    const auto img = filled(0x3C);

    // One capture spans both the import and the flush, because the check below is that two
    // failures in a row produce a single message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_import_raw(0, img.data()), -1) << "an import whose file was not written failed";
    EXPECT_EQ(memcard_flush(0), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be saved"), std::string::npos);
    // The first and the last match being at the same position means that the text occurs exactly
    // once.
    EXPECT_EQ(err.find("could not be saved"), err.rfind("could not be saved")) << "reported once: " << err;
    EXPECT_EQ(image_of(0), img) << "the imported card stays in play";
    EXPECT_EQ(dirty_of(0), 1);

    // Rebinding keeps the image in memory and its unsaved state, so the flush that follows writes
    // the imported card to the new path with no second import.
    ASSERT_EQ(memcard_rebind_path(0, "cards/card1.mcd"), 0);
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(dirty_of(0), 0);
    EXPECT_EQ(read_file("cards/card1.mcd"), img);
    EXPECT_EQ(memcard_flush(0), 0) << "nothing left to write";

    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    // A null path unbinds the slot, which the next import needs in order to be refused.
    EXPECT_EQ(memcard_rebind_path(1, nullptr), 0);
    EXPECT_EQ(memcard_import_raw(1, img.data()), -1) << "an unbound slot takes no import";
    EXPECT_EQ(memcard_export_raw(1, nullptr), -1);
    EXPECT_EQ(memcard_format_file(nullptr), -1);
    EXPECT_EQ(memcard_format_file(""), -1);
    EXPECT_EQ(memcard_format_file("not_a_dir/x.mcd"), -1);
    EXPECT_EQ(memcard_format_file("fresh.mcd"), 0);
    EXPECT_EQ(read_file("fresh.mcd"), formatted_card());
}

// A run out of descriptors (its loaded libraries took them all) can open no card file: each line
// says the process ran out of file descriptors, where the system's text ("Too many open files")
// named no cause a player knows. The card's changes wait for the next flush, which writes them once
// descriptors are back.
TEST(MemcardFiles, ACardFileThatCannotBeOpenedForLackOfDescriptorsSaysSo)
{
    const std::string lack = "the process ran out of file descriptors (it may have ";
    fs::create_directories("cards");
    // One card exists and the other does not, so a single bring-up goes through both failures: a
    // file that cannot be read and a file that cannot be created.
    write_file("cards/card1.mcd", formatted_card()); // and no card2.mcd
    testing::internal::CaptureStderr();
    {
        // The inner block limits how long the descriptors are gone. The stderr capture uses a
        // temporary file of its own, so it has to start before this object exists and be read
        // after it is destroyed.
        vtest::DescriptorsTaken taken;
        memcard_init("cards");
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vandoriel: memory card cards/card1.mcd cannot be read: " + lack), std::string::npos) << err;
    // The number of open descriptors before this text depends on where the test runs, so the line
    // is checked in two halves around it.
    EXPECT_NE(err.find(" open); port 1 has no card\n"), std::string::npos) << err;
    EXPECT_NE(err.find("vandoriel: memory card cards/card2.mcd could not be created: " + lack), std::string::npos)
        << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_FALSE(fs::exists("cards/card2.mcd"));

    // With descriptors available again, a second bring-up loads the untouched card 1, which the
    // failed one left out of its port.
    memcard_init("cards");
    ASSERT_EQ(memcard_is_present(0), 1);
    const std::vector<uint8_t> sector(128, 0x6D);
    ASSERT_EQ(memcard_write_sector(0, 5, sector.data()), 0);
    testing::internal::CaptureStderr();
    int flushed = 0;
    {
        vtest::DescriptorsTaken taken;
        // The result is kept and checked after the block, so that no assertion has to report while
        // descriptors are lacking.
        flushed = memcard_flush(0);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(flushed, -1);
    EXPECT_NE(err.find("vandoriel: memory card 1 could not be saved to cards/card1.mcd: " + lack), std::string::npos)
        << err;
    EXPECT_EQ(dirty_of(0), 1);
    // The failed save must leave the old file complete, not emptied or half written.
    EXPECT_EQ(read_file("cards/card1.mcd"), formatted_card());
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(cardfix::frame_of(read_file("cards/card1.mcd"), 5), sector);
}

TEST(MemcardFiles, SectorsReachTheImageAndFlushOnlyWhenChanged)
{
    memcard_init("cards");
    uint8_t sector[128];
    for (int i = 0; i < 128; ++i) sector[i] = uint8_t(0xC0 ^ i);
    // A card has 131072 / 128 = 1024 sectors, so 1023 is the last one and 1024 the first that must
    // be refused. Neither this nor the nonexistent slot 2 may mark a card as changed.
    EXPECT_EQ(memcard_write_sector(0, 1024, sector), -1);
    EXPECT_EQ(memcard_write_sector(2, 0, sector), -1);
    EXPECT_EQ(dirty_of(0), 0);
    ASSERT_EQ(memcard_write_sector(0, 1023, sector), 0);
    EXPECT_EQ(dirty_of(0), 1);
    EXPECT_EQ(read_file("cards/card1.mcd"), formatted_card()) << "not written before the flush";
    memcard_flush_all();
    const auto file = read_file("cards/card1.mcd");
    EXPECT_EQ(cardfix::frame_of(file, 1023), std::vector<uint8_t>(sector, sector + 128));
    uint8_t back[128] = {};
    ASSERT_EQ(memcard_read_sector(0, 1023, back), 0);
    EXPECT_EQ(std::memcmp(back, sector, 128), 0);
}

TEST(MemcardFiles, RebindDirectoryAndReload)
{
    memcard_init("cards");
    uint8_t sector[128];
    std::memset(sector, 0x77, sizeof sector);
    // This change is deliberately not flushed. The rebind below must write the image from memory
    // to the new folder, so sector 100 there holds 0x77.
    memcard_write_sector(1, 100, sector);
    EXPECT_EQ(memcard_rebind_dir(nullptr), -1);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
    ASSERT_EQ(memcard_rebind_dir("moved/here"), 0);
    EXPECT_EQ(read_file("moved/here/card1.mcd"), formatted_card());
    EXPECT_EQ(cardfix::frame_of(read_file("moved/here/card2.mcd"), 100), std::vector<uint8_t>(128, 0x77));

    write_file("moved/here/card1.mcd", filled(0x5A));
    // 1000 bytes are not a card, so the reload has to take away the card that port 2 had until now
    // instead of keeping its old image.
    write_file("moved/here/card2.mcd", std::vector<uint8_t>(1000, 0));
    EXPECT_EQ(memcard_reload_bound(), 0);
    // The reloaded image has no "MC" at the start of frame 0 and is still taken: here the length
    // decides, not the contents.
    EXPECT_EQ(image_of(0), filled(0x5A));
    EXPECT_EQ(memcard_is_present(1), 0);

    memcard_rebind_paths("one.mcd", "");
    const char *p0 = nullptr, *p1 = nullptr;
    memcard_debug_info(0, &p0, nullptr, nullptr, nullptr);
    memcard_debug_info(1, &p1, nullptr, nullptr, nullptr);
    EXPECT_STREQ(p0, "one.mcd");
    EXPECT_STREQ(p1, "moved/here/card2.mcd");
    EXPECT_FALSE(fs::exists("one.mcd")) << "rebinding alone writes nothing";
}

TEST(MemcardFiles, ACardFileThatIsALinkIsWrittenThroughToItsTarget)
{
    fs::create_directories("cards");
    write_file("shared.mcd", formatted_card());
    // A relative link is resolved from the folder that holds it, so this one in cards/ leads to
    // shared.mcd one level up.
    fs::create_symlink("../shared.mcd", "cards/card1.mcd");
    memcard_init("cards");
    ASSERT_EQ(memcard_is_present(0), 1);
    uint8_t sector[128];
    std::memset(sector, 0xAB, sizeof sector);
    ASSERT_EQ(memcard_write_sector(0, 700, sector), 0);
    ASSERT_EQ(memcard_flush(0), 0);
    // Renaming a new file over the link's own path would turn the link into a plain file and leave
    // shared.mcd with the old card. This check and the next rule out both.
    EXPECT_TRUE(fs::is_symlink("cards/card1.mcd"));
    EXPECT_EQ(cardfix::frame_of(read_file("shared.mcd"), 700), std::vector<uint8_t>(128, 0xAB));
}

// A child process writes whole cards (every byte one value, the value changing each time) as fast
// as it can; it is killed at a random moment. Whatever the moment, the card file must be one whole
// card: the one before the interrupted write or the one after it.
TEST(MemcardFiles, AWriterKilledAtAnyMomentLeavesAWholeCard)
{
    // The parent creates the card before the first fork, so a child killed before it has written
    // anything still leaves a formatted card. The check at the end of each round allows for that.
    memcard_init("cards");
    std::random_device rd;
    const unsigned seed = rd();
    // The seed is shown with a failure so that the same delays can be used again; the scheduling
    // of the two processes still differs from run to run.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 25; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            memcard_init("cards");
            std::vector<uint8_t> img(kCardBytes);
            // The loop has no end, so the child never returns into the test framework and stops
            // only when killed. Successive cards differ in every byte, even when the value wraps
            // from 255 to 0, so a mix of two is never uniform.
            for (unsigned k = 1;; ++k) {
                std::memset(img.data(), int(k & 0xFF), img.size());
                memcard_import_raw(0, img.data());
            }
        }
        usleep(useconds_t(delay_us(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting makes sure the writer is gone before the file is read, and also collects the
        // dead child.
        waitpid(pid, &status, 0);
        const auto file = read_file("cards/card1.mcd");
        ASSERT_EQ(file.size(), kCardBytes) << "round " << round;
        const bool uniform = std::all_of(file.begin(), file.end(), [&](uint8_t b) { return b == file[0]; });
        ASSERT_TRUE(uniform || file == formatted_card()) << "round " << round << ": a torn card";
    }
    // The children changed only their own copies of memory, so the parent has to bring the cards
    // up again to test that the file they left can be loaded.
    memcard_init("cards");
    EXPECT_EQ(memcard_is_present(0), 1);
    // The next write of the card removes the temporary files the killed writers left.
    ASSERT_EQ(memcard_import_raw(0, formatted_card().data()), 0);
    for (const auto &entry : fs::directory_iterator("cards"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}
