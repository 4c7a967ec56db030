// The host frontend's player pads: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: gamepad assignment, sampling and
// rumble; no developer input switch.
#pragma once

#include <cstdint>

struct PlayerInput {
    int32_t kind = 0;        // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {0};     // preferred gamepad's GUID text; "" = any
    int32_t mode = 1;        // 1 analog, 2 digital
    int32_t deadzone = 3277;
    void *gamepad = nullptr;
    int32_t instance_id = -1;
    int32_t last_instance_id = -1;
};

extern PlayerInput g_players[2];
void close_controller();
bool dev_any_input_enabled();
