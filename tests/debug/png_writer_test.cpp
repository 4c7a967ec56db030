// The PNG writer, checked against an independent decoder (stb_image) and against chunk CRCs and
// the Adler-32 recomputed here bit by bit.

#include "debug/png_writer.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes write_png(const Bytes &rgb, int w, int h, int *result = nullptr)
{
    FILE *f = std::tmpfile();
    if (f == nullptr) return {};
    const int ok = png_write_rgb(f, rgb.data(), w, h);
    if (result != nullptr) *result = ok;
    std::fflush(f);
    Bytes out;
    std::rewind(f);
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// A deterministic pattern where neighbouring bytes differ (a wrong row stride shows).
Bytes pattern(int w, int h)
{
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    uint32_t x = 0x12345678u;
    for (auto &b : rgb) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return rgb;
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// CRC-32 of the PNG format, bit by bit (no table): reflected polynomial 0xEDB88320.
uint32_t crc_bitwise(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

struct Chunk {
    std::string type;
    Bytes data;
    uint32_t crc;
};

// Splits a PNG file into its chunks after checking the signature.
std::vector<Chunk> chunks_of(const Bytes &png)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Chunk> out;
    if (png.size() < 8 || std::memcmp(png.data(), sig, 8) != 0) return out;
    size_t p = 8;
    while (p + 12 <= png.size()) {
        const uint32_t len = be32(&png[p]);
        if (p + 12 + len > png.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char *>(&png[p + 4]), 4);
        c.data.assign(png.begin() + p + 8, png.begin() + p + 8 + len);
        c.crc = be32(&png[p + 8 + len]);
        out.push_back(c);
        p += 12 + len;
    }
    return out;
}

void expect_decodes_to(const Bytes &png, const Bytes &rgb, int w, int h)
{
    int dw = 0, dh = 0, comp = 0;
    stbi_uc *px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &comp, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(comp, 3);
    EXPECT_EQ(std::memcmp(px, rgb.data(), rgb.size()), 0) << w << "x" << h << " pixels differ";
    stbi_image_free(px);
}

TEST(PngWriter, IndependentDecoderReadsEveryPixelBack)
{
    // 65x345: 196 bytes a row, 67,620 bytes raw, so two stored blocks; 1x1 and 3x2 are tiny and
    // odd-sized; 640x480 is a full picture.
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {3, 2}, {65, 345}, {640, 480}};
    for (const auto &s : sizes) {
        const Bytes rgb = pattern(s.w, s.h);
        int ok = 0;
        const Bytes png = write_png(rgb, s.w, s.h, &ok);
        EXPECT_EQ(ok, 1);
        expect_decodes_to(png, rgb, s.w, s.h);
    }
}

TEST(PngWriter, OnePixelFileIs72BytesWithValidChunks)
{
    const Bytes rgb = {0x10, 0x80, 0xF0};
    const Bytes png = write_png(rgb, 1, 1);
    ASSERT_EQ(png.size(), 72u);

    const std::vector<Chunk> chunks = chunks_of(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    // zlib header, one final stored block of 4 bytes (filter byte + RGB), Adler-32.
    // Adler-32 of {0, 0x10, 0x80, 0xF0}: a = 1+0+16+128+240 = 385 (0x181);
    // b = 1 + 17 + 145 + 385 = 548 (0x224).
    EXPECT_EQ(chunks[1].data, (Bytes{0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x10, 0x80,
                                     0xF0, 0x02, 0x24, 0x01, 0x81}));
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    EXPECT_EQ(chunks[2].crc, 0xAE426082u);

    for (const Chunk &c : chunks) {
        Bytes typed(c.type.begin(), c.type.end());
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(c.crc, crc_bitwise(typed.data(), typed.size())) << c.type;
    }
}

// Walks the stored blocks of an IDAT stream; returns each block's (final flag, length).
std::vector<std::pair<int, uint32_t>> stored_blocks(const Bytes &z, Bytes *raw)
{
    std::vector<std::pair<int, uint32_t>> out;
    size_t p = 2;
    for (;;) {
        const int final_flag = z.at(p) & 1;
        EXPECT_EQ(z.at(p) >> 1, 0) << "not a stored block";
        const uint32_t len = z.at(p + 1) | uint32_t(z.at(p + 2)) << 8;
        const uint32_t nlen = z.at(p + 3) | uint32_t(z.at(p + 4)) << 8;
        EXPECT_EQ(len ^ nlen, 0xFFFFu);
        raw->insert(raw->end(), z.begin() + p + 5, z.begin() + p + 5 + len);
        out.emplace_back(final_flag, len);
        p += 5 + len;
        if (final_flag) break;
    }
    EXPECT_EQ(p + 4, z.size()); // only the Adler-32 follows the last block
    return out;
}

uint32_t adler_naive(const Bytes &d)
{
    uint32_t a = 1, b = 0;
    for (uint8_t x : d) {
        a = (a + x) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

TEST(PngWriter, StoredBlocksSplitAt65535Bytes)
{
    const struct {
        int w, h;
        std::vector<std::pair<int, uint32_t>> blocks;
    } cases[] = {
        // 1x16384: rows of 4 bytes, 65,536 raw bytes: a full block and a final 1-byte block.
        {1, 16384, {{0, 65535}, {1, 1}}},
        // 28x771: rows of 85 bytes, exactly 65,535 raw bytes: one final block, no empty trailer.
        {28, 771, {{1, 65535}}},
        // 200x400: rows of 601 bytes, 240,400 raw bytes: three full blocks and 43,795 bytes.
        {200, 400, {{0, 65535}, {0, 65535}, {0, 65535}, {1, 43795}}},
    };
    for (const auto &c : cases) {
        const Bytes rgb = pattern(c.w, c.h);
        const Bytes png = write_png(rgb, c.w, c.h);
        const std::vector<Chunk> chunks = chunks_of(png);
        ASSERT_EQ(chunks.size(), 3u);
        const Bytes &z = chunks[1].data;
        ASSERT_GE(z.size(), 6u);
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        Bytes raw;
        EXPECT_EQ(stored_blocks(z, &raw), c.blocks) << c.w << "x" << c.h;
        EXPECT_EQ(be32(&z[z.size() - 4]), adler_naive(raw));
        // The raw stream is each row behind a filter byte 0.
        const size_t row = static_cast<size_t>(c.w) * 3;
        ASSERT_EQ(raw.size(), c.h * (row + 1));
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(raw[y * (row + 1)], 0);
            ASSERT_EQ(std::memcmp(&raw[y * (row + 1) + 1], &rgb[y * row], row), 0);
        }
        expect_decodes_to(png, rgb, c.w, c.h);
    }
}

TEST(PngWriter, EmptyImageIsRefusedAndNothingWritten)
{
    const Bytes rgb = {1, 2, 3};
    for (auto wh : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 4}}) {
        int ok = 1;
        const Bytes png = write_png(rgb, wh.first, wh.second, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_TRUE(png.empty());
    }
}

TEST(PngWriter, StreamErrorIsReported)
{
    { std::ofstream("ro.png") << "x"; }
    FILE *f = std::fopen("ro.png", "rb"); // writes to a read-only stream fail
    ASSERT_NE(f, nullptr);
    const Bytes rgb = pattern(4, 4);
    EXPECT_EQ(png_write_rgb(f, rgb.data(), 4, 4), 0);
    std::fclose(f);
}

} // namespace
