// A simulated clock for the OpenGL renderer: the temporal blend's present schedule and waits, the
// pass plan's budget, the pass cost and the stereo pair's time all run on it instead of the host's
// counter, so what they decide does not depend on how fast or how loaded the machine is.
#pragma once

#include <cstdint>

namespace vtest {

// A counter of `frequency` ticks a second that starts at one second. Each read is `step` ticks
// later than the one before (so measured spans take time), and a wait moves it to its target at
// once. Installed for the object's lifetime; the host's clock comes back afterwards.
class SimRendererClock {
public:
    static constexpr uint64_t kFrequency = 1000000000; // nanoseconds
    explicit SimRendererClock(uint64_t step = 10000);
    ~SimRendererClock();
    SimRendererClock(const SimRendererClock &) = delete;
    SimRendererClock &operator=(const SimRendererClock &) = delete;

    static uint64_t now();
    static void advance(uint64_t ticks);
};

} // namespace vtest
