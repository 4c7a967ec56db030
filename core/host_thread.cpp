// Background threads (see host_thread.h): Linux keeps a nice value per thread, so lowering the
// calling thread's leaves the emulation thread and the rest of the process as they are.

#include "core/host_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

void psx_thread_background(const char *name, PsxThreadPriority priority)
{
    char short_name[16] = {};
    std::strncpy(short_name, name ? name : "", sizeof short_name - 1);
    pthread_setname_np(pthread_self(), short_name);
    const int tid = int(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(tid), priority == PsxThreadPriority::Low ? 10 : 5);
}
