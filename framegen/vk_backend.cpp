// There is no Vulkan renderer: no backend table, ever.

#include "framegen/vk_backend.h"

extern "C" const RendererBackend *vk_backend_get(void) { return nullptr; }
