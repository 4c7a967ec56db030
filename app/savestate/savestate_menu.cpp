// The save-state menu image (see savestate_menu.h).
//
// Text is drawn with the menu's own 8 x 8 glyphs for the codes 32 to 90 (space, punctuation,
// digits, capitals): strokes two pixels wide in a six-pixel cell, so the text stays legible when
// the image is stretched over a large window. Lower-case letters are drawn as capitals; everything
// else as '?'.

#include "app/savestate/savestate_menu.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/frontend/host_events.h"
#include "app/savestate/savestate.h"

namespace {

// Composes the menu in one static pixel buffer on demand and hands out a pointer to it. Changing
// the open flag or selection, or noting a slot change, only clears s_dirty; the next request for
// the overlay image while the menu is open runs draw_panel, which reads the thumbnails again,
// repaints everything from the background up and sets the flag. Shapes and text end in put, which
// clips them to the image. The glyph table is built at compile time from the string art, and
// savestate_menu_glyph offers the same table to other callers.
constexpr int W = SAVESTATE_MENU_W;
constexpr int H = SAVESTATE_MENU_H;
constexpr int kSlots = SAVESTATE_SLOT_COUNT;
constexpr int TW = SAVESTATE_THUMB_W;
constexpr int TH = SAVESTATE_THUMB_H;

// Colours (all opaque).
constexpr uint32_t kBackground = 0xFF0F1118;
constexpr uint32_t kBand = 0xFF171B25;        // top and bottom bands, ring centre
constexpr uint32_t kHighlight = 0xFFFFD24D;   // title, selected outline and label, "SELECT"
constexpr uint32_t kKeyHint = 0xFFB8BDC8;     // key hint and key legend
constexpr uint32_t kRangeLabel = 0xFF7F8796;
constexpr uint32_t kRowSelected = 0xFF2B2830;
constexpr uint32_t kRowOther = 0xFF191D27;
constexpr uint32_t kRowOutline = 0xFF303746;
constexpr uint32_t kLabel = 0xFFE2E5EB;       // slot label and legend words
constexpr uint32_t kTimeSelected = 0xFFFFFFFF;
constexpr uint32_t kTimeOther = 0xFFB2B8C2;
constexpr uint32_t kEmptyFill = 0xFF242A35;
constexpr uint32_t kEmptyOutline = 0xFF3A4352;
constexpr uint32_t kNewText = 0xFF707887;
constexpr uint32_t kCircle = 0xFFFF6B6B;
constexpr uint32_t kCross = 0xFF5FA8FF;
constexpr uint32_t kSquare = 0xFFFF7EB6;
constexpr uint32_t kDpad = 0xFFD7DCE6;

// Glyph art of the codes 32..90, eight rows each, '#' = a set pixel, leftmost column first.
constexpr int kFirstGlyph = 32;
// 90 - 32 + 1. savestate_menu_glyph takes its upper bound from this count, so the count and the
// number of art entries have to change together.
constexpr int kGlyphCount = 59;
// The strings form one flat list, eight to a glyph. A forgotten row would shift each later glyph
// up by one and leave a null pointer at the end, which build_glyphs cannot read in a constant
// expression, so the build stops instead of the text turning to garbage.
constexpr const char *kGlyphArt[kGlyphCount][8] = {
    // ' '
    "........", "........", "........", "........", "........", "........", "........", "........",
    // '!'
    "..##....", ".####...", ".####...", "..##....", "..##....", "........", "..##....", "........",
    // '"'
    "##.##...", "##.##...", ".#..#...", "........", "........", "........", "........", "........",
    // '#'
    ".##.##..", ".##.##..", "#######.", ".##.##..", "#######.", ".##.##..", ".##.##..", "........",
    // '$'
    "..##....", ".#####..", "##......", ".####...", "....##..", "#####...", "..##....", "........",
    // '%'
    "##...##.", "##..##..", "...##...", "..##....", ".##.....", "##..##..", "#...##..", "........",
    // '&'
    ".###....", "##.##...", ".###....", ".###.##.", "##.###..", "##..##..", ".###.##.", "........",
    // "'"
    "..##....", "..##....", ".##.....", "........", "........", "........", "........", "........",
    // '('
    "...##...", "..##....", ".##.....", ".##.....", ".##.....", "..##....", "...##...", "........",
    // ')'
    ".##.....", "..##....", "...##...", "...##...", "...##...", "..##....", ".##.....", "........",
    // '*'
    "........", ".##..##.", "..####..", "########", "..####..", ".##..##.", "........", "........",
    // '+'
    "........", "..##....", "..##....", "######..", "..##....", "..##....", "........", "........",
    // ','
    "........", "........", "........", "........", "........", "..##....", "..##....", ".##.....",
    // '-'
    "........", "........", "........", "######..", "........", "........", "........", "........",
    // '.'
    "........", "........", "........", "........", "........", "..##....", "..##....", "........",
    // '/'
    ".....##.", "....##..", "...##...", "..##....", ".##.....", "##......", "#.......", "........",
    // '0'
    ".####...", "##..##..", "##.###..", "######..", "###.##..", "##..##..", ".####...", "........",
    // '1'
    "..##....", ".###....", "..##....", "..##....", "..##....", "..##....", "######..", "........",
    // '2'
    ".####...", "##..##..", "....##..", "..###...", ".##.....", "##..##..", "######..", "........",
    // '3'
    ".####...", "##..##..", "....##..", "..###...", "....##..", "##..##..", ".####...", "........",
    // '4'
    "...###..", "..####..", ".##.##..", "##..##..", "#######.", "....##..", "...####.", "........",
    // '5'
    "######..", "##......", "#####...", "....##..", "....##..", "##..##..", ".####...", "........",
    // '6'
    "..###...", ".##.....", "##......", "#####...", "##..##..", "##..##..", ".####...", "........",
    // '7'
    "######..", "##..##..", "....##..", "...##...", "..##....", "..##....", "..##....", "........",
    // '8'
    ".####...", "##..##..", "##..##..", ".####...", "##..##..", "##..##..", ".####...", "........",
    // '9'
    ".####...", "##..##..", "##..##..", ".#####..", "....##..", "...##...", ".###....", "........",
    // ':'
    "........", "..##....", "..##....", "........", "........", "..##....", "..##....", "........",
    // ';'
    "........", "..##....", "..##....", "........", "........", "..##....", "..##....", ".##.....",
    // '<'
    "...##...", "..##....", ".##.....", "##......", ".##.....", "..##....", "...##...", "........",
    // '='
    "........", "........", "######..", "........", "........", "######..", "........", "........",
    // '>'
    ".##.....", "..##....", "...##...", "....##..", "...##...", "..##....", ".##.....", "........",
    // '?'
    ".####...", "##..##..", "....##..", "...##...", "..##....", "........", "..##....", "........",
    // '@'
    ".#####..", "##...##.", "##.####.", "##.####.", "##.####.", "##......", ".####...", "........",
    // 'A'
    "..##....", ".####...", "##..##..", "##..##..", "######..", "##..##..", "##..##..", "........",
    // 'B'
    "#####...", "##..##..", "##..##..", "#####...", "##..##..", "##..##..", "#####...", "........",
    // 'C'
    ".####...", "##..##..", "##......", "##......", "##......", "##..##..", ".####...", "........",
    // 'D'
    "####....", "##.##...", "##..##..", "##..##..", "##..##..", "##.##...", "####....", "........",
    // 'E'
    "######..", "##......", "##......", "#####...", "##......", "##......", "######..", "........",
    // 'F'
    "######..", "##......", "##......", "#####...", "##......", "##......", "##......", "........",
    // 'G'
    ".####...", "##..##..", "##......", "##.###..", "##..##..", "##..##..", ".#####..", "........",
    // 'H'
    "##..##..", "##..##..", "##..##..", "######..", "##..##..", "##..##..", "##..##..", "........",
    // 'I'
    ".####...", "..##....", "..##....", "..##....", "..##....", "..##....", ".####...", "........",
    // 'J'
    "...####.", "....##..", "....##..", "....##..", "##..##..", "##..##..", ".####...", "........",
    // 'K'
    "##..##..", "##.##...", "####....", "###.....", "####....", "##.##...", "##..##..", "........",
    // 'L'
    "##......", "##......", "##......", "##......", "##......", "##......", "######..", "........",
    // 'M'
    "##...##.", "###.###.", "#######.", "##.#.##.", "##...##.", "##...##.", "##...##.", "........",
    // 'N'
    "##...##.", "###..##.", "####.##.", "##.####.", "##..###.", "##...##.", "##...##.", "........",
    // 'O'
    ".####...", "##..##..", "##..##..", "##..##..", "##..##..", "##..##..", ".####...", "........",
    // 'P'
    "#####...", "##..##..", "##..##..", "#####...", "##......", "##......", "##......", "........",
    // 'Q'
    ".####...", "##..##..", "##..##..", "##..##..", "##.###..", ".####...", "...###..", "........",
    // 'R'
    "#####...", "##..##..", "##..##..", "#####...", "####....", "##.##...", "##..##..", "........",
    // 'S'
    ".####...", "##..##..", "##......", ".####...", "....##..", "##..##..", ".####...", "........",
    // 'T'
    "######..", "..##....", "..##....", "..##....", "..##....", "..##....", "..##....", "........",
    // 'U'
    "##..##..", "##..##..", "##..##..", "##..##..", "##..##..", "##..##..", ".####...", "........",
    // 'V'
    "##..##..", "##..##..", "##..##..", "##..##..", "##..##..", ".####...", "..##....", "........",
    // 'W'
    "##...##.", "##...##.", "##...##.", "##.#.##.", "#######.", "###.###.", "##...##.", "........",
    // 'X'
    "##..##..", "##..##..", ".####...", "..##....", ".####...", "##..##..", "##..##..", "........",
    // 'Y'
    "##..##..", "##..##..", "##..##..", ".####...", "..##....", "..##....", "..##....", "........",
    // 'Z'
    "######..", "....##..", "...##...", "..##....", ".##.....", "##......", "######..", "........",
};

// Packs each row of art into a byte, column 0 in bit 0. The second row of '1', ".###....", sets
// columns 1, 2 and 3 and becomes 0x0E. A row string shorter than eight characters would be read
// past its end, which a constant expression does not allow.
constexpr std::array<std::array<uint8_t, 8>, kGlyphCount> build_glyphs()
{
    std::array<std::array<uint8_t, 8>, kGlyphCount> out{};
    for (int g = 0; g < kGlyphCount; ++g)
        for (int row = 0; row < 8; ++row) {
            uint8_t bits = 0;
            for (int col = 0; col < 8; ++col)
                if (kGlyphArt[g][row][col] == '#') bits = uint8_t(bits | (1u << col));
            out[size_t(g)][size_t(row)] = bits;
        }
    return out;
}

constexpr auto kGlyphs = build_glyphs();
// Guards the bit order that draw_text relies on when it shifts right by the column number:
// "..##...." must give 0x0C, not the mirrored 0x30.
static_assert(kGlyphs['A' - kFirstGlyph][0] == 0x0C && kGlyphs['A' - kFirstGlyph][4] == 0x3F,
              "the glyph art reads bit 0 as the leftmost column");

int s_open = 0;
int s_selected = 0;
// False is what triggers drawing. Code that changes something the image shows must clear it; only
// draw_panel sets it.
bool s_dirty = false; // set once the image shows the current state
// Static because its address is given to the presentation path and because 640 x 480 x 4 bytes,
// about 1.2 MB, is too much for a stack frame.
uint32_t s_panel[W * H];
uint32_t s_thumbs[kSlots][TW * TH];
// Says whether the matching s_thumbs entry may be shown. After a failed read that entry can hold
// old or partial pixels, so test this flag first.
bool s_have_thumb[kSlots];

// The one place that writes s_panel. The bounds test is what lets the other helpers take
// coordinates outside the image.
void put(int x, int y, uint32_t colour)
{
    if (x >= 0 && x < W && y >= 0 && y < H) s_panel[y * W + x] = colour;
}

// Covers x to x + w - 1 and y to y + h - 1; a zero or negative size draws nothing.
void fill_rect(int x, int y, int w, int h, uint32_t colour)
{
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) put(i, j, colour);
}

// One pixel thick; the right column is left out when the rectangle reaches past the image.
void stroke_rect(int x, int y, int w, int h, uint32_t colour)
{
    for (int i = x; i < x + w; ++i) {
        put(i, y, colour);
        put(i, y + h - 1, colour);
    }
    const int right = x + w - 1;
    for (int j = y; j < y + h; ++j) {
        put(x, j, colour);
        if (right <= W - 1) put(right, j, colour);
    }
}

// Draws a zero-terminated string on one line, 8 * scale pixels per character, with neither
// wrapping nor line feeds. Only set pixels are painted, so whatever lies beneath shows through.
// The title's 11 characters at scale 2 take 176 pixels, from x = 24 to 199. Bytes above 127 have
// no glyph, so a two-byte UTF-8 letter appears as two question marks.
void draw_text(int x, int y, const char *text, uint32_t colour, int scale)
{
    for (const char *c = text; *c; ++c, x += 8 * scale) {
        const uint8_t *glyph = savestate_menu_glyph(static_cast<unsigned char>(*c));
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if ((glyph[row] >> col) & 1u)
                    fill_rect(x + col * scale, y + row * scale, scale, scale, colour);
    }
}

// Draws one legend symbol in a cell that starts at x. The vertical position is fixed inside the
// bottom band, with the symbols centred on or near row 433. Any kind other than 'o', 'x' or 's'
// gives the direction pad.
void draw_psx_button(int x, char kind)
{
    switch (kind) {
    case 'o': {
        const int cx = x + 9, cy = 433;
        for (int pass = 0; pass < 2; ++pass) {
            // Squared radii: a disc of radius 8 in the button colour, then a disc of radius 5 in
            // the band colour over it, which leaves a ring three pixels wide. The second colour
            // has to match the fill behind the legend or the centre shows as a spot.
            const int r2 = pass == 0 ? 64 : 25;
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx)
                    if (dx * dx + dy * dy <= r2) put(cx + dx, cy + dy, pass == 0 ? kCircle : kBand);
        }
        break;
    }
    case 'x':
        // Two diagonals of 2 x 2 dots, one running right and one left, which meet at i = 5 where
        // both start at x + 8.
        for (int i = 0; i <= 10; ++i) {
            fill_rect(x + 3 + i, 427 + i, 2, 2, kCross);
            fill_rect(x + 13 - i, 427 + i, 2, 2, kCross);
        }
        break;
    case 's':
        // Two nested one-pixel outlines, the inner one moved in by one and two pixels smaller each
        // way, make a border two pixels thick.
        stroke_rect(x + 3, 427, 13, 13, kSquare);
        stroke_rect(x + 4, 428, 11, 11, kSquare);
        break;
    default:
        fill_rect(x + 7, 426, 5, 15, kDpad);
        fill_rect(x + 2, 431, 15, 5, kDpad);
        break;
    }
}

// Paints row r (0 to 2, from the top) for a slot number that must be 0 to 11, since it indexes the
// thumbnail arrays. Relies on draw_panel having refreshed those arrays first; the save time is
// asked for here.
void draw_slot_row(int r, int slot)
{
    // Rows start at 58, 172 and 286. Each is 108 high, so six pixels separate them and the last
    // ends at 393, clear of the bottom band at 410.
    const int y = 58 + 114 * r;
    const bool selected = slot == s_selected;
    fill_rect(28, y, 584, 108, selected ? kRowSelected : kRowOther);
    stroke_rect(28, y, 584, 108, selected ? kHighlight : kRowOutline);

    char text[64];
    // Slots count from 0 inside the program and from 1 on screen: slot 11 reads "SLOT 12".
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    draw_text(46, y + 18, text, selected ? kHighlight : kLabel, 1);

    if (s_have_thumb[slot]) {
        // Nearest-pixel scaling from 128 x 96 to 136 x 102. The last column, i = 135, reads 135 *
        // 128 / 136 = 127 and the last row, j = 101, reads 95, so the source index stays in range.
        // Alpha is forced to opaque whatever the thumbnail file holds.
        for (int j = 0; j < 102; ++j)
            for (int i = 0; i < 136; ++i)
                put(146 + i, y + 3 + j, s_thumbs[slot][((j * TH) / 102) * TW + (i * TW) / 136] | 0xFF000000u);
    } else {
        fill_rect(146, y + 3, 136, 102, kEmptyFill);
        stroke_rect(146, y + 3, 136, 102, kEmptyOutline);
        draw_text(197, y + 46, "NEW", kNewText, 1);
    }

    int64_t mtime = 0;
    // The time is looked up apart from the thumbnail, so a slot without a readable thumbnail can
    // still show when it was saved.
    if (savestate_slot_mtime(slot, &mtime)) {
        const time_t t = time_t(mtime);
        struct tm local;
        // The time appears in the host's local zone. If it cannot be converted or formatted, the
        // contents of text are not usable, so it is overwritten with the same words an empty slot
        // gets.
        if (!localtime_r(&t, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local))
            std::snprintf(text, sizeof text, "NEW SLOT");
    } else {
        std::snprintf(text, sizeof text, "NEW SLOT");
    }
    draw_text(306, y + 42, text, selected ? kTimeSelected : kTimeOther, 1);
    if (selected) draw_text(524, y + 82, "SELECT", kHighlight, 1);
}

// Repaints the whole image, and the order matters: background first, then bands, then the rows and
// text that lie over them. It reads all twelve thumbnails each time, not just the three on view,
// which is why psx_savestate_menu_overlay_image calls it only when s_dirty is false.
void draw_panel()
{
    fill_rect(0, 0, W, H, kBackground);
    fill_rect(0, 0, W, 46, kBand);
    draw_text(24, 14, "SAVE STATES", kHighlight, 2);

    char label[32];
    host_keymap_label(HOSTKEY_SAVE_STATE_MENU, label, sizeof label);
    char hint[48];
    // Shows "F7" when the key map gives an empty label.
    std::snprintf(hint, sizeof hint, "%s MENU", label[0] ? label : "F7");
    draw_text(432, 18, hint, kKeyHint, 1);

    for (int s = 0; s < kSlots; ++s) s_have_thumb[s] = savestate_read_thumb(s, s_thumbs[s], TW, TH) != 0;

    // The selection stays in the middle row except at the ends of the list.
    const int m = s_selected < 1 ? 1 : (s_selected > kSlots - 2 ? kSlots - 2 : s_selected);
    char range[32];
    // m is the zero-based slot of the middle row and so also the one-based number of the top row.
    // With slot 5 selected the rows are slots 4 to 6 and the text is "05-07 / 12"; with slot 0
    // selected m is held at 1 and it is "01-03 / 12".
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", m, m + 2, kSlots);
    draw_text(24, 42, range, kRangeLabel, 1);
    for (int r = 0; r < 3; ++r) draw_slot_row(r, m - 1 + r);

    fill_rect(0, 410, W, 70, kBand);
    draw_psx_button(32, 'd');
    draw_text(56, 428, "SLOT", kLabel, 1);
    draw_psx_button(132, 'x');
    draw_text(156, 428, "LOAD", kLabel, 1);
    draw_psx_button(230, 's');
    draw_text(254, 428, "SAVE", kLabel, 1);
    draw_psx_button(328, 'o');
    draw_text(352, 428, "BACK", kLabel, 1);
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kKeyHint, 1);
    s_dirty = true;
}

} // namespace

extern "C" {

const uint8_t *savestate_menu_glyph(unsigned char c)
{
    // Folding to capitals must come before the range test, because lower-case codes lie above 90
    // and would otherwise turn into '?'.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < kFirstGlyph || c >= kFirstGlyph + kGlyphCount) c = '?';
    // The pointer refers to the constant table, so it stays valid for the whole run and is never
    // null.
    return kGlyphs[size_t(c - kFirstGlyph)].data();
}

int psx_savestate_menu_set_state(int open, int slot)
{
    const int clamped = slot < 0 ? 0 : (slot > kSlots - 1 ? kSlots - 1 : slot);
    const int now_open = open != 0;
    // Opening counts as a change, so thumbnails and times are read afresh each time the menu is
    // opened. Repeating the same state keeps the finished image and costs nothing.
    if (now_open != s_open || clamped != s_selected) s_dirty = false;
    s_open = now_open;
    s_selected = clamped;
    return clamped;
}

void psx_savestate_menu_note_slots_changed(void) { s_dirty = false; }

int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height)
{
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (!s_dirty) draw_panel();
    // The caller gets the module's own buffer, not a copy: it must not free it, and a later redraw
    // changes the pixels in place.
    if (pixels) *pixels = s_panel;
    if (width) *width = W;
    if (height) *height = H;
    return 1;
}

int psx_texture_filter_from_ui(int value) { return value >= 0 && value <= 3 ? value : 0; }

} // extern "C"
