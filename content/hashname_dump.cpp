// Hashname-layout texture dumps: the guest textures that draws use, written as RGBA PNGs into the
// pack's dumps directory under the name (key) that would replace them, so an artist can edit a
// dump and drop it into replacements/ unchanged.
//
// Draws record observations (which part of a tracked source was used, with which palette) on the
// session's thread; finalizing a source turns its observations into images and queues them for the
// pack's worker (at most 8 images and 32 MiB waiting), which writes each to a temporary file
// created exclusively and links it into place without replacing: an existing file is never
// overwritten, and names already dumped are remembered (8,192 at most) so a texture is written
// once. Dump names are formatted from keys (letters, digits, '-' and 'x'), so they cannot leave
// the dumps directory.

#include "content/hashname_internal.h"
#include "content/pack_files.h"

#include "debug/png_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace hashname {

namespace {

// Suffix for temporary file names. It is atomic and shared by the whole process, so two dumps
// never get the same number even when they come from different packs.
std::atomic<uint64_t> dump_sequence{0};
std::mutex png_writer_mutex;

constexpr uint64_t kQueueBytes = 33554432;

bool set_error(char *err, size_t size, const std::string &text)
{
    hdpack::error_text(err, size, text);
    return false;
}

// Finalizes every source marked pending but keeps its observations (keep = true). The shared
// pointers are copied first, so the walk does not depend on p.fifo and no source goes away midway.
// Returns 1 even when nothing was pending, and -1 at the first source that fails.
int checkpoint(HashnameTexturePack &p, char *err, size_t size)
{
    try {
        std::vector<std::shared_ptr<Source>> pending;
        for (const auto &s : p.fifo)
            if (s->pending) pending.push_back(s);
        for (const auto &s : pending)
            if (!finalize_source(p, *s, true)) {
                set_error(err, size, p.dump_error);
                return -1;
            }
        return 1;
    } catch (...) {
        set_error(err, size, "texture dump checkpoint allocation failed");
        return -1;
    }
}

} // namespace

// Builds a key, a name and an image for each observation, then queues the image under p.lock. May
// block while the queue is full, so the caller must not hold p.lock. On false the source stays
// pending with its observations intact, so a later call can try again.
bool finalize_source(HashnameTexturePack &p, Source &s, bool keep)
{
    const Options &o = p.opt;
    bool ok = true;
    for (const Observation &obs : s.observations) {
        int32_t rx = obs.x, ry = obs.y, rw = obs.width, rh = obs.height;
        // Kind 1 is a captured page. Widening to the whole source makes draws from different parts
        // of it with the same palette yield the same key, and the history check below drops the
        // repeats.
        if (o.dump_full_pages && s.kind == 1) rx = 0, ry = 0, rw = s.width, rh = s.height;
        if (obs.mode == 2 && !o.dump_c16) continue;
        // Rectangles are measured in 16-bit words, key and image widths in texels. Mode 0 packs
        // four 4-bit indices into a word, so a 64-word rectangle is 256 texels wide.
        const int t = tpw(obs.mode);
        if (rw <= 0 || rh <= 0 || rw * t < o.dump_width || rh < o.dump_height) continue;
        HashnameTextureKey k{};
        k.kind = s.kind;
        k.mode = obs.mode;
        // With forced alpha every pixel is written opaque, so semitransparent and opaque draws
        // need not get separate keys.
        k.semitransparent = o.force_alpha ? 0 : obs.semi;
        k.source_width = uint16_t(s.width), k.source_height = uint16_t(s.height);
        k.offset_x = uint16_t(rx * t), k.offset_y = uint16_t(ry);
        k.width = uint16_t(rw * t), k.height = uint16_t(rh);
        auto texel_word = [&](int32_t col, int32_t row) { return s.snapshot[size_t(ry + row) * size_t(s.width) + size_t(rx + col)]; };
        // Kind 0 takes the hash of the whole source, whatever part was drawn. Other kinds hash
        // only the words of the rectangle, copied out row by row because they are not contiguous
        // in the snapshot.
        if (s.kind == 0) {
            k.texture_hash = s.hash;
        } else {
            std::vector<uint16_t> rows;
            rows.reserve(size_t(rw) * size_t(rh));
            for (int32_t r = 0; r < rh; ++r)
                for (int32_t c = 0; c < rw; ++c) rows.push_back(texel_word(c, r));
            k.texture_hash = hash_words(rows.data(), rows.size());
        }
        // Mode 2 words are colours themselves, so the palette fields of the key stay zero.
        if (obs.mode < 2) {
            const int full = obs.mode == 0 ? 15 : 255;
            if (!o.reduce_palette) {
                k.palette_min = 0, k.palette_max = uint8_t(full);
                k.palette_hash = obs.palette_hash;
            } else {
                // Finds the lowest and highest index the rectangle uses. A mode 0 word 0x3215
                // holds 5, 1, 2 and 3, lowest bits first, giving lo = 1 and hi = 5. The size check
                // above ensures that at least one word is scanned, so both start values get
                // replaced.
                int lo = 255, hi = 0;
                for (int32_t r = 0; r < rh; ++r)
                    for (int32_t c = 0; c < rw; ++c) {
                        const uint16_t w = texel_word(c, r);
                        for (int i = 0; i < t; ++i) {
                            const int idx = obs.mode == 0 ? (w >> (4 * i)) & 0xF : (w >> (8 * i)) & 0xFF;
                            lo = std::min(lo, idx), hi = std::max(hi, idx);
                        }
                    }
                // Keeps the range within the palette words that were recorded: with 16 words the
                // limit is 15.
                const int limit = obs.palette_words - 1;
                lo = std::min(lo, limit), hi = std::min(hi, limit);
                k.palette_min = uint8_t(lo), k.palette_max = uint8_t(hi);
                k.palette_hash = hash_words(obs.palette, size_t(hi - lo + 1));
            }
        }
        const std::string name = stem(k);
        // A name forgotten by the bounded history may be queued again; write_dump then finds the
        // existing file and leaves it alone.
        if (name.empty() || p.history->names.count(name)) continue;
        auto img = std::make_shared<Image>();
        img->width = rw * t, img->height = rh;
        img->pixels.resize(size_t(img->width) * size_t(img->height) * 4);
        uint8_t *px = img->pixels.data();
        for (int32_t r = 0; r < rh; ++r)
            for (int32_t c = 0; c < img->width; ++c, px += 4) {
                // In mode 0, texel column 6 lies in word 1 (6 / 4) and is its third index (6 & 3 =
                // 2), hence a shift of 8.
                const uint16_t w = texel_word(c / t, r);
                uint16_t colour = w;
                if (obs.mode == 0) colour = obs.palette[(w >> (4 * (c & 3))) & 0xF];
                else if (obs.mode == 1) colour = obs.palette[(w >> (8 * (c & 1))) & 0xFF];
                // Scales 5 bits to 8 with rounding: 0 stays 0, 16 becomes 4095 / 31 = 132, and 31
                // becomes 255.
                px[0] = uint8_t(((colour & 31) * 255 + 15) / 31);
                px[1] = uint8_t((((colour >> 5) & 31) * 255 + 15) / 31);
                px[2] = uint8_t((((colour >> 10) & 31) * 255 + 15) / 31);
                // A colour of 0 is fully transparent. Bit 15 gives alpha 143 only for a
                // semitransparent draw, so 0x8000 comes out as 143 there and as 255 in an opaque
                // draw.
                px[3] = o.force_alpha ? 255 : colour == 0 ? 0 : ((colour & 0x8000) && k.semitransparent) ? 143 : 255;
            }
        const uint64_t bytes = img->pixels.size();
        std::unique_lock<std::mutex> lock(p.lock);
        start_worker_locked(p);
        // Holds the drawing thread back until the worker has made room. Waiting for seven or fewer
        // entries keeps the total at eight after the push. A worker error also ends the wait.
        p.cv.wait(lock, [&] {
            return !p.worker_error.empty() || !(p.dump_queue.size() > 7 || p.dump_queue_bytes + bytes > kQueueBytes);
        });
        // The name is not yet in the history here, so the texture can still be dumped once the
        // error has been cleared.
        if (!p.worker_error.empty()) {
            p.dump_error = p.worker_error;
            ok = false;
            continue;
        }
        DumpHistory &h = *p.history;
        // names answers lookups and order gives the age of each name; both must change together,
        // or eviction would remove the wrong entry.
        if (h.order.size() >= 8192) {
            h.names.erase(h.order.front());
            h.order.pop_front();
        }
        h.names.insert(name);
        h.order.push_back(name);
        p.dump_queue_bytes += bytes;
        p.dump_queue.push_back(Dump{p.dumps_dir / (name + ".png"), img});
        ++p.dumps_queued;
        lock.unlock();
        p.cv.notify_one();
    }
    if (!ok) return false;
    s.pending = false;
    if (!keep) {
        p.observation_count -= s.observations.size();
        s.observations.clear();
    }
    return true;
}

// Must run without p.lock held, because fail takes that non-recursive mutex. A failure stored in
// worker_error stops further queueing and makes later draws return -1 until the dump state is
// reset.
void write_dump(HashnameTexturePack &p, const Dump &d)
{
    auto fail = [&](const std::string &text) {
        std::lock_guard<std::mutex> g(p.lock);
        p.worker_error = text;
    };
    // Declared outside the try block so that the handler can still remove a partial file.
    std::string tmp;
    try {
        std::error_code ec;
        // The dumps folder (or a link in its place) must not lead out of the pack.
        if (!hdpack::stays_inside(p.root, d.path.parent_path()))
            return fail("texture dump directory leaves the pack root");
        fs::create_directories(d.path.parent_path(), ec);
        if (ec) return fail("cannot create texture dump directory: " + ec.message());
        if (fs::exists(d.path, ec)) return;
        tmp = d.path.string() + ".partial-" + std::to_string(++dump_sequence);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return fail("cannot create temporary texture dump PNG");
        // From here the stream owns the descriptor: fclose closes it, and fd is used directly only
        // for fsync.
        FILE *f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("cannot write texture dump PNG");
        }
        int written;
        {
            std::lock_guard<std::mutex> g(png_writer_mutex);
            written = png_write_rgba(f, d.image->pixels.data(), d.image->width, d.image->height);
        }
        // On the disk before it takes its name, so a crash never leaves a cut-off image under it.
        if (written && (std::fflush(f) != 0 || ::fsync(fd) != 0)) written = 0;
        // fclose comes first in the condition so that the stream is closed even when writing has
        // already failed.
        if (std::fclose(f) != 0 || !written) {
            ::unlink(tmp.c_str());
            return fail("cannot write texture dump PNG");
        }
        // Publishing without replacing: a hard link fails when the name exists already.
        if (::link(tmp.c_str(), d.path.c_str()) != 0 && errno != EEXIST) {
            ::unlink(tmp.c_str());
            return fail("cannot publish texture dump PNG");
        }
        ::unlink(tmp.c_str());
    } catch (...) {
        if (!tmp.empty()) ::unlink(tmp.c_str());
        fail("texture dump allocation failed");
    }
}

} // namespace hashname

using namespace hashname;

extern "C" {

// Records which texture words a draw uses. Returns 0 when there is nothing to record, -1 with a
// message on error, and otherwise what record_usage reports, combined with OR over several
// uploads.
int hashname_texture_pack_dump_draw(HashnameTexturePack *p, const HdTextureDrawQuery *q, int semi, char *err,
                                    size_t err_size)
{
    hdpack::error_clear(err, err_size);
    if (!p || !q) return -1;
    int32_t fx, fy, fw, fh;
    if (!query_rect(*q, fx, fy, fw, fh)) return 0;
    try {
        {
            std::lock_guard<std::mutex> g(p->lock);
            if (!p->worker_error.empty()) {
                hdpack::error_text(err, err_size, p->worker_error);
                return -1;
            }
        }
        auto meets = [&](const Upload &u) {
            // Half-open rectangles: an upload covering x 0 to 63 does not meet a draw that starts
            // at x 64.
            return u.x < fx + fw && fx < u.x + u.width && u.y < fy + fh && fy < u.y + u.height;
        };
        // Done before the 16-bit filter below, so an upload counts as used even when its draw is
        // not dumped.
        for (const Upload &u : p->uploads)
            if (meets(u)) u.source->used = true;
        if (q->depth == 2 && !p->opt.dump_c16) return 0;
        int result = 0;
        if (p->opt.dump_pages) {
            std::shared_ptr<Source> src;
            // A page source is shared by draws with the same page position, depth and palette
            // position. Depth 2 has no palette, so its palette position is ignored.
            for (const PageSource &ps : p->page_sources)
                if (ps.mode == q->depth && ps.source->x == q->page_x && ps.source->y == q->page_y &&
                    (q->depth == 2 || (ps.clut_x == q->clut_x && ps.clut_y == q->clut_y))) {
                    src = ps.source;
                    break;
                }
            if (!src) {
                src = capture_source(*p, q->page_x, q->page_y, page_halfwords(q->depth), 256, q->vram, 1);
                if (!src) return 0;
                p->page_sources.push_back(PageSource{src, q->depth, q->clut_x, q->clut_y});
            }
            result = record_usage(*p, *src, fx, fy, fw, fh, *q, semi);
        } else {
            // The matches are copied first, so p->uploads is not being walked while record_usage
            // works on the pack.
            std::vector<Upload> hit;
            for (const Upload &u : p->uploads)
                if (meets(u)) hit.push_back(u);
            for (const Upload &u : hit) {
                // Clips the draw to the upload: words 48 to 111 against an upload of 0 to 63 leave
                // x0 = 48 and a width of 16.
                const int32_t x0 = std::max(u.x, fx), y0 = std::max(u.y, fy);
                const int32_t x1 = std::min(u.x + u.width, fx + fw), y1 = std::min(u.y + u.height, fy + fh);
                result |= record_usage(*p, *u.source, x0, y0, x1 - x0, y1 - y0, *q, semi);
            }
        }
        if (!p->dump_error.empty()) {
            hdpack::error_text(err, err_size, p->dump_error);
            return -1;
        }
        // The clock is read only on every 256th draw that gets this far, and a successful
        // checkpoint puts the next one off by at least a second.
        if (++p->draw_counter % 256 == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= p->checkpoint_deadline) {
                if (checkpoint(*p, err, err_size) < 0) return -1;
                p->checkpoint_deadline = now + std::chrono::seconds(1);
            }
        }
        return result;
    } catch (...) {
        hdpack::error_text(err, err_size, "texture dump allocation failed");
        return -1;
    }
}

// Returns once the images are queued, without waiting for them to reach the disk; flushing does
// wait.
int hashname_texture_pack_checkpoint_dumps(HashnameTexturePack *p, char *err, size_t err_size)
{
    hdpack::error_clear(err, err_size);
    if (!p) return -1;
    return checkpoint(*p, err, err_size);
}

// Finalizes every source, pending or not, and drops the observations of those that succeed, then
// waits for the worker to finish. One failing source does not stop the others.
int hashname_texture_pack_flush_dumps(HashnameTexturePack *p, char *err, size_t err_size)
{
    hdpack::error_clear(err, err_size);
    if (!p) return -1;
    bool failed = false;
    try {
        std::vector<std::shared_ptr<Source>> all(p->fifo.begin(), p->fifo.end());
        for (const auto &s : all)
            if (!finalize_source(*p, *s, false)) failed = true;
    } catch (...) {
        hdpack::error_text(err, err_size, "texture dump finalization allocation failed");
        return -1;
    }
    std::unique_lock<std::mutex> lock(p->lock);
    // finalize_source starts the worker before it queues anything, so a worker that never started
    // has nothing to wait for. busy covers the image already taken off the queue.
    p->cv.wait(lock, [&] { return (p->dump_queue.empty() && !p->busy) || !p->worker_started; });
    if (!p->worker_error.empty()) {
        hdpack::error_text(err, err_size, p->worker_error);
        return -1;
    }
    lock.unlock();
    if (failed) {
        hdpack::error_text(err, err_size, p->dump_error);
        return -1;
    }
    return 1;
}

// Flushes first so that queued images are written before the history is forgotten; the result is
// ignored. Clearing both errors lets dumping resume after a failure. Files already on disk stay.
void hashname_texture_pack_reset_dump(HashnameTexturePack *p)
{
    if (!p) return;
    hashname_texture_pack_flush_dumps(p, nullptr, 0);
    p->history->names.clear();
    p->history->order.clear();
    p->dump_error.clear();
    std::lock_guard<std::mutex> g(p->lock);
    p->worker_error.clear();
}

} // extern "C"
