// Mod memory arenas and render-pass store journal (see mod_arena.h).
//
// The arenas live for the whole process (memory_init does not clear them): mods allocate during
// start-up and activation, and state images carry them as one section that only loads into a run
// whose mods allocated the same amounts. The journal saves a page the first time a render pass
// stores into it and puts it back on rollback; it grows on demand (64 records, then doubling) and
// keeps its capacity between passes. Emulation thread only.

#include "core/mod_arena.h"

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/device_hooks.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/pass_guard.h"
#include "core/timing.h"

extern "C" {
// Running total since start-up of pages saved by journal_page; rollback does not reset it.
uint64_t g_render_pass_mod_pages = 0;
// Indexed by the result of psx_pass_store_to in render_pass_store, which counts results 0 to 5
// only.
uint64_t g_render_pass_dropped_writes[6] = {};
}

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kGeneralPages = PSX_MOD_MEMORY_BYTES / kPage;      // bits 0-255
constexpr uint32_t kGpuPages = PSX_MOD_GPU_DMA_MEMORY_BYTES / kPage;  // bits 256-2303
constexpr uint32_t kGeneralBase = 0x1F000000u;                        // physical
constexpr uint32_t kGpuBase = 0x00800000u;                            // physical
constexpr uint32_t kSectionVersion = 1;

alignas(64) uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
alignas(64) uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_MEMORY_BYTES];
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

// Holds one page as it was before its first store. The page pointer aims into a static arena, so
// records stay valid when realloc moves the log.
struct JournalRecord {
    uint8_t *page;
    uint32_t bit;
    uint8_t copy[kPage];
};
JournalRecord *s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;
// One bit per arena page, set exactly while the log holds a record for that page. It is 72 words:
// (256 + 2048) / 32.
uint32_t s_rp_mod_bits[(kGeneralPages + kGpuPages) / 32];

// Returns the offset of the new block, or UINT32_MAX with the arena unchanged. An alignment of 0
// means none; otherwise it must be a power of two up to 4096. With used = 10, align = 16 and len =
// 20 the block starts at 16 and used becomes 36, so the padding also counts as used.
uint32_t bump_alloc(uint8_t *base, uint32_t &used, uint32_t cap, uint32_t len, uint32_t align)
{
    if (len == 0 || align > 4096 || (align && (align & (align - 1)))) return UINT32_MAX;
    uint64_t off = used;
    if (align) off = (off + align - 1) & ~uint64_t(align - 1);
    // Compares against the space left instead of adding len to off, so a huge len is simply
    // refused.
    if (off > cap || cap - off < len) return UINT32_MAX;
    std::memset(base + off, 0, len);
    used = uint32_t(off + len);
    return uint32_t(off);
}

// An access of width bytes at offset off fits the used part of an arena of capacity cap.
inline bool fits(uint32_t used, uint32_t cap, uint32_t off, uint32_t width)
{
    // Subtracting keeps a large offset or width from wrapping. With used = 0x100, a 4-byte access
    // at 0xFE fails because only 2 bytes remain.
    return used <= cap && off <= used && used - off >= width;
}

// Locates physical address p in an arena: host pointer to its byte and the journal bit of page 0
// of that arena; null when p is in neither arena's used part.
uint8_t *locate(uint32_t p, uint32_t width, uint32_t *bit_base, uint32_t *off_out)
{
    // Expects a physical address. Segment bits left in p would pass the mask but make the offset
    // far too large for fits.
    if ((p & 0x1F800000u) == kGpuBase && fits(mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_MEMORY_BYTES, p - kGpuBase, width)) {
        *bit_base = kGeneralPages;
        *off_out = p - kGpuBase;
        // The result is the start of the arena, so callers add *off_out themselves to reach the
        // byte.
        return mod_gpu_dma_memory;
    }
    if (p >= kGeneralBase && fits(mod_memory_used, PSX_MOD_MEMORY_BYTES, p - kGeneralBase, width)) {
        *bit_base = 0;
        *off_out = p - kGeneralBase;
        return mod_memory;
    }
    return nullptr;
}

// Must run before the store it protects. Returns false only when the log cannot grow, and then
// neither the bit nor the record count has changed.
bool journal_page(uint8_t *page, uint32_t bit)
{
    // A page already saved keeps its first copy; a second one would capture contents the pass had
    // changed. Bit 300 is bit 12 of word 9.
    if (s_rp_mod_bits[bit / 32] & (1u << (bit % 32))) return true;
    if (s_rp_mod_n == s_rp_mod_cap) {
        const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
        // The result goes to a separate pointer because a failed realloc leaves the old log valid,
        // and rollback still needs it.
        void *grown = std::realloc(s_rp_mod_log, size_t(cap) * sizeof(JournalRecord));
        if (!grown) return false;
        s_rp_mod_log = static_cast<JournalRecord *>(grown);
        s_rp_mod_cap = cap;
    }
    s_rp_mod_bits[bit / 32] |= 1u << (bit % 32);
    JournalRecord &r = s_rp_mod_log[s_rp_mod_n++];
    r.page = page;
    r.bit = bit;
    std::memcpy(r.copy, page, kPage);
    g_render_pass_mod_pages++;
    return true;
}

// Journals every page of [off, off + len) of an arena whose page 0 has bit bit_base.
bool journal_range(uint8_t *base, uint32_t bit_base, uint32_t off, uint32_t len)
{
    // Without this exit, off + len - 1 would wrap for an empty range at offset 0 and the loop
    // would run far past the arena.
    if (!len) return true;
    // A store may straddle pages: off = 0xFFE with len = 4 saves pages 0 and 1.
    for (uint32_t pg = off / kPage; pg <= (off + len - 1) / kPage; pg++)
        if (!journal_page(base + pg * kPage, bit_base + pg)) return false;
    return true;
}

// Writes the low byte first whatever the host's byte order, so get32 reads back the same value.
void put32(uint8_t *b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Maps an address to a word-aligned key. An allocated arena word keeps bit 23, so 0x80800010 gives
// 0x800010; anything else folds into RAM below 8 MiB, so the two kinds of key cannot collide.
// Callers pass in_window only when bit 23 of a is set, which keeps the subtraction from wrapping.
uint32_t packet_key(uint32_t a, bool in_window)
{
    if (mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_MEMORY_BYTES && in_window) {
        const uint32_t off = (a & 0xFFFFFCu) - kGpuBase;
        if (off <= mod_gpu_dma_memory_used && mod_gpu_dma_memory_used - off >= 4) return a & 0xFFFFFCu;
    }
    return a & g_psx_ram_mask & 0x7FFFFCu;
}

} // namespace

extern "C" uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment)
{
    const uint32_t off = bump_alloc(mod_memory, mod_memory_used, PSX_MOD_MEMORY_BYTES, length, alignment);
    // The offset is below 1 MiB, so OR acts as addition here. Failure gives 0, which no successful
    // allocation returns.
    return off == UINT32_MAX ? 0 : (0x9F000000u | off);
}

extern "C" uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment)
{
    const uint32_t off = bump_alloc(mod_gpu_dma_memory, mod_gpu_dma_memory_used,
                                    PSX_MOD_GPU_DMA_MEMORY_BYTES, length, alignment);
    return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

extern "C" uint32_t psx_gpu_packet_key(uint32_t a)
{
    return packet_key(a, (a & 0x1F800000u) == kGpuBase);
}

extern "C" uint32_t psx_mod_gpu_dma_resolve_address(uint32_t a)
{
    // Tests bit 23 alone, unlike psx_gpu_packet_key: 0x01800010 can resolve to the arena here but
    // is treated as RAM there.
    return packet_key(a, (a & 0x800000u) != 0);
}

// True only if all n bytes are allocated; an empty range is never contained. The top three address
// bits are ignored, so any segment's mirror matches.
extern "C" int psx_mod_gpu_dma_memory_contains(uint32_t a, uint32_t n)
{
    if (!n || (a & 0x1F800000u) != kGpuBase || mod_gpu_dma_memory_used > PSX_MOD_GPU_DMA_MEMORY_BYTES)
        return 0;
    const uint32_t off = (a & 0xFFFFFFu) - kGpuBase;
    return off <= mod_gpu_dma_memory_used && n <= mod_gpu_dma_memory_used - off;
}

// Assembles the value low byte first and zero-extends it. Width must not exceed 4, and *out stays
// untouched when 0 is returned.
extern "C" int psx_mod_arena_bus_read(uint32_t p, uint32_t width, uint32_t *out)
{
    uint32_t bit_base, off;
    const uint8_t *base = locate(p, width, &bit_base, &off);
    if (!base) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= uint32_t(base[off + i]) << (8 * i);
    *out = v;
    return 1;
}

// Writes without journaling, so rollback does not by itself undo a store made here;
// render_pass_store is the path that saves the page first.
extern "C" int psx_mod_arena_bus_write(uint32_t p, uint32_t width, uint32_t value)
{
    uint32_t bit_base, off;
    uint8_t *base = locate(p, width, &bit_base, &off);
    if (!base) return 0;
    for (uint32_t i = 0; i < width; i++) base[off + i] = uint8_t(value >> (8 * i));
    return 1;
}

extern "C" uint32_t psx_mod_memory_snapshot_bytes(void)
{
    if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
    // The 16 bytes are the four header words put in front of the contents.
    return mod_memory_used + mod_gpu_dma_memory_used + 16;
}

// Depends on the allocated amounts only, not on what the arenas contain.
extern "C" uint32_t psx_mod_memory_layout_cookie(void)
{
    if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
    return mod_gpu_dma_memory_used ^ (mod_memory_used * 16777619u) ^ 0x4D4F4402u;
}

// The buffer must hold psx_mod_memory_snapshot_bytes() bytes. With 0x100 general and 0x200 GPU
// bytes in use, the section is 784 bytes long and the GPU part starts at byte 272.
extern "C" void psx_mod_memory_snapshot_write(uint8_t *buf)
{
    if (!buf || (!mod_memory_used && !mod_gpu_dma_memory_used)) return;
    put32(buf, kSectionVersion);
    put32(buf + 4, PSX_MOD_GPU_DMA_MEMORY_BYTES);
    put32(buf + 8, mod_memory_used);
    put32(buf + 12, mod_gpu_dma_memory_used);
    std::memcpy(buf + 16, mod_memory, mod_memory_used);
    std::memcpy(buf + 16 + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

extern "C" int psx_mod_memory_snapshot_validate(const uint8_t *buf, uint32_t size)
{
    // With nothing allocated the expected size is 0, so every buffer is refused.
    if (!buf || size < 16 || size != psx_mod_memory_snapshot_bytes()) return 0;
    return get32(buf) == kSectionVersion && get32(buf + 4) == PSX_MOD_GPU_DMA_MEMORY_BYTES &&
           get32(buf + 8) == mod_memory_used && get32(buf + 12) == mod_gpu_dma_memory_used;
}

// Replaces contents only. The used counts need no loading because validation has already required
// them to match.
extern "C" int psx_mod_memory_snapshot_read(const uint8_t *buf, uint32_t size)
{
    if (!psx_mod_memory_snapshot_validate(buf, size)) return 0;
    if (g_psx_render_pass_active) {
        journal_range(mod_memory, 0, 0, mod_memory_used);
        journal_range(mod_gpu_dma_memory, kGeneralPages, 0, mod_gpu_dma_memory_used);
    }
    std::memcpy(mod_memory, buf + 16, mod_memory_used);
    std::memcpy(mod_gpu_dma_memory, buf + 16 + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}

extern "C" void render_pass_store(uint32_t a, uint32_t value, uint32_t width)
{
    const uint32_t p = a & 0x1FFFFFFFu;
    // RAM takes precedence: an address below g_psx_ram_size goes to the guard even above 8 MiB.
    // Addresses over 0xBFFFFFFF also skip the arenas, since stripping their top bits could make
    // them look like arena addresses.
    if (a <= 0xBFFFFFFFu && p >= 0x800000u && p >= g_psx_ram_size) {
        uint32_t bit_base = 0, off = 0;
        uint8_t *base = nullptr;
        if ((a & 0x1F800000u) == kGpuBase &&
            fits(mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_MEMORY_BYTES, (a & 0xFFFFFFu) - kGpuBase, width)) {
            base = mod_gpu_dma_memory;
            bit_base = kGeneralPages;
            off = (a & 0xFFFFFFu) - kGpuBase;
        } else if (p >= kGeneralBase && fits(mod_memory_used, PSX_MOD_MEMORY_BYTES, p - kGeneralBase, width)) {
            base = mod_memory;
            off = p - kGeneralBase;
        }
        if (base) {
            if (!journal_range(base, bit_base, off, width)) return; // cannot journal: drop it
            for (uint32_t i = 0; i < width; i++) base[off + i] = uint8_t(value >> (8 * i));
            return;
        }
    }

    RenderPassStoreTarget t;
    t.ram = memory_get_ram_ptr();
    t.ram_size = g_psx_ram_size;
    t.scratchpad = memory_get_scratchpad_ptr();
    t.scratchpad_size = PSX_SCRATCHPAD_BYTES;
    t.cache_isolated = 0;
    t.mmio_write = render_pass_mmio_write;
    // Bit 16 of the status register isolates the cache. The branch is skipped while either depth
    // counter shows a DMA or host store in progress.
    if ((memory_get_sr() & 0x10000u) && g_dma_exec_depth <= 0 && g_host_store_depth == 0) {
        // Isolated cache: handled exactly as on the bus; the store guard then lets it pass.
        if (g_ls_mode == 1) psx_overlay_ls_record_unreplayable();
        const uint32_t cc = memory_get_cache_ctrl();
        psx_icache_isc_store(cc, a, value);
        // With bit 7 set and bit 0 clear, the bytes also land in the scratchpad, wrapping at 1
        // KiB: a 4-byte store at 0x3FE touches 0x3FE, 0x3FF, 0 and 1.
        if ((cc & 0x81u) == 0x80u)
            for (uint32_t i = 0; i < width; i++) t.scratchpad[(a + i) & 0x3FFu] = uint8_t(value >> (8 * i));
        t.cache_isolated = 1;
    }
    const int code = psx_pass_store_to(&t, a, value, width);
    if (code >= 0 && code < 6) g_render_pass_dropped_writes[code]++;
}

// The only place that empties the journal. If a pass ended without it, its pages would stay marked
// and the next pass would not save them afresh. The used counts are not rolled back.
extern "C" void render_pass_mod_arenas_rollback(void)
{
    for (uint32_t i = s_rp_mod_n; i-- > 0;) {
        JournalRecord &r = s_rp_mod_log[i];
        std::memcpy(r.page, r.copy, kPage);
        // Clearing just the logged bits is enough, as each set bit has one record.
        s_rp_mod_bits[r.bit / 32] &= ~(1u << (r.bit % 32));
    }
    s_rp_mod_n = 0;
}

// Chains both used parts, general first, in FNV-1a fashion (XOR, then multiply). Lengths are not
// mixed in, so bytes {1,2} and {3} hash like {1} and {2,3}; compare hashes only between equal
// allocations.
extern "C" uint64_t render_pass_mod_arenas_hash(void)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < mod_memory_used; i++) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < mod_gpu_dma_memory_used; i++) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
    return h;
}
