// The in-game settings menus, driven by a scripted dialog function: what each box shows, what the
// choices write into the port settings file and what takes effect at once.

#include "app/frontend/menus.h"

#include "app/frontend/gamepad_map.h"
#include "app/frontend/host_window.h"
#include "app/frontend/player_pads.h"
#include "app/startup/port_config.h"
#include "tests/frontend/frontend_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// One dialog as the menu code asked for it, kept for checks after the menu returns.
struct Box {
    std::string title, text;
    std::vector<std::string> buttons;
};

// The script: for each box in turn the title expected and the button pressed (-1 closes it).
std::deque<std::pair<std::string, int>> g_script;
// Filled in the order shown, so g_shown[n] belongs to step n of a test's script, counting from 0.
std::vector<Box> g_shown;

// Logs the box first, then takes the next step. With the script used up it answers -1, which
// closes the box, so a menu that loops can end instead of waiting for input. A wrong title fails
// the test but still gets the scripted answer, so later steps may fail as a result.
int scripted(const std::string &title, const std::string &text, const std::vector<std::string> &buttons)
{
    g_shown.push_back({title, text, buttons});
    if (g_script.empty()) return -1;
    auto [want, answer] = g_script.front();
    g_script.pop_front();
    EXPECT_EQ(title, want) << text;
    return answer;
}

// Gives an empty string when the file cannot be opened.
std::string file_text(const char *path)
{
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

class Menus : public ::testing::Test {
protected:
    // The menus write the settings file and export environment variables, and both would leak into
    // the next test. The file is removed before load so that the settings start empty, and the two
    // variables are unset for the same reason.
    void SetUp() override
    {
        fe_test::reset_frontend_state();
        g_script.clear();
        g_shown.clear();
        corvane_set_dialog_function(scripted);
        std::remove("corvane-port.ini");
        corvane_port.load("corvane-port.ini");
        ::unsetenv("PS1_CORVANE_FILL_SCREEN");
        ::unsetenv("PS1_CORVANE_OUTPUT_ASPECT");
        load_input_config_file("input.ini", "");
    }
    void TearDown() override
    {
        corvane_set_dialog_function(nullptr);
        // scripted() catches boxes with the wrong title; this catches a menu that returned before
        // reaching every step.
        EXPECT_TRUE(g_script.empty()) << "boxes that were never shown: " << g_script.size();
        close_controller();
    }
    // Appends, so a test can queue steps again after an earlier menu has used its own.
    void script(std::initializer_list<std::pair<std::string, int>> steps)
    {
        for (auto &s : steps) g_script.push_back(s);
    }
};

TEST_F(Menus, ResolutionPresetWritesTheFileAndSaysItAppliesNextLaunch)
{
    corvane_port_environment(); // no file: the fill switch defaults to on
    script({{"Display settings", 0}, {"Resolution preset", 2}, {"Tarrowby", 0}, {"Display settings", 5}});
    corvane_display_menu();
    // rfind with position 0 can match just at the start, so this is a prefix check.
    EXPECT_EQ(g_shown[0].text.rfind("Fill Screen: On\n", 0), 0u);
    EXPECT_EQ(g_shown[2].text,
              "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\nYour current "
              "game will keep running.");
    // The whole text is compared: keys are sorted, and there is no fill line, so the default of on
    // was not written merely by being in force.
    EXPECT_EQ(file_text("corvane-port.ini"),
              "# Tarrowby native port settings\naspect=21:9\nheight=1440\nresolution=1440p\nwidth=3440\n");
    EXPECT_STREQ(std::getenv("PS1_CORVANE_OUTPUT_ASPECT"), "21:9"); // exported at once
}

TEST_F(Menus, ImageFitAppliesAtOnceAndFillKeepsTheAspect)
{
    // Button 3 picks 21:9 and button 0 then turns fill on; the second choice must leave the aspect
    // from the first in place.
    script({{"Display settings", 2}, {"Image fit", 3}, {"Display settings", 2}, {"Image fit", 0},
            {"Display settings", -1}});
    corvane_display_menu();
    EXPECT_EQ(corvane_port.get("aspect", ""), "21:9");
    EXPECT_EQ(corvane_port.get("fill", ""), "1");
    EXPECT_STREQ(std::getenv("PS1_CORVANE_FILL_SCREEN"), "1");
    // Three Display settings boxes and two Image fit boxes.
    EXPECT_EQ(g_shown.size(), 5u); // no saved notice for image fit
}

TEST_F(Menus, RefreshRateSetsExclusiveFullscreenWithoutSwitchingNow)
{
    // Three visits: the refresh rate, then VSync, then Antialiasing, which is left through its
    // cancel button. The first two each bring up a notice box that needs its own step; the
    // cancelled one does not.
    script({{"Display settings", 3}, {"Refresh rate", 3}, {"Tarrowby", 0}, {"Display settings", 4},
            {"Picture quality", 2}, {"VSync", 2}, {"Tarrowby", 0}, {"Display settings", 4}, {"Picture quality", 0},
            {"Antialiasing", 3}, {"Display settings", 5}});
    corvane_display_menu();
    EXPECT_EQ(corvane_port.get("refresh", ""), "144");
    EXPECT_EQ(corvane_port.get("fullscreen", ""), "2");
    EXPECT_EQ(corvane_port.get("vsync", ""), "-1");
    // The fallback "unset" comes back when the key is absent, which tells a key that was not
    // stored from one stored empty.
    EXPECT_EQ(corvane_port.get("aa", "unset"), "unset"); // cancelled
    // Mode 2 was saved above, but the running window keeps its mode.
    EXPECT_EQ(s_window_fullscreen.mode, 0);
}

TEST_F(Menus, AFailedScreenModeSwitchShowsTheErrorAndStoresNothing)
{
    // The notice after Screen mode carries the error, so it needs a step although nothing is
    // saved.
    script({{"Display settings", 1}, {"Screen mode", 2}, {"Tarrowby", 0}, {"Display settings", 5}});
    corvane_display_menu(); // no window: the switch fails
    EXPECT_EQ(corvane_port.get("fullscreen", "unset"), "unset");
    EXPECT_EQ(g_fullscreen, 0);
}

TEST_F(Menus, AnUnwritableFolderIsReported)
{
    // Changed after SetUp has loaded the settings, so just the save meets the missing folder.
    corvane_port.path = "missing-folder/corvane-port.ini";
    script({{"Display settings", 0}, {"Resolution preset", 0}, {"Tarrowby", 0}, {"Display settings", 5}});
    corvane_display_menu();
    EXPECT_EQ(g_shown[2].text, "Could not save settings. Check that this game folder is writable.");
    EXPECT_EQ(corvane_port.get("resolution", ""), "1080p"); // kept in memory
}

TEST_F(Menus, ControllerMenuChoosesDeviceModeAndDeadzone)
{
    // Declared before the pad so that it is destroyed after it; the virtual pad needs SDL for its
    // whole life.
    fe_test::SdlSession sdl(SDL_INIT_GAMECONTROLLER);
    fe_test::VirtualPad pad("Test Pad");
    // Player 2 is index 1, in g_players and in the player1 keys alike. Button numbers are not
    // stored values: button 1 for the pad mode stores 2 (digital), and button 2 for the dead zone
    // stores 4915.
    script({{"Controllers", 1},
            {"Player 2", 0},
            {"Choose controller", 3}, // the listed gamepad
            {"Player 2", 2},
            {"PS1 pad mode", 1},
            {"Player 2", 3},
            {"Deadzone", 2},
            {"Player 2", 4}});
    corvane_controller_menu();
    EXPECT_EQ(g_shown[1].text, "Device: No controller connected\nMode: Analog\nDeadzone: 10%");
    // The listed gamepad follows three fixed entries, hence answer 3 in the script.
    const std::vector<std::string> devices = {"Automatic controller", "Keyboard", "None", "1: Test Pad", "Cancel"};
    EXPECT_EQ(g_shown[2].buttons, devices);
    EXPECT_EQ(corvane_port.get("player1.kind", ""), "2");
    EXPECT_EQ(corvane_port.get("player1.guid", ""), pad.guid());
    EXPECT_EQ(corvane_port.get("player1.mode", ""), "2");
    EXPECT_EQ(corvane_port.get("player1.deadzone", ""), "4915");
    EXPECT_EQ(g_players[1].kind, 2);
    EXPECT_NE(g_players[1].gamepad, nullptr);
    EXPECT_EQ(g_players[1].mode, 2);
    EXPECT_EQ(g_players[1].deadzone, 4915);
    // The percentage is cut, not rounded: 4915 * 100 / 32767 is 14.9998 and shows as 14, while the
    // default 3277 gives 10.0009 and shows as 10.
    EXPECT_EQ(g_shown.back().text, "Device: Test Pad\nMode: Digital\nDeadzone: 14%");
}

TEST_F(Menus, MapButtonsPagesAndNeedsAController)
{
    // A page has six slots, then Next page (6) and Back (7). Three Next steps lead from page 1 to
    // page 4, where picking a slot brings the notice because no controller is open.
    script({{"Controllers", 0},
            {"Player 1", 1},
            {"Map buttons", 6},
            {"Map buttons", 6},
            {"Map buttons", 6},
            {"Map buttons", 0},
            {"Tarrowby", 0},
            {"Map buttons", 6},
            {"Map buttons", 7},
            {"Player 1", -1}});
    corvane_controller_menu();
    const std::vector<std::string> page4 = {"ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
                                            "Next page", "Back"};
    EXPECT_EQ(g_shown[5].buttons, page4);
    EXPECT_EQ(g_shown[6].text, "Select a connected controller first.");
    EXPECT_EQ(g_shown[7].buttons, page4);   // the same page after the notice
    EXPECT_EQ(g_shown[8].buttons[0], "up"); // Next page from the last page: page 1 again
}

TEST_F(Menus, CaptureBindsAButtonPressedAfterARelease)
{
    fe_test::SdlSession sdl(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    fe_test::VirtualPad pad("Capture Pad");
    g_players[0].kind = 2;
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    // Button 0 is a, which differs from the y expected below, so binding the held button by
    // mistake would show.
    pad.button(0, true); // held while Begin is clicked: must not be captured
    script({{"Controllers", 0}, {"Player 1", 1}, {"Map buttons", 4}, {"Map controller button", 0},
            {"Map buttons", 7}, {"Player 1", 4}});
    std::atomic<bool> done{false};
    // The menu blocks this thread while it waits for input, so a second thread plays the user: it
    // lets go at about 80 ms and presses y at about 160 ms. It then stays alive until done is set.
    // No fatal assertion may stand between here and join(), because leaving with a joinable thread
    // ends the process.
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        pad.button(0, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        pad.button(3, true); // y
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    corvane_controller_menu();
    // Must come before join(), or the presser would loop forever.
    done = true;
    presser.join();
    EXPECT_EQ(g_shown[3].text, "Bind cross.\nRelease the controller, then click Begin.\nPress the desired button or "
                               "move a stick. Escape cancels. Timeout: 15 seconds.");
    // The mapping is stored under the pad's GUID, so it belongs to the device and not to the
    // player.
    EXPECT_EQ(corvane_port.get("map." + pad.guid() + ".cross", ""), "y");
    // Applied at once: y now presses cross through the device's own mapping.
    const ControllerMap &m = controller_map_for(g_players[0]);
    // Compares with the parsed form of "y" alone, so the new source has replaced the slot's old
    // ones instead of joining them.
    EXPECT_EQ(m[size_t(controller_map_slot("cross"))].sources, parse_source_list("y"));
}

TEST_F(Menus, HubAndNotices)
{
    // Changes just the path that the boxes display; nothing is saved in this test.
    corvane_port.path = "some/dir/corvane-port.ini";
    script({{"Game settings", 2}, {"Tarrowby", 0}});
    corvane_settings_hub();
    EXPECT_EQ(g_shown[1].text, "Settings file:\nsome/dir/corvane-port.ini");
    script({{"Tarrowby", 0}});
    corvane_cheat_notice();
    // g_shown keeps growing over the three calls, so the later checks look at the last box.
    EXPECT_EQ(g_shown.back().text, "Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    script({{"Tarrowby", 0}});
    corvane_diagnostics_notice();
    // Compared as a prefix up to "SDL: ", because what follows depends on the library in use. With
    // no window open the size reads 0 x 0.
    EXPECT_EQ(g_shown.back().text.rfind("Native port diagnostics\nWindow: 0 x 0\nRenderer: Software fallback\n"
                                        "Internal scale: 1x\nSettings: some/dir/corvane-port.ini\nSDL: ",
                                        0),
              0u);
}

} // namespace
