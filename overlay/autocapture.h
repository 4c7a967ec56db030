/* Overlay autocapture: from the host frame, a capture of the whole of guest RAM whenever
 * interpreted code has been busy and nothing else stands in the way, written on a background
 * thread, then a compile request to the code provider (overlay/autocompile.h).
 *
 * Once per host frame a chain of gates decides whether to act (a finished writer to join, a failed
 * write waiting for its retry, a compile request still to make, autocapture off, a writer busy, too
 * soon since the last sample); otherwise a sample measures the growth of overlay-window dispatches
 * and interpreted instructions since the last one, and enough of either (and no disc load, no busy
 * provider, no cooldown) starts a capture. A request that would compile the same capture again
 * without the loader having gained candidates since is futile and backs off exponentially.
 *
 * Frames are the host frame counter (s_frame_count), ticks a monotonic millisecond clock. The tick,
 * the request step and the shutdown run on the emulation thread; the writer thread only writes its
 * own snapshot's signature and then the write state. C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_AUTOCAPTURE_H
#define VANDORIEL_OVERLAY_AUTOCAPTURE_H

#include <stdint.h>

#include "overlay/autocompile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gates: which one decided the last frame. */
enum {
    AUTOCAP_GATE_NONE = 0,
    AUTOCAP_GATE_WRITE_JOIN = 1,
    AUTOCAP_GATE_WRITE_RETRY = 2,
    AUTOCAP_GATE_PROVIDER_PENDING = 3,
    AUTOCAP_GATE_DISABLED = 4,
    AUTOCAP_GATE_WRITE_BUSY = 5,
    AUTOCAP_GATE_INTERVAL = 6,
};

void overlay_autocapture_set_enabled(int enabled);
/* Once per host frame. */
void overlay_autocapture_tick(void);
/* At shutdown, before overlay_capture_wait_pending: waits for a running writer. */
void overlay_autocapture_shutdown(void);

/* Diagnostics; every output may be null. */
void overlay_autocapture_get_status(int *enabled, int *triggers, uint64_t *last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t *backoff, int *futile);
/* The name of the gate that decided the last frame ("none" for unknown codes). */
const char *overlay_autocapture_gate_name(void);
const char *overlay_autocapture_gate_name_of(int gate);
/* Milliseconds since the last sample (0 before one, or when the clock reads below it). */
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int *capture_active, int *write_state, int *job_held, uint32_t *job_retries,
                                   int *signature_pending, int *provider_attempts);

/* Starts a writer on a capture of all of RAM: 1 when one started. */
int autocap_write_start(void);
/* The compile-request step with the provider table and the current frame. */
void autocap_provider_request_try(const CodeProviderOps *provider, uint64_t frame);

/* Tests: the millisecond clock (null: the monotonic clock). Frames are s_frame_count. */
void overlay_autocapture_set_clock_for_tests(uint64_t (*now_ms)(void));

#ifdef __cplusplus
}
#endif

#endif
