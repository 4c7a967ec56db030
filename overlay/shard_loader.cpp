// The shard loader (see shard_loader.h): its state, candidate registration, validation against
// live RAM, dispatch with the region loader, the guest store check, initialisation, cache scans
// and the loading of one library. Native calls and the service table are in shard_native.cpp, the
// shadow comparison in shard_shadow.cpp, the cache index in shard_cache.cpp.
//
// All tables are fixed arrays sized at build time, so registration and lookup never allocate (only
// the manifest reads and the pair copies do). A lookup is a hash probe and a sum of page write
// generations: a candidate is trusted without hashing while none of its watched pages was written
// since it last matched, and misses are remembered per address until a guest write, a load or a
// rescan changes a generation. Every physical address below is the guest address AND 0x1FFFFFFF;
// code ranges lie in the first 8 MiB.

#include "overlay/shard_loader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/coherence.h"
#include "core/data_shards.h"
#include "core/digest.h"
#include "core/dynlib.h"
#include "core/emitter_identity.h"
#include "core/env.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "overlay/autocompile.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/dispatch_probe.h"
#include "overlay/fntrace.h"
#include "overlay/lockstep.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_internal.h"

namespace shard {

LoaderIdentity g_identity;
int g_active = 0;
// Filled from the front and never compacted: hash chains, page links, the range cache and the
// active call stack all hold indices into it, so a candidate must keep its slot once registered.
OverlayCandidate s_cand[kCandCap];
int32_t s_cand_n = 0;
// Number of candidates in state 0. Code that moves a candidate into or out of state 0 has to
// adjust it in the same step, as candidate_valid, range_path_valid and blacklist do.
int32_t s_valid_count = 0;
// Indexed by owner number (OverlayCandidate::dll), not by position in the cache index or the
// loaded-path list.
OverlayFlushCyclesFn s_dll_flush[kMaxLoadedDlls];
uint64_t s_disp_native = 0, s_disp_interp = 0, s_diffgate_interp = 0;

} // namespace shard

using namespace shard;

namespace {

// ---- State ----------------------------------------------------------------------------------------

constexpr uint32_t kIdxSlots = 65536;
// 2048 pages of 4 KiB cover exactly the 8 MiB that code ranges may start in, so phys >> 12 is a
// valid index once phys is below 0x800000.
constexpr uint32_t kPages = 2048;
constexpr int32_t kRangeLinkCap = 262144;
constexpr int32_t kLazyCap = 65536;
constexpr int32_t kLazyLinkCap = 524288;
constexpr int kPairCap = 4096;
// A power of two, as are the range cache and the entry hash, because slots are picked by masking
// with the size minus one.
constexpr uint32_t kMissSlots = 16384;
constexpr uint32_t kRangeCacheSlots = 16384;
// Bounds only the list reported by overlay_loader_get_status; a region that no longer fits is
// still searched for libraries.
constexpr int kCheckedCap = 256;

char s_last_msg[256];
uint64_t s_cand_overflow = 0;
uint32_t s_no_manifest = 0;

// One slot of an open-addressing table. head is the first candidate of the chain for that entry
// address, and the chain runs on through OverlayCandidate::next in descending tier order.
struct IdxSlot {
    uint32_t key; // physical entry, 0 = empty
    int32_t head;
};
IdxSlot s_idx[kIdxSlots];
// One bit per aligned word of the first 8 MiB (2^21 words). A set bit means that some registered
// or indexed function starts there, not that its code matches RAM now.
uint32_t s_exact_entry_bitmap[(1u << 21) / 32];

struct Link {
    int32_t item;
    int32_t next;
};
// First and last link of each page's list, -1 when empty. The tail lets link_on_pages append
// without walking, so a list stays in registration order.
int32_t s_range_page_head[kPages], s_range_page_tail[kPages];
Link s_range_links[kRangeLinkCap];
int32_t s_range_link_n = 0;
// Once set, the page lists may lack candidates, and overlay_find_by_range examines the whole
// candidate table instead.
bool s_range_index_overflow = false;
// Stamped into range cache records. It skips 0 because cleared records carry generation 0 and must
// not pass for current ones.
uint32_t s_range_candidate_generation = 1;

// A manifest entry of an indexed library, held by value so that its code can be compared with live
// RAM before the library is opened. It sits in two chains, one by entry hash and one by library,
// and in the lists of the pages it covers.
struct LazyManifestEntry {
    int32_t ci;
    ManifestEntry man;
    // Page-generation sum at the last comparison; it has no meaning while state is 255.
    uint32_t val_gen;
    uint8_t state; // 255 never validated, 0 match, 1 mismatch
    int32_t next_entry;
    int32_t next_bundle;
};
LazyManifestEntry s_lazy_man[kLazyCap];
int32_t s_lazy_man_n = 0;
bool s_lazy_man_overflow = false;
// Buckets chosen by idx_slot without probing, unlike s_idx: different addresses can share a
// bucket, so a walk has to compare the entry address of each item.
int32_t s_lazy_entry_head[kIdxSlots];
int32_t s_lazy_bundle_head[CACHE_IDX_CAP];
int32_t s_lazy_page_head[kPages], s_lazy_page_tail[kPages];
Link s_lazy_range_links[kLazyLinkCap];
int32_t s_lazy_range_link_n = 0;

// Paths of libraries that gave candidates and of validated duplicates. Both count as loaded, which
// keeps the region loader from choosing them again.
char s_loaded_paths[kMaxLoadedDlls][OVERLAY_PATH_CAP];
int32_t s_nloaded_paths = 0;
// Libraries that registered candidates, and at the same time the next owner number. Duplicates
// raise s_nloaded_paths but not this count.
int32_t s_ndlls = 0;

// Identity of a fully registered library, used to recognise a second file with the same functions.
// entries is a heap copy owned by the table, since the parsed manifest is freed at the end of the
// load.
struct LoadedPair {
    uint64_t pair_id;
    ManifestEntry *entries;
    int32_t count;
    int32_t tier;
    int32_t provenance;
};
LoadedPair s_loaded_pairs[kPairCap];
int32_t s_loaded_pair_n = 0;
uint64_t s_pair_aliases = 0;

uint64_t s_load_total_us = 0, s_load_max_us = 0, s_load_last_us = 0;

// A remembered failed dispatch. It holds only while all three generations equal the current ones,
// so a change of any of them brings the full lookup back.
struct MissRecord {
    uint32_t address, dirty_gen, watched_gen, loader_gen;
};
MissRecord s_lazy_miss_cache[kMissSlots];
// This and the loader generation start at 1, so the zero-filled records of a fresh cache cannot
// match, not even for address 0.
uint32_t s_lazy_watched_code_gen = 1;
uint32_t s_lazy_loader_gen = 1;

// Last result of overlay_find_by_range for a segment and physical address combined in key. It
// names a candidate to try first and does not replace the check against RAM.
struct RangeCacheRecord {
    uint32_t key, gen;
    int32_t cand;
};
RangeCacheRecord s_range_pc_cache[kRangeCacheSlots];

uint32_t s_checked[kCheckedCap];
int s_nchecked = 0;
// CRC computed by the latest lazy or exact validation, whichever came last, and 0 when a range was
// unusable. It is for reports; no decision here depends on it.
uint32_t s_last_crc = 0;
int s_last_file_found = 0;

// Counters for reports only. s_gen_fastpath counts validations settled by the generation sum
// alone, and s_rehashes those of candidate_valid that had to read the code.
uint64_t s_gen_fastpath = 0, s_rehashes = 0, s_rehash_miss = 0, s_revalidations = 0, s_invalidations = 0,
         s_stale_blocked = 0, s_selfmod = 0, s_segment_native = 0, s_segment_alias_interp = 0;
uint32_t s_last_write_pc = 0, s_last_write_addr = 0, s_last_write_size = 0;

// ---- Small helpers --------------------------------------------------------------------------------

uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
// The top three bits name the segment: 0x80012340 gives segment 0x80000000 and physical
// 0x00012340, and 0xA0012340 names the same RAM through 0xA0000000.
uint32_t seg_of(uint32_t a) { return a & 0xE0000000u; }
bool segment_served(uint32_t seg) { return seg == 0u || seg == 0x80000000u || seg == 0xA0000000u; }
// The multiplier is odd and the table has 2^16 slots, so two addresses get the same home slot
// exactly when their low 16 bits agree: 0x00010040 and 0x00020040 collide, 0x00010040 and
// 0x00010044 do not.
uint32_t idx_slot(uint32_t a) { return (a * 31153u) & (kIdxSlots - 1); }

// A range guest code may be checked in: below 8 MiB, not empty, inside RAM. *off is its RAM offset.
bool usable_range(uint32_t phys, uint32_t len, uint32_t *off)
{
    // The address limit applies before the RAM mask, so mirrors of RAM below 8 MiB are accepted
    // and anything above is refused.
    if (phys > 0x7FFFFFu || len == 0 || !memory_get_ram_ptr()) return false;
    // Folds mirrors onto one offset: with a mask of 0x1FFFFF, 0x00210000 becomes offset 0x10000.
    const uint32_t o = phys & g_psx_ram_mask;
    // The sum is formed in 64 bits, so a huge length cannot wrap round and look as if it fitted.
    if (uint64_t(o) + len > g_psx_ram_size) return false;
    *off = o;
    return true;
}

// Adds up the write generations of the pages under the ranges. The sum is only compared for
// equality with one formed from the same ranges, so wrapping, or a page counted twice, does no
// harm. Unusable ranges add nothing; crc_of is what rejects them. mask_segment is for manifest
// entries, whose starts may still carry segment bits.
uint32_t gen_sum(const uint32_t *starts, const uint32_t *lens, int count, bool mask_segment)
{
    uint32_t sum = 0, off;
    for (int i = 0; i < count; i++) {
        const uint32_t p = mask_segment ? phys_of(starts[i]) : starts[i];
        if (usable_range(p, lens[i], &off)) sum += overlay_watch_pagegen_sum(off, lens[i]);
    }
    return sum;
}

// Computes one CRC-32 that runs on across the ranges, so their order is part of the value and must
// be the manifest's. One unusable range fails the whole set, because a CRC over the rest would
// describe different code.
bool crc_of(const uint32_t *starts, const uint32_t *lens, int count, bool mask_segment, uint32_t *crc)
{
    uint32_t c = 0xFFFFFFFFu, off;
    const uint8_t *ram = memory_get_ram_ptr();
    for (int i = 0; i < count; i++) {
        const uint32_t p = mask_segment ? phys_of(starts[i]) : starts[i];
        if (!usable_range(p, lens[i], &off)) {
            *crc = 0;
            return false;
        }
        // The hash reads through the RAM offset, so a range given at a mirror address hashes the
        // same bytes as the base address.
        c = crc32_update(c, ram + off, lens[i]);
    }
    *crc = ~c;
    return true;
}

std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Copies a JSON text into a caller's buffer (cut at size - 1); answers its whole length.
size_t copy_json(const std::string &text, char *buf, size_t size)
{
    // Accepts a null or zero-sized buffer, which lets a caller ask for the length alone; a
    // returned length of size or more means the copy was cut.
    if (buf && size) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}

// i is a word number (physical address divided by 4), not an address; callers check its range
// first.
bool bit_get(const uint32_t *bm, uint32_t i) { return (bm[i >> 5] >> (i & 31u)) & 1u; }
void set_exact_bit(uint32_t phys)
{
    // Shifting by 7 combines the division by 4 for the word number with that by 32 for the bitmap
    // word. For 0x00010084 this is bitmap word 513, bit 1. Unaligned or higher addresses are
    // ignored.
    if (phys < 0x800000u && !(phys & 3u)) s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}

// Makes every record of the miss cache stale by changing one number. It is needed whenever a new
// library or index could turn a remembered miss into a hit.
void advance_loader_gen()
{
    // After a wrap, old records could carry a number that is about to be used again, so the cache
    // is emptied and counting restarts at 1.
    if (++s_lazy_loader_gen == 0) {
        std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
        s_lazy_loader_gen = 1;
    }
}

// Linear probing from the home slot. Keys are never removed, so an empty slot proves that the
// address was not inserted further on; the loop bound ends the search when the table is full.
// Answers a chain head or -1.
int32_t idx_find(uint32_t phys)
{
    uint32_t s = idx_slot(phys);
    for (uint32_t n = 0; n < kIdxSlots; n++, s = (s + 1) & (kIdxSlots - 1)) {
        if (s_idx[s].key == phys) return s_idx[s].head;
        if (s_idx[s].key == 0) return -1;
    }
    return -1;
}

// The loaded test of a cache entry, cached against the number of loaded paths.
bool entry_loaded(ShardCacheEntry &e)
{
    // The path list only grows, so its length serves as a version number: a result obtained at the
    // same length is still right, and the comparison with up to 4096 paths runs again only after a
    // load.
    if (e.loaded_check_n != s_nloaded_paths) {
        e.loaded_check_n = s_nloaded_paths;
        e.loaded_check_hit = path_loaded(e.path) ? 1 : 0;
    }
    return e.loaded_check_hit != 0;
}

bool clean_game_text(uint32_t phys)
{
    // Unmodified code between 64 KiB and the overlay floor. For such an address dispatch neither
    // looks for a library nor records a miss, but it still tries candidates that are already
    // registered.
    return phys >= 0x10000u && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys);
}

uint64_t now_us()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// ---- Registration ---------------------------------------------------------------------------------

// Links item on every 4 KiB page the ranges touch (starts below 8 MiB), once a page, at the tail of
// the page's list; false when the link array is full.
bool link_on_pages(int32_t item, const uint32_t *starts, const uint32_t *lens, int count, int32_t *heads,
                   int32_t *tails, Link *links, int32_t *n, int32_t cap)
{
    // Remembers the pages already linked for this item, because two ranges of one function can lie
    // in the same page and a second link would make lookups examine it twice.
    bool on_page[kPages] = {};
    for (int r = 0; r < count; r++) {
        const uint32_t s = phys_of(starts[r]);
        if (s > 0x7FFFFFu || lens[r] == 0) continue;
        // Uses the last byte, not the end address. A range at 0x00010FF0 of length 0x20 ends at
        // 0x0001100F and so is linked on pages 0x10 and 0x11.
        uint32_t last = (s + lens[r] - 1) >> 12;
        // A range may start below 8 MiB and run past it; the heads and tails have no element for
        // the pages beyond.
        if (last > kPages - 1) last = kPages - 1;
        for (uint32_t pg = s >> 12; pg <= last; pg++) {
            if (on_page[pg]) continue;
            // Links made before this point stay in the lists, so the caller has to record that the
            // index is incomplete.
            if (*n >= cap) return false;
            on_page[pg] = true;
            const int32_t l = (*n)++;
            links[l] = {item, -1};
            if (tails[pg] >= 0) links[tails[pg]].next = l;
            else heads[pg] = l;
            tails[pg] = l;
        }
    }
    return true;
}

// Adds one function to the table, its entry chain, the bitmap and the page lists. Answers 1 even
// when the code does not match RAM now, and 0 when the table is full or the manifest entry is
// malformed. Only the full table moves s_cand_overflow, which register_export uses to tell the two
// apart.
int cand_register(uint32_t phys_entry, OverlayShardFn native, const ManifestEntry *man, int32_t owner, int tier)
{
    if (s_cand_n >= kCandCap) {
        s_cand_overflow++;
        return 0;
    }
    // Tested before a slot is taken, so a refused entry leaves no gap, and before range_count is
    // used to fill the fixed range arrays.
    if (!man_structurally_valid(man)) return 0;
    const int32_t ci = s_cand_n++;
    OverlayCandidate &c = s_cand[ci];
    c = OverlayCandidate{};
    c.entry = phys_entry;
    // Taken from the manifest entry, since phys_entry has already lost its segment bits.
    c.segment = seg_of(man->entry);
    c.native = native;
    c.dll = owner;
    c.tier = uint8_t(tier);
    c.crc = man->crc;
    c.range_count = man->range_count;
    for (int r = 0; r < man->range_count; r++) {
        c.range_start[r] = phys_of(man->range_start[r]);
        c.range_len[r] = man->range_len[r];
        uint32_t off;
        // The pages are put under watch before the generation sum and the CRC are taken, so that
        // later guest writes to them are noticed.
        if (usable_range(c.range_start[r], c.range_len[r], &off)) overlay_watch_set_range(off, c.range_len[r]);
    }
    c.val_gen = gen_sum(c.range_start, c.range_len, c.range_count, false);
    uint32_t crc = 0;
    // A matching CRC is not enough: the delay slot of each branch must also lie within the hashed
    // ranges, or the compiled code could depend on a word that nobody checks.
    const bool ok = crc_of(c.range_start, c.range_len, c.range_count, false, &crc) && crc == c.crc &&
                    ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count);
    // A mismatch is kept as state 1 and not refused: the guest may bring this code in later, and
    // candidate_valid then accepts it without another load.
    c.state = ok ? 0 : 1;
    c.next = -1;

    uint32_t s = idx_slot(phys_entry);
    for (uint32_t n = 0; n < kIdxSlots; n++, s = (s + 1) & (kIdxSlots - 1)) {
        IdxSlot &slot = s_idx[s];
        if (slot.key == phys_entry) {
            // An equal tier goes in front as well, so among libraries of one tier the one
            // registered last is tried first.
            if (tier >= s_cand[slot.head].tier) {
                c.next = slot.head;
                slot.head = ci;
            } else {
                // Keeps the chain in descending tier order. With tiers 2, 2, 1 and a new candidate
                // of tier 1, the walk stops at the second 2 and the new one goes between it and
                // the old 1.
                int32_t prev = slot.head;
                while (s_cand[prev].next >= 0 && s_cand[s_cand[prev].next].tier > tier) prev = s_cand[prev].next;
                c.next = s_cand[prev].next;
                s_cand[prev].next = ci;
            }
            break;
        }
        if (slot.key == 0) {
            // The first empty slot on the probe path becomes this address's slot, which is where
            // idx_find will meet it.
            slot.key = phys_entry;
            slot.head = ci;
            break;
        }
    }
    set_exact_bit(phys_entry);
    if (!link_on_pages(ci, c.range_start, c.range_len, c.range_count, s_range_page_head, s_range_page_tail,
                       s_range_links, &s_range_link_n, kRangeLinkCap))
        s_range_index_overflow = true;
    // A cached range result may now be beaten by this candidate, so the older records have to stop
    // being used.
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
    if (c.state == 0) s_valid_count++;
    return 1;
}

// Compares what makes two manifests describe the same functions. Entries must agree with their
// segment bits, while range starts are compared as physical addresses: 0x80010000 and 0x00010000
// are equal as a start but not as an entry.
bool entries_equal(const ManifestEntry *a, const ManifestEntry *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (a[i].entry != b[i].entry || a[i].crc != b[i].crc || a[i].valid != b[i].valid ||
            a[i].range_count != b[i].range_count)
            return false;
        for (int r = 0; r < a[i].range_count && r < MANIFEST_MAX_RANGES; r++)
            if (a[i].range_len[r] != b[i].range_len[r] ||
                ((a[i].range_start[r] ^ b[i].range_start[r]) & 0x1FFFFFFFu) != 0)
                return false;
    }
    return true;
}

// Looks for an already registered library with the same functions. The pair id alone does not
// decide: tier, provenance, count and entry contents must agree too. A provenance of -1 never
// matches, so such a library is always registered on its own.
int loaded_pair_find(int tier, int32_t provenance, uint64_t pair_id, const ManifestEntry *entries, int count)
{
    if (provenance == -1) return -1;
    for (int i = 0; i < s_loaded_pair_n; i++) {
        const LoadedPair &p = s_loaded_pairs[i];
        // The counts are compared before entries_equal runs, which reads count items from both
        // arrays.
        if (p.tier == tier && p.provenance == provenance && p.pair_id == pair_id && p.count == count &&
            entries_equal(p.entries, entries, count))
            return i;
    }
    return -1;
}

// Remembers a fully registered library as the original for later duplicates. When the table is
// full or memory runs out it does nothing; a later duplicate is then simply registered as an
// ordinary library.
void loaded_pair_commit(int tier, int32_t provenance, uint64_t pair_id, const ManifestEntry *entries, int count)
{
    if (provenance == -1 || count <= 0 || s_loaded_pair_n >= kPairCap) return;
    if (loaded_pair_find(tier, provenance, pair_id, entries, count) >= 0) return;
    auto *copy = static_cast<ManifestEntry *>(std::malloc(size_t(count) * sizeof(ManifestEntry)));
    if (!copy) return;
    std::memcpy(copy, entries, size_t(count) * sizeof(ManifestEntry));
    s_loaded_pairs[s_loaded_pair_n++] = {pair_id, copy, count, tier, provenance};
}

// ---- Lazy index -----------------------------------------------------------------------------------

bool lazy_man_matches(LazyManifestEntry &le)
{
    // Decides whether an indexed function's code is in RAM now. It follows the same scheme as
    // candidate_valid, trusting the earlier verdict while the page generations stand still, but
    // moves none of the candidate counters.
    const ManifestEntry &m = le.man;
    if (!man_structurally_valid(&m)) {
        le.state = 1;
        return false;
    }
    const uint32_t sum = gen_sum(m.range_start, m.range_len, m.range_count, true);
    // Both verdicts are reused on an unchanged sum. State 255 fits neither test, so a new entry is
    // hashed whatever its sum is.
    if (le.state == 1 && sum == le.val_gen) return false;
    if (le.state == 0 && sum == le.val_gen) return true;
    // Stored before the outcome is known, so a failure is remembered with its generation too and
    // is not hashed again until a page changes.
    le.val_gen = sum;
    uint32_t crc = 0;
    if (!crc_of(m.range_start, m.range_len, m.range_count, true, &crc)) {
        s_last_crc = 0;
        le.state = 1;
        return false;
    }
    s_last_crc = crc;
    if (crc != m.crc) {
        le.state = 1;
        return false;
    }
    // ranges_delay_slots_hashed refuses starts above 8 MiB and does not strip segments, so it
    // needs physical copies.
    uint32_t starts[MANIFEST_MAX_RANGES];
    for (int r = 0; r < m.range_count; r++) starts[r] = phys_of(m.range_start[r]);
    le.state = ranges_delay_slots_hashed(starts, m.range_len, m.range_count) ? 0 : 1;
    return le.state == 0;
}

// True when each indexed function of the library matches RAM. An empty chain also gives true, so
// callers first ask library_complete, which requires at least one entry and that none was left out
// of the index.
bool library_all_matches(int32_t ci)
{
    for (int32_t li = s_lazy_bundle_head[ci]; li >= 0; li = s_lazy_man[li].next_bundle)
        if (!lazy_man_matches(s_lazy_man[li])) return false;
    return true;
}

// Filling with 0xFF bytes sets each 32-bit head to -1, the end-of-list mark. Entries and links
// themselves need no clearing, as their counts go back to 0. The bitmap also served the registered
// candidates, so the scan has to set their bits again.
void clear_lazy_index()
{
    std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
    s_lazy_man_n = 0;
    s_lazy_man_overflow = false;
    std::memset(s_lazy_entry_head, 0xFF, sizeof s_lazy_entry_head);
    std::memset(s_lazy_bundle_head, 0xFF, sizeof s_lazy_bundle_head);
    std::memset(s_lazy_page_head, 0xFF, sizeof s_lazy_page_head);
    std::memset(s_lazy_page_tail, 0xFF, sizeof s_lazy_page_tail);
    s_lazy_range_link_n = 0;
}

// Enters the usable entries of one library's manifest; false when the lazy index is full.
bool index_library(int32_t ci, const ManifestEntry *entries, int count)
{
    ShardCacheEntry &ce = s_cache_idx[ci];
    for (int i = 0; i < count; i++) {
        const ManifestEntry &m = entries[i];
        // A skipped entry still counts in manifest_entries but not in lazy_entries, which keeps
        // the library from counting as complete.
        if (!m.valid || m.range_count < 1) continue;
        // Done before the capacity test, so even an entry that finds no room is reported by
        // overlay_loader_is_candidate.
        set_exact_bit(phys_of(m.entry));
        if (s_lazy_man_n >= kLazyCap) {
            s_lazy_man_overflow = true;
            return false;
        }
        const int32_t li = s_lazy_man_n++;
        LazyManifestEntry &le = s_lazy_man[li];
        le.ci = ci;
        le.man = m;
        le.val_gen = 0;
        le.state = 255;
        // New entries go to the front of both chains, so walks meet the entries indexed last
        // first; better_library, not this order, settles which library is used.
        le.next_bundle = s_lazy_bundle_head[ci];
        s_lazy_bundle_head[ci] = li;
        const uint32_t b = idx_slot(phys_of(m.entry));
        le.next_entry = s_lazy_entry_head[b];
        s_lazy_entry_head[b] = li;
        ce.lazy_entries++;
        for (int r = 0; r < m.range_count; r++) {
            uint32_t off;
            // Lazy verdicts depend on page generations as registered ones do, so these pages have
            // to be watched although no library is loaded yet.
            if (usable_range(phys_of(m.range_start[r]), m.range_len[r], &off)) overlay_watch_set_range(off, m.range_len[r]);
        }
        if (!link_on_pages(li, m.range_start, m.range_len, m.range_count, s_lazy_page_head, s_lazy_page_tail,
                           s_lazy_range_links, &s_lazy_range_link_n, kLazyLinkCap)) {
            s_lazy_man_overflow = true;
            return false;
        }
    }
    return true;
}

// ---- Scans and loading ----------------------------------------------------------------------------

// A manifest that another recompiler wrote, or one from before manifests named their emitter: the
// library holds code another emitter made, and its regions stay with the interpreter until the
// overlay compile job has built it again (its manifest then differs, so the job does not take the
// cached library for the one it would build).
void log_other_emitter(const char *manifest, uint32_t emitter)
{
    loader_log("manifest %s is another recompiler's (emitter %08x, this build's %08x) -- DLL left to interpreter until "
               "built again",
               manifest, emitter, psx_emitter_identity());
}

// Rebuilds the file index and then the lazy index from the manifests. No library is opened here,
// and registered candidates stay as they are.
void scan_cache_dir()
{
    scan_tier_cache_dirs("gcc", 2);
    scan_tier_cache_dirs("tcc", 1);
    for (int i = 0; i < s_cache_idx_count; i++) s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    // Must follow the directory scans: lazy entries and bundle chains refer to libraries by their
    // position in s_cache_idx, and those positions may have changed.
    clear_lazy_index();
    bool full = false;
    for (int ci = 0; ci < s_cache_idx_count && !full; ci++) {
        ShardCacheEntry &e = s_cache_idx[ci];
        // Zeroed before the manifest is looked at, so a library whose manifest is missing or
        // refused has no entries and never qualifies for loading.
        e.manifest_entries = 0;
        e.lazy_entries = 0;
        e.manifest_ok = 0;
        char man_path[800];
        if (!overlay_sibling_path(e.path, ".ranges", man_path, sizeof man_path)) continue;
        int count = 0;
        uint32_t segment = 0, emitter = 0;
        ManifestEntry *m = parse_manifest(man_path, &count, nullptr, nullptr, nullptr, &segment, &emitter);
        if (!m) continue;
        // The emitter is compared before the segment; a refused library stays in the index with
        // manifest_ok at 0 and none of its functions are entered.
        if (emitter != psx_emitter_identity()) {
            log_other_emitter(man_path, emitter);
        } else if (segment != e.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man_path,
                       segment, e.segment);
        } else {
            e.manifest_ok = 1;
            e.manifest_entries = count;
            // The index copies the entries, so the parsed array can be freed below. A full index
            // ends the loop, and the libraries after this one are not entered.
            full = !index_library(ci, m, count);
        }
        std::free(m);
    }
    // clear_lazy_index wiped these bits too; without this step a loaded function whose library is
    // no longer indexed would stop being reported as a candidate.
    for (int32_t i = 0; i < s_cand_n; i++) set_exact_bit(s_cand[i].entry);
    if (s_cache_idx_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    // With the switch on, lists the indexed libraries on standard error; the function count shown
    // is the number that entered the lazy index.
    if (psx_env_switch_read("PSX_OVERLAY_CACHE_INVENTORY", PSX_ENV_DEFAULT_OFF)) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
                     OVERLAY_ARCH_ABI);
        for (int i = 0; i < s_cache_idx_count; i++) {
            const ShardCacheEntry &e = s_cache_idx[i];
            const char *slash = std::strrchr(e.path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                         e.lazy_entries, e.bios_resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

// Withholds a library whose functions would not all fit in the candidate table. Answers 1 when it
// is withheld, now or earlier, and 0 when there is room or the arguments name nothing. With 32760
// candidates registered 8 slots are free: a library of 8 passes, one of 9 is withheld and adds 9
// to the overflow count.
int cache_entry_suppress_for_shortfall(int ci, int needed)
{
    if (needed <= 0 || ci < 0 || ci >= s_cache_idx_count) return 0;
    ShardCacheEntry &e = s_cache_idx[ci];
    // Answered before the room is measured, so the message and the overflow count happen once per
    // library.
    if (e.suppressed) return 1;
    const int free_slots = kCandCap - s_cand_n;
    if (free_slots >= needed) return 0;
    // When the table is completely full no pre-warmed library can be used any more, so all of them
    // are dropped, once. In other cases, or when that was done before, only this library's handle
    // is released.
    if (!(s_cand_n >= kCandCap && warm_drop_all_for_capacity())) warm_release(ci);
    e.suppressed = 1;
    s_cand_overflow += uint64_t(needed);
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
               "coverage is falling back to the interpreter",
               kCandCap, e.path, needed, free_slots);
    return 1;
}

// Finds the tier from the path's components and lets the cache index overrule it when the path is
// indexed. *cache_index is -1 for a path outside the index; load_one_dll then skips the
// suppression step.
int path_tier(const char *path, int *cache_index)
{
    int tier = 0;
    bool gcc = false, tcc = false;
    // Walks the path one component at a time, with either slash as separator, so "gcc" counts only
    // as a whole directory name and not as part of a longer one.
    for (const char *p = path; *p;) {
        const char *q = p;
        while (*q && *q != '/' && *q != '\\') q++;
        const size_t n = size_t(q - p);
        if (n == 3 && strncasecmp(p, "gcc", 3) == 0) gcc = true;
        if (n == 3 && strncasecmp(p, "tcc", 3) == 0) tcc = true;
        p = *q ? q + 1 : q;
    }
    // gcc wins when both names occur, and a path with neither gets tier 0.
    tier = gcc ? 2 : (tcc ? 1 : 0);
    *cache_index = -1;
    for (int i = 0; i < s_cache_idx_count; i++) {
        if (overlay_path_equal(s_cache_idx[i].path, path)) {
            *cache_index = i;
            tier = s_cache_idx[i].tier;
            break;
        }
    }
    return tier;
}

// Checks 1 to 5 of a library's exports; false with the message recorded.
bool exports_acceptable(PsxDynlib *lib, const char *path, const ManifestEntry *m, int count, int has_pid,
                        uint64_t pid)
{
    // These checks run before the library's init function is called and before any table changes,
    // so a refusal needs only the handle closed. The ABI number is checked first, because the
    // other exports have an agreed meaning only under the same ABI; a missing overlay_abi reads as
    // 0.
    auto abi_fn = reinterpret_cast<OverlayAbiFn>(psx_dynlib_symbol(lib, "overlay_abi"));
    const uint32_t abi = abi_fn ? abi_fn() : 0;
    if (abi != OVERLAY_SHARD_ABI) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion",
                   path, abi, OVERLAY_SHARD_ABI);
        return false;
    }
    auto pid_fn = reinterpret_cast<OverlayPairIdFn>(psx_dynlib_symbol(lib, "overlay_pair_id"));
    // Either both the library and its manifest carry a pair id and the ids are equal, or neither
    // has one. An id on one side only means the two files do not belong together.
    if ((pid_fn != nullptr) != (has_pid != 0) || (pid_fn && pid_fn() != pid)) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path);
        return false;
    }
    if (!psx_dynlib_symbol(lib, "overlay_init")) {
        loader_log("no overlay_init in %s", path);
        return false;
    }
    // Each manifest entry needs its function, named with the full guest address in upper-case hex,
    // such as func_80012340. One missing export rejects the library, so a half-matching pair is
    // not registered in part.
    for (int i = 0; i < count; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "func_%08X", m[i].entry);
        if (!psx_dynlib_symbol(lib, name)) {
            loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return false;
        }
    }
    if (!psx_dynlib_symbol(lib, "overlay_flush_cycles")) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return false;
    }
    return true;
}

// What the export walk needs for each symbol and what it adds up; register_export gets it through
// the untyped user pointer.
struct RegisterWalk {
    const ManifestEntry *m;
    int count;
    int32_t owner;
    int tier;
    int registered;
    uint64_t dropped;
};

void register_export(void *user, const char *name, void *address)
{
    auto &w = *static_cast<RegisterWalk *>(user);
    // Five characters of prefix and eight hex digits make 13. Other exports, such as overlay_init,
    // are passed over without being counted.
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13) return;
    const unsigned long v = std::strtoul(name + 5, nullptr, 16);
    // Zero also stands for digits that strtoul could not read.
    if (v == 0) return;
    for (int i = 0; i < w.count; i++) {
        if (w.m[i].entry != uint32_t(v)) continue;
        // An entry without ranges cannot be compared with RAM, so it leaves the loop and is
        // counted with the exports that have no manifest entry.
        if (w.m[i].range_count == 0) break;
        const uint64_t overflow_before = s_cand_overflow;
        if (cand_register(phys_of(w.m[i].entry), reinterpret_cast<OverlayShardFn>(address), &w.m[i], w.owner,
                          w.tier)) {
            w.registered++;
        } else {
            // The difference is 1 when the table was full and 0 when cand_register refused a
            // malformed entry, so only lack of room counts as dropped.
            w.dropped += s_cand_overflow - overflow_before;
        }
        // Stops at the first manifest entry with this address, so one export registers at most one
        // candidate.
        return;
    }
    s_no_manifest++;
}

// Loads the BIOS-resident libraries ahead of any dispatch that needs them. A library with an
// incompletely indexed manifest is left out, as are suppressed and already loaded ones. Their code
// need not be in RAM yet: each function is still checked against it before it runs.
int load_bios_resident_shards()
{
    int libraries = 0, candidates = 0;
    for (int i = 0; i < s_cache_idx_count; i++) {
        const ShardCacheEntry &e = s_cache_idx[i];
        if (!e.bios_resident || e.manifest_entries < 1 || e.manifest_entries != e.lazy_entries || e.suppressed ||
            path_loaded(e.path))
            continue;
        char path[OVERLAY_PATH_CAP];
        // The name is copied out of the index, so it stays fixed for the whole load whatever
        // happens to the index entry.
        std::memcpy(path, e.path, sizeof path);
        const int n = load_one_dll(path, nullptr);
        // A duplicate (-1) and a failure (0) add nothing to the totals.
        if (n > 0) {
            libraries++;
            candidates += n;
        }
    }
    if (libraries) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
    return libraries;
}

// ---- Validation -----------------------------------------------------------------------------------

// Validation of a range candidate on the dispatch's range path: a failure leaves the state alone.
bool range_path_valid(OverlayCandidate &c)
{
    // Normally ends at the generation test, because overlay_find_by_range has just validated the
    // candidate. When it does hash, the new sum is not stored and a mismatch is not recorded;
    // candidate_valid does both on the next lookup.
    const uint32_t sum = gen_sum(c.range_start, c.range_len, c.range_count, false);
    if (c.state == 0 && sum == c.val_gen) {
        s_gen_fastpath++;
        return true;
    }
    uint32_t crc = 0;
    if (!crc_of(c.range_start, c.range_len, c.range_count, false, &crc) || crc != c.crc ||
        !ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count))
        return false;
    if (c.state != 0) {
        c.state = 0;
        s_valid_count++;
    }
    return true;
}

// Tells whether a candidate may be entered at phys, which need not be its entry address. The cheap
// tests come first, as the last one may hash the code.
bool range_candidate_matches(int32_t ci, uint32_t segment, uint32_t phys)
{
    OverlayCandidate &c = s_cand[ci];
    if (c.state == 2 || c.segment != segment || c.range_count < 1) return false;
    bool inside = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.range_count; r++) {
        // Subtracting after the lower bound check avoids an overflowing end address. For a range
        // at 0x10000 of length 0x40, 0x1003C is inside and 0x10040 is not.
        if (phys >= c.range_start[r] && phys - c.range_start[r] < c.range_len[r]) inside = true;
        if (c.range_start[r] < lowest) lowest = c.range_start[r];
    }
    // Only functions whose entry is the lowest start of their ranges are offered for addresses in
    // their middle; one with a range below its entry is reached by its exact address alone.
    if (!inside || c.entry != lowest) return false;
    return candidate_valid(c, false);
}

// ---- The region loader ----------------------------------------------------------------------------

bool better_library(int a, int b) // library a beats library b
{
    // Higher tier first, then the later write time, then the greater path. The path settles ties,
    // so the choice does not depend on the order in which directories were read.
    const ShardCacheEntry &x = s_cache_idx[a], &y = s_cache_idx[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.write_time != y.write_time) return x.write_time > y.write_time;
    return std::strcmp(x.path, y.path) > 0;
}

// A library may be chosen only while it has neither failed, been suppressed nor been loaded. The
// bounds check covers indices that do not fit the cache index.
bool library_eligible(int32_t ci)
{
    if (ci < 0 || ci >= s_cache_idx_count) return false;
    ShardCacheEntry &e = s_cache_idx[ci];
    return !e.load_failed && !e.suppressed && !entry_loaded(e);
}

// False when the manifest was refused, when entries were skipped as unusable, or when the lazy
// index filled up before the library was fully entered.
bool library_complete(int32_t ci)
{
    const ShardCacheEntry &e = s_cache_idx[ci];
    return e.manifest_entries > 0 && e.manifest_entries == e.lazy_entries;
}

// Finds the start of the run of modified pages that leads up to phys, and does not cross out of
// its area: low RAM stops at 0, game text at 0x10000, overlays at the floor. For 0x5678 with pages
// 4 and 3 dirty and page 2 not, the base is 0x3000. The address's own page is not tested.
uint32_t region_base(uint32_t phys)
{
    uint32_t bound;
    if (phys < 0x10000u) bound = 0;
    else if (phys < g_overlay_region_floor) bound = 16;
    else bound = g_overlay_region_floor >> 12;
    uint32_t page = phys >> 12;
    while (page > bound && dirty_ram_is_dirty((page - 1) << 12)) page--;
    return page << 12;
}

// Picks the best unloaded library for an address and loads it, trying the next best after a
// failure. Answers 1 as soon as a library has registered candidates, which need not include one
// valid at phys, so dispatch looks the address up again.
int try_load_region(uint32_t segment, uint32_t phys)
{
    if (overlay_loader_load_frozen() || psx_host_netplay_resimulating()) return 0;
    const uint32_t base = region_base(phys);
    bool recorded = false;
    for (int i = 0; i < s_nchecked; i++) recorded |= s_checked[i] == base;
    // The list serves the status report only; a region already recorded or beyond the cap does not
    // stop the search.
    if (!recorded && s_nchecked < kCheckedCap) s_checked[s_nchecked++] = base;

    // A failed attempt marks its library, so it drops out of the next choice, and the number of
    // indexed libraries is enough attempts to try each one.
    for (int attempt = 0; attempt < s_cache_idx_count; attempt++) {
        // Two winners are kept side by side: the best library named after this region, and the
        // best one, whatever its region, whose functions are all in RAM.
        int32_t region_le = -1, bundle_le = -1;
        auto consider = [&](int32_t li) {
            const int32_t ci = s_lazy_man[li].ci;
            if (s_cache_idx[ci].region == base && (region_le < 0 || better_library(ci, s_lazy_man[region_le].ci)))
                region_le = li;
            // The comparison of a whole library may hash many ranges, so the count test goes
            // first.
            if (library_complete(ci) && library_all_matches(ci) &&
                (bundle_le < 0 || better_library(ci, s_lazy_man[bundle_le].ci)))
                bundle_le = li;
        };
        for (int32_t li = s_lazy_entry_head[idx_slot(phys)]; li >= 0; li = s_lazy_man[li].next_entry) {
            LazyManifestEntry &le = s_lazy_man[li];
            // The bucket may hold other addresses, and the comparison with RAM is left to the end
            // because it can hash.
            if (phys_of(le.man.entry) != phys || !library_eligible(le.ci) || seg_of(le.man.entry) != segment ||
                !lazy_man_matches(le))
                continue;
            consider(li);
        }
        // With no region library starting a function at this address, functions that merely
        // contain it are considered. The limit keeps the page index inside the table.
        if (region_le < 0 && phys < 0x800000u) {
            for (int32_t l = s_lazy_page_head[phys >> 12]; l >= 0; l = s_lazy_range_links[l].next) {
                const int32_t li = s_lazy_range_links[l].item;
                LazyManifestEntry &le = s_lazy_man[li];
                // Functions starting at phys were examined above. A function entered in its middle
                // counts only when its library is named after this very region.
                if (phys_of(le.man.entry) == phys || !library_eligible(le.ci) || s_cache_idx[le.ci].region != base ||
                    seg_of(le.man.entry) != segment)
                    continue;
                bool inside = false;
                for (int r = 0; r < le.man.range_count; r++) {
                    const uint32_t s = phys_of(le.man.range_start[r]);
                    if (phys >= s && phys - s < le.man.range_len[r]) inside = true;
                }
                if (!inside || !lazy_man_matches(le)) continue;
                consider(li);
            }
        }
        // A fully matching library is preferred on equal tiers; the region library wins only with
        // a higher one. A complete tcc library (1) loses to a gcc region library (2), but a
        // complete gcc library beats it.
        int32_t chosen = bundle_le;
        if (chosen < 0 || (region_le >= 0 && s_cache_idx[s_lazy_man[region_le].ci].tier >
                                                 s_cache_idx[s_lazy_man[bundle_le].ci].tier))
            chosen = region_le;
        if (chosen < 0) return 0;
        const int32_t ci = s_lazy_man[chosen].ci;
        ShardCacheEntry &e = s_cache_idx[ci];
        if (!library_eligible(ci) || e.manifest_entries <= 0) return 0;
        // A queued pre-warm must not start on a library the loader is about to open itself; a
        // handle already held is given up only after the load.
        warm_cancel(ci);
        s_last_file_found = 1;
        char path[OVERLAY_PATH_CAP];
        std::memcpy(path, e.path, sizeof path);
        const int n = load_one_dll(path, nullptr);
        // Set for a duplicate as well as a failure; without the mark, a library that failed to
        // load would be chosen again by the next attempt.
        if (n <= 0) e.load_failed = 1;
        warm_release(ci);
        if (n > 0) return 1;
    }
    return 0;
}

// Compares the full address including its segment, so a function compiled for 0x80012340 is not
// found under 0xA0012340. The answer is an index into s_lazy_man and says nothing about whether
// the code matches RAM.
int lazy_exact_entry(uint32_t address)
{
    for (int32_t li = s_lazy_entry_head[idx_slot(phys_of(address))]; li >= 0; li = s_lazy_man[li].next_entry)
        if (s_lazy_man[li].man.entry == address) return li;
    return -1;
}

} // namespace

// ---- Shared with the other parts -------------------------------------------------------------------

namespace shard {

// A linear search using the cache's path comparison, so differences of case or slash direction do
// not make a library look new. entry_loaded caches the answer for indexed libraries.
bool path_loaded(const char *path)
{
    for (int32_t i = 0; i < s_nloaded_paths; i++)
        if (overlay_path_equal(s_loaded_paths[i], path)) return true;
    return false;
}

uint32_t ranges_gen(const uint32_t *starts, const uint32_t *lens, int count) { return gen_sum(starts, lens, count, false); }

// Each message replaces the last. The return value is the full length, which can exceed the 255
// characters kept.
int loader_log(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(s_last_msg, sizeof s_last_msg, format, ap);
    va_end(ap);
    return n;
}

PsxDynlib *open_library(const char *path, unsigned long *error)
{
    // Shared by all threads that open libraries. The exchange below lets exactly one of them see
    // false, so the notice appears once even when several fail together.
    static std::atomic<bool> lack_said{false};
    unsigned long err = 0;
    PsxDynlib *lib = psx_dynlib_open(path, &err);
    // Also written on success, when it is 0.
    if (error) *error = err;
    // The flag is tested last, so a failure for some other reason does not use up the single
    // notice.
    if (!lib && (err == EMFILE || err == ENFILE) && !lack_said.exchange(true)) {
        std::fprintf(stderr,
                     "vandoriel: library %s not loaded: %s; libraries are not loaded while the process is short of "
                     "descriptors (their code runs in the interpreter)\n",
                     path, psx_dynlib_last_loader_error());
        std::fflush(stderr);
    }
    return lib;
}

bool ranges_crc(const uint32_t *starts, const uint32_t *lens, int count, uint32_t *crc)
{
    // No segment bits are stripped here, so the starts must already be physical.
    return crc_of(starts, lens, count, false, crc);
}

// The check made before a candidate is used: an unchanged generation sum keeps the last verdict,
// otherwise the code is hashed again and state and counts follow the result. Callers have to
// filter out state 2 first, because a match sets state 0 and would undo a blacklisting.
bool candidate_valid(OverlayCandidate &c, bool exact_path)
{
    const uint32_t sum = gen_sum(c.range_start, c.range_len, c.range_count, false);
    // A known mismatch is refused without hashing while no page changed, which keeps repeated
    // dispatches to replaced code cheap.
    if (c.state == 1 && sum == c.val_gen) return false;
    if (c.state == 0 && sum == c.val_gen) {
        s_gen_fastpath++;
        return true;
    }
    uint32_t crc = 0;
    const bool usable = crc_of(c.range_start, c.range_len, c.range_count, false, &crc);
    s_rehashes++;
    s_last_crc = crc;
    // Saved for both outcomes, so the verdict below stands until the sum changes.
    c.val_gen = sum;
    if (usable && crc == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count)) {
        if (c.state != 0) {
            c.state = 0;
            // Reached only from a state other than 0; a hash that confirms a valid candidate must
            // not count it twice.
            s_valid_count++;
            if (exact_path) s_revalidations++;
        }
        return true;
    }
    s_rehash_miss++;
    // Only the step from valid to mismatch counts as an invalidation and lowers the valid count; a
    // candidate that was already stale just gets its new sum.
    if (c.state == 0) {
        s_invalidations++;
        if (s_valid_count > 0) s_valid_count--;
    }
    c.state = 1;
    s_stale_blocked++;
    return false;
}

// State 2 lasts for the run: the lookups skip such a candidate before they validate it. The valid
// count drops only if the candidate was in it.
void blacklist(OverlayCandidate &c)
{
    if (c.state == 0 && s_valid_count > 0) s_valid_count--;
    c.state = 2;
}

// Loads one library: manifest, room, exports, duplicates, then init and registration. Answers the
// number of candidates registered, -1 for a validated duplicate, 0 when nothing was loaded. It
// takes over a handle passed in, closing it on each refusal; a library that gave candidates stays
// open, because they hold pointers into its code.
int load_one_dll(const char *path, void *handle_in)
{
    PsxDynlib *given = static_cast<PsxDynlib *>(handle_in);
    if (s_nloaded_paths >= kMaxLoadedDlls) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                   "MAX_LOADED_DLLS.",
                   kMaxLoadedDlls, path);
        psx_dynlib_close(given);
        return 0;
    }
    int ci = -1;
    const int tier = path_tier(path, &ci);
    const uint64_t t0 = now_us();
    char man_path[800];
    int count = 0, has_pid = 0;
    uint64_t pid = 0;
    int32_t prov = 0;
    uint32_t segment = 0, emitter = 0;
    ManifestEntry *m = nullptr;
    if (overlay_sibling_path(path, ".ranges", man_path, sizeof man_path))
        m = parse_manifest(man_path, &count, &pid, &has_pid, &prov, &segment, &emitter);
    if (!m || count <= 0) {
        loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man_path);
        std::free(m);
        psx_dynlib_close(given);
        return 0;
    }
    if (emitter != psx_emitter_identity()) {
        log_other_emitter(man_path, emitter);
        std::free(m);
        psx_dynlib_close(given);
        return 0;
    }
    // Code is compiled for one segment, and dispatch selects candidates by it, so a manifest that
    // disagrees with its directory is refused whole.
    const uint32_t dir_segment = overlay_dir_segment(path);
    if (segment != dir_segment) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", man_path,
                   segment, dir_segment);
        std::free(m);
        psx_dynlib_close(given);
        return 0;
    }
    // A known duplicate needs no candidate slots, so it may pass a full table. A path outside the
    // index cannot be suppressed; its room is checked after opening.
    if (!(has_pid && loaded_pair_find(tier, prov, pid, m, count) >= 0) && ci >= 0) {
        int refuse = 0;
        if (s_cand_n < kCandCap) {
            refuse = cache_entry_suppress_for_shortfall(ci, count);
        } else if (s_cache_idx[ci].suppressed) {
            refuse = 1;
        } else {
            const ShardCacheEntry &e = s_cache_idx[ci];
            // The table is full on this branch, so any need of at least 1 refuses the library; the
            // number matters only for the message and the overflow count.
            const int need = e.lazy_entries >= 1 ? e.lazy_entries : (e.manifest_entries > 0 ? e.manifest_entries : 1);
            refuse = cache_entry_suppress_for_shortfall(ci, need);
        }
        if (refuse) {
            std::free(m);
            psx_dynlib_close(given);
            return 0;
        }
    }

    int result = 0;
    PsxDynlib *lib = given;
    if (!lib) {
        unsigned long err = 0;
        lib = open_library(path, &err);
        if (!lib) {
            const char *why = psx_dynlib_last_loader_error();
            if (*why)
                loader_log("LoadLibrary(%s) failed: %lu (%s)", path, err, why);
            else
                loader_log("LoadLibrary(%s) failed: %lu", path, err);
        }
    }
    int32_t owner = -1;
    // A handle supplied by the caller goes through the same checks as one opened here.
    if (lib && !exports_acceptable(lib, path, m, count, has_pid, pid)) {
        psx_dynlib_close(lib);
        lib = nullptr;
    }
    // Repeated now that the library itself has confirmed the pair id; the earlier test knew only
    // the manifest. A duplicate is closed again and its path recorded, and the candidates of the
    // first library go on serving.
    if (lib && has_pid && loaded_pair_find(tier, prov, pid, m, count) >= 0) {
        s_pair_aliases++;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        psx_dynlib_close(lib);
        lib = nullptr;
        result = -1;
    }
    if (lib) {
        owner = s_ndlls;
        if (owner >= kMaxLoadedDlls) {
            loader_log("overlay DLL owner table full for %s", path);
            psx_dynlib_close(lib);
            lib = nullptr;
        } else if (kCandCap - s_cand_n < count) {
            // The free slots are compared with the full manifest count before registration starts,
            // so a library goes in complete or not at all.
            s_cand_overflow += uint64_t(count);
            loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                       "coverage is falling back to the interpreter",
                       kCandCap, path, count);
            psx_dynlib_close(lib);
            lib = nullptr;
        }
    }
    // A walk without a callback shows whether the exports can be listed. It precedes overlay_init,
    // so a library that could not be registered is never initialised.
    if (lib && psx_dynlib_exports(lib, nullptr, nullptr) < 0) {
        loader_log("no export dir in %s", path);
        psx_dynlib_close(lib);
        lib = nullptr;
    }
    if (lib) {
        // The table has to be filled before overlay_init receives it, since the library may use
        // the services from then on.
        fill_service_table();
        reinterpret_cast<OverlayInitFn>(psx_dynlib_symbol(lib, "overlay_init"))(overlay_loader_callbacks());
        // Stored under the owner number that the candidates registered next will carry.
        s_dll_flush[owner] = reinterpret_cast<OverlayFlushCyclesFn>(psx_dynlib_symbol(lib, "overlay_flush_cycles"));
        RegisterWalk w{m, count, owner, tier, 0, 0};
        psx_dynlib_exports(lib, register_export, &w);
        // Only a completely registered library may stand for its duplicates; otherwise a later
        // copy would be turned away although some of its functions are not in the table.
        if (has_pid && w.registered == count) loaded_pair_commit(tier, prov, pid, m, count);
        if (w.dropped == 0)
            loader_log("loaded %s -> %d candidates (%u no-manifest)", path, w.registered, s_no_manifest);
        else
            loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       kCandCap, path, w.registered, (unsigned long long)w.dropped);
        result = w.registered;
        // No candidate points into the library, so it can be closed; its flush entry has to go
        // with it, as the owner number will be given out again.
        if (w.registered == 0) {
            s_dll_flush[owner] = nullptr;
            psx_dynlib_close(lib);
        }
    }
    // Covers manifest reading, opening and hashing, including attempts that failed after opening;
    // the early refusals above are not timed.
    const uint64_t us = now_us() - t0;
    s_load_last_us = us;
    s_load_total_us += us;
    if (us > s_load_max_us) s_load_max_us = us;
    std::free(m);
    // A failed load leaves no path behind and keeps the generations, so remembered misses stay
    // valid. Marking the library as failed is up to the caller.
    if (result == 0) return 0;
    advance_loader_gen();
    const int n = std::snprintf(s_loaded_paths[s_nloaded_paths], OVERLAY_PATH_CAP, "%s", path);
    if (n > 0) s_nloaded_paths++;
    // A duplicate has no candidates of its own and so uses up no owner number.
    if (result > 0) s_ndlls++;
    return result;
}

} // namespace shard

// ---- Public interface ------------------------------------------------------------------------------

extern "C" int ranges_delay_slots_hashed(const uint32_t *starts, const uint32_t *lens, int count)
{
    // Decodes each word of the ranges as a MIPS instruction. The instruction after a jump or
    // branch runs with it, so that word has to be hashed as well, or it could change unnoticed.
    // Any doubt, such as an odd length, an unusual branch or a slot outside the ranges, gives 0.
    // Starts must be physical.
    const uint8_t *ram = memory_get_ram_ptr();
    if (count < 1 || count > MANIFEST_MAX_RANGES || !ram) return 0;
    auto in_ram = [](uint32_t s, uint32_t n) { return uint64_t(s & g_psx_ram_mask) + n <= g_psx_ram_size; };
    auto word_at = [&](uint32_t a) {
        uint32_t w;
        std::memcpy(&w, ram + (a & g_psx_ram_mask), 4);
        return w;
    };
    auto is_cop_branch = [](uint32_t w) {
        const uint32_t op = w >> 26;
        // Coprocessor opcodes 16 to 19 with 8 in bits 21 to 25 are branches on a coprocessor
        // condition; the ranges are refused when one appears.
        return op >= 16 && op <= 19 && ((w >> 21) & 31u) == 8u;
    };
    for (int i = 0; i < count; i++) {
        const uint32_t s = starts[i], n = lens[i];
        // Checked for all ranges before any is decoded, because a slot may lie in a different
        // range from its branch.
        if ((s & 3u) || n < 4 || (n & 3u) || s > 0x7FFFFFu || !in_ram(s, n)) return 0;
    }
    for (int i = 0; i < count; i++) {
        // Comparing the distance from the start avoids forming an end address.
        for (uint32_t a = starts[i]; a - starts[i] < lens[i]; a += 4) {
            const uint32_t w = word_at(a), op = w >> 26;
            bool transfer = false;
            if (op == 0) {
                const uint32_t f = w & 63u;
                // Function codes 8 and 9 are JR and JALR.
                transfer = f == 8 || f == 9;
            } else if (op == 1) {
                const uint32_t rt = (w >> 16) & 31u;
                // Values 0, 1, 16 and 17 are BLTZ, BGEZ, BLTZAL and BGEZAL; other values under
                // this opcode are not taken for branches but refused.
                if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return 0;
                transfer = true;
            } else if (op >= 2 && op <= 7) {
                // J, JAL, BEQ, BNE, BLEZ and BGTZ.
                transfer = true;
            } else if (op >= 20 && op <= 23) {
                return 0;
            } else if (is_cop_branch(w)) {
                return 0;
            }
            if (!transfer) continue;
            const uint32_t slot = a + 4;
            if (slot > 0x7FFFFCu) return 0;
            // The slot may be in any of the ranges but must fit whole. With a range at 0x10000 of
            // length 0x10, a jump at 0x1000C has its slot at 0x10010, so a second range has to
            // cover that word.
            int in = -1;
            for (int r = 0; r < count && in < 0; r++)
                if (lens[r] >= 4 && slot >= starts[r] && slot - starts[r] <= lens[r] - 4) in = r;
            if (in < 0 || !in_ram(starts[in], lens[in])) return 0;
            // A slot that is itself a jump or branch is refused too, even though it is hashed.
            const uint32_t sw = word_at(slot), sop = sw >> 26;
            if ((sop == 0 && ((sw & 63u) == 8 || (sw & 63u) == 9)) || (sop >= 1 && sop <= 7) ||
                (sop >= 20 && sop <= 23) || is_cop_branch(sw))
                return 0;
        }
    }
    return 1;
}

// Finds the best valid candidate whose code contains phys, for resuming in the middle of a
// function. segment must be the bare segment bits and phys physical, since the key is their union.
// Answers a candidate index or -1.
extern "C" int overlay_find_by_range(uint32_t segment, uint32_t phys)
{
    if (g_active != 1 || phys > 0x7FFFFFu) return -1;
    const uint32_t key = segment | phys;
    RangeCacheRecord &rec = s_range_pc_cache[(key * 14769u) & (kRangeCacheSlots - 1)];
    // A cached candidate is checked against RAM again before it is returned. Remembered failures
    // are not used, since a guest write can make a candidate valid without changing the candidate
    // generation.
    if (rec.gen == s_range_candidate_generation && rec.cand >= 0 && rec.key == key &&
        range_candidate_matches(rec.cand, segment, phys))
        return rec.cand;
    int32_t best = -1;
    auto examine = [&](int32_t ci) {
        if (!range_candidate_matches(ci, segment, phys)) return;
        // Higher tier first, then the candidate registered later, the same preference as in the
        // entry chains.
        if (best < 0 || s_cand[ci].tier > s_cand[best].tier || (s_cand[ci].tier == s_cand[best].tier && ci > best))
            best = ci;
    };
    // The page lists are incomplete after an overflow, so correctness costs a scan of the whole
    // table.
    if (s_range_index_overflow) {
        for (int32_t ci = 0; ci < s_cand_n; ci++) examine(ci);
    } else {
        for (int32_t l = s_range_page_head[phys >> 12]; l >= 0; l = s_range_links[l].next) examine(s_range_links[l].item);
    }
    rec.key = key;
    rec.gen = s_range_candidate_generation;
    rec.cand = best;
    return best;
}

// Runs the code at address natively if a valid candidate exists, loading a library on the way if
// need be. Answers 0 when the caller has to interpret. A candidate entered at its first
// instruction is tried first; functions that contain the address are considered only when no
// candidate is registered for that entry.
extern "C" int overlay_loader_dispatch(CPUState *ctx, uint32_t address)
{
    if (g_active != 1) return 0;
    const uint32_t segment = seg_of(address), phys = phys_of(address);
    int answer = 0;
    // The common exit, so the counters stay consistent. Native runs are counted by run_native
    // itself; here only interpreted ones and the two totals for segments other than 0x80000000
    // are.
    auto finish = [&](int a) {
        if (!a) s_disp_interp++;
        if (segment != 0x80000000u) (a ? s_segment_native : s_segment_alias_interp)++;
        return a;
    };
    if (!segment_served(segment)) return finish(0);
    const bool clean = clean_game_text(phys);
    // Indexed by word number, so neighbouring instructions take different slots and addresses 64
    // KiB apart share one; the full address in the record tells them apart.
    MissRecord &miss = s_lazy_miss_cache[(address >> 2) & (kMissSlots - 1)];
    // The cheap way out for code that stays interpreted: nothing was written, loaded or rescanned
    // since the last failure, so the lookup would fail again.
    if (!clean && miss.address == address && miss.dirty_gen == g_dirty_ram_code_gen &&
        miss.watched_gen == s_lazy_watched_code_gen && miss.loader_gen == s_lazy_loader_gen)
        return finish(0);

    // Cleared after the first load that gave candidates, so the loop repeats at most once per
    // dispatch.
    bool loads_allowed = true;
    for (;;) {
        // Exact path.
        const int32_t head = idx_find(phys);
        if (head >= 0) {
            int32_t taken = -1;
            for (int32_t ci = head; ci >= 0; ci = s_cand[ci].next) {
                OverlayCandidate &c = s_cand[ci];
                // The same physical entry can have code compiled for several segments, and a
                // blacklisted candidate must not reach candidate_valid.
                if (c.segment != segment || c.state == 2) continue;
                if (candidate_valid(c, true)) {
                    // The chain is in tier order, so the first valid candidate is the preferred
                    // one.
                    taken = ci;
                    break;
                }
            }
            if (taken >= 0) {
                OverlayCandidate &c = s_cand[taken];
                // Such a candidate goes to the interpreter without a miss record, so it is looked
                // up again next time.
                if (c.device_touch) return finish(0);
                // Not inside a shadow run, which would otherwise start a second comparison within
                // the first.
                if (s_diff_mode && shadow_gate_selects(c, taken, phys) && !s_in_shadow) {
                    if (shadow_run(ctx, address, taken)) return finish(1);
                    // shadow_run refused and nothing was executed, so the interpreter can take the
                    // call from the start.
                    s_diffgate_interp++;
                    return finish(0);
                }
                if (!s_native_exec || native_blocked(c.entry)) {
                    s_would_run_native++;
                    return finish(0);
                }
                answer = run_native(ctx, taken, address, false);
                return finish(answer);
            }
        } else {
            int32_t range_ci = -2; // not looked up yet
            if (!clean) {
                const int32_t exact_lazy = lazy_exact_entry(address);
                // Entering a function in its middle is done in CPS mode only; elsewhere range_ci
                // keeps -2.
                if (g_psx_cps_mode) range_ci = overlay_find_by_range(segment, phys);
                // A load is also tried when a containing function was found but touches devices,
                // provided some library has a function starting right here, because that function
                // may be usable where the containing one is not.
                if (loads_allowed && (range_ci < 0 || (exact_lazy >= 0 && s_cand[range_ci].device_touch)) &&
                    try_load_region(segment, phys)) {
                    loads_allowed = false;
                    // Starts again from the exact path, since the library just loaded may have
                    // registered a function at this very address.
                    continue;
                }
            }
            if (g_psx_cps_mode) {
                if (range_ci == -2) range_ci = overlay_find_by_range(segment, phys);
                probe_note(phys, range_ci);
                if (range_ci >= 0) {
                    OverlayCandidate &c = s_cand[range_ci];
                    if (range_path_valid(c)) {
                        if (c.device_touch) {
                            probe_outcome(phys, 3);
                            return finish(0);
                        }
                        // The function under comparison continues natively within its own replay,
                        // ahead of the comparison, execution and blocklist tests that follow.
                        if (s_in_shadow && s_shadow_cand == &c) {
                            probe_outcome(phys, 2);
                            return finish(run_native(ctx, range_ci, address, true));
                        }
                        // Inside a shadow run's native half every shard runs natively, as on the
                        // exact path: the interpreter charges no cycles while it replays.
                        if (s_diff_mode && !(s_in_shadow && s_shadow_cand) && shadow_gate_selects(c, range_ci, phys)) {
                            // A comparison starts only at a function's entry, so a selected
                            // candidate that is resumed in its middle is interpreted.
                            s_diffgate_interp++;
                            probe_outcome(phys, 5);
                            return finish(0);
                        }
                        // Both addresses are tested, so blocking a function also blocks resuming
                        // inside it, and a single resume point can be blocked by itself.
                        if (!s_native_exec || native_blocked(c.entry) || native_blocked(address)) {
                            s_would_run_native++;
                            probe_outcome(phys, 4);
                            return finish(0);
                        }
                        probe_outcome(phys, 2);
                        return finish(run_native(ctx, range_ci, address, true));
                    }
                    probe_outcome(phys, 1);
                }
            }
        }
        // Miss.
        if (loads_allowed && !clean && try_load_region(segment, phys)) {
            // Reached as well when candidates exist for this entry but none matches RAM, as after
            // an overlay was replaced by one whose library is not loaded yet.
            loads_allowed = false;
            continue;
        }
        // Taken after the load attempts, so it carries the generations they left behind. Clean
        // game text gets no record, as no libraries are searched for it.
        if (!clean) miss = {address, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
        return finish(0);
    }
}

// A quick hint from the bitmap. It is true for indexed functions whose library is not loaded and
// for code that does not match RAM now, so a later dispatch can still answer 0.
extern "C" int overlay_loader_is_candidate(uint32_t address)
{
    if (g_active != 1) return 0;
    const uint32_t phys = phys_of(address);
    if (phys > 0x7FFFFFu || (phys & 3u)) return 0;
    return bit_get(s_exact_entry_bitmap, phys >> 2) ? 1 : 0;
}

// A direct call that goes native only where a function is known to start at target in the same
// segment. For other targets it answers 0 before dispatch, so they reach neither the dispatch
// counters nor the region loader.
extern "C" int overlay_loader_call_native(CPUState *ctx, uint32_t target)
{
    if (g_active != 1 || !s_native_exec || !segment_served(seg_of(target))) return 0;
    const uint32_t phys = phys_of(target);
    bool known = false;
    for (int32_t ci = idx_find(phys); ci >= 0 && !known; ci = s_cand[ci].next) known = s_cand[ci].segment == seg_of(target);
    // Not registered yet but indexed: the dispatch below may load the library.
    if (!known) known = lazy_exact_entry(target) >= 0;
    if (!known) return 0;
    OverlayRegsSnap before;
    const bool fp = overlay_fp_enabled() != 0;
    // The registers are captured before the call because the log compares them with the state
    // afterwards, and only when the call was handled.
    if (fp) overlay_regs_snap(ctx, &before);
    const bool defer = overlay_unit_defer_enabled() != 0;
    // Raised for the length of the dispatch and lowered on the same condition, so the depth is
    // balanced whatever the result.
    if (defer) g_call_unit_depth++;
    const int r = overlay_loader_dispatch(ctx, target);
    if (defer) g_call_unit_depth--;
    if (fp && r) overlay_fp_log(target, &before, ctx, 1);
    return r;
}

// A write into watched code may bring in code that a library knows, so the remembered misses are
// dropped by changing the generation; after a wrap the records are cleared, as in
// advance_loader_gen.
extern "C" void overlay_loader_note_code_write(void)
{
    if (++s_lazy_watched_code_gen == 0) {
        std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
        s_lazy_watched_code_gen = 1;
    }
}

// Called for guest stores to find code that overwrites itself while running. A hit blacklists the
// candidate, so further calls of it are interpreted.
extern "C" int overlay_loader_active_write_check(uint32_t address, uint32_t size)
{
    // The nesting depth may exceed the stack's 64 entries; only the recorded ones can be examined,
    // but the return value is the true depth.
    const int32_t depth = s_active_depth < kActiveStackCap ? s_active_depth : kActiveStackCap;
    const uint32_t lo = phys_of(address);
    for (int32_t i = 0; i < depth; i++) {
        OverlayCandidate &c = s_cand[s_active_stack[i]];
        // The state test ends the loop after the first hit, so one store counts once per candidate
        // even if it touches two of its ranges.
        for (int r = 0; r < c.range_count && c.state != 2; r++) {
            // Two half-open intervals overlap. For code at 0x10000 of length 0x40, a 4-byte store
            // at 0x1003C hits and one at 0x10040 does not.
            if (lo < c.range_start[r] + c.range_len[r] && c.range_start[r] < lo + size) {
                blacklist(c);
                s_selfmod++;
                s_last_write_pc = g_debug_last_store_pc;
                s_last_write_addr = address;
                s_last_write_size = size;
                loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
            }
        }
    }
    return s_active_depth;
}

extern "C" void overlay_loader_resync_validation_after_restore(void)
{
    // Flipping the top bit makes each stored sum differ from the one it was taken as, so a verdict
    // from before the restore is not trusted on an unchanged generation. States and the valid
    // count stay until candidate_valid hashes the code again.
    for (int32_t i = 0; i < s_cand_n; i++) s_cand[i].val_gen ^= 0x80000000u;
}

namespace {

// What the crash report tells of the overlay layer.
void crash_facts(PsxOverlayCrashFacts *out)
{
    PsxOverlayCrashFacts &f = *out;
    f.autocompile_degraded_reason = autocompile_degraded_reason();
    // The null arguments skip values the report does not carry; both getters leave out whatever
    // has no destination.
    overlay_loader_get_status(&f.loader_active, &f.loader_valid, &f.loader_regions_checked, nullptr, 0, nullptr, 0,
                              nullptr, 0, nullptr, &f.loader_last_crc, &f.loader_last_file_found);
    overlay_loader_get_counters(&f.loader_loads, &f.loader_invalidations, nullptr, &f.loader_disp_native,
                                &f.loader_disp_interp, &f.loader_stale_blocked, nullptr, nullptr, nullptr, nullptr,
                                &f.loader_revalidations);
    f.loader_frozen = overlay_loader_load_frozen();
    f.loader_registered = overlay_loader_registered_count();
    f.unsupported_midblock = g_dirty_ram_unsupported_midblock;
    f.unsupported_pc = g_dirty_ram_last_unsupported_pc;
    f.unsupported_insn = g_dirty_ram_last_unsupported_insn;
    f.unsupported_entry = g_dirty_ram_last_unsupported_entry;
    f.unsupported_entry_ra = g_dirty_ram_last_unsupported_entry_ra;
    f.unsupported_entry_sp = g_dirty_ram_last_unsupported_entry_sp;
    f.unsupported_insns = g_dirty_ram_last_unsupported_insns;
    f.unsupported_reason = g_dirty_ram_last_unsupported_reason;
    f.block_count = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLog &b = g_dirty_ram_block_log;
    f.block_seq = b.seq;
    f.block_target = b.target;
    f.block_ra = b.ra;
    f.block_a0 = b.a0;
    f.block_a1 = b.a1;
    f.block_frame = b.frame;
    f.segment_miss_total = psx_segment_miss_total();
    f.segment_miss_unique = psx_segment_miss_unique();
}

} // namespace

// The code coherence tracker tells the loader of writes into watched pages and of RAM restores;
// the dispatcher, the memory bus, the scheduler, a state restore, the interrupt path, the DMA
// controller and the crash report reach the interpreter, the function trace, the dispatch probes,
// lock-step, the shard shadow and the overlay capture through the machine's overlay hooks table.
extern "C" void overlay_loader_install_hooks(void)
{
    // These three reach the loader from guest writes and restores: the first drops remembered
    // misses, the second catches self-modifying code, the third forces candidates to be hashed
    // again.
    g_coherence_code_write_hooks.note_code_write = overlay_loader_note_code_write;
    g_coherence_code_write_hooks.active_write_check = overlay_loader_active_write_check;
    g_coherence_code_write_hooks.resync_after_restore = overlay_loader_resync_validation_after_restore;

    PsxOverlayHooks &h = g_psx_overlay_hooks;
    h.dirty_ram_dispatch = dirty_ram_dispatch;
    h.dirty_ram_dispatch_own_code = dirty_ram_dispatch_own_code;
    h.fntrace_record = fntrace_record;
    h.segment_miss_record = psx_segment_miss_record_kind;
    h.ld_delay_discard = dirty_ram_ld_delay_discard;
    h.irq_ambient_resync_after_restore = dirty_ram_irq_ambient_resync_after_restore;
    h.ls_read = ls_read_hook;
    h.ls_write = ls_write_hook;
    h.ls_record_unreplayable = ls_shadow_record_unreplayable;
    h.shadow_diff_active = psx_overlay_shadow_diff_active;
    h.shadow_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    h.shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    h.shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    h.native_inprogress = overlay_loader_get_inprogress;
    h.ls_note_exception_entry = ls_note_exception_entry;
    h.native_nesting = overlay_loader_native_nesting;
    h.set_native_nesting = overlay_loader_set_native_nesting;
    h.capture_before_dma = overlay_capture_before_dma;
    h.capture_on_dma = overlay_capture_on_dma;
    h.crash_facts = crash_facts;
    h.crash_reentry_json = dirty_ram_re954_json;
    h.crash_xprobe_json = dirty_ram_xprobe_json;
    h.crash_segment_misses = psx_segment_miss_summary;
    h.crash_segment_miss_kind_name = psx_segment_miss_kind_name;
    h.toolchain_available = autocompile_toolchain_available;
    h.shard_service_table = overlay_loader_callbacks;
}

namespace {
// Runs the installation during static initialisation, so the hooks are there before
// overlay_loader_init. Calls arriving that early find g_active at 0 and dispatch nothing.
[[maybe_unused]] const bool s_hooks_installed = (overlay_loader_install_hooks(), true);
} // namespace

// The order matters. List heads must be -1 before anything registers, the identity must be set
// before directories are derived from it, the scan must precede the resident loads, and
// pre-warming is chosen after those. g_active comes last, so dispatch and lookups answer nothing
// until all is ready.
extern "C" void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash)
{
    s_perf_diag = psx_env_switch_read("PSX_RUNTIME_PERF_DIAG", PSX_ENV_DEFAULT_OFF);
    std::memset(s_range_page_head, 0xFF, sizeof s_range_page_head);
    std::memset(s_range_page_tail, 0xFF, sizeof s_range_page_tail);
    s_range_link_n = 0;
    s_range_index_overflow = false;
    // Generation 0 marks the records as unused, because the candidate generation starts at 1 and
    // skips 0.
    for (RangeCacheRecord &r : s_range_pc_cache) r = {0, 0, -1};
    // A null root or id becomes an empty string, and overlong ones are cut to the field's size.
    std::snprintf(g_identity.cache_root, sizeof g_identity.cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(g_identity.game_id, sizeof g_identity.game_id, "%s", game_id ? game_id : "");
    g_identity.config_hash = config_hash;
    publish_forget_root();
    ds_init(g_identity.cache_root, g_identity.game_id);
    fill_service_table();
    scan_cache_dir();
    load_bios_resident_shards();
    warm_select_and_start();
    read_native_settings();
    read_shadow_settings();
    g_active = 1;
}

// Picks up libraries added since the last scan. Registered candidates stay in use; the generation
// step at the end lets addresses that failed before be tried against the new index. Nothing
// happens while loading is frozen or during a netplay resimulation.
extern "C" void overlay_loader_rescan(void)
{
    if (g_active != 1 || overlay_loader_load_frozen() || psx_host_netplay_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    s_nchecked = 0;
    advance_loader_gen();
}

// Lets failed addresses be looked up again without reading the directories; the list of regions
// starts anew with it.
extern "C" void overlay_loader_clear_lazy_miss(void)
{
    advance_loader_gen();
    s_nchecked = 0;
}

extern "C" const char *overlay_loader_last_msg(void) { return s_last_msg; }
// Does nothing: libraries are looked for by the scans and, on a miss, by dispatch.
extern "C" void overlay_loader_check_cache(void) {}

// Answers 1 only if a library of that name is fully indexed and all its functions match RAM at
// this moment, so a file's presence is not enough. Libraries already loaded or suppressed for lack
// of room count too; failed ones do not.
extern "C" int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc)
{
    for (int ci = 0; ci < s_cache_idx_count; ci++) {
        const ShardCacheEntry &e = s_cache_idx[ci];
        if (e.region != region || e.crc != crc || !e.manifest_ok || e.load_failed) continue;
        if (library_complete(ci) && library_all_matches(ci)) return 1;
    }
    return 0;
}

extern "C" uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t *ok)
{
    // The address is not used and the result is marked as not valid; the value returned is just
    // the CRC computed last.
    if (ok) *ok = 0;
    return s_last_crc;
}

extern "C" void overlay_loader_get_status(int *active, int *valid_count, int *regions_checked, char *cache_root,
                                          size_t cache_root_cap, char *game_id, size_t game_id_cap, uint32_t *regions,
                                          int regions_cap, int *regions_count, uint32_t *last_crc, int *last_file_found)
{
    if (active) *active = g_active;
    if (valid_count) *valid_count = s_valid_count;
    if (regions_checked) *regions_checked = s_nchecked;
    if (cache_root && cache_root_cap) std::snprintf(cache_root, cache_root_cap, "%s", g_identity.cache_root);
    if (game_id && game_id_cap) std::snprintf(game_id, game_id_cap, "%s", g_identity.game_id);
    // regions_count tells how many bases were copied, at most regions_cap, while regions_checked
    // gives the number recorded. Without a regions array the copied count is 0.
    int n = 0;
    if (regions)
        for (; n < regions_cap && n < s_nchecked; n++) regions[n] = s_checked[n];
    if (regions_count) *regions_count = n;
    if (last_crc) *last_crc = s_last_crc;
    if (last_file_found) *last_file_found = s_last_file_found;
}

extern "C" void overlay_loader_get_counters(uint32_t *loads, uint32_t *invalidations, uint32_t *no_manifest,
                                            uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                            uint32_t *last_write_pc, uint32_t *last_write_addr,
                                            uint32_t *last_write_size, uint32_t *regions, uint32_t *revalidations)
{
    // Loads and regions report the same number, the libraries that registered candidates;
    // duplicates are not included.
    if (loads) *loads = uint32_t(s_ndlls);
    if (invalidations) *invalidations = uint32_t(s_invalidations);
    if (no_manifest) *no_manifest = s_no_manifest;
    if (disp_native) *disp_native = s_disp_native;
    if (disp_interp) *disp_interp = s_disp_interp;
    if (stale_blocked) *stale_blocked = s_stale_blocked;
    if (last_write_pc) *last_write_pc = s_last_write_pc;
    if (last_write_addr) *last_write_addr = s_last_write_addr;
    if (last_write_size) *last_write_size = s_last_write_size;
    if (regions) *regions = uint32_t(s_ndlls);
    if (revalidations) *revalidations = uint32_t(s_revalidations);
}

// Counts candidates that match RAM as far as last checked, not the slots used in the table;
// overlay_loader_get_reload_debug gives the latter.
extern "C" uint32_t overlay_loader_registered_count(void) { return uint32_t(s_valid_count > 0 ? s_valid_count : 0); }

extern "C" void overlay_loader_get_load_timing(uint64_t *total_us, uint64_t *max_us, uint64_t *last_us)
{
    if (total_us) *total_us = s_load_total_us;
    if (max_us) *max_us = s_load_max_us;
    if (last_us) *last_us = s_load_last_us;
}

extern "C" void overlay_loader_get_reload_debug(int32_t *valid, uint64_t *selfmod, int32_t *candidates,
                                                int32_t *libraries, uint32_t *last_crc, uint64_t *rehashes,
                                                uint64_t *rehash_miss, uint32_t *last_crc2)
{
    if (valid) *valid = s_valid_count;
    if (selfmod) *selfmod = s_selfmod;
    if (candidates) *candidates = s_cand_n;
    if (libraries) *libraries = s_ndlls;
    if (last_crc) *last_crc = s_last_crc;
    if (rehashes) *rehashes = s_rehashes;
    if (rehash_miss) *rehash_miss = s_rehash_miss;
    if (last_crc2) *last_crc2 = s_last_crc;
}

extern "C" uint64_t overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }
extern "C" int32_t overlay_loader_range_link_count(void) { return s_range_link_n; }
extern "C" int overlay_loader_range_index_overflow(void) { return s_range_index_overflow ? 1 : 0; }
extern "C" int32_t overlay_loader_lazy_manifest_count(void) { return s_lazy_man_n; }
extern "C" int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_man_overflow ? 1 : 0; }
extern "C" uint64_t overlay_loader_candidate_overflow(void) { return s_cand_overflow; }
extern "C" uint64_t overlay_loader_pair_aliases(void) { return s_pair_aliases; }
extern "C" uint64_t overlay_loader_segment_alias_interp(void) { return s_segment_alias_interp; }
extern "C" uint64_t overlay_loader_segment_native(void) { return s_segment_native; }

// Describes the indexed functions at an address as JSON, with the CRC of the RAM contents beside
// the expected one. It hashes directly and leaves the stored verdicts alone, so looking does not
// alter what dispatch does next.
extern "C" size_t overlay_loader_dump_lazy_at(uint32_t address, char *buf, size_t size)
{
    const uint32_t phys = phys_of(address);
    std::string out = "{\"recovered_region\":\"" + hex8(region_base(phys)) + "\",\"entries\":[";
    bool first = true;
    // Before initialisation has finished the chains are not walked and the list is empty.
    for (int32_t li = g_active == 1 ? s_lazy_entry_head[idx_slot(phys)] : -1; li >= 0; li = s_lazy_man[li].next_entry) {
        // Stops while some room remains, so that the text can normally still be closed: with a
        // buffer of 4096 bytes no entry is begun once 3776 are used.
        if (out.size() + 320 >= size) break;
        LazyManifestEntry &le = s_lazy_man[li];
        const ManifestEntry &m = le.man;
        // The bucket is shared by addresses with equal low bits, but entries of all segments at
        // this physical address are listed.
        if (phys_of(m.entry) != phys) continue;
        const ShardCacheEntry &e = s_cache_idx[le.ci];
        uint32_t live = 0;
        const bool usable = crc_of(m.range_start, m.range_len, m.range_count, true, &live);
        bool contains = m.entry == address;
        for (int r = 0; r < m.range_count && !contains; r++) {
            const uint32_t st = phys_of(m.range_start[r]);
            contains = phys >= st && phys - st < m.range_len[r];
        }
        const char *slash = std::strrchr(e.path, '/');
        char item[1200];
        std::snprintf(item, sizeof item,
                      "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
                      "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
                      first ? "" : ",", li, le.ci, e.region, m.entry, slash ? slash + 1 : e.path, e.manifest_entries,
                      e.lazy_entries, path_loaded(e.path) ? 1 : 0, m.crc, live, usable && live == m.crc ? 1 : 0,
                      contains ? 1 : 0);
        out += item;
        first = false;
    }
    out += "]}";
    return copy_json(out, buf, size);
}
