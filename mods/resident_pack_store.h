// The inside of a resident pack: the in-memory pack, the content-addressed blob store that fills
// it, the index of files by start sector, and the cache file ("PSXRES01") that keeps a finished
// pack between runs.
//
// All blob bytes live in one vector, each blob at a multiple of 16 with zero gaps; identical
// contents (a file listed twice, two equal files, a derived blob equal to a file) are stored once,
// found by their full SHA-256 through an ordered map. The whole store stays within 2 GiB.
//
// Cache file, all integers little-endian, no alignment between parts:
//   0  "PSXRES01"   8  version 1   12 F files   16 D derived   20 B blobs   24 request key (32)
//   56 S data bytes (u64)   64 F x 20 file records, D x 28 derived records, B x 48 blob records,
//   then the SHA-256 of everything before it, then the S data bytes.
// A cache file is outside input: the reader checks the table checksum before it reads the data,
// every record against the tables and the data size, and every blob against its digest; a file
// that fails any check is not used (the caller rebuilds the pack).
#pragma once

#include "mods/resident_pack.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct PSXResidentPack {
    struct FileRec {
        uint32_t lba = 0;         // first sector on the modded disc
        uint32_t size = 0;        // bytes
        uint32_t padded_size = 0; // size rounded up to whole 2048-byte sectors (the blob's size)
        uint32_t stock = 0;       // 1 when the bytes matched the request's stock digest
        uint32_t blob = 0;
    };
    struct DerivedRec {
        uint32_t file = 0;
        uint32_t kind = 0;
        std::array<uint8_t, 16> tag{};
        uint32_t blob = 0;
    };
    struct Blob {
        uint64_t offset = 0;
        uint32_t size = 0;
        std::array<uint8_t, 32> sha256{};
    };

    std::vector<uint8_t> data;
    std::vector<FileRec> files;      // request order
    std::vector<DerivedRec> derived; // emit order
    std::vector<Blob> blobs;         // first-appearance order
    std::vector<uint32_t> by_lba;    // file indices by start sector
    uint32_t modified = 0;           // files whose stock flag is 0
};

struct PSXResidentSink {
    PSXResidentPack *pack = nullptr;
    std::map<std::array<uint8_t, 32>, uint32_t> by_digest;
    uint32_t file_count = 0;
    std::string error; // text of the last failed emit
};

namespace VandorielV4 {

constexpr uint64_t kResidentPackLimit = 2147483648ull; // 2 GiB, inclusive
constexpr uint32_t kResidentHeaderBytes = 64;

// Stores the bytes once per distinct content and returns the blob's index. Throws
// std::runtime_error("pack size limit") when the data would end past `limit` bytes (tests pass a
// small limit; the store's own is kResidentPackLimit).
uint32_t add_blob(PSXResidentSink &sink, const uint8_t *bytes, uint32_t len, uint64_t limit = kResidentPackLimit);
// Rebuilds by_lba (files by start sector; equal start sectors in no particular order) and modified.
void index_lba(PSXResidentPack &pack);
void put32(std::vector<uint8_t> &out, uint32_t value);

// The header, the three tables and their checksum, as the cache file begins.
std::vector<uint8_t> resident_pack_tables(const PSXResidentPack &pack, const std::array<uint8_t, 32> &key);
// Writes the tables and the data area to an open file; false when a write fails.
bool resident_pack_write(std::FILE *file, const PSXResidentPack &pack, const std::array<uint8_t, 32> &key);
// Reads a cache file of `file_size` bytes (64 to 2 GiB; the caller checks) from its start. The
// pack is accepted only for a request of `file_count` files with this key; false (pack unchanged)
// when any check fails.
bool resident_pack_read(std::FILE *file, uint64_t file_size, uint32_t file_count, const std::array<uint8_t, 32> &key,
                        PSXResidentPack &pack);

} // namespace VandorielV4
