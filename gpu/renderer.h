/* The renderer facade: forwards drawing and display calls to the active backend's table.
 *
 * Scaffold: only the wide-picture calls exist so far, answering for the software backend as it
 * stands (a wide compositor slot, no wide surface yet, scale 1); the backend table and every
 * drawing forwarder come with the renderer facade's own module. */
#ifndef VANDORIEL_GPU_RENDERER_H
#define VANDORIEL_GPU_RENDERER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The active backend's internal scale (1 = native). */
int gr_scale(void);
/* Fills dst (0x00RRGGBB, rows pitch_bytes apart) with the native-wide picture of the displayed
 * buffer; below 1 when there is no wide surface for it. */
int gr_render_wide_display(uint32_t *dst, int pitch_bytes, int base_x, int y, int h);
/* 1 when the active backend offers a wide compositor. */
int gr_wide_supported(void);

#ifdef __cplusplus
}
#endif

#endif
