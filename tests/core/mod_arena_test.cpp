// Mod memory arenas: allocation, bus visibility, packet keys, the state-image section and the
// render-pass journal.

#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "core/mod_arena.h"
#include "core/memory.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

// Each arena keeps its own next-free offset, so allocations in one do not move addresses in the
// other. An alignment of 0 is accepted and leaves these blocks packed back to back.
TEST_F(MachineTest, AllocationsAreBumpedAndAligned)
{
    EXPECT_EQ(0x9F000000u, psx_mod_memory_alloc(16, 0));
    EXPECT_EQ(0x9F000010u, psx_mod_memory_alloc(16, 0));
    // Two 16-byte blocks put the next free offset at 0x20, which rounds up to 0x100 for a 256-byte
    // alignment.
    EXPECT_EQ(0x9F000100u, psx_mod_memory_alloc(16, 256));
    EXPECT_EQ(0x80800000u, psx_mod_gpu_dma_memory_alloc(0x20, 4));
    EXPECT_EQ(0x80800040u, psx_mod_gpu_dma_memory_alloc(8, 64));
}

TEST_F(MachineTest, BadAllocationsAreRefusedWithoutSideEffects)
{
    // 3 is refused because it is not a power of two, and 8192 although it is one, so alignment has
    // an upper bound as well.
    EXPECT_EQ(0u, psx_mod_memory_alloc(1, 3));
    EXPECT_EQ(0u, psx_mod_memory_alloc(1, 8192));
    EXPECT_EQ(0u, psx_mod_memory_alloc(0, 4));
    EXPECT_EQ(0u, psx_mod_memory_snapshot_bytes());
    // A request for the full capacity fits only if the refused calls left the offset at zero. It
    // also fills the arena, so the next single byte fails.
    EXPECT_EQ(0x9F000000u, psx_mod_memory_alloc(PSX_MOD_MEMORY_BYTES, 0));
    EXPECT_EQ(0u, psx_mod_memory_alloc(1, 0));
    EXPECT_EQ(0u, psx_mod_gpu_dma_memory_alloc(PSX_MOD_GPU_DMA_MEMORY_BYTES + 1, 0));
}

TEST_F(MachineTest, OnlyTheAllocatedPartOfAnArenaIsVisibleToTheBus)
{
    // Before any allocation the two ranges read differently: all ones here, zero in the GPU DMA
    // range.
    EXPECT_EQ(0xFFFFFFFFu, psx_read_word(0x9F000000u));
    EXPECT_EQ(0u, psx_read_word(0x80800000u));
    ASSERT_EQ(0x9F000000u, psx_mod_memory_alloc(4, 0));
    EXPECT_EQ(0u, psx_read_word(0x9F000000u));
    EXPECT_EQ(0xFFFFFFFFu, psx_read_word(0x9F000002u)); // a word would run past the allocation
    EXPECT_EQ(0u, psx_read_half(0x9F000002u));
    // 0xBF000000 and 0x1F000000 are the uncached and physical aliases of 0x9F000000, so all three
    // must reach the same bytes.
    psx_write_word(0xBF000000u, 0xA1B2C3D4u);
    EXPECT_EQ(0xA1B2C3D4u, psx_read_word(0x1F000000u));
    // Words are stored little-endian: 0xA1B2C3D4 lies in memory as D4 C3 B2 A1, so offset 2 holds
    // B2.
    EXPECT_EQ(0xB2u, psx_read_byte(0x9F000002u));

    ASSERT_EQ(0x80800000u, psx_mod_gpu_dma_memory_alloc(16, 0));
    psx_write_word(0x8080000Cu, 0x01020304u);
    EXPECT_EQ(0x01020304u, psx_read_word(0x0080000Cu));
    EXPECT_EQ(0u, psx_read_word(0x80800010u)); // beyond the allocation: unmapped
    EXPECT_EQ(1, psx_mod_gpu_dma_memory_contains(0x80800000u, 16));
    // Offset 8 plus 9 bytes ends at 17, one past the 16 allocated. The whole range has to fit, not
    // just its start.
    EXPECT_EQ(0, psx_mod_gpu_dma_memory_contains(0x80800008u, 9));
    EXPECT_EQ(0, psx_mod_gpu_dma_memory_contains(0x80800000u, 0));
}

TEST_F(MachineTest, PacketKeysNameTheArenaOrAWordOfRam)
{
    EXPECT_EQ(0x10u, psx_gpu_packet_key(0x80800010u)); // nothing allocated: RAM offset
    EXPECT_EQ(0x1FFFFCu, psx_gpu_packet_key(0x801FFFFFu));
    ASSERT_NE(0u, psx_mod_gpu_dma_memory_alloc(0x20, 0));
    EXPECT_EQ(0x00800010u, psx_gpu_packet_key(0x80800010u));
    EXPECT_EQ(0x0080001Cu, psx_gpu_packet_key(0x8080001Fu));
    // The 0x20-byte block covers offsets 0 to 0x1F, so this address falls back to a RAM key,
    // wrapped to offset 0x20.
    EXPECT_EQ(0x20u, psx_gpu_packet_key(0x80800020u)); // past the allocation
    EXPECT_EQ(0x00800010u, psx_mod_gpu_dma_resolve_address(0x00800010u));
}

TEST_F(MachineTest, SnapshotSectionLoadsOnlyIntoTheSameLayout)
{
    ASSERT_NE(0u, psx_mod_memory_alloc(8, 0));
    psx_write_word(0x9F000004u, 0xCAFEBABEu);
    const uint32_t size = psx_mod_memory_snapshot_bytes();
    // 16 bytes precede the 8 bytes of arena data, so the word written at arena offset 4 starts at
    // buf[20].
    ASSERT_EQ(24u, size);
    std::vector<uint8_t> buf(size);
    psx_mod_memory_snapshot_write(buf.data());
    EXPECT_EQ(1u, buf[0]);
    EXPECT_EQ(0x80u, buf[6]); // 0x800000
    EXPECT_EQ(8u, buf[8]);
    EXPECT_EQ(0xBEu, buf[20]);
    EXPECT_EQ(1, psx_mod_memory_snapshot_validate(buf.data(), size));
    EXPECT_EQ(uint32_t(0 ^ (8u * 16777619u) ^ 0x4D4F4402u), psx_mod_memory_layout_cookie());

    // Clearing the word first proves that the value read back comes from the buffer.
    psx_write_word(0x9F000004u, 0);
    EXPECT_EQ(1, psx_mod_memory_snapshot_read(buf.data(), size));
    EXPECT_EQ(0xCAFEBABEu, psx_read_word(0x9F000004u));

    std::vector<uint8_t> bad = buf;
    bad[0] = 2;
    EXPECT_EQ(0, psx_mod_memory_snapshot_read(bad.data(), size));
    EXPECT_EQ(0, psx_mod_memory_snapshot_validate(buf.data(), size - 1));
    ASSERT_NE(0u, psx_mod_memory_alloc(4, 0)); // the layout changed: the old section no longer fits
    EXPECT_EQ(0, psx_mod_memory_snapshot_validate(buf.data(), size));
}

TEST_F(MachineTest, RenderPassJournalsEachArenaPageOnceAndRollsItBack)
{
    ASSERT_NE(0u, psx_mod_memory_alloc(0x3000, 0));
    psx_write_word(0x9F000100u, 0x11111111u);
    const uint64_t hash_before = render_pass_mod_arenas_hash();
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_freeze_begin(&snap, 0, nullptr));
    // The counter is compared with this starting value, so pages journaled earlier do not matter.
    const uint64_t pages = g_render_pass_mod_pages;
    psx_write_word(0x9F000100u, 0x22222222u);
    // Offset 0x200 shares the first 4 KB page with 0x100, which is already journaled, so the count
    // rises only once.
    psx_write_word(0x9F000200u, 0x33333333u);
    EXPECT_EQ(pages + 1, g_render_pass_mod_pages);
    // The four bytes cover 0xFFE to 0x1001. The first page is already journaled, so only the
    // second adds to the count.
    psx_write_word(0x9F000FFEu, 0x44444444u); // straddles two pages
    EXPECT_EQ(pages + 2, g_render_pass_mod_pages);
    EXPECT_EQ(0x22222222u, psx_read_word(0x9F000100u));
    EXPECT_NE(hash_before, render_pass_mod_arenas_hash());
    render_pass_mod_arenas_rollback();
    psx_cycle_freeze_end(&snap);
    EXPECT_EQ(0x11111111u, psx_read_word(0x9F000100u));
    EXPECT_EQ(0u, psx_read_word(0x9F000200u));
    // The straddling store had put 0x4444 in the low half of this word, so zero shows that the
    // second page was restored too.
    EXPECT_EQ(0u, psx_read_word(0x9F001000u));
    EXPECT_EQ(hash_before, render_pass_mod_arenas_hash());
}

TEST_F(MachineTest, RenderPassStoresOutsideTheArenasGoThroughTheStoreGuard)
{
    CycleFreezeSnapshot snap{};
    ASSERT_EQ(1, psx_cycle_freeze_begin(&snap, 0, nullptr));
    const uint64_t spu = g_render_pass_dropped_writes[0];
    psx_write_word(0x80000400u, 0x5A5A5A5Au); // RAM passes
    psx_write_half(0x1F801C00u, 0x1234);      // SPU is dropped and counted
    psx_write_word(0xC0000000u, 1);           // KSEG2: class 5
    psx_cycle_freeze_end(&snap);
    // The RAM store outlives the freeze, unlike the arena stores undone by the rollback in the
    // previous test.
    EXPECT_EQ(0x5A5A5A5Au, psx_read_word(0x80000400u));
    EXPECT_EQ(spu + 1, g_render_pass_dropped_writes[0]);
    EXPECT_EQ(1u, g_render_pass_dropped_writes[5]);
}

// No fixture is used here, so both arenas must still be empty when this test starts.
TEST(ModArenaHash, EmptyArenasHashToTheFnvOffsetBasis)
{
    EXPECT_EQ(0x14650FB0739D0383ull, render_pass_mod_arenas_hash());
    ASSERT_NE(0u, psx_mod_memory_alloc(1, 0));
    // One zero byte: (basis XOR 0) times the FNV prime, modulo 2^64.
    EXPECT_EQ(0x14650FB0739D0383ull * 0x100000001B3ull, render_pass_mod_arenas_hash());
}

} // namespace
