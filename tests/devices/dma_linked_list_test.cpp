// GPU linked lists: an ordering table sent in order while the guest clock advances by the walk's
// cycles, the end marker, the node limit, the walker's step costs and callbacks, a walk that
// progresses over guest time, and its cancel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dma_machine.h"

namespace {

using namespace dmatest;

constexpr uint32_t kEnd = 0x00FFFFFFu;

// Inserts a packet of words at `packet` into ordering-table entry `entry`, the way a title links
// a primitive in: the packet takes the entry's link, the entry points to the packet.
void insert(uint32_t entry, uint32_t packet, const std::vector<uint32_t> &words)
{
    poke(packet, uint32_t(words.size()) << 24 | (peek(entry) & 0xFFFFFFu));
    poke_words(packet + 4, words);
    poke(entry, (peek(entry) & 0xFF000000u) | packet);
}

void start_list(uint32_t head)
{
    reg(madr(2), head);
    reg(bcr(2), 0);
    reg(chcr(2), kBusy | kLinked | kFromRam);
}

TEST_F(DmaMachine, OrderingTableIsSentInOrderWhileTheClockAdvancesByTheWalk)
{
    enable(2);
    enable(6);
    irq_enable(2);
    // A four-entry table at 0x1000-0x100C built by the OTC channel, two fills linked in: entry 2
    // a red square, entry 1 a blue one half over it. Sent from the top entry down, blue is drawn
    // last.
    reg(madr(6), 0x100C);
    reg(bcr(6), 4);
    reg(chcr(6), kBusy | kTrigger);
    insert(0x1008, 0x2000, fill(0x0000F8, 0, 0, 32, 4));
    insert(0x1004, 0x2100, fill(0xF80000, 16, 0, 32, 4));

    const uint64_t gp0 = gpu_get_gp0_count();
    const uint64_t clock = psx_get_cycle_count();
    start_list(0x100C);
    // Nodes: entry 3 (empty), entry 2 (empty), red (3 words), entry 1, blue (3 words), entry 0
    // (empty, the end): four empty nodes at 1 cycle, two of 3 words at 4.
    EXPECT_EQ(psx_get_cycle_count() - clock, 12u);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(flag(2));
    EXPECT_EQ(rd(madr(2)), kEnd);
    EXPECT_EQ(gpu_get_gp0_count() - gp0, 6u);
    EXPECT_EQ(gpu_vram_peek(0, 0), vram_colour(0x0000F8));
    EXPECT_EQ(gpu_vram_peek(16, 0), vram_colour(0xF80000));
    EXPECT_EQ(gpu_vram_peek(47, 3), vram_colour(0xF80000));

    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.walks_started, 1u);
    EXPECT_EQ(st.walks_completed, 1u);
    EXPECT_EQ(st.nodes_last, 6u);
    EXPECT_EQ(st.progress_last, 12u);
    EXPECT_EQ(st.cycles_last, 12u);
    DmaGpuHoldStats hold;
    const DmaGpuHoldRecord *ring;
    dma_debug_get_gpu_hold(&hold, &ring);
    EXPECT_EQ(hold.holds, 1u);
    EXPECT_EQ(hold.held_cycles, 12u);
    EXPECT_EQ(ring[0].progress, 12u);
    EXPECT_EQ(ring[0].still_active, 0);
}

TEST_F(DmaMachine, DevicesKeepTheirTimeDuringTheHold)
{
    enable(2);
    // A list of 200 nodes, each a header and 199 NOPs, holds the CPU for 40,000 cycles; a root
    // counter on the system clock counts them.
    for (uint32_t k = 0; k < 200; k++) {
        const uint32_t node = 0x10000 + k * 800;
        poke(node, 199u << 24 | (k == 199 ? kEnd : node + 800));
    }
    psx_write_word(0x1F801104u, 0); // counter 0: free running, system clock
    const uint32_t before = psx_read_word(0x1F801100u);
    start_list(0x10000);
    EXPECT_EQ(psx_read_word(0x1F801100u) - before, 40000u);
}

TEST_F(DmaMachine, AListEndsOnlyAtANextPointerOfExactlyFFFFFF)
{
    enable(2);
    // The last node points to 0x800000, which masks into RAM at 0: the walk goes on there.
    poke(0x3000, 0x00000000u | 0x800000u);
    poke(0x0000, 3u << 24 | kEnd);
    poke_words(0x0004, fill(0x00F800, 0, 100, 16, 1));
    start_list(0x3000);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(gpu_vram_peek(0, 100), vram_colour(0x00F800));
}

TEST_F(DmaMachine, AListBeyondTheNodeLimitStopsWithMadrAtTheNodeReached)
{
    enable(2);
    poke(0x4000, 0x4000); // an empty node that links to itself
    const uint64_t clock = psx_get_cycle_count();
    start_list(0x4000);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(rd(madr(2)), 0x4000u);
    // 262,144 nodes at a cycle each, then the step that finds the limit.
    EXPECT_EQ(psx_get_cycle_count() - clock, 262145u);
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.nodes_last, 262144u);
}

// A recording table of callbacks over a small word array.
struct Recorder {
    std::vector<uint32_t> mem;
    std::vector<std::string> log;
    int begin_answer = 1;
    int completed = -1;
};

uint32_t rec_read(void *c, uint32_t a) { return static_cast<Recorder *>(c)->mem[a / 4]; }
void rec_header(void *c, uint32_t a, uint32_t h)
{
    static_cast<Recorder *>(c)->log.push_back("H" + std::to_string(a) + ":" + std::to_string(h >> 24));
}
int rec_begin(void *c, uint32_t a, uint32_t n)
{
    auto *r = static_cast<Recorder *>(c);
    r->log.push_back("B" + std::to_string(a) + ":" + std::to_string(n));
    return r->begin_answer;
}
void rec_emit(void *c, uint32_t a, uint32_t w)
{
    static_cast<Recorder *>(c)->log.push_back("W" + std::to_string(a) + "=" + std::to_string(w));
}
void rec_complete(void *c, int aborted) { static_cast<Recorder *>(c)->completed = aborted; }

GpuLinkedListWalker walker_at(uint32_t start)
{
    GpuLinkedListWalker w{};
    w.active = 1;
    w.phase = 1;
    w.start = w.current = start;
    w.stall = 1;
    w.node_limit = DMA_GPU_LL_NODE_LIMIT;
    w.rank = 0xFFFFFFFFu;
    return w;
}

TEST(GpuLinkedListWalker, ANodeOfNWordsTakesNPlusOneCyclesAndAnEmptyNodeOne)
{
    Recorder r;
    // Node at 0: 2 words (11, 22) -> node at 12: empty -> node at 16: 1 word (33), the end.
    r.mem = {2u << 24 | 12, 11, 22, 16, 1u << 24 | kEnd, 33};
    const GpuLinkedListOps ops{nullptr, rec_read, rec_header, rec_begin, rec_emit, rec_complete};
    GpuLinkedListWalker w = walker_at(0);
    dma_gpu_ll_advance(&w, 1, &ops, &r); // header of node 0, then its begin in the same cycle
    EXPECT_EQ(r.log, (std::vector<std::string>{"H0:2", "B0:2"}));
    dma_gpu_ll_advance(&w, 2, &ops, &r);
    EXPECT_EQ(r.log.back(), "W8=22");
    dma_gpu_ll_advance(&w, 1, &ops, &r); // the empty node: its begin comes with the header
    EXPECT_EQ(r.log.back(), "B12:0");
    EXPECT_EQ(w.rank, 0u) << "the first empty node is rank 0";
    dma_gpu_ll_advance(&w, 1, &ops, &r);
    EXPECT_EQ(r.log.back(), "B16:1");
    EXPECT_EQ(r.completed, -1);
    dma_gpu_ll_advance(&w, 1, &ops, &r);
    EXPECT_EQ(r.log.back(), "W20=33");
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(w.nodes_read, 3u);
    EXPECT_EQ(w.progress, 6u); // 3 headers + 3 words: 6 cycles in all

    // A budget below the stall only pays towards it.
    GpuLinkedListWalker s = walker_at(0);
    s.stall = 5;
    Recorder r2 = r;
    r2.log.clear();
    dma_gpu_ll_advance(&s, 3, &ops, &r2);
    EXPECT_EQ(s.stall, 2u);
    EXPECT_TRUE(r2.log.empty());
    dma_gpu_ll_advance(&s, 0, &ops, &r2); // no budget: nothing
    EXPECT_TRUE(r2.log.empty());
}

TEST(GpuLinkedListWalker, EmptyCallbacksAreSkippedAndANodeNotBegunIsNotSent)
{
    Recorder r;
    r.mem = {2u << 24 | kEnd, 11, 22};
    // No begin_node: the words are sent.
    const GpuLinkedListOps send_all{nullptr, rec_read, nullptr, nullptr, rec_emit, rec_complete};
    GpuLinkedListWalker w = walker_at(0);
    dma_gpu_ll_advance(&w, 100, &send_all, &r);
    EXPECT_EQ(r.log, (std::vector<std::string>{"W4=11", "W8=22"}));
    EXPECT_EQ(r.completed, 0);

    // begin_node answering 0: the words are passed over, still a cycle each.
    r.log.clear();
    r.begin_answer = 0;
    const GpuLinkedListOps skip{nullptr, rec_read, nullptr, rec_begin, rec_emit, rec_complete};
    w = walker_at(0);
    dma_gpu_ll_advance(&w, 2, &skip, &r);
    EXPECT_EQ(w.active, 1);
    dma_gpu_ll_advance(&w, 1, &skip, &r);
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"B0:2"}));

    // Without read_word nothing happens.
    const GpuLinkedListOps none{nullptr, nullptr, nullptr, nullptr, rec_emit, rec_complete};
    w = walker_at(0);
    dma_gpu_ll_advance(&w, 100, &none, &r);
    EXPECT_EQ(w.progress, 0u);
}

TEST_F(DmaMachine, AnUnheldWalkProgressesOverGuestTimeAndCanBeCancelled)
{
    enable(2);
    irq_enable(2);
    // Ten nodes of 9 words: 100 cycles.
    for (uint32_t k = 0; k < 10; k++) poke(0x8000 + 64 * k, 9u << 24 | (k == 9 ? kEnd : 0x8000 + 64 * (k + 1)));
    // Started inside an uncharged window, the hold stands aside: the walk runs in the device
    // service as guest time passes.
    CycleFreezeSnapshot snap;
    ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
    start_list(0x8000);
    psx_cycle_uncharged_end(&snap);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 1u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(1u << 3), 1u);
    reg(kDicr, 0);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(1u << 3), 0xFFFFFFFFu);
    irq_enable(2);
    run(99);
    EXPECT_TRUE(busy(2));
    run(1);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(flag(2));

    // The same list cancelled half way by clearing bit 24: no flag, the walk recorded as cancelled.
    reg(kDicr, rd(kDicr) | 1u << 26);
    ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
    start_list(0x8000);
    psx_cycle_uncharged_end(&snap);
    run(50);
    rd(chcr(2)); // a status poll during the walk
    reg(chcr(2), kLinked | kFromRam);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    run(100);
    EXPECT_FALSE(flag(2));
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.walks_cancelled, 1u);
    EXPECT_EQ(st.cancel_index, 1u);
    EXPECT_EQ(st.cancels[0].progress, 50u);
    EXPECT_EQ(st.cancels[0].cycles, 50u);
    EXPECT_EQ(st.cancels[0].chcr_reads, 1u);
    EXPECT_EQ(st.chcr_reads_in_walk, 3u); // two polls of the first walk, one of this
}

} // namespace
