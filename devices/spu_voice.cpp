/* SPU voice engine: ADPCM block decoding, Gaussian interpolation, ADSR envelopes, pitch, volume
 * sweeps and the noise generator.
 *
 * The mixer (spu_mixer.cpp) calls voice_step once per output frame for every active voice, then
 * noise_step once. The engine follows the console's documented behaviour with the simplifications
 * this SPU makes everywhere: addresses are 16-byte aligned at key-on, pitch modulation is not
 * performed, the pitch register is taken to 14 bits, and ADPCM shifts above 12 act as 12.
 * Private voices (24..47) read their registers from their own block, choose noise and reverb by
 * their mode bits, never touch ENDX or a repeat register, and read only from their sample bank. */
#include <cstring>

#include "devices/spu_internal.h"

namespace spu {

namespace {

constexpr int kFilterK0[5] = {0, 60, 115, 98, 122};
constexpr int kFilterK1[5] = {0, 0, -52, -55, -60};

/* The end block a voice plays when its bank or address is missing: silent, flagged loop end, so
 * the voice stops at the next fetch. */
constexpr uint8_t kSilentEndBlock[16] = {0x00, 0x01};

/* One tick of the envelope rate rule shared by the ADSR phases and the volume sweeps. Returns true
 * when the counter overflowed, with the level change in `step`. `never` marks the rate value that
 * must never advance (all rate bits set). */
[[gnu::always_inline]] inline bool rate_tick(uint32_t &counter, int rate, bool increase, bool exponential, int32_t level,
               bool never, int32_t &out_step)
{
    int32_t step = increase ? 7 - (rate & 3) : (rate & 3) - 8;
    if (rate < 44) step = static_cast<int32_t>(static_cast<uint32_t>(step) << ((47 - rate) >> 2));
    uint32_t increment = rate < 48 ? 0x8000u : (0x8000u >> ((rate - 44) >> 2));
    if (exponential && !increase) {
        step = static_cast<int32_t>((static_cast<int64_t>(step) * level) >> 15);
    } else if (exponential && increase && level >= 0x6000) {
        if (rate <= 39) {
            step >>= 2;
        } else if (rate <= 43) {
            step >>= 1;
            increment = 0x4000;
        } else {
            increment >>= 2;
        }
    }
    if (increment == 0 && !never) increment = 1;
    counter += increment;
    if (counter & 0x8000) {
        counter = 0;
        out_step = step;
        return true;
    }
    return false;
}

/* The level change of one envelope tick, 0 when the counter did not overflow. */
inline int32_t rate_step(uint32_t &counter, int rate, bool increase, bool exponential, int32_t level,
                  bool never)
{
    int32_t step = 0;
    return rate_tick(counter, rate, increase, exponential, level, never, step) ? step : 0;
}

inline void envelope_step(Voice &vc, const uint16_t *r)
{
    const uint16_t adsr1 = r[V_ADSR1], adsr2 = r[V_ADSR2];
    int32_t level = vc.env_level;
    if (vc.env_phase == PH_ATTACK && level == 0x7FFF) vc.env_phase = PH_DECAY;
    switch (vc.env_phase) {
    case PH_ATTACK: {
        const int rate = (adsr1 >> 8) & 0x7F;
        level += rate_step(vc.env_counter, rate, true, (adsr1 & 0x8000) != 0, level, rate == 127);
        if (level > 0x7FFF) level = 0x7FFF;
        break;
    }
    case PH_DECAY: {
        const int rate = ((adsr1 >> 4) & 0xF) * 4;
        level += rate_step(vc.env_counter, rate, false, true, level, false);
        if (level < 0) level = 0;
        if (level < ((adsr1 & 0xF) + 1) * 0x800) vc.env_phase = PH_SUSTAIN;
        break;
    }
    case PH_SUSTAIN: {
        const int rate = (adsr2 >> 6) & 0x7F;
        const bool dec = (adsr2 & 0x4000) != 0;
        level += rate_step(vc.env_counter, rate, !dec, (adsr2 & 0x8000) != 0, level, rate == 127);
        if (dec && (level < 0 || (level & 0x8000))) level = 0;
        if (!dec && level > 0x7FFF) level = 0x7FFF;
        break;
    }
    default: {
        const int rate = (adsr2 & 0x1F) * 4;
        level += rate_step(vc.env_counter, rate, false, (adsr2 & 0x20) != 0, level, rate == 124);
        if (level < 0) level = 0;
        break;
    }
    }
    vc.env_level = static_cast<uint16_t>(level);
}

void decode_block(Voice &vc, const uint8_t *block)
{
    const int header = block[0];
    int shift = header & 0xF;
    if (shift > 12) shift = 12;
    const int filter = header >= 0x50 ? 0 : (header >> 4);
    const int k0 = kFilterK0[filter], k1 = kFilterK1[filter];
    vc.previous[0] = vc.samples[25];
    vc.previous[1] = vc.samples[26];
    vc.previous[2] = vc.samples[27];
    int32_t h1 = vc.hist1, h2 = vc.hist2;
    for (int i = 0; i < 28; i++) {
        const int nibble = (block[2 + (i >> 1)] >> ((i & 1) * 4)) & 0xF;
        const int32_t raw = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
        const int32_t value = clamp16(raw + ((k0 * h1 + k1 * h2 + 32) >> 6));
        vc.samples[i] = static_cast<int16_t>(value);
        h2 = h1;
        h1 = value;
    }
    vc.hist1 = static_cast<int16_t>(h1);
    vc.hist2 = static_cast<int16_t>(h2);
}

void fetch_block(int v, Voice &vc)
{
    if (vc.block_flags & 1) {
        vc.cur_addr = vc.repeat_addr & kRamMask;
        if (vc.block_flags & 2) {
            log_event(SPU_EV_END_LOOP, v, vc.repeat_addr);
        } else {
            log_event(SPU_EV_END_STOP, v, vc.repeat_addr & kRamMask);
            vc.env_phase = PH_RELEASE;
            vc.env_counter = 0;
            vc.env_level = 0;
        }
    }
    uint32_t addr = vc.cur_addr & kRamMask;
    if (addr >= 0x7FFF1) addr = 0;
    const uint8_t *block;
    if (vc.bank == 0) {
        irq_check(addr, addr + 15);
        block = g.ram + addr;
    } else {
        block = bank_block(vc.bank, addr);
        if (!block) block = kSilentEndBlock;
    }
    decode_block(vc, block);
    const uint8_t flags = block[1];
    if (flags & 4) {
        vc.repeat_addr = addr;
        if (v < kHwVoices) g.regs[v * 8 + V_REPEAT] = static_cast<uint16_t>(addr / 8);
    }
    vc.block_flags = flags;
    vc.position = 0;
    vc.cur_addr = (addr + 16) & kRamMask;
    if (v < kHwVoices && (flags & 1)) g.endx |= 1u << v;
}

inline int16_t sample_at(const Voice &vc, int k)
{
    return k >= 0 ? vc.samples[k] : vc.previous[3 + k];
}

} // namespace

int32_t voice_step(int v, SpuShadowTapVoice *tap)
{
    Voice &vc = g.voices[v];
    const uint16_t *r = voice_regs(v);
    if (vc.position >= 28) fetch_block(v, vc);

    const int p = static_cast<int>(vc.position);
    int32_t s;
    if (voice_plays_noise(v)) {
        s = static_cast<int16_t>(g.noise_lfsr);
    } else {
        const int i = (vc.pitch_counter >> 4) & 0xFF;
        int32_t x0, x1, x2, x3; // the samples at p - 3 .. p
        if (p >= 3) {
            x0 = vc.samples[p - 3], x1 = vc.samples[p - 2], x2 = vc.samples[p - 1], x3 = vc.samples[p];
        } else {
            x0 = sample_at(vc, p - 3), x1 = sample_at(vc, p - 2), x2 = sample_at(vc, p - 1), x3 = sample_at(vc, p);
        }
        const int32_t acc = spu_gauss_table[0xFF - i] * x0 + spu_gauss_table[0x1FF - i] * x1 +
                            spu_gauss_table[0x100 + i] * x2 + spu_gauss_table[i] * x3;
        s = static_cast<int16_t>(acc >> 15);
    }
    if (tap) {
        tap->xm1 = vc.samples[p > 0 ? p - 1 : 0];
        tap->x0 = vc.samples[p];
        tap->x1 = vc.samples[(p < 26 ? p : 26) + 1];
        tap->x2 = vc.samples[(p < 25 ? p : 25) + 2];
        tap->fraction = static_cast<float>(vc.pitch_counter) * (1.0f / 4096.0f);
        tap->level = vc.env_level;
        tap->valid = 1;
    }
    const int32_t out = clamp16((static_cast<int64_t>(s) * vc.env_level) >> 15);

    envelope_step(vc, r);
    if (vc.env_phase == PH_RELEASE && vc.env_level == 0) vc.active = 0;

    vc.pitch_counter += r[V_PITCH] & 0x3FFF;
    while (vc.pitch_counter >= 0x1000 && vc.position < 28) {
        vc.position++;
        vc.pitch_counter -= 0x1000;
    }
    return out;
}

void sweep_tick(SweepEnv &env, uint16_t reg)
{
    const int rate = reg & 0x7F;
    const bool decrease = (reg & 0x2000) != 0;
    const bool exponential = (reg & 0x4000) != 0;
    const bool negative = (reg & 0x1000) != 0;
    int32_t level = negative ? -static_cast<int32_t>(env.level) : env.level;
    if (level < 0) level = 0;
    if (level > 0x7FFF) level = 0x7FFF;
    int32_t step = 0;
    if (!rate_tick(env.counter, rate, !decrease, exponential, level, rate == 127, step)) return;
    level += step;
    if (level < 0) level = 0;
    if (level > 0x7FFF) level = 0x7FFF;
    env.level = static_cast<int16_t>(negative ? -level : level);
}

void noise_step(int32_t step, int32_t period)
{
    g.noise_timer -= step;
    if (g.noise_timer < 0) {
        const uint16_t old = g.noise_lfsr;
        const int bit = 1 ^ ((old >> 15) & 1) ^ ((old >> 12) & 1) ^ ((old >> 11) & 1) ^ ((old >> 10) & 1);
        g.noise_lfsr = static_cast<uint16_t>((old << 1) | bit);
        g.noise_timer += period;
        if (g.noise_timer < 0) g.noise_timer += period;
    }
}

} // namespace spu
