// The PNG writer (see png_writer.h).
//
// The image rows go into stored (uncompressed) deflate blocks, so no compressor is involved and
// the output is the same byte for byte on every machine; zlib provides only the two checksums the
// format needs (CRC-32 per chunk, Adler-32 over the image). It makes two copies of the image (the
// filtered rows, then the zlib stream): it serves occasional captures and dumps, not streaming.

#include "debug/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A stored deflate block carries at most 65,535 bytes (its length field is 16-bit).
constexpr uint64_t kStoredBlockMax = 65535;
// PNG limits a chunk's data to 2^31 - 1 bytes.
constexpr uint64_t kChunkMax = 0x7FFFFFFF;

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Adler-32 over a buffer larger than zlib's uInt: fed in pieces.
uint32_t adler_of(const uint8_t *data, uint64_t len)
{
    uLong a = adler32(0L, Z_NULL, 0);
    while (len > 0) {
        const uInt piece = len > 0x40000000u ? 0x40000000u : static_cast<uInt>(len);
        a = adler32(a, data, piece);
        data += piece;
        len -= piece;
    }
    return static_cast<uint32_t>(a);
}

} // namespace

extern "C" void png_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t len)
{
    uint8_t be[4];
    put_be32(be, len);
    std::fwrite(be, 1, 4, f);
    std::fwrite(type, 1, 4, f);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(type), 4);
    if (len > 0 && data != nullptr) {
        std::fwrite(data, 1, len, f);
        crc = crc32(crc, data, len);
    }
    put_be32(be, static_cast<uint32_t>(crc));
    std::fwrite(be, 1, 4, f);
}

// One image of 3 (RGB) or 4 (RGBA) bytes a pixel.
static int png_write_channels(FILE *f, const uint8_t *rgb, int width, int height, int channels)
{
    if (f == nullptr || rgb == nullptr || width < 1 || height < 1) return 0;

    const uint64_t row_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels);
    const uint64_t raw_size = static_cast<uint64_t>(height) * (row_bytes + 1);
    const uint64_t blocks = (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
    const uint64_t z_size = 2 + raw_size + 5 * blocks + 4;
    if (z_size > kChunkMax) return 0; // cannot be one IDAT chunk

    std::fwrite(kSignature, 1, sizeof kSignature, f);
    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;  // bit depth
    ihdr[9] = channels == 4 ? 6 : 2; // colour type: truecolour RGB, or with alpha
    ihdr[10] = 0; // compression: deflate
    ihdr[11] = 0; // filter method 0
    ihdr[12] = 0; // no interlace
    png_chunk(f, "IHDR", ihdr, sizeof ihdr);

    // Filtered rows: a filter-type byte 0 (None) before each row.
    uint8_t *raw = static_cast<uint8_t *>(std::malloc(raw_size));
    if (raw == nullptr) return 0;
    for (uint64_t y = 0; y < static_cast<uint64_t>(height); ++y) {
        uint8_t *dst = raw + y * (row_bytes + 1);
        dst[0] = 0;
        std::memcpy(dst + 1, rgb + y * row_bytes, row_bytes);
    }

    uint8_t *z = static_cast<uint8_t *>(std::malloc(z_size));
    if (z == nullptr) {
        std::free(raw);
        return 0;
    }
    uint64_t o = 0;
    z[o++] = 0x78; // zlib header: deflate, 32 KiB window,
    z[o++] = 0x01; // no dictionary, fastest level (header check bits make 0x7801 % 31 == 0)
    for (uint64_t pos = 0; pos < raw_size; pos += kStoredBlockMax) {
        const uint64_t left = raw_size - pos;
        const uint16_t n = static_cast<uint16_t>(left < kStoredBlockMax ? left : kStoredBlockMax);
        const uint16_t nn = static_cast<uint16_t>(~n);
        z[o++] = pos + n == raw_size ? 1 : 0; // BFINAL on the last block, BTYPE 00 (stored)
        z[o++] = static_cast<uint8_t>(n);
        z[o++] = static_cast<uint8_t>(n >> 8);
        z[o++] = static_cast<uint8_t>(nn);
        z[o++] = static_cast<uint8_t>(nn >> 8);
        std::memcpy(z + o, raw + pos, n);
        o += n;
    }
    put_be32(z + o, adler_of(raw, raw_size));
    o += 4;
    std::free(raw);

    png_chunk(f, "IDAT", z, static_cast<uint32_t>(o));
    std::free(z);
    png_chunk(f, "IEND", nullptr, 0);
    return std::ferror(f) ? 0 : 1;
}

extern "C" int png_write_rgb(FILE *f, const uint8_t *rgb, int width, int height)
{
    return png_write_channels(f, rgb, width, height, 3);
}

extern "C" int png_write_rgba(FILE *f, const uint8_t *rgba, int width, int height)
{
    return png_write_channels(f, rgba, width, height, 4);
}
