// The Crcpair-layout pack's object, shared by its catalog and decode cache (hd_texture_pack.cpp)
// and its upload tracking (hd_pack_tracking.cpp). Private to content/.
#pragma once

#include "content/hd_texture_pack.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hdpack {

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct Fragment {
    uint32_t x, y, w, h, src_x, src_y;
};

struct Upload {
    uint64_t id = 0;
    uint32_t crc = 0;
    uint16_t width = 0, height = 0;
    int32_t bx = 0, by = 0, bw = 0, bh = 0; // bounds: the union of the fragments
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

struct EntryRecord {
    uint32_t texture_crc = 0, clut_crc = 0;
    std::string path, alias;
    bool ambiguous = false;
};

struct DecodedImage {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
};

struct DecodeItem {
    int state = 0; // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0, last_use = 0;
};

struct DecodeCache {
    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t budget = 64ull << 20, used = 0, clock = 0;
    bool started = false, stop = false;
};

// Physical pieces of a rectangle that may wrap past VRAM's right or bottom edge.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<Fragment> subtract_fragment(const Fragment &f, const Rect &r);

} // namespace hdpack

struct HdTexturePack {
    std::string root, replacement_dir;
    std::unordered_map<uint64_t, hdpack::EntryRecord> entries;
    std::unordered_set<uint32_t> texture_crcs;
    uint32_t identity = 0;
    uint64_t png_files = 0, ambiguous = 0, aliases = 0;
    std::string messages;

    // Upload tracking.
    uint64_t next_upload_id = 1;
    std::vector<std::unique_ptr<hdpack::Upload>> uploads; // oldest first
    std::vector<uint64_t> cells[512];
    std::unordered_map<uint64_t, hdpack::Upload *> upload_by_id;
    hdpack::Rect tracked_bounds;

    hdpack::DecodeCache cache;
};

namespace hdpack {
// The ids of the uploads indexed in the cells the rectangles touch, ascending, each once.
std::vector<uint64_t> upload_index_collect(const HdTexturePack &pack, const std::vector<Rect> &rects);
bool rect_covered(const Upload &u, const Rect &r);
} // namespace hdpack
