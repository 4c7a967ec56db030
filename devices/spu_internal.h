/* State and helpers shared by the SPU's modules (spu*.cpp); not part of the SPU's interface.
 *
 * The SPU keeps all of its state in one record, `spu::g`, so that its modules (registers, voice
 * engine, mixer, reverb, private voices, state image) work on the same data without accessors.
 * Only the emulation thread touches it. */
#ifndef VANDORIEL_DEVICES_SPU_INTERNAL_H
#define VANDORIEL_DEVICES_SPU_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "devices/spu.h"
#include "devices/spu_shadow.h"

extern "C" const int16_t spu_gauss_table[512];

namespace spu {

constexpr int kHwVoices = 24;
constexpr int kAllVoices = 48;
constexpr uint32_t kRamMask = 0x7FFFF;

/* Register file indices (guest address - 0x1F801C00, halved). */
enum Reg : int {
    R_MAIN_VOL_L = 0xC0, R_MAIN_VOL_R = 0xC1, R_VLOUT = 0xC2, R_VROUT = 0xC3,
    R_KON_LO = 0xC4, R_KON_HI = 0xC5, R_KOFF_LO = 0xC6, R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8, R_PMON_HI = 0xC9, R_NON_LO = 0xCA, R_NON_HI = 0xCB,
    R_EON_LO = 0xCC, R_EON_HI = 0xCD, R_ENDX_LO = 0xCE, R_ENDX_HI = 0xCF,
    R_MBASE = 0xD1, R_IRQ_ADDR = 0xD2, R_TRANSFER_ADDR = 0xD3, R_FIFO = 0xD4, R_SPUCNT = 0xD5,
    R_SPUSTAT = 0xD7, R_CD_VOL_L = 0xD8, R_CD_VOL_R = 0xD9, R_CUR_MAIN_L = 0xDC,
    R_CUR_MAIN_R = 0xDD, R_REVERB_FIRST = 0xE0
};

/* Offsets inside a voice's eight registers. */
enum VoiceReg : int {
    V_VOL_L = 0, V_VOL_R = 1, V_PITCH = 2, V_START = 3, V_ADSR1 = 4, V_ADSR2 = 5, V_ADSR_VOL = 6,
    V_REPEAT = 7
};

enum Phase : uint8_t { PH_ATTACK = 0, PH_DECAY = 1, PH_SUSTAIN = 2, PH_RELEASE = 3 };

struct SweepEnv {
    int16_t level;
    uint32_t counter;
};

/* One voice. The field order is that of the voice record of the state image; key-on clears
 * everything from next_bank on. */
struct Voice {
    uint32_t active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint32_t bank;
    uint32_t next_bank;
    int16_t samples[28];
    int16_t previous[3];
    uint32_t position;
    uint32_t pitch_counter;
    int16_t hist1, hist2;
    uint8_t block_flags;
    uint16_t env_level;
    uint32_t env_counter;
    uint8_t env_phase;
};

struct SampleBank {
    uint8_t *data;
    uint32_t length;
};

struct State {
    uint8_t ram[SPU_RAM_BYTES];
    uint16_t regs[256];
    Voice voices[kAllVoices];
    SweepEnv sweep_voice[kAllVoices][2];
    SweepEnv sweep_main[2];
    uint32_t transfer_addr;
    uint32_t endx, kon, koff;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t key_on_count;

    /* Reverb. */
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;

    uint32_t capture_pos;

    /* Private voices of mods (voices 24..47). */
    uint16_t private_regs[kHwVoices][8];
    uint8_t private_modes[kHwVoices];
    uint32_t private_enabled;
    SampleBank banks[32];

    /* Mixer clock and statistics. */
    uint64_t clock;
    uint8_t clock_valid;
    uint8_t catching_up;
    SpuOutputGate gate;
    uint64_t render_frames, nonzero_frames;
    uint32_t last_peak, peak;
};

extern State g;

/* The eight registers of voice v: the register file for 0..23, the private block for 24..47. */
inline uint16_t *voice_regs(int v)
{
    return v < kHwVoices ? &g.regs[v * 8] : g.private_regs[v - kHwVoices];
}

inline int16_t clamp16(int64_t x)
{
    return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}

/* Sound RAM words are little-endian; on a little-endian host a word is one load or store. */
inline int16_t ram_read16(uint32_t addr)
{
    addr &= 0x7FFFE;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    int16_t v;
    std::memcpy(&v, g.ram + addr, sizeof v);
    return v;
#else
    return static_cast<int16_t>(g.ram[addr] | (g.ram[addr + 1] << 8));
#endif
}

inline void ram_write16(uint32_t addr, int16_t v)
{
    addr &= 0x7FFFE;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(g.ram + addr, &v, sizeof v);
#else
    g.ram[addr] = static_cast<uint8_t>(v);
    g.ram[addr + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
#endif
}

/* spu.cpp */
void irq_check(uint32_t first, uint32_t last);
/* irq_check of a one-word access at a (an even address: both bytes in one 8-byte unit), tested in
 * place against the interrupt's switch and unit as the caller took them from the registers
 * (irq_unit: the interrupt address register), so the common miss costs no call. */
inline void irq_check_word(bool irq_enabled, uint16_t irq_unit, uint32_t a)
{
    if (irq_enabled && static_cast<uint16_t>(a >> 3) == irq_unit) irq_check(a, a + 1);
}
void log_event(uint8_t kind, int voice, uint32_t address);
void key_on(int v);
void key_off(int v);
void spu_event_ring_clear();

/* spu_voice.cpp */
/* One output sample of an active voice (the mixer skips the others). */
int32_t voice_step(int v, SpuShadowTapVoice *tap);
void sweep_tick(SweepEnv &env, uint16_t reg);
void noise_step(int32_t step, int32_t period);

/* One step of a volume register's sweep (nothing for a fixed volume). */
inline void sweep_step(SweepEnv &env, uint16_t reg)
{
    if (reg & 0x8000) sweep_tick(env, reg);
}

/* The volume a register gives: the sweep's level, or the fixed volume doubled. */
inline int16_t effective_volume(const SweepEnv &env, uint16_t reg)
{
    if (reg & 0x8000) return env.level;
    return static_cast<int16_t>(static_cast<uint16_t>(reg * 2));
}

inline bool voice_plays_noise(int v)
{
    if (v < kHwVoices) {
        const uint32_t non = g.regs[R_NON_LO] | (static_cast<uint32_t>(g.regs[R_NON_HI]) << 16);
        return (non >> v) & 1;
    }
    return g.private_modes[v - kHwVoices] & 1;
}

inline bool voice_feeds_reverb(int v)
{
    if (v < kHwVoices) {
        const uint32_t eon = g.regs[R_EON_LO] | (static_cast<uint32_t>(g.regs[R_EON_HI]) << 16);
        return (eon >> v) & 1;
    }
    return (g.private_modes[v - kHwVoices] >> 1) & 1;
}

/* spu_reverb.cpp: the network's registers taken for a chunk of frames (they do not change while
 * it renders), then one output frame of reverb at half rate with them; returns the frame's
 * reverb output. */
void reverb_chunk_begin();
void reverb_frame(int32_t in_l, int32_t in_r, int master_enable, int32_t *out_l, int32_t *out_r);
void reverb_reset();

/* spu_private.cpp */
void banks_free();
const uint8_t *bank_block(uint32_t bank, uint32_t addr);

} // namespace spu

#endif
