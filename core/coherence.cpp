// Code coherence tracking (see coherence.h).
//
// Store observers cost a few bit tests per store; the kernel-body scan runs only for stores into
// the first 64 KiB while kernel bless is enabled, and the native-ok tests compare at most 256
// bytes, only for pages a store touched. Everything that cannot be decided answers "native code
// may not run" (the caller then interprets) rather than failing. Emulation thread only.

#include "core/coherence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/env.h"
#include "core/memory.h"
#include "core/psx_inline.h"

extern "C" {
// Moves when dirty_ram_bitmap is changed; dirty_ram_text_stamp adds it in, so an answer taken
// under the old bitmap can be told from a new one.
uint32_t g_dirty_ram_code_gen = 0;
uint32_t g_code_hooks_gen = 0;
uint64_t g_stores_outside_text = 0;
// Counts the changes that no single guest store stands for: a new or edited reference image, a
// restore, a boot reset.
uint32_t g_text_change_gen = 0;
// No title text image is compiled in until start-up sets these from the title profile: every RAM
// page from 0x10000 up then counts as code that must be checked.
uint32_t g_overlay_region_floor = 0x10000;
uint32_t g_text_image_lo = 0x10000;
PsxStoreWatch g_psx_store_watch;
// One bit per 4 KiB page; 64 words cover 2048 pages, which is 8 MiB. It is the gate for wiping the
// three bitmaps below, so a page with bits in them needs its bit set here as well.
uint32_t g_dirty_ram_exec_page_bitmap[64];
// One bit per 4-byte word of 8 MiB, so a page owns a slice of 128 bytes.
uint8_t g_dirty_ram_exec_pc_bitmap[0x40000];
uint8_t g_dirty_ram_dispatch_pc_bitmap[0x40000];
// Three planes of 0x40000 bytes, each laid out like the pc bitmaps above.
uint8_t g_dirty_ram_dispatch_seg_bitmap[0xC0000];
uint32_t g_dirty_ram_exec_clear_gen = 0;
CoherenceCodeWriteHooks g_coherence_code_write_hooks = {};
}

namespace {

// Also the size of kbless_state: a body table longer than this switches the bless off in
// kernel_bless_init, which keeps table indices inside the array.
constexpr uint32_t kMaxKernelBodies = 4096;
constexpr uint32_t kTextCompareMax = 256;

uint32_t dirty_ram_bitmap[PSX_BITMAP_WORDS];
// Pages where a compare in dirty_ram_text_native_ok failed. The bit is sticky: it blocks the whole
// page until new reference bytes arrive there, the bitmaps are rebuilt, or a reset clears it.
uint32_t text_diverged_bitmap[PSX_BITMAP_WORDS];
uint32_t overlay_page_gen[PSX_RAM_PAGES];
// What a RAM store must be shown to lives where translated code's inline store can test it.
uint32_t (&text_modified_bitmap)[PSX_BITMAP_WORDS] = g_psx_store_watch.text_modified;
uint32_t (&overlay_watch_bitmap)[PSX_BITMAP_WORDS] = g_psx_store_watch.overlay_watch;

// Null while no image is registered. It is the caller's buffer, not a copy, and
// dirty_ram_text_bless writes into it, so it must stay valid and writable.
uint8_t *text_ref_image = nullptr;
uint32_t &text_ref_lo = g_psx_store_watch.text_lo;
uint32_t &text_ref_hi = g_psx_store_watch.text_hi;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_native_blocked = 0;
uint64_t g_text_exact_mismatches = 0;
TextMismatchRecord s_last_mismatch;

uint8_t kbless_state[kMaxKernelBodies]; // 0 not compared, 1 blessed, 2 mismatched
// RAM address a in [s_kb_lo, s_kb_lo + s_kb_span) has its ROM copy at offset s_kb_rom_off + (a -
// s_kb_lo).
uint32_t s_kb_lo = 0, s_kb_span = 0, s_kb_rom_off = 0;
const BiosPatchRange *s_kb_pr = nullptr;
uint32_t s_kb_pr_n = 0;
// -1 until the first dispatch query reads the settings, then 0 or 1. Code that drops verdicts
// tests for > 0, because before set-up there are none to drop.
int kbless_enabled = -1;
uint64_t kbless_native_hits = 0, kbless_verifies = 0, kbless_mismatches = 0;
uint64_t kbless_invalidations = 0, kbless_patch_skips = 0;

int s_force_interp = -1;
int s_shellwin_interp = -1;

// Page 37 is bit 5 of word 1. None of the three helpers checks its index, so callers clip the page
// to RAM first.
inline bool bit_get(const uint32_t *bm, uint32_t page) { return bm[page >> 5] & (1u << (page & 31)); }
inline void bit_set(uint32_t *bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t *bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

bool force_interp() { return psx_env_switch(&s_force_interp, "PSX_FORCE_INTERP", PSX_ENV_DEFAULT_OFF); }

inline uint32_t phys(uint32_t a)
{
    // Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340.
    uint32_t p = a & 0x1FFFFFFFu;
    // Only the low 8 MiB folds onto RAM: with a mask of 0x1FFFFF, 0x00212340 becomes 0x00012340.
    // Higher addresses keep their value and so fail the callers' RAM size test.
    if (p < 0x800000u) p &= g_psx_ram_mask;
    return p;
}

// Rounded up to whole words: 2 MiB is 512 pages, hence 16 words.
uint32_t used_words() { return ((g_psx_ram_size / 4096) + 31) / 32; }

// Pages [first, last] of a range clipped to RAM; false when the range is empty or starts beyond.
bool page_span(uint32_t a, uint32_t n, uint32_t *first, uint32_t *last)
{
    if (!n || a >= g_psx_ram_size) return false;
    // Summed in 64 bits so that a large n cannot wrap. With 2 MiB of RAM, a = 0x1FFFF0 and n =
    // 0x20 end at 0x20000F, which is clipped to 0x1FFFFF, so first and last are both page 0x1FF.
    uint64_t end = uint64_t(a) + n - 1;
    if (end > g_psx_ram_size - 1) end = g_psx_ram_size - 1;
    *first = a >> PSX_PAGE_SHIFT;
    *last = uint32_t(end) >> PSX_PAGE_SHIFT;
    return true;
}

// Puts every body back to "not compared", so its next dispatch checks it against the ROM again.
// Only verdicts that existed count as invalidations.
void drop_all_verdicts()
{
    for (uint32_t i = 0; i < kMaxKernelBodies; i++) {
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            kbless_invalidations++;
        }
    }
}

bool overlaps_kernel_window(uint32_t a, uint32_t n)
{
    const uint64_t end = uint64_t(a) + n; // [a, end)
    // Both ranges are half-open, so one that ends exactly at s_kb_lo does not overlap.
    return a < uint64_t(s_kb_lo) + s_kb_span && end > s_kb_lo;
}

// Compares len bytes of RAM at p with the reference; on a difference stores its offset.
bool ram_equals_reference(uint32_t p, uint32_t len, uint32_t *diff_at)
{
    // Neither pointer is checked: the caller must keep [p, p + len) inside [text_ref_lo,
    // text_ref_hi), which registration has already clipped to RAM.
    const uint8_t *live = g_psx_ram + p;
    const uint8_t *ref = text_ref_image + (p - text_ref_lo);
    if (std::memcmp(live, ref, len) == 0) return true;
    if (diff_at) {
        // The search needs no bound, because memcmp has just shown that a differing byte exists
        // within len.
        uint32_t i = 0;
        while (live[i] == ref[i]) i++;
        *diff_at = i;
    }
    return false;
}

// Rebuilds the modified bits from what RAM holds now, for use after RAM was replaced without going
// through the store observers. Diverged bits start clear and are decided again on demand by
// dirty_ram_text_native_ok.
void recompute_text_modified()
{
    g_text_change_gen++;
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!text_ref_image) return;
    const uint32_t hi = text_ref_hi < g_psx_ram_size ? text_ref_hi : g_psx_ram_size;
    for (uint32_t p = text_ref_lo; p < hi;) {
        // Chunks end at page boundaries, so one compare decides one bit. An image starting at
        // 0x10800 gives a first chunk of 0x10800 to 0x10FFF and whole pages after it.
        const uint32_t page_end = ((p >> PSX_PAGE_SHIFT) + 1) << PSX_PAGE_SHIFT;
        const uint32_t end = page_end < hi ? page_end : hi;
        if (!ram_equals_reference(p, end - p, nullptr)) bit_set(text_modified_bitmap, p >> PSX_PAGE_SHIFT);
        p = end;
    }
}

// Kernel bless set-up on first use after boot: the window and tables of the active BIOS backend.
void kernel_bless_init()
{
    kbless_enabled = psx_env_switch_read("PSX_KERNEL_BLESS", PSX_ENV_DEFAULT_ON) &&
                     psx_bios_kernel_body_count <= kMaxKernelBodies;
    s_kb_lo = psx_bios_image.kernel_ram_start;
    // An end at or below the start yields an empty window instead of a huge wrapped span.
    s_kb_span = psx_bios_image.kernel_ram_end > s_kb_lo ? psx_bios_image.kernel_ram_end - s_kb_lo : 0;
    s_kb_rom_off = psx_bios_image.kernel_rom_offset;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    s_kb_pr_n = psx_bios_kernel_patch_range_count;
    // With a count of 0 no bytes are skipped, so a body whose patch range was changed by the guest
    // counts as a mismatch.
    if (!psx_env_switch_read("PSX_KERNEL_PATCH_RANGES", PSX_ENV_DEFAULT_ON)) s_kb_pr_n = 0;
    if (s_kb_span == 0) {
        kbless_enabled = 0;
        return;
    }
    // kernel_bytes_equal reads the ROM without a bound of its own and relies on this check, so a
    // window that does not fit ends the program here.
    if (uint64_t(s_kb_rom_off) + s_kb_span > PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, PSX_BIOS_ROM_BYTES);
        std::exit(1);
    }
}

bool kernel_bytes_equal(uint32_t start, uint32_t end)
{
    // An empty piece is equal; this happens when a patch range reaches the end of the body.
    if (end <= start) return true;
    const uint8_t *rom = memory_get_bios_ptr() + s_kb_rom_off + (start - s_kb_lo);
    return std::memcmp(g_psx_ram + start, rom, end - start) == 0;
}

// RAM [start, end) against the ROM copy, skipping the patch ranges the guest may change.
bool kernel_body_matches(uint32_t start, uint32_t end)
{
    // A body outside the window (or RAM) cannot be compared with the ROM copy: never native.
    if (start < s_kb_lo || end > s_kb_lo + s_kb_span || end > g_psx_ram_size || end < start) return false;
    // pos is the first byte not yet compared or skipped. For a body [0x100, 0x200) with a patch
    // range [0x140, 0x150), the loop compares 0x100 to 0x13F and moves pos to 0x150, and the final
    // call compares the rest. Ranges must be listed in ascending order: one listed after a higher
    // range would already have been compared as ordinary bytes.
    uint32_t pos = start;
    for (uint32_t i = 0; i < s_kb_pr_n; i++) {
        const BiosPatchRange &r = s_kb_pr[i];
        if (r.end <= pos || r.start >= end) continue;
        if (r.start > pos && !kernel_bytes_equal(pos, r.start)) return false;
        kbless_patch_skips++;
        // Clipped to the body, so a patch range running past it leaves nothing for the final
        // compare.
        pos = r.end < end ? r.end : end;
    }
    return kernel_bytes_equal(pos, end);
}

} // namespace

// ---- queries ----

extern "C" int dirty_ram_is_dirty(uint32_t a)
{
    // Addresses may come in with segment bits or as RAM mirrors. The fixed rules are tried first;
    // the bitmap decides only for the kernel's 64 KiB and for pages between g_text_image_lo and
    // g_overlay_region_floor.
    const uint32_t p = phys(a);
    if (p >= g_psx_ram_size) return 0;
    if (force_interp() && p >= 0x10000u) return 1;
    if (psx_env_switch(&s_shellwin_interp, "PSX_SHELLWIN_INTERP", PSX_ENV_DEFAULT_OFF) && p >= 0x30000u &&
        p < 0x5B000u)
        return 1;
    if (p >= g_overlay_region_floor) return 1;
    if (p >= 0x10000u && p < g_text_image_lo) return 1;
    return bit_get(dirty_ram_bitmap, p >> PSX_PAGE_SHIFT);
}

extern "C" uint64_t dirty_ram_text_stamp(void)
{
    // A store counted in both g_guest_store_count and g_stores_outside_text cancels out, so it
    // leaves the stamp alone. A changed stamp means that an earlier answer about the text may be
    // stale.
    return g_guest_store_count - g_stores_outside_text + g_text_change_gen + g_dirty_ram_code_gen;
}

// Takes a physical address and goes from cheap to dear: the sticky diverged bit, then the two page
// bits that show nothing has touched the page, then a byte compare from p onwards.
extern "C" int dirty_ram_text_native_ok(uint32_t p)
{
    if (force_interp() && p > 0xFFFFu) return 0;
    if (!text_ref_image || p < text_ref_lo || p >= text_ref_hi) return !dirty_ram_is_dirty(p);
    const uint32_t page = p >> PSX_PAGE_SHIFT;
    if (bit_get(text_diverged_bitmap, page)) {
        g_text_native_blocked++;
        return 0;
    }
    if (!bit_get(text_modified_bitmap, page) && !bit_get(dirty_ram_bitmap, page)) return 1;
    // Clipped at the end of the image: 16 bytes before text_ref_hi, only 16 bytes are compared.
    uint32_t len = text_ref_hi - p;
    if (len > kTextCompareMax) len = kTextCompareMax;
    // The modified bit stays set on a match, since other bytes of the page may differ; the next
    // query for this page compares again.
    if (ram_equals_reference(p, len, nullptr)) return 1;
    // One mismatch closes the page for later entry points too, even if the guest stores the old
    // bytes back.
    bit_set(text_diverged_bitmap, page);
    g_text_diverged_pages++;
    g_text_native_blocked++;
    return 0;
}

// All or nothing: one bad range refuses the lot. It compares the exact ranges and neither reads
// nor sets the diverged bits, so code on a page that dirty_ram_text_native_ok has blocked can
// still pass here if its own bytes are intact.
extern "C" int dirty_ram_text_native_ok_ranges_from(const DirtyRamRange *ranges, uint32_t count)
{
    if (!text_ref_image || !ranges || !count || force_interp()) return 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t a = ranges[i].addr & 0x1FFFFFFFu;
        const uint32_t n = ranges[i].len;
        // An empty range, or one not wholly inside the image, is refused; the 64-bit sum keeps a
        // huge length from wrapping back into bounds.
        bool ok = n != 0 && a >= text_ref_lo && uint64_t(a) + n <= text_ref_hi;
        if (ok) {
            for (uint32_t page = a >> PSX_PAGE_SHIFT; page <= (a + n - 1) >> PSX_PAGE_SHIFT; page++) {
                // Untouched pages are passed over. The first touched page triggers a compare of
                // the whole range, so the loop stops after it whatever the result.
                if (!bit_get(text_modified_bitmap, page) && !bit_get(dirty_ram_bitmap, page)) continue;
                uint32_t at = 0;
                if (!ram_equals_reference(a, n, &at)) {
                    g_text_exact_mismatches++;
                    // Keeps the range, the address of its first differing byte, and that byte as
                    // found in RAM and in the reference.
                    s_last_mismatch = {a, n, a + at, g_psx_ram[a + at], text_ref_image[a + at - text_ref_lo]};
                    ok = false;
                }
                break;
            }
        }
        if (!ok) {
            g_text_native_blocked++;
            return 0;
        }
    }
    return 1;
}

extern "C" int dirty_ram_text_native_ok_ranges(const DirtyRamRange *ranges, uint32_t count)
{
    return dirty_ram_text_native_ok_ranges_from(ranges, count);
}

extern "C" int psx_kernel_bless_dispatchable(uint32_t key)
{
    if (kbless_enabled < 0) kernel_bless_init();
    // The unsigned subtraction rejects keys below the window as well, because they wrap to large
    // values.
    if (!kbless_enabled || key - s_kb_lo >= s_kb_span) return 0;
    // Bisection over the body table, sorted by key.
    uint32_t lo = 0, hi = psx_bios_kernel_body_count;
    // Ends at the first key not below the wanted one. With keys 0x10, 0x20 and 0x30 and a wanted
    // 0x20, mid = 1 sets hi to 1, mid = 0 sets lo to 1, and the test after the loop finds the key
    // at index 1.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (psx_bios_kernel_bodies[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= psx_bios_kernel_body_count || psx_bios_kernel_bodies[lo].key != key) return 0;
    uint8_t &state = kbless_state[lo];
    // A mismatch is remembered as well, so a changed body is not compared at each dispatch; a
    // store into it or a dropped verdict opens the question again.
    if (state == 2) return 0;
    if (state == 1) {
        kbless_native_hits++;
        return 1;
    }
    kbless_verifies++;
    if (kernel_body_matches(psx_bios_kernel_bodies[lo].start, psx_bios_kernel_bodies[lo].end)) {
        state = 1;
        kbless_native_hits++;
        return 1;
    }
    state = 2;
    kbless_mismatches++;
    return 0;
}

extern "C" int psx_kernel_patch_range_ends_at(uint32_t addr)
{
    // The patch table is loaded by kernel_bless_init, so before that there is no range to report.
    // The end is exclusive: a match is the address just after a range.
    if (kbless_enabled < 0) return 0;
    for (uint32_t i = 0; i < s_kb_pr_n; i++)
        if (s_kb_pr[i].end == addr) return 1;
    return 0;
}

// A caller keeps the sum and compares it later: two pages at generations 3 and 5 give 8, and a
// store into the second, while it is watched, gives 9. Stores into unwatched pages do not show.
extern "C" uint32_t overlay_watch_pagegen_sum(uint32_t a, uint32_t n)
{
    uint32_t first, last, sum = 0;
    if (!page_span(a, n, &first, &last)) return 0;
    for (uint32_t pg = first; pg <= last; pg++) sum += overlay_page_gen[pg];
    return sum;
}

// ---- readers ----

extern "C" uint32_t dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
extern "C" uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < PSX_BITMAP_WORDS ? dirty_ram_bitmap[i] : 0; }
extern "C" uint32_t dirty_ram_get_bitmap_word_count(void) { return used_words(); }
extern "C" int dirty_ram_text_image_registered(void) { return text_ref_image != nullptr; }
extern "C" const uint8_t *dirty_ram_text_image(uint32_t *lo, uint32_t *hi)
{
    if (lo) *lo = text_ref_image ? text_ref_lo : 0;
    if (hi) *hi = text_ref_image ? text_ref_hi : 0;
    return text_ref_image;
}
extern "C" uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
extern "C" uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
extern "C" uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i)
{
    return i < PSX_BITMAP_WORDS ? text_modified_bitmap[i] : 0;
}
extern "C" uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i)
{
    return i < PSX_BITMAP_WORDS ? text_diverged_bitmap[i] : 0;
}

extern "C" void dirty_ram_text_exact_mismatch_stats(uint64_t *count, TextMismatchRecord *last)
{
    if (count) *count = g_text_exact_mismatches;
    if (last) *last = s_last_mismatch;
}

extern "C" uint64_t psx_kernel_bless_stats(KernelBlessStats *out)
{
    if (out) {
        std::memset(out, 0, sizeof *out);
        // A table too long for kbless_state is reported as no bodies, which keeps the loop inside
        // the array.
        const uint32_t n = psx_bios_kernel_body_count <= kMaxKernelBodies ? psx_bios_kernel_body_count : 0;
        out->bodies = n;
        for (uint32_t i = 0; i < n; i++) {
            out->blessed += kbless_state[i] == 1;
            out->mismatched += kbless_state[i] == 2;
        }
        out->native_hits = kbless_native_hits;
        out->verifies = kbless_verifies;
        out->invalidations = kbless_invalidations;
        out->patch_ranges = kbless_enabled > 0 ? s_kb_pr_n : 0;
        out->patch_skips = kbless_patch_skips;
    }
    return kbless_patch_skips;
}

// ---- store observers ----

extern "C" void dirty_ram_mark_kernel_write(uint32_t p)
{
    if (p > 0xFFFFu) return; // code above 64 KiB is guarded by the text guard and overlay watch
    if (p < g_psx_ram_size) {
        const uint32_t page = p >> PSX_PAGE_SHIFT;
        // The generation moves only when a clean page turns dirty, so further stores into the same
        // page leave it alone.
        if (!bit_get(dirty_ram_bitmap, page)) {
            bit_set(dirty_ram_bitmap, page);
            g_dirty_ram_code_gen++;
        }
    }
    if (kbless_enabled > 0 && p - s_kb_lo < s_kb_span) {
        const uint32_t n = psx_bios_kernel_body_count;
        if (n < 1 || n > kMaxKernelBodies) return;
        // The scan does not stop at the first hit, so bodies that share bytes all lose their
        // verdicts. They go back to "not compared" rather than "mismatched": a store of the same
        // bytes, or one into a patch range, is blessed again at the next dispatch.
        for (uint32_t i = 0; i < n; i++) {
            const BiosKernelBody &b = psx_bios_kernel_bodies[i];
            if (p >= b.start && p < b.end && kbless_state[i]) {
                kbless_state[i] = 0;
                kbless_invalidations++;
            }
        }
    }
}

namespace {

// A store of width bytes inside the reference text that differs from the reference marks its page
// modified (a page already marked stays so, whatever is stored).
inline void text_guard_note(uint32_t p, uint32_t value, uint32_t width)
{
    // The bounds also keep the reference reads below inside the image.
    if (!text_ref_image || p < text_ref_lo || uint64_t(p) + width > text_ref_hi) return;
    const uint32_t page = p >> PSX_PAGE_SHIFT;
    if (bit_get(text_modified_bitmap, page)) return;
    const uint8_t *ref = text_ref_image + (p - text_ref_lo);
    bool differs; // little-endian host: byte i of the store is bits 8i..8i+7 of value
    if (width == 4) {
        uint32_t old;
        // Copied with memcpy because the reference pointer need not be aligned for the wider type.
        std::memcpy(&old, ref, 4);
        differs = old != value;
    } else if (width == 2) {
        uint16_t old;
        std::memcpy(&old, ref, 2);
        // Only the stored bits count: a halfword store of 0xFFFF1234 is compared as 0x1234.
        differs = old != uint16_t(value);
    } else {
        differs = ref[0] != uint8_t(value);
    }
    if (differs) bit_set(text_modified_bitmap, page);
}

// The rare work of a store into a page the interpreter ran code from, or into a watched overlay
// page: kept out of line so the common store stays short.
__attribute__((noinline)) void overlay_watch_page_written(uint32_t p, uint32_t width, uint32_t page)
{
    if (bit_get(g_dirty_ram_exec_page_bitmap, page)) {
        // Whatever the interpreter learnt about this page's code is void now.
        const uint32_t slice = page * 128;
        // 128 bytes are 1024 bits, one for each word of the page; page 0x20 starts at byte 0x1000.
        // The slice must go from all the bitmaps before the page bit is cleared, as later stores
        // no longer come here for it.
        std::memset(g_dirty_ram_exec_pc_bitmap + slice, 0, 128);
        std::memset(g_dirty_ram_dispatch_pc_bitmap + slice, 0, 128);
        for (uint32_t plane = 0; plane < 3; plane++)
            std::memset(g_dirty_ram_dispatch_seg_bitmap + plane * 0x40000u + slice, 0, 128);
        bit_clear(g_dirty_ram_exec_page_bitmap, page);
        g_dirty_ram_exec_clear_gen++;
    }
    if (bit_get(overlay_watch_bitmap, page)) {
        // The generation moves before the hooks run, so a hook that reads it sees the new value.
        // The watch bit stays set, and each further store counts again.
        overlay_page_gen[page]++;
        const CoherenceCodeWriteHooks &h = g_coherence_code_write_hooks;
        if (h.note_code_write) h.note_code_write();
        if (h.active_write_check) h.active_write_check(p, width);
    }
}

// A store into a page whose code the interpreter has run forgets what it learnt there; one into a
// watched overlay page bumps the page's generation and tells the overlay loader.
inline void overlay_watch_note(uint32_t p, uint32_t width)
{
    // Keeps the page index within the bitmaps; two bit tests are then all that an ordinary store
    // costs.
    if (p >= g_psx_ram_size) return;
    const uint32_t page = p >> PSX_PAGE_SHIFT;
    if (bit_get(g_dirty_ram_exec_page_bitmap, page) || bit_get(overlay_watch_bitmap, page))
        overlay_watch_page_written(p, width, page);
}

} // namespace

extern "C" void text_guard_note_write(uint32_t p, uint32_t value, uint32_t width)
{
    text_guard_note(p, value, width);
}

extern "C" void overlay_watch_note_write(uint32_t p, uint32_t width) { overlay_watch_note(p, width); }

// Expects a physical RAM address, already folded. The observers look at the address and the value,
// not at RAM, so they do not depend on whether the store has landed yet.
extern "C" void coherence_note_ram_store(uint32_t p, uint32_t value, uint32_t width)
{
    if (p <= 0xFFFFu) dirty_ram_mark_kernel_write(p);
    text_guard_note(p, value, width);
    overlay_watch_note(p, width);
}

// ---- updates ----

extern "C" void dirty_ram_mark_executable_range(uint32_t a, uint32_t n)
{
    uint32_t first, last;
    if (!page_span(a, n, &first, &last)) return;
    // The whole range may hold new code, so all verdicts go, not just those of the bodies it
    // covers.
    if (kbless_enabled > 0 && overlaps_kernel_window(a, n)) drop_all_verdicts();
    for (uint32_t pg = first; pg <= last; pg++) bit_set(dirty_ram_bitmap, pg);
    g_dirty_ram_code_gen++;
}

extern "C" void dirty_ram_clear_image_baseline(void)
{
    const uint32_t floor = g_overlay_region_floor;
    // Without a title profile there is no text region between the kernel and the floor, hence
    // nothing to clear.
    if (floor <= 0x10000u) return;
    const uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const uint32_t hi = floor < g_psx_ram_size ? floor : g_psx_ram_size;
    if (lo >= hi) return;
    // hi is exclusive: lo = 0x10000 and hi = 0x90000 clear pages 0x10 to 0x8F. Kernel pages below
    // 0x10000 keep their marks.
    for (uint32_t pg = lo >> PSX_PAGE_SHIFT; pg <= (hi - 1) >> PSX_PAGE_SHIFT; pg++) bit_clear(dirty_ram_bitmap, pg);
    g_dirty_ram_code_gen++;
}

extern "C" void dirty_ram_register_text_image(uint32_t a, uint8_t *reference, uint32_t size)
{
    g_text_change_gen++;
    if (!reference || !size || a >= g_psx_ram_size) return;
    text_ref_image = reference;
    text_ref_lo = a;
    // The size is limited before the addition, so the sum can neither wrap nor pass the end of
    // RAM.
    text_ref_hi = a + (size < g_psx_ram_size - a ? size : g_psx_ram_size - a);
    // Nothing is compared here: the image is taken to match RAM as it stands. If RAM may already
    // differ, dirty_ram_text_guard_resync_after_restore has to follow.
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    g_text_native_blocked = 0;
    g_text_exact_mismatches = 0;
    s_last_mismatch = {};
}

extern "C" void dirty_ram_text_bless(uint32_t a, const uint8_t *bytes, uint32_t n)
{
    g_dirty_ram_exec_clear_gen++; // the caller wrote these bytes into RAM in place
    g_text_change_gen++;
    if (!text_ref_image || !bytes || !n) return;
    // Cuts the range to the image; the part outside has no reference to update.
    uint64_t lo = a, hi = uint64_t(a) + n;
    if (lo < text_ref_lo) lo = text_ref_lo;
    if (hi > text_ref_hi) hi = text_ref_hi;
    if (lo >= hi) return;
    uint8_t *ref = text_ref_image + (lo - text_ref_lo);
    // Skips the bytes cut off in front: with a = 0xF000 and an image from 0x10000, the source
    // starts at bytes + 0x1000.
    const uint8_t *src = bytes + (lo - a);
    const uint32_t len = uint32_t(hi - lo);
    if (std::memcmp(ref, src, len) == 0) return;
    std::memcpy(ref, src, len);
    // Pages that failed against the old reference get a fresh compare. Their modified bits stay,
    // so the next query still checks RAM against the new bytes instead of assuming a match.
    for (uint32_t pg = uint32_t(lo) >> PSX_PAGE_SHIFT; pg <= uint32_t(hi - 1) >> PSX_PAGE_SHIFT; pg++)
        bit_clear(text_diverged_bitmap, pg);
}

extern "C" void overlay_watch_set_range(uint32_t a, uint32_t n)
{
    uint32_t first, last;
    if (!page_span(a, n, &first, &last)) return;
    // Watching works by whole pages: 0x20 bytes at 0x80100 watch all of page 0x80.
    for (uint32_t pg = first; pg <= last; pg++) bit_set(overlay_watch_bitmap, pg);
}

extern "C" void overlay_watch_clear_range(uint32_t a, uint32_t n)
{
    uint32_t first, last;
    if (!page_span(a, n, &first, &last)) return;
    // Edge pages are cleared whole, so another range sharing one loses its watch there too. The
    // page generations are kept.
    for (uint32_t pg = first; pg <= last; pg++) bit_clear(overlay_watch_bitmap, pg);
}

extern "C" void psx_kernel_bless_note_range(uint32_t a, uint32_t n)
{
    if (!n || kbless_enabled <= 0) return;
    uint64_t end = uint64_t(a) + n;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    // Drops verdicts without marking pages dirty, unlike dirty_ram_mark_executable_range.
    if (a < uint64_t(s_kb_lo) + s_kb_span && end > s_kb_lo) drop_all_verdicts();
}

extern "C" void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t count)
{
    // Cleared first, so that words past count, or a null list, leave clean pages instead of old
    // marks.
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    const uint32_t n = count < used_words() ? count : used_words();
    if (words) std::memcpy(dirty_ram_bitmap, words, n * sizeof(uint32_t));
    g_dirty_ram_code_gen++;
}

extern "C" void dirty_ram_text_guard_resync_after_restore(void)
{
    g_dirty_ram_exec_clear_gen++; // RAM was written in place
    recompute_text_modified();
}

extern "C" void overlay_watch_invalidate_after_ram_restore(void)
{
    g_dirty_ram_exec_clear_gen++; // RAM was written in place
    const CoherenceCodeWriteHooks &h = g_coherence_code_write_hooks;
    // All pages move, watched or not, because the restore may have replaced any of them.
    for (uint32_t &g : overlay_page_gen) g++;
    if (h.note_code_write) h.note_code_write();
    recompute_text_modified();
    std::memset(kbless_state, 0, sizeof kbless_state);
    // Comes last, so the hook finds the generations, text bits and kernel verdicts already brought
    // in line with the restored RAM.
    if (h.resync_after_restore) h.resync_after_restore();
}

// ---- resets ----

extern "C" void dirty_ram_reset_for_boot(void)
{
    g_text_change_gen++;
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    // Generations start again from 0, so sums taken before the reset must not be compared with
    // later ones.
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    g_text_diverged_pages = 0;
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    // Moved on rather than zeroed, so a holder of the old value sees that the bitmaps were
    // emptied. The registered text image and the hooks survive this reset.
    g_dirty_ram_exec_clear_gen++;
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    g_dirty_ram_code_gen++;
}

extern "C" void psx_kernel_bless_reset_for_boot(void)
{
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
    // Makes the next dispatch query run kernel_bless_init again, which picks up the window and
    // tables of the BIOS backend active by then.
    kbless_enabled = -1;
}

extern "C" void psx_kernel_bless_resync_after_restore(void)
{
    // The window and patch table still hold after a restore; only the verdicts, which were about
    // the old RAM, are dropped.
    std::memset(kbless_state, 0, sizeof kbless_state);
}
