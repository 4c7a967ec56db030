/* The Hashname-layout texture pack: replacement images named after the guest texture they
 * replace (the kind of VRAM source, colour mode, XXH3-64 hashes of texel data and palette, source
 * size, texel rectangle and palette range), found under root/replacements, with options and
 * aliases in root/config.yaml, and texture dumps written to root/dumps under the same names.
 *
 * Names and keys, the catalog and its options, draw matching, upload and copy tracking, the decode
 * worker and texture dumps are the parts of one pack object. Functions answer -1 for a missing
 * pack or unusable input, 0 for nothing found, not ready or refused, 1 for found or ready, 2 for
 * an ambiguous replacement. Everything but the worker runs on the HD texture session's thread.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_HASHNAME_PACK_H
#define VANDORIEL_CONTENT_HASHNAME_PACK_H

#include <stddef.h>
#include <stdint.h>

#include "content/hd_query.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashnameTextureKey {
    uint64_t texture_hash;
    uint64_t palette_hash; /* 0 for C16 */
    uint16_t source_width, source_height; /* VRAM halfwords, rows */
    uint16_t offset_x, offset_y;          /* texels, rows inside the source */
    uint16_t width, height;               /* texels, rows */
    uint8_t kind;                         /* 0 texupload, 1 texpage */
    uint8_t mode;                         /* 0 P4, 1 P8, 2 C16 */
    uint8_t semitransparent;
    uint8_t palette_min, palette_max;
} HashnameTextureKey;

typedef struct HashnameTextureMatch {
    HashnameTextureKey key;
    uint64_t id; /* catalog position + 1 */
    const char *path;
    int32_t x, y; /* the replacement's top-left texel in the draw's texture page */
    uint16_t width, height;
    int32_t clip_x, clip_y; /* the part of it this draw uses, in page texels */
    uint16_t clip_width, clip_height;
} HashnameTextureMatch;

typedef struct HashnameTexturePixels {
    const uint8_t *pixels; /* RGBA8 */
    int32_t width, height, stride;
    void *lease;
} HashnameTexturePixels;

typedef struct HashnameTexturePackInfo {
    const char *root;
    const char *notes;
    uint64_t entry_count, ambiguous_count, ignored_count, dumps_queued, pending_sources, pending_observations,
        snapshot_bytes, decodes_completed, decode_evictions, decoded_bytes;
} HashnameTexturePackInfo;

typedef struct HashnameTexturePackConfig {
    uint16_t max_vram_write_splits, max_vram_write_coalesce_width, max_vram_write_coalesce_height,
        dump_texture_width_threshold, dump_texture_height_threshold, dump_vram_write_width_threshold,
        dump_vram_write_height_threshold;
    uint8_t dump_texture_pages, dump_full_texture_pages, dump_texture_force_alpha_channel,
        dump_vram_write_force_alpha_channel, dump_c16_textures, reduce_palette_range, convert_copies_to_writes,
        replacement_scale_linear_filter;
} HashnameTexturePackConfig;

typedef struct HashnameTexturePack HashnameTexturePack;

/* Names and keys. */
int hashname_texture_parse_name(const char *name, HashnameTextureKey *key);
int hashname_texture_format_name(const HashnameTextureKey *key, char *buf, size_t size);
uint64_t hashname_texture_hash_words_le(const uint16_t *words, size_t count);
uint64_t hashname_texture_hash_rect(const uint16_t *vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height);

/* Catalog and options. */
int hashname_texture_pack_create(const char *root, HashnameTexturePack **out, char *err, size_t err_size);
void hashname_texture_pack_destroy(HashnameTexturePack *pack);
void hashname_texture_pack_get_info(HashnameTexturePack *pack, HashnameTexturePackInfo *info);
void hashname_texture_pack_get_config(const HashnameTexturePack *pack, HashnameTexturePackConfig *config);
int hashname_texture_pack_linear_filter(const HashnameTexturePack *pack);
/* Problems with the place they were met, one "FILE:LINE: note" (or "PATH: note") a line; empty
 * when there were none. Valid while the pack lives. */
const char *hashname_texture_pack_messages(const HashnameTexturePack *pack);

/* Matching. */
int hashname_texture_pack_match_parts(HashnameTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                      HashnameTextureMatch *parts, size_t capacity, size_t *count);
int hashname_texture_pack_match(HashnameTexturePack *pack, const HdTextureDrawQuery *query, HashnameTextureMatch *out);
int hashname_texture_pack_match_draw(HashnameTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                     HashnameTextureMatch *out);

/* Upload and copy tracking. */
int hashname_texture_pack_track_upload(HashnameTexturePack *pack, uint32_t x, uint32_t y, uint32_t width,
                                       uint32_t height, const uint16_t *vram, uint64_t vram_words);
void hashname_texture_pack_invalidate(HashnameTexturePack *pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void hashname_texture_pack_reset_tracking(HashnameTexturePack *pack);
int hashname_texture_pack_begin_copy(HashnameTexturePack *pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                     uint32_t dst_y, uint32_t width, uint32_t height, const uint16_t *vram,
                                     uint64_t vram_words);
int hashname_texture_pack_end_copy(HashnameTexturePack *pack, const uint16_t *vram, uint64_t vram_words);
int hashname_texture_pack_copy_tracking(HashnameTexturePack *dst, HashnameTexturePack *src);
uint64_t hashname_texture_pack_revision(const HashnameTexturePack *pack);

/* Decoding. */
int hashname_texture_pack_request_decode(HashnameTexturePack *pack, uint64_t id);
int hashname_texture_pack_acquire_decoded(HashnameTexturePack *pack, uint64_t id, HashnameTexturePixels *out);
void hashname_texture_pixels_release(HashnameTexturePixels *pixels);
void hashname_texture_pack_set_decode_budget(HashnameTexturePack *pack, uint64_t bytes);

/* Texture dumps. */
int hashname_texture_pack_dump_draw(HashnameTexturePack *pack, const HdTextureDrawQuery *query, int semi, char *err,
                                    size_t err_size);
int hashname_texture_pack_checkpoint_dumps(HashnameTexturePack *pack, char *err, size_t err_size);
int hashname_texture_pack_flush_dumps(HashnameTexturePack *pack, char *err, size_t err_size);
void hashname_texture_pack_reset_dump(HashnameTexturePack *pack);

#ifdef __cplusplus
}
#endif

#endif
