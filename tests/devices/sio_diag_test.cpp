// Serial-port and memory-card diagnostics: the byte trace, card transaction records and their end
// reasons, the protocol counters, hand-off records, the read summary and the card data-write watch.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "devices/card_diag.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "tests/devices/sio_rig.h"

using namespace siorig;

namespace {

class DiagTest : public SioTest {
protected:
    void SetUp() override
    {
        SioTest::SetUp();
        memcard_init("cards");
    }
};

std::vector<uint8_t> read_command(uint8_t msb, uint8_t lsb, size_t bytes = 140)
{
    std::vector<uint8_t> b = {0x81, 0x52, 0x00, 0x00, msb, lsb};
    b.resize(bytes, 0x00);
    return b;
}

} // namespace

TEST_F(DiagTest, ACompleteReadIsOneTransactionRecordAndOneTraceEntryPerByte)
{
    uint8_t sector[128];
    for (int i = 0; i < 128; ++i) sector[i] = uint8_t(i + 1);
    ASSERT_EQ(memcard_write_sector(0, 0x123, sector), 0);
    const auto r = exchange(0, read_command(0x01, 0x23));

    const SioCardTxn *txns = nullptr;
    int32_t open = -1;
    ASSERT_EQ(sio_get_card_txns(&txns, nullptr, &open), 1u);
    EXPECT_EQ(open, 0);
    const SioCardTxn &t = txns[0];
    EXPECT_EQ(t.bytes_seen, 140);
    EXPECT_EQ(t.cmd, 0x52);
    EXPECT_EQ(t.sector, 0x123);
    EXPECT_EQ(t.end_reason, SIO_TXN_COMPLETED);
    EXPECT_EQ(t.state_before_last, 12);
    EXPECT_EQ(t.acked_probes, 1);
    EXPECT_EQ(t.first_byte_seq, 0u);
    EXPECT_EQ(t.last_byte_seq, 139u);
    for (size_t i = 0; i < 140; ++i) EXPECT_EQ(t.answers[i], r[i].byte) << i;

    const SioTraceEntry *trace = nullptr;
    ASSERT_EQ(sio_get_trace(&trace, nullptr), 140u);
    EXPECT_EQ(trace[0].byte, 0x81);
    EXPECT_EQ(trace[0].device_before, 0);
    EXPECT_EQ(trace[0].device_after, 2);
    EXPECT_EQ(trace[0].mc_state_after, 1);
    EXPECT_EQ(trace[139].mc_state_before, 12);
    EXPECT_EQ(trace[139].answer, 0x47);
    EXPECT_EQ(trace[139].seq, 139u);

    EXPECT_EQ(sio_get_mc_probe_count(), 1u);
    EXPECT_EQ(sio_get_mc_ack_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
    EXPECT_EQ(sio_get_mc_max_state(), 12u);

    const CardReadSummaryEntry *reads = nullptr;
    ASSERT_EQ(card_read_summary_get(&reads), 1u);
    EXPECT_EQ(reads[0].sector, 0x123);
    EXPECT_EQ(reads[0].cmd, 0x52);
    EXPECT_EQ(reads[0].data_idx, 128);
    EXPECT_EQ(std::memcmp(reads[0].data, sector, 16), 0);
    uint8_t x = 0x01 ^ 0x23;
    for (uint8_t b : sector) x ^= b;
    EXPECT_EQ(reads[0].checksum, x);
}

TEST_F(DiagTest, TransactionEndsAreRecordedWithTheirReason)
{
    // A reset in the middle of a write: reason 3, and an abort with the state at that moment.
    std::vector<uint8_t> write = {0x81, 0x57, 0x00, 0x00, 0x00, 0x40};
    write.resize(20, 0x00); // data bytes 0-13 sent: state 14
    exchange(0, write, false);
    ctrl(kReset);
    EXPECT_EQ(sio_get_mc_abort_count(), 1u);
    EXPECT_EQ(sio_get_mc_abort_state(), 14u);
    EXPECT_EQ(sio_get_mc_abort_ctrl() & kReset, kReset);

    exchange(0, {0x81, 0x50}); // a command that is not R, W or S
    exchange(0, {0x81, 0x53, 0x00}); // deselected mid-identification

    const SioCardTxn *txns = nullptr;
    ASSERT_EQ(sio_get_card_txns(&txns, nullptr, nullptr), 3u);
    EXPECT_EQ(txns[0].end_reason, SIO_TXN_PORT_RESET);
    EXPECT_EQ(txns[0].bytes_seen, 20);
    EXPECT_EQ(txns[0].sector, 0x40);
    EXPECT_EQ(txns[1].end_reason, SIO_TXN_BAD_COMMAND);
    EXPECT_EQ(txns[2].end_reason, SIO_TXN_OTHER);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

TEST_F(DiagTest, HandOffRecordsStartWithACardCommandAndFollowTheInterruptMask)
{
    psx_write_half(0x1F801074u, 0x80); // before arming: not recorded
    psx_write_half(0x1F801074u, 0x00);
    EXPECT_EQ(sio_card_handoff_armed(), 0);

    ctrl(kTxEnable | kSelect | kAckIrq);
    data(0x81);
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    run(kByteCycles + kAckDelay); // the card acknowledges: an /ACK interrupt for a card byte
    psx_write_half(0x1F801074u, 0x81);
    psx_write_half(0x1F801074u, 0x01);
    psx_write_half(0x1F801074u, 0x00); // bit 7 unchanged: nothing

    uint32_t count = 0;
    const SioCardHandoff *h = sio_get_card_handoff(nullptr, &count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(h[0].kind, SIO_HANDOFF_TX);
    EXPECT_EQ(h[0].byte, 0x81);
    EXPECT_EQ(h[1].kind, SIO_HANDOFF_CARD_IRQ);
    EXPECT_EQ(h[2].kind, SIO_HANDOFF_IMASK_SET);
    EXPECT_EQ(h[2].imask, 0x81);
    EXPECT_EQ(h[3].kind, SIO_HANDOFF_IMASK_CLEARED);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

TEST_F(DiagTest, AReadAbandonedAfterItsCommandLeavesAHandOffRecord)
{
    exchange(0, {0x81, 0x52, 0x00});
    uint32_t count = 0;
    const SioCardHandoff *h = sio_get_card_handoff(nullptr, &count);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(h[count - 1].kind, SIO_HANDOFF_READ_ABANDONED);
    EXPECT_EQ(h[count - 1].byte, 0x52);
}

TEST_F(DiagTest, TheWatchRecordsTheStoreOfTheCardDataByteReadLast)
{
    uint8_t sector[128] = {0x5A, 0x11};
    ASSERT_EQ(memcard_write_sector(0, 0x10, sector), 0);
    exchange(0, read_command(0x00, 0x10, 11), false); // the last answer is data byte 0
    ASSERT_EQ(g_card_data_writes_armed, 1);

    psx_write_byte(0x80010000u, 0x11); // another byte: not the card's
    psx_write_byte(0x80010001u, 0x5A);
    psx_write_byte(0x80010002u, 0x5A); // the watch disarmed after its one record

    const CardDataWriteRecord *ring = nullptr;
    uint64_t seq = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &seq, nullptr), 1u);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(ring[0].addr, 0x00010001u);
    EXPECT_EQ(ring[0].value, 0x5Au);
    EXPECT_EQ(ring[0].width, 1);
    EXPECT_EQ(ring[0].mc_state, 10);
    EXPECT_EQ(ring[0].data_idx, 1);
    EXPECT_EQ(ring[0].port, 0);

    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_get(nullptr, &seq, nullptr), 0u);
    EXPECT_EQ(seq, 0u);
}

TEST(CardReadSummary, KeepsTheFirst32ReadsUntilReset)
{
    const uint8_t data[16] = {1, 2, 3};
    card_read_summary_reset();
    card_read_summary_set_dest(0x1234); // nothing to set yet
    for (uint32_t i = 0; i < 33; ++i) card_read_summary_record(0, 0x52, i, 0, 128, data);
    const CardReadSummaryEntry *t = nullptr;
    ASSERT_EQ(card_read_summary_get(&t), 32u);
    EXPECT_EQ(t[31].sector, 31);
    EXPECT_EQ(t[31].seq, 31u);
    EXPECT_EQ(t[0].dest, 0u);
    card_read_summary_set_dest(0x80100000u);
    EXPECT_EQ(t[31].dest, 0x80100000u);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(nullptr), 0u);
    card_read_summary_record(1, 0x52, 7, 0, 128, data);
    ASSERT_EQ(card_read_summary_get(&t), 1u);
    EXPECT_EQ(t[0].seq, 0u);
    EXPECT_EQ(t[0].port, 1);
}
