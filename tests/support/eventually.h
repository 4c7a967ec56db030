// Waiting in a test for what another thread does: polls a condition until it holds or a limit
// passes. The limit is far above any wait a test expects, since the tests run on a loaded machine;
// a condition that never holds only costs that time and fails the assertion around the call.
#pragma once

#include <chrono>
#include <thread>

namespace vtest {

// True as soon as `done()` is; false when it still is not after `limit`.
template <typename F> bool eventually(F &&done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

} // namespace vtest
