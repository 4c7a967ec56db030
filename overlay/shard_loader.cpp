// The native overlay shard loader.
//
// Scaffold: no shard is ever loaded yet, so no shard function is in progress and no shadow
// comparison runs. Loading, the cache
// and the dispatch entry points are still missing.

#include "overlay/shard_loader.h"

namespace {
uint32_t s_native_inprogress = 0;
int s_in_shadow = 0;
}

extern "C" {
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
}

extern "C" uint32_t overlay_loader_get_inprogress(void)
{
    return s_native_inprogress;
}

extern "C" int psx_overlay_shadow_diff_active(void)
{
    return s_in_shadow;
}
extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
