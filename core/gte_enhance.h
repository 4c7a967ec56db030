/* GTE enhancement state: what the projection keeps beyond the console's arithmetic.
 *
 * - the precision timeline: a generation that dates every precise-geometry record, with
 *   speculation, replay and checkpoint controls so that code run twice or rolled back leaves no
 *   trace;
 * - the geometry-correction table (integer screen position -> sub-pixel position last projected
 *   there) and the frame-generation source table (screen position -> camera-space vertices
 *   projected there in recent frames);
 * - the widescreen squeeze, dome expansion and field-of-view scale of the projection;
 * - the render pose and view that mods and render passes set;
 * - NCLIP's precise-sign records, statistics and sign services;
 * - the reader of the projection-scale configuration.
 *
 * Everything runs on the emulation thread; nothing locks. This header is C99 and C++ alike. */
#ifndef VANDORIEL_CORE_GTE_ENHANCE_H
#define VANDORIEL_CORE_GTE_ENHANCE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- precision timeline ---- */
void gte_precision_timeline_invalidate(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
int gte_precision_tracking_set(int on);
/* Called after every SWC2 (translated code, interpreter, shards) with the GTE data register
 * stored. */
void gte_precision_store_word(uint32_t address, uint32_t reg);
void gte_precision_invalidate_word(void);
/* Precise position (16.16) and depth of a guest word the GPU is about to draw; 0 = none. */
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z);
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);

/* ---- geometry correction ---- */
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t *lookups, uint32_t *hits, uint32_t *stale_misses,
                                   uint32_t *ambiguous_misses);
/* packed_sxy: SX in bits 0-15, SY in bits 16-31 (signed). Outputs are 16.16 screen
 * accumulators; each may be null. 1 = found. */
int gte_geometry_correction_lookup(uint32_t packed_sxy, int32_t *x, int32_t *y);
int gte_geometry_correction_lookup_probe(uint32_t packed_sxy, int32_t *x, int32_t *y);

/* ---- frame-generation source table ---- */
typedef struct GteFgSource {
    uint32_t hash; /* FNV-1a of call site and vertex, never 0 */
    uint32_t site; /* guest call site (return address & 0x1FFFFFFF) */
    int32_t x, y, z; /* camera-space position, without the render pose */
    int32_t h;       /* field-of-view-scaled H used for the projection */
} GteFgSource;

void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
/* Writes up to two sources (out must hold two); returns how many. */
int gte_fg_source_lookup(uint32_t packed_sxy, GteFgSource *out);

/* ---- widescreen, dome and field of view ---- */
void gte_set_display_aspect(int32_t num, int32_t den);
void gte_set_fov_scale(int32_t num, int32_t den);
void gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int32_t value);
int32_t gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int32_t *min, int32_t *max, int32_t *count, int32_t *far_count);
void gte_ws_set_dome_expand(int on, int32_t aspect_num, int32_t aspect_den);
void gte_ws_configure_dome_sites(const uint32_t *sites, int count);
void gte_dome_probe(int on, int32_t threshold);
int gte_dome_probe_dump(uint32_t *sites, uint32_t *counts, int32_t *maxima, int capacity);

/* ---- render pose and view ---- */
typedef struct GteRenderPose {
    uint32_t size;         /* record size as given by the caller (76); non-zero enables the pose */
    int32_t rotation[9];   /* 3x3 row major, 4096 = 1.0 */
    int32_t view_x, view_y, view_z; /* view translation added to TR */
    int32_t projection_mode;        /* 0 normal projection, 1 the pose's own */
    uint32_t projection_ref_h;      /* 0, or the H the focal lengths are relative to */
    int32_t focal_x, focal_y;
    int32_t offset_x, offset_y;     /* 16.16 screen offsets of the pose's projection */
} GteRenderPose;

typedef struct GteRenderView {
    int32_t x, y, z;
} GteRenderView;

void gte_render_pose_set(const GteRenderPose *pose);
void gte_render_pose_get(GteRenderPose *pose);
void gte_render_view_set(const GteRenderView *view);
void gte_render_view_get(GteRenderView *view);

/* ---- NCLIP precise sign ---- */
typedef struct NclipSiteStats {
    uint32_t key;
    uint32_t count;
    uint32_t a;
    uint32_t b;
    uint32_t last_frame;
} NclipSiteStats;

void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t site);
int gte_nclip_native_wide_sign(int32_t native_mac0, int *sign);
int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int *sign);
void gte_nclip_precise_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements);
int gte_nclip_func_stats(NclipSiteStats *records, int capacity);
int gte_nclip_site_stats(NclipSiteStats *records, int capacity);
void gte_nclip_stats_reset(void);

/* ---- diagnostics (the GTE rings are not recorded) ---- */
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char *buf, size_t size, int count, int newest, uint32_t frame,
                           int offset, int render);
int gte_intpl_ring_dump_json(char *buf, size_t size, int count, int newest, uint32_t frame,
                             int offset);
int gte_fstat_dump_json(char *buf, size_t size, int frames);
int gte_latch_dump_json(char *buf, size_t size, int count);

/* ---- configuration ---- */
/* Reads [video] fov_scale from a title profile; 1.0 when absent or refused (with a line on
 * stderr). */
double psx_projection_scale_load_config(const char *path);

#ifdef __cplusplus
}
#endif

#endif
