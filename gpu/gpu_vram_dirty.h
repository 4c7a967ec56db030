/* VRAM dirty-row tracking: which of the 512 VRAM rows were written since a consumer (the VRAM
 * mirror of machine state images) last took its copy, so that it can refresh row by row.
 *
 * Tracking is off at start; while off every marking call returns at once and the queries answer
 * as if every row were dirty. Writers test g_psx_vram_dirty_tracking before marking.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_GPU_GPU_VRAM_DIRTY_H
#define VANDORIEL_GPU_GPU_VRAM_DIRTY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_vram_dirty_tracking;

int gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(unsigned row);
void gpu_vram_dirty_mark_rows(unsigned first, unsigned count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
unsigned gpu_vram_dirty_row_count(void);
const uint64_t *gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);

#ifdef __cplusplus
}
#endif

#endif
