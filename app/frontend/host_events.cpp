// Host events, hotkeys and the keyboard key map (see host_events.h).
//
// Matching compares modifier groups, not keys: a mask reduces to {Shift, Ctrl, Alt}, left and
// right count alike, and system keys, Num Lock and Caps Lock are ignored. A key-map binding on F1,
// F2, F5, F8 or F9 without modifiers never fires, because those keys open the menus first.

#include "app/frontend/host_events.h"
#include "core/host_file.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/input_guard.h"
#include "app/frontend/local_mouse.h"
#include "app/frontend/menus.h"
#include "app/netplay/netplay.h"
#include "app/frontend/player_pads.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "app/frontend/sdl_adapter.h"
#include "app/startup/shutdown.h"
#include "cdrom/cdrom.h"
#include "core/crash.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns queued window-system events into menu, rewind, save-state, volume and display actions.
// Loading the key map fills one table from the file and then from the defaults; until that has
// happened the table is empty and no mapped action matches. Key presses run through a fixed chain
// in which the menu keys come first and most branches end the handling, so order decides between
// actions that share a key. Held keys are tested against the same table, while gamepad shortcuts
// use numeric codes of their own. Latches and menu flags live in globals that persist between
// events.
int32_t g_manual_turbo_latched = 0;
int32_t s_fps_telemetry_enabled = -1;
// Title that is put back when the readout is switched off; empty means there is nothing to
// restore.
std::string s_fps_base_title;
uint64_t s_fps_last_time = 0, s_fps_last_frame = 0;
bool savestate_menu_open = false;
// Kept when the menu closes, so it opens again on the same slot.
int32_t savestate_menu_slot = 0;
int32_t savestate_menu_open_key = 0;
bool savestate_menu_ignore_toggle_release = false;

namespace {

// Each mask holds the left and the right bit of its modifier, so a nonzero AND means that either
// side is down.
constexpr int32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;
// SDL codes for keys without a character are the scancode plus 0x40000000: F1 has scancode 58, or
// 0x3A, hence 0x4000003A.
constexpr int32_t kKeyReturn = 0x0D, kKeyF1 = 0x4000003A, kKeyF2 = 0x4000003B, kKeyF5 = 0x4000003E,
                  kKeyF8 = 0x40000041, kKeyF9 = 0x40000042, kKeyC = 0x63;
constexpr int kBack = 4; // SDL gamepad button

// At most four bindings per action, valid up to count. host_keymap_load hands out a pointer to
// this array and rewrites it in place on the next load.
HostKeyAction s_actions[HOSTKEY_ACTION_COUNT];

// Indexed by HostKeyActionId, so the order must follow the enum. These are the names looked for in
// the file, in any letter case.
const char *const s_action_names[HOSTKEY_ACTION_COUNT] = {"Fullscreen", "Turbo",         "VolumeUp",  "VolumeDown",
                                                           "DisplayPerf", "Rewind",      "SaveStateMenu",
                                                           "Scanlines",  "TurboToggle", "CaptureMark"};

// Packs the modifiers into three bits so that two masks can be compared with ==. Left Shift with
// left Ctrl, 0x0041, and right Shift with right Ctrl, 0x0082, both give 3; Num Lock alone gives 0.
unsigned groups(unsigned mods)
{
    return ((mods & kShift) ? 1u : 0u) | ((mods & kCtrl) ? 2u : 0u) | ((mods & kAlt) ? 4u : 0u);
}

void add_binding(HostKeyAction &a, int32_t key, int32_t scancode, int32_t mods)
{
    if (a.count >= 4) return; // a fifth binding is ignored
    a.bindings[a.count++] = HostKeyBinding{key, scancode, mods};
}

void fill_defaults()
{
    auto def = [](unsigned id, int32_t key, int32_t sc, int32_t mods) {
        HostKeyAction &a = s_actions[id];
        if (a.unbound) return;
        add_binding(a, key, sc, mods);
    };
    for (unsigned id = 0; id < HOSTKEY_ACTION_COUNT; ++id) {
        // A line in the file replaces an action's defaults rather than adding to them, and an
        // action marked unbound stays empty.
        if (s_actions[id].count != 0 || s_actions[id].unbound) continue;
        switch (id) {
        case HOSTKEY_FULLSCREEN:
            def(id, kKeyReturn, 40, kAlt);
            // Ctrl+F here and plain F for DisplayPerf share a key; only the exact comparison of
            // modifier groups keeps them apart.
            def(id, 0x66, 9, kCtrl);
            break;
        case HOSTKEY_TURBO: def(id, 0x09, 43, 0); break;
        case HOSTKEY_VOLUME_UP: def(id, 0x40000057, 87, 0); break;
        case HOSTKEY_VOLUME_DOWN: def(id, 0x40000056, 86, 0); break;
        case HOSTKEY_DISPLAY_PERF: def(id, 0x66, 9, 0); break;
        case HOSTKEY_SAVE_STATE_MENU: def(id, 0x40000040, 64, 0); break;
        case HOSTKEY_SCANLINES: def(id, 0x4000003F, 63, 0); break;
        case HOSTKEY_TURBO_TOGGLE: def(id, kKeyF9, 66, 0); break;
        case HOSTKEY_CAPTURE_MARK: def(id, 0x6D, 16, kCtrl); break;
        default: break; // Rewind has no default
        }
    }
}

// Also removes the newline that fgets leaves at the end of a line. Text of nothing but blanks
// gives an empty string.
std::string trim_ws(const std::string &s)
{
    size_t a = 0, b = s.size();
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && ws(s[a])) ++a;
    while (b > a && ws(s[b - 1])) --b;
    return s.substr(a, b - a);
}

bool iequals(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    // The lengths are already equal, so the index stays inside both strings. The casts matter
    // because tolower is undefined for negative char values.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool istarts(const std::string &a, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return a.size() >= n && iequals(a.substr(0, n), prefix);
}

// Starts from an empty action, so a later line for the same name replaces the earlier one.
// "Ctrl+Shift+S, F10" gives two bindings, the first with mods 0x00C3 and key 's'.
void parse_action_line(HostKeyAction &a, std::string value)
{
    a = HostKeyAction{};
    if (value.size() > 255) value.resize(255);
    size_t start = 0;
    // With no comma left, start moves to size() + 1 and the loop ends. A trailing comma leaves
    // start equal to size(), which gives one more, empty item that is skipped.
    while (start <= value.size()) {
        const size_t comma = value.find(',', start);
        std::string item = trim_ws(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? value.size() + 1 : comma + 1;
        if (item.empty() || iequals(item, "(unbound)") || iequals(item, "None")) continue;
        int32_t mods = 0;
        // Prefixes are stripped in any order until none is left. What remains is the key name, so
        // "Ctrl++" binds the plus key with Ctrl.
        for (bool more = true; more;) {
            more = false;
            if (istarts(item, "Shift+")) mods |= kShift, item = item.substr(6), more = true;
            else if (istarts(item, "Ctrl+")) mods |= kCtrl, item = item.substr(5), more = true;
            else if (istarts(item, "Alt+")) mods |= kAlt, item = item.substr(4), more = true;
        }
        item = trim_ws(item);
        int32_t key = 0;
        // SDL's key codes for letters are the lower-case characters, so "S" has to be stored as
        // 's' to equal the code in an event.
        if (item.size() == 1 && std::isupper(static_cast<unsigned char>(item[0])))
            key = int32_t(std::tolower(static_cast<unsigned char>(item[0])));
        else
            key = sdl3::GetKeyFromName(item.c_str());
        // Looked up in addition to the key code, because host_keymap_down can only test scancodes.
        // One of the two is enough to keep the binding.
        const int32_t scancode = sdl3::GetScancodeFromName(item.c_str());
        if (key == 0 && scancode == 0) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item.c_str());
            continue;
        }
        add_binding(a, key, scancode, mods);
    }
    // A line that names the action but binds nothing leaves it empty, without defaults.
    if (a.count == 0) a.unbound = 1;
}

// Does not test for a missing gamepad; hotkey_shortcut_down returns early when there is none.
bool gamepad_button(int b) { return sdl3::GetGamepadButton(g_players[0].gamepad, b); }

// The menu keys: the box blocks the main thread (and the guest) until the player closes it.
void run_menu(int32_t key)
{
    // Refused before the heartbeat is paused, so that the pause and the resume below stay paired.
    if (psx_netplay_active()) {
        corvane_notice("Settings cannot be changed during netplay.");
        return;
    }
    // Stays paused while the menu blocks this thread. A return added before the resuming call
    // would leave it paused.
    freeze_heartbeat_set_paused(1);
    switch (key) {
    case kKeyF1: corvane_settings_hub(); break;
    case kKeyF2: corvane_display_menu(); break;
    case kKeyF5: corvane_cheat_notice(); break;
    case kKeyF8: corvane_controller_menu(); break;
    // F9, the one key left of those that handle_key_down passes on.
    default: corvane_diagnostics_notice(); break;
    }
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    // Armed with the time at which the menu closed, so it has to follow the blocking call.
    savestate_input_guard_arm(uint32_t(sdl3::GetTicks()));
}

void toggle_save_state_menu(int32_t key)
{
    psx_local_mouse_reset();
    // While rewind is open the save-state menu neither opens nor closes; only the mouse reset
    // above has taken effect.
    if (psx_rewind_is_open()) return;
    if (!savestate_menu_open) {
        savestate_menu_open = true;
        // The key that opens the menu is still down at this point and its release is yet to come,
        // so the flag and the key are stored for the menu loop.
        savestate_menu_ignore_toggle_release = true;
        savestate_menu_open_key = key;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
    } else {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        host_osd_push("Save states closed", 800);
    }
}

void disc_reinsert()
{
    std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", 1500);
}

// Most branches return after the first match, so an earlier action wins a shared key. Volume and
// fullscreen come last and do not end the handling.
void handle_key_down(const sdl3::Event &e)
{
    const int32_t key = e.key;
    const unsigned mods = e.mod;
    // Covers Ctrl, Alt and the system keys but not Shift: Shift+F1 still opens a menu, while
    // Ctrl+F1 goes on to the key map.
    const bool ctrl_alt_sys = (mods & 0x0FC0u) != 0;
    if (!ctrl_alt_sys && !e.repeat) {
        if (key == kKeyF1 || key == kKeyF2 || key == kKeyF5 || key == kKeyF8 || key == kKeyF9) {
            run_menu(key);
            return;
        }
    }
    // Escape would leave a netplay match here; without netplay it is an ordinary key.
    if (e.repeat) {
        // Holding Ctrl+C repeats the reinsert with each key repeat.
        if (key == kKeyC && (mods & kCtrl)) disc_reinsert();
    } else {
        if (host_keymap_match_event(HOSTKEY_REWIND, key, e.scancode, mods)) {
            psx_local_mouse_reset();
            psx_rewind_toggle();
            return;
        }
        if (host_keymap_match_event(HOSTKEY_SAVE_STATE_MENU, key, e.scancode, mods)) {
            toggle_save_state_menu(key);
            return;
        }
        // Stands behind rewind and the save-state menu, so either of those bound to Ctrl+C wins,
        // but ahead of the other mapped actions, which can never get that combination.
        if (key == kKeyC && (mods & kCtrl)) {
            disc_reinsert();
            return;
        }
        if (host_keymap_match_event(HOSTKEY_TURBO_TOGGLE, key, e.scancode, mods)) {
            fast_forward_toggle_flip();
            return;
        }
        if (host_keymap_match_event(HOSTKEY_CAPTURE_MARK, key, e.scancode, mods)) {
            host_osd_push("Capture mark needs a debug-tools build", 2000);
            return;
        }
        if (host_keymap_match_event(HOSTKEY_DISPLAY_PERF, key, e.scancode, mods)) {
            fps_telemetry_toggle();
            return;
        }
        if (host_keymap_match_event(HOSTKEY_SCANLINES, key, e.scancode, mods)) {
            const bool on = !g_video_scanlines;
            psx_video_set_scanlines(on ? 1 : 0, g_video_scanline_strength);
            char text[48];
            std::snprintf(text, sizeof text, "Scanlines %s", on ? "on" : "off");
            host_osd_push(text, 1200);
            return;
        }
    }
    // Outside the repeat test, so a held key keeps changing the volume in steps of 5.
    if (host_keymap_match_event(HOSTKEY_VOLUME_UP, key, e.scancode, mods)) host_volume_adjust(5);
    if (host_keymap_match_event(HOSTKEY_VOLUME_DOWN, key, e.scancode, mods)) host_volume_adjust(-5);
    if (!e.repeat && host_keymap_match_event(HOSTKEY_FULLSCREEN, key, e.scancode, mods)) {
        // Any fullscreen mode goes back to windowed. From windowed the configured mode is used, or
        // 1 when that is 0: g_fullscreen 2 gives 2, g_fullscreen 0 gives 1.
        const int target = s_window_fullscreen.mode != 0 ? 0 : (g_fullscreen == 0 ? 1 : g_fullscreen);
        if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, target) != 0)
            host_osd_push("Fullscreen change failed", 1500);
        else
            host_osd_push(target == 0 ? "Windowed" : "Fullscreen", 1500);
    }
}

} // namespace

// The result points to the static table, which the caller must not free.
const HostKeyAction *host_keymap_load(const char *path)
{
    for (HostKeyAction &a : s_actions) a = HostKeyAction{};
    // Read whole through the bounded reader (a FIFO in its place answers at once), then parsed as a
    // stream of lines from memory.
    std::string text;
    // The stream reads straight from text's buffer, so text must stay unchanged until fclose.
    // Empty text is left out because fmemopen may refuse a size of 0.
    FILE *f = (path && *path && VandorielV4::host_read_file(path, 1u << 20, text) && !text.empty())
                  ? fmemopen(text.data(), text.size(), "r")
                  : nullptr;
    if (f) {
        char buf[512];
        bool in_keymap = false;
        while (std::fgets(buf, sizeof buf, f)) { // longer lines are read in pieces
            const char *p = buf;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#' || *p == ';') continue;
            std::string line = p;
            if (line[0] == '[') {
                const size_t close = line.find(']');
                const std::string name = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
                // Any other header ends the section and lines before the first header are ignored.
                // Several [KeyMap] sections add up.
                in_keymap = iequals(name, "KeyMap");
                continue;
            }
            if (!in_keymap) continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = trim_ws(line.substr(0, eq));
            // A name that matches no action is passed over without a message.
            for (unsigned id = 0; id < HOSTKEY_ACTION_COUNT; ++id)
                if (iequals(name, s_action_names[id])) parse_action_line(s_actions[id], trim_ws(line.substr(eq + 1)));
        }
        std::fclose(f);
    }
    // Has to come after the file, since it fills only what the file left open. It also runs when
    // there was no file.
    fill_defaults();
    return s_actions;
}

// The key may match by key code or by scancode, but the modifiers must match exactly. Ctrl+F has
// group 2, so it matches the default Fullscreen binding and not DisplayPerf, whose group is 0.
int host_keymap_match_event(unsigned action, int key, int scancode, unsigned mods)
{
    if (action >= HOSTKEY_ACTION_COUNT) return 0;
    const HostKeyAction &a = s_actions[action];
    const unsigned g = groups(mods);
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding &b = a.bindings[i];
        // Scancode 0 stands for none, so it must not match a binding that has no scancode either.
        const bool candidate = key == b.key || (scancode > 0 && scancode == b.scancode);
        if (candidate && groups(unsigned(b.mods)) == g) return 1;
    }
    return 0;
}

// Compares key codes only, for callers that have no scancode.
int host_keymap_match(unsigned action, int key, unsigned mods)
{
    if (action >= HOSTKEY_ACTION_COUNT) return 0;
    const HostKeyAction &a = s_actions[action];
    for (int i = 0; i < a.count; ++i)
        if (a.bindings[i].key == key && groups(unsigned(a.bindings[i].mods)) == groups(mods)) return 1;
    return 0;
}

int host_keymap_down(unsigned action, const uint8_t *state, unsigned mods)
{
    if (action >= HOSTKEY_ACTION_COUNT || !state) return 0;
    const HostKeyAction &a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding &b = a.bindings[i];
        // The range keeps the index within SDL's 512 scancodes, so state needs that many entries.
        // A binding without a scancode can never count as held.
        if (b.scancode >= 1 && b.scancode <= 511 && state[b.scancode] && groups(unsigned(b.mods)) == groups(mods))
            return 1;
    }
    return 0;
}

// Describes only the first binding and returns a terminated string on each path, never null. The
// default Fullscreen binding reads "Alt+RETURN".
const char *host_keymap_label(unsigned action, char *buf, size_t size)
{
    if (!buf || size == 0) return "";
    buf[0] = '\0';
    if (action >= HOSTKEY_ACTION_COUNT) return buf;
    const HostKeyAction &a = s_actions[action];
    std::string out;
    if (a.count > 0) {
        const HostKeyBinding &b = a.bindings[0];
        if (b.mods & kCtrl) out += "Ctrl+";
        if (b.mods & kAlt) out += "Alt+";
        if (b.mods & kShift) out += "Shift+";
        std::string name = sdl3::GetKeyName(b.key);
        if (name.empty()) name = "?";
        // Some of these characters, such as '[' and '`', lie above code 90 and would come out as
        // '?' below. The loop runs on after a hit, but the words start with letters, which are in
        // none of the sets.
        if (name.size() == 1) {
            static const struct {
                const char *chars;
                const char *word;
            } words[] = {{"'\"", "APOS"}, {"+", "PLUS"}, {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},
                         {"/?", "SLASH"}, {":;", "SEMI"}, {"=", "EQUAL"}, {"[{", "LBRK"}, {"\\|", "BSLH"},
                         {"]}", "RBRK"},  {"`~", "GRAVE"}};
            for (const auto &w : words)
                if (std::strchr(w.chars, name[0])) name = w.word;
        }
        for (char c : name) {
            // Raised to upper case first, because the next test accepts only codes 32 to 90, which
            // end at 'Z'.
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            if (c < 32 || c > 90) c = '?';
            out += c;
        }
    } else if (action == HOSTKEY_SAVE_STATE_MENU && !a.unbound) {
        // Reached when the table has not been loaded yet; F7 is the default that loading fills in.
        out = "F7";
    }
    // Cuts a long label to fit: with size 5, "Alt+RETURN" becomes "Alt+".
    const size_t n = std::min(out.size(), size - 1);
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
    return buf;
}

bool drain_host_events()
{
    sdl3::Event e;
    while (sdl3::PollEvent(&e)) {
        // An event that the local mouse code claims goes no further.
        if (psx_local_mouse_event(e)) continue;
        switch (e.type) {
        case sdl3::EVENT_QUIT:
            psx_crash_trace_set_exit_origin("sdl_window_close");
            shutdown_runtime();
            // No break is needed, since std::exit does not return. shutdown_runtime has to run
            // before it.
            std::exit(0);
        case sdl3::EVENT_GAMEPAD_ADDED:
            refresh_player_devices();
            break;
        case sdl3::EVENT_GAMEPAD_REMOVED:
            // Only a pad that a player holds matters here. The loop ends at the first match,
            // because the calls in it may change the players being walked.
            for (const PlayerInput &in : g_players)
                if (in.gamepad && in.instance_id == e.which) {
                    close_controller();
                    refresh_player_devices();
                    break;
                }
            break;
        case sdl3::EVENT_KEY_DOWN:
            handle_key_down(e);
            break;
        default:
            break;
        }
    }
    return true;
}

// Codes 1 to 26 are a button held together with Back, 100 to 111 an axis direction together with
// Back, and codes above 1000 are 1000 plus a button mask. Anything else is never held.
int hotkey_shortcut_down(int index, int code)
{
    sdl3::Gamepad *g = g_players[0].gamepad;
    if (code <= 0 || !g) return 0;
    // The range test on index must come before the shift. Index 0 also needs rewind to be enabled
    // and not blocked at the title.
    const bool direct = index >= 0 && index < 32 && ((g_direct_shortcut_allowed >> index) & 1u) &&
                        (index != 0 || (g_rewind_enabled && !psx_rewind_title_blocked()));
    if (code <= 26) return (gamepad_button(code - 1) && gamepad_button(kBack)) ? 1 : 0;
    if (code < 100) return 0;
    if (code <= 111) {
        // Two codes per axis, even for negative and odd for positive: 107 gives axis 3, positive.
        const int axis = (code - 100) / 2;
        const int v = sdl3::GetGamepadAxis(g, axis);
        const bool moved = (code & 1) ? v >= 16001 : v <= -16001;
        return (moved && gamepad_button(kBack)) ? 1 : 0;
    }
    if (code <= 1000) return 0;
    // 1528 gives mask 528, bits 4 and 9, so Back and the left shoulder must both be down.
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> 26) return 0; // a button SDL3 does not have
    for (int b = 0; b < 26; ++b)
        if (((mask >> b) & 1u) && !gamepad_button(b)) return 0;
    // mask - 1 flips the lowest set bit, so the AND is 0 exactly when one bit is set. A single
    // button needs Back unless this index allows it directly; combinations stand on their own.
    const bool single = (mask & (mask - 1)) == 0;
    if (single && !direct && !gamepad_button(kBack)) return 0;
    return 1;
}

int manual_fast_forward_multiplier()
{
    static int cached = -2;
    // -2 marks a value not read yet, because -1 is a real result.
    if (cached == -2) {
        const char *v = std::getenv("PSX_FAST_FORWARD_SPEED");
        cached = 4;
        if (v && *v) {
            if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) {
                cached = -1;
            } else {
                char *end = nullptr;
                const long n = std::strtol(v, &end, 10);
                // The whole text must be a number in range: "8" gives 8, while "1", "17" and "8x"
                // keep the default of 4.
                if (end && *end == '\0' && n >= 2 && n <= 16) cached = int(n);
            }
        }
    }
    return cached;
}

// Changes only the latch and the message; the speed is looked up just to word the text.
void fast_forward_toggle_flip()
{
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const int m = manual_fast_forward_multiplier();
    char text[40];
    if (m < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", m);
    host_osd_push(text, 900);
}

void fps_telemetry_toggle()
{
    int state = s_fps_telemetry_enabled;
    // The first call has to learn which state was in force before it can reverse it: with
    // PSX_FPS_TELEMETRY=1 the first press switches the readout off, and with it unset the first
    // press switches it on.
    if (state < 0) {
        const char *v = std::getenv("PSX_FPS_TELEMETRY");
        state = (v && *v && *v != '0') ? 1 : 0;
    }
    s_fps_telemetry_enabled = state ? 0 : 1;
    s_fps_last_time = s_fps_last_frame = 0;
    const char *message = "FPS readout on";
    if (!s_fps_telemetry_enabled) {
        // Must run before the clear below, which discards the saved title.
        if (sdl_window && !s_fps_base_title.empty()) sdl3::SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
        message = "FPS readout off";
    }
    s_fps_base_title.clear();
    host_osd_push(message, 1500);
}

int psx_debug_toggle_key(int, char *buf, int size)
{
    // Cut to size by snprintf; a null buffer or a size of 0 or less is left alone.
    if (buf && size > 0) std::snprintf(buf, size_t(size), "unavailable (debug tools not built)");
    return 0;
}
