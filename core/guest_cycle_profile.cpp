// The guest cycle profile.
//
// Scaffold: reads the sampling period; the sampler itself (installed as the clock's cycle-sample
// hook), its 524,288-sample ring and the CSV writer are still missing.

#include "core/guest_cycle_profile.h"

#include <cstdlib>

extern "C" uint32_t guest_cycle_profile_install(void)
{
    const char *v = std::getenv("PSX_GCP_PERIOD");
    if (v == nullptr || v[0] == '\0') return 4096;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}
