/* The Vulkan entry points. There is no Vulkan renderer in this system: the backend table is never
 * available, so the renderer facade falls back to the software backend.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_VK_BACKEND_H
#define VANDORIEL_FRAMEGEN_VK_BACKEND_H

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

const RendererBackend *vk_backend_get(void);

/* The Vulkan renderer's entry points; none ever acts, as no Vulkan renderer is ever active. */
void vk_renderer_set_display_aspect(int num, int den);
void vk_renderer_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
