// A booted machine with the GPU, SPU and MDEC up, and the handful of register and RAM helpers the
// DMA tests share. Registers are written through the memory bus as a guest store would reach them
// (each access first brings the devices up to the clock); time passes through the guest clock.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "tests/support/machine.h"

namespace dmatest {

constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u, kIstat = 0x1F801070u;
constexpr uint32_t kBusy = 1u << 24, kTrigger = 1u << 28, kFromRam = 1u;
constexpr uint32_t kManual = 0u << 9, kBlock = 1u << 9, kLinked = 2u << 9;

inline uint32_t madr(int n) { return 0x1F801080u + 16u * uint32_t(n); }
inline uint32_t bcr(int n) { return madr(n) + 4u; }
inline uint32_t chcr(int n) { return madr(n) + 8u; }

inline void reg(uint32_t a, uint32_t v) { psx_write_word(a, v); }
inline uint32_t rd(uint32_t a) { return psx_read_word(a); }

// Guest RAM, straight (a fixture built by the test, a result read back).
inline void poke(uint32_t a, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFFu), &v, 4); }
inline uint32_t peek(uint32_t a)
{
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFFu), 4);
    return v;
}
inline void poke_words(uint32_t a, const std::vector<uint32_t> &w)
{
    for (size_t i = 0; i < w.size(); i++) poke(a + 4u * uint32_t(i), w[i]);
}

// Guest time passes; the devices are brought up to it.
inline void run(uint32_t cycles)
{
    psx_advance_cycles(cycles);
    psx_devices_service_to_now();
}

// DPCR with channel n's enable bit (bit 4n + 3) set as well.
inline void enable(int n) { reg(kDpcr, rd(kDpcr) | (8u << (4 * n))); }
// DICR: master enable and channel n's interrupt enable.
inline void irq_enable(int n) { reg(kDicr, (rd(kDicr) & 0x00FF807Fu) | (1u << 23) | (1u << (16 + n))); }
inline bool busy(int n) { return (rd(chcr(n)) & kBusy) != 0; }
inline bool flag(int n) { return (rd(kDicr) >> (24 + n)) & 1u; }
inline bool line3() { return (i_stat >> 3) & 1u; }

// 15-bit VRAM colour of a 24-bit GP0 colour (0xBBGGRR).
inline uint16_t vram_colour(uint32_t bgr)
{
    return uint16_t(((bgr & 0xFF) >> 3) | (((bgr >> 8) & 0xFF) >> 3) << 5 | (((bgr >> 16) & 0xFF) >> 3) << 10);
}
// GP0 fill of a w x h rectangle at (x, y) (x and w multiples of 16).
inline std::vector<uint32_t> fill(uint32_t bgr, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return {0x02000000u | bgr, y << 16 | x, h << 16 | w};
}

class DmaMachine : public vtest::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        gpu_init();
        spu_init();
        mdec_init();
    }
};

} // namespace dmatest
