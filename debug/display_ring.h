/* Display ring and capture mark.
 *
 * The display ring keeps the VRAM of the last 64 recorded frames with their display record
 * (1 MiB each, one 64 MiB block allocated on the first capture), unless PSX_DISPLAY_RING begins
 * with '0'. A frame is captured by the frame recorder; nothing records frames in a normal run, so
 * the ring stays empty there.
 *
 * The capture mark freezes the picture rings for inspection: it writes the widened picture of the
 * frame to "capture_mark_<frame>_wide.png" in the diagnostics folder and freezes the GP0 ring,
 * the presented-image ring, the GPU timeline and this display ring until released. A second mark
 * while frozen does nothing. Emulation thread only. */
#ifndef VANDORIEL_DEBUG_DISPLAY_RING_H
#define VANDORIEL_DEBUG_DISPLAY_RING_H

#include <stdint.h>

#include "gpu/gpu.h"

#define DISPLAY_RING_SIZE 64u

typedef struct CaptureMarkState {
    uint8_t frozen;
    uint64_t mark_frame;
    uint64_t mark_count;
    char wide_path[512];
    int32_t wide_ok;
} CaptureMarkState;

/* 1 once the first capture allocated the ring. */
int display_ring_started(void);
/* Captures frame f into the ring (called by the frame recorder). */
void display_ring_capture(uint64_t f);
/* The lowest and highest frame among valid entries; 0 when there is none. */
void display_ring_span(uint32_t *lowest, uint32_t *highest);
/* 1 and the entry's display record when slot i holds a valid frame. */
int display_ring_entry(uint32_t slot, uint32_t *frame, GpuDisplayInfo *info, const uint16_t **vram);

void debug_server_capture_mark(void);
void debug_server_capture_release(void);
const CaptureMarkState *capture_mark_state(void);

#endif
