// Resident pack preparation: a plug-in's request (files of the modded disc and a derive callback)
// answered from the on-disk cache when a valid pack for exactly this request and mod plan exists,
// else built from the disc and written to the cache (see resident_pack.h).
//
// The request key is a SHA-256 over the committed plan's fingerprint and every field of the
// request, so a changed plan or request never meets an old file; a cached pack is also checked
// against the current disc's file extents. Cache files live under PSX_RESIDENT_CACHE/<title>, or
// <writable-state directory>/<title>/seamless (XDG_DATA_HOME, else ~/.local/share; folders made
// readable by the user only), named <format>-<32 hex digits>.pack; the title may not contain a
// dot, a slash, a backslash or a colon, so a request never names a path outside that root. A file
// is written under a temporary name, synced and moved into place, and older files of the same
// format are pruned to the request's keep count. Without a committed plan, packs are built in
// memory only. Emulation thread only; nothing locks.

#include "mods/resident_pack.h"

#include "core/digest.h"
#include "mods/mod_api.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime_launch.h"
#include "mods/resident_pack_internal.h"
#include "core/host_file.h"
#include "mods/resident_pack_store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VandorielV4 {

// Each request runs through one record per title and format: it is validated, hashed into a key,
// looked up in the cache folder, and built file by file when the lookup gives nothing usable.
// Building fills a pack through a sink that the plug-in's callback also writes to, then indexes it
// by sector, and only a finished pack is published. Failures travel as exceptions: those of the
// cache steps leave a pack in memory only, those of building end the request with null. The record
// list is shared with the status query and owns the packs handed out.
std::list<ResidentRecord> &resident_records()
{
    static std::list<ResidentRecord> records;
    return records;
}

namespace {

constexpr uint32_t kSpecMinBytes = 72;
constexpr uint32_t kDefaultMaxFileBytes = 737280000;
constexpr uint32_t kDefaultKeep = 3;

bool valid_title(const char *title)
{
    // The strpbrk test keeps the title a single folder name: without dots or separators it can be
    // neither ".." nor an absolute path.
    if (!title || !*title) return false;
    return std::strpbrk(title, "./:\\") == nullptr;
}

bool valid_format(const char *format)
{
    if (!format || !*format) return false;
    for (const char *p = format; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_spec(const PSXResidentSpec *spec)
{
    if (!spec || spec->size < kSpecMinBytes || !valid_title(spec->title) || !valid_format(spec->format) ||
        !spec->files || spec->file_count == 0 || spec->require_stock > 1)
        return false;
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const PSXResidentFileSpec &f = spec->files[i];
        if (!f.path || !*f.path) return false;
        // A digest that is given must have 64 characters, so an empty text is refused here. The
        // request key can therefore write a null digest as an empty text without two requests
        // meeting.
        if (f.sha256 && std::strlen(f.sha256) != 64) return false;
    }
    return true;
}

// Finds the record of this pair or appends a new one. The reference stays good while later records
// are added, because list elements do not move.
ResidentRecord &record_for(const char *title, const char *format)
{
    for (ResidentRecord &r : resident_records())
        if (r.title == title && r.format == format) return r;
    ResidentRecord &r = resident_records().emplace_back();
    r.title = title;
    r.format = format;
    return r;
}

// Hashes the request as a run of zero-terminated texts. The derive callback, the user pointer and
// the keep count are not part of it, so two requests that differ only in those share a cache file.
std::array<uint8_t, 32> request_key(const PSXResidentSpec &spec, const std::string &plan_fingerprint)
{
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // The terminating zero is hashed with each text, so neighbours cannot run together: "ab" then
    // "c" gives other bytes than "a" then "bc".
    const auto item = [&](const std::string &text) { psx_sha256_update(&ctx, text.c_str(), text.size() + 1); };
    item("PSXRES01");
    item(plan_fingerprint);
    item(spec.title);
    item(spec.format);
    // The limit enters as written, before 0 is replaced by the default, so 0 and 737280000 make
    // different keys although they accept the same files.
    item(std::to_string(spec.require_stock) + "/" + std::to_string(spec.max_file_bytes));
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &f = spec.files[i];
        item(f.path);
        item(std::to_string(f.size));
        item(f.sha256 ? f.sha256 : "");
    }
    std::array<uint8_t, 32> key{};
    psx_sha256_final(&ctx, key.data());
    return key;
}

std::string hex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

fs::path cache_directory(const char *title)
{
    const char *override_root = std::getenv("PSX_RESIDENT_CACHE");
    // An override root holds the title folder directly; only the default location adds a further
    // sub-folder below the title.
    if (override_root && *override_root) return fs::path(override_root) / title;
    const fs::path local = VandorielV4::host_local_data_dir();
    if (!local.empty()) return local / title / "seamless";
    // The caller catches this and carries on with a pack held in memory, so a missing folder does
    // not fail the request.
    throw std::runtime_error("no cache directory");
}

// A cached pack for this request that still matches the disc's files, or false.
bool load_cached(const fs::path &path, const PSXResidentSpec &spec, const std::array<uint8_t, 32> &key,
                 PSXResidentPack &pack)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // The size is bounded before the file is opened, so one too short for a header or above the
    // pack limit is never parsed.
    if (ec || size < kResidentHeaderBytes || size > kResidentPackLimit) return false;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool read = resident_pack_read(file, size, spec.file_count, key, pack);
    std::fclose(file);
    if (!read) return false;
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        uint32_t lba = 0, bytes = 0;
        // The key does not cover where files lie on the disc, so start sector and size are
        // compared with the present disc for each file. One difference rejects the whole pack,
        // which may already be filled in; the caller must clear it before building.
        if (!psx_mod_disc_file_extent(spec.files[i].path, &lba, &bytes) || lba != pack.files[i].lba ||
            bytes != pack.files[i].size)
            return false;
    }
    return true;
}

// Reads the files in request order, so pack.files[i] belongs to spec.files[i]. A failure writes
// its text to error before throwing, and the pack is then left partly filled.
void build(const PSXResidentSpec &spec, PSXResidentPack &pack, std::string &error)
{
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_count = spec.file_count;
    const uint32_t limit = spec.max_file_bytes ? spec.max_file_bytes : kDefaultMaxFileBytes;
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &entry = spec.files[i];
        std::vector<uint8_t> bytes;
        uint32_t lba = 0, size = 0;
        if (!mod_runtime_read_disc_file_sectors(entry.path, limit, bytes, lba, size, &error))
            throw std::runtime_error(error);
        uint8_t digest[32];
        psx_sha256_compute(bytes.data(), bytes.size(), digest);
        // Stock needs a given digest, an equal digest and, unless the expected size is 0, an equal
        // size. With an expected size of 5000 and a file of 4096 bytes the result is 0 even if the
        // digests agree. The digest covers whole sectors, padding included, while size is the
        // file's own length.
        const uint32_t stock =
            entry.sha256 && (entry.size == 0 || entry.size == size) && hex(digest, 32) == entry.sha256 ? 1 : 0;
        // A file without an expected digest passes even when stock files are required, since there
        // is nothing to compare it with.
        if (spec.require_stock && entry.sha256 && !stock) {
            error = std::string(entry.path) + ": differs from the original disc";
            throw std::runtime_error(error);
        }
        const uint32_t blob = add_blob(sink, bytes.data(), uint32_t(bytes.size()));
        pack.files.push_back({lba, size, uint32_t(bytes.size()), stock, blob});
        if (!spec.derive) continue;
        // Remembers where this file's derived records begin, so the check after the callback looks
        // only at those just added.
        const size_t derived_before = pack.derived.size();
        if (!spec.derive(&sink, i, bytes.data(), uint32_t(bytes.size()), stock, spec.user)) {
            // A text left by a failed emit says more than the general one, so it is preferred.
            error = !sink.error.empty() ? sink.error : std::string(entry.path) + ": derive failed";
            throw std::runtime_error(error);
        }
        for (size_t d = derived_before; d < pack.derived.size(); ++d) {
            // Emit accepts any index below the file count, so a callback for file 1 that names
            // file 0 gets through there and is stopped here.
            if (pack.derived[d].file != i) {
                error = std::string(entry.path) + ": derived blob names another file";
                throw std::runtime_error(error);
            }
        }
    }
    // The sector index refers to file records by position, so it is made once all of them are in
    // place.
    index_lba(pack);
}

// Writes the pack under a temporary name beside the cache file, syncs it and moves it into place.
void publish(const fs::path &path, const PSXResidentPack &pack, const std::array<uint8_t, 32> &key)
{
    if (!VandorielV4::host_make_private_dirs(path.parent_path()))
        throw std::runtime_error("cannot make the cache folder " + path.parent_path().string());
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // readers see either the old file or the complete new one. The process id keeps two processes
    // from writing the same temporary file, and the .tmp ending keeps pruning from counting it.
    const fs::path tmp = path.string() + "." + std::to_string(getpid()) + ".tmp";
    std::error_code ignored;
    std::FILE *file = std::fopen(tmp.c_str(), "wb");
    bool ok = file && resident_pack_write(file, pack, key);
    if (file) {
        // Each call stands left of "&& ok", so it runs even after an earlier failure and the file
        // is closed in every case. The flush comes before fsync because fsync covers only what has
        // left the stdio buffer.
        ok = std::fflush(file) == 0 && ok;
        ok = fsync(fileno(file)) == 0 && ok;
        ok = std::fclose(file) == 0 && ok;
    }
    if (!ok) {
        fs::remove(tmp, ignored);
        throw std::runtime_error("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ignored);
        throw std::runtime_error("cannot publish " + path.string());
    }
}

} // namespace

void prune(const fs::path &cache_file, const std::string &format, uint32_t keep)
{
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    const std::string prefix = format + "-";
    for (fs::directory_iterator it(cache_file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        const std::string name = p.filename().string();
        // The current file is left out of the count, so up to keep + 1 matching files remain. With
        // keep 3 and five older files, the two oldest are removed.
        if (p == cache_file || name.rfind(prefix, 0) != 0 || p.extension() != ".pack") continue;
        std::error_code time_ec;
        const fs::file_time_type when = fs::last_write_time(p, time_ec);
        // A file whose time cannot be read gets the smallest time, which sorts it last and makes
        // it the first to go.
        candidates.emplace_back(time_ec ? fs::file_time_type::min() : when, p);
    }
    if (candidates.size() <= keep) return;
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = keep; i < candidates.size(); ++i) fs::remove(candidates[i].second, ec);
}

} // namespace VandorielV4

using namespace VandorielV4;

extern "C" {

int psx_resident_emit(PSXResidentSink *sink, uint32_t file, uint32_t kind, const uint8_t *tag, const void *data,
                      uint32_t length)
{
    // The file index must lie within the request. Null data is accepted only with length 0, which
    // adds an empty blob.
    if (!sink || !sink->pack || file >= sink->file_count || (!data && length)) return 0;
    try {
        static const uint8_t none = 0;
        const uint32_t blob = add_blob(*sink, data ? static_cast<const uint8_t *>(data) : &none, length);
        PSXResidentPack::DerivedRec rec;
        rec.file = file;
        rec.kind = kind;
        if (tag) std::memcpy(rec.tag.data(), tag, rec.tag.size());
        rec.blob = blob;
        sink->pack->derived.push_back(rec);
        return 1;
    } catch (const std::exception &e) {
        // The exception stops here, so it does not pass through the plug-in's callback; its text
        // waits in the sink for build to report.
        sink->error = e.what();
        return 0;
    }
}

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec)
{
    // An invalid request returns before a record is looked up, so earlier packs and their status
    // stay as they were.
    if (!valid_spec(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    ResidentRecord &record = record_for(spec->title, spec->format);
    // The previous pack of this pair is freed before the new one is made, so pointers into it end
    // here even if this preparation fails.
    record.pack.reset();
    record.error.clear();
    record.path.clear();
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    const uint32_t keep = spec->keep ? spec->keep : kDefaultKeep;
    try {
        const std::string &fingerprint = mod_runtime_fingerprint();
        const std::array<uint8_t, 32> key = request_key(*spec, fingerprint);
        bool cache_usable = false;
        std::string memory_only;
        fs::path path;
        auto pack = std::make_unique<PSXResidentPack>();
        // Without a fingerprint nothing ties a file to a mod plan, so the cache is neither read
        // nor written and record.path stays empty.
        if (!fingerprint.empty()) {
            try {
                // The name carries the first 16 of the key's 32 bytes as 32 hex digits; the whole
                // key goes to the pack reader and writer.
                path = cache_directory(spec->title) /
                       (std::string(spec->format) + "-" + hex(key.data(), 16) + ".pack");
                record.path = path.string();
                cache_usable = true;
                if (load_cached(path, *spec, key, *pack)) {
                    record.state = "verified";
                    std::error_code ignored;
                    // A hit renews the file's time, so pruning by last write keeps the packs used
                    // most recently, not just those built last. Failure to set it is ignored.
                    fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
                    prune(path, spec->format, keep);
                    psx_mod_counter_add("resident.verified", 1);
                    record.pack = std::move(pack);
                    record.ms = elapsed_ms();
                    return record.pack.get();
                }
                *pack = PSXResidentPack{};
                std::error_code ec;
                // Counts only a file that is there but was refused; a plain miss is not counted.
                if (fs::exists(path, ec)) psx_mod_counter_add("resident.cache_rejected", 1);
            } catch (const std::exception &e) {
                memory_only = e.what();
                cache_usable = false;
                *pack = PSXResidentPack{};
            }
        }
        build(*spec, *pack, record.error);
        if (cache_usable) {
            try {
                publish(path, *pack, key);
                prune(path, spec->format, keep);
            } catch (const std::exception &e) {
                // The pack is already complete, so a failed write changes only the state text and
                // a counter, and the caller still gets the pack.
                memory_only = e.what();
            }
        }
        // Tested before cache_usable, because a failed folder lookup also clears that flag and
        // would otherwise be reported as a missing mod plan.
        if (!memory_only.empty()) {
            record.state = "prepared (memory only: " + memory_only + ")";
            psx_mod_counter_add("resident.cache_write_failed", 1);
        } else {
            record.state = cache_usable ? "prepared" : "prepared (uncached: no mod plan)";
        }
        psx_mod_counter_add("resident.prepared", 1);
        record.pack = std::move(pack);
        record.ms = elapsed_ms();
        return record.pack.get();
    } catch (const std::exception &e) {
        record.pack.reset();
        record.state = "failed";
        // Build usually has set a fuller text already, so the exception's own is used only when
        // there is none.
        if (record.error.empty()) record.error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
        record.ms = elapsed_ms();
        return nullptr;
    }
}

} // extern "C"
