// The SPU register file: key-on and key-off, volume registers, transfers by the FIFO and by DMA
// channel 4's word functions, and the interrupt address.
#include "spu_fixture.h"

using namespace spu_test;

TEST_F(SpuTest, KeyOnStartsAtTheStartRegisterRoundedToSixteenBytes)
{
    setup_voice(3, 0, 0x1000);
    w(voice_reg(3, 0x6), 0x0101); // 0x808 rounded down to the 16-byte block at 0x800
    w(voice_reg(3, 0xE), 0x0203);
    key_on(3);
    SpuVoiceDebug d;
    spu_get_voice_state(3, &d);
    EXPECT_EQ(d.active, 1u);
    EXPECT_EQ(d.current_address, 0x800u);
    EXPECT_EQ(d.repeat_address, 0x1010u);
    EXPECT_EQ(d.position, 28u);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].voice, 3);
    EXPECT_EQ(ev[0].address, 0x800u);
    EXPECT_EQ(ev[0].pitch, 0x1000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.key_on_count, 1u);
}

TEST_F(SpuTest, KeyOffMovesAnActiveVoiceToReleaseAndIgnoresASilentOne)
{
    w(kKoffLo, 0x0001); // voice 0 is not playing: nothing logged
    EXPECT_EQ(spu_event_total(), 0u);
    setup_voice(0, 0x1000, 0x1000);
    fill_block(0x1000, 0x0C, 0x00, 1);
    key_on(0);
    w(kSpuCnt, 0x8000);
    frames(2);
    w(kKoffLo, 0x0001);
    SpuVoiceDebug d;
    spu_get_voice_state(0, &d);
    EXPECT_EQ(d.env_phase, 3);
    EXPECT_EQ(d.env_level, 28672); // the level stays; release starts from it
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EV_KEYOFF);
    EXPECT_EQ(ev[1].address, 0x1010u); // the next block to fetch
}

TEST_F(SpuTest, VolumeRegistersReadTheMovingLevelInSweepMode)
{
    w(kSpuCnt, 0x8000);
    setup_voice(0, 0x1000, 0, 0x1234, 0x4000);
    // Fixed mode: reads give the written value; 0x4000 doubles to the signed -0x8000.
    EXPECT_EQ(r(voice_reg(0, 0x0)), 0x1234);
    EXPECT_EQ(r(0x1F801E00), 0x2468);
    EXPECT_EQ(r(0x1F801E02), 0x8000);
    // Sweep mode, linear increase at rate 0 (+14336 per frame from the fixed level 0x2468).
    w(voice_reg(0, 0x0), 0x8000);
    fill_block(0x1000, 0x0C, 0x00, 0);
    key_on(0); // sweeps move only while a voice plays
    frames(1);
    EXPECT_EQ(r(voice_reg(0, 0x0)), 0x2468 + 14336);
    frames(1);
    EXPECT_EQ(r(voice_reg(0, 0x0)), 0x7FFF);
    // Main volume, same rule.
    w(kMainL, 0x2000);
    EXPECT_EQ(r(0x1F801DB8), 0x2000);
}

TEST_F(SpuTest, FifoWritesStoreLittleEndianAndAdvanceTheTransferAddress)
{
    w(kTransferAddr, 0x0100); // byte 0x800
    w(kFifo, 0xBEEF);
    w(kFifo, 0x1234);
    const uint8_t *ram = spu_get_ram_ptr();
    EXPECT_EQ(ram[0x800], 0xEF);
    EXPECT_EQ(ram[0x801], 0xBE);
    EXPECT_EQ(ram[0x802], 0x34);
    EXPECT_EQ(ram[0x803], 0x12);
    w(kTransferAddr, 0xFFFF); // 0x7FFF8: the last FIFO halfwords, then the address wraps
    for (int i = 0; i < 5; i++) w(kFifo, 0x0A0B);
    EXPECT_EQ(ram[0x7FFFE], 0x0B);
    EXPECT_EQ(ram[0], 0x0B); // the fifth write lands at 0 after the wrap
}

TEST_F(SpuTest, DmaWordsMoveThroughTheTransferAddressAndWrapAtTheEnd)
{
    struct Case {
        uint32_t start; // byte address
        uint32_t words;
    };
    const Case cases[] = {{0x1000, 4}, {0x7FFF8, 2}};
    for (const Case &c : cases) {
        w(kTransferAddr, static_cast<uint16_t>(c.start / 8));
        for (uint32_t i = 0; i < c.words; i++) spu_dma_write(0xA0B0C0D0u + i);
        w(kTransferAddr, static_cast<uint16_t>(c.start / 8));
        for (uint32_t i = 0; i < c.words; i++) EXPECT_EQ(spu_dma_read(), 0xA0B0C0D0u + i) << c.start;
    }
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuTest, DmaWordAtTheLastHalfwordIsDroppedAndTheAddressWrapsToTwo)
{
    // Reach 0x7FFFE through the FIFO (the register addresses 8-byte units).
    w(kTransferAddr, 0xFFFF);
    for (int i = 0; i < 3; i++) w(kFifo, 0); // 0x7FFF8 -> 0x7FFFE
    uint8_t *ram = spu_get_ram_ptr();
    ram[0] = ram[1] = 0x55;
    spu_dma_write(0x11223344);
    EXPECT_EQ(ram[0x7FFFE], 0);
    EXPECT_EQ(ram[0], 0x55);
    // The address is now 2: the next word lands at 2..5.
    spu_dma_write(0xCAFEF00D);
    EXPECT_EQ(ram[2], 0x0D);
    EXPECT_EQ(ram[5], 0xCA);
}

TEST_F(SpuTest, TransferAddressMatchingTheIrqAddressRaisesAtOnceAndOnlyOnce)
{
    w(kIrqAddr, 0x0200);
    w(kSpuCnt, 0x0040);
    EXPECT_EQ(i_stat & 0x200, 0u);
    w(kTransferAddr, 0x0200);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    EXPECT_EQ(r(kSpuStat) & 0x40, 0x40);
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EV_IRQ);
    EXPECT_EQ(ev[0].voice, 0xFF);
    EXPECT_EQ(ev[0].address, 0x1000u);
    // While the flag is set, further matches raise nothing.
    i_stat = 0;
    spu_dma_write(0);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(spu_event_total(), 1u);
    // SPUCNT with bit 6 clear acknowledges.
    w(kSpuCnt, 0x0000);
    EXPECT_EQ(r(kSpuStat) & 0x40, 0);
}

TEST_F(SpuTest, DmaWordsRaiseTheInterruptWhenTheyReachTheIrqUnit)
{
    w(kIrqAddr, 0x0101); // bytes 0x808..0x80F
    w(kTransferAddr, 0x0100);
    w(kSpuCnt, 0x0040);
    spu_dma_write(1);
    spu_dma_write(2);
    EXPECT_EQ(i_stat, 0u);
    spu_dma_write(3); // 0x808
    EXPECT_EQ(i_stat, 0x200u);
    // Reads check too: acknowledge, re-enable, read the unit again.
    w(kSpuCnt, 0x0000);
    i_stat = 0;
    w(kTransferAddr, 0x0101);
    EXPECT_EQ(i_stat, 0u); // enable is off
    w(kSpuCnt, 0x0040);    // enabling checks transfer_addr .. +1 = 0x808: matches
    EXPECT_EQ(i_stat, 0x200u);
}

TEST_F(SpuTest, SpustatMirrorsControlBitsAndTheCaptureHalf)
{
    w(kSpuCnt, 0x803F);
    EXPECT_EQ(r(kSpuStat), 0x3F | 0x80);
    frames(256); // 256 frames x 2 bytes: the capture position reaches 0x200
    EXPECT_EQ(r(kSpuStat) & 0x800, 0x800);
}

TEST_F(SpuTest, RamPeekAndEventRingAnswerWithinBounds)
{
    uint8_t buf[16];
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 16), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 16), 0u);
    EXPECT_EQ(spu_ram_peek(0x7FFF8, buf, 16), 8u);
    EXPECT_EQ(spu_event_get(nullptr, 4), 0u);
    setup_voice(0, 0x1000, 0);
    for (int i = 0; i < 5; i++) key_on(0);
    SpuEvent ev[3];
    ASSERT_EQ(spu_event_get(ev, 3), 3u);
    EXPECT_EQ(ev[0].seq, 2u); // newest three, oldest first
    EXPECT_EQ(ev[2].seq, 4u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuTest, AddressesOutsideTheRegisterFileAreIgnored)
{
    w(0x1F801E00, 0x1234); // the current-volume mirror is read-only
    EXPECT_EQ(r(0x1F801E00), 0);
    EXPECT_EQ(r(0x1F801E60), 0);
    w(0x1F801BFE, 0xFFFF);
    EXPECT_EQ(r(0x1F801BFE), 0);
}
