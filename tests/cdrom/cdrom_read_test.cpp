// Data reads: sector timing at single and double speed, the data port and DMA-facing reads,
// data-ready interrupts that wait for the guest, whole-sector mode, speed divisors and routes.

#include "cdrom_harness.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace test_disc;
using Resp = std::vector<uint8_t>;

namespace {

// Raw Mode 2 disc of n sectors: user byte i of sector k is uint8_t(k * 3 + i).
std::string numbered_disc(const char *name, uint32_t n)
{
    Bytes cooked(size_t(n) * 2048);
    for (size_t i = 0; i < cooked.size(); ++i) cooked[i] = uint8_t((i / 2048) * 3 + (i % 2048));
    write_file(name, wrap_mode2_form1(cooked));
    return name;
}

std::vector<uint8_t> read_data_port(int n)
{
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801803, 0x80); // request data
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.push_back(cdrom_read(0x1F801802));
    return out;
}

void start_read(int lba, uint8_t mode)
{
    cd::command(0x0E, {mode});
    cd::take();
    cd::setloc(lba);
    cd::take();
    cd::command(0x06);
    EXPECT_EQ(cd::take(), (Resp{3, 0x22}));
}

} // namespace

TEST(CdromReadN, DeliversSectorsEveryFrameAtSingleSpeedAndEveryHalfFrameAtDoubleSpeed)
{
    struct Case { uint8_t mode; uint64_t first, period; } cases[] = {{0x00, 903168, 451584}, {0x80, 451584, 225792}};
    for (const auto &c : cases) {
        cd::reset(numbered_disc("n.bin", 12).c_str());
        start_read(5, c.mode);
        EXPECT_EQ(cd::until_irq(), c.first);
        EXPECT_EQ(cd::take(), (Resp{1, 0x22}));
        EXPECT_EQ(cdrom_get_delivered_lba(), 5);
        const auto bytes = read_data_port(4);
        EXPECT_EQ(bytes, (Resp{15, 16, 17, 18}));
        cdrom_write(0x1F801803, 0x00); // request cleared: rewinds the readable sector
        EXPECT_EQ(read_data_port(1), (Resp{15}));
        EXPECT_EQ(cd::until_irq(), c.period);
        EXPECT_EQ(cd::take(), (Resp{1, 0x22}));
        EXPECT_EQ(read_data_port(1), (Resp{18}));
        EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    }
}

TEST(CdromReadN, SectorsArrivingWhileAnInterruptIsShownWaitForTheAcknowledge)
{
    cd::reset(numbered_disc("n.bin", 12).c_str());
    start_read(0, 0x80);
    cd::until_irq();          // INT1 of LBA 0, left unacknowledged
    cd::advance(225792);      // LBA 1 arrives: its INT1 waits
    cd::advance(225792);      // LBA 2 replaces it
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.int1_pended, 2u);
    EXPECT_EQ(snap.int1_lost, 1u);
    EXPECT_EQ(snap.int1_waiting, 1);
    cd::ack();
    cd::advance(499);
    EXPECT_EQ(cd::irq_flag(), 0);
    cd::advance(1);
    EXPECT_EQ(cd::irq_flag(), 1);
    EXPECT_EQ(read_data_port(1), (Resp{6})); // LBA 2's first byte
}

TEST(CdromReadN, DmaReadsWholeWordsAndStopsAtTheEndOfTheSector)
{
    cd::reset(numbered_disc("n.bin", 4).c_str());
    start_read(1, 0x80);
    cd::until_irq();
    cd::take();
    EXPECT_EQ(cdrom_dma_ready(), 0); // no data request yet
    EXPECT_EQ(cdrom_dma_read(), 0u);
    cdrom_write(0x1F801803, 0x80);
    EXPECT_EQ(cdrom_dma_read(), 0x06050403u);
    uint32_t words = 1;
    while (cdrom_dma_ready()) {
        cdrom_dma_read();
        ++words;
    }
    EXPECT_EQ(words, 512u);
    EXPECT_EQ(cdrom_dma_read(), 0u);
}

TEST(CdromReadN, WholeSectorModeGivesHeaderAndSubheaderOrASynthesisedHeader)
{
    cd::reset(numbered_disc("n.bin", 4).c_str());
    start_read(2, 0xA0);
    cd::until_irq();
    cd::take();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    const auto raw = read_data_port(13);
    EXPECT_EQ(raw, (Resp{0x00, 0x02, 0x02, 0x02, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 6}));

    write_file("c.iso", numbered_cooked(4));
    cd::reset("c.iso");
    start_read(2, 0xA0);
    cd::until_irq();
    cd::take();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u); // 2060 bytes
    EXPECT_EQ(read_data_port(13), (Resp{0x00, 0x02, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
}

// Reads n sectors from lba on, each as its data-ready interrupt comes.
static void read_sectors(int lba, int n)
{
    start_read(lba, 0x80);
    for (int i = 0; i < n; ++i) {
        cd::until_irq();
        EXPECT_EQ(cd::take()[0], 1) << "sector " << lba + i;
    }
}

// A sector the image cannot give reaches the guest as zeros, never without a word: the first such
// read of each mounted image is named on standard error with the image, the sector and the disc
// reader's reason, and every one is counted. Past the end of a whole disc, beyond the last sector
// its volume declares too, lies the lead-out: its zeros are neither named nor counted.
TEST(CdromReadN, ASectorTheImageCannotGiveIsNamedOnceForEachImageAndCounted)
{
    const Bytes iso = make_iso({{"DATA.BIN", Bytes(20 * 2048, 0x5A)}}, "READS");
    const uint32_t volume = iso_volume_sectors(iso);
    ASSERT_EQ(iso.size(), size_t(volume) * 2048) << "the image holds its whole volume";
    ASSERT_GT(volume, 30u);
    write_file("whole.bin", wrap_mode2_form1(iso));
    write_file("cut.bin", wrap_mode2_form1(Bytes(iso.begin(), iso.begin() + 20 * 2048)));
    write_file("cut.iso", Bytes(iso.begin(), iso.begin() + 18 * 2048));
    const std::string after = "; the title gets zeros in its place, as for every other sector of this image that "
                              "cannot be read (the image may be damaged or cut short: try a fresh copy of the disc)\n";

    testing::internal::CaptureStderr();
    cd::reset("whole.bin");
    read_sectors(int(volume) - 2, 4); // the last two sectors, then two of the lead-out
    EXPECT_EQ(cdrom_failed_reads(), 0u);

    cd::reset("cut.bin");
    read_sectors(18, 5); // sectors 18 and 19 are there, 20 to 22 not
    EXPECT_EQ(cdrom_failed_reads(), 3u);
    read_sectors(25, 2);
    EXPECT_EQ(cdrom_failed_reads(), 5u);

    // Another image swapped in is named again; the count goes on.
    const char *roster[] = {"cut.bin", "cut.iso"};
    cdrom_disc_roster_set(roster, 2, 1);
    ASSERT_EQ(cdrom_disc_select(2), 1) << cdrom_disc_select_error();
    cd::advance(10);
    cd::take();
    cd::advance(67737600); // the lid closes again
    cd::command(0x01);     // GetStat clears the lid's latch
    cd::take();
    read_sectors(17, 3); // 17 is there, 18 and 19 not
    EXPECT_EQ(cdrom_failed_reads(), 7u);
    cdrom_disc_roster_set(nullptr, 0, 0);

    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: cut.bin: sector 20 cannot be read: it lies past the end of the image (20 sectors)" + after +
                  "vandoriel: cut.iso: sector 18 cannot be read: it lies past the end of the image (18 sectors)" +
                  after);
}

TEST(CdromReadN, TickRunsTheReadTimerAMillisecondWithoutMovingTheGuestClock)
{
    cd::reset(numbered_disc("n.bin", 12).c_str());
    start_read(5, 0x80);
    const uint64_t clock = psx_cycle_count;
    EXPECT_EQ(cdrom_cycles_to_irq(255), 451584u);
    cdrom_tick();
    EXPECT_EQ(psx_cycle_count, clock);
    EXPECT_EQ(cdrom_cycles_to_irq(255), 451584u - 33868u);
}

TEST(CdromSpeed, DivisorsAndTheInstantRateShortenDataSectorsButNotAudioModes)
{
    struct Case { const char *what; uint8_t mode; int divisor; int rate; uint64_t period; } cases[] = {
        {"divisor 4, double speed", 0x80, 4, 32, 56448},
        {"instant, 32 per frame", 0x80, 0, 32, 17640},
        {"instant, 4096 per frame: the floor", 0x80, 0, 4096, 500},
        {"divisor 2 with XA-ADPCM mode", 0xC0, 2, 32, 225792},
        {"divisor 2 with the XA filter", 0x88, 2, 32, 225792},
    };
    for (const auto &c : cases) {
        cd::reset(numbered_disc("n.bin", 12).c_str());
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        start_read(0, c.mode);
        cd::until_irq();
        cd::take();
        EXPECT_EQ(cd::until_irq(), c.period) << c.what;
    }
    cdrom_set_instant_rate(32);
}

TEST(CdromSpeed, GameDivisorAppliesOnlyOnceTheTitleRuns)
{
    cd::reset(numbered_disc("n.bin", 12).c_str());
    cdrom_set_game_speed(4);
    EXPECT_EQ(cdrom_get_speed(), 1);
    cdrom_notify_game_started();
    EXPECT_EQ(cdrom_get_speed(), 4);
    cdrom_set_game_speed(1);
}

TEST(CdromSpeed, WarmRouteArmsActivatesAdvancesAndEnds)
{
    write_file("big.bin", Bytes(size_t(4100) * 2352, 0));
    cd::reset("big.bin");
    const int32_t entries[] = {2000, 3000};
    cdrom_register_warm_route(1000, entries, 2, 64);
    char json[512];
    auto stat = [&](const char *key) {
        cdrom_warm_route_stats_json(json, sizeof json);
        const char *p = std::strstr(json, key);
        return p ? std::atoi(p + std::strlen(key) + 1) : -999;
    };
    cd::setloc(2000); // without the arming Setloc: nothing
    cd::take();
    EXPECT_EQ(stat("\"active\""), 0);
    cd::setloc(1000);
    cd::take();
    EXPECT_EQ(stat("\"armed\""), 1);
    cd::setloc(2000);
    cd::take();
    EXPECT_EQ(stat("\"active\""), 1);
    EXPECT_EQ(stat("\"matches\""), 1);
    // An active route paces reads at 564,480 / 64 = 8,820 cycles, first sector included.
    cd::command(0x06);
    cd::take();
    EXPECT_EQ(cd::until_irq(), 8820u);
    cd::take();
    cd::command(0x09);
    cd::take();
    cd::until_irq();
    cd::take();
    cd::setloc(3000);
    cd::take();
    EXPECT_EQ(stat("\"next_entry\""), 2);
    cd::setloc(4000);
    cd::take();
    EXPECT_EQ(stat("\"active\""), 0);
    EXPECT_EQ(stat("\"mismatches\""), 1);
}

TEST(CdromSpeed, PostLoadBoostBringsFarResponsesWithin4096Cycles)
{
    cd::reset(numbered_disc("n.bin", 4).c_str());
    cd::command(0x1E); // ReadTOC: second response 30,000,000 cycles away
    cd::take();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_LE(cd::until_irq(), 4096u);
    EXPECT_EQ(cd::take(), (Resp{2, 0x02}));
}

TEST(CdromBisect, ReadStartLineCarriesTheClockAndTheCyclesSinceVBlank)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_CD_BISECT", "1", 1); // read once, at the first read start of this process
    cd::reset(numbered_disc("n.bin", 20).c_str());
    cd::command(0x0E, {0x80});
    cd::take();
    cd::setloc(16);
    cd::take();
    cd::advance(10000); // clock 11,000: the Setloc's interrupt time has passed
    interrupts_set_cycles_since_vblank(12345);
    testing::internal::CaptureStderr();
    cd::command(0x06);
    const std::string err = testing::internal::GetCapturedStderr();
    // Double speed: the first sector is two sector times (2 x 225,792) away; LBA 16 is 00:02:16.
    EXPECT_EQ(err, "vandoriel: rb cd-bisect ReadN-arm cyc=11000 csv=12345 rd0=451584 mode=80 div=1 cmd=06 lba=16 "
                   "seek=00:02:16 irq_f=00 present_d=0\n");
    // A stream already running at the Setloc target continues: no new read start, no line.
    cd::take();
    testing::internal::CaptureStderr();
    cd::command(0x06);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
