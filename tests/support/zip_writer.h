// A small ZIP writer for tests, over zlib's deflate and CRC-32 (nothing of the runtime's own ZIP
// reader): it lays out local headers, payloads, the central directory and the end record, and
// lets a test set any field wrong on purpose to make hostile archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_zip {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &text);

// Raw DEFLATE (no zlib header) of data at a zlib level and strategy (Z_FIXED, Z_HUFFMAN_ONLY, ...).
Bytes raw_deflate(const Bytes &data, int level = 6, int strategy = 0);
// Raw DEFLATE of count zero bytes, made in pieces (for streams far larger than their input).
Bytes raw_deflate_zeros(uint64_t count);
uint32_t zlib_crc32(const Bytes &data);

struct Entry {
    std::string name;
    Bytes data;           // the content the entry stands for
    bool deflate = true;  // method 8 (else 0, stored)
    int level = 6;
    // Set to write something else than the honest value.
    std::optional<Bytes> payload;              // the compressed bytes as written
    std::optional<uint32_t> uncompressed_size; // declared size in both headers
    std::optional<uint32_t> crc32;
    std::optional<uint16_t> method;
    uint16_t flags = 0;
};

struct Archive {
    std::vector<Entry> entries;
    std::string comment;                   // after the end record
    std::optional<uint16_t> end_count;     // entry count of the end record
    std::optional<uint32_t> end_dir_size;  // central directory size of the end record
    std::optional<uint32_t> end_dir_offset;

    Archive &file(const std::string &name, const std::string &text, bool deflate = true);
    Archive &dir(const std::string &name);
    Bytes build() const;
};

// Writes bytes to a file (the test's working directory is its own).
void write_bytes(const std::string &path, const Bytes &bytes);
void put_le16(Bytes &bytes, size_t at, uint16_t value);
void put_le32(Bytes &bytes, size_t at, uint32_t value);

} // namespace test_zip
