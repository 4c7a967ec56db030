/* SPU mixer: catch-up, the per-frame mix, the output ring and the reset.
 *
 * The SPU runs on no scheduled event. spu_catch_up renders every whole frame (768 guest cycles)
 * between its clock and the present whenever the present matters (register accesses, DMA words,
 * CD-audio pushes, the host's audio pumps, state saves), in chunks of at most 2,048 frames into
 * static buffers. Each frame runs the voice engine, mixes in CD audio from the CD-audio ring,
 * writes the capture buffers, steps the noise generator and the reverb and applies the main
 * volume; finished frames go into the 16,384-frame output ring that the host frontend drains.
 * Emulation thread only; nothing is allocated while mixing. */
#include <cstring>

#include "core/clock.h"
#include "devices/audio_trace.h"
#include "devices/cd_audio.h"
#include "devices/spu_internal.h"

using namespace spu;

namespace {

constexpr uint32_t kChunk = 2048;

uint32_t s_block[kChunk];        /* the chunk being rendered (spu_catch_up.block) */
int16_t s_voice_sum[kChunk * 2]; /* clamped voice sums, audio trace tap 3 */
uint32_t s_out[SPU_OUT_RING];
uint32_t s_out_head, s_out_count;
uint64_t s_out_drops;

uint32_t pack(int32_t l, int32_t r)
{
    return static_cast<uint16_t>(l) | (static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16);
}

int32_t abs16(int32_t x)
{
    return x < 0 ? -x : x;
}

void queue_frame(uint32_t f)
{
    if (s_out_count == SPU_OUT_RING) {
        s_out_head = (s_out_head + 1) % SPU_OUT_RING;
        s_out_count--;
        s_out_drops++;
    }
    s_out[(s_out_head + s_out_count) % SPU_OUT_RING] = f;
    s_out_count++;
}

/* A capture word at an even address, after the interrupt check of its 8-byte unit. */
inline void write_capture(uint32_t addr, int16_t value, bool irq_enabled, uint16_t irq_unit)
{
    irq_check_word(irq_enabled, irq_unit, addr);
    ram_write16(addr, value);
}

void render_chunk(uint32_t frames, bool queue)
{
    const uint16_t cnt = g.regs[R_SPUCNT];
    const bool enabled = (cnt & 0x8000) != 0;
    const int nvoices = g.private_enabled ? kAllVoices : kHwVoices;
    bool any_active = false;
    if (enabled)
        for (int v = 0; v < nvoices && !any_active; v++) any_active = g.voices[v].active != 0;
    const int32_t cd_vol_l = static_cast<int16_t>(g.regs[R_CD_VOL_L]);
    const int32_t cd_vol_r = static_cast<int16_t>(g.regs[R_CD_VOL_R]);
    const int32_t noise_step_size = ((cnt >> 8) & 3) + 4;
    const int32_t noise_period = 0x20000 >> ((cnt >> 10) & 0xF);
    const bool cd_on = (cnt & 1) != 0;
    const bool cd_reverb = cd_on && (cnt & 4);
    const bool irq_enabled = (cnt & 0x40) != 0;
    const uint16_t irq_unit = g.regs[R_IRQ_ADDR];
    const bool shadow = spu_shadow_enabled() != 0;
    spu_shadow_tap_begin(shadow ? 1 : 0);
    reverb_chunk_begin();

    uint32_t chunk_peak = 0;
    for (uint32_t f = 0; f < frames; f++) {
        SpuShadowTapFrame *tap = shadow ? spu_shadow_tap_frame(f) : nullptr;
        int32_t main_l = effective_volume(g.sweep_main[0], g.regs[R_MAIN_VOL_L]);
        int32_t main_r = effective_volume(g.sweep_main[1], g.regs[R_MAIN_VOL_R]);
        if (!enabled) {
            s_block[f] = 0;
            s_voice_sum[2 * f] = s_voice_sum[2 * f + 1] = 0;
            if (tap) {
                tap->main_left = static_cast<int16_t>(main_l / 2);
                tap->main_right = static_cast<int16_t>(main_r / 2);
                tap->enabled = 0;
            }
            continue;
        }
        sweep_step(g.sweep_main[0], g.regs[R_MAIN_VOL_L]);
        sweep_step(g.sweep_main[1], g.regs[R_MAIN_VOL_R]);

        int32_t dry_l = 0, dry_r = 0, rev_l = 0, rev_r = 0;
        int16_t cap1 = 0, cap3 = 0;
        if (any_active) {
            // Each voice's volume sweeps step before its volumes are read; a voice's step reads
            // no sweep, so each voice is swept and stepped in turn.
            for (int v = 0; v < nvoices; v++) {
                const uint16_t *r = voice_regs(v);
                sweep_step(g.sweep_voice[v][0], r[V_VOL_L]);
                sweep_step(g.sweep_voice[v][1], r[V_VOL_R]);
                SpuShadowTapVoice *tv = tap ? &tap->voices[v] : nullptr;
                const int32_t o = g.voices[v].active ? voice_step(v, tv) : 0;
                if (v == 1) cap1 = static_cast<int16_t>(o);
                if (v == 3) cap3 = static_cast<int16_t>(o);
                if (o == 0 && !tv) continue; // nothing to mix, no tap to fill
                const int32_t vl = effective_volume(g.sweep_voice[v][0], r[V_VOL_L]);
                const int32_t vr = effective_volume(g.sweep_voice[v][1], r[V_VOL_R]);
                if (tv) {
                    tv->vol_left = static_cast<int16_t>(vl / 2);
                    tv->vol_right = static_cast<int16_t>(vr / 2);
                }
                if (o == 0) continue;
                const int32_t ol = (vl * o) >> 15, orr = (vr * o) >> 15;
                dry_l += ol;
                dry_r += orr;
                if (voice_feeds_reverb(v)) {
                    rev_l += ol;
                    rev_r += orr;
                }
            }
        }
        s_voice_sum[2 * f] = clamp16(dry_l);
        s_voice_sum[2 * f + 1] = clamp16(dry_r);

        const uint32_t cd = spu_cd_audio_take(cd_on ? 1 : 0);
        const int16_t cd_l = static_cast<int16_t>(cd & 0xFFFF), cd_r = static_cast<int16_t>(cd >> 16);
        if (cd_on) {
            const int32_t al = (cd_l * cd_vol_l) >> 15, ar = (cd_r * cd_vol_r) >> 15;
            dry_l += al;
            dry_r += ar;
            if (cd_reverb) {
                rev_l += al;
                rev_r += ar;
            }
        }

        const uint32_t p = g.capture_pos;
        write_capture(p, cd_l, irq_enabled, irq_unit);
        write_capture(p + 0x400, cd_r, irq_enabled, irq_unit);
        write_capture(p + 0x800, cap1, irq_enabled, irq_unit);
        write_capture(p + 0xC00, cap3, irq_enabled, irq_unit);
        g.capture_pos = (p + 2) & 0x3FF;

        noise_step(noise_step_size, noise_period);

        int32_t rv_l = 0, rv_r = 0;
        reverb_frame(rev_l, rev_r, (cnt >> 7) & 1, &rv_l, &rv_r);

        int32_t out_l = clamp16(static_cast<int64_t>(dry_l) + rv_l);
        int32_t out_r = clamp16(static_cast<int64_t>(dry_r) + rv_r);
        out_l = clamp16((static_cast<int64_t>(out_l) * main_l) >> 15);
        out_r = clamp16((static_cast<int64_t>(out_r) * main_r) >> 15);
        s_block[f] = pack(out_l, out_r);

        const uint32_t m = static_cast<uint32_t>(abs16(out_l) > abs16(out_r) ? abs16(out_l) : abs16(out_r));
        if (m != 0) g.nonzero_frames++;
        if (m > chunk_peak) chunk_peak = m;
        if (tap) {
            tap->main_left = static_cast<int16_t>(main_l / 2);
            tap->main_right = static_cast<int16_t>(main_r / 2);
            tap->enabled = 1;
        }
    }
    if (shadow) spu_shadow_tap_set_count(frames);

    if (enabled) audio_trace_pcm(AUDIO_TAP_VOICE_SUM, s_voice_sum, static_cast<int>(frames));
    g.render_frames += frames;
    g.last_peak = chunk_peak;
    if (chunk_peak > g.peak) g.peak = chunk_peak;
    spu_shadow_process(s_block, frames);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, reinterpret_cast<const int16_t *>(s_block), static_cast<int>(frames));
    if (queue)
        for (uint32_t f = 0; f < frames; f++) queue_frame(s_block[f]);
}

} // namespace

extern "C" {

void spu_catch_up(void)
{
    const uint64_t now = psx_get_cycle_count();
    if (!g.clock_valid) {
        g.clock = now;
        g.clock_valid = 1;
    } else if (now < g.clock) {
        /* The clock moved back (a state load): restart from the new present. */
        g.clock = now;
        return;
    }
    const uint64_t elapsed = now - g.clock;
    if (elapsed < SPU_CYCLES_PER_FRAME || g.catching_up) return;
    uint64_t n = elapsed / SPU_CYCLES_PER_FRAME;
    g.catching_up = 1;
    const uint64_t first = g.clock;
    g.clock += n * SPU_CYCLES_PER_FRAME;
    const bool queue = !g.gate || g.gate(elapsed, n, first) == 0;
    while (n > 0) {
        const uint32_t len = n > kChunk ? kChunk : static_cast<uint32_t>(n);
        render_chunk(len, queue);
        n -= len;
    }
    g.catching_up = 0;
}

void spu_init(void)
{
    psx_clock_deadline_changed(PSX_CLOCK_SPU_SAMPLE);
    banks_free();
    std::memset(g.ram, 0, sizeof g.ram);
    std::memset(g.regs, 0, sizeof g.regs);
    std::memset(g.voices, 0, sizeof g.voices);
    std::memset(g.private_regs, 0, sizeof g.private_regs);
    std::memset(g.private_modes, 0, sizeof g.private_modes);
    g.private_enabled = 0;
    spu_event_ring_clear();
    g.transfer_addr = 0;
    g.key_on_count = 0;
    g.render_frames = g.nonzero_frames = 0;
    g.last_peak = g.peak = 0;
    g.endx = g.kon = g.koff = 0;
    g.irq_flag = 0;
    g.noise_lfsr = 0;
    g.noise_timer = 0;
    reverb_reset();
    g.capture_pos = 0;
    std::memset(g.sweep_voice, 0, sizeof g.sweep_voice);
    std::memset(g.sweep_main, 0, sizeof g.sweep_main);
    spu_cd_audio_reset();
    spu_shadow_tap_begin(0);
    spu_shadow_reset();
    g.clock = 0;
    g.clock_valid = 0;
    g.catching_up = 0;
    s_out_head = s_out_count = 0;
}

void spu_set_output_gate(SpuOutputGate gate)
{
    g.gate = gate;
}

uint32_t spu_output_available(void)
{
    return s_out_count;
}

uint32_t spu_output_pop(uint32_t *frames, uint32_t count)
{
    const uint32_t n = count < s_out_count ? count : s_out_count;
    if (frames)
        for (uint32_t i = 0; i < n; i++) frames[i] = s_out[(s_out_head + i) % SPU_OUT_RING];
    s_out_head = (s_out_head + n) % SPU_OUT_RING;
    s_out_count -= n;
    return n;
}

void spu_output_drop(uint32_t count)
{
    spu_output_pop(nullptr, count);
}

void spu_output_flush(void)
{
    s_out_head = 0;
    s_out_count = 0;
}

uint64_t spu_output_overflow_drops(void)
{
    return s_out_drops;
}

} // extern "C"
