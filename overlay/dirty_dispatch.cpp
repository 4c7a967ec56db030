// The dirty-RAM dispatcher.
//
// Scaffold: nothing is interpreted yet, so the "interpreter active" flag stays 0 and no block is
// logged. The dispatcher, its entry checks and its counters are still missing.

#include "overlay/dirty_dispatch.h"

extern "C" {
int g_dirty_interp_active = 0;
DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint8_t g_dirty_ram_exec_pc_bitmap[0x40000];
uint8_t g_dirty_ram_dispatch_pc_bitmap[0x40000];
uint8_t g_dirty_ram_dispatch_seg_bitmap[0xC0000];
}

extern "C" int dirty_ram_interp_is_active(void)
{
    return g_dirty_interp_active;
}

extern "C" void dirty_ram_ld_delay_discard(void) {}
extern "C" void dirty_ram_irq_ambient_resync_after_restore(void) {}
