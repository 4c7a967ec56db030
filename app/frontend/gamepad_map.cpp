// Gamepad mapping and input.ini (see gamepad_map.h).

#include "app/frontend/gamepad_map.h"
#include "core/host_file.h"

#include "app/startup/host_paths.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/player_pads.h"
#include "app/startup/cmdline.h"
#include "app/frontend/sdl_adapter.h"
#include "config/config_helpers.h"

#include <sstream>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace {

// Builds the 24 slots and fills their source lists from text. The loader first gives each slot its
// built-in source, then lays input.ini over that line by line, and the per-player lookup later
// picks one of the resulting maps. Source text takes one path: it is split at commas, each piece
// is turned into a button or axis direction, and the finished list replaces the slot's old one.
// Slot names come from the global map, so that map must be constructed before names can be
// resolved. The keyboard binds are loaded on each way out of the loader.
ControllerMap make_empty_map()
{
    // The order is shared by index with s_default_sources, so the two tables must be changed
    // together. Left-stick slots carry only digital bits, the same ones as the d-pad: ls_up has
    // 0x10, like up. The right-stick slots press no bits in either column.
    struct Slot {
        const char *name;
        uint16_t mask, digital;
    } const slots[CONTROLLER_MAP_SLOTS] = {
        {"up", 0x10, 0},        {"down", 0x40, 0},       {"left", 0x80, 0},       {"right", 0x20, 0},
        {"cross", 0x4000, 0},   {"circle", 0x2000, 0},   {"square", 0x8000, 0},   {"triangle", 0x1000, 0},
        {"l1", 0x400, 0},       {"r1", 0x800, 0},        {"l2", 0x100, 0},        {"r2", 0x200, 0},
        {"l3", 0x2, 0},         {"r3", 0x4, 0},          {"start", 0x8, 0},       {"select", 0x1, 0},
        {"ls_up", 0, 0x10},     {"ls_down", 0, 0x40},    {"ls_left", 0, 0x80},    {"ls_right", 0, 0x20},
        {"rs_up", 0, 0},        {"rs_down", 0, 0},       {"rs_left", 0, 0},       {"rs_right", 0, 0},
    };
    ControllerMap m;
    for (int i = 0; i < CONTROLLER_MAP_SLOTS; ++i) {
        // The table is local, but the names are string literals, so the pointers stay valid in
        // each copy of the map.
        m[i].name = slots[i].name;
        m[i].mask = slots[i].mask;
        m[i].digital_mask = slots[i].digital;
    }
    return m;
}

// Entry i belongs to slot i of make_empty_map: entry 4, "a", feeds slot 4, "cross".
const char *const s_default_sources[CONTROLLER_MAP_SLOTS] = {
    "dpup", "dpdown", "dpleft", "dpright", "a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+", "righty-",
    "righty+", "rightx-", "rightx+",
};

// Written out only when no file is found; that run itself uses s_default_sources and does not read
// the text back. The two must agree, or the second start would map differently from the first.
const char s_default_ini[] =
    "; Vandoriel input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
    "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
    "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
    "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
    "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";

// Expects a trimmed, lower-case piece and writes *out only when it returns true. Names in the
// tables here are tried before SDL's own.
bool parse_one(std::string piece, ControllerSource *out)
{
    if (piece.empty() || piece == "none" || piece == "disabled") return false;
    int sign = 0; // +1, -1, 0 = none
    // The sign is taken off before the name lookup: "lefty-" becomes "lefty" with sign -1. A lone
    // "+" is left as it is. Buttons ignore the sign, so "a+" means "a".
    if (piece.size() >= 2 && (piece.back() == '+' || piece.back() == '-')) {
        const unsigned char before = static_cast<unsigned char>(piece[piece.size() - 2]);
        if (std::isalnum(before) || before == '_') {
            sign = piece.back() == '+' ? 1 : -1;
            piece.pop_back();
        }
    }
    auto button = [&](uint32_t b) {
        *out = {SOURCE_BUTTON, b};
        return true;
    };
    auto axis = [&](uint32_t a, bool negative) {
        *out = {negative ? SOURCE_AXIS_NEG : SOURCE_AXIS_POS, a};
        return true;
    };
    // Several spellings share one SDL button number, and the pad's own names work as sources too:
    // "lb", "l1" and "leftshoulder" all give 9.
    static const struct {
        const char *name;
        uint32_t button;
    } buttons[] = {
        {"a", 0},          {"b", 1},          {"x", 2},          {"y", 3},           {"back", 4},
        {"view", 4},       {"select", 4},     {"guide", 5},      {"start", 6},       {"menu", 6},
        {"leftstick", 7},  {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},         {"l1", 9},
        {"rightshoulder", 10}, {"rb", 10},    {"r1", 10},        {"dpup", 11},       {"dpadup", 11},
        {"dpdown", 12},    {"dpaddown", 12},  {"dpleft", 13},    {"dpadleft", 13},   {"dpright", 14},
        {"dpadright", 14},
    };
    for (const auto &b : buttons)
        if (piece == b.name) return button(b.button);
    // A trigger needs no sign, since a missing one counts as positive: "lt" gives axis 4 positive.
    if (piece == "lefttrigger" || piece == "lt" || piece == "l2") return axis(4, sign < 0);
    if (piece == "righttrigger" || piece == "rt" || piece == "r2") return axis(5, sign < 0);
    // The position in this array is the axis number. A stick axis without a sign is refused
    // because its direction is unknown; "righty-" gives axis 3 negative.
    static const char *const sticks[] = {"leftx", "lefty", "rightx", "righty"};
    for (uint32_t i = 0; i < 4; ++i)
        if (piece == sticks[i]) return sign == 0 ? false : axis(i, sign < 0);
    // These words already contain the direction, so a trailing sign has no effect. Up is negative
    // because SDL's Y axes grow downwards.
    static const struct {
        const char *name;
        uint32_t axis;
        bool negative;
    } words[] = {
        {"lsright", 0, false}, {"lsleft", 0, true}, {"lsdown", 1, false}, {"lsup", 1, true},
        {"rsright", 2, false}, {"rsleft", 2, true}, {"rsdown", 3, false}, {"rsup", 3, true},
    };
    for (const auto &w : words)
        if (piece == w.name) return axis(w.axis, w.negative);
    const int b = sdl3::GetGamepadButtonFromString(piece.c_str());
    if (b >= 0) return button(uint32_t(b));
    const int a = sdl3::GetGamepadAxisFromString(piece.c_str());
    if (a >= 0) return axis(uint32_t(a), sign < 0);
    return false;
}

// Names and masks stay, so slots can still be found and refilled afterwards.
void empty_sources(ControllerMap &m)
{
    for (PsxButtonMap &slot : m) slot.sources.clear();
}

} // namespace

// Has names and masks from the start but no sources until the loader has run.
ControllerMap controller_map = make_empty_map();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
int32_t controller_deadzone = 3277;

// Searches the global map, but the index holds for each ControllerMap, since per-device maps are
// copies with the same order: "ls_up" gives 16.
int controller_map_slot(const std::string &slot)
{
    for (int i = 0; i < CONTROLLER_MAP_SLOTS; ++i)
        if (slot == controller_map[i].name) return i;
    return -1;
}

// Unknown pieces are dropped without a message and the rest are kept, in order and with
// duplicates: "a, foo, dpup" gives buttons 0 and 11. Empty text gives an empty list.
std::vector<ControllerSource> parse_source_list(const std::string &text)
{
    std::vector<ControllerSource> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string piece = VandorielV4::ascii_lower(trim_copy(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                              : comma - start)));
        ControllerSource s;
        if (parse_one(piece, &s)) out.push_back(s);
        // Tested after parsing, so the piece behind the last comma is still handled.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void apply_sources_to_map(ControllerMap &map, const std::string &slot, const std::string &text)
{
    const int i = controller_map_slot(slot);
    // The list is replaced, not extended: the last line for a slot wins, and "none" leaves the
    // slot without sources.
    if (i >= 0) map[i].sources = parse_source_list(text);
}

void load_input_config(const char *argv0) { load_input_config_file(exe_dir_from_argv(argv0) / "input.ini", argv0); }

void load_input_config_file(const std::filesystem::path &path, const char *argv0)
{
    empty_sources(controller_map);
    // Each slot gets its default first, so a file that names only a few slots leaves the others
    // usable.
    for (int i = 0; i < CONTROLLER_MAP_SLOTS; ++i)
        apply_sources_to_map(controller_map, controller_map[i].name, s_default_sources[i]);
    // Drops devices from an earlier load. References that controller_map_for returned into this
    // table are dangling from here on.
    controller_maps_by_guid.clear();
    controller_maps_by_guid.max_load_factor(1.0f);

    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream(path, std::ios::binary) << s_default_ini;
        psx_keybinds_init(argv0);
        return;
    }
    std::string text;
    if (!VandorielV4::host_read_file(path, 1u << 20, text)) {
        psx_keybinds_init(argv0);
        return;
    }
    std::istringstream in(text);
    std::string section;
    // Set only inside a [mapping.<guid>] section, where it takes precedence over the section name.
    // Inserting further devices does not move the map it points to.
    ControllerMap *device = nullptr;
    bool enabled = true;
    std::string line;
    while (std::getline(in, line)) {
        // Both characters start a comment anywhere in a line, so no value can contain them.
        const size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos) line.resize(cut);
        line = trim_copy(line);
        if (line.empty()) continue;
        // One character cannot be both brackets, so the line has at least two and size() - 2
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = VandorielV4::ascii_lower(trim_copy(line.substr(1, line.size() - 2)));
            device = nullptr;
            // A bare "[mapping.]" is exactly 8 characters, names no device, and has its lines
            // ignored.
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                const std::string guid = section.substr(8);
                auto it = controller_maps_by_guid.find(guid);
                // A repeated header continues the existing map. [mapping] lines below a device's
                // first header no longer reach that device.
                if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
                device = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = VandorielV4::ascii_lower(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (device) {
            apply_sources_to_map(*device, key, value);
        } else if (section == "controller") {
            if (key == "deadzone") {
                // Text that is not a number reads as 0; 40000 becomes 32767 and -5 becomes 0.
                controller_deadzone = std::clamp(std::atoi(value.c_str()), 0, 32767);
            } else if (key == "enabled") {
                const std::string v = VandorielV4::ascii_lower(value);
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
            }
        } else if (section == "mapping") {
            apply_sources_to_map(controller_map, key, value);
        }
    }
    // Done after the whole file is read, so "enabled = false" wins wherever it stands among the
    // mapping lines.
    if (!enabled) {
        empty_sources(controller_map);
        for (auto &[guid, map] : controller_maps_by_guid) empty_sources(map);
    }
    psx_keybinds_init(argv0);
}

// Returns a reference into the live tables: later edits show through it, and it must not be kept
// across a reload.
const ControllerMap &controller_map_for(const PlayerInput &input)
{
    if (input.guid[0] == '\0') return controller_map;
    const auto it = controller_maps_by_guid.find(input.guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}
