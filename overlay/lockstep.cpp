// Lock-step verifier: the home of the flags and hooks the core consults. The verifier never runs
// yet, so the flags stay 0 and the hooks pass values through.
//
// Still missing (the overlay-shard issue completes this module in place): recording, replay and
// comparison of shadow runs.

#include "overlay/lockstep.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;
}

extern "C" uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
extern "C" void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
extern "C" void ls_shadow_record_unreplayable(void) {}
