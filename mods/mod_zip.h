// Reading ZIP archives held in memory, with a DEFLATE decoder of our own (RFC 1951).
//
// The package installer reads an archive in two steps: `zip_read_directory` walks the end record
// and the central directory and refuses anything malformed or unsafe before a single file is
// made (more than 4,096 entries, encryption, methods other than stored and deflate, names that are
// unsafe below the staging folder, declared sizes above 256 MiB in total); `zip_entry_data` then
// gives one entry's bytes, inflated and checked against its CRC-32. There is no ZIP64 support:
// such an archive's directory fields do not fit and it is refused as an invalid directory.
//
// The decoder reads canonical Huffman codes one bit at a time against their counts per length (the
// tables `build_huffman` makes). Its output may never pass the entry's declared size, so a
// compressed stream that expands beyond what the directory declared (a DEFLATE bomb) ends with an
// error after at most that many bytes. Everything here is pure and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VandorielV4 {

// A canonical code: counts[n] symbols have codes of n bits (counts[0] the unused symbols), and
// symbols lists the used ones by code length, then by symbol value.
struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};
    std::vector<uint16_t> symbols;
};

// Builds the table from one code length per symbol. False for a length above 15, for no used
// symbol at all, and for lengths that over-subscribe the code space; an incomplete code is fine.
bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &table);

// Inflates a raw DEFLATE stream into out, which must end exactly expected_size bytes long.
bool deflate_inflate(const uint8_t *data, size_t size, uint32_t expected_size, std::vector<uint8_t> &out);

struct ZipEntry {
    std::string name; // '/' separators; a directory keeps its trailing '/'
    uint16_t method = 0; // 0 stored, 8 deflate
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool is_directory = false;
};

constexpr uint64_t kZipMaxExpandedBytes = 268435456; // 256 MiB, the sum of declared sizes
constexpr uint32_t kZipMaxEntries = 4096;

// The central directory of an archive, in order. Error texts: "not a ZIP archive", "ZIP end record
// is missing", "ZIP central directory is invalid", "ZIP entry record is invalid", "encrypted ZIP
// entries are not supported", "ZIP compression method is not supported", "ZIP entry name is
// truncated", "unsafe ZIP path: <name>", "expanded archive exceeds the size limit".
bool zip_read_directory(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries, std::string &error);

// One file entry's bytes. Error texts: "ZIP local entry is invalid", "ZIP entry payload is
// invalid", "stored ZIP entry has inconsistent size", "cannot inflate ZIP entry: <name>", "ZIP
// entry checksum failed: <name>".
bool zip_entry_data(const std::vector<uint8_t> &archive, const ZipEntry &entry, std::vector<uint8_t> &out,
                    std::string &error);

} // namespace VandorielV4
