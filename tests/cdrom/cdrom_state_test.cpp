// The controller's state section (size, refusals, rebuilt due times, lid), the disc roster, and
// the diagnostics a debugger reads.

#include "cdrom_harness.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace test_disc;
using Resp = std::vector<uint8_t>;

namespace {

// Drives the emulated CD controller through the cd:: helpers against small numbered images written
// to the working directory. The controller is global state shared by the tests, so each one begins
// with cd::reset before it issues commands. A state test then takes a copy of the section with
// save, changes either the live controller or the copy, loads it, and looks at registers,
// interrupts or timing to see what came back. The roster test swaps discs instead and saves
// nothing.
std::string disc(const char *name, uint32_t sectors)
{
    write_file(name, wrap_mode2_form1(numbered_cooked(sectors)));
    return name;
}

// The buffer takes its length from cdrom_snapshot_bytes because cdrom_snapshot_write receives no
// length to check against.
Bytes save()
{
    Bytes b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

// Little-endian, lowest byte first: 2341 (0x925) is stored as 25 09 00 00. The cast to unsigned
// makes -1 four FF bytes. The caller must keep off + 4 within the buffer.
void put_i32(Bytes &b, size_t off, int32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

} // namespace

TEST(CdromState, SectionIsAlways4935BytesAndOtherLengthsAreRefused)
{
    cd::reset(disc("d.bin", 8).c_str());
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    cd::command(0x1A);
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    const Bytes img = save();
    Bytes longer = img;
    longer.push_back(0);
    EXPECT_EQ(cdrom_snapshot_read(img.data(), 4934), 0);
    EXPECT_EQ(cdrom_snapshot_read(longer.data(), 4936), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);
    EXPECT_EQ(cd::irq_flag(), 3); // nothing changed
    EXPECT_EQ(cdrom_snapshot_read(img.data(), 4935), 1);
}

TEST(CdromState, OutOfRangeCountsOrSizesAreRefusedBeforeAnythingIsRestored)
{
    cd::reset(disc("d.bin", 8).c_str());
    cd::command(0x0E, {0x80});
    cd::take();
    const Bytes good = save(); // mode 0x80, nothing shown
    cd::command(0x0E, {0x20});
    cd::take();
    // The offsets are fixed byte positions in the section, so a layout change that moves a field
    // must update them, or another field gets damaged instead.
    struct Case { const char *field; size_t off; int32_t value; } cases[] = {
        {"param_count", 37, 17},     {"param_count", 37, -1},     {"response_read", 57, 17},
        {"response_count", 61, 17},  {"slot size", 2413, 2341},   {"slot size", 2413, -5},
        {"last sector size", 4761, 4096}, {"queued count", 4925, 99},
    };
    for (const auto &c : cases) {
        // A fresh copy each time, so that just one field is wrong per case. The image carries mode
        // 0x80 while the controller runs 0x20, which makes a partial restore visible in GetParam.
        Bytes bad = good;
        put_i32(bad, c.off, c.value);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.field << " " << c.value;
        cd::command(0x0F); // GetParam: mode still 0x20
        // Element 0 of take() is the interrupt number and the response bytes follow, so the mode,
        // second in the response, is at index 2.
        EXPECT_EQ(cd::take()[2], 0x20) << c.field;
    }
    ASSERT_EQ(cdrom_snapshot_read(good.data(), uint32_t(good.size())), 1);
    cd::command(0x0F);
    EXPECT_EQ(cd::take()[2], 0x80);
}

TEST(CdromState, DueTimesAreRebuiltRelativeToTheLoad)
{
    cd::reset(disc("d.bin", 40).c_str());
    cd::setloc(2);
    cd::take();
    cd::setloc(4); // 2 sectors: a near seek, due 2,048 cycles after SeekL
    cd::take();
    cd::command(0x15);
    cd::take();
    cd::advance(1048); // completion due in 1,000 cycles
    const Bytes img = save();
    // Moves the clock without running the controller. A due time restored as an absolute cycle
    // would now be 4,999,000 cycles late; the load must count the remaining 1,000 from the new
    // time.
    psx_cycle_count += 5000000;
    ASSERT_EQ(cdrom_snapshot_read(img.data(), uint32_t(img.size())), 1);
    EXPECT_EQ(cd::until_irq(), 1000u);
    EXPECT_EQ(cd::take(), (Resp{2, 0x22}));
}

TEST(CdromState, LidOpenAtSaveReopensForTwoSecondsOnLoad)
{
    cd::reset(disc("d.bin", 8).c_str());
    debug_force_cd_reinsert();
    cd::advance(10);
    cd::take();
    const Bytes img = save();
    // Closes the lid again, so the missing disc after the load can come only from the section.
    cd::reset("d.bin");
    ASSERT_EQ(cdrom_has_disc(), 1);
    ASSERT_EQ(cdrom_snapshot_read(img.data(), uint32_t(img.size())), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    // 67,737,600 cycles are two seconds at 33,868,800 Hz. The wait starts afresh at the load: the
    // 10 cycles spent before the save are not deducted.
    cd::advance(67737599);
    EXPECT_EQ(cdrom_has_disc(), 0);
    cd::advance(1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cd::irq_flag(), 0); // the lid-open interrupt is not raised again
}

TEST(CdromState, AfterALoadTheReadableSectorIsInSlotZeroAndTheNextGoesToSlotOne)
{
    cd::reset(disc("d.bin", 8).c_str());
    cd::command(0x0E, {0x80});
    cd::take();
    cd::setloc(3);
    cd::take();
    cd::command(0x06);
    cd::take();
    cd::until_irq();
    cd::take();
    const Bytes img = save();
    ASSERT_EQ(cdrom_snapshot_read(img.data(), uint32_t(img.size())), 1);
    cdrom_write(0x1F801803, 0x80);
    EXPECT_EQ(cdrom_read(0x1F801802), 4); // LBA 3 (every byte of sector k is k + 1)
    cd::until_irq();
    cd::take();
    EXPECT_EQ(cdrom_read(0x1F801802), 5);
    CdromLastSectorInfo info;
    uint8_t buf[16];
    // User data ends at 2048, so nothing is copied here, yet info is still filled in. From 2040
    // only 8 of the 16 bytes remain.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, buf, &info), 0);
    EXPECT_EQ(info.lba, 4);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, buf, &info), 8);
}

TEST(CdromRoster, KeepsEightDiscsAndSwapsThroughAnOpenLid)
{
    cd::reset(disc("one.bin", 8).c_str());
    disc("two.bin", 9);
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back(i == 1 ? "two.bin" : "one.bin");
    std::vector<const char *> paths;
    // Pointers are taken only once names is complete, since a growing vector moves its strings and
    // would leave them dangling.
    for (const auto &n : names) paths.push_back(n.c_str());
    // Disc numbers count from 1, so names[1] is disc 2, and 0 means none selected. Of ten paths
    // eight are kept, which puts the requested 9 out of range.
    cdrom_disc_roster_set(paths.data(), 10, 9);
    EXPECT_EQ(cdrom_disc_roster_count(), 8);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cdrom_disc_select(0), 0);
    EXPECT_EQ(cdrom_disc_select(9), 0);
    EXPECT_EQ(cdrom_has_disc(), 1); // untouched

    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_STREQ(cdrom_disc_roster_path(2), "two.bin");
    EXPECT_EQ(cdrom_has_disc(), 0);
    cd::advance(10);
    EXPECT_EQ(cd::take(), (Resp{5, 0x11, 0x08}));
    cd::advance(67737600);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), 9u);
}
