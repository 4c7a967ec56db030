/* CRC-32 and SHA-256 for the whole runtime.
 *
 * The CRC-32 is the reflected one of zip, PNG and Ethernet (polynomial 0xEDB88320), computed eight
 * bytes at a time. It identifies BIOS images, overlay code, disc images and state sections.
 * `crc32_update` carries a running register with no inversion at either end, so callers that chain
 * pieces start from 0xFFFFFFFF and invert the result; `crc32_compute` is the whole standard CRC.
 *
 * SHA-256 (FIPS 180-4) fingerprints a disc's table of contents, mod content and whole files.
 *
 * Nothing here keeps state besides the CRC tables, which are built once before any thread reads
 * them; every function may run on any thread. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DIGEST_H
#define VANDORIEL_CORE_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t crc32_update(uint32_t crc, const void *data, uint64_t length);
uint32_t crc32_compute(const void *data, uint64_t length);

typedef struct PsxSha256Ctx {
    uint32_t state[8];   /* chaining values */
    uint64_t total_len;  /* message bytes so far */
    uint8_t buffer[64];  /* partial block */
    uint64_t buffer_len; /* bytes held in buffer (0..63) */
} PsxSha256Ctx;

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t length);
void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]);
void psx_sha256_compute(const void *data, size_t length, uint8_t out[32]);

/* SHA-256 of a whole file, read 1 MiB at a time. Returns 0 with the digest written, 1 when the file
 * cannot be opened (a directory included), 2 when reading fails; on 1 and 2 `out` is untouched. */
int psx_sha256_file(const char *path, uint8_t out[32]);

#ifdef __cplusplus
}
#endif

#endif
