// CRC-32 and SHA-256 against published check values and an independent bitwise CRC.

#include "core/digest.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Bit-at-a-time reflected CRC-32: slow, but independent of the table method under test.
uint32_t bitwise_crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only when a 1 is shifted out, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Reads exactly 32 bytes from d. Digits are lower case, as in the expected strings, and b has room
// for two of them plus the terminator.
std::string hex(const uint8_t *d)
{
    std::string s;
    char b[3];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string sha_hex(const std::string &msg)
{
    uint8_t out[32];
    psx_sha256_compute(msg.data(), msg.size(), out);
    return hex(out);
}

} // namespace

TEST(Crc32, MatchesTheStandardCheckValueAndIsZeroForNothing)
{
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // crc32_update works on the raw register: it neither seeds nor complements, so no input leaves
    // the value as it was. crc32_compute does both, which gives 0 for nothing.
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
}

TEST(Crc32, ChainedPiecesEqualOneCallAtEveryBoundary)
{
    std::vector<uint8_t> data(1000);
    // i * 131 alone repeats every 256 bytes; adding i >> 3 shifts each repeat by 32, so blocks
    // taken in the wrong order would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 3));
    const uint32_t whole = bitwise_crc32(data.data(), data.size());
    ASSERT_EQ(crc32_compute(data.data(), data.size()), whole);
    // Split 0 covers an empty first piece, and the others start the second piece at different
    // alignments. The caller supplies the all-ones seed and the final complement.
    for (size_t split = 0; split <= 40; ++split) {
        uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(~c, whole) << "split at " << split;
    }
}

// Padding adds at least 9 bytes: a 0x80 marker and an 8-byte length. 55 bytes therefore fill one
// block exactly (55 + 9 = 64), 56 spill into a second, and 64 leave the padding a block of its
// own.
TEST(Sha256, GivesTheFipsDigestsIncludingOneAndTwoBlockPadding)
{
    struct Case { std::string msg, digest; } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const auto &c : cases) EXPECT_EQ(sha_hex(c.msg), c.digest) << c.msg.size() << " bytes";
}

TEST(Sha256, UnevenUpdatesGiveTheOneShotDigest)
{
    // A million 'a' is the FIPS long-message vector; feed it in pieces that straddle blocks.
    const std::string piece(997, 'a');
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    size_t left = 1000000;
    for (size_t k = 1; left > 0; ++k) {
        // Pieces grow by 7 bytes (7, 14, 21 and so on) until 997 caps them, and left trims the
        // last one so that the total is exactly a million.
        const size_t n = std::min({left, piece.size(), k * 7});
        psx_sha256_update(&ctx, piece.data(), n);
        left -= n;
    }
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    EXPECT_EQ(hex(out), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256File, HashesFilesAndRefusesDirectoriesAndMissingPaths)
{
    test_disc::write_text("empty.bin", "");
    test_disc::write_text("abc.txt", "abc");
    std::filesystem::create_directory("adir");
    uint8_t out[32];
    ASSERT_EQ(psx_sha256_file("empty.bin", out), 0);
    EXPECT_EQ(hex(out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_EQ(psx_sha256_file("abc.txt", out), 0);
    EXPECT_EQ(hex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    uint8_t untouched[32];
    // The fill pattern reveals any write to the output when hashing fails. Success returns 0 and
    // failure 1, and an empty file counts as success.
    std::memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(psx_sha256_file("adir", untouched), 1);
    EXPECT_EQ(psx_sha256_file("no-such-file", untouched), 1);
    for (uint8_t b : untouched) EXPECT_EQ(b, 0x5A);
}
