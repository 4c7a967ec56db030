// In-game settings menus (see menus.h).

#include "app/frontend/menus.h"

#include "app/frontend/frame_cadence.h"
#include "app/frontend/gamepad_map.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/player_pads.h"
#include "app/startup/port_config.h"
#include "app/frontend/sdl_adapter.h"
#include "framegen/frame_pacer.h"

#include <cstdlib>
#include <string>

namespace {

// Null in normal use, which sends corvane_dialog to the SDL message box. While it is set, no box
// opens and the function's return value counts as the pressed button, so it must follow the same
// index convention, with -1 for no button.
CorvaneDialogFunction s_dialog = nullptr;

// Shown only after choices that wait for the next launch. Choices that take effect at once go
// through save(), which stays silent when the write succeeds.
const char kSavedText[] = "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\n"
                          "Your current game will keep running.";
const char kNotSavedText[] = "Could not save settings. Check that this game folder is writable.";

// For choices whose effect is already in force: only a failed write opens a box. Nothing here
// takes the new value back out of corvane_port after a failure, so memory and file can differ
// until a later save.
void save()
{
    if (!corvane_port.save()) corvane_notice(kNotSavedText);
}

// The export comes before the write, so the environment carries the new values even when the file
// cannot be written. Callers must finish all their set calls first, as a later one would miss
// both.
void export_and_save_saved()
{
    corvane_port_environment();
    corvane_saved(true);
}

// Writes one preset as four settings that belong together. The pressed index is used directly as
// the table index, so buttons and table must keep the same order: 2 gives 3440 x 1440 with aspect
// 21:9.
void resolution_preset()
{
    const int r = corvane_dialog("Resolution preset", "Choose render resolution and presentation ratio. Applies next launch.",
                                 {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"});
    static const struct {
        const char *resolution, *width, *height, *aspect;
    } presets[4] = {{"1080p", "1920", "1080", "16:9"},
                    {"1440p", "2560", "1440", "16:9"},
                    {"1440p", "3440", "1440", "21:9"},
                    {"4k", "3840", "2160", "16:9"}};
    // Index 4 is Cancel and -1 a closed box. Both leave here, before the four-entry table is read.
    if (r < 0 || r > 3) return;
    corvane_port.set("resolution", presets[r].resolution);
    corvane_port.set("width", presets[r].width);
    corvane_port.set("height", presets[r].height);
    corvane_port.set("aspect", presets[r].aspect);
    export_and_save_saved();
}

// The button index is itself the stored mode number: 0 windowed, 1 borderless, 2 exclusive.
// Reordering the buttons would change what existing settings files mean.
void screen_mode()
{
    const int r = corvane_dialog("Screen mode", "Choose screen mode",
                                 {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"});
    if (r < 0 || r > 2) return;
    // The switch is tried before anything is recorded. When it fails, the SDL error is shown and
    // both g_fullscreen and the saved setting keep their old values.
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, r) != 0) {
        corvane_notice(sdl3::GetError());
        return;
    }
    g_fullscreen = r;
    corvane_port.set("fullscreen", std::to_string(r));
    save();
}

void image_fit()
{
    const int r = corvane_dialog("Image fit",
                                 "Fill Screen covers the full window and can stretch the picture.\n"
                                 "Aspect fit preserves the selected presentation ratio.\nThese choices apply immediately.",
                                 {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"});
    if (r < 0 || r > 3) return;
    // Written for each of the four choices, because picking a fit must also turn Fill Screen off.
    corvane_port.set("fill", r == 0 ? "1" : "0");
    static const char *const aspects[4] = {nullptr, "native", "16:9", "21:9"};
    // Fill Screen leaves the stored aspect alone, so the null at index 0 never reaches set. Choice
    // 2, for example, stores fill 0 and aspect 16:9.
    if (r > 0) corvane_port.set("aspect", aspects[r]);
    // The export is what lets the choice act without a restart. The display menu also reads the
    // fill state from the environment, so without this its text would go on showing the old state.
    corvane_port_environment();
    save();
}

void refresh_rate()
{
    const int r = corvane_dialog(
        "Refresh rate",
        "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop refresh. Applies next launch.",
        {"Desktop", "60 Hz", "120 Hz", "144 Hz", "165 Hz", "180 Hz", "200 Hz", "240 Hz", "Cancel"});
    // Runs parallel to the buttons, with 0 for the desktop rate. Button 3 therefore stores 144.
    static const int rates[8] = {0, 60, 120, 144, 165, 180, 200, 240};
    if (r < 0 || r > 7) return;
    corvane_port.set("refresh", std::to_string(rates[r]));
    // A fixed rate works only in exclusive fullscreen, so mode 2 is stored along with it. Desktop
    // keeps the stored screen mode, and neither choice touches the current window.
    if (r > 0) corvane_port.set("fullscreen", "2");
    corvane_saved(true);
}

void picture_quality()
{
    // Joins one settings key to its choices. The buttons hold one entry more than the values, the
    // trailing Cancel, and otherwise both lists must run in the same order.
    struct Box {
        const char *title;
        std::vector<std::string> buttons;
        const char *key;
        std::vector<std::string> values;
    };
    // The stored text is not always the button index: xBR is button 2 but stores 3, and Adaptive
    // is button 2 but stores -1.
    const Box boxes[5] = {
        {"Antialiasing", {"Off", "FXAA", "FXAA high quality", "Cancel"}, "aa", {"off", "fxaa", "fxaa_hq"}},
        {"Texture filtering", {"Nearest", "Bilinear", "xBR", "Cancel"}, "filter", {"0", "1", "3"}},
        {"VSync", {"Off", "On", "Adaptive", "Cancel"}, "vsync", {"0", "1", "-1"}},
        {"Color style", {"Neutral", "Crisp and vibrant", "Cancel"}, "style", {"neutral", "vibrant"}},
        {"Bloom", {"Off", "Subtle", "Medium", "Cancel"}, "bloom", {"0", "0.1", "0.25"}},
    };
    const int r = corvane_dialog("Picture quality", "These settings apply next launch.",
                                 {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom", "Back"});
    if (r < 0 || r > 4) return;
    const Box &b = boxes[r];
    const int v = corvane_dialog(b.title, "Choose", b.buttons);
    // Testing against values instead of buttons puts Cancel out of range. Antialiasing has three
    // values, so index 3 returns without a change.
    if (v < 0 || v >= int(b.values.size())) return;
    corvane_port.set(b.key, b.values[size_t(v)]);
    corvane_saved(true);
}

// An open gamepad is looked at before the kind, so the box names the device in use. A gamepad port
// with nothing open and a port set to None show the same text.
std::string player_box_text(int i)
{
    const PlayerInput &in = g_players[i];
    std::string device;
    if (in.gamepad) {
        const char *name = sdl3::GetGamepadName(in.gamepad);
        device = name ? name : "";
    } else if (in.kind == 1) {
        device = "Keyboard";
    } else {
        device = "No controller connected";
    }
    return "Device: " + device + "\nMode: " + (in.mode == 2 ? "Digital" : "Analog") +
           "\nDeadzone: " + std::to_string(in.deadzone * 100 / 32767) + "%";
}

// Indices 0 to 2 are the fixed choices and connected gamepads follow from 3. The guids list runs
// parallel to that tail, so a gamepad's index there is its button index minus 3.
void choose_device(const std::string &prefix)
{
    std::vector<std::string> buttons = {"Automatic controller", "Keyboard", "None"};
    std::vector<std::string> guids;
    int number = 0;
    for (sdl3::JoystickID id : sdl3::GetJoysticks()) {
        // Skipping comes before the numbering, so the button list and guids always grow together.
        if (!sdl3::IsGamepad(id)) continue;
        const char *name = sdl3::GetGamepadNameForID(id);
        buttons.push_back(std::to_string(++number) + ": " + (name && *name ? name : "Controller"));
        guids.push_back(sdl3::GetJoystickGUIDTextForID(id));
    }
    buttons.push_back("Cancel");
    const int r = corvane_dialog("Choose controller", "Connect your wired PS4 controller before opening this list.", buttons);
    // Cancel moves with the number of gamepads and is found as the last index: with two gamepads
    // there are six buttons, and 5 cancels.
    if (r < 0 || r >= int(buttons.size()) - 1) return;
    corvane_port.set(prefix + "kind", r == 1 ? "1" : (r == 2 ? "0" : "2"));
    // The fixed choices store an empty guid so that an earlier pick does not linger. With r = 4,
    // guids[1] is stored, the second gamepad listed.
    corvane_port.set(prefix + "guid", r >= 3 ? guids[size_t(r - 3)] : "");
    // Applying re-reads kind and guid and reopens the port's device, so both must be set before
    // this call.
    corvane_apply_players();
    save();
}

// Waits for a button press or stick movement on the gamepad, after a round with nothing held, so
// the press that confirmed Begin is not captured. "" when cancelled, timed out or disconnected.
std::string capture_input(sdl3::Gamepad *gamepad)
{
    const uint64_t t0 = sdl3::GetTicks();
    bool released = false;
    // The time runs from the start of the capture, not from the release of the controller.
    while (sdl3::GetTicks() - t0 <= 14999) {
        bool cancelled = false;
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
            if (e.type == sdl3::EVENT_QUIT) { // leave it for the host frame, which ends the run
                sdl3::PushEvent(e);
                // Leaving at once matters, since another poll in this loop could fetch the pushed
                // event again.
                return "";
            }
            // Only noted here, so that the event queue is emptied before the capture ends.
            if (e.type == sdl3::EVENT_KEY_DOWN && e.scancode == 41) cancelled = true;
        }
        if (cancelled || !sdl3::GamepadConnected(gamepad)) return "";
        std::string name;
        bool any = false;
        for (int b = 0; b < sdl3::GAMEPAD_BUTTON_COUNT && !any; ++b)
            if (sdl3::GetGamepadButton(gamepad, b)) {
                any = true;
                const char *n = sdl3::GetGamepadStringForButton(b);
                name = n ? n : "";
            }
        // A pressed button without a name cannot be stored, so the axes still get a chance to
        // supply one.
        if (!any || name.empty()) {
            for (int a = 0; a < sdl3::GAMEPAD_AXIS_COUNT; ++a) {
                const int v = sdl3::GetGamepadAxis(gamepad, a);
                // About 55 percent of the full range of 32767, which keeps drift and light touches
                // from being bound. The sign becomes the last character of the name.
                if (v >= 18001 || v <= -18001) {
                    any = true;
                    const char *n = sdl3::GetGamepadStringForAxis(a);
                    name = std::string(n ? n : "") + (v < 0 ? "-" : "+");
                    break;
                }
            }
        }
        // An input already held at the start leaves released false and is passed over until one
        // round finds nothing held.
        if (!any) released = true;
        else if (released && !name.empty()) return name;
        psx_host_sleep_ms(10);
    }
    return "";
}

// Four pages of six entries cover controller_map indices 0 to 23; page 2, button 1 is entry 13.
// After a binding or a cancel the loop shows the same page again.
void map_buttons(int i)
{
    int page = 0;
    while (true) {
        std::vector<std::string> buttons;
        for (int k = 0; k < 6; ++k) buttons.push_back(controller_map[size_t(6 * page + k)].name);
        buttons.push_back("Next page");
        buttons.push_back("Back");
        const int r = corvane_dialog("Map buttons", "Choose a PS1 button or stick direction.", buttons);
        if (r == 6) {
            page = (page + 1) % 4;
            continue;
        }
        if (r < 0 || r > 5) return;
        const std::string name = controller_map[size_t(6 * page + r)].name;
        // A reference, so in.gamepad is read afresh after the capture and can be compared with the
        // remembered handle.
        PlayerInput &in = g_players[i];
        if (!in.gamepad) {
            corvane_notice("Select a connected controller first.");
            continue;
        }
        sdl3::Gamepad *remembered = in.gamepad;
        const int go = corvane_dialog("Map controller button",
                                      "Bind " + name +
                                          ".\nRelease the controller, then click Begin.\nPress the desired button or move "
                                          "a stick. Escape cancels. Timeout: 15 seconds.",
                                      {"Begin", "Cancel"});
        if (go != 0) continue;
        // Copied before the next line replaces the title, and put back on success and failure
        // alike.
        const std::string old_title = sdl3::GetWindowTitle(sdl_window);
        sdl3::SetWindowTitle(sdl_window, ("Bind " + name + " - press button / move stick (Esc cancels)").c_str());
        const std::string captured = capture_input(remembered);
        sdl3::SetWindowTitle(sdl_window, old_title.c_str());
        // The port must still hold the gamepad that was captured from, or the binding would be
        // filed under another device's GUID.
        if (!captured.empty() && in.gamepad == remembered) {
            // The binding belongs to the GUID, not to the player, so it holds on either port.
            // corvane_apply_players splits the key at the first dot after the prefix, so the GUID
            // text itself must contain none.
            corvane_port.set(std::string("map.") + in.guid + "." + name, captured);
            corvane_apply_players();
            save();
        } else {
            corvane_notice("No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
        }
    }
}

} // namespace

void corvane_set_dialog_function(CorvaneDialogFunction fn) { s_dialog = fn; }

int corvane_dialog(const std::string &title, const std::string &text, const std::vector<std::string> &buttons)
{
    if (s_dialog) return s_dialog(title, text, buttons);
    sdl3::MessageBoxData box;
    box.flags = sdl3::MESSAGEBOX_INFORMATION;
    box.window = sdl_window;
    box.title = title;
    box.message = text;
    box.buttons = buttons;
    // Starting from -1 lets callers treat a box closed without a button like Cancel, through the
    // same range check.
    int pressed = -1;
    if (!sdl3::ShowMessageBox(box, &pressed)) return -1;
    return pressed;
}

void corvane_notice(const std::string &text) { corvane_dialog("Tarrowby", text, {"OK"}); }

// show_success silences the success message only. A failed write is reported in both cases.
void corvane_saved(bool show_success)
{
    if (corvane_port.save()) {
        if (show_success) corvane_notice(kSavedText);
    } else {
        corvane_notice(kNotSavedText);
    }
}

void corvane_display_menu()
{
    while (true) {
        // Read again on each round, so the text reflects an image fit chosen a moment ago.
        const char *fill = std::getenv("PS1_CORVANE_FILL_SCREEN");
        const std::string text = std::string("Fill Screen: ") + ((fill && fill[0] == '1') ? "On" : "Off") +
                                 "\nFill Screen stretches the active image to the entire window.\nAspect fit can leave "
                                 "bars. Resolution does not change the game camera.";
        const int r = corvane_dialog("Display settings", text,
                                     {"Resolution preset", "Screen mode", "Image fit", "Refresh rate", "Picture quality",
                                      "Back"});
        switch (r) {
        case 0: resolution_preset(); break;
        case 1: screen_mode(); break;
        case 2: image_fit(); break;
        case 3: refresh_rate(); break;
        case 4: picture_quality(); break;
        default: return;
        }
    }
}

void corvane_controller_menu()
{
    const int who = corvane_dialog("Controllers", "Select player", {"Player 1", "Player 2", "Back"});
    if (who != 0 && who != 1) return;
    // Settings count players from 0 while the titles count from 1, so "Player 2" is stored under
    // "player1.".
    const std::string prefix = "player" + std::to_string(who) + ".";
    while (true) {
        const int r = corvane_dialog("Player " + std::to_string(who + 1), player_box_text(who),
                                     {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"});
        if (r == 0) {
            choose_device(prefix);
        } else if (r == 1) {
            map_buttons(who);
        } else if (r == 2) {
            const int m = corvane_dialog("PS1 pad mode", "Older games may require Digital mode.", {"Analog", "Digital", "Cancel"});
            if (m == 0 || m == 1) {
                corvane_port.set(prefix + "mode", m == 0 ? "1" : "2");
                corvane_apply_players();
                save();
            }
        } else if (r == 3) {
            const int k = corvane_dialog("Deadzone", "Choose stick deadzone", {"5%", "10%", "15%", "20%", "Cancel"});
            if (k >= 0 && k <= 3) {
                // Steps of one twentieth of the axis range, multiplied before the division to lose
                // less: k = 0 stores 1638 and k = 3 stores 6553.
                corvane_port.set(prefix + "deadzone", std::to_string((k + 1) * 32767 / 20));
                corvane_apply_players();
                save();
            }
        } else {
            return; // Back leaves the controller menu entirely
        }
    }
}

// Opens one submenu and ends when that returns, while the display and controller menus loop until
// Back or a closed box.
void corvane_settings_hub()
{
    const int r = corvane_dialog("Game settings",
                                 "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\nF9: "
                                 "Diagnostics\nF5: Cheat status\nChanges are saved separately for this game.",
                                 {"Display", "Controllers", "Diagnostics", "Close"});
    if (r == 0) corvane_display_menu();
    else if (r == 1) corvane_controller_menu();
    else if (r == 2) corvane_notice("Settings file:\n" + corvane_port.path.string());
}

void corvane_cheat_notice() { corvane_notice("Cheats are not implemented in this build.\nThis menu does not apply cheat codes."); }

// The SDL line is the last error SDL recorded, which may come from an earlier call that has
// nothing to do with the window.
void corvane_diagnostics_notice()
{
    int w = 0, h = 0;
    sdl3::GetWindowSize(sdl_window, &w, &h);
    corvane_notice("Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h) +
                   "\nRenderer: " + (g_gl_active ? "OpenGL" : "Software fallback") +
                   "\nInternal scale: " + std::to_string(g_video_scale) + "x\nSettings: " + corvane_port.path.string() +
                   "\nSDL: " + sdl3::GetError());
}
