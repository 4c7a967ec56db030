// There is no Vulkan renderer: no backend table, ever.

#include "framegen/vk_backend.h"

extern "C" const RendererBackend *vk_backend_get(void) { return nullptr; }
extern "C" void vk_renderer_set_display_aspect(int, int) {}
extern "C" void vk_renderer_shutdown(void) {}
