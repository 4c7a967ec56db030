/* VBlank event, video timing and the SPU sample event.
 *
 * The VBlank is the one scheduled event the interrupt controller keeps: a counter that runs with
 * the guest clock and raises interrupt line 0 once per video frame. C99 and C++ alike. Emulation
 * thread only. */
#ifndef VANDORIEL_DEVICES_VIDEO_TIMING_H
#define VANDORIEL_DEVICES_VIDEO_TIMING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_vblank_cycles;   /* cycles per video frame (NTSC 564,480; PAL 677,376) */
extern uint32_t g_psx_hblank_cycles;   /* cycles per scan line */
extern uint32_t g_psx_lines_per_frame; /* scan lines per frame */
extern uint64_t g_vblank_raise_count;

void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
/* Cycles until an interrupt can become deliverable: the minimum over the VBlank (when I_MASK
 * bit 0 is set) and the device horizons asked with I_MASK; all ones when none. */
uint32_t cycles_to_next_event(void);
int32_t psx_video_timing_set_pal(int32_t pal);
int32_t psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);
void psx_set_midframe_audio_pump(void (*pump)(void));
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

#ifdef __cplusplus
}
#endif

#endif
