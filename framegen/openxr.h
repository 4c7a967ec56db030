/* OpenXR presentation: not compiled into this build.
 *
 * The status, input and hand records exist so that callers (mods, the debug server) get the
 * answers of a build without OpenXR: every record is zero until an enable attempt, which resets
 * the input and hand records and records the stage "not_compiled"; switching on is always
 * refused, switching off is accepted unless a render pass holds the presentation or a frame is
 * open. Recentring resets the hand record. Emulation thread only. */
#ifndef VANDORIEL_FRAMEGEN_OPENXR_H
#define VANDORIEL_FRAMEGEN_OPENXR_H

#include <stdint.h>

#define OPENXR_HANDS_SIZE 240u

typedef struct OpenXREye {
    float position_m[3];
    float orientation_xyzw[4];
    float fov_lrud[4];
    int32_t rotation_q12[9];
    int32_t translation[3];
    int32_t projection_q16[4];
} OpenXREye;

typedef struct OpenXRStatus {
    int32_t compiled, enabled, initialized, running, state, tracking, frame_open, result;
    char stage[32];
    char runtime[64];
    char last_failure[96];
    int32_t last_failure_result;
    uint32_t view_flags;
    uint64_t waits, submitted, empty, failures;
    int64_t predicted_time;
    float ipd_m, units_per_meter;
    int32_t gl_version, min_gl_version, max_gl_version, swapchain_format;
    int32_t submitted_layer, quad_submitted, submitted_source, native_submitted;
    uint64_t submitted_native_frame;
    float quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses;
    uint64_t submitted_pair_id, submitted_guest_cycle;
    int64_t submitted_predicted_time;
    OpenXREye eyes[2];
} OpenXRStatus;

typedef struct OpenXRInputSnapshot {
    uint64_t sequence;
    int32_t synthetic, focused;
    int32_t active[2];
    float stick[2][2];
    float trigger[2], squeeze[2];
    int32_t trigger_active[2], squeeze_active[2];
    uint32_t buttons[2], buttons_active[2];
} OpenXRInputSnapshot;

typedef struct OpenXRHandPose {
    int32_t active;
    uint32_t flags;
    float position_m[3];
    float orientation_xyzw[4];
} OpenXRHandPose;

typedef struct OpenXRHands {
    uint32_t size; /* the caller sets OPENXR_HANDS_SIZE */
    uint64_t sequence;
    int32_t synthetic, focused, origin_valid;
    int64_t predicted_time;
    uint32_t age_ms;
    double origin_position_m[3];
    double origin_orientation_xyzw[4];
    OpenXRHandPose pose[2][2];
} OpenXRHands;

#ifdef __cplusplus
extern "C" {
#endif

/* 1 accepted, 0 refused (see above). */
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter(void);
void psx_openxr_stats(OpenXRStatus *out);
void psx_openxr_input_snapshot(OpenXRInputSnapshot *out);
/* 1 and the hand record (size OPENXR_HANDS_SIZE, age all ones) when the caller's size field is
 * OPENXR_HANDS_SIZE, else 0. */
int psx_openxr_hands(OpenXRHands *in_out);

#ifdef __cplusplus
}
#endif

#endif
