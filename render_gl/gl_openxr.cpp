// Copies into OpenXR swapchain images and their colour program (see gl_openxr.h).

#include "render_gl/gl_openxr.h"

#include "framegen/openxr.h"
#include "render_gl/gl_internal.h"

using namespace glr;

namespace {

constexpr GLenum kSrgb8Alpha8 = 0x8C43; // GL_SRGB8_ALPHA8

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so one triangle with corners (-1,-1),
// (3,-1) and (-1,3) covers the viewport without a vertex buffer. The overhang is clipped, and the
// visible corners get exactly the corners of u_uv_rect.
const char kColorVs[] = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The gamma step runs before the sRGB decode, so the decode works on the corrected colour: at
// gamma 1, 0.5 becomes about 0.214. Negative values are clamped because pow is undefined for them.
// Alpha passes through unchanged.
const char kColorFs[] = R"(#version 330 core
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
in vec2 v_uv;
out vec4 o;
void main() {
    vec4 c = texture(u_tex, v_uv);
    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) {
        vec3 lo = c.rgb / 12.92, hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
        c.rgb = mix(hi, lo, vec3(lessThan(c.rgb, vec3(0.04045))));
    }
    o = c;
}
)";

// Built by the first draw or copy that needs them and kept for later ones; the names belong to the
// context that was current then.
GLuint s_color_prog = 0, s_color_vao = 0, s_native_scratch = 0;
GLint s_u_uv_rect = -1, s_u_tex = -1, s_u_gamma = -1, s_u_linear = -1;
// Size of s_native_scratch, compared with the viewport to decide whether the texture must be made
// again.
int s_native_w = 0, s_native_h = 0;

int swapchain_format()
{
    OpenXRStatus st;
    psx_openxr_stats(&st);
    return st.swapchain_format;
}

// The framing both copies share: the enables and bindings they change, put back at the end.
struct CopyFrame {
    GLboolean scissor = GL_FALSE, srgb = GL_FALSE;
    GLint read_fb = 0, draw_fb = 0;
    GLuint fb = 0;
    bool complete = false;

    // Attaches target to a temporary draw framebuffer. The read binding is saved too, because the
    // copies bind their source there. The scissor would clip the copy, and GL_FRAMEBUFFER_SRGB
    // would encode the shader's output a second time, so both go off.
    explicit CopyFrame(unsigned target)
    {
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            glDisable(GL_SCISSOR_TEST);
            glDisable(GL_FRAMEBUFFER_SRGB);
        }
    }
    // Also runs when a copy returns early on an incomplete framebuffer. The old bindings return
    // before fb is deleted, and an enable is only switched back on if it was on before.
    ~CopyFrame()
    {
        glFlush();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
        glDeleteFramebuffers(1, &fb);
    }
};

} // namespace

extern "C" {

// Draws into whatever draw framebuffer is bound and leaves scissor and GL_FRAMEBUFFER_SRGB to the
// caller; CopyFrame has turned both off by then.
int openxr_color_draw(unsigned texture, int width, int height, int keep_rows, float gamma, int linear)
{
    if (!s_color_prog) {
        s_color_prog = build_program_ex(kColorVs, kColorFs, 0);
        if (!s_color_prog) return 1;
        s_u_uv_rect = glGetUniformLocation(s_color_prog, "u_uv_rect");
        s_u_tex = glGetUniformLocation(s_color_prog, "u_tex");
        s_u_gamma = glGetUniformLocation(s_color_prog, "u_gamma");
        s_u_linear = glGetUniformLocation(s_color_prog, "u_linear");
        // The core profile refuses to draw without a bound vertex array, even though this program
        // reads no attributes.
        glGenVertexArrays(1, &s_color_vao);
    }
    GLint prog = 0, vao = 0, viewport[4] = {}, active = 0, bound = 0, min_filter = 0, mag_filter = 0;
    GLboolean mask[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), cull = glIsEnabled(GL_CULL_FACE);
    // GL_TEXTURE_BINDING_2D reports the active unit, so unit 0 is selected before its binding is
    // read, and the former unit was saved before that.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    // Filters are part of the texture object, so they change for every user of this texture until
    // they are put back below.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    glUseProgram(s_color_prog);
    glBindVertexArray(s_color_vao);
    glViewport(0, 0, width, height);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    // The second form runs v from 1 to 0, which turns the picture upside down.
    if (keep_rows) glUniform4f(s_u_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    else glUniform4f(s_u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
    glUniform1i(s_u_tex, 0);
    glUniform1f(s_u_gamma, gamma);
    glUniform1i(s_u_linear, linear ? 1 : 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // The filters must be restored while the texture is still bound, and the binding while unit 0
    // is still active.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    glUseProgram(GLuint(prog));
    glBindVertexArray(GLuint(vao));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (blend) glEnable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (stencil) glEnable(GL_STENCIL_TEST);
    if (cull) glEnable(GL_CULL_FACE);
    return 1;
}

int openxr_copy_eye(int eye, unsigned target_texture, int width, int height)
{
    int ew = 0, eh = 0;
    const GLuint eye_tex = gl_pass_stereo_eye_texture(eye, &ew, &eh);
    const GLuint eye_fb = gl_pass_stereo_eye_framebuffer(eye);
    if (!eye_fb || !eye_tex) return 0;
    CopyFrame frame(target_texture);
    if (!frame.complete) return 0;
    const bool srgb = swapchain_format() == int(kSrgb8Alpha8);
    // With an sRGB target and gamma 1 the stored values need no conversion, so a blit is enough.
    // Otherwise the shader applies the gamma, and decodes to linear when the swapchain is not
    // sRGB.
    if (srgb && present_gamma() == 1.0f) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fb);
        glBlitFramebuffer(0, 0, ew, eh, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
        openxr_color_draw(eye_tex, width, height, 1, present_gamma(), srgb ? 0 : 1);
    }
    return 1;
}

int openxr_copy_native(int, unsigned target_texture, int width, int height)
{
    // Empties the queue of older errors, so that the check at the end reports this copy's alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint view[4] = {};
    glGetIntegerv(GL_VIEWPORT, view);
    {
        // The inner scope ends the frame before the last glGetError, so errors from putting the
        // state back count as well.
        CopyFrame frame(target_texture);
        if (!frame.complete) return 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        if (swapchain_format() == int(kSrgb8Alpha8)) {
            glBlitFramebuffer(view[0], view[1], view[0] + view[2], view[1] + view[3], 0, 0, width, height,
                              GL_COLOR_BUFFER_BIT, GL_LINEAR);
        } else {
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            // The back buffer cannot be sampled, so its viewport is first copied to a texture of
            // the same size, which is remade when that size changes.
            if (!s_native_scratch || s_native_w != view[2] || s_native_h != view[3]) {
                if (s_native_scratch) glDeleteTextures(1, &s_native_scratch);
                s_native_scratch = make_texture(GL_RGBA8, view[2], view[3], GL_RGBA, GL_UNSIGNED_BYTE);
                s_native_w = view[2];
                s_native_h = view[3];
            }
            glBindTexture(GL_TEXTURE_2D, s_native_scratch);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, view[0], view[1], view[2], view[3]);
            glBindTexture(GL_TEXTURE_2D, GLuint(bound));
            openxr_color_draw(s_native_scratch, width, height, 0, 1.0f, 1);
        }
    }
    return glGetError() == GL_NO_ERROR ? 1 : 0;
}

} // extern "C"
