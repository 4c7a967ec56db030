// The launch-timing ring: one record per measured launch stage (the mod commit, the overlay
// bootstrap and its join, media preparation, plug-in activation, ...), written when the stage's
// scope (VandorielV4::HostLaunchTimingScope) closes into a process-wide ring of 256 records. The
// debug server's launch-timing report reads it through the snapshot.
//
// Any thread may write (the overlay bootstrap runs on its own thread); every access to the ring
// is made under its mutex, and the ring never allocates. Scopes nest per thread: a scope records
// the innermost scope open on the same thread and ring as its parent, and restores that link when
// it ends, so scopes must end in reverse order of their start (which C++ block scope gives).
#pragma once

#include <cstdint>
#include <mutex>

namespace VandorielV4 {

struct LaunchTimingRecord {
    uint64_t seq = 0;       // 1-based: the ring's count right after the record was written
    uint64_t scope_id = 0;  // unique per ring, from 1
    uint64_t parent_id = 0; // the scope open on the same thread when this one began, else 0
    int64_t start_us = 0;   // steady clock at the opening
    int64_t duration_us = 0;
    uint32_t stage = 0;
    uint32_t ok = 0;
    uint32_t labels_truncated = 0;
    char package[64] = {};
    char feature[64] = {};
};

struct LaunchTimingRing {
    std::mutex mutex;
    LaunchTimingRecord slots[256];
    uint64_t next_scope_id = 0; // the last id handed out
    uint64_t count = 0;         // records ever written
};

// The one ring (a function-local static, so it exists before any static initialiser uses it).
LaunchTimingRing &host_launch_timing_ring();

// Times one launch stage (names: host_launch_timing_stage_name); its record is written when it ends.
class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(uint32_t stage);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;

    // The owner marks success, and may label the stage (texts of 64 characters or more keep their
    // first 63 and set the truncation flag).
    void set_ok(bool ok) { record_.ok = ok ? 1 : 0; }
    void set_package(const char *text);
    void set_feature(const char *text);
    const LaunchTimingRecord &record() const { return record_; }

private:
    struct Parent {
        LaunchTimingRing *ring = nullptr;
        uint64_t scope_id = 0;
    };
    LaunchTimingRing *ring_;
    LaunchTimingRecord record_;
    Parent saved_parent_;
};

} // namespace VandorielV4

extern "C" {
// Copies the newest min(capacity, 256, count) records, oldest first, into out (may be null: 0 is
// returned); total receives the records ever written, lost those overwritten (count - 256, or 0).
unsigned host_launch_timing_snapshot(VandorielV4::LaunchTimingRecord *out, unsigned capacity, uint64_t *total,
                                     uint64_t *lost);
// The stage's name ("provider_commit" ... "provider_netplay_commit"), "unknown" outside 0..15.
const char *host_launch_timing_stage_name(unsigned stage);
}
