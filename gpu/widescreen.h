/* The widescreen runtime.
 *
 * Scaffold: only the native-wide margin, the local viewport queries and what the GTE asks exist,
 * answering as with widescreen off: no native-wide margin and no local viewport, no frame is
 * presented at native 4:3 by decision, precise NCLIP is never in force, projections are not
 * counted. The runtime comes with its own module. */
#ifndef VANDORIEL_GPU_WIDESCREEN_H
#define VANDORIEL_GPU_WIDESCREEN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The extra native-wide width in guest pixels; 0 when native-wide is not engaged. */
int ws_nw_extra(void);
/* The local viewport's width (0 or less: none) and its base x. */
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);

/* The GTE reports every perspective projection command: 1 for RTPS, 3 for RTPT. */
void psx_ws_note_gte_project(int count);
/* Non-zero while the current frame is to be presented at native 4:3. */
int gpu_ws_present_native_43(void);
/* Non-zero when NCLIP is to compute precise winding signs. */
int gpu_ws_precise_nclip_enabled(void);
/* Re-derives whether PGXP tracking is needed; returns the result of pgxp_set_enabled. */
int gpu_pgxp_rederive_enable(void);

#ifdef __cplusplus
}
#endif

#endif
