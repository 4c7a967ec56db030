// Text inside the diagnostics' JSON files (see json_text.h).

#include "core/json_text.h"

#include "core/utf8.h"

#include <cstring>

// Turns each input character into a piece of one to four bytes and appends it whole, so a cut
// cannot leave half an escape pair either.
extern "C" size_t psx_json_string_body(char *out, size_t size, const char *text, int form)
{
    if (size == 0) return 0;
    const char *in = text ? text : "";
    const size_t n = std::strlen(in);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        char piece[4];
        size_t len = 1;
        if (c < 0x20) {
            if (form == PSX_JSON_CONTROLS_DROPPED) {
                i++;
                continue;
            }
            piece[0] = form == PSX_JSON_NAME ? '_' : ' ';
        } else if (c == '"' || c == '\\') {
            if (form == PSX_JSON_NAME) {
                piece[0] = '_';
            } else {
                piece[0] = '\\';
                piece[1] = char(c);
                len = 2;
            }
        } else if (c < 0x80) {
            piece[0] = char(c);
        } else if (const size_t seq = psx_utf8_sequence(in + i, n - i)) {
            std::memcpy(piece, in + i, seq);
            len = seq;
            // The shared i++ below steps over the last byte, so a 3-byte character adds 2 here.
            i += seq - 1;
        } else {
            // Replaces this one byte only; the scan resumes at the next.
            piece[0] = '?';
        }
        // Keeps room for the NUL: with size 8 and o 6, a plain character fits but a two-byte
        // escape stops.
        if (o + len >= size) break; // a piece that does not fit whole ends the text
        std::memcpy(out + o, piece, len);
        o += len;
        i++;
    }
    out[o] = '\0';
    return o;
}
