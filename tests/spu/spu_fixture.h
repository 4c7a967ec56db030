// Shared fixture of the SPU tests: a fresh SPU with its clock started at cycle 0, helpers to
// advance guest time by whole frames and to lay ADPCM blocks into sound RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/cd_audio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00;
constexpr uint32_t kSpuCnt = 0x1F801DAA;
constexpr uint32_t kSpuStat = 0x1F801DAE;
constexpr uint32_t kKonLo = 0x1F801D88, kKoffLo = 0x1F801D8C;
constexpr uint32_t kNonLo = 0x1F801D94, kEonLo = 0x1F801D98;
constexpr uint32_t kMainL = 0x1F801D80, kMainR = 0x1F801D82;
constexpr uint32_t kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2;
constexpr uint32_t kIrqAddr = 0x1F801DA4, kTransferAddr = 0x1F801DA6, kFifo = 0x1F801DA8;

inline uint32_t voice_reg(int v, int offset)
{
    return kBase + 16 * v + offset;
}

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        spu_shadow_set_enabled(0);
        psx_cycle_count = 0;
        i_stat = 0;
        spu_init();
        spu_catch_up(); // starts the render clock at cycle 0
    }

    static void w(uint32_t addr, uint16_t v) { spu_write(addr, v); }
    static uint16_t r(uint32_t addr) { return spu_read(addr); }

    // Advances guest time by n frames (768 cycles each) and renders them.
    static void frames(uint64_t n)
    {
        psx_cycle_count += n * 768;
        spu_catch_up();
    }

    // One 16-byte ADPCM block at byte address addr: header, flags, then 28 nibbles.
    static void block(uint32_t addr, uint8_t header, uint8_t flags, const std::vector<int> &nibbles)
    {
        uint8_t *ram = spu_get_ram_ptr();
        ram[addr] = header;
        ram[addr + 1] = flags;
        for (int i = 0; i < 14; i++) ram[addr + 2 + i] = 0;
        for (size_t i = 0; i < nibbles.size() && i < 28; i++)
            ram[addr + 2 + i / 2] |= static_cast<uint8_t>((nibbles[i] & 0xF) << ((i & 1) * 4));
    }

    static void fill_block(uint32_t addr, uint8_t header, uint8_t flags, int nibble)
    {
        block(addr, header, flags, std::vector<int>(28, nibble));
    }

    // Sets a voice up to hold its envelope at 0x7FFF after three frames: attack rate 0 (linear,
    // +14336 per frame), decay rate 60 (no step before sustain), sustain level 0x8000, sustain rate 127 (frozen).
    static void setup_voice(int v, uint32_t start_byte, uint16_t pitch, uint16_t vol_l = 0x3FFF,
                            uint16_t vol_r = 0x3FFF)
    {
        w(voice_reg(v, 0x0), vol_l);
        w(voice_reg(v, 0x2), vol_r);
        w(voice_reg(v, 0x4), pitch);
        w(voice_reg(v, 0x6), static_cast<uint16_t>(start_byte / 8));
        w(voice_reg(v, 0x8), 0x00FF);
        w(voice_reg(v, 0xA), 0x1FC0);
    }

    static void key_on(int v)
    {
        if (v < 16) w(kKonLo, static_cast<uint16_t>(1u << v));
        else w(kKonLo + 2, static_cast<uint16_t>(1u << (v - 16)));
    }

    static int16_t ram16(uint32_t addr)
    {
        const uint8_t *ram = spu_get_ram_ptr();
        return static_cast<int16_t>(ram[addr] | (ram[addr + 1] << 8));
    }

    static std::vector<uint32_t> pop_all()
    {
        std::vector<uint32_t> out(spu_output_available());
        spu_output_pop(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }

    static std::vector<SpuEvent> events()
    {
        std::vector<SpuEvent> ev(static_cast<size_t>(spu_event_total()));
        ev.resize(spu_event_get(ev.data(), static_cast<uint32_t>(ev.size())));
        return ev;
    }
};

inline int16_t left(uint32_t f)
{
    return static_cast<int16_t>(f & 0xFFFF);
}
inline int16_t right(uint32_t f)
{
    return static_cast<int16_t>(f >> 16);
}

} // namespace spu_test
