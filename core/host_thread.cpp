// The runtime's own threads (see host_thread.h): Linux keeps a nice value per thread, so changing
// the calling thread's leaves the emulation thread and the rest of the process as they are.

#include "core/host_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

int name_this_thread(const char *name)
{
    char short_name[16] = {};
    std::strncpy(short_name, name ? name : "", sizeof short_name - 1);
    pthread_setname_np(pthread_self(), short_name);
    return int(::syscall(SYS_gettid));
}

} // namespace

void psx_thread_background(const char *name, PsxThreadPriority priority)
{
    const int tid = name_this_thread(name);
    ::setpriority(PRIO_PROCESS, id_t(tid), priority == PsxThreadPriority::Low ? 10 : 5);
}

bool psx_thread_prompt(const char *name)
{
    const int tid = name_this_thread(name);
    // A new thread starts at the nice value of the thread that made it.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0) return false;
    return ::setpriority(PRIO_PROCESS, id_t(tid), std::max(nice - 5, -20)) == 0;
}
