// The widescreen runtime's state shared by its files (widescreen.cpp, ws_sites.cpp, ws_native.cpp,
// ws_tags.cpp, ws_prepass.cpp, ws_backdrop.cpp). Nothing outside gpu/ includes this.
#pragma once

#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"

#include <cstdint>

namespace wsrt {

// ---- State and modes (widescreen.cpp) ----
extern int ws_margin_override, ws_cull_guard_pixels, ws_activation_guard_pixels;
extern bool ws_full_2d, ws_gte_game_mode_cfg, ws_precise_nclip_cfg, ws_clear_reveal, ws_auto_ui_squash,
    ws_auto_ui_in_place, ws_auto_ui_proportional;
extern bool ws_local_view_only, ws_local_view_scope;
extern uint32_t ws_last_tag_stamp, ws_last_3d_stamp;
extern GpuWsScenePredicate world_scene;

// The presenter's frame counter as the stamps count it.
uint32_t frame();
// Frames since a stamp (unsigned 32-bit subtraction).
inline uint32_t age(uint32_t stamp) { return frame() - stamp; }
// Mode 2 with an aspect wider than 4:3.
bool nw_wide_configured();
// The margin of steps 2 to 5 (override, native-wide, ratio), ignoring the local-view rule.
int margin_unscoped();
// The local-view rule allows widening.
bool local_view_allows();
// A culling ratio other than 1:1, outside 4:3 presentation.
bool ratio_active();
// Displayed width (0 taken as 320) and visible height (0 taken as 240).
int display_width_raw();
int visible_height_or_240();
bool gate_matches(uint32_t address, const uint32_t *values, int count);
bool split_ages_recent();
// The widened-angle statistics and the aspect-cone counters for the debug record.
void sites_debug(WidescreenDebugInfo *out);
void set_auto_cull(bool on);
// Something the culling margin is worked out from changed (a setting, an evidence stamp, the
// backdrop-extension latch, a reset or a render pass's checkpoint): the kept margin is worked out
// again at the next ask (widescreen.cpp).
void margin_inputs_changed();
// Recomputes g_ws_interp_sites_live after a setter.
void refresh_interp_live();
int backdrop_site_count();
bool auto_backdrop_on();

// Render-pass checkpoints of the per-frame state (gpu_ws_pass_checkpoint_save), one held copy in
// each file: save copies the state into it, restore copies it back; with `tables` false only the
// scalars, not the tag tables, the prepass list or its nodes.
void evidence_checkpoint_save();
void evidence_checkpoint_restore();

// ---- Native-wide and the local viewport (ws_native.cpp) ----
extern bool ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop,
    ws_nw_textured_edges;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
extern bool s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;
extern bool ws_local_viewport_cfg, ws_local_viewport_native;
extern int ws_local_viewport_slot;
extern uint32_t ws_local_viewport_state_addr;
extern uint32_t ws_local_viewport_state_values[16];
extern int ws_local_viewport_state_value_count;
// The backdrop-extension latch decides a 4:3 frame.
bool bdx_forces_43();
void bdx_reset();
void bdx_checkpoint_save();
void bdx_checkpoint_restore();
void bdx_debug(WidescreenDebugInfo *out);
// The left-HUD packet range holds the source key.
bool in_left_hud_range(uint32_t source);
bool frame_buffer_base(int x);

// ---- Tags and HUD transforms (ws_tags.cpp) ----
// A packet guard: the command's word count and the FNV-1a hash of its words, so that a reused
// packet address with other contents is not taken for a tagged one.
struct WsPacketGuard {
    uint32_t count;
    uint64_t hash;
};
void ws_prepass_packet_guard(WsPacketGuard *guard, const uint32_t *words, uint32_t count);
inline WsPacketGuard packet_guard(const uint32_t *words, uint32_t count)
{
    WsPacketGuard g;
    ws_prepass_packet_guard(&g, words, count);
    return g;
}
// The command at a guest address for tagging; 1 and the words when it can be read.
int ws_hud_command_words(uint32_t address, uint32_t *words, uint32_t *count);
bool ws_explicit_hud_anchor(int *side);
extern uint64_t hud_candidates, hud_transforms;
// The HUD side of a live primitive-role entry (-1, 0, +1), 0 when none.
int primitive_role_side(uint32_t header_key);
// The scale of a live radial screen-mask tag matching the current command.
bool radial_mask_scale(uint32_t key, float *scale);
void tags_reset();
void tags_checkpoint_save();
void tags_checkpoint_restore(bool tables);
// The source key of the current command, GPU_NO_SOURCE for none.
uint32_t source_key();
// The gathered words of the current command and their count.
const uint32_t *command_words(uint32_t *count);

// ---- Prepass (ws_prepass.cpp) ----
struct PrepassItemView {
    uint32_t key;
    int32_t anchor_x, anchor_y;
    uint32_t word_count;
    uint64_t guard;
    bool shared;
};
// The grouping step on a compact array of items: joins neighbours and gives every item its group's
// root and horizontal anchor (relative to the viewport x; W/2 for all when dense).
struct WsUiGroupItem {
    uint32_t family;
    int32_t x, w, y, h, anchor;
    uint32_t root;
};
void ws_ui_group_assign(WsUiGroupItem *items, int count, int W, int dense, int in_place);
// Two prepass node indices by node key (unsigned), ties by index: negative, 0 or positive.
int ws_ui_prepass_order_cmp(uint16_t a, uint16_t b);
// The first prepass item whose packet key is key; false when none.
bool prepass_find(uint32_t key, PrepassItemView *out);
// An item guard mismatch: the whole prepass is stale.
void prepass_declare_stale(uint32_t key);
void prepass_reset_grouping();
void prepass_checkpoint_save();
void prepass_checkpoint_restore(bool tables);
bool prepass_dense();
int prepass_rank();

// ---- Backdrop and 2D background (ws_backdrop.cpp) ----
uint32_t bg2d_generation();
// The view of a host packet; false when the command is not one.
bool bg2d_host_view(WsView *view);
// The view of the layer whose packet range holds the source key (this or the previous frame).
bool bg2d_packet_layer_view(uint32_t source, WsView *view);

} // namespace wsrt
