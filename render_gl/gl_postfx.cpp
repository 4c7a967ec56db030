// OpenGL renderer: post-effect execution and the glow mask. After a present path has drawn the
// picture into the window's image rectangle, postfx_present runs the wanted stages of gl_pfx.cpp
// (bloom, the player's chain, fxaa, fxaa_hq, in that order) on that rectangle, before the
// overlays and the swap. Each pass of a chain renders one full-screen triangle into a texture of
// its own; the last pass renders into the window rectangle.
//
// The glow mask is a one-channel image of the window rectangle: 1 where the picture shows a glow
// source (a 3D or additive primitive, marked in stencil bit 1 of the surface it was drawn into) and
// 0 elsewhere. A present notes the surface and rectangle it drew from (postfx_note_source); the
// first stage that reads "mask" turns the surface's stencil marks into a surface mask and maps that
// onto the window rectangle. Generated frames reuse the last real frame's mask.
//
// Programs and targets are made on first use and re-specified only when a size changes. A pass that
// does not compile turns its stage off with one printed line; the other stages go on.
//
// Runs on the thread that holds the GL context, inside a present.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace glr {

namespace {

// Applies each wanted stage by reading the picture back from the window's framebuffer and drawing
// the result over it, so a stage works on the output of the one before. Callers first record where
// the picture came from, with postfx_note_source and then postfx_note_center, because the first
// call drops both notes; postfx_present then consumes them. Within one present the window mask is
// prepared at most once and shared by the stages that read it, while run_stage feeds a chain's
// passes from the picture copy, the mask or earlier outputs. Textures and programs persist in
// file-level state and in s_pfx_stages between presents, until postfx_shutdown deletes them.
const char *const kMaskConstFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Window-mask pixel (fx, fy) takes surface texel (sx, sy); the vertical flip turns the top-down
// surface into the bottom-up window.
const char *const kMaskMapFs = R"(#version 330 core
uniform sampler2D u_s;
uniform ivec4 u_src;
uniform vec3 u_dst;
out vec4 o;
void main() {
    vec2 f = gl_FragCoord.xy;
    int sx = u_src.x + int(floor((f.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));
    int sy = u_src.y + int(floor((u_dst.z - f.y) * float(u_src.w - u_src.y) / u_dst.z));
    o = vec4(texelFetch(u_s, ivec2(sx, sy), 0).r);
}
)";

// Goes in front of each pass's shader text. GLSL wants #version ahead of any declaration, so it
// sits here, and pass_program appends the sampler declarations and then the pass's own text.
const char *const kPassPrelude = "#version 330 core\n"
                                 "in vec2 v_uv;\n"
                                 "out vec4 o;\n"
                                 "uniform vec2 u_rcp;\n"
                                 "uniform vec2 u_size;\n"
                                 "uniform vec2 u_org;\n";

// Copy of the window rectangle, shared by all stages. The size beside it tells source_copy when
// the texture must be specified again.
GLuint s_src_tex = 0;
int s_src_w = 0, s_src_h = 0;

GLuint s_mask_const_prog = 0, s_mask_map_prog = 0;
GLint u_mc_v = -1, u_mm_s = -1, u_mm_src = -1, u_mm_dst = -1;

GLuint s_wmask_tex = 0, s_wmask_fbo = 0;
int s_wmask_w = 0, s_wmask_h = 0;
// True once a mask has been drawn at the current size. Resizing clears it, since new storage has
// undefined content, and mask_ready then reports no mask until a build succeeds.
bool s_wmask_valid = false;

// A one-channel texture paired with a surface's own depth-stencil renderbuffer, so that the
// stencil marks can be tested while drawing into it. The fields rb, w and h are also the key that
// decides whether the attachments still fit. rb is borrowed from the surface and is not deleted
// here.
struct SurfaceMask {
    GLuint tex, fbo, rb;
    int w, h;
};
// Slot 0 serves the surface noted for the whole rectangle, slot 1 the one noted for the centre
// strip.
SurfaceMask s_surf_masks[2];

struct NotedSurface {
    GLuint rb;
    int tw, th;
    int x0, y0, x1, y1; // texel rectangle of the presented area
};
// Valid only while s_noted and s_centre_valid say so. The centre edges below are fractions of the
// window rectangle's width, so they hold at any window size.
NotedSurface s_noted_src{}, s_noted_centre{};
bool s_noted = false, s_centre_valid = false;
float s_centre_left = 0.0f, s_centre_right = 0.0f;

void window_fb() { bind_fb(GL_FRAMEBUFFER, 0); }

void draw_triangle()
{
    glBindVertexArray(s_present_vao);
    draw_arrays(GL_TRIANGLES, 0, 3);
}

// Builds whichever program is still missing and looks the uniform locations up again on each call.
// pfx_surf_mask and map_mask use these programs without checking them, so this must have succeeded
// first.
bool mask_programs()
{
    if (!s_mask_const_prog) s_mask_const_prog = build_program_ex(kFullscreenVs, kMaskConstFs, 0);
    if (!s_mask_map_prog) s_mask_map_prog = build_program_ex(kFullscreenVs, kMaskMapFs, 0);
    if (!s_mask_const_prog || !s_mask_map_prog) return false;
    u_mc_v = glGetUniformLocation(s_mask_const_prog, "u_v");
    u_mm_s = glGetUniformLocation(s_mask_map_prog, "u_s");
    u_mm_src = glGetUniformLocation(s_mask_map_prog, "u_src");
    u_mm_dst = glGetUniformLocation(s_mask_map_prog, "u_dst");
    return true;
}

// The depth-stencil renderbuffer of a surface the present drew from (0: not a known surface).
// The depth-stencil renderbuffer of a surface a present draws from: the high-resolution surface or
// a high-resolution window tile.
GLuint surface_renderbuffer(GLuint fbo)
{
    if (fbo == s_hr_fbo) return s_hr_rb;
    for (int i = 0; i < s_hiw_n; ++i)
        if (fbo == s_hiw_t[i].fbo) return s_hiw_t[i].rb;
    return 0;
}

// Converts a rectangle given in units of tex_w by tex_h into real texels, asking GL for the
// texture's actual size. With tex_w 1024 and a texture 4096 texels wide the factor is 4, so x 320
// and w 320 give x0 1280 and x1 2560. Both edges are rounded from their own position, not from a
// rounded width, so rectangles that touch before scaling still touch after it. Leaves tex bound on
// unit 0.
bool texel_rect(GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h, NotedSurface &n)
{
    GLint tw = 0, th = 0;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    if (tw <= 0 || th <= 0) return false;
    const double sx = double(tw) / tex_w, sy = double(th) / tex_h;
    n.tw = tw, n.th = th;
    n.x0 = int(std::lround(x * sx)), n.y0 = int(std::lround(y * sy));
    n.x1 = int(std::lround((x + w) * sx)), n.y1 = int(std::lround((y + h) * sy));
    return true;
}

void map_mask(const SurfaceMask &m, const NotedSurface &n, int vx, int vw, int height)
{
    glViewport(vx, 0, vw, height);
    glUseProgram(s_mask_map_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m.tex);
    if (u_mm_s >= 0) glUniform1i(u_mm_s, 0);
    if (u_mm_src >= 0) glUniform4i(u_mm_src, n.x0, n.y0, n.x1, n.y1);
    if (u_mm_dst >= 0) glUniform3f(u_mm_dst, float(vx), float(vw), float(height));
    draw_triangle();
}

// Builds (or keeps) the glow mask for this call; false when it cannot be had.
bool mask_ready(int build_mask, int width, int height)
{
    if (!mask_programs()) return false;
    if (s_wmask_w != width || s_wmask_h != height || !s_wmask_tex) {
        pfx_tex_alloc(&s_wmask_tex, width, height, -1, true);
        if (!s_wmask_fbo) glGenFramebuffers(1, &s_wmask_fbo);
        bind_fb(GL_FRAMEBUFFER, s_wmask_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_wmask_tex, 0);
        s_wmask_w = width, s_wmask_h = height;
        s_wmask_valid = false;
    }
    // Without a build request or a noted surface the mask of an earlier present stays in use,
    // provided the size has not changed since.
    if (build_mask && s_noted) {
        pfx_surf_mask(0, s_noted_src.rb, s_noted_src.tw, s_noted_src.th, s_noted_src.x0, s_noted_src.y0,
                      s_noted_src.x1, s_noted_src.y1);
        if (s_centre_valid)
            pfx_surf_mask(1, s_noted_centre.rb, s_noted_centre.tw, s_noted_centre.th, s_noted_centre.x0,
                          s_noted_centre.y0, s_noted_centre.x1, s_noted_centre.y1);
        bind_fb(GL_FRAMEBUFFER, s_wmask_fbo);
        // The full-width surface goes first and the centre strip is drawn over it. Blending is
        // off, so inside the strip the centre's values replace the others, zeros included.
        map_mask(s_surf_masks[0], s_noted_src, 0, width, height);
        if (s_centre_valid) {
            // For example, fractions 53/426 and 373/426 on a window 1280 wide give columns 159 to
            // 1121. A strip that rounds to nothing is skipped.
            const int cx0 = int(std::lround(s_centre_left * width)), cx1 = int(std::lround(s_centre_right * width));
            if (cx0 < cx1) map_mask(s_surf_masks[1], s_noted_centre, cx0, cx1 - cx0, height);
        }
        s_wmask_valid = true;
    }
    return s_wmask_valid;
}

// Builds the program of a pass; false (stage failed, line printed) when it does not compile.
bool pass_program(PfxStage &st, int i)
{
    PostEffectPass &p = st.chain.passes[i];
    PfxPassGl &g = st.gl[i];
    std::string fs(kPassPrelude);
    for (int k = 0; k < p.input_count; ++k) fs += std::string("uniform sampler2D ") + p.inputs[k].sampler + ";\n";
    fs += p.shader ? p.shader : "";
    g.program = build_program_ex(kFullscreenVs, fs.c_str(), 0);
    if (!g.program) {
        std::printf("vandoriel: post effect '%s' pass '%s' did not compile; effect off\n", st.chain.name, p.name);
        std::fflush(stdout);
        st.failed = true;
        return false;
    }
    ++s_pfx_programs_built;
    g.u_rcp = glGetUniformLocation(g.program, "u_rcp");
    g.u_size = glGetUniformLocation(g.program, "u_size");
    g.u_org = glGetUniformLocation(g.program, "u_org");
    g.u_uv_rect = glGetUniformLocation(g.program, "u_uv_rect");
    // A location is -1 when the linked program does not use that name. The setters in run_stage
    // test for this, so a chain may list inputs or uniforms that its shader ignores.
    for (int k = 0; k < p.input_count; ++k) g.samplers[k] = glGetUniformLocation(g.program, p.inputs[k].sampler);
    for (int k = 0; k < p.uniform_count; ++k) g.uniforms[k] = glGetUniformLocation(g.program, p.uniforms[k].name);
    return true;
}

// Reads from framebuffer 0, so it must run before the stage's last pass draws there. Changes the
// binding of texture unit 0.
void source_copy(int x, int y, int w, int h)
{
    if (s_src_w != w || s_src_h != h || !s_src_tex) {
        pfx_tex_alloc(&s_src_tex, w, h, 0, true);
        s_src_w = w, s_src_h = h;
    }
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_src_tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
}

// Scales the window rectangle to the pass's output size with a linear blit into a texture owned by
// that pass. The scissor test also clips blits, so it has to be off here; postfx_present disables
// it.
void source_down(PfxPassGl &g, int x, int y, int w, int h, int ow, int oh)
{
    if (g.down_w != ow || g.down_h != oh || !g.down_tex) {
        pfx_tex_alloc(&g.down_tex, ow, oh, 0, true);
        if (!g.down_fbo) glGenFramebuffers(1, &g.down_fbo);
        bind_fb(GL_FRAMEBUFFER, g.down_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.down_tex, 0);
        g.down_w = ow, g.down_h = oh;
    }
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    bind_fb(GL_DRAW_FRAMEBUFFER, g.down_fbo);
    glBlitFramebuffer(x, y, x + w, y + h, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

void set_uniform(GLint loc, const PostEffectUniform &u)
{
    if (loc < 0) return;
    switch (u.count) {
    case 1: glUniform1f(loc, u.v[0]); break;
    case 2: glUniform2f(loc, u.v[0], u.v[1]); break;
    case 3: glUniform3f(loc, u.v[0], u.v[1], u.v[2]); break;
    default: glUniform4f(loc, u.v[0], u.v[1], u.v[2], u.v[3]); break;
    }
}

// Runs one loaded stage; false when it failed on the way.
bool run_stage(PfxStage &st, int real_frame, int x, int y, int width, int height)
{
    PostEffectChain &c = st.chain;
    // One copy per stage is enough, since nothing but the last pass writes to the window. It
    // cannot be carried over to the next stage, which must see this stage's result.
    bool copied = false;
    for (int i = 0; i < c.pass_count; ++i) {
        PostEffectPass &p = c.passes[i];
        PfxPassGl &g = st.gl[i];
        if (!g.program && !pass_program(st, i)) return false;
        const bool last = i == c.pass_count - 1;
        // Rounds down but never below one pixel: scale 0.5 on a width of 1281 gives 640, and scale
        // 0.25 on a height of 3 gives 1.
        const int ow = last ? width : std::max(1, int(std::floor(p.scale * width)));
        const int oh = last ? height : std::max(1, int(std::floor(p.scale * height)));
        // On a generated frame such a pass keeps its texture from an earlier run, but only if it
        // still has the size needed now. The last pass is excluded because its output is the
        // window itself, which holds a new picture.
        if (!last && !real_frame && p.generated == 1 && g.out_fbo && g.out_w == ow && g.out_h == oh) {
            ++s_pfx_reused;
            continue;
        }
        if (!last && (g.out_w != ow || g.out_h != oh || !g.out_tex)) {
            pfx_tex_alloc(&g.out_tex, ow, oh, p.format, p.filter == 0);
            if (!g.out_fbo) glGenFramebuffers(1, &g.out_fbo);
            bind_fb(GL_FRAMEBUFFER, g.out_fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.out_tex, 0);
            g.out_w = ow, g.out_h = oh;
        }
        // Copies first (they use texture unit 0), then the bindings.
        GLuint tex[kPfxMaxInputs] = {};
        for (int k = 0; k < p.input_count; ++k) {
            const int src = p.inputs[k].source;
            if (src == kPfxSource) {
                if (!copied) source_copy(x, y, width, height);
                copied = true;
                tex[k] = s_src_tex;
            } else if (src == kPfxSourceDown) {
                source_down(g, x, y, width, height, ow, oh);
                tex[k] = g.down_tex;
            } else if (src == kPfxMask) {
                tex[k] = s_wmask_tex;
            } else {
                tex[k] = st.gl[src].out_tex;
            }
        }
        for (int k = 0; k < p.input_count; ++k) {
            glActiveTexture(GLenum(GL_TEXTURE0 + k));
            glBindTexture(GL_TEXTURE_2D, tex[k]);
        }
        if (last) {
            window_fb();
            glViewport(x, y, width, height);
        } else {
            bind_fb(GL_FRAMEBUFFER, g.out_fbo);
            glViewport(0, 0, ow, oh);
        }
        glUseProgram(g.program);
        for (int k = 0; k < p.input_count; ++k)
            if (g.samplers[k] >= 0) glUniform1i(g.samplers[k], k);
        if (g.u_rcp >= 0) glUniform2f(g.u_rcp, 1.0f / float(ow), 1.0f / float(oh));
        if (g.u_size >= 0) glUniform2f(g.u_size, float(ow), float(oh));
        // gl_FragCoord counts from the framebuffer's corner, not the viewport's, so a shader needs
        // this offset to find its position within the image. Passes that draw into their own
        // texture start at 0.
        if (g.u_org >= 0) glUniform2f(g.u_org, last ? float(x) : 0.0f, last ? float(y) : 0.0f);
        for (int k = 0; k < p.uniform_count; ++k) set_uniform(g.uniforms[k], p.uniforms[k]);
        if (g.u_uv_rect >= 0) glUniform4f(g.u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
        if (p.blend == 1) {
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending: the result is src + dst * (1 - src), so 0.5 over 0.5 gives 0.75 and
            // values within 0 to 1 never exceed 1. The second pair of factors leaves the
            // destination alpha as it was.
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        draw_triangle();
        if (p.blend == 1) glDisable(GL_BLEND);
    }
    return true;
}

} // namespace

// Creates the texture if *tex is 0 and otherwise respecifies it under the same name; either way
// the content is undefined until drawn. A negative format means one 8-bit channel, 1 means
// half-float RGBA, and other values mean 8-bit RGBA. Leaves the texture bound on unit 0.
void pfx_tex_alloc(GLuint *tex, int width, int height, int format, bool linear)
{
    if (!*tex) glGenTextures(1, tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, *tex);
    if (format < 0) glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    clamped_sampling(linear);
}

// Writes 1 where stencil bit 1 is set and 0 elsewhere, within the given rectangle only. The first
// triangle clears by drawing, since glClear would ignore the viewport, and relies on the stencil
// test being off on entry. Needs mask_programs to have succeeded.
void pfx_surf_mask(int slot, GLuint rb, int tex_w, int tex_h, int x0, int y0, int x1, int y1)
{
    SurfaceMask &m = s_surf_masks[slot];
    if (m.rb != rb || m.w != tex_w || m.h != tex_h || !m.tex) {
        pfx_tex_alloc(&m.tex, tex_w, tex_h, -1, true);
        if (!m.fbo) glGenFramebuffers(1, &m.fbo);
        bind_fb(GL_FRAMEBUFFER, m.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.tex, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        m.rb = rb, m.w = tex_w, m.h = tex_h;
    }
    bind_fb(GL_FRAMEBUFFER, m.fbo);
    glViewport(x0, y0, x1 - x0, y1 - y0);
    glUseProgram(s_mask_const_prog);
    if (u_mc_v >= 0) glUniform1f(u_mc_v, 0.0f);
    draw_triangle();
    glEnable(GL_STENCIL_TEST);
    // The marks belong to the surface and must survive, so stencil writes are masked off. The test
    // looks at bit 1 alone: a stencil value of 3 passes and a value of 1 does not.
    glStencilMask(0);
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    if (u_mc_v >= 0) glUniform1f(u_mc_v, 1.0f);
    draw_triangle();
    glDisable(GL_STENCIL_TEST);
    glStencilMask(1);
}

// Drops the earlier notes before checking anything, so a rejected call leaves no note behind.
// Nothing is noted while marking is off or when fbo has no known renderbuffer.
void postfx_note_source(GLuint fbo, GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h)
{
    s_noted = s_centre_valid = false;
    if (w <= 0 || h <= 0 || tex_w <= 0 || tex_h <= 0 || !tex || !fbo || !s_bcls_on) return;
    s_noted_src.rb = surface_renderbuffer(fbo);
    if (!s_noted_src.rb) return;
    s_noted = texel_rect(tex, tex_w, tex_h, x, y, w, h, s_noted_src);
}

void postfx_note_center(GLuint fbo, GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h, int offset,
                        int wide_w)
{
    s_centre_valid = false;
    if (wide_w == 0 || !tex || !fbo || !s_bcls_on || tex_w <= 0 || tex_h <= 0) return;
    s_noted_centre.rb = surface_renderbuffer(fbo);
    if (!s_noted_centre.rb) return;
    if (!texel_rect(tex, tex_w, tex_h, x, y, w, h, s_noted_centre)) return;
    // offset and w are in the same units as wide_w: offset 53 and w 320 in a width of 426 put the
    // strip between about 0.124 and 0.876.
    s_centre_left = float(offset) / float(wide_w);
    s_centre_right = float(w + offset) / float(wide_w);
    s_centre_valid = true;
}

int postfx_present(int build_mask, int real_frame, int x, int y, int width, int height)
{
    if (!s_ctx) return 0;
    int W = 0, H = 0;
    if (s_win && gl_renderer_host() && gl_renderer_host()->drawable_size)
        gl_renderer_host()->drawable_size(s_win, &W, &H);
    // Cuts off what lies left of or below the window: x -10 with width 650 becomes x 0 with width
    // 640. If no drawable size can be had, W and H stay 0, the limits below become 0 or less, and
    // the call ends without drawing.
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    width = std::min(width, W - x), height = std::min(height, H - y);
    if (width <= 7 || height <= 7) {
        s_noted = false;
        return 0;
    }
    // These tests and the viewport are put back at the end. The program and vertex array are not:
    // once a stage has run they are left at 0, so later drawing must bind its own.
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST),
                    scissor = glIsEnabled(GL_SCISSOR_TEST), stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    bool mask_handled = false, mask_ok = false;
    for (int s = 0; s < kStageCount; ++s) {
        if (!pfx_stage_wanted(s, real_frame) || !pfx_stage_load(s)) continue;
        PfxStage &st = s_pfx_stages[s];
        if (st.chain.uses_mask) {
            // Prepared at the first stage that needs it. The outcome is remembered, so after a
            // failure the other mask stages are skipped without another attempt.
            if (!mask_handled) {
                mask_ok = mask_ready(build_mask, width, height);
                mask_handled = true;
            }
            if (!mask_ok) continue;
        }
        if (s == kStageBloom) {
            // Handed over before each run, so a changed setting takes effect at the next present
            // without reloading the chain.
            pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s_bloom);
            pfx_chain_set_uniform(&st.chain, "u_thr", 1, &s_bloom_threshold);
        }
        const bool ran = run_stage(st, real_frame, x, y, width, height);
        // Four units, matching kPfxMaxInputs. Counting down leaves unit 0 active.
        for (int u = 3; u >= 0; --u) {
            glActiveTexture(GLenum(GL_TEXTURE0 + u));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindVertexArray(0);
        glUseProgram(0);
        if (!ran) continue;
        if (s == kStageBloom) ++s_pfx_bloom_runs;
        else if (s == kStageFxaa || s == kStageFxaaHq) ++s_pfx_aa_runs;
    }
    s_noted = s_centre_valid = false;
    if (blend) glEnable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (stencil) glEnable(GL_STENCIL_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    window_fb();
    glActiveTexture(GL_TEXTURE0);
    return 0;
}

// Without a context no GL call is made and the names are only forgotten. Zeroing the names and
// sizes makes the next use create everything again.
void postfx_shutdown()
{
    pfx_release_all_gl();
    if (s_ctx) {
        for (GLuint *p : {&s_mask_const_prog, &s_mask_map_prog})
            if (*p) glDeleteProgram(*p);
        for (GLuint *t : {&s_src_tex, &s_wmask_tex, &s_surf_masks[0].tex, &s_surf_masks[1].tex})
            if (*t) glDeleteTextures(1, t);
        for (GLuint *f : {&s_wmask_fbo, &s_surf_masks[0].fbo, &s_surf_masks[1].fbo})
            if (*f) glDeleteFramebuffers(1, f);
    }
    s_mask_const_prog = s_mask_map_prog = 0;
    s_src_tex = s_wmask_tex = s_wmask_fbo = 0;
    s_src_w = s_src_h = s_wmask_w = s_wmask_h = 0;
    s_wmask_valid = s_noted = s_centre_valid = false;
    s_surf_masks[0] = s_surf_masks[1] = SurfaceMask{};
}

} // namespace glr
