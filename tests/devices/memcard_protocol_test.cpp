// The memory-card protocol through the serial port's registers: reads, writes (which reach the
// card's file at once), identification, FLAG, bad commands and checksums, sectors past the end,
// absent cards, and the per-port saved transaction records.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "tests/devices/memcard_fixture.h"
#include "tests/devices/sio_rig.h"

using namespace siorig;

namespace {

class CardTest : public SioTest {
protected:
    void SetUp() override
    {
        SioTest::SetUp();
        MemcardSlotPaths paths{nullptr, 1, nullptr, 0}; // a card in port 1 only
        memcard_init_slots("cards", &paths);
        ASSERT_EQ(memcard_is_present(0), 1);
    }
};

std::vector<uint8_t> read_command(uint8_t msb, uint8_t lsb)
{
    std::vector<uint8_t> b = {0x81, 0x52, 0x00, 0x00, msb, lsb};
    b.resize(140, 0x00);
    return b;
}

uint8_t checksum(uint8_t msb, uint8_t lsb, const std::vector<uint8_t> &data)
{
    uint8_t x = uint8_t(msb ^ lsb);
    for (uint8_t d : data) x ^= d;
    return x;
}

std::vector<uint8_t> write_command(uint8_t msb, uint8_t lsb, const std::vector<uint8_t> &data, uint8_t chk)
{
    std::vector<uint8_t> b = {0x81, 0x57, 0x00, 0x00, msb, lsb};
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), {chk, 0x00, 0x00, 0x00});
    return b;
}

// What a write answers: the probe, FLAG, the card ID, 0x00, the MSB, the LSB, 127 zeros for the
// rest of the data and the checksum, 0x5C 0x5D, and the end byte.
std::vector<uint8_t> write_answers(uint8_t flag, uint8_t msb, uint8_t lsb, uint8_t end)
{
    std::vector<uint8_t> a = {0xFF, flag, 0x5A, 0x5D, 0x00, msb, lsb};
    a.resize(a.size() + 127 + 1, 0x00);
    a.insert(a.end(), {0x5C, 0x5D, end});
    return a;
}

std::vector<uint8_t> pattern(uint8_t seed)
{
    std::vector<uint8_t> d(128);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(seed + i * 7);
    return d;
}

} // namespace

TEST_F(CardTest, ReadOfSectorZeroOfAFreshCard)
{
    std::vector<uint8_t> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
    const auto frame0 = cardfix::frame_of(cardfix::formatted_card(), 0);
    expect.insert(expect.end(), frame0.begin(), frame0.end());
    expect.insert(expect.end(), {0x00, 0x47}); // "MC" ^ 0x0E cancels: checksum 0; then "G"
    EXPECT_EQ(exchange(0, read_command(0x00, 0x00)), replies_acked_but_last(expect));
}

TEST_F(CardTest, ReadPastTheLastSectorGivesFFDataAndEndByte)
{
    std::vector<uint8_t> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x04, 0x00};
    expect.resize(expect.size() + 128, 0xFF);
    expect.insert(expect.end(), {0x04, 0xFF}); // 0x04 ^ 0x00 ^ (an even count of 0xFF)
    EXPECT_EQ(exchange(0, read_command(0x04, 0x00)), replies_acked_but_last(expect));
}

TEST_F(CardTest, WriteReachesTheFileAtOnceAndReadsBack)
{
    const auto d1 = pattern(0x10), d2 = pattern(0x99);
    EXPECT_EQ(exchange(0, write_command(0x01, 0x23, d1, checksum(0x01, 0x23, d1))),
              replies_acked_but_last(write_answers(0x08, 0x01, 0x23, 0x47)));
    auto file = cardfix::read_file("cards/card1.mcd");
    ASSERT_EQ(file.size(), cardfix::kCardBytes);
    EXPECT_EQ(cardfix::frame_of(file, 0x123), d1);

    // The second sector written is on the disk before the guest sees its end byte too.
    EXPECT_EQ(exchange(0, write_command(0x01, 0x24, d2, checksum(0x01, 0x24, d2))).back(), (Reply{0x47, false}));
    file = cardfix::read_file("cards/card1.mcd");
    EXPECT_EQ(cardfix::frame_of(file, 0x123), d1);
    EXPECT_EQ(cardfix::frame_of(file, 0x124), d2);

    const auto r = exchange(0, read_command(0x01, 0x24));
    const auto a = answers_of(r);
    EXPECT_EQ(a[1], 0x00) << "FLAG turns 0x00 once a write completed";
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 10, a.begin() + 138), d2);
    EXPECT_EQ(a[138], checksum(0x01, 0x24, d2));
}

TEST_F(CardTest, BadChecksumOrSectorChangesNothingButStillClearsFlag)
{
    struct Case {
        uint8_t msb, lsb;
        bool good_checksum;
        uint8_t end;
    };
    const Case cases[] = {{0x00, 0x05, false, 0x4E}, {0x04, 0x00, true, 0xFF}};
    const auto before = cardfix::read_file("cards/card1.mcd");
    for (const Case &c : cases) {
        const auto d = pattern(0x42);
        const uint8_t chk = uint8_t(checksum(c.msb, c.lsb, d) ^ (c.good_checksum ? 0 : 1));
        EXPECT_EQ(exchange(0, write_command(c.msb, c.lsb, d, chk)).back(), (Reply{c.end, false}));
        EXPECT_EQ(cardfix::read_file("cards/card1.mcd"), before);
        uint8_t sector[128];
        ASSERT_EQ(memcard_read_sector(0, 5, sector), 0);
        EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), cardfix::frame_of(before, 5));
    }
    EXPECT_EQ(exchange(0, {0x81, 0x53})[1].byte, 0x00);
}

TEST_F(CardTest, IdentificationAndUnknownCommands)
{
    EXPECT_EQ(exchange(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}),
              replies_acked_but_last({0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(exchange(0, {0x81, 0x50, 0x00}, false), (std::vector<Reply>{{0xFF, true}, {0xFF, false}, {0xFF, false}}));
    EXPECT_EQ(sio_card_protocol_active(), 0);
    // A new command in the same selection starts afresh.
    EXPECT_EQ(exchange(0, {0x81, 0x53})[1], (Reply{0x08, true}));
}

TEST_F(CardTest, AbsentCardNeverAcknowledgesTheProbe)
{
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(exchange(1, {0x81, 0x52}), (std::vector<Reply>{{0xFF, false}, {0xFF, false}}));
    EXPECT_EQ(sio_get_mc_ack_count(), 0u);
    EXPECT_EQ(sio_get_mc_probe_count(), 1u);
}

// A read left in state 10 in port 1's saved record with no device active: how a restored older
// state section leaves it. The working card fields are copied into the record and the device
// cleared in the section, then restored.
class SavedRecordTest : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        auto first = read_command(0x00, 0x00);
        first.resize(11); // up to and including data byte 0, selection left open
        exchange(0, first, false);
        std::vector<uint8_t> s(sio_snapshot_bytes());
        sio_snapshot_write(s.data());
        ASSERT_EQ(s[38], 10); // working state mid-read
        std::memcpy(&s[185], &s[38], 4);     // record 0 state
        std::memcpy(&s[189], &s[46], 139);   // command through FLAG
        s[471] = s[472] = s[473] = s[474] = 0; // no device active
        ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    }
};

TEST_F(SavedRecordTest, AByteOnThatPortContinuesTheRead)
{
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x00);
    run(kByteCycles);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0x2);
    EXPECT_EQ(rx(), 'C'); // data byte 1 of frame 0
}

TEST_F(SavedRecordTest, AByteOnTheOtherPortIsUnansweredAndTheRecordKeepsItsState)
{
    ctrl(kTxEnable | kSelect | kAckIrq | kPort2);
    data(0x00);
    run(kByteCycles);
    EXPECT_EQ(rx(), 0xFF);
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    EXPECT_EQ(s[185], 10);
}

TEST_F(SavedRecordTest, A0x81OnThatPortAbandonsTheReadAndStartsAfresh)
{
    const uint32_t aborts = sio_get_mc_abort_count();
    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x81);
    run(kByteCycles + kAckDelay);
    EXPECT_EQ(rx(), 0xFF);
    EXPECT_EQ(stat() & 0x80, 0x80); // a present card acknowledges the probe
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
    data(0x53);
    run(kByteCycles);
    EXPECT_EQ(rx(), 0x08);
}
