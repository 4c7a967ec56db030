/* Widescreen runtime: widens a 4:3 title's picture. Its state and modes (widescreen.cpp), the
 * culling sites (ws_sites.cpp), native-wide rendering and the local viewport (ws_native.cpp),
 * primitive tagging and HUD transforms (ws_tags.cpp), the linked-list prepass, census and
 * draw-batch hints (ws_prepass.cpp), and the backdrop sites with the 2D background streaming
 * (ws_backdrop.cpp).
 *
 * Modes: 0 off (every hook answers the plain result), 1 culling (the GTE squeezes the projection
 * and the picture is stretched on presentation; the title's screen-edge tests are widened at its
 * configured sites and HUD elements are squeezed back), 2 native-wide (the guest draws into a
 * wider surface; the tests are widened by the native-wide offset).
 *
 * The GP0 path calls the hooks at fixed points of every command; the interpreter and translated
 * code call the site hooks (ws_sites.h) at the sites the title profile names. Everything runs on
 * the emulation thread without locks.
 *
 * C99 and C++ alike: shards and translated code receive some of these. */
#ifndef VANDORIEL_GPU_WIDESCREEN_H
#define VANDORIEL_GPU_WIDESCREEN_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration (set before the guest runs, and by the frontend's projection refresh) ---- */

extern int ws_mode;                /* 0 off, 1 culling, 2 native-wide */
extern int ws_cfg_num, ws_cfg_den; /* configured display aspect */
extern int ws_xnum, ws_xden;       /* reduced culling ratio (mode 1), else 1:1 */
extern uint32_t ws_anchor_addr;    /* halfword the sprite tagging samples */
extern int ws_hud_sprt;            /* HUD sprite squash */

/* Aspect terms of 0 or less become 4 and 3; mode 1 reduces 4*den : 3*num into ws_xnum : ws_xden. */
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int flag);
void gpu_ws_set_gte_game_mode(int flag);
void gpu_ws_set_clear_reveal(int flag);
void gpu_ws_set_auto_ui_in_place(int flag);
void gpu_ws_set_auto_ui_proportional(int flag);
/* Also resets the HUD grouping of the linked-list prepass. */
void gpu_ws_set_auto_ui_squash(int flag);
void gpu_ws_set_precise_nclip(int flag);
/* Negative: automatic. The debug server's margin command is its caller. */
void gpu_ws_set_margin_override(int pixels);
int gpu_ws_margin_override(void);
/* Clamped to 0..256. */
void gpu_ws_set_cull_guard_pixels(int n);
void gpu_ws_set_activation_guard_pixels(int n);
/* At most 16 values; a negative count is 0. */
void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t *values, int count);
void gpu_ws_set_local_view_only(int flag);
void gpu_ws_set_local_view_scope(int flag);
int gpu_ws_local_view_only(void);

typedef int (*GpuWsScenePredicate)(void);
void psx_mod_set_world_scene_predicate(GpuWsScenePredicate predicate);
void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate predicate);
void psx_mod_set_retained_scene_predicate(GpuWsScenePredicate predicate);

/* Re-derives whether PGXP tracking is needed (texture correction, geometry correction, precise
 * NCLIP, else the native-wide projection correction); answers pgxp_set_enabled's result. */
int gpu_pgxp_rederive_enable(void);

/* ---- Per-frame queries ---- */

/* 1 when this frame is presented at 4:3 (side effects on the scene latches; cheap). */
int gpu_ws_present_native_43(void);
/* Mode 2 and the frame not presented at 4:3. */
int ws_native_wide_active(void);
/* 1 when the guest shows gameplay. */
int ws_game_mode(void);
/* The cull margin M in 4:3 guest pixels; 0 means no widening. */
int psx_ws_x_margin(void);
/* M plus the activation guard pixels when M is positive, else 0. */
int psx_ws_activation_margin(void);
int gpu_ws_precise_nclip_enabled(void);
/* The local viewport's base width when one is laid out, else the display width (320 for none). */
int gpu_ws_display_width(void);

/* The GTE reports every perspective projection: 1 for RTPS, 3 for RTPT. */
void psx_ws_note_gte_project(int count);

/* ---- The GP0 path's hooks ---- */

/* The command being executed: tagged, inside the backdrop (1) or textured edge (2), a tagged
 * world primitive. */
int psx_ws_prim_is_tagged(void);
int psx_ws_prim_in_backdrop(void);
/* The debug selection gate of the backdrop classification: with g_dbg_mode 1 to 8 the
 * classification answers 1 exactly for the commands the mode selects, and 0 for the others:
 *   1 a source key (masked to 29 bits) in [g_dbg_lo, g_dbg_hi), 2 one outside that range;
 *   3 a textured polygon or rectangle whose CLUT is g_dbg_clut, 4 one with another CLUT;
 *   5 a tagged command, 6 an untagged one; 7 a textured polygon, 8 an untextured polygon.
 * Every selected answer counts a match (and a tagged match when the command is tagged);
 * psx_ws_dbg_gate_frame_snapshot, called once per presentation off the render thread, publishes
 * the counts of the frame in g_dbg_match_n and g_dbg_match_tagged and starts them again. The debug
 * server sets the mode, range and CLUT. */
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
void psx_ws_dbg_gate_frame_snapshot(void);
int ws_tagged_world_primitive(void);

/* The 2D-background host arena: configured, and the record test for a source key. */
int ws_bg2d_configured(void);
int ws_bg2d_is_record(uint32_t source_key);
/* The host record address when the current command comes from a host record, else 0. */
uint32_t ws_bg2d_host_packet(void);

/* Native-wide geometry. */
int ws_nw_configured_offset(void);
int gpu_ws_configured_x_reveal(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
int ws_disp_w(void);
int ws_disp_x(void);
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
/* 1 when a local viewport is laid out; fills the outputs that are not null. */
int ws_local_viewport_layout(int *x, int *base_width, int *width, int *extra);
int draw_area_wide_x_margin(void);
void ws_nw_sync_target(void);
int native_wide_projective_draw(void);
/* Both split-screen ages at most 8 and the local-viewport state gate (if any) matching. */
int ws_vertical_split_active(void);
/* The local-viewport state gate: no address or no values, or the guest word among its values. */
int ws_local_viewport_gate_matches(void);

/* View record: left reveal, right reveal, world shift, left remainder, right remainder. */
typedef struct WsView {
    int32_t left, right, shift, pad_left, pad_right;
} WsView;
void ws_view_current(WsView *view);
void ws_view_sample(void);
void ws_view_packet(WsView *view);
/* All four view anchor addresses set. */
int ws_view_anchor_configured(void);

/* Backdrop-extension record, fed by the GP0 path. */
void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ws_bdx_evaluate(void);

/* Vertex and rectangle transforms of the drawing path. */
int ws_auto_ui_transform_part(int32_t *xs, int32_t *ys, int count);
void ws_auto_ui_transform_quad(int32_t *xs, int32_t *ys);
void ws_nw_hud_shift_vertices(int32_t *xs, int kind);
void ws_nw_backdrop_stretch_quad(int32_t *xs, int32_t *ys);
void ws_screen_transform_quad(int32_t *xs);
int ws_nw_radial_mask_transform(int32_t *xs, int32_t *ys);
int ws_tagged_anchor(int32_t *anchor);
void ws_expand_fullscreen_rect(int32_t *x, int32_t y, int32_t *width, int32_t height);
int ws_auto_ui_transform_rect(int32_t *x, int32_t *y, int32_t *width, int32_t *height);
int ws_sprt_fixed_transform(int32_t *x, int32_t *y, int32_t width, int32_t *height);
int ws_nw_hud_shift(int32_t x, int32_t width);
int ws_axis_aligned_quad(const int32_t *xs, const int32_t *ys);
/* The thirds anchor of a span x..x+width on a viewport of width W: 0 (left third), W (right
 * third) or W / 2. */
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t width, int32_t W);
/* Scaling about an anchor by the culling ratio, rounding half away from zero. */
int32_t ws_scale_about(int32_t x, int32_t anchor);
int32_t ws_scale_width(int32_t width);

/* A screen tag for the current command (culling mode): anchor, stretch range, tile width and
 * period; 1 when found. */
typedef struct WsScreenTag {
    int32_t anchor_x, width, period;
    int32_t left, right, left_anchor, right_anchor;
} WsScreenTag;
int ws_screen_tag(WsScreenTag *out);

/* Guarded tag tables the GP0 path consults: 0 not found, -1 stale, -2 guard mismatch, 1 found. */
enum { WS_TABLE_HUD = 0, WS_TABLE_BACKGROUND = 1, WS_TABLE_REVEAL_CLEAR = 2, WS_TABLE_SCREEN_MASK = 3 };
int ws_hud_anchor_lookup_result(int table, uint32_t key, uint32_t count, uint32_t frame, int *out);
/* The repeat period of a live repeat-rectangle tag matching the current command, else 0. */
uint32_t ws_repeat_rect_period(uint32_t key);
/* A shared split-screen HUD item is drawn once per half: -1 none, 0 or 1 the copy. */
extern int ws_shared_ui_copy;
int ws_shared_ui_delta(void);

/* The background phase of the GP0 path: every command updates it. */
void ws_bg_phase_note(uint8_t opcode);
/* Overhang bookkeeping of an untagged polygon reaching past the screen edges. */
void ws_note_overhang(void);
/* The view hooks of a command while a 2D-background arena or a view anchor is configured: the
 * once-per-line margin clear and the renderer's view. */
void ws_gp0_view_hooks(uint8_t opcode);
/* The backdrop-extension step of a drawing command (native-wide). */
void ws_bdx_gp0_step(uint8_t opcode);
/* 1 when the current rectangle or quad is a shared split-screen HUD item drawn once per half. */
int ws_shared_ui_copies(void);
/* The display went from on to off: with clear-reveal in native-wide mode every frame-buffer base
 * gets its wide margins cleared. */
void ws_display_switched_off(void);
/* A fill of a display buffer in native-wide rendering also clears the matching wide margins. */
void ws_fill_clears_margins(int x, int y, int height, uint16_t colour15);
/* A clamped vertex drawn at its precise x by the native-wide projection correction. */
void ws_note_projection_vertex(void);

/* ---- Linked-list prepass (the DMA controller's GPU linked lists) and census ---- */

void gpu_ws_prepass_linked_list(uint32_t start_address);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);
int gpu_ws_census_set(int flag);
int gpu_ws_census_on(void);
uint64_t gpu_ws_census_seq(void);
int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char *path);
void ws_census_note(uint8_t opcode, int tagged);
int psx_ws_ui_groups_json(char *buffer, int size);

/* Draw-batch hints of another title (no caller in the system). */
uint32_t psx_ostrel_note_wood_batch_ot(uint32_t address);
uint32_t psx_ostrel_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
uint32_t psx_ostrel_wood_batch_ot(void);
uint32_t psx_ostrel_note_sibling_ot_hint(uint32_t address);
uint32_t psx_ostrel_sibling_ot_hint(void);

/* ---- Debug record ---- */

typedef struct WidescreenDebugInfo {
    int32_t ratio_configured;  /* ws_xnum != ws_xden */
    int32_t ratio_active;      /* and not presenting 4:3 */
    int32_t game_mode;         /* ws_game_mode */
    int32_t native43;          /* presenting this frame at 4:3 */
    int32_t x_margin, activation_margin;
    int32_t xnum, xden, mode;
    int32_t nw_extra;          /* twice the native-wide offset, 0 at 4:3 */
    int32_t view_anchor_active;
    int32_t view[5];
    uint64_t host_frame;
    uint32_t bg2d_generation;
    uint32_t last_tag_stamp, last_3d_stamp;
    uint32_t gte_prev_verts;
    uint32_t sust_world3d_stamp;
    uint32_t ovh_prev, sust_ovh_stamp;
    int32_t auto_ui_squash, auto_ui_in_place, hud_dense, prepass_rank;
    uint64_t hud_candidates, hud_transforms;
    uint64_t cone[8];
    uint32_t queue_high_water[3];
    uint64_t angle_calls, angle_identities;
    uint32_t angle_max_vanilla, angle_max_widened;
    int32_t bdx_latch, bdx_eval_frame, bdx_rects, bdx_coverage, bdx_uncovered, bdx_x_min, bdx_x_max,
        bdx_canon_pct, bdx_left_pct, bdx_right_pct, bdx_last_verdict, bdx_evaluations, bdx_verdicts;
} WidescreenDebugInfo;
void gpu_ws_get_debug(WidescreenDebugInfo *out);

/* Resets run by the GPU core's reset and state load: the per-frame evidence, the tag tables. */
void gpu_ws_reset_frame_trackers(void);
void gpu_ws_reset_tag_tables(void);
/* The render-pass checkpoint of the per-frame state a guest span changes (tag tables, primitive
 * roles, the HUD prepass, the evidence stamps and counters, the scene latch and hold, the
 * backdrop-extension record, the movie-frame cache), one held copy. Restore with `tables` 0
 * copies back only the scalars and small records (after a target synchronisation changed them). */
void gpu_ws_pass_checkpoint_save(void);
void gpu_ws_pass_checkpoint_restore(int tables);

#ifdef __cplusplus
}
#endif

#endif
