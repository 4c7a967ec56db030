/* PAL/NTSC video timing: the frame and line lengths the VBlank event and the root counters use.
 *
 * Scaffold: the standard and its three timing values switch as the GPU core selects them; the
 * VBlank event itself, the SPU sample events and the next-interrupt query come with the video
 * timing module of the DMA and timers work.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_VIDEO_TIMING_H
#define VANDORIEL_DEVICES_VIDEO_TIMING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_vblank_cycles;   /* cycles per video frame */
extern uint32_t g_psx_hblank_cycles;   /* cycles per scan line */
extern uint32_t g_psx_lines_per_frame; /* scan lines per frame */

/* Selects PAL (pal != 0) or NTSC timing; 1 when the standard changed, 0 when it was already on. */
int32_t psx_video_timing_set_pal(int32_t pal);
/* 1 while PAL timing is active. */
int32_t psx_video_timing_is_pal(void);

#ifdef __cplusplus
}
#endif

#endif
