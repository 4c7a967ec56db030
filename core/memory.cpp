// The memory bus.
//
// Scaffold: guest RAM only (2 MiB, mirrored through KUSEG/KSEG0/KSEG1) with its host pointer;
// every other address reads 0. The address map, I/O routing, writes, the BIOS ROM and the
// observers are missing.

#include "core/memory.h"

namespace {
uint8_t ram[2 * 1024 * 1024];
}

extern "C" uint8_t psx_read_byte(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return p < 0x800000u ? ram[p & (sizeof ram - 1)] : 0;
}

extern "C" uint8_t *memory_get_ram_ptr(void)
{
    return ram;
}
