// Timing a launch stage: a scope object opened with a stage number (names in
// mods/host_launch_timing.h) whose record goes into the launch-timing ring when it ends.
//
// Scopes nest per thread: a scope records the innermost scope open on the same thread and ring as
// its parent, and restores that link when it ends, so scopes must end in reverse order of their
// start (which C++ block scope gives). Any thread may time a stage.
#pragma once

#include "mods/host_launch_timing.h"

#include <cstdint>

namespace VandorielV4 {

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
