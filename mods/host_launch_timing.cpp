// The launch-timing ring and its scopes (see host_launch_timing.h).

#include "mods/host_launch_timing.h"

#include <chrono>
#include <cstring>

namespace VandorielV4 {

// Times nested launch stages: opening a scope takes an id under the ring's mutex and becomes the
// thread's current parent; closing it restores the previous parent and stores the finished record.
// Records enter the ring in closing order, so an inner stage precedes the one around it. A
// snapshot takes the same mutex and sees finished stages only.
LaunchTimingRing &host_launch_timing_ring()
{
    static LaunchTimingRing ring;
    return ring;
}

namespace {

struct ThreadParent {
    LaunchTimingRing *ring = nullptr;
    uint64_t scope_id = 0;
};
thread_local ThreadParent host_launch_timing_parent;

int64_t steady_us()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000;
}

// The zero fill supplies the terminator: 63 characters fit whole, 64 keep 63 and set the flag.
// Both labels share that flag, and a later short text does not clear it.
void copy_label(char (&field)[64], const char *text, uint32_t &truncated)
{
    std::memset(field, 0, sizeof field);
    if (!text) return;
    const size_t n = std::strlen(text);
    const size_t kept = n < sizeof field ? n : sizeof field - 1;
    std::memcpy(field, text, kept);
    if (kept < n) truncated = 1;
}

} // namespace

HostLaunchTimingScope::HostLaunchTimingScope(uint32_t stage) : ring_(&host_launch_timing_ring())
{
    saved_parent_ = {host_launch_timing_parent.ring, host_launch_timing_parent.scope_id};
    {
        std::lock_guard<std::mutex> lock(ring_->mutex);
        record_.scope_id = ++ring_->next_scope_id;
    }
    // Ids are unique only within one ring, so a parent from another ring counts as none.
    record_.parent_id = saved_parent_.ring == ring_ ? saved_parent_.scope_id : 0;
    record_.stage = stage;
    record_.start_us = steady_us();
    host_launch_timing_parent = {ring_, record_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope()
{
    // Taken before locking, so waiting for the mutex does not lengthen the stage.
    record_.duration_us = steady_us() - record_.start_us;
    host_launch_timing_parent = {saved_parent_.ring, saved_parent_.scope_id};
    std::lock_guard<std::mutex> lock(ring_->mutex);
    const uint64_t n = ring_->count++;
    record_.seq = n + 1;
    // With 256 records already written, seq 257 replaces seq 1 in slot 0.
    ring_->slots[n & 255] = record_;
}

void HostLaunchTimingScope::set_package(const char *text)
{
    copy_label(record_.package, text, record_.labels_truncated);
}

void HostLaunchTimingScope::set_feature(const char *text)
{
    copy_label(record_.feature, text, record_.labels_truncated);
}

} // namespace VandorielV4

extern "C" unsigned host_launch_timing_snapshot(VandorielV4::LaunchTimingRecord *out, unsigned capacity,
                                                uint64_t *total, uint64_t *lost)
{
    VandorielV4::LaunchTimingRing &ring = VandorielV4::host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    // Filled before the null check, so a caller can ask for the totals alone.
    if (total) *total = ring.count;
    if (lost) *lost = ring.count >= 256 ? ring.count - 256 : 0;
    if (!out) return 0;
    uint64_t n = capacity;
    if (n > 256) n = 256;
    if (n > ring.count) n = ring.count;
    // With count 300 and capacity 10, this copies slots 34 to 43, seq 291 to 300.
    for (uint64_t k = 0; k < n; ++k) out[k] = ring.slots[(ring.count - n + k) & 255];
    return static_cast<unsigned>(n);
}

extern "C" const char *host_launch_timing_stage_name(unsigned stage)
{
    // Indexed by stage number: mod_activation.cpp passes 13 and 14, so entries must keep their
    // places.
    static const char *const kNames[16] = {
        "provider_commit", "runtime_commit",    "commit",         "disc_hash",
        "prepare_resources", "media_provider",  "resolve",        "overlay_verify",
        "derived_disc",    "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
    };
    return stage < 16 ? kNames[stage] : "unknown";
}
