// The dirty-RAM dispatcher.
//
// Scaffold: nothing is interpreted yet, so the "interpreter active" flag stays 0 and no block is
// logged. The dispatcher, its entry checks and its counters are still missing.

#include "overlay/dirty_dispatch.h"

extern "C" {
int g_dirty_interp_active = 0;
DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
}

extern "C" int dirty_ram_interp_is_active(void)
{
    return g_dirty_interp_active;
}
