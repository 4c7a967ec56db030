// Well-formed UTF-8 (see utf8.h).

#include "core/utf8.h"

// The first byte fixes the length and the second byte's range; later bytes need only be 10xxxxxx.
extern "C" size_t psx_utf8_sequence(const char *text, size_t n)
{
    if (n == 0) return 0;
    const auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(0);
    if (b < 0x80) return 1;
    // The second byte's range depends on the first (overlong forms, surrogates, > U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    size_t len = 0;
    // C0 and C1 are left out: they could only encode values below 0x80.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        // ED A0 80 would be U+D800; A0 exceeds 9F, so the result is 0.
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < 2 || byte(1) < lo || byte(1) > hi) return 0;
    // Testing k against n first keeps a cut-short sequence from being read past its end.
    for (size_t k = 2; k < len; ++k)
        if (k >= n || (byte(k) & 0xC0) != 0x80) return 0;
    return len;
}
