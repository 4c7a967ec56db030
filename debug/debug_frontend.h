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

/* One load-transition record: frame, host milliseconds, run length, reading, loading and
 * accelerated flags. */
typedef struct DebugLoadTransition {
    uint32_t frame, ms;
    uint16_t run;
    uint8_t read, loading, accelerated;
} DebugLoadTransition;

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
    /* FMV auto-skip settings: switch, total-table and movie-id addresses, no-XA-hold switch, the
     * path of the configuration they came from. */
    void (*fmv_config)(int *auto_skip, uint32_t *table, uint32_t *movie_id, int *no_xa_hold, const char **path);
    /* Save states: queue a save or load of a slot (1 when accepted), and the status members. */
    int (*savestate_request_save)(int slot);
    int (*savestate_request_load)(int slot);
    int (*savestate_status_json)(char *buffer, size_t size);
    /* Netplay: a match running, this side the host, and the host's save and load requests. */
    int (*netplay_active)(void);
    int (*netplay_is_host)(void);
    int (*netplay_request_save)(int slot);
    int (*netplay_request_load)(int slot);
    /* Rewind. */
    int (*rewind_enabled)(void);
    int (*rewind_is_open)(void);
    int (*rewind_title_blocked)(void);
    int (*rewind_snap_count)(void);
    /* Present-path screenshot: request (1 accepted), shot sequence, last shot written. */
    int (*present_shot_request)(const char *path);
    int (*present_shot_seq)(void);
    int (*present_shot_ok)(void);
    /* The host OSD text image (0x00RRGGBB words), 1 when there is one. */
    int (*host_osd_image)(const uint32_t **pixels, int *width, int *height);
    /* Dynamic resolution: summary, status members, forced level (negative: off). */
    void (*dynres_summary)(int *enabled, int *level, int *floor, int *ceiling);
    int (*dynres_status_json)(char *buf, size_t size);
    int (*dynres_force)(int level);
    /* Video resolution: preset, reference lines, requested scale, HiDPI window flag, window and
     * drawable sizes. */
    void (*video_resolution_info)(int *preset, int *ref_lines, int *requested_scale, int *hidpi_window,
                                  int *window_w, int *window_h, int *pixel_w, int *pixel_h);
    /* Load acceleration switches and counters (each may be null). */
    int *turbo_loads_enabled;
    int *turbo_audio_sink_enabled;
    const int32_t *turbo_audio_sink_active;
    const uint64_t *turbo_audio_sink_frames;
    const uint64_t *turbo_loads_frames;
    /* Load-transition ring: records ever written, and the record of a sequence when still held. */
    uint64_t (*load_transition_total)(void);
    int (*load_transition_get)(uint64_t sequence, DebugLoadTransition *out);
} DebugFrontendHooks;

/* Installs the table (copied); null removes it. */
void debug_frontend_install(const DebugFrontendHooks *hooks);
/* The installed table; all entries null when none is installed. */
const DebugFrontendHooks *debug_frontend(void);

#endif
