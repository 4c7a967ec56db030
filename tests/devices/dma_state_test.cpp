// The DMA controller's state-image section: its layout, a walk resumed from it midway, and a
// section that fails its checks refused before anything is restored.

#include <gtest/gtest.h>

#include <vector>

#include "dma_machine.h"

namespace {

using namespace dmatest;

using Section = std::vector<uint8_t>;

Section save()
{
    Section s(dma_snapshot_bytes());
    dma_snapshot_write(s.data());
    return s;
}

uint32_t le32(const Section &s, size_t off)
{
    return uint32_t(s[off]) | uint32_t(s[off + 1]) << 8 | uint32_t(s[off + 2]) << 16 | uint32_t(s[off + 3]) << 24;
}

void put32(Section &s, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++) s[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// Walker fields in the section.
constexpr size_t kWalkerActive = 146, kWalkerPhase = 147, kWalkerStart = 150, kWalkerWords = 162,
                 kWalkerSent = 166, kWalkerRank = 186;

// Starts a linked list without the hold (inside an uncharged window), so it runs as time passes.
void start_unheld_list(uint32_t head)
{
    CycleFreezeSnapshot snap;
    ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
    reg(madr(2), head);
    reg(chcr(2), kBusy | kLinked | kFromRam);
    psx_cycle_uncharged_end(&snap);
}

TEST_F(DmaMachine, StateSectionLaysOutRegistersAndTransfersAtFixedOffsets)
{
    ASSERT_EQ(dma_snapshot_bytes(), 253u);
    enable(4);
    irq_enable(4);
    reg(madr(1), 0x11223344u);
    reg(bcr(1), 0x55667788u);
    reg(madr(4), 0x3000);
    reg(bcr(4), 10);
    reg(chcr(4), kBusy | kFromRam);
    reg(kDicr, rd(kDicr) | 1u << 15); // force: bit 31 reads set, is never stored
    const Section s = save();
    EXPECT_EQ(le32(s, 12), 0x11223344u);     // channel 1 MADR
    EXPECT_EQ(le32(s, 16), 0x55667788u);     // channel 1 BCR
    EXPECT_EQ(le32(s, 4 * 12 + 8), kBusy | kFromRam); // channel 4 CHCR
    EXPECT_EQ(le32(s, 84), rd(kDpcr));
    EXPECT_EQ(le32(s, 88), rd(kDicr) & 0x7FFFFFFFu);
    EXPECT_EQ(s[190 + 9 * 4], 1);            // channel 4's delayed completion: pending
    EXPECT_EQ(le32(s, 190 + 9 * 4 + 1), 10u); // words
    EXPECT_EQ(le32(s, 190 + 9 * 4 + 5), 480u); // cycles left

    // Read back into a reset controller: the same section, and the completion still comes.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(save(), s);
    run(479);
    EXPECT_TRUE(busy(4));
    run(1);
    EXPECT_FALSE(busy(4));
    EXPECT_TRUE(flag(4));
}

// The ordering-table channel's CHCR from a section written before it kept only its bits reads back
// as the channel keeps them: bits 24, 28 and 30, bit 1 set.
TEST_F(DmaMachine, AnOrderingTableControlWordFromAnOlderSectionReadsBackOnlyItsKeptBits)
{
    constexpr size_t kChcr6 = 6 * 12 + 8;
    struct Case {
        uint32_t stored, read;
    } cases[] = {{0x00000000u, 0x00000002u}, {0x00000701u, 0x00000002u}, {0x51770703u, 0x51000002u}};
    for (const Case &c : cases) {
        Section s = save();
        put32(s, kChcr6, c.stored);
        ASSERT_EQ(dma_snapshot_read(s.data(), uint32_t(s.size())), 1);
        EXPECT_EQ(rd(chcr(6)), c.read) << std::hex << c.stored;
    }
}

TEST_F(DmaMachine, AWalkRestoredMidwayGoesOnFromWhereItWas)
{
    enable(2);
    irq_enable(2);
    // An empty node, then four 3-word fills (4 cycles each), each in a column of its own.
    const uint32_t colours[4] = {0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8};
    poke(0x6000, 0x6100);
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t node = 0x6100 + 0x20 * k;
        poke(node, 3u << 24 | (k == 3 ? 0xFFFFFFu : node + 0x20));
        poke_words(node + 4, fill(colours[k], 16 * k, 200, 16, 1));
    }
    start_unheld_list(0x6000);
    run(9); // the empty node and two fills
    const Section mid = save();
    EXPECT_EQ(mid[kWalkerActive], 1);
    EXPECT_EQ(le32(mid, kWalkerRank), 0u);
    run(8);
    EXPECT_FALSE(busy(2));
    for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(gpu_vram_peek(16 * k, 200), vram_colour(colours[k])) << k;

    // Blank the row, go back to the middle of the walk, run it out: only the last two fills.
    for (uint32_t w : fill(0, 0, 200, 64, 1)) gpu_write_gp0(w);
    gpu_ws_begin_linked_list();
    ASSERT_EQ(dma_snapshot_read(mid.data(), uint32_t(mid.size())), 1);
    EXPECT_EQ(gpu_ws_linked_list_rank(), 0) << "the GPU's list rank follows the walk";
    EXPECT_TRUE(busy(2));
    run(8);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(gpu_vram_peek(0, 200), 0);
    EXPECT_EQ(gpu_vram_peek(16, 200), 0);
    EXPECT_EQ(gpu_vram_peek(32, 200), vram_colour(colours[2]));
    EXPECT_EQ(gpu_vram_peek(48, 200), vram_colour(colours[3]));
    EXPECT_EQ(rd(madr(2)), 0xFFFFFFu);
}

TEST_F(DmaMachine, ASectionThatFailsItsChecksIsRefusedBeforeAnythingIsRestored)
{
    // The section offered: another controller's state, with a walk in progress.
    enable(2);
    poke(0x7000, 5u << 24 | 0xFFFFFF);
    start_unheld_list(0x7000);
    run(3);
    reg(madr(0), 0xABCD0000u);
    const Section offered = save();
    ASSERT_EQ(offered[kWalkerPhase], 3);

    // The controller as it stands when the load is attempted.
    dma_init();
    enable(6);
    reg(madr(5), 0x1234);
    reg(kDicr, 0x00810000u);
    const Section before = save();

    struct Case {
        const char *what;
        void (*spoil)(Section &);
        uint32_t size;
    } cases[] = {
        {"one byte short", [](Section &) {}, 252},
        {"one byte long", [](Section &) {}, 254},
        {"fewer words than sent", [](Section &s) { put32(s, kWalkerSent, le32(s, kWalkerWords) + 1); }, 253},
        {"phase 4", [](Section &s) { s[kWalkerPhase] = 4; }, 253},
    };
    for (const Case &c : cases) {
        Section s = offered;
        s.resize(254, 0);
        c.spoil(s);
        EXPECT_EQ(dma_snapshot_read(s.data(), c.size), 0) << c.what;
        EXPECT_EQ(save(), before) << c.what << ": something was restored";
        EXPECT_EQ(dma_gpu_linked_list_active(), 0) << c.what;
    }
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
    EXPECT_EQ(save(), before);

    // The untouched section is taken.
    ASSERT_EQ(dma_snapshot_read(offered.data(), 253), 1);
    EXPECT_EQ(save(), offered);
    EXPECT_EQ(le32(offered, kWalkerStart), 0x7000u);
}

TEST_F(DmaMachine, ARestoredWalkInNoPhaseEndsInsteadOfSpinning)
{
    // An active walker whose phase is 0 has no step to take; it ends at the next advance.
    enable(2);
    poke(0x7000, 5u << 24 | 0xFFFFFF);
    start_unheld_list(0x7000);
    Section s = save();
    s[kWalkerPhase] = 0;
    ASSERT_EQ(dma_snapshot_read(s.data(), 253), 1);
    run(2);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_FALSE(busy(2));
}

} // namespace
