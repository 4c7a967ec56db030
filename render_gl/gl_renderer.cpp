// The OpenGL renderer.
//
// Scaffold: no OpenGL renderer exists yet, so the CPU copy of VRAM is always current and there is
// no backend table, texture bank or precise rendering to offer.

#include "render_gl/gl_renderer.h"

extern "C" void gl_renderer_sync_cpu(void) {}

extern "C" const RendererBackend *gl_backend_get(void) { return nullptr; }
extern "C" int gl_renderer_select_texture_bank(int) { return 0; }
extern "C" int gl_renderer_texture_banks_supported(void) { return 0; }
extern "C" int gl_renderer_pgxp_render_wanted(void) { return 0; }
