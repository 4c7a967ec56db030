// The launch-timing ring (see host_launch_timing.h).

#include "mods/host_launch_timing.h"

namespace VandorielV4 {

LaunchTimingRing &host_launch_timing_ring()
{
    static LaunchTimingRing ring;
    return ring;
}

} // namespace VandorielV4

extern "C" unsigned host_launch_timing_snapshot(VandorielV4::LaunchTimingRecord *out, unsigned capacity,
                                                uint64_t *total, uint64_t *lost)
{
    VandorielV4::LaunchTimingRing &ring = VandorielV4::host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    if (total) *total = ring.count;
    if (lost) *lost = ring.count >= 256 ? ring.count - 256 : 0;
    if (!out) return 0;
    uint64_t n = capacity;
    if (n > 256) n = 256;
    if (n > ring.count) n = ring.count;
    for (uint64_t k = 0; k < n; ++k) out[k] = ring.slots[(ring.count - n + k) & 255];
    return static_cast<unsigned>(n);
}

extern "C" const char *host_launch_timing_stage_name(unsigned stage)
{
    static const char *const kNames[16] = {
        "provider_commit", "runtime_commit",    "commit",         "disc_hash",
        "prepare_resources", "media_provider",  "resolve",        "overlay_verify",
        "derived_disc",    "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
    };
    return stage < 16 ? kNames[stage] : "unknown";
}
