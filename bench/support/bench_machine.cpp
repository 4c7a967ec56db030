// See bench_machine.h.

#include "bench/support/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "core/clock.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/interrupts.h"
#include "devices/sio.h"
#include "devices/timers.h"

namespace vbench {

void boot_bare_machine(CPUState *cpu)
{
    char path[] = "/tmp/vandoriel-bench-bios-XXXXXX";
    const int fd = mkstemp(path);
    std::vector<char> zero(PSX_BIOS_ROM_BYTES, 0);
    if (fd < 0 || write(fd, zero.data(), zero.size()) != ssize_t(zero.size())) {
        std::perror("benchmark: cannot write a BIOS image");
        std::exit(1);
    }
    close(fd);
    psx_cycles_reset_for_boot();
    memory_init(path);
    unlink(path);
    interrupts_init();
    if (cpu) psx_cpu_reset(cpu);
}

void boot_guest_machine(CPUState *cpu)
{
    boot_bare_machine();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_cpu_reset(cpu);
}

} // namespace vbench
