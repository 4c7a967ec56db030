// The controller's command set: responses, interrupt order and timing, the lid, GetID's region.

#include "cdrom_harness.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

using namespace test_disc;
using Resp = std::vector<uint8_t>;

namespace {

// A small data disc (raw Mode 2) whose SYSTEM.CNF names `serial`'s boot file.
std::string make_disc(const std::string &name, const std::string &boot_file)
{
    const std::string cnf = "BOOT = cdrom:\\" + boot_file + ";1\r\n";
    write_file(name, wrap_mode2_form1(make_iso({{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}}, "T")));
    return name;
}

} // namespace

TEST(CdromCommands, AnswerWithTheirFirstResponses)
{
    cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
    struct Case { uint8_t cmd; std::vector<uint8_t> params; Resp want; } cases[] = {
        {0x01, {}, {3, 0x02}},                                  // GetStat
        {0x19, {0x20}, {3, 0x94, 0x09, 0x19, 0xC0}},            // Test: version, no status byte
        {0x19, {0x04}, {3, 0x02}},
        {0x1D, {}, {5, 0x03}},                                  // not a command: status | error
        {0x0E, {0x80}, {3, 0x02}},                              // SetMode
        {0x0D, {0x01, 0x02}, {3, 0x02}},                        // SetFilter
        {0x0F, {}, {3, 0x02, 0x80, 0x00, 0x01, 0x02}},          // GetParam
        {0x0D, {0x07}, {3, 0x02}},                              // SetFilter, too few: unchanged
        {0x0F, {}, {3, 0x02, 0x80, 0x00, 0x01, 0x02}},
        {0x13, {}, {3, 0x02, 0x01, 0x01}},                      // GetTN
        {0x14, {0x01}, {3, 0x02, 0x00, 0x02}},                  // track 1 starts at 00:02
        {0x02, {0x00, 0x02}, {3, 0x02}},                        // Setloc with too few bytes
        {0x0B, {}, {3, 0x02}},                                  // Mute
        {0x0C, {}, {3, 0x02}},                                  // Demute
    };
    for (const auto &c : cases) {
        cd::command(c.cmd, c.params);
        EXPECT_EQ(cd::take(), c.want) << "command " << int(c.cmd);
    }
    // GetTD of the lead-out (0xAA, and 0x00) answers the disc's end as BCD minute and second.
    const uint32_t end = cdrom_mounted_sector_count() + 150;
    for (uint8_t t : {0xAA, 0x00}) {
        cd::command(0x14, {t});
        EXPECT_EQ(cd::take(), (Resp{3, 0x02, cd::bcd(int(end / 4500)), cd::bcd(int(end / 75 % 60))}));
    }
}

TEST(CdromCommands, GetTdAndGetTnWithoutADisc)
{
    cd::reset(nullptr);
    cd::command(0x13);
    EXPECT_EQ(cd::take(), (Resp{3, 0x10, 0x01, 0x01}));
    cd::command(0x14, {0x00});
    EXPECT_EQ(cd::take(), (Resp{5, 0x11, 0x80}));
    cd::command(0x06);
    EXPECT_EQ(cd::take(), (Resp{5, 0x11}));
    cd::command(0x15);
    EXPECT_EQ(cd::take(), (Resp{5, 0x15}));
}

TEST(CdromInterrupts, ReachLine2FiveThousandCyclesAfterBeingSet)
{
    cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
    cd::command(0x01);
    EXPECT_EQ(i_stat & 4, 0u);
    EXPECT_EQ(cdrom_cycles_to_irq(255), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu); // line 2 masked out of the question
    cd::advance(4999);
    EXPECT_EQ(i_stat & 4, 0u);
    cd::advance(1);
    EXPECT_EQ(i_stat & 4, 4u);
    EXPECT_EQ(cdrom_cycles_to_irq(255), 0u); // stays due until acknowledged
    i_stat = 0;
    cd::advance(10000);
    EXPECT_EQ(i_stat & 4, 0u); // raised once per interrupt
}

TEST(CdromInterrupts, MaskedInterruptNeverRaisesYetBlocksTheSecondResponse)
{
    cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801802, 0x00); // irq_enable 0
    cd::command(0x1A);             // GetID: INT3 now, INT2 later
    cd::advance(200000);
    EXPECT_EQ(i_stat & 4, 0u);
    EXPECT_EQ(cd::irq_flag(), 3);
    EXPECT_EQ(cd::response(), (Resp{0x02}));
    cd::ack();
    EXPECT_EQ(cd::irq_flag(), 2); // waited for the acknowledge, then arrived at once
    EXPECT_EQ(cd::response(), (Resp{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
}

TEST(CdromInterrupts, CommandWrittenWhileAnInterruptIsShownWaitsForTheAcknowledge)
{
    cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
    cd::command(0x01);
    cd::command(0x19, {0x20});
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x80, 0x80); // queued
    cd::command(0x0F);                                // replaces the queued Test
    EXPECT_EQ(cd::response(), (Resp{0x02}));
    cd::ack();                                        // the queued command runs inside the write
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x80, 0);
    EXPECT_EQ(cd::take(), (Resp{3, 0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(cd::irq_flag(), 0);
}

TEST(CdromInterrupts, GetStatDuringASeekCancelsItsCompletion)
{
    cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
    cd::setloc(40);
    cd::take();
    cd::command(0x15);
    EXPECT_EQ(cd::take(), (Resp{3, 0x42}));
    cd::command(0x01);
    EXPECT_EQ(cd::take(), (Resp{3, 0x42}));
    cd::advance(5000000);
    EXPECT_EQ(cd::irq_flag(), 0);
}

TEST(CdromGetId, AnswersAsALicensedDiscOfTheImagesRegion)
{
    struct Case { const char *boot; char letter; } cases[] = {
        {"SCES_123.45", 'E'}, {"SLUS_001.23", 'A'}, {"SLPS_000.01", 'I'}, {"PSX.EXE", 'A'}};
    for (const auto &c : cases) {
        cd::reset(make_disc("id.bin", c.boot).c_str());
        cd::command(0x1A);
        EXPECT_EQ(cd::take(), (Resp{3, 0x02}));
        EXPECT_EQ(cd::until_irq(), 33868u);
        EXPECT_EQ(cd::take(), (Resp{2, 0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', uint8_t(c.letter)})) << c.boot;
    }
    cd::reset(nullptr);
    cd::command(0x1A);
    cd::take();
    cd::until_irq();
    EXPECT_EQ(cd::take(), (Resp{5, 0x18, 0x80}));
}

TEST(CdromLid, ReinsertShowsShellOpenUntilTheFirstGetStatAfterClosing)
{
    cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
    debug_force_cd_reinsert();
    cd::advance(10);
    EXPECT_EQ(cd::take(), (Resp{5, 0x11, 0x08}));
    EXPECT_EQ(cdrom_has_disc(), 0);
    cd::command(0x1A); // GetID with the lid open
    cd::take();
    cd::until_irq();
    EXPECT_EQ(cd::take(), (Resp{5, 0x19, 0x80}));
    cd::advance(67737600);
    EXPECT_EQ(cdrom_has_disc(), 1);
    cd::command(0x01);
    EXPECT_EQ(cd::take(), (Resp{3, 0x12}));
    cd::command(0x01);
    EXPECT_EQ(cd::take(), (Resp{3, 0x02}));
}

TEST(CdromTiming, PauseAndSeekSecondResponsesFollowPositionAndSpeed)
{
    struct Case { const char *what; uint8_t mode; int divisor; int setloc_from; int setloc_to; uint8_t cmd; uint64_t cycles; } cases[] = {
        {"pause reading at LBA 0, single speed", 0x00, 1, -1, 0, 0x09, 2249168},
        {"pause reading at LBA 0, double speed", 0x80, 1, -1, 0, 0x09, 1124584},
        {"seek 17 sectors", 0x00, 1, 3, 20, 0x15, 1806336},
        {"seek 16 sectors", 0x00, 1, 4, 20, 0x15, 2048},
        {"seek 2 sectors at divisor 8", 0x00, 8, 18, 20, 0x15, 500},
    };
    for (const auto &c : cases) {
        cd::reset(make_disc("d.bin", "SLUS_000.01").c_str());
        cdrom_set_speed(c.divisor);
        cd::command(0x0E, {c.mode});
        cd::take();
        if (c.cmd == 0x09) {
            cd::setloc(0);
            cd::take();
            cd::command(0x06); // reading, first sector not yet arrived: position is LBA 0
            cd::take();
        } else {
            cd::setloc(c.setloc_from);
            cd::take();
            cd::setloc(c.setloc_to);
            cd::take();
        }
        // Pause's delay is taken before any sector arrives: issue it at once.
        cd::command(c.cmd);
        cd::response();
        cd::ack();
        EXPECT_EQ(cd::until_irq(), c.cycles) << c.what;
        const Resp done = cd::take();
        EXPECT_EQ(done[0], 2) << c.what;
        if (c.cmd == 0x15) {
            EXPECT_EQ(done[1] & 0x60, 0x20) << c.what; // seek bit cleared, reading bit set
        }
    }
}
