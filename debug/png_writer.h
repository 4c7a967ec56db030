/* The one PNG writer of the system.
 *
 * A minimal encoder that needs no compression library: 8-bit RGB or RGBA, every row with filter 0, the
 * rows stored in uncompressed deflate blocks, CRC-32 per chunk and Adler-32 over the image. Files
 * are valid PNG and about 3 bytes per pixel. Screenshots, the renderer's image dumps and the
 * debug commands all write through it.
 *
 * png_write_rgb, png_write_rgba and png_chunk keep no state and may be called from any thread. */
#ifndef VANDORIEL_DEBUG_PNG_WRITER_H
#define VANDORIEL_DEBUG_PNG_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one PNG image to an open binary stream: rgb holds height rows of width * 3 bytes
 * (R, G, B), top row first, tightly packed. Returns 1 when the stream shows no error afterwards;
 * 0 on a buffer allocation failure, a stream error, or a width or height below 1 (nothing is
 * written then: PNG has no empty images). The caller opens and closes the stream. */
int png_write_rgb(FILE *f, const uint8_t *rgb, int width, int height);
/* The same for 8-bit RGBA (colour type 6): rows of width * 4 bytes (R, G, B, A). The texture
 * packs write their dumps through it. */
int png_write_rgba(FILE *f, const uint8_t *rgba, int width, int height);

/* Writes one chunk: length (big-endian), the 4-character type, the data, and the CRC-32 of type
 * and data (big-endian). data may be null when len is 0. */
void png_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
