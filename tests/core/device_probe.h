// Device probe for test_core: the device register functions the I/O window calls are wrapped at
// link time (tests.cmake), so a test can see which function an access reached and with what.
// While capture is off every call goes to the real device. The probe also offers a fake device
// event source behind the root-counter horizon, for the clock's device-service tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace probe {

struct Call {
    std::string fn;
    uint32_t addr = 0;
    uint32_t value = 0;
    uint32_t mask = 0;
};

// Register calls: recorded (and not forwarded) while capture is on; reads answer read_value.
extern bool capture;
extern uint32_t read_value;
extern std::vector<Call> calls;
void start(uint32_t value_for_reads = 0);

// Fake device event: when active, the root-counter horizon answers the distance to event_at
// (0 once due) and every timers_advance step is recorded; reaching event_at fires the event
// (recorded in fired_at) and moves event_at by period (or to "never" when period is 0).
extern bool fake_timer;
extern uint64_t event_at;
extern uint64_t period;
extern std::vector<uint32_t> steps;
extern std::vector<uint64_t> fired_at;
void start_fake_timer(uint64_t first_event, uint64_t every = 0);

} // namespace probe
