// The tests' ZIP writer (see zip_writer.h).

#include "tests/support/zip_writer.h"

#include <cstdio>
#include <stdexcept>
#include <zlib.h>

namespace test_zip {

namespace {

// Appends the low 16 bits of v, least significant byte first, whatever the host's byte order.
void le16(Bytes &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes the low half before the high half, so 0x04034B50 comes out as 50 4B 03 04, the bytes "PK"
// 3 4.
void le32(Bytes &out, uint32_t v)
{
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// Feeds input to a raw deflate stream piece by piece; chunk() gives each piece.
template <class Chunk>
Bytes deflate_stream(int level, int strategy, Chunk chunk)
{
    z_stream z{};
    // The negative window size asks zlib for a bare deflate stream, without zlib header or
    // checksum, which is the form a ZIP entry holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    Bytes out;
    Bytes buffer(1 << 16);
    for (bool last = false; !last;) {
        Bytes piece;
        last = chunk(piece);
        // z points into piece, so piece must stay alive and unchanged until the inner loop has
        // used it up.
        z.next_in = piece.data();
        z.avail_in = static_cast<uInt>(piece.size());
        // A completely filled buffer may mean more output is pending, so deflate runs again; space
        // left over shows this piece is done.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

} // namespace

Bytes bytes_of(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes raw_deflate(const Bytes &data, int level, int strategy)
{
    // The whole input goes in as one piece, and returning true makes the first round also the
    // finishing one.
    return deflate_stream(level, strategy, [&](Bytes &piece) {
        piece = data;
        return true;
    });
}

Bytes raw_deflate_zeros(uint64_t count)
{
    // The lambda counts down this function's own count: 10 MiB goes in as pieces of 4, 4 and 2
    // MiB. A count of 0 gives one empty piece and still a complete, empty stream.
    return deflate_stream(9, Z_DEFAULT_STRATEGY, [&](Bytes &piece) {
        const uint64_t n = count < (1u << 22) ? count : (1u << 22);
        piece.assign(static_cast<size_t>(n), 0);
        count -= n;
        return count == 0;
    });
}

uint32_t zlib_crc32(const Bytes &data)
{
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

Archive &Archive::file(const std::string &name, const std::string &text, bool deflate)
{
    Entry e;
    e.name = name;
    e.data = bytes_of(text);
    e.deflate = deflate;
    entries.push_back(std::move(e));
    return *this;
}

// The name is stored as given, so the caller supplies the trailing '/' by which build() marks a
// directory. Storing rather than deflating keeps the payload empty.
Archive &Archive::dir(const std::string &name)
{
    Entry e;
    e.name = name;
    e.deflate = false;
    entries.push_back(std::move(e));
    return *this;
}

// Local headers and payloads go straight to out while the matching central records gather in
// central, which is appended after the last entry. Each override replaces just its own field: a
// set payload leaves the CRC and uncompressed size computed from data, and a set method does not
// change how the payload is made.
Bytes Archive::build() const
{
    Bytes out, central;
    for (const Entry &e : entries) {
        const Bytes payload = e.payload ? *e.payload : (e.deflate ? raw_deflate(e.data, e.level) : e.data);
        const uint16_t method = e.method ? *e.method : (e.deflate ? 8 : 0);
        const uint32_t crc = e.crc32 ? *e.crc32 : zlib_crc32(e.data);
        const uint32_t size = e.uncompressed_size ? *e.uncompressed_size : static_cast<uint32_t>(e.data.size());
        // Taken before the local header is written, since the central record must point at that
        // header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        le32(out, 0x04034B50);
        le16(out, 20);
        le16(out, e.flags);
        le16(out, method);
        le32(out, 0); // time and date
        le32(out, crc);
        // The compressed size is that of the bytes really written, even when payload is
        // overridden.
        le32(out, static_cast<uint32_t>(payload.size()));
        le32(out, size);
        le16(out, static_cast<uint32_t>(e.name.size()));
        le16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), payload.begin(), payload.end());

        le32(central, 0x02014B50);
        le16(central, 20);
        le16(central, 20);
        le16(central, e.flags);
        le16(central, method);
        le32(central, 0);
        le32(central, crc);
        le32(central, static_cast<uint32_t>(payload.size()));
        le32(central, size);
        le16(central, static_cast<uint32_t>(e.name.size()));
        le16(central, 0); // extra
        le16(central, 0); // comment
        le16(central, 0); // disk
        le16(central, 0); // internal attributes
        // 0x10 is the MS-DOS directory attribute.
        le32(central, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0);
        le32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const uint32_t dir_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    le32(out, 0x06054B50);
    le16(out, 0);
    le16(out, 0);
    const uint16_t count = end_count ? *end_count : static_cast<uint16_t>(entries.size());
    // Entries on this disk, then entries in total; an end_count override changes both.
    le16(out, count);
    le16(out, count);
    le32(out, end_dir_size ? *end_dir_size : static_cast<uint32_t>(central.size()));
    le32(out, end_dir_offset ? *end_dir_offset : dir_offset);
    le16(out, static_cast<uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

void write_bytes(const std::string &path, const Bytes &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Overwrites bytes in place and never grows the vector; at() throws std::out_of_range past the
// end.
void put_le16(Bytes &bytes, size_t at, uint16_t value)
{
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void put_le32(Bytes &bytes, size_t at, uint32_t value)
{
    put_le16(bytes, at, static_cast<uint16_t>(value));
    put_le16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

} // namespace test_zip
