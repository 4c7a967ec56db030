// Software rasteriser, drawing half: triangles, rectangles, lines, fills, copies and VRAM words.
//
// Owns the drawing state (draw area, blend mode, mask bits, texture window, modulation, filter,
// faithful mode, the per-triangle sub-pixel and perspective data) and draws each primitive into
// up to three targets: the VRAM image at native resolution (what the guest reads back), the
// shadow buffer at the internal scale, and the current wide surface. The shadow and wide surfaces
// themselves, and every conversion to 32-bit pixels, are in sw_output.cpp.
//
// The rules reproduced here are the console's: the top-left fill rule with edges rounded up to
// the next pixel centre, 5-bit channels without dithering, texels of 0x0000 transparent, bit 15
// of a texel selecting per-pixel blending, and the mask bit written from the draw state, ORed with
// a textured pixel's texel bit 15 (the old pixel's bit is never carried over).
//
// Driven by one thread at a time: the emulation thread through SW_BACKEND, or the OpenGL
// renderer's thread while it owns the renderer. No locks.

#include "gpu/sw_raster.h"

#include "gpu/gpu_vram_dirty.h"
#include "gpu/renderer.h"
#include "gpu/sw_internal.h"
#include "gpu/widescreen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

using swr::RasterTarget;

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_tex_edge_pct = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

uint16_t *g_vram = nullptr;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
int g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
int g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int g_raw_texture = 0;
int g_texture_filter_req = 0, g_texture_filter = 0;
int g_faithful_authority = 0;
int g_precise_valid = 0;
int32_t g_precise_x16[3], g_precise_y16[3];
int g_perspective_valid = 0;
float g_perspective_q[3];
int g_perspective_triangles = 0;
uint64_t g_draw_count = 0;
int g_uv_lim[4] = {0, 0, 255, 255};

// ---------------------------------------------------------------------------------------------
// Pixels

inline uint16_t blend555(uint16_t b, uint16_t f, int mode)
{
    const int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    int r, g, bl;
    switch (mode) {
    case 0:
        r = (br + fr) >> 1, g = (bg + fg) >> 1, bl = (bb + fb) >> 1;
        break;
    case 1:
        r = std::min(31, br + fr), g = std::min(31, bg + fg), bl = std::min(31, bb + fb);
        break;
    case 2:
        r = std::max(0, br - fr), g = std::max(0, bg - fg), bl = std::max(0, bb - fb);
        break;
    default:
        r = std::min(31, br + (fr >> 2)), g = std::min(31, bg + (fg >> 2)),
        bl = std::min(31, bb + (fb >> 2));
        break;
    }
    return (uint16_t)(r | (g << 5) | (bl << 10));
}

// The pixel write rule of one draw: mask test, optional blend, mask bit from the draw state.
struct Writer {
    uint16_t setbit;
    bool check;
    int mode;

    inline void put(uint16_t *p, uint16_t colour, bool blend, uint16_t texel_bit = 0) const
    {
        const uint16_t old = *p;
        if (check && (old & 0x8000)) return;
        if (blend) colour = blend555(old, colour, mode);
        *p = (uint16_t)((colour & 0x7FFF) | setbit | texel_bit);
    }
};

// n copies of v from p on, eight at a time where it can (a plain store loop of 16-bit words is
// not widened by the compiler).
inline void fill_words(uint16_t *p, int n, uint16_t v)
{
    typedef uint16_t W8 __attribute__((vector_size(16)));
    const W8 v8 = {v, v, v, v, v, v, v, v};
    int i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, &v8, sizeof v8);
    for (; i < n; ++i) p[i] = v;
}

inline Writer make_writer()
{
    return Writer{(uint16_t)(g_mask_set_bit ? 0x8000 : 0), g_mask_check_bit != 0,
                  g_semi_trans_mode};
}

inline void mark_row(const RasterTarget &t, int y)
{
    if (t.is_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((unsigned)y);
}

// Clip rectangle of a target intersected with its own bounds; false when nothing is left.
inline bool effective_clip(const RasterTarget &t, int &x1, int &y1, int &x2, int &y2)
{
    x1 = std::max(t.clip_x1, 0);
    y1 = std::max(t.clip_y1, 0);
    x2 = std::min(t.clip_x2, t.width - 1);
    y2 = std::min(t.clip_y2, t.height - 1);
    return x1 <= x2 && y1 <= y2;
}

// ---------------------------------------------------------------------------------------------
// Textures

struct Texture {
    const uint16_t *vram;
    int page_x, row_base, depth, clut_x, clut_y;
    int keep_u, set_u, keep_v, set_v; // texture window as AND / OR masks

    inline uint16_t fetch(int u, int v) const
    {
        u = (u & keep_u) | set_u;
        v = (v & keep_v) | set_v;
        const uint16_t *row = vram + (size_t)((row_base + v) & 511) * kVramW;
        switch (depth) {
        case 0: {
            const uint16_t w = row[(page_x + (u >> 2)) & 1023];
            const int idx = (w >> ((u & 3) * 4)) & 0xF;
            return vram[(size_t)clut_y * kVramW + ((clut_x + idx) & 1023)];
        }
        case 1: {
            const uint16_t w = row[(page_x + (u >> 1)) & 1023];
            const int idx = (w >> ((u & 1) * 8)) & 0xFF;
            return vram[(size_t)clut_y * kVramW + ((clut_x + idx) & 1023)];
        }
        default:
            return row[(page_x + u) & 1023];
        }
    }
};

Texture make_texture(uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    Texture t;
    t.vram = g_vram;
    t.page_x = (texpage & 0xF) * 64;
    t.row_base = ((texpage >> 4) & 1) * 256;
    t.depth = (texpage >> 7) & 3;
    t.clut_x = clut_x & 1023;
    t.clut_y = clut_y & 511;
    t.keep_u = ~(g_tw_mask_x * 8) & 0xFF;
    t.set_u = (g_tw_off_x & g_tw_mask_x) * 8;
    t.keep_v = ~(g_tw_mask_y * 8) & 0xFF;
    t.set_v = (g_tw_off_y & g_tw_mask_y) * 8;
    return t;
}

// Bilinear sample at (u, v) (texel units, the half-texel bias already added). Returns a texel
// whose bit 15 is the weighted majority of the taps' bits; 0x0000 when the base texel is
// transparent.
uint16_t texel_fetch_bilinear(const Texture &tex, float u, float v)
{
    const float fu0 = std::floor(u), fv0 = std::floor(v);
    int bu = (int)fu0 & 255, bv = (int)fv0 & 255;
    const int fu = (int)((u - fu0) * 256.0f), fv = (int)((v - fv0) * 256.0f);
    int nu = fu < 128 ? ((bu - 1) & 255) : ((bu + 1) & 255);
    int nv = fv < 128 ? ((bv - 1) & 255) : ((bv + 1) & 255);
    if (g_tw_mask_x == 0 && g_tw_mask_y == 0) {
        auto cl = [](int c, int lo, int hi) { return std::clamp(c, lo, hi); };
        bu = cl(bu, g_uv_lim[0], g_uv_lim[2]);
        nu = cl(nu, g_uv_lim[0], g_uv_lim[2]);
        bv = cl(bv, g_uv_lim[1], g_uv_lim[3]);
        nv = cl(nv, g_uv_lim[1], g_uv_lim[3]);
    }
    const uint16_t t00 = tex.fetch(bu, bv);
    if (t00 == 0) return 0;
    const uint16_t t10 = tex.fetch(nu, bv), t01 = tex.fetch(bu, nv), t11 = tex.fetch(nu, nv);
    const int gu = std::min(128, std::abs(fu - 128)), gv = std::min(128, std::abs(fv - 128));
    int w[4] = {(256 - gu) * (256 - gv), gu * (256 - gv), (256 - gu) * gv, gu * gv};
    const uint16_t t[4] = {t00, t10, t01, t11};
    int sum = 0, r = 0, g = 0, b = 0, mask_w = 0;
    for (int i = 0; i < 4; ++i) {
        if (t[i] == 0) w[i] = 0;
        sum += w[i];
        r += (t[i] & 31) * w[i];
        g += ((t[i] >> 5) & 31) * w[i];
        b += ((t[i] >> 10) & 31) * w[i];
        if (t[i] & 0x8000) mask_w += w[i];
    }
    // The base tap is never transparent here, so sum > 0.
    uint16_t out = (uint16_t)((r / sum) | ((g / sum) << 5) | ((b / sum) << 10));
    if (mask_w * 2 >= sum) out |= 0x8000;
    return out;
}

// Write one texel: transparent 0x0000 skipped, modulated unless raw, blended when bit 15 is set;
// the texel's bit 15 also becomes the pixel's mask bit, as on the console.
inline void put_textured(const Writer &wr, bool semi, uint16_t *p, uint16_t texel, int mr, int mg,
                         int mb, bool raw)
{
    if (texel == 0) return;
    uint16_t c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        const int r = std::min(31, ((texel & 31) * mr) >> 4);
        const int g = std::min(31, (((texel >> 5) & 31) * mg) >> 4);
        const int b = std::min(31, (((texel >> 10) & 31) * mb) >> 4);
        c = (uint16_t)(r | (g << 5) | (b << 10));
    }
    wr.put(p, c, semi && (texel & 0x8000), (uint16_t)(texel & 0x8000));
}

// ---------------------------------------------------------------------------------------------
// Texel runs
//
// The spans of textured primitives work out per span (or per primitive) what the per-pixel forms
// above work out per pixel: the texture depth is a template argument, the texel coordinates of a
// run of pixels are computed four at a time with the same float operations as one at a time (so
// they are the same numbers), the CLUT's row is found once per primitive, and modulation is a
// table lookup. A texel and its CLUT entry are then one load each, from VRAM and in drawing order:
// a primitive that draws over its own texture or CLUT sees them as it always did (a copy of the
// CLUT would have to prove first that the primitive cannot reach it, for no gain over a load that
// hits the cache anyway).

// min(31, channel * factor / 16) for 5-bit channels and factors (16 leaves the channel as it is).
struct ModulationTable {
    uint8_t at[32][32]; // [factor][channel]
};

constexpr ModulationTable make_modulation_table()
{
    ModulationTable t{};
    for (int m = 0; m < 32; ++m)
        for (int c = 0; c < 32; ++c) t.at[m][c] = (uint8_t)std::min(31, (c * m) >> 4);
    return t;
}

constexpr ModulationTable kModulate = make_modulation_table();

inline uint16_t modulate(uint16_t texel, const uint8_t *mr, const uint8_t *mg, const uint8_t *mb)
{
    return (uint16_t)(mr[texel & 31] | mg[(texel >> 5) & 31] << 5 | mb[(texel >> 10) & 31] << 10);
}

// The CLUT of a texture: its VRAM row found once; entry idx is at column (x + idx) & 1023 of it.
struct ClutReader {
    const uint16_t *row;
    int x;

    explicit ClutReader(const Texture &t) : row(t.vram ? t.vram + (size_t)t.clut_y * kVramW : nullptr), x(t.clut_x) {}
    inline uint16_t at(int idx) const { return row[(x + idx) & 1023]; }
};

// Texel number `u` (within the texture window) of texture row `v`: the VRAM word that holds it
// and, for 4- and 8-bit textures, its bit offset in the word.
template <int Depth> inline int texel_word(const Texture &t, int u, int v)
{
    const int col = Depth == 0 ? (u >> 2) : Depth == 1 ? (u >> 1) : u;
    return ((t.row_base + v) & 511) * kVramW + ((t.page_x + col) & 1023);
}
template <int Depth> inline int texel_shift(int u) { return Depth == 0 ? (u & 3) * 4 : Depth == 1 ? (u & 1) * 8 : 0; }

// The texel in VRAM word w at bit offset shift, through the CLUT for 4- and 8-bit textures.
template <int Depth> inline uint16_t texel_from_word(const ClutReader &clut, uint16_t w, int shift)
{
    if constexpr (Depth == 0) return clut.at((w >> shift) & 0xF);
    else if constexpr (Depth == 1) return clut.at((w >> shift) & 0xFF);
    else return w;
}

// How a span's texels become pixel colours: raw, modulated by one colour, or (shaded textures)
// modulated per pixel.
struct TexelColour {
    bool raw, plain; // plain: modulation by 16 in every channel changes nothing
    const uint8_t *mr, *mg, *mb;
    int fr, fg, fb; // the factors

    TexelColour(bool raw_texels, int r, int g, int b)
        : raw(raw_texels), plain(r == 16 && g == 16 && b == 16), mr(kModulate.at[r]), mg(kModulate.at[g]),
          mb(kModulate.at[b]), fr(r), fg(g), fb(b)
    {
    }
    inline uint16_t of(uint16_t texel) const
    {
        return (raw || plain) ? (uint16_t)(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
    }
};

// A texel written as put_textured writes it, its colour already worked out. Plain: neither
// blending nor the mask test is on, so the old pixel plays no part.
template <bool Plain = false>
inline void put_texel(const Writer &wr, bool semi, uint16_t *p, uint16_t texel, uint16_t colour)
{
    if constexpr (Plain)
        *p = (uint16_t)((colour & 0x7FFF) | wr.setbit | (texel & 0x8000));
    else
        wr.put(p, colour, semi && (texel & 0x8000), (uint16_t)(texel & 0x8000));
}

// ---------------------------------------------------------------------------------------------
// Pixel lanes
//
// Four or eight neighbouring pixels of a span written together, each by the rule Writer::put
// applies to one: the lanes are distinct pixels, so reading every old pixel first and writing
// every new one after gives what one pixel after the other gives.

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef uint16_t U4 __attribute__((vector_size(8)));
typedef int16_t S4 __attribute__((vector_size(8)));
typedef int16_t S8 __attribute__((vector_size(16)));

template <class V> inline V lanes_of(int value) { return V{} + (int16_t)value; }

template <class V> inline V min31_lanes(V a)
{
    const V k31 = lanes_of<V>(31);
    return a > k31 ? k31 : a;
}

// blend555 on every lane.
template <class V> [[gnu::always_inline]] inline V blend_lanes(V b, V f, int mode)
{
    const V br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    const V fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    const V zero{};
    V r, g, bl;
    switch (mode) {
    case 0:
        r = (br + fr) >> 1, g = (bg + fg) >> 1, bl = (bb + fb) >> 1;
        break;
    case 1:
        r = min31_lanes(br + fr), g = min31_lanes(bg + fg), bl = min31_lanes(bb + fb);
        break;
    case 2: {
        const V dr = br - fr, dg = bg - fg, db = bb - fb;
        r = dr < zero ? zero : dr, g = dg < zero ? zero : dg, bl = db < zero ? zero : db;
        break;
    }
    default:
        r = min31_lanes(br + (fr >> 2)), g = min31_lanes(bg + (fg >> 2)), bl = min31_lanes(bb + (fb >> 2));
        break;
    }
    return r | (g << 5) | (bl << 10);
}

// Lanes of texels modulated by per-lane factors (0..31 for each channel), as kModulate gives.
[[gnu::always_inline]] inline S8 modulate_lanes(S8 texel, S8 mr, S8 mg, S8 mb)
{
    const S8 r = min31_lanes(((texel & 31) * mr) >> 4), g = min31_lanes((((texel >> 5) & 31) * mg) >> 4),
             b = min31_lanes((((texel >> 10) & 31) * mb) >> 4);
    return r | (g << 5) | (b << 10);
}

// The pixels from p on, one per lane, written as Writer::put writes each: lanes set in `skip`
// left as they are (transparent texels), lanes set in `blend` blended when semi-transparency is
// on, `tbit` (a texel's bit 15) ORed into the mask bit. Plain: neither blending nor the mask test
// is on.
template <bool Plain, class V>
[[gnu::always_inline]] inline void put_lanes(const Writer &wr, bool semi, uint16_t *p, V colour, V tbit, V skip, V blend)
{
    V old;
    std::memcpy(&old, p, sizeof old);
    if constexpr (!Plain) {
        const V zero{};
        if (wr.check) skip |= old < zero; // bit 15 of the old pixel
        if (semi) colour = blend != zero ? blend_lanes(old, colour, wr.mode) : colour;
    }
    V out = (colour & 0x7FFF) | tbit | lanes_of<V>(wr.setbit);
    out = skip != V{} ? old : out;
    std::memcpy(p, &out, sizeof out);
}

// put_lanes on the first n pixels from p only (n less than the lanes).
template <bool Plain, class V>
inline void put_lanes_n(const Writer &wr, bool semi, uint16_t *p, int n, V colour, V tbit, V skip, V blend)
{
    uint16_t part[sizeof(V) / 2] = {};
    std::memcpy(part, p, (size_t)n * 2);
    put_lanes<Plain>(wr, semi, part, colour, tbit, skip, blend);
    std::memcpy(p, part, (size_t)n * 2);
}

// A span of one colour from xa to xb (end exclusive) with blending or the mask test on.
// The row holds row_w pixels.
void flat_span_lanes(uint16_t *row, int row_w, int xa, int xb, uint16_t colour, const Writer &wr, bool semi)
{
    const S8 c = lanes_of<S8>(colour), none{}, all = lanes_of<S8>(-1);
    int x = xa;
    for (; x + 8 <= xb; x += 8) put_lanes<false>(wr, semi, row + x, c, none, none, all);
    if (x >= xb) return;
    if (x + 8 <= row_w) {
        // The pixels past the span are read and written back as they were.
        const S8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
        put_lanes<false>(wr, semi, row + x, c, none, lane >= (int16_t)(xb - x), all);
    } else {
        put_lanes_n<false>(wr, semi, row + x, xb - x, c, none, none, all);
    }
}

inline bool filtering() { return g_texture_filter != 0; }

// Half-texel bias of a bilinear tap at a target scale.
inline float filter_bias(int scale) { return 0.5f / (float)scale - 1.0f / 64.0f; }

void set_uv_limits_rect(int u0, int u1, int v0, int v1)
{
    int32_t lo, hi;
    gr_uv_axis_rect(u0, u1, &lo, &hi);
    g_uv_lim[0] = lo, g_uv_lim[2] = hi;
    gr_uv_axis_rect(v0, v1, &lo, &hi);
    g_uv_lim[1] = lo, g_uv_lim[3] = hi;
}

void sw_tri_uv_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3])
{
    int32_t lo, hi;
    gr_uv_axis_triangle(xs, ys, us, g_perspective_valid, &lo, &hi);
    g_uv_lim[0] = lo, g_uv_lim[2] = hi;
    gr_uv_axis_triangle(xs, ys, vs, g_perspective_valid, &lo, &hi);
    g_uv_lim[1] = lo, g_uv_lim[3] = hi;
}

// ---------------------------------------------------------------------------------------------
// Targets and coordinate mapping

RasterTarget vram_target()
{
    return RasterTarget{g_vram, kVramW, kVramH, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, true};
}

bool shadow_target(RasterTarget &t)
{
    if (!swr::g_hr) return false;
    const int s = swr::g_scale;
    t = RasterTarget{swr::g_hr,          swr::g_hr_w,         swr::g_hr_h,
                     s,                  s * g_clip_x1,       s * g_clip_y1,
                     s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1, false};
    return true;
}

bool wide_target(RasterTarget &t)
{
    if (!swr::g_wide_cur) return false;
    const int s = swr::g_scale;
    t = RasterTarget{swr::g_wide_cur,
                     swr::g_wide_w * s,
                     kVramH * s,
                     s,
                     s * swr::view_pad_left,
                     s * g_clip_y1,
                     s * (swr::g_wide_w - swr::view_pad_right) - 1,
                     s * g_clip_y2 + s - 1,
                     false};
    return true;
}

// How VRAM x coordinates map into the wide surface, with the optional backdrop stretch.
struct WideMap {
    int dx;       // added to VRAM x before scaling
    bool stretch; // backdrop primitive: stretch x around the surface's 4:3 centre
    double c, k;
    int base;

    int map_x(int x) const
    {
        if (!stretch) return x;
        const double v = c + ((double)x - c) * k;
        return (int)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
    }
};

WideMap wide_map()
{
    WideMap m{};
    m.base = swr::g_wide_cur_base;
    m.dx = swr::g_wide_off + swr::view_shift - swr::g_wide_cur_base;
    const int W = swr::g_wide_w, off = swr::g_wide_off;
    m.stretch = g_ws_bd_stretch_on && W >= 1 && 2 * off < W && psx_ws_prim_in_backdrop() != 0;
    if (m.stretch) {
        m.c = (double)m.base + (double)(W - 2 * off) / 2.0;
        m.k = g_ws_bd_stretch_pct >= 1 ? (double)g_ws_bd_stretch_pct / 100.0
                                        : (double)W / (double)(W - 2 * off);
    }
    return m;
}

// Sub-pixel position p (16.16) at scale s, rounded half away from zero.
inline int round_precise(int32_t p, int s)
{
    const int64_t v = (int64_t)p * s;
    return v >= 0 ? (int)((v + 0x8000) >> 16) : -(int)(((-v) + 0x8000) >> 16);
}

// ---------------------------------------------------------------------------------------------
// Triangles

enum class TriKind { Flat, Gouraud, Textured, ShadedTextured };

struct TriVertex {
    int x, y;
    float u, v;       // texture coordinates
    float q;          // perspective weight (1 when none)
    float r, g, b;    // colour channels 0..31
};

struct Edge {
    int64_t start; // xa * 2^32 + 0xFFFFF800
    int64_t slope;
    int ya, dy;
    int a, b; // vertex indices (start, end)

    void setup(const TriVertex *v, int ia, int ib)
    {
        a = ia, b = ib;
        const int xa = v[ia].x, xb = v[ib].x;
        ya = v[ia].y;
        dy = v[ib].y - ya;
        const int64_t dx = (int64_t)xb - xa;
        if (dy > 0) {
            const int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(int64_t)(dy - 1) : 0);
            slope = (int64_t)(((dx * 4294967296LL) + bias) / dy);
        } else {
            slope = 0;
        }
        start = (int64_t)xa * 4294967296LL + 0xFFFFF800LL;
    }
    inline int x_at(int y) const { return (int)((start + slope * (int64_t)(y - ya)) >> 32); }
    inline float t_at(int y) const { return (float)(y - ya) / (float)dy; }
};

// Attribute values interpolated along an edge at one row.
struct EdgeAttr {
    float u, v, uq, vq, q, r, g, b;
    int ir, ig, ib; // gouraud channels, truncated per edge
};

template <TriKind K, bool Persp>
inline EdgeAttr edge_attr(const Edge &e, const TriVertex *v, int y)
{
    EdgeAttr o{};
    const TriVertex &A = v[e.a], &B = v[e.b];
    const float t = e.t_at(y);
    if constexpr (K == TriKind::Gouraud) {
        o.ir = (int)A.r + (int)((B.r - A.r) * t);
        o.ig = (int)A.g + (int)((B.g - A.g) * t);
        o.ib = (int)A.b + (int)((B.b - A.b) * t);
    }
    if constexpr (K == TriKind::Textured || K == TriKind::ShadedTextured) {
        o.u = A.u + (B.u - A.u) * t;
        o.v = A.v + (B.v - A.v) * t;
        if constexpr (Persp) {
            const float auq = A.u * A.q, buq = B.u * B.q, avq = A.v * A.q, bvq = B.v * B.q;
            o.uq = auq + (buq - auq) * t;
            o.vq = avq + (bvq - avq) * t;
            o.q = A.q + (B.q - A.q) * t;
        }
    }
    if constexpr (K == TriKind::ShadedTextured) {
        o.r = A.r + (B.r - A.r) * t;
        o.g = A.g + (B.g - A.g) * t;
        o.b = A.b + (B.b - A.b) * t;
    }
    return o;
}

struct TriParams {
    uint16_t colour;   // flat
    Texture tex;       // textured
    bool raw;          // no modulation
    int mr, mg, mb;    // flat-textured modulation
};

inline int clamp31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }

// A gouraud channel across a span: the left value plus dc * k / span (the quotient truncated
// toward zero) at pixel k of the span, stepped one pixel at a time with a remainder instead of a
// division per pixel.
struct ChannelStep {
    int base, a, q, rem, dq, dm, span; // a = |dc|; q and rem: a * k over span
    bool negative;

    ChannelStep(int left_value, int dc, int span_, int k0) : base(left_value), span(span_), negative(dc < 0)
    {
        a = negative ? -dc : dc;
        divide(a * k0, q, rem);
        divide(a, dq, dm);
    }
    // n over the span (n at least 0), without a division when n is less than the span.
    inline void divide(int n, int &quotient, int &remainder) const
    {
        if (n < span) {
            quotient = 0, remainder = n;
        } else {
            quotient = n / span, remainder = n % span;
        }
    }
    inline int value() const { return base + (negative ? -q : q); }
    inline void next()
    {
        q += dq;
        rem += dm;
        if (rem >= span) {
            ++q;
            rem -= span;
        }
    }
};

// A gouraud channel at eight neighbouring pixels k..k+7 of a span in 16-bit lanes, each lane
// stepping eight pixels at a time as ChannelStep steps one (lane j starts with the quotient and
// remainder ChannelStep has after j steps from pixel k). For spans of fewer than kLaneSpan pixels
// (eight remainders' worth stays below 2^15) whose channel goes from one value of 0..31 to
// another: every value on the way lies between the two, so none needs the clamp to 0..31.
constexpr int kLaneSpan = 4096;

struct ChannelLanes {
    S8 q, rem, neg;
    S8 offset, dq, dm, span; // offset: the base less neg, so that the value is (q ^ neg) + offset

    [[gnu::always_inline]] explicit ChannelLanes(const ChannelStep &at_k)
        : neg(lanes_of<S8>(at_k.negative ? -1 : 0)), offset(lanes_of<S8>(at_k.base + (at_k.negative ? 1 : 0))),
          span(lanes_of<S8>(at_k.span))
    {
        const int n = at_k.span;
        // Eight steps: 8 * dm is under eight spans, and each whole span in it carries one.
        int step_q = 8 * at_k.dq, step_rem = 8 * at_k.dm;
        const auto carry = [n, &step_q, &step_rem](int spans) {
            const bool over = step_rem >= spans * n;
            step_q += over ? spans : 0;
            step_rem -= over ? spans * n : 0;
        };
        carry(4), carry(2), carry(1);
        dq = lanes_of<S8>(step_q), dm = lanes_of<S8>(step_rem);
        // j steps: rem + j * dm is under eight spans likewise.
        const S8 j = {0, 1, 2, 3, 4, 5, 6, 7};
        q = (int16_t)at_k.q + j * (int16_t)at_k.dq;
        rem = (int16_t)at_k.rem + j * (int16_t)at_k.dm;
        const auto carry_lanes = [n, this](int spans) {
            const S8 over = rem >= (int16_t)(spans * n); // -1 where
            q += over & (int16_t)spans;
            rem -= over & (int16_t)(spans * n);
        };
        carry_lanes(4), carry_lanes(2), carry_lanes(1);
    }
    // The channel at the eight pixels: base + q, or base - q = base + (~q + 1).
    inline S8 value() const { return (q ^ neg) + offset; }
    inline void next()
    {
        q += dq;
        rem += dm;
        const S8 over = rem >= span; // -1 where the remainder reached a whole span
        q -= over;
        rem -= over & span;
    }
    // The one-pixel form at the first lane's pixel.
    inline void to(ChannelStep &s) const
    {
        s.q = q[0];
        s.rem = rem[0];
    }
};

// One span of a gouraud triangle, from xa to xb, eight pixels at a time, and the last few together
// too when the row (of row_w pixels) has room for eight (the pixels past the span are read and
// written back as they were), else one at a time. Plain: neither blending nor the mask test is on.
template <bool Plain>
void gouraud_span(uint16_t *row, int row_w, int left, int xa, int xb, int span, const EdgeAttr &L,
                  const EdgeAttr &R, const Writer &wr, bool semi)
{
    int x = xa;
    ChannelStep r(L.ir, R.ir - L.ir, span, x - left), g(L.ig, R.ig - L.ig, span, x - left),
        b(L.ib, R.ib - L.ib, span, x - left);
    const auto lane_channel = [](const ChannelStep &c) {
        const int end = c.negative ? c.base - c.a : c.base + c.a;
        return c.base >= 0 && c.base <= 31 && end >= 0 && end <= 31;
    };
    if ((xb - xa >= 8 || xa + 8 <= row_w) && span < kLaneSpan && lane_channel(r) && lane_channel(g) &&
        lane_channel(b)) {
        ChannelLanes lr(r), lg(g), lb(b);
        const S8 setbit = lanes_of<S8>(wr.setbit), none{}, all = lanes_of<S8>(-1);
        const auto colour = [&] { return lr.value() | (lg.value() << 5) | (lb.value() << 10); };
        for (; x + 8 <= xb; x += 8, lr.next(), lg.next(), lb.next()) {
            if constexpr (Plain) {
                const S8 out = colour() | setbit;
                std::memcpy(row + x, &out, sizeof out);
            } else {
                put_lanes<false>(wr, semi, row + x, colour(), none, none, all);
            }
        }
        if (x >= xb) return;
        if (x + 8 <= row_w) {
            const S8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
            const S8 past = lane >= (int16_t)(xb - x);
            if constexpr (Plain) {
                S8 old;
                std::memcpy(&old, row + x, sizeof old);
                const S8 out = past != none ? old : (colour() | setbit);
                std::memcpy(row + x, &out, sizeof out);
            } else {
                put_lanes<false>(wr, semi, row + x, colour(), none, past, all);
            }
            return;
        }
        lr.to(r), lg.to(g), lb.to(b);
    }
    for (; x < xb; ++x, r.next(), g.next(), b.next()) {
        const uint16_t c =
            (uint16_t)(clamp31(r.value()) | (clamp31(g.value()) << 5) | (clamp31(b.value()) << 10));
        if constexpr (Plain)
            row[x] = (uint16_t)(c | wr.setbit);
        else
            wr.put(row + x, c, semi);
    }
}

// Pixels of a span whose texel words are worked out together (a multiple of 4).
constexpr int kRun = 64;

// Four neighbouring pixels of a textured span (pixel k = x - left of the span samples at
// s = k / span): their texels as VRAM word indexes and the bit shifts within those words, and for a
// shaded span their shading factors, with exactly the float operations of the one-pixel form.
template <TriKind K, bool Persp, int Depth>
struct SpanLanes {
    SpanLanes(const EdgeAttr &left_edge, const EdgeAttr &R, int left_x, float span, const Texture &texture)
        : L(left_edge), tex(texture), left(left_x), fspan(span), du(R.u - L.u), dv(R.v - L.v), duq(R.uq - L.uq),
          dvq(R.vq - L.vq), dq(R.q - L.q), dr(R.r - L.r), dg(R.g - L.g), db(R.b - L.b)
    {
    }

    // Pixels x to x + 3; r, g and b are set only for a shaded span.
    inline void at(int x, I4 &word, I4 &shift, I4 &r, I4 &g, I4 &b) const
    {
        const F4 lane = {0.0f, 1.0f, 2.0f, 3.0f};
        const F4 s = ((float)(x - left) + lane) / fspan;
        F4 u = L.u + du * s, v = L.v + dv * s;
        if constexpr (Persp) {
            const F4 q = L.q + dq * s;
            const I4 ok = q > 1e-12f;
            u = ok ? (L.uq + duq * s) / q : u;
            v = ok ? (L.vq + dvq * s) / q : v;
        }
        const I4 iu = (__builtin_convertvector(u, I4) & 255 & tex.keep_u) | tex.set_u;
        const I4 iv = (__builtin_convertvector(v, I4) & 255 & tex.keep_v) | tex.set_v;
        const I4 col = Depth == 0 ? (iu >> 2) : Depth == 1 ? (iu >> 1) : iu;
        word = ((tex.row_base + iv) & 511) * kVramW + ((tex.page_x + col) & 1023);
        shift = Depth == 0 ? (iu & 3) * 4 : Depth == 1 ? (iu & 1) * 8 : iu & 0;
        if constexpr (K == TriKind::ShadedTextured) {
            r = __builtin_convertvector(L.r + dr * s, I4);
            g = __builtin_convertvector(L.g + dg * s, I4);
            b = __builtin_convertvector(L.b + db * s, I4);
        }
    }

    const EdgeAttr &L;
    const Texture &tex;
    int left;
    float fspan, du, dv, duq, dvq, dq, dr, dg, db;
};

// One span of a textured triangle without filtering, from xa to xb (pixel k = x - left of the
// span [left, right) samples at s = k / span): per pixel exactly what the one-pixel form does.
template <TriKind K, bool Persp, int Depth, bool Plain>
void textured_span(uint16_t *row, int left, int xa, int xb, float fspan, const EdgeAttr &L, const EdgeAttr &R,
                   const Texture &tex, const ClutReader &clut, const TexelColour &colour, const Writer &wr,
                   bool semi)
{
    const SpanLanes<K, Persp, Depth> lanes(L, R, left, fspan, tex);
    alignas(16) int32_t word[kRun], shift[kRun], mr[kRun], mg[kRun], mb[kRun];
    for (int x0 = xa; x0 < xb; x0 += kRun) {
        const int n = std::min(kRun, xb - x0);
        for (int i = 0; i < n; i += 4) {
            I4 w, sh, r, g, b;
            lanes.at(x0 + i, w, sh, r, g, b);
            std::memcpy(word + i, &w, sizeof w);
            std::memcpy(shift + i, &sh, sizeof sh);
            if constexpr (K == TriKind::ShadedTextured) {
                std::memcpy(mr + i, &r, sizeof r);
                std::memcpy(mg + i, &g, sizeof g);
                std::memcpy(mb + i, &b, sizeof b);
            }
        }
        uint16_t *out = row + x0;
        for (int i = 0; i < n; ++i) {
            const uint16_t texel = texel_from_word<Depth>(clut, tex.vram[word[i]], shift[i]);
            if (texel == 0) continue;
            uint16_t c;
            if constexpr (K == TriKind::ShadedTextured)
                c = colour.raw ? (uint16_t)(texel & 0x7FFF)
                               : modulate(texel, kModulate.at[clamp31(mr[i])], kModulate.at[clamp31(mg[i])],
                                          kModulate.at[clamp31(mb[i])]);
            else
                c = colour.of(texel);
            put_texel<Plain>(wr, semi, out + i, texel, c);
        }
    }
}

// Whether columns x1..x2 (within the row) meet the n columns from `start` on, counted around the
// row's end.
inline bool columns_meet(int x1, int x2, int start, int n)
{
    const int end = start + n - 1;
    if (x1 <= std::min(end, kVramW - 1) && x2 >= start) return true;
    return end >= kVramW && x1 <= end - kVramW;
}

// Whether drawing into columns x1..x2 of rows y1..y2 of target t (within its bounds) can change a
// texel or CLUT entry that texture tex reads: only VRAM holds them, and anywhere in the texture page
// counts.
bool may_draw_over(const RasterTarget &t, const Texture &tex, int x1, int y1, int x2, int y2)
{
    if (t.pixels != tex.vram || x1 > x2 || y1 > y2) return false;
    const int words = tex.depth == 0 ? 64 : tex.depth == 1 ? 128 : 256;
    if (y1 <= tex.row_base + 255 && y2 >= tex.row_base && columns_meet(x1, x2, tex.page_x, words)) return true;
    return tex.depth < 2 && tex.clut_y >= y1 && tex.clut_y <= y2 &&
           columns_meet(x1, x2, tex.clut_x, tex.depth == 0 ? 16 : 256);
}

// The CLUT of a primitive that does not draw over it: find() answers its entry 0, in VRAM, or in
// the copy when the entries run past the end of the VRAM row. Nothing is set until find() (the
// copy is written only when it is needed).
struct ClutRun {
    uint16_t copy[256];

    ClutRun() {}
    const uint16_t *find(const Texture &t)
    {
        const int entries = t.depth == 0 ? 16 : 256;
        const uint16_t *row = t.vram + (size_t)t.clut_y * kVramW;
        if (t.depth >= 2 || t.clut_x + entries <= kVramW) return row + t.clut_x;
        for (int i = 0; i < entries; ++i) copy[i] = row[(t.clut_x + i) & (kVramW - 1)];
        return copy;
    }
};

// Eight texels through the CLUT: the VRAM words at word[j] and, for 4- and 8-bit textures, the
// index at bit offset shift[j] in each.
template <int Depth> [[gnu::always_inline]] inline S8 texel_lanes(const uint16_t *vram, const uint16_t *clut, const int32_t *word,
                                           const int32_t *shift)
{
    // Gathered four to a 64-bit word and moved into the vector whole (a vector stored lane by lane
    // and loaded at once waits for the stores to reach memory).
    const auto at = [&](int j) -> uint64_t {
        const uint16_t w = vram[word[j]];
        if constexpr (Depth == 0) return clut[(w >> shift[j]) & 0xF];
        else if constexpr (Depth == 1) return clut[(w >> shift[j]) & 0xFF];
        else return w;
    };
    const uint64_t low = at(0) | at(1) << 16 | at(2) << 32 | at(3) << 48;
    const uint64_t high = at(4) | at(5) << 16 | at(6) << 32 | at(7) << 48;
    typedef uint64_t Q2 __attribute__((vector_size(16)));
    return (S8)Q2{low, high};
}

// Texels as pixel colours, raw or modulated by one colour.
inline S8 colour_lanes(const TexelColour &colour, S8 texel)
{
    if (colour.raw || colour.plain) return texel & 0x7FFF;
    return modulate_lanes(texel, lanes_of<S8>(colour.fr), lanes_of<S8>(colour.fg), lanes_of<S8>(colour.fb));
}

// Eight channel values (two groups of four) as modulation factors, each clamped to 0..31.
[[gnu::always_inline]] inline S8 factor_lanes(const I4 *m)
{
#if defined(__SSE2__)
    // Narrowed with signed saturation, which keeps the clamp's result.
    const S8 v = (S8)__builtin_ia32_packssdw128(m[0], m[1]);
#else
    const I4 lo = I4{} - 32768, hi = I4{} + 32767;
    const I4 a = m[0] < lo ? lo : m[0] > hi ? hi : m[0], b = m[1] < lo ? lo : m[1] > hi ? hi : m[1];
    const S8 v = __builtin_shufflevector(__builtin_convertvector(a, S4), __builtin_convertvector(b, S4), 0, 1, 2, 3,
                                         4, 5, 6, 7);
#endif
    const S8 zero{};
    return min31_lanes(v < zero ? zero : v);
}

// Eight texels written from p on (the first n of them when n is less). room: the eight pixels from
// p on are in the target's row, so lanes past the n are read and written back as they were.
template <bool Plain>
[[gnu::always_inline]] inline void put_texel_lanes(const Writer &wr, bool semi, uint16_t *p, int n, bool room,
                                                   S8 texel, S8 colour)
{
    const S8 tbit = texel & (int16_t)0x8000, skip = texel == S8{};
    if (n >= 8) {
        put_lanes<Plain>(wr, semi, p, colour, tbit, skip, tbit);
    } else if (room) {
        const S8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
        put_lanes<Plain>(wr, semi, p, colour, tbit, skip | (lane >= (int16_t)n), tbit);
    } else {
        put_lanes_n<Plain>(wr, semi, p, n, colour, tbit, skip, tbit);
    }
}

// textured_span eight pixels at a time, for a triangle that does not draw over its own texture
// or CLUT: the texel coordinates are the same numbers, the texels are fetched eight at a time
// and written together.
template <TriKind K, bool Persp, int Depth, bool Plain>
void textured_span_lanes(uint16_t *row, int row_w, int left, int xa, int xb, float fspan, const EdgeAttr &L,
                         const EdgeAttr &R, const Texture &tex, const uint16_t *clut, const TexelColour &colour,
                         const Writer &wr, bool semi)
{
    const SpanLanes<K, Persp, Depth> lanes(L, R, left, fspan, tex);
    for (int x = xa; x < xb; x += 8) {
        alignas(16) int32_t word[8], shift[8];
        I4 mr[2], mg[2], mb[2];
        for (int h = 0; h < 8; h += 4) {
            I4 w, sh;
            lanes.at(x + h, w, sh, mr[h / 4], mg[h / 4], mb[h / 4]);
            std::memcpy(word + h, &w, sizeof w);
            std::memcpy(shift + h, &sh, sizeof sh);
        }
        const S8 texel = texel_lanes<Depth>(tex.vram, clut, word, shift);
        S8 c;
        if constexpr (K == TriKind::ShadedTextured) {
            if (colour.raw) {
                c = texel & 0x7FFF;
            } else {
                c = modulate_lanes(texel, factor_lanes(mr), factor_lanes(mg), factor_lanes(mb));
            }
        } else {
            c = colour_lanes(colour, texel);
        }
        put_texel_lanes<Plain>(wr, semi, row + x, xb - x, x + 8 <= row_w, texel, c);
    }
}

// Calls fn(depth, plain) with both as compile-time constants (std::integral_constant): the texture
// depth (0 4-bit, 1 8-bit, 2 15-bit) and whether the pixels are written plain (neither blending nor
// the mask test on).
template <class Fn> inline void with_depth_and_plain(int depth, bool plain, Fn &&fn)
{
    using std::integral_constant;
    switch (depth) {
    case 0:
        plain ? fn(integral_constant<int, 0>{}, std::true_type{}) : fn(integral_constant<int, 0>{}, std::false_type{});
        break;
    case 1:
        plain ? fn(integral_constant<int, 1>{}, std::true_type{}) : fn(integral_constant<int, 1>{}, std::false_type{});
        break;
    default:
        plain ? fn(integral_constant<int, 2>{}, std::true_type{}) : fn(integral_constant<int, 2>{}, std::false_type{});
        break;
    }
}

// A textured span, in lanes when lane_clut (the CLUT as ClutRun finds it) is given: the triangle
// cannot draw over its own texture or CLUT.
template <TriKind K, bool Persp>
inline void textured_span_any(uint16_t *row, int row_w, int left, int xa, int xb, float fspan, const EdgeAttr &L,
                              const EdgeAttr &R, const Texture &tex, const ClutReader &clut,
                              const uint16_t *lane_clut, const TexelColour &colour, const Writer &wr, bool semi)
{
    with_depth_and_plain(tex.depth, !semi && !wr.check, [&](auto depth, auto plain) {
        if (lane_clut)
            textured_span_lanes<K, Persp, depth(), plain()>(row, row_w, left, xa, xb, fspan, L, R, tex, lane_clut,
                                                            colour, wr, semi);
        else
            textured_span<K, Persp, depth(), plain()>(row, left, xa, xb, fspan, L, R, tex, clut, colour, wr, semi);
    });
}

template <TriKind K, bool Persp, bool Filter>
void raster_triangle(const RasterTarget &t, TriVertex *v, const TriParams &p)
{
    int cx1, cy1, cx2, cy2;
    if (!effective_clip(t, cx1, cy1, cx2, cy2)) return;

    // The vertices by y, those of equal y in their order (a stable sort of three).
    int o[3] = {0, 1, 2};
    const auto order = [&](int i, int j) {
        if (v[o[j]].y < v[o[i]].y) std::swap(o[i], o[j]);
    };
    order(0, 1), order(1, 2), order(0, 1);
    const int it = o[0], im = o[1], ib = o[2];
    const int ytop = v[it].y, ymid = v[im].y, ybot = v[ib].y;
    if (ytop == ybot) return;

    Edge lng, s1, s2;
    lng.setup(v, it, ib);
    s1.setup(v, it, im);
    s2.setup(v, im, ib);

    const Writer wr = make_writer();
    const bool semi = g_semi_trans_enabled != 0;
    const float h = Filter ? filter_bias(t.scale) : 0.0f;
    const ClutReader clut(p.tex);
    const TexelColour colour(p.raw, p.mr, p.mg, p.mb);

    const int y0 = std::max(ytop, cy1), y1 = std::min(ybot - 1, cy2);
    const uint16_t *lane_clut = nullptr;
    ClutRun clut_run;
    if constexpr (K == TriKind::Textured || K == TriKind::ShadedTextured) {
        const int xmin = std::min({v[0].x, v[1].x, v[2].x}), xmax = std::max({v[0].x, v[1].x, v[2].x});
        if (p.tex.vram && !may_draw_over(t, p.tex, std::max(xmin - 1, cx1), y0, std::min(xmax + 1, cx2), y1))
            lane_clut = clut_run.find(p.tex);
    }
    for (int y = y0; y <= y1; ++y) {
        const Edge &sh = y < ymid ? s1 : s2;
        const int xl_ = lng.x_at(y), xs_ = sh.x_at(y);
        if (xl_ == xs_) continue;
        const bool long_left = xl_ < xs_;
        const int left = long_left ? xl_ : xs_, right = long_left ? xs_ : xl_;
        const int xa = std::max(left, cx1), xb = std::min(right, cx2 + 1);
        if (xa >= xb) continue;
        uint16_t *row = t.pixels + (size_t)y * t.width;
        mark_row(t, y);

        if constexpr (K == TriKind::Flat) {
            if (!semi && !wr.check)
                fill_words(row + xa, xb - xa, (uint16_t)((p.colour & 0x7FFF) | wr.setbit));
            else
                flat_span_lanes(row, t.width, xa, xb, p.colour, wr, semi);
        } else {
            const EdgeAttr ea = edge_attr<K, Persp>(lng, v, y), eb = edge_attr<K, Persp>(sh, v, y);
            const EdgeAttr &L = long_left ? ea : eb, &R = long_left ? eb : ea;
            const int span = right - left;
            if constexpr (K == TriKind::Gouraud) {
                if (!semi && !wr.check)
                    gouraud_span<true>(row, t.width, left, xa, xb, span, L, R, wr, semi);
                else
                    gouraud_span<false>(row, t.width, left, xa, xb, span, L, R, wr, semi);
            } else if constexpr (!Filter) {
                textured_span_any<K, Persp>(row, t.width, left, xa, xb, (float)span, L, R, p.tex, clut, lane_clut,
                                            colour, wr, semi);
            } else {
                const float fspan = (float)span;
                for (int x = xa; x < xb; ++x) {
                    const float s = (float)(x - left) / fspan;
                    float u = L.u + (R.u - L.u) * s, vv = L.v + (R.v - L.v) * s;
                    if constexpr (Persp) {
                        const float q = L.q + (R.q - L.q) * s;
                        if (q > 1e-12f) {
                            u = (L.uq + (R.uq - L.uq) * s) / q;
                            vv = (L.vq + (R.vq - L.vq) * s) / q;
                        }
                    }
                    uint16_t texel;
                    if constexpr (Filter)
                        texel = texel_fetch_bilinear(p.tex, u + h, vv + h);
                    else
                        texel = p.tex.fetch((int)u & 255, (int)vv & 255);
                    if constexpr (K == TriKind::ShadedTextured) {
                        const int mr = clamp31((int)(L.r + (R.r - L.r) * s));
                        const int mg = clamp31((int)(L.g + (R.g - L.g) * s));
                        const int mb = clamp31((int)(L.b + (R.b - L.b) * s));
                        put_textured(wr, semi, row + x, texel, mr, mg, mb, p.raw);
                    } else {
                        put_textured(wr, semi, row + x, texel, p.mr, p.mg, p.mb, p.raw);
                    }
                }
            }
        }
    }
}

template <TriKind K>
void raster_triangle_any(const RasterTarget &t, TriVertex *v, const TriParams &p)
{
    if constexpr (K == TriKind::Flat || K == TriKind::Gouraud) {
        raster_triangle<K, false, false>(t, v, p);
    } else {
        const bool persp = g_perspective_valid != 0, filt = filtering();
        if (persp)
            filt ? raster_triangle<K, true, true>(t, v, p) : raster_triangle<K, true, false>(t, v, p);
        else
            filt ? raster_triangle<K, false, true>(t, v, p)
                 : raster_triangle<K, false, false>(t, v, p);
    }
}

// Draw a triangle into VRAM, the shadow and the wide surface, then drop the per-triangle data.
template <TriKind K>
void draw_triangle(const TriVertex in[3], const TriParams &p)
{
    TriVertex v[3] = {in[0], in[1], in[2]};
    if (g_vram) raster_triangle_any<K>(vram_target(), v, p);

    RasterTarget t;
    if (shadow_target(t)) {
        const int s = t.scale;
        for (int i = 0; i < 3; ++i) {
            v[i] = in[i];
            if (g_precise_valid) {
                v[i].x = round_precise(g_precise_x16[i], s);
                v[i].y = round_precise(g_precise_y16[i], s);
            } else {
                v[i].x = in[i].x * s;
                v[i].y = in[i].y * s;
            }
        }
        raster_triangle_any<K>(t, v, p);
    }
    if (wide_target(t)) {
        const int s = t.scale;
        const WideMap m = wide_map();
        for (int i = 0; i < 3; ++i) {
            v[i] = in[i];
            if (g_precise_valid) {
                v[i].x = round_precise(g_precise_x16[i], s) + s * m.dx;
                v[i].y = round_precise(g_precise_y16[i], s);
            } else {
                v[i].x = (m.map_x(in[i].x) + m.dx) * s;
                v[i].y = in[i].y * s;
            }
        }
        raster_triangle_any<K>(t, v, p);
    }
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

TriVertex tv(int x, int y) { return TriVertex{x, y, 0, 0, 1.0f, 0, 0, 0}; }

bool collinear(int x0, int y0, int x1, int y1, int x2, int y2)
{
    return (int64_t)(x1 - x0) * (y2 - y0) == (int64_t)(x2 - x0) * (y1 - y0);
}

// ---------------------------------------------------------------------------------------------
// Rectangles

// The part of rectangle (x, y, w, h) a target may write, inclusive; false when none.
bool clip_rect(const RasterTarget &t, int x, int y, int w, int h, int &xa, int &xb, int &ya, int &yb)
{
    if (w <= 0 || h <= 0) return false;
    int cx1, cy1, cx2, cy2;
    if (!effective_clip(t, cx1, cy1, cx2, cy2)) return false;
    xa = std::max(x, cx1), xb = std::min(x + w - 1, cx2);
    ya = std::max(y, cy1), yb = std::min(y + h - 1, cy2);
    return xa <= xb && ya <= yb;
}

void raster_flat_rect(const RasterTarget &t, int x, int y, int w, int h, uint16_t colour)
{
    int xa, xb, ya, yb;
    if (!clip_rect(t, x, y, w, h, xa, xb, ya, yb)) return;
    const Writer wr = make_writer();
    const bool semi = g_semi_trans_enabled != 0;
    for (int yy = ya; yy <= yb; ++yy) {
        uint16_t *row = t.pixels + (size_t)yy * t.width;
        mark_row(t, yy);
        if (!semi && !wr.check) {
            fill_words(row + xa, xb - xa + 1, (uint16_t)((colour & 0x7FFF) | wr.setbit));
        } else {
            flat_span_lanes(row, t.width, xa, xb + 1, colour, wr, semi);
        }
    }
}

// Unfiltered sprite rows: texel column col(j) of row tv at target pixel x + j (j counted from the
// sprite's left edge x), from column xa to xb.
template <int Depth, bool Plain, class Column>
void sprite_row(uint16_t *row, int x, int xa, int xb, int tv, const Texture &tex, const ClutReader &clut,
                const TexelColour &colour, const Writer &wr, bool semi, Column col)
{
    const int v = (tv & tex.keep_v) | tex.set_v;
    for (int xx = xa; xx <= xb; ++xx) {
        const int u = (col(xx - x) & tex.keep_u) | tex.set_u;
        const uint16_t texel =
            texel_from_word<Depth>(clut, tex.vram[texel_word<Depth>(tex, u, v)], texel_shift<Depth>(u));
        if (texel) put_texel<Plain>(wr, semi, row + xx, texel, colour.of(texel));
    }
}

// The texel columns of an unscaled sprite: column (u + j) & 255 at pixel j.
struct UnitColumn {
    int u;
    inline int operator()(int j) const { return (u + j) & 255; }
};

// Eight texels of one texture row in a run, u0 to u0 + 7, through the CLUT for 4- and 8-bit
// textures, from the row's VRAM words at `words` on (the word holding texel u0 first; the words
// the run needs do not wrap around the VRAM row). The texels texel_lanes gives for those columns.
template <int Depth> [[gnu::always_inline]] inline S8 texel_run(const uint16_t *words, const uint16_t *clut, int u0)
{
    if constexpr (Depth == 2) {
        S8 t;
        std::memcpy(&t, words, sizeof t);
        return t;
    } else {
        uint64_t bits; // the run's indices from bit 0 on, 4 or 8 bits each
        if constexpr (Depth == 0) {
            // 8 nibbles from nibble u0 & 3 of the first word on: in two words, or three.
            bits = (uint64_t)words[0] | (uint64_t)words[1] << 16 | ((u0 & 3) ? (uint64_t)words[2] << 32 : 0);
            bits >>= (u0 & 3) * 4;
        } else {
            // 8 bytes from byte u0 & 1 of the first word on: in four words, or five.
            std::memcpy(&bits, words, sizeof bits);
            if (u0 & 1) bits = bits >> 8 | (uint64_t)(words[4] & 0xFF) << 56;
        }
        constexpr int kBits = Depth == 0 ? 4 : 8;
        constexpr uint64_t kMask = (1u << kBits) - 1;
        const auto at = [&](int j) -> uint64_t { return clut[(bits >> (kBits * j)) & kMask]; };
        const uint64_t low = at(0) | at(1) << 16 | at(2) << 32 | at(3) << 48;
        const uint64_t high = at(4) | at(5) << 16 | at(6) << 32 | at(7) << 48;
        typedef uint64_t Q2 __attribute__((vector_size(16)));
        return (S8)Q2{low, high};
    }
}

// sprite_row eight pixels at a time, for a sprite that does not draw over its own texture or CLUT
// (clut as ClutRun finds it). Eight texels in a run of columns within the texture window's row and
// the VRAM row (an unscaled sprite without a texture window in u) are fetched as a run.
template <int Depth, bool Plain, class Column>
void sprite_row_lanes(uint16_t *row, int row_w, int x, int xa, int xb, int tv, const Texture &tex,
                      const uint16_t *clut, const TexelColour &colour, const Writer &wr, bool semi, Column col)
{
    const int v = (tv & tex.keep_v) | tex.set_v;
    const int row_word = ((tex.row_base + v) & 511) * kVramW;
    constexpr bool kUnit = std::is_same_v<Column, UnitColumn>;
    const bool runs = kUnit && tex.keep_u == 0xFF && tex.set_u == 0;
    for (int xx = xa; xx <= xb; xx += 8) {
        const int n = std::min(8, xb - xx + 1);
        if constexpr (kUnit) {
            const int u0 = col(xx - x);
            // The last word the run reads: the one holding texel u0 + 7, or for 8-bit texels the
            // one after when u0 is odd.
            const int first = tex.page_x + (Depth == 0 ? (u0 >> 2) : Depth == 1 ? (u0 >> 1) : u0);
            const int last = tex.page_x + (Depth == 0 ? ((u0 + 7) >> 2) : Depth == 1 ? (u0 >> 1) + 4 : u0 + 7);
            if (runs && n == 8 && u0 + 7 <= 255 && last <= kVramW - 1) {
                const S8 texel = texel_run<Depth>(tex.vram + row_word + first, clut, u0);
                put_texel_lanes<Plain>(wr, semi, row + xx, 8, true, texel, colour_lanes(colour, texel));
                continue;
            }
        }
        alignas(16) int32_t word[8], shift[8];
        const auto lane = [&](int j, int k) {
            const int u = (col(xx + k - x) & tex.keep_u) | tex.set_u;
            word[j] = row_word + ((tex.page_x + (Depth == 0 ? (u >> 2) : Depth == 1 ? (u >> 1) : u)) & 1023);
            shift[j] = texel_shift<Depth>(u);
        };
        if (n == 8)
            for (int j = 0; j < 8; ++j) lane(j, j);
        else // lanes past the row's end repeat its last texel (they are not written)
            for (int j = 0; j < 8; ++j) lane(j, std::min(j, n - 1));
        const S8 texel = texel_lanes<Depth>(tex.vram, clut, word, shift);
        put_texel_lanes<Plain>(wr, semi, row + xx, n, xx + 8 <= row_w, texel, colour_lanes(colour, texel));
    }
}

// Rows ya..yb of a sprite (texel row tv(i) at row i of the sprite, counted from y), in lanes when
// lane_clut (the CLUT as ClutRun finds it) is given, with the texture depth and the write rule
// chosen once for all of them.
template <class Column, class Row>
inline void sprite_rows(const RasterTarget &t, int x, int y, int xa, int xb, int ya, int yb, const Texture &tex,
                        const ClutReader &clut, const uint16_t *lane_clut, const TexelColour &colour,
                        const Writer &wr, bool semi, Column col, Row tv)
{
    with_depth_and_plain(tex.depth, !semi && !wr.check, [&](auto depth, auto plain) {
        for (int yy = ya; yy <= yb; ++yy) {
            uint16_t *row = t.pixels + (size_t)yy * t.width;
            mark_row(t, yy);
            if (lane_clut)
                sprite_row_lanes<depth(), plain()>(row, t.width, x, xa, xb, tv(yy - y), tex, lane_clut, colour, wr,
                                                   semi, col);
            else
                sprite_row<depth(), plain()>(row, x, xa, xb, tv(yy - y), tex, clut, colour, wr, semi, col);
        }
    });
}

// The CLUT for sprite rows in lanes when the sprite's pixels xa..xb of rows ya..yb cannot reach its
// texture or CLUT, else null.
inline const uint16_t *sprite_lane_clut(const RasterTarget &t, const Texture &tex, int xa, int xb, int ya, int yb,
                                        ClutRun &run)
{
    if (!tex.vram || may_draw_over(t, tex, xa, ya, xb, yb)) return nullptr;
    return run.find(tex);
}

// Sprite: texel (u + j / s, v + i / s) at target pixel (x + j, y + i).
void raster_textured_rect(const RasterTarget &t, int x, int y, int w, int h, int u, int v,
                          const Texture &tex)
{
    int xa, xb, ya, yb;
    if (!clip_rect(t, x, y, w, h, xa, xb, ya, yb)) return;
    const Writer wr = make_writer();
    const bool semi = g_semi_trans_enabled != 0, raw = g_raw_texture != 0, filt = filtering();
    const int s = t.scale;
    const float hb = filter_bias(s);
    const ClutReader clut(tex);
    const TexelColour colour(raw, g_mod_r, g_mod_g, g_mod_b);
    ClutRun run;
    const uint16_t *lane_clut = filt ? nullptr : sprite_lane_clut(t, tex, xa, xb, ya, yb, run);
    if (!filt) {
        if (s == 1)
            sprite_rows(t, x, y, xa, xb, ya, yb, tex, clut, lane_clut, colour, wr, semi, UnitColumn{u},
                        [v](int i) { return (v + i) & 255; });
        else
            sprite_rows(t, x, y, xa, xb, ya, yb, tex, clut, lane_clut, colour, wr, semi,
                        [u, s](int j) { return (u + j / s) & 255; }, [v, s](int i) { return (v + i / s) & 255; });
        return;
    }
    for (int yy = ya; yy <= yb; ++yy) {
        uint16_t *row = t.pixels + (size_t)yy * t.width;
        mark_row(t, yy);
        const int i = yy - y;
        for (int xx = xa; xx <= xb; ++xx) {
            const int j = xx - x;
            const uint16_t texel = texel_fetch_bilinear(tex, (float)u + (float)j / (float)s + hb,
                                                        (float)v + (float)i / (float)s + hb);
            put_textured(wr, semi, row + xx, texel, g_mod_r, g_mod_g, g_mod_b, raw);
        }
    }
}

// Sprite whose texture span u0..u1, v0..v1 (ends exclusive) is stretched over w x h pixels.
// The texel column of each target column is worked out once per rectangle, not per pixel.
void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int w, int h, int u0, int v0,
                                 int u1, int v1, const Texture &tex)
{
    int xa, xb, ya, yb;
    if (!clip_rect(t, x, y, w, h, xa, xb, ya, yb)) return;
    const Writer wr = make_writer();
    const bool semi = g_semi_trans_enabled != 0, raw = g_raw_texture != 0, filt = filtering();
    const float hb = filter_bias(t.scale);
    const ClutReader clut(tex);
    const TexelColour colour(raw, g_mod_r, g_mod_g, g_mod_b);
    // Reused between draws so that a sprite costs no allocation once the widest has been seen.
    static thread_local std::vector<uint8_t> ucol;
    if (!filt) {
        ucol.resize((size_t)(xb - xa + 1));
        for (int xx = xa; xx <= xb; ++xx)
            ucol[(size_t)(xx - xa)] = (uint8_t)((u0 + ((long long)(xx - x) * (u1 - u0)) / w) & 255);
        const uint8_t *cols = ucol.data();
        const int first = xa - x; // column j of the sprite is ucol[j - first]
        ClutRun run;
        const uint16_t *lane_clut = sprite_lane_clut(t, tex, xa, xb, ya, yb, run);
        sprite_rows(t, x, y, xa, xb, ya, yb, tex, clut, lane_clut, colour, wr, semi,
                    [cols, first](int j) { return (int)cols[j - first]; },
                    [v0, v1, h](int i) { return (int)((v0 + ((long long)(v1 - v0) * i) / h) & 255); });
        return;
    }
    for (int yy = ya; yy <= yb; ++yy) {
        uint16_t *row = t.pixels + (size_t)yy * t.width;
        mark_row(t, yy);
        const int i = yy - y;
        for (int xx = xa; xx <= xb; ++xx) {
            const uint16_t texel = texel_fetch_bilinear(
                tex, (float)((xx - x) * (u1 - u0)) / (float)w + (float)u0 + hb,
                (float)(i * (v1 - v0)) / (float)h + (float)v0 + hb);
            put_textured(wr, semi, row + xx, texel, g_mod_r, g_mod_g, g_mod_b, raw);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Lines

// An s x s block of a line point in the shadow or a wide surface: written without blending,
// within the target's clip.
void put_block_opaque(const RasterTarget &t, int x, int y, uint16_t colour)
{
    int cx1, cy1, cx2, cy2;
    if (!effective_clip(t, cx1, cy1, cx2, cy2)) return;
    const Writer wr = make_writer();
    for (int i = 0; i < t.scale; ++i) {
        const int yy = y + i;
        if (yy < cy1 || yy > cy2) continue;
        uint16_t *row = t.pixels + (size_t)yy * t.width;
        for (int j = 0; j < t.scale; ++j) {
            const int xx = x + j;
            if (xx < cx1 || xx > cx2) continue;
            wr.put(row + xx, colour, false);
        }
    }
}

template <bool Shaded>
void draw_line_impl(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    const int n = std::max(1, std::max(adx, ady));
    const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int r1 = c1 & 31, g1 = (c1 >> 5) & 31, b1 = (c1 >> 10) & 31;

    const Writer wr = make_writer();
    const bool semi = g_semi_trans_enabled != 0;
    RasterTarget hr{}, wide{};
    const bool has_hr = shadow_target(hr), has_wide = wide_target(wide);
    WideMap wm{};
    if (has_wide) wm = wide_map();
    wm.stretch = false; // lines are not stretched

    int x = x0, y = y0, e = adx - ady;
    for (int k = 0;; ++k) {
        uint16_t colour = c0;
        if constexpr (Shaded) {
            const int r = r0 + (k * (r1 - r0)) / n, g = g0 + (k * (g1 - g0)) / n,
                      b = b0 + (k * (b1 - b0)) / n;
            colour = (uint16_t)(r | (g << 5) | (b << 10));
        }
        if (g_vram && x >= 0 && x < kVramW && y >= 0 && y < kVramH && x >= g_clip_x1 &&
            x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2) {
            wr.put(g_vram + (size_t)y * kVramW + x, colour, semi);
            if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((unsigned)y);
        }
        if (has_hr) put_block_opaque(hr, x * hr.scale, y * hr.scale, colour);
        if (has_wide) put_block_opaque(wide, (x + wm.dx) * wide.scale, y * wide.scale, colour);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * e;
        if (e2 <= adx) {
            y += sy;
            e += adx;
        }
        if (e2 >= -ady) {
            x += sx;
            e -= ady;
        }
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Public operations

extern "C" {

uint16_t blend_pixels(uint16_t back, uint16_t front, int mode) { return blend555(back, front, mode & 3); }

void sw_renderer_init(uint16_t *vram)
{
    g_vram = vram;
    g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
    g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
    g_mask_set_bit = 0, g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter_req = 0, g_texture_filter = 0;
}

void sw_renderer_rebind_vram(uint16_t *vram) { g_vram = vram; }

int sw_set_texture_filter(int mode)
{
    g_texture_filter_req = mode != 0;
    g_texture_filter = g_faithful_authority ? 0 : g_texture_filter_req;
    return g_texture_filter_req;
}

int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode)
{
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask)
{
    g_mask_set_bit = set_mask;
    g_mask_check_bit = check_mask;
}

void sw_set_texture_window(uint32_t window)
{
    g_tw_mask_x = window & 31;
    g_tw_mask_y = (window >> 5) & 31;
    g_tw_off_x = (window >> 10) & 31;
    g_tw_off_y = (window >> 15) & 31;
}

void sw_set_color_modulation(int r, int g, int b, int raw)
{
    g_mod_r = (r & 0xFF) >> 3;
    g_mod_g = (g & 0xFF) >> 3;
    g_mod_b = (b & 0xFF) >> 3;
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2)
{
    g_precise_x16[0] = x0, g_precise_y16[0] = y0;
    g_precise_x16[1] = x1, g_precise_y16[1] = y1;
    g_precise_x16[2] = x2, g_precise_y16[2] = y2;
    g_precise_valid = valid != 0 && !g_faithful_authority;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
    const bool ok = valid != 0 && q0 > 0 && q1 > 0 && q2 > 0;
    if (ok) ++g_perspective_triangles;
    g_perspective_valid = ok && !g_faithful_authority;
}

void sw_set_draw_area(int x1, int y1, int x2, int y2)
{
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2)
{
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

void sw_set_draw_offset(int, int) {}

int sw_set_faithful_authority(int on)
{
    g_faithful_authority = on != 0;
    if (g_faithful_authority) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        g_texture_filter = 0;
    } else {
        g_texture_filter = g_texture_filter_req;
    }
    return g_texture_filter;
}

int sw_faithful_authority(void) { return g_faithful_authority; }

int sw_perspective_triangle_count(void) { return g_perspective_triangles; }

uint64_t sw_draw_count(void) { return g_draw_count; }

// --- Triangles ---

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    ++g_draw_count;
    const TriVertex v[3] = {tv(x0, y0), tv(x1, y1), tv(x2, y2)};
    TriParams p{};
    p.colour = colour;
    draw_triangle<TriKind::Flat>(v, p);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2)
{
    ++g_draw_count;
    TriVertex v[3] = {tv(x0, y0), tv(x1, y1), tv(x2, y2)};
    const uint16_t c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        v[i].r = (float)(c[i] & 31);
        v[i].g = (float)((c[i] >> 5) & 31);
        v[i].b = (float)((c[i] >> 10) & 31);
    }
    draw_triangle<TriKind::Gouraud>(v, TriParams{});
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage)
{
    ++g_draw_count;
    if (collinear(x0, y0, x1, y1, x2, y2)) {
        g_precise_valid = g_perspective_valid = 0;
        return;
    }
    TriVertex v[3] = {tv(x0, y0), tv(x1, y1), tv(x2, y2)};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i) {
        v[i].u = (float)us[i];
        v[i].v = (float)vs[i];
        v[i].q = g_perspective_valid ? g_perspective_q[i] : 1.0f;
    }
    if (filtering()) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        sw_tri_uv_limits(xs, ys, us, vs);
    }
    TriParams p{};
    p.tex = make_texture(clut_x, clut_y, texpage);
    p.raw = g_raw_texture != 0;
    p.mr = g_mod_r, p.mg = g_mod_g, p.mb = g_mod_b;
    draw_triangle<TriKind::Textured>(v, p);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw)
{
    ++g_draw_count;
    if (collinear(x0, y0, x1, y1, x2, y2)) {
        g_precise_valid = g_perspective_valid = 0;
        return;
    }
    TriVertex v[3] = {tv(x0, y0), tv(x1, y1), tv(x2, y2)};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        v[i].u = (float)us[i];
        v[i].v = (float)vs[i];
        v[i].q = g_perspective_valid ? g_perspective_q[i] : 1.0f;
        v[i].r = (float)((c[i] & 0xFF) >> 3);
        v[i].g = (float)(((c[i] >> 8) & 0xFF) >> 3);
        v[i].b = (float)(((c[i] >> 16) & 0xFF) >> 3);
    }
    if (filtering()) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        sw_tri_uv_limits(xs, ys, us, vs);
    }
    TriParams p{};
    p.tex = make_texture(clut_x, clut_y, texpage);
    p.raw = raw != 0;
    draw_triangle<TriKind::ShadedTextured>(v, p);
}

// --- Rectangles ---

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    ++g_draw_count;
    if (g_vram) raster_flat_rect(vram_target(), x, y, w, h, colour);
    RasterTarget t;
    if (shadow_target(t)) {
        const int s = t.scale;
        raster_flat_rect(t, x * s, y * s, w * s, h * s, colour);
    }
    if (wide_target(t)) {
        const int s = t.scale;
        const WideMap m = wide_map();
        if (m.stretch) {
            const int W = swr::g_wide_w, off = swr::g_wide_off;
            if (x <= m.base && x + w >= m.base + (W - 2 * off)) {
                raster_flat_rect(t, 0, y * s, W * s, h * s, colour);
                return;
            }
            const int xa = m.map_x(x), xb = m.map_x(x + w);
            raster_flat_rect(t, (xa + m.dx) * s, y * s, (xb - xa) * s, h * s, colour);
        } else {
            raster_flat_rect(t, (x + m.dx) * s, y * s, w * s, h * s, colour);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage)
{
    ++g_draw_count;
    if (w <= 0 || h <= 0) return;
    const Texture tex = make_texture(clut_x, clut_y, texpage);
    if (filtering()) set_uv_limits_rect(u, u + w, v, v + h);
    if (g_vram) raster_textured_rect(vram_target(), x, y, w, h, u, v, tex);
    RasterTarget t;
    if (shadow_target(t)) {
        const int s = t.scale;
        raster_textured_rect(t, x * s, y * s, w * s, h * s, u, v, tex);
    }
    if (wide_target(t)) {
        const int s = t.scale;
        const WideMap m = wide_map();
        if (m.stretch) {
            const int xa = m.map_x(x), xb = m.map_x(x + w);
            raster_textured_rect_scaled(t, (xa + m.dx) * s, y * s, (xb - xa) * s, h * s, u, v,
                                        u + w, v + h, tex);
        } else {
            raster_textured_rect(t, (x + m.dx) * s, y * s, w * s, h * s, u, v, tex);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    ++g_draw_count;
    if (w <= 0 || h <= 0) return;
    const Texture tex = make_texture(clut_x, clut_y, texpage);
    if (filtering()) set_uv_limits_rect(u0, u1, v0, v1);
    if (g_vram) raster_textured_rect_scaled(vram_target(), x, y, w, h, u0, v0, u1, v1, tex);
    RasterTarget t;
    if (shadow_target(t)) {
        const int s = t.scale;
        raster_textured_rect_scaled(t, x * s, y * s, w * s, h * s, u0, v0, u1, v1, tex);
    }
    if (wide_target(t)) {
        const int s = t.scale;
        const WideMap m = wide_map();
        const int xa = m.map_x(x), xb = m.stretch ? m.map_x(x + w) : x + w;
        raster_textured_rect_scaled(t, (xa + m.dx) * s, y * s, (xb - xa) * s, h * s, u0, v0, u1,
                                    v1, tex);
    }
}

// --- Lines ---

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    ++g_draw_count;
    draw_line_impl<false>(x0, y0, colour, x1, y1, colour);
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    ++g_draw_count;
    draw_line_impl<true>(x0, y0, c0, x1, y1, c1);
}

// --- Fills, copies and blocks ---

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour)
{
    ++g_draw_count;
    if (!g_vram || w <= 0 || h <= 0) return;
    const int x0 = x & 1023, y0 = y & 511;
    for (int j = 0; j < h; ++j) {
        uint16_t *row = g_vram + (size_t)((y0 + j) & 511) * kVramW;
        if (x0 + w <= kVramW) {
            fill_words(row + x0, w, colour);
        } else {
            for (int i = 0; i < w; ++i) row[(x0 + i) & 1023] = colour;
        }
    }
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_rect(x0, y0, w, h);
    if (swr::g_hr) {
        const int s = swr::g_scale;
        for (int j = 0; j < h * s; ++j) {
            uint16_t *row = swr::g_hr + (size_t)((y0 * s + j) % swr::g_hr_h) * swr::g_hr_w;
            for (int i = 0; i < w * s; ++i) row[(x0 * s + i) % swr::g_hr_w] = colour;
        }
    }
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    ++g_draw_count;
    if (!g_vram || w <= 0 || h <= 0) return;
    w = std::min(w, kVramW);
    const uint16_t setbit = g_mask_set_bit ? 0x8000 : 0;
    const bool check = g_mask_check_bit != 0;
    const int s = swr::g_scale;
    uint16_t rowbuf[kVramW];
    // Shadow rows of one source row; without memory for them the copy is made in VRAM only.
    std::vector<uint16_t> hrbuf;
    bool with_hr = swr::g_hr != nullptr;
    if (with_hr) {
        try {
            hrbuf.resize((size_t)w * s * s);
        } catch (...) {
            with_hr = false;
        }
    }
    for (int i = 0; i < h; ++i) {
        const int sy = (src_y + i) & 511, dy = (dst_y + i) & 511;
        const uint16_t *srow = g_vram + (size_t)sy * kVramW;
        for (int j = 0; j < w; ++j) rowbuf[j] = srow[(src_x + j) & 1023];
        if (with_hr) {
            for (int r = 0; r < s; ++r) {
                const uint16_t *hs = swr::g_hr + (size_t)(sy * s + r) * swr::g_hr_w;
                for (int j = 0; j < w * s; ++j)
                    hrbuf[(size_t)r * w * s + j] = hs[(((src_x + j / s) & 1023) * s) + j % s];
            }
        }
        uint16_t *drow = g_vram + (size_t)dy * kVramW;
        const int dx0 = dst_x & (kVramW - 1);
        if (!with_hr && dx0 + w <= kVramW) {
            // The row in one piece: eight words at a time, those with the mask bit kept under the test.
            uint16_t *d = drow + dx0;
            const S8 set = lanes_of<S8>(setbit), zero{};
            int j = 0;
            for (; j + 8 <= w; j += 8) {
                S8 src, old;
                std::memcpy(&src, rowbuf + j, sizeof src);
                std::memcpy(&old, d + j, sizeof old);
                S8 out = src | set;
                if (check) out = old < zero ? old : out;
                std::memcpy(d + j, &out, sizeof out);
            }
            for (; j < w; ++j)
                if (!check || !(d[j] & 0x8000)) d[j] = (uint16_t)(rowbuf[j] | setbit);
        } else {
            for (int j = 0; j < w; ++j) {
                const int dx = (dst_x + j) & 1023;
                if (check && (drow[dx] & 0x8000)) continue;
                drow[dx] = (uint16_t)(rowbuf[j] | setbit);
                if (with_hr) {
                    for (int r = 0; r < s; ++r) {
                        uint16_t *hd = swr::g_hr + (size_t)(dy * s + r) * swr::g_hr_w + (size_t)dx * s;
                        const uint16_t *hs = &hrbuf[(size_t)r * w * s + (size_t)j * s];
                        for (int c = 0; c < s; ++c) hd[c] = (uint16_t)(hs[c] | setbit);
                    }
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((unsigned)dy);
    }
}

void sw_vram_write(int x, int y, uint16_t value)
{
    if (!g_vram) return;
    x &= 1023, y &= 511;
    g_vram[(size_t)y * kVramW + x] = value;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((unsigned)y);
    swr::hr_put_replicated(x, y, value);
}

uint16_t sw_vram_read(int x, int y)
{
    if (!g_vram) return 0;
    return g_vram[(size_t)(y & 511) * kVramW + (x & 1023)];
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels)
{
    if (!g_vram || !pixels || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        if (pixels != g_vram) std::memcpy(g_vram, pixels, (size_t)kVramW * kVramH * 2);
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_all();
        if (swr::g_hr)
            for (int yy = 0; yy < kVramH; ++yy)
                for (int xx = 0; xx < kVramW; ++xx)
                    swr::hr_put_replicated(xx, yy, g_vram[(size_t)yy * kVramW + xx]);
        return;
    }
    for (int j = 0; j < h; ++j) {
        const int yy = (y + j) & 511;
        uint16_t *row = g_vram + (size_t)yy * kVramW;
        const uint16_t *src = pixels + (size_t)j * w;
        const int x0 = x & 1023;
        if (x0 + w <= kVramW) {
            std::memmove(row + x0, src, (size_t)w * 2);
        } else {
            for (int i = 0; i < w; ++i) row[(x0 + i) & 1023] = src[i];
        }
        if (swr::g_hr)
            for (int i = 0; i < w; ++i) swr::hr_put_replicated((x0 + i) & 1023, yy, src[i]);
    }
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *out)
{
    if (!g_vram || !out || w <= 0 || h <= 0) return;
    for (int j = 0; j < h; ++j) {
        const uint16_t *row = g_vram + (size_t)((y + j) & 511) * kVramW;
        uint16_t *dst = out + (size_t)j * w;
        const int x0 = x & 1023;
        if (x0 + w <= kVramW) {
            std::memcpy(dst, row + x0, (size_t)w * 2);
        } else {
            for (int i = 0; i < w; ++i) dst[i] = row[(x0 + i) & 1023];
        }
    }
}

// A 16 x 16 sprite tile into the current wide surface only, at VRAM x shifted into the surface,
// clipped to the 240 rows that start at top.
void sw_wide_emit_tile(int x, int y, int top, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t rgb24, int semi, int semi_mode, int raw)
{
    RasterTarget t;
    if (!g_vram || !wide_target(t)) return;
    sw_set_color_modulation(rgb24 & 0xFF, (rgb24 >> 8) & 0xFF, (rgb24 >> 16) & 0xFF, raw);
    sw_set_semi_transparency(semi, semi_mode);
    const int s = t.scale;
    t.clip_y1 = std::max(t.clip_y1, top * s);
    t.clip_y2 = std::min(t.clip_y2, (top + 240) * s - 1);
    const WideMap m = wide_map();
    raster_textured_rect(t, (x + m.dx) * s, y * s, 16 * s, 16 * s, u, v,
                         make_texture(clut_x, clut_y, texpage));
}

} // extern "C"
