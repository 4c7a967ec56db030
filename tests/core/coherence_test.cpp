// Code coherence tracking: dirty pages marked by RAM stores, the text guard, the overlay watch and
// kernel bless.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using vtest::MachineTest;

TEST_F(MachineTest, KernelAreaStoresMarkTheirPageDirtyOnce)
{
    // The generation counter is read first and later checks are relative to it, so the test does
    // not depend on its starting value.
    const uint32_t gen = g_dirty_ram_code_gen;
    EXPECT_EQ(0, dirty_ram_is_dirty(0x80001000u));
    psx_write_word(0x80001000u, 1);
    // Pages are 4 KiB: 0x1000 >> 12 is page 1, so the first bitmap word holds 1 << 1 = 0x2.
    EXPECT_EQ(0x2u, dirty_ram_get_bitmap());
    EXPECT_EQ(gen + 1, g_dirty_ram_code_gen);
    // 0x1FFF and 0x1800 both lie in page 1, the second through the uncached segment. The page is
    // already dirty, so the generation must stay where the first store left it.
    psx_write_byte(0x80001FFFu, 1);
    psx_write_half(0xA0001800u, 1);
    EXPECT_EQ(gen + 1, g_dirty_ram_code_gen);
    EXPECT_EQ(1, dirty_ram_is_dirty(0x00001234u));
    EXPECT_EQ(1, dirty_ram_is_dirty(0x80201234u)); // a mirror names the same page
}

TEST_F(MachineTest, StoresAbove64KiBSetNoDirtyBit)
{
    // With the overlay floor at 1 MiB and the text starting right at 64 KiB, neither address rule
    // covers 0x20000. Only a bitmap bit could make it dirty, which is what the test rules out.
    g_overlay_region_floor = 0x100000u;
    g_text_image_lo = 0x10000u;
    psx_write_word(0x80020000u, 1);
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); i++) EXPECT_EQ(0u, dirty_ram_get_bitmap_word(i));
    EXPECT_EQ(0, dirty_ram_is_dirty(0x80020000u));
}

TEST_F(MachineTest, OverlayRegionAndPagesBelowTheTextAreAlwaysDirty)
{
    g_overlay_region_floor = 0x98000u;
    g_text_image_lo = 0x40000u;
    // Below 64 KiB the answer comes from the bitmap, and nothing has been stored there yet.
    EXPECT_EQ(0, dirty_ram_is_dirty(0x8000F000u));
    EXPECT_EQ(1, dirty_ram_is_dirty(0x80010000u)); // between 64 KiB and the text start
    EXPECT_EQ(0, dirty_ram_is_dirty(0x80040000u));
    // This is the last word under the floor. The next address checked is the floor itself, which
    // already counts as overlay.
    EXPECT_EQ(0, dirty_ram_is_dirty(0x80097FFCu));
    EXPECT_EQ(1, dirty_ram_is_dirty(0x80098000u));
    EXPECT_EQ(1, dirty_ram_is_dirty(0x801FFFFCu));
    EXPECT_EQ(0, dirty_ram_is_dirty(0x1F800000u)); // not RAM
}

TEST_F(MachineTest, CodeArrivingByOtherMeansMarksItsPagesUntilTheImageBaselineIsCleared)
{
    g_overlay_region_floor = 0x98000u;
    g_text_image_lo = 0x10000u;
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x11800u, 0x1000u); // pages 0x11 and 0x12
    EXPECT_EQ(gen + 1, g_dirty_ram_code_gen);
    // Pages 0x11 and 0x12 are bits 17 and 18: 0x20000 + 0x40000 = 0x60000.
    EXPECT_EQ(0x00060000u, dirty_ram_get_bitmap());
    EXPECT_EQ(1, dirty_ram_is_dirty(0x80012FFCu));
    dirty_ram_mark_executable_range(0x1FF000u, 0x10000u); // clipped to the end of RAM
    // 0x1FF000 is page 511, the last of 2 MiB: word 511 / 32 = 15, bit 31.
    EXPECT_EQ(0x80000000u, dirty_ram_get_bitmap_word(15));
    // An empty range marks nothing and leaves the generation alone, so only the two earlier calls
    // are counted.
    dirty_ram_mark_executable_range(0x11800u, 0);
    EXPECT_EQ(gen + 2, g_dirty_ram_code_gen);

    dirty_ram_mark_kernel_write(0x2000u);
    dirty_ram_clear_image_baseline(); // the title's own pages count as clean again
    // Pages 0x11 and 0x12 lie between the text start and the floor and lose their bits. Page 2
    // belongs to the kernel area and keeps its bit, 1 << 2.
    EXPECT_EQ(0x4u, dirty_ram_get_bitmap());
    EXPECT_EQ(0x80000000u, dirty_ram_get_bitmap_word(15)); // beyond the floor: untouched
}

// Holds the reference bytes on the host and the physical RAM address they belong to. The object
// must outlive the checks, because a bless is expected to show up in this very buffer.
struct TextImage {
    std::vector<uint8_t> ref;
    uint32_t base;
};

// A 0x2000-byte text image at 0x20000, present in RAM and as the reference.
TextImage make_text()
{
    g_overlay_region_floor = 0x100000u;
    g_text_image_lo = 0x20000u;
    TextImage t{std::vector<uint8_t>(0x2000), 0x20000u};
    for (size_t i = 0; i < t.ref.size(); i++) t.ref[i] = uint8_t(i * 13 + 1);
    std::memcpy(memory_get_ram_ptr() + t.base, t.ref.data(), t.ref.size());
    dirty_ram_register_text_image(t.base, t.ref.data(), uint32_t(t.ref.size()));
    // Returning the struct does not disturb the registration: a moved vector keeps its heap
    // buffer, so the registered pointer still points at the reference.
    return t;
}

// Takes a physical address, not a 0x80000000 one, and does no bounds check: addr must leave four
// bytes inside the image. The memcpy avoids an unaligned or aliasing read.
uint32_t ref_word(const TextImage &t, uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, t.ref.data() + (addr - t.base), 4);
    return v;
}

TEST_F(MachineTest, StoringTheReferenceValueDoesNotMarkTheTextModified)
{
    TextImage t = make_text();
    psx_write_word(0x80020100u, ref_word(t, 0x20100u));
    // Word 1 covers pages 0x20 to 0x3F, so the text's two pages are its bits 0 and 1.
    EXPECT_EQ(0u, dirty_ram_text_modified_bitmap_word(1));
    // The reference byte at offset 0x1001 is 4097 * 13 + 1 = 53262, or 0x0E in its low eight bits,
    // so 0xEE differs.
    psx_write_byte(0x80021001u, 0xEE);
    EXPECT_EQ(1u << 1, dirty_ram_text_modified_bitmap_word(1)); // page 0x21
}

TEST_F(MachineTest, AStoreMarksTheTextModifiedWhenAnyOfItsBytesDiffers)
{
    // Each width stored once with the reference bytes and once with only its last byte changed.
    struct Case {
        uint32_t width;
        bool last_byte_changed;
        bool modified;
    } cases[] = {{1, false, false}, {1, true, true},  {2, false, false},
                 {2, true, true},   {4, false, false}, {4, true, true}};
    for (const Case &c : cases) {
        // The image is laid down and registered again on each turn. Without that, the bit set by a
        // changed case would still be there when the next case expects 0.
        TextImage t = make_text();
        const uint32_t addr = 0x20200u;
        uint32_t v = ref_word(t, addr);
        // Flips the top bit of the last byte stored, RAM being little-endian: width 2 gives 0x80
        // << 8 = 0x8000, width 4 gives 0x80000000. A comparison that looked only at the first byte
        // would miss it.
        if (c.last_byte_changed) v ^= 0x80u << (8 * (c.width - 1));
        if (c.width == 4) psx_write_word(0x80000000u | addr, v);
        if (c.width == 2) psx_write_half(0x80000000u | addr, uint16_t(v));
        if (c.width == 1) psx_write_byte(0x80000000u | addr, uint8_t(v));
        EXPECT_EQ(c.modified ? 1u : 0u, dirty_ram_text_modified_bitmap_word(1) & 1u) << c.width << " " << c.last_byte_changed;
    }
}

TEST_F(MachineTest, TextDivergesOnceNativeCodeIsRefusedAndOnlyABlessClearsIt)
{
    TextImage t = make_text();
    const uint32_t good = ref_word(t, 0x20100u);
    EXPECT_EQ(1, dirty_ram_text_native_ok(0x20100u));

    psx_write_word(0x80020100u, ~good);
    psx_write_word(0x80020100u, good); // put back before anyone asked
    // The verdict comes from comparing the bytes when asked, so a change that was undone
    // beforehand leaves no trace in it.
    EXPECT_EQ(1, dirty_ram_text_native_ok(0x20100u));

    psx_write_word(0x80020100u, ~good);
    // The window from 0x200F0 runs to 0x201EF and so includes the word at 0x20100. This refusal is
    // what turns the modified page into a diverged one.
    EXPECT_EQ(0, dirty_ram_text_native_ok(0x200F0u)); // the 256 compared bytes cover the change
    EXPECT_EQ(1u, dirty_ram_text_diverged_pages());
    psx_write_word(0x80020100u, good);
    EXPECT_EQ(0, dirty_ram_text_native_ok(0x20100u)); // diverged stays diverged
    // The two refused queries are counted; the ones that answered 1 are not.
    EXPECT_EQ(2u, dirty_ram_text_native_blocked());
    EXPECT_EQ(1, dirty_ram_text_native_ok(0x21000u)); // another page is unaffected

    // The translation patched the text: bless the new bytes as the reference.
    const uint32_t patched = 0x12345678u;
    psx_write_word(0x80020100u, patched);
    // RAM already holds the patched word, so once the reference takes the same bytes the two agree
    // and the page may run natively again.
    dirty_ram_text_bless(0x20100u, reinterpret_cast<const uint8_t *>(&patched), 4);
    EXPECT_EQ(patched, ref_word(t, 0x20100u));
    EXPECT_EQ(1, dirty_ram_text_native_ok(0x20100u));
}

TEST_F(MachineTest, ExactRangeChecksCompareWholeRangesOfTouchedPages)
{
    TextImage t = make_text();
    // The first range is given as a 0x80000000 address and the second as a physical one; both
    // forms must work.
    DirtyRamRange ok[] = {{0x80020000u, 0x40u}, {0x21000u, 0x100u}};
    EXPECT_EQ(1, dirty_ram_text_native_ok_ranges_from(ok, 2));
    DirtyRamRange empty[] = {{0x20000u, 0}};
    // An empty range proves nothing about the code, so it is refused rather than passed.
    EXPECT_EQ(0, dirty_ram_text_native_ok_ranges_from(empty, 1));
    // 0x21F00 + 0x200 = 0x22100 runs past the image end at 0x22000, where there is no reference to
    // compare with.
    DirtyRamRange outside[] = {{0x21F00u, 0x200u}};
    EXPECT_EQ(0, dirty_ram_text_native_ok_ranges_from(outside, 1));

    psx_write_byte(0x80020023u, uint8_t(~t.ref[0x23]));
    // The changed byte is in the first range only, yet one bad range refuses the whole set.
    EXPECT_EQ(0, dirty_ram_text_native_ok_ranges_from(ok, 2));
    uint64_t count = 0;
    TextMismatchRecord rec{};
    dirty_ram_text_exact_mismatch_stats(&count, &rec);
    // Only the byte mismatch is counted; the refusals for the empty and the outside range are not.
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0x20000u, rec.range_start);
    EXPECT_EQ(0x40u, rec.range_len);
    EXPECT_EQ(0x20023u, rec.addr);
    // ~ works on int, so the result is cut back to a byte before widening. The reference is 35 *
    // 13 + 1 = 456, or 0xC8, and the live byte is 0x37.
    EXPECT_EQ(uint32_t(uint8_t(~t.ref[0x23])), rec.live);
    EXPECT_EQ(uint32_t(t.ref[0x23]), rec.reference);
    DirtyRamRange other[] = {{0x20040u, 0x40u}}; // same page, bytes unchanged
    EXPECT_EQ(1, dirty_ram_text_native_ok_ranges_from(other, 1));
}

TEST_F(MachineTest, RestoredRamIsComparedWithTheReferenceAfresh)
{
    TextImage t = make_text();
    // Writing through the host pointer bypasses the store functions, so no page is marked until
    // the call below compares RAM with the reference.
    memory_get_ram_ptr()[0x21004] ^= 0xFF; // a state load replaced RAM
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(0u, dirty_ram_text_modified_bitmap_word(1) & 1u);
    EXPECT_EQ(1u << 1, dirty_ram_text_modified_bitmap_word(1));
}

TEST_F(MachineTest, WatchedPagesCountTheirWritesAndStoresVoidWhatTheInterpreterKnew)
{
    overlay_watch_set_range(0x30000u, 0x2000u);
    EXPECT_EQ(0u, overlay_watch_pagegen_sum(0x30000u, 0x2000u));
    psx_write_word(0x80030010u, 1);
    psx_write_byte(0x80031000u, 1);
    psx_write_word(0x80032000u, 1); // not watched
    EXPECT_EQ(2u, overlay_watch_pagegen_sum(0x30000u, 0x2000u));
    // Counts are kept per page: asking about one byte returns the count of the whole page 0x31.
    EXPECT_EQ(1u, overlay_watch_pagegen_sum(0x31000u, 1u));
    EXPECT_EQ(0u, overlay_watch_pagegen_sum(0x32000u, 0x1000u));
    EXPECT_EQ(0u, overlay_watch_pagegen_sum(0x30000u, 0));
    overlay_watch_clear_range(0x30000u, 0x1000u);
    psx_write_word(0x80030010u, 2);
    // Ending the watch on page 0x30 keeps its count of 1 but stops further counting, so the sum
    // stays 1 + 1.
    EXPECT_EQ(2u, overlay_watch_pagegen_sum(0x30000u, 0x2000u));

    const uint32_t page = 0x40;
    g_dirty_ram_exec_page_bitmap[page / 32] |= 1u << (page % 32);
    // The bitmap has 128 bytes per page, one bit for each of its 1,024 instruction words. The
    // dispatch bitmap repeats that layout in blocks of 0x40000 bytes, and the third block is used
    // below.
    g_dirty_ram_exec_pc_bitmap[page * 128 + 5] = 0xFF;
    g_dirty_ram_dispatch_seg_bitmap[2 * 0x40000 + page * 128] = 0xFF;
    g_dirty_ram_exec_pc_bitmap[(page + 1) * 128] = 0xFF;
    psx_write_half(0x80040002u, 1);
    EXPECT_EQ(0u, g_dirty_ram_exec_page_bitmap[page / 32] & (1u << (page % 32)));
    EXPECT_EQ(0u, g_dirty_ram_exec_pc_bitmap[page * 128 + 5]);
    EXPECT_EQ(0u, g_dirty_ram_dispatch_seg_bitmap[2 * 0x40000 + page * 128]);
    EXPECT_EQ(0xFFu, g_dirty_ram_exec_pc_bitmap[(page + 1) * 128]); // the next page keeps its own
}

TEST_F(MachineTest, StateImagesReplaceTheDirtyBitmapWithinTheUsedWords)
{
    // 16 words of 32 pages of 4 KiB make 2 MiB.
    EXPECT_EQ(16u, dirty_ram_get_bitmap_word_count());
    std::vector<uint32_t> words(64, 0xFFFFFFFFu);
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words.data(), 64);
    EXPECT_EQ(gen + 1, g_dirty_ram_code_gen);
    EXPECT_EQ(0xFFFFFFFFu, dirty_ram_get_bitmap_word(15));
    // The image offered 64 words, but those past the sixteenth are dropped, and reading beyond the
    // used words gives 0.
    EXPECT_EQ(0u, dirty_ram_get_bitmap_word(16));
    EXPECT_EQ(0u, dirty_ram_get_bitmap_word(64));
}

// ---- kernel bless ----

constexpr uint32_t kWinLo = 0x500, kWinHi = 0x600, kRomOff = 0x1000;
// Three adjacent bodies fill the window without a gap; the patch range below lies wholly inside
// the second.
const BiosKernelBody kBodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}, {0x580, 0x580, 0x600}};
const BiosPatchRange kPatches[] = {{0x550, 0x560}};

// A ROM whose kernel copy at 0x1000 the "BIOS" has copied to RAM 0x500-0x5FF.
void boot_with_kernel(CPUState *cpu)
{
    std::vector<uint8_t> rom(vtest::kBiosBytes);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 5 + 9);
    vtest::boot_machine(cpu, rom.data(), rom.size());
    std::memcpy(memory_get_ram_ptr() + kWinLo, rom.data() + kRomOff, kWinHi - kWinLo);
    psx_bios_image = {};
    psx_bios_image.kernel_ram_start = kWinLo;
    psx_bios_image.kernel_ram_end = kWinHi;
    // RAM 0x500 corresponds to ROM 0x1000, so the byte at RAM 0x590 is compared with ROM 0x1090.
    psx_bios_image.kernel_rom_offset = kRomOff;
    psx_bios_kernel_bodies = kBodies;
    psx_bios_kernel_body_count = 3;
    psx_bios_kernel_patch_ranges = kPatches;
    psx_bios_kernel_patch_range_count = 1;
}

TEST(KernelBless, BodiesEqualToRomRunNativelyUntilAStoreChangesThem)
{
    CPUState cpu;
    boot_with_kernel(&cpu);
    EXPECT_EQ(0, psx_kernel_patch_range_ends_at(0x560)); // before the first bless call
    EXPECT_EQ(1, psx_kernel_bless_dispatchable(0x500));
    EXPECT_EQ(1, psx_kernel_patch_range_ends_at(0x560));
    EXPECT_EQ(0, psx_kernel_bless_dispatchable(0x504)); // not a body key
    EXPECT_EQ(0, psx_kernel_bless_dispatchable(0x600)); // outside the window

    // RAM differing from ROM only inside the patch range keeps the body blessed.
    memory_get_ram_ptr()[0x554] ^= 0xFF;
    // The byte at 0x554 was changed through the host pointer, which drops no verdict, so the
    // change had to come before this body's first comparison to be seen by it.
    EXPECT_EQ(1, psx_kernel_bless_dispatchable(0x540));

    EXPECT_EQ(1, psx_kernel_bless_dispatchable(0x580));
    psx_write_word(0x80000590u, 0xDEADBEEFu); // drops the body's verdict; it is compared again
    EXPECT_EQ(0, psx_kernel_bless_dispatchable(0x580));
    EXPECT_EQ(1, psx_kernel_bless_dispatchable(0x500));

    KernelBlessStats s;
    EXPECT_EQ(1u, psx_kernel_bless_stats(&s));
    EXPECT_EQ(3u, s.bodies);
    EXPECT_EQ(2u, s.blessed);
    EXPECT_EQ(1u, s.mismatched);
    // Bodies are compared on first request: 0x500 and 0x540 once, 0x580 once before and once after
    // the store.
    EXPECT_EQ(4u, s.verifies);
    // Answers of 1 count as hits: 0x500 twice, 0x540 once and 0x580 once. The second 0x500 request
    // reuses its verdict, so it adds a hit but no comparison.
    EXPECT_EQ(4u, s.native_hits);
    EXPECT_EQ(1u, s.invalidations);
    EXPECT_EQ(1u, s.patch_ranges);

    // Code arriving in the window by other means drops every verdict.
    dirty_ram_mark_executable_range(0x5F0u, 4);
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(0u, s.blessed + s.mismatched);
}

TEST(KernelBless, SwitchedOffNoBodyIsDispatchable)
{
    VTEST_IN_OWN_PROCESS();
    // Set before the machine boots and before the first bless query, so the switch is in place
    // whenever it is read.
    setenv("PSX_KERNEL_BLESS", "0", 1);
    CPUState cpu;
    boot_with_kernel(&cpu);
    EXPECT_EQ(0, psx_kernel_bless_dispatchable(0x500));
    unsetenv("PSX_KERNEL_BLESS");
}

TEST(KernelBlessDeathTest, AWindowReachingPastTheRomIsFatal)
{
    CPUState cpu;
    boot_with_kernel(&cpu);
    // 0x7FF80 + 0x100 = 0x80080, which is 0x80 bytes past the end of the 0x80000-byte ROM.
    psx_bios_image.kernel_rom_offset = 0x7FF80;
    // The call runs in a child process, so its exit with code 1 does not end the test run. The
    // text is a regular expression, hence the escaped brackets and plus sign.
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7FF80,\\+0x100\\) exceeds the 524288-byte ROM");
}

} // namespace
