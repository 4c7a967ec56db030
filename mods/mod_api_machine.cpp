// The mod function interface's hands on the machine: guest calls, CD-ROM DMA and host writes into
// RAM, SPU sample banks, private voices and sound RAM uploads, and VRAM uploads the way the
// title's runtime library does them (see mod_api.h).
//
// Every call that changes the machine is refused inside a host-output preview, where a plug-in
// only observes. A guest call runs the guest function through the active BIOS backend's call
// entry on the guest clock like any guest code; the CPU state comes back exactly as it was (all
// registers, pc, hi, lo), so only memory and devices show what the call did. Emulation thread only.

#include "mods/mod_api.h"

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "gpu/gpu.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6;
constexpr uint32_t kSpuControl = 0x1F801DAA;

// The guest range [address, address + length) lies in main RAM (through any of its mirrors
// KUSEG, KSEG0 and KSEG1).
bool inside_ram(uint32_t address, uint64_t length)
{
    const uint32_t physical = address & 0x1FFFFFFF;
    return address < 0xC0000000u && physical < g_psx_ram_size && length <= g_psx_ram_size - physical;
}

// The multiply/divide and GTE ready cycles and the load-delay bytes: the tail of CPUState from
// muldiv_ready_cycle on.
constexpr size_t kTimingOffset = offsetof(CPUState, muldiv_ready_cycle);
constexpr size_t kTimingBytes = sizeof(CPUState) - kTimingOffset;

} // namespace

extern "C" {

uint32_t psx_mod_call_guest(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3)
{
    if (!cpu || psx_mod_host_output_scope()) return 0;
    uint32_t gpr[32];
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, target, return_address);
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = pc;
    cpu->hi = hi;
    cpu->lo = lo;
    psx_snapshot_host_call_end();
    return v0;
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget,
                                              int *charged, uint64_t *cycles)
{
    if (charged) *charged = 0;
    if (cycles) *cycles = 0;
    if (!cpu || psx_mod_host_output_scope()) return 0;
    unsigned char timing[kTimingBytes];
    std::memcpy(timing, reinterpret_cast<const unsigned char *>(cpu) + kTimingOffset, kTimingBytes);
    // Only one uncharged scope at a time: inside another one the call runs charged.
    CycleFreezeSnapshot scope;
    const bool opened = psx_cycle_uncharged_begin(&scope, cycle_budget) != 0;
    const uint32_t v0 = psx_mod_call_guest(cpu, target, return_address, a0, a1, a2, a3);
    if (opened) {
        const uint64_t used = psx_cycle_uncharged_counted();
        const bool given_back = psx_cycle_uncharged_end(&scope) != 0;
        if (given_back) std::memcpy(reinterpret_cast<unsigned char *>(cpu) + kTimingOffset, timing, kTimingBytes);
        if (charged) *charged = given_back ? 0 : 1;
        if (cycles) *cycles = used;
    }
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget, int *charged)
{
    return psx_mod_call_guest_uncharged_counted(cpu, target, return_address, a0, a1, a2, a3, cycle_budget, charged,
                                                nullptr);
}

int psx_mod_dma_write_ram(uint32_t address, const void *data, uint32_t length, int source_lba)
{
    if (psx_mod_host_output_scope()) return 0;
    return dma_host_cdrom_write(address, data, length, source_lba);
}

int psx_mod_host_write_ram(uint32_t address, const void *data, uint32_t length)
{
    if (psx_mod_host_output_scope() || (!data && length) || !inside_ram(address, length)) return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t i = 0;
    for (; i < length && ((address + i) & 3); ++i) psx_host_write_byte(address + i, bytes[i]);
    for (; length - i >= 4; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        psx_host_write_word(address + i, word);
    }
    for (; i < length; ++i) psx_host_write_byte(address + i, bytes[i]);
    return 1;
}

int psx_mod_spu_sample_bank(int bank, const void *data, int length)
{
    if (psx_mod_host_output_scope()) return 0;
    return spu_register_sample_bank(uint32_t(bank), data, uint32_t(length));
}

int psx_mod_spu_bind_voice_bank(int voice, int bank)
{
    if (psx_mod_host_output_scope()) return 0;
    return spu_bind_next_voice_bank(uint32_t(voice), uint32_t(bank));
}

int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t parameters[8], int mode)
{
    if (psx_mod_host_output_scope() || !parameters) return 0;
    return spu_private_voice_play(uint32_t(voice), uint32_t(bank), parameters, uint32_t(mode));
}

void psx_mod_spu_private_voice_stop(int voice_mask)
{
    if (!psx_mod_host_output_scope()) spu_private_voice_stop(uint32_t(voice_mask));
}

int psx_mod_spu_private_voice_volume(int voice, int left, int right)
{
    if (psx_mod_host_output_scope()) return 0;
    return spu_private_voice_volume(uint32_t(voice), int16_t(left), int16_t(right));
}

uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int restore)
{
    if (psx_mod_host_output_scope() || guest_address % 4 || spu_address % 8 || bytes > 0x80000 || bytes % 4 ||
        spu_address > 0x7FFFF || !inside_ram(guest_address, bytes))
        return 0;
    spu_write(kSpuTransferAddress, uint16_t(spu_address / 8));
    // Transfer mode (control bits 4-5) 2: DMA write, fed word by word as channel 4 would.
    const uint16_t control = uint16_t(spu_ctrl_read() & 0xFFFF & ~0x30u);
    spu_write(kSpuControl, uint16_t(control | 0x20));
    for (uint32_t i = 0; i < bytes; i += 4) spu_dma_write(psx_mod_read_word(guest_address + i));
    if (restore) spu_write(kSpuControl, control);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address)
{
    if (psx_mod_host_output_scope() || guest_address % 4 || guest_address > 0xBFFFFFFFu) return 0;
    // A rectangle may run past the VRAM edge: the GPU wraps it, as on the console.
    if ((x | (width - 1)) >= 1024 || (y | (height - 1)) >= 512) return 0;
    const uint32_t base = guest_address & 0x1FFFFFFC;
    const uint64_t words = (uint64_t(width) * height + 1) / 2;
    if (base >= g_psx_ram_size || words * 4 > g_psx_ram_size - base) return 0;
    gpu_set_gp0_source(guest_address);
    gpu_write_gp1(0x04000000); // DMA off
    gpu_write_gp0(0x01000000); // clear the texture cache
    gpu_write_gp0(0xA0000000); // copy CPU to VRAM
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(width | height << 16);
    for (uint64_t i = 0; i < words; ++i) {
        const uint32_t address = guest_address + uint32_t(i * 4);
        gpu_set_gp0_source(address);
        gpu_write_gp0(psx_mod_read_word(address));
    }
    if (uint64_t(width) * height > 30) gpu_write_gp1(0x04000002); // DMA direction CPU to GP0
    return 1;
}

} // extern "C"
