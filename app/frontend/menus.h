// In-game settings menus: a chain of the window system's standard message boxes (title, text, a
// row of buttons) opened by F1 (settings hub), F2 (display), F8 (controllers), F5 and F9 (two
// notices). Choices go into the port settings (corvane-port.ini) and are saved at once; the screen
// mode switches on the spot, the image fit reaches the present path through the exported
// environment, and controller choices apply to the players at once. Resolution, refresh rate and
// picture quality apply at the next launch. The main thread, and the guest with it, stands still
// while a box is open.
#pragma once

#include <string>
#include <vector>

// The pressed button's index, or -1 when the box was closed without one or could not be shown.
int corvane_dialog(const std::string &title, const std::string &text, const std::vector<std::string> &buttons);
void corvane_notice(const std::string &text);
void corvane_saved(bool show_success);
void corvane_display_menu();
void corvane_controller_menu();
void corvane_settings_hub();
void corvane_cheat_notice();
void corvane_diagnostics_notice();

// Test seam: every box goes to this function instead of the window system.
using CorvaneDialogFunction = int (*)(const std::string &title, const std::string &text,
                                      const std::vector<std::string> &buttons);
void corvane_set_dialog_function(CorvaneDialogFunction fn);
