/* The present thread's slot queue: the render thread draws each finished frame into one of 2 to 4
 * slots and submits it; the present thread presents submitted slots in order through a callback
 * (which owns a second GL context) and frees them. The render thread waits only when every slot is
 * queued or presenting. What a slot carries and what a present returns (GPU fences, for the OpenGL
 * owner) are opaque 64-bit values to the queue.
 *
 * pt_start, pt_stop and pt_drain run on the thread that owns the render thread; pt_submit and
 * pt_current on the render thread; the callbacks on the present thread.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_RENDER_GL_PT_THREAD_H
#define VANDORIEL_RENDER_GL_PT_THREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PresentThreadConfig {
    int32_t slots;    /* 2, 3 or 4 */
    int32_t reserved; /* 0 */
    /* take = 1: make the present context current on the calling thread (nonzero on success);
     * take = 0: release it. Required. */
    int (*context)(void *user, int take);
    /* Presents a slot with the payload the render thread submitted; the result is kept for the
     * slot. Required. */
    uint64_t (*present)(void *user, int slot, uint64_t payload);
    /* Frees a slot result nobody will collect; may be null. */
    void (*dispose)(void *user, uint64_t result);
    void *user;
} PresentThreadConfig;

typedef struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, swap_ns_total, swap_ns_max;
    int32_t slots, queued_high;
} PresentThreadStats;

/* 1 when the thread runs with its context current. */
int pt_start(const PresentThreadConfig *config);
/* Presents what is queued, then ends the thread. */
void pt_stop(void);
int pt_running(void);
/* The slot the render thread draws into, -1 when not running. */
int pt_current(void);
/* Queues the held slot with `payload` and returns the next held slot (waiting while none is free),
 * or -1 when not running. The next slot's previous present result goes to *previous_result (else
 * it is disposed); the time waited to *wait_ns. */
int pt_submit(uint64_t payload, uint64_t *previous_result, uint64_t *wait_ns);
/* Waits until nothing is queued or presenting. */
void pt_drain(void);
void pt_get_stats(PresentThreadStats *out);

#ifdef __cplusplus
}
#endif

#endif
