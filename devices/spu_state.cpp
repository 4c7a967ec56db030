/* The SPU's state-image section and its diagnostic records.
 *
 * Section layout (little-endian, packed): the register file (512 bytes), voices 0..23 (114-byte
 * records), 64 bytes of globals (transfer address, latches, noise, reverb, capture position, main
 * sweeps), the 24 private voices when mods used them, and the pending fraction of a frame. Sizes
 * 3,316 and 6,460, plus the older 3,312 and 6,456 without the pending field. Sound RAM and the
 * CD-audio ring have sections of their own.
 *
 * Reading parses and checks the whole section before anything is restored, so a refused section
 * leaves the SPU exactly as it was: voice positions (0..28), envelope phases, bank numbers,
 * private modes, the reverb phase and current address and the capture position must be in range;
 * addresses are masked to sound RAM. Emulation thread only. */
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/digest.h"
#include "devices/cd_audio.h"
#include "devices/spu_internal.h"

using namespace spu;

namespace {

// Turns the live SPU state in g into a packed byte image and back, and fills plain records from it
// for diagnostics. Writing first brings the SPU up to the current cycle, then streams every field
// in a fixed order. Reading goes through a temporary Parsed and copies it into g only after the
// last check has passed. The image has no tags or field lengths, so writer and parser must name
// the same fields in the same order, and the total size alone tells the layouts apart.
constexpr uint32_t kVoiceBytes = 114;
// These sizes are counted by hand from the write calls; a field added to a record must be added
// here too, or buffers and digest ranges no longer match.
constexpr uint32_t kGlobalsOffset = 512 + kHwVoices * kVoiceBytes; /* 3248 */
constexpr uint32_t kBaseBytes = kGlobalsOffset + 64;                /* 3312 */
constexpr uint32_t kPrivateBytes = kHwVoices * (16 + 1 + kVoiceBytes); /* 3144 */

// Emits single bytes, so the image depends on neither the host's byte order nor alignment: 0x1234
// is stored as 34 12. There is no bounds check; the buffer must hold spu_snapshot_bytes() bytes.
struct Writer {
    uint8_t *p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v)); u8(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)); u16(static_cast<uint16_t>(v >> 16)); }
};

// Mirrors Writer, also without a bounds check, so the length must be verified first. The low half
// is read in its own statement because the evaluation order inside one expression isn't fixed.
struct Reader {
    const uint8_t *p;
    uint8_t u8() { return *p++; }
    uint16_t u16() { const uint16_t lo = u8(); return static_cast<uint16_t>(lo | (u8() << 8)); }
    uint32_t u32() { const uint32_t lo = u16(); return lo | (static_cast<uint32_t>(u16()) << 16); }
    int16_t s16() { return static_cast<int16_t>(u16()); }
};

/* spu_w_voice / spu_r_voice: one 114-byte voice record with its two volume sweeps. */
void spu_w_voice(Writer &w, const Voice &v, const SweepEnv sw[2])
{
    w.u32(v.active);
    w.u32(v.cur_addr);
    w.u32(v.repeat_addr);
    w.u32(v.bank);
    w.u32(v.next_bank);
    for (int16_t s : v.samples) w.u16(static_cast<uint16_t>(s));
    for (int16_t s : v.previous) w.u16(static_cast<uint16_t>(s));
    w.u32(v.position);
    w.u32(v.pitch_counter);
    w.u16(static_cast<uint16_t>(v.hist1));
    w.u16(static_cast<uint16_t>(v.hist2));
    w.u8(v.block_flags);
    w.u16(v.env_level);
    w.u32(v.env_counter);
    w.u8(v.env_phase);
    for (int side = 0; side < 2; side++) {
        w.u16(static_cast<uint16_t>(sw[side].level));
        w.u32(sw[side].counter);
    }
}

/* Reads a voice record into `v` and `sw`; false when it is out of range. */
bool spu_r_voice(Reader &r, Voice &v, SweepEnv sw[2])
{
    // Fields are stored as they are read, so `v` and `sw` are already altered when the checks at
    // the end fail; callers pass scratch storage, not the live voices.
    v.active = r.u32();
    v.cur_addr = r.u32() & kRamMask;
    v.repeat_addr = r.u32() & kRamMask;
    v.bank = r.u32();
    v.next_bank = r.u32();
    for (int16_t &s : v.samples) s = r.s16();
    for (int16_t &s : v.previous) s = r.s16();
    v.position = r.u32();
    v.pitch_counter = r.u32();
    v.hist1 = r.s16();
    v.hist2 = r.s16();
    v.block_flags = r.u8();
    v.env_level = r.u16();
    v.env_counter = r.u32();
    v.env_phase = r.u8();
    for (int side = 0; side < 2; side++) {
        sw[side].level = r.s16();
        sw[side].counter = r.u32();
    }
    // Position 28 is valid although samples has 28 entries: it means the block is used up, and
    // voice_step fetches a new one before it indexes. Anything larger could read past the array.
    return v.bank <= 31 && v.next_bank <= 31 && v.position <= 28 && v.env_phase <= PH_RELEASE &&
           v.env_level <= 0x7FFF;
}

void write_section(uint8_t *buffer, bool with_private)
{
    Writer w{buffer};
    for (uint16_t r : g.regs) w.u16(r);
    for (int v = 0; v < kHwVoices; v++) spu_w_voice(w, g.voices[v], g.sweep_voice[v]);
    w.u32(g.transfer_addr);
    w.u32(g.key_on_count);
    w.u32(g.endx);
    w.u32(g.kon);
    w.u32(g.koff);
    w.u8(g.irq_flag);
    w.u16(g.noise_lfsr);
    w.u32(static_cast<uint32_t>(g.noise_timer));
    w.u32(g.rev_cur);
    w.u8(g.rev_phase);
    w.u32(static_cast<uint32_t>(g.rev_in_hold_l));
    w.u32(static_cast<uint32_t>(g.rev_in_hold_r));
    w.u32(static_cast<uint32_t>(g.rev_out_l));
    w.u32(static_cast<uint32_t>(g.rev_out_r));
    w.u32(g.capture_pos);
    for (const SweepEnv &s : g.sweep_main) {
        w.u16(static_cast<uint16_t>(s.level));
        w.u32(s.counter);
    }
    if (with_private) {
        for (int i = 0; i < kHwVoices; i++) {
            for (uint16_t r : g.private_regs[i]) w.u16(r);
            w.u8(g.private_modes[i]);
            // Private voices share the arrays with the hardware voices, starting at index
            // kHwVoices, so private voice 0 is entry 24.
            spu_w_voice(w, g.voices[kHwVoices + i], g.sweep_voice[kHwVoices + i]);
        }
    }
    const uint64_t now = psx_get_cycle_count();
    // Stores the distance from the SPU's clock and not the clock itself, so the image can be
    // restored at a different cycle count.
    w.u32(static_cast<uint32_t>(now - g.clock));
}

/* Everything a section restores, parsed and checked before any of it reaches the SPU. */
struct Parsed {
    uint16_t regs[256];
    Voice voices[kAllVoices];
    SweepEnv sweep_voice[kAllVoices][2];
    SweepEnv sweep_main[2];
    uint16_t private_regs[kHwVoices][8];
    uint8_t private_modes[kHwVoices];
    uint32_t transfer_addr, key_on_count, endx, kon, koff;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t capture_pos;
    uint32_t pending;
};

bool parse_section(const uint8_t *buffer, uint32_t size, Parsed &s)
{
    // The caller must already have checked the size against the four known ones; here it only
    // selects which optional parts follow.
    const bool with_private = size == 6456 || size == 6460;
    Reader r{buffer};
    for (uint16_t &reg : s.regs) reg = r.u16();
    for (int v = 0; v < kHwVoices; v++)
        if (!spu_r_voice(r, s.voices[v], s.sweep_voice[v])) return false;
    s.transfer_addr = r.u32() & kRamMask;
    s.key_on_count = r.u32();
    s.endx = r.u32();
    s.kon = r.u32();
    s.koff = r.u32();
    s.irq_flag = r.u8();
    s.noise_lfsr = r.u16();
    s.noise_timer = static_cast<int32_t>(r.u32());
    s.rev_cur = r.u32();
    s.rev_phase = r.u8();
    s.rev_in_hold_l = static_cast<int32_t>(r.u32());
    s.rev_in_hold_r = static_cast<int32_t>(r.u32());
    s.rev_out_l = static_cast<int32_t>(r.u32());
    s.rev_out_r = static_cast<int32_t>(r.u32());
    s.capture_pos = r.u32();
    for (SweepEnv &sw : s.sweep_main) {
        sw.level = r.s16();
        sw.counter = r.u32();
    }
    /* The reverb's current address lives inside its work area and stays even; the capture
     * position is an even offset inside the 1 KiB capture buffers. */
    const uint32_t rev_base = static_cast<uint32_t>(s.regs[R_MBASE]) * 8;
    // 0x7FFFE is the last 16-bit word of sound RAM. With R_MBASE at 0xE000 the work area starts at
    // 0x70000, so even addresses from 0x70000 to 0x7FFFE pass.
    if (s.rev_cur > 0x7FFFE || (s.rev_cur & 1) || s.rev_cur < rev_base || s.rev_phase > 1) return false;
    if (s.capture_pos > 0x3FE || (s.capture_pos & 1)) return false;
    std::memset(s.private_regs, 0, sizeof s.private_regs);
    std::memset(s.private_modes, 0, sizeof s.private_modes);
    // An image without private voices must still yield defined, inactive ones, because the restore
    // copies the whole voice arrays.
    for (int v = kHwVoices; v < kAllVoices; v++) {
        std::memset(&s.voices[v], 0, sizeof(Voice));
        std::memset(s.sweep_voice[v], 0, sizeof s.sweep_voice[v]);
    }
    if (with_private) {
        for (int i = 0; i < kHwVoices; i++) {
            for (uint16_t &reg : s.private_regs[i]) reg = r.u16();
            s.private_modes[i] = r.u8();
            if (s.private_modes[i] > 3) return false;
            if (!spu_r_voice(r, s.voices[kHwVoices + i], s.sweep_voice[kHwVoices + i])) return false;
        }
    }
    // The remainder keeps the pending time below one frame whatever the image holds. The older
    // sizes have no such field and start exactly on a frame boundary.
    s.pending = (size == 3316 || size == 6460) ? r.u32() % SPU_CYCLES_PER_FRAME : 0;
    return true;
}

// Kept between calls and only ever enlarged, so repeated digests don't allocate each time.
uint8_t *s_digest_scratch;
uint32_t s_digest_scratch_size;

// Starts from all ones and inverts the result, the usual CRC-32 convention.
uint32_t crc_of(const uint8_t *p, uint32_t n)
{
    return ~crc32_update(0xFFFFFFFFu, p, n);
}

} // namespace

extern "C" {

// The answer changes with private_enabled, so ask again before each write. Only the layouts with
// the pending field, 3,316 or 6,460 bytes, are produced; the older two are just accepted when
// reading.
uint32_t spu_snapshot_bytes(void)
{
    return g.private_enabled ? kBaseBytes + kPrivateBytes + 4 : kBaseBytes + 4;
}

int spu_snapshot_len_ok(int size)
{
    return size == 3312 || size == 3316 || size == 6456 || size == 6460;
}

void spu_snapshot_write(uint8_t *buffer)
{
    if (!buffer) return;
    // Must come before the fields are written, so that they describe the SPU at the current cycle.
    // Taking a snapshot therefore advances the live SPU.
    spu_catch_up();
    write_section(buffer, g.private_enabled != 0);
}

// Runs the same parser as spu_snapshot_read but discards the result, so g is untouched. A 0 can
// also mean that the temporary couldn't be allocated.
int spu_snapshot_validate(const uint8_t *buffer, uint32_t size)
{
    if (!buffer || !spu_snapshot_len_ok(static_cast<int>(size))) return 0;
    Parsed *s = static_cast<Parsed *>(std::malloc(sizeof(Parsed)));
    if (!s) return 0;
    const bool ok = parse_section(buffer, size, *s);
    std::free(s);
    return ok ? 1 : 0;
}

// Returns 1 once everything is restored. On 0, for a bad size, a failed allocation or a refused
// section, no field of g has been changed here.
int spu_snapshot_read(const uint8_t *buffer, uint32_t size)
{
    psx_clock_deadline_changed(PSX_CLOCK_SPU_SAMPLE);
    if (!buffer || !spu_snapshot_len_ok(static_cast<int>(size))) return 0;
    Parsed *s = static_cast<Parsed *>(std::malloc(sizeof(Parsed)));
    if (!s) return 0;
    if (!parse_section(buffer, size, *s)) {
        std::free(s);
        return 0;
    }
    // The image has no flag for private voices; its size carries that fact.
    g.private_enabled = (size == 6456 || size == 6460) ? 1 : 0;
    // The array copies take their length from the destination, so the arrays in Parsed must keep
    // the same types and dimensions as those in g.
    std::memcpy(g.regs, s->regs, sizeof g.regs);
    std::memcpy(g.voices, s->voices, sizeof g.voices);
    std::memcpy(g.sweep_voice, s->sweep_voice, sizeof g.sweep_voice);
    std::memcpy(g.sweep_main, s->sweep_main, sizeof g.sweep_main);
    std::memcpy(g.private_regs, s->private_regs, sizeof g.private_regs);
    std::memcpy(g.private_modes, s->private_modes, sizeof g.private_modes);
    g.transfer_addr = s->transfer_addr;
    g.key_on_count = s->key_on_count;
    g.endx = s->endx;
    g.kon = s->kon;
    g.koff = s->koff;
    g.irq_flag = s->irq_flag;
    g.noise_lfsr = s->noise_lfsr;
    g.noise_timer = s->noise_timer;
    g.rev_cur = s->rev_cur;
    g.rev_phase = s->rev_phase;
    g.rev_in_hold_l = s->rev_in_hold_l;
    g.rev_in_hold_r = s->rev_in_hold_r;
    g.rev_out_l = s->rev_out_l;
    g.rev_out_r = s->rev_out_r;
    g.capture_pos = s->capture_pos;
    const uint64_t now = psx_get_cycle_count();
    // Places the clock `pending` cycles in the past, so the unfinished part of a frame still
    // counts. Early in a run the subtraction could wrap below zero: with now at 100 and pending at
    // 300, the clock is simply set to 100.
    g.clock = now < s->pending ? now : now - s->pending;
    g.clock_valid = 1;
    std::free(s);
    spu_output_flush();
    return 1;
}

// Splits the image into three checksums, so that a mismatch between two states can be narrowed
// down. Any pointer may be null. The outputs are zeroed first and stay 0 if the scratch buffer
// can't grow.
void spu_snapshot_part_digests(uint32_t *regs_crc, uint32_t *voices_crc, uint32_t *rest_crc)
{
    if (regs_crc) *regs_crc = 0;
    if (voices_crc) *voices_crc = 0;
    if (rest_crc) *rest_crc = 0;
    const uint32_t n = spu_snapshot_bytes();
    if (s_digest_scratch_size < n) {
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(s_digest_scratch, n));
        // On failure realloc leaves the old block alive, so the pointer and its size are replaced
        // only after success.
        if (!grown) return;
        s_digest_scratch = grown;
        s_digest_scratch_size = n;
    }
    spu_snapshot_write(s_digest_scratch);
    if (regs_crc) *regs_crc = crc_of(s_digest_scratch, 512);
    if (voices_crc) *voices_crc = crc_of(s_digest_scratch + 512, kGlobalsOffset - 512);
    // Runs to the end of the image, so it covers the private voices and the pending field as well
    // as the globals; voices_crc covers the 24 hardware voices only.
    if (rest_crc) *rest_crc = crc_of(s_digest_scratch + kGlobalsOffset, n - kGlobalsOffset);
}

// Reads g as it stands, without catching up first, so the values belong to the last point the SPU
// was advanced to and the query doesn't disturb emulation.
void spu_debug_info(SpuDebugInfo *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->spucnt = g.regs[R_SPUCNT];
    for (int v = 0; v < kHwVoices; v++)
        if (g.voices[v].active) out->active_mask |= 1u << v;
    out->main_vol_left = static_cast<int16_t>(effective_volume(g.sweep_main[0], g.regs[R_MAIN_VOL_L]) / 2);
    out->main_vol_right = static_cast<int16_t>(effective_volume(g.sweep_main[1], g.regs[R_MAIN_VOL_R]) / 2);
    out->cd_vol_left = static_cast<int16_t>(g.regs[R_CD_VOL_L]);
    out->cd_vol_right = static_cast<int16_t>(g.regs[R_CD_VOL_R]);
    out->key_on_count = g.key_on_count;
    out->frames_rendered = g.render_frames;
    out->nonzero_frames = g.nonzero_frames;
    out->last_peak = g.last_peak;
    out->peak = g.peak;
    out->cd_frames_queued = spu_cd_audio_queued();
    out->cd_frames_pushed = spu_cd_audio_push_frames();
    out->cd_overflow_frames = spu_cd_audio_overflow_frames();
    out->cd_underflow_frames = spu_cd_audio_underflow_frames();
}

void spu_get_voice_state(uint32_t voice, SpuVoiceDebug *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // Only the hardware voices can be queried; for any higher number the caller gets the zeroed
    // record, which looks like an idle voice.
    if (voice >= static_cast<uint32_t>(kHwVoices)) return;
    const Voice &v = g.voices[voice];
    // Each voice owns eight consecutive registers, so voice 3 starts at register 24.
    const uint16_t *r = &g.regs[voice * 8];
    out->active = v.active;
    out->vol_left = r[V_VOL_L];
    out->vol_right = r[V_VOL_R];
    out->pitch = r[V_PITCH];
    out->start_addr = r[V_START];
    out->adsr1 = r[V_ADSR1];
    out->adsr2 = r[V_ADSR2];
    out->repeat_reg = r[V_REPEAT];
    out->current_address = v.cur_addr;
    out->repeat_address = v.repeat_addr;
    out->block_flags = v.block_flags;
    out->position = static_cast<uint8_t>(v.position);
    out->pitch_counter = static_cast<uint16_t>(v.pitch_counter);
    out->env_level = v.env_level;
    out->env_phase = v.env_phase;
    // vol_left and vol_right above are the raw register words, which may describe a sweep; these
    // two are the volumes in effect, with the sweep's level taken into account.
    out->eff_vol_left = effective_volume(g.sweep_voice[voice][0], r[V_VOL_L]);
    out->eff_vol_right = effective_volume(g.sweep_voice[voice][1], r[V_VOL_R]);
}

void spu_get_global_state(SpuGlobalDebug *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // Joins two neighbouring 16-bit registers, low half first: 0x5678 followed by 0x0012 gives
    // 0x00125678.
    const auto pair = [](int lo) { return g.regs[lo] | (static_cast<uint32_t>(g.regs[lo + 1]) << 16); };
    out->spucnt = g.regs[R_SPUCNT];
    out->main_vol_left = g.regs[R_MAIN_VOL_L];
    out->main_vol_right = g.regs[R_MAIN_VOL_R];
    // Keeps the 24 bits that belong to hardware voices, one bit for each.
    out->kon = g.kon & 0xFFFFFF;
    out->koff = g.koff & 0xFFFFFF;
    out->pmon = pair(R_PMON_LO);
    out->non = pair(R_NON_LO);
    out->eon = pair(R_EON_LO);
    out->endx = g.endx & 0xFFFFFF;
    for (int v = 0; v < kHwVoices; v++) {
        if (g.voices[v].active) out->active_mask |= 1u << v;
        // Bit 15 of a volume register selects sweep mode, so the mask shows which voices have a
        // moving volume on that side.
        if (g.regs[v * 8 + V_VOL_L] & 0x8000) out->sweep_left_mask |= 1u << v;
        if (g.regs[v * 8 + V_VOL_R] & 0x8000) out->sweep_right_mask |= 1u << v;
    }
    out->irq_flag = g.irq_flag;
    out->reverb_on = (g.regs[R_SPUCNT] >> 7) & 1;
    // Address registers count in units of 8 bytes: 0x1000 means byte address 0x8000.
    out->irq_address = static_cast<uint32_t>(g.regs[R_IRQ_ADDR]) * 8;
    out->reverb_base = static_cast<uint32_t>(g.regs[R_MBASE]) * 8;
    out->reverb_current = g.rev_cur;
    out->capture_pos = g.capture_pos;
    out->noise_lfsr = g.noise_lfsr;
    // Bit 0 is the left side and bit 1 the right, so 2 means that only the right main volume
    // sweeps.
    out->main_sweep = ((g.regs[R_MAIN_VOL_L] >> 15) & 1) | (((g.regs[R_MAIN_VOL_R] >> 15) & 1) << 1);
}

} // extern "C"
