// Resident packs as plug-ins read them: files by index or by sector, derived blobs, the digest
// check of guest memory ranges, the JSON status of every prepared pack and the event ring of
// served reads that the debug server lists.
//
// The queries hold no state and return pointers into the pack. The event ring is a fixed array of
// 8,192 records with a 64-bit total; one writer and its readers all run on the emulation thread,
// so nothing locks.

#include "mods/resident_pack.h"

#include "core/clock.h"
#include "core/digest.h"
#include "debug/debug_server.h"
#include "mods/mod_api.h"
#include "mods/resident_pack_internal.h"
#include "mods/resident_pack_store.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using VandorielV4::ResidentRecord;

// Answers lookups with pointers straight into a pack's data block, and reports packs and served
// reads as JSON. A lookup goes from a file or derived record to its blob and from there to an
// offset in the block, so results last only as long as the pack. Served reads go into a ring that
// overwrites its oldest entries, with one running total giving both the sequence number and the
// slot. The JSON texts are built whole in a string and copied out only if they fit.
struct Event {
    uint64_t seq;
    uint64_t frame;
    uint64_t cycle;
    const char *op;
    int32_t file;
    uint32_t lba;
    uint32_t bytes;
    uint32_t served;
};

constexpr uint32_t kEventCapacity = 8192;
Event g_events[kEventCapacity];
// Counts every event ever logged, not those still held; it is also the sequence number of the next
// one.
uint64_t g_event_total = 0;

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have, so the count is capped: a result of
    // 300 appends the 255 characters that fit. Text of unknown length must therefore go through
    // json_string instead.
    if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

// 1 with the text and its zero copied when the text is shorter than the capacity, else 0.
int copy_out(const std::string &text, char *buffer, int capacity)
{
    if (!buffer || capacity <= 0 || text.size() >= size_t(capacity)) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

const PSXResidentPack::FileRec *file_at(const PSXResidentPack *pack, uint32_t index)
{
    return pack && index < pack->files.size() ? &pack->files[index] : nullptr;
}

} // namespace

namespace VandorielV4 {

void json_string(std::string &out, const char *text)
{
    out += '"';
    for (const char *p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32) {
            appendf(out, "\\u%04x", c);
        } else {
            out += char(c);
        }
    }
    out += '"';
}

} // namespace VandorielV4

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack *pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t *psx_resident_file(const PSXResidentPack *pack, uint32_t index, uint32_t *size, uint32_t *padded_size)
{
    const PSXResidentPack::FileRec *f = file_at(pack, index);
    if (!f) return nullptr;
    // The out values are written only on success and may be null. The first is the file's own
    // length, the second that of its whole sectors, which is how much can be read at the returned
    // pointer.
    if (size) *size = f->size;
    if (padded_size) *padded_size = f->padded_size;
    return pack->data.data() + pack->blobs[f->blob].offset;
}

uint32_t psx_resident_file_lba(const PSXResidentPack *pack, uint32_t index)
{
    const PSXResidentPack::FileRec *f = file_at(pack, index);
    // 0 is also a possible sector number, so a caller that must tell the two apart checks the
    // index against the file count first.
    return f ? f->lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack *pack, uint32_t index)
{
    const PSXResidentPack::FileRec *f = file_at(pack, index);
    return f ? f->stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack *pack) { return pack ? pack->modified : 0; }

const uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, uint32_t lba, uint32_t bytes, uint32_t *file)
{
    if (!pack) return nullptr;
    // The last file whose start sector is at or below the request: overlapping files resolve to the
    // one that starts latest.
    const auto after = std::upper_bound(pack->by_lba.begin(), pack->by_lba.end(), lba,
                                        [&](uint32_t want, uint32_t i) { return want < pack->files[i].lba; });
    // Every file starts after the requested sector. Otherwise the entry just before the bound is
    // the candidate; the search relies on by_lba being sorted by start sector.
    if (after == pack->by_lba.begin()) return nullptr;
    const uint32_t index = *(after - 1);
    const PSXResidentPack::FileRec &f = pack->files[index];
    // Widened before multiplying, since a sector far beyond the file would overflow 32 bits and
    // could seem to lie inside it.
    const uint64_t offset = uint64_t(lba - f.lba) * 2048u;
    // The offset is tested first so the subtraction cannot wrap. For a file at sector 100 with
    // 4096 padded bytes, sector 101 gives offset 2048: 2048 bytes fit, 2049 do not. No earlier
    // file is tried when this one is too short.
    if (offset > f.padded_size || f.padded_size - offset < bytes) return nullptr;
    if (file) *file = index;
    return pack->data.data() + pack->blobs[f.blob].offset + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack *pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t *psx_resident_derived(const PSXResidentPack *pack, uint32_t index, uint32_t *file, uint32_t *kind,
                                    uint8_t *tag, uint32_t *size)
{
    if (!pack || index >= pack->derived.size()) return nullptr;
    const PSXResidentPack::DerivedRec &d = pack->derived[index];
    const PSXResidentPack::Blob &b = pack->blobs[d.blob];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    // The tag buffer must have room for 16 bytes.
    if (tag) std::memcpy(tag, d.tag.data(), 16);
    if (size) *size = b.size;
    return pack->data.data() + b.offset;
}

// The ranges feed one running digest, so two adjoining ranges give the same result as one range
// covering both. An empty range adds nothing, while one that ends before it starts fails the whole
// check.
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, uint32_t count, const char *sha256)
{
    if (!ranges || !sha256 || count == 0) return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t chunk[256];
    for (uint32_t r = 0; r < count; ++r) {
        if (ranges[r].end < ranges[r].start) return 0;
        for (uint32_t at = ranges[r].start; at < ranges[r].end;) {
            // The last piece is cut to what remains: 0x1000 to 0x1250 is read as 256, 256 and 80
            // bytes.
            const uint32_t n = std::min<uint32_t>(sizeof chunk, ranges[r].end - at);
            for (uint32_t i = 0; i < n; ++i) chunk[i] = psx_mod_read_byte(at + i);
            psx_sha256_update(&ctx, chunk, n);
            at += n;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    char hex[65];
    // Each call writes two digits and a zero that the next call overwrites; the last zero lands in
    // hex[64] and ends the text.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::strcmp(hex, sha256) == 0 ? 1 : 0;
}

int psx_resident_status_json(char *buffer, int capacity)
{
    if (!buffer) return 0;
    std::string out = "[";
    bool first = true;
    for (const ResidentRecord &r : VandorielV4::resident_records()) {
        if (!first) out += ',';
        first = false;
        out += "{\"title\":";
        VandorielV4::json_string(out, r.title.c_str());
        out += ",\"format\":";
        VandorielV4::json_string(out, r.format.c_str());
        out += ",\"state\":";
        VandorielV4::json_string(out, r.state.c_str());
        out += ",\"error\":";
        VandorielV4::json_string(out, r.error.c_str());
        out += ",\"path\":";
        VandorielV4::json_string(out, r.path.c_str());
        // A record whose last preparation failed has no pack, so its counts are written as 0 while
        // its state and error still appear.
        const PSXResidentPack *p = r.pack.get();
        appendf(out, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                p ? unsigned(p->files.size()) : 0u, p ? p->modified : 0u, p ? unsigned(p->derived.size()) : 0u,
                p ? unsigned(p->blobs.size()) : 0u, p ? static_cast<unsigned long long>(p->data.size()) : 0ull,
                r.ms);
    }
    out += ']';
    return copy_out(out, buffer, capacity);
}

int psx_resident_record(const char *op, int file, uint32_t lba, uint32_t bytes, int served)
{
    const uint64_t n = g_event_total++;
    // Event 8192 lands in slot 0 again and replaces event 0. Only the operation's pointer is
    // stored, and a null or empty name is shown as "?".
    g_events[n % kEventCapacity] = {n,     s_frame_count, psx_get_cycle_count(), op && *op ? op : "?", file, lba,
                                    bytes, served ? 1u : 0u};
    return served ? 1 : 0;
}

int psx_resident_events_json(char *buffer, int capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries)
{
    if (!buffer) return 0;
    std::vector<const Event *> kept;
    uint64_t total = g_event_total;
    // Walks from the newest event backwards, so the entry limit keeps the latest matches; events
    // outside the frame range do not use it up. With a total of 10000 it starts at slot 9999 %
    // 8192 = 1807. The bound also keeps total - 1 - back from wrapping.
    for (uint64_t back = 0; back < std::min<uint64_t>(total, kEventCapacity) && kept.size() < max_entries; ++back) {
        total = g_event_total;
        const Event &e = g_events[(total - 1 - back) % kEventCapacity];
        if (e.frame >= frame_lo && e.frame <= frame_hi) kept.push_back(&e);
    }
    std::string out;
    appendf(out, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[", total, kEventCapacity);
    // The matches were gathered newest first, so counting down writes them oldest first. Index 0
    // is written last and gets no comma.
    for (size_t i = kept.size(); i-- > 0;) {
        const Event &e = *kept[i];
        appendf(out, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":", e.seq, e.frame,
                e.cycle);
        VandorielV4::json_string(out, e.op);
        appendf(out, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba, e.bytes, e.served,
                i ? "," : "");
    }
    out += "]}";
    return copy_out(out, buffer, capacity);
}

} // extern "C"
