/* The SPU's float shadow mixer and verifier (see spu_shadow.h).
 *
 * The decision (on or off) comes from the player's setting, overridden by PSX_AUDIO_SHADOW, and is
 * made again after every change of the setting. The verifier follows four slow level envelopes
 * (normal and shadow, both sides), keeps one point of each per 64 frames and judges a window of
 * 1,024 points by the level ratio and the best lagged correlation of the two mixes; a gain
 * calibration absorbs a consistent level difference once per reset. Emulation thread only. */
#include "devices/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The mixer opens a chunk with spu_shadow_tap_begin, fills tap frames and sets their count;
// spu_shadow_process then remixes the recorded voices into s_shadow_l and s_shadow_r, feeds both
// mixes to s_verifier, and overwrites the output only if the verifier accepts. s_cfg holds the
// player's setting, while s_enabled caches the final decision, with -1 meaning it has still to be
// made. Nothing here is locked, so all calls must stay on one thread.
int s_cfg;
int s_enabled = -1;
SpuShadowTapFrame s_shadow_tap[SPU_SHADOW_CHUNK];
int s_shadow_tap_on;
int s_shadow_tap_frame;
float s_shadow_l[SPU_SHADOW_CHUNK];
float s_shadow_r[SPU_SHADOW_CHUNK];
ShadowVerifier s_verifier;
SpuShadowInfo s_info;

// The result is cached because this runs for every chunk. When the environment variable exists it
// decides alone and s_cfg is ignored; the setting counts only when the variable is absent.
int decide()
{
    if (s_enabled >= 0) return s_enabled;
    const char *env = std::getenv("PSX_AUDIO_SHADOW");
    if (env) {
        const char c = env[0];
        s_enabled = (c == 'O' || c == 'T' || c == 'Y' || c == 'o' || c == 't' || c == 'y' || c == '1') ? 1 : 0;
    } else {
        s_enabled = s_cfg;
    }
    return s_enabled;
}

// Sums in double so that about a thousand small floats add up without visible rounding. The caller
// must keep n above zero and first + n within the 1,024 points.
double mean_of(const float (*h)[2], int first, int n, int side)
{
    double s = 0;
    for (int i = 0; i < n; i++) s += h[first + i][side];
    return s / n;
}

/* Pearson correlation of normal points 56..1023 against shadow points 56-d..1023-d on one side;
 * false when either side is (nearly) constant. */
bool pearson(const ShadowVerifier *v, int lag, int side, double &out)
{
    // Starting at point 56 lets the largest lag, 56, still read shadow point 0, and gives every
    // lag the same 968 pairs, so their correlations compare fairly.
    constexpr int kFirst = 56, kPairs = 1024 - 56;
    const double ma = mean_of(v->normal_hist, kFirst, kPairs, side);
    const double mb = mean_of(v->shadow_hist, kFirst - lag, kPairs, side);
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < kPairs; i++) {
        const double a = v->normal_hist[kFirst + i][side] - ma;
        const double b = v->shadow_hist[kFirst - lag + i][side] - mb;
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    // The variance floor keeps the division below away from zero; a flat side has no shape to
    // correlate.
    if (saa / kPairs <= 1e-12 || sbb / kPairs <= 1e-12) return false;
    out = sab / std::sqrt(saa * sbb);
    return true;
}

// Returns 0 when the window gives no verdict (too quiet, or spent on calibration), 1 for a good
// window and 2 for a bad one. Every path must set hist_count back to 0, because
// shadow_verifier_judge uses it as the next write index and 1,024 would lie past the arrays.
int judge_window(ShadowVerifier *v)
{
    double sum_n = 0, sum_s = 0;
    for (int i = 0; i < 1024; i++) {
        sum_n += static_cast<double>(v->normal_hist[i][0]) + v->normal_hist[i][1];
        sum_s += static_cast<double>(v->shadow_hist[i][0]) + v->shadow_hist[i][1];
    }
    const double level = sum_n / 2048.0;
    // A nearly silent window proves nothing, so strikes, good windows and acceptance stay as they
    // are. This also keeps the ratio's divisor away from zero.
    if (level < 0.002) {
        v->hist_count = 0;
        return 0;
    }
    const double ratio = (sum_s / 2048.0) / level;

    double var = 0;
    for (int i = 0; i < 1024; i++)
        for (int side = 0; side < 2; side++) {
            const double d = v->normal_hist[i][side] - level;
            var += d * d;
        }
    var /= 1024.0;
    double corr;
    // With flat envelopes a correlation is meaningless, so it counts as perfect and the level
    // ratio alone decides.
    if (var <= 1e-10) {
        corr = 1.0;
    } else {
        bool any = false;
        double best = 0;
        // A lag pairs each normal point with an earlier shadow point, which tolerates a normal mix
        // that trails the shadow by up to 56 points, or 3,584 frames. A side that is constant is
        // left out of the average instead of pulling it down.
        for (int lag = 0; lag <= 56; lag += 2) {
            double sum = 0;
            int sides = 0;
            for (int side = 0; side < 2; side++) {
                double c;
                if (pearson(v, lag, side, c)) {
                    sum += c;
                    sides++;
                }
            }
            if (!sides) continue;
            const double val = sum / sides;
            if (!any || val > best) best = val;
            any = true;
        }
        corr = any ? best : 0.0;
    }
    v->hist_count = 0;
    v->last_correlation = static_cast<float>(corr);
    v->last_level_ratio = static_cast<float>(ratio);

    // A window that correlates well but is off in level is used for calibration and gets no
    // verdict. At most six windows go this way; after that, or once calibrated, a level error is
    // judged like any other.
    if (!v->calibrated && corr >= 0.7 && ratio >= 0.2 && ratio <= 5.0 && (ratio < 0.85 || ratio > 1.15) &&
        v->cal_count < 6) {
        // The three slots form a ring, so a fourth ratio replaces the first and the newest three
        // are compared again.
        v->cal_ratio[v->cal_count % 3] = static_cast<float>(ratio);
        v->cal_count++;
        if (v->cal_count >= 3) {
            const double m = (static_cast<double>(v->cal_ratio[0]) + v->cal_ratio[1] + v->cal_ratio[2]) / 3.0;
            bool close = true;
            for (float r : v->cal_ratio) close = close && std::fabs(r / m - 1.0) < 0.1;
            if (close) {
                // Ratios 1.50, 1.55 and 1.45 average 1.5 and each lies within 10% of that, so a
                // gain of 1.0 becomes about 0.67. A mean of 5.0 would give 0.2 and is held at
                // 0.25.
                double gain = v->gain / m;
                gain = gain < 0.25 ? 0.25 : (gain > 4.0 ? 4.0 : gain);
                v->gain = static_cast<float>(gain);
                v->calibrated = 1;
                v->strikes = 0;
            }
        }
        return 0;
    }

    const bool level_ok = ratio >= 0.55 && ratio <= 1.6;
    const bool good = corr >= 0.5 && level_ok;
    if (v->accepted) {
        if (good) {
            // A good window takes back one strike, so isolated failures fade: bad, bad, good, bad,
            // bad counts 1, 2, 1, 2, 3 and degrades on the last.
            if (v->strikes > 0) v->strikes--;
        } else if (++v->strikes >= 3) {
            std::snprintf(v->pending_reason, sizeof v->pending_reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                          corr, ratio);
            v->accepted = 0;
            v->good_windows = 0;
            v->strikes = 0;
            // Each degrade doubles the good windows needed in a row to be accepted again (1, 2, 4,
            // 8, then 16 at most), so an unsuitable mix can't keep switching in and out.
            v->required_good = v->required_good * 2 > 16 ? 16 : v->required_good * 2;
            v->degrade_count++;
        }
    } else if (good) {
        if (++v->good_windows >= v->required_good) {
            v->accepted = 1;
            v->strikes = 0;
        }
    } else {
        v->good_windows = 0;
    }
    v->low_correlation = corr < 0.5 && level_ok;
    return good ? 1 : 2;
}

int16_t to_sample(float x)
{
    const float s = x * 32768.0f;
    if (s <= -32768.0f) return -32768;
    if (s >= 32767.0f) return 32767;
    return static_cast<int16_t>(s); /* truncates toward zero */
}

} // namespace

extern "C" {

void spu_shadow_set_enabled(int on)
{
    s_cfg = on != 0;
    // Drops the cached decision, so the next decide() reads the environment again.
    s_enabled = -1;
}

int spu_shadow_enabled(void)
{
    return decide();
}

// Zero is the right start for every field but two: a gain of 0 would mute the shadow mix, and
// required_good of 1 lets the first good window accept.
void shadow_verifier_init(ShadowVerifier *v)
{
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required_good = 1;
}

void spu_shadow_reset(void)
{
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.on = static_cast<uint32_t>(decide());
    s_info.gain = 1.0f;
}

// Takes one frame, with samples as fractions of full scale. Each envelope moves 0.75% of the way
// to the rectified sample, so a step from 0 to 1 reads 0.0075, then about 0.0149. Returns 0 until
// the 65,536th frame completes a window, then judge_window's result.
int shadow_verifier_judge(ShadowVerifier *v, float nl, float nr, float sl, float sr)
{
    const float x[4] = {nl, nr, sl, sr};
    for (int i = 0; i < 4; i++) v->env[i] += (std::fabs(x[i]) - v->env[i]) * 0.0075f;
    if (++v->sample_count < 64) return 0;
    v->sample_count = 0;
    v->normal_hist[v->hist_count][0] = v->env[0];
    v->normal_hist[v->hist_count][1] = v->env[1];
    v->shadow_hist[v->hist_count][0] = v->env[2];
    v->shadow_hist[v->hist_count][1] = v->env[3];
    if (++v->hist_count < 1024) return 0;
    return judge_window(v);
}

void spu_shadow_tap_begin(int on)
{
    s_shadow_tap_on = on;
    s_shadow_tap_frame = 0;
    // Clearing leaves valid at 0 for voices the mixer doesn't fill, so no voice of an earlier
    // chunk is mixed again. The count set to 0 above makes spu_shadow_process return early until a
    // new count arrives.
    if (on) std::memset(s_shadow_tap, 0, sizeof s_shadow_tap);
}

SpuShadowTapFrame *spu_shadow_tap_frame(uint32_t index)
{
    // Null means "don't record", either because the tap is off or the chunk is full; callers must
    // test for it.
    return s_shadow_tap_on && index < SPU_SHADOW_CHUNK ? &s_shadow_tap[index] : nullptr;
}

void spu_shadow_tap_set_count(uint32_t frames)
{
    s_shadow_tap_frame = static_cast<int>(frames > SPU_SHADOW_CHUNK ? SPU_SHADOW_CHUNK : frames);
}

SpuShadowTapFrame *spu_shadow_tap_buffer(void)
{
    return s_shadow_tap;
}

uint32_t spu_shadow_tap_count(void)
{
    return static_cast<uint32_t>(s_shadow_tap_frame);
}

void spu_shadow_get_info(SpuShadowInfo *out)
{
    if (out) *out = s_info;
}

void spu_shadow_process(uint32_t *frames, uint32_t count)
{
    if (!decide() || !frames || count < 1 || s_shadow_tap_frame < 1) return;
    // Frames beyond the shorter of the two counts are neither judged nor replaced and keep the
    // normal mix.
    const uint32_t n = count < static_cast<uint32_t>(s_shadow_tap_frame) ? count : static_cast<uint32_t>(s_shadow_tap_frame);
    ShadowVerifier &v = s_verifier;
    for (uint32_t i = 0; i < n; i++) {
        const SpuShadowTapFrame &tf = s_shadow_tap[i];
        float acc_l = 0.0f, acc_r = 0.0f;
        if (tf.enabled) {
            for (const SpuShadowTapVoice &tv : tf.voices) {
                if (!tv.valid) continue;
                const float t = tv.fraction;
                /* Samples as fractions of full scale, like the normal mix the verifier compares
                 * against (its samples are scaled by 2^-15 too). */
                constexpr float k = 1.0f / 32768.0f;
                const float a = tv.xm1 * k, b = tv.x0 * k, c = tv.x1 * k, d = tv.x2 * k;
                // Catmull-Rom in Horner form: t = 0 gives b and t = 1 gives c, so the curve passes
                // through the samples themselves.
                const float y = (((1.5f * b - 0.5f * a - 1.5f * c + 0.5f * d) * t + (a - 2.5f * b + 2.0f * c - 0.5f * d)) * t +
                                 (0.5f * c - 0.5f * a)) * t + b;
                const float val = y * static_cast<float>(tv.level) * (1.0f / 32768.0f);
                // The tap stores volumes halved, so 16384 stands for unity and 8192 scales by 0.5.
                acc_l += val * static_cast<float>(tv.vol_left) * (1.0f / 16384.0f);
                acc_r += val * static_cast<float>(tv.vol_right) * (1.0f / 16384.0f);
            }
            acc_l *= static_cast<float>(tf.main_left) * (1.0f / 16384.0f);
            acc_r *= static_cast<float>(tf.main_right) * (1.0f / 16384.0f);
        }
        s_shadow_l[i] = v.gain * acc_l;
        s_shadow_r[i] = v.gain * acc_r;
    }
    // Taken before judging, so that a fall from accepted to refused can be seen below. A chunk of
    // at most 2,048 frames can complete no more than one window.
    const bool was_accepting = v.accepted != 0;
    for (uint32_t i = 0; i < n; i++) {
        const int16_t nl = static_cast<int16_t>(frames[i] & 0xFFFF), nr = static_cast<int16_t>(frames[i] >> 16);
        // Must run before the output is replaced, or the verifier would compare the shadow mix
        // with itself.
        shadow_verifier_judge(&v, nl * (1.0f / 32768.0f), nr * (1.0f / 32768.0f), s_shadow_l[i], s_shadow_r[i]);
    }
    s_info.on = 1;
    s_info.accepted = v.accepted;
    s_info.degrade_count = v.degrade_count;
    s_info.last_correlation = v.last_correlation;
    s_info.last_level_ratio = v.last_level_ratio;
    s_info.gain = v.gain;
    if (was_accepting && !v.accepted && v.pending_reason[0]) {
        std::memcpy(s_info.last_reason, v.pending_reason, sizeof s_info.last_reason);
        s_info.last_reason[sizeof s_info.last_reason - 1] = 0;
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", v.pending_reason);
        v.pending_reason[0] = 0;
    }
    // The verdict covers the whole chunk, including frames before the window ended. The samples
    // were scaled before judging, so a newly calibrated gain is first heard in the next chunk.
    if (v.accepted) {
        for (uint32_t i = 0; i < n; i++)
            frames[i] = static_cast<uint16_t>(to_sample(s_shadow_l[i])) |
                        (static_cast<uint32_t>(static_cast<uint16_t>(to_sample(s_shadow_r[i]))) << 16);
    }
}

} // extern "C"
