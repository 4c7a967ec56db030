/* Screen colour tables: 15-bit colour to 8-bit RGB as a consumer CRT, a composite signal or a
 * Trinitron tube would show it, or the plain 5-to-8-bit expansion.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_GPU_COLOR_LUT_H
#define VANDORIEL_GPU_COLOR_LUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ColorLut ColorLut;

typedef struct ColorLutParams {
    int32_t kind;     /* 0 raw, 1 crt, 2 composite, 3 trinitron */
    double strength;  /* negative: the kind's default */
    int32_t target;   /* 1 Display P3, anything else sRGB */
} ColorLutParams;

int screen_kind_from_name(const char *name, int32_t *kind);
ColorLut *color_lut_create(const ColorLutParams *params);
void color_lut_destroy(ColorLut *lut);
int color_lut_is_passthrough(const ColorLut *lut);
void color_lut_map555(const ColorLut *lut, uint16_t colour, uint8_t *r, uint8_t *g, uint8_t *b);

#ifdef __cplusplus
}
#endif

#endif
