// Hashname-layout pack: opening (the catalog of replacement files and config.yaml), its summary
// and options, and the pack's one worker thread with the decode table.
//
// Opening fails only for an unusable root, a directory that cannot be scanned and the scan, file
// and entry limits; every other problem becomes a note and the pack opens. Notes keep the exact
// texts the diagnostics report; the same notes with the file and line where they were met go to
// the pack's messages, which the session prints when it installs the pack.
//
// The worker (below normal priority, started on first need) writes queued dumps first and then
// decodes requested images with texture_image_decode; decoded images are shared with leases, so
// eviction never frees leased pixels. Worker state is guarded by the pack's mutex.

#include "content/hashname_internal.h"
#include "content/pack_files.h"
#include "content/texture_image.h"
#include "core/host_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <new>

namespace fs = std::filesystem;

namespace hashname {

// Every note is counted, but the texts are capped by the length before appending, so the last one
// added may run past the cap. note_count can therefore exceed the number of notes that can be
// read.
void note(HashnameTexturePack &p, const std::string &text, const std::string &where)
{
    ++p.note_count;
    if (p.notes.size() <= 2047) {
        if (!p.notes.empty()) p.notes += "; ";
        p.notes += text;
    }
    if (p.messages.size() < 8192) p.messages += (where.empty() ? p.root : where) + ": " + text + "\n";
}

void clear_match_caches(HashnameTexturePack &p)
{
    p.match_cache.clear();
    p.hash_cache.clear();
}

namespace {

// Drops the ready image with the lowest stamp, which is the least recently used one. The caller
// must hold the pack's mutex. Queued, running and failed decodes are passed over, and with nothing
// ready the call does nothing. decode_held falls at once even if a lease still keeps the pixels in
// memory, so it counts the table's images and not the leased ones.
void evict_one_ready(HashnameTexturePack &p)
{
    auto victim = p.decodes.end();
    for (auto it = p.decodes.begin(); it != p.decodes.end(); ++it)
        if (it->second.state == 2 && (victim == p.decodes.end() || it->second.stamp < victim->second.stamp)) victim = it;
    if (victim == p.decodes.end()) return;
    p.decode_held -= uint64_t(victim->second.image->pixels.size());
    ++p.decode_evictions;
    p.decodes.erase(victim);
}

// Eviction loops test this first, because evict_one_ready changes nothing when no image is ready
// and the loop would then not end.
bool any_ready(const HashnameTexturePack &p)
{
    for (const auto &d : p.decodes)
        if (d.second.state == 2) return true;
    return false;
}

void worker_main(HashnameTexturePack *p)
{
    hdpack::lower_thread_priority();
    std::unique_lock<std::mutex> lock(p->lock);
    for (;;) {
        // The mutex is released while waiting and held again whenever the predicate runs. Stop is
        // tested after the dump queue, so dumps still queued at shutdown are written, while queued
        // decodes are abandoned.
        p->cv.wait(lock, [&] { return p->stop || !p->dump_queue.empty() || !p->decode_queue.empty(); });
        if (!p->dump_queue.empty()) {
            Dump d = std::move(p->dump_queue.front());
            p->dump_queue.pop_front();
            // Once popped, the dump is no longer visible in the queue, so busy records that a
            // write is still running.
            p->busy = true;
            p->cv.notify_all();
            lock.unlock();
            write_dump(*p, d);
            lock.lock();
            // The bytes are released only after the write, so a dump in progress still counts
            // towards the queue's total.
            p->dump_queue_bytes -= uint64_t(d.image->pixels.size());
            p->busy = false;
            p->cv.notify_all();
            continue;
        }
        if (p->stop) return;
        const uint64_t id = p->decode_queue.front();
        p->decode_queue.pop_front();
        // The queue holds ids rather than pointers, so an entry that has left the table is simply
        // skipped.
        auto it = p->decodes.find(id);
        if (it == p->decodes.end()) continue;
        // State 1 means decoding, 2 ready and 3 failed. Table eviction in request_decode takes
        // states 2 and 3, so a running decode keeps its entry there.
        it->second.state = 1;
        // The path and budget are copied because the table and options may change once the lock is
        // dropped for the file read and the decode.
        const std::string path = it->second.path;
        const uint64_t budget = p->opt.decode_budget;
        lock.unlock();
        std::shared_ptr<Image> image;
        std::vector<uint8_t> data;
        std::string why = "cannot be read (missing, empty or larger than 64 MiB)";
        if (hdpack::read_file(path, 64ull << 20, data)) {
            DecodedTextureImage decoded;
            std::string error;
            // From here an empty reason with no image means that storing the result ran out of
            // memory; the entry then fails without a report.
            why.clear();
            if (!texture_image_decode(data.data(), data.size(), budget, &decoded, &error)) {
                why = error;
            } else {
                try {
                    image = std::make_shared<Image>();
                    image->pixels = std::move(decoded.pixels);
                    image->width = decoded.width, image->height = decoded.height;
                } catch (...) {
                    image.reset();
                }
            }
        }
        lock.lock();
        // The table may have changed while the lock was free, so the old iterator cannot be
        // reused.
        it = p->decodes.find(id);
        if (it == p->decodes.end()) continue;
        if (!image) {
            it->second.state = 3;
            if (!why.empty()) hdpack::report_image(path, why);
            continue;
        }
        // Makes room before storing. With a budget of 64 MiB, 40 held and 30 arriving, the oldest
        // image goes; if it was 20 MiB, 20 + 30 fits. The budget is read again from the options
        // because it may have been changed during the decode.
        const uint64_t bytes = image->pixels.size();
        while (p->decode_held + bytes > p->opt.decode_budget && any_ready(*p)) evict_one_ready(*p);
        it = p->decodes.find(id);
        if (it == p->decodes.end()) continue;
        // Reached when even an empty table has no room, such as a 12 MiB image under a 10 MiB
        // budget. The entry is kept as failed, so later requests get -1 instead of decoding it
        // again.
        if (p->decode_held + bytes > p->opt.decode_budget) {
            it->second.state = 3;
            hdpack::report_image(path, "does not fit the decoded-image budget");
            continue;
        }
        // The image, the held total and the state change under one lock, so a reader that sees
        // state 2 also finds the pixels. The fresh stamp makes this image the last in line for
        // eviction.
        it->second.image = std::move(image);
        p->decode_held += bytes;
        it->second.state = 2;
        ++p->use_counter;
        ++p->decodes_completed;
        it->second.stamp = p->use_counter;
    }
}

// --- Opening ---

void add_entry(HashnameTexturePack &p, const HashnameTextureKey &key, const std::string &path)
{
    // The name is rebuilt from the key, so files that differ only in extension or hash letter case
    // count as duplicates.
    const std::string name = stem(key);
    if (auto it = p.by_name.find(name); it != p.by_name.end()) {
        Entry &e = p.entries[it->second];
        // The first entry stays and is marked; a third file with the same name does not raise the
        // count again. request_decode refuses marked entries.
        if (!e.ambiguous) ++p.ambiguous_count;
        e.ambiguous = true;
        return;
    }
    if (p.entries.size() >= 262144) throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    // pos is the index the entry gets from the push_back at the end, so nothing may be added to
    // entries in between. Decode ids are this index plus one.
    const uint32_t pos = uint32_t(p.entries.size());
    p.by_name.emplace(name, pos);
    if (key.kind == 0) {
        p.upload_index[key.mode][key.texture_hash].push_back(pos);
    } else {
        // Packs the four 16-bit rectangle values into one key. Offset 64,0 with size 128x256 gives
        // 0x0040000000800100. Pages sharing a rectangle form one group, which is then searched by
        // texture hash.
        const uint64_t rk = uint64_t(key.offset_x) << 48 | uint64_t(key.offset_y) << 32 | uint64_t(key.width) << 16 | key.height;
        auto [g, fresh] = p.page_index[key.mode].try_emplace(rk);
        if (fresh) g->second = PageGroup{key.offset_x, key.offset_y, key.width, key.height, {}};
        g->second.by_hash[key.texture_hash].push_back(pos);
    }
    p.entries.push_back(Entry{key, path, false});
}

std::string unquote(std::string v)
{
    v = hdpack::trim(v);
    // Quoted text is returned as written, including any " #" inside it. Unquoted text ends at a
    // space followed by #, so a#b stays whole.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    if (const size_t c = v.find(" #"); c != std::string::npos) v = hdpack::trim(v.substr(0, c));
    return v;
}

bool parse_u(const std::string &s, uint64_t max, uint64_t &out)
{
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        // Checking after each digit keeps v at or below max. The callers' limits fit in 32 bits,
        // so the next multiplication by 10 cannot overflow 64 bits.
        if (v > max) return false;
    }
    out = v;
    return true;
}

void scan(HashnameTexturePack &p)
{
    std::error_code ec;
    const fs::file_status st = fs::status(p.replacements_dir, ec);
    // A missing directory is not an error: the function returns below with an empty catalog. Other
    // failures to inspect it stop the opening.
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    if (ec || !fs::is_directory(st)) return;
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(p.replacements_dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    uint64_t visited = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
        // Counts everything met in the walk, folders and unrelated files included, so a huge tree
        // is stopped even if few files match.
        if (visited >= 1048576) throw std::runtime_error("texture replacement directory scan limit exceeded");
        ++visited;
        const fs::path &path = it->path();
        // Direct children have depth 0. A folder at depth 16 is noted and not entered.
        if (it.depth() >= 16) {
            note(p, "replacement nesting exceeds 16 levels", path.string());
            std::error_code de;
            if (it->is_directory(de)) it.disable_recursion_pending();
        }
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const std::string name = path.filename().string();
        // Other names are skipped without a note, since the folder may hold unrelated files. A
        // vram-write- name passes here but is not in the parser's grammar, so it ends up noted as
        // unsupported.
        if (name.rfind("texupload-", 0) != 0 && name.rfind("texpage-", 0) != 0 && name.rfind("vram-write-", 0) != 0)
            continue;
        if (!image_extension(name)) {
            note(p, "unsupported replacement image format", path.string());
            continue;
        }
        // is_regular_file follows links, so a linked file could point outside the pack and has to
        // be checked separately.
        if (!hdpack::stays_inside(p.root, path)) {
            note(p, "replacement link leaves the pack root", path.string());
            continue;
        }
        if (files.size() >= 262144) throw std::runtime_error("texture replacement file limit (262144) exceeded");
        files.push_back(path);
    }
    // Directory order is unspecified. Sorting makes the entry positions, and which of two
    // duplicates is kept, the same on each run over the same files.
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
        HashnameTextureKey key;
        if (!hashname_texture_parse_name(f.filename().string().c_str(), &key)) {
            note(p, "invalid or unsupported replacement filename", f.string());
            continue;
        }
        add_entry(p, key, f.string());
    }
}

// Maps a texture name to a file whose own name need not follow the grammar. The path is taken
// relative to the replacements directory, and problems become notes.
void read_alias(HashnameTexturePack &p, const std::string &key, std::string value, const std::string &where)
{
    HashnameTextureKey k;
    if (!hashname_texture_parse_name(key.c_str(), &k)) {
        note(p, "invalid alias key", where);
        return;
    }
    const fs::path rel(value);
    bool bad = value.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() || !image_extension(value);
    // Compares whole path components, so a/../b.png is refused while a..b.png is allowed.
    for (const fs::path &part : rel)
        if (part == "..") bad = true;
    if (bad) {
        note(p, "unsupported alias path", where);
        return;
    }
    const fs::path target = p.replacements_dir / rel;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        note(p, "alias target missing", where);
        return;
    }
    // The text checks above cannot see links, so the existing target is checked once more against
    // the pack root.
    if (!hdpack::stays_inside(p.root, target)) {
        note(p, "unsupported alias path", where);
        return;
    }
    // Files found by scan take precedence, as does the first of several aliases for one texture.
    // Returning here keeps add_entry from marking the existing entry ambiguous.
    if (p.by_name.count(stem(k))) return;
    add_entry(p, k, target.string());
}

void read_config(HashnameTexturePack &p, const fs::path &file)
{
    std::error_code ec;
    // Having no config.yaml is normal; the options keep their defaults.
    if (!fs::exists(file, ec)) return;
    if (!hdpack::stays_inside(p.root, file)) {
        note(p, "config.yaml link leaves the pack root", file.string());
        return;
    }
    std::string text;
    VandorielV4::HostReadFailure failure;
    if (!VandorielV4::host_read_file_inside(p.root, file, 1u << 20, text, failure)) {
        note(p, failure.fault == VandorielV4::HostReadFault::too_large ? "config.yaml exceeds 1 MiB" : "config.yaml " + failure.why,
             file.string());
        return;
    }
    std::istringstream in(text);
    // Lines are kept in a vector because an alias block has to look at the line after its key.
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    Options &o = p.opt;
    struct U16 {
        const char *key;
        uint16_t *v;
    } u16s[] = {{"MaxVRAMWriteSplits", &o.max_splits},
                {"MaxVRAMWriteCoalesceWidth", &o.coalesce_width},
                {"MaxVRAMWriteCoalesceHeight", &o.coalesce_height},
                {"DumpTextureWidthThreshold", &o.dump_width},
                {"DumpTextureHeightThreshold", &o.dump_height},
                {"DumpVRAMWriteWidthThreshold", &o.vram_write_width},
                {"DumpVRAMWriteHeightThreshold", &o.vram_write_height}};
    struct Flag {
        const char *key;
        bool *v;
    } flags[] = {{"DumpTexturePages", &o.dump_pages},
                 {"DumpFullTexturePages", &o.dump_full_pages},
                 {"DumpTextureForceAlphaChannel", &o.force_alpha},
                 {"DumpVRAMWriteForceAlphaChannel", &o.vram_write_force_alpha},
                 {"DumpC16Textures", &o.dump_c16},
                 {"ReducePaletteRange", &o.reduce_palette},
                 {"ConvertCopiesToWrites", &o.copies_to_writes},
                 {"ReplacementScaleLinearFilter", &o.linear}};
    // Set by an unindented Aliases key and cleared by the next other unindented key. Blank lines,
    // comments and lines skipped with a note leave it as it is.
    bool in_aliases = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string raw = lines[i];
        const std::string where = file.string() + ":" + std::to_string(i + 1);
        const std::string line = hdpack::trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > 4096) {
            note(p, "oversized config.yaml line", where);
            continue;
        }
        // The first colon ends the key, so a value may contain more of them.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            note(p, "unsupported config.yaml syntax", where);
            continue;
        }
        const std::string key = unquote(line.substr(0, colon));
        std::string value = unquote(line.substr(colon + 1));
        // Indentation is read from raw because line has been trimmed. raw cannot be empty here,
        // since its trimmed text is not.
        if (raw[0] == ' ' || raw[0] == '\t') {
            if (!in_aliases) {
                note(p, "unsupported nested config.yaml option: " + key, where);
                continue;
            }
            // A block marker puts the path on the following line, which must be indented by at
            // least four characters or be blank. A blank one gives an empty path, which read_alias
            // then notes.
            if (value == "|" || value == "|-" || value == ">" || value == ">-") {
                bool ok = i + 1 < lines.size();
                if (ok) {
                    const std::string &next = lines[i + 1];
                    size_t indent = 0;
                    while (indent < next.size() && (next[indent] == ' ' || next[indent] == '\t')) ++indent;
                    ok = indent >= 4 || hdpack::trim(next).empty();
                }
                if (!ok) {
                    note(p, "unsupported alias block", where);
                    // The following line is not consumed in this case, so the loop handles it as a
                    // line of its own.
                    continue;
                }
                // Advancing i keeps the path line from being parsed as another option. where was
                // built earlier, so notes still point at the key's line.
                value = hdpack::trim(lines[++i]);
            }
            read_alias(p, key, value, where);
            continue;
        }
        in_aliases = key == "Aliases";
        if (in_aliases) continue;
        bool known = false;
        for (const U16 &u : u16s)
            if (key == u.key) {
                known = true;
                uint64_t v;
                // A rejected value leaves the option as it was, and a key given twice takes its
                // last valid value.
                if (parse_u(value, 0xFFFF, v)) *u.v = uint16_t(v);
                else note(p, "invalid config.yaml integer: " + key, where);
            }
        for (const Flag &f : flags)
            if (key == f.key) {
                known = true;
                std::string v = value;
                for (char &c : v)
                    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                if (v == "1" || v == "on" || v == "yes" || v == "true") *f.v = true;
                else if (v == "0" || v == "no" || v == "off" || v == "false") *f.v = false;
                else note(p, "invalid config.yaml boolean: " + key, where);
            }
        if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
            known = true;
            uint64_t v;
            if (!parse_u(value, 0xFFFFFFFFu, v)) {
                note(p, "invalid config.yaml cache limit: " + key, where);
            } else if (key == "MaxHashCacheEntries") {
                o.hash_cache_entries = uint32_t(std::min<uint64_t>(v, 4096));
            } else {
                // Megabytes become bytes with a ceiling of 64 MiB: 16 gives 16,777,216, while 64
                // or more gives 67,108,864. A decode budget of 0 makes request_decode refuse
                // images that are not already in its table.
                const uint64_t bytes = v < 64 ? v << 20 : 64ull << 20;
                (key == "MaxHashCacheVRAMUsageMB" ? o.snapshot_budget : o.decode_budget) = bytes;
            }
        }
        if (!known) note(p, "unsupported config.yaml option: " + key, where);
    }
}

int create(const char *root_text, HashnameTexturePack **out, char *err, size_t err_size)
{
    if (!root_text || !*root_text || !out) {
        hdpack::error_text(err, err_size, "texture pack root is unset");
        return 0;
    }
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec).lexically_normal();
    // A trailing separator leaves the path without a file name, which would defeat the test of the
    // last component below. Taking the parent turns packs/foo/ into packs/foo.
    if (!ec && !root.has_filename() && root.has_parent_path()) root = root.parent_path();
    // A path that does not exist is accepted and opens as a pack without entries; an existing path
    // that is not a directory is refused.
    if (ec || (fs::exists(root, ec) && !fs::is_directory(root, ec))) {
        hdpack::error_text(err, err_size, "texture pack root is not a directory");
        return 0;
    }
    auto p = std::make_unique<HashnameTexturePack>();
    std::string last = root.filename().string();
    for (char &c : last)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    fs::path base = root;
    // The caller may name the replacements folder itself, in any ASCII letter case. For
    // packs/foo/replacements the pack root becomes packs/foo, so dumps and config.yaml are looked
    // for beside that folder.
    if (last == "replacements") {
        base = root.parent_path();
        p->replacements_dir = root;
    } else {
        p->replacements_dir = base / "replacements";
    }
    p->root = base.string();
    p->dumps_dir = base / "dumps";
    p->checkpoint_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The scan must come before the config, because aliases give way to names already in the
    // catalog. If either throws, unique_ptr frees the pack; no worker is running yet.
    scan(*p);
    read_config(*p, base / "config.yaml");
    *out = p.release();
    return 1;
}

} // namespace

// The caller holds the pack's mutex, so two callers cannot both start a thread and the new worker
// waits until it is released. If creating the thread throws, the flag stays false and a later call
// can try again.
void start_worker_locked(HashnameTexturePack &p)
{
    if (p.worker_started) return;
    p.worker = std::thread(worker_main, &p);
    p.worker_started = true;
}

} // namespace hashname

using namespace hashname;

extern "C" {

int hashname_texture_pack_create(const char *root, HashnameTexturePack **out, char *err, size_t err_size)
{
    hdpack::error_clear(err, err_size);
    // Cleared before any work, so the caller finds null after every failure that returns 0.
    if (out) *out = nullptr;
    try {
        return create(root, out, err, err_size);
    } catch (const std::bad_alloc &) {
        hdpack::error_text(err, err_size, "texture pack allocation failed");
    } catch (const std::exception &e) {
        hdpack::error_text(err, err_size, e.what()[0] ? e.what() : "texture pack allocation failed");
    } catch (...) {
        hdpack::error_text(err, err_size, "texture pack allocation failed");
    }
    return 0;
}

void hashname_texture_pack_destroy(HashnameTexturePack *p)
{
    if (!p) return;
    // Dumps are flushed while the worker can still run, before it is told to stop.
    hashname_texture_pack_flush_dumps(p, nullptr, 0);
    {
        std::lock_guard<std::mutex> g(p->lock);
        // Set under the lock so the worker cannot miss it between testing its predicate and going
        // to sleep. The join must finish before the delete, since the thread uses the pack until
        // it returns.
        p->stop = true;
    }
    p->cv.notify_all();
    if (p->worker_started && p->worker.joinable()) p->worker.join();
    delete p;
}

void hashname_texture_pack_get_info(HashnameTexturePack *p, HashnameTexturePackInfo *info)
{
    if (!info) return;
    *info = HashnameTexturePackInfo{};
    if (!p) return;
    std::string worker_error;
    {
        // The worker changes these decode counters, so they are copied together under its lock.
        std::lock_guard<std::mutex> g(p->lock);
        info->decodes_completed = p->decodes_completed;
        info->decode_evictions = p->decode_evictions;
        info->decoded_bytes = p->decode_held;
        worker_error = p->worker_error;
    }
    std::string notes = p->notes;
    // The errors are joined to a copy of the notes, so repeated calls do not add them again.
    for (const std::string *extra : {&p->dump_error, &worker_error})
        if (!extra->empty()) notes += (notes.empty() ? "" : "; ") + *extra;
    // The pack owns the text that info->notes points to. The pointer holds until the next call of
    // this function or the pack's destruction.
    p->info_notes = notes;
    info->root = p->root.c_str();
    info->notes = p->info_notes.c_str();
    info->entry_count = p->entries.size();
    info->ambiguous_count = p->ambiguous_count;
    info->ignored_count = p->note_count;
    info->dumps_queued = p->dumps_queued;
    // A source is counted as pending only while it has observations.
    for (const auto &s : p->fifo)
        if (s->pending && !s->observations.empty()) {
            ++info->pending_sources;
            info->pending_observations += s->observations.size();
        }
    info->snapshot_bytes = p->held_bytes;
}

void hashname_texture_pack_get_config(const HashnameTexturePack *p, HashnameTexturePackConfig *c)
{
    if (!c) return;
    *c = HashnameTexturePackConfig{};
    if (!p) return;
    // The values below are matched to the structure's fields by position, so both orders must
    // change together.
    const Options &o = p->opt;
    *c = HashnameTexturePackConfig{o.max_splits,     o.coalesce_width,    o.coalesce_height,      o.dump_width,
                                   o.dump_height,    o.vram_write_width,  o.vram_write_height,    o.dump_pages,
                                   o.dump_full_pages, o.force_alpha,      o.vram_write_force_alpha, o.dump_c16,
                                   o.reduce_palette, o.copies_to_writes, o.linear};
}

int hashname_texture_pack_linear_filter(const HashnameTexturePack *p) { return p && p->opt.linear ? 1 : 0; }

// The text belongs to the pack, so the pointer must not outlive it or be kept across a later note.
const char *hashname_texture_pack_messages(const HashnameTexturePack *p) { return p ? p->messages.c_str() : ""; }

int hashname_texture_pack_request_decode(HashnameTexturePack *p, uint64_t id)
{
    // Ids start at 1, so id 1 is entries[0]. The result is 1 when pixels are ready, 0 when the
    // caller should ask again later and -1 when the request is refused or has failed.
    if (!p || id == 0 || id > p->entries.size() || p->entries[id - 1].ambiguous) return -1;
    try {
        std::unique_lock<std::mutex> g(p->lock);
        if (auto it = p->decodes.find(id); it != p->decodes.end()) {
            // Asking counts as use and protects the image from early eviction. A failed entry
            // keeps returning -1 for as long as it stays in the table.
            it->second.stamp = ++p->use_counter;
            return it->second.state == 2 ? 1 : it->second.state == 3 ? -1 : 0;
        }
        if (p->opt.decode_budget == 0) return -1;
        // With 32 decodes waiting the request is not recorded at all, so the image loads only if
        // the caller asks again.
        if (p->decode_queue.size() >= 32) return 0;
        // At 512 entries the least recently used finished one is dropped. Failed entries can go
        // too, which lets them be tried again, and they hold no image to subtract from the total.
        if (p->decodes.size() >= 512) {
            auto victim = p->decodes.end();
            for (auto it = p->decodes.begin(); it != p->decodes.end(); ++it)
                if (it->second.state >= 2 && (victim == p->decodes.end() || it->second.stamp < victim->second.stamp))
                    victim = it;
            if (victim == p->decodes.end()) return 0;
            if (victim->second.image) p->decode_held -= uint64_t(victim->second.image->pixels.size());
            p->decodes.erase(victim);
        }
        start_worker_locked(*p);
        Decode d;
        d.path = p->entries[id - 1].path;
        // The table entry and the queued id are added under the same lock, because the worker
        // skips an id it cannot find in the table.
        p->decodes.emplace(id, std::move(d));
        p->decode_queue.push_back(id);
        g.unlock();
        p->cv.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

int hashname_texture_pack_acquire_decoded(HashnameTexturePack *p, uint64_t id, HashnameTexturePixels *out)
{
    if (!out) return -1;
    *out = HashnameTexturePixels{};
    if (!p) return -1;
    std::lock_guard<std::mutex> g(p->lock);
    auto it = p->decodes.find(id);
    // Zero also covers an image that was never requested or has been evicted, so polling here
    // alone does not start a decode.
    if (it == p->decodes.end()) return 0;
    if (it->second.state == 3) return -1;
    if (it->second.state != 2) return 0;
    // The lease is a heap copy of the shared pointer. It keeps the pixels valid until release,
    // even if the image is evicted or the pack destroyed in the meantime.
    auto *lease = new (std::nothrow) std::shared_ptr<Image>(it->second.image);
    if (!lease) return -1;
    it->second.stamp = ++p->use_counter;
    const Image &img = **lease;
    *out = HashnameTexturePixels{img.pixels.data(), img.width, img.height, img.width * 4, lease};
    return 1;
}

void hashname_texture_pixels_release(HashnameTexturePixels *px)
{
    if (!px || !px->lease) return;
    // Needs neither the pack nor its lock, as shared_ptr counts its owners atomically. Clearing
    // the structure afterwards makes a second release of it do nothing.
    delete static_cast<std::shared_ptr<Image> *>(px->lease);
    *px = HashnameTexturePixels{};
}

void hashname_texture_pack_set_decode_budget(HashnameTexturePack *p, uint64_t bytes)
{
    if (!p) return;
    std::lock_guard<std::mutex> g(p->lock);
    // Ready images are evicted at once, oldest first, until the rest fit. A decode still running
    // is measured against the new budget when it finishes.
    p->opt.decode_budget = bytes;
    while (p->decode_held > bytes && any_ready(*p)) evict_one_ready(*p);
}

} // extern "C"
