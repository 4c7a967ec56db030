// Resident packs without a disc: the blob store (content addressing, alignment, the size limit),
// the cache file's layout and the checks a damaged or foreign file fails, the lookups by sector,
// the event ring with its JSON, the status JSON, pruning and the request checks of preparation.

#include "mods/mod_api.h"
#include "mods/resident_pack.h"
#include "mods/resident_pack_internal.h"
#include "mods/resident_pack_store.h"

#include "core/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace VandorielV4;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// A pack of files at the given start sectors, each of `size` bytes filled from its own seed.
PSXResidentPack make_pack(const std::vector<std::pair<uint32_t, uint32_t>> &lba_size)
{
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_count = uint32_t(lba_size.size());
    uint8_t seed = 1;
    for (const auto &[lba, size] : lba_size) {
        const uint32_t padded = (size + 2047) / 2048 * 2048;
        const Bytes b = bytes_of(padded, seed++);
        pack.files.push_back({lba, size, padded, 0, add_blob(sink, b.data(), padded)});
    }
    index_lba(pack);
    return pack;
}

uint64_t counter(const char *name)
{
    const char *names[128];
    uint64_t values[128];
    const int n = psx_mod_counters_snapshot(names, values, nullptr, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::string(names[i]) == name) return values[i];
    return 0;
}

TEST(ResidentStore, IdenticalContentsAreStoredOnceAndBlobsStartOn16ByteBoundaries)
{
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    const Bytes a = bytes_of(5, 1), b = bytes_of(20, 2);
    EXPECT_EQ(add_blob(sink, a.data(), 5), 0u);
    EXPECT_EQ(add_blob(sink, b.data(), 20), 1u);
    EXPECT_EQ(add_blob(sink, a.data(), 5), 0u); // same bytes: same blob, nothing appended
    ASSERT_EQ(pack.blobs.size(), 2u);
    EXPECT_EQ(pack.blobs[1].offset, 16u);
    EXPECT_EQ(pack.data.size(), 36u);
    EXPECT_EQ(pack.data[5], 0); // the gap is zero
    uint8_t digest[32];
    psx_sha256_compute(b.data(), b.size(), digest);
    EXPECT_EQ(0, std::memcmp(pack.blobs[1].sha256.data(), digest, 32));

    // Zero-length blobs: one record with the digest of no bytes, found again the second time.
    const uint32_t empty = add_blob(sink, a.data(), 0);
    EXPECT_EQ(empty, 2u);
    EXPECT_EQ(add_blob(sink, b.data(), 0), 2u);
    EXPECT_EQ(pack.blobs[2].offset, 48u);
    EXPECT_EQ(pack.blobs[2].size, 0u);
    psx_sha256_compute(nullptr, 0, digest);
    EXPECT_EQ(0, std::memcmp(pack.blobs[2].sha256.data(), digest, 32));
}

TEST(ResidentStore, ABlobEndingExactlyAtTheLimitFitsAndOneByteMoreThrows)
{
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    const Bytes a = bytes_of(10, 1), b = bytes_of(16, 3), c = bytes_of(17, 4);
    add_blob(sink, a.data(), 10, 64);                  // data ends at 10
    EXPECT_EQ(add_blob(sink, b.data(), 16, 32), 1u);   // at 16, ends at 32: exactly the limit
    try {
        add_blob(sink, c.data(), 17, 48);              // at 32, would end at 49
        FAIL() << "no throw";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "pack size limit");
    }
    EXPECT_EQ(pack.blobs.size(), 2u);
    EXPECT_EQ(pack.data.size(), 32u);
}

// A cache file written from a pack, then edited, and whether the reader still takes it.
struct CacheCase {
    const char *what;
    std::function<void(Bytes &file)> edit;
    bool accepted;
};

std::array<uint8_t, 32> key_of(uint8_t v)
{
    std::array<uint8_t, 32> k{};
    k.fill(v);
    return k;
}

Bytes write_to_bytes(const PSXResidentPack &pack, const std::array<uint8_t, 32> &key)
{
    std::FILE *f = std::tmpfile();
    EXPECT_TRUE(resident_pack_write(f, pack, key));
    const long n = std::ftell(f);
    std::rewind(f);
    Bytes out(static_cast<size_t>(n));
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

bool read_from_bytes(const Bytes &file, uint32_t file_count, const std::array<uint8_t, 32> &key, PSXResidentPack &out)
{
    std::FILE *f = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), f);
    std::rewind(f);
    const bool ok = resident_pack_read(f, file.size(), file_count, key, out);
    std::fclose(f);
    return ok;
}

void put32_at(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Recomputes the table checksum after an edit of the tables (two files, one derived, three blobs).
void reseal(Bytes &b)
{
    const size_t tables = 64 + 20 * 2 + 28 * 1 + 48 * 3;
    psx_sha256_compute(b.data(), tables, b.data() + tables);
}

TEST(ResidentCacheFile, LayoutRoundTripAndTheChecksALoadedFileMustPass)
{
    PSXResidentPack pack = make_pack({{30, 5000}, {20, 2048}});
    PSXResidentSink sink;
    sink.pack = &pack;
    for (const auto &b : pack.blobs) sink.by_digest.emplace(b.sha256, uint32_t(&b - pack.blobs.data()));
    const Bytes derived = bytes_of(9, 9);
    PSXResidentPack::DerivedRec d;
    d.file = 1;
    d.kind = 0xABCD;
    for (int i = 0; i < 16; ++i) d.tag[i] = uint8_t(0xF0 + i);
    d.blob = add_blob(sink, derived.data(), 9);
    pack.derived.push_back(d);
    const auto key = key_of(7);
    const Bytes file = write_to_bytes(pack, key);

    // The layout, worked out from the format: header, 2 file, 1 derived and 3 blob records, the
    // checksum, then the data area.
    const size_t tables = 64 + 20 * 2 + 28 + 48 * 3;
    ASSERT_EQ(file.size(), tables + 32 + pack.data.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "PSXRES01");
    EXPECT_EQ(file[8], 1);
    EXPECT_EQ(file[12], 2);
    EXPECT_EQ(file[16], 1);
    EXPECT_EQ(file[20], 3);
    EXPECT_EQ(file[24], 7);
    EXPECT_EQ(file[64], 30);                 // first file's lba
    EXPECT_EQ(file[64 + 8], 0x00);           // padded 6144 = 0x1800
    EXPECT_EQ(file[64 + 9], 0x18);
    EXPECT_EQ(file[104 + 8], 0xF0);          // the tag's bytes unchanged
    EXPECT_EQ(file[104 + 23], 0xFF);
    uint8_t sum[32];
    psx_sha256_compute(file.data(), tables, sum);
    EXPECT_EQ(0, std::memcmp(sum, file.data() + tables, 32));

    PSXResidentPack back;
    ASSERT_TRUE(read_from_bytes(file, 2, key, back));
    EXPECT_EQ(back.data, pack.data);
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].size, 5000u);
    EXPECT_EQ(back.derived[0].kind, 0xABCDu);
    EXPECT_EQ(back.derived[0].tag, d.tag);
    EXPECT_EQ(back.by_lba, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(back.modified, 2u);

    const size_t blob0 = 64 + 40 + 28;
    const CacheCase cases[] = {
        {"unchanged", [](Bytes &) {}, true},
        {"reserved word of a blob record set (ignored)", [&](Bytes &b) { put32_at(b, blob0 + 12, 0xDEAD); reseal(b); }, true},
        {"data area one byte longer", [](Bytes &b) { b.push_back(0); }, false},
        {"data area one byte shorter", [](Bytes &b) { b.pop_back(); }, false},
        {"magic", [](Bytes &b) { b[7] = '2'; }, false},
        {"version 2", [](Bytes &b) { b[8] = 2; reseal(b); }, false},
        {"checksum", [&](Bytes &b) { b[tables] ^= 1; }, false},
        {"a table byte changed without its checksum", [](Bytes &b) { b[64] ^= 1; }, false},
        {"blob bytes changed", [](Bytes &b) { b.back() ^= 1; }, false},
        {"padded size a sector beyond the size", [](Bytes &b) { put32_at(b, 64 + 4, 6144 - 2048 - 1); reseal(b); }, false},
        {"padded size equal to the size", [](Bytes &b) { put32_at(b, 84 + 4, 2048); reseal(b); }, true},
        {"file names a missing blob", [](Bytes &b) { put32_at(b, 64 + 16, 3); reseal(b); }, false},
        {"derived names a missing file", [](Bytes &b) { put32_at(b, 104, 2); reseal(b); }, false},
        {"blob runs past the data", [&](Bytes &b) { put32_at(b, blob0 + 96, 0x7FFFFFF0); reseal(b); }, false},
    };
    for (const CacheCase &c : cases) {
        Bytes edited = file;
        c.edit(edited);
        PSXResidentPack out;
        EXPECT_EQ(read_from_bytes(edited, 2, key, out), c.accepted) << c.what;
    }
    PSXResidentPack out;
    EXPECT_FALSE(read_from_bytes(file, 3, key, out)) << "another request's file count";
    EXPECT_FALSE(read_from_bytes(file, 2, key_of(8), out)) << "another request key";
    EXPECT_TRUE(out.files.empty()) << "a rejected file leaves the pack as it was";
}

TEST(ResidentQueries, FilesBySectorIndexAndDerivedBlobs)
{
    // Files at sectors 10 (3 sectors), 20 (1 sector, 100 bytes) and 20 again, and 40.
    const PSXResidentPack pack = make_pack({{10, 5000}, {20, 100}, {40, 4096}});
    uint32_t file = 99;
    struct Case {
        uint32_t lba, bytes;
        int file; // -1: null
        uint32_t offset;
    } cases[] = {
        {9, 1, -1, 0},          // before the first file
        {10, 6144, 0, 0},       // the whole padded size from the first sector
        {12, 2048, 0, 4096},    // the last sector
        {12, 2049, -1, 0},      // one byte past padded_size, although nothing starts there
        {13, 0, 0, 6144},       // zero bytes just past the last sector still fit
        {14, 0, -1, 0},         // a whole sector beyond
        {20, 2048, 1, 0},
        {41, 2048, 2, 2048},
    };
    for (const Case &c : cases) {
        const uint8_t *p = psx_resident_find_lba(&pack, c.lba, c.bytes, &file);
        if (c.file < 0) {
            EXPECT_EQ(p, nullptr) << c.lba << "+" << c.bytes;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.lba << "+" << c.bytes;
        EXPECT_EQ(file, uint32_t(c.file));
        EXPECT_EQ(p, psx_resident_file(&pack, file, nullptr, nullptr) + c.offset);
    }

    uint32_t size = 0, padded = 0;
    const uint8_t *f1 = psx_resident_file(&pack, 1, &size, &padded);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(padded, 2048u);
    EXPECT_EQ(f1[0], bytes_of(1, 2)[0]);
    EXPECT_EQ(psx_resident_file_lba(&pack, 2), 40u);
    EXPECT_EQ(psx_resident_file(&pack, 3, &size, &padded), nullptr);
    EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
    EXPECT_EQ(psx_resident_modified_files(&pack), 3u);
    EXPECT_EQ(psx_resident_derived(&pack, 0, nullptr, nullptr, nullptr, nullptr), nullptr);

    // Two files with one start sector both appear in the index.
    const PSXResidentPack twins = make_pack({{5, 10}, {5, 20}});
    EXPECT_EQ(twins.by_lba.size(), 2u);
    EXPECT_NE(twins.by_lba[0], twins.by_lba[1]);
}

TEST(ResidentEvents, TheRingKeepsTheNewest8192AndAnswersOldestFirst)
{
    char buf[8192];
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 10), 1);
    EXPECT_STREQ(buf, "{\"total\":0,\"capacity\":8192,\"entries\":[]}");

    EXPECT_EQ(psx_resident_record("read\nsector", -1, 7, 2048, 5), 1);
    for (int i = 1; i < 8193; ++i) EXPECT_EQ(psx_resident_record(i % 2 ? "" : "op", i, uint32_t(i), 4, 0), 0);
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 2), 1);
    // The first event (seq 0) is gone; the two newest, oldest first; an empty name is "?".
    EXPECT_STREQ(buf, "{\"total\":8193,\"capacity\":8192,\"entries\":["
                      "{\"seq\":8191,\"frame\":0,\"cycle\":0,\"op\":\"?\",\"file\":8191,\"lba\":8191,\"bytes\":4,\"served\":0},"
                      "{\"seq\":8192,\"frame\":0,\"cycle\":0,\"op\":\"op\",\"file\":8192,\"lba\":8192,\"bytes\":4,\"served\":0}]}");
    // Frames outside the range are skipped; a buffer one byte short of the text writes nothing.
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 1, 5, 10), 1);
    EXPECT_STREQ(buf, "{\"total\":8193,\"capacity\":8192,\"entries\":[]}");
    const int need = int(std::strlen(buf)) + 1;
    buf[0] = 'x';
    EXPECT_EQ(psx_resident_events_json(buf, need - 1, 1, 5, 10), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(psx_resident_events_json(buf, need, 1, 5, 10), 1);
    EXPECT_EQ(psx_resident_events_json(nullptr, 100, 0, 0, 1), 0);
}

TEST(ResidentEvents, JsonStringsEscapeQuotesBackslashesAndControlBytesOnly)
{
    std::string out;
    json_string(out, "a\"b\\c\nd\x1f\xc3\xa9");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000ad\\u001f\xc3\xa9\"");
}

TEST(ResidentPrepare, RequestsThatBreakTheRulesAreRejectedAndCounted)
{
    const PSXResidentFileSpec good_file{"DATA.BIN", 0, nullptr};
    const PSXResidentFileSpec no_path{"", 0, nullptr};
    const PSXResidentFileSpec short_digest{"DATA.BIN", 0, "abc"};
    const auto spec = [&](const char *title, const char *format) {
        PSXResidentSpec s{};
        s.size = sizeof(PSXResidentSpec);
        s.title = title;
        s.format = format;
        s.files = &good_file;
        s.file_count = 1;
        return s;
    };
    struct Case {
        const char *what;
        std::function<void(PSXResidentSpec &)> edit;
    } cases[] = {
        {"record size below 72", [](PSXResidentSpec &s) { s.size = 71; }},
        {"no title", [](PSXResidentSpec &s) { s.title = nullptr; }},
        {"empty title", [](PSXResidentSpec &s) { s.title = ""; }},
        {"title of one dot", [](PSXResidentSpec &s) { s.title = "."; }},
        {"title of two dots", [](PSXResidentSpec &s) { s.title = ".."; }},
        {"title with a slash", [](PSXResidentSpec &s) { s.title = "a/b"; }},
        {"title with a backslash", [](PSXResidentSpec &s) { s.title = "a\\b"; }},
        {"title with a colon", [](PSXResidentSpec &s) { s.title = "c:x"; }},
        {"format with a space", [](PSXResidentSpec &s) { s.format = "a b"; }},
        {"format with a slash", [](PSXResidentSpec &s) { s.format = "a/b"; }},
        {"empty format", [](PSXResidentSpec &s) { s.format = ""; }},
        {"no files", [](PSXResidentSpec &s) { s.files = nullptr; }},
        {"zero files", [](PSXResidentSpec &s) { s.file_count = 0; }},
        {"require_stock 2", [](PSXResidentSpec &s) { s.require_stock = 2; }},
        {"an empty path", [&](PSXResidentSpec &s) { s.files = &no_path; }},
        {"a digest of 3 characters", [&](PSXResidentSpec &s) { s.files = &short_digest; }},
    };
    const uint64_t before = counter("resident.invalid_spec");
    for (const Case &c : cases) {
        PSXResidentSpec s = spec("TITLE", "fmt");
        c.edit(s);
        EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.what;
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    EXPECT_EQ(counter("resident.invalid_spec"), before + std::size(cases) + 1);
    char status[64];
    ASSERT_EQ(psx_resident_status_json(status, sizeof status), 1);
    EXPECT_STREQ(status, "[]") << "a rejected request touches no record";

    // A format of letters, digits, '_', '.' and '-' passes the checks (and fails later, without a
    // disc), keeping a record of its own.
    PSXResidentSpec ok = spec("TITLE", "Fmt_1.2-x");
    EXPECT_EQ(psx_resident_prepare(&ok), nullptr);
    EXPECT_EQ(counter("resident.invalid_spec"), before + std::size(cases) + 1);
    char text[512];
    ASSERT_EQ(psx_resident_status_json(text, sizeof text), 1);
    const std::string status_text = text;
    EXPECT_EQ(status_text.substr(0, status_text.find(",\"ms\":")),
              "[{\"title\":\"TITLE\",\"format\":\"Fmt_1.2-x\",\"state\":\"failed\",\"error\":"
              "\"DATA.BIN: no disc mounted\",\"path\":\"\",\"files\":0,\"modified\":0,\"derived\":0,"
              "\"blobs\":0,\"bytes\":0");
    EXPECT_EQ(status_text.back(), ']');
}

TEST(ResidentPrune, KeepsTheNewestOfAFormatBesideTheCurrentFile)
{
    fs::create_directories("cache");
    const auto touch = [](const std::string &name, int age) {
        std::ofstream(fs::path("cache") / name) << name;
        fs::last_write_time(fs::path("cache") / name, fs::file_time_type::clock::now() - std::chrono::hours(age));
    };
    touch("fmt-current.pack", 10);
    touch("fmt-a.pack", 4);
    touch("fmt-b.pack", 3);
    touch("fmt-c.pack", 2);
    touch("fmt-d.pack", 1);
    touch("fmt-x-other.pack", 5); // a format named "fmt-x" still counts for "fmt"
    touch("fmt-e.tmp", 9);        // another extension
    touch("other-a.pack", 9);     // another format
    prune(fs::path("cache") / "fmt-current.pack", "fmt", 3);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator("cache")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fmt-b.pack", "fmt-c.pack", "fmt-current.pack", "fmt-d.pack",
                                              "fmt-e.tmp", "other-a.pack"}));
}

} // namespace
