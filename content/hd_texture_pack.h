/* The Crcpair-layout texture pack: a directory of PNG replacement images named TEXTURE-CLUT.png
 * after two CRC-32 values (the words of one CPU-to-VRAM upload, and the CLUT the texture is drawn
 * with), with optional text aliases in Hashes.ini. A textured draw is matched by finding the one
 * tracked upload whose still-intact fragments cover every texel it samples (upload tracking, kept
 * in the pack and saved into save states as the "HDT1" state), and decoded on one background
 * worker into a cache of at most 64 MiB of RGBA.
 *
 * Functions answer -1 for a missing pack or unusable input, 0 for nothing found or not ready,
 * 1 for found or ready, 2 for an ambiguous key. Opening writes its error into a caller buffer.
 * Everything but the decode worker runs on the HD texture session's thread.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_HD_TEXTURE_PACK_H
#define VANDORIEL_CONTENT_HD_TEXTURE_PACK_H

#include <stddef.h>
#include <stdint.h>

#include "content/hd_query.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdTexturePack HdTexturePack;

typedef struct HdTexturePackInfo {
    const char *root;
    const char *replacement_dir;
    uint64_t png_files, replacements, ambiguous, aliases;
} HdTexturePackInfo;

typedef struct HdTextureLookup {
    uint32_t texture_crc, clut_crc;
    const char *path;
    const char *alias;
} HdTextureLookup;

typedef struct HdTextureMatch {
    uint32_t texture_crc, clut_crc;
    const char *path;
    const char *alias;
    uint64_t upload_id;
    uint16_t upload_width, upload_height; /* words, rows */
    uint16_t offset_x, offset_y;          /* the draw's first texel inside the upload: words, rows */
} HdTextureMatch;

/* A decoded image handed out under a lease that keeps it valid after the cache evicts it. */
typedef struct HdTexturePixels {
    const uint8_t *pixels;
    int32_t width, height, stride;
    void *holder;
} HdTexturePixels;

int hd_texture_pack_create(const char *root, HdTexturePack **out, char *err, size_t err_size);
void hd_texture_pack_destroy(HdTexturePack *pack);
void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *info);
uint32_t hd_texture_pack_identity(const HdTexturePack *pack);
int hd_texture_pack_lookup(const HdTexturePack *pack, uint32_t texture_crc, uint32_t clut_crc, HdTextureLookup *out);
int hd_texture_pack_has_texture(const HdTexturePack *pack, uint32_t texture_crc);
uint32_t hd_texture_crc32_words_le(const uint16_t *words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t *vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y, int depth);
int hd_texture_pack_match(HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out);
int hd_texture_pack_match_draw(HdTexturePack *pack, uint16_t tpage, uint16_t clut_x, uint16_t clut_y, uint8_t u_min,
                               uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t *vram,
                               uint64_t vram_words, HdTextureMatch *out);
/* Problems met while opening that do not stop it (alias lines that are not KEY = ALIAS), one
 * "FILE:LINE: text" each, "\n"-separated; empty when there were none. Valid while the pack lives. */
const char *hd_texture_pack_messages(const HdTexturePack *pack);

/* Upload tracking. */
int hd_texture_pack_track_upload(HdTexturePack *pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 const uint16_t *words, size_t word_count, uint32_t *out_crc);
void hd_texture_pack_invalidate(HdTexturePack *pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void hd_texture_pack_reset_tracking(HdTexturePack *pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack *pack);
/* The state is malloc'd; the caller frees it. */
int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, uint8_t **out, size_t *out_size);
int hd_texture_pack_tracking_state_check(const uint8_t *data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const uint8_t *data, size_t size);

/* Decode cache. */
int hd_texture_pack_request_decode(HdTexturePack *pack, uint32_t texture_crc, uint32_t clut_crc);
int hd_texture_pack_acquire_decoded(HdTexturePack *pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels *lease);
void hd_texture_pixels_release(HdTexturePixels *lease);
void hd_texture_pack_set_decode_budget(HdTexturePack *pack, uint64_t budget);

#ifdef __cplusplus
}
#endif

#endif
