// The save-state menu image: its glyphs, the rows shown for a selection, slot rows with and
// without a save, the legend's button glyphs, and redrawing only when something changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/savestate/savestate.h"
#include "app/savestate/savestate_menu.h"
#include "tests/savestate/ss_machine.h"

using namespace sstest;

namespace {

constexpr uint32_t kBackground = 0xFF0F1118, kBand = 0xFF171B25, kHighlight = 0xFFFFD24D, kRowOutline = 0xFF303746,
                   kRowSelected = 0xFF2B2830, kRowOther = 0xFF191D27, kRangeLabel = 0xFF7F8796,
                   kEmptyFill = 0xFF242A35, kEmptyOutline = 0xFF3A4352, kCircle = 0xFFFF6B6B, kCross = 0xFF5FA8FF,
                   kSquare = 0xFFFF7EB6, kDpad = 0xFFD7DCE6, kTimeOther = 0xFFB2B8C2;

const uint32_t *image()
{
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    return pixels;
}

uint32_t px(const uint32_t *img, int x, int y) { return img[y * 640 + x]; }

// Whether the 8 x 8 cell at (x, y) shows glyph `c` at scale 1: its set pixels in `colour` and no
// other pixel in that colour.
bool shows_glyph(const uint32_t *img, int x, int y, char c, uint32_t colour)
{
    const uint8_t *g = savestate_menu_glyph(static_cast<unsigned char>(c));
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            if ((px(img, x + col, y + row) == colour) != bool((g[row] >> col) & 1)) return false;
    return true;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boot_full_machine(&cpu);
        savestate_configure("states", 1, 0x80010000u, "openbios", 0);
    }
    CPUState cpu{};
};

} // namespace

TEST(MenuGlyphs, TheLetterATheCaseRuleAndTheQuestionMarkFallback)
{
    const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    EXPECT_EQ(std::memcmp(savestate_menu_glyph('A'), a, 8), 0);
    EXPECT_EQ(std::memcmp(savestate_menu_glyph('a'), a, 8), 0) << "lower case draws as capitals";
    for (int c : {91, 123, 126, 200, 10})
        EXPECT_EQ(std::memcmp(savestate_menu_glyph(static_cast<unsigned char>(c)), savestate_menu_glyph('?'), 8), 0) << c;
    // Every printable glyph of its own is distinct from the others, and only the space is empty.
    for (int c = 33; c <= 90; ++c) {
        const uint8_t *g = savestate_menu_glyph(static_cast<unsigned char>(c));
        uint32_t bits = 0;
        for (int r = 0; r < 8; ++r) bits += g[r];
        EXPECT_NE(bits, 0u) << char(c);
        for (int d = 32; d < c; ++d)
            EXPECT_NE(std::memcmp(g, savestate_menu_glyph(static_cast<unsigned char>(d)), 8), 0) << char(c) << char(d);
    }
}

TEST_F(MenuTest, OpenAndSelectionAreClampedAndAClosedMenuHasNoImage)
{
    EXPECT_EQ(psx_savestate_menu_set_state(1, 15), 11);
    EXPECT_EQ(psx_savestate_menu_set_state(1, -2), 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    EXPECT_EQ(psx_savestate_menu_set_state(0, 4), 4);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    const uint32_t *pixels = reinterpret_cast<const uint32_t *>(1);
    int w = 5, h = 5;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_texture_filter_from_ui(3), 3);
    EXPECT_EQ(psx_texture_filter_from_ui(4), 0);
    EXPECT_EQ(psx_texture_filter_from_ui(-1), 0);
}

TEST_F(MenuTest, TheTitleIsDrawnAtTwiceTheGlyphSize)
{
    psx_savestate_menu_set_state(1, 0);
    const uint32_t *img = image();
    // "SAVE STATES" at (24, 14): the 'A' is the second character, 16 pixels on.
    const uint8_t *a = savestate_menu_glyph('A');
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    EXPECT_EQ(px(img, 40 + 2 * col + dx, 14 + 2 * row + dy), ((a[row] >> col) & 1) ? kHighlight : kBand)
                        << row << "," << col;
    EXPECT_EQ(px(img, 0, 0), kBand);
    EXPECT_EQ(px(img, 0, 46), kBackground);
}

TEST_F(MenuTest, TheSelectionStaysInTheMiddleRowExceptAtTheEnds)
{
    struct Case {
        int selected;
        int row;            // the highlighted row
        const char *range;  // the range label
    } cases[] = {{0, 0, "01-03"}, {1, 1, "01-03"}, {6, 1, "06-08"}, {10, 1, "10-12"}, {11, 2, "10-12"}};
    for (const Case &c : cases) {
        psx_savestate_menu_set_state(1, c.selected);
        const uint32_t *img = image();
        for (int r = 0; r < 3; ++r) {
            const int y = 58 + 114 * r;
            EXPECT_EQ(px(img, 28, y), r == c.row ? kHighlight : kRowOutline) << c.selected << " row " << r;
            EXPECT_EQ(px(img, 30, y + 2), r == c.row ? kRowSelected : kRowOther) << c.selected << " row " << r;
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(shows_glyph(img, 24 + 8 * i, 42, c.range[i], kRangeLabel))
                << c.selected << " char " << i;
        EXPECT_TRUE(shows_glyph(img, 24 + 8 * 8, 42, '1', kRangeLabel)) << "of 12";
        // "SLOT %02d": the middle row of selection 6 is "SLOT 07".
        if (c.selected == 6) {
            EXPECT_TRUE(shows_glyph(img, 46 + 6 * 8, 58 + 114 + 18, '7', kHighlight));
        }
    }
}

TEST_F(MenuTest, AnEmptySlotShowsTheNewBoxAndASavedOneItsThumbnail)
{
    psx_savestate_menu_set_state(1, 5);
    const int top = 58; // slot 4, unselected, in the first row
    const uint32_t *img = image();
    EXPECT_EQ(px(img, 146, top + 3), kEmptyOutline);
    EXPECT_EQ(px(img, 150, top + 10), kEmptyFill);
    EXPECT_TRUE(shows_glyph(img, 197, top + 46, 'N', 0xFF707887));
    EXPECT_TRUE(shows_glyph(img, 306, top + 42, 'N', kTimeOther)) << "NEW SLOT";

    // A thumbnail with a vertical gradient: box pixel (i, j) is thumbnail pixel (i*128/136, j*96/102).
    std::vector<uint32_t> words(3 + 128 * 96);
    words[0] = 0x48545350u;
    words[1] = 128;
    words[2] = 96;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) words[3 + y * 128 + x] = 0x00010000u * uint32_t(y) + uint32_t(x);
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    char path[600];
    ASSERT_EQ(savestate_slot_path(4, path, sizeof path), 1);
    std::string thumb = path;
    thumb.replace(thumb.size() - 3, 3, "thumb");
    write_file(thumb, bytes);
    write_file(path, {1, 2, 3}); // a slot file with a modification time

    EXPECT_EQ(px(image(), 150, top + 10), kEmptyFill) << "nothing is redrawn until the slots are said to change";
    psx_savestate_menu_note_slots_changed();
    img = image();
    for (int j : {0, 50, 101})
        for (int i : {0, 67, 135})
            EXPECT_EQ(px(img, 146 + i, top + 3 + j), 0xFF000000u | (0x00010000u * uint32_t(j * 96 / 102)) |
                                                         uint32_t(i * 128 / 136))
                << i << "," << j;
    // The save time replaces "NEW SLOT": a digit of the year comes first.
    EXPECT_TRUE(shows_glyph(img, 306, top + 42, '2', kTimeOther));
}

TEST_F(MenuTest, TheLegendDrawsThePadButtons)
{
    psx_savestate_menu_set_state(1, 0);
    const uint32_t *img = image();
    EXPECT_EQ(px(img, 0, 410), kBand);
    // D-pad at 32: the vertical bar (columns 39-43, rows 426-440) and the horizontal one.
    EXPECT_EQ(px(img, 41, 426), kDpad);
    EXPECT_EQ(px(img, 34, 433), kDpad);
    EXPECT_EQ(px(img, 34, 426), kBand);
    // Cross at 132: the diagonals' 2 x 2 blocks from (135, 427) and (145, 427).
    EXPECT_EQ(px(img, 135, 427), kCross);
    EXPECT_EQ(px(img, 146, 428), kCross);
    EXPECT_EQ(px(img, 140, 432), kCross);
    EXPECT_EQ(px(img, 135, 437), kCross);
    EXPECT_EQ(px(img, 140, 428), kBand);
    // Square at 230: a two-pixel outline from (233, 427) to (245, 439).
    EXPECT_EQ(px(img, 233, 427), kSquare);
    EXPECT_EQ(px(img, 234, 428), kSquare);
    EXPECT_EQ(px(img, 245, 439), kSquare);
    EXPECT_EQ(px(img, 239, 433), kBand);
    // Circle at 328: a ring around (337, 433), radius 8 outside, 5 inside.
    EXPECT_EQ(px(img, 337, 433), kBand);
    EXPECT_EQ(px(img, 337 + 7, 433), kCircle);
    EXPECT_EQ(px(img, 337, 433 - 8), kCircle);
    EXPECT_EQ(px(img, 337 + 6, 433 + 6), kBand) << "outside the ring";
    EXPECT_TRUE(shows_glyph(img, 156, 428, 'L', 0xFFE2E5EB));
}
