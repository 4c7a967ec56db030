// The resident pack's blob store, sector index and cache file (see resident_pack_store.h).

#include "mods/resident_pack_store.h"

#include "core/digest.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace VandorielV4 {

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kFileRecordBytes = 20;
constexpr uint32_t kDerivedRecordBytes = 28;
constexpr uint32_t kBlobRecordBytes = 48;

void put64(std::vector<uint8_t> &out, uint64_t value)
{
    put32(out, uint32_t(value));
    put32(out, uint32_t(value >> 32));
}

uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

std::array<uint8_t, 32> sha256_of(const uint8_t *bytes, size_t len)
{
    std::array<uint8_t, 32> digest{};
    psx_sha256_compute(bytes, len, digest.data());
    return digest;
}

bool read_exact(std::FILE *file, uint8_t *out, uint64_t len)
{
    return len == 0 || std::fread(out, 1, size_t(len), file) == size_t(len);
}

} // namespace

void put32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t add_blob(PSXResidentSink &sink, const uint8_t *bytes, uint32_t len, uint64_t limit)
{
    PSXResidentPack &pack = *sink.pack;
    const std::array<uint8_t, 32> digest = sha256_of(bytes, len);
    const auto found = sink.by_digest.find(digest);
    if (found != sink.by_digest.end()) return found->second;
    const uint64_t offset = (uint64_t(pack.data.size()) + 15) & ~uint64_t(15);
    if (offset + len > limit) throw std::runtime_error("pack size limit");
    pack.data.resize(size_t(offset), 0);
    if (len) pack.data.insert(pack.data.end(), bytes, bytes + len);
    const uint32_t index = uint32_t(pack.blobs.size());
    pack.blobs.push_back({offset, len, digest});
    sink.by_digest.emplace(digest, index);
    return index;
}

void index_lba(PSXResidentPack &pack)
{
    const uint32_t n = uint32_t(pack.files.size());
    pack.by_lba.resize(n);
    for (uint32_t i = 0; i < n; ++i) pack.by_lba[i] = i;
    std::sort(pack.by_lba.begin(), pack.by_lba.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                           [](const PSXResidentPack::FileRec &f) { return f.stock == 0; }));
}

std::vector<uint8_t> resident_pack_tables(const PSXResidentPack &pack, const std::array<uint8_t, 32> &key)
{
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    put32(out, 1);
    put32(out, uint32_t(pack.files.size()));
    put32(out, uint32_t(pack.derived.size()));
    put32(out, uint32_t(pack.blobs.size()));
    out.insert(out.end(), key.begin(), key.end());
    put64(out, pack.data.size());
    for (const PSXResidentPack::FileRec &f : pack.files) {
        put32(out, f.lba);
        put32(out, f.size);
        put32(out, f.padded_size);
        put32(out, f.stock);
        put32(out, f.blob);
    }
    for (const PSXResidentPack::DerivedRec &d : pack.derived) {
        put32(out, d.file);
        put32(out, d.kind);
        for (int w = 0; w < 4; ++w) put32(out, get32(d.tag.data() + 4 * w));
        put32(out, d.blob);
    }
    for (const PSXResidentPack::Blob &b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.size);
        put32(out, 0);
        out.insert(out.end(), b.sha256.begin(), b.sha256.end());
    }
    const std::array<uint8_t, 32> checksum = sha256_of(out.data(), out.size());
    out.insert(out.end(), checksum.begin(), checksum.end());
    return out;
}

bool resident_pack_write(std::FILE *file, const PSXResidentPack &pack, const std::array<uint8_t, 32> &key)
{
    const std::vector<uint8_t> tables = resident_pack_tables(pack, key);
    if (std::fwrite(tables.data(), 1, tables.size(), file) != tables.size()) return false;
    return pack.data.empty() || std::fwrite(pack.data.data(), 1, pack.data.size(), file) == pack.data.size();
}

bool resident_pack_read(std::FILE *file, uint64_t file_size, uint32_t file_count, const std::array<uint8_t, 32> &key,
                        PSXResidentPack &out)
{
    std::vector<uint8_t> tables(kResidentHeaderBytes);
    if (file_size < kResidentHeaderBytes || !read_exact(file, tables.data(), kResidentHeaderBytes)) return false;
    const uint8_t *h = tables.data();
    if (std::memcmp(h, kMagic, 8) != 0 || get32(h + 8) != 1 || get32(h + 12) != file_count ||
        std::memcmp(h + 24, key.data(), 32) != 0)
        return false;
    const uint64_t nf = get32(h + 12), nd = get32(h + 16), nb = get32(h + 20), data_size = get64(h + 56);
    const uint64_t table_end = kResidentHeaderBytes + kFileRecordBytes * nf + kDerivedRecordBytes * nd +
                               kBlobRecordBytes * nb; // where the checksum begins
    if (table_end + 32 > file_size || data_size != file_size - (table_end + 32)) return false;

    // The tables and their checksum first: the data area is read only for a sound table.
    tables.resize(size_t(table_end + 32));
    if (!read_exact(file, tables.data() + kResidentHeaderBytes, table_end + 32 - kResidentHeaderBytes)) return false;
    if (std::memcmp(sha256_of(tables.data(), size_t(table_end)).data(), tables.data() + table_end, 32) != 0)
        return false;

    PSXResidentPack pack;
    const uint8_t *p = tables.data() + kResidentHeaderBytes;
    pack.files.resize(size_t(nf));
    for (PSXResidentPack::FileRec &f : pack.files) {
        f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += kFileRecordBytes;
    }
    pack.derived.resize(size_t(nd));
    for (PSXResidentPack::DerivedRec &d : pack.derived) {
        d.file = get32(p);
        d.kind = get32(p + 4);
        std::memcpy(d.tag.data(), p + 8, 16);
        d.blob = get32(p + 24);
        p += kDerivedRecordBytes;
    }
    pack.blobs.resize(size_t(nb));
    for (PSXResidentPack::Blob &b : pack.blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256.data(), p + 16, 32);
        p += kBlobRecordBytes;
        if (b.offset > data_size || b.size > data_size - b.offset) return false;
    }
    for (const PSXResidentPack::FileRec &f : pack.files) {
        if (f.blob >= nb || pack.blobs[f.blob].size != f.padded_size || f.padded_size % 2048 != 0 ||
            f.padded_size < f.size || f.padded_size - f.size > 2047)
            return false;
    }
    for (const PSXResidentPack::DerivedRec &d : pack.derived) {
        if (d.blob >= nb || d.file >= nf) return false;
    }

    pack.data.resize(size_t(data_size));
    if (!read_exact(file, pack.data.data(), data_size)) return false;
    for (const PSXResidentPack::Blob &b : pack.blobs) {
        if (sha256_of(pack.data.data() + b.offset, b.size) != b.sha256) return false;
    }
    index_lba(pack);
    out = std::move(pack);
    return true;
}

} // namespace VandorielV4
