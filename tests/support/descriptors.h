// A process out of file descriptors, as one whose loaded libraries took them all: every descriptor
// the process may still open is held (copies of one), so that the next open or creation fails with
// EMFILE, until the holder gives them back. The soft limit is lowered to 256 first (when higher),
// so that holding them all is quick, and put back when the holder goes.
//
//   testing::internal::CaptureStderr();   // before: the capture needs descriptors of its own
//   {
//       vtest::DescriptorsTaken taken;
//       memcard_flush(0);                  // fails: no descriptor left
//   }
//   const std::string err = testing::internal::GetCapturedStderr();
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <vector>

namespace vtest {

class DescriptorsTaken {
public:
    DescriptorsTaken();
    ~DescriptorsTaken();
    DescriptorsTaken(const DescriptorsTaken &) = delete;
    DescriptorsTaken &operator=(const DescriptorsTaken &) = delete;

    // Gives back the n last taken, the highest numbers.
    void give_back(size_t n);
    size_t held() const { return held_.size(); }

private:
    std::vector<int> held_;
    rlimit before_{};
};

} // namespace vtest
