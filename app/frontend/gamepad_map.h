// Gamepad mapping and input.ini: which gamepad buttons and axis directions press each of the 24
// pad controls (16 buttons, 8 stick directions).
//
// One global mapping, `controller_map`, and per-device mappings keyed by the SDL joystick GUID
// text (exact match), `controller_maps_by_guid`; a per-device mapping starts as a copy of the
// global one as it stands when the mapping is created. input.ini in the executable's directory
// configures them (written with the defaults when missing); the per-device keys of the port
// settings file are applied later by the player set-up. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// One host source: kind 0 none, 1 gamepad button, 2 axis positive, 3 axis negative; code = the SDL3
// gamepad button or axis (0 left X, 1 left Y, 2 right X, 3 right Y, 4 left trigger, 5 right
// trigger).
struct ControllerSource {
    uint32_t kind = 0;
    uint32_t code = 0;
    bool operator==(const ControllerSource &) const = default;
};
constexpr uint32_t SOURCE_BUTTON = 1, SOURCE_AXIS_POS = 2, SOURCE_AXIS_NEG = 3;

// One slot: the pad bits it presses (active-low word convention), its name, its sources, and the
// further bits it presses only while the pad presents itself as digital.
struct PsxButtonMap {
    uint16_t mask = 0;
    const char *name = "";
    std::vector<ControllerSource> sources;
    uint16_t digital_mask = 0;
};

constexpr int CONTROLLER_MAP_SLOTS = 24;
using ControllerMap = std::array<PsxButtonMap, CONTROLLER_MAP_SLOTS>;

extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern int32_t controller_deadzone;

// Resets and loads the global and per-device mappings from input.ini beside the executable (or
// writes the default file), sets controller_deadzone, then loads the keyboard binds.
void load_input_config(const char *argv0);
// The same with input.ini at path (the keyboard binds still follow argv0).
void load_input_config_file(const std::filesystem::path &path, const char *argv0);
std::vector<ControllerSource> parse_source_list(const std::string &text);
// Replaces the sources of the slot named `slot` (exact); other names change nothing.
void apply_sources_to_map(ControllerMap &map, const std::string &slot, const std::string &text);
// The slot index of a name (exact), -1 when none.
int controller_map_slot(const std::string &slot);

struct PlayerInput;
// The player's per-device mapping when its guid names one, else the global mapping.
const ControllerMap &controller_map_for(const PlayerInput &input);
