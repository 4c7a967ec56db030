// The Hashname-layout pack's object, shared by its catalog (hashname_pack.cpp), matching and
// tracking (hashname_match.cpp), and dumps (hashname_dump.cpp). Private to content/.
#pragma once

#include "content/hashname_pack.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hashname {

// Decode records and queued dumps hold images through shared_ptr, so the pixels live until the
// last holder lets go.
struct Image {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
};

// The position in the pack's entries plus one is a match's id, and a match carries path.c_str().
// Moving, erasing or renaming entries breaks ids and pointers that are cached or already handed
// out.
struct Entry {
    HashnameTextureKey key;
    std::string path;
    // One such entry among the kept candidates makes the whole draw answer 2, even when other
    // parts are clear.
    bool ambiguous = false;
};

// Entries naming the same rectangle share a group, so matching hashes the rectangle once and looks
// the result up in by_hash, whose values are positions in entries.
struct PageGroup {
    int32_t x, y, width, height; // page texels
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;
};

// Covers the bounding box of the draws seen with one mode and palette. palette_words falls below
// 256 for 4-bit modes and at VRAM's right edge: an 8-bit palette at clut_x 1008 has 16. The rest
// of the array stays zero, because whole arrays are compared.
struct Observation {
    int32_t x, y, width, height; // relative to the source, halfwords
    uint16_t palette[256];
    uint64_t palette_hash;
    uint16_t palette_words;
    uint16_t clut_x, clut_y;
    uint8_t mode, semi;
};

// The rectangle and snapshot stay as captured when uploads are split, since key offsets are
// measured from this origin.
struct Source {
    int32_t x, y, width, height;
    uint64_t hash = 0;
    std::vector<uint16_t> snapshot;
    std::vector<Observation> observations;
    // A plain pointer that owns nothing; a clone made for another pack must have it set to that
    // pack.
    HashnameTexturePack *owner = nullptr;
    uint8_t kind = 0; // 0 upload source, 1 texture-page source
    // A used source is no longer merged with the next upload. pending marks observations that
    // changed or still have to be dumped.
    bool used = false, pending = false;
    uint64_t bytes() const { return uint64_t(snapshot.size()) * 2; }
};

// After a split several uploads share one source, each naming a part of VRAM where the data still
// stands.
struct Upload {
    std::shared_ptr<Source> source;
    int32_t x, y, width, height;
    int32_t splits = 0;
};

struct PageSource {
    std::shared_ptr<Source> source;
    uint8_t mode;
    uint16_t clut_x, clut_y;
};

// Parked between begin_copy and end_copy, because the new words can be read only once the copy has
// happened.
struct CopyUpdate {
    int32_t sx, sy, sw, sh; // the source's rectangle to capture again
    int32_t x, y, w, h;     // the upload's rectangle
    int32_t splits;
};

// parts is filled only when result is 1; results -1, 0 and 2 are cached with an empty list.
struct MatchCacheRecord {
    HdTextureDrawQuery query;
    int semi, result;
    std::vector<HashnameTextureMatch> parts;
};

struct RectHash {
    int32_t x, y, width, height;
    uint64_t hash;
    const uint16_t *vram;
};

struct Decode {
    int state = 0; // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<Image> image;
    uint64_t stamp = 0;
};

struct Dump {
    std::filesystem::path path;
    std::shared_ptr<Image> image;
};

struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct Options {
    uint16_t max_splits = 0, coalesce_width = 0, coalesce_height = 0, dump_width = 16, dump_height = 16,
             vram_write_width = 128, vram_write_height = 128;
    bool dump_pages = false, dump_full_pages = false, force_alpha = false, vram_write_force_alpha = true,
         dump_c16 = false, reduce_palette = true, copies_to_writes = false, linear = false;
    uint32_t hash_cache_entries = 256;
    uint64_t snapshot_budget = 64ull << 20, decode_budget = 64ull << 20;
};

// 1024 words per row times 512 rows.
constexpr size_t kVramWords = 524288;

// Texels per halfword and page width in halfwords of a mode.
inline int tpw(int mode) { return mode == 0 ? 4 : mode == 1 ? 2 : 1; }
// The width is 256 texels in each mode: 64 × 4, 128 × 2 and 256 × 1.
inline int page_halfwords(int mode) { return mode == 0 ? 64 : mode == 1 ? 128 : 256; }

bool valid_key(const HashnameTextureKey &k);
std::string stem(const HashnameTextureKey &k);
bool image_extension(const std::string &name);
uint64_t hash_words(const uint16_t *words, size_t count);

} // namespace hashname

struct HashnameTexturePack {
    std::string root; // the base directory, UTF-8
    std::filesystem::path replacements_dir, dumps_dir;
    std::string notes;
    uint64_t note_count = 0;
    std::string messages; // notes with the place they were met
    std::string info_notes; // what get_info last handed out
    hashname::Options opt;

    std::vector<hashname::Entry> entries;
    std::unordered_map<std::string, uint32_t> by_name;
    // Indexed by mode, then by texture hash; the values are positions in entries.
    std::unordered_map<uint64_t, std::vector<uint32_t>> upload_index[3];
    // An ordered map, so groups are visited in the same order each time and a budget runs out at
    // the same place.
    std::map<uint64_t, hashname::PageGroup> page_index[3];
    uint64_t ambiguous_count = 0;

    // Matching caches.
    std::deque<hashname::MatchCacheRecord> match_cache;
    std::deque<hashname::RectHash> hash_cache;
    bool overflow_noted = false;

    // Upload and copy tracking.
    std::vector<hashname::Upload> uploads;
    std::vector<hashname::PageSource> page_sources;
    // Oldest first. It holds sources besides the uploads that refer to them, so a source can
    // outlive its last upload until it is finalized.
    std::deque<std::shared_ptr<hashname::Source>> fifo;
    uint64_t held_bytes = 0, observation_count = 0;
    std::vector<hashname::CopyUpdate> copy_updates;
    bool copy_in_progress = false;
    uint64_t revision = 1;

    // Worker, decode table and dump queue (under lock).
    std::mutex lock;
    std::condition_variable cv;
    std::thread worker;
    bool worker_started = false, stop = false, busy = false;
    std::unordered_map<uint64_t, hashname::Decode> decodes;
    std::deque<uint64_t> decode_queue;
    std::deque<hashname::Dump> dump_queue;
    uint64_t dump_queue_bytes = 0;
    uint64_t decode_held = 0, use_counter = 0, decodes_completed = 0, decode_evictions = 0;
    std::string worker_error;

    // Dumping (session thread).
    std::shared_ptr<hashname::DumpHistory> history = std::make_shared<hashname::DumpHistory>();
    std::string dump_error;
    uint64_t dumps_queued = 0, draw_counter = 0;
    std::chrono::steady_clock::time_point checkpoint_deadline;
};

namespace hashname {

void note(HashnameTexturePack &p, const std::string &text, const std::string &where = std::string());
void start_worker_locked(HashnameTexturePack &p);
void clear_match_caches(HashnameTexturePack &p);

// Tracking helpers shared with dumping.
std::shared_ptr<Source> capture_source(HashnameTexturePack &p, int32_t x, int32_t y, int32_t w, int32_t h,
                                       const uint16_t *vram, uint8_t kind);
int record_usage(HashnameTexturePack &p, Source &s, int32_t x, int32_t y, int32_t w, int32_t h,
                 const HdTextureDrawQuery &q, int semi);
bool query_rect(const HdTextureDrawQuery &q, int32_t &x, int32_t &y, int32_t &w, int32_t &h);

// Dumping, used by tracking.
bool finalize_source(HashnameTexturePack &p, Source &s, bool keep);
void write_dump(HashnameTexturePack &p, const Dump &d);

} // namespace hashname
