/* SPU register file, sound-RAM transfers, the interrupt address and the SPU event ring.
 *
 * Owns the guest-visible side of the SPU: reads and writes of 0x1F801C00-0x1F801DFF (and the
 * current-volume mirror at 0x1F801E00-0x1F801E5F), key-on and key-off, the transfer FIFO and DMA
 * channel 4's word functions, the interrupt check every sound-RAM access makes against the IRQ
 * address register, and the 1,048,576-entry event ring the debug server reads. Every entry point
 * first brings the mixer up to the present (spu_catch_up), so a register change takes effect at
 * the output frame at which the guest made it. Raises interrupt line 9 through psx_irq_raise.
 * Emulation thread only. */
#include "devices/spu.h"

#include <cstddef>
#include <cstring>

#include "core/clock.h"
#include "core/guest_marks.h"
#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/ring_copy.h"
#include "devices/spu_internal.h"

namespace spu {

State g;

namespace {

SpuEvent s_events[SPU_EVENT_RING]; /* 32 MiB, untouched pages cost nothing until written */
uint32_t s_event_idx;
uint64_t s_event_seq;

constexpr uint32_t kIoBase = 0x1F801C00;

} // namespace

void spu_event_ring_clear()
{
    s_event_idx = 0;
    s_event_seq = 0;
}

void log_event(uint8_t kind, int voice, uint32_t address)
{
    SpuEvent &e = s_events[s_event_idx % SPU_EVENT_RING];
    e.seq = s_event_seq;
    e.frame = static_cast<uint32_t>(s_frame_count);
    e.kind = kind;
    e.address = address;
    if (voice < 0) {
        e.voice = 0xFF;
        e.pitch = e.adsr1 = e.adsr2 = e.vol_left = e.vol_right = 0;
    } else {
        const uint16_t *r = voice_regs(voice);
        e.voice = static_cast<uint8_t>(voice);
        e.pitch = r[V_PITCH];
        e.adsr1 = r[V_ADSR1];
        e.adsr2 = r[V_ADSR2];
        e.vol_left = r[V_VOL_L];
        e.vol_right = r[V_VOL_R];
    }
    s_event_idx = (s_event_idx + 1) % SPU_EVENT_RING;
    s_event_seq++;
}

/* The SPU interrupt: an access to the 8-byte unit named by the IRQ address register raises line 9
 * once; it stays quiet until the guest acknowledges by clearing SPUCNT bit 6. */
void irq_check(uint32_t first, uint32_t last)
{
    if (!(g.regs[R_SPUCNT] & 0x40)) return;
    const uint16_t target = g.regs[R_IRQ_ADDR];
    for (uint32_t u = first >> 3; u <= (last >> 3); u++) {
        if (static_cast<uint16_t>(u) != target) continue;
        if (!g.irq_flag) {
            g.irq_flag = 1;
            psx_irq_raise(9, static_cast<int32_t>(u * 8));
            log_event(SPU_EV_IRQ, -1, u * 8);
        }
        return;
    }
}

void key_on(int v)
{
    Voice &vc = g.voices[v];
    const uint32_t bank = vc.next_bank;
    std::memset(&vc.next_bank, 0, sizeof(Voice) - offsetof(Voice, next_bank));
    vc.bank = bank;
    const uint16_t *r = voice_regs(v);
    vc.active = 1;
    vc.cur_addr = static_cast<uint32_t>(r[V_START] & 0xFFFE) * 8;
    vc.repeat_addr = static_cast<uint32_t>(r[V_REPEAT] & 0xFFFE) * 8;
    vc.position = 28;
    g.key_on_count++;
    if (v < kHwVoices) g.endx &= ~(1u << v);
    log_event(SPU_EV_KEYON, v, vc.cur_addr);
}

void key_off(int v)
{
    Voice &vc = g.voices[v];
    if (!vc.active) return;
    log_event(SPU_EV_KEYOFF, v, vc.cur_addr);
    vc.env_phase = PH_RELEASE;
    vc.env_counter = 0;
}

} // namespace spu

using namespace spu;

namespace {

/* Read value of a volume register: the moving level in sweep mode, else what was written. */
uint16_t volume_read(const SweepEnv &env, uint16_t reg)
{
    return (reg & 0x8000) ? static_cast<uint16_t>(env.level) : reg;
}

void volume_write(SweepEnv &env, uint16_t value)
{
    if (!(value & 0x8000)) env.level = static_cast<int16_t>(static_cast<uint16_t>(value * 2));
    env.counter = 0;
}

/* KON and KOFF: latch the written half, then act on each set bit (voices 0-15 in the low half,
 * 16-23 in bits 0-7 of the high half). */
void latch_and_key(uint32_t &latch, bool high, uint16_t value, void (*act)(int))
{
    if (high) latch = (latch & 0xFFFFu) | (static_cast<uint32_t>(value) << 16);
    else latch = (latch & 0xFFFF0000u) | value;
    const int base = high ? 16 : 0, n = high ? 8 : 16;
    for (int i = 0; i < n; i++)
        if (value & (1u << i)) act(base + i);
}

void fifo_write(uint16_t value)
{
    const uint32_t a = g.transfer_addr;
    irq_check(a, a + 1);
    if (a + 1 <= kRamMask) {
        g.ram[a] = static_cast<uint8_t>(value);
        g.ram[a + 1] = static_cast<uint8_t>(value >> 8);
    }
    g.transfer_addr = (a + 2) & kRamMask;
}

} // namespace

extern "C" {

uint16_t spu_read(uint32_t address)
{
    spu_catch_up();
    address &= 0x1FFFFFFF;
    if (address >= 0x1F801E00 && address < 0x1F801E60) {
        const int v = static_cast<int>((address - 0x1F801E00) >> 2);
        const int side = (address >> 1) & 1;
        return static_cast<uint16_t>(effective_volume(g.sweep_voice[v][side], g.regs[v * 8 + side]));
    }
    if (address < kIoBase || address > 0x1F801DFF) return 0;
    const int idx = static_cast<int>((address - kIoBase) >> 1);
    if (idx < 0xC0) {
        const int v = idx >> 3;
        switch (idx & 7) {
        case V_VOL_L:
        case V_VOL_R:
            return volume_read(g.sweep_voice[v][idx & 1], g.regs[idx]);
        case V_ADSR_VOL:
            return g.voices[v].env_level;
        default:
            return g.regs[idx];
        }
    }
    switch (idx) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R:
        return volume_read(g.sweep_main[idx & 1], g.regs[idx]);
    case R_CUR_MAIN_L:
    case R_CUR_MAIN_R:
        return volume_read(g.sweep_main[idx & 1], g.regs[R_MAIN_VOL_L + (idx & 1)]);
    case R_ENDX_LO:
        return static_cast<uint16_t>(g.endx & 0xFFFF);
    case R_ENDX_HI:
        return static_cast<uint16_t>((g.endx >> 16) & 0xFF);
    case R_SPUSTAT: {
        const uint16_t cnt = g.regs[R_SPUCNT];
        return static_cast<uint16_t>((cnt & 0x3F) | (g.irq_flag ? 0x40 : 0) | ((cnt & 0x20) << 2) |
                                     ((g.capture_pos & 0x200) << 2));
    }
    default:
        return g.regs[idx];
    }
}

void spu_write(uint32_t address, uint16_t value)
{
    spu_catch_up();
    address &= 0x1FFFFFFF;
    if (address < kIoBase || address > 0x1F801DFF) return;
    audio_trace_event(AUDIO_TRACE_REG, static_cast<int32_t>(address), value);
    const int idx = static_cast<int>((address - kIoBase) >> 1);
    g.regs[idx] = value;
    if (idx == R_SPUCNT) psx_clock_deadline_changed(PSX_CLOCK_SPU_SAMPLE); // its interrupt enable gates the event
    if (idx < 0xC0) {
        const int v = idx >> 3;
        switch (idx & 7) {
        case V_VOL_L:
        case V_VOL_R:
            volume_write(g.sweep_voice[v][idx & 1], value);
            break;
        case V_REPEAT:
            g.voices[v].repeat_addr = (static_cast<uint32_t>(value) * 8) & 0x7FFF0;
            break;
        default:
            break;
        }
        return;
    }
    switch (idx) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R:
        volume_write(g.sweep_main[idx & 1], value);
        break;
    case R_KON_LO:
    case R_KON_HI:
        latch_and_key(g.kon, idx == R_KON_HI, value, key_on);
        break;
    case R_KOFF_LO:
    case R_KOFF_HI:
        latch_and_key(g.koff, idx == R_KOFF_HI, value, key_off);
        break;
    case R_MBASE:
        g.rev_cur = static_cast<uint32_t>(value) * 8;
        break;
    case R_IRQ_ADDR:
        irq_check(g.transfer_addr, g.transfer_addr + 1);
        break;
    case R_TRANSFER_ADDR:
        g.transfer_addr = static_cast<uint32_t>(value) * 8;
        irq_check(g.transfer_addr, g.transfer_addr);
        break;
    case R_FIFO:
        fifo_write(value);
        break;
    case R_SPUCNT:
        if (!(value & 0x40)) g.irq_flag = 0;
        else irq_check(g.transfer_addr, g.transfer_addr + 1);
        break;
    default:
        break;
    }
}

void spu_dma_write(uint32_t word)
{
    spu_catch_up();
    const uint32_t a = g.transfer_addr;
    irq_check(a, a + 3);
    if (a + 3 <= kRamMask) {
        g.ram[a] = static_cast<uint8_t>(word);
        g.ram[a + 1] = static_cast<uint8_t>(word >> 8);
        g.ram[a + 2] = static_cast<uint8_t>(word >> 16);
        g.ram[a + 3] = static_cast<uint8_t>(word >> 24);
    }
    g.transfer_addr = (a + 4) & kRamMask;
}

uint32_t spu_dma_read(void)
{
    spu_catch_up();
    const uint32_t a = g.transfer_addr;
    irq_check(a, a + 3);
    uint32_t word = 0;
    if (a + 3 <= kRamMask)
        word = g.ram[a] | (g.ram[a + 1] << 8) | (g.ram[a + 2] << 16) |
               (static_cast<uint32_t>(g.ram[a + 3]) << 24);
    g.transfer_addr = (a + 4) & kRamMask;
    return word;
}

int spu_dma_ready(void)
{
    return 1;
}

uint16_t spu_ctrl_read(void)
{
    return g.regs[R_SPUCNT];
}

uint8_t *spu_get_ram(void)
{
    return g.ram;
}

uint8_t *spu_get_ram_ptr(void)
{
    return g.ram;
}

uint32_t spu_get_ram_bytes(void)
{
    return SPU_RAM_BYTES;
}

uint32_t spu_ram_peek(uint32_t address, void *dst, uint32_t len)
{
    if (address > kRamMask || !dst) return 0;
    const uint32_t n = len < SPU_RAM_BYTES - address ? len : SPU_RAM_BYTES - address;
    std::memcpy(dst, g.ram + address, n);
    return n;
}

uint64_t spu_event_total(void)
{
    return s_event_seq;
}

uint32_t spu_event_get(SpuEvent *out, uint32_t count)
{
    return ring_copy_newest(s_events, SPU_EVENT_RING, s_event_seq, out, count);
}

void spu_event_reset(void)
{
    spu_event_ring_clear();
}

} // extern "C"
