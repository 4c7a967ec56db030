// Keyboard key binds and keybinds.ini.

#include "app/frontend/keybinds.h"

#include "app/frontend/sdl_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Pad bits of the console's active-low button word.
constexpr uint16_t kUp = 0x10, kDown = 0x40, kLeft = 0x80, kCircle = 0x2000, kStart = 0x8;
// SDL scancodes used below.
constexpr int kScanX = 27, kScanS = 22, kScanLeft = 80, kScanReturn = 40, kScanF = 9, kScanEscape = 41;

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before the next call reads it.
void write(const fs::path &p, const std::string &text)
{
    std::ofstream(p) << text;
}

// Returns the whole file, or an empty string if it cannot be opened, so a missing file shows up as
// a failed text comparison.
std::string read(const fs::path &p)
{
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

// Puts all five players on the default binds and feeds input from the two members below, so no
// real keyboard or mouse is needed.
class Keybinds : public ::testing::Test {
protected:
    // Indexed by SDL scancode, nonzero meaning held; tests pass it to the bind functions directly.
    uint8_t keys[512] = {};
    uint32_t mouse = 0;
    void SetUp() override
    {
        for (int p = 1; p <= 5; ++p) {
            psx_keybinds_reset_player(p);
            // Control codes share one range: keyboard scancodes lie below 512, and mouse buttons
            // run from 513 (left) to 517 (X2). Hence the loop ends at 517.
            for (int c = 1; c < 518; ++c) psx_keybinds_release_control(p, c);
        }
        // The override takes the member's address, so a test changes the buttons just by assigning
        // to mouse. TearDown has to remove it before the fixture is destroyed, or the pointer
        // would dangle.
        sdl3::SetMouseStateOverride(&mouse);
    }
    void TearDown() override { sdl3::SetMouseStateOverride(nullptr); }
};

TEST_F(Keybinds, MissingFileIsWrittenWithTheDefaultsInTheDocumentedLayout)
{
    // The folder is made first, and the trailing slash in the argument below names it as a folder.
    fs::create_directories("game");
    psx_keybinds_init("game/");
    EXPECT_STREQ(psx_keybinds_ini_path(), "game/keybinds.ini");
    const std::string text = read("game/keybinds.ini");
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "# Vandoriel Keyboard Keybinds (keyboard -> DualShock).");
    // Skips through the header; after the loop, line holds the sixteenth line of the file.
    for (int i = 2; i <= 16; ++i) std::getline(lines, line);
    EXPECT_EQ(line, "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").");
    std::getline(lines, line);
    EXPECT_EQ(line, "");
    std::getline(lines, line);
    EXPECT_EQ(line, "[player1]");
    std::getline(lines, line);
    EXPECT_EQ(line, "up        = Up");
    EXPECT_NE(text.find("\nselect    = Right Shift\n"), std::string::npos);
    // Checks the section boundary too: rs_right is the last control, followed by one blank line
    // and the next player's heading.
    EXPECT_NE(text.find("\nrs_right  = None\n\n[player2]\n"), std::string::npos);
    EXPECT_NE(text.find("\ncross     = X\n"), std::string::npos);
    EXPECT_NE(text.find("[player5]"), std::string::npos);
}

TEST_F(Keybinds, FileLocationFollowsTheFirstArgument)
{
    fs::create_directories("bin");
    // The file has to exist: it is what tells bin/vandoriel, a program whose folder is wanted,
    // from some/folder, which is absent and is taken as a folder itself.
    write("bin/vandoriel", "#!/bin/sh\n"); // an executable without an extension
    struct Case {
        const char *argv0;
        const char *path;
    } cases[] = {
        {"", "keybinds.ini"},
        {nullptr, "keybinds.ini"},
        {"vandoriel.exe", "keybinds.ini"},
        {"bin/vandoriel.exe", "bin/keybinds.ini"},
        {"bin/", "bin/keybinds.ini"},
        {"some/folder", "some/folder/keybinds.ini"},
        {"bin/vandoriel", "bin/keybinds.ini"},
    };
    for (const Case &c : cases) {
        psx_keybinds_init(c.argv0);
        EXPECT_STREQ(psx_keybinds_ini_path(), c.path) << (c.argv0 ? c.argv0 : "(null)");
    }
}

TEST_F(Keybinds, AFileSectionChangesOnlyWhatItNames)
{
    // Section names are case-sensitive. The lines under [Player1] must not reach player 1, nor
    // fall through to the section before it, where they would replace player 2's cross = S with Q.
    write("keybinds.ini", "# comment\n"
                          "[player2]\n"
                          "cross = S\n"
                          "circle = X, Mouse1\n"
                          "[Player1]\n"     // not a player section
                          "cross = Q\n"
                          "[player3]\n"
                          "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\n"
                          "square = None\ntriangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\n"
                          "l3 = None\nr3 = None\nstart = None\nselect = None\nls_up = None\nls_down = None\n"
                          "ls_left = None\nls_right = None\n");
    psx_keybinds_init("keybinds.ini");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kScanX);       // player 1 untouched
    EXPECT_EQ(psx_keybinds_get_button(2, 4), kScanS);       // cross = S
    EXPECT_EQ(psx_keybinds_get_button(2, 5), kScanX);       // circle = X ...
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 5), 513);      // ... or the left mouse button
    EXPECT_EQ(psx_keybinds_get_button(2, 14), kScanReturn); // unnamed controls keep the defaults
    EXPECT_EQ(psx_keybinds_get_button(3, 0), 82);           // all None: defaults again
    EXPECT_EQ(psx_keybinds_get_button(4, 4), kScanX);

    // Either binding presses circle for player 2.
    keys[kScanX] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & kCircle, 0);
    // With the key up again the word must return to all ones, which shows that the next press
    // comes from the mouse alone.
    keys[kScanX] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF);
    mouse = 1; // left button
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2), uint16_t(0xFFFF & ~kCircle));
}

TEST(KeybindNames, SdlNamesThenAliases)
{
    // Matching ignores case, and 0 stands for unbound as well as for an unknown name. Mouse
    // buttons count up from 513, so mouse3 is 513 + 2 = 515, the same code as RMB; Mouse6 lies
    // past the last button and gives 0.
    struct Case {
        const char *name;
        int32_t code;
    } cases[] = {
        {"Escape", 41}, {"esc", 41},   {"ESC", 41},    {"LShift", 225}, {"Left Shift", 225}, {"Mouse6", 0},
        {"mouse3", 515}, {"RMB", 515}, {"Mouse X2", 517}, {"None", 0},   {"", 0},              {"Return", 40},
        {"enter", 40},   {"X", 27},    {"F1", 58},     {"Bogus", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(name_to_scancode(c.name), c.code) << c.name;
}

// Within a player's row a code sits in one place at a time: assigning it clears the control that
// held it, whether as primary or alternate.
TEST_F(Keybinds, SettersKeepACodeOnOneControl)
{
    const int32_t circle = psx_keybinds_get_button(1, 5);
    psx_keybinds_set_button(1, 4, circle); // cross takes circle's key
    EXPECT_EQ(psx_keybinds_get_button(1, 4), circle);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);

    psx_keybinds_set_button_alt(1, 6, kScanF); // F as square's alternate
    psx_keybinds_set_button_alt(1, 7, kScanF); // moves to triangle's alternate
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), kScanF);
    psx_keybinds_set_button(1, 8, kScanF); // a primary takes it from the alternate
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), 0);
    const int32_t start = psx_keybinds_get_button(1, 14);
    psx_keybinds_set_button_alt(1, 0, start); // an alternate takes a primary's key
    EXPECT_EQ(psx_keybinds_get_button(1, 14), 0);

    // Out-of-range players: the alternate functions use player 1's row, the rest ignore them.
    psx_keybinds_set_button(9, 0, kScanF);
    // The write to player 9 was dropped, and reading the primary gives 0. The alternate getter
    // falls back to player 1, so it returns the start key given to up just above.
    EXPECT_EQ(psx_keybinds_get_button(9, 0), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(9, 0), start);
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
}

// One arrow key is bound to both the d-pad direction and the left stick, so a single press must
// show in both outputs.
TEST_F(Keybinds, ArrowsPressTheDirectionAndMoveTheLeftStick)
{
    keys[kScanLeft] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), uint16_t(0xFFFF & ~kLeft));
    // Bytes 0 and 1 are the left stick's horizontal and vertical axes: 0x80 is the centre, 0 is
    // fully left or up, 255 fully right or down.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[0], 0);
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 1);

    // Right and down win over left and up.
    keys[79] = 1; // Right
    keys[82] = 1; // Up
    keys[81] = 1; // Down
    uint8_t both[4] = {0x80, 0x80, 7, 9};
    psx_keybinds_sticks(keys, 1, both);
    EXPECT_EQ(both[0], 255);
    EXPECT_EQ(both[1], 255);
    EXPECT_EQ(both[2], 7); // untouched bytes keep the caller's values
    EXPECT_EQ(both[3], 9);
    // Opposite directions are settled only for the stick. In the button word up, down and left are
    // all still pressed, each with its bit at 0.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & (kUp | kDown | kLeft), 0);
    // Without a key array, or for a player above 5, the word reads as nothing pressed.
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), 0xFFFF);
}

// This keeps a key that is already held from acting as a new press: reading the pad word ignores
// it until one read has found it up.
TEST_F(Keybinds, ASuppressedKeyCountsOnlyAfterItWasSeenReleased)
{
    keys[kScanReturn] = 1;
    psx_keybinds_suppress_control(1, kScanReturn);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF); // still held: still ignored
    uint8_t host[512];
    // Makes a copy of the keyboard in which suppressed keys read as up; the caller's own array is
    // not altered.
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[kScanReturn], 0);
    keys[kScanReturn] = 0;
    // The read itself ends the suppression, so it has to happen while the key is up. The press
    // that follows then counts both in the pad word and in the copy.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF); // seen released: suppression cleared
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kScanReturn), 0);
    keys[kScanReturn] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), uint16_t(0xFFFF & ~kStart));
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[kScanReturn], 1);

    psx_keybinds_suppress_control(1, 600); // out of range: ignored
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 600), 0);
    // The previous copy left this entry at 1, so reading 0 proves that a null keyboard clears the
    // output instead of leaving it unwritten.
    psx_keybinds_host_keys(nullptr, host);
    EXPECT_EQ(host[kScanReturn], 0);
}

TEST_F(Keybinds, SaveWritesAlternatesAfterAComma)
{
    // The empty argument places the file in the working folder, where the save and the read below
    // expect it.
    psx_keybinds_init("");
    psx_keybinds_set_button_alt(1, 4, 513);
    psx_keybinds_set_button(1, 5, kScanEscape);
    ASSERT_EQ(psx_keybinds_save(), 1);
    const std::string text = read("keybinds.ini");
    EXPECT_NE(text.find("\ncross     = X, Mouse1\n"), std::string::npos);
    // Circle has no alternate, so its line ends after the primary without a comma.
    EXPECT_NE(text.find("\ncircle    = Escape\n"), std::string::npos);
    // Read back, the file gives the same tables.
    psx_keybinds_reset_player(1);
    // Player 1 was just reset to the defaults, so the two values checked next can only have come
    // from the saved file.
    psx_keybinds_init("");
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), kScanEscape);
}

} // namespace
