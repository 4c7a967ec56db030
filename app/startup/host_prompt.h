// Telling the player about a launch problem, and asking for a file.
//
// Every report is the line "<title>: <text>" on standard error and, unless the run is headless or
// uses a hidden window, a modal message box without a parent window (the warning icon for
// problems, the information icon for notices). Start-up waits for the box.
//
// There is no native open-file dialog here: with a display, the prompt runs zenity or kdialog as
// a child process (argument vector, no shell) when one is installed; headless, with a hidden
// window, without a display or without either tool it prints the command-line hint instead and
// answers "nothing picked", which the caller turns into its own message.
#pragma once

#include <filesystem>

// A launch problem: stderr line, then a warning box unless headless or hidden.
void launcher_warning(const char *title, const char *message);
// A launch notice: the same with the information icon.
void launcher_notice(const char *title, const char *message);

// Asks the player for a file. filter is a list of zero-terminated pairs (description, patterns
// separated by ';'), ending with an empty string. option names the command-line option that
// supplies the file ("--disc", "--bios") in the hint. True with out set when a file was picked;
// false (out unchanged) when the player cancelled or no prompt can be shown.
bool pick_runtime_file(const char *title, const char *filter, std::filesystem::path &out, const char *option);
