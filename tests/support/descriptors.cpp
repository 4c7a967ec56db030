// Holds every free descriptor of the process (see descriptors.h).

#include "tests/support/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace vtest {

// Fills every free slot below the lowered soft limit and keeps the numbers, so that the destructor
// can close what is left and then restore the limit.
DescriptorsTaken::DescriptorsTaken()
{
    ::getrlimit(RLIMIT_NOFILE, &before_);
    if (before_.rlim_cur > 256) {
        rlimit lower = before_;
        lower.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    // When descriptor 0 is closed it cannot be duplicated; /dev/null then opens in its place and
    // the copying goes on.
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0 || (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held_.push_back(fd);
}

DescriptorsTaken::~DescriptorsTaken()
{
    give_back(held_.size());
    ::setrlimit(RLIMIT_NOFILE, &before_);
}

void DescriptorsTaken::give_back(size_t n)
{
    for (; n > 0 && !held_.empty(); --n) {
        ::close(held_.back());
        held_.pop_back();
    }
}

} // namespace vtest
