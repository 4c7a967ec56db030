// CHD version 5 images: header, hunk map, metadata and hunk reads (see chd.h).
//
// Layout of a version 5 file (all numbers big-endian):
//   header (124 bytes): "MComprHD", length, version, four codec tags, logical bytes, map offset,
//   metadata offset, hunk bytes, unit bytes, raw SHA-1, SHA-1, parent SHA-1;
//   metadata items: tag, flags (1 byte), length (3 bytes), next item's offset, then the bytes;
//   the hunk map: for an uncompressed image one 32-bit entry per hunk (the hunk's file offset
//   divided by the hunk size; 0 for "not stored"); otherwise a compressed map (below).
//
// The compressed map starts with a 16-byte header (compressed length, offset of the first hunk's
// data, CRC-16 of the decoded map, and the bit widths of lengths, self references and parent
// references), followed by a bit stream: first a Huffman tree and the storage kind of every hunk
// coded with it (two kinds are run lengths of the previous kind; four are shorthands for "the
// self/parent reference after the previous one"), then per hunk its length and CRC (compressed
// hunks), its CRC (plain hunks), or its reference. Compressed and plain hunks are stored back to
// back from the first-hunk offset, so their offsets follow from the lengths. The decoded map has
// 12 bytes per hunk (kind, 24-bit length, 48-bit offset, CRC-16), which is what the map CRC covers.
//
// Everything the map says is checked once at open (offsets inside the file, self references to an
// earlier hunk, parent references inside the parent), so a read cannot run outside the file or
// loop; each read checks the hunk's CRC. The whole-image SHA-1 is not recomputed (that would read
// every hunk); the parent's SHA-1 is compared with the one the child names.
#include "cdrom/chd.h"

#include "cdrom/chd_codecs.h"
#include "cdrom/chd_huffman.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr char kTag[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

// Storage kinds in the map stream; 4 to 6 are what the decoded map keeps besides the codecs.
enum : uint8_t {
    kCodec0 = 0,
    kCodec3 = 3,
    kPlain = 4,
    kSelf = 5,
    kParent = 6,
    kRleSmall = 7,   // the previous kind 3 + n more times
    kRleLarge = 8,   // the previous kind 19 + n more times (n in 8 bits)
    kSelf0 = 9,      // self reference to the same hunk as the previous one
    kSelf1 = 10,     // ... to the hunk after it
    kParentSelf = 11,  // parent reference to the same position in the parent
    kParent0 = 12,   // parent reference to the same units as the previous one
    kParent1 = 13,   // ... to the hunk's worth of units after them
    kZero = 14,      // decoded-map only: absent from an uncompressed image, reads as zeros
};

struct MapEntry {
    uint8_t kind = kZero;
    uint32_t length = 0;
    uint64_t offset = 0;
    uint16_t crc = 0;
};

thread_local std::string t_last_error;

chd_error fail(chd_error err, const std::string &path, const std::string &what)
{
    t_last_error = path + ": " + what;
    return err;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const uint8_t *p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
uint64_t be48(const uint8_t *p) { return (uint64_t(p[0]) << 40) | (uint64_t(p[1]) << 32) | be32(p + 2); }

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

bool all_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

} // namespace

struct chd_file {
    std::string path;
    int fd = -1;
    uint64_t file_bytes = 0;
    chd_header header{};
    chd_file *parent = nullptr;
    bool compressed = false;
    std::vector<MapEntry> map;
    std::unique_ptr<PS1::ChdCodec> codecs[4];
    std::vector<uint8_t> packed;  // compressed bytes of the hunk being read
    std::vector<uint8_t> bounce;  // one hunk, for reads of this image that do not start on a hunk

    ~chd_file()
    {
        if (fd >= 0) ::close(fd);
    }

    // Reads exactly `n` bytes at `offset`; false on a short read.
    bool read_at(uint64_t offset, void *dst, size_t n) const
    {
        uint8_t *d = static_cast<uint8_t *>(dst);
        while (n > 0) {
            const ssize_t got = ::pread(fd, d, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            d += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }
};

namespace {

chd_error parse_header(chd_file &c)
{
    uint8_t raw[kHeaderBytes] = {};
    const size_t have = c.file_bytes < kHeaderBytes ? static_cast<size_t>(c.file_bytes) : kHeaderBytes;
    if (!c.read_at(0, raw, have)) return fail(CHDERR_READ_ERROR, c.path, "cannot read its header");
    if (have < sizeof kTag || std::memcmp(raw, kTag, sizeof kTag) != 0)
        return fail(CHDERR_INVALID_FILE, c.path, "not a CHD image (it does not begin with \"MComprHD\")");
    if (have < 16) return fail(CHDERR_INVALID_FILE, c.path, "the file ends inside its CHD header");
    chd_header &h = c.header;
    h.length = be32(raw + 8);
    h.version = be32(raw + 12);
    if (h.version != 5)
        return fail(CHDERR_UNSUPPORTED_VERSION, c.path,
                    "CHD version " + std::to_string(h.version) + " is not supported (only version 5)");
    if (h.length != kHeaderBytes)
        return fail(CHDERR_INVALID_FILE, c.path,
                    "its header length " + std::to_string(h.length) + " is not the 124 bytes of version 5");
    if (have < kHeaderBytes) return fail(CHDERR_INVALID_FILE, c.path, "the file ends inside its CHD header");

    for (int i = 0; i < 4; ++i) h.compression[i] = be32(raw + 16 + 4 * i);
    h.logicalbytes = be64(raw + 32);
    h.mapoffset = be64(raw + 40);
    h.metaoffset = be64(raw + 48);
    h.hunkbytes = be32(raw + 56);
    h.unitbytes = be32(raw + 60);
    std::memcpy(h.rawsha1, raw + 64, 20);
    std::memcpy(h.sha1, raw + 84, 20);
    std::memcpy(h.parentsha1, raw + 104, 20);
    h.flags = all_zero(h.parentsha1, 20) ? 0 : CHDFLAGS_HAS_PARENT;

    if (h.hunkbytes == 0) return fail(CHDERR_INVALID_FILE, c.path, "its hunk size is 0");
    if (h.hunkbytes > CHD_MAX_HUNK_BYTES)
        return fail(CHDERR_INVALID_FILE, c.path,
                    "its hunk size of " + std::to_string(h.hunkbytes) + " bytes is above the " +
                        std::to_string(CHD_MAX_HUNK_BYTES) + "-byte limit");
    if (h.unitbytes == 0 || h.hunkbytes % h.unitbytes != 0)
        return fail(CHDERR_INVALID_FILE, c.path,
                    "its unit size " + std::to_string(h.unitbytes) + " does not divide its hunk size " +
                        std::to_string(h.hunkbytes));
    const uint64_t hunks = h.logicalbytes / h.hunkbytes + (h.logicalbytes % h.hunkbytes != 0);
    if (hunks > CHD_MAX_HUNKS)
        return fail(CHDERR_INVALID_FILE, c.path,
                    "it claims " + std::to_string(hunks) + " hunks, more than the " +
                        std::to_string(CHD_MAX_HUNKS) + " this reader accepts");
    h.totalhunks = static_cast<uint32_t>(hunks);
    h.unitcount = h.logicalbytes / h.unitbytes + (h.logicalbytes % h.unitbytes != 0);
    c.compressed = h.compression[0] != CHD_CODEC_NONE;

    for (int i = 0; i < 4; ++i) {
        if (h.compression[i] == CHD_CODEC_NONE) continue;
        std::string why;
        c.codecs[i] = PS1::chd_make_codec(h.compression[i], h.hunkbytes, why);
        if (!c.codecs[i]) return fail(CHDERR_UNSUPPORTED_FORMAT, c.path, why);
    }
    return CHDERR_NONE;
}

chd_error bad_map(const chd_file &c, const std::string &what)
{
    return fail(CHDERR_DECOMPRESSION_ERROR, c.path, "its hunk map is damaged (" + what + ")");
}

chd_error decode_compressed_map(chd_file &c)
{
    const chd_header &h = c.header;
    uint8_t head[16];
    if (h.mapoffset > c.file_bytes || c.file_bytes - h.mapoffset < sizeof head ||
        !c.read_at(h.mapoffset, head, sizeof head))
        return fail(CHDERR_INVALID_FILE, c.path, "the file ends before its hunk map (truncated?)");
    const uint32_t map_bytes = be32(head);
    const uint64_t first_offset = be48(head + 4);
    const uint16_t map_crc = static_cast<uint16_t>((head[10] << 8) | head[11]);
    const int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
    if (c.file_bytes - h.mapoffset - sizeof head < map_bytes)
        return fail(CHDERR_INVALID_FILE, c.path, "the file ends inside its hunk map (truncated?)");
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32)
        return bad_map(c, "field widths above 32 bits");
    std::vector<uint8_t> packed(map_bytes);
    if (!c.read_at(h.mapoffset + sizeof head, packed.data(), packed.size()))
        return fail(CHDERR_READ_ERROR, c.path, "cannot read its hunk map");

    PS1::ChdBitReader in(packed.data(), packed.size());
    PS1::ChdHuffman kinds(16, 8);
    if (!kinds.import_rle(in)) return bad_map(c, "its Huffman tree does not decode");

    const uint32_t n = h.totalhunks;
    std::vector<uint8_t> raw(static_cast<size_t>(n) * 12, 0);
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (repeat > 0) {
            raw[i * 12u] = last;
            --repeat;
            continue;
        }
        const uint32_t v = kinds.decode(in);
        if (v == kRleSmall) {
            raw[i * 12u] = last;
            repeat = 2 + kinds.decode(in);
        } else if (v == kRleLarge) {
            raw[i * 12u] = last;
            repeat = 2 + 16 + (kinds.decode(in) << 4);
            repeat += kinds.decode(in);
        } else {
            raw[i * 12u] = last = static_cast<uint8_t>(v);
        }
    }
    if (kinds.bad()) return bad_map(c, "a storage kind does not decode");

    uint64_t cur = first_offset;
    uint64_t last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = h.hunkbytes / h.unitbytes;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *e = &raw[i * 12u];
        uint64_t offset = cur;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (e[0]) {
        case 0: case 1: case 2: case 3:
            length = in.read(length_bits);
            cur += length;
            crc = static_cast<uint16_t>(in.read(16));
            break;
        case kPlain:
            length = h.hunkbytes;
            cur += length;
            crc = static_cast<uint16_t>(in.read(16));
            break;
        case kSelf:
            offset = last_self = in.read(self_bits);
            break;
        case kParent:
            offset = last_parent = in.read(parent_bits);
            break;
        case kSelf1:
            ++last_self;
            [[fallthrough]];
        case kSelf0:
            e[0] = kSelf;
            offset = last_self;
            break;
        case kParentSelf:
            e[0] = kParent;
            offset = last_parent = uint64_t(i) * units_per_hunk;
            break;
        case kParent1:
            last_parent += units_per_hunk;
            [[fallthrough]];
        case kParent0:
            e[0] = kParent;
            offset = last_parent;
            break;
        default:
            return bad_map(c, "hunk " + std::to_string(i) + " has storage kind " + std::to_string(e[0]));
        }
        e[1] = static_cast<uint8_t>(length >> 16);
        e[2] = static_cast<uint8_t>(length >> 8);
        e[3] = static_cast<uint8_t>(length);
        for (int b = 0; b < 6; ++b) e[4 + b] = static_cast<uint8_t>(offset >> (40 - 8 * b));
        e[10] = static_cast<uint8_t>(crc >> 8);
        e[11] = static_cast<uint8_t>(crc);
    }
    if (in.overrun()) return bad_map(c, "the map stream ends early");
    if (PS1::chd_crc16(raw.data(), raw.size()) != map_crc) return bad_map(c, "its CRC does not match");

    c.map.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = &raw[i * 12u];
        MapEntry &m = c.map[i];
        m.kind = e[0];
        m.length = (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3];
        m.offset = be48(e + 4);
        m.crc = static_cast<uint16_t>((e[10] << 8) | e[11]);
        const std::string which = "hunk " + std::to_string(i);
        if (m.kind <= kCodec3 && !c.codecs[m.kind])
            return bad_map(c, which + " names codec slot " + std::to_string(m.kind) + ", which is empty");
        if ((m.kind <= kCodec3 || m.kind == kPlain) &&
            (m.offset > c.file_bytes || c.file_bytes - m.offset < m.length))
            return fail(CHDERR_INVALID_FILE, c.path, which + " lies past the end of the file (truncated?)");
        if (m.kind == kSelf && m.offset >= i)
            return bad_map(c, which + " refers to hunk " + std::to_string(m.offset) + ", which is not earlier");
        if (m.kind == kParent) {
            if (!c.parent)
                return bad_map(c, which + " refers to a parent image, and the image names none");
            const chd_header &ph = c.parent->header;
            if (m.offset * h.unitbytes + h.hunkbytes > uint64_t(ph.totalhunks) * ph.hunkbytes)
                return bad_map(c, which + " refers to units past the end of the parent image");
        }
    }
    return CHDERR_NONE;
}

chd_error decode_plain_map(chd_file &c)
{
    const chd_header &h = c.header;
    const uint64_t bytes = uint64_t(h.totalhunks) * 4;
    if (h.mapoffset > c.file_bytes || c.file_bytes - h.mapoffset < bytes)
        return fail(CHDERR_INVALID_FILE, c.path, "the file ends inside its hunk map (truncated?)");
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (!c.read_at(h.mapoffset, raw.data(), raw.size()))
        return fail(CHDERR_READ_ERROR, c.path, "cannot read its hunk map");
    c.map.resize(h.totalhunks);
    for (uint32_t i = 0; i < h.totalhunks; ++i) {
        MapEntry &m = c.map[i];
        const uint32_t block = be32(&raw[i * 4u]);
        if (block == 0) {
            m.kind = c.parent ? kParent : kZero;
            m.offset = c.parent ? uint64_t(i) * (h.hunkbytes / h.unitbytes) : 0;
            continue;
        }
        m.kind = kPlain;
        m.offset = uint64_t(block) * h.hunkbytes;
        m.length = h.hunkbytes;
        if (m.offset > c.file_bytes || c.file_bytes - m.offset < m.length)
            return fail(CHDERR_INVALID_FILE, c.path,
                        "hunk " + std::to_string(i) + " lies past the end of the file (truncated?)");
    }
    return CHDERR_NONE;
}

chd_error read_hunk(chd_file *c, uint32_t hunk, uint8_t *dst);

// `bytes` bytes of `c`'s data from unit `unit` on, across as many of its hunks as they touch.
chd_error read_units(chd_file *c, uint64_t unit, uint8_t *dst, uint32_t bytes)
{
    uint64_t at = unit * c->header.unitbytes;
    const uint32_t hb = c->header.hunkbytes;
    while (bytes > 0) {
        const uint64_t hunk = at / hb;
        const uint32_t within = static_cast<uint32_t>(at % hb);
        const uint32_t take = std::min(bytes, hb - within);
        if (hunk >= c->header.totalhunks)
            return fail(CHDERR_HUNK_OUT_OF_RANGE, c->path, "a child image reads past its end");
        chd_error err;
        if (within == 0 && take == hb) {
            err = read_hunk(c, static_cast<uint32_t>(hunk), dst);
        } else {
            c->bounce.resize(hb);
            err = read_hunk(c, static_cast<uint32_t>(hunk), c->bounce.data());
            if (err == CHDERR_NONE) std::memcpy(dst, c->bounce.data() + within, take);
        }
        if (err != CHDERR_NONE) return err;
        dst += take;
        bytes -= take;
        at += take;
    }
    return CHDERR_NONE;
}

chd_error read_hunk(chd_file *c, uint32_t hunk, uint8_t *dst)
{
    const uint32_t hb = c->header.hunkbytes;
    // Self references always point to an earlier hunk (checked at open), so this ends.
    while (c->map[hunk].kind == kSelf) hunk = static_cast<uint32_t>(c->map[hunk].offset);
    const MapEntry &m = c->map[hunk];
    const std::string which = "hunk " + std::to_string(hunk);
    switch (m.kind) {
    case kZero:
        std::memset(dst, 0, hb);
        return CHDERR_NONE;
    case kParent:
        return read_units(c->parent, m.offset, dst, hb);
    case kPlain:
        if (!c->read_at(m.offset, dst, hb)) return fail(CHDERR_READ_ERROR, c->path, "cannot read " + which);
        break;
    default: {
        c->packed.resize(m.length);
        if (!c->read_at(m.offset, c->packed.data(), m.length))
            return fail(CHDERR_READ_ERROR, c->path, "cannot read " + which);
        std::string why;
        if (!c->codecs[m.kind]->decompress(c->packed.data(), m.length, dst, hb, why))
            return fail(CHDERR_DECOMPRESSION_ERROR, c->path,
                        which + " does not decompress with codec '" +
                            PS1::chd_tag_text(c->header.compression[m.kind]) + "': " + why);
        break;
    }
    }
    if (c->compressed) {
        const uint16_t crc = PS1::chd_crc16(dst, hb);
        if (crc != m.crc) {
            char b[64];
            std::snprintf(b, sizeof b, " fails its CRC check (stored %04X, data %04X)", m.crc, crc);
            return fail(CHDERR_DECOMPRESSION_ERROR, c->path, which + b);
        }
    }
    return CHDERR_NONE;
}

} // namespace

extern "C" {

chd_error chd_open(const char *filename, int mode, chd_file *parent, chd_file **chd)
{
    if (!chd) return CHDERR_INVALID_PARAMETER;
    *chd = nullptr;
    if (!filename) return fail(CHDERR_INVALID_PARAMETER, "(null)", "no file name given");
    const std::string path = filename;
    if (mode != CHD_OPEN_READ)
        return fail(CHDERR_FILE_NOT_WRITEABLE, path, "CHD images are opened for reading only");

    auto c = std::make_unique<chd_file>();
    c->path = path;
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below); a regular
    // file ignores the flag.
    c->fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (c->fd < 0) {
        const int e = errno;
        return fail(e == ENOENT ? CHDERR_FILE_NOT_FOUND : CHDERR_READ_ERROR, path,
                    std::string("cannot open: ") + std::strerror(e));
    }
    struct stat st{};
    if (::fstat(c->fd, &st) != 0) return fail(CHDERR_READ_ERROR, path, "cannot read its size");
    if (S_ISDIR(st.st_mode)) return fail(CHDERR_INVALID_FILE, path, "is a directory, not a CHD image");
    if (!S_ISREG(st.st_mode)) return fail(CHDERR_INVALID_FILE, path, "is not a regular file");
    c->file_bytes = static_cast<uint64_t>(st.st_size);

    if (chd_error err = parse_header(*c); err != CHDERR_NONE) return err;

    const chd_header &h = c->header;
    if (h.flags & CHDFLAGS_HAS_PARENT) {
        if (!parent)
            return fail(CHDERR_REQUIRES_PARENT, path,
                        "it is a child image that needs its parent image (SHA-1 " + hex(h.parentsha1, 20) +
                            "), and none was given");
        if (std::memcmp(parent->header.sha1, h.parentsha1, 20) != 0)
            return fail(CHDERR_INVALID_PARENT, path,
                        "the parent image given (" + parent->path + ") is not the one it needs (SHA-1 " +
                            hex(h.parentsha1, 20) + ")");
        if (parent->header.unitbytes != h.unitbytes)
            return fail(CHDERR_INVALID_PARENT, path,
                        "the parent image given (" + parent->path + ") has units of another size");
        c->parent = parent;
    }

    const chd_error err = c->compressed ? decode_compressed_map(*c) : decode_plain_map(*c);
    if (err != CHDERR_NONE) return err;
    *chd = c.release();
    return CHDERR_NONE;
}

void chd_close(chd_file *chd)
{
    delete chd;
}

const chd_header *chd_get_header(chd_file *chd)
{
    return chd ? &chd->header : nullptr;
}

chd_error chd_read(chd_file *chd, uint32_t hunknum, void *buffer)
{
    if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks)
        return fail(CHDERR_HUNK_OUT_OF_RANGE, chd->path,
                    "hunk " + std::to_string(hunknum) + " is out of range (the image has " +
                        std::to_string(chd->header.totalhunks) + " hunks)");
    return read_hunk(chd, hunknum, static_cast<uint8_t *>(buffer));
}

chd_error chd_get_metadata(chd_file *chd, uint32_t searchtag, uint32_t searchindex, void *output,
                           uint32_t outputlen, uint32_t *resultlen, uint32_t *resulttag,
                           uint8_t *resultflags)
{
    if (!chd) return CHDERR_INVALID_PARAMETER;
    uint64_t at = chd->header.metaoffset;
    uint32_t seen = 0;
    // Each item takes at least 16 bytes of the file, so a longer walk means the list loops.
    const uint64_t max_items = chd->file_bytes / 16 + 1;
    for (uint64_t steps = 0; at != 0; ++steps) {
        if (steps > max_items)
            return fail(CHDERR_INVALID_METADATA, chd->path, "its metadata list loops");
        uint8_t head[16];
        if (at > chd->file_bytes || chd->file_bytes - at < sizeof head || !chd->read_at(at, head, sizeof head))
            return fail(CHDERR_INVALID_METADATA, chd->path, "a metadata item lies past the end of the file");
        const uint32_t tag = be32(head);
        const uint8_t flags = head[4];
        const uint32_t length = (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
        const uint64_t next = be64(head + 8);
        if (chd->file_bytes - at - sizeof head < length)
            return fail(CHDERR_INVALID_METADATA, chd->path, "a metadata item runs past the end of the file");
        if ((searchtag == CHDMETATAG_WILDCARD || tag == searchtag) && seen++ == searchindex) {
            const uint32_t copy = std::min(outputlen, length);
            if (copy > 0 && (!output || !chd->read_at(at + sizeof head, output, copy)))
                return fail(CHDERR_READ_ERROR, chd->path, "cannot read a metadata item");
            if (resultlen) *resultlen = length;
            if (resulttag) *resulttag = tag;
            if (resultflags) *resultflags = flags;
            return CHDERR_NONE;
        }
        at = next;
    }
    return fail(CHDERR_METADATA_NOT_FOUND, chd->path,
                "has no metadata item '" + PS1::chd_tag_text(searchtag) + "' number " +
                    std::to_string(searchindex));
}

const char *chd_error_string(chd_error err)
{
    switch (err) {
    case CHDERR_NONE: return "no error";
    case CHDERR_NO_INTERFACE: return "no drive interface";
    case CHDERR_OUT_OF_MEMORY: return "out of memory";
    case CHDERR_INVALID_FILE: return "invalid file";
    case CHDERR_INVALID_PARAMETER: return "invalid parameter";
    case CHDERR_INVALID_DATA: return "invalid data";
    case CHDERR_FILE_NOT_FOUND: return "file not found";
    case CHDERR_REQUIRES_PARENT: return "requires parent";
    case CHDERR_FILE_NOT_WRITEABLE: return "file not writeable";
    case CHDERR_READ_ERROR: return "read error";
    case CHDERR_WRITE_ERROR: return "write error";
    case CHDERR_CODEC_ERROR: return "codec error";
    case CHDERR_INVALID_PARENT: return "invalid parent";
    case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
    case CHDERR_DECOMPRESSION_ERROR: return "decompression error";
    case CHDERR_COMPRESSION_ERROR: return "compression error";
    case CHDERR_CANT_CREATE_FILE: return "can't create file";
    case CHDERR_CANT_VERIFY: return "can't verify file";
    case CHDERR_NOT_SUPPORTED: return "operation not supported";
    case CHDERR_METADATA_NOT_FOUND: return "can't find metadata";
    case CHDERR_INVALID_METADATA_SIZE: return "invalid metadata size";
    case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
    case CHDERR_VERIFY_INCOMPLETE: return "incomplete verify";
    case CHDERR_INVALID_METADATA: return "invalid metadata";
    case CHDERR_INVALID_STATE: return "invalid state";
    case CHDERR_OPERATION_PENDING: return "operation pending";
    case CHDERR_NO_ASYNC_OPERATION: return "no async operation in progress";
    case CHDERR_UNSUPPORTED_FORMAT: return "unsupported format";
    }
    return "unknown error";
}

const char *chd_last_error(void)
{
    return t_last_error.c_str();
}

void chd_note_error(const char *path, const char *what)
{
    t_last_error = std::string(path ? path : "(null)") + ": " + (what ? what : "");
}

chd_error chd_get_hunk_info(chd_file *chd, uint32_t hunknum, chd_hunk_info *info)
{
    if (!chd || !info) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks)
        return fail(CHDERR_HUNK_OUT_OF_RANGE, chd->path, "hunk " + std::to_string(hunknum) + " is out of range");
    const MapEntry &m = chd->map[hunknum];
    info->kind = m.kind == kZero ? CHD_HUNK_ZERO : static_cast<chd_hunk_kind>(m.kind);
    info->length = (m.kind <= kPlain) ? m.length : 0;
    info->offset = m.offset;
    info->crc = m.crc;
    return CHDERR_NONE;
}

} // extern "C"
