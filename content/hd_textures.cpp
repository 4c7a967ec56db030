// HD texture session (see hd_textures.h): the session over one pack root, its switches and
// diagnostics, the acquisition of replacement images for draws (single parts, composed images and
// Crcpair images), the VRAM reports of the GPU core and the residency record of save states.
//
// Module state is file-static. `generation` moves on at every install and end of a session and is
// stamped into every image, so renderer caches keyed by (key, generation) never serve an image of
// an earlier session. Per textured draw the work is bounded: one window mapping, one pack match,
// no decoding (decodes are requested and picked up on a later draw).

#include "content/hd_textures.h"

#include "content/hashname_pack.h"
#include "content/hd_compose.h"
#include "content/hd_texture_pack.h"
#include "core/digest.h"
#include "gpu/render_hooks.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Keeps one texture-pack session and serves replacement images to draws from it. Configuring
// builds a new session beside the running one, carries its upload tracking over when the root is
// unchanged, and only then swaps them. The VRAM reports keep the packs' tracking in step with the
// bound VRAM, which must be set before draws or uploads are handled. A draw becomes a query, may
// be dumped, and is answered by the Crcpair pack when one is open and by the hashname pack
// otherwise. Each image handed out carries a lease that the caller returns through
// gpu_hd_textures_release_image.
struct GpuHdTextureLease {
    HdTexturePixels crcpair{};
    HashnameTexturePixels hashname{};
    std::shared_ptr<hdcompose::Composition> composition;
};

namespace {

constexpr uint64_t kVramWords = 524288;

struct Rect16 {
    uint16_t x, y, w, h;
};

// An installed session has a hashname pack in either layout; crcpair is null unless that layout
// was opened. The destructor also cleans up a session that configure gives up half built.
struct Session {
    std::string root;
    HdTexturePack *crcpair = nullptr;
    HashnameTexturePack *hashname = nullptr;
    bool replacements = false, dump = false, dump_failed = false, copy_pending = false;
    hdcompose::Store compositions;
    std::string last_error;
    // A deque, because push_back leaves existing strings where they are: get_diag hands out
    // pointers into them.
    std::deque<std::string> diagnostics;
    // Where uploads with a known replacement landed. This list outlives full_reset, and
    // gpu_hd_textures_restage rebuilds the tracking from it.
    std::vector<Rect16> replacement_uploads;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, gl_uploads = 0, gl_evictions = 0;

    ~Session()
    {
        hashname_texture_pack_destroy(hashname);
        hd_texture_pack_destroy(crcpair);
    }
};

std::unique_ptr<Session> s_session;
uint16_t *s_native_vram = nullptr;
bool s_dumps_suppressed = false;
uint64_t s_generation = 1;
// Kept outside the session, so the count runs on across reloads.
uint64_t s_composition_serial = 0;

void write_err(char *err, size_t size, const std::string &text)
{
    if (err && size) std::snprintf(err, size, "%s", text.c_str());
}

// Drops what was derived from VRAM contents: renderer textures, compositions and both packs'
// tracking. The byte total must be cleared together with the list it describes. Counters, switches
// and replacement_uploads stay.
void full_reset(Session &s)
{
    gl_renderer_clear_hd_texture_cache();
    s.compositions.list.clear();
    s.compositions.composed_bytes = 0;
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.crcpair);
    hashname_texture_pack_reset_tracking(s.hashname);
}

// The renderer is switched off and its cache emptied before the packs behind it are freed.
void end_session()
{
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_clear_hd_texture_cache();
    s_session.reset();
    ++s_generation;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Decides whether a failure to open the Crcpair pack is an error for the user or merely means that
// the root has the other layout.
bool crcpair_layout(const fs::path &root)
{
    std::error_code ec;
    if (fs::exists(root / "Hashes.ini", ec)) return true;
    fs::path r = root;
    // For "a/b/" the parent path is "a/b", so without this step the test below would look into the
    // root a second time.
    if (!r.has_filename() && r.has_parent_path()) r = r.parent_path();
    if (fs::exists(r.parent_path() / "Hashes.ini", ec)) return true;
    const std::string last = r.filename().string();
    return last.size() >= 21 && ends_with(last, "-texture-replacements");
}

void print_messages(const char *text)
{
    if (!text || !*text) return;
    std::string all(text);
    // A final newline puts start at the end of the text and finishes the loop, so no empty message
    // is printed after it.
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\n', start);
        std::fprintf(stderr, "vandoriel: texture pack: %s\n", all.substr(start, end - start).c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The old session stays installed until the new one is complete, so returning 0 keeps it, even if
// its renderer cache has been emptied and its dumps written by then.
int configure(const char *root, int replacements, int dump, char *err, size_t err_size)
{
    auto s = std::make_unique<Session>();
    s->root = root;
    s->replacements = replacements != 0;
    s->dump = dump != 0;
    const fs::path rp(root);
    if (crcpair_layout(rp)) {
        if (!hd_texture_pack_create(root, &s->crcpair, err, err_size)) return 0;
    } else {
        char scratch[256];
        // Here opening is only an attempt: a root with numeric PNGs but no Hashes.ini still
        // succeeds. The error goes into a scratch buffer so that the caller does not see a message
        // for a root of the other layout.
        if (!hd_texture_pack_create(root, &s->crcpair, scratch, sizeof scratch)) s->crcpair = nullptr;
    }
    if (!s->crcpair) {
        fs::path r = rp;
        if (!r.has_filename() && r.has_parent_path()) r = r.parent_path();
        // A root that names the "replacements" directory itself puts "dumps" beside it:
        // "/p/replacements" leads to "/p/dumps". These calls throw on failure, which
        // gpu_hd_textures_configure turns into an error text.
        const fs::path base = r.filename() == "replacements" ? r.parent_path() : r;
        fs::create_directories(base / "replacements");
        fs::create_directories(base / "dumps");
    }
    // Opened for Crcpair roots as well, because dumping goes through this pack in both layouts.
    if (!hashname_texture_pack_create(root, &s->hashname, err, err_size)) return 0;
    if (s_session) {
        Session &old = *s_session;
        gl_renderer_clear_hd_texture_cache();
        char flush_err[256] = "";
        // Dumps still queued in the old pack are written before it can be destroyed; if that fails
        // the old session is kept.
        if (hashname_texture_pack_flush_dumps(old.hashname, flush_err, sizeof flush_err) < 0) {
            old.last_error = flush_err;
            write_err(err, err_size, flush_err);
            return 0;
        }
        // Tracking moves over only if the old session had a switch on and the root text is the
        // same. The comparison is by spelling, so "/p" and "/p/" count as different roots.
        if ((old.replacements || old.dump) && old.root == s->root) {
            if (!hashname_texture_pack_copy_tracking(s->hashname, old.hashname)) {
                write_err(err, err_size, "Could not preserve texture-upload tracking during reload.");
                return 0;
            }
            if (old.crcpair && s->crcpair) {
                uint8_t *state = nullptr;
                size_t size = 0;
                // The Crcpair tracking travels in its save-state form. The buffer is malloc'd by
                // the save and freed before the load result is looked at, so both outcomes release
                // it.
                if (!hd_texture_pack_tracking_state_save(old.crcpair, &state, &size)) {
                    write_err(err, err_size, "Could not save Crcpair texture-upload tracking during reload.");
                    return 0;
                }
                const int loaded = hd_texture_pack_tracking_state_load(s->crcpair, state, size);
                std::free(state);
                if (!loaded) {
                    write_err(err, err_size, "Could not restore Crcpair texture-upload tracking during reload.");
                    return 0;
                }
                s->replacement_uploads = old.replacement_uploads;
            }
        }
    }
    gl_renderer_set_hd_texture_mode(s->replacements ? 1 : (s->dump ? 1 : 0));
    gl_renderer_clear_hd_texture_cache();
    // The assignment destroys the previous session and its packs, so the renderer cache has to be
    // empty by now.
    s_session = std::move(s);
    ++s_generation;
    Session &n = *s_session;
    HashnameTexturePackInfo hi;
    hashname_texture_pack_get_info(n.hashname, &hi);
    size_t count = size_t(hi.entry_count), ambiguous = size_t(hi.ambiguous_count);
    if (n.crcpair) {
        HdTexturePackInfo ci;
        hd_texture_pack_get_info(n.crcpair, &ci);
        // With a Crcpair pack open its counts replace the hashname ones; the ignored count still
        // comes from the hashname pack.
        count = size_t(ci.replacements), ambiguous = size_t(ci.ambiguous);
    }
    std::printf("vandoriel: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", n.root.c_str(), count,
                ambiguous, size_t(hi.ignored_count));
    std::fflush(stdout);
    if (hi.notes && *hi.notes) std::fprintf(stderr, "vandoriel: texture pack: %s\n", hi.notes);
    // The same problems with the file and line they were met on.
    print_messages(hashname_texture_pack_messages(n.hashname));
    print_messages(hd_texture_pack_messages(n.crcpair));
    return 1;
}

// Must hold before make_query, which narrows the coordinates to eight bits and reads through the
// VRAM pointer. Both ends are inclusive, so 255 is the largest value accepted.
bool rect_ok(const HdUvRect *r, int depth)
{
    return s_native_vram && r && depth != 3 && r->u_min >= 0 && r->v_min >= 0 && r->u_max < 256 && r->v_max < 256 &&
           r->u_max >= r->u_min && r->v_max >= r->v_min;
}

// The texel range a draw samples through the texture window.
void window_axis(int first, int last, int mask, int offset, uint8_t &lo, uint8_t &hi)
{
    // Every texel is mapped because the window can fold a range, so its ends need not give the
    // extremes. With mask 1 and offset 0, texels 6 to 9 become 6, 7, 0, 1 and the result is 0 to
    // 7, while the ends alone would give 1 and 6. The result is the enclosing range and can
    // contain texels that are not sampled.
    int mn = 255, mx = 0;
    for (int t = first; t <= last; ++t) {
        const int m = (t & ~(mask * 8)) | ((offset & mask) * 8);
        mn = std::min(mn, m), mx = std::max(mx, m);
    }
    lo = uint8_t(mn), hi = uint8_t(mx);
}

HdTextureDrawQuery make_query(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *r, uint32_t window)
{
    HdTextureDrawQuery q{};
    q.page_x = uint16_t((tpage & 0xF) * 64);
    q.page_y = uint16_t(tpage & 0x10 ? 256 : 0);
    q.depth = uint8_t((tpage >> 7) & 3);
    // The window word holds four 5-bit fields from bit 0 up: u mask, v mask, u offset, v offset,
    // the masks and offsets in steps of 8 texels.
    window_axis(r->u_min, r->u_max, int(window & 31), int((window >> 10) & 31), q.u_min, q.u_max);
    window_axis(r->v_min, r->v_max, int((window >> 5) & 31), int((window >> 15) & 31), q.v_min, q.v_max);
    q.clut_x = clut_x, q.clut_y = clut_y;
    q.vram = s_native_vram;
    q.vram_words = kVramWords;
    return q;
}

void dump_draw(Session &s, const HdTextureDrawQuery &q, int semi)
{
    if (!s.dump || s.dump_failed || s_dumps_suppressed) return;
    char err[256] = "";
    if (hashname_texture_pack_dump_draw(s.hashname, &q, semi, err, sizeof err) < 0) {
        // One failure stops further dumps, so the error is not repeated for each draw. The flag is
        // cleared by a successful change of the dump switch or by a new session.
        s.dump_failed = true;
        s.last_error = err;
    }
}

bool acquire_crcpair(Session &s, const HdTextureDrawQuery &q, GpuHdTextureImage &img, GpuHdTextureLease &lease)
{
    HdTextureMatch m;
    // An ambiguous match (2) is treated like none, and the draw is not replaced.
    if (hd_texture_pack_match(s.crcpair, &q, &m) != 1) return false;
    ++s.matched_draws;
    // Requested on every matching draw: this retries a key that found the queue full and keeps a
    // ready image recently used.
    hd_texture_pack_request_decode(s.crcpair, m.texture_crc, m.clut_crc);
    if (hd_texture_pack_acquire_decoded(s.crcpair, m.texture_crc, m.clut_crc, &lease.crcpair) != 1) return false;
    // Texels per VRAM word: 4, 2 or 1 for depths 0, 1 and 2.
    const int n = 4 >> q.depth;
    img.pixels = lease.crcpair.pixels;
    img.width = lease.crcpair.width, img.height = lease.crcpair.height, img.stride = lease.crcpair.stride;
    img.uv_width = n * m.upload_width;
    img.uv_height = m.upload_height;
    // The texel coordinate at which the whole upload begins; it can be negative. The offset counts
    // words, so u_min is first rounded down to its word: with n = 4, u_min = 10 and offset_x = 18
    // this is 8 - 72 = -64.
    img.u_origin = (q.u_min / n) * n - n * m.offset_x;
    img.v_origin = q.v_min - m.offset_y;
    img.key = uint64_t(m.texture_crc) << 32 | m.clut_crc;
    // The kind names the source of the key: 1 a Crcpair image, 2 or 3 a single hashname part (3
    // when its key is semitransparent), 4 a composition.
    img.image_kind = 1;
    return true;
}

bool acquire_hashname(Session &s, const HdTextureDrawQuery &q, int semi, bool gl, GpuHdTextureImage &img,
                      GpuHdTextureLease &lease)
{
    // The limit of 64 parts matches the 64-bit mask below, which has one bit per part.
    HashnameTextureMatch parts[64];
    size_t count = 0;
    if (hashname_texture_pack_match_parts(s.hashname, &q, semi, parts, 64, &count) != 1 || count == 0) return false;
    ++s.matched_draws;
    const HashnameTextureMatch &p0 = parts[0];
    // A single part whose clip rectangle holds the whole sampled range can be used directly,
    // without composing. The clip end is exclusive and q.u_max inclusive, hence the strict
    // comparison.
    if (count == 1 && p0.clip_x <= q.u_min && p0.clip_y <= q.v_min && q.u_max < p0.clip_x + p0.clip_width &&
        q.v_max < p0.clip_y + p0.clip_height) {
        int32_t w = 0, h = 0;
        // If the renderer already holds this image for the current generation, only the size is
        // filled in: pixels stays null and nothing is decoded. This applies only to the GL entry
        // point, as other callers need the pixels.
        if (gl && gl_renderer_hd_texture_cached(p0.id, s_generation, &w, &h)) {
            img.width = w, img.height = h, img.stride = w * 4;
        } else {
            hashname_texture_pack_request_decode(s.hashname, p0.id);
            if (hashname_texture_pack_acquire_decoded(s.hashname, p0.id, &lease.hashname) != 1) return false;
            img.pixels = lease.hashname.pixels;
            img.width = lease.hashname.width, img.height = lease.hashname.height, img.stride = lease.hashname.stride;
        }
        img.u_origin = p0.x, img.v_origin = p0.y, img.uv_width = p0.width, img.uv_height = p0.height;
        img.key = p0.id;
        img.image_kind = p0.key.semitransparent ? 3 : 2;
        return true;
    }
    uint16_t clut[256];
    const int linear = hashname_texture_pack_linear_filter(s.hashname);
    std::vector<uint64_t> sig = hdcompose::composition_signature(q, parts, count, linear, clut);
    // Shifting a 64-bit value by 64 is undefined, so a full set is handled apart. Three parts give
    // binary 111.
    const uint64_t all = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    std::shared_ptr<hdcompose::Composition> c = hdcompose::find_composition(s.compositions, sig, all);
    if (!c) {
        hdcompose::DecodedParts decoded;
        bool any = false;
        // All parts are requested in the same pass, ready or not, so their decodes do not wait for
        // one another. One decoded part is enough to compose; with none the draw is not replaced
        // this time.
        for (size_t k = 0; k < count; ++k) {
            hashname_texture_pack_request_decode(s.hashname, parts[k].id);
            if (hashname_texture_pack_acquire_decoded(s.hashname, parts[k].id, &decoded.parts[k]) == 1) any = true;
        }
        if (any) c = hdcompose::compose(s.compositions, q, parts, decoded, count, std::move(sig), clut, linear,
                                        s_composition_serial);
    }
    if (!c) return false;
    img.pixels = c->pixels.data();
    img.width = c->width, img.height = c->height, img.stride = c->width * 4;
    // A composition spans exactly the sampled range: u from 10 to 21 gives origin 10 and width 12.
    img.u_origin = q.u_min, img.v_origin = q.v_min;
    img.uv_width = q.u_max - q.u_min + 1, img.uv_height = q.v_max - q.v_min + 1;
    img.key = c->key;
    img.image_kind = 4;
    // The lease shares ownership, so the pixels survive a full_reset that empties the store while
    // the image is in use.
    lease.composition = std::move(c);
    return true;
}

// Answers 1 only with a filled image and a lease to release; otherwise the image is cleared and
// there is nothing to release. The gl flag says whether the caller can do without pixels for an
// image the renderer has cached.
int acquire(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect, uint32_t window, int semi,
            GpuHdTextureImage *image, bool gl)
{
    if (!image) return 0;
    *image = GpuHdTextureImage{};
    if (!s_session) return 0;
    Session &s = *s_session;
    ++s.draw_queries;
    const int depth = (tpage >> 7) & 3;
    if (!rect_ok(rect, depth)) return 0;
    const HdTextureDrawQuery q = make_query(tpage, clut_x, clut_y, rect, window);
    // Comes before the replacements test, so a session that only dumps still sees the draw.
    dump_draw(s, q, semi);
    if (!s.replacements) return 0;
    auto *lease = new (std::nothrow) GpuHdTextureLease;
    if (!lease) return 0;
    bool ok = false;
    try {
        // An open Crcpair pack answers alone; a draw it cannot match is not passed on to the
        // hashname pack. An exception, such as a failed allocation, counts as no replacement and
        // does not reach the C caller.
        ok = s.crcpair ? acquire_crcpair(s, q, *image, *lease) : acquire_hashname(s, q, semi, gl, *image, *lease);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // The helpers may fail after filling part of the lease, so both pixel leases are released
        // here before it is deleted.
        hd_texture_pixels_release(&lease->crcpair);
        hashname_texture_pixels_release(&lease->hashname);
        delete lease;
        *image = GpuHdTextureImage{};
        return 0;
    }
    image->generation = s_generation;
    image->lease = lease;
    ++s.ready_draws;
    return 1;
}

// Copies w x h words out of VRAM, wrapping at its edges; empty when it cannot be allocated.
std::vector<uint16_t> copy_words(int x, int y, int w, int h)
{
    std::vector<uint16_t> words;
    try {
        words.resize(size_t(w) * size_t(h));
    } catch (...) {
        return {};
    }
    // Rows and columns wrap separately: y = 510 with h = 4 reads rows 510, 511, 0 and 1.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) words[size_t(i) * w + j] = s_native_vram[size_t((y + i) & 0x1FF) * 1024 + ((x + j) & 0x3FF)];
    return words;
}

} // namespace

extern "C" {

int gpu_hd_textures_configure(const char *root, int replacements, int dump, char *err, size_t err_size)
{
    if (err && err_size) err[0] = '\0';
    if (!root || !*root) {
        // An empty root with both switches off is the way to end the session; with either switch
        // on it is an error and the current session stays.
        if (!replacements && !dump) {
            end_session();
            return 1;
        }
        write_err(err, err_size, "Select an external texture-pack directory.");
        return 0;
    }
    try {
        return configure(root, replacements, dump, err, err_size);
    } catch (const std::exception &e) {
        write_err(err, err_size, e.what());
        return 0;
    }
}

void gpu_hd_textures_shutdown(void) { end_session(); }

int gpu_hd_textures_reload(char *err, size_t err_size)
{
    if (err && err_size) err[0] = '\0';
    if (!s_session) {
        write_err(err, err_size, "No texture-pack session is active.");
        return 0;
    }
    // Copied, because configuring destroys the session that owns the original string.
    const std::string root = s_session->root;
    return gpu_hd_textures_configure(root.c_str(), s_session->replacements, s_session->dump, err, err_size);
}

void gpu_hd_textures_set_dump_enabled(int on)
{
    if (!s_session || s_session->dump == (on != 0)) return;
    gl_renderer_render_thread_sync("hd_set_dump");
    Session &s = *s_session;
    if (!on) {
        char err[256] = "";
        // Pending dumps are written before the switch goes off. On failure the switch stays on,
        // but dump_failed keeps further draws from being dumped.
        if (hashname_texture_pack_flush_dumps(s.hashname, err, sizeof err) < 0) {
            s.last_error = err;
            s.dump_failed = true;
            return;
        }
    } else if (!s.replacements) {
        // With both switches off gpu_hd_textures_active answers 0, so tracking from before may no
        // longer describe VRAM and is started afresh.
        full_reset(s);
    }
    gl_renderer_set_hd_texture_mode((on || s.replacements) ? 1 : 0);
    s.dump = on != 0;
    s.dump_failed = false;
}

int gpu_hd_textures_replacements_enabled(void) { return s_session && s_session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled(void) { return s_session && s_session->dump ? 1 : 0; }
int gpu_hd_textures_active(void) { return s_session && (s_session->replacements || s_session->dump) ? 1 : 0; }

void gpu_hd_textures_get_diag(GpuHdTextureDiag *out)
{
    if (!out) return;
    *out = GpuHdTextureDiag{};
    out->root = "";
    out->diagnostic = "";
    if (!s_session) return;
    gl_renderer_render_thread_sync("hd_diag");
    Session &s = *s_session;
    out->root = s.root.c_str();
    out->replacements = s.replacements;
    // Reports dumping as off once it has failed, although the switch itself is still set.
    out->dump = s.dump && !s.dump_failed;
    out->active = s.replacements ? 1 : s.dump;
    out->format = s.crcpair ? 1 : 2;
    out->draw_queries = s.draw_queries, out->matched_draws = s.matched_draws, out->ready_draws = s.ready_draws;
    out->applied_draws = s.applied_draws;
    out->composition_hits = s.compositions.hits, out->composition_builds = s.compositions.builds;
    out->composition_pixels = s.compositions.pixels;
    out->gl_uploads = s.gl_uploads, out->gl_evictions = s.gl_evictions;
    HashnameTexturePackInfo hi;
    hashname_texture_pack_get_info(s.hashname, &hi);
    out->dumped_textures = hi.dumps_queued;
    out->pending_dump_sources = hi.pending_sources;
    // The decode figures come from the hashname pack in both formats; Crcpair decodes are not
    // counted in them.
    out->decoded_images = hi.decodes_completed, out->decode_evictions = hi.decode_evictions;
    out->decoded_bytes = hi.decoded_bytes;
    if (s.crcpair) {
        HdTexturePackInfo ci;
        hd_texture_pack_get_info(s.crcpair, &ci);
        out->replacement_count = ci.replacements;
    } else {
        out->replacement_count = hi.entry_count;
    }
    std::string text = hi.notes ? hi.notes : "";
    if (!text.empty() && !s.last_error.empty()) text += "; ";
    text += s.last_error;
    // A text equal to the last one is not stored again, so polling does not grow the list. Older
    // texts are kept because callers may still hold pointers to them, which stay valid until the
    // session ends.
    if (s.diagnostics.empty() || s.diagnostics.back() != text) s.diagnostics.push_back(text);
    out->diagnostic = s.diagnostics.back().c_str();
}

void gpu_hd_textures_note_applied(void)
{
    if (s_session) ++s_session->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted)
{
    if (!s_session) return;
    if (evicted) ++s_session->gl_evictions;
    else ++s_session->gl_uploads;
}

// Sets the pointer only. gpu_hd_textures_set_vram also drops the tracking, as needed when the
// contents change with the buffer.
void gpu_hd_textures_bind_vram(uint16_t *vram) { s_native_vram = vram; }
void gpu_hd_textures_suppress_dumps(int on) { s_dumps_suppressed = on != 0; }

int gpu_hd_textures_acquire_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                 uint32_t texture_window, int semi, GpuHdTextureImage *image)
{
    return acquire(tpage, clut_x, clut_y, rect, texture_window, semi, image, false);
}

int gpu_hd_textures_acquire_gl_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                    uint32_t texture_window, int semi, GpuHdTextureImage *image)
{
    return acquire(tpage, clut_x, clut_y, rect, texture_window, semi, image, true);
}

void gpu_hd_textures_release_image(GpuHdTextureImage *image)
{
    if (!image) return;
    // A cleared image has no lease, so releasing it a second time does nothing.
    if (GpuHdTextureLease *lease = image->lease) {
        hd_texture_pixels_release(&lease->crcpair);
        hashname_texture_pixels_release(&lease->hashname);
        delete lease;
    }
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                  uint32_t texture_window, int semi)
{
    if (!s_session) return;
    Session &s = *s_session;
    // Serves dumping only and hands out no image. The draw is counted after these tests, whereas
    // acquire counts it before its own.
    if (!s.dump || s.dump_failed || !rect_ok(rect, (tpage >> 7) & 3)) return;
    const HdTextureDrawQuery q = make_query(tpage, clut_x, clut_y, rect, texture_window);
    ++s.draw_queries;
    dump_draw(s, q, semi);
}

// --- VRAM reports ---

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_invalidate(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || !s_session) return;
    Session &s = *s_session;
    // A size beyond VRAM cannot be expressed as one rectangle of it, so everything is dropped.
    if (w > 1024 || h > 512) {
        full_reset(s);
        return;
    }
    // The mask also brings negative coordinates into range: x = -8 becomes 1016.
    hd_texture_pack_invalidate(s.crcpair, uint32_t(x) & 0x3FF, uint32_t(y) & 0x1FF, uint32_t(w), uint32_t(h));
    hashname_texture_pack_invalidate(s.hashname, uint32_t(x) & 0x3FF, uint32_t(y) & 0x1FF, uint32_t(w), uint32_t(h));
}

// Call it once the words are in VRAM, since they are read back from there. The matching
// gpu_hd_textures_begin_upload comes first and drops whatever the upload overwrites.
void gpu_hd_textures_track_upload(int x, int y, int w, int h)
{
    if (h < 1 || h > 512 || w < 1 || w > 1024 || !s_session || !s_native_vram) return;
    Session &s = *s_session;
    if (w == 1024 && h == 512) {
        full_reset(s);
        return;
    }
    const std::vector<uint16_t> words = copy_words(x, y, w, h);
    // Without the words there is no CRC, and the tracking would no longer agree with VRAM, so all
    // of it is given up.
    if (words.empty()) {
        full_reset(s);
        return;
    }
    const uint16_t rx = uint16_t(x & 0x3FF), ry = uint16_t(y & 0x1FF);
    uint32_t crc = 0;
    hd_texture_pack_track_upload(s.crcpair, rx, ry, uint32_t(w), uint32_t(h), words.data(), words.size(), &crc);
    hashname_texture_pack_track_upload(s.hashname, rx, ry, uint32_t(w), uint32_t(h), s_native_vram, kVramWords);
    // Only uploads whose CRC occurs in the Crcpair pack are remembered for a restage.
    if (!s.crcpair || !hd_texture_pack_has_texture(s.crcpair, crc)) return;
    std::vector<Rect16> &list = s.replacement_uploads;
    const Rect16 r{rx, ry, uint16_t(w), uint16_t(h)};
    if (std::none_of(list.begin(), list.end(), [&](const Rect16 &e) { return e.x == r.x && e.y == r.y && e.w == r.w && e.h == r.h; }))
        list.push_back(r);
    // The list is held to 256 rectangles and 524,288 words, the size of VRAM, by removing the
    // oldest first. The newest rectangle always stays.
    auto area = [&] {
        uint64_t a = 0;
        for (const Rect16 &e : list) a += uint64_t(e.w) * e.h;
        return a;
    };
    while (list.size() >= 2 && (list.size() > 256 || area() > 524288)) list.erase(list.begin());
}

void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (!s_session || !s_native_vram) return;
    Session &s = *s_session;
    s.copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        full_reset(s);
        return;
    }
    const uint32_t dx = uint32_t(dst_x) & 0x3FF, dy = uint32_t(dst_y) & 0x1FF;
    // Crcpair tracking does not follow copies: the destination simply stops being valid.
    hd_texture_pack_invalidate(s.crcpair, dx, dy, uint32_t(w), uint32_t(h));
    // Runs before the pixels move, while the source is still intact. A positive answer needs
    // gpu_hd_textures_end_copy after the move; otherwise the destination is invalidated at once.
    if (hashname_texture_pack_begin_copy(s.hashname, uint32_t(src_x) & 0x3FF, uint32_t(src_y) & 0x1FF, dx, dy, uint32_t(w),
                                         uint32_t(h), s_native_vram, kVramWords) > 0)
        s.copy_pending = true;
    else
        hashname_texture_pack_invalidate(s.hashname, dx, dy, uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_end_copy(void)
{
    // Without a pending copy this does nothing. The flag is cleared before the call, so one begin
    // is finished at most once.
    if (!s_session || !s_session->copy_pending) return;
    s_session->copy_pending = false;
    // A failed capture of the copied textures leaves them untracked; the rest of the tracking
    // stays valid, so nothing more is reset.
    hashname_texture_pack_end_copy(s_session->hashname, s_native_vram, kVramWords);
}

void gpu_hd_textures_set_vram(uint16_t *vram)
{
    s_native_vram = vram;
    if (s_session) full_reset(*s_session);
}

void gpu_hd_textures_reset_tracking(void)
{
    if (s_session) full_reset(*s_session);
}

// Rebuilds the Crcpair tracking from VRAM as it is now. The remembered rectangles are read and
// hashed again, and only those whose present contents still have a replacement are tracked, so a
// rectangle overwritten since then is left out.
void gpu_hd_textures_restage(void)
{
    if (!s_session) return;
    Session &s = *s_session;
    full_reset(s);
    if (!s.crcpair || !s_native_vram) return;
    for (const Rect16 &r : s.replacement_uploads) {
        const std::vector<uint16_t> words = copy_words(r.x, r.y, r.w, r.h);
        if (words.empty()) continue;
        const uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
        if (hd_texture_pack_has_texture(s.crcpair, crc))
            hd_texture_pack_track_upload(s.crcpair, r.x, r.y, r.w, r.h, words.data(), words.size(), nullptr);
    }
}

int gpu_hd_textures_residency_save(uint8_t **bytes, size_t *length)
{
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    if (!bytes || !length || !s_session || !s_session->crcpair || !s_native_vram) return 0;
    uint8_t *state = nullptr;
    size_t size = 0;
    if (!hd_texture_pack_tracking_state_save(s_session->crcpair, &state, &size)) return 0;
    uint8_t *out = static_cast<uint8_t *>(std::malloc(size + 16));
    if (!out) {
        std::free(state);
        return 0;
    }
    // The record starts with 16 bytes: a fixed word, version 2, the CRC of all VRAM and the pack
    // identity; the tracking state follows. The last two tie it to the VRAM contents and the set
    // of keys it was saved with.
    const uint32_t head[4] = {0x52444850u, 2u, hd_texture_crc32_words_le(s_native_vram, kVramWords),
                              hd_texture_pack_identity(s_session->crcpair)};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = uint8_t(head[i] >> (8 * b));
    std::memcpy(out + 16, state, size);
    std::free(state);
    *bytes = out;
    *length = size + 16;
    return 1;
}

// VRAM must already be restored when this is called, because its CRC is compared with the record.
int gpu_hd_textures_residency_load(const uint8_t *bytes, size_t length)
{
    if (!bytes || length < 16 || !s_session || !s_session->crcpair || !s_native_vram) return 0;
    auto le32 = [&](size_t o) {
        return uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 | uint32_t(bytes[o + 3]) << 24;
    };
    // All tests come before the load, so a record that does not fit leaves the tracking as it was.
    // The plain comparisons stand first, so a wrong header is refused without hashing the 1 MiB of
    // VRAM.
    if (le32(0) != 0x52444850u || le32(4) != 2 || le32(12) != hd_texture_pack_identity(s_session->crcpair) ||
        le32(8) != hd_texture_crc32_words_le(s_native_vram, kVramWords) ||
        !hd_texture_pack_tracking_state_check(bytes + 16, length - 16))
        return 0;
    return hd_texture_pack_tracking_state_load(s_session->crcpair, bytes + 16, length - 16);
}

} // extern "C"

// The GPU core and the renderer facade report to the packs through the GPU's table of the layers
// above it.
extern "C" void gpu_hd_textures_install_gpu_hooks(void)
{
    GpuRenderHooks &h = g_gpu_render_hooks;
    h.hd_active = gpu_hd_textures_active;
    h.hd_dump_enabled = gpu_hd_textures_dump_enabled;
    h.hd_observe_draw = gpu_hd_textures_observe_draw;
    h.hd_begin_upload = gpu_hd_textures_begin_upload;
    h.hd_invalidate = gpu_hd_textures_invalidate;
    h.hd_track_upload = gpu_hd_textures_track_upload;
    h.hd_begin_copy = gpu_hd_textures_begin_copy;
    h.hd_end_copy = gpu_hd_textures_end_copy;
    h.hd_set_vram = gpu_hd_textures_set_vram;
}

namespace {
// The comma expression runs the installer during static initialisation, so no caller has to. The
// constant only carries that call, hence maybe_unused.
[[maybe_unused]] const bool s_gpu_hooks_installed = (gpu_hd_textures_install_gpu_hooks(), true);
} // namespace
