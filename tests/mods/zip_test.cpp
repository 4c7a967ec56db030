// The ZIP reader and its DEFLATE decoder: canonical code tables, streams made by zlib at every
// level and strategy, hand-made streams for the decoder's own errors, and the central directory's
// structural checks on archives made by the tests' writer.

#include "mods/mod_zip.h"

#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <zlib.h>

using namespace VandorielV4;
using test_zip::Archive;
using test_zip::Bytes;

namespace {

TEST(DeflateHuffman, CodeTables)
{
    DeflateHuffman t;
    t.symbols = {7, 7, 7};
    EXPECT_FALSE(build_huffman({1, 2, 16, 2}, t));
    EXPECT_TRUE(t.symbols.empty()); // the old contents are discarded also on failure
    EXPECT_FALSE(build_huffman({0, 0, 0}, t));
    EXPECT_FALSE(build_huffman({}, t));
    EXPECT_FALSE(build_huffman({1, 1, 1}, t)); // over-subscribed
    ASSERT_TRUE(build_huffman({0, 1, 0, 0}, t)); // incomplete, still usable
    EXPECT_EQ(t.counts[0], 3);
    EXPECT_EQ(t.counts[1], 1);
    EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1}));

    // Equal lengths list their symbols in ascending order, whatever lies between them.
    ASSERT_TRUE(build_huffman({3, 2, 3, 0, 2, 3, 3}, t));
    EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 4, 0, 2, 5, 6}));

    // The fixed literal/length code.
    std::vector<uint8_t> fixed(288);
    for (int s = 0; s < 288; ++s) fixed[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    ASSERT_TRUE(build_huffman(fixed, t));
    EXPECT_EQ(t.counts[7], 24);
    EXPECT_EQ(t.counts[8], 152);
    EXPECT_EQ(t.counts[9], 112);
    std::vector<uint16_t> expected;
    for (int s = 256; s < 280; ++s) expected.push_back(static_cast<uint16_t>(s));
    for (int s = 0; s < 144; ++s) expected.push_back(static_cast<uint16_t>(s));
    for (int s = 280; s < 288; ++s) expected.push_back(static_cast<uint16_t>(s));
    for (int s = 144; s < 256; ++s) expected.push_back(static_cast<uint16_t>(s));
    EXPECT_EQ(t.symbols, expected);
}

Bytes sample(size_t size, unsigned seed, int kind)
{
    std::mt19937 rng(seed);
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        switch (kind) {
        case 0: b[i] = static_cast<uint8_t>(rng()); break;                           // incompressible
        case 1: b[i] = "the quick brown fox jumps over the lazy dog "[i % 44]; break; // repeats
        default: b[i] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : i / 97); break; // mixed runs
        }
    }
    return b;
}

TEST(Inflate, StreamsMadeByZlib)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    for (size_t size : {size_t(0), size_t(1), size_t(300), size_t(70000)}) {
        for (int kind = 0; kind < 3; ++kind) {
            const Bytes data = sample(size, static_cast<unsigned>(size + kind), kind);
            for (int level : {0, 1, 6, 9}) {
                for (int strategy : strategies) {
                    SCOPED_TRACE(testing::Message() << "size " << size << " kind " << kind << " level " << level
                                                    << " strategy " << strategy);
                    const Bytes packed = test_zip::raw_deflate(data, level, strategy);
                    Bytes out;
                    ASSERT_TRUE(deflate_inflate(packed.data(), packed.size(), static_cast<uint32_t>(size), out));
                    EXPECT_EQ(out, data);
                    // The output must be exactly the declared size, neither more nor less.
                    EXPECT_FALSE(deflate_inflate(packed.data(), packed.size(), static_cast<uint32_t>(size + 1), out));
                    if (size > 0) {
                        EXPECT_FALSE(deflate_inflate(packed.data(), packed.size(), static_cast<uint32_t>(size - 1), out));
                    }
                    // A stream cut short never completes.
                    if (packed.size() > 1) {
                        EXPECT_FALSE(deflate_inflate(packed.data(), packed.size() / 2, static_cast<uint32_t>(size), out));
                    }
                }
            }
        }
    }
}

// Bits for hand-made streams: values least significant bit first, Huffman codes most significant
// bit first (RFC 1951 3.1.1).
class Bits {
public:
    Bits &put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) bit(value >> i & 1);
        return *this;
    }
    Bits &code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i) bit(code >> i & 1);
        return *this;
    }
    Bytes bytes() const { return out_; }

private:
    void bit(uint32_t b)
    {
        if (n_ % 8 == 0) out_.push_back(0);
        out_.back() |= static_cast<uint8_t>(b << (n_ % 8));
        ++n_;
    }
    Bytes out_;
    int n_ = 0;
};

// A final block with the fixed codes, and the fixed codes of a few symbols.
Bits fixed_block()
{
    return Bits().put(1, 1).put(1, 2);
}
constexpr uint32_t kLiteralA = 0x30 + 'a'; // 8 bits
constexpr uint32_t kEnd = 0;               // 7 bits
constexpr uint32_t kLength3 = 1;           // symbol 257, 7 bits

TEST(Inflate, HandMadeStreams)
{
    Bytes out;
    auto inflate = [&](const Bytes &stream, uint32_t size) { return deflate_inflate(stream.data(), stream.size(), size, out); };

    // 'a', then three bytes copied from one back: "aaaa".
    const Bytes good = fixed_block().code(kLiteralA, 8).code(kLength3, 7).code(0, 5).code(kEnd, 7).bytes();
    ASSERT_TRUE(inflate(good, 4));
    EXPECT_EQ(out, test_zip::bytes_of("aaaa"));
    // A copy that reaches before the first byte of the output.
    EXPECT_FALSE(inflate(fixed_block().code(kLength3, 7).code(0, 5).code(kEnd, 7).bytes(), 3));
    // A copy that would pass the declared size.
    EXPECT_FALSE(inflate(good, 3));
    // Length symbol 286 and distance symbol 30 exist in the fixed codes but mean nothing.
    EXPECT_FALSE(inflate(fixed_block().code(0xC0 + 6, 8).bytes(), 0));
    EXPECT_FALSE(inflate(fixed_block().code(kLiteralA, 8).code(kLength3, 7).code(30, 5).code(kEnd, 7).bytes(), 4));
    // Block type 3 is reserved.
    EXPECT_FALSE(inflate(Bits().put(1, 1).put(3, 2).put(0, 16).bytes(), 0));
    // A stored block whose NLEN is not the complement of LEN, then a good one.
    Bytes stored = Bits().put(1, 1).put(0, 2).bytes();
    for (int b : {2, 0, 0xFD, 0xFF, int('o'), int('k')}) stored.push_back(static_cast<uint8_t>(b));
    ASSERT_TRUE(inflate(stored, 2));
    EXPECT_EQ(out, test_zip::bytes_of("ok"));
    stored[3] = 0xFE;
    EXPECT_FALSE(inflate(stored, 2));
    // A block that is not the last, with nothing after it.
    EXPECT_FALSE(inflate(Bits().put(0, 1).put(1, 2).code(kEnd, 7).bytes(), 0));

    // Dynamic blocks: 257 literal/length and 1 distance lengths, four code-length codes sent
    // (for 16, 17, 18 and 0).
    auto dynamic = [](uint32_t len16, uint32_t len17, uint32_t len18, uint32_t len0) {
        return Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(len16, 3).put(len17, 3).put(len18, 3).put(
            len0, 3);
    };
    // Repeat code 16 (code 0 of the two one-bit codes for 16 and 17) with no length before it.
    EXPECT_FALSE(inflate(dynamic(1, 1, 0, 0).code(0, 1).put(0, 2).bytes(), 0));
    // Two runs of 138 zeros (code 18 is the second one-bit code, after 0) pass the 258 lengths.
    EXPECT_FALSE(inflate(dynamic(0, 0, 1, 1).code(1, 1).put(127, 7).code(1, 1).put(127, 7).bytes(), 0));
    // Runs of 138 and 120 zeros: every one of the 258 lengths is zero, no code to build.
    EXPECT_FALSE(inflate(dynamic(0, 0, 1, 1).code(1, 1).put(127, 7).code(1, 1).put(109, 7).bytes(), 0));
}

// The directory of an archive, or its error text.
std::string directory_error(const Bytes &archive, std::vector<ZipEntry> *entries = nullptr)
{
    std::vector<ZipEntry> local;
    std::string error;
    return zip_read_directory(archive, entries ? *entries : local, error) ? std::string() : error;
}

TEST(ZipDirectory, EndRecordAndEntryNames)
{
    EXPECT_EQ(directory_error(Bytes(21, 0)), "not a ZIP archive");
    EXPECT_EQ(directory_error(Bytes(22, 0)), "ZIP end record is missing");

    Archive commented;
    commented.file("a.txt", "a");
    commented.comment = std::string(100, 'c');
    std::vector<ZipEntry> entries;
    ASSERT_EQ(directory_error(commented.build(), &entries), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].uncompressed_size, 1u);

    // A comment of the longest length is searched over; one byte more hides the record.
    commented.comment = std::string(65535, 'c');
    EXPECT_EQ(directory_error(commented.build()), "");
    Bytes hidden = commented.build();
    hidden.push_back(0);
    EXPECT_EQ(directory_error(hidden), "ZIP end record is missing");

    const std::pair<std::string, std::string> names[] = {
        {"../x", "unsafe ZIP path: ../x"},
        {"/x", "unsafe ZIP path: /x"},
        {"\\x", "unsafe ZIP path: /x"},
        {"C:x", "unsafe ZIP path: C:x"},
        {"a/../../b", "unsafe ZIP path: a/../../b"},
        {"a\\..\\..\\b", "unsafe ZIP path: a/../../b"},
        {".", "unsafe ZIP path: ."},
        {"/", "unsafe ZIP path: /"},
        {"", "unsafe ZIP path: "},
        {std::string(513, 'n'), "unsafe ZIP path: " + std::string(513, 'n')},
        {"a\x01" "b", "unsafe ZIP path: a\x01" "b"},
        {std::string("a\0/../../b", 10), "unsafe ZIP path: " + std::string("a\0/../../b", 10)},
        {"a/../b", ""},
        {"a//b", ""},
        {"dir/", ""},
        {std::string(512, 'n'), ""},
    };
    for (const auto &[name, error] : names) {
        Archive a;
        a.file(name, "x");
        EXPECT_EQ(directory_error(a.build()), error) << name;
    }
    Archive back;
    back.file("dir\\sub\\file.txt", "x").dir("dir\\");
    ASSERT_EQ(directory_error(back.build(), &entries), "");
    EXPECT_EQ(entries[0].name, "dir/sub/file.txt");
    EXPECT_FALSE(entries[0].is_directory);
    EXPECT_EQ(entries[1].name, "dir/");
    EXPECT_TRUE(entries[1].is_directory);
}

TEST(ZipDirectory, StructuralRefusals)
{
    Archive base;
    base.file("a.txt", "alpha").file("b.txt", "beta");
    const Bytes good = base.build();
    ASSERT_EQ(directory_error(good), "");
    const size_t end = good.size() - 22;

    Archive many;
    for (int i = 0; i < 4097; ++i) many.file("f" + std::to_string(i), "", false);
    EXPECT_EQ(directory_error(many.build()), "ZIP central directory is invalid");
    many.entries.pop_back();
    EXPECT_EQ(directory_error(many.build()), "");

    // ZIP64: the end record's fields are all ones (the real values sit in records we do not read).
    Bytes zip64 = good;
    test_zip::put_le16(zip64, end + 8, 0xFFFF);
    test_zip::put_le16(zip64, end + 10, 0xFFFF);
    test_zip::put_le32(zip64, end + 12, 0xFFFFFFFF);
    test_zip::put_le32(zip64, end + 16, 0xFFFFFFFF);
    EXPECT_EQ(directory_error(zip64), "ZIP central directory is invalid");

    Archive past = base;
    past.end_dir_size = 1000;
    EXPECT_EQ(directory_error(past.build()), "ZIP central directory is invalid");
    Archive more = base;
    more.end_count = 3; // the third record would be the end record itself
    EXPECT_EQ(directory_error(more.build()), "ZIP entry record is invalid");
    Bytes cut = good;
    test_zip::put_le16(cut, end - 46 - 5 + 28, 60); // the last entry's name runs past the end
    EXPECT_EQ(directory_error(cut), "ZIP entry name is truncated");

    Archive encrypted;
    encrypted.file("a.txt", "a");
    encrypted.entries[0].flags = 1;
    EXPECT_EQ(directory_error(encrypted.build()), "encrypted ZIP entries are not supported");
    Archive bzip2;
    bzip2.file("a.txt", "a");
    bzip2.entries[0].method = 12;
    EXPECT_EQ(directory_error(bzip2.build()), "ZIP compression method is not supported");

    // The declared sizes add up to the limit exactly, then to one byte more.
    Archive big;
    big.file("a", "", false).file("b", "", false);
    big.entries[0].uncompressed_size = 268435455;
    big.entries[1].uncompressed_size = 1;
    EXPECT_EQ(directory_error(big.build()), "");
    big.entries[1].uncompressed_size = 2;
    EXPECT_EQ(directory_error(big.build()), "expanded archive exceeds the size limit");
}

TEST(ZipEntryData, PayloadsChecksAndSizes)
{
    Archive a;
    a.file("stored.txt", "stored text", false).file("deflated.txt", std::string(5000, 'z'));
    auto data = [](const Bytes &archive, size_t index) {
        std::vector<ZipEntry> entries;
        std::string error;
        if (!zip_read_directory(archive, entries, error)) return "directory: " + error;
        Bytes out;
        if (!zip_entry_data(archive, entries.at(index), out, error)) return error;
        return std::string(out.begin(), out.end());
    };
    const Bytes good = a.build();
    EXPECT_EQ(data(good, 0), "stored text");
    EXPECT_EQ(data(good, 1), std::string(5000, 'z'));

    Archive sizes = a;
    sizes.entries[0].uncompressed_size = 10;
    EXPECT_EQ(data(sizes.build(), 0), "stored ZIP entry has inconsistent size");
    sizes.entries[1].uncompressed_size = 4999;
    EXPECT_EQ(data(sizes.build(), 1), "cannot inflate ZIP entry: deflated.txt");
    sizes.entries[1].uncompressed_size = 5001;
    EXPECT_EQ(data(sizes.build(), 1), "cannot inflate ZIP entry: deflated.txt");

    Bytes flipped = good;
    flipped[30 + 10 + 3] ^= 0x20; // inside the stored entry's text
    EXPECT_EQ(data(flipped, 0), "ZIP entry checksum failed: stored.txt");
    Bytes local = good;
    local[0] = 'X';
    EXPECT_EQ(data(local, 0), "ZIP local entry is invalid");
    Bytes long_name = good;
    test_zip::put_le16(long_name, 26, 0xFFFF); // the payload would start past the end
    EXPECT_EQ(data(long_name, 0), "ZIP entry payload is invalid");
}

} // namespace
