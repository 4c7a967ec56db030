/* The SPU reverb's one step, as the mixer calls it (see spu_reverb.cpp). C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_SPU_REVERB_H
#define VANDORIEL_DEVICES_SPU_REVERB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One reverb step on the work area in sound RAM: reads 24 words, writes 8 when the master enable
 * is set, and advances the current address by one 16-bit word. */
void reverb_step(int32_t input_left, int32_t input_right, int master_enable);

#ifdef __cplusplus
}
#endif

#endif
