// There is no Vulkan renderer: every entry point answers as unavailable (see vk_backend.h).

#include "framegen/vk_backend.h"

#include "gpu/render_hooks.h"

#include <cstring>

extern "C" {

const RendererBackend *vk_backend_get(void) { return nullptr; }
int vk_renderer_init_context(void *) { return 0; }
int vk_renderer_present_vram(int, int, int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_shutdown(void) {}
void vk_renderer_present_cpu(const uint32_t *, int, int, int, int) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}

int vk_perf_json(char *buffer, size_t size)
{
    if (!buffer || size < 3) return 0;
    std::memcpy(buffer, "[]", 3);
    return 2;
}

} // extern "C"

// The renderer facade finds this backend through the GPU's table of the layers above it.
extern "C" void vk_backend_install_gpu_hooks(void)
{
    g_gpu_render_hooks.vk_backend = vk_backend_get;
}

namespace {
[[maybe_unused]] const bool s_gpu_hooks_installed = (vk_backend_install_gpu_hooks(), true);
} // namespace
