/* Widescreen culling sites: the tables of guest code sites where the title tests whether something
 * lies on screen, and the hooks that give each kind of test its widened outcome. Start-up stores
 * the tables from the title profile before the guest runs; the interpreter looks each hooked
 * instruction up in them, and translated code and shards call the value hooks directly at the
 * sites compiled into them. Also the backdrop-site hooks and the 2D background streaming hooks.
 *
 * Every hook asks for the cull margin M (psx_ws_x_margin, kept while what it follows stands); at
 * M = 0 it answers the plain result. Site addresses compare on their low 29 bits.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_GPU_WS_SITES_H
#define VANDORIEL_GPU_WS_SITES_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WS_SITE_LIST_CAP 256

/* Nonzero while any site table holds a site or automatic recognition is on: the interpreter asks
 * its site questions only then. Every change of a table or of the recognition switches also moves
 * g_code_hooks_gen (core/coherence.h). */
extern int g_ws_interp_sites_live;

/* The number of native-wide NCLIP sites the mods set (psx_mod_set_native_wide_nclip_sites):
 * translated code asks psx_ws_nclip_branch about its conditional branches only while there are
 * any. */
extern int g_ws_nclip_site_count;

/* ---- Setters (start-up) ---- */

/* Each plain list keeps at most 256 distinct masked addresses, sorted; more prints a line naming
 * the list and keeps the first 256. The setters of several lists answer the count of the last. */
int gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_count, const uint32_t *slti, int slti_count,
                                   const uint32_t *range, int range_count);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t *sites, int count);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t *sites, int count);
int gpu_ws_set_negsub_cull_sites(const uint32_t *sites, int count);
int gpu_ws_set_vxrange_cull_sites(const uint32_t *sites, int count);
int gpu_ws_set_depth_cull_sites(const uint32_t *sites, int count);
int gpu_ws_set_plane_nx_sites(const uint32_t *sites, int count);
int gpu_ws_set_xclip_load_sites(const uint32_t *sites, int count);
int gpu_ws_set_branch_cull_sites(const uint32_t *bltz, int bltz_count, const uint32_t *bgez, int bgez_count,
                                 const uint32_t *keep, int keep_count);
/* Answers the clip-edge width stored (320 for 0). */
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t *sites, int count, int width);
void gpu_ws_set_masked_reject_sites(const uint32_t *addresses, const uint32_t *words, const uint32_t *masks,
                                    int count);
void gpu_ws_set_cull_keep_sites(const uint32_t *addresses, const uint32_t *words, const uint32_t *results,
                                int count);
void gpu_ws_set_cull_scale_sites(const uint32_t *addresses, const uint32_t *words, const uint32_t *operands,
                                 const int32_t *half_extents, int count);
void gpu_ws_set_angle_sites(const uint32_t *addresses, const uint32_t *words, int count);
void gpu_ws_set_signed_x_bound_sites(const uint32_t *addresses, const uint32_t *words, int count);
void gpu_ws_set_aspect_cone(const uint32_t *addresses, const uint32_t *words, const uint32_t *cosines,
                            const uint32_t *object_regs, const uint32_t *x_regs, const uint32_t *y_regs,
                            const uint32_t *z_regs, const uint8_t *queue_flags, int count, uint32_t forward_addr,
                            uint32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const uint32_t *queue_capacities,
                            const uint32_t *queue_type_masks);
/* At most 8 of each; a list is replaced only when given with a positive count. */
void gpu_ws_set_cull_imms(const uint32_t *width_imms, int width_count, const uint32_t *height_imms,
                          int height_count);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
/* Mod API: 1 when accepted; a count above 256 or a word that is no BLTZ, BGEZ, BLEZ or BGTZ is
 * refused with a "vandoriel: mod rejected" line and answers 0. */
int psx_mod_set_native_wide_nclip_sites(const uint32_t *addresses, const uint32_t *words, int count);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word);
uint64_t gpu_ws_native_wide_nclip_rescues(void);

/* ---- Lookups ---- */

int psx_ws_is_cull_bias_site(uint32_t address);
int psx_ws_is_cull_slti_site(uint32_t address);
int psx_ws_is_cull_range_site(uint32_t address);
int psx_ws_is_cull_bias_lower_site(uint32_t address);
int psx_ws_is_cull_slti_lower_site(uint32_t address);
int psx_ws_is_cull_negsub_site(uint32_t address);
int psx_ws_is_cull_vxrange_site(uint32_t address);
int psx_ws_is_cull_depth_site(uint32_t address);
int psx_ws_is_cull_plane_nx_site(uint32_t address);
int psx_ws_is_cull_xclip_load_site(uint32_t address);
int psx_ws_is_cull_bltz_site(uint32_t address);
int psx_ws_is_cull_bgez_site(uint32_t address);
int psx_ws_is_cull_branch_keep_site(uint32_t address);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t address);
int psx_ws_clip_edge_width(void);
int psx_ws_masked_reject_site(uint32_t address, uint32_t word, uint32_t flags, int vanilla);
int psx_ws_cull_keep_site(uint32_t address, uint32_t word, int vanilla, int *out);
int psx_ws_cull_scale_site(uint32_t address, uint32_t word, uint32_t rs_value, uint32_t rt_value, int *out);
int psx_ws_angle_site(uint32_t address, uint32_t word, int32_t *out);
int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t word);
int psx_ws_aspect_cone_site(const uint32_t *registers, uint32_t address, uint32_t word, int vanilla, int *out);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_auto_cull_on(void);
/* 1 when any site table (plain, keyed by word or not, the aspect cone, the backdrop stores, the
 * local viewport's width loads, the native-wide NCLIP sites) names the address: the interpreter
 * asks its site questions about an instruction only then, or when a recogniser wants it. */
int psx_ws_is_interp_site(uint32_t address);
/* The site tables that name the instruction `word` at an address and the recognisers that may
 * want it, as WS_PLAN_* bits: only the tables and recognisers its form can meet are asked. The
 * tables and switches change only through the setters, which move g_code_hooks_gen, so the
 * interpreter works a plan out once per decoded instruction and its hooks ask only what the plan
 * names; each hook still decides at run time (margins, switches, recognisers' verdicts). */
#define WS_PLAN_BIAS (1u << 0)
#define WS_PLAN_SLTI (1u << 1)
#define WS_PLAN_RANGE (1u << 2)
#define WS_PLAN_BIAS_LOWER (1u << 3)
#define WS_PLAN_SLTI_LOWER (1u << 4)
#define WS_PLAN_NEGSUB (1u << 5)
#define WS_PLAN_VXRANGE (1u << 6)
#define WS_PLAN_DEPTH (1u << 7)
#define WS_PLAN_PLANE_NX (1u << 8)
#define WS_PLAN_XCLIP (1u << 9)
#define WS_PLAN_BLTZ (1u << 10)
#define WS_PLAN_BGEZ (1u << 11)
#define WS_PLAN_BRANCH_KEEP (1u << 12)
#define WS_PLAN_CLIP_EDGE (1u << 13)
#define WS_PLAN_MASKED (1u << 14)
#define WS_PLAN_KEEP (1u << 15)
#define WS_PLAN_SCALE (1u << 16)
#define WS_PLAN_ANGLE (1u << 17)
#define WS_PLAN_SIGNED_X (1u << 18) /* with the form's own condition (rs 0, rt not 0 where it asks) */
#define WS_PLAN_NCLIP (1u << 19)
#define WS_PLAN_CONE (1u << 20)
#define WS_PLAN_BACKDROP_X (1u << 21)
#define WS_PLAN_VIEWPORT_WIDTH (1u << 22)
#define WS_PLAN_AUTO_CULL (1u << 23)     /* automatic culling on (SLTI, SLTIU: with a listed width) */
#define WS_PLAN_AUTO_BACKDROP (1u << 24) /* automatic backdrop recognition on */
uint32_t psx_ws_site_plan(uint32_t address, uint32_t word);
/* The aspect-cone site for the debug server: out = address | 1 << 31, then the eight counters. */
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, uint32_t *out);

/* The culling margins (psx_ws_x_margin, psx_ws_activation_margin) as last worked out, with the
 * generation of their inputs and the frame they were worked out in: they stand while valid and
 * both are the current ones (g_ws_margin_inputs_gen, the presenter's frame counter), so that a
 * site's value can be read without a call. */
typedef struct WsKeptMargin {
    uint32_t gen, frame;
    int32_t margin, activation;
    int32_t valid;
} WsKeptMargin;
extern WsKeptMargin g_ws_kept_margin;
extern uint32_t g_ws_margin_inputs_gen;
/* Whether the kept margins still stand at frame: kept, and no input changed since. */
static inline int ws_kept_margin_stands(uint32_t frame)
{
    const WsKeptMargin *k = &g_ws_kept_margin;
    return k->valid && k->gen == g_ws_margin_inputs_gen && k->frame == frame;
}

/* ---- Value hooks (interpreter, translated code, shards) ---- */

int psx_ws_cull_slti(int32_t v, int32_t imm);
int psx_ws_cull_slti_lower(int32_t v, uint32_t word);
int psx_ws_cull_sltiu(uint32_t v, int32_t imm);
int psx_ws_cull_vxrange(uint32_t v, uint32_t word);
int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_bgez(int32_t v);
int32_t psx_ws_screen_x_bound(int32_t v);
int32_t psx_ws_player_x_bound(int32_t v);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
int32_t psx_ws_xclip_bound(int32_t v);
int32_t psx_ws_depth_bound(int32_t v);
int32_t psx_ws_plane_nx(int32_t v);
int psx_ws_masked_reject(uint32_t flags, uint32_t mask);
int psx_ws_cull_keep_result(int vanilla, int forced);
/* A taken branch at a branch-keep site is made not taken while widened. */
int psx_ws_branch_keep(int taken);
int32_t psx_ws_cull_scale(int32_t v, int32_t half);
int32_t psx_ws_cull_lui_hi(int32_t imm16);
int psx_ws_cull_bltz_hi(int32_t v);
int32_t psx_ws_angle_widen(int32_t a);
int32_t psx_ws_widen_angle_q12(int32_t a, int32_t margin);
int psx_ws_aspect_cone_contains(int32_t x, int32_t y, int32_t z, int32_t fx, int32_t fy, int32_t fz,
                                int32_t cosine, int32_t margin);
int psx_ws_aspect_cone_result(uint32_t address, int vanilla, uint32_t object, int32_t x, int32_t y, int32_t z);
int psx_ws_nclip_branch(uint32_t address, uint32_t word, uint32_t value, int taken);
/* The local viewport's width at its width sites (culling mode). */
int psx_ws_is_local_viewport_width_site(uint32_t address);
int32_t psx_ws_local_viewport_width(int32_t v);

/* Automatic recognition on a window of instruction words. */
int psx_ws_func_has_screen_cull(const uint32_t *words, int count);
int psx_ws_cull_bltz_at(const uint32_t *words, int count, int index);

/* ---- Backdrop sites ---- */

void psx_ws_set_backdrop_sites(const uint32_t *addresses, int count);
int psx_ws_is_backdrop_site(uint32_t address);
int32_t psx_ws_backdrop_x(int32_t x);
int psx_ws_backdrop_preload(void);
/* The automatic backdrop recognition switch (auto_backdrop), whatever the display mode. */
int psx_ws_auto_backdrop_on(void);
/* The backdrop preload margin: -2 adaptive (the mods' switch), 0 off, other values move a preload
 * by that many columns (the debug server's setting). */
extern int g_ws_bd_margin;
void gpu_ws_set_adaptive_backdrop_preload(int flag);
int32_t psx_ws_backdrop_value(int32_t value, int32_t right, int32_t width);
void psx_ws_backdrop_ring_note(uint32_t site, int32_t kind, int32_t width_count, int32_t value, int32_t result,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t display_list);
int psx_ws_backdrop_ring_json(char *buffer, int size);

/* ---- 2D background streaming (no caller in the system but the configuration and debug) ---- */

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_stride, uint32_t packet_cap);
int gpu_ws_bg2d_set_parent_links(int flag);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
void gpu_ws_bg2d_begin_view_layer(int index, uint32_t packet_address, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int index, uint32_t packet_address);
int gpu_ws_bg2d_get_view(int index, int32_t *out);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_brellix_bg_cols(int32_t n);
int32_t psx_ws_brellix_bg_startcol(int32_t column);
int32_t psx_ws_brellix_bg_startx(int32_t x);
int32_t psx_ws_brellix_bg_stream_left(int32_t x);
int32_t psx_ws_brellix_bg_stream_right(int32_t x);
uint32_t psx_ws_brellix_bg_bufbase(uint32_t base);
int psx_ws_brellix_bg_undercap(int32_t count);
void psx_ws_brellix_bg_stage_init(void);
void psx_ws_brellix_bg_refill_all(void);
int bg2d_fill_column(int layer, int32_t x, int32_t y, int32_t scroll_x, int write, uint32_t *count, int record);
void gpu_ws_brellix_set_freshfix(int flag);
int gpu_ws_brellix_freshfix_get(void);
int gpu_ws_brellix_refill_cols(void);
int gpu_ws_brellix_validate(uint32_t *out);

/* ---- Sprite tagging (shards and translated code) ---- */
void psx_ws_sprite_tag(CPUState *cpu);

#ifdef __cplusplus
}
#endif

#endif
