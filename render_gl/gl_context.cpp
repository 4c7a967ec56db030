// OpenGL renderer: bring-up and teardown, the internal scale, the fixed programs, the VRAM surfaces
// and the backend table GL_BACKEND.
//
// gl_renderer_init_context runs once on the main thread after the window exists. It makes the 3.3
// core context through the host's window-system table (gl_host.h), chooses the internal scale S from
// the GPU's size limits and a memory budget, builds the fixed programs and allocates the surfaces:
// the high-resolution surface (RGBA8 colour and a depth-stencil renderbuffer, 1024·S x 512·S; the
// 5-bit VRAM channels in colour, the mask bit in alpha and in stencil bit 0), the raw 16-bit VRAM
// texture that textured drawing samples, the upload staging texture and a scratch surface. Entry
// points come from libepoxy, which resolves them against the current context; a context below 3.3
// (or without dual-source blending) counts as missing entry points.
//
// Until the pipeline is ready, and after a failed bring-up, the backend's drawing runs on the
// software rasteriser alone and the machine keeps working on its CPU copy of VRAM.
//
// A request the full surface cannot hold is served by the high-resolution window (gl_hiw.cpp: VRAM
// kept at 1x, the displayed columns drawn at the higher scale), or clamped when the window cannot
// do better either.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"

#include "gpu/sw_raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace glr {

SDL_Window *s_win = nullptr;
void *s_ctx = nullptr;
// Turns true as the last step but one of a successful bring-up and false as soon as the context is
// destroyed. The coherence code tests it before touching GL: while it is false flush_cpu_upload
// and pack_flush return at once, and a full upload queue is merged into one bounding box instead
// of being flushed.
bool s_raster_ok = false;
int s_swap_interval = 1, s_pt_interval_gen = 0, s_tex_filter = 0;
// Sub-pixel shifts for the VRAM surface and for the high-resolution window, in VRAM pixels: 0.5 /
// scale - 0.015625. The defaults are the values for scale 1; bring-up computes them again once the
// scale is known.
float s_shift_hr = 0.484375f, s_shift_hi = 0.484375f;
uint32_t s_last_fbo_status = 0;
// Staging bytes for the 16-bit to RGBA8 conversion in flush_cpu_upload, large enough for a
// rectangle covering all of VRAM. Allocated during bring-up and freed by fail_pipeline or
// gl_renderer_shutdown.
uint8_t *s_conv = nullptr;
// The CPU copy of VRAM. The memory belongs to whoever called glb_init; nothing here frees it.
uint16_t *s_vram = nullptr;

// The requested scale, the scale the picture is shown at, and the scale of the surface holding all
// of VRAM. The last two are equal except with the high-resolution window, where the VRAM surface
// stays at 1 and s_out_scale is the window's. s_hr_alloc records the scale the surface was really
// allocated at, 0 for none.
int s_req_scale = 1, s_out_scale = 1, s_hr_scale = 1, s_hr_alloc = 0, s_alloc_scale = 0, s_gl_max_dim = 0;
// Bytes the surface may take; 0 means no budget applies.
uint64_t s_vram_budget = 0;
// Clamp reasons are bits: 1 for the GPU size limit, 2 for the memory budget, 4 for a request above
// 32. The retry count is the number of scales given up because the driver refused the allocation.
int s_scale_clamp_reason = 0, s_scale_alloc_retries = 0;
bool s_hiw = false;

GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0, s_raw_tex = 0, s_raw_fbo = 0, s_up_tex = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0, s_empty_vao = 0,
       s_present_vao = 0;
GLuint s_present_tex = 0;
GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0, s_blit_hi_prog = 0,
       s_pack_prog = 0, s_stencil_prog = 0;

GeoUniforms u_geo;
TexUniforms u_tex;
BlitUniforms u_blit, u_blit_hi;
PresentUniforms u_present;
// A location of -1 means the uniform is absent from the program, so the code that sets these tests
// for >= 0 first.
GLint u_pack_hr = -1, u_pack_scale = -1, u_stencil_src = -1, u_stencil_off = -1;

uint64_t s_draw_calls = 0, s_flat_flushes = 0;

namespace {

// The pointer is kept, not the table behind it, so the host's table must outlive the renderer.
const GlHostOps *s_host = nullptr;

// Discards errors left by earlier calls, so that a following glGetError check speaks only for the
// calls made after this. The count is bounded because glGetError can go on reporting errors, for
// instance without a usable context, and an open loop would then hang.
void drain_gl_errors()
{
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Takes the addresses of the names so that each can be zeroed after deletion. Names that are 0 are
// skipped, which makes a second call harmless and lets a partly built set be cleaned up.
void delete_textures(std::initializer_list<GLuint *> ts)
{
    for (GLuint *t : ts)
        if (*t) {
            glDeleteTextures(1, t);
            *t = 0;
        }
}
void delete_fbos(std::initializer_list<GLuint *> fs)
{
    for (GLuint *f : fs)
        if (*f) {
            glDeleteFramebuffers(1, f);
            *f = 0;
        }
}

// --- Scale choice ---

uint64_t budget_from_env()
{
    // 2 GiB, used when the variable is unset, empty, not purely decimal digits, or too large.
    const uint64_t def = 2147483648ull;
    const char *v = std::getenv("PSX_GL_VRAM_BUDGET_MB");
    if (!v || !*v) return def;
    uint64_t value = 0;
    const char *p = v;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return def;
        const uint64_t next = value * 10 + uint64_t(*p - '0');
        // Leaves p on the digit that went too far, so the check after the loop sees unread text
        // and falls back to the default. The greatest accepted value is 16777216 MiB, which keeps
        // the multiplication by 1048576 far inside 64 bits.
        if (next > 16777216ull) break;
        value = next;
    }
    if (*p) return def; // something follows the stopping point
    // A plain "0" arrives here and gives 0, which the fit tests take as no budget at all.
    return value * 1048576ull;
}

// Tests the full VRAM surface at scale n. Its width is 1024·n, and it costs 1024 x 512 x 8 =
// 4194304 bytes times n squared, 4 bytes for colour and 4 for depth-stencil. With the 2 GiB
// default, n = 22 needs 1936 MiB and fits while 23 needs 2116 MiB and does not. Reasons are only
// added to, never cleared, so a caller trying several scales collects why the larger ones failed.
bool fits_full(int n, int limit, uint64_t budget, int *reasons)
{
    bool ok = true;
    if (limit > 0 && 1024ll * n > limit) {
        ok = false;
        if (reasons) *reasons |= 1;
    }
    if (budget > 0 && 4194304ull * uint64_t(n) * uint64_t(n) > budget) {
        ok = false;
        if (reasons) *reasons |= 2;
    }
    return ok;
}

// Sets the scales, the window flag and the clamp reasons from the request. It needs a current
// context for the limit queries and must run before the shifts are computed and the surfaces
// allocated. With a limit of 16384, the default budget and a request of 32, the full surface stops
// at 16, but the window reaches 512 x 32 = 16384 and is chosen at 32x.
void choose_scale()
{
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    drain_gl_errors();
    int limit = 0;
    // Keeps the smallest limit the driver reported. Values of 0 or less count as unknown, and the
    // limit stays 0, meaning unlimited, if all four are unknown.
    for (int v : {int(tex), int(rb), int(vp[0]), int(vp[1])})
        if (v > 0 && (limit == 0 || v < limit)) limit = v;
    // The variable can lower the detected limit or supply one when none is known, but never raise
    // it. Text that is not a number reads as 0 and is ignored.
    if (const char *e = std::getenv("PSX_GL_MAX_DIM")) {
        const int v = std::atoi(e);
        if (v > 0 && (limit == 0 || v <= limit)) limit = v;
    }
    s_gl_max_dim = limit;
    s_vram_budget = budget_from_env();

    const int r = s_req_scale;
    int reasons = r > 32 ? 4 : 0;
    const int c = std::clamp(r < 2 ? 1 : r, 1, 32);
    int n = 1;
    if (c >= 2) {
        // Counts down so that the first fit is the largest scale. Each failed attempt leaves its
        // bit in reasons, which is how the message below can say what caused the clamp. If nothing
        // from 2 up fits, n stays 1.
        for (int k = c; k >= 2; --k)
            if (fits_full(k, limit, s_vram_budget, &reasons)) {
                n = k;
                break;
            }
    }
    s_out_scale = s_hr_scale = n;
    s_scale_clamp_reason = reasons;
    s_hiw = false;

    // The high-resolution window: VRAM at 1x, the displayed columns (a 640 x 512 area at most)
    // at the largest scale that fits.
    hiw_reset();
    // A leading 0 forbids the window and a leading 1 prefers it even where the full surface would
    // reach the same scale; anything else leaves the choice to the comparison below.
    const char *forced_env = std::getenv("PSX_GL_HIRES_WINDOW");
    const bool allowed = !(forced_env && forced_env[0] == '0');
    const bool forced = forced_env && forced_env[0] == '1';
    int w = 0;
    if (limit <= 0 && s_vram_budget == 0) {
        w = c;
    } else {
        // The same downward search with the window's cost: 640 x 512 x 4 = 1310720 bytes times k
        // squared. At k = 32 that is 1280 MiB, so the default budget does not hold the window back
        // at any allowed scale.
        for (int k = c; k >= 2; --k)
            if ((limit <= 0 || 512ll * k <= limit) &&
                (s_vram_budget == 0 || 1310720ull * uint64_t(k) * uint64_t(k) <= s_vram_budget)) {
                w = k;
                break;
            }
    }
    // Without forcing, the window is taken only when it beats the full surface. A window scale
    // below 2 gains nothing over VRAM at 1x and is refused even when forced.
    if (allowed && w >= 2 && (forced || w > n)) {
        std::printf("vandoriel: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                    "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                    r, n, limit, (unsigned long long)(s_vram_budget / 1048576ull), w);
        s_hiw = true;
        // From here on the two scales differ: drawing into VRAM coordinates must use s_hr_scale,
        // while what is reported as the internal scale is s_out_scale.
        s_out_scale = w;
        s_hr_scale = 1;
        s_scale_clamp_reason = w < r ? 1 : 0;
        return;
    }
    if (n != r && r >= 2)
        std::printf("vandoriel: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", r,
                    n, (reasons & 1) ? "texture limit " : "", (reasons & 2) ? "memory budget " : "",
                    (reasons & 4) ? "ceiling " : "", limit, (unsigned long long)(s_vram_budget / 1048576ull));
}

// --- Surfaces ---

void free_hr_surface()
{
    // Works on a half-built set as well, since names of 0 are skipped. The bring-up loop relies on
    // this between attempts.
    if (s_hr_rb) glDeleteRenderbuffers(1, &s_hr_rb);
    s_hr_rb = 0;
    delete_fbos({&s_hr_fbo, &s_scratch_fbo});
    delete_textures({&s_hr_tex, &s_scratch_tex});
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
}

// Builds the VRAM surface and then the scratch surface. When the scratch part fails, the objects
// made so far stay in the globals, so the caller must run free_hr_surface before trying again.
bool alloc_hr_surface(int S)
{
    if (!hr_alloc_surface(S, &s_hr_tex, &s_hr_rb, &s_hr_fbo)) return false;
    // The scratch surface follows the scale up to 2048 on each side: 1024 x 512 at S = 1, 2048 x
    // 1024 at S = 2, and 2048 x 2048 from S = 4 on. A larger area does not fit in it at once.
    s_scratch_w = std::min(1024 * S, 2048);
    s_scratch_h = std::min(512 * S, 2048);
    s_scratch_tex = make_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenFramebuffers(1, &s_scratch_fbo);
    bind_fb(GL_FRAMEBUFFER, s_scratch_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_scratch_tex, 0);
    if (!fbo_complete(s_scratch_fbo)) return false;
    return glGetError() == GL_NO_ERROR;
}

void look_up_uniforms()
{
    // A program that was not built yields -1 rather than a GL error. GL also gives -1 for a
    // uniform the linker dropped as unused, so a missing location is not a failure.
    auto L = [](GLuint p, const char *n) { return p ? glGetUniformLocation(p, n) : -1; };
    u_geo.shift = L(s_geo_prog, "u_shift");
    u_geo.xoff = L(s_geo_prog, "u_xoff");
    u_geo.xhalf = L(s_geo_prog, "u_xhalf");
    u_geo.xscale = L(s_geo_prog, "u_xscale");
    u_geo.xcenter = L(s_geo_prog, "u_xcenter");
    u_geo.zbias = L(s_geo_prog, "u_zbias");
    u_geo.bcls = L(s_geo_prog, "u_bcls");
    u_geo.badd = L(s_geo_prog, "u_badd");
    u_geo.dither = L(s_geo_prog, "u_dither");
    u_geo.accurate = L(s_geo_prog, "u_accurate");
    u_tex.vram = L(s_tex_prog, "u_vram");
    u_tex.palette = L(s_tex_prog, "u_palette");
    u_tex.hd = L(s_tex_prog, "u_hd_texture");
    u_tex.semipass = L(s_tex_prog, "u_semipass");
    u_tex.semimode = L(s_tex_prog, "u_semimode");
    u_tex.maskset = L(s_tex_prog, "u_maskset");
    u_tex.aniso = L(s_tex_prog, "u_aniso");
    u_tex.shift = L(s_tex_prog, "u_shift");
    u_tex.xoff = L(s_tex_prog, "u_xoff");
    u_tex.xhalf = L(s_tex_prog, "u_xhalf");
    u_tex.xscale = L(s_tex_prog, "u_xscale");
    u_tex.xcenter = L(s_tex_prog, "u_xcenter");
    u_tex.zbias = L(s_tex_prog, "u_zbias");
    u_tex.bcls = L(s_tex_prog, "u_bcls");
    u_tex.dither = L(s_tex_prog, "u_dither");
    u_tex.accurate = L(s_tex_prog, "u_accurate");
    // Both blit programs share one fragment shader and one uniform layout, but locations belong to
    // a program, so each needs its own record.
    for (auto [p, u] : {std::pair{s_blit_prog, &u_blit}, std::pair{s_blit_hi_prog, &u_blit_hi}}) {
        u->src = L(p, "u_src");
        u->stp_pass = L(p, "u_stp_pass");
        u->maskset = L(p, "u_maskset");
        u->src_div = L(p, "u_src_div");
        u->src_off = L(p, "u_src_off");
        u->shift = L(p, "u_shift");
        u->xoff = L(p, "u_xoff");
        u->xhalf = L(p, "u_xhalf");
    }
    u_pack_hr = L(s_pack_prog, "u_hr");
    u_pack_scale = L(s_pack_prog, "u_scale");
    u_stencil_src = L(s_stencil_prog, "u_src");
    u_stencil_off = L(s_stencil_prog, "u_off");
}

void look_up_present_uniforms()
{
    auto L = [](const char *n) { return s_present_prog ? glGetUniformLocation(s_present_prog, n) : -1; };
    u_present.tex = L("u_tex");
    u_present.uv_rect = L("u_uv_rect");
    u_present.tex_size = L("u_tex_size");
    u_present.sharp_scale = L("u_sharp_scale");
    u_present.sharp = L("u_sharp");
    u_present.gamma = L("u_gamma");
    u_present.chroma = L("u_chroma");
    u_present.scanline = L("u_scanline");
    u_present.scanline_strength = L("u_scanline_strength");
    u_present.scanline_lines = L("u_scanline_lines");
    u_present.scanline_scale = L("u_scanline_scale");
}

// Sets the neutral horizontal mapping (scale 1, centre 0, offset 0) and the shift of the VRAM
// surface. It leaves prog in use, and gl_renderer_init_context relies on that to set further
// uniforms right after the call.
void set_position_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, GLint xscale, GLint xcenter)
{
    glUseProgram(prog);
    if (xscale >= 0) glUniform1f(xscale, 1.0f);
    if (xcenter >= 0) glUniform1f(xcenter, 0.0f);
    if (shift >= 0) glUniform1f(shift, s_shift_hr);
    if (xoff >= 0) glUniform1f(xoff, 0.0f);
    if (xhalf >= 0) glUniform1f(xhalf, 512.0f);
}

// Records the vertex layouts the batches and blits must match byte for byte. glVertexAttribPointer
// captures the buffer bound to GL_ARRAY_BUFFER at that moment, so each buffer is bound after its
// vertex array and before its attributes.
void make_vertex_arrays()
{
    glGenVertexArrays(1, &s_geo_vao);
    glGenBuffers(1, &s_geo_vbo);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, (void *)0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, (void *)8);
    glEnableVertexAttribArray(1);

    glGenVertexArrays(1, &s_tex_vao);
    glGenBuffers(1, &s_tex_vbo);
    glBindVertexArray(s_tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    // Component count and byte offset of each textured-vertex attribute. The counts add up to 27
    // floats, which is the stride of 108 bytes; each offset is the previous one plus four times
    // the previous count, for example 16 + 4 x 4 = 32. Adding an attribute means changing the
    // table, the loop count, the stride and the vertex writer together.
    static const struct {
        int size, offset;
    } attrs[14] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52},
                   {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (int i = 0; i < 14; ++i) {
        glVertexAttribPointer(GLuint(i), attrs[i].size, GL_FLOAT, GL_FALSE, 108, (void *)(intptr_t)attrs[i].offset);
        glEnableVertexAttribArray(GLuint(i));
    }

    glGenVertexArrays(1, &s_blit_vao);
    glGenBuffers(1, &s_blit_vbo);
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, (void *)0);
    glEnableVertexAttribArray(0);

    // The core profile refuses to draw without a bound vertex array. This one has no attributes
    // and serves draws that take no vertex data, such as the three-vertex draw in pack_flush.
    glGenVertexArrays(1, &s_empty_vao);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void destroy_context()
{
    if (s_ctx && s_host && s_host->delete_context) s_host->delete_context(s_ctx);
    s_ctx = nullptr;
    s_raster_ok = false;
}

// The common way out of a bring-up that failed after the context was made. It returns 0 so callers
// can return its result directly. The GL names stay in the globals; they died with the context and
// forget_objects clears them at the next bring-up or at shutdown.
int fail_pipeline()
{
    std::printf("vandoriel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::free(s_conv);
    s_conv = nullptr;
    destroy_context();
    return 0;
}

// Every object name of a context is dropped with it; the records forget them.
void forget_objects()
{
    // Nothing is deleted through GL here. The callers run this just after a new context became
    // current, or after the old one was destroyed, when the stored names are stale and could even
    // match objects of another context.
    wide_forget();
    s_hr_tex = s_hr_rb = s_hr_fbo = s_raw_tex = s_raw_fbo = s_up_tex = 0;
    s_scratch_tex = s_scratch_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
    s_present_tex = 0;
    s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog =
        s_stencil_prog = 0;
    u_geo = GeoUniforms{};
    u_tex = TexUniforms{};
    u_blit = u_blit_hi = BlitUniforms{};
    u_present = PresentUniforms{};
    u_pack_hr = u_pack_scale = u_stencil_src = u_stencil_off = -1;
    dyn_forget();
    hiw_reset();
}

} // namespace

// Whether a shader or program reports `status`; when not, prints up to 1024 bytes of its log after
// `what`.
template <typename GetIv, typename GetLog>
bool object_ok(GLuint obj, GLenum status, GetIv get_iv, GetLog get_log, const char *what)
{
    // Starts at 0 so that a query which writes nothing counts as failure.
    GLint ok = 0;
    get_iv(obj, status, &ok);
    if (ok) return true;
    char log[1024] = "";
    get_log(obj, sizeof log, nullptr, log);
    std::printf("vandoriel: GL %s: %s\n", what, log);
    return false;
}

// Returns a linked program the caller owns, or 0 after printing the log. Both shaders are compiled
// before either result is acted on, so one run reports the errors of both.
GLuint build_program_ex(const char *vs, const char *fs, int dual_source)
{
    bool failed = false;
    auto compile = [&](GLenum kind, const char *text) -> GLuint {
        GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        if (!object_ok(sh, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader compile failed")) {
            glDeleteShader(sh);
            failed = true;
            return 0;
        }
        return sh;
    };
    const GLuint v = compile(GL_VERTEX_SHADER, vs);
    const GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    if (failed) {
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    // Output bindings take effect only at link time, so they must come before glLinkProgram. Index
    // 0 is the colour itself and index 1 the second source that dual-source blend factors read.
    if (dual_source) {
        glBindFragDataLocationIndexed(p, 0, 0, "frag");
        glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    glLinkProgram(p);
    // The shaders are still attached, so GL only marks them for deletion and frees them together
    // with the program. On a failed link, deleting the program releases them too.
    glDeleteShader(v);
    glDeleteShader(f);
    if (!object_ok(p, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "program link failed")) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Leaves fbo bound to GL_FRAMEBUFFER whatever the result. The status is kept in s_last_fbo_status.
bool fbo_complete(GLuint fbo)
{
    bind_fb(GL_FRAMEBUFFER, fbo);
    s_last_fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return true;
    std::printf("vandoriel: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
    return false;
}

// Acts on the texture bound to the active unit. Setting the minification filter matters even for
// nearest sampling: GL's default expects mipmaps, and a texture without them would be incomplete.
// Integer textures such as the raw VRAM one must not be set to linear for the same reason.
void clamped_sampling(bool linear)
{
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The storage has undefined contents, and a failed allocation shows only through glGetError. The
// new texture stays bound, which callers use to upload into it straight away.
GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    clamped_sampling(false);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, w, h, 0, format, type, nullptr);
    return t;
}

// All or nothing: returns 1 with three valid names, or 0 with everything deleted and zeroed. The
// names passed in are overwritten, so earlier objects must be freed first, and *fbo must be 0 on
// entry because the failure path deletes whatever it holds if the storage step fails.
int hr_alloc_surface(int S, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    drain_gl_errors();
    *tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    // Running out of memory is reported as a GL error, not by the allocation calls themselves. The
    // drain at the top makes sure this error belongs to them.
    bool ok = glGetError() == GL_NO_ERROR;
    if (ok) {
        glGenFramebuffers(1, fbo);
        bind_fb(GL_FRAMEBUFFER, *fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
        ok = fbo_complete(*fbo);
        if (ok) {
            // Depth starts far and the stencil empty; the colour is the caller's to fill.
            glDisable(GL_SCISSOR_TEST);
            // glClear obeys the stencil write mask, so all eight bits are opened for the clear and
            // then narrowed to bit 0, the one that carries the mask bit. The scissor is switched
            // off above for the same reason, or only part of the surface would be cleared.
            glStencilMask(255);
            glClearStencil(0);
            glClearDepth(1.0);
            glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glStencilMask(1);
            ok = glGetError() == GL_NO_ERROR;
        }
        bind_fb(GL_FRAMEBUFFER, 0);
    }
    if (ok) return 1;
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*rb) glDeleteRenderbuffers(1, rb);
    if (*tex) glDeleteTextures(1, tex);
    *tex = *rb = *fbo = 0;
    drain_gl_errors();
    return 0;
}

// Binds the VRAM surface and leaves the scissor test enabled, limited to the drawing area when
// clip is set and to the whole surface otherwise. Corners are inclusive VRAM pixels: columns 0 to
// 319 at S = 4 give a scissor width of 1280.
void hr_begin(int clip)
{
    const int S = s_hr_scale;
    bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    if (clip) {
        int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
        // An open render pass draws only inside its rectangle, the part its rollback restores.
        int px, py, pw, ph;
        if (pass_rect(&px, &py, &pw, &ph)) {
            x1 = std::max(x1, px), y1 = std::max(y1, py);
            x2 = std::min(x2, px + pw - 1), y2 = std::min(y2, py + ph - 1);
        }
        // An empty intersection has x2 < x1. Clamping to 0 makes it draw nothing, whereas a
        // negative size would be a GL error that leaves the previous scissor in force.
        glScissor(x1 * S, y1 * S, std::max(0, x2 - x1 + 1) * S, std::max(0, y2 - y1 + 1) * S);
    } else {
        glScissor(0, 0, 1024 * S, 512 * S);
    }
}

// Makes sure a texture holds at least need_w x need_h. Each side only grows: 512 x 256 asked for
// 300 x 400 becomes 512 x 400. Growing discards the contents. Returns 0 when the size is refused,
// with *w and *h unchanged, so the caller must then work within the old size. The flag is the
// caller's and limits the message to one per texture.
int stage_tex_grow(GLuint tex, int *w, int *h, int need_w, int need_h, const char *label, bool *refused_logged)
{
    if (*w >= need_w && *h >= need_h) return 1;
    const int nw = std::max(*w, need_w), nh = std::max(*h, need_h);
    if (nw <= 0 || nh <= 0 || (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim))) {
        if (!*refused_logged) {
            std::printf("vandoriel: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                        *w, *h);
            *refused_logged = true;
        }
        return 0;
    }
    drain_gl_errors();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() == GL_NO_ERROR) {
        *w = nw;
        *h = nh;
        return 1;
    }
    // Specifies the old size again after a failed growth, so the storage matches *w and *h once
    // more. The earlier pixels are gone either way.
    if (*w > 0 && *h > 0) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    drain_gl_errors();
    return 0;
}

// Wraps glDrawArrays so that the draw-call counter sees it; a draw issued directly would be absent
// from gl_renderer_perf_counters.
void draw_arrays(GLenum mode, GLint first, GLsizei count)
{
    glDrawArrays(mode, first, count);
    ++s_draw_calls;
}

// While the present thread runs, the window is the held present slot.
void bind_fb(GLenum target, GLuint fb) { glBindFramebuffer(target, fb == 0 && s_pt_on ? pt_target_fbo() : fb); }

bool on_render_thread() { return rt_on_render_thread() != 0; }

} // namespace glr

using namespace glr;

// ---------------------------------------------------------------------------------------------
// Backend operations that only keep settings

namespace {

// Both rasterisers get the same array. That sharing is what lets a write made through the software
// rasteriser be uploaded from s_vram later.
void glb_init(uint16_t *vram)
{
    s_vram = vram;
    sw_renderer_init(vram);
}

// Only stores the request; choose_scale reads it during bring-up, so an existing surface keeps its
// scale. The software rasteriser is held at 1x because the CPU copy is exchanged with the GPU as
// native 16-bit words.
void glb_set_scale(int scale)
{
    s_req_scale = scale < 2 ? 1 : std::min(scale, 32);
    sw_renderer_set_scale(1);
}

// Reports the scale the display is drawn at, which is not the VRAM surface's scale while the
// high-resolution window is in use.
int glb_scale(void) { return s_out_scale; }

int glb_set_texture_filter(int mode)
{
    s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
    sw_set_texture_filter(mode != 0 ? 1 : 0);
    return s_tex_filter;
}

int glb_texture_filter(void) { return s_tex_filter; }

} // namespace

// The drawing, VRAM and display slots live in gl_draw.cpp and gl_coherence.cpp.
extern "C" {
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_mask_bits(int set, int check);
void glb_set_texture_window(uint32_t window);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_set_dither(int on);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int glb_render_display(uint32_t *dst, int pitch, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t *dst, int pitch, int x, int y, int w, int h);
void glb_vram_write(int x, int y, uint16_t value);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t *out);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_get_draw_area(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2);
void glb_set_draw_offset(int x, int y);
void glb_set_depth_triangle(int valid, float z0, float z1, float z2);
void glb_wide_configure(int width, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t *dst, int stride_bytes, int base, int y, int h);
int glb_wide_dump_full(uint32_t *dst, int capacity, int32_t *out_w, int32_t *out_h, int base);

// The entries are positional and must follow the member order of RendererBackend, which differs
// from the order of the declarations above. Swapping two functions with the same signature, such
// as the two render_display variants, would compile without complaint. The extern is needed
// because a const object would otherwise have internal linkage.
extern const RendererBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr, // HD-texture events: the facade reports them to the HD texture session itself
    nullptr, // uploads need no bracketing
};

// Must be called before gl_renderer_init_context, which otherwise gives up with "no window
// system".
void gl_renderer_set_host(const GlHostOps *ops) { s_host = ops; }
const GlHostOps *gl_renderer_host(void) { return s_host; }

// The answer changes when the render thread starts or stops recording, so a table fetched earlier
// can be the wrong one afterwards.
const RendererBackend *gl_backend_get(void) { return s_rth_on == 1 ? gl_rt_backend_table() : &GL_BACKEND; }

// Returns 1 with the whole pipeline ready, or 0 with no context and s_raster_ok false, in which
// case drawing stays on the software rasteriser. The order matters: context, scale, programs,
// surfaces, uniforms, then the state resets.
int gl_renderer_init_context(SDL_Window *window)
{
    s_win = window;
    set_present_size_zero();
    if (!s_host || !s_host->create_context) {
        std::printf("vandoriel: GL context creation failed (%s)\n", "no window system");
        return 0;
    }
    s_ctx = s_host->create_context(window);
    if (!s_ctx) {
        std::printf("vandoriel: GL context creation failed (%s)\n", s_host->error ? s_host->error() : "?");
        return 0;
    }
    if (!s_host->make_current || !s_host->make_current(window, s_ctx)) {
        std::printf("vandoriel: MakeCurrent failed (%s)\n", s_host->error ? s_host->error() : "?");
        destroy_context();
        return 0;
    }
    // A negative interval asks for adaptive sync, which not every driver offers. Its refusal falls
    // back to plain sync at 1, and the stored value follows so that later reads agree.
    if (s_host->set_swap_interval && !s_host->set_swap_interval(s_swap_interval) && s_swap_interval < 0) {
        s_host->set_swap_interval(1);
        s_swap_interval = 1;
    }
    forget_objects();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const char *version = (const char *)glGetString(GL_VERSION);
    std::printf("vandoriel: OpenGL context created (%s)\n", version ? version : "?");
    // Every entry point the renderer calls is core in 3.3; dual-source blending is what a lesser
    // context most often lacks.
    if (epoxy_gl_version() < 33 && !epoxy_has_gl_extension("GL_ARB_blend_func_extended")) return fail_pipeline();

    s_present_tex = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    s_present_prog = build_program_ex(kFullscreenVs, kPresentFs, 0);
    glGenVertexArrays(1, &s_present_vao);
    look_up_present_uniforms();

    choose_scale();
    // Half a pixel of the surface, in VRAM pixels, less 1/64. At scale 4 that is 0.125 - 0.015625
    // = 0.109375.
    s_shift_hr = 0.5f / float(s_hr_scale) - 0.015625f;
    s_shift_hi = 0.5f / float(s_out_scale) - 0.015625f;

    s_scale_alloc_retries = 0;
    s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
    s_tex_prog = build_program_ex(kTexVs, kTexFs, 1);
    s_blit_prog = build_program_ex(kBlitVs, kBlitFs, 0);
    s_blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0);
    s_pack_prog = build_program_ex(kFullscreenVs, kPackFs, 0);
    s_stencil_prog = build_program_ex(kFullscreenVs, kStencilFs, 0);
    if (!s_geo_prog || !s_tex_prog || !s_blit_prog || !s_blit_hi_prog || !s_pack_prog || !s_stencil_prog)
        return fail_pipeline();

    s_conv = static_cast<uint8_t *>(std::malloc(size_t(kVramW) * kVramH * 4));
    if (!s_conv) return fail_pipeline();
    // Four zero bytes serve both uploads below: one RGBA8 texel, or the first two bytes as one
    // 16-bit texel. Each upload must directly follow its make_texture, which leaves the texture
    // bound.
    static const uint32_t zero = 0;
    s_up_tex = make_texture(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    s_raw_tex = make_texture(GL_R16UI, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    glFinish();

    // The limits only predict what fits; the driver has the last word. Each refusal frees the
    // partial set and tries one scale lower, and a refusal at 1x ends the bring-up. With the
    // high-resolution window the loop starts at 1, so there is no lower scale to try.
    for (int S = s_hr_scale;;) {
        if (alloc_hr_surface(S)) break;
        free_hr_surface();
        if (S < 2) return fail_pipeline();
        std::printf("vandoriel: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        --S;
        // Reached only from a scale of 2 or more, hence never with the window, so both scales can
        // take the same value. The shifts depend on the scale and are renewed with it.
        s_hr_scale = s_out_scale = S;
        ++s_scale_alloc_retries;
        s_shift_hr = s_shift_hi = 0.5f / float(S) - 0.015625f;
    }
    s_hr_alloc = s_hr_scale;
    glGenFramebuffers(1, &s_raw_fbo);
    bind_fb(GL_FRAMEBUFFER, s_raw_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_raw_tex, 0);
    if (!fbo_complete(s_raw_fbo)) return fail_pipeline();
    hiw_context_ready();

    look_up_uniforms();
    set_position_uniforms(s_geo_prog, u_geo.shift, u_geo.xoff, u_geo.xhalf, u_geo.xscale, u_geo.xcenter);
    set_position_uniforms(s_tex_prog, u_tex.shift, u_tex.xoff, u_tex.xhalf, u_tex.xscale, u_tex.xcenter);
    // These uniforms go to s_tex_prog, still in use from the call just above. Placing another
    // glUseProgram between them would send the values to the wrong program. The samplers read
    // units 0, 1 and 2.
    if (u_tex.aniso >= 0) glUniform1i(u_tex.aniso, s_tex_aniso);
    if (u_tex.vram >= 0) glUniform1i(u_tex.vram, 0);
    if (u_tex.palette >= 0) glUniform1i(u_tex.palette, 1);
    if (u_tex.hd >= 0) glUniform1i(u_tex.hd, 2);
    glUseProgram(s_blit_prog);
    if (u_blit.shift >= 0) glUniform1f(u_blit.shift, s_shift_hr);
    glUseProgram(0);
    accurate_apply_uniforms();
    dither_apply_uniforms();

    make_vertex_arrays();

    // hr_alloc_surface leaves the colour undefined, so this is its first fill. Alpha 0 and stencil
    // 0 agree that no pixel has its mask bit set. The scissor must be off and the stencil mask
    // fully open for the clear to reach everything.
    bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(255);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    bind_fb(GL_FRAMEBUFFER, 0);

    // The reset empties the upload queue, so it has to come before the full-VRAM rectangle is
    // queued. With s_raster_ok still false that rectangle is only stored; the first flush then
    // uploads the entire CPU copy, including whatever the software rasteriser drew before the
    // context existed.
    coherence_reset();
    draw_state_reset();
    up_add(0, 0, kVramW - 1, kVramH - 1);
    present_state_reset();
    wide_state_reset();
    s_raster_ok = true;
    dyn_context_ready();

    if (s_cpu_auth_dual)
        std::printf("vandoriel: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    s_out_scale, s_hiw ? " windowed" : "");
    else
        std::printf("vandoriel: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    s_out_scale, s_hiw ? " windowed" : "");
    std::printf("vandoriel: GL textured batching = %s\n", gl_batch_policy_name());
    return 1;
}

// Without a context the interval is only remembered, and the next bring-up applies it.
void gl_renderer_set_swap_interval(int interval)
{
    gl_rth_acquire("set_swap_interval");
    s_swap_interval = interval;
    ++s_pt_interval_gen;
    if (s_ctx && s_host && s_host->set_swap_interval) {
        if (!s_host->set_swap_interval(interval) && interval < 0) {
            s_host->set_swap_interval(1);
            s_swap_interval = 1;
        }
    }
}

// Returns -2 for unknown, because -1 is itself a valid interval (adaptive sync).
int gl_renderer_get_swap_interval(void)
{
    gl_rth_acquire("get_swap_interval");
    if (!s_ctx) return -2;
    // The present thread's context owns the window's swaps: the interval it applies is ours.
    if (s_pt_on) return s_swap_interval;
    int v = 0;
    if (s_host && s_host->get_swap_interval && s_host->get_swap_interval(&v)) return v;
    return -2;
}

// The render thread is stopped first so that this thread can use the context. Calling it without a
// context is fine: the remaining lines only free and reset.
void gl_renderer_shutdown(void)
{
    gl_renderer_render_thread_stop();
    if (s_ctx) {
        bank_textures_drop();
        hd_cache_drop();
        hiw_free();
        // Last chance to bring GPU-only drawing back into the CPU copy. It needs the context, the
        // raw framebuffer, s_conv and a true s_raster_ok, so it must come before destroy_context
        // and the free below.
        ensure_cpu();
        coherence_shutdown();
        pass_shutdown();
        present_shutdown();
        postfx_shutdown();
        destroy_context();
    }
    std::free(s_conv);
    s_conv = nullptr;
    forget_objects();
    s_raster_ok = false;
    s_hr_scale = s_out_scale = 1;
    set_present_size_zero();
}

// Fills *out even when the pipeline is not ready, with zeros for the effective scale and surface
// sizes; the return value tells the two cases apart. A null out returns 0.
int gl_renderer_scale_info(GlScaleInfo *out)
{
    gl_rth_acquire("scale_info");
    if (!out) return 0;
    *out = GlScaleInfo{};
    out->requested = s_req_scale;
    out->effective = s_raster_ok ? s_out_scale : 0;
    // The ceiling of the full surface, raised to the reach of the high-resolution window by size.
    int ceiling = 1;
    for (int n = 1; n <= 32; ++n)
        if (fits_full(n, s_gl_max_dim, s_vram_budget, nullptr)) ceiling = n;
    // With a limit of 8192 the full surface stops at 8 by width, while 8192 / 512 raises the
    // ceiling to 16. The result never exceeds 32.
    if (s_gl_max_dim > 0 && ceiling < s_gl_max_dim / 512) ceiling = std::min(s_gl_max_dim / 512, 32);
    out->ceiling = ceiling;
    out->gpu_limit = s_gl_max_dim;
    out->clamp_reasons = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = int(s_vram_budget / 1048576ull);
    out->surface_w = s_raster_ok ? 1024 * s_hr_alloc : 0;
    out->surface_h = s_raster_ok ? 512 * s_hr_alloc : 0;
    if (s_ctx && s_win && s_host && s_host->drawable_size) s_host->drawable_size(s_win, &out->window_w, &out->window_h);
    out->surface_scale = s_raster_ok ? s_hr_scale : 0;
    out->window_mode = s_hiw ? 1 : 0;
    hiw_scale_info(out);
    out->dynres_ceiling = s_raster_ok ? s_alloc_scale : 0;
    return s_raster_ok ? 1 : 0;
}

// The values are running totals, so a per-frame figure is the difference between two reads.
void gl_renderer_perf_counters(GlPerfCounters *out)
{
    gl_rth_acquire("perf_counters");
    if (!out) return;
    out->draw_calls = s_draw_calls;
    out->flat_flushes = s_flat_flushes;
    out->textured_flushes = s_batch_total;
}

int gl_renderer_raster_ready(void) { return s_raster_ok ? 1 : 0; }

} // extern "C"
