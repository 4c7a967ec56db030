// The VSync-query shortcut's site lists.
//
// Still missing (the BIOS call shortcut work completes this module in place): the shortcut itself,
// which answers the title's VSync-query function and consults these sites. Until then the lists
// are only kept.

#include "core/vsync_query.h"

namespace {

struct SiteList {
    uint32_t sites[PSX_VSYNC_QUERY_MAX_SITES];
    int count = 0;
    void add(uint32_t address)
    {
        if (address == 0 || count >= PSX_VSYNC_QUERY_MAX_SITES) return;
        for (int i = 0; i < count; ++i)
            if (sites[i] == address) return;
        sites[count++] = address;
    }
};
SiteList s_horizon, s_extra;

} // namespace

extern "C" void psx_vsync_query_hle_add_event_horizon_site(uint32_t address) { s_horizon.add(address); }
extern "C" void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address) { s_extra.add(address); }
extern "C" int psx_vsync_query_hle_event_horizon_site_count(void) { return s_horizon.count; }
extern "C" int psx_vsync_query_hle_extra_event_horizon_site_count(void) { return s_extra.count; }
extern "C" int psx_vsync_query_hle_try(CPUState *, uint32_t) { return 0; }
