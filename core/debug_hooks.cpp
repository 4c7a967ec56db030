// The debug hooks table (see debug_hooks.h): empty until the debug server fills it.

#include "core/debug_hooks.h"

#include <cstdio>

PsxDebugHooks g_psx_debug_hooks = {};
int32_t g_ram_read_watch_active = 0;

namespace {

void write_section(void (*write)(FILE *, uint32_t), FILE *f, uint32_t limit)
{
    if (f == nullptr) return;
    if (write != nullptr)
        write(f, limit);
    else
        std::fputs("[]", f);
}

} // namespace

extern "C" void psx_debug_freeze_frame_history_json(FILE *f, uint32_t limit)
{
    write_section(g_psx_debug_hooks.freeze_frame_history_json, f, limit);
}

extern "C" void psx_debug_freeze_dirty_block_json(FILE *f, uint32_t limit)
{
    write_section(g_psx_debug_hooks.freeze_dirty_block_json, f, limit);
}
