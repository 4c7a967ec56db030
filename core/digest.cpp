// CRC-32 (slice-by-8) and SHA-256.
//
// The CRC tables are built on first use behind std::call_once, so concurrent first callers (mod
// workers, content decoders, the emulation thread) all see complete tables. SHA-256 is the plain
// FIPS 180-4 algorithm; there is no platform hash service here, so whole-file hashing always uses
// it, which gives the same digest.

#include "core/digest.h"

#include "core/host_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Table k gives the effect of a byte on the register once k further zero bytes have passed through
// it, so eight lookups can replace eight byte steps.
uint32_t s_table8[8][256]; // [0] is the byte-wise table
std::once_flag s_tables_once;

void build_tables()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // The register is bit-reflected, so bits leave at the low end. For n = 128, seven plain
        // shifts bring the set bit down to bit 0 and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        s_table8[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) {
            // Pushes the previous table's entry through one more zero byte, so table k - 1 must be
            // complete before table k is filled.
            const uint32_t prev = s_table8[k - 1][n];
            s_table8[k][n] = (prev >> 8) ^ s_table8[0][prev & 0xFF];
        }
}

// Assembling from single bytes works at any alignment and on any host byte order: bytes 01 02 03
// 04 give 0x04030201.
inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// --- SHA-256 -------------------------------------------------------------------------------------

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31, because a shift by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_compress(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 |
               uint32_t(block[i * 4 + 2]) << 8 | uint32_t(block[i * 4 + 3]);
    // Each new word depends on those 2, 7, 15 and 16 places back, so the schedule must be filled
    // in ascending order.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        // Takes the bit of f where e has a 1 and the bit of g where it has a 0; maj below is the
        // bitwise majority of a, b and c.
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + K[i] + w[i];
        const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        // The order matters: each variable is overwritten only after its old value has moved on,
        // and e needs d before d takes c.
        h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

} // namespace

extern "C" uint32_t crc32_update(uint32_t crc, const void *data, uint64_t length)
{
    std::call_once(s_tables_once, build_tables);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (length >= 8) {
        // The register spans four bytes, so it folds into the first word only.
        const uint32_t one = load_le32(p) ^ crc;
        const uint32_t two = load_le32(p + 4);
        // The first byte has seven more behind it and uses table 7, while the last has none and
        // uses table 0.
        crc = s_table8[7][one & 0xFF] ^ s_table8[6][(one >> 8) & 0xFF] ^
              s_table8[5][(one >> 16) & 0xFF] ^ s_table8[4][one >> 24] ^
              s_table8[3][two & 0xFF] ^ s_table8[2][(two >> 8) & 0xFF] ^
              s_table8[1][(two >> 16) & 0xFF] ^ s_table8[0][two >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ s_table8[0][(crc ^ *p++) & 0xFF];
    return crc;
}

extern "C" uint32_t crc32_compute(const void *data, uint64_t length)
{
    // Empty input gives 0, the complement of the untouched start value.
    return ~crc32_update(0xFFFFFFFFu, data, length);
}

extern "C" void psx_sha256_init(PsxSha256Ctx *ctx)
{
    static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, iv, sizeof iv);
    ctx->total_len = 0;
    ctx->buffer_len = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

extern "C" void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->total_len += length;
    // Tops up a partial block first. With 60 bytes held and 10 arriving, 4 complete the block and
    // the other 6 end up at the start of the buffer.
    if (ctx->buffer_len > 0) {
        const size_t take = std::min<size_t>(length, 64 - ctx->buffer_len);
        std::memcpy(ctx->buffer + ctx->buffer_len, p, take);
        ctx->buffer_len += take;
        p += take;
        length -= take;
        // The input is used up and the block is still short, so it must wait for more data.
        if (ctx->buffer_len < 64) return;
        sha256_compress(ctx->state, ctx->buffer);
        ctx->buffer_len = 0;
    }
    while (length >= 64) {
        sha256_compress(ctx->state, p);
        p += 64;
        length -= 64;
    }
    // The buffer is empty here and fewer than 64 bytes remain, so they go to its start.
    if (length > 0) {
        std::memcpy(ctx->buffer, p, length);
        ctx->buffer_len = length;
    }
}

// Compressing the padding changes the chaining state, so the context needs psx_sha256_init before
// it hashes another message.
extern "C" void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32])
{
    // Padding goes into a copy, so the context's buffer stays as the caller left it.
    uint8_t pad[128] = {};
    std::memcpy(pad, ctx->buffer, ctx->buffer_len);
    pad[ctx->buffer_len] = 0x80;
    // The 0x80 marker and the 8-byte length need 9 bytes: 55 held bytes just fit one block, 56
    // need a second.
    const size_t blocks = ctx->buffer_len <= 55 ? 1 : 2;
    const uint64_t bits = ctx->total_len * 8;
    // Writes the bit count big-endian, backwards from the end of the last block. A 3-byte message
    // has 24 bits, so pad[63] becomes 0x18.
    for (int i = 0; i < 8; ++i) pad[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t b = 0; b < blocks; ++b) sha256_compress(ctx->state, pad + b * 64);
    for (int i = 0; i < 8; ++i) {
        out[i * 4] = uint8_t(ctx->state[i] >> 24);
        out[i * 4 + 1] = uint8_t(ctx->state[i] >> 16);
        out[i * 4 + 2] = uint8_t(ctx->state[i] >> 8);
        out[i * 4 + 3] = uint8_t(ctx->state[i]);
    }
}

extern "C" void psx_sha256_compute(const void *data, size_t length, uint8_t out[32])
{
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, length);
    psx_sha256_final(&ctx, out);
}

extern "C" int psx_sha256_file(const char *path, uint8_t out[32])
{
    if (!path) return 1;
    uint64_t size = 0;
    const int fd = VandorielV4::host_open_regular(path, &size);
    if (fd < 0) return 1;
    // On success the stream owns the descriptor and fclose closes both. On failure the deleter
    // does not run on null, so the descriptor is closed by hand.
    std::unique_ptr<FILE, int (*)(FILE *)> f(::fdopen(fd, "rb"), std::fclose);
    if (!f) {
        ::close(fd);
        return 1;
    }
    constexpr size_t kChunk = 1u << 20;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        const size_t n = std::fread(buf.get(), 1, kChunk, f.get());
        if (n > 0) psx_sha256_update(&ctx, buf.get(), n);
        // A short read means end of file or an error, which ferror tells apart after the loop. A
        // file of exactly 1 MiB takes a second read that returns 0.
        if (n < kChunk) break;
    }
    if (std::ferror(f.get())) return 2;
    psx_sha256_final(&ctx, out);
    return 0;
}
