// OpenXR presentation of a build without OpenXR, its mod entry points, the pose conversions and
// the desktop mirror setting (see openxr.h).

#include "framegen/openxr.h"

#include "core/clock.h"
#include "framegen/render_pass.h"
#include "render_gl/gl_openxr.h"
#include "render_gl/gl_rth.h"

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Serves the layer's requests from a few static records and converts poses independently of them.
// A mod call first takes the renderer's context, checks its arguments or the pass state where that
// matters, then hands on to the matching layer function, which resets or copies the records.
// Nothing here sets the compiled, enabled, running or frame_open words of the status to anything
// but zero, so tests on them take the inactive branch. Begin remembers the current stereo pair,
// and the following end compares against it. Both pose conversions go through one change of frame,
// and the mirror test joins an environment setting with the status.
static_assert(sizeof(OpenXRHands) == OPENXR_HANDS_SIZE, "the hand record is 240 bytes");
// Callers are accepted by comparing their size field with these constants, so a changed layout
// must change the constant too. Here 4 bytes of size and 4 of padding precede the 64-bit sequence,
// and the remaining 80 bytes bring the total to 96.
static_assert(sizeof(OpenXRInputSnapshot) == OPENXR_INPUT_SIZE, "the input snapshot is 96 bytes");

namespace {

OpenXRStatus s_status{};
OpenXRInputSnapshot s_input{};
OpenXRHands s_hands{};
OpenXRNativeSurface s_native{};
uint64_t s_begin_pair = 0; // the stereo pair current at the last begin (0: none)

// The sequence is read before the record is cleared and put back afterwards, so it keeps rising
// across resets and a caller can tell that the hands were reset even though the contents look the
// same.
uint64_t reset_hands()
{
    const uint64_t sequence = s_hands.sequence + 1;
    s_hands = OpenXRHands{};
    s_hands.size = OPENXR_HANDS_SIZE;
    s_hands.sequence = sequence;
    s_hands.age_ms = 0xFFFFFFFFu;
    return sequence;
}

// Unlike the hands, the input sequence falls back to 0 here; a caller that wants it to continue
// must save it first, as psx_openxr_input does.
void reset_input()
{
    s_input = OpenXRInputSnapshot{};
    s_input.size = OPENXR_INPUT_SIZE;
}

// The renderer's context, as every renderer entry point takes it first.
void take_context() { gl_rth_acquire("openxr"); }

bool pass_open() { return g_psx_render_pass_active != 0; }

// ---- pose maths ----

bool finite_all(const double *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The rotation matrix of a quaternion (x, y, z, w), row by row, normalised first; false for
// non-finite components or a squared norm outside 0.5..1.5.
bool matrix(const double q[4], double m[9])
{
    if (!q || !finite_all(q, 4)) return false;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (n2 < 0.5 || n2 > 1.5) return false;
    const double n = std::sqrt(n2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - z * w), m[2] = 2 * (x * z + y * w);
    m[3] = 2 * (x * y + z * w), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - x * w);
    m[6] = 2 * (x * z - y * w), m[7] = 2 * (y * z + x * w), m[8] = 1 - 2 * (x * x + y * y);
    return true;
}

// With S = diag(1, -1, -1) (the guest's Y and Z point the other way): rotation = S Rrᵀ Rp S and
// translation = S Rrᵀ (p - r) units. False when a check fails.
bool change_of_frame(const double pose_q[4], const double pose_p[3], const double ref_q[4], const double ref_p[3],
                     double units, double rot[9], double t[3])
{
    double rr[9], rp[9];
    if (!matrix(ref_q, rr) || !matrix(pose_q, rp)) return false;
    if (!pose_p || !ref_p || !finite_all(pose_p, 3) || !finite_all(ref_p, 3) || !std::isfinite(units) || units < 1 ||
        units > 65536)
        return false;
    static const double S[3] = {1, -1, -1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += rr[k * 3 + i] * rp[k * 3 + j]; // (Rrᵀ Rp)[i][j]
            // The two signs cancel unless exactly one of the indices is 0, so only the four
            // entries that mix X with Y or Z change sign.
            rot[i * 3 + j] = S[i] * sum * S[j];
        }
    const double d[3] = {pose_p[0] - ref_p[0], pose_p[1] - ref_p[1], pose_p[2] - ref_p[2]};
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += rr[k * 3 + i] * d[k];
        // With an identity reference at the origin and 1000 units per metre, a pose at (0.1, 0.2,
        // -0.5) becomes (100, -200, 500). The bound below keeps the later rounding to 32 bits
        // within range.
        t[i] = S[i] * sum * units;
        if (!std::isfinite(t[i]) || std::fabs(t[i]) > 65536) return false;
    }
    return true;
}

} // namespace

extern "C" {

// ---- the layer ----

int psx_openxr_enable(int enable)
{
    reset_input();
    reset_hands();
    s_status = OpenXRStatus{};
    std::snprintf(s_status.stage, sizeof s_status.stage, "%s", "not_compiled");
    return enable ? 0 : 1;
}

uint64_t psx_openxr_shutdown(void)
{
    s_status.enabled = 0;
    reset_input();
    return reset_hands();
}

uint64_t psx_openxr_recenter(void) { return reset_hands(); }

int psx_openxr_input(OpenXRInputSnapshot *snapshot)
{
    if (!snapshot || snapshot->size != OPENXR_INPUT_SIZE) return 0;
    // Taken before reset_input clears the counter: after a sample numbered 4 this one is 5. The
    // hand sequence advances as well, through reset_hands.
    const uint64_t samples = s_input.sequence + 1;
    reset_input();
    s_input.sequence = samples;
    reset_hands();
    *snapshot = s_input;
    return 1;
}

void psx_openxr_input_snapshot(OpenXRInputSnapshot *out)
{
    if (out) *out = s_input;
}

int psx_openxr_hands(OpenXRHands *in_out)
{
    if (!in_out || in_out->size != OPENXR_HANDS_SIZE) return 0;
    *in_out = s_hands;
    // Until the first reset the stored record is all zero, including its size and age. Setting
    // both in the copy gives the caller a valid size and the no-hand age in that case too.
    in_out->size = OPENXR_HANDS_SIZE;
    in_out->age_ms = 0xFFFFFFFFu;
    return 1;
}

void psx_openxr_stats(OpenXRStatus *out)
{
    if (out) *out = s_status;
}

int psx_openxr_session_active(void)
{
    return s_status.compiled || s_status.enabled || s_status.initialized || s_status.running;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }
// The mod wrappers do their checks and bookkeeping before they reach these constant answers, so
// psx_mod_openxr_begin still updates s_begin_pair although it returns 0.
int psx_openxr_begin(int, int, int64_t) { return 0; }
int psx_openxr_quad(void) { return 0; }
int psx_openxr_end(OpenXRCopyFn) { return 0; }
int psx_openxr_view(void) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(int, int, int, int) {}

// ---- mod entry points ----

int psx_mod_openxr_enable(int enable)
{
    take_context();
    // A refusal returns 0 for switching off as well, and leaves the records untouched.
    if (pass_open() || s_status.frame_open) return 0;
    return psx_openxr_enable(enable);
}

uint64_t psx_mod_openxr_recenter(void)
{
    take_context();
    return psx_openxr_recenter();
}

int psx_mod_openxr_quad(void)
{
    take_context();
    return pass_open() ? 0 : psx_openxr_quad();
}

int psx_mod_openxr_native_surface(double distance, double width, double pixels_per_unit)
{
    take_context();
    if (pass_open() || s_status.frame_open || !s_status.compiled) return 0;
    // Tested before the ranges because a comparison with NaN is false and would slip past tests
    // such as distance < 0.25. Width and scale must be finite even when distance is 0, which skips
    // the range test.
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(pixels_per_unit)) return 0;
    if (distance != 0 && (pixels_per_unit < 1 || pixels_per_unit > 65536 || !(width > 0 && width <= 10) ||
                          distance < 0.25 || distance > 20))
        return 0;
    s_native.enabled = distance != 0;
    s_native.pending = 0;
    s_native.distance = distance;
    s_native.width = width;
    s_native.pixels_per_unit = pixels_per_unit;
    return 1;
}

void psx_openxr_native_surface_get(OpenXRNativeSurface *out)
{
    if (out) *out = s_native;
}

int psx_mod_openxr_begin(int width, int height, int64_t predicted_time)
{
    take_context();
    if (s_native.enabled || pass_open() || width < 1 || width > 1024 || height < 1 || height > 512 ||
        psx_mod_render_stereo_status() != 0)
        return 0;
    StereoStats st{};
    render_stereo_get_stats(&st);
    // If pair 7 is current here and still current at the end call, that call passes on no
    // metadata; if pair 8 has been published meanwhile, its number and cycle are passed on.
    s_begin_pair = st.published ? st.last_pair : 0;
    return psx_openxr_begin(width, height, predicted_time);
}

int psx_mod_openxr_view(void)
{
    take_context();
    return psx_openxr_view();
}

int psx_mod_openxr_input(OpenXRInputSnapshot *snapshot)
{
    take_context();
    return pass_open() ? 0 : psx_openxr_input(snapshot);
}

int psx_mod_openxr_hands(OpenXRHands *out)
{
    take_context();
    return psx_openxr_hands(out);
}

int psx_mod_openxr_end(int submit)
{
    take_context();
    StereoStats st{};
    render_stereo_get_stats(&st);
    // A zero submit only holds back the metadata; the layer's end is called either way. The
    // metadata goes first so that it is in place when the layer ends the frame.
    if (submit && st.published && !pass_open() && st.last_pair != s_begin_pair)
        psx_openxr_pair_metadata(st.last_pair, st.last_cycle);
    return psx_openxr_end(openxr_copy_eye);
}

// ---- pose conversions ----

int vr_pose_to_view(const double reference_orientation[4], const double reference_position[3],
                    const double eye_orientation[4], const double eye_position[3], const double fov_lrud[4],
                    double units_per_metre, int width, int height, GteRenderPose *out)
{
    if (!out || !fov_lrud || !finite_all(fov_lrud, 4)) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(fov_lrud[i]) >= 1.56) return 0;
    const double tl = std::tan(fov_lrud[0]), tr = std::tan(fov_lrud[1]);
    const double tu = std::tan(fov_lrud[2]), td = std::tan(fov_lrud[3]);
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;
    double rot[9], t[3];
    // The pose comes first and the reference second here, the reverse of this function's own
    // parameter order; swapping them would give the opposite relative motion.
    if (!change_of_frame(eye_orientation, eye_position, reference_orientation, reference_position, units_per_metre,
                         rot, t))
        return 0;
    const double fx = width / (tr - tl), fy = height / (tu - td);
    // The offsets are measured from the image centre. With tangents -1 and 1 and a width of 320,
    // fx is 160 and cx is 0; with -1.5 and 0.5, fx is still 160 but cx is 240 - 160 = 80.
    const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
    for (double v : {fx, fy, cx, cy})
        if (!std::isfinite(v) || std::fabs(v) > 32767) return 0;
    // Filled in a local and copied last, so a failed call leaves the caller's pose as it was.
    GteRenderPose p{};
    p.size = 76;
    for (int i = 0; i < 9; ++i) p.rotation[i] = int32_t(std::llround(rot[i] * 4096.0));
    p.view_x = int32_t(std::llround(t[0]));
    p.view_y = int32_t(std::llround(t[1]));
    p.view_z = int32_t(std::llround(t[2]));
    p.projection_mode = 1;
    p.projection_ref_h = 0;
    p.focal_x = int32_t(std::llround(fx * 65536.0));
    p.focal_y = int32_t(std::llround(fy * 65536.0));
    p.offset_x = int32_t(std::llround(cx * 65536.0));
    p.offset_y = int32_t(std::llround(cy * 65536.0));
    *out = p;
    return 1;
}

int vr_pose_to_transform(const double pose_orientation[4], const double pose_position[3],
                         const double reference_orientation[4], const double reference_position[3],
                         double units_per_metre, double rotation[9], double translation[3])
{
    if (!rotation || !translation) return 0;
    // Local results mean that the caller's arrays change only on success, and that an output may
    // share storage with an input.
    double rot[9], t[3];
    if (!change_of_frame(pose_orientation, pose_position, reference_orientation, reference_position, units_per_metre,
                         rot, t))
        return 0;
    std::memcpy(rotation, rot, sizeof rot);
    std::memcpy(translation, t, sizeof t);
    return 1;
}

// ---- desktop mirror ----

int xr_mirror_mode_parse(const char *v)
{
    if (!v || !*v) return 1;
    // Only the first character counts, so "01" also reads as off. The other words must match
    // exactly, in lower case; anything unknown falls through to 1.
    if (v[0] == '0') return 0;
    if (std::strcmp(v, "sbs") == 0 || std::strcmp(v, "both") == 0 || std::strcmp(v, "2") == 0) return 2;
    if (std::strcmp(v, "right") == 0 || std::strcmp(v, "3") == 0 || std::strcmp(v, "r") == 0) return 3;
    return 1;
}

int xr_mirror_mode(void)
{
    // Initialised at the first call, so the variable has to be set before then; later changes have
    // no effect.
    static const int mode = xr_mirror_mode_parse(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    return mode;
}

int xr_mirror_active(void) { return xr_mirror_mode() != 0 && s_status.running != 0; }

} // extern "C"
