// The save-state menu and rewind pause loops (see pause_loops.h).
//
// The loops sleep 8 ms per round (1 ms headless) to keep the process idle while paused.

#include "app/frontend/pause_loops.h"

#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/input_guard.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/local_mouse.h"
#include "app/netplay/netplay.h"
#include "app/frontend/player_pads.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "app/frontend/sdl_adapter.h"
#include "app/startup/shutdown.h"
#include "core/crash.h"
#include "core/starvation_watchdog.h"
#include "framegen/frame_pacer.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_renderer.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Key codes of the layout (digits and punctuation are recognised by character, not position).
constexpr int32_t kKeyEscape = 0x1B, kKeyBackspace = 0x08, kKeyReturn = 0x0D, kKeySpace = 0x20, kKeyMinus = 0x2D,
                  kKeyEquals = 0x3D, kKeyL = 0x6C, kKeyS = 0x73, kKeyRight = 0x4000004F, kKeyLeft = 0x40000050,
                  kKeyDown = 0x40000051, kKeyUp = 0x40000052;

// Pad navigation memory of the menu loop.
int s_prev_toggle = 0, s_prev_load = 0, s_prev_save = 0, s_prev_cancel = 0;
// The direction held in the last round, 0 for none. Together with s_dir_tick it makes a new
// direction act at once and a held one repeat at intervals.
int s_held_dir = 0;
uint32_t s_dir_tick = 0;

// Cut to 32 bits, so it wraps after about 49.7 days. Differences must be taken unsigned, as
// menu_pad does, to stay right across the wrap.
uint32_t now_ms() { return uint32_t(sdl3::GetTicks()); }

// Takes the slot as given, so callers must keep it within 0 to 11. The display state is told as
// well, or the drawn menu would mark the old slot.
void select_slot(int slot)
{
    savestate_menu_slot = slot;
    psx_savestate_menu_set_state(savestate_menu_open ? 1 : 0, slot);
}

// Clearing the flag is what ends the pause loop. The selected slot is kept for the next opening.
void close_menu()
{
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    host_osd_push("Save states closed", 800);
}

// The exit origin is recorded before the shutdown starts. std::exit does not unwind the calling
// loop, so pause_end is not reached on this path.
void quit_now()
{
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
}

void handle_gamepad_event(const sdl3::Event &e)
{
    if (e.type == sdl3::EVENT_GAMEPAD_ADDED) {
        refresh_player_devices();
    } else if (e.type == sdl3::EVENT_GAMEPAD_REMOVED) {
        // Both ports are closed, not just the one that lost its device. Each port keeps its last
        // instance id, so the refresh gives a surviving gamepad back to the port that had it.
        close_controller();
        refresh_player_devices();
    }
}

// Slot keys are tested first, so a digit, minus or equals selects a slot even if it is also bound
// to the menu hotkey. They cover all twelve slots: '1' is slot 0, '0' is slot 9 and equals is slot
// 11.
void menu_key(const sdl3::Event &e)
{
    const int32_t k = e.key;
    int slot = -1;
    if (k >= '1' && k <= '9') slot = k - '1';
    else if (k == '0') slot = 9;
    else if (k == kKeyMinus) slot = 10;
    else if (k == kKeyEquals) slot = 11;
    if (slot >= 0) {
        select_slot(slot);
    } else if (host_keymap_match_event(HOSTKEY_SAVE_STATE_MENU, k, e.scancode, e.mod) || k == kKeyEscape ||
               k == kKeyBackspace) {
        close_menu();
    } else if (k == kKeyLeft || k == kKeyUp) {
        select_slot(savestate_menu_slot == 0 ? 11 : savestate_menu_slot - 1);
    } else if (k == kKeyRight || k == kKeyDown) {
        select_slot(savestate_menu_slot == 11 ? 0 : savestate_menu_slot + 1);
    } else if (k == kKeyReturn || k == kKeySpace) {
        // Either Shift bit turns Enter or Space into a save; without it they load.
        savestate_menu_submit((e.mod & 0x0003) ? 1 : 0);
    } else if (k == kKeyL) {
        savestate_menu_submit(0);
    } else if (k == kKeyS) {
        savestate_menu_submit(1);
    }
}

// Turns held buttons into single actions by comparing them with the last round. Load, save and
// cancel act on the press only, while directions repeat.
void menu_pad(uint32_t t)
{
    sdl3::Gamepad *g = g_players[0].gamepad;
    auto button = [&](int b) { return sdl3::GetGamepadButton(g, b); };
    const int lx = sdl3::GetGamepadAxis(g, 0);
    int dir = 0;
    if (button(13) || button(11) || lx < -16000) dir = -1;
    // Tested second, so right or down wins when opposite directions are held together.
    if (button(14) || button(12) || lx >= 16001) dir = 1;
    const int load = button(0), save = button(2);
    int cancel = button(1);
    const int toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    // The shortcut that opened the menu may still be held. Until it has been seen released it must
    // not count as a press, or the menu would close at once.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle) savestate_menu_ignore_toggle_release = false;
    } else if (toggle && !s_prev_toggle) {
        cancel = 1;
    }
    if (load && !s_prev_load) savestate_menu_submit(0);
    if (save && !s_prev_save) savestate_menu_submit(1);
    // A load or save accepted just above has already closed the menu, and the open test prevents a
    // second close with its message.
    if (cancel && !s_prev_cancel && savestate_menu_open) close_menu();
    // Stored before the early return below, so a button still held when the menu closes is not
    // taken for a new press when it opens again.
    s_prev_toggle = toggle;
    s_prev_load = load;
    s_prev_save = save;
    s_prev_cancel = cancel;
    if (!savestate_menu_open) return;
    if (dir == 0) {
        s_held_dir = 0;
    } else if (dir != s_held_dir || t - s_dir_tick >= 160) {
        // Adding 12 keeps the left operand from going negative: slot 0 with dir -1 gives 11, and
        // slot 11 with dir 1 gives 24 % 12 = 0.
        const int slot = (savestate_menu_slot + dir + 12) % 12;
        savestate_menu_slot = slot;
        psx_savestate_menu_set_state(1, slot);
        s_held_dir = dir;
        s_dir_tick = t;
    }
}

// Must be paired with pause_end, which takes the heartbeat out of its paused state.
void pause_begin()
{
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

// The guard is armed last, at the moment the guest resumes, so the press that closed the menu does
// not reach the game.
void pause_end()
{
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm(now_ms());
}

// The end of a round: the guest stands still here, so a termination request ends the run here as
// at a host poll (a paused run reaches no interrupt check); then the heartbeat and the rest.
void pause_round_rest(uint32_t ms)
{
    psx_crash_trace_soft_exit_poll();
    starvation_watchdog_heartbeat();
    psx_host_sleep_ms(ms);
}

} // namespace

// Works on the selected slot from key and pad alike. A blocked mode, an empty slot or a refused
// request leaves the menu open; only an accepted request closes it.
void savestate_menu_submit(int save)
{
    const int s = savestate_menu_slot;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return;
    }
    int accepted = 0;
    if (save) {
        accepted = psx_netplay_active() ? psx_netplay_request_save(s) : savestate_request_save(s);
    } else {
        // Only loading needs a filled slot. Slots are numbered from 0 inside and from 1 in the
        // message.
        if (!savestate_slot_exists(s)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", s + 1);
            host_osd_push(text, 1200);
            return;
        }
        // Mouse state and pad input are held back before the load is requested, so input from the
        // menu does not leak into the restored game.
        psx_local_mouse_reset();
        savestate_input_guard_arm(now_ms());
        accepted = psx_netplay_active() ? psx_netplay_request_load(s) : savestate_request_load(s);
    }
    if (accepted && savestate_menu_open) {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, s);
    }
}

void savestate_menu_host_pause_loop()
{
    pause_begin();
    while (savestate_menu_open) {
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
            psx_local_mouse_event(e);
            if (e.type == sdl3::EVENT_QUIT) quit_now();
            // The key that opened the menu stays ignored until its release arrives here; its
            // key-down events would otherwise close the menu.
            if (e.type == sdl3::EVENT_KEY_UP && e.key == savestate_menu_open_key) savestate_menu_open_key = 0;
            handle_gamepad_event(e);
            if (e.type == sdl3::EVENT_KEY_DOWN && !e.repeat && e.key != savestate_menu_open_key) menu_key(e);
            // Events behind the one that closed the menu stay queued for the host frame.
            if (!savestate_menu_open) break;
        }
        if (savestate_menu_open) menu_pad(now_ms());
        rewind_pause_present();
        pause_round_rest(8);
    }
    pause_end();
}

// Merges fixed keys, the player's own bindings and raw gamepad buttons into four held states. The
// raw checks keep the browser usable when a player has remapped or unbound the usual buttons.
void rewind_poll_nav(uint32_t t)
{
    const uint8_t *keys = sdl3::GetKeyboardState(nullptr);
    bool left = keys[80], right = keys[79], accept = keys[40] || keys[44], cancel = keys[41] || keys[42];
    const PlayerInput &in = g_players[0];
    uint16_t word = 0xFFFF;
    if (in.kind == 2 && in.gamepad)
        word = controller_pad_buttons(controller_map_for(in), in.gamepad, true, in.deadzone, g_p1_claimed_buttons);
    else if (in.kind == 1)
        word = psx_keybinds_pad_word(keys, 1);
    left = left || !(word & 0x80);
    right = right || !(word & 0x20);
    accept = accept || !(word & 0x4000);
    // Pad words are active low, so one cleared bit among the three is enough: 0xDFFF & 0x2005 is
    // 0x0005, which differs from the mask.
    cancel = cancel || (word & 0x2005) != 0x2005;
    if (sdl3::Gamepad *g = in.gamepad) {
        const int lx = sdl3::GetGamepadAxis(g, 0);
        left = left || sdl3::GetGamepadButton(g, 13) || lx < -16000;
        right = right || sdl3::GetGamepadButton(g, 14) || lx >= 16001;
        accept = accept || sdl3::GetGamepadButton(g, 0);
        cancel = cancel || sdl3::GetGamepadButton(g, 1) || sdl3::GetGamepadButton(g, 4) || sdl3::GetGamepadButton(g, 8);
    }
    psx_rewind_nav_held(left, right, accept, cancel, t);
}

// Shared by both pause loops. The OpenGL path shows the last picture again with interpolation
// suspended; the software path rebuilds the frame from the held texture, on black if no valid one
// exists.
void rewind_pause_present()
{
    psx_rewind_present_tick(now_ms());
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
        return;
    }
    if (!sdl_renderer) return;
    sdl3::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl3::RenderClear(sdl_renderer);
    if (sdl_texture && s_sw_hold_valid) psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    sdl3::RenderPresent(sdl_renderer);
}

void rewind_host_pause_loop()
{
    pause_begin();
    while (psx_rewind_is_open()) {
        // A headless round polls no events and presents nothing, so only navigation ends it, apart
        // from a termination request.
        if (g_headless) {
            rewind_poll_nav(now_ms());
            pause_round_rest(1);
            continue;
        }
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
            psx_local_mouse_event(e);
            if (e.type == sdl3::EVENT_QUIT) quit_now();
            if (e.type == sdl3::EVENT_KEY_DOWN && !e.repeat &&
                host_keymap_match_event(HOSTKEY_REWIND, e.key, e.scancode, e.mod))
                psx_rewind_toggle();
            handle_gamepad_event(e);
        }
        // Comes after the event loop because SDL updates its keyboard state array while events are
        // pumped.
        rewind_poll_nav(now_ms());
        rewind_pause_present();
        pause_round_rest(8);
    }
    pause_end();
}
