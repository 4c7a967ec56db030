// Hashname-layout draw matching, and the upload and copy tracking it reads.
//
// Tracking keeps the uploads that still stand in VRAM, each a source (a snapshot of the uploaded
// words and their XXH3-64 hash) with the VRAM rectangle where its data still stands; later writes
// split or drop them. Matching finds texupload entries through those uploads and texpage entries
// by hashing the rectangles the catalog's page groups name inside the draw's page, clips each
// replacement to what the draw samples, and caches the answer per draw description until VRAM
// under it changes. Memory is bounded by the snapshot budget and 8,192 uploads, sources and
// observations; each limit is met by finalizing (dumping) and dropping the oldest source.
// Work per draw is bounded too: 4,096 examined entries and page groups, 4 MiB hashed, 256
// candidates, 64 parts. All of it runs on the session's thread.

#include "content/hashname_internal.h"

#include <algorithm>
#include <cstring>

namespace hashname {

namespace {

constexpr size_t kMaxUploads = 8192, kMaxSources = 8192, kMaxObservations = 8192;

bool intersects(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw, int32_t bh)
{
    // Edges are half-open, so rectangles that only touch do not intersect: x 0 width 64 against x
    // 64 fails on 64 < 64. An empty rectangle intersects nothing.
    return aw > 0 && ah > 0 && bw > 0 && bh > 0 && ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

struct Piece {
    int32_t x, y, w, h;
};

// The wrapped pieces of a rectangle, empty ones left out.
std::vector<Piece> pieces_of(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Each axis is split once at most, so w may not exceed 1024 nor h 512. For x 1000 and w 100,
    // w1 is 24 and w2 is 76, giving columns 1000 to 1023 and 0 to 75.
    x %= 1024, y %= 512;
    const int32_t w1 = int32_t(std::min<uint32_t>(w, 1024 - x)), h1 = int32_t(std::min<uint32_t>(h, 512 - y));
    const int32_t w2 = int32_t(w) - w1, h2 = int32_t(h) - h1;
    std::vector<Piece> out;
    for (const Piece &p : {Piece{int32_t(x), int32_t(y), w1, h1}, Piece{0, int32_t(y), w2, h1}, Piece{int32_t(x), 0, w1, h2},
                           Piece{0, 0, w2, h2}})
        if (p.w > 0 && p.h > 0) out.push_back(p);
    return out;
}

// A place in the FIFO does not count as a reference; only uploads and page sources do.
bool referenced(const HashnameTexturePack &p, const Source *s)
{
    for (const Upload &u : p.uploads)
        if (u.source.get() == s) return true;
    for (const PageSource &ps : p.page_sources)
        if (ps.source.get() == s) return true;
    return false;
}

// Drops a finalized source: its uploads and page sources, its bytes and its place in the FIFO.
void drop_source(HashnameTexturePack &p, const Source *s)
{
    // The caller must have finalized the source and must hold its own shared_ptr, since these
    // erasures can release the others while s is still read below.
    p.uploads.erase(std::remove_if(p.uploads.begin(), p.uploads.end(), [&](const Upload &u) { return u.source.get() == s; }),
                    p.uploads.end());
    p.page_sources.erase(std::remove_if(p.page_sources.begin(), p.page_sources.end(),
                                        [&](const PageSource &ps) { return ps.source.get() == s; }),
                         p.page_sources.end());
    for (auto it = p.fifo.begin(); it != p.fifo.end(); ++it)
        if (it->get() == s) {
            p.held_bytes -= s->bytes();
            p.observation_count -= s->observations.size();
            p.fifo.erase(it);
            break;
        }
    // Cached answers may contain parts found through the uploads just removed.
    p.match_cache.clear();
}

// Finalizes and removes the sources that no upload or page source refers to any more. A source
// that cannot be finalized ends the walk and stays in the FIFO, so its observations are not lost.
void retire_unused(HashnameTexturePack &p)
{
    for (size_t i = 0; i < p.fifo.size();) {
        std::shared_ptr<Source> s = p.fifo[i];
        if (referenced(p, s.get())) {
            ++i;
            continue;
        }
        if (!finalize_source(p, *s, false)) {
            if (p.dump_error.empty()) p.dump_error = "texture dump could not be finalized";
            return;
        }
        p.held_bytes -= s->bytes();
        // The index stays put, because the next source slides into this place.
        p.fifo.erase(p.fifo.begin() + long(i));
    }
}

bool palette_ok(const HashnameTextureKey &k, const HdTextureDrawQuery &q)
{
    // Direct-colour texels have no palette, so only a key with a zero palette hash fits.
    if (k.mode == 2) return k.palette_hash == 0;
    const uint32_t full = k.mode == 0 ? 15 : 255;
    if (k.palette_min > k.palette_max || k.palette_max > full) return false;
    if (q.clut_x > 1023 || q.clut_x % 16 || q.clut_y > 511) return false;
    uint32_t count;
    // A full palette is cut at VRAM's right edge: at clut_x 1008 an 8-bit one counts min(256, 16)
    // = 16 words. A partial range that would pass column 1023 is refused instead.
    if (k.palette_min == 0 && k.palette_max == full) {
        count = std::min<uint32_t>(full + 1, 1024 - q.clut_x);
    } else {
        count = uint32_t(k.palette_max) - k.palette_min + 1;
        if (q.clut_x + k.palette_max > 1023) return false;
    }
    return hash_words(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, count) == k.palette_hash;
}

// Leaves out semitransparent, id and path, so two entries differing only in those count as one
// part and finish chooses between them.
bool same_part(const HashnameTextureMatch &a, const HashnameTextureMatch &b)
{
    return a.key.kind == b.key.kind && a.key.mode == b.key.mode && a.key.texture_hash == b.key.texture_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.clip_x == b.clip_x && a.clip_y == b.clip_y && a.clip_width == b.clip_width &&
           a.clip_height == b.clip_height;
}

// Compares the description, not the VRAM contents. A cached answer is right only because
// invalidate_piece removes the records whose page or palette was written. The semi flag is
// compared by the caller.
bool same_description(const HdTextureDrawQuery &a, const HdTextureDrawQuery &b)
{
    return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.depth == b.depth &&
           a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.u_min == b.u_min && a.u_max == b.u_max &&
           a.v_min == b.v_min && a.v_max == b.v_max;
}

// One draw's search: the two routes append candidates to parts, and finish reduces them to the
// answer. It is filled by position in match_parts, so a field added or moved here must be changed
// there too.
struct Matcher {
    HashnameTexturePack &p;
    const HdTextureDrawQuery &q;
    int semi;
    // The sampled rectangle in VRAM halfwords, as query_rect computed it.
    int32_t fx, fy, fw, fh;
    size_t examined = 0, groups = 0;
    uint64_t hashed = 0;
    bool overflow = false;
    std::vector<HashnameTextureMatch> parts;

    // X and Y place the replacement in page texels and can be negative when its source starts left
    // of or above the page. cx to ch is the VRAM rectangle, in halfwords, where the matched data
    // still stands.
    void evaluate(uint32_t pos, int32_t X, int32_t Y, int32_t cx, int32_t cy, int32_t cw, int32_t ch)
    {
        if (parts.size() >= 256) {
            overflow = true;
            return;
        }
        const Entry &e = p.entries[pos];
        if (!palette_ok(e.key, q)) return;
        const int t = tpw(q.depth);
        // The clip is the overlap of standing data, replacement and sampled range. In 4-bit mode
        // with page_x 64, cx 72, cw 8, X 16, width 64 and u 40 to 59, left is max(32, 16, 40) = 40
        // and right is min(64, 80, 60) = 60, so clip_width is 20.
        const int32_t left = std::max({(cx - q.page_x) * t, X, int32_t(q.u_min)});
        const int32_t right = std::min({(cx + cw - q.page_x) * t, X + int32_t(e.key.width), int32_t(q.u_max) + 1});
        const int32_t top = std::max({cy - int32_t(q.page_y), Y, int32_t(q.v_min)});
        const int32_t bottom = std::min({cy + ch - int32_t(q.page_y), Y + int32_t(e.key.height), int32_t(q.v_max) + 1});
        // The routes test in halfwords, which is coarser than a texel, and the draw may sample
        // only a part that was overwritten since, so an empty clip is still possible here.
        if (!(left < right && top < bottom)) return;
        HashnameTextureMatch m{};
        m.key = e.key;
        // Counting from one leaves 0 for a cleared match that names no entry; finish goes back
        // with id - 1.
        m.id = pos + 1;
        // Borrowed from the entry, so it is valid only while entries stays unchanged.
        m.path = e.path.c_str();
        m.x = X, m.y = Y;
        m.width = e.key.width, m.height = e.key.height;
        m.clip_x = left, m.clip_y = top;
        m.clip_width = uint16_t(right - left), m.clip_height = uint16_t(bottom - top);
        parts.push_back(m);
    }

    bool examine()
    {
        // The 4,096th entry is still examined; the next one sets overflow, which ends both routes.
        if (++examined > 4096) overflow = true;
        return !overflow;
    }

    // Goes from each upload under the draw to the entries sharing its source's hash, then places
    // each entry by its offset within the source.
    void upload_route()
    {
        const int t = tpw(q.depth);
        for (const Upload &u : p.uploads) {
            if (overflow) return;
            if (!intersects(u.x, u.y, u.width, u.height, fx, fy, fw, fh)) continue;
            // Set even when no entry matches: once a draw has sampled the data, track_upload must
            // not merge the source with a later upload.
            u.source->used = true;
            auto it = p.upload_index[q.depth].find(u.source->hash);
            if (it == p.upload_index[q.depth].end()) continue;
            for (uint32_t pos : it->second) {
                if (!examine()) return;
                const HashnameTextureKey &k = p.entries[pos].key;
                // The hash covers the words alone, so a 64 by 32 and a 32 by 64 source with the
                // same words collide; the dimensions tell them apart.
                if (k.source_width != u.source->width || k.source_height != u.source->height) continue;
                // Measured from the source's origin, not the upload's, because a split moves the
                // upload's corner but not the captured rectangle. A source at x 320 with offset_x
                // 8 in 4-bit mode gives 322.
                const int32_t rx = u.source->x + k.offset_x / t, ry = u.source->y + k.offset_y;
                if (!intersects(rx, ry, k.width / t, k.height, fx, fy, fw, fh)) continue;
                // With source x 320, page_x 384, four texels per halfword and offset_x 300, X is
                // 300 - 256 = 44. The clip is the upload's rectangle, so overwritten parts of the
                // source yield no replacement.
                evaluate(pos, k.offset_x + t * (u.source->x - q.page_x), u.source->y + k.offset_y - q.page_y, u.x, u.y,
                         u.width, u.height);
            }
        }
    }

    void page_route()
    {
        const int t = tpw(q.depth);
        for (const auto &entry : p.page_index[q.depth]) {
            if (overflow) return;
            const PageGroup &g = entry.second;
            // Group rectangles are relative to the page and in texels; they become absolute
            // halfwords here so that the cache can serve any page that names the same words.
            const int32_t rx = q.page_x + g.x / t, ry = q.page_y + g.y, rw = g.width / t, rh = g.height;
            if (!intersects(rx, ry, rw, rh, fx, fy, fw, fh)) continue;
            if (++groups > 4096) {
                overflow = true;
                return;
            }
            uint64_t hash = 0;
            bool cached = false;
            for (const RectHash &r : p.hash_cache)
                if (r.x == rx && r.y == ry && r.width == rw && r.height == rh && r.vram == q.vram) {
                    hash = r.hash;
                    cached = true;
                    break;
                }
            if (!cached) {
                // The bytes are charged before hashing, so a rectangle that would pass the limit
                // is not read. A full 16-bit page costs 256 × 256 × 2 = 131,072 bytes, so 32 of
                // them fit. Cached hashes cost nothing.
                hashed += uint64_t(rw) * uint64_t(rh) * 2;
                if (hashed > 4194304) {
                    overflow = true;
                    return;
                }
                hash = hashname_texture_hash_rect(q.vram, q.vram_words, uint32_t(rx), uint32_t(ry), uint32_t(rw), uint32_t(rh));
                // Zero entries switches the cache off; otherwise the oldest hash makes room for
                // the new one.
                if (p.opt.hash_cache_entries) {
                    if (p.hash_cache.size() >= p.opt.hash_cache_entries) p.hash_cache.pop_front();
                    p.hash_cache.push_back(RectHash{rx, ry, rw, rh, hash, q.vram});
                }
            }
            auto it = g.by_hash.find(hash);
            if (it == g.by_hash.end()) continue;
            for (uint32_t pos : it->second) {
                if (!examine()) return;
                // The hash has just shown that the whole rectangle stands in VRAM, so the
                // rectangle itself serves as the clip.
                evaluate(pos, g.x, g.y, rx, ry, rw, rh);
            }
        }
    }

    // Returns -1 when a limit was met, 0 for no match, 1 with the sorted parts, and 2 when a kept
    // entry is ambiguous.
    int finish()
    {
        std::vector<HashnameTextureMatch> kept;
        for (const HashnameTextureMatch &m : parts) {
            // Parts from two pieces of a split upload differ in their clip, so both stay. Of true
            // duplicates the first stays, unless only the later one has the draw's
            // semitransparency.
            auto same = std::find_if(kept.begin(), kept.end(), [&](const HashnameTextureMatch &k) { return same_part(k, m); });
            if (same == kept.end()) kept.push_back(m);
            else if (int(m.key.semitransparent) == semi && int(same->key.semitransparent) != semi) *same = m;
        }
        parts.clear();
        // An unfinished search may have missed candidates, so nothing of it is returned, and parts
        // is already empty when the record is cached. The note is written once, not per draw.
        if (overflow) {
            if (!p.overflow_noted) {
                p.overflow_noted = true;
                note(p, "page candidate geometry/hash budget exceeded");
            }
            return -1;
        }
        // The same number as the array in match_draw, which therefore has room for each successful
        // answer.
        if (kept.size() > 64) return -1;
        if (kept.empty()) return 0;
        for (const HashnameTextureMatch &m : kept)
            if (p.entries[m.id - 1].ambiguous) return 2;
        // Higher kinds come first, then larger areas. std::sort does not keep equal elements in
        // order, so id and clip position break ties and make the result independent of the order
        // of uploads.
        std::sort(kept.begin(), kept.end(), [](const HashnameTextureMatch &a, const HashnameTextureMatch &b) {
            if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;
            const uint32_t aa = uint32_t(a.width) * a.height, ba = uint32_t(b.width) * b.height;
            if (aa != ba) return aa > ba;
            if (a.id != b.id) return a.id < b.id;
            if (a.clip_y != b.clip_y) return a.clip_y < b.clip_y;
            return a.clip_x < b.clip_x;
        });
        parts = std::move(kept);
        return 1;
    }
};

// Removes what one write made stale: uploads are cut or dropped, then page sources, rectangle
// hashes and cached answers touching it go. The caller must run retire_unused afterwards, since
// sources may have lost their last reference.
void invalidate_piece(HashnameTexturePack &p, const Piece &pc)
{
    std::vector<Upload> next;
    next.reserve(p.uploads.size() + 4);
    for (const Upload &u : p.uploads) {
        if (!intersects(u.x, u.y, u.width, u.height, pc.x, pc.y, pc.w, pc.h)) {
            if (next.size() < kMaxUploads) next.push_back(u);
            continue;
        }
        const bool covered = pc.x <= u.x && pc.y <= u.y && pc.x + pc.w >= u.x + u.width && pc.y + pc.h >= u.y + u.height;
        // With max_splits 0, the default, any touched upload is dropped whole. A cut adds up to
        // four pieces, so it needs at most 8,188 in the list: 8,188 + 4 = 8,192.
        if (u.splits >= p.opt.max_splits || next.size() >= kMaxUploads - 3 || covered) continue;
        const int32_t top = std::max(u.y, pc.y), bottom = std::min(u.y + u.height, pc.y + pc.h);
        const int32_t left = std::max(u.x, pc.x), right = std::min(u.x + u.width, pc.x + pc.w);
        // Full-width strips above and below, then the sides between them, so the pieces do not
        // overlap. Writing 32 by 16 at (16, 16) into a 64 by 64 upload at the origin leaves 64 ×
        // 16, 64 × 32 and two of 16 × 16, which is 4,096 - 512 = 3,584 halfwords.
        const Upload bits[4] = {
            {u.source, u.x, u.y, u.width, top - u.y, u.splits + 1},
            {u.source, u.x, bottom, u.width, u.y + u.height - bottom, u.splits + 1},
            {u.source, u.x, top, left - u.x, bottom - top, u.splits + 1},
            {u.source, right, top, u.x + u.width - right, bottom - top, u.splits + 1},
        };
        for (const Upload &b : bits)
            if (b.width > 0 && b.height > 0) next.push_back(b);
    }
    p.uploads.swap(next);
    p.page_sources.erase(
        std::remove_if(p.page_sources.begin(), p.page_sources.end(),
                       [&](const PageSource &ps) {
                           const Source &s = *ps.source;
                           if (intersects(s.x, s.y, s.width, s.height, pc.x, pc.y, pc.w, pc.h)) return true;
                           // Writing over a palette also drops the page source, though its own
                           // texels are untouched. Mode 2 observations have no palette to test.
                           for (const Observation &o : s.observations)
                               if (o.mode < 2 && intersects(o.clut_x, o.clut_y, o.palette_words, 1, pc.x, pc.y, pc.w, pc.h))
                                   return true;
                           return false;
                       }),
        p.page_sources.end());
    p.hash_cache.erase(std::remove_if(p.hash_cache.begin(), p.hash_cache.end(),
                                      [&](const RectHash &r) { return intersects(r.x, r.y, r.width, r.height, pc.x, pc.y, pc.w, pc.h); }),
                       p.hash_cache.end());
    p.match_cache.erase(std::remove_if(p.match_cache.begin(), p.match_cache.end(),
                                       [&](const MatchCacheRecord &r) {
                                           const HdTextureDrawQuery &q = r.query;
                                           // The whole page is tested, not only the sampled
                                           // rectangle, because a page group's hash can cover
                                           // words beyond those the draw samples.
                                           if (intersects(q.page_x, q.page_y, page_halfwords(q.depth < 3 ? q.depth : 2), 256,
                                                          pc.x, pc.y, pc.w, pc.h))
                                               return true;
                                           if (q.depth >= 2) return false;
                                           // Shortened at the right edge as in palette_ok, since
                                           // words past column 1023 were not part of the palette.
                                           const int32_t n = std::min<int32_t>(q.depth == 0 ? 16 : 256, 1024 - q.clut_x);
                                           return intersects(q.clut_x, q.clut_y, n, 1, pc.x, pc.y, pc.w, pc.h);
                                       }),
                        p.match_cache.end());
}

} // namespace

// Turns the draw's texel range into a rectangle of halfwords, and refuses pages off the
// 64-halfword grid or running past VRAM's edge. A refused query is answered as no match, not as an
// error.
bool query_rect(const HdTextureDrawQuery &q, int32_t &x, int32_t &y, int32_t &w, int32_t &h)
{
    if (!q.vram || q.vram_words < kVramWords || q.depth > 2 || q.u_max < q.u_min || q.v_max < q.v_min) return false;
    if (q.page_x % 64 || q.page_x > 960 || (q.page_y != 0 && q.page_y != 256)) return false;
    // A 16-bit page at 832 would end at 1088, so it is refused instead of wrapped.
    if (q.page_x + page_halfwords(q.depth) > 1024) return false;
    const int shift = 2 - q.depth;
    // In 4-bit mode u 5 to 12 gives halfwords 1 to 3, so w is 3. Both ends are shifted before
    // subtracting; shifting the texel width of 8 would give 2 and lose a halfword.
    x = q.page_x + (q.u_min >> shift);
    y = q.page_y + q.v_min;
    w = (q.u_max >> shift) - (q.u_min >> shift) + 1;
    h = q.v_max - q.v_min + 1;
    return q.page_x + (q.u_max >> shift) < 1024 && y + h <= 512;
}

// The rectangle must lie inside VRAM, because rows are copied without wrapping. The caller must
// attach an upload or page source to the result, or the next retire_unused removes it again.
std::shared_ptr<Source> capture_source(HashnameTexturePack &p, int32_t x, int32_t y, int32_t w, int32_t h,
                                       const uint16_t *vram, uint8_t kind)
{
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 2;
    // Tested before the loop, so that a snapshot that can never fit does not push out all the
    // others first.
    if (bytes > p.opt.snapshot_budget) {
        p.dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // All of VRAM takes 1 MiB, so the default budget holds 64 full snapshots. Each pass removes
    // the oldest source with its uploads; a failed finalize gives up, so undumped observations are
    // kept.
    while (p.held_bytes + bytes > p.opt.snapshot_budget || p.uploads.size() >= kMaxUploads || p.fifo.size() >= kMaxSources) {
        if (p.fifo.empty()) return nullptr;
        // Keeps the source alive while drop_source releases the pack's references to it.
        std::shared_ptr<Source> oldest = p.fifo.front();
        if (!finalize_source(p, *oldest, false)) return nullptr;
        drop_source(p, oldest.get());
    }
    auto s = std::make_shared<Source>();
    s->x = x, s->y = y, s->width = w, s->height = h;
    s->snapshot.resize(size_t(w) * size_t(h));
    // VRAM rows lie 1,024 words apart but snapshot rows are packed, so equal data hashes alike
    // wherever it was uploaded.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(s->snapshot.data() + size_t(r) * size_t(w), vram + size_t(y + r) * 1024 + size_t(x), size_t(w) * 2);
    s->hash = hash_words(s->snapshot.data(), s->snapshot.size());
    s->owner = &p;
    s->kind = kind;
    p.fifo.push_back(s);
    p.held_bytes += bytes;
    return s;
}

// Returns 1 when the draw added or widened an observation, or first showed it semitransparent; 0
// when it taught nothing new or could not be recorded.
int record_usage(HashnameTexturePack &p, Source &s, int32_t x, int32_t y, int32_t w, int32_t h,
                 const HdTextureDrawQuery &q, int semi)
{
    s.used = true;
    // Zeroed so that the unused tail of a short palette is equal in the full-array memcmp below.
    Observation o{};
    o.x = x - s.x, o.y = y - s.y, o.width = w, o.height = h;
    o.mode = q.depth;
    o.semi = semi ? 1 : 0;
    if (q.depth < 2) {
        if (q.clut_x % 16 || q.clut_x >= 1024 || q.clut_y > 511) return 0;
        o.palette_words = uint16_t(std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024 - q.clut_x));
        std::memcpy(o.palette, q.vram + size_t(q.clut_y) * 1024 + q.clut_x, size_t(o.palette_words) * 2);
        o.palette_hash = hash_words(o.palette, o.palette_words);
        o.clut_x = q.clut_x, o.clut_y = q.clut_y;
    }
    for (Observation &e : s.observations) {
        // In mode 2 the mode alone decides. Otherwise the same colours at another palette position
        // make a separate observation.
        const bool same = e.mode == o.mode &&
                          (o.mode == 2 || (e.palette_hash == o.palette_hash && e.palette_words == o.palette_words &&
                                           e.clut_x == o.clut_x && e.clut_y == o.clut_y &&
                                           std::memcmp(e.palette, o.palette, sizeof o.palette) == 0));
        if (!same) continue;
        int result = 0;
        // An empty rectangle is replaced, not united, as its corner would otherwise stretch the
        // box.
        if (e.width == 0 || e.height == 0) {
            result = 1;
            e.x = o.x, e.y = o.y, e.width = o.width, e.height = o.height;
        } else {
            // Keeps one bounding box: 16 × 16 at x 0 joined with 16 × 16 at x 32 becomes 48 × 16,
            // including the gap that no draw sampled.
            const int32_t x0 = std::min(e.x, o.x), y0 = std::min(e.y, o.y);
            const int32_t x1 = std::max(e.x + e.width, o.x + o.width), y1 = std::max(e.y + e.height, o.y + o.height);
            if (x0 != e.x || y0 != e.y || x1 - x0 != e.width || y1 - y0 != e.height) result = 1;
            e.x = x0, e.y = y0, e.width = x1 - x0, e.height = y1 - y0;
        }
        if (o.semi && !e.semi) result = 1;
        // The flag is never cleared, so one semitransparent draw marks the observation for good.
        e.semi |= o.semi;
        if (result) s.pending = true;
        return result;
    }
    // At 8,192 observations, sources that have any are finalized oldest first until the count
    // drops. If none has any, there is nothing to release and the draw goes unrecorded.
    if (p.observation_count > kMaxObservations - 1) {
        bool any = false;
        for (size_t i = 0; i < p.fifo.size() && p.observation_count >= kMaxObservations; ++i) {
            std::shared_ptr<Source> f = p.fifo[i];
            if (f->observations.empty()) continue;
            any = true;
            if (!finalize_source(p, *f, false)) return 0;
        }
        if (!any) {
            p.dump_error = "palette record budget exhausted";
            return 0;
        }
    }
    s.observations.push_back(o);
    ++p.observation_count;
    s.pending = true;
    return 1;
}

} // namespace hashname

using namespace hashname;

extern "C" {

// count is zeroed before the other checks, so on any result but 1 the caller reads zero parts.
int hashname_texture_pack_match_parts(HashnameTexturePack *p, const HdTextureDrawQuery *q, int semi,
                                      HashnameTextureMatch *parts, size_t capacity, size_t *count)
{
    if (!count) return -1;
    *count = 0;
    if (!p || !q || (!parts && capacity)) return -1;
    int32_t fx, fy, fw, fh;
    if (!query_rect(*q, fx, fy, fw, fh)) return 0;
    try {
        // Reduces semi to 0 or 1, so that different nonzero values share a cached record.
        const int flag = semi ? 1 : 0;
        const MatchCacheRecord *hit = nullptr;
        for (const MatchCacheRecord &r : p->match_cache)
            if (r.semi == flag && same_description(r.query, *q)) {
                hit = &r;
                break;
            }
        if (!hit) {
            Matcher m{*p, *q, flag, fx, fy, fw, fh, 0, 0, 0, false, {}};
            m.upload_route();
            // After an overflow the answer is already -1, so the page hashes are not worth
            // computing.
            if (!m.overflow) m.page_route();
            const int result = m.finish();
            if (p->match_cache.size() >= 256) p->match_cache.pop_front();
            // Misses and failures are cached too, so a repeated draw without a replacement costs
            // one scan of at most 256 records.
            p->match_cache.push_back(MatchCacheRecord{*q, flag, result, std::move(m.parts)});
            hit = &p->match_cache.back();
        }
        if (hit->result != 1) return hit->result;
        // The record stays cached, so a second call with a larger array needs no new search.
        if (hit->parts.size() > capacity) return -1;
        std::copy(hit->parts.begin(), hit->parts.end(), parts);
        *count = hit->parts.size();
        return 1;
    } catch (...) {
        return -1;
    }
}

// Reduces the parts to a single replacement that covers everything the draw samples. Parts
// covering only some of it count for nothing here, so the result can be 0 where match_parts gives
// 1.
int hashname_texture_pack_match_draw(HashnameTexturePack *p, const HdTextureDrawQuery *q, int semi,
                                     HashnameTextureMatch *out)
{
    if (!out) return -1;
    *out = HashnameTextureMatch{};
    if (!p || !q) return -1;
    HashnameTextureMatch parts[64];
    size_t n = 0;
    const int r = hashname_texture_pack_match_parts(p, q, semi, parts, 64, &n);
    if (r != 1) return r;
    int found = 0;
    for (size_t i = 0; i < n; ++i) {
        const HashnameTextureMatch &m = parts[i];
        // u_max is inclusive and the clip's end is not: a clip of 64 from 0 covers u_max 63 but
        // not 64.
        if (q->u_min >= m.clip_x && q->v_min >= m.clip_y && q->u_max < m.clip_x + m.clip_width &&
            q->v_max < m.clip_y + m.clip_height) {
            if (++found == 1) *out = m;
        }
    }
    // Two covering parts leave no single answer, so the first one written to out is cleared again.
    if (found > 1) {
        *out = HashnameTextureMatch{};
        return 2;
    }
    return found;
}

int hashname_texture_pack_match(HashnameTexturePack *p, const HdTextureDrawQuery *q, HashnameTextureMatch *out)
{
    return hashname_texture_pack_match_draw(p, q, 0, out);
}

void hashname_texture_pack_invalidate(HashnameTexturePack *p, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    // Sizes are cut to 16 bits first, so a width of 65,536 becomes 0 and nothing is invalidated.
    width &= 0xFFFF, height &= 0xFFFF;
    if (!p || width == 0 || height == 0) return;
    // Larger writes would wrap more than once, which pieces_of cannot express, so all tracking is
    // dropped.
    if (width > 1024 || height > 512) {
        hashname_texture_pack_reset_tracking(p);
        return;
    }
    ++p->revision;
    try {
        for (const Piece &pc : pieces_of(x & 0xFFFF, y & 0xFFFF, width, height)) invalidate_piece(*p, pc);
    } catch (...) {
        p->match_cache.clear();
    }
    // Runs once after all pieces, because a wrapped write can take a source's uploads away piece
    // by piece.
    retire_unused(*p);
}

// Must be called after the words are in VRAM, since the snapshot is read from there. Returns 1
// when the upload is tracked.
int hashname_texture_pack_track_upload(HashnameTexturePack *p, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                       const uint16_t *vram, uint64_t vram_words)
{
    if (!p) return 0;
    x &= 0xFFFF, y &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
    // Comes before the range check, so an upload that wraps past an edge still removes what it
    // overwrote, though it is not tracked itself.
    hashname_texture_pack_invalidate(p, x, y, width, height);
    if (!vram || vram_words < kVramWords || width == 0 || height == 0 || x + width > 1024 || y + height > 512) return 0;
    try {
        int32_t rx = int32_t(x), ry = int32_t(y), rw = int32_t(width), rh = int32_t(height);
        bool joined = false;
        if (!p->uploads.empty()) {
            const Upload &last = p->uploads.back();
            // Only the newest upload can grow, and only while it is whole and no draw has sampled
            // it.
            if (last.splits == 0 && !last.source->used) {
                // Joins data sent in strips. With coalesce_height 16, 64 × 16 at (320, 0) followed
                // by 64 × 16 at (320, 16) becomes one 64 × 32 source. The limit applies to the new
                // strip, not the joined size, and the default of 0 turns joining off.
                const bool below = last.x == rx && last.width == rw && ry == last.y + last.height && rh <= p->opt.coalesce_height;
                const bool beside = last.y == ry && last.height == rh && rx == last.x + last.width && rw <= p->opt.coalesce_width;
                if (below || beside) {
                    joined = true;
                    if (last.width > 0 && last.height > 0) {
                        const int32_t x1 = std::max(rx + rw, last.x + last.width), y1 = std::max(ry + rh, last.y + last.height);
                        rx = std::min(rx, last.x), ry = std::min(ry, last.y);
                        rw = x1 - rx, rh = y1 - ry;
                    }
                    // last refers into uploads, so the joined rectangle has to be worked out
                    // before this removal. The old source then has no upload and is retired.
                    p->uploads.pop_back();
                    retire_unused(*p);
                }
            }
        }
        (void)joined;
        std::shared_ptr<Source> s = capture_source(*p, rx, ry, rw, rh, vram, 0);
        // Cached misses may now match the new upload. Cleared before the null test, because
        // capture_source can have dropped sources even when it fails.
        p->match_cache.clear();
        if (!s) return 0;
        p->uploads.push_back(Upload{s, rx, ry, rw, rh, 0});
        return 1;
    } catch (...) {
        p->match_cache.clear();
        return 0;
    }
}

void hashname_texture_pack_reset_tracking(HashnameTexturePack *p)
{
    if (!p) return;
    // Dumps come first, while the sources still exist. If they fail, the FIFO and its counts are
    // kept so a later retire_unused can try again, while uploads and caches are cleared anyway.
    const int flushed = hashname_texture_pack_flush_dumps(p, nullptr, 0);
    p->uploads.clear();
    p->page_sources.clear();
    p->copy_updates.clear();
    p->copy_in_progress = false;
    if (flushed == 1) {
        p->fifo.clear();
        p->held_bytes = 0;
        p->observation_count = 0;
    }
    clear_match_caches(*p);
    ++p->revision;
}

// Call before VRAM is changed, and end_copy after. The source position only decides whether the
// copy is in range; what is captured later lies at the destination.
int hashname_texture_pack_begin_copy(HashnameTexturePack *p, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                     uint32_t dst_y, uint32_t width, uint32_t height, const uint16_t *vram,
                                     uint64_t vram_words)
{
    if (!p || !vram || vram_words < kVramWords) return 0;
    src_x &= 0xFFFF, src_y &= 0xFFFF, dst_x &= 0xFFFF, dst_y &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
    p->copy_updates.clear();
    p->copy_in_progress = false;
    if (width == 0 || height == 0 || src_x + width > 1024 || src_y + height > 512 || dst_x + width > 1024 ||
        dst_y + height > 512) {
        hashname_texture_pack_invalidate(p, dst_x, dst_y, width, height);
        return 0;
    }
    try {
        const int32_t dx = int32_t(dst_x), dy = int32_t(dst_y), w = int32_t(width), h = int32_t(height);
        if (p->opt.copies_to_writes) {
            for (const Upload &u : p->uploads)
                if (intersects(u.x, u.y, u.width, u.height, dx, dy, w, h) && !finalize_source(*p, *u.source, false))
                    return 0;
            for (auto it = p->uploads.begin(); it != p->uploads.end();) {
                // Only an upload containing the whole destination is kept as a refreshed upload: a
                // 16 × 16 copy inside a 64 × 64 upload qualifies, one reaching past its edge is
                // treated as an ordinary write.
                if (it->x <= dx && it->y <= dy && it->x + it->width >= dx + w && it->y + it->height >= dy + h) {
                    const Source &s = *it->source;
                    // Records the source's full rectangle besides the upload's, because key
                    // offsets and the hash belong to the full capture.
                    p->copy_updates.push_back(CopyUpdate{s.x, s.y, s.width, s.height, it->x, it->y, it->width, it->height, it->splits});
                    // Taken out before the invalidation below, which would otherwise cut or drop
                    // it.
                    it = p->uploads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        hashname_texture_pack_invalidate(p, dst_x, dst_y, width, height);
        p->copy_in_progress = true;
        return 1;
    } catch (...) {
        p->copy_updates.clear();
        return 0;
    }
}

int hashname_texture_pack_end_copy(HashnameTexturePack *p, const uint16_t *vram, uint64_t vram_words)
{
    if (!p || !p->copy_in_progress || !vram || vram_words < kVramWords) return 0;
    // Cleared at once, so each successful begin_copy allows a single end_copy, even one that
    // fails.
    p->copy_in_progress = false;
    try {
        std::vector<CopyUpdate> updates;
        updates.swap(p->copy_updates);
        for (const CopyUpdate &c : updates) {
            // Reads the changed words and hashes them anew. Parked pieces that shared a source
            // each get their own from here on.
            std::shared_ptr<Source> s = capture_source(*p, c.sx, c.sy, c.sw, c.sh, vram, 0);
            if (!s) {
                p->copy_updates.clear();
                return 0;
            }
            p->uploads.push_back(Upload{s, c.x, c.y, c.w, c.h, c.splits});
        }
        p->match_cache.clear();
        // begin_copy raised the revision before VRAM changed, so it must rise again for anyone who
        // looked in between.
        ++p->revision;
        return 1;
    } catch (...) {
        p->copy_updates.clear();
        return 0;
    }
}

// Builds the clones aside and assigns them only after the budget check and the flush have passed,
// so a refusal leaves the destination's uploads in place.
int hashname_texture_pack_copy_tracking(HashnameTexturePack *dst, HashnameTexturePack *src)
{
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        // Keyed by the original, so uploads sharing a source in src share one clone in dst.
        std::unordered_map<const Source *, std::shared_ptr<Source>> clones;
        const bool same_root = dst->root == src->root;
        auto clone = [&](const std::shared_ptr<Source> &s) {
            auto &c = clones[s.get()];
            if (!c) {
                c = std::make_shared<Source>(*s);
                c->owner = dst;
                // Another root means another place for dumps, so what src has already dumped is
                // marked as still to do.
                if (!c->observations.empty() && !same_root) c->pending = true;
            }
            return c;
        };
        std::vector<Upload> uploads;
        for (const Upload &u : src->uploads) uploads.push_back(Upload{clone(u.source), u.x, u.y, u.width, u.height, u.splits});
        std::vector<PageSource> pages;
        for (const PageSource &ps : src->page_sources) pages.push_back(PageSource{clone(ps.source), ps.mode, ps.clut_x, ps.clut_y});
        std::deque<std::shared_ptr<Source>> fifo;
        uint64_t bytes = 0, observations = 0;
        for (const auto &s : src->fifo)
            if (auto it = clones.find(s.get()); it != clones.end()) {
                fifo.push_back(it->second);
                bytes += it->second->bytes();
                observations += it->second->observations.size();
            }
        if (bytes > dst->opt.snapshot_budget || hashname_texture_pack_flush_dumps(dst, nullptr, 0) != 1) return 0;
        dst->uploads = std::move(uploads);
        dst->page_sources = std::move(pages);
        dst->fifo = std::move(fifo);
        dst->held_bytes = bytes;
        dst->observation_count = observations;
        // Both packs then share one history object, so names added by one are seen by the other.
        if (same_root) dst->history = src->history;
        dst->copy_updates.clear();
        dst->copy_in_progress = false;
        clear_match_caches(*dst);
        ++dst->revision;
        return 1;
    } catch (...) {
        return 0;
    }
}

// A pack starts at 1, so 0 stands for a null pack.
uint64_t hashname_texture_pack_revision(const HashnameTexturePack *p) { return p ? p->revision : 0; }

} // extern "C"
