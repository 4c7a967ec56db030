/* One textured draw as the texture packs see it: the texture page, colour depth, the texel range
 * the draw samples (after the texture window), the CLUT position and the VRAM the packs read.
 * Built by the HD texture session (hd_textures.h); read by both pack layouts.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_HD_QUERY_H
#define VANDORIEL_CONTENT_HD_QUERY_H

#include <stdint.h>

typedef struct HdTextureDrawQuery {
    uint16_t page_x;  /* (tpage & 0xF) * 64 */
    uint16_t page_y;  /* 256 when tpage bit 4 is set, else 0 */
    uint8_t depth;    /* 0 4-bit indexed, 1 8-bit indexed, 2 15-bit direct */
    uint8_t u_min, u_max, v_min, v_max;
    uint16_t clut_x, clut_y;
    const uint16_t *vram; /* 1024 x 512 words */
    uint64_t vram_words;  /* 524,288 */
} HdTextureDrawQuery;

#endif
