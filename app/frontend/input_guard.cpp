// The input guard (see input_guard.h).

#include "app/frontend/input_guard.h"

#include "app/frontend/keybinds.h"
#include "app/frontend/sdl_adapter.h"

// Holds back guest input by two tick deadlines that savestate_input_guard_arm sets and
// savestate_input_guard_active compares with SDL's clock; no timer runs, so the guard ends inside
// a query. Between the deadlines the answer depends on whether confirm_held still finds a key or
// button down.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;

namespace {

bool confirm_held()
{
    const uint8_t *keys = sdl3::GetKeyboardState(nullptr);
    // Return, keypad Enter, Space and L (the menu's load key), by scancode.
    if (keys[40] || keys[88] || keys[44] || keys[15]) return true;
    // 0xFFFF means that no pad button bound for player 1 is down.
    if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return true;
    for (sdl3::JoystickID id : sdl3::GetJoysticks()) {
        if (!sdl3::IsGamepad(id)) continue;
        sdl3::Gamepad *open = sdl3::GetGamepadFromID(id);
        sdl3::Gamepad *g = open ? open : sdl3::OpenGamepad(id);
        bool down = false;
        for (int b = 0; g && b < sdl3::GAMEPAD_BUTTON_COUNT && !down; ++b) down = sdl3::GetGamepadButton(g, b);
        if (!open) sdl3::CloseGamepad(g); // opened only for the test
        if (down) return true;
    }
    return false;
}

} // namespace

void savestate_input_guard_arm(uint32_t now_ms)
{
    g_savestate_input_guard_min_until = now_ms + 90;
    g_savestate_input_guard_max_until = now_ms + 700;
    if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1; // 0 means "none"
}

bool savestate_input_guard_active()
{
    if (g_savestate_input_guard_max_until == 0) return false;
    const uint32_t t = uint32_t(sdl3::GetTicks());
    // The signed difference stays right when the 32-bit tick wraps: at t = 5 a deadline of
    // 0xFFFFFFF0 is 21 ticks past, not far ahead.
    if (int32_t(t - g_savestate_input_guard_max_until) >= 0) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return false;
    }
    if (int32_t(t - g_savestate_input_guard_min_until) < 0) return true;
    if (confirm_held()) return true;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}
