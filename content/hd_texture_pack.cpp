// Crcpair-layout pack: opening (the numeric PNGs and Hashes.ini), key lookups, draw matching
// against the upload tracking (hd_pack_tracking.cpp), and the decode cache with its one worker.
//
// The drawing thread never decodes: it requests a key and later acquires the decoded image; the
// worker (below normal priority) reads and decodes PNGs (texture_image: header and budget first)
// outside the cache lock.
// Decoded images are shared between the cache and leases, so a lease stays valid after eviction.

#include "content/hd_pack_internal.h"
#include "content/pack_files.h"

#include "core/digest.h"
#include "core/host_file.h"

#include "content/texture_image.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <new>

namespace fs = std::filesystem;
using namespace hdpack;

namespace {

// Turns a directory of numerically named PNGs into a table keyed by 64 bits, texture CRC in the
// upper half and CLUT CRC in the lower, and answers draws from it. Opening fills the table, and
// the functions here then read it without a lock. A match goes from sampled texels to VRAM
// rectangles, to tracked uploads, to an entry, whose two CRCs the caller passes on to request and
// later acquire the image. Those two calls and the worker share the cache items under the cache
// lock.
bool hex_field(const std::string &s, uint32_t &out)
{
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 1 << 4 | 15 = 31.
        // Eight digits fill the 32 bits exactly, hence the length limit above.
        v = v << 4 | uint32_t(d);
    }
    out = v;
    return true;
}

// TEXTURE-CLUT: one dash, one to eight hexadecimal digits on each side.
bool parse_key_text(const std::string &s, uint32_t &texture, uint32_t &clut)
{
    const size_t dash = s.find('-');
    if (dash == std::string::npos || s.find('-', dash + 1) != std::string::npos) return false;
    // Digit case and leading zeros do not matter, so "1A-0" and "0000001a-00000000" are the same
    // key. That is how two files in one directory can collide.
    return hex_field(s.substr(0, dash), texture) && hex_field(s.substr(dash + 1), clut);
}

bool parse_png_filename(const fs::path &p, uint32_t &texture, uint32_t &clut)
{
    std::string ext = p.extension().string();
    // tolower is undefined for negative values, so the character goes through unsigned char first.
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" && parse_key_text(p.stem().string(), texture, clut);
}

bool regular_file(const fs::path &p)
{
    // The error_code overload does not throw; a path that cannot be examined counts as no regular
    // file.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Numeric PNGs directly in `dir` that stay inside `root`; false on an iteration error.
bool scan_pngs(const fs::path &dir, const fs::path &root, std::vector<fs::path> &out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        uint32_t t, c;
        // A separate error code for each entry: a file that cannot be examined is skipped and does
        // not end the scan.
        std::error_code fe;
        if (!it->is_regular_file(fe) || !parse_png_filename(it->path().filename(), t, c)) continue;
        if (!stays_inside(root, it->path())) continue;
        out.push_back(it->path());
    }
    // A directory iterator that reports an error becomes the end iterator, so a failed increment
    // leaves the loop through its condition and is told from a normal end only here.
    return !ec;
}

// FNV-1a over the sorted keys. Sorting makes the result independent of the table's iteration
// order. Paths, aliases and image contents do not enter it, so two packs with the same set of keys
// have the same identity.
uint32_t identity_of(const HdTexturePack &p)
{
    std::vector<uint64_t> keys;
    keys.reserve(p.entries.size());
    for (const auto &e : p.entries) keys.push_back(e.first);
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            h ^= uint8_t(k >> (8 * i));
            h *= 0x01000193u;
        }
    // Zero is kept for a null pack, which is what hd_texture_pack_identity answers for one.
    return h ? h : 1;
}

// Tries PNGs directly in the root first, then a Hashes.ini beside a single replacement directory.
// The unique_ptr owns the pack until the last step, so an early return or an exception frees it
// and leaves the output pointer alone.
int create(const char *root_text, HdTexturePack **out, char *err, size_t err_size)
{
    std::string root_s = root_text ? root_text : "";
    if (root_s.empty()) {
        const char *env = std::getenv("VANDORIEL_HD_TEXTURE_ROOT");
        root_s = env ? env : "";
    }
    if (root_s.empty()) {
        error_text(err, err_size, "HD asset root is unset (VANDORIEL_HD_TEXTURE_ROOT)");
        return 0;
    }
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_s), ec).lexically_normal();
    if (ec || !fs::is_directory(root, ec)) {
        error_text(err, err_size, "HD asset root is not a directory");
        return 0;
    }
    // "/packs/a/" has an empty file name and becomes "/packs/a". Without this, root.parent_path()
    // below would give the pack directory itself and not the one above it.
    if (root.has_filename() == false && root.has_parent_path()) root = root.parent_path();
    auto pack = std::make_unique<HdTexturePack>();
    fs::path replacement_dir, alias_file;
    std::vector<fs::path> pngs;
    if (scan_pngs(root, root, pngs) && !pngs.empty()) {
        replacement_dir = root;
        // When the root is itself the directory of PNGs, the alias file may lie beside them or one
        // level up.
        alias_file = regular_file(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
    } else {
        // A scan that failed part way may already have stored paths, and the second scan appends
        // to the same vector.
        pngs.clear();
        if (!regular_file(root / "Hashes.ini")) {
            error_text(err, err_size, "no numeric PNGs or Hashes.ini + replacement directory found");
            return 0;
        }
        int found = 0;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code de;
            if (!it->is_directory(de)) continue;
            std::string name = it->path().filename().string();
            for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            const std::string suffix = "-texture-replacements";
            // The length test comes first because the unsigned subtraction would wrap for a name
            // shorter than the suffix.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                ++found;
                replacement_dir = it->path();
            }
        }
        // The loop counts every candidate and does not stop at the first, since two directories
        // are refused just like none.
        if (found != 1) {
            error_text(err, err_size, "pack root must contain exactly one *-texture-replacements directory");
            return 0;
        }
        alias_file = root / "Hashes.ini";
        if (!scan_pngs(replacement_dir, root, pngs)) {
            error_text(err, err_size, "failed to scan replacement directory");
            return 0;
        }
        if (pngs.empty()) {
            error_text(err, err_size, "replacement directory has no numeric PNGs");
            return 0;
        }
    }
    pack->root = root.string();
    pack->replacement_dir = replacement_dir.lexically_normal().string();

    // Aliases: KEY = text, one a line; '#' and '[' lines are comments and sections.
    std::unordered_map<uint64_t, std::string> aliases;
    const bool alias_outside = alias_file.parent_path() == root && !stays_inside(root, alias_file);
    if (alias_outside) pack->messages += alias_file.string() + ": link leaves the pack root; not read\n";
    // Aliases are optional: a missing file adds no message, an unreadable one adds a message, and
    // neither stops the opening.
    std::string alias_text, alias_why;
    if (!alias_outside && fs::exists(alias_file) &&
        !VandorielV4::host_read_file_inside(root, alias_file, 1u << 20, alias_text, &alias_why))
        pack->messages += alias_file.string() + ": " + alias_why + "; not read\n";
    if (!alias_text.empty()) {
        std::istringstream in(alias_text);
        std::string line;
        // The number rises for blank and comment lines too, so a message names the line as an
        // editor shows it.
        for (unsigned number = 1; std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            line = trim(line);
            if (line.empty() || line[0] == '#' || line[0] == '[') continue;
            const size_t eq = line.find('=');
            uint32_t t = 0, c = 0;
            if (eq == std::string::npos || !parse_key_text(trim(line.substr(0, eq)), t, c)) {
                // The limit is tested before appending, so the text can end somewhat above 4096
                // bytes but does not grow with each further bad line.
                if (pack->messages.size() < 4096)
                    pack->messages += alias_file.string() + ":" + std::to_string(number) +
                                      ": not a TEXTURE-CLUT = alias line; skipped\n";
                continue;
            }
            // Only the first '=' separates, so "1A-2B = a=b" gives the alias "a=b".
            const std::string alias = trim(line.substr(eq + 1));
            if (alias.empty()) continue;
            // A later line for the same key replaces the earlier alias.
            aliases[uint64_t(t) << 32 | c] = alias;
        }
    }

    // Directory order is unspecified. Sorting by name fixes which of several files with one key is
    // stored and which only mark it ambiguous.
    std::sort(pngs.begin(), pngs.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path &p : pngs) {
        uint32_t t = 0, c = 0;
        // The result can be ignored: scan_pngs kept only names that parse.
        parse_png_filename(p.filename(), t, c);
        ++pack->png_files;
        const uint64_t key = uint64_t(t) << 32 | c;
        auto it = pack->entries.find(key);
        if (it != pack->entries.end()) {
            // Counts keys, not files: three files with one key add 3 to png_files but only 1 here,
            // because the third finds the flag already set.
            if (!it->second.ambiguous) ++pack->ambiguous;
            it->second.ambiguous = true;
            continue;
        }
        EntryRecord e;
        e.texture_crc = t, e.clut_crc = c;
        e.path = p.lexically_normal().string();
        if (auto a = aliases.find(key); a != aliases.end()) e.alias = a->second;
        pack->entries.emplace(key, std::move(e));
        // The texture half is also kept alone, so an upload can be tested before the CLUT of a
        // later draw is known.
        pack->texture_crcs.insert(t);
    }
    // Only aliases whose key has a PNG are counted; the others are dropped with the local map.
    for (const auto &a : aliases)
        if (pack->entries.count(a.first)) ++pack->aliases;
    pack->identity = identity_of(*pack);
    pack->next_upload_id = 1;
    *out = pack.release();
    return 1;
}

// --- Decode cache ---

void evict(DecodeCache &c, uint64_t incoming)
{
    // Removes ready images, least recently used first, until the incoming bytes fit; the caller
    // holds the cache lock. With a budget of 100, 90 used and 30 incoming, dropping a 40-byte
    // image leaves 50 + 30 = 80 and the loop ends. Items in other states stay, so it can return
    // without having made room when no ready image is left.
    while (c.budget < c.used + incoming) {
        auto victim = c.items.end();
        for (auto it = c.items.begin(); it != c.items.end(); ++it)
            if (it->second.state == 2 && (victim == c.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == c.items.end()) return;
        c.used -= victim->second.bytes;
        c.items.erase(victim);
    }
}

// Holds the lock except while reading and decoding. State 1 marks an item being decoded, 2 a ready
// image and 3 a failure.
void decode_worker(DecodeCache *c)
{
    lower_thread_priority();
    std::unique_lock<std::mutex> lock(c->lock);
    for (;;) {
        // The predicate is tested before waiting as well, so a key queued before the worker got
        // here is not missed.
        c->wake.wait(lock, [&] { return c->stop || !c->queue.empty(); });
        // Stop is looked at before the queue, so requests still waiting at shutdown are dropped.
        if (c->stop) return;
        const uint64_t key = c->queue.front();
        c->queue.pop_front();
        auto it = c->items.find(key);
        if (it == c->items.end()) continue;
        it->second.state = 1;
        // Copied because the item may be read only under the lock, which is released for the file
        // access.
        const std::string path = it->second.path;
        lock.unlock();
        std::shared_ptr<DecodedImage> image;
        std::vector<uint8_t> data;
        std::string why = "cannot be read (missing, empty or larger than 64 MiB)";
        if (read_file(path, 64ull << 20, data)) {
            // The header is probed against the budget (and a PNG's data against its size) before
            // anything is decoded; this layout holds PNG images only, whatever a file's name says.
            DecodedTextureImage decoded;
            std::string error;
            if (texture_image_decode(data.data(), data.size(), c->budget, &decoded, &error, kTextureImagePng)) {
                // An exception leaving a thread function ends the process, so a failed allocation
                // becomes an empty image and is recorded as a failure below.
                try {
                    image = std::make_shared<DecodedImage>();
                    image->pixels = std::move(decoded.pixels);
                    image->width = decoded.width, image->height = decoded.height;
                } catch (...) {
                    image.reset();
                }
            } else {
                // The reason is picked by words in the decoder's message. Rewording those messages
                // changes what is reported, not how the item is treated.
                const bool too_big = error.find("budget") != std::string::npos || error.find("dimensions") != std::string::npos;
                why = too_big ? "does not fit the decoded-image budget" : "does not decode as a PNG image";
            }
        }
        lock.lock();
        // The table may have changed while the lock was free, so the old iterator is not reused.
        it = c->items.find(key);
        if (it == c->items.end()) continue;
        const uint64_t bytes = image ? uint64_t(image->width) * uint64_t(image->height) * 4 : 0;
        // An image larger than the whole budget skips eviction, which would otherwise empty the
        // cache for nothing. The budget is read again here because it can be lowered during a
        // decode.
        if (image && bytes <= c->budget) evict(*c, bytes);
        if (image && c->budget >= c->used + bytes) {
            it->second.image = std::move(image);
            it->second.bytes = bytes;
            it->second.last_use = ++c->clock;
            it->second.state = 2;
            c->used += bytes;
        } else {
            // Failure is remembered: later requests for this key answer -1 without reading the
            // file again.
            it->second.state = 3;
            report_image(path, image ? "does not fit the decoded-image budget" : why.c_str());
        }
    }
}

const EntryRecord *entry_of(const HdTexturePack *p, uint64_t key)
{
    auto it = p->entries.find(key);
    return it == p->entries.end() ? nullptr : &it->second;
}

} // namespace

extern "C" {

int hd_texture_pack_create(const char *root, HdTexturePack **out, char *err, size_t err_size)
{
    error_clear(err, err_size);
    if (!out) {
        error_text(err, err_size, "out_pack is null");
        return 0;
    }
    *out = nullptr;
    try {
        return create(root, out, err, err_size);
    } catch (const std::exception &e) {
        error_text(err, err_size, e.what());
        return 0;
    }
}

// The flag is set under the lock so the worker cannot miss it between testing its condition and
// going to sleep. The join must come before the delete, because the worker uses the cache inside
// the pack; a decode under way is finished first. Leases already handed out stay usable.
void hd_texture_pack_destroy(HdTexturePack *p)
{
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(p->cache.lock);
        p->cache.stop = true;
    }
    p->cache.wake.notify_all();
    if (p->cache.started && p->cache.worker.joinable()) p->cache.worker.join();
    delete p;
}

// The two paths point into the pack's own strings and are valid only while it lives. Ambiguous
// keys are left out of the replacement count.
void hd_texture_pack_get_info(const HdTexturePack *p, HdTexturePackInfo *info)
{
    if (!info) return;
    *info = HdTexturePackInfo{};
    if (!p) return;
    info->root = p->root.c_str();
    info->replacement_dir = p->replacement_dir.c_str();
    info->png_files = p->png_files;
    info->ambiguous = p->ambiguous;
    info->aliases = p->aliases;
    for (const auto &e : p->entries)
        if (!e.second.ambiguous) ++info->replacements;
}

uint32_t hd_texture_pack_identity(const HdTexturePack *p) { return p ? p->identity : 0; }

const char *hd_texture_pack_messages(const HdTexturePack *p) { return p ? p->messages.c_str() : ""; }

// The result is cleared first, so it holds an entry only when the answer is 1; its strings belong
// to the pack.
int hd_texture_pack_lookup(const HdTexturePack *p, uint32_t texture_crc, uint32_t clut_crc, HdTextureLookup *out)
{
    if (out) *out = HdTextureLookup{};
    if (!p) return -1;
    const EntryRecord *e = entry_of(p, uint64_t(texture_crc) << 32 | clut_crc);
    if (!e) return 0;
    if (e->ambiguous) return 2;
    if (out) *out = HdTextureLookup{e->texture_crc, e->clut_crc, e->path.c_str(), e->alias.c_str()};
    return 1;
}

int hd_texture_pack_has_texture(const HdTexturePack *p, uint32_t texture_crc)
{
    return p && p->texture_crcs.count(texture_crc) ? 1 : 0;
}

uint32_t hd_texture_crc32_words_le(const uint16_t *words, size_t count)
{
    if (!words || count == 0) return 0;
    // Words are little-endian in memory on this host, so their bytes are the CRC's input as is.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VRAM words are hashed low byte first");
    return crc32_compute(words, uint64_t(count) * 2);
}

uint32_t hd_texture_hash_clut(const uint16_t *vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y, int depth)
{
    if (!vram || vram_words < 524288 || depth < 0 || depth > 1) return 0;
    const int n = depth == 0 ? 16 : 256;
    uint16_t words[256];
    const uint16_t *row = vram + size_t(clut_y & 0x1FF) * 1024;
    // Columns wrap at the right edge of VRAM: a 16-entry CLUT at x = 1020 reads columns 1020 to
    // 1023 and then 0 to 11 of the same row.
    for (int i = 0; i < n; ++i) words[i] = row[(clut_x + uint32_t(i)) & 0x3FF];
    return hd_texture_crc32_words_le(words, size_t(n));
}

int hd_texture_pack_match(HdTexturePack *p, const HdTextureDrawQuery *q, HdTextureMatch *out)
{
    if (out) *out = HdTextureMatch{};
    if (!p || !q || q->depth > 2 || !q->vram || q->vram_words < 524288) return -1;
    // Texels per VRAM word as a shift: 2 for four 4-bit texels, 1 for two 8-bit texels, 0 for
    // 15-bit.
    const int shift = 2 - q->depth;
    std::vector<std::pair<int, int>> us, vs;
    // A maximum below the minimum is a range that runs past 255: 250 to 5 becomes 250 to 255 and 0
    // to 5. With both axes split there are four rectangles.
    if (q->u_max < q->u_min) us = {{q->u_min, 255}, {0, q->u_max}};
    else us = {{q->u_min, q->u_max}};
    if (q->v_max < q->v_min) vs = {{q->v_min, 255}, {0, q->v_max}};
    else vs = {{q->v_min, q->v_max}};
    std::vector<Rect> rects;
    for (const auto &v : vs)
        for (const auto &u : us) {
            const uint32_t x = q->page_x + uint32_t(u.first >> shift), y = q->page_y + uint32_t(v.first);
            // Both ends are shifted before subtracting so that partly used words count. For 4-bit
            // texels 10 to 21, words 2 to 5 give a width of 4, while (21 - 10) >> 2 plus 1 would
            // give 3.
            const uint32_t w = uint32_t((u.second >> shift) - (u.first >> shift) + 1), h = uint32_t(v.second - v.first + 1);
            for (const Rect &r : physical_rects(x, y, w, h)) rects.push_back(r);
        }
    // A 15-bit draw has no CLUT, so it can only match a file whose CLUT half is zero.
    const uint32_t clut = q->depth == 2 ? 0 : hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->depth);
    const Upload *found = nullptr;
    const EntryRecord *entry = nullptr;
    for (uint64_t id : upload_index_collect(*p, rects)) {
        auto it = p->upload_by_id.find(id);
        if (it == p->upload_by_id.end()) continue;
        const Upload &u = *it->second;
        const EntryRecord *e = entry_of(p, uint64_t(u.crc) << 32 | clut);
        if (!e) continue;
        bool covered = true;
        for (const Rect &r : rects)
            if (!rect_covered(u, r)) {
                covered = false;
                break;
            }
        if (!covered) continue;
        // An ambiguous key matters only once its upload covers the draw. A second covering upload
        // with an entry is ambiguous too, as nothing here ranks one above the other.
        if (e->ambiguous || found) return 2;
        found = &u;
        entry = e;
    }
    if (!found) return 0;
    const uint32_t x = ((uint32_t(q->u_min) >> shift) + q->page_x) & 0x3FF, y = (uint32_t(q->v_min) + q->page_y) & 0x1FF;
    HdTextureMatch m{};
    m.texture_crc = entry->texture_crc, m.clut_crc = entry->clut_crc;
    m.path = entry->path.c_str(), m.alias = entry->alias.c_str();
    m.upload_id = found->id;
    m.upload_width = found->width, m.upload_height = found->height;
    // A fragment maps a piece of VRAM back to its place in the upload. With f.x = 320 and src_x =
    // 8, a first texel in word 330 lies 330 + 8 - 320 = 18 words into it.
    for (const Fragment &f : found->fragments)
        if (x >= f.x && x < f.x + f.w && y >= f.y && y < f.y + f.h) {
            m.offset_x = uint16_t(x + f.src_x - f.x);
            m.offset_y = uint16_t(y + f.src_y - f.y);
            break;
        }
    if (out) *out = m;
    return 1;
}

int hd_texture_pack_match_draw(HdTexturePack *p, uint16_t tpage, uint16_t clut_x, uint16_t clut_y, uint8_t u_min,
                               uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t *vram, uint64_t vram_words,
                               HdTextureMatch *out)
{
    const int depth = (tpage >> 7) & 3;
    if (depth == 3) {
        if (out) *out = HdTextureMatch{};
        return -1;
    }
    // A tpage of 0x95 gives page_x 5 * 64 = 320, page_y 256 from bit 4, and depth 1 from bits 7
    // and 8.
    const HdTextureDrawQuery q{uint16_t((tpage & 0xF) * 64), uint16_t(tpage & 0x10 ? 256 : 0), uint8_t(depth), u_min, u_max,
                               v_min, v_max, clut_x, clut_y, vram, vram_words};
    return hd_texture_pack_match(p, &q, out);
}

int hd_texture_pack_request_decode(HdTexturePack *p, uint32_t texture_crc, uint32_t clut_crc)
{
    if (!p) return -1;
    const uint64_t key = uint64_t(texture_crc) << 32 | clut_crc;
    const EntryRecord *e = entry_of(p, key);
    if (!e || e->ambiguous) return -1;
    DecodeCache &c = p->cache;
    try {
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.items.find(key);
        if (it != c.items.end()) {
            if (it->second.state == 3) return -1;
            if (it->second.state == 2) {
                // Asking for a ready image also makes it the most recently used, so it is not the
                // next one evicted.
                it->second.last_use = ++c.clock;
                return 1;
            }
            return 0;
        }
        if (c.budget == 0) return -1;
        // With 32 keys waiting nothing is queued, yet the answer is still 0, so the caller has to
        // ask again on a later draw.
        if (c.queue.size() >= 32) return 0;
        DecodeItem item;
        item.path = e->path;
        c.items.emplace(key, std::move(item));
        c.queue.push_back(key);
        // The thread starts with the first queued request and blocks on the lock held here until
        // the item and key are both in place. The flag follows the construction, so destroy joins
        // only a thread that exists.
        if (!c.started) {
            c.worker = std::thread(decode_worker, &c);
            c.started = true;
        }
    } catch (...) {
        return -1;
    }
    c.wake.notify_one();
    return 0;
}

int hd_texture_pack_acquire_decoded(HdTexturePack *p, uint32_t texture_crc, uint32_t clut_crc, HdTexturePixels *lease)
{
    if (!lease) return -1;
    *lease = HdTexturePixels{};
    if (!p) return -1;
    DecodeCache &c = p->cache;
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.items.find(uint64_t(texture_crc) << 32 | clut_crc);
    if (it == c.items.end()) return 0;
    if (it->second.state == 3) return -1;
    if (it->second.state != 2 || !it->second.image) return 0;
    // The lease carries a heap-allocated shared_ptr behind a void pointer, because C callers
    // cannot hold one. It must go back through hd_texture_pixels_release.
    auto *holder = new (std::nothrow) std::shared_ptr<DecodedImage>(it->second.image);
    if (!holder) return -1;
    it->second.last_use = ++c.clock;
    const DecodedImage &img = **holder;
    *lease = HdTexturePixels{img.pixels.data(), img.width, img.height, img.width * 4, holder};
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels *lease)
{
    if (!lease) return;
    // Deleting a null holder does nothing, and the lease is cleared afterwards, so releasing an
    // empty or already released lease has no effect.
    delete static_cast<std::shared_ptr<DecodedImage> *>(lease->holder);
    *lease = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack *p, uint64_t budget)
{
    if (!p) return;
    std::lock_guard<std::mutex> g(p->cache.lock);
    p->cache.budget = budget;
    // A lower budget takes effect at once. Images still on lease keep their memory until released,
    // although the cache no longer counts them.
    evict(p->cache, 0);
}

} // extern "C"
