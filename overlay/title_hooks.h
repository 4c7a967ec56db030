/* Interpreter title hooks: the adjustments the title's translated code carries at configured guest
 * addresses, applied by the interpreter at the same addresses.
 *
 * Owned here: the draw-distance clamp table that game.toml's [[draw_distance.clamp]] fills (at a
 * site, the named register is clamped to the site's maximum before the instruction runs, while the
 * clamp is switched on). The widescreen sites (cull compares, branch keeps, loads, backdrop stores)
 * are answered by the widescreen runtime's site tables (gpu/ws_sites.h); the interpreter's step
 * asks them at every instruction of a hooked kind while any site is configured. Two recognisers
 * find further sites by themselves: screen-width compares (automatic culling) and the backdrop
 * preload adds after a camera multiply; their verdicts are cached per address, code generation and
 * instruction word.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_OVERLAY_TITLE_HOOKS_H
#define VANDORIEL_OVERLAY_TITLE_HOOKS_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXDrawDistanceClampSite {
    uint32_t address; /* stored physical */
    uint32_t word;    /* the instruction word expected there */
    uint32_t reg;     /* 1..31 */
    int32_t max;
} PSXDrawDistanceClampSite;

#define PSX_DRAW_DISTANCE_MAX_SITES 256

extern int g_psx_draw_distance_clamp;      /* the switch */
extern int g_psx_draw_distance_clamp_live; /* switch on and at least one site */

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count);
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(uint32_t address, uint32_t word);
int psx_draw_distance_clamp_site_count(void);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

/* Automatic recognition of cull sites (a screen-width compare in a window of 257 words around the
 * address; for BLTZ also the branch guarding it), the clip-edge hook of loaded values, and the
 * backdrop recogniser's backward register tracers over its window. */
extern int g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_hi, g_ws_backdrop_lo;
int ws_cull_site(uint32_t address);
int ws_cull_bltz_site(uint32_t address);
uint32_t ws_clip_edge_load(uint32_t address, uint32_t value);
int psx_ws_bd_constant(uint32_t index, uint32_t floor, uint32_t reg, uint32_t depth, uint32_t *out);
int psx_ws_bd_camera(uint32_t index, uint32_t floor, uint32_t reg, uint32_t depth);

/* What a backdrop preload site does in place of its instruction while the backdrop preload is on
 * (psx_ws_backdrop_preload): the widened preload value of source for a site of kind 1 (left) or 2
 * (right) whose preloads lie width apart, with the site's record in the backdrop ring and the guest
 * table window of the display list the preload fills (registers 16, 20 and 23 of ctx). The
 * interpreter calls it at the sites its recogniser finds, translated code at the sites the
 * recompiler found in the same way. */
uint32_t psx_ws_backdrop_site(CPUState *ctx, uint32_t pc, uint32_t kind, int32_t width, uint32_t source);

#ifdef __cplusplus
}
#endif

#endif
