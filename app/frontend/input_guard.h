// The input guard: after a menu closes, a pause loop ends or a state load is asked for, guest pad
// input is held back for at least 90 and at most 700 ms, until the confirm keys and buttons are
// released, so the press that confirmed does not reach the game. Main thread only.
#pragma once

#include <cstdint>

// 32-bit millisecond ticks, compared with wrap-around; max 0 = no guard.
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;

// Arms the guard from the tick now_ms.
void savestate_input_guard_arm(uint32_t now_ms);
// Whether guest pad input must still be held back (ends the guard when it has run out).
bool savestate_input_guard_active();
