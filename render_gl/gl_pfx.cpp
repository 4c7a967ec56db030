// OpenGL renderer: post-effect chains. A chain is a list of full-screen shader passes written in a
// small line-oriented text format whose first line is "pfx 1"; this module parses it, carries the
// built-in presets ("bloom", "fxaa", "fxaa_hq") with their shaders, loads the four stages (bloom,
// the player's preset file, fxaa, fxaa_hq) and owns the settings that switch them on. gl_postfx.cpp
// builds the passes' programs and runs them on the presented image.
//
// A preset file is the player's own choice and is read as given. The shader files it names are
// outside input: they are read only from inside the preset's folder (an absolute name, a ".." step
// or a link that leads out is refused), read-only, and only when they are regular files of at most
// 1 MiB. Every failure leaves the stage off with one line on standard output; presentation goes on.
//
// Runs on the thread that holds the GL context (setters first take the render thread).

#include "render_gl/gl_pfx.h"

#include "core/host_file.h"
#include "render_gl/gl_internal.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace glr {

// One entry per stage, indexed by the kStage constants. An entry holds the parsed chain, its GL
// objects and two flags, loaded and failed, which pfx_stage_load sets so that a stage is parsed
// once and a bad preset is not retried.
PfxStage s_pfx_stages[kStageCount];
// 0 is off, 1 selects the fxaa stage and 2 the fxaa_hq stage; gl_renderer_set_post_aa turns other
// values into 0.
int s_post_aa = 0;
// The strength stays within 0 to 2, and 0 switches the bloom stage off.
float s_bloom = 0.0f, s_bloom_threshold = 0.55f;
// Written only by bcls_update, which compares against it to notice a change.
bool s_bcls_on = false;
uint64_t s_pfx_bloom_runs = 0, s_pfx_aa_runs = 0, s_pfx_reused = 0, s_pfx_programs_built = 0;

namespace {

// An empty string means that no user stage is wanted.
char s_user_path[1024] = "";
// Once set, the path arguments given to gl_renderer_set_post_shader are ignored.
bool s_user_path_from_env = false;
bool s_user_path_env_checked = false;

// The attribute lets the compiler check the arguments against the format string. A null buffer or
// zero size is accepted, so callers may pass on an optional error buffer unchecked.
void fmt(char *out, size_t size, const char *f, ...) __attribute__((format(printf, 3, 4)));
void fmt(char *out, size_t size, const char *f, ...)
{
    if (!out || size == 0) return;
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(out, size, f, ap);
    va_end(ap);
}

// Truncates to cap - 1 bytes and terminates the result. cap must be at least 1, since cap - 1
// would wrap around at 0.
void copy_cut(char *dst, size_t cap, const char *src)
{
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// --- Built-in shaders ---

const char *const kFxaaFs = R"(uniform float u_quality;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float luma_at(vec2 p) { return luma(texture(u_tex, p).rgb); }
void main() {
    vec2 r = u_rcp;
    vec3 cm = texture(u_tex, v_uv).rgb;
    float m = luma(cm);
    float n = luma_at(v_uv + vec2(0.0, r.y)), s = luma_at(v_uv - vec2(0.0, r.y));
    float e = luma_at(v_uv + vec2(r.x, 0.0)), w = luma_at(v_uv - vec2(r.x, 0.0));
    float lo = min(m, min(min(n, s), min(e, w))), hi = max(m, max(max(n, s), max(e, w)));
    float range = hi - lo;
    bool high = u_quality > 0.5;
    if (range < max(high ? 0.0417 : 0.0625, 0.125 * hi)) {
        o = vec4(cm, 1.0);
        return;
    }
    float nw = luma_at(v_uv + vec2(-r.x, r.y)), ne = luma_at(v_uv + vec2(r.x, r.y));
    float sw = luma_at(v_uv + vec2(-r.x, -r.y)), se = luma_at(v_uv + vec2(r.x, -r.y));
    float horz = abs(nw + ne - 2.0 * n) + 2.0 * abs(w + e - 2.0 * m) + abs(sw + se - 2.0 * s);
    float vert = abs(nw + sw - 2.0 * w) + 2.0 * abs(n + s - 2.0 * m) + abs(ne + se - 2.0 * e);
    bool is_h = horz >= vert;
    float l1 = is_h ? s : w, l2 = is_h ? n : e;
    float g1 = abs(l1 - m), g2 = abs(l2 - m);
    bool steep1 = g1 >= g2;
    float grad = 0.25 * max(g1, g2);
    float step_len = is_h ? r.y : r.x;
    float local;
    if (steep1) {
        step_len = -step_len;
        local = 0.5 * (l1 + m);
    } else {
        local = 0.5 * (l2 + m);
    }
    vec2 cur = v_uv;
    if (is_h) cur.y += 0.5 * step_len; else cur.x += 0.5 * step_len;
    vec2 off = is_h ? vec2(r.x, 0.0) : vec2(0.0, r.y);
    const float q[12] = float[12](1.0, 1.0, 1.5, 1.5, 1.5, 2.0, 2.0, 2.0, 4.0, 4.0, 4.0, 4.0);
    int steps = high ? 12 : 8;
    vec2 p1 = cur - off * q[0], p2 = cur + off * q[0];
    float end1 = luma_at(p1) - local, end2 = luma_at(p2) - local;
    bool done1 = abs(end1) >= grad, done2 = abs(end2) >= grad;
    for (int i = 1; i < steps && !(done1 && done2); ++i) {
        if (!done1) {
            p1 -= off * q[i];
            end1 = luma_at(p1) - local;
            done1 = abs(end1) >= grad;
        }
        if (!done2) {
            p2 += off * q[i];
            end2 = luma_at(p2) - local;
            done2 = abs(end2) >= grad;
        }
    }
    float d1 = is_h ? v_uv.x - p1.x : v_uv.y - p1.y;
    float d2 = is_h ? p2.x - v_uv.x : p2.y - v_uv.y;
    bool dir1 = d1 < d2;
    float near_d = min(d1, d2), edge = d1 + d2;
    float edge_off = edge > 0.0 ? 0.5 - near_d / edge : 0.0;
    bool m_smaller = m < local;
    if (((dir1 ? end1 : end2) < 0.0) == m_smaller) edge_off = 0.0;
    float mean = (2.0 * (n + s + e + w) + nw + ne + sw + se) / 12.0;
    float sub = clamp(abs(mean - m) / range, 0.0, 1.0);
    sub = (3.0 - 2.0 * sub) * sub * sub;
    sub = 0.75 * sub * sub;
    float f = max(edge_off, sub);
    vec2 p = v_uv;
    if (is_h) p.y += f * step_len; else p.x += f * step_len;
    o = vec4(texture(u_tex, p).rgb, 1.0);
}
)";

// Soft threshold on the brightest channel, after the colour is scaled by the mean of four mask
// samples. With u_thr 0.55 and k 0.15, a level of 0.40 or less gives black, 0.55 keeps about
// 0.0375 of brightness, and from 0.70 up the result is simply level minus threshold. The small
// constants keep the divisions away from zero on black pixels.
const char *const kBloomBrightFs = R"(uniform float u_thr;
void main() {
    vec2 d = 0.25 / u_size;
    float mk = 0.25 * (texture(u_mask, v_uv + vec2(d.x, d.y)).r + texture(u_mask, v_uv + vec2(-d.x, d.y)).r +
                       texture(u_mask, v_uv + vec2(d.x, -d.y)).r + texture(u_mask, v_uv + vec2(-d.x, -d.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * mk;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    o = vec4(c * max(s, l - u_thr) / max(l, 1e-4), 1.0);
}
)";

// One direction of a nine-texel blur in five fetches. The fractional offsets fall between texels 1
// and 2 and between 3 and 4, so the input must be filtered linearly for a fetch to mix both. The
// weights sum to 1 (0.227 + 2 * 0.316 + 2 * 0.070), which keeps the overall brightness unchanged.
const char *const kBlurFs = R"(uniform vec2 u_dir;
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + d * 1.3846154).rgb + texture(u_tex, v_uv - d * 1.3846154).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + d * 3.2307692).rgb + texture(u_tex, v_uv - d * 3.2307692).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

// Unmarked pixels are discarded, so glow that the blur spread beyond the mask does not reach them.
// Subtracting u_org turns window coordinates into mask texels. The clamp is needed because the
// rgba16f inputs can hold values above 1.
const char *const kBloomCompositeFs = R"(uniform float u_strength;
void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - ivec2(u_org), 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

struct BuiltinShader {
    const char *name, *text;
};
// A preset names these entries as "builtin:" plus the name; renaming one here means changing the
// preset texts below as well.
const BuiltinShader k_shaders[] = {
    {"fxaa", kFxaaFs},
    {"bloom_bright", kBloomBrightFs},
    {"blur", kBlurFs},
    {"bloom_composite", kBloomCompositeFs},
};

// Both FXAA presets share one shader, which tests u_quality against 0.5. At 0 it searches along an
// edge in 8 steps, 12.5 texels in total; at 1 it takes 12 steps, 28.5 texels. The contrast floor
// also drops from 0.0625 to 0.0417, which matters only where the brightest neighbour is below 0.5,
// because above that 0.125 * hi decides.
const char *const kPresetFxaa = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n";
const char *const kPresetFxaaHq = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n";
// The order of passes matters, since each blur reads "previous": a horizontal and a vertical pass
// alternate three times with offsets of 1, 2 and 3 to widen the glow at quarter scale. The
// composite has to stay last because the parser lets only the last pass blend. The u_thr and
// u_strength values are starting values that pfx_chain_set_uniform can replace by name.
const char *const kPresetBloom = R"(pfx 1
# Glow from the marked pixels (3D and additive primitives) only.
pass bright
shader builtin:bloom_bright
input u_tex source_down
input u_mask mask
uniform u_thr 0.55
scale 0.25
format rgba16f
generated reuse
pass h1
shader builtin:blur
input u_tex previous
uniform u_dir 1 0
scale 0.25
format rgba16f
generated reuse
pass v1
shader builtin:blur
input u_tex previous
uniform u_dir 0 1
scale 0.25
format rgba16f
generated reuse
pass h2
shader builtin:blur
input u_tex previous
uniform u_dir 2 0
scale 0.25
format rgba16f
generated reuse
pass v2
shader builtin:blur
input u_tex previous
uniform u_dir 0 2
scale 0.25
format rgba16f
generated reuse
pass h3
shader builtin:blur
input u_tex previous
uniform u_dir 3 0
scale 0.25
format rgba16f
generated reuse
pass v3
shader builtin:blur
input u_tex previous
uniform u_dir 0 3
scale 0.25
format rgba16f
generated reuse
pass composite
shader builtin:bloom_composite
input u_bloom previous
input u_mask mask
uniform u_strength 1.0
blend screen
)";

// Uses malloc because pfx_chain_free releases shader texts with std::free; the caller owns the
// copy.
char *dup_text(const char *s)
{
    const size_t n = std::strlen(s);
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (p) std::memcpy(p, s, n + 1);
    return p;
}

// --- The parser ---

bool word_end(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

// Reads the next word of the line at p (p stops at the line's end), cut to cap - 1 characters.
// Returns false when the line has no further word.
bool next_word(const char *&p, char *out, size_t cap)
{
    while (*p == ' ' || *p == '\t') ++p;
    // The output is emptied before the test, so a caller may skip the return value and compare the
    // word directly, as the format, filter, generated and blend directives do.
    out[0] = 0;
    if (word_end(*p)) return false;
    size_t n = 0;
    while (!word_end(*p)) {
        // Excess characters are consumed but not stored, so p still ends up behind the whole word
        // and the next call does not pick up its tail.
        if (n + 1 < cap) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return true;
}

// Accepts the word only when strtof consumes all of it: "1.5" passes, "1.5x" and an empty word
// fail and leave *v untouched.
bool complete_float(const char *w, float *v)
{
    char *end = nullptr;
    const float f = std::strtof(w, &end);
    if (end == w || *end != 0) return false;
    *v = f;
    return true;
}

// State carried from line to line while pfx_chain_parse feeds in the text. The chain is borrowed
// and filled in place, so after a failure it is half built and the caller must free it.
struct Parser {
    PostEffectChain *c;
    PfxLoader loader;
    const char *base_dir;
    char msg[200];
    // Set by the "pfx 1" line; until then no other directive is accepted.
    bool saw_pfx = false;

    // Always returns false, so a check can report and leave in one statement. The format attribute
    // counts from 2 because the hidden this pointer is argument 1.
    bool fail(const char *f, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, f);
        std::vsnprintf(msg, sizeof msg, f, ap);
        va_end(ap);
        return false;
    }

    // Searches only the passes before index below. An input passes its own index, so a pass can
    // read neither itself nor a later one, and the chain can run front to back.
    int find_pass(const char *name, int below) const
    {
        for (int i = 0; i < below; ++i)
            if (std::strcmp(c->passes[i].name, name) == 0) return i;
        return -1;
    }

    // One directive line; false with msg set on failure.
    bool line(const char *p)
    {
        char dir[32];
        // Blank lines and lines holding only a # comment have no first word and are accepted, even
        // ahead of "pfx 1".
        if (!next_word(p, dir, sizeof dir)) return true;
        if (!saw_pfx) {
            char v[16];
            if (std::strcmp(dir, "pfx") != 0 || !next_word(p, v, sizeof v) || std::strcmp(v, "1") != 0)
                return fail("expected 'pfx 1' first");
            saw_pfx = true;
            return true;
        }
        if (std::strcmp(dir, "pfx") == 0) {
            char v[16];
            if (!next_word(p, v, sizeof v) || std::strcmp(v, "1") != 0) return fail("expected 'pfx 1' first");
            return true;
        }
        if (std::strcmp(dir, "pass") == 0) {
            char name[32];
            if (c->pass_count >= kPfxMaxPasses) return fail("more than %d passes", kPfxMaxPasses);
            if (!next_word(p, name, sizeof name)) return fail("pass needs a name");
            // The check runs before the count grows, so the name is not compared with the new
            // slot. Names are compared after the cut to 31 characters.
            if (find_pass(name, c->pass_count) >= 0) return fail("duplicate pass '%s'", name);
            PostEffectPass &ps = c->passes[c->pass_count++];
            // Zeroing also selects the defaults: rgba8, linear, run and replace are all stored as
            // 0. Only scale needs a value of its own.
            std::memset(&ps, 0, sizeof ps);
            // Copies the whole 32-byte buffer, so the field must be at least that large; the same
            // goes for the sampler and uniform names.
            std::memcpy(ps.name, name, sizeof name);
            ps.scale = 1.0f;
            return true;
        }
        // A new directive must be added here as well as handled below. This check is what allows
        // the end of the function to treat any directive left over as "uniform", and it reports a
        // misspelt word as unknown rather than misplaced.
        static const char *const known[] = {"shader", "input", "scale", "format", "filter", "generated", "blend",
                                            "uniform"};
        bool is_known = false;
        for (const char *k : known) is_known = is_known || std::strcmp(dir, k) == 0;
        if (!is_known) return fail("unknown directive '%s'", dir);
        if (c->pass_count == 0) return fail("'%s' outside a pass", dir);
        const int idx = c->pass_count - 1;
        PostEffectPass &ps = c->passes[idx];
        if (std::strcmp(dir, "shader") == 0) {
            char ref[512];
            if (!next_word(p, ref, sizeof ref)) return fail("shader needs an argument");
            char lerr[160] = "";
            char *text = loader(ref, base_dir, lerr, sizeof lerr);
            // The message goes through "%s" because it can contain a file name with percent signs.
            if (!text) return fail("%s", lerr);
            // A second shader line in the same pass replaces the first, whose text would otherwise
            // leak. The loader's result is malloc'd and belongs to the chain from here on.
            std::free(ps.shader);
            ps.shader = text;
            return true;
        }
        if (std::strcmp(dir, "input") == 0) {
            char sampler[32], src[32];
            if (!next_word(p, sampler, sizeof sampler) || !next_word(p, src, sizeof src))
                return fail("input <sampler> <source>");
            if (ps.input_count >= kPfxMaxInputs) return fail("more than %d inputs", kPfxMaxInputs);
            int source;
            // The reserved words are tested before pass names, so a pass called "mask" or "source"
            // cannot be read by that name.
            if (std::strcmp(src, "source") == 0) source = kPfxSource;
            else if (std::strcmp(src, "source_down") == 0) source = kPfxSourceDown;
            else if (std::strcmp(src, "mask") == 0) source = kPfxMask;
            else if (std::strcmp(src, "previous") == 0) {
                if (idx == 0) return fail("the first pass has no previous");
                // "previous" is resolved to an index at once: in the third pass (idx 2) it stores
                // 1, the same as naming the second pass.
                source = idx - 1;
            } else {
                source = find_pass(src, idx);
                if (source < 0) return fail("unknown input '%s' (source, mask, previous or an earlier pass)", src);
            }
            // The flag belongs to the whole chain; bcls_update reads it to decide whether pixels
            // must be classified.
            if (source == kPfxMask) c->uses_mask = 1;
            PostEffectInput &in = ps.inputs[ps.input_count++];
            std::memcpy(in.sampler, sampler, sizeof sampler);
            in.source = source;
            return true;
        }
        if (std::strcmp(dir, "scale") == 0) {
            char v[32];
            const float f = next_word(p, v, sizeof v) ? std::strtof(v, nullptr) : 0.0f;
            // Written as a negated range so that NaN is refused too. A missing number arrives as 0
            // and gets the same message.
            if (!(f > 0.0f && f <= 4.0f)) return fail("scale must be in (0, 4]");
            ps.scale = f;
            return true;
        }
        // A directive with two allowed words: a stores 0 and b stores 1 in the pass member that
        // field points to.
        struct Choice {
            const char *dir, *a, *b, *message;
            int PostEffectPass::*field;
        };
        static const Choice choices[] = {
            {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &PostEffectPass::format},
            {"filter", "linear", "nearest", "filter must be linear or nearest", &PostEffectPass::filter},
            {"generated", "run", "reuse", "generated must be reuse or run", &PostEffectPass::generated},
            {"blend", "replace", "screen", "blend must be replace or screen", &PostEffectPass::blend},
        };
        for (const Choice &ch : choices) {
            if (std::strcmp(dir, ch.dir) != 0) continue;
            char v[16];
            // A missing word leaves v empty, which matches neither choice and so produces the
            // directive's message.
            next_word(p, v, sizeof v);
            if (std::strcmp(v, ch.a) == 0) ps.*ch.field = 0;
            else if (std::strcmp(v, ch.b) == 0) ps.*ch.field = 1;
            else return fail("%s", ch.message);
            return true;
        }
        // uniform
        if (ps.uniform_count >= kPfxMaxUniforms) return fail("more than %d uniforms", kPfxMaxUniforms);
        char name[32];
        if (!next_word(p, name, sizeof name)) return fail("uniform needs a name");
        // Value-initialised, so components that are not given stay 0: "u_dir 1 0" stores count 2
        // and the values 1, 0, 0, 0.
        PostEffectUniform u{};
        std::memcpy(u.name, name, sizeof name);
        char v[32];
        while (u.count < 4 && next_word(p, v, sizeof v)) {
            if (!complete_float(v, &u.v[u.count])) return fail("bad number '%s'", v);
            ++u.count;
        }
        if (u.count == 0) return fail("uniform '%s' needs 1..4 values", name);
        ps.uniforms[ps.uniform_count++] = u;
        return true;
    }
};

bool user_path_set() { return s_user_path[0] != 0; }

// The glow-source classification and, when it changes, the renderer's flag for extra scene data.
void bcls_update()
{
    // Bloom counts as soon as its strength is above 0, without waiting for its chain to load. The
    // user and FXAA stages count only once loaded, because uses_mask is known only after parsing;
    // hence pfx_stage_load calls this again at its end.
    bool on = s_bloom > 0.0f;
    if (!on && user_path_set()) {
        const PfxStage &u = s_pfx_stages[kStageUser];
        on = u.loaded && !u.failed && u.chain.uses_mask;
    }
    if (!on && (s_post_aa == 1 || s_post_aa == 2)) {
        const PfxStage &a = s_pfx_stages[s_post_aa == 1 ? kStageFxaa : kStageFxaaHq];
        on = a.loaded && !a.failed && a.chain.uses_mask;
    }
    // The renderer is told only on a change, so setters can call this freely.
    if (on != s_bcls_on) {
        s_bcls_on = on;
        pgxp_render_wanted_update();
    }
}

void rt_take(const char *reason) { gl_renderer_render_thread_sync(reason); }

} // namespace

// Visits every slot, not just pass_count of them, so each shader pointer must be null or malloc'd.
// Pointers are nulled after the free, which makes a second call harmless. Other fields, such as
// uses_mask, are left as they are.
void pfx_chain_free(PostEffectChain *chain)
{
    if (!chain) return;
    for (int i = 0; i < kPfxMaxPasses; ++i) {
        std::free(chain->passes[i].shader);
        chain->passes[i].shader = nullptr;
    }
    chain->pass_count = 0;
}

// Returns 1 with a complete chain, or 0 with no passes and a message in err. The output must have
// been zeroed once or filled by an earlier parse, because the shader texts it holds are freed
// first.
int pfx_chain_parse(const char *text, const char *name, PfxLoader loader, const char *base_dir,
                    PostEffectChain *out, char *err, size_t err_size)
{
    if (!out) return 0;
    // Has to precede the memset, which would otherwise wipe the only pointers to the old shader
    // texts.
    pfx_chain_free(out);
    std::memset(out, 0, sizeof *out);
    copy_cut(out->name, sizeof out->name, name ? name : "");
    if (err && err_size) err[0] = 0;
    // Without a loader, only built-in shaders can be named, so a parse does not reach the disk by
    // default.
    Parser ps{out, loader ? loader : pfx_builtin_only, base_dir ? base_dir : "", {}, false};
    if (!text) text = "";
    int line_no = 0;
    const char *p = text;
    bool ok = true;
    while (*p) {
        ++line_no;
        const char *eol = std::strchr(p, '\n');
        const size_t len = eol ? size_t(eol - p) : std::strlen(p);
        std::string one(p, len); // the parser reads one line at a time, never past its end
        if (!ps.line(one.c_str())) {
            ok = false;
            break;
        }
        // Steps over the newline, or onto the terminator when the last line has none. CRLF text
        // works as well, since a word also ends at a carriage return.
        p = eol ? eol + 1 : p + len;
    }
    if (ok) {
        if (!ps.saw_pfx) ok = ps.fail("empty preset");
        else if (out->pass_count == 0) ok = ps.fail("no passes");
    }
    if (!ok) {
        fmt(err, err_size, "line %d: %s", line_no, ps.msg);
        pfx_chain_free(out);
        out->uses_mask = 0;
        return 0;
    }
    // Checked after the whole text because a pass may list its directives in any order, and which
    // pass is last is known only now.
    for (int i = 0; i < out->pass_count; ++i) {
        const PostEffectPass &pass = out->passes[i];
        if (!pass.shader) {
            fmt(err, err_size, "pass '%s' has no shader", pass.name);
            pfx_chain_free(out);
            out->uses_mask = 0;
            return 0;
        }
        if (pass.blend == 1 && i != out->pass_count - 1) {
            fmt(err, err_size, "pass '%s': only the last pass may blend", pass.name);
            pfx_chain_free(out);
            out->uses_mask = 0;
            return 0;
        }
    }
    // The last pass is forced to full scale and to "run", whatever the preset says. The index is
    // valid because a chain without passes was refused above.
    PostEffectPass &last = out->passes[out->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    return 1;
}

// Returns a malloc'd, terminated copy that the caller frees, or null with a message. The text is
// used as a C string, so a zero byte in the file ends it early.
char *pfx_read_file(const char *path, char *err, size_t err_size)
{
    std::string text;
    VandorielV4::HostReadFailure failure;
    if (!path || !VandorielV4::host_read_file(path, kPfxMaxFileBytes, text, failure)) {
        if (failure.fault == VandorielV4::HostReadFault::too_large) fmt(err, err_size, "'%s' too large", path);
        else fmt(err, err_size, "cannot open '%s'", path ? path : "");
        return nullptr;
    }
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (!out) {
        fmt(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return out;
}

// The loader for the presets carried in this module: it refuses anything without the "builtin:"
// prefix, whose length is the 8 skipped below. The folder argument is unused and exists to match
// PfxLoader.
char *pfx_builtin_only(const char *reference, const char *, char *err, size_t err_size)
{
    if (std::strncmp(reference, "builtin:", 8) != 0) {
        fmt(err, err_size, "built-in presets take built-in shaders only: '%s'", reference);
        return nullptr;
    }
    const char *text = pfx_builtin_shader(reference + 8);
    if (!text) {
        fmt(err, err_size, "unknown built-in shader '%s'", reference + 8);
        return nullptr;
    }
    char *copy = dup_text(text);
    if (!copy) fmt(err, err_size, "out of memory");
    return copy;
}

// Built-in names are handled first; the rest is resolved against the preset's folder. With folder
// "/p", "fx/a.glsl" becomes "/p/fx/a.glsl", while "/etc/a" and "../a" are refused.
char *pfx_file_loader(const char *reference, const char *base_dir, char *err, size_t err_size)
{
    if (std::strncmp(reference, "builtin:", 8) == 0) return pfx_builtin_only(reference, base_dir, err, err_size);
    namespace fs = std::filesystem;
    // The preset's folder is the root its shaders must stay in.
    const fs::path ref(reference);
    bool outside = VandorielV4::host_path_is_absolute(ref);
    // Any ".." step is refused, even one that would end up inside again, such as "fx/../a.glsl".
    for (const fs::path &part : ref) outside = outside || part == "..";
    const fs::path root = (base_dir && *base_dir) ? fs::path(base_dir) : fs::path(".");
    const fs::path path = (base_dir && *base_dir) ? root / ref : ref;
    if (path.native().size() > 1023) {
        fmt(err, err_size, "cannot open '%s'", reference);
        return nullptr;
    }
    std::error_code ec;
    // Only an existing path is compared with the root, which is how a link leading out is caught.
    // A missing file falls through to the read and is reported as "cannot open" instead. The
    // error_code overload keeps exists from throwing.
    if (!outside && fs::exists(path, ec) && !VandorielV4::host_path_inside(path, root)) outside = true;
    if (outside) {
        fmt(err, err_size, "shader '%s' lies outside the preset's folder", reference);
        return nullptr;
    }
    return pfx_read_file(path.c_str(), err, err_size);
}

const char *pfx_builtin_shader(const char *name)
{
    for (const BuiltinShader &s : k_shaders)
        if (std::strcmp(s.name, name) == 0) return s.text;
    return nullptr;
}

// An unknown name also empties the output chain, so the caller is not left with the previous
// preset.
int pfx_chain_builtin(const char *preset, PostEffectChain *out, char *err, size_t err_size)
{
    const char *text = nullptr;
    if (std::strcmp(preset, "bloom") == 0) text = kPresetBloom;
    else if (std::strcmp(preset, "fxaa") == 0) text = kPresetFxaa;
    else if (std::strcmp(preset, "fxaa_hq") == 0) text = kPresetFxaaHq;
    if (!text) {
        pfx_chain_free(out);
        fmt(err, err_size, "unknown preset '%s'", preset);
        return 0;
    }
    return pfx_chain_parse(text, preset, pfx_builtin_only, "", out, err, err_size);
}

int pfx_chain_load_file(const char *path, PostEffectChain *out, char *err, size_t err_size)
{
    char *text = pfx_read_file(path, err, err_size);
    if (!text) {
        pfx_chain_free(out);
        return 0;
    }
    // path cannot be null here, because pfx_read_file returns null for a null path.
    std::string base(path);
    const size_t cut = base.find_last_of("/\\");
    // "fx/glow.pfx" gives "fx"; a bare "glow.pfx" gives an empty folder, which the loader takes as
    // the current directory.
    base = cut == std::string::npos ? std::string() : base.substr(0, cut);
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, base.c_str(), out, err, err_size);
    std::free(text);
    return ok;
}

// Sets the uniform in every pass that declares it and returns how many were changed, 0 when none
// has the name. Setting u_dir on the bloom chain would therefore hit all six blur passes. The
// stored count becomes the new one, limited to 4, and values must hold that many floats.
int pfx_chain_set_uniform(PostEffectChain *chain, const char *name, int count, const float *values)
{
    if (!chain || !name || count < 1) return 0;
    const int n = count < 4 ? count : 4;
    int changed = 0;
    for (int i = 0; i < chain->pass_count; ++i) {
        PostEffectPass &p = chain->passes[i];
        for (int k = 0; k < p.uniform_count; ++k) {
            PostEffectUniform &u = p.uniforms[k];
            if (std::strcmp(u.name, name) != 0) continue;
            for (int j = 0; j < n; ++j) u.v[j] = values[j];
            u.count = n;
            ++changed;
        }
    }
    return changed;
}

// Parses a stage's chain on first use and remembers the outcome. A failure sticks, so its message
// is printed once; for the user stage, gl_renderer_set_post_shader clears it.
int pfx_stage_load(int stage)
{
    if (stage < 0 || stage >= kStageCount) return 0;
    PfxStage &st = s_pfx_stages[stage];
    if (st.failed) return 0;
    if (st.loaded) return 1;
    char err[256] = "";
    int ok;
    if (stage == kStageUser) {
        ok = pfx_chain_load_file(s_user_path, &st.chain, err, sizeof err);
        if (ok)
            std::printf("vandoriel: post shader '%s' (%d passes%s)\n", s_user_path, st.chain.pass_count,
                        st.chain.uses_mask ? ", mask" : "");
    } else {
        // Indexed by stage number, so the order must follow the kStage constants; the empty entry
        // is the user stage, handled above.
        static const char *const presets[] = {"bloom", "", "fxaa", "fxaa_hq"};
        ok = pfx_chain_builtin(presets[stage], &st.chain, err, sizeof err);
    }
    if (!ok) {
        std::printf("vandoriel: post effect '%s' not loaded: %s\n", stage == kStageUser ? s_user_path : "built-in",
                    err);
        st.failed = true;
    } else {
        st.loaded = true;
    }
    std::fflush(stdout);
    // Must come after the flags are set, since the classification looks at loaded, failed and the
    // new chain's uses_mask.
    bcls_update();
    return ok;
}

// Tells whether the settings ask for a stage, not whether it loaded. The FXAA stages want real
// frames only, while bloom and the user stage also apply to the others.
bool pfx_stage_wanted(int stage, int real_frame)
{
    switch (stage) {
    case kStageBloom: return s_bloom > 0.0f;
    case kStageUser: return user_path_set();
    case kStageFxaa: return s_post_aa == 1 && real_frame;
    case kStageFxaaHq: return s_post_aa == 2 && real_frame;
    default: return false;
    }
}

bool pfx_any_wanted()
{
    // Asks as for a real frame, so antialiasing alone is enough for a yes.
    for (int i = 0; i < kStageCount; ++i)
        if (pfx_stage_wanted(i, 1)) return true;
    return false;
}

void pfx_stage_gl_release(PfxStage &st)
{
    // Without a context there is nothing to call GL with, so the names are only forgotten by the
    // memset below.
    if (s_ctx) {
        for (PfxPassGl &g : st.gl) {
            if (g.program) glDeleteProgram(g.program);
            if (g.out_fbo) glDeleteFramebuffers(1, &g.out_fbo);
            if (g.out_tex) glDeleteTextures(1, &g.out_tex);
            if (g.down_fbo) glDeleteFramebuffers(1, &g.down_fbo);
            if (g.down_tex) glDeleteTextures(1, &g.down_tex);
        }
    }
    // Zero marks an object as absent, which keeps a second release from deleting the same names
    // again.
    std::memset(st.gl, 0, sizeof st.gl);
}

// Parsed chains and their flags survive; only the GL objects go.
void pfx_release_all_gl()
{
    for (PfxStage &st : s_pfx_stages) pfx_stage_gl_release(st);
}

} // namespace glr

using namespace glr;

extern "C" {

// Replaces the user stage's preset; a null or empty path turns it off. The result says whether
// pixel classification is on, not whether the preset loaded, which gl_renderer_post_shader_loaded
// answers.
int gl_renderer_set_post_shader(const char *path)
{
    rt_take("post_shader");
    // The environment is consulted on the first call only, and a preset found there wins over that
    // call's own path.
    if (!s_user_path_env_checked) {
        s_user_path_env_checked = true;
        if (const char *env = std::getenv("PSX_POST_SHADER"); env) {
            // The environment's preset holds for the whole run.
            copy_cut(s_user_path, sizeof s_user_path, env);
            s_user_path_from_env = true;
            if (user_path_set()) pfx_stage_load(kStageUser);
            bcls_update();
            return s_bcls_on ? 1 : 0;
        }
    }
    if (s_user_path_from_env) return s_bcls_on ? 1 : 0;
    PfxStage &st = s_pfx_stages[kStageUser];
    // The old programs and textures belong to the old chain, so they go before it is replaced. The
    // chain is then freed before it is zeroed, to keep its shader texts from leaking.
    pfx_stage_gl_release(st);
    pfx_chain_free(&st.chain);
    std::memset(&st.chain, 0, sizeof st.chain);
    // Clearing both flags is what lets pfx_stage_load try again after an earlier success or
    // failure.
    st.loaded = st.failed = false;
    copy_cut(s_user_path, sizeof s_user_path, path ? path : "");
    if (user_path_set()) pfx_stage_load(kStageUser);
    bcls_update();
    return s_bcls_on ? 1 : 0;
}

int gl_renderer_post_shader_loaded(void)
{
    rt_take("post_shader");
    const PfxStage &st = s_pfx_stages[kStageUser];
    return user_path_set() && st.loaded && !st.failed ? 1 : 0;
}

// Clamps to 0 to 2, so 3.0 becomes 2.0 and -1.0 switches bloom off. Returns whether classification
// is on, which a user or FXAA chain that reads the mask can also cause.
int gl_renderer_set_bloom(float amount)
{
    rt_take("set_bloom");
    // Read on every call, so a non-empty variable overrides each new amount; it goes through the
    // same clamping.
    if (const char *env = std::getenv("PSX_BLOOM"); env && *env) amount = float(std::atof(env));
    if (!(amount > 0.0f)) amount = 0.0f; // NaN too
    if (amount > 2.0f) amount = 2.0f;
    s_bloom = amount;
    bcls_update();
    return s_bcls_on ? 1 : 0;
}

float gl_renderer_get_bloom(void) { return s_bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, int, GlBloomDebug *out)
{
    rt_take("bloom_debug");
    // A strength outside 0 to 2 leaves the current one alone, as does a threshold of 0 or less, so
    // passing negative values for both just reads the state into out.
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        bcls_update();
    }
    if (threshold > 0.0f) s_bloom_threshold = threshold;
    if (out) {
        std::memset(out, 0, sizeof *out);
        out->strength = s_bloom;
        out->threshold = s_bloom_threshold;
        out->passes = s_pfx_bloom_runs;
        out->reused = s_pfx_reused;
    }
}

int gl_renderer_set_post_aa(int mode)
{
    rt_take("post_aa");
    // An unknown mode switches antialiasing off rather than being refused, and the return value is
    // 1 either way.
    s_post_aa = mode >= 0 && mode <= 2 ? mode : 0;
    bcls_update();
    return 1;
}

int gl_renderer_post_aa(void)
{
    rt_take("post_aa_stats");
    return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes(void)
{
    rt_take("post_aa_stats");
    return s_pfx_aa_runs;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

} // extern "C"
