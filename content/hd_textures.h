/* The HD texture session: the one front end between the emulated GPU and the texture packs. It
 * owns at most one open pack root with two switches, replace textures and dump textures. Every
 * session opens a Hashname-layout pack over its root (which also carries texture dumping); a root
 * in the Crcpair layout additionally opens a Crcpair-layout pack, which then alone supplies the
 * replacements. The GPU core reports uploads, fills, copies and textured draws here while
 * `gpu_hd_textures_active` answers 1; the OpenGL renderer acquires replacement images for its
 * textured draws, notes its cache use and restages after a state load; save states keep the
 * Crcpair upload tracking in a residency record.
 *
 * All reports, queries and acquisitions run on one thread at a time (the emulation thread; the
 * render thread is not built). The packs' decode and dump workers never touch the session.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_HD_TEXTURES_H
#define VANDORIEL_CONTENT_HD_TEXTURES_H

#include <stddef.h>
#include <stdint.h>

#include "content/hd_query.h"
#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GpuHdTextureDiag {
    const char *root; /* the empty string without a session */
    int32_t active, replacements, dump;
    int32_t format; /* 1 Crcpair layout, 2 Hashname layout */
    uint64_t draw_queries, matched_draws, ready_draws, applied_draws, dumped_textures, replacement_count;
    const char *diagnostic;
    uint64_t pending_dump_sources, composition_hits, composition_builds, composition_pixels, gl_uploads,
        gl_evictions, decoded_images, decode_evictions, decoded_bytes;
} GpuHdTextureDiag;

typedef struct GpuHdTextureLease GpuHdTextureLease;

/* A replacement handed to a renderer. The image stands for uv_width x uv_height texels whose
 * top-left texel is (u_origin, v_origin) in the draw's texture page. pixels is null when the
 * renderer's own cache already holds the texture under (key, generation). */
typedef struct GpuHdTextureImage {
    const uint8_t *pixels; /* RGBA8 rows */
    int32_t width, height, stride;
    uint64_t key, generation;
    int32_t u_origin, v_origin, uv_width, uv_height;
    int32_t image_kind; /* 1 Crcpair, 2 Hashname, 3 Hashname semi-transparent, 4 composed */
    GpuHdTextureLease *lease;
} GpuHdTextureImage;

/* Session. */
int gpu_hd_textures_configure(const char *root, int replacements, int dump, char *err, size_t err_size);
void gpu_hd_textures_shutdown(void);
int gpu_hd_textures_reload(char *err, size_t err_size);
void gpu_hd_textures_set_dump_enabled(int on);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
int gpu_hd_textures_active(void);
void gpu_hd_textures_get_diag(GpuHdTextureDiag *out);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);
void gpu_hd_textures_bind_vram(uint16_t *vram);
void gpu_hd_textures_suppress_dumps(int on);

/* Draws: rect is the texel rectangle (u first, v first, u last, v last, inclusive); the window
 * word holds mask x (bits 0-4), mask y (5-9), offset x (10-14), offset y (15-19). */
int gpu_hd_textures_acquire_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                 uint32_t texture_window, int semi, GpuHdTextureImage *image);
int gpu_hd_textures_acquire_gl_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                    uint32_t texture_window, int semi, GpuHdTextureImage *image);
void gpu_hd_textures_release_image(GpuHdTextureImage *image);
void gpu_hd_textures_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const HdUvRect *rect,
                                  uint32_t texture_window, int semi);

/* VRAM reports. */
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_set_vram(uint16_t *vram);
void gpu_hd_textures_reset_tracking(void);
void gpu_hd_textures_restage(void);

/* The residency record of a save-state slot ("PHDR", version 2): with a Crcpair session, 1 and a
 * malloc'd record the caller frees; 0 and nothing otherwise. Loading answers 1 when the record
 * matched the active pack and VRAM and was restored, else 0 with the tracking unchanged. */
int gpu_hd_textures_residency_save(uint8_t **bytes, size_t *length);
int gpu_hd_textures_residency_load(const uint8_t *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
