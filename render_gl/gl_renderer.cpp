// The OpenGL renderer.
//
// Scaffold: no OpenGL renderer exists yet, so the CPU copy of VRAM is always current.

#include "render_gl/gl_renderer.h"

extern "C" void gl_renderer_sync_cpu(void) {}
