/* SPU sample banks and private voices, for mods.
 *
 * Mods register ADPCM data in 31 host-side banks (slot 0 means sound RAM) and either bind a bank
 * to the next key-on of a hardware voice or play it on one of 24 private voices the guest cannot
 * see. Private voices are voices 24..47 of the voice engine: same envelope, sweeps, mixer and
 * reverb; they read their registers from their own blocks and their samples only from their
 * bank. Banks are owned copies, freed by spu_init, and are not part of state images (a mod
 * registers them again; identical data is accepted). Emulation thread only. */
#include <cstdlib>
#include <cstring>

#include "devices/spu_internal.h"

using namespace spu;

namespace spu {

void banks_free()
{
    for (SampleBank &b : g.banks) {
        std::free(b.data);
        b.data = nullptr;
        b.length = 0;
    }
}

const uint8_t *bank_block(uint32_t bank, uint32_t addr)
{
    if (bank > 31) return nullptr;
    const SampleBank &b = g.banks[bank];
    if (!b.data || b.length < 16 || addr > b.length - 16) return nullptr;
    return b.data + addr;
}

} // namespace spu

extern "C" {

int spu_register_sample_bank(uint32_t index, const void *data, uint32_t length)
{
    if (index < 1 || index > 31 || !data || length < 16 || length > SPU_RAM_BYTES || (length % 16) != 0)
        return 0;
    SampleBank &b = g.banks[index];
    if (b.data) return b.length == length && std::memcmp(b.data, data, length) == 0 ? 1 : 0;
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(length));
    if (!copy) return 0;
    std::memcpy(copy, data, length);
    b.data = copy;
    b.length = length;
    return 1;
}

int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank)
{
    if (voice >= static_cast<uint32_t>(kHwVoices) || bank > 31) return 0;
    if (bank != 0 && !g.banks[bank].data) return 0;
    g.voices[voice].next_bank = bank;
    return 1;
}

int spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t registers[8], uint32_t mode)
{
    if (voice >= static_cast<uint32_t>(kHwVoices) || bank < 1 || bank > 31 || !g.banks[bank].data ||
        mode > 3 || !registers)
        return 0;
    spu_catch_up();
    const int v = kHwVoices + static_cast<int>(voice);
    g.private_enabled = 1;
    g.private_modes[voice] = static_cast<uint8_t>(mode);
    std::memcpy(g.private_regs[voice], registers, sizeof g.private_regs[voice]);
    Voice &vc = g.voices[v];
    std::memset(&vc, 0, sizeof vc);
    vc.bank = bank;
    vc.active = 1;
    vc.cur_addr = static_cast<uint32_t>(registers[V_START] & 0xFFFE) * 8;
    vc.repeat_addr = static_cast<uint32_t>(registers[V_REPEAT] & 0xFFFE) * 8;
    vc.position = 28;
    for (int side = 0; side < 2; side++) {
        const uint16_t reg = registers[V_VOL_L + side];
        if (!(reg & 0x8000)) g.sweep_voice[v][side].level = static_cast<int16_t>(static_cast<uint16_t>(reg * 2));
        g.sweep_voice[v][side].counter = 0;
    }
    g.key_on_count++;
    log_event(SPU_EV_KEYON, v, vc.cur_addr);
    return 1;
}

int spu_private_voice_stop(uint32_t mask)
{
    spu_catch_up();
    for (int i = 0; i < kHwVoices; i++)
        if ((mask >> i) & 1) key_off(kHwVoices + i);
    return 1;
}

int spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right)
{
    if (voice >= static_cast<uint32_t>(kHwVoices)) return 0;
    spu_catch_up();
    const int v = kHwVoices + static_cast<int>(voice);
    const uint16_t regs[2] = {static_cast<uint16_t>(left), static_cast<uint16_t>(right)};
    for (int side = 0; side < 2; side++) {
        g.private_regs[voice][V_VOL_L + side] = regs[side];
        if (!(regs[side] & 0x8000))
            g.sweep_voice[v][side].level = static_cast<int16_t>(static_cast<uint16_t>(regs[side] * 2));
        g.sweep_voice[v][side].counter = 0;
    }
    return 1;
}

uint32_t spu_private_voice_active(void)
{
    uint32_t mask = 0;
    for (int i = 0; i < kHwVoices; i++)
        if (g.voices[kHwVoices + i].active) mask |= 1u << i;
    return mask;
}

} // extern "C"
