// The fixture machine (see dispatch_machine.h).

#include "tests/dispatch/dispatch_machine.h"

#include "core/bios_backend.h"
#include "core/memory.h"

#include <cstdio>
#include <cstring>

namespace dtest {

// Puts the same kernel bytes in the ROM image and in RAM, since a kernel function whose RAM
// differs from the ROM is not run from the table. A failed activation returns from here at once,
// leaving sp unset.
void boot_fixture(CPUState *cpu)
{
    std::vector<uint8_t> rom(vtest::kBiosBytes, 0);
    for (uint32_t i = 0; i < FX_KERNEL_BYTES; i++) rom[FX_KERNEL_ROM_OFFSET + i] = kernel_byte(i);
    vtest::boot_machine(cpu, rom.data(), rom.size());
    uint8_t *r = memory_get_ram_ptr();
    for (uint32_t i = 0; i < FX_KERNEL_BYTES; i++) r[FX_KERNEL_RAM_START + i] = kernel_byte(i);
    ASSERT_EQ(psx_bios_activate(&Fixture_psx_bios_backend), 1);
    cpu->gpr[29] = kStackTop;
}

uint32_t ram(uint32_t phys) { return psx_read_word(0x80000000u | phys); }
void set_ram(uint32_t phys, uint32_t value) { psx_write_word(0x80000000u | phys, value); }
// Copies straight into the RAM array, bypassing psx_write_word; phys must be a plain RAM offset,
// as nothing masks it.
void poke_ram(uint32_t phys, uint32_t value) { std::memcpy(memory_get_ram_ptr() + phys, &value, 4); }

std::string file_text(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    // A file that cannot be opened reads the same as an empty one.
    if (!f) return "";
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

void install_exception_vector(uint32_t handler)
{
    const uint32_t lo = handler & 0xFFFFu;
    // addiu sign-extends lo, so a set bit 15 subtracts 0x10000, which hi makes up: 0x80018000
    // gives hi 0x8002 and lo 0x8000.
    const uint32_t hi = (handler >> 16) + ((lo & 0x8000u) ? 1u : 0u);
    set_ram(0x80, 0x3C1A0000u | hi);        // lui k0, hi
    set_ram(0x84, 0x275A0000u | lo);        // addiu k0, k0, lo
    set_ram(0x88, 0x03400008u);             // jr k0
    set_ram(0x8C, 0);                       // nop
}

uint32_t tcb_addr(uint32_t index) { return kTcbArray + 192u * index; }

void install_tcbs(uint32_t count)
{
    set_ram(0x108, 0x80000100u);
    set_ram(0x100, tcb_addr(0));
    set_ram(0x110, kTcbArray);
    // The size is in bytes: two entries store 384.
    set_ram(0x114, 192u * count);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t t = tcb_addr(i) & 0x1FFFFFFFu;
        for (uint32_t off = 0; off < 192; off += 4) set_ram(t + off, 0);
        // Must follow the clearing loop, which covers both offsets.
        set_ram(t + 0x00, 0x4000);
        set_ram(t + 0x94, 0x404);
    }
}

} // namespace dtest
