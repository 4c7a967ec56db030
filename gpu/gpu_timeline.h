/* The GPU timeline: a diagnostic ring of GPU events (VBlank, display start, draw area, linked-list
 * start and end, presents, fills) with the guest cycle and host frame of each.
 *
 * The ring itself is complete; the frontend's other diagnostic rings (latency, present images,
 * load transitions, stack profile) come with the host frontend.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_GPU_GPU_TIMELINE_H
#define VANDORIEL_GPU_GPU_TIMELINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPU_TIMELINE_SIZE 32768u

typedef struct GpuTimelineEvent {
    uint64_t cycle; /* guest clock */
    uint32_t frame; /* host frame */
    int32_t a, b;   /* the writer's values */
    uint8_t kind;   /* 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end, 6 present,
                       7 present_skip, 8 disp_capture, 9 fill */
} GpuTimelineEvent;

/* Appends a record unless the ring is frozen. */
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);
void gpu_timeline_set_frozen(int on);
uint64_t gpu_timeline_total(void);
/* 1 and the record when sequence < total and total - sequence <= GPU_TIMELINE_SIZE. */
int gpu_timeline_get(uint64_t sequence, GpuTimelineEvent *out);
/* The kind's name, "?" outside 1..9. */
const char *gpu_timeline_kind_name(int kind);

#ifdef __cplusplus
}
#endif

#endif
