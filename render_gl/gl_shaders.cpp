// GLSL text of the OpenGL renderer's fixed programs ("#version 330 core").
//
// Positions arrive in native VRAM pixels and are shifted by u_shift (half a surface pixel less
// 1/64 of a VRAM pixel), so every fragment's attributes are those of its surface pixel's top-left
// corner plus 1/64: the console samples at whole pixel positions, and the small bias keeps a
// position that lies exactly on an edge or a texel boundary on the console's side of it.
// Surface row 0 is VRAM row 0 (clip y -1), so read-backs need no flip.

#include "render_gl/gl_internal.h"

namespace glr {

// Three vertices from the vertex index cover the viewport; v_uv runs across u_uv_rect (left, top,
// right, bottom) with the top at the viewport's top edge.
const char *const kFullscreenVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Final output pass. u_sharp picks the scaler: 1 sharp bilinear, 2 bicubic, 3 area average,
// anything else a plain texture read. sharp_bilinear keeps texels flat and blends only in a band
// one output pixel wide at their borders. At scale 4 the flat part reaches 0.375 from the texel
// centre; a point 0.45 away gives 0.075 * 4 + 0.5 = 0.8, so it leans towards the neighbour.
// box_clamp keeps the reads inside the shown rectangle.
const char *const kPresentFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 frag;

vec2 box_clamp(vec2 uv) {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(uv, lo, hi);
}
vec4 sharp_bilinear(vec2 uv) {
    vec2 s = max(u_sharp_scale, vec2(1.0));
    vec2 p = uv * u_tex_size;
    vec2 t = floor(p);
    vec2 d = fract(p) - 0.5;
    vec2 b = 0.5 - 0.5 / s;
    vec2 o = (d - clamp(d, -b, b)) * s + 0.5;
    return texture(u_tex, box_clamp((t + o) / u_tex_size));
}
vec4 bicubic(vec2 uv) {
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size, t3 = (t1 + 2.0) / u_tex_size;
    vec2 t12 = (t1 + w2 / w12) / u_tex_size;
    vec4 c = vec4(0.0);
    c += texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y;
    c += texture(u_tex, vec2(t12.x, t0.y)) * w12.x * w0.y;
    c += texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y;
    c += texture(u_tex, vec2(t0.x, t12.y)) * w0.x * w12.y;
    c += texture(u_tex, vec2(t12.x, t12.y)) * w12.x * w12.y;
    c += texture(u_tex, vec2(t3.x, t12.y)) * w3.x * w12.y;
    c += texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y;
    c += texture(u_tex, vec2(t12.x, t3.y)) * w12.x * w3.y;
    c += texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;
    return c;
}
vec4 area(vec2 uv) {
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 n = ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0)));
    vec2 step = fp / vec2(n) / u_tex_size;
    vec2 start = uv - 0.5 * fp / u_tex_size + 0.5 * step;
    vec4 c = vec4(0.0);
    for (int j = 0; j < n.y; ++j)
        for (int i = 0; i < n.x; ++i) c += texture(u_tex, box_clamp(start + vec2(i, j) * step));
    return c / float(n.x * n.y);
}
vec3 to_ycc(vec3 c) {
    return vec3(dot(c, vec3(0.299, 0.587, 0.114)), dot(c, vec3(-0.168736, -0.331264, 0.5)),
                dot(c, vec3(0.5, -0.418688, -0.081312)));
}
void main() {
    vec4 c;
    if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else if (u_sharp == 2) c = bicubic(v_uv);
    else if (u_sharp == 3) c = area(v_uv);
    else c = texture(u_tex, v_uv);
    if (u_chroma != 0) {
        vec2 centre = (floor(v_uv * u_tex_size) + 0.5) / u_tex_size;
        vec2 cc = vec2(0.0);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;
                cc += to_ycc(texture(u_tex, box_clamp(centre + vec2(i, j) / u_tex_size)).rgb).yz * w;
            }
        float y = to_ycc(c.rgb).x;
        c.rgb = clamp(vec3(y + 1.402 * cc.y, y - 0.344136 * cc.x - 0.714136 * cc.y, y + 1.772 * cc.x), 0.0, 1.0);
    }
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0)
            c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    frag = vec4(c.rgb, 1.0);
}
)";

// The x stretch and clip transform shared by the flat and textured programs.
#define VANDORIEL_GL_POSITION                                                                        \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"                     \
    "vec4 vram_to_clip(vec2 p) {\n"                                                                \
    "    float x = p.x;\n"                                                                         \
    "    if (u_xscale < 0.0) {\n"                                                                  \
    "        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n"        \
    "        if (x < l) x = l + (x - l) * s; else if (x > r) x = r + (x - r) * s;\n"              \
    "    } else {\n"                                                                               \
    "        x = (x - u_xcenter) * u_xscale + u_xcenter;\n"                                         \
    "    }\n"                                                                                      \
    "    return vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n" \
    "}\n"

// The console's 4 x 4 dither offsets, row-major, and the 5-bit rounding of a dithered channel.
#define VANDORIEL_GL_DITHER                                                                          \
    "const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,\n"            \
    "                                    -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);\n"            \
    "vec3 dither5(vec3 c, vec2 vpos) {\n"                                                          \
    "    ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(vpos))) & 3;\n"           \
    "    vec3 k = clamp(floor((c * 255.0 + kDither[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);\n"          \
    "    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"                                   \
    "}\n"

// The colour's alpha packs several values as 2 * code + mask. Within code, 131072 marks dithering,
// 65536 perspective colour, and the rest is sz: 395217 unpacks to mask 1, both marks and sz 1000.
// All of it stays below 2^24, so a float holds it exactly. A negative alpha means no mask, no
// marks and no depth. The marks must be taken off in this order, largest first, or sz would be
// read with them still in it.
const char *const kGeoVs = "#version 330 core\n"
                           "layout(location = 0) in vec2 a_pos;\n"
                           "layout(location = 1) in vec4 a_col;\n" VANDORIEL_GL_POSITION
                           R"(noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_vpos;
flat out float v_mask;
flat out int v_dith;
flat out int v_cp;
flat out int v_3d;
void main() {
    float a = a_col.a;
    float mask = 0.0, sz = 0.0, depth = 0.9999;
    int dith = 0, cp = 0;
    if (a >= 0.0) {
        float code = floor(a / 2.0);
        mask = a - 2.0 * code;
        if (code >= 131072.0) { dith = 1; code -= 131072.0; }
        if (code >= 65536.0) { cp = 1; code -= 65536.0; }
        sz = code;
    }
    vec4 pos = vram_to_clip(a_pos);
    if (sz > 0.5) {
        float z = max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0);
        depth = 1.0 - 512.0 / (z + 256.0);
    }
    pos.z = depth * 2.0 - 1.0;
    if (cp != 0 && sz > 0.5) pos *= sz / 1024.0;
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
    v_vpos = a_pos;
    v_mask = mask;
    v_dith = dith;
    v_cp = cp;
    v_3d = (a >= 0.0 && sz > 0.5) ? 1 : 0;
    gl_Position = pos;
}
)";

// u_bcls 1 and 2 are passes that output zero and only decide which fragments survive: 1 keeps
// those with depth, or all of them when u_badd is set, while 2 keeps everything. Normal drawing
// dithers only if both the uniform and the vertex mark ask for it. The pattern follows native
// pixels, or surface pixels when u_dither is 2. A channel value of 102 becomes level 12 where the
// offset is -4 (98 / 8) and 13 where it is 3 (105 / 8). The mask bit leaves in alpha.
const char *const kGeoFs = R"(#version 330 core
uniform int u_dither, u_accurate, u_bcls, u_badd;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_vpos;
flat in float v_mask;
flat in int v_dith;
flat in int v_cp;
flat in int v_3d;
out vec4 frag;
)" VANDORIEL_GL_DITHER R"(
void main() {
    if (u_bcls == 1) {
        if (v_3d == 0 && u_badd == 0) discard;
        frag = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        frag = vec4(0.0);
        return;
    }
    vec3 c = v_cp != 0 ? v_col_p : v_col;
    if (u_dither != 0 && v_dith != 0) c = dither5(c, v_vpos);
    frag = vec4(c, v_mask);
}
)";

// The colour's alpha is packed differently from kGeoVs: only a negative value carries depth, and
// its magnitude is sz plus 65536 for perspective colour. So -66536 means perspective colour with
// sz 1000, and zero or more is a flat 2D vertex at depth 0.9999. The depth formula must stay equal
// to the one in kGeoVs, or flat and textured triangles would no longer sort against each other.
const char *const kTexVs = "#version 330 core\n"
                           "layout(location = 0) in vec2 a_pos;\n"
                           "layout(location = 1) in vec2 a_uv;\n"
                           "layout(location = 2) in vec4 a_col;\n"
                           "layout(location = 3) in vec2 a_tpage;\n"
                           "layout(location = 4) in vec2 a_clut;\n"
                           "layout(location = 5) in float a_depth;\n"
                           "layout(location = 6) in float a_raw;\n"
                           "layout(location = 7) in vec4 a_limits;\n"
                           "layout(location = 8) in float a_semi;\n"
                           "layout(location = 9) in float a_q;\n"
                           "layout(location = 10) in float a_twin;\n"
                           "layout(location = 11) in vec4 a_hd_source;\n"
                           "layout(location = 12) in float a_hd_mode;\n"
                           "layout(location = 13) in float a_filter;\n" VANDORIEL_GL_POSITION
                           R"(noperspective out vec2 v_uv;
smooth out vec2 v_uv_p;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_vpos;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out ivec4 v_lim;
flat out ivec4 v_flags;  // depth, raw, semi mode, dither
flat out ivec4 v_flags2; // filter word, hd mode, perspective, colour perspective
flat out int v_twin;
flat out int v_3d;
flat out vec4 v_hd_source;
void main() {
    vec4 pos = vram_to_clip(a_pos);
    float depth = 0.9999;
    int cp = 0, three_d = 0;
    float sz = 0.0;
    if (a_col.a < 0.0) {
        float p = -a_col.a;
        cp = p >= 65536.0 ? 1 : 0;
        sz = p - 65536.0 * float(cp);
        if (sz > 0.5) {
            float z = max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0);
            depth = 1.0 - 512.0 / (z + 256.0);
            three_d = 1;
        }
    }
    pos.z = depth * 2.0 - 1.0;
    int persp = a_q > 0.0 ? 1 : 0;
    if (persp != 0) pos *= 1.0 / a_q;
    else if (cp != 0 && sz > 0.5) pos *= sz / 1024.0;
    v_uv = a_uv;
    v_uv_p = a_uv;
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
    v_vpos = a_pos;
    v_tpage = ivec2(round(a_tpage));
    v_clut = ivec2(round(a_clut));
    v_lim = ivec4(floor(a_limits + 0.5));
    int semi = int(round(a_semi));
    v_flags = ivec4(int(round(a_depth)), int(round(a_raw)), semi & 7, semi >> 3);
    v_flags2 = ivec4(int(round(a_filter)), int(round(a_hd_mode)), persp, cp);
    v_twin = int(round(a_twin));
    v_3d = three_d;
    v_hd_source = a_hd_source;
    gl_Position = pos;
}
)";

// decode finds the texel in a 16-bit VRAM word. Depth 0 packs four palette indices per word, depth
// 1 packs two, and other depths store the colour directly: at depth 0, x = 6 reads the next word,
// bits 8 to 11. The window in v_twin is four 5-bit fields in units of 8 texels: mask 2 and offset
// 2 turn x = 5 into 21. Without a window the limits apply. With limits 0 to 63, fetch wraps -1 to
// 255 and returns texel 63, while fetch_stable returns texel 0, so filters use it to avoid
// bleeding from the far side.
const char *const kTexFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass, u_semimode, u_maskset, u_aniso, u_dither, u_accurate, u_bcls;
uniform float u_shift;
noperspective in vec2 v_uv;
smooth in vec2 v_uv_p;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_vpos;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in ivec4 v_lim;
flat in ivec4 v_flags;
flat in ivec4 v_flags2;
flat in int v_twin;
flat in int v_3d;
flat in vec4 v_hd_source;
out vec4 frag;
out vec4 blend_factor;
)" VANDORIEL_GL_DITHER R"(
ivec2 tw_mask() { return ivec2(v_twin & 31, (v_twin >> 5) & 31); }
ivec2 tw_off() { return ivec2((v_twin >> 10) & 31, (v_twin >> 15) & 31); }
bool windowed() { ivec2 m = tw_mask(); return m.x != 0 || m.y != 0; }

uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }
uint clut_at(int i) { return texelFetch(u_palette, ivec2((v_clut.x + i) & 1023, v_clut.y & 511), 0).r; }
uint decode(ivec2 t) {
    int depth = v_flags.x;
    if (depth == 0) {
        uint w = vram_at(v_tpage.x + (t.x >> 2), v_tpage.y + t.y);
        return clut_at(int((w >> uint((t.x & 3) * 4)) & 15u));
    }
    if (depth == 1) {
        uint w = vram_at(v_tpage.x + (t.x >> 1), v_tpage.y + t.y);
        return clut_at(int((w >> uint((t.x & 1) * 8)) & 255u));
    }
    return vram_at(v_tpage.x + t.x, v_tpage.y + t.y);
}
// Texel address: wrapped to the page, then the texture window or the primitive's limits.
ivec2 address(ivec2 t) {
    t &= 255;
    if (windowed()) {
        ivec2 m = tw_mask() * 8;
        t = (t & ~m) | ((tw_off() & tw_mask()) * 8);
    } else {
        t = clamp(t, v_lim.xy, v_lim.zw);
    }
    return t;
}
uint fetch(ivec2 t) { return decode(address(t)); }
// Stable fetch: without a window the coordinate is clamped before it wraps.
uint fetch_stable(ivec2 t) {
    if (!windowed()) t = clamp(t, v_lim.xy, v_lim.zw);
    return fetch(t);
}
vec3 colour_of(uint texel) {
    vec3 k = vec3(float(texel & 31u), float((texel >> 5) & 31u), float((texel >> 10) & 31u));
    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
}
bool stp_of(uint texel) { return (texel & 0x8000u) != 0u; }

// Bilinear over stable texels with a given STP bit; xyz weighted colour, w weight.
vec4 stable_bilinear(vec2 c, bool stp) {
    vec2 b = floor(c - 0.5);
    vec2 f = c - 0.5 - b;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            uint t = fetch_stable(ivec2(b) + ivec2(i, j));
            if (t == 0u || stp_of(t) != stp) continue;
            float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            sum += vec4(colour_of(t) * w, w);
        }
    return sum;
}
float ydist(vec4 a, vec4 b) {
    vec3 d = a.rgb - b.rgb;
    float y = dot(d, vec3(0.299, 0.587, 0.114));
    float u = dot(d, vec3(-0.169, -0.331, 0.5));
    float v = dot(d, vec3(0.5, -0.419, -0.081));
    return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + ((a.a > 0.5) != (b.a > 0.5) ? 64.0 : 0.0);
}
vec4 xtexel(ivec2 t) {
    uint x = fetch_stable(t);
    return vec4(colour_of(x), x == 0u ? 1.0 : 0.0); // alpha: transparent
}

void main() {
    int filt = v_flags2.x & 15;
    bool lod = (v_flags2.x & 16) != 0;
    bool persp = v_flags2.z != 0;
    int semi = v_flags.z; // 0 opaque, else mode + 1
    vec2 uv = persp ? v_uv_p : v_uv;
    vec3 colour;
    bool stp;
    if (v_flags2.y != 0) {
        // An HD replacement supplies the texel (below); the guest texels are not sampled.
        colour = vec3(0.0);
        stp = false;
    } else if (filt == 1) {
        vec2 c = uv + u_shift;
        ivec2 b = ivec2(floor(c));
        uint t00 = fetch(b);
        if (t00 == 0u) discard;
        vec2 f = fract(c) - 0.5;
        ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 a = abs(f);
        uint t[4] = uint[4](t00, fetch(b + ivec2(s.x, 0)), fetch(b + ivec2(0, s.y)), fetch(b + s));
        float w[4] = float[4]((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);
        vec3 sum = vec3(0.0);
        float ws = 0.0, ms = 0.0;
        for (int i = 0; i < 4; ++i) {
            if (t[i] == 0u) continue;
            sum += colour_of(t[i]) * w[i];
            ws += w[i];
            ms += stp_of(t[i]) ? w[i] : 0.0;
        }
        colour = sum / ws;
        stp = ms / ws >= 0.5;
    } else if (filt == 2 || filt == 3) {
        vec2 c = uv + u_shift;
        uint base = fetch_stable(ivec2(floor(c)));
        if (base == 0u) discard;
        stp = stp_of(base);
        colour = colour_of(base);
        vec2 dx = dFdx(uv), dy = dFdy(uv);
        if (filt == 2) {
            float lx = length(dx), ly = length(dy);
            if (lx > 8.0) dx *= 8.0 / lx;
            if (ly > 8.0) dy *= 8.0 / ly;
            int nx = clamp(int(ceil(abs(dx.x) + abs(dy.x))), 1, 4), ny = clamp(int(ceil(abs(dx.y) + abs(dy.y))), 1, 4);
            vec4 sum = vec4(0.0);
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    vec2 o = vec2((float(i) + 0.5) / float(nx) - 0.5, (float(j) + 0.5) / float(ny) - 0.5);
                    sum += stable_bilinear(c + o.x * dx + o.y * dy, stp);
                }
            if (sum.w > 0.00001) colour = sum.xyz / sum.w;
        } else if (abs(dx.x) + abs(dy.x) < 0.5 && abs(dx.y) + abs(dy.y) < 0.5) {
            ivec2 e = ivec2(floor(c));
            vec2 fr = fract(c);
            ivec2 s = ivec2(fr.x < 0.5 ? -1 : 1, fr.y < 0.5 ? -1 : 1);
            vec2 l = vec2(fr.x < 0.5 ? 1.0 - fr.x : fr.x, fr.y < 0.5 ? 1.0 - fr.y : fr.y);
            vec4 E = xtexel(e), F = xtexel(e + ivec2(s.x, 0)), H = xtexel(e + ivec2(0, s.y));
            if (E != F && E != H) {
                vec4 I = xtexel(e + s);
                vec4 B = xtexel(e + ivec2(0, -s.y)), C = xtexel(e + ivec2(s.x, -s.y));
                vec4 D = xtexel(e + ivec2(-s.x, 0)), G = xtexel(e + ivec2(-s.x, s.y));
                vec4 F4 = xtexel(e + ivec2(2 * s.x, 0)), I4 = xtexel(e + ivec2(2 * s.x, s.y));
                vec4 H5 = xtexel(e + ivec2(0, 2 * s.y)), I5 = xtexel(e + ivec2(s.x, 2 * s.y));
                float we = ydist(E, C) + ydist(E, G) + ydist(I, H5) + ydist(I, F4) + 4.0 * ydist(H, F);
                float wi = ydist(H, D) + ydist(H, I5) + ydist(F, I4) + ydist(F, B) + 4.0 * ydist(E, I);
                if (we < wi) {
                    vec4 P = ydist(E, F) <= ydist(E, H) ? F : H;
                    if (P.a < 0.5) {
                        float fp = max(abs(dx.x) + abs(dy.x) + abs(dx.y) + abs(dy.y), 0.001);
                        colour = mix(E.rgb, P.rgb, clamp((l.x + l.y - 1.5) / fp + 0.5, 0.0, 1.0));
                    }
                }
            }
        }
    } else {
        uint t = fetch(ivec2(floor(uv)));
        if (t == 0u) discard;
        colour = colour_of(t);
        stp = stp_of(t);
    }
    if (lod && v_flags2.y == 0) {
        vec2 dx = dFdx(uv), dy = dFdy(uv);
        float lx = length(dx), ly = length(dy);
        float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
        if (major > 1.0) {
            int n = clamp(int(ceil(major / minor)), 1, u_aniso);
            float box = max(minor, major / float(n));
            int k = clamp(int(ceil(box)), 1, 8);
            while (k > 1 && n * k * k > 64) --k;
            vec2 ax = lx >= ly ? dx : dy, bx = lx >= ly ? dy : dx;
            vec2 amaj = length(ax) < 0.000001 ? vec2(1.0, 0.0) : normalize(ax);
            vec2 amin = length(bx) < 0.000001 ? vec2(0.0, 1.0) : normalize(bx);
            vec3 sum = vec3(0.0);
            float cnt = 0.0;
            for (int s = 0; s < n; ++s) {
                vec2 centre = uv + ax * ((float(s) + 0.5) / float(n) - 0.5);
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i) {
                        vec2 o = ((vec2(i, j) + 0.5) / float(k) - 0.5) * box;
                        uint t = fetch_stable(ivec2(floor(centre + amaj * o.x + amin * o.y)));
                        if (t == 0u || stp_of(t) != stp) continue;
                        sum += colour_of(t);
                        cnt += 1.0;
                    }
            }
            if (cnt > 0.0) colour = sum / cnt;
        }
    }
    if (v_flags2.y != 0) {
        vec2 p = vec2(address(ivec2(floor(uv)))) + fract(uv);
        vec2 tt = (p - v_hd_source.xy) / v_hd_source.zw;
        ivec2 size = textureSize(u_hd_texture, 0);
        vec4 h = texelFetch(u_hd_texture, clamp(ivec2(floor(tt * vec2(size))), ivec2(0), size - 1), 0);
        int mode = v_flags2.y;
        if (mode == 1) {
            if (h.a == 0.0) discard;
        } else if (mode == 2) {
            if (h.a < 128.0 / 255.0) discard;
            stp = false;
        } else if (mode == 4) {
            if (h.a == 0.0) discard;
            stp = h.a < 1.0;
        } else {
            stp = h.a <= 242.0 / 255.0;
            if (h == vec4(0.0) || (!stp && h.rgb == vec3(0.0))) discard;
        }
        colour = h.rgb;
    }
    if (u_bcls == 1) {
        if (v_3d == 0 && !(stp && (semi == 2 || semi == 4))) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        if (stp && semi != 0) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    if (v_flags.y == 0) {
        vec3 m = v_flags2.w != 0 ? v_col_p : v_col;
        colour = clamp(colour * m * 2.0, 0.0, 1.0);
    }
    if (u_dither != 0 && v_flags.w != 0) colour = dither5(colour, v_vpos);
    float weight = 0.0;
    if (u_semimode == 4 && semi != 0 && stp) {
        if (semi == 1) {
            weight = 0.5;
            colour *= 0.5;
        } else if (semi == 2) {
            weight = 1.0;
        } else if (semi == 4) {
            weight = 1.0;
            colour *= 0.25;
        }
    }
    frag = vec4(colour, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, weight);
}
)";

// Maps the full 1024 x 512 VRAM to clip space: x = 0 gives -1 and x = 1024 gives 1, before
// u_shift.
const char *const kBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// Like kBlitVs, but for a surface whose width is 2 * u_xhalf and whose origin is moved by u_xoff:
// with a half width of 160 and no offset, x = 320 reaches the right edge. The vertical mapping is
// unchanged.
const char *const kBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Exact texel copy; the mask bit travels in alpha.
const char *const kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass, u_maskset, u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);
    bool m = c.a >= 0.5;
    if (u_stp_pass == 1 && m) discard;
    if (u_stp_pass == 2 && !m) discard;
    frag = vec4(c.rgb, (m || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// The top-left sample of each S x S block back to a 16-bit VRAM word.
const char *const kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 o_pix;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    o_pix = uvec4(k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

// Lets through only pixels whose source has the mask bit, so the draw's stencil effect is limited
// to them; the colour itself carries nothing. u_off is where the source begins in the target:
// pixel 110 with offset 100 reads source pixel 10. The drawn area must stay within the source,
// because texelFetch does not clamp.
const char *const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";

} // namespace glr
