// Host events, hotkeys and the keyboard key map.
//
// Once per host frame drain_host_events empties the window system's queue: a quit ends the run in
// order, F1/F2/F5/F8/F9 open the in-game menus, the key map's ten actions ([KeyMap] of config.ini,
// with built-in defaults) fire, and gamepads being plugged in or pulled out are reassigned. Four
// hotkey shortcuts can also be given as button combinations of player 1's gamepad
// (hotkey_shortcut_down). Main thread only.
#pragma once

#include "app/startup/startup_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct HostKeyBinding {
    int32_t key = 0;      // SDL key code
    int32_t scancode = 0; // SDL scancode, 0 when the name has none
    int32_t mods = 0;     // any of 0x0003 Shift, 0x00C0 Ctrl, 0x0300 Alt
};

struct HostKeyAction {
    HostKeyBinding bindings[4];
    int32_t count = 0;
    int32_t unbound = 0; // the file named the action but bound nothing: no defaults
};

enum HostKeyActionId : unsigned {
    HOSTKEY_FULLSCREEN = 0,
    HOSTKEY_TURBO = 1,
    HOSTKEY_VOLUME_UP = 2,
    HOSTKEY_VOLUME_DOWN = 3,
    HOSTKEY_DISPLAY_PERF = 4,
    HOSTKEY_REWIND = 5,
    HOSTKEY_SAVE_STATE_MENU = 6,
    HOSTKEY_SCANLINES = 7,
    HOSTKEY_TURBO_TOGGLE = 8,
    HOSTKEY_CAPTURE_MARK = 9,
    HOSTKEY_ACTION_COUNT = 10,
};

// Zeroes the action table, reads path's [KeyMap] section (none for a null, empty or unreadable
// path) and fills the defaults of actions left empty.
const HostKeyAction *host_keymap_load(const char *path);
int host_keymap_match_event(unsigned action, int key, int scancode, unsigned mods);
int host_keymap_match(unsigned action, int key, unsigned mods);
// Whether the action is held in a keyboard state indexed by scancode.
int host_keymap_down(unsigned action, const uint8_t *state, unsigned mods);
const char *host_keymap_label(unsigned action, char *buf, size_t size);

// Handles every queued event; true once the queue is empty (a quit does not return).
bool drain_host_events();

// Pad hotkey shortcut codes (index 0 rewind g_hotkey_pad_rewind, 1 save-state menu, 2 fast forward,
// 3 its toggle) and g_rewind_enabled are start-up settings (startup_settings.h).
// Whether shortcut `index` with `code` is held on player 1's gamepad now.
int hotkey_shortcut_down(int index, int code);

// Latched fast forward and the FPS readout.
extern int32_t g_manual_turbo_latched;
// -1 uncapped, else 2..16 (PSX_FAST_FORWARD_SPEED, read once; default 4).
int manual_fast_forward_multiplier();
void fast_forward_toggle_flip();
// -1 not read yet, 0 off, 1 on.
extern int32_t s_fps_telemetry_enabled;
extern std::string s_fps_base_title;
extern uint64_t s_fps_last_time, s_fps_last_frame;
void fps_telemetry_toggle();

extern "C" int psx_debug_toggle_key(int key, char *buf, int size);

// The save-state menu's flags (the menu loop shares them).
extern bool savestate_menu_open;
extern int32_t savestate_menu_slot;
extern int32_t savestate_menu_open_key;
extern bool savestate_menu_ignore_toggle_release;
