// OpenGL renderer: mod texture banks, images a plug-in defines (16-bit VRAM-format pixels) that the
// title's own textured primitives sample in place of VRAM while the GPU core has a bank selected.
//
// A bank becomes an R16UI texture the first time it is selected and lives until the renderer shuts
// down; its pixels come from the source the mod runtime installs. While a bank is selected,
// textured primitives take their texels (and, unless the bank keeps the live CLUT, their CLUTs)
// from it, with nearest filtering, no HD replacement and no sampling feedback (gl_draw.cpp). Banks
// are used only with the raster up, HD-texture native authority off, and dual-raster mode off
// unless a title netplay session requires banks. Emulation thread (the GL context's).

#include "render_gl/gl_internal.h"

#include <cstring>
#include <vector>

namespace glr {

GLuint s_selected_bank_tex = 0;
bool s_selected_bank_live_clut = false;

namespace {

GlTextureBankPixelsFn s_bank_pixels = nullptr;
GlTextureBankBatchableFn s_bank_batchable = nullptr;
GlTextureBanksRequiredFn s_banks_required = nullptr;
std::vector<GLuint> s_bank_tex; // by the bank id's low 16 bits; 0 none yet

// The bank's texture, uploaded on first use; 0 when the bank has no pixels or the upload fails.
GLuint bank_texture(int index)
{
    if (s_bank_tex.empty()) s_bank_tex.assign(65536, 0);
    if (s_bank_tex[size_t(index)]) return s_bank_tex[size_t(index)];
    int w = 0, h = 0;
    const uint16_t *pixels = s_bank_pixels ? s_bank_pixels(uint64_t(index), &w, &h) : nullptr;
    if (!pixels || w <= 0 || h <= 0) return 0;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint alignment = 4, row_length = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    clamped_sampling(false);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    s_bank_tex[size_t(index)] = tex;
    return tex;
}

int select_bank(int bank, bool live_clut)
{
    gl_renderer_render_thread_sync(live_clut ? "select_texture_bank_live_clut" : "select_texture_bank");
    s_selected_bank_live_clut = false;
    const int index = bank & 0xFFFF;
    if (index == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!gl_renderer_texture_banks_supported()) return 0;
    const GLuint tex = bank_texture(index);
    if (!tex) return 0;
    s_selected_bank_tex = tex;
    s_selected_bank_live_clut = live_clut;
    return 1;
}

} // namespace

int bank_batchable(int bank_selected, int mask_check, int blend_mode)
{
    return s_bank_batchable ? s_bank_batchable(bank_selected, mask_check, blend_mode) : 0;
}

void bank_textures_drop()
{
    if (s_ctx) hiw_flush_queue(); // queued window draws still name the textures
    for (GLuint &tex : s_bank_tex) {
        if (tex && s_ctx) glDeleteTextures(1, &tex);
        tex = 0;
    }
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = false;
}

} // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_texture_bank_source(GlTextureBankPixelsFn pixels, GlTextureBankBatchableFn batchable,
                                         GlTextureBanksRequiredFn required)
{
    s_bank_pixels = pixels;
    s_bank_batchable = batchable;
    s_banks_required = required;
}

int gl_renderer_texture_banks_supported(void)
{
    if (!s_raster_ok || s_hd_native_authority) return 0;
    return !s_cpu_auth_dual || (s_banks_required && s_banks_required()) ? 1 : 0;
}

int gl_renderer_select_texture_bank(int bank) { return select_bank(bank, false); }

int gl_renderer_select_texture_bank_live_clut(int bank) { return select_bank(bank, true); }

} // extern "C"
