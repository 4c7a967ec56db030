// Machine state images (scaffold; see savestate.h for what is missing).

#include "app/savestate.h"

namespace {
int s_disc_scope = 0;
}

extern "C" {
int g_boot_state_cpu_timing_restored = 0;
}

extern "C" void savestate_set_disc_scope(int disc) { s_disc_scope = disc > 0 ? disc : 0; }
extern "C" int savestate_disc_scope(void) { return s_disc_scope; }

extern "C" void boot_state_trigger_capture(CPUState *) {}
namespace {
int s_title_blocked = 0;
}

extern "C" int savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked != 0;
    return s_title_blocked;
}
extern "C" int savestate_title_blocked(void) { return s_title_blocked; }
extern "C" void savestate_configure(const char *, uint32_t, uint32_t, const char *, uint32_t) {}
extern "C" int savestate_request_load(int) { return 0; }
