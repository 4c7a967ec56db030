/* VBlank event, video timing and the SPU sample event.
 *
 * The VBlank is the one scheduled event the interrupt controller keeps: a cycle counter that runs
 * with the guest clock and, once per video frame, raises interrupt line 0 and runs the GPU core's
 * VBlank tick (and with it the host frame). The frame length follows the video standard (NTSC or
 * PAL) the GPU core selects. Beside it: the SPU sample event (every 768 cycles, one SPU output
 * sample, while the guest has the SPU interrupt enabled and the host installed its mid-frame audio
 * pump), and the query of how far away the next enabled device interrupt is.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_DEVICES_VIDEO_TIMING_H
#define VANDORIEL_DEVICES_VIDEO_TIMING_H

#include <stdint.h>

#include "core/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_vblank_cycles;   /* cycles per video frame (NTSC 564,480; PAL 677,376) */
extern uint32_t g_psx_hblank_cycles;   /* cycles per scan line (NTSC 2,146; PAL 2,157) */
extern uint32_t g_psx_lines_per_frame; /* scan lines per frame (NTSC 263; PAL 314) */
extern uint64_t g_vblank_raise_count;  /* VBlanks raised */

/* Adds n cycles to the VBlank counter and raises every VBlank that is due. */
void interrupts_advance_cycles(uint32_t n);
/* Raises every VBlank that is due, one frame at a time. Nothing while a delivered interrupt
 * handler runs; a memory-card transfer that keeps progressing holds it for up to ten frames. */
void interrupts_service_scheduled_events(void);
/* Cycles until the next VBlank, 0 when one is due. */
uint32_t interrupts_cycles_to_vblank(void);
/* The VBlank's answer to the guest clock: interrupts_cycles_to_vblank, and while a due VBlank is
 * held, how long the hold lasts at least (all ones: until a handler ends). */
PsxClockEvent interrupts_vblank_clock_event(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
/* The serial port's progress mark (the VBlank's card-transfer hold) takes the port's current byte
 * sequence and the current cycle; the interrupt controller calls it at bring-up and after a
 * state load. */
void interrupts_vblank_progress_resync(void);
/* The guest cycle at which the serial port last moved a byte, as the VBlank saw it. */
uint64_t interrupts_vblank_progress_cycle(void);
/* A hash of the VBlank counter, its mark of the serial port's progress and whether a handler
 * runs (FNV-1a over their bytes from seed), and the counter and the flag themselves (outputs may
 * be null), for comparing two runs. */
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t *cycles_since_vblank, uint8_t *in_exception);
/* Cycles until an interrupt can become deliverable: the minimum over the VBlank (when I_MASK
 * bit 0 is set) and the device horizons asked with I_MASK; all ones when none. */
uint32_t cycles_to_next_event(void);

/* Switches the video standard (pal != 0: PAL); 1 when it changed (the three timing values follow
 * the standard and the generation counts up), 0 when it already was the active one. */
int32_t psx_video_timing_set_pal(int32_t pal);
int32_t psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);

/* The host's mid-frame audio pump (no arguments); null removes it. */
void psx_set_midframe_audio_pump(void (*pump)(void));
/* Cycles to the next 768-cycle boundary (768 on a boundary), or all ones when the events are off
 * ("PSX_SPU_SAMPLE_EVENTS" exactly "0"), no pump is installed or the SPU interrupt enable (SPUCNT
 * bit 6) is clear. */
uint32_t psx_spu_sample_event_cycles_to_next(void);
/* Runs the pump when the clock stands on a 768-cycle boundary and the SPU interrupt is enabled. */
void psx_spu_sample_event_service(void);

/* The SPU sample event's counters (diagnostics for the debug server). */
typedef struct SpuSampleEventStats {
    uint64_t queries;
    uint64_t queries_off;      /* refused: events off */
    uint64_t queries_no_pump;  /* refused: no pump installed */
    uint64_t queries_irq_off;  /* refused: SPU interrupt enable clear */
    uint64_t queries_answered;
    uint64_t last_phase;       /* clock mod 768 at the last answer */
    uint64_t last_distance;
    uint64_t services;
    uint64_t services_irq_on;  /* services with the SPU interrupt enable set */
    uint64_t last_service_phase;
    uint64_t raw_boundaries;   /* services with the raw clock on a 768-cycle boundary */
    uint64_t boundary_mismatches; /* ... where the clock with its open batch was not on it */
    uint64_t pumps;
} SpuSampleEventStats;
void psx_spu_sample_event_get_stats(SpuSampleEventStats *out);

#ifdef __cplusplus
}
#endif

#endif
