// Device probe (see device_probe.h): the --wrap targets of tests.cmake.

#include "device_probe.h"

#include "core/psx_inline.h"

namespace probe {
bool capture = false;
uint32_t read_value = 0;
std::vector<Call> calls;
bool fake_timer = false;
// All ones stands for "no event pending"; both timer wrappers rely on it.
uint64_t event_at = ~0ull;
uint64_t period = 0;
std::vector<uint32_t> steps;
std::vector<uint64_t> fired_at;

// Drops the calls of an earlier recording. Capture then stays on until the flag is cleared
// directly.
void start(uint32_t value_for_reads)
{
    capture = true;
    read_value = value_for_reads;
    calls.clear();
}

// first_event is an absolute value of the cycle clock, not a distance from now. Capture is left as
// it is, so register calls can still reach the real devices while the timer is faked.
void start_fake_timer(uint64_t first_event, uint64_t every)
{
    fake_timer = true;
    event_at = first_event;
    period = every;
    steps.clear();
    fired_at.clear();
}

namespace {
// Reads and writes go into the same list, so it also gives the order of accesses across different
// devices. A read is logged with value 0, not with the answer it got.
uint32_t rec_read(const char *fn, uint32_t addr)
{
    calls.push_back({fn, addr, 0, 0});
    return read_value;
}
void rec_write(const char *fn, uint32_t addr, uint32_t value, uint32_t mask = 0)
{
    calls.push_back({fn, addr, value, mask});
}
} // namespace
} // namespace probe

using probe::capture;

extern "C" {
// The linker's wrap option sends calls of a function to its __wrap_ version and resolves the
// __real_ name to the original. C linkage carries no types, so these declarations must be kept
// equal to the device functions by hand.
uint32_t __real_sio_read(uint32_t);
void __real_sio_write(uint32_t, uint32_t);
int32_t __real_sio_tick(int32_t);
uint32_t __real_dma_read(uint32_t);
void __real_dma_write(uint32_t, uint32_t);
void __real_dma_write_masked(uint32_t, uint32_t, uint32_t);
uint32_t __real_timers_read(uint32_t);
void __real_timers_write(uint32_t, uint32_t);
uint8_t __real_cdrom_read(uint32_t);
void __real_cdrom_write(uint32_t, uint32_t);
uint32_t __real_gpu_read_gpustat(void);
uint32_t __real_gpu_read_gpuread(void);
void __real_gpu_write_gp0(uint32_t);
void __real_gpu_write_gp1(uint32_t);
void __real_gpu_set_gp0_source(uint32_t);
uint32_t __real_mdec_read(uint32_t);
void __real_mdec_write(uint32_t, uint32_t);
uint16_t __real_spu_read(uint32_t);
void __real_spu_write(uint32_t, uint16_t);
uint32_t __real_timers_cycles_to_irq(uint32_t);
void __real_timers_advance(uint32_t);

uint32_t __wrap_sio_read(uint32_t a) { return capture ? probe::rec_read("sio_read", a) : __real_sio_read(a); }
void __wrap_sio_write(uint32_t a, uint32_t v) { capture ? probe::rec_write("sio_write", a, v) : __real_sio_write(a, v); }
int32_t __wrap_sio_tick(int32_t c)
{
    if (!capture) return __real_sio_tick(c);
    // The tick has no address, so its cycle count is logged as a write to address 0.
    probe::rec_write("sio_tick", 0, uint32_t(c));
    return 0;
}
uint32_t __wrap_dma_read(uint32_t a) { return capture ? probe::rec_read("dma_read", a) : __real_dma_read(a); }
void __wrap_dma_write(uint32_t a, uint32_t v) { capture ? probe::rec_write("dma_write", a, v) : __real_dma_write(a, v); }
void __wrap_dma_write_masked(uint32_t a, uint32_t v, uint32_t m)
{
    capture ? probe::rec_write("dma_write_masked", a, v, m) : __real_dma_write_masked(a, v, m);
}
uint32_t __wrap_timers_read(uint32_t a) { return capture ? probe::rec_read("timers_read", a) : __real_timers_read(a); }
void __wrap_timers_write(uint32_t a, uint32_t v) { capture ? probe::rec_write("timers_write", a, v) : __real_timers_write(a, v); }
// The answer is cut to the register's width: a read_value of 0x1234 comes back as 0x34 here, and
// whole from the 16-bit SPU read.
uint8_t __wrap_cdrom_read(uint32_t a) { return capture ? uint8_t(probe::rec_read("cdrom_read", a)) : __real_cdrom_read(a); }
void __wrap_cdrom_write(uint32_t a, uint32_t v) { capture ? probe::rec_write("cdrom_write", a, v) : __real_cdrom_write(a, v); }
uint32_t __wrap_gpu_read_gpustat(void) { return capture ? probe::rec_read("gpu_read_gpustat", 0) : __real_gpu_read_gpustat(); }
uint32_t __wrap_gpu_read_gpuread(void) { return capture ? probe::rec_read("gpu_read_gpuread", 0) : __real_gpu_read_gpuread(); }
void __wrap_gpu_write_gp0(uint32_t v) { capture ? probe::rec_write("gpu_write_gp0", 0, v) : __real_gpu_write_gp0(v); }
void __wrap_gpu_write_gp1(uint32_t v) { capture ? probe::rec_write("gpu_write_gp1", 0, v) : __real_gpu_write_gp1(v); }
void __wrap_gpu_set_gp0_source(uint32_t v)
{
    capture ? probe::rec_write("gpu_set_gp0_source", 0, v) : __real_gpu_set_gp0_source(v);
}
uint32_t __wrap_mdec_read(uint32_t a) { return capture ? probe::rec_read("mdec_read", a) : __real_mdec_read(a); }
void __wrap_mdec_write(uint32_t a, uint32_t v) { capture ? probe::rec_write("mdec_write", a, v) : __real_mdec_write(a, v); }
uint16_t __wrap_spu_read(uint32_t a) { return capture ? uint16_t(probe::rec_read("spu_read", a)) : __real_spu_read(a); }
void __wrap_spu_write(uint32_t a, uint16_t v) { capture ? probe::rec_write("spu_write", a, v) : __real_spu_write(a, v); }

uint32_t __wrap_timers_cycles_to_irq(uint32_t mask)
{
    if (!probe::fake_timer) return __real_timers_cycles_to_irq(mask);
    // Answered separately because the subtraction below would cut the huge distance to 32 bits and
    // return a number that depends on the clock.
    if (probe::event_at == ~0ull) return 0xFFFFFFFFu;
    // The comparison keeps the unsigned subtraction from wrapping once the event is due. An event
    // at 1120 with the clock at 1000 gives 120; from 1120 on it gives 0.
    return probe::event_at > psx_cycle_count ? uint32_t(probe::event_at - psx_cycle_count) : 0;
}

void __wrap_timers_advance(uint32_t n)
{
    if (!probe::fake_timer) {
        __real_timers_advance(n);
        return;
    }
    // The clock has already moved by n when a device advances.
    probe::steps.push_back(n);
    if (psx_cycle_count >= probe::event_at) {
        // Records the clock at the time of firing, not the planned time, so a late service shows
        // up in the list.
        probe::fired_at.push_back(psx_cycle_count);
        // The period is added to the planned time, so lateness does not accumulate: an event at
        // 100 with period 50, serviced at 130, is next due at 150. One call fires at most one
        // event, even if several periods have passed.
        probe::event_at = probe::period ? probe::event_at + probe::period : ~0ull;
    }
}
}
