// Crcpair upload tracking: every CPU-to-VRAM upload the pack is told of, kept as the VRAM
// fragments that still hold its data, cut whenever a later upload, fill, draw or copy overwrites
// part of them; a spatial index of 32 x 32-word cells (512 cells) finds the uploads near a
// rectangle. The whole tracking is saved to and loaded from the little-endian "HDT1" state.
//
// Invalidation is the hot path (every fill, draw area and upload): a rectangle that does not wrap
// and misses the tracked bounds returns at once, and otherwise only uploads indexed in the touched
// cells are looked at. Each new upload rebuilds the index; fully overwritten uploads leave the
// list, so it stays short. Runs on the session's thread; no lock.

#include "content/hd_pack_internal.h"

#include "core/digest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hdpack {

// Yields up to four pieces, each with its offset inside the source rectangle. With x 1000 and w
// 64, the first piece is 24 words at 1000 and the second 40 words at 0 with src_x 24. Sizes
// outside VRAM's give an empty list, while x and y are simply masked.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::vector<Fragment> out;
    if (h < 1 || h > 512 || w < 1 || w > 1024) return out;
    const uint32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    const uint32_t w1 = std::min(1024 - x0, w), h1 = std::min(512 - y0, h);
    out.push_back({x0, y0, w1, h1, 0, 0});
    if (w1 < w) out.push_back({0, y0, w - w1, h1, w1, 0});
    if (h1 < h) out.push_back({x0, 0, w1, h - h1, 0, h1});
    if (w1 < w && h1 < h) out.push_back({0, 0, w - w1, h - h1, w1, h1});
    return out;
}

std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::vector<Rect> out;
    for (const Fragment &f : physical_fragments(x, y, w, h)) out.push_back({f.x, f.y, f.w, f.h});
    return out;
}

namespace {

// Rectangles are half-open, so ones that merely share an edge do not overlap.
bool overlaps(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by, uint32_t bw, uint32_t bh)
{
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

bool meets_bounds(const Upload &u, const Rect &r)
{
    return u.bw > 0 && u.bh > 0 && overlaps(uint32_t(u.bx), uint32_t(u.by), uint32_t(u.bw), uint32_t(u.bh), r.x, r.y, r.w, r.h);
}

// An empty target is replaced rather than joined; otherwise its zero origin would stretch the
// union to the top-left corner of VRAM.
void grow(Rect &into, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (w == 0 || h == 0) return;
    if (into.w == 0 || into.h == 0) {
        into = {x, y, w, h};
        return;
    }
    const uint32_t x1 = std::max(into.x + into.w, x + w), y1 = std::max(into.y + into.h, y + h);
    into.x = std::min(into.x, x), into.y = std::min(into.y, y);
    into.w = x1 - into.x, into.h = y1 - into.y;
}

// Without fragments the bounds become all zero, which index_add and meets_bounds treat as absent.
// The bounds may cover gaps: an upload wrapped past the right edge spans the full 1024 columns.
// They only select candidates, and the fragments decide.
void set_bounds(Upload &u)
{
    Rect b;
    for (const Fragment &f : u.fragments) grow(b, f.x, f.y, f.w, f.h);
    u.bx = int32_t(b.x), u.by = int32_t(b.y), u.bw = int32_t(b.w), u.bh = int32_t(b.h);
}

// Width and height must be at least 1, because the last cell comes from x + w - 1. For example, x
// 30 with w 4 ends at 33 and so visits columns 0 and 1. Cells are numbered column + row * 32, over
// 32 columns and 16 rows.
template <typename F> void for_cells(uint32_t x, uint32_t y, uint32_t w, uint32_t h, F &&f)
{
    const uint32_t c0 = x >> 5, c1 = std::min<uint32_t>((x + w - 1) >> 5, 31);
    const uint32_t r0 = y >> 5, r1 = std::min<uint32_t>((y + h - 1) >> 5, 15);
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) f(uint16_t(c + r * 32));
}

// Call set_bounds first, since the cells come from the bounds. The map holds a plain pointer; it
// stays valid while the uploads vector grows because each upload is held by unique_ptr.
void index_add(HdTexturePack &p, Upload &u)
{
    if (u.fragments.empty() || u.bw <= 0 || u.bh <= 0) return;
    p.upload_by_id[u.id] = &u;
    for_cells(uint32_t(u.bx), uint32_t(u.by), uint32_t(u.bw), uint32_t(u.bh), [&](uint16_t cell) {
        p.cells[cell].push_back(u.id);
        u.cells.push_back(cell);
    });
}

// Works from the cell list recorded by index_add, not from the current bounds, so it still finds
// every entry after the bounds have changed.
void index_remove(HdTexturePack &p, Upload &u)
{
    for (uint16_t cell : u.cells) {
        std::vector<uint64_t> &c = p.cells[cell];
        c.erase(std::remove(c.begin(), c.end(), u.id), c.end());
    }
    u.cells.clear();
    p.upload_by_id.erase(u.id);
}

// Only here are the tracked bounds computed anew. Between rebuilds fragments can only shrink, so
// the old bounds still contain everything tracked.
void index_rebuild(HdTexturePack &p)
{
    for (auto &c : p.cells) c.clear();
    p.upload_by_id.clear();
    p.tracked_bounds = Rect{};
    for (auto &u : p.uploads) {
        u->cells.clear();
        index_add(p, *u);
        grow(p.tracked_bounds, uint32_t(u->bx), uint32_t(u->by), uint32_t(u->bw), uint32_t(u->bh));
    }
}

// Bits above the low 16 are dropped, so callers must pass values that fit.
void put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(std::vector<uint8_t> &b, uint64_t v)
{
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
uint32_t get16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t *p) { return get16(p) | get16(p + 2) << 16; }
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

constexpr uint32_t kMagic = 0x31544448; // "HDT1"
// Saving and parsing share these limits, so what is saved is never too large to load. Both counts
// at their maximum take 24 + 163840 + 3145728 = 3309592 bytes, below the byte limit.
constexpr size_t kMaxUploads = 8192, kMaxFragments = 262144, kMaxStateBytes = 8388608;

// A fragment must lie inside VRAM without wrapping, and its source area inside the upload's own
// width and height.
bool fragment_ok(const Fragment &f, uint32_t width, uint32_t height)
{
    return f.w >= 1 && f.h >= 1 && f.x <= 1023 && f.y <= 511 && f.x + f.w <= 1024 && f.y + f.h <= 512 &&
           f.src_x < width && f.src_y < height && f.src_x + f.w <= width && f.src_y + f.h <= height;
}

// Parsing fills this instead of the pack, so a state refused halfway leaves the pack's tracking as
// it was.
struct ParsedState {
    uint64_t next_upload_id = 0;
    std::vector<std::unique_ptr<Upload>> uploads;
};

// The layout is a 24-byte header (magic, version 1, next id, upload count, a zero word), then per
// upload 20 bytes followed by 12 bytes for each fragment.
bool parse_state(const uint8_t *data, size_t size, ParsedState &out)
{
    if (!data || size < 24 || size > kMaxStateBytes) return false;
    if (get32(data) != kMagic || get32(data + 4) != 1 || get32(data + 20) != 0) return false;
    out.next_upload_id = get64(data + 8);
    const uint32_t count = get32(data + 16);
    if (out.next_upload_id == 0 || count > kMaxUploads) return false;
    size_t o = 24, fragments = 0;
    uint64_t largest = 0;
    std::unordered_set<uint64_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
        // Each step checks the bytes left before o advances, so o never passes size and this
        // subtraction cannot wrap.
        if (size - o < 20) return false;
        auto u = std::make_unique<Upload>();
        u->id = get64(data + o);
        u->crc = get32(data + o + 8);
        const uint32_t w = get16(data + o + 12), h = get16(data + o + 14), n = get32(data + o + 16);
        o += 20;
        if (u->id == 0 || w < 1 || w > 1024 || h < 1 || h > 512 || n < 1) return false;
        fragments += n;
        // Dividing the remaining bytes by 12 avoids a product that could overflow, and proves that
        // all n fragments are present before any is read.
        if (fragments > kMaxFragments || (size - o) / 12 < n) return false;
        u->width = uint16_t(w), u->height = uint16_t(h);
        for (uint32_t k = 0; k < n; ++k, o += 12) {
            const uint8_t *p = data + o;
            const Fragment f{get16(p), get16(p + 2), get16(p + 4), get16(p + 6), get16(p + 8), get16(p + 10)};
            if (!fragment_ok(f, w, h)) return false;
            // Fragments of one upload must be disjoint, as they are when tracking builds them.
            for (const Fragment &e : u->fragments)
                if (overlaps(f.x, f.y, f.w, f.h, e.x, e.y, e.w, e.h)) return false;
            u->fragments.push_back(f);
        }
        // Ids key upload_by_id, so a duplicate would hide one of the two uploads from
        // invalidation.
        if (!ids.insert(u->id).second) return false;
        largest = std::max(largest, u->id);
        set_bounds(*u);
        out.uploads.push_back(std::move(u));
    }
    // Trailing bytes are refused, and every id must be below the next one so that later uploads
    // cannot reuse it.
    return o == size && largest < out.next_upload_id;
}

} // namespace

// Cuts R out of F and returns what remains: full-width strips above and below, then the left and
// right pieces between them. A 10 x 10 fragment at 0,0 cut by 2 x 2 at 3,4 leaves 10 x 4, 10 x 4,
// 3 x 2 and 5 x 2, which is 96 of 100 words. Each piece moves its source offset by as much as its
// corner moved.
std::vector<Fragment> subtract_fragment(const Fragment &F, const Rect &R)
{
    if (!(F.x < R.x + R.w && R.x < F.x + F.w && F.y < R.y + R.h && R.y < F.y + F.h)) return {F};
    const uint32_t top = std::max(F.y, R.y), bottom = std::min(F.y + F.h, R.y + R.h);
    const uint32_t left = std::max(F.x, R.x), right = std::min(F.x + F.w, R.x + R.w);
    std::vector<Fragment> out;
    if (F.y < R.y) out.push_back({F.x, F.y, F.w, top - F.y, F.src_x, F.src_y});
    if (bottom < F.y + F.h) out.push_back({F.x, bottom, F.w, F.y + F.h - bottom, F.src_x, F.src_y + bottom - F.y});
    if (bottom > top) {
        if (left > F.x) out.push_back({F.x, top, left - F.x, bottom - top, F.src_x, F.src_y + top - F.y});
        if (right < F.x + F.w)
            out.push_back({right, top, F.x + F.w - right, bottom - top, F.src_x + right - F.x, F.src_y + top - F.y});
    }
    return out;
}

// The ids are copied out, so the caller may change the index while walking them. Sorting and
// unique are needed because an upload is listed in every cell its bounds touch. Sharing a cell
// does not prove an overlap; callers must still test.
std::vector<uint64_t> upload_index_collect(const HdTexturePack &pack, const std::vector<Rect> &rects)
{
    std::vector<uint64_t> ids;
    for (const Rect &r : rects) {
        if (r.w == 0 || r.h == 0) continue;
        for_cells(r.x, r.y, r.w, r.h, [&](uint16_t cell) {
            const std::vector<uint64_t> &c = pack.cells[cell];
            ids.insert(ids.end(), c.begin(), c.end());
        });
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Starts with the whole rectangle and removes each fragment in turn; it is covered once nothing is
// left. The source offsets play no part here.
bool rect_covered(const Upload &u, const Rect &r)
{
    std::vector<Fragment> left{{r.x, r.y, r.w, r.h, 0, 0}};
    for (const Fragment &f : u.fragments) {
        std::vector<Fragment> next;
        const Rect cut{f.x, f.y, f.w, f.h};
        for (const Fragment &piece : left) {
            const std::vector<Fragment> rest = subtract_fragment(piece, cut);
            next.insert(next.end(), rest.begin(), rest.end());
        }
        left.swap(next);
        if (left.empty()) return true;
    }
    return left.empty();
}

} // namespace hdpack

using namespace hdpack;

extern "C" {

void hd_texture_pack_invalidate(HdTexturePack *p, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    // Only the low 16 bits of the width count, so 65536 becomes 0 and is ignored.
    const uint32_t w = width & 0xFFFF;
    if (!p || w < 1 || w > 1024 || height < 1 || height > 512) return;
    if (p->tracked_bounds.w == 0 || p->tracked_bounds.h == 0) return;
    const Rect &t = p->tracked_bounds;
    // The shortcut needs a rectangle that does not wrap, because a wrapped one also touches the
    // opposite edge, which this plain comparison would miss.
    if (x + w <= 1024 && y + height <= 512 && !overlaps(x, y, w, height, t.x, t.y, t.w, t.h)) return;
    const std::vector<Rect> rects = physical_rects(x, y, w, height);
    bool emptied = false;
    for (uint64_t id : upload_index_collect(*p, rects)) {
        auto it = p->upload_by_id.find(id);
        if (it == p->upload_by_id.end()) continue;
        Upload &u = *it->second;
        for (const Rect &r : rects) {
            if (!meets_bounds(u, r)) continue;
            std::vector<Fragment> kept;
            for (const Fragment &f : u.fragments) {
                if (overlaps(f.x, f.y, f.w, f.h, r.x, r.y, r.w, r.h)) {
                    const std::vector<Fragment> pieces = subtract_fragment(f, r);
                    kept.insert(kept.end(), pieces.begin(), pieces.end());
                } else {
                    kept.push_back(f);
                }
            }
            u.fragments.swap(kept);
            if (u.fragments.empty()) {
                u.bx = u.by = u.bw = u.bh = 0;
                // The upload leaves the index at once but stays in the list until the loop is
                // over, because erasing it here would destroy the object u refers to.
                index_remove(*p, u);
                emptied = true;
                break;
            }
            // New bounds come first because index_add reads them. Removing and adding again drops
            // cells the smaller bounds no longer touch.
            set_bounds(u);
            index_remove(*p, u);
            index_add(*p, u);
        }
    }
    // If no upload vanished, the cells are already up to date. Tracked bounds may then be larger
    // than needed, which only makes the early return less frequent.
    if (!emptied) return;
    p->uploads.erase(std::remove_if(p->uploads.begin(), p->uploads.end(),
                                    [](const std::unique_ptr<Upload> &u) { return u->fragments.empty(); }),
                     p->uploads.end());
    index_rebuild(*p);
}

int hd_texture_pack_track_upload(HdTexturePack *p, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 const uint16_t *words, size_t word_count, uint32_t *out_crc)
{
    // The output is cleared first, so a refused upload reports 0.
    if (out_crc) *out_crc = 0;
    const uint32_t w = width & 0xFFFF;
    if (!p || !words || w < 1 || w > 1024 || height < 1 || height > 512 || word_count < size_t(w) * height) return 0;
    // The checksum covers exactly w * height words, even if the caller supplies more.
    const uint32_t crc = hd_texture_crc32_words_le(words, size_t(w) * height);
    // Older uploads are cut before the new one is added, so it cannot cut itself and no two
    // uploads claim the same VRAM word.
    hd_texture_pack_invalidate(p, x, y, w, height);
    auto u = std::make_unique<Upload>();
    // Ids rise with each upload, so the order of ids matches the oldest-first order of the list.
    u->id = p->next_upload_id++;
    u->crc = crc;
    u->width = uint16_t(w), u->height = uint16_t(height);
    u->fragments = physical_fragments(x, y, w, height);
    set_bounds(*u);
    p->uploads.push_back(std::move(u));
    index_rebuild(*p);
    if (out_crc) *out_crc = crc;
    return 1;
}

// The next id is kept, so ids from before the reset are not handed out again.
void hd_texture_pack_reset_tracking(HdTexturePack *p)
{
    if (!p) return;
    p->uploads.clear();
    for (auto &c : p->cells) c.clear();
    p->upload_by_id.clear();
    p->tracked_bounds = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack *p) { return p ? p->uploads.size() : 0; }

// A null pack is saved as an empty state of 24 bytes with next id 1. On success the caller owns
// the malloc buffer; on failure the outputs stay null and 0.
int hd_texture_pack_tracking_state_save(const HdTexturePack *p, uint8_t **out, size_t *out_size)
{
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    try {
        std::vector<uint8_t> b;
        const uint64_t next = p ? p->next_upload_id : 1;
        const size_t count = p ? p->uploads.size() : 0;
        if (next == 0 || count > kMaxUploads) return 0;
        size_t fragments = 0;
        if (p)
            for (const auto &u : p->uploads) {
                // These tests mirror the parser's, so tracking it would refuse is not written.
                if (u->id == 0 || u->id >= next || u->width < 1 || u->width > 1024 || u->height < 1 ||
                    u->height > 512 || u->fragments.empty())
                    return 0;
                for (const Fragment &f : u->fragments)
                    if (!fragment_ok(f, u->width, u->height)) return 0;
                fragments += u->fragments.size();
            }
        if (fragments > kMaxFragments || 24 + 20 * count + 12 * fragments > kMaxStateBytes) return 0;
        put32(b, kMagic);
        put32(b, 1);
        put64(b, next);
        put32(b, uint32_t(count));
        put32(b, 0);
        if (p)
            for (const auto &u : p->uploads) {
                put64(b, u->id);
                put32(b, u->crc);
                put16(b, u->width);
                put16(b, u->height);
                put32(b, uint32_t(u->fragments.size()));
                // Six 16-bit fields make the 12 bytes the parser expects. They fit because
                // fragment_ok has limited every value to 1024 or less.
                for (const Fragment &f : u->fragments)
                    for (uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) put16(b, v);
            }
        uint8_t *buf = static_cast<uint8_t *>(std::malloc(b.size()));
        if (!buf) return 0;
        std::memcpy(buf, b.data(), b.size());
        *out = buf;
        *out_size = b.size();
        return 1;
    } catch (...) {
        return 0;
    }
}

// Parses the whole state and discards the result, so it accepts exactly what loading accepts.
int hd_texture_pack_tracking_state_check(const uint8_t *data, size_t size)
{
    try {
        ParsedState s;
        return parse_state(data, size, s) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Replaces the pack's tracking entirely, and only after the full state has parsed. With a null
// pack, valid data still returns 1.
int hd_texture_pack_tracking_state_load(HdTexturePack *p, const uint8_t *data, size_t size)
{
    try {
        ParsedState s;
        if (!parse_state(data, size, s)) return 0;
        if (p) {
            p->next_upload_id = s.next_upload_id;
            p->uploads = std::move(s.uploads);
            // Cells, the id map and the tracked bounds are not part of the state, so they must be
            // derived again from the loaded uploads.
            index_rebuild(*p);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
