/* In-game text translation as the GPU core calls it.
 *
 * Scaffold: no translation tables can be loaded yet, so there are no VRAM glyph patches and a
 * finished upload changes nothing; the root and language start-up hands over are kept. Missing: translation tables, argument translation and string
 * capture, fixed-address text, VRAM glyph patches and the report.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_TEXT_XLATE_H
#define VANDORIEL_CONTENT_TEXT_XLATE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Applies the VRAM glyph patches that fall in a finished CPU-to-VRAM upload. */
void text_xlate_vram_upload(int x, int y, int width, int height);

/* Lets the translation act on a dispatch target (returns at once while translation is off). */
void text_xlate_on_dispatch(CPUState *ctx, uint32_t target);
/* Loads the translation tables under root/translations for the language (PSX_LANG, when set and
 * non-empty, wins over the code given). */
void text_xlate_init(const char *root, const char *language);
/* Changes the language and reloads the tables (PSX_LANG still wins). */
void text_xlate_set_language(const char *language);
/* The language in force ("" before init). */
const char *text_xlate_language(void);

#ifdef __cplusplus
}
#endif

#endif
