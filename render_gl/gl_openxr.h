/* The copies that would fill OpenXR swapchain images from the renderer, and the colour program
 * they draw with. No OpenXR runtime calls them in this build; they run where the renderer's
 * context is current and leave the GL state as they found it.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_RENDER_GL_GL_OPENXR_H
#define VANDORIEL_RENDER_GL_GL_OPENXR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current stereo pair's eye (0 left, 1 right) into target_texture (width x height): a linear
 * blit for an sRGB swapchain at present gamma 1, else drawn with openxr_color_draw. 1 when copied. */
int openxr_copy_eye(int eye, unsigned target_texture, int width, int height);
/* The presented picture (the back buffer's viewport) into target_texture; 1 when no GL error
 * occurred. The first argument is ignored. */
int openxr_copy_native(int unused, unsigned target_texture, int width, int height);
/* Draws texture over (0, 0, width, height) of the bound draw framebuffer, rows kept or flipped,
 * with colour^(1/gamma) when gamma is not 1 and the sRGB decode when linear is set. 1. */
int openxr_color_draw(unsigned texture, int width, int height, int keep_rows, float gamma, int linear);

#ifdef __cplusplus
}
#endif

#endif
