/* Host fibers: cooperative execution contexts on the emulation thread, used by the legacy
 * guest-thread mode (each guest thread on a fiber of its own) and by the interrupt escapes (an
 * escape that starts on another fiber first switches to the fiber that entered the delivery).
 *
 * Linux: ucontext (getcontext/makecontext/swapcontext) with mmap'd stacks and a guard page; under
 * AddressSanitizer every switch is announced with the sanitizer's fiber annotations.
 *
 * A fiber handle is an opaque pointer. Fibers run one at a time, on the thread that converted
 * itself first; control moves only by psx_fiber_switch. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_FIBER_H
#define VANDORIEL_CORE_FIBER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the calling thread a fiber (so other fibers can switch back to it). When it already is
 * one, returns the current fiber; null on failure. */
void *psx_fiber_convert_thread(void);
/* The running fiber; null before the thread was converted. */
void *psx_fiber_current(void);
/* A new fiber with a stack of stack_size bytes that starts in start(param) at its first switch;
 * null on failure. start must not return (a fiber that does stops the run). */
void *psx_fiber_create(size_t stack_size, void (*start)(void *param), void *param);
/* Switches to fiber; returns when some fiber switches back to the caller's. */
void psx_fiber_switch(void *fiber);
/* Frees a fiber that is not running and is not the converted thread; null is ignored. */
void psx_fiber_destroy(void *fiber);

#ifdef __cplusplus
}
#endif

#endif
