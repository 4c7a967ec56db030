// Running a reader of hostile input in a child process with bounds of its own: an address-space
// limit (1 GiB unless told otherwise) and a time limit. A regression that tries to hold gigabytes
// or blocks on a FIFO then fails its case, with what happened, instead of exhausting the machine or
// hanging the suite. The child's answer (a message, a count) comes back as text through a pipe.
//
// Under AddressSanitizer the address-space limit is not set: the sanitizer's shadow memory alone
// reserves terabytes of addresses. Its own allocator still refuses absurd requests there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vtest {

struct ChildResult {
    bool finished = false;   // the child returned its answer and exited normally
    bool timed_out = false;  // it was still running at the time limit and was killed
    int signal = 0;          // the signal that ended it, when one did
    std::string answer;      // what the child's function returned
    std::string describe() const; // one line for a failed expectation
};

// Runs fn in a forked child under the limits and returns its answer. The limit on time is far above
// what the case needs: it only catches a hang.
ChildResult run_limited(const std::function<std::string()> &fn, uint64_t address_space = uint64_t(1) << 30,
                        int seconds = 60);

} // namespace vtest
