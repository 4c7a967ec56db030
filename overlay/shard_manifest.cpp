// The range manifest reader (see shard_manifest.h).
//
// One pass over the lines; any broken rule only marks the manifest invalid and reading goes on to
// the end (so a provenance line after a broken one still counts), which keeps the reader's answer a
// function of the whole file. The whole-file checks run after the last line.

#include "overlay/shard_manifest.h"

#include "core/host_file.h"

#include <string>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Counts a trailing carriage return but not the newline. It only bites on lines holding a carriage
// return, because a line without one already stops at kLineBeforeCrMax.
constexpr size_t kLineMax = 159;         // characters in all
constexpr uint64_t kMaxManifestBytes = 16u << 20;
constexpr size_t kLineBeforeCrMax = 128; // characters before the first carriage return
constexpr char kProvenance[] = "# vandoriel overlay provenance ";
// The sizeof counts the terminating NUL, hence the minus one.
constexpr size_t kProvenanceLen = sizeof kProvenance - 1; // 31
constexpr char kEmitter[] = MANIFEST_EMITTER_PREFIX;
constexpr size_t kEmitterLen = sizeof kEmitter - 1; // 28

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Answers -1 for a non-digit, which Line::number uses to find where a number stops.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A cursor over one line's characters.
struct Line {
    const char *p;
    const char *end;

    void skip_space()
    {
        while (p < end && is_space(*p)) p++;
    }
    // After white space, a number of 1..max_digits hex digits ended by white space or the line's
    // end. False for a missing number, too many digits or any other character after it.
    bool number(unsigned max_digits, uint64_t *out)
    {
        skip_space();
        uint64_t v = 0;
        unsigned n = 0;
        while (p < end && hex_digit(*p) >= 0) {
            // Leading zeros count as digits, so 000000001 is refused where eight are allowed. The
            // limit also keeps v from overflowing: 16 digits fill its 64 bits exactly.
            if (++n > max_digits) return false;
            v = v << 4 | uint64_t(hex_digit(*p));
            p++;
        }
        // A 0x prefix fails here, since the digits stop at the x. On failure *out keeps its old
        // value.
        if (n == 0 || (p < end && !is_space(*p))) return false;
        *out = v;
        return true;
    }
    // Skipping white space first lets the carriage return of a CRLF line pass as the end.
    bool at_end()
    {
        skip_space();
        return p == end;
    }
};

// The three MIPS segments through which the same physical memory can be addressed.
bool segment_ok(uint32_t s) { return s == 0u || s == 0x80000000u || s == 0xA0000000u; }

} // namespace

// Checks one entry alone: its address, each range, overlap between ranges, and that some range
// holds the entry's first instruction. Null answers 0.
extern "C" int man_structurally_valid(const ManifestEntry *e)
{
    if (!e || !e->valid || e->range_count < 1 || e->range_count > MANIFEST_MAX_RANGES) return 0;
    const uint32_t seg = e->entry & 0xE0000000u;
    // With the segment bits set aside, the middle mask keeps the offset below 8 MiB: 0x80800000
    // has bit 23 set and is refused.
    if (!segment_ok(seg) || (e->entry & 0x1F800000u) != 0 || (e->entry & 3u) != 0) return 0;
    for (int i = 0; i < e->range_count; i++) {
        const uint32_t s = e->range_start[i], n = e->range_len[i];
        // Ranges are written in the 0x80000000 segment whatever the entry's own is, so an entry at
        // 0xA0010000 is covered by a range starting at 0x80010000.
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) != 0) return 0;
        // Comparing with the room left avoids a sum that could wrap. A start of 0x807FFFFC leaves
        // 4 bytes, so only length 4 passes.
        if (n < 4 || (n & 3u) != 0 || n > 0x800000u - (s & 0x7FFFFFu)) return 0;
        for (int j = 0; j < i; j++) {
            const uint32_t a = e->range_start[j] & 0x1FFFFFFFu, b = s & 0x1FFFFFFFu;
            // Half-open comparison, so touching ranges are allowed: 0x80010000 with length 0x10
            // and 0x80010010 do not overlap.
            if (a < b + n && b < a + e->range_len[j]) return 0;
        }
    }
    const uint32_t lo = e->entry & 0x7FFFFFu;
    for (int i = 0; i < e->range_count; i++) {
        const uint32_t s = e->range_start[i] & 0x7FFFFFu;
        // The whole four-byte instruction must fit in the range. The subtraction cannot wrap below
        // the start because every length was found to be at least 4.
        if (lo >= s && lo <= s + e->range_len[i] - 4u) return 1;
    }
    return 0;
}

// Answers a malloc'd array of *count entries that the caller must free, or null with *count 0 and
// the other outputs at their defaults. count and segment must not be null; the remaining outputs
// may be.
extern "C" ManifestEntry *parse_manifest_text(const char *text, size_t length, int *count, uint64_t *pair_id,
                                              int *has_pair_id, int32_t *provenance, uint32_t *segment,
                                              uint32_t *emitter)
{
    *count = 0;
    *segment = 0x80000000u;
    if (pair_id) *pair_id = 0;
    if (has_pair_id) *has_pair_id = 0;
    if (provenance) *provenance = 0;
    if (emitter) *emitter = 0;

    std::vector<ManifestEntry> entries;
    uint32_t seg = 0x80000000u;
    bool invalid = false, seen_s = false, seen_f = false, seen_p = false;
    uint64_t pid = 0;
    int32_t prov = MANIFEST_PROVENANCE_NONE;
    bool seen_prov = false;
    uint32_t emitted_by = 0;
    bool seen_emitter = false;

    const char *pos = text, *const stop = text + length;
    while (pos < stop) {
        const char *nl = static_cast<const char *>(std::memchr(pos, '\n', size_t(stop - pos)));
        const char *line_end = nl ? nl : stop;
        const size_t len = size_t(line_end - pos);
        const char *line = pos;
        // Advanced before any check, so the continue statements below still move on to the next
        // line.
        pos = nl ? nl + 1 : stop;

        // Provenance header (a comment either way).
        if (len >= kProvenanceLen && std::memcmp(line, kProvenance, kProvenanceLen) == 0) {
            size_t body = len;
            if (body > 0 && line[body - 1] == '\r') body--;
            // Unknown text after the prefix stays invalid, which differs from having no provenance
            // line. The accepted length is the 31-character prefix plus a nine-character word.
            int32_t code = MANIFEST_PROVENANCE_INVALID;
            if (body == 40 && std::memcmp(line + 31, "hosted-v1", 9) == 0) code = MANIFEST_PROVENANCE_HOSTED;
            if (body == 40 && std::memcmp(line + 31, "orphan-v1", 9) == 0) code = MANIFEST_PROVENANCE_ORPHAN;
            // A repeated line gives the invalid code even when it says the same as the first.
            prov = seen_prov ? MANIFEST_PROVENANCE_INVALID : code;
            seen_prov = true;
        }
        // Emitter line (a comment as well): eight hex digits after the prefix, and a second line
        // leaves no identity.
        if (len >= kEmitterLen && std::memcmp(line, kEmitter, kEmitterLen) == 0) {
            size_t body = len;
            if (body > 0 && line[body - 1] == '\r') body--;
            uint32_t id = 0;
            bool ok = body == kEmitterLen + 8;
            for (size_t i = kEmitterLen; ok && i < body; i++) {
                const int d = hex_digit(line[i]);
                ok = d >= 0;
                id = id << 4 | uint32_t(d < 0 ? 0 : d);
            }
            // Zero stands for no identity, so eight zero digits read the same as a missing line.
            emitted_by = seen_emitter || !ok ? 0u : id;
            seen_emitter = true;
        }

        // Line rules.
        const char *cr = static_cast<const char *>(std::memchr(line, '\r', len));
        const size_t before_cr = cr ? size_t(cr - line) : len;
        // Applies to comment lines too. 130 characters without a carriage return are refused,
        // while 120, a carriage return and 38 more make 159 and pass.
        bool bad = len > kLineMax || before_cr > kLineBeforeCrMax;
        for (size_t i = 0; i < len && !bad; i++)
            if (static_cast<unsigned char>(line[i]) >= 0x80 || line[i] == '\0') bad = true;
        if (bad) {
            invalid = true;
            continue;
        }

        Line l{line, line_end};
        l.skip_space();
        if (l.p == l.end) continue;
        const char kind = *l.p;
        // Anything but a lone kind letter is skipped as a comment, without invalidating the
        // manifest: F80010000 with no space after the F is ignored.
        if ((kind != 'S' && kind != 'P' && kind != 'F' && kind != 'R') || (l.p + 1 < l.end && !is_space(l.p[1])))
            continue;
        l.p++;
        uint64_t a = 0, b = 0;
        switch (kind) {
        case 'S':
            // At most one S line, and it must come before the first F line, so seg is final by the
            // time entries are compared with it.
            if (seen_s || seen_f || !l.number(8, &a) || !l.at_end() || !segment_ok(uint32_t(a))) {
                invalid = true;
            } else {
                seg = uint32_t(a);
            }
            seen_s = true;
            break;
        case 'P':
            if (seen_p || !l.number(16, &a) || !l.at_end()) {
                invalid = true;
            } else {
                pid = a;
            }
            seen_p = true;
            break;
        case 'F': {
            if (!l.number(8, &a) || !l.number(8, &b) || !l.at_end()) {
                invalid = true;
                break;
            }
            ManifestEntry e{};
            e.entry = uint32_t(a);
            e.crc = uint32_t(b);
            e.valid = 1;
            entries.push_back(e);
            seen_f = true;
            // Without an S line, entries must lie in the default segment 0x80000000.
            if ((e.entry & 0xE0000000u) != seg) invalid = true;
            break;
        }
        default: { // 'R'
            // R lines before the first entry have nothing to attach to and are ignored, even
            // malformed ones.
            if (entries.empty()) break;
            if (!l.number(8, &a) || !l.number(8, &b) || !l.at_end()) {
                invalid = true;
                break;
            }
            ManifestEntry &e = entries.back();
            // Must precede the stores below, which would otherwise run past the entry's fixed
            // arrays.
            if (e.range_count >= MANIFEST_MAX_RANGES || b == 0) {
                invalid = true;
                break;
            }
            e.range_start[e.range_count] = uint32_t(a);
            e.range_len[e.range_count] = uint32_t(b);
            e.range_count++;
            break;
        }
        }
    }

    if (invalid || entries.empty() || !man_structurally_valid(&entries.back())) return nullptr;
    for (size_t i = 0; i < entries.size(); i++) {
        const ManifestEntry &e = entries[i];
        if (e.range_count < 1) return nullptr;
        const uint32_t phys = e.entry & 0x1FFFFFFFu;
        bool inside = false;
        for (int r = 0; r < e.range_count; r++) {
            const uint32_t s = e.range_start[r] & 0x1FFFFFFFu;
            // Testing the start first keeps the subtraction from wrapping.
            if (s > 0x7FFFFFu || e.range_len[r] > 0x800000u - s) return nullptr;
            if (phys >= s && phys - s < e.range_len[r]) inside = true;
        }
        if (!inside) return nullptr;
        // Entries are compared by physical address, and a duplicate refuses the whole manifest.
        for (size_t j = 0; j < i; j++)
            if ((entries[j].entry & 0x1FFFFFFFu) == phys) return nullptr;
    }

    ManifestEntry *out = static_cast<ManifestEntry *>(std::malloc(entries.size() * sizeof(ManifestEntry)));
    if (!out) return nullptr;
    std::memcpy(out, entries.data(), entries.size() * sizeof(ManifestEntry));
    *count = int(entries.size());
    *segment = seg;
    if (provenance) *provenance = prov;
    if (emitter) *emitter = emitted_by;
    // A P line with value 0 is still a pair id; only has_pair_id tells it from no P line.
    if (seen_p) {
        if (pair_id) *pair_id = pid;
        if (has_pair_id) *has_pair_id = 1;
    }
    return out;
}

extern "C" ManifestEntry *parse_manifest(const char *path, int *count, uint64_t *pair_id, int *has_pair_id,
                                         int32_t *provenance, uint32_t *segment, uint32_t *emitter)
{
    *count = 0;
    *segment = 0x80000000u;
    // Set here as well because a failed read returns before parse_manifest_text can do it.
    if (pair_id) *pair_id = 0;
    if (has_pair_id) *has_pair_id = 0;
    if (provenance) *provenance = 0;
    if (emitter) *emitter = 0;
    // Read without blocking on a FIFO or device in its place, and within a bound far above a real
    // manifest (a line per function).
    std::string text;
    if (!path || !VandorielV4::host_read_file(path, kMaxManifestBytes, text)) return nullptr;
    return parse_manifest_text(text.data(), text.size(), count, pair_id, has_pair_id, provenance, segment, emitter);
}
