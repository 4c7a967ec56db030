// See bench_machine.h.

#include "bench/support/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/cpu.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"

namespace vbench {

void boot_bare_machine(CPUState *cpu)
{
    // mkstemp replaces the X characters in place, so this must be a writable array; afterwards it
    // holds the real file name for memory_init and unlink.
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
    // memory_init takes the image by name, so the name can go only after that call; removing it
    // keeps repeated boots from filling /tmp.
    unlink(path);
    interrupts_init();
    if (cpu) psx_cpu_reset(cpu);
}

void boot_guest_machine(CPUState *cpu)
{
    // No CPU is passed, so its reset happens once, after the device inits.
    boot_bare_machine();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_cpu_reset(cpu);
}

uint32_t load_exe_text(const char *bench, const std::string &path, std::vector<uint8_t> *text)
{
    const auto fail = [&](const char *why) {
        std::fprintf(stderr, "%s: %s: %s\n", bench, path.c_str(), why);
        std::exit(1);
    };
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> exe{std::istreambuf_iterator<char>(in), {}};
    // An unopened file yields an empty vector and fails here too; the size test also keeps the
    // header reads below in bounds.
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) fail("cannot read the guest program");
    uint32_t pc, load, size;
    std::memcpy(&pc, &exe[0x10], 4);
    std::memcpy(&load, &exe[0x18], 4);
    std::memcpy(&size, &exe[0x1C], 4);
    if (exe.size() < 2048u + size) fail("the guest program is truncated");
    // The mask turns the load address into an offset within 2 MiB, so 0x80010000 becomes 0x10000.
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFu), &exe[2048], size);
    text->assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    dirty_ram_register_text_image(load & 0x1FFFFFu, text->data(), size);
    return pc;
}

} // namespace vbench
