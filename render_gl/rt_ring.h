/* The render thread's command ring: one producer thread (the emulation thread) writes command
 * records into one fixed buffer, and one render thread, which owns the GL context, executes them in
 * order. The ring bounds memory and how many frames the producer may run ahead, and lets the
 * producer take the GL context back synchronously (acquire: drain, park the render thread, make the
 * context current on the caller) and hand it back (release).
 *
 * The ring knows nothing of OpenGL: its owner supplies callbacks that execute one command, move the
 * context between threads and run a timed tick. There is one ring per process.
 *
 * Producer calls (rt_start, rt_stop, rt_cmd_begin, rt_cmd_commit, rt_frame_end, rt_drain,
 * rt_acquire, rt_release) come from one thread and never from the render thread; rt_tick_at belongs
 * to the render thread; the getters may be called anywhere.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_RENDER_GL_RT_RING_H
#define VANDORIEL_RENDER_GL_RT_RING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 16 bytes at the start of every record; the payload follows, 16-byte aligned. Op 0 is no command:
 * with flag bit 15 it marks a frame boundary, otherwise it pads to the end of the buffer. */
typedef struct RenderCommandHeader {
    uint32_t record_bytes;  /* 16 plus the payload, rounded up to a multiple of 16 */
    uint16_t op;
    uint16_t flags;
    uint32_t payload_bytes; /* as requested */
    uint32_t seq;
} RenderCommandHeader;

#define RT_FLAG_FRAME_MARKER 0x8000u

typedef void (*RtExecuteFn)(void *user, const RenderCommandHeader *header, const void *payload);
/* take = 1: make the owner's GL context current on the calling thread; 0: flush and release it. */
typedef int (*RtContextFn)(void *user, int take);
/* Runs on the render thread when due; returns the next due time in ns, 0 for none. */
typedef uint64_t (*RtTickFn)(void *user, uint64_t now_ns);

typedef struct RenderThreadConfig {
    uint64_t ring_bytes; /* a power of two, at least 1 MiB */
    int32_t frames_limit; /* frames the producer may be ahead; below 2 means 1 */
    RtExecuteFn execute;  /* required */
    RtContextFn context;  /* required */
    void *user;
    RtTickFn tick; /* optional */
} RenderThreadConfig;

typedef struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    uint64_t backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
    uint64_t render_busy_ns, render_idle_ns, ring_high_water;
    int32_t frames_limit, running, held;
} RenderThreadStats;

/* One acquisition: frames produced at the time, how long it took, and the caller's reason (a
 * string that lives as long as the program). */
typedef struct RtAcquireEvent {
    uint64_t frame, wait_ns;
    const char *reason;
} RtAcquireEvent;

int rt_start(const RenderThreadConfig *config); /* 1 when the thread runs */
void rt_stop(void);
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);
/* A record of `op` (not 0) with `payload_bytes` to fill, or null (not running, a reservation is
 * open, or larger than half the ring). Publish it with rt_cmd_commit. */
void *rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_bytes);
void rt_cmd_commit(void);
void rt_frame_end(void);
int64_t rt_frames_ahead(void);
void rt_drain(void);
void rt_acquire(const char *reason);
void rt_release(void);
void rt_tick_at(uint64_t due_ns);
uint64_t rt_now_ns(void);
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);
void rt_get_stats(RenderThreadStats *out);
int rt_acquire_events(RtAcquireEvent *out, int max);

#ifdef __cplusplus
}
#endif

#endif
