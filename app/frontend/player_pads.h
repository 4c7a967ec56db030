// Player pads into the pad ports: which host device drives each of the two ports, the assignment
// of SDL gamepads to them, and the per-frame sampling of one pad per port (gamepad mapping,
// keyboard binds, the local mouse, mods' controller sources and pad transforms) that reaches the
// serial port through psx_pad_apply_to_sio.
//
// Port 0 is player 1. Two testing overrides live here too (the self-check's generated input and
// PSX_HOLD_PADS) and the developer switch PSX_DEV_INPUT, which lets every connected gamepad and
// the keyboard drive port 0. Main thread only.
#pragma once

#include "app/frontend/gamepad_map.h"
#include "app/frontend/sdl_adapter.h"
#include "app/startup/startup_settings.h"
#include "devices/pad_input.h"

#include <cstdint>

struct PlayerInput {
    int32_t kind = 0;      // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {0};   // preferred gamepad's GUID text; "" = any
    int32_t mode = 1;      // 1 analog, 2 digital
    int32_t deadzone = 3277; // 0..32767; below 1 selects controller_deadzone
    sdl3::Gamepad *gamepad = nullptr;
    int32_t instance_id = -1;
    int32_t last_instance_id = -1;
    uint8_t rumble_small = 0, rumble_large = 0, rumble_sent = 0, rumble_warned = 0;
    uint8_t wheel = 0; // the port presents a JogCon
};

extern PlayerInput g_players[2];
// controller_anti_deadzone, g_offline_pad_count, g_p1_claimed_buttons (bit n: SDL gamepad button n
// is taken by a host shortcut for player 1 this frame) and g_mod_controller_mode_override are
// start-up settings (startup_settings.h).

// The 48-byte record a mod's controller-presentation callback is asked with.
struct ControllerPolicyQuery {
    uint32_t struct_size, player, port, mode, base_mode, stick_active, dpad_active, buttons;
    uint32_t sticks[4];
};
using ControllerPolicyCallback = int (*)(const ControllerPolicyQuery *query);
struct ModControllerPolicy {
    ControllerPolicyCallback callback = nullptr;
    int32_t initial_mode = 1;
    int32_t config_capable = 0;
};
extern ModControllerPolicy g_mod_controller_policy[2];

struct PadSources {
    bool own_device = false, keyboard = true, any_gamepad = false;
};

// Set-up and devices.
int corvane_apply_players();
int refresh_player_devices();
void close_controller();
int psx_controller_name_is_wheel(const char *name);

// Per-frame sampling.
void sample_pad_into_sio(int unused);
void apply_input_override_to_sio(uint16_t word);
void env_pad_hold_apply();
// The debug server's pad overrides (set_input, press, input routes): each port's forced button
// word and port 1's forced sticks, when set. Called once a frame, after the pads were sampled.
void debug_pad_overrides_apply();
// The ten input guards of this frame, and whether pad input is live (all clear).
PadInputGuards frontend_pad_input_guards();
bool local_mouse_live(int unused);
int capture_pad_slot_view(int port, PsxNetPad *pad, int neutral, int want_sticks);
int capture_pad_slot_exclusive(int port, PsxNetPad *pad, int sio_port);
int controller_policy_resolve_mode(int port, int player, int mode, PadSources sources, const PlayerInput &input,
                                   uint16_t buttons, const uint8_t sticks[4]);
uint16_t controller_pad_buttons(const ControllerMap &map, sdl3::Gamepad *gamepad, bool analog, int deadzone,
                                uint32_t claimed);
void pad_sticks_for(const PlayerInput &input, int player, uint8_t out[4]);
bool dev_any_input_enabled();
void dev_any_controller_sticks(uint8_t out[4]);

// The pad-extension callbacks handed to pad_ext_resolve.
int pad_ext_guard_active(void *user);
int pad_ext_capture_local(void *user, int port, PsxNetPad *pad, int guard);
int pad_ext_source_sample(void *user, int port, PSXModControllerState *state, int *released);
void pad_ext_source_release(void *user, int port, PsxNetPad *pad);
void pad_ext_source_resolve(void *user, int port, const PSXModControllerState *state, int guard, PsxNetPad *pad);
void pad_ext_mouse_reset(void *user);
void pad_ext_mouse_fold(void *user, int valid, int type, uint16_t buttons, uint8_t *right_x, uint8_t *right_y);
void pad_ext_host_extras(void *user, int port, uint32_t *flags, uint32_t *left_trigger, uint32_t *right_trigger);
int pad_ext_pad_transform(void *user, int port, const PSXModPadFrame *frame, const PSXModPadOutput *base,
                          PSXModPadOutput *out);
int pad_ext_host_pad(void *user, int port, uint16_t *buttons, uint8_t sticks[4]);

extern "C" int psx_mod_read_local_pad_sticks(int port, uint8_t out[4]);
