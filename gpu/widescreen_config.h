/* The widescreen runtime's configuration as start-up and the mod plug-ins set it: the netplay
 * local viewport, the local-view-only switch, the proportional HUD switch and the scene
 * predicates. C99 and C++ alike.
 *
 * Scaffold: the values are kept and read back by the queries below; nothing in the widescreen
 * runtime consults them yet. Missing: the widescreen runtime's use of them, and the site tables,
 * projection and HUD configuration. */
#ifndef VANDORIEL_GPU_WIDESCREEN_CONFIG_H
#define VANDORIEL_GPU_WIDESCREEN_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*GpuWsScenePredicate)(void);

/* At most 16 sites, masked to 29 bits. */
void gpu_ws_set_local_viewport_width_sites(const uint32_t *sites, int count);
int gpu_ws_local_viewport_width_site_count(void);
void gpu_ws_set_local_viewport_native_wide(int on);
/* The address (0 when there are no values) and at most 16 values. */
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t *values, int count);
/* Turns the netplay local viewport on or off; the port matters only when it is 1. */
void gpu_ws_set_netplay_local_viewport(int on, int local_port);
int gpu_ws_netplay_local_viewport_on(void);
void gpu_ws_set_local_view_only(int on);
int gpu_ws_local_view_only(void);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate predicate);
void psx_mod_set_world_scene_predicate(GpuWsScenePredicate predicate);
void psx_mod_set_retained_scene_predicate(GpuWsScenePredicate predicate);
void psx_mod_set_native_wide_projection_correction(int on);

#ifdef __cplusplus
}
#endif

#endif
