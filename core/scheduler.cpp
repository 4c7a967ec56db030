// The guest scheduler.
//
// Still missing (the dispatch/scheduler issue completes this module in place): the run loop, guest
// threads and the dispatch of the resume address. Until then psx_scheduler_run returns at once,
// as a guest that stops before running anything, and there is no top-level resume flag to clear; the
// thread-mode choice is real.

#include "core/scheduler.h"

#include <cstdlib>

namespace {
int s_hle_default = 1;
}

extern "C" void psx_scheduler_run(CPUState *) {}

extern "C" void psx_hle_scheduler_set_default(int flag)
{
    s_hle_default = flag != 0;
}

extern "C" int psx_hle_scheduler_enabled(void)
{
    static const char *const env = [] {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        return v && *v ? v : nullptr;
    }();
    return env ? env[0] != '0' : s_hle_default;
}

extern "C" void psx_scheduler_top_level_resume_clear(void) {}
