// ZIP archives in memory and the DEFLATE decoder (see mod_zip.h).

#include "mods/mod_zip.h"

#include "core/digest.h"
#include "mods/mod_text.h"

#include <algorithm>

namespace VandorielV4 {

namespace {

// Reads a ZIP archive held wholly in memory and unpacks its entries with its own DEFLATE decoder.
// zip_read_directory finds the end record, walks the central directory and produces ZipEntry
// records; zip_entry_data takes one of them with the same archive, finds the payload, copies or
// inflates it and checks its CRC-32. Inflater decodes bit by bit, using tables made by
// build_huffman. Offsets and lengths from the archive are added in 64 bits and compared with the
// buffer size before the bytes are read. After a failure the output vectors may hold partial
// results.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEntrySignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
// Sizes of the records' fixed parts; names, extra fields and comments of variable length follow
// them.
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr size_t kLocalSize = 30;
// The end record stores its comment length in 16 bits.
constexpr size_t kLongestComment = 65535;

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    // Only the top byte needs the cast: shifted by 24 as a signed int, a value of 0x80 or more
    // would not fit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Base values and extra bits of length symbols 257-285 and distance symbols 0-29 (RFC 1951 3.2.5).
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// The last symbol has no extra bits: it stands for exactly 258.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Distance symbol 4 has base 5 and one extra bit, so it means 5 or 6; symbol 29 reaches 24577 +
// 8191 = 32768.
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code lengths of the code-length alphabet.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Decodes one DEFLATE stream. The object borrows the input and the output vector, which must
// outlive it, and serves for a single run because run does not rewind the read position. The
// output doubles as the history that back-references copy from.
class Inflater {
public:
    Inflater(const uint8_t *data, size_t size, uint32_t limit, std::vector<uint8_t> &out)
        : in_(data), size_(size), limit_(limit), out_(out)
    {
    }

    bool run()
    {
        out_.clear();
        // The limit is the exact expected size, so one allocation suffices. Each append is checked
        // against it first, which also keeps limit_ - out_.size() from wrapping.
        out_.reserve(limit_);
        for (bool last = false; !last;) {
            uint32_t header;
            if (!bits(3, header)) return false;
            // The lowest bit marks the final block and the next two give its type: header 5 is a
            // final block of type 2.
            last = header & 1;
            bool ok = false;
            switch (header >> 1) {
            case 0: ok = stored(); break;
            case 1: ok = fixed(); break;
            case 2: ok = dynamic(); break;
            default: return false; // block type 3 is reserved
            }
            if (!ok) return false;
        }
        // Too short an output is a failure as well. Input left over after the final block is not
        // looked at.
        return out_.size() == limit_;
    }

private:
    // Collects bits starting from the lowest of each byte, the first one read becoming bit 0 of
    // the value. A count of 0 succeeds with value 0 even at the end of the input, which codes
    // relies on for symbols without extra bits.
    bool bits(unsigned count, uint32_t &value)
    {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (pos_ >= size_) return false;
            value |= static_cast<uint32_t>(in_[pos_] >> bit_ & 1) << i;
            if (++bit_ == 8) {
                bit_ = 0;
                ++pos_;
            }
        }
        return true;
    }

    // One symbol of a canonical code, read a bit at a time from the most significant code bit.
    bool decode(const DeflateHuffman &h, uint32_t &symbol)
    {
        // `code` holds the bits so far, `first` the lowest code of the current length, and `index`
        // the number of symbols with shorter codes.
        int32_t code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; ++len) {
            uint32_t bit;
            if (!bits(1, bit)) return false;
            code |= static_cast<int32_t>(bit);
            const int32_t count = h.counts[len];
            // Lengths {2, 1, 2} give symbols {1, 0, 2}. Reading bits 1, 1: at length 1, code 1 is
            // past the only code; at length 2, first is 2, index is 1 and code is 3, so the result
            // is symbols[1 + 1] = 2.
            if (code - count < first) {
                symbol = h.symbols[static_cast<size_t>(index + (code - first))];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false; // a code the table does not hold
    }

    bool stored()
    {
        if (bit_ != 0) { // skip to the byte boundary
            bit_ = 0;
            ++pos_;
        }
        // Compared before subtracting, since the difference is unsigned and would wrap.
        if (pos_ > size_ || size_ - pos_ < 4) return false;
        const uint16_t len = le16(in_ + pos_), nlen = le16(in_ + pos_ + 2);
        pos_ += 4;
        // The second field must be the complement of the first: 0x0005 goes with 0xFFFA. The cast
        // cuts off the upper bits that ~ sets after promotion to int. A length of 0 is valid and
        // adds nothing.
        if (static_cast<uint16_t>(~nlen) != len || size_ - pos_ < len || limit_ - out_.size() < len) return false;
        out_.insert(out_.end(), in_ + pos_, in_ + pos_ + len);
        pos_ += len;
        return true;
    }

    bool fixed()
    {
        // The fixed tables are the same for every such block, so they are built at the first one
        // and kept for the rest of the stream.
        if (!fixed_ready_) {
            std::vector<uint8_t> lengths(288);
            std::fill(lengths.begin(), lengths.begin() + 144, 8);
            std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
            std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
            std::fill(lengths.begin() + 280, lengths.end(), 8);
            if (!build_huffman(lengths, fixed_lit_) || !build_huffman(std::vector<uint8_t>(32, 5), fixed_dist_))
                return false;
            fixed_ready_ = true;
        }
        return codes(fixed_lit_, fixed_dist_);
    }

    bool dynamic()
    {
        uint32_t hlit, hdist, hclen;
        if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return false;
        // The header sends each count less its minimum: a raw 29 means 286 literal/length codes,
        // the most accepted.
        hlit += 257;
        hdist += 1;
        hclen += 4;
        if (hlit > 286 || hdist > 30) return false;
        // Lengths that are not sent stay 0, which marks the symbol as unused. hclen is at most 15
        // + 4 = 19, so the order table is not overrun.
        std::vector<uint8_t> cl_lengths(19, 0);
        for (uint32_t i = 0; i < hclen; ++i) {
            uint32_t v;
            if (!bits(3, v)) return false;
            cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
        }
        DeflateHuffman cl;
        if (!build_huffman(cl_lengths, cl)) return false;
        std::vector<uint8_t> lengths;
        lengths.reserve(hlit + hdist);
        // Literal and distance lengths form one sequence, and a repeat may run across the border
        // between them; hence they are split only once all are read.
        while (lengths.size() < hlit + hdist) {
            uint32_t sym, extra;
            if (!decode(cl, sym)) return false;
            if (sym < 16) {
                lengths.push_back(static_cast<uint8_t>(sym));
                continue;
            }
            uint8_t value = 0;
            size_t repeat;
            if (sym == 16) {
                // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
                if (lengths.empty() || !bits(2, extra)) return false;
                value = lengths.back();
                repeat = 3 + extra;
            } else if (sym == 17) {
                if (!bits(3, extra)) return false;
                repeat = 3 + extra;
            } else {
                // Symbol 18 stands for 11 to 138 zeros; symbol 17 above covers the shorter runs of
                // 3 to 10.
                if (!bits(7, extra)) return false;
                repeat = 11 + extra;
            }
            // A repeat past the end is refused, not cut, so the loop ends with exactly hlit +
            // hdist lengths.
            if (lengths.size() + repeat > hlit + hdist) return false;
            lengths.insert(lengths.end(), repeat, value);
        }
        DeflateHuffman lit, dist;
        if (!build_huffman(std::vector<uint8_t>(lengths.begin(), lengths.begin() + hlit), lit) ||
            !build_huffman(std::vector<uint8_t>(lengths.begin() + hlit, lengths.end()), dist))
            return false;
        return codes(lit, dist);
    }

    // Decodes literals and back-references until the end-of-block symbol 256, which is the only
    // way to succeed.
    bool codes(const DeflateHuffman &lit, const DeflateHuffman &dist)
    {
        for (;;) {
            uint32_t sym;
            if (!decode(lit, sym)) return false;
            if (sym < 256) {
                if (out_.size() >= limit_) return false;
                out_.push_back(static_cast<uint8_t>(sym));
                continue;
            }
            if (sym == 256) return true;
            sym -= 257;
            // The fixed table also holds symbols 286 and 287, which have no length; this keeps
            // them from indexing past the base table.
            if (sym >= 29) return false;
            uint32_t extra, dsym, dextra;
            if (!bits(kLengthExtra[sym], extra)) return false;
            // Symbol 266 becomes index 9 with base 13 and one extra bit, so the length is 13 or
            // 14.
            const uint32_t length = kLengthBase[sym] + extra;
            if (!decode(dist, dsym) || dsym >= 30 || !bits(kDistExtra[dsym], dextra)) return false;
            const uint32_t distance = kDistBase[dsym] + dextra;
            // A distance may not reach back before the first output byte, nor the copy run past
            // the expected size.
            if (distance > out_.size() || limit_ - out_.size() < length) return false;
            const size_t from = out_.size() - distance;
            // Must go byte by byte, as the source may overlap what is being written: after "ab",
            // distance 2 and length 5 append "ababa".
            for (uint32_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
        }
    }

    const uint8_t *in_;
    size_t size_;
    size_t pos_ = 0;
    // Next bit to read in in_[pos_], 0 to 7, counted from the lowest.
    unsigned bit_ = 0;
    uint32_t limit_;
    std::vector<uint8_t> &out_;
    bool fixed_ready_ = false;
    DeflateHuffman fixed_lit_, fixed_dist_;
};

// The name is refused when it would not stay below the staging folder.
bool safe_entry_name(const std::string &name, bool directory)
{
    // The trailing '/' is removed because safe_archive_name refuses an empty last element. A
    // directory name is never empty here, so the subtraction cannot wrap.
    return safe_archive_name(directory ? std::string_view(name).substr(0, name.size() - 1) : std::string_view(name));
}

} // namespace

// Counts the codes of each length and lists the used symbols by length, then by number. The codes
// themselves are not stored, since decode derives them from the counts. The table is usable only
// when the answer is true.
bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &table)
{
    table.counts.fill(0);
    std::vector<uint16_t>().swap(table.symbols);
    // Symbols and counts are 16-bit; no DEFLATE alphabet comes near that many symbols.
    if (lengths.size() > 65535) return false;
    for (uint8_t len : lengths) {
        if (len > 15) return false;
        ++table.counts[len];
    }
    if (table.counts[0] == lengths.size()) return false;
    int32_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        // Codes still free at this length. Three codes of length 1 give 2 - 3 = -1 and are
        // refused. Codes left over at the end are accepted; decode fails if the stream uses one.
        left = left * 2 - table.counts[len];
        if (left < 0) return false;
    }
    std::array<uint16_t, 16> next{};
    // next[len] is the slot where symbols of that length begin, after all shorter ones.
    for (int len = 1; len < 15; ++len) next[len + 1] = static_cast<uint16_t>(next[len] + table.counts[len]);
    table.symbols.resize(lengths.size() - table.counts[0]);
    // Going through the symbols in ascending order gives the order canonical codes need within one
    // length.
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) table.symbols[next[lengths[s]]++] = static_cast<uint16_t>(s);
    return true;
}

// Expects a bare DEFLATE stream without a wrapper. `out` must not own the input bytes, because it
// is cleared before reading.
bool deflate_inflate(const uint8_t *data, size_t size, uint32_t expected_size, std::vector<uint8_t> &out)
{
    return Inflater(data, size, expected_size, out).run();
}

bool zip_read_directory(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries, std::string &error)
{
    auto fail = [&](std::string text) {
        error = std::move(text);
        return false;
    };
    entries.clear();
    const size_t size = archive.size();
    if (size < kEndSize) return fail("not a ZIP archive");
    const uint8_t *a = archive.data();
    size_t end = size - kEndSize;
    if (le32(a + end) != kEndSignature) {
        // A comment follows the end record: search backwards over the longest one it can have.
        const size_t lowest = size > kEndSize + kLongestComment ? size - kEndSize - kLongestComment : 0;
        bool found = false;
        // Tests before decrementing, so the search starts just below the place already tried,
        // includes `lowest`, and stops properly at 0. The match nearest the end is taken.
        for (size_t at = size - kEndSize; at-- > lowest;) {
            if (le32(a + at) == kEndSignature) {
                end = at;
                found = true;
                break;
            }
        }
        if (!found) return fail("ZIP end record is missing");
    }
    const uint32_t count = le16(a + end + 10);
    const uint64_t dir_size = le32(a + end + 12), dir_offset = le32(a + end + 16);
    if (count > kZipMaxEntries || dir_offset + dir_size > size) return fail("ZIP central directory is invalid");

    uint64_t pos = dir_offset, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The bounds test comes first so that the signature is read only from inside the archive.
        if (pos + kEntrySize > size || le32(a + pos) != kEntrySignature) return fail("ZIP entry record is invalid");
        const uint8_t *e = a + pos;
        // Bit 0 of the flags marks an encrypted entry.
        if (le16(e + 8) & 1) return fail("encrypted ZIP entries are not supported");
        ZipEntry entry;
        entry.method = le16(e + 10);
        if (entry.method != 0 && entry.method != 8) return fail("ZIP compression method is not supported");
        entry.crc32 = le32(e + 16);
        entry.compressed_size = le32(e + 20);
        entry.uncompressed_size = le32(e + 24);
        const uint64_t name_len = le16(e + 28), extra_len = le16(e + 30), comment_len = le16(e + 32);
        entry.local_offset = le32(e + 42);
        if (pos + kEntrySize + name_len + extra_len + comment_len > size) return fail("ZIP entry name is truncated");
        entry.name.assign(reinterpret_cast<const char *>(e + kEntrySize), name_len);
        pos += kEntrySize + name_len + extra_len + comment_len;
        // Done before the directory and path tests, so that "dir\" counts as a directory and
        // "..\x" is judged as "../x".
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        if (!safe_entry_name(entry.name, entry.is_directory)) return fail("unsafe ZIP path: " + entry.name);
        // Adds up the stated sizes. zip_entry_data accepts an entry only if it unpacks to its
        // stated size, so the bound carries over to the real output.
        total += entry.uncompressed_size;
        if (total > kZipMaxExpandedBytes) return fail("expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
    }
    return true;
}

bool zip_entry_data(const std::vector<uint8_t> &archive, const ZipEntry &entry, std::vector<uint8_t> &out,
                    std::string &error)
{
    auto fail = [&](std::string text) {
        error = std::move(text);
        return false;
    };
    const size_t size = archive.size();
    const uint64_t at = entry.local_offset;
    if (at + kLocalSize > size || le32(archive.data() + at) != kLocalSignature) return fail("ZIP local entry is invalid");
    // Name and extra lengths are read from the local header, as its extra field may differ from
    // the directory's. Offset 100 with a 5-byte name and 4 extra bytes puts the payload at 139.
    const uint64_t data = at + kLocalSize + le16(archive.data() + at + 26) + le16(archive.data() + at + 28);
    if (data + entry.compressed_size > size) return fail("ZIP entry payload is invalid");
    const uint8_t *payload = archive.data() + data;
    if (entry.method == 0) {
        // Stored data is its own output, so the two sizes must agree.
        if (entry.compressed_size != entry.uncompressed_size) return fail("stored ZIP entry has inconsistent size");
        out.assign(payload, payload + entry.compressed_size);
    } else if (!deflate_inflate(payload, entry.compressed_size, entry.uncompressed_size, out)) {
        return fail("cannot inflate ZIP entry: " + entry.name);
    }
    // The checksum covers the unpacked bytes of both methods. On a mismatch `out` still holds
    // them, so it must not be used after a false answer.
    if (crc32_compute(out.data(), out.size()) != entry.crc32) return fail("ZIP entry checksum failed: " + entry.name);
    return true;
}

} // namespace VandorielV4
