// Start-up: the one pass from process entry to the guest's return, on the main thread.
//
// startup_main is the process entry's whole work. In order: the build-information option and
// lines; the port settings file exported into the environment, and its dump option; line-buffered
// output and the entry lines; the mod plug-in audit option; crash handlers; the netplay request
// from its defaults and the environment; the command line; the title profile game.toml with its
// option tables; the player's settings.toml; the reset of mod-owned settings, a group of
// environment overrides and the writable-state directory; mods and the overlay bootstrap, the
// disc, the title profile settled for it (with the game options when it is the disc's), the mod
// commit and the BIOS; the renderer and video environment; the
// machine; the host window (not in headless runs); then the guest, until it stops. Each phase
// that fails ends start-up with its exit code (1); nothing of it is re-entered.
//
// A setting's final value is the last source that sets it: the built-in default, game.toml,
// settings.toml (keys present only), the reset of mod-owned settings and the environment
// overrides read right after it, what the mod plug-ins choose, the command line's renderer, window
// title and writable-state directory applied again after the mods, then the environment variables
// of the later set-up phases. The BIOS and the disc are found by a search instead: the command
// line, then settings.toml (for the disc also the title's first disc), the cached choice, the
// built-in BIOS and the prompt.
//
// The phases work on one StartupSession, the locals of the start-up pass; the phase functions are
// exposed so they can be exercised one by one.
#pragma once

#include "app/startup/cmdline.h"
#include "config/runtime_options.h"
#include "core/cpu_state.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace VandorielV4 { struct GameConfig; }

struct StartupSession {
    int argc = 0;
    char **argv = nullptr;
    const char *argv0 = nullptr;
    StartupCommandLine cl;

    // The title profile in use; empty without one (g_active_config_path points into it).
    std::string config_path;

    // Title values (game.toml).
    std::string picker_game_name = "Vandoriel"; // the title's name in prompts
    std::string title_name;
    std::string title_id;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0, text_size = 0, entry_pc = 0;
    // The profile names no executable: the disc's boot file is the title's (its layout from the
    // header, once the disc is chosen).
    bool exe_from_disc = false;
    // The profile, held from its load until the disc is chosen: its site tables go to the runtime
    // only when it belongs to that disc (settle_profile_for_disc).
    std::shared_ptr<VandorielV4::GameConfig> profile;
    bool profile_owns_disc = false;
    bool overlay_floor_given = false; // [runtime] overlay_region_floor
    uint32_t overlay_floor = 0;
    std::vector<std::filesystem::path> roster;
    std::filesystem::path disc_path; // the configured disc; replaced by the accepted one
    bool disc_crc_given = false;
    uint32_t disc_crc = 0;
    std::string language = "en";
    std::string window_title = "Vandoriel";
    std::filesystem::path memcard_dir; // the writable-state directory
    std::string disc_speed;
    uint32_t instant_budget = 0;
    std::vector<VandorielV4::RuntimeConfig::WarmCdRoute> warm_routes;
    int32_t audio_buffer_ms = 180;
    bool fast_boot = false, fast_boot_given_by_settings = false;
    bool bios_hle = false, bios_hle_given_by_settings = false;
    bool profile_fast_boot = false, profile_bios_hle = false;
    bool bios_hle_keep_intro = false;
    bool overlay_cache = false;
    bool offer_vulkan = false;
    bool openbios_allowed = true;
    bool hle_scheduler = true;

    // Pads (1 analog, 2 digital).
    int pad_mode[2] = {1, 1};
    int profile_pad_mode[2] = {1, 1};
    bool profile_lock_mode = false;
    std::string pad_device[2] = {"keyboard", "none"};
    int pad_deadzone[2] = {3277, 3277};
    int deadzone = -1;        // the global deadzone; -1 none
    int profile_deadzone = 3277;
    int profile_explicit_deadzone = -1;

    // settings.toml media.
    int disc_selected = 1; // roster position, from 1
    std::filesystem::path card_path[2];
    bool card_enabled[2] = {true, true};

    // Launch results.
    std::string mounted_disc; // the disc the CD-ROM mounts ("" for none)
    std::string bios_path;    // the BIOS image memory_init loads
    int current_disc = 0;     // disc number in a multi-disc roster, 0 otherwise
    bool vulkan_requested = false; // the renderer asked for is Vulkan, which this build lacks
    bool vulkan_not_offered = false; // settings.toml asked for Vulkan, which the title does not offer

    CPUState cpu{};
};

// The whole start-up and run; the process exit code.
int startup_main(int argc, char **argv);

// Hooks for test tools that drive the same start-up (headless-run): called right before the guest
// is entered, after the VBlank callback is registered.
using StartupBeforeGuestHook = void (*)(StartupSession &session, void *user);
void startup_set_before_guest_hook(StartupBeforeGuestHook hook, void *user);

// What start-up does between the early options and the title profile: crash handlers, the netplay
// request from its defaults and the environment, the command line, the run-mode flags and the
// title profile path (g_active_config_path).
void startup_prepare(StartupSession &s, int argc, char **argv);

// The phases, in order; each answers 0 to go on or the exit code that ends start-up.
int startup_phase_title_profile(StartupSession &s);   // game.toml and its option tables
int startup_phase_player_settings(StartupSession &s); // settings.toml
int startup_phase_overrides(StartupSession &s);       // mod-owned reset, environment, state dir
int startup_phase_launch(StartupSession &s);          // mods, overlay bootstrap, disc, commit, BIOS
int startup_phase_video(StartupSession &s);           // renderer and video environment
int startup_phase_machine(StartupSession &s);         // devices, pads, SPU, CD-ROM, cards
int startup_phase_host(StartupSession &s);            // window, audio, pads files, VBlank hook
int startup_phase_guest(StartupSession &s);           // netplay refusal, CPU, guest entry, end of run

// In the launch phase, once the disc is chosen: reads its boot file, takes the layout a profile
// without `exe` leaves out from that file's header, and decides whether the title profile belongs
// to the disc: the compiled-in title image was translated from the disc's boot executable, or the
// profile's id is the disc's (title_id_for_boot). A profile that belongs hands its site tables to
// the runtime; one that does not keeps them, its text translations and its identity from the disc
// (the session takes the disc's id and name, and the pads start as the console powers them up),
// with a line saying so. Without a profile or a disc nothing is decided. The game options are
// armed (arm_game_options) only for a profile that belongs.
void settle_profile_for_disc(StartupSession &s);

// Arms the persistence of the game options listed in game_options.toml beside the title profile,
// under the title id in the writable-state directory, with a line naming the file; a bad list is
// reported and ignored. Nothing without a profile or with an empty list.
void arm_game_options(const StartupSession &s);

// The overlay region from the session's load address and text size: the floor above the game
// text, the image start, then the profile's and the environment's override of the floor; prints
// the line naming both.
void apply_overlay_region(const StartupSession &s);

// Writes the exit trace: the final pc, ra and sp, the newest (at most 128) function entries and 40
// stack words around sp. Nothing when the file cannot be opened.
void write_exit_trace(const CPUState &cpu, const char *path);

// The TOC fingerprint of the session's disc and whether it passed the netplay disc policy.
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;

// The title id reduced to letters, digits, '-' and '_' ("game" when nothing is left), for file names.
std::string title_file_stem(const std::string &title_id);

// Reads guest RAM for the guest cycle-scale gates: size bytes (1, 2 or 4) at address modulo the
// RAM size, little-endian; 0 without RAM.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size);
