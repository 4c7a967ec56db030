/* In-game text translation: the title's Shift-JIS text replaced, while it runs, by text from
 * translation tables (TOML files in <project root>/translations, each holding every language).
 *
 * Four ways in: string arguments (every guest function dispatch looks at the argument registers
 * a0-a3; a string whose exact bytes have a translation is copied, converted into the title's
 * double-byte codes, into a scratch area below the stack pointer and the register pointed there),
 * text at fixed RAM addresses (in-place messages, fixed-width labels, separators: written once the
 * guest has put exactly the expected bytes there), and glyph pixels in VRAM (swapped after every
 * CPU-to-VRAM upload that brings the expected pixels). With PSX_XLATE_CAPTURE=1 the same hook
 * records strings that look like Japanese text, so tables can be written for them; the report
 * lists them with the counters.
 *
 * Threads: the hooks run on the emulation thread; loads (start-up, a language change, the report's
 * reload) and the report may come from another thread and take the module's one mutex.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CONTENT_TEXT_XLATE_H
#define VANDORIEL_CONTENT_TEXT_XLATE_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Applies the VRAM glyph patches that lie wholly in a finished CPU-to-VRAM upload (the GPU core
 * calls it through the upload observer text_xlate_init installs). */
void text_xlate_vram_upload(int x, int y, int width, int height);

/* The function-entry hook: may redirect a0-a3 to translated copies, records strings when capture
 * is on, and now and then writes the fixed-address text. Two byte loads while translation and
 * capture are both off. */
void text_xlate_on_dispatch(CPUState *ctx, uint32_t target);

/* Loads the translation tables under root/translations for the language (PSX_LANG, when set and
 * non-empty, wins over the code given; a null or empty code keeps the one in force, "en" at
 * first) and reads PSX_XLATE_CAPTURE. A table that cannot be parsed is reported on stderr with its
 * file and line and left out; the others load. */
void text_xlate_init(const char *root, const char *language);
/* Changes the language and reloads the tables (PSX_LANG still wins; null means ""). The empty
 * language, "off" and "jp" leave the title's own text alone. */
void text_xlate_set_language(const char *language);
/* The language in force. */
const char *text_xlate_language(void);

/* The translation report as JSON text in buf (at most size - 1 characters and a terminating NUL):
 * "stats" (also for null) the counters, "glyph" the labels, "vpatch" checks every VRAM patch now
 * and lists them, "reload" reloads the tables, "todo" the captured strings still without a
 * translation, anything else every captured string. Answers the report's length; 0 for a null
 * buffer or a size below 1. */
int32_t text_xlate_debug_json(const char *sub, char *buf, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
