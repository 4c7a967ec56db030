// Screen colour tables: one 32,768-entry table from 15-bit colour to 8-bit RGB, built once per
// screen kind, so that the per-pixel colour model of a CRT tube costs one indexed load.
//
// A kind describes its source display by the chromaticities of its primaries and white, a gamma
// exponent, a gain (tubes never reach full white) and a black lift (nor full black). The table
// maps each colour through the source's transfer curve into linear light, converts it to the
// target gamut (sRGB or Display P3) through XYZ, lifts the black level and encodes it with the
// sRGB curve. The three kinds share the D65 white of the targets, so no chromatic adaptation is
// needed between the two matrices.

#include "gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kEntries = 32768;
constexpr size_t kBytes = kEntries * 3 + 1; // entries, then the pass-through flag

using Mat3 = double[3][3];

struct Primaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

struct Kind {
    Primaries p;
    double exponent_base, gain, lift, default_strength;
    bool uses_strength;
};

const Kind kKinds[4] = {
    {{}, 0, 0, 0, 0, false},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.92, 0.004, 0.0, true},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.90, 0.012, 0.25, true},
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.35, 0.95, 0.002, 0.0, false},
};

const Primaries kSrgb{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
const Primaries kP3{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

bool invert(const Mat3 m, Mat3 out)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-300) return false;
    const double id = 1.0 / det;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * id;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * id;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * id;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * id;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * id;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * id;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * id;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * id;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * id;
    return true;
}

void multiply(const Mat3 a, const Mat3 b, Mat3 out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Linear RGB to XYZ: primaries as columns, scaled so that RGB (1, 1, 1) gives the white at Y = 1.
bool rgb_to_xyz(const Primaries &p, Mat3 out)
{
    const double xy[3][2] = {{p.rx, p.ry}, {p.gx, p.gy}, {p.bx, p.by}};
    Mat3 m;
    for (int c = 0; c < 3; ++c) {
        const double x = xy[c][0], y = xy[c][1];
        m[0][c] = x / y;
        m[1][c] = 1.0;
        m[2][c] = (1.0 - x - y) / y;
    }
    const double w[3] = {p.wx / p.wy, 1.0, (1.0 - p.wx - p.wy) / p.wy};
    Mat3 inv;
    if (!invert(m, inv)) return false;
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = m[r][c] * s[c];
    return true;
}

inline double srgb_encode(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

inline uint8_t to_byte(double v)
{
    if (v < 0) return 0;
    return (uint8_t)(int)(std::fmin(v, 1.0) * 255.0 + 0.5);
}

void fill_passthrough(uint8_t *t)
{
    for (int i = 0; i < kEntries; ++i) {
        const int r = i & 31, g = (i >> 5) & 31, b = (i >> 10) & 31;
        t[i * 3 + 0] = (uint8_t)((r << 3) | (r >> 2));
        t[i * 3 + 1] = (uint8_t)((g << 3) | (g >> 2));
        t[i * 3 + 2] = (uint8_t)((b << 3) | (b >> 2));
    }
    t[kEntries * 3] = 1;
}

} // namespace

extern "C" {

int screen_kind_from_name(const char *name, int32_t *kind)
{
    if (!name || !kind) return 0;
    static const char *const names[4] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, names[i]) == 0) {
            *kind = i;
            return 1;
        }
    }
    return 0;
}

ColorLut *color_lut_create(const ColorLutParams *params)
{
    auto *t = static_cast<uint8_t *>(std::malloc(kBytes));
    if (!t) return nullptr;
    if (!params || params->kind <= 0 || params->kind > 3) {
        fill_passthrough(t);
        return reinterpret_cast<ColorLut *>(t);
    }
    const Kind &k = kKinds[params->kind];
    double exponent = k.exponent_base;
    if (k.uses_strength) {
        const double strength = params->strength < 0 ? k.default_strength : params->strength;
        exponent += 0.4 * std::fmin(1.0, strength);
    }
    Mat3 src, dst, dst_inv, conv;
    if (!rgb_to_xyz(k.p, src) || !rgb_to_xyz(params->target == 1 ? kP3 : kSrgb, dst) ||
        !invert(dst, dst_inv)) {
        fill_passthrough(t);
        return reinterpret_cast<ColorLut *>(t);
    }
    multiply(dst_inv, src, conv);

    double lin[32];
    for (int c = 0; c < 32; ++c) lin[c] = std::fmin(1.0, k.gain * std::pow(c / 31.0, exponent));
    for (int i = 0; i < kEntries; ++i) {
        const double L[3] = {lin[i & 31], lin[(i >> 5) & 31], lin[(i >> 10) & 31]};
        for (int ch = 0; ch < 3; ++ch) {
            double v = conv[ch][0] * L[0] + conv[ch][1] * L[1] + conv[ch][2] * L[2];
            v = std::fmin(1.0, std::fmax(0.0, v));
            v = v * (1.0 - k.lift) + k.lift;
            t[i * 3 + ch] = to_byte(srgb_encode(v));
        }
    }
    t[kEntries * 3] = 0;
    return reinterpret_cast<ColorLut *>(t);
}

void color_lut_destroy(ColorLut *lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut *lut)
{
    return lut ? reinterpret_cast<const uint8_t *>(lut)[kEntries * 3] : 0;
}

void color_lut_map555(const ColorLut *lut, uint16_t colour, uint8_t *r, uint8_t *g, uint8_t *b)
{
    const uint8_t *e = reinterpret_cast<const uint8_t *>(lut) + (size_t)(colour & 0x7FFF) * 3;
    if (r) *r = e[0];
    if (g) *g = e[1];
    if (b) *b = e[2];
}

} // extern "C"
