/*
 * Replaces the renderer's clock with a counter that moves only when it is read, waited on or
 * advanced. The renderer is given plain functions, so the time and the step are kept in
 * process-wide atomics, not in the object. One object should therefore exist at a time: another
 * would restart the shared count, and the first one destroyed removes the installed clock.
 */
#include "tests/support/sim_clock.h"

#include "render_gl/gl_pass.h"

#include <atomic>

namespace vtest {
namespace {

std::atomic<uint64_t> g_now{0}, g_step{0};

// Answers the value before the step is added: with a step of 10000 the first read gives 1000000000
// and the second 1000010000.
uint64_t counter() { return g_now.fetch_add(g_step.load()); }
uint64_t frequency() { return SimRendererClock::kFrequency; }
void wait_until(uint64_t target)
{
    // Moves time forward only; a target already passed changes nothing. A failed exchange reloads
    // now, so the comparison is made again with the current count.
    uint64_t now = g_now.load();
    while (now < target && !g_now.compare_exchange_weak(now, target)) {
    }
}

} // namespace

SimRendererClock::SimRendererClock(uint64_t step)
{
    g_now.store(kFrequency);
    g_step.store(step);
    const GlRendererClock c{counter, frequency, wait_until};
    gl_renderer_set_clock(&c);
}

SimRendererClock::~SimRendererClock() { gl_renderer_set_clock(nullptr); }

uint64_t SimRendererClock::now() { return g_now.load(); }
void SimRendererClock::advance(uint64_t ticks) { g_now.fetch_add(ticks); }

} // namespace vtest
