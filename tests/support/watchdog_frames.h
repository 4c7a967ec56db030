// The freeze watchdog's clock for tests of a booted run: a pass after every fifth frame the run
// shows, so each window of 19 samples spans 95 guest frames however slowly a loaded host runs them
// (its real 100 ms sleep would see a healthy run that the host starves of time as slow or frozen),
// and the freeze dumps a run left in the working directory.
//
//   freeze_watchdog_set_sleep(watchdog_frames::sleep_five_frames);
//   ... boot; once the run's frames are over: watchdog_frames::g_run_over = true;
#pragma once

#include "debug/debug_server.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace watchdog_frames {

// Set once no more frames come: the passes then only sleep briefly.
inline std::atomic<bool> g_run_over{false};

inline void sleep_five_frames(unsigned)
{
    const uint64_t from = s_frame_count;
    while (!g_run_over.load() && s_frame_count < from + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_run_over.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline std::vector<std::filesystem::path> freeze_dumps()
{
    std::vector<std::filesystem::path> out;
    for (const auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    return out;
}

} // namespace watchdog_frames
