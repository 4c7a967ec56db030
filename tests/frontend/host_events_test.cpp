// Host events, hotkeys and the key map: config.ini's [KeyMap], matching by modifier groups,
// labels, pad shortcuts on a virtual gamepad, and the event handler's actions.

#include "app/frontend/audio_out.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/input_guard.h"
#include "app/frontend/menus.h"
#include "app/frontend/player_pads.h"
#include "app/savestate/savestate.h"
#include "core/crash.h"
#include "tests/frontend/frontend_fixture.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Drives the frontend's input handling from outside and checks its visible effects. Key bindings
// come from a config.ini written by the test or from the defaults, key presses travel through
// SDL's event queue into drain_host_events, and pad shortcuts are read from a virtual gamepad.
// Results are seen in frontend globals, in on-screen messages caught by a hook and in the titles
// of dialogs answered by a stub. These globals and hooks belong to the whole process, so the
// fixtures set them up before each test, and tests that end the process do so in a child.
constexpr unsigned kShift = 0x0001, kCtrl = 0x0040, kAlt = 0x0100, kNumLock = 0x1000;
// SDL key codes and scancodes.
constexpr int kReturn = 0x0D, kF = 0x66, kR = 0x72, kTab = 0x09, kF1 = 0x4000003A, kF6 = 0x4000003F,
              kF7 = 0x40000040, kF9 = 0x40000042, kF10 = 0x40000043, kKpPlus = 0x40000057, kC = 0x63;
// Keys that produce no character have a key code of 0x40000000 plus their scancode: F7 is scancode
// 64, so its key code is 0x40000040.
constexpr int kScReturn = 40, kScF = 9, kScR = 21, kScTab = 43, kScF7 = 64, kScF10 = 67;

void write(const char *path, const std::string &text) { std::ofstream(path) << text; }

std::vector<std::string> g_osd;
// Stores a copy of the text, so the caller's buffer may go away after the call.
void osd_hook(const char *text, int) { g_osd.push_back(text); }

// Modifiers must match as whole groups, neither missing nor extra. F shows why: alone it is the
// performance display, with Ctrl it is fullscreen, and with Shift it is neither.
TEST(HostKeymap, DefaultsMatchByModifierGroups)
{
    host_keymap_load(nullptr);
    struct Case {
        unsigned action;
        int key, scancode;
        unsigned mods;
        int match;
    } cases[] = {
        {HOSTKEY_FULLSCREEN, kReturn, kScReturn, kAlt, 1},
        {HOSTKEY_FULLSCREEN, kReturn, kScReturn, 0x0200, 1},          // right Alt is Alt
        {HOSTKEY_FULLSCREEN, kReturn, kScReturn, kAlt | kNumLock, 1}, // lock keys are ignored
        {HOSTKEY_FULLSCREEN, kReturn, kScReturn, 0, 0},
        {HOSTKEY_FULLSCREEN, kF, kScF, kCtrl, 1},
        {HOSTKEY_FULLSCREEN, kF, kScF, 0, 0},
        {HOSTKEY_DISPLAY_PERF, kF, kScF, 0, 1},
        {HOSTKEY_DISPLAY_PERF, kF, kScF, kCtrl, 0},
        {HOSTKEY_DISPLAY_PERF, kF, kScF, kShift, 0},
        {HOSTKEY_TURBO, kTab, kScTab, 0, 1},
        {HOSTKEY_SAVE_STATE_MENU, kF7, kScF7, 0, 1},
        {HOSTKEY_SAVE_STATE_MENU, 0, kScF7, 0, 1}, // by scancode (another layout)
        {HOSTKEY_VOLUME_UP, kKpPlus, 87, 0, 1},
        {HOSTKEY_REWIND, kR, kScR, kCtrl, 0},      // no default
        {10, kF, kScF, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, c.scancode, c.mods), c.match)
            << c.action << " key " << c.key << " mods " << c.mods;
    // One byte per scancode, the shape of SDL's keyboard state, so held keys are looked up by
    // scancode and not by key code.
    uint8_t state[512] = {};
    state[kScTab] = 1;
    EXPECT_EQ(host_keymap_down(HOSTKEY_TURBO, state, 0), 1);
    EXPECT_EQ(host_keymap_down(HOSTKEY_TURBO, state, kCtrl), 0);
    EXPECT_EQ(host_keymap_match(HOSTKEY_TURBO, kTab, 0), 1);
}

TEST(HostKeymap, FileBindingsReplaceDefaultsAndReportUnknownKeys)
{
    // The first Rewind line stands outside the key map section and must have no effect, while
    // "[keymap]" in lower case does count.
    write("config.ini", "[General]\nRewind = F\n"
                        "[keymap]\n"
                        "Rewind = Ctrl+R\n"
                        "fullscreen = None\n"
                        "DisplayPerf = Foo, F10\n"
                        "Scanlines = A, B, C, D, E\n"
                        "  SaveStateMenu = Shift+;\n"
                        "[ KeyMap ]\n"
                        "Turbo = F1\n");
    // The warning is printed during the load, so the capture has to start first.
    testing::internal::CaptureStderr();
    host_keymap_load("config.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host_keymap: unknown key 'Foo'\n"), std::string::npos);
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_REWIND, kR, kScR, kCtrl), 1);
    // An additional Shift breaks the match, just as the missing Ctrl does on the next line.
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_REWIND, kR, kScR, kCtrl | kShift), 0);
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_REWIND, kR, kScR, 0), 0);
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_FULLSCREEN, kReturn, kScReturn, kAlt), 0); // None: no defaults
    // The unknown "Foo" is skipped without losing F10 behind it; the default F is gone all the
    // same, because the line replaces the whole list.
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_DISPLAY_PERF, kF10, kScF10, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_DISPLAY_PERF, kF, kScF, 0), 0);
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_SCANLINES, 0x64, 7, 0), 1);  // D: the fourth
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_SCANLINES, 0x65, 8, 0), 0);  // E: a fifth is ignored
    EXPECT_EQ(host_keymap_match_event(HOSTKEY_TURBO, kTab, kScTab, 0), 1); // "[ KeyMap ]" is another section
    char buf[32];
    EXPECT_STREQ(host_keymap_label(HOSTKEY_SAVE_STATE_MENU, buf, sizeof buf), "Shift+SEMI");
}

TEST(HostKeymap, Labels)
{
    char buf[32];
    host_keymap_load(nullptr);
    EXPECT_STREQ(host_keymap_label(HOSTKEY_SAVE_STATE_MENU, buf, sizeof buf), "F7");
    EXPECT_STREQ(host_keymap_label(HOSTKEY_VOLUME_UP, buf, sizeof buf), "KEYPAD +");
    EXPECT_STREQ(host_keymap_label(HOSTKEY_CAPTURE_MARK, buf, sizeof buf), "Ctrl+M");
    // Fullscreen has two default bindings, Alt+Return and Ctrl+F; the label names the first.
    EXPECT_STREQ(host_keymap_label(HOSTKEY_FULLSCREEN, buf, sizeof buf), "Alt+RETURN");
    EXPECT_STREQ(host_keymap_label(HOSTKEY_REWIND, buf, sizeof buf), "");
    // Five bytes hold four characters and the terminator.
    EXPECT_STREQ(host_keymap_label(HOSTKEY_FULLSCREEN, buf, 5), "Alt+");
    // Without a buffer the result is still a valid empty string, so callers can print it
    // unchecked.
    EXPECT_STREQ(host_keymap_label(HOSTKEY_FULLSCREEN, nullptr, 5), "");
    write("config.ini", "[KeyMap]\nSaveStateMenu = None\n");
    host_keymap_load("config.ini");
    EXPECT_STREQ(host_keymap_label(HOSTKEY_SAVE_STATE_MENU, buf, sizeof buf), "");
}

// Opens one virtual pad as the first player's gamepad for each test. The session is declared
// before the pad, so SDL is running when the pad is attached and is shut down only after the pad
// is gone.
class PadShortcut : public ::testing::Test {
protected:
    fe_test::SdlSession sdl{SDL_INIT_GAMECONTROLLER};
    fe_test::VirtualPad pad;
    void SetUp() override
    {
        fe_test::reset_frontend_state();
        g_direct_shortcut_allowed = 0;
        g_players[0].kind = 2;
        refresh_player_devices();
        // Stops the test here if the pad was not picked up; the shortcut checks would otherwise
        // read a player without a gamepad.
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the frontend lets go of the gamepad
        // while the pad and SDL still exist.
        close_controller();
        g_direct_shortcut_allowed = 0;
    }
    void hold(std::initializer_list<int> buttons, bool down)
    {
        for (int b : buttons) pad.button(b, down);
    }
};

// Walks through the shortcut code ranges: small codes are a button number plus one, codes from 102
// name axis directions, and codes from 1000 are 1000 plus a bit mask of buttons. Each group
// releases its buttons again, so the next one starts with none held.
TEST_F(PadShortcut, CodesDecodeButtonsAxesAndMasks)
{
    constexpr int kBack = 4, kGuide = 5, kA = 0, kX = 2, kRightStick = 8, kLeftShoulder = 9;
    // 0x05F8 is 1528, which is 1000 + 16 + 512: bits 4 and 9 of the mask.
    EXPECT_EQ(hotkey_shortcut_down(2, 0x05F8), 0); // Back + left shoulder: nothing held
    hold({kBack, kLeftShoulder}, true);
    EXPECT_EQ(hotkey_shortcut_down(2, 0x05F8), 1);
    EXPECT_EQ(hotkey_shortcut_down(2, 1 + kLeftShoulder), 1); // button code with Back
    hold({kBack}, false);
    EXPECT_EQ(hotkey_shortcut_down(2, 1 + kLeftShoulder), 0);
    hold({kLeftShoulder}, false);

    hold({kA, kX}, true);
    // 1005 is 1000 + 1 + 4, so bits 0 and 2, the A and X buttons.
    EXPECT_EQ(hotkey_shortcut_down(1, 1005), 1); // a chord of two buttons needs nothing more
    hold({kA, kX}, false);
    hold({kBack, kRightStick}, true);
    // 1272 is 1000 + 16 + 256: Back and the right stick button.
    EXPECT_EQ(hotkey_shortcut_down(0, 1272), 1);
    hold({kBack, kRightStick}, false);

    hold({kGuide}, true);
    EXPECT_EQ(hotkey_shortcut_down(2, 1032), 0); // one button: Back as well, unless allowed directly
    ASSERT_EQ(psx_mod_allow_direct_shortcut(2), 1);
    EXPECT_EQ(hotkey_shortcut_down(2, 1032), 1);
    EXPECT_EQ(hotkey_shortcut_down(0, 1032), 0); // rewind also needs rewind enabled
    hold({kGuide}, false);

    // Back stays held from here on, as an axis code on its own is not enough.
    hold({kBack}, true);
    pad.axis(1, 20000);
    EXPECT_EQ(hotkey_shortcut_down(2, 103), 1); // left Y positive
    EXPECT_EQ(hotkey_shortcut_down(2, 102), 0); // left Y negative
    pad.axis(1, -16001);
    EXPECT_EQ(hotkey_shortcut_down(2, 102), 1);
    EXPECT_EQ(hotkey_shortcut_down(2, 50), 0);                  // 27..99: never
    EXPECT_EQ(hotkey_shortcut_down(2, 1000 + (1 << 26)), 0);    // a button SDL3 has and SDL2 lacks
    EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
}

// Runs events through the real queue with default bindings, a known volume and a hook that records
// on-screen messages.
class EventHandler : public ::testing::Test {
protected:
    fe_test::SdlSession sdl{SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER};
    void SetUp() override
    {
        fe_test::reset_frontend_state();
        // Drops bindings that an earlier test in the same process may have loaded from its
        // config.ini.
        host_keymap_load(nullptr);
        g_osd.clear();
        host_osd_set_push_hook(osd_hook);
        host_volume_set(50);
    }
    void TearDown() override
    {
        // Both callbacks are process-wide, so they are taken out before other tests run.
        host_osd_set_push_hook(nullptr);
        corvane_set_dialog_function(nullptr);
    }
    void key(int keycode, int scancode, unsigned mods = 0, bool repeat = false)
    {
        sdl3::Event e;
        e.type = sdl3::EVENT_KEY_DOWN;
        e.key = keycode;
        e.scancode = scancode;
        e.mod = uint16_t(mods);
        e.repeat = repeat;
        // Push and drain are paired, so the effect of a key is complete when this helper returns.
        // A failed assertion leaves only the helper; the calling test goes on.
        ASSERT_TRUE(sdl3::PushEvent(e));
        ASSERT_TRUE(drain_host_events());
    }
};

TEST_F(EventHandler, SaveStateMenuKeyOpensAndClosesTheMenu)
{
    key(kF7, kScF7);
    EXPECT_TRUE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_open_key, kF7);
    // The menu remembers which key opened it and that the release of this press is still to come,
    // so that letting go of F7 isn't taken for a new command.
    EXPECT_TRUE(savestate_menu_ignore_toggle_release);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    key(kF7, kScF7, 0, true); // a repeat does not close it
    EXPECT_TRUE(savestate_menu_open);
    key(kF7, kScF7);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(g_osd.back(), "Save states closed");
}

TEST_F(EventHandler, VolumeScanlinesDiscReinsertAndTheLatchedFastForward)
{
    key(kKpPlus, 87);
    key(kKpPlus, 87, 0, true); // volume steps repeat with the key
    // Starting from 50, the press and its repeat add 5 each; the minus key below takes 5 away
    // again.
    EXPECT_EQ(host_volume_get(), 60);
    key(0x40000056, 86);
    EXPECT_EQ(host_volume_get(), 55);

    // Read first because the fixture's reset does not touch this flag, so its starting value is
    // not fixed.
    const bool was = g_video_scanlines;
    key(kF6, 63);
    EXPECT_EQ(g_video_scanlines, !was);
    EXPECT_EQ(g_osd.back(), std::string("Scanlines ") + (was ? "off" : "on"));

    testing::internal::CaptureStdout();
    key(kC, 6, kCtrl);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n"),
              std::string::npos);
    EXPECT_EQ(g_osd.back(), "CD reinsert");

    // Called directly, not by key, because F9 opens a dialog here, as the menu key test shows.
    fast_forward_toggle_flip();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    EXPECT_EQ(g_osd.back(), "Fast forward: 4x (locked)");
    fast_forward_toggle_flip();
    EXPECT_EQ(g_manual_turbo_latched, 0);
    EXPECT_EQ(g_osd.back(), "Fast forward: off");

    fps_telemetry_toggle();
    EXPECT_EQ(g_osd.back(), "FPS readout on");
    fps_telemetry_toggle();
    EXPECT_EQ(g_osd.back(), "FPS readout off");
}

std::vector<std::string> g_boxes;
// Answers each dialog at once with -1 and no choice made, so a menu opened by a key returns
// instead of waiting for input.
int close_every_box(const std::string &title, const std::string &, const std::vector<std::string> &)
{
    g_boxes.push_back(title);
    return -1;
}

TEST_F(EventHandler, MenuKeysOpenTheirBoxesPauseTheWatchdogAndArmTheInputGuard)
{
    corvane_set_dialog_function(close_every_box);
    g_boxes.clear();
    struct Case {
        int key;
        const char *title;
    } cases[] = {{kF1, "Game settings"}, {0x4000003B, "Display settings"}, {0x4000003E, "Tarrowby"},
                 {0x40000041, "Controllers"}, {kF9, "Tarrowby"}};
    for (const Case &c : cases) {
        // Cleared on each pass, so a value other than zero proves that this very key armed the
        // guard.
        g_savestate_input_guard_max_until = 0;
        // A scancode of 0 leaves the key code alone to identify the key.
        key(c.key, 0);
        ASSERT_FALSE(g_boxes.empty());
        EXPECT_EQ(g_boxes.back(), c.title);
        EXPECT_NE(g_savestate_input_guard_max_until, 0u);
        // By the time the key has been handled the box is closed, and the watchdog must be running
        // again.
        EXPECT_EQ(freeze_heartbeat_paused(), 0);
    }
    // F9 opens its notice even though the fast-forward toggle is bound to F9.
    EXPECT_EQ(g_manual_turbo_latched, 0);
    // With Ctrl the menu keys are ordinary keys.
    const size_t boxes = g_boxes.size();
    key(kF1, 0, kCtrl);
    EXPECT_EQ(g_boxes.size(), boxes);
}

TEST_F(EventHandler, RemovingAnotherPlayersGamepadKeepsThePlayersOpen)
{
    fe_test::VirtualPad mine("Mine");
    fe_test::VirtualPad other("Other");
    g_players[0].kind = 2;
    g_players[1].kind = 0;
    refresh_player_devices();
    sdl3::Gamepad *opened = g_players[0].gamepad;
    ASSERT_NE(opened, nullptr);
    // Either pad may have been given to the player, so the test works out which one is the other
    // instead of assuming an order.
    const sdl3::JoystickID other_id = g_players[0].instance_id == mine.id() ? other.id() : mine.id();
    sdl3::Event e;
    e.type = sdl3::EVENT_GAMEPAD_REMOVED;
    e.which = other_id;
    ASSERT_TRUE(sdl3::PushEvent(e));
    drain_host_events();
    // The same pointer as before: the gamepad was neither closed nor opened anew.
    EXPECT_EQ(g_players[0].gamepad, opened);
    e.which = g_players[0].instance_id; // the player's own: closed and assigned again
    ASSERT_TRUE(sdl3::PushEvent(e));
    drain_host_events();
    // The event is only simulated and both pads are still attached, so a new assignment can find
    // one.
    EXPECT_NE(g_players[0].gamepad, nullptr);
    // The pads are locals of this test and detach when it ends, so the frontend must release its
    // gamepad first.
    close_controller();
}

TEST(HostQuit, AQuitEventShutsDownAndEndsWithCodeZero)
{
    // This style starts the test binary afresh for the child, so it does not inherit a fork of a
    // process in which SDL may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 7 would mean that the drain returned; only an exit from inside the event handler gives
    // the expected 0.
    EXPECT_EXIT(
        {
            fe_test::SdlSession sdl(SDL_INIT_VIDEO);
            sdl3::Event e;
            e.type = sdl3::EVENT_QUIT;
            sdl3::PushEvent(e);
            drain_host_events();
            std::exit(7); // not reached
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FastForwardSpeed, TheVariableIsReadOnceAndOutOfRangeMeansFour)
{
    VTEST_IN_OWN_PROCESS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Multipliers expected for each text: "max" in either case and "0" give -1, while 1, 20 and
    // the malformed "3x" fall back to 4.
    struct Case {
        const char *value;
        int multiplier;
    } cases[] = {{"8", 8}, {"20", 4}, {"max", -1}, {"MAX", -1}, {"0", -1}, {"1", 4}, {"3x", 4}};
    // The variable is read once per process, so each value needs a child of its own. The child
    // reports through its exit code: 0 for the expected multiplier, 3 for another.
    for (const Case &c : cases)
        EXPECT_EXIT(
            {
                ::setenv("PSX_FAST_FORWARD_SPEED", c.value, 1);
                std::exit(manual_fast_forward_multiplier() == c.multiplier ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << c.value;
}

} // namespace
