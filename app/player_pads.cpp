// The host frontend's player pads (scaffold; see the header).

#include "app/player_pads.h"

PlayerInput g_players[2];
void close_controller() {}
bool dev_any_input_enabled() { return false; }
