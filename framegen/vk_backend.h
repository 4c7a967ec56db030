/* The Vulkan renderer's entry points. This build has no Vulkan renderer: starting one fails (start-up
 * then chooses the software backend), presents answer 0, the other calls do nothing, the
 * performance report is an empty list and the backend table is never available, so the renderer
 * facade falls back to the software backend.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_FRAMEGEN_VK_BACKEND_H
#define VANDORIEL_FRAMEGEN_VK_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

const RendererBackend *vk_backend_get(void);

/* 0: no Vulkan context can be had for the window. */
int vk_renderer_init_context(void *window);
/* 0: nothing presented. */
int vk_renderer_present_vram(int x, int y, int width, int height, int smooth, int force_4_3);
int vk_renderer_present_wide(int base_x, int y, int height, int smooth);
void vk_renderer_shutdown(void);
void vk_renderer_present_cpu(const uint32_t *pixels, int width, int height, int smooth, int force_4_3);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int num, int den);
/* Writes "[]" and answers its length when size is at least 3, else 0 and nothing written. */
int vk_perf_json(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
