/* The host frontend's services the debug commands reach, as a table the frontend installs.
 *
 * The frontend sits above the debug server, so the server does not call it directly: start-up
 * installs this table before it starts the server. Every entry may be null (a frontend without
 * the ring or the window, or a test without a frontend); the commands then answer what their
 * inactive form says (empty rings, nothing frozen, a refused setter). */
#ifndef VANDORIEL_DEBUG_DEBUG_FRONTEND_H
#define VANDORIEL_DEBUG_DEBUG_FRONTEND_H

#include <stddef.h>
#include <stdint.h>

/* One present-ring record, in the order the present_ring command lists it after the sequence:
 * frame, path, output width, display width, display height, game mode, native-4:3 flag, spare
 * byte, frames since the last widescreen tag, native-wide extra, previous-frame GTE vertices,
 * previous-frame overhead primitives, HUD-grouping flag. */
typedef struct DebugPresentRow {
    int64_t v[13];
} DebugPresentRow;

typedef struct DebugFrontendHooks {
    /* Latency ring: summary object over a window, array of the newest count frames. */
    int (*latency_summary_json)(char *buf, size_t size, int window);
    int (*latency_dump_json)(char *buf, size_t size, int count);
    /* Stack-depth profile object. */
    int (*stack_profile_json)(char *buf, size_t size);
    /* Presented-image ring. get_* return 1 with a malloc'd 8-bit RGB picture the caller frees. */
    void (*present_image_ring_set_frozen)(int on);
    int (*present_image_ring_frozen)(void);
    int (*present_image_ring_span)(int *oldest_frame, int *newest_frame, int *count);
    int (*present_image_ring_sequence_span)(int *oldest, int *newest);
    int (*present_image_ring_get_rgb)(int frame, uint8_t **out, int *width, int *height);
    int (*present_image_ring_get_sequence_rgb)(int sequence, uint8_t **out, int *width, int *height,
                                               int *frame);
    /* Present ring. */
    uint64_t (*present_ring_total)(void);
    int (*present_ring_get)(uint64_t sequence, DebugPresentRow *out);
    /* Display and window. */
    int (*display_aspect)(unsigned num, unsigned den, int adaptive);
    int (*window_size)(int width, int height);
    void (*ws_set_native_wide)(int on);
    int (*ws_get_native_wide)(void);
    int (*toggle_key)(int key, char *buf, int size);
    int (*set_scanlines)(int on, float strength);
    int (*get_scanlines)(float *strength);
    /* Audio output: active flag; fill and target in ms, underruns, overflow drops, rate
     * correction, legacy-path flag and host rate (each output may be null). */
    int (*audio_out_stats)(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows,
                           double *adjust, int *legacy, int *host_rate);
} DebugFrontendHooks;

/* Installs the table (copied); null removes it. */
void debug_frontend_install(const DebugFrontendHooks *hooks);
/* The installed table; all entries null when none is installed. */
const DebugFrontendHooks *debug_frontend(void);

#endif
