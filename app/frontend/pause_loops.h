// The save-state menu and rewind pause loops: while the save-state menu (or the rewind browser)
// is open, the host frame hands the main thread to a modal loop; the guest stands still while the
// loop reads keys and pad buttons, moves the selected slot, asks for saves and loads, and keeps
// re-presenting the last picture with the menu drawn over it. When a loop ends, the input guard
// holds guest pad input back. Main thread only.
#pragma once

#include <cstdint>

void savestate_menu_host_pause_loop();
// 0 loads, 1 saves the selected slot.
void savestate_menu_submit(int save);
void rewind_host_pause_loop();
void rewind_poll_nav(uint32_t now_ms);
void rewind_pause_present();
