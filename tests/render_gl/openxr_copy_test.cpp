// The colour program that would fill OpenXR swapchain images: the sRGB decode, the gamma and the
// row order it draws with, and the GL state it leaves as it found it; the eye copy without a
// published stereo pair.

#include "tests/render_gl/gl_rig.h"

#include "render_gl/gl_openxr.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

GLuint texture_of(int w, int h, const std::vector<uint8_t> &rgba)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// Draws src (w x h) into a fresh target with the colour program; the target's pixels.
std::vector<uint8_t> drawn(GLuint src, int w, int h, int keep_rows, float gamma, int linear)
{
    const GLuint target = texture_of(w, h, std::vector<uint8_t>(size_t(w * h * 4), 0));
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    EXPECT_EQ(openxr_color_draw(src, w, h, keep_rows, gamma, linear), 1);
    std::vector<uint8_t> out(size_t(w * h * 4));
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &target);
    return out;
}

int srgb_decoded(int v)
{
    const double c = v / 255.0;
    const double l = c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return int(std::lround(l * 255.0));
}

TEST(OpenXRColorDraw, DecodesSrgbAppliesGammaAndFlipsRowsOnRequest)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl(1));
    // One column of two rows: the bottom row first.
    const std::vector<uint8_t> px = {128, 10, 255, 200, 64, 0, 230, 255};
    const GLuint src = texture_of(1, 2, px);

    EXPECT_EQ(drawn(src, 1, 2, 1, 1.0f, 0), px) << "gamma 1 and no decode copy the texels";
    glEnable(GL_BLEND);
    glViewport(3, 4, 50, 60);
    const std::vector<uint8_t> linear = drawn(src, 1, 2, 1, 1.0f, 1);
    for (int i = 0; i < 8; ++i) {
        const int expect = i % 4 == 3 ? px[size_t(i)] : srgb_decoded(px[size_t(i)]); // alpha as it is
        EXPECT_NEAR(linear[size_t(i)], expect, 1) << "byte " << i;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 60);
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "the blend enable is put back";
    glDisable(GL_BLEND);

    // Gamma 2 takes the square root; rows not kept come upside down.
    const std::vector<uint8_t> flipped = drawn(src, 1, 2, 0, 2.0f, 0);
    for (int i = 0; i < 8; ++i) {
        const int from = (i + 4) % 8; // the other row
        const int expect = i % 4 == 3 ? px[size_t(from)] : int(std::lround(std::sqrt(px[size_t(from)] / 255.0) * 255.0));
        EXPECT_NEAR(flipped[size_t(i)], expect, 1) << "byte " << i;
    }
    glDeleteTextures(1, &src);

    // No stereo pair is published: there is no eye to copy.
    EXPECT_EQ(openxr_copy_eye(0, 0, 64, 64), 0);
}

} // namespace
