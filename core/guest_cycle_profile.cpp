// The guest cycle profile.
//
// Scaffold: reads the sampling period; the sampler itself (installed as the clock's cycle-sample
// hook) is still missing, so the 524,288-sample ring stays empty and its readers answer so.

#include "core/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>

namespace {
uint32_t s_period = 4096;
} // namespace

extern "C" uint32_t guest_cycle_profile_install(void)
{
    const char *v = std::getenv("PSX_GCP_PERIOD");
    s_period = (v == nullptr || v[0] == '\0') ? 4096 : static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
    return s_period;
}

extern "C" uint32_t guest_cycle_profile_period(void) { return s_period; }
extern "C" uint64_t guest_cycle_profile_total(void) { return 0; }
extern "C" uint32_t guest_cycle_profile_capacity(void) { return GUEST_CYCLE_PROFILE_CAPACITY; }
extern "C" uint64_t guest_cycle_profile_oldest(void) { return 0; }

extern "C" int guest_cycle_profile_get(uint64_t, GuestCycleProfileSample *)
{
    return 0; // nothing is sampled yet
}

extern "C" int guest_cycle_profile_write_csv(const char *path, uint32_t, uint32_t, uint64_t *rows, uint64_t *weight)
{
    FILE *f = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (f == nullptr) return 0;
    std::fputs("cycle,frame,block,function,ra,native,target,weight\n", f);
    const bool ok = std::fclose(f) == 0;
    if (rows != nullptr) *rows = 0;
    if (weight != nullptr) *weight = 0;
    return ok ? 1 : 0;
}
