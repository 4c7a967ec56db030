/* The OpenGL renderer.
 *
 * Scaffold: only the CPU-copy synchronisation exists, and it has nothing to do while no OpenGL
 * renderer runs; the renderer comes with its own module. */
#ifndef VANDORIEL_RENDER_GL_GL_RENDERER_H
#define VANDORIEL_RENDER_GL_GL_RENDERER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the CPU copy of VRAM current before the CPU reads it. */
void gl_renderer_sync_cpu(void);

#ifdef __cplusplus
}
#endif

#endif
