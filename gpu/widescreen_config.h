/* The widescreen runtime's configuration as start-up, the frontend and mods set it: the
 * native-wide switches, the netplay local viewport, the view anchor, the projection correction,
 * and the primitive tagging calls that code knowing the roles of packets makes. The site tables
 * are in ws_sites.h; the modes and scene predicates in widescreen.h.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_GPU_WIDESCREEN_CONFIG_H
#define VANDORIEL_GPU_WIDESCREEN_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Native-wide switches ---- */
void gpu_ws_set_nw_hud_corners(int flag);
/* Answers the flag stored. */
int gpu_ws_set_nw_hud_tag_rects(int flag);
/* Packet address range [lo, hi) (masked to 29 bits) whose packets count as HUD. */
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int flag);
void gpu_ws_set_nw_flat_backdrop(int flag);
int gpu_ws_nw_flat_backdrop_enabled(void);
void gpu_ws_set_nw_phase_backdrop(int flag);
void gpu_ws_set_nw_textured_edges(int flag, int scale_percent);
/* Mod API: draw clamped polygons from their projection (the OpenGL renderer's path). */
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint64_t *vertices);
void psx_mod_set_native_wide_near_clip(int on);

/* ---- Netplay local viewport ---- */
/* Turns the local viewport on or off; slot 1 owns the right half. */
void gpu_ws_set_netplay_local_viewport(int on, int slot);
int gpu_ws_netplay_local_viewport_on(void);
void gpu_ws_set_local_viewport_native_wide(int on);
/* The address is kept only with values and a positive count; at most 16 values. */
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t *values, int count);
/* At most 16, masked to 29 bits. */
void gpu_ws_set_local_viewport_width_sites(const uint32_t *sites, int count);
int gpu_ws_local_viewport_width_site_count(void);

/* ---- View anchor (no caller in the system) ---- */
void gpu_ws_set_view_anchor(uint32_t camera_x, uint32_t min_x, uint32_t max_x, uint32_t active);
/* Accepted only when max >= min; answers 1 when stored. */
int gpu_ws_set_view_bounds_override(int enable, int32_t min_x, int32_t max_x);

/* ---- Primitive tagging (header addresses of packets; mods and shards) ---- */
int gpu_ws_tag_hud_primitive(uint32_t address, int side);
int gpu_ws_tag_world_primitive(uint32_t address, int flag);
int gpu_ws_tag_hud_prim(uint32_t address, int side);
int gpu_ws_tag_background_prim(uint32_t address);
int gpu_ws_tag_black_reveal_rect(uint32_t address);
int gpu_ws_tag_repeat_rect(uint32_t address, uint32_t period);
int gpu_ws_tag_screen_mask_quad(uint32_t address);
int gpu_ws_tag_radial_screen_mask_quad(uint32_t address, float scale);
int gpu_ws_tag_screen_prim(uint32_t address, int32_t anchor_x);
int gpu_ws_tag_tiled_strip(uint32_t address, int32_t anchor_x, int32_t width, int32_t period);
int gpu_ws_tag_stretched_prim(uint32_t address, int32_t left_x, int32_t right_x, int32_t anchor_x,
                              int32_t right_anchor);
int gpu_ws_background_stretch_active(void);
int gpu_ws_background_requires_full_composite(void);

/* Tag statistics: calls, refused, hits, stale, mismatches, last tag frame, last hit frame. */
typedef struct GpuWsTagStats {
    uint64_t calls, refused, hits, stale, mismatches;
    uint32_t last_tag_frame, last_hit_frame;
} GpuWsTagStats;
void gpu_ws_get_tag_stats(GpuWsTagStats *hud, GpuWsTagStats *background);

#ifdef __cplusplus
}
#endif

#endif
