// The DMA controller's registers: DICR flags, enables, master flag and line 3; DPCR enables and
// priorities; completion order; cancel; the register decode's open bus.

#include <gtest/gtest.h>

#include <vector>

#include "dma_machine.h"

namespace {

using namespace dmatest;

// Runs a one-word ordering-table clear on channel 6: it completes inside the CHCR write.
void complete_otc()
{
    enable(6);
    reg(madr(6), 0x1000);
    reg(bcr(6), 1);
    reg(chcr(6), kBusy | kTrigger);
}

TEST_F(DmaMachine, DicrFlagsMasterFlagAndLineThreeFollowTheirRules)
{
    // Only bits 0-6, 15 and 16-23 are written; the flags never are; bit 31 is computed (here from
    // the force bit 15).
    reg(kDicr, 0xFFFFFFFFu);
    EXPECT_EQ(rd(kDicr), 0x80FF807Fu);
    EXPECT_TRUE(line3()) << "the write set bit 15 while the master flag was clear";
    reg(kDicr, 0);
    EXPECT_EQ(rd(kDicr), 0u);
    i_stat = 0;

    // A completion with its channel enabled but the master enable clear sets no flag.
    reg(kDicr, 1u << 22);
    complete_otc();
    EXPECT_FALSE(busy(6));
    EXPECT_FALSE(flag(6));
    EXPECT_FALSE(line3());

    // With both enables: flag, bit 31, line 3.
    irq_enable(6);
    irq_enable(4);
    complete_otc();
    EXPECT_TRUE(flag(6));
    EXPECT_EQ(rd(kDicr) >> 31, 1u);
    EXPECT_TRUE(line3());

    // A second completion finds the master flag set: its flag, no new raise.
    i_stat = 0;
    enable(4);
    reg(madr(4), 0x2000);
    reg(bcr(4), 1);
    reg(chcr(4), kBusy | kFromRam);
    run(48);
    EXPECT_TRUE(flag(4));
    EXPECT_FALSE(line3());

    // Writing 0 to a flag leaves it, 1 acknowledges it.
    const uint32_t enables = rd(kDicr) & 0x00FF807Fu;
    reg(kDicr, enables);
    EXPECT_TRUE(flag(4));
    EXPECT_TRUE(flag(6));
    reg(kDicr, enables | 1u << 30);
    EXPECT_TRUE(flag(4));
    EXPECT_FALSE(flag(6));

    // Flags set but the master enable clear: bit 31 reads 0; setting the master enable again
    // while a flag is still set raises line 3.
    reg(kDicr, enables & ~(1u << 23));
    EXPECT_TRUE(flag(4));
    EXPECT_EQ(rd(kDicr) >> 31, 0u);
    EXPECT_FALSE(line3());
    reg(kDicr, enables);
    EXPECT_EQ(rd(kDicr) >> 31, 1u);
    EXPECT_TRUE(line3());

    // Every flag acknowledged: the next completion raises the line again.
    reg(kDicr, enables | 0x7F000000u);
    EXPECT_EQ(rd(kDicr) >> 24, 0u);
    i_stat = 0;
    complete_otc();
    EXPECT_TRUE(line3());

    // Every DICR write is traced with the register as read before and after.
    const DmaTraceEntry *ring;
    const uint64_t n = dma_debug_get_trace(&ring);
    bool found = false;
    for (uint64_t s = 0; s < n; s++) {
        const DmaTraceEntry &e = ring[s % DMA_TRACE_RECORDS];
        if (e.kind == DMA_TRACE_DICR_WRITE && e.value == (enables | 1u << 30)) {
            found = true;
            EXPECT_EQ(e.channel, -1);
            EXPECT_EQ((e.dicr_before >> 30) & 1u, 1u);
            EXPECT_EQ((e.dicr_after >> 30) & 1u, 0u);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(DmaMachine, DpcrEnablesChannelsAndARefusedStartIsNotRetried)
{
    EXPECT_EQ(rd(kDpcr), 0x07654321u); // every enable bit clear at reset
    poke(0x1000, 0xAAAAAAAAu);
    reg(madr(6), 0x1000);
    reg(bcr(6), 1);
    reg(chcr(6), kBusy | kTrigger);
    EXPECT_EQ(peek(0x1000), 0xAAAAAAAAu);
    EXPECT_TRUE(busy(6));
    enable(6); // enabling later does not start it
    run(100);
    EXPECT_EQ(peek(0x1000), 0xAAAAAAAAu);
    EXPECT_TRUE(busy(6));
    reg(chcr(6), kBusy | kTrigger); // the next write with bits 24 and 28 does
    EXPECT_EQ(peek(0x1000), 0x00FFFFFFu);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(rd(chcr(6)) & kTrigger, 0u);
    // The priority fields are kept as written.
    reg(kDpcr, 0x0ABCDEF8u);
    EXPECT_EQ(rd(kDpcr), 0x0ABCDEF8u);
}

TEST_F(DmaMachine, CompletionsDueTogetherSignalInChannelOrderWhateverThePriorities)
{
    // A 48-word GPU block and a 1-word SPU transfer both complete 48 cycles after their start.
    // DPCR's priority fields are stored without effect: the order is the channel number's.
    // Every channel enabled; channel 2 at priority 7 and 4 at 0, then the other way round.
    for (uint32_t dpcr : {0x08888F88u, 0x088F8888u}) {
        dma_debug_clear_trace();
        reg(kDpcr, dpcr);
        reg(madr(4), 0x3000);
        reg(bcr(4), 1);
        reg(chcr(4), kBusy | kFromRam);
        reg(madr(2), 0x4000);
        reg(bcr(2), 0x00010030);
        reg(chcr(2), kBusy | kBlock | kFromRam);
        run(47);
        EXPECT_TRUE(busy(2));
        EXPECT_TRUE(busy(4));
        run(1);
        std::vector<int> order;
        const DmaTraceEntry *ring;
        const uint64_t n = dma_debug_get_trace(&ring);
        for (uint64_t s = 0; s < n; s++)
            if (ring[s].kind == DMA_TRACE_COMPLETE) order.push_back(ring[s].channel);
        EXPECT_EQ(order, (std::vector<int>{2, 4})) << std::hex << dpcr;
    }
}

TEST_F(DmaMachine, ClearingTheBusyBitCancelsWithoutAFlag)
{
    enable(4);
    irq_enable(4);
    reg(madr(4), 0x3000);
    reg(bcr(4), 10);
    reg(chcr(4), kBusy | kFromRam);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 480u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu); // line 3 masked
    // A byte store that leaves bit 24 alone changes the low byte only.
    psx_write_byte(chcr(4), 0x03);
    EXPECT_TRUE(busy(4));
    reg(chcr(4), kFromRam); // bit 24 written 0: cancelled
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 0xFFFFFFFFu);
    run(1000);
    EXPECT_FALSE(flag(4));
    EXPECT_FALSE(line3());
}

TEST_F(DmaMachine, AddressesOutsideTheRegistersAreOpenBus)
{
    const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    EXPECT_EQ(dma_read(0x1F801082u), 0u); // a channel register, not word aligned
    dma_write(0x1F8010FCu, 1);
    EXPECT_EQ(g_io_openbus_reads - reads, 2u);
    EXPECT_EQ(g_io_openbus_writes - writes, 1u);
    // A channel's fourth word is no register: it reads 0 and is not open bus.
    dma_write(0x1F80108Cu, 0x1234);
    EXPECT_EQ(dma_read(0x1F80108Cu), 0u);
    EXPECT_EQ(g_io_openbus_reads - reads, 2u);
    // Halfword stores reach MADR as masked word writes.
    reg(madr(1), 0x11112222u);
    psx_write_half(madr(1) + 2, 0x3333);
    EXPECT_EQ(rd(madr(1)), 0x33332222u);
}

} // namespace
