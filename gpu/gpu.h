/* The GPU core.
 *
 * Scaffold: only the display record and its getter exist so far (the display reads as off); the
 * GP0/GP1 ports, VRAM and the VBlank step come with the GPU core's own module. */
#ifndef VANDORIEL_GPU_GPU_H
#define VANDORIEL_GPU_GPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The displayed area as the rest of the system needs it. */
typedef struct GpuDisplayInfo {
    int32_t x, y;            /* top-left VRAM pixel of the displayed area */
    int32_t width;           /* displayed width in pixels, at most 640 */
    int32_t visible_height;  /* displayed lines */
    int32_t frame_height;    /* 15-bit: the visible height; 24-bit: the full field height */
    int32_t depth24_top;     /* 24-bit: first displayed line within the field */
    int32_t depth24_cut;     /* 24-bit: lines of the requested range above the first visible */
    int32_t v_center_offset; /* display range centre minus the standard centre, in lines */
    int32_t depth24;         /* 1 when the display is 24-bit */
    int32_t display_off;     /* 1 when the display is switched off */
} GpuDisplayInfo;

void gpu_get_display_info(GpuDisplayInfo *out);

#ifdef __cplusplus
}
#endif

#endif
