/* The title's own print routine for its Japanese text, and the greeting it prints.
 *
 * Text is Shift-JIS as the title stores it: single ASCII bytes, and double-byte codes high byte
 * first. The codes 0x8140-0x829A (the full-width space, punctuation and symbols, digits and Latin
 * letters) are drawn with the ASCII font's glyph of the same look; any other code, and half-width
 * katakana, draws as '?'. A string ends at a 0x00 byte or at the pair FF FF. Three control pairs:
 * FE FF breaks the line, 10 FC takes the pen back to the start of the line (what follows writes
 * over it), 30 FC starts a new page (the box is emptied). The box holds SJIS_LINES lines of
 * SJIS_COLS characters, 10 pixels apart; text past its edges is cut. The box is laid out first and
 * drawn at the end, so a new page or a return leaves nothing of what it replaced on screen. */
#include "demo.h"

#define SJIS_COLS 48
#define SJIS_LINES 3

/* Looks of the codes 0x8140-0x819E (JIS row 1) in the font; '?' where it has none. */
static const char g_row1[] = " ,.,..:;\?!\"\?''\"^-_\?\?\?\?\?\?\?\?O---/\\-\?\?..''\"\"()[][]()<><>[][][]+-\?*\?/=\?<><>\?\?\?\?\?'\"CY$\?\?%#&*@\?**OOO\?";

/* The greeting: "KONNICHIWA" and "SEKAI!" in full-width letters on two lines, ended by FF FF. The
 * NUL before it separates it from what comes before, as in the title's text tables. */
static const u8 g_greeting[] = {
    0x00,
    0x82, 0x6A, 0x82, 0x6E, 0x82, 0x6D, 0x82, 0x6D, 0x82, 0x68, 0x82, 0x62, 0x82, 0x67, 0x82, 0x68, 0x82, 0x76, 0x82, 0x60,
    0xFE, 0xFF,
    0x82, 0x72, 0x82, 0x64, 0x82, 0x6A, 0x82, 0x60, 0x82, 0x68, 0x81, 0x49,
    0xFF, 0xFF,
};

static char sjis_look(u32 code)
{
    if (code >= 0x8140 && code < 0x8140 + sizeof g_row1 - 1) return g_row1[code - 0x8140];
    if (code >= 0x824F && code <= 0x8258) return (char)('0' + (code - 0x824F));
    if (code >= 0x8260 && code <= 0x8279) return (char)('A' + (code - 0x8260));
    if (code >= 0x8281 && code <= 0x829A) return (char)('a' + (code - 0x8281));
    return '?';
}

static int sjis_lead(u32 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

void sjis_print(const u8 *text, int x, int y)
{
    char box[SJIS_LINES][SJIS_COLS + 1];
    u32 used[SJIS_LINES] = {0};
    u32 line = 0, col = 0;
    for (const u8 *p = text;;) {
        const u32 b = p[0], next = b ? p[1] : 0;
        if (b == 0x00 || (b == 0xFF && next == 0xFF)) break;
        if ((b == 0xFE && next == 0xFF) || (next == 0xFC && (b == 0x10 || b == 0x30))) {
            if (b == 0xFE) {
                ++line;
                col = 0;
            } else if (b == 0x10) {
                col = 0;
            } else {
                for (u32 i = 0; i < SJIS_LINES; ++i) used[i] = 0;
                line = col = 0;
            }
            p += 2;
            continue;
        }
        char c;
        if (sjis_lead(b) && next) {
            c = sjis_look(b << 8 | next);
            p += 2;
        } else {
            c = b >= 0x20 && b < 0x7F ? (char)b : '?';
            p += 1;
        }
        if (line < SJIS_LINES && col < SJIS_COLS) {
            box[line][col++] = c;
            if (col > used[line]) used[line] = col;
        }
    }
    for (u32 i = 0; i < SJIS_LINES; ++i) {
        if (!used[i]) continue;
        box[i][used[i]] = 0;
        gfx_text(x, y + 10 * (int)i, box[i]);
    }
}

void sjis_draw_greeting(int x, int y) { sjis_print(g_greeting + 1, x, y); }
