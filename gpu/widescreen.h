/* The widescreen runtime.
 *
 * Scaffold: only the native-wide margin and the local viewport queries exist, answering as with
 * widescreen off; the runtime comes with its own module. */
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

#ifdef __cplusplus
}
#endif

#endif
