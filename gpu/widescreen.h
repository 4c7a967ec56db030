/* Widescreen runtime: the hooks the GPU core and the software rasteriser call at fixed points of
 * every drawing command to widen a 4:3 title's picture.
 *
 * This module answers as with widescreen off: mode 0, no margin, no 2D-background arena, no view
 * camera, no tags, no backdrop, no census; every transform leaves its coordinates alone. Still
 * missing (its own issue): the configuration setters and the 4:3 decision, the culling sites, the
 * native-wide surfaces and local viewport, primitive tagging and HUD transforms, the linked-list
 * prepass (it and its header and node checks do nothing yet) and census, and the backdrop and
 * 2D-background streaming. The GPU core's widening-only special cases (margin clears, screen-mask
 * pieces, repeat and tiled rectangles, split-screen dividers) come with it, behind the gates
 * these answers keep shut.
 *
 * C99 and C++ alike: shards receive some of these through the runtime service table. */
#ifndef VANDORIEL_GPU_WIDESCREEN_H
#define VANDORIEL_GPU_WIDESCREEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration: widening mode 0 off, 1 culling, 2 native-wide; the reduced culling ratio. */
extern int ws_mode;
extern int ws_xnum, ws_xden;
extern int ws_nw_configured_offset;

/* Per-frame queries. */
/* Non-zero while the current frame is to be presented at native 4:3. */
int gpu_ws_present_native_43(void);
int ws_native_wide_active(void);
int psx_ws_x_margin(void);
/* The extra native-wide width in guest pixels; 0 when native-wide is not engaged. */
int ws_nw_extra(void);
/* The local viewport's width (0 or less: none) and its base x. */
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);

/* The GTE reports every perspective projection command: 1 for RTPS, 3 for RTPT. */
void psx_ws_note_gte_project(int count);
/* Non-zero when NCLIP is to compute precise winding signs. */
int gpu_ws_precise_nclip_enabled(void);
/* Re-derives whether PGXP tracking is needed (texture correction, geometry correction or precise
 * NCLIP); returns the result of pgxp_set_enabled. */
int gpu_pgxp_rederive_enable(void);

/* The command being executed: tagged by the HUD tagging, inside the backdrop, a tagged world
 * primitive. */
int psx_ws_prim_is_tagged(void);
int psx_ws_prim_in_backdrop(void);
int ws_tagged_world_primitive(void);

/* Whether the 2D-background host arena is configured, and the record test for a source key. */
int ws_bg2d_configured(void);
int ws_bg2d_is_record(uint32_t source_key);

/* Horizontal widening of the draw area in native-wide rendering (0 = none). */
int draw_area_wide_x_margin(void);

/* Re-aim the native-wide target after a draw-area change or a restore. */
void ws_nw_sync_target(void);

/* A textured polygon drawn by the widescreen runtime itself (nonzero: the command is done). */
int native_wide_projective_draw(void);

/* Vertex and rectangle transforms of the drawing path. */
void ws_auto_ui_transform_part(int32_t *xs, int32_t *ys, int count);
void ws_auto_ui_transform_quad(int32_t *xs, int32_t *ys);
void ws_nw_hud_shift_vertices(int32_t *xs, int count);
void ws_nw_backdrop_stretch_quad(int32_t *xs, int32_t *ys);
void ws_screen_transform_quad(int32_t *xs);
int ws_nw_radial_mask_transform(int32_t *xs, int32_t *ys);
int ws_tagged_anchor(int32_t *anchor);
void ws_expand_fullscreen_rect(int32_t *x, int32_t y, int32_t *width, int32_t height);
void ws_auto_ui_transform_rect(int32_t *x, int32_t *y, int32_t *width, int32_t *height);
int ws_sprt_fixed_transform(int32_t *x, int32_t *y, int32_t width, int32_t *height);
int ws_nw_hud_shift(int32_t x, int32_t width);

/* The DMA controller's GPU linked lists: the prepass walks a list ahead of execution (at most 8192
 * nodes and 2048 items) to group HUD quads and sprites; the walk then checks each header and node
 * it reaches against the prepass. */
void gpu_ws_prepass_linked_list(uint32_t start_address);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);

/* Resets run by the GPU core's reset and state load: the per-frame evidence and the tag tables. */
/* Configuration from the frontend's widescreen projection: aspect (non-positive: 4:3), anchor
 * address, HUD sprite flag and mode (0 4:3, 1 widescreen projection, 2 native wide). Stored; the
 * runtime that acts on it is still missing. */
void gpu_ws_configure(int num, int den, uint32_t anchor, int hud_sprite, int mode);
/* Display width used for the native-wide fit: the displayed width. */
int gpu_ws_display_width(void);

/* The values the frontend's presentation record copies. */
typedef struct GpuWsDebug {
    int32_t game_mode;         /* the configured mode */
    int32_t native43;          /* presenting this frame as native 4:3 */
    int32_t nw_extra;          /* extra native-wide width */
    uint32_t host_frame;
    uint32_t last_tag_stamp;   /* frame of the last tagged primitive */
    uint32_t gte_prev_verts;   /* previous frame's GTE vertex count */
    uint32_t ovh_prev;         /* previous frame's ws_ovh_prev count */
    int32_t backdrop_recent;
} GpuWsDebug;
void gpu_ws_get_debug(GpuWsDebug *out);

void gpu_ws_reset_frame_trackers(void);
void gpu_ws_reset_tag_tables(void);

#ifdef __cplusplus
}
#endif

#endif
