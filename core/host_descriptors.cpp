// The host's limit on open file descriptors (see host_descriptors.h): RLIMIT_NOFILE.

#include "core/host_descriptors.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace VandorielV4 {

// Reads and raises the soft RLIMIT_NOFILE limit, answering 0 when it cannot be read. The room left
// and the error text query it afresh, so both follow an earlier raise.
uint64_t host_raise_descriptor_limit()
{
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        const rlim_t soft = lim.rlim_cur;
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) lim.rlim_cur = soft;
    }
    return uint64_t(lim.rlim_cur);
}

uint64_t host_descriptor_limit()
{
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    return uint64_t(lim.rlim_cur);
}

uint64_t host_descriptors_left(int fd)
{
    const uint64_t limit = host_descriptor_limit();
    // With a limit of 1,024 and fd 1,000, numbers 1,001 to 1,023 remain, so the answer is 23.
    // Comparing before subtracting keeps the unsigned result from wrapping when the limit is 0 or
    // below fd.
    return fd >= 0 && uint64_t(fd) + 1 < limit ? limit - uint64_t(fd) - 1 : 0;
}

std::string host_error_text(int err)
{
    if (err == EMFILE)
        return "the process ran out of file descriptors (it may have " + std::to_string(host_descriptor_limit()) +
               " open)";
    if (err == ENFILE) return "the system ran out of file descriptors (its table of open files is full)";
    return std::strerror(err);
}

} // namespace VandorielV4
