/* Well-formed UTF-8 (RFC 3629): the one rule for the texts the runtime checks (the TOML files it
 * reads) and the texts it cuts to fit (the diagnostics' JSON). Pure, no allocation: safe in a
 * signal handler. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_UTF8_H
#define VANDORIEL_CORE_UTF8_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The length of the well-formed UTF-8 sequence that begins text (1 to 4 bytes), looking at no more
 * than n bytes; 0 when n is 0 or the bytes there are not one (a stray continuation byte, an overlong
 * form, a surrogate, a code point past U+10FFFF, a sequence cut short). */
size_t psx_utf8_sequence(const char *text, size_t n);

#ifdef __cplusplus
}
#endif

#endif
