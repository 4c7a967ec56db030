// The DMA channels with their devices: GPU blocks and GPUREAD (2), the MDEC in and out (0, 1),
// CD-ROM sectors (3), SPU sound RAM (4), PIO (5), the ordering-table clear (6); host data written
// as CD-ROM DMA; the fatal stop on an impossible block length.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "devices/audio_trace.h"
#include "dma_machine.h"
#include "tests/support/test_disc_builder.h"

namespace {

using namespace dmatest;

TEST_F(DmaMachine, GpuBlockTransferDrawsAndCompletesOneCyclePerWordLater)
{
    enable(2);
    irq_enable(2);
    // A red fill, then NOPs: 20 blocks of 5 words.
    std::vector<uint32_t> words = fill(0x0000F8, 64, 32, 16, 2);
    words.resize(100, 0);
    poke_words(0x5000, words);
    const uint64_t gp0 = gpu_get_gp0_count();
    const uint64_t clock = psx_get_cycle_count();
    reg(madr(2), 0x5000);
    reg(bcr(2), 0x00140005);
    reg(chcr(2), kBusy | kBlock | kFromRam);
    EXPECT_EQ(psx_get_cycle_count(), clock) << "a block transfer does not hold the CPU";
    EXPECT_EQ(gpu_get_gp0_count() - gp0, 100u);
    EXPECT_EQ(gpu_vram_peek(64, 32), vram_colour(0x0000F8));
    EXPECT_EQ(gpu_vram_peek(79, 33), vram_colour(0x0000F8));
    EXPECT_EQ(rd(madr(2)), 0x5000u + 400u);
    run(99);
    EXPECT_TRUE(busy(2));
    EXPECT_FALSE(flag(2));
    run(1);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(flag(2));
}

TEST_F(DmaMachine, GpuWordCountsFollowTheSyncMode)
{
    struct Case {
        const char *what;
        uint32_t chcr, bcr;
        uint32_t words;
    } cases[] = {
        {"block mode with a block count of 0 moves nothing", kBlock | kFromRam, 0x00000010, 0},
        {"manual mode takes the block size only", kManual | kFromRam, 0x00050003, 3},
        {"manual mode with size 0 moves 65,536 words", kManual | kFromRam, 0x00000000, 65536},
        {"mode 3 as manual", (3u << 9) | kFromRam, 0x00000007, 7},
        {"manual mode towards RAM moves nothing", kManual, 0x00000004, 0},
        {"a linked list towards RAM moves nothing", kLinked, 0x00000004, 0},
    };
    enable(2);
    for (const Case &c : cases) {
        const uint64_t gp0 = gpu_get_gp0_count();
        reg(madr(2), 0x10000);
        reg(bcr(2), c.bcr);
        reg(chcr(2), kBusy | c.chcr);
        EXPECT_EQ(gpu_get_gp0_count() - gp0, c.words) << c.what;
        EXPECT_EQ(busy(2), c.words != 0) << c.what << ": a transfer without words completes at once";
        run(c.words ? c.words : 1);
        EXPECT_FALSE(busy(2)) << c.what;
    }
}

TEST_F(DmaMachine, GpureadWordsLandInRamInBlockMode)
{
    enable(2);
    for (uint32_t w : fill(0x0000F8, 0, 0, 16, 1)) gpu_write_gp0(w);  // red: 0x001F
    for (uint32_t w : fill(0xF80000, 16, 0, 16, 1)) gpu_write_gp0(w); // blue: 0x7C00
    // VRAM to CPU: 4 x 1 pixels starting at x = 14.
    for (uint32_t w : {0xC0000000u, 0x0000000Eu, 0x00010004u}) gpu_write_gp0(w);
    reg(madr(2), 0x6000);
    reg(bcr(2), 0x00010002);
    reg(chcr(2), kBusy | kBlock);
    EXPECT_EQ(peek(0x6000), 0x001F001Fu);
    EXPECT_EQ(peek(0x6004), 0x7C007C00u);
    EXPECT_EQ(rd(madr(2)), 0x6008u);
}

TEST_F(DmaMachine, SpuTransfersMoveBothWaysAndComplete48CyclesPerWordLater)
{
    enable(4);
    audio_trace_init();
    std::vector<uint32_t> words(100);
    for (uint32_t i = 0; i < 100; i++) words[i] = 0x01020304u * (i + 1);
    poke_words(0x7000, words);
    psx_write_half(0x1F801DA6u, 0x1000 / 8); // sound RAM transfer address
    reg(madr(4), 0x7000);
    reg(bcr(4), 0x00020032); // block mode: 2 blocks of 50
    reg(chcr(4), kBusy | kBlock | kFromRam);
    const uint8_t *sound = spu_get_ram();
    for (uint32_t i = 0; i < 100; i++) {
        uint32_t w;
        std::memcpy(&w, sound + 0x1000 + 4 * i, 4);
        ASSERT_EQ(w, words[i]) << i;
    }
    EXPECT_EQ(rd(madr(4)), 0x7000u + 400u);
    run(4799);
    EXPECT_TRUE(busy(4));
    run(1);
    EXPECT_FALSE(busy(4));

    // And back into RAM elsewhere.
    psx_write_half(0x1F801DA6u, 0x1000 / 8);
    reg(madr(4), 0x9000);
    reg(chcr(4), kBusy | kBlock);
    for (uint32_t i = 0; i < 100; i++) ASSERT_EQ(peek(0x9000 + 4 * i), words[i]) << i;
    run(4800);
    EXPECT_FALSE(busy(4));

    // The audio trace holds the register writes too; the transfers are kinds 8 and 11.
    std::vector<AudioTraceEvent> ev(64);
    ev.resize(audio_trace_events_get(ev.data(), 64));
    std::vector<AudioTraceEvent> dma;
    for (const AudioTraceEvent &e : ev)
        if (e.kind == 8 || e.kind == 11) dma.push_back(e);
    ASSERT_EQ(dma.size(), 2u);
    EXPECT_EQ(dma[0].kind, 8);
    EXPECT_EQ(dma[0].a, 100);
    EXPECT_EQ(dma[0].b, 0x7000u);
    EXPECT_EQ(dma[1].kind, 11);
    EXPECT_EQ(dma[1].b, 0x9000u);
}

TEST_F(DmaMachine, PioReadsAndDiscardsOrWritesZerosAndCompletesAtOnce)
{
    enable(5);
    poke_words(0x8000, {1, 2, 3});
    reg(madr(5), 0x8000);
    reg(bcr(5), 3);
    reg(chcr(5), kBusy | kFromRam);
    EXPECT_FALSE(busy(5));
    EXPECT_EQ(peek(0x8000), 1u);
    EXPECT_EQ(rd(madr(5)), 0x800Cu);
    // Towards RAM, stepping down from 0x8008.
    reg(madr(5), 0x8008);
    reg(chcr(5), kBusy | 2u);
    EXPECT_EQ(peek(0x8000), 0u);
    EXPECT_EQ(peek(0x8008), 0u);
    EXPECT_EQ(rd(madr(5)), 0x7FFCu);
}

TEST_F(DmaMachine, OrderingTableClearLinksEachEntryToTheOneBelow)
{
    enable(6);
    struct Case {
        uint32_t madr, bcr;
        std::vector<uint32_t> expected; // from MADR downwards
    } cases[] = {
        {0x100C, 4, {0x1008, 0x1004, 0x1000, 0x00FFFFFF}},
        {0x2000, 1, {0x00FFFFFF}},
    };
    for (const Case &c : cases) {
        poke(c.madr + 4, 0x55555555u);
        reg(madr(6), c.madr);
        reg(bcr(6), c.bcr);
        reg(chcr(6), kBusy | kTrigger);
        EXPECT_FALSE(busy(6));
        EXPECT_EQ(rd(madr(6)), c.madr) << "MADR is left as it was";
        for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(peek(c.madr - 4u * uint32_t(i)), c.expected[i]);
        EXPECT_EQ(peek(c.madr + 4), 0x55555555u);
    }
    // A size of 0 clears 65,536 entries: 256 KiB below and including MADR.
    poke(0x3FFFC, 0x55555555u);
    reg(madr(6), 0x7FFFC);
    reg(bcr(6), 0);
    reg(chcr(6), kBusy | kTrigger);
    EXPECT_EQ(peek(0x7FFFC), 0x7FFF8u);
    EXPECT_EQ(peek(0x50000), 0x4FFFCu);
    EXPECT_EQ(peek(0x40000), 0x00FFFFFFu);
    EXPECT_EQ(peek(0x3FFFC), 0x55555555u);
}

// MDEC command: decode one monochrome 8-bit block (one parameter word); the block holds a
// quantiser of 1, a DC of 0 and the end code, so every pixel is 0, which unsigned output shows
// as 0x80.
TEST_F(DmaMachine, MdecChannelsFeedTheDecoderAndTakeItsPixelsAt14CyclesAWord)
{
    enable(0);
    enable(1);
    irq_enable(0);
    irq_enable(1);
    poke_words(0xA000, {0x28000001u, 0xFE000400u});
    reg(madr(0), 0xA000);
    reg(bcr(0), 0x00010002);
    reg(chcr(0), kBusy | kBlock | kFromRam);
    run(1);
    EXPECT_TRUE(busy(0));
    run(1);
    EXPECT_FALSE(busy(0)) << "one cycle a word into the MDEC";
    EXPECT_TRUE(flag(0));
    ASSERT_EQ(mdec_dma_read_ready(), 1);

    reg(madr(1), 0xB000);
    reg(bcr(1), 0x00010010);
    reg(chcr(1), kBusy | kBlock);
    run(13);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.channels[1].words_left, 16u) << "13 cycles buy no word";
    EXPECT_EQ(st.channels[1].cycles, 13u) << "the budget carries over";
    run(223 - 13);
    EXPECT_TRUE(busy(1));
    EXPECT_EQ(peek(0xB000 + 4 * 14), 0x80808080u);
    EXPECT_NE(peek(0xB000 + 4 * 15), 0x80808080u);
    run(1);
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(flag(1));
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(peek(0xB000 + 4 * i), 0x80808080u) << i;
    EXPECT_EQ(rd(madr(1)), 0xB040u);

    // A transfer in the wrong direction completes at the next advance without moving a word.
    reg(dmatest::madr(1), 0xC000);
    reg(chcr(1), kBusy | kBlock | kFromRam);
    EXPECT_TRUE(busy(1));
    run(1);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(rd(madr(1)), 0xC000u);
}

// ---- CD-ROM --------------------------------------------------------------------------------------

uint8_t cd_irq()
{
    cdrom_write(0x1F801800, 1);
    const uint8_t f = cdrom_read(0x1F801803) & 7;
    cdrom_write(0x1F801800, 0);
    return f;
}

// Waits for the controller's next interrupt through the guest clock, then reads the response and
// acknowledges; returns the interrupt number.
uint8_t cd_wait()
{
    for (int i = 0; i < 20000 && !cd_irq(); i++) run(1000);
    const uint8_t f = cd_irq();
    while (cdrom_read(0x1F801800) & 0x20) cdrom_read(0x1F801801);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
    return f;
}

void cd_command(uint8_t cmd, std::initializer_list<uint8_t> params)
{
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
}

// User byte i of sector k.
uint8_t disc_byte(uint32_t k, uint32_t i) { return uint8_t(i * 7 + k * 13); }

TEST_F(DmaMachine, CdromChannelMovesASectorAWordACycleAndLogsWhereItCameFrom)
{
    test_disc::Bytes cooked(4 * 2048);
    for (uint32_t i = 0; i < cooked.size(); i++) cooked[i] = disc_byte(i / 2048, i % 2048);
    test_disc::write_file("d.bin", test_disc::wrap_mode2_form1(cooked));
    cdrom_init("d.bin");
    cd_command(0x0E, {0x80}); // double speed
    ASSERT_EQ(cd_wait(), 3);
    cd_command(0x02, {0x00, 0x02, 0x01}); // 00:02:01, LBA 1
    ASSERT_EQ(cd_wait(), 3);
    cd_command(0x06, {});
    ASSERT_EQ(cd_wait(), 3);

    enable(3);
    irq_enable(3);
    auto expected_word = [](uint32_t k, uint32_t w) {
        return uint32_t(disc_byte(k, 4 * w)) | uint32_t(disc_byte(k, 4 * w + 1)) << 8 |
               uint32_t(disc_byte(k, 4 * w + 2)) << 16 | uint32_t(disc_byte(k, 4 * w + 3)) << 24;
    };
    // The first sector with BCR giving 512 words, the second with size 0: the sector's own length.
    const uint32_t bcrs[] = {0x00010200, 0x00000000};
    for (uint32_t s = 0; s < 2; s++) {
        ASSERT_EQ(cd_wait(), 1) << "sector " << s + 1;
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801803, 0x80); // data request
        const uint32_t dest = 0x20000 + 0x1000 * s;
        reg(madr(3), dest);
        reg(bcr(3), bcrs[s]);
        reg(chcr(3), kBusy | kTrigger);
        EXPECT_EQ(dma_cdrom_transfer_active(), 1);
        run(511);
        EXPECT_TRUE(busy(3));
        EXPECT_EQ(peek(dest + 4 * 510), expected_word(1 + s, 510));
        EXPECT_EQ(peek(dest + 4 * 511), 0u);
        run(1);
        EXPECT_FALSE(busy(3));
        EXPECT_TRUE(flag(3));
        EXPECT_EQ(dma_cdrom_transfer_active(), 0);
        for (uint32_t w = 0; w < 512; w++) ASSERT_EQ(peek(dest + 4 * w), expected_word(1 + s, w)) << w;
        EXPECT_EQ(rd(madr(3)), dest + 2048);
        reg(kDicr, rd(kDicr) | 1u << 27);
    }

    // The log ties each loaded range to the disc position of the last SetLoc.
    ASSERT_EQ(cd_dma_log_get_total(), 2u);
    int32_t lba;
    uint32_t address, length;
    EXPECT_EQ(cd_dma_log_get_entry(1, &lba, &address, &length), 2048u);
    EXPECT_EQ(lba, 1);
    EXPECT_EQ(address, 0x21000u);
    EXPECT_EQ(length, 2048u);
    EXPECT_EQ(cd_dma_log_get_entry(2, &lba, &address, &length), 0u); // not written yet: the oldest
    EXPECT_EQ(lba, -1);

    const CdromDmaHistoryEntry *hist;
    ASSERT_EQ(dma_debug_get_cdrom_history(&hist), 2u);
    EXPECT_EQ(hist[0].words_requested, 512u);
    EXPECT_EQ(hist[0].words_moved, 512u);
    EXPECT_EQ(hist[0].completed, 1);
    EXPECT_EQ(hist[0].first_count, 16);
    EXPECT_EQ(hist[0].first_words[1], expected_word(1, 1));
    EXPECT_EQ(hist[0].last_words[15], expected_word(1, 511));
    EXPECT_EQ(hist[0].last_words[0], expected_word(1, 496));

    // Towards the drive: stopped with no completion.
    reg(chcr(3), kBusy | kFromRam);
    EXPECT_FALSE(busy(3));
    EXPECT_FALSE(flag(3));
}

TEST_F(DmaMachine, HostDataWrittenAsCdromDmaLandsInRamAndIsLogged)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Refused {
        uint32_t address, length;
        const void *bytes;
    } refused[] = {
        {0x1002, 8, data},            // unaligned address
        {0x1000, 6, data},            // length not a multiple of 4
        {0x1000, 8, nullptr},         // no data
        {0x1FFFFC, 8, data},          // runs past the end of RAM
    };
    for (const Refused &r : refused) EXPECT_EQ(dma_host_cdrom_write(r.address, r.bytes, r.length, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1000, nullptr, 0, 5), 1);
    EXPECT_EQ(cd_dma_log_get_total(), 0u);

    EXPECT_EQ(dma_host_cdrom_write(0x80001000u, data, 8, 77), 1);
    EXPECT_EQ(peek(0x1000), 0x04030201u);
    EXPECT_EQ(peek(0x1004), 0x08070605u);
    EXPECT_EQ(dma_host_cdrom_write(0x3000, data, 4, -1), 1);   // no disc position: not logged
    EXPECT_EQ(dma_host_cdrom_write(0x1C0000, data, 4, 9), 1);  // the title's own window: not logged
    EXPECT_EQ(peek(0x1C0000), 0x04030201u);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    int32_t lba;
    uint32_t address, length;
    EXPECT_EQ(cd_dma_log_get_entry(0, &lba, &address, &length), 8u);
    EXPECT_EQ(lba, 77);
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(rd(kDicr), 0u);
}

TEST(DmaFatal, ABlockLengthBeyondHalfAMillionWordsStopsEmulation)
{
    EXPECT_EXIT(
        {
            CPUState cpu;
            vtest::boot_machine(&cpu);
            enable(4);
            reg(madr(4), 0x1000);
            reg(bcr(4), 0xFFFF0010u); // 65,535 blocks of 16 words
            reg(chcr(4), kBusy | kBlock | kFromRam);
        },
        ::testing::ExitedWithCode(1), "DMA ch4 insane transfer length 0xFFFF0 words \\(MADR=0x00001000 BCR=0xFFFF0010");
}

} // namespace
