/* The HD texture session as the renderer facade and the renderers call it: which VRAM rectangles
 * were overwritten, uploaded or copied, and which texture regions textured draws sampled.
 *
 * Scaffold: no texture pack can be opened yet, so there is never a session: `active` and
 * `dump_enabled` answer 0, every report is ignored, configuring a pack is refused with a message
 * the diagnostics read all zero and there is no residency record to save or restore. Missing: the session over Beetle-layout
 * and DuckStation-layout packs, upload and copy tracking, decoding, dumping and VRAM reports.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_HD_TEXTURES_H
#define VANDORIEL_CONTENT_HD_TEXTURES_H

#include <stddef.h>
#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

int gpu_hd_textures_active(void);
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_set_vram(uint16_t *vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t *pixels);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                  const HdUvRect *rect, uint32_t texture_window, int semi);

/* Opens the session for a pack; false with a message in err when it cannot be used. */
int gpu_hd_textures_configure(const char *root, int replacements, int dumping, char *err, size_t err_size);
/* Ends the session (nothing to end while no pack can be opened). */
void gpu_hd_textures_shutdown(void);
typedef struct HdTexturesDiag {
    int32_t active, replacements, dump;
    size_t replacement_count;
} HdTexturesDiag;
void gpu_hd_textures_get_diag(HdTexturesDiag *out);

/* The residency record of a save-state slot: with an active session, 1 and a malloc'd record the
 * caller frees; 0 and nothing otherwise (there is never a session yet). Loading one answers 1 when
 * it matched the active pack and VRAM and was restored, else 0 with nothing changed. */
int gpu_hd_textures_residency_save(uint8_t **bytes, size_t *length);
int gpu_hd_textures_residency_load(const uint8_t *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
