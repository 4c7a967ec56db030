/* OpenXR presentation, its mod entry points, the pose conversions and the desktop mirror setting.
 *
 * This build carries no OpenXR runtime: the layer's operations answer as not compiled. The status,
 * input and hand records exist so that callers (mods, the renderer, the debug server) get those
 * answers: every record is zero until an enable request, which resets the input and hand records
 * and records the stage "not_compiled"; switching on is always refused, switching off accepted.
 * Shutdown and recentring reset the hand record (a new sequence number each time).
 *
 * The mod entry points check their arguments and the render-pass state and then ask the layer; the
 * pose conversions turn OpenXR poses (quaternions x, y, z, w; positions in metres; field-of-view
 * angles left, right, up, down in radians) into the GTE render pose and into plain transforms.
 * Emulation thread only. C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_OPENXR_H
#define VANDORIEL_FRAMEGEN_OPENXR_H

#include <stdint.h>

#define OPENXR_HANDS_SIZE 240u
#define OPENXR_INPUT_SIZE 96u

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
    uint32_t size; /* the caller sets OPENXR_INPUT_SIZE */
    uint64_t sequence; /* samples taken */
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
    uint32_t size;   /* the caller sets OPENXR_HANDS_SIZE */
    uint32_t age_ms; /* all ones: no hand */
    uint64_t sequence;
    int32_t synthetic, focused, origin_valid;
    int64_t predicted_time;
    double origin_position_m[3];
    double origin_orientation_xyzw[4];
    OpenXRHandPose pose[2][2];
} OpenXRHands;

#include "core/gte_enhance.h"

/* A copy of the renderer's picture into an OpenXR swapchain image: 1 when copied. */
typedef int (*OpenXRCopyFn)(int eye, unsigned target_texture, int width, int height);

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the layer (not compiled in this build) ---- */
/* 1 for a request to switch off, 0 for one to switch on; either resets input and hands and
 * records "not_compiled". */
int psx_openxr_enable(int enable);
/* Clears the status's enabled word, the input and the hands; the new hands sequence. */
uint64_t psx_openxr_shutdown(void);
/* Clears the hands; the new hands sequence. */
uint64_t psx_openxr_recenter(void);
/* 0 unless snapshot->size is OPENXR_INPUT_SIZE; else a fresh sample (counter + 1, hands cleared)
 * copied out, 1. */
int psx_openxr_input(OpenXRInputSnapshot *snapshot);
void psx_openxr_input_snapshot(OpenXRInputSnapshot *out);
/* 1 and the hand record (size OPENXR_HANDS_SIZE, age all ones: no hand) when the caller's size
 * field is OPENXR_HANDS_SIZE, else 0 and nothing copied. */
int psx_openxr_hands(OpenXRHands *in_out);
void psx_openxr_stats(OpenXRStatus *out);
int psx_openxr_session_active(void);
/* 1 when all four are non-zero. */
int psx_openxr_interp_gate(int a, int b, int c, int d);
int psx_openxr_begin(int width, int height, int64_t predicted_time);
int psx_openxr_quad(void);
int psx_openxr_end(OpenXRCopyFn copy);
int psx_openxr_view(void);
void psx_openxr_pair_metadata(uint64_t pair, uint64_t guest_cycle);
void psx_openxr_native_metadata(int x, int y, int width, int height);

/* ---- mod entry points ---- */
int psx_mod_openxr_enable(int enable);
uint64_t psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(void);
/* distance 0 turns the native surface off; else 0.25..20 m, width (0, 10] m, 1..65536 pixels a
 * unit. */
int psx_mod_openxr_native_surface(double distance, double width, double pixels_per_unit);
int psx_mod_openxr_begin(int width, int height, int64_t predicted_time);
int psx_mod_openxr_view(void);
int psx_mod_openxr_input(OpenXRInputSnapshot *snapshot);
int psx_mod_openxr_hands(OpenXRHands *out);
int psx_mod_openxr_end(int submit);

/* The native surface the mods set (enabled, pending, distance, width, pixels per unit). */
typedef struct OpenXRNativeSurface {
    int32_t enabled, pending;
    double distance, width, pixels_per_unit;
} OpenXRNativeSurface;
void psx_openxr_native_surface_get(OpenXRNativeSurface *out);

/* ---- pose conversions ---- */
/* The GTE render pose of an eye relative to a reference pose: rotation in Q12, translation in
 * guest units (units per metre), the eye's own projection (focal lengths and centre offsets in
 * 16.16) for a width x height image. 1 when written; 0 for a missing output, non-finite values,
 * units outside 1..65536, width outside 1..1024, height outside 1..512, a field-of-view angle of
 * 1.56 or more, a field of view narrower than 0.05 in tangents, a quaternion whose squared norm is
 * outside 0.5..1.5, or a result out of range. */
int vr_pose_to_view(const double reference_orientation[4], const double reference_position[3],
                    const double eye_orientation[4], const double eye_position[3], const double fov_lrud[4],
                    double units_per_metre, int width, int height, GteRenderPose *out);
/* The same change of frame for any pose, as doubles: rotation row by row, translation. */
int vr_pose_to_transform(const double pose_orientation[4], const double pose_position[3],
                         const double reference_orientation[4], const double reference_position[3],
                         double units_per_metre, double rotation[9], double translation[3]);

/* ---- desktop mirror ---- */
/* PSX_VR_DESKTOP_MIRROR, read once: 0 off, 1 left eye, 2 both side by side, 3 right eye. */
int xr_mirror_mode(void);
/* The reading of one value (null for an unset variable). */
int xr_mirror_mode_parse(const char *value);
/* 1 when the mode is not 0 and frames are being shown (never in this build). */
int xr_mirror_active(void);

#ifdef __cplusplus
}
#endif

#endif
