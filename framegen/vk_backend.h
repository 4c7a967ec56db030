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

#ifdef __cplusplus
}
#endif

#endif
