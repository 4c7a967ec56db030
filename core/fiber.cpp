// Host fibers over ucontext (see fiber.h).
//
// Each created fiber owns an mmap'd stack whose lowest page is a guard page, so a guest thread
// that overruns its stack faults instead of corrupting its neighbour. The converted thread keeps
// its own stack. Under AddressSanitizer (VANDORIEL_ASAN) every switch is bracketed with
// __sanitizer_start_switch_fiber / __sanitizer_finish_switch_fiber so the sanitizer knows which
// stack is live; without the annotations it reports false stack overflows after a switch.

#include "core/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/crash.h"

#if defined(VANDORIEL_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct Fiber {
    ucontext_t uc;
    void *map = nullptr;   // mapping of the stack (guard page included); null for the thread
    size_t map_size = 0;
    const void *stack_bottom = nullptr; // usable stack, for the sanitizer
    size_t stack_size = 0;
    void (*start)(void *) = nullptr;
    void *param = nullptr;
    void *asan_fake_stack = nullptr;
};

Fiber s_thread_fiber;
Fiber *s_current = nullptr;
Fiber *s_previous = nullptr; // the fiber a switch came from, for the sanitizer's bookkeeping

void before_switch(Fiber *from, Fiber *to)
{
#if defined(VANDORIEL_ASAN)
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->stack_bottom, to->stack_size);
#else
    (void)from;
    (void)to;
#endif
}

void after_switch(Fiber *self)
{
#if defined(VANDORIEL_ASAN)
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->asan_fake_stack : nullptr, &bottom, &size);
    // The converted thread's stack becomes known the first time a fiber is entered from it.
    if (s_previous && !s_previous->stack_bottom) {
        s_previous->stack_bottom = bottom;
        s_previous->stack_size = size;
    }
#else
    (void)self;
#endif
}

void trampoline()
{
    Fiber *self = s_current;
    after_switch(nullptr);
    self->start(self->param);
    psx_fatal_halt("host fiber start routine returned");
}

} // namespace

extern "C" void *psx_fiber_convert_thread(void)
{
    if (!s_current) s_current = &s_thread_fiber;
    return s_current;
}

extern "C" void *psx_fiber_current(void) { return s_current; }

extern "C" void *psx_fiber_create(size_t stack_size, void (*start)(void *), void *param)
{
    if (!start || stack_size == 0) return nullptr;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t usable = (stack_size + page - 1) / page * page;
    const size_t total = usable + page;
    void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    Fiber *f = new (std::nothrow) Fiber;
    if (!f) {
        munmap(map, total);
        return nullptr;
    }
    f->map = map;
    f->map_size = total;
    f->stack_bottom = static_cast<char *>(map) + page;
    f->stack_size = usable;
    f->start = start;
    f->param = param;
    if (getcontext(&f->uc) != 0) {
        munmap(map, total);
        delete f;
        return nullptr;
    }
    f->uc.uc_stack.ss_sp = const_cast<void *>(f->stack_bottom);
    f->uc.uc_stack.ss_size = usable;
    f->uc.uc_link = nullptr;
    makecontext(&f->uc, trampoline, 0);
    return f;
}

extern "C" void psx_fiber_switch(void *fiber)
{
    Fiber *to = static_cast<Fiber *>(fiber);
    Fiber *from = s_current;
    if (!to || !from || to == from) return;
    s_previous = from;
    s_current = to;
    before_switch(from, to);
    swapcontext(&from->uc, &to->uc);
    after_switch(from);
}

extern "C" void psx_fiber_destroy(void *fiber)
{
    Fiber *f = static_cast<Fiber *>(fiber);
    if (!f || f == &s_thread_fiber || f == s_current) return;
    munmap(f->map, f->map_size);
    delete f;
}
