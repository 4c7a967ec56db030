// The serial port's registers, transfer timing, /ACK interrupt, immediate pad path, resets and
// state section, driven through the memory bus with guest time moved by the device service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "tests/devices/sio_rig.h"
#include "tests/support/own_process.h"

using namespace siorig;

namespace {

// Buttons are active low: 0xFFF7 has bit 3 clear and the rest set. A poll sends the low byte
// first, so this state is answered as 0xF7, 0xFF.
void pad_in(int port)
{
    sio_set_pad_connected(port, 1);
    sio_set_pad_state_slot(port, 0xFFF7); // Start pressed
}

// Takes the device's whole saved state as bytes. Tests compare two of these to show that nothing
// changed, or patch one and read it back.
std::vector<uint8_t> section()
{
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    return s;
}

// Patches a little-endian word at a byte offset of the section: put32(s, 521, 1) stores 01 00 00
// 00 at 521 to 524. There is no bounds check, so off + 4 must not exceed the section's size.
void put32(std::vector<uint8_t> &s, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[off + i] = uint8_t(v >> (8 * i));
}

} // namespace

TEST_F(SioTest, RegistersResetAndReadByOffset)
{
    // 0x5 is the idle state: bits 0 and 2 set, bit 1 (answer ready) clear. Writing a byte with the
    // transmitter enabled clears bits 0 and 2.
    EXPECT_EQ(stat(), 0x5);
    EXPECT_EQ(psx_read_word(kData), 0xFFu) << "the answer byte, zero-extended";
    psx_write_half(kMode, 0x004D);
    psx_write_half(kBaud, 0x0088);
    ctrl(0x1003);
    EXPECT_EQ(psx_read_half(kMode), 0x004D);
    EXPECT_EQ(psx_read_half(kBaud), 0x0088);
    EXPECT_EQ(psx_read_half(kCtrl), 0x1003);
    for (uint32_t gap : {0x1F801042u, 0x1F801046u, 0x1F80104Cu, 0x1F801050u, 0x1F80105Eu})
        EXPECT_EQ(psx_read_half(gap), 0u) << std::hex << gap;
    psx_write_half(kStat, 0xFFFF); // STAT ignores writes
    EXPECT_EQ(sio_peek_stat(), 0x5);

    // Select is written together with the reset bit to show that the reset wins: no other bit of
    // the same write survives in CTRL.
    ctrl(kReset | kSelect);
    EXPECT_EQ(psx_read_half(kCtrl), 0) << "a reset write reads back 0";
    EXPECT_EQ(psx_read_half(kMode), 0);
    EXPECT_EQ(psx_read_half(kBaud), 0);
    EXPECT_EQ(stat(), 0x5);
}

TEST_F(SioTest, DataWriteWithTransmitDisabledIsDropped)
{
    pad_in(0);
    // Select and the /ACK interrupt are on, so the missing transmit enable alone accounts for the
    // drop.
    ctrl(kSelect | kAckIrq);
    data(0x01);
    EXPECT_EQ(sio_peek_stat(), 0x5);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "nothing on the wire";
    run(5000);
    EXPECT_EQ(sio_get_seq(), 0u);
    // A dropped write still counts as a write, so both counters stand at 1 while the sequence
    // number stays 0.
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(sio_get_tx_writes(), 1u);
}

TEST_F(SioTest, OneByteShiftsOneWaitsAndAThirdIsDropped)
{
    pad_in(0);
    ctrl(kTxEnable | kSelect);
    data(0x01);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x0);
    data(0x42);
    data(0x00);
    SioPaceState ps;
    // The pace state is filled in at the call, so it has to be fetched again after time moves.
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.tx_buffered, 1u);
    EXPECT_EQ(ps.bytes_buffered, 1u);
    EXPECT_EQ(ps.bytes_dropped_full, 1u);

    run(kByteCycles);
    EXPECT_EQ(sio_get_seq(), 1u);
    EXPECT_EQ(sio_peek_stat() & 0x6, 0x6) << "answer ready";
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.shift_active, 1u) << "the waiting byte went onto the wire";
    EXPECT_EQ(ps.tx_buffered, 0u);
    // The answer is read here, before the second byte completes and brings its own.
    EXPECT_EQ(rx(), 0xFF);
    run(kByteCycles);
    EXPECT_EQ(sio_get_seq(), 2u);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x7);
    EXPECT_EQ(rx(), 0x41);
    run(kByteCycles * 3);
    EXPECT_EQ(sio_get_seq(), 2u) << "the third byte never went out";
}

TEST_F(SioTest, AcknowledgedByteRaisesLine7OneAckDelayAfterItCompletes)
{
    pad_in(0);
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x01);
    // The horizon stops at the byte's completion, not at the interrupt 170 cycles later. A caller
    // has to ask again once the byte is done, and then gets the remaining kAckDelay.
    EXPECT_EQ(sio_cycles_to_irq(0x80), kByteCycles);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu) << "line 7 not asked for";
    run(kByteCycles - 1);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0);
    run(1);
    EXPECT_EQ(sio_peek_stat() & 0x87, 0x07) << "answered; the device's acknowledge stays hidden";
    EXPECT_EQ(sio_cycles_to_irq(0x80), kAckDelay);
    run(kAckDelay - 1);
    EXPECT_FALSE(line7());
    EXPECT_EQ(sio_peek_stat() & 0x80, 0);
    run(1);
    EXPECT_TRUE(line7());
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);

    // stat() goes through the bus and uses up the visible /ACK reads, while sio_peek_stat() above
    // does not. An extra bus read before this point would break the count of two.
    EXPECT_EQ(stat() & 0x80, 0x80);
    EXPECT_EQ(stat() & 0x80, 0x80);
    EXPECT_EQ(stat() & 0x80, 0) << "the /ACK level is seen by two STAT reads";
    EXPECT_EQ(stat() & 0x200, 0x200);
    // CTRL is written whole, so the enable and select bits are repeated beside the acknowledge
    // bit. Without them this write would also disable the transmitter and deselect the pad.
    ctrl(kTxEnable | kSelect | kAckIrq | kAckBit);
    EXPECT_EQ(stat() & 0x200, 0);

    const SioIrqEntry *ring = nullptr;
    ASSERT_EQ(sio_get_irq_ring(&ring, nullptr), 1u);
    EXPECT_EQ(ring[0].byte_seq, 0u);
    EXPECT_EQ(ring[0].source, 2);
    EXPECT_EQ(ring[0].istat_after & 0x80u, 0x80u);
}

TEST_F(SioTest, AcknowledgeWithoutInterruptEnableIsVisibleButRaisesNothing)
{
    pad_in(0);
    ctrl(kTxEnable | kSelect);
    data(0x01);
    run(kByteCycles + kAckDelay);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x80);
    EXPECT_FALSE(line7());
    // Enabling the interrupt when the /ACK fires is enough.
    data(0x42);
    run(kByteCycles);
    // Written after the byte completed but before its /ACK is due: the enable bit is looked at
    // when the /ACK fires, not when the byte was sent.
    ctrl(kTxEnable | kSelect | kAckIrq);
    run(kAckDelay);
    EXPECT_TRUE(line7());
}

TEST_F(SioTest, UnansweredByteBringsNoAcknowledge)
{
    ctrl(kTxEnable | kSelect | kAckIrq); // no pad, no card
    data(0x01);
    // The byte and its /ACK would take 1,088 + 170 = 1,258 cycles; the extra 100 leave no doubt
    // that none is coming.
    run(kByteCycles + kAckDelay + 100);
    EXPECT_EQ(rx(), 0xFF);
    EXPECT_EQ(sio_peek_stat() & 0x80, 0);
    EXPECT_FALSE(line7());
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioTest, TransmitDisableCancelsTheByteInFlight)
{
    pad_in(0);
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x01);
    // 100 of the byte's 1,088 cycles have passed, so the CTRL write below catches it on the wire.
    run(100);
    ctrl(kSelect | kAckIrq);
    EXPECT_EQ(sio_peek_stat() & 0x5, 0x5);
    run(kByteCycles * 2);
    EXPECT_EQ(sio_get_seq(), 0u);
    EXPECT_FALSE(line7());
}

TEST_F(SioTest, DeselectEndsTheExchangeButKeepsThePadSettings)
{
    pad_in(0);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // exchange() writes 0 to CTRL at its end, which drops select after two bytes of the poll.
    exchange(0, {0x01, 0x42}); // deselected half-way through the poll
    // The second answer carries the pad's identity: 0x73 for analog, 0x41 for digital. It shows
    // both that the exchange restarted from its first byte and that analog mode survived the
    // deselect.
    EXPECT_EQ(exchange(0, {0x01, 0x42})[1].byte, 0x73) << "a new selection starts a new exchange";
    EXPECT_EQ(sio_get_pad_analog(0), 1);
}

TEST(SioImmediatePath, PadByteIsAnsweredAtTheWriteAndAcknowledgedAByteTimeLater)
{
    VTEST_IN_OWN_PROCESS(); // the switch is read once per process
    // Has to be set before the port first looks at the switch, hence before the machine is booted.
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    pad_in(0);
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x01);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_peek_stat() & 0x82, 0x02) << "answer ready, acknowledge held back";
    // Only the answer comes early. The interrupt keeps its timed place, 1,088 + 170 = 1,258 cycles
    // after the write.
    EXPECT_EQ(sio_cycles_to_irq(0x80), kByteCycles + kAckDelay);
    run(kByteCycles + kAckDelay - 1);
    EXPECT_FALSE(line7());
    run(1);
    EXPECT_TRUE(line7());
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280);

    ctrl(kTxEnable | kSelect | kAckBit); // acknowledge, and no /ACK interrupt from now on
    ack_line7();
    data(0x42);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    EXPECT_EQ(sio_peek_stat() & 0x85, 0x85) << "without the interrupt enable the level shows at once";
    run(5000);
    EXPECT_FALSE(line7());

    SioCardArmAudit audit;
    sio_get_card_arm_audit(&audit);
    EXPECT_EQ(audit.pad.bytes, 2u);
    EXPECT_EQ(audit.pad.ack_scheduled, 1u);
    EXPECT_EQ(audit.pad.acked_without_irq_enable, 1u);
}

TEST(SioImmediatePath, CardBytesStillTakeTheTimedPath)
{
    VTEST_IN_OWN_PROCESS(); // the switch is read once per process
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    memcard_init("cards");
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x81);
    // A pad byte would have been answered already at the write; the card's is counted only after a
    // full byte time.
    EXPECT_EQ(sio_get_seq(), 0u);
    run(kByteCycles);
    EXPECT_EQ(sio_get_seq(), 1u);
}

TEST_F(SioTest, LegacyCountdownFromARestoredSectionRaisesLine7)
{
    auto s = section();
    put32(s, 521, 1); // sio_irq_pending
    put32(s, 525, 3); // sio_irq_countdown
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 3u);
    // Each call takes one off the restored countdown even with an argument of 0: 3, 2, 1, and the
    // third call raises the line.
    sio_tick(0);
    sio_tick(0);
    EXPECT_FALSE(line7());
    sio_tick(0);
    EXPECT_TRUE(line7());
    // 0x285 is the idle 0x5 plus the /ACK level (0x80) and the interrupt request (0x200). Bit 1
    // stays clear because no byte was answered.
    EXPECT_EQ(sio_peek_stat(), 0x285);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
}

TEST_F(SioTest, SectionRoundTripResumesAnExchangeMidFlight)
{
    pad_in(0);
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x01);
    run(kByteCycles + kAckDelay);
    ctrl(kTxEnable | kSelect | kAckIrq | kAckBit);
    data(0x42);
    run(500); // the command byte is on the wire
    const auto saved = section();

    // Plays the rest of the poll from the saved point: the 588 cycles left of the command byte,
    // then seven more bytes. It runs once live and once after the restore, and both must give the
    // same answers.
    auto finish = [] {
        run(kByteCycles - 500);
        std::vector<uint8_t> a = {rx()};
        for (int i = 0; i < 7; ++i) {
            data(0x00);
            run(kByteCycles);
            a.push_back(rx());
        }
        return a;
    };
    const auto first = finish();
    // The sticks were set in the order 0x10, 0x20, 0x30, 0x40, but the poll sends the second pair
    // first, after the two button bytes.
    EXPECT_EQ(first, (std::vector<uint8_t>{0x73, 0x5A, 0xF7, 0xFF, 0x30, 0x40, 0x10, 0x20}));

    // Analog mode and the port's registers are disturbed first, so the match below can only come
    // from the section being read back.
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    ctrl(kReset);
    ASSERT_EQ(sio_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(section(), saved);
    // The sticks are the host's, not the section's: put them back before comparing.
    sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
    EXPECT_EQ(finish(), first);
}

TEST_F(SioTest, SectionReadsOlderLayoutsAndRefusesOtherLengths)
{
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    const auto s = section();
    struct Case {
        uint32_t len;
        int ok;
    };
    for (const Case c : {Case{565, 1}, Case{561, 1}, Case{557, 1}, Case{541, 1}, Case{540, 0}, Case{560, 0},
                         Case{566, 0}}) {
        std::vector<uint8_t> v(s);
        // Shorter lengths cut the section's tail and 566 pads it with a zero, so the length alone
        // decides each case.
        v.resize(c.len, 0);
        EXPECT_EQ(sio_snapshot_validate(v.data(), c.len), c.ok) << c.len;
        EXPECT_EQ(sio_snapshot_read(v.data(), c.len), c.ok) << c.len;
    }
    EXPECT_EQ(sio_snapshot_validate(nullptr, 565), 0);

    // The oldest layout had no rumble map: the first poll parameter drives the small motor and
    // the second the large one.
    std::vector<uint8_t> old(s.begin(), s.begin() + 541);
    ASSERT_EQ(sio_snapshot_read(old.data(), 541), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 2);
    // Type 2 came back with the section; the pad is changed to type 1 before the rumble poll.
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    pad_in(0);
    // The parameters follow 0x01, 0x42, 0x00, so 0x12 is the first and 0x34 the second.
    exchange(0, {0x01, 0x42, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00});
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x12);
    EXPECT_EQ(large, 0x34);

    uint32_t ends[5] = {};
    sio_snapshot_section_ends(ends);
    // These are end offsets, so the last one equals the full section length accepted above.
    EXPECT_EQ(ends[0], 10u);
    EXPECT_EQ(ends[4], 565u);
}

TEST_F(SioTest, SectionWithAnIndexOutOfRangeIsRefusedBeforeAnythingChanges)
{
    pad_in(0);
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x01);
    run(300);
    // Taken with a byte on the wire, so a refused read that disturbed even the transfer in
    // progress would show in the comparison.
    const auto live = section();
    struct Case {
        const char *what;
        size_t off;
        uint32_t value;
        int bytes;
    };
    const Case cases[] = {
        {"pad type", 10, 4, 1},
        {"pad type request", 34, 9, 1},
        {"pad exchange state", 13, 3, 4},
        {"pad reply index past the reply", 30, 9, 1},
        {"card data index", 179, 129, 4},
        {"saved card data index", 322, 0x80000000u, 4},
        {"active device", 471, 3, 4},
    };
    for (const Case &c : cases) {
        auto bad = live;
        bad[11] = 1;                 // a change that must not be applied
        bad[29] = 8;                 // reply length 8, so the reply index case is about the index
        // Writes the value little-endian over one or four bytes, to fit the field's width. Each
        // case starts from a fresh copy of the live section, so only one index is out of range at
        // a time.
        for (int i = 0; i < c.bytes; ++i) bad[c.off + i] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(sio_snapshot_validate(bad.data(), uint32_t(bad.size())), 0) << c.what;
        EXPECT_EQ(sio_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.what;
        EXPECT_EQ(section(), live) << c.what;
    }
}

TEST_F(SioTest, PresentationWaitsForACardTransactionOnlyWhileItProgresses)
{
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    auto s = section();
    put32(s, 38, 10); // a card read under way
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // 5,644,800 cycles are a sixth of the 33,868,800 in a second. The hold lasts through the cycle
    // before that limit and ends exactly on it.
    run(5644800 - 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    run(1);
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no byte for a sixth of a second";
}
