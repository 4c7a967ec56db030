// The command line of the vandoriel executable.
//
// Options are read left to right; a later occurrence overrides an earlier one. An option that
// takes a value takes it only when another argument follows; as the last argument it is ignored
// like any unknown argument beginning with "-". Path options (--bios, --game, --disc,
// --memcard-dir) may arrive split over several arguments when the path holds spaces: the value is
// the longest run of following arguments that, joined with single spaces, names an existing file
// or directory (join_path_argument). The first positional argument is the BIOS image; later ones
// are reported and ignored.
//
// The build-information, settings-dump and plug-in audit options are found by scans of their own
// before this parse (start-up answers them before anything else starts); here they are unknown
// "-" arguments like the rest.
#pragma once

#include "app/netplay/netplay_front.h"

#include <cstdint>
#include <string>
#include <vector>

struct StartupCommandLine {
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_on_command_line = false; // --bios or the first positional argument
    bool bios_explicit = false;        // as above, or settings.toml [bios] path
    bool game_given = false;
    std::string game_path;
    bool disc_given = false;
    std::string disc_path;
    bool memcard_dir_given = false;
    std::string memcard_dir;
    int renderer = -1; // -1 none, 0 software, 1 OpenGL, 2 Vulkan
    bool window_title_given = false;
    std::string window_title;
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    int debug_port = 0; // --debug-port: start the debug server on this port (0: no server)
    PsxNetplayConfig netplay{};
    // The joined path texts; reserved for as many entries as arguments, so texts handed out stay
    // put while more are added.
    std::vector<std::string> joined;
};

// The option's value starting at the argument after index: the longest run of arguments (up to
// one beginning with "--") whose space-joined text names an existing entry, else the first
// following argument alone. index moves to the last argument consumed; the text is appended to
// joined and returned.
const char *join_path_argument(int argc, char **argv, std::vector<std::string> &joined, int &index);

// Reads arguments 1..argc-1 into cl (whose netplay record the caller has filled from defaults and
// the environment), then applies PSX_HEADLESS. Never fails: unusable arguments are ignored.
void parse_command_line(int argc, char **argv, StartupCommandLine &cl);

// Whether any argument after the program name equals option.
bool has_argument(int argc, char **argv, const char *option);

// The environment variable as an unsigned number with automatic base (0x hexadecimal, leading 0
// octal, else decimal); def when unset or empty.
uint32_t env_unsigned_or(const char *name, uint32_t def);

// text without leading and trailing white space.
std::string trim_copy(const std::string &text);
