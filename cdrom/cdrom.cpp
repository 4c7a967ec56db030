// The CD-ROM controller (see cdrom.h): ports, command set, interrupt presentation, sector timing,
// the sector ring, XA and CD-DA audio, disc speed and load acceleration.
//
// State is file-static and shared with cdrom_state.cpp (state section, roster, diagnostics) through
// cdrom_internal.h. Everything is measured against the guest clock `psx_cycle_count`, which the
// scheduler has already moved forward when it calls cdrom_advance. No step here allocates.
//
// Interrupt rule: one interrupt is shown at a time (`irq_flag`); every other source (second
// responses, queued commands, data-ready, data end) waits until the guest acknowledges it, and a
// shown interrupt reaches line 2 no sooner than 5,000 cycles after it was set.

#include "cdrom/cdrom_internal.h"

#include "cdrom/cdrom_xa.h"
#include "cdrom/disc_id.h"
#include "cdrom/disc_image.h"
#include "core/clock.h"
#include "core/debug_hooks.h"
#include "core/guest_marks.h"
#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/cd_audio.h"
#include "devices/device_clock.h"
#include "devices/dma.h"
#include "devices/video_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace cdrom_detail {

// All drive state that a controller reset clears sits in this one object: cdrom_init assigns a
// fresh Controller over it, so a new field falls back to its default there. Anything that must
// outlive a reset, such as the volumes and the failed-read count below, has to stay outside it.
Controller g;
// The write index names the slot filled last, not the next free one, and the read index names the
// slot the data port and DMA take from. After empty_ring both are 0, so the first sector lands in
// slot 1.
SectorSlot s_sector_ring[8];
uint32_t s_ring_write = 0, s_ring_read = 0;

} // namespace cdrom_detail

using namespace cdrom_detail;

namespace {

// CD volumes survive controller resets and state loads: they hold what the guest last applied.
uint8_t cd_pending_vol[4] = {0x80, 0, 0, 0x80};
// The guest stages its four volumes in cd_pending_vol one port write at a time; they reach this
// array together when it writes bit 5 to port 3 under index 3. Audio is scaled with this array
// only, so a half-written set is never heard.
uint8_t cd_decode_vol[4] = {0x80, 0, 0, 0x80};

// Sector reads the mounted images could not give (cdrom_failed_reads), and whether the mounted
// image's first such read was named yet. Neither is machine state: a state load keeps them.
uint64_t s_failed_reads = 0;
bool s_failed_read_named = false;

// 74 becomes 0x74. Only the last two decimal digits survive, so 123 becomes 0x23.
uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
// Each step of the high digit is worth 16 in the byte but 10 in the number, hence 6 off per ten:
// 0x59 is 89, less 5 * 6, giving 59. Digits above 9 are not refused; 0x1A gives 20.
int unbcd(uint8_t b) { return b - (b >> 4) * 6; }

uint64_t now() { return psx_cycle_count; }

// A time already reached gives 0, and a distant one is held to 0x7FFFFFFF so the result also fits
// a signed 32-bit delay.
uint32_t cycles_until(uint64_t due)
{
    const uint64_t t = now();
    if (due <= t) return 0;
    return uint32_t(std::min<uint64_t>(due - t, 0x7FFFFFFF));
}

bool lid_closed() { return !g.lid.open; }

} // namespace

// --- small shared steps -----------------------------------------------------------------------------

namespace cdrom_detail {

// An open lid hides a mounted image, so commands fail as with no disc while the handle stays
// valid.
bool disc_ready() { return g.iso_handle != nullptr && lid_closed(); }

// The DMA deadline goes along with the drive's own because channel 3 waits on sector data. An
// entry point that alters when the drive next acts needs this call, or the scheduler may keep a
// deadline worked out from the old state.
void drive_changed()
{
    psx_clock_deadline_changed(PSX_CLOCK_CDROM);
    psx_clock_deadline_changed(PSX_CLOCK_DMA);
}

// Disc addresses start 150 sectors before block 0: 00:02:00 gives 0 and 00:00:00 gives -150.
// Negative results are therefore possible, and read_sector_at tests for them before asking the
// image.
int32_t msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }

int32_t read_lba() { return msf_to_lba(g.read_min, g.read_sec, g.read_sect); }

// Size 0 marks an empty slot and a position equal to the size marks one read to its end; neither
// counts as unread.
bool slot_unread(const SectorSlot &s) { return s.size > 0 && s.pos < s.size; }

// This replaces whatever interrupt was set before, so sources other than a command's own reply
// test irq_flag for 0 first. Clearing the latch lets present_irq raise the line once for the new
// number, after the 5,000-cycle wait that starts here.
void set_irq(uint8_t n)
{
    ++g.irq_generation;
    g.irq_flag = n;
    g.intc_latched = 0;
    g.irq_present_due = now() + 5000;
    psx_event_record_aux(10, 0x13, n);
    trace('I', 0, n, 0);
    if (g.irq_flag & 7 & ~g.irq_enable) trace('f', 0, g.irq_flag, 0);
}

// The reply replaces the previous one whole, unread bytes included, and its interrupt is set in
// the same step so that number and bytes belong together. More than 16 bytes are cut to the FIFO's
// size.
void respond(const uint8_t *bytes, int n, uint8_t irq)
{
    n = std::min(n, 16);
    std::memcpy(g.response_fifo, bytes, size_t(n));
    g.response_read = 0;
    g.response_count = n;
    set_irq(irq);
}

// The status byte is copied at the call, so a bit changed before it is part of the reply and a bit
// changed after it shows only in the next one. GetStat relies on that order.
void respond_stat(uint8_t irq) { respond(&g.stat_reg, 1, irq); }

// The latch allows one raise for each set_irq. An interrupt masked by irq_enable returns before
// latching and stays eligible, which is why the write that changes the mask calls this again.
void present_irq()
{
    if (g.irq_present_due != 0 && now() < g.irq_present_due) return;
    if (!(g.irq_enable & g.irq_flag & 7) || g.intc_latched) return;
    psx_irq_raise(2, g.irq_flag);
    g.intc_latched = 1;
    g.intc_latched_generation = g.irq_generation;
    psx_event_record(3, 2);
    trace('F', 0, g.irq_flag, 0);
    timing_note_presented();
}

// A data-ready not yet shown is dropped with the read, but sectors in the ring stay readable and
// the status byte is untouched; callers clear their own status bits.
void stop_read()
{
    g.reading = 0;
    g.read_cmd = 0;
    g.read_delay = 0;
    g.cd_timing_next_due = 0;
    g.pending_dataready = 0;
    g.pending_dataready_stat = 0;
    g.pending_present_due = 0;
}

// The pending data-end report is cleared too, so a caller that wants one, as cdda_step does at the
// end of a track, must set it after this call.
void stop_cdda()
{
    g.cdda_playing = 0;
    g.cdda_track = 0;
    g.cdda_delay = 0;
    g.cdda_data_end_pending = 0;
    g.stat_reg &= uint8_t(~0x80);
}

// With the stream marked inactive, the next XA sector counts as a new stream in decode_xa and
// starts from a zero history.
void xa_reset()
{
    g.xa_hist_l[0] = g.xa_hist_l[1] = g.xa_hist_r[0] = g.xa_hist_r[1] = 0;
    g.xa_stream_file = g.xa_stream_channel = g.xa_stream_coding = 0xFF;
    g.xa_stream_active = 0;
}

void empty_ring()
{
    for (auto &s : s_sector_ring) {
        s.size = 0;
        s.pos = 0;
    }
    s_ring_read = s_ring_write = 0;
}

// Status 0x11 sets the error and shell-open bits. The INT5 reply is only marked here and sent by
// lid_steps once no interrupt is outstanding. The shell-open latch outlasts the lid itself and is
// cleared by the first GetStat after it has closed.
void open_lid()
{
    stop_read();
    stop_cdda();
    xa_reset();
    spu_cd_audio_reset();
    g.stat_reg = 0x11;
    g.lid.close_at = now() + kLidOpenCycles;
    g.lid.open = 1;
    g.lid.shell_open_latch = 1;
    g.lid_irq_pending = 1;
    trace('O', 0, kLidOpenCycles, 0);
}

} // namespace cdrom_detail

// --- speed rules ------------------------------------------------------------------------------------

namespace {

// A divisor of 1 or more divides the base: 451584 at 4 gives 112896. Divisor 0 selects the instant
// rate, which ignores the base: at the default of 32 it gives 564480 / 32 = 17640. No delay falls
// below 500 cycles.
int32_t speed_delay(int32_t base)
{
    int32_t d = g.disc_speed_divisor >= 1 ? base / g.disc_speed_divisor : 564480 / g_instant_max_per_frame;
    return std::max(d, 500);
}

// Besides a running XA stream, mode bits 6 (XA decoding) and 3 (file and channel filter) count as
// audio. Such reads keep their full delay, since sectors sped up would bring sound faster than it
// plays.
bool audio_stream_mode() { return g.xa_stream_active || (g.mode_reg & (0x40 | 0x08)); }

bool route_active() { return g.route.active != 0; }

// The fallback of 32 covers an index outside the table. Registration clamps each rate to at least
// 1, which keeps the division in period_for away from zero.
int32_t route_rate()
{
    if (g.route.active_index < 0 || g.route.active_index >= g.route.count) return 32;
    return g.route.routes[g.route.active_index].rate;
}

// The order of the tests is the order of precedence: audio keeps the base, then an active route
// sets its own rate, then the disc speed applies. A route at rate 64 gives 8820 cycles whatever
// the base.
int32_t period_for(int32_t base)
{
    if (audio_stream_mode()) return base;
    if (route_active()) return std::max(564480 / route_rate(), 500);
    return speed_delay(base);
}

// Mode bit 7 is double speed and halves the period.
int32_t sector_period() { return period_for((g.mode_reg & 0x80) ? 225792 : 451584); }
// The base is twice that of later sectors, but under a route or divisor 0 the base drops out, so
// the first sector then comes as quickly as the rest.
int32_t first_sector_delay() { return period_for((g.mode_reg & 0x80) ? 451584 : 903168); }

// There is room for one second response. It is due at a clock time rather than after a countdown,
// so it needs no elapsed cycles to come ripe; a negative delay makes it due at once.
void schedule_pending(uint8_t cmd, int32_t delay)
{
    g.pending.cmd = cmd;
    g.pending.active = 1;
    g.pending.phase = 1;
    g.pending.due = now() + uint64_t(std::max(delay, 0));
}

// The slots are 0 for a read's first sector, 1 for Pause, 2 for a seek, 3 for MotorOn and 4 for
// Stop.
void probe(int which, int32_t delay)
{
    g.probe_count[which] += 1;
    g.probe_cycles[which] += uint64_t(std::max(delay, 0));
}

} // namespace

// --- data path --------------------------------------------------------------------------------------

namespace {

// A sector the image cannot give (a hunk that fails its CRC or does not decode, a read error of its
// file, a sector a cut-short image lacks) reaches the guest as zeros (silence for CD audio), as a
// read the drive's data path cannot make always has, but never without a word: the first such read
// of each mounted image names the image, the sector and the disc reader's reason on standard error,
// and every one is counted. A read past the end of a whole disc, beyond the last sector its volume
// declares as well, is the lead-out: it holds no data, and its zeros are neither named nor counted.
void note_failed_read()
{
    const char *why = iso_last_read_error(g.iso_handle);
    if (!why || !*why || iso_last_read_in_lead_out(g.iso_handle)) return;
    // The count rises before the test for an earlier message, so it covers the failures that print
    // nothing. swap_in_disc lets a new image be named again but leaves the count alone; cdrom_init
    // with a path resets both.
    ++s_failed_reads;
    if (s_failed_read_named) return;
    s_failed_read_named = true;
    std::fprintf(stderr,
                 "vandoriel: %s; the title gets zeros in its place, as for every other sector of this image that "
                 "cannot be read (the image may be damaged or cut short: try a fresh copy of the disc)\n",
                 why);
}

// Volume is applied in place, so the caller's buffer holds scaled samples afterwards. Anything
// that needs the disc's own samples, such as the peak in cdda_report, must run first.
void push_audio(int16_t *frames, int n)
{
    cdrom_apply_volume(frames, n, cd_decode_vol);
    spu_cd_audio_push(frames, n);
}

bool xa_filter_matches(uint8_t file, uint8_t channel)
{
    return file == g.filter_file && channel == g.filter_channel;
}

// Reports every run of 64 or more all-zero stereo frames to the audio trace: an XA stream that
// goes quiet is told apart from one that never reached the SPU. `b` packs the run length (bits
// 0-13, capped), its first frame (bits 14-27) and `resampled` (bit 28: the 44.1 kHz buffer).
void report_silent_runs(const int16_t *frames, int n, int32_t lba, bool resampled)
{
    int start = -1;
    // The loop runs one step past the end so that a run touching it is closed as well. With 100
    // frames that are zero from frame 20 on, the step at i = 100 reports 80 frames starting at 20.
    for (int i = 0; i <= n; ++i) {
        if (i < n && frames[i * 2] == 0 && frames[i * 2 + 1] == 0) {
            if (start < 0) start = i;
            continue;
        }
        if (start >= 0 && i - start >= 64)
            audio_trace_event(AUDIO_TRACE_XA_ZERO, lba,
                              uint32_t(std::min(i - start, 0x3FFF)) | uint32_t(start & 0x3FFF) << 14 |
                                  (resampled ? 1u << 28 : 0u));
        start = -1;
    }
}

// ADPCM predicts each sample from earlier ones, so the history carries over between sectors of one
// stream and must be zeroed when file, channel or coding changes; otherwise the new stream would
// start from another's samples. The static buffers mean only one call may run at a time.
void decode_xa(const uint8_t *raw, int32_t lba, uint8_t file, uint8_t channel, uint8_t coding)
{
    if (!g.xa_stream_active || file != g.xa_stream_file || channel != g.xa_stream_channel ||
        coding != g.xa_stream_coding) {
        g.xa_hist_l[0] = g.xa_hist_l[1] = g.xa_hist_r[0] = g.xa_hist_r[1] = 0;
        g.xa_stream_file = file;
        g.xa_stream_channel = channel;
        g.xa_stream_coding = coding;
        g.xa_stream_active = 1;
    }
    static int16_t decoded[CDROM_XA_MAX_FRAMES * 2];
    static int16_t resampled[CDROM_XA_MAX_OUTPUT * 2];
    // The audio starts at byte 24, after 12 sync bytes, a 4-byte header and the 8-byte subheader.
    const int n = cdrom_xa_decode_sector(raw + 24, coding, g.xa_hist_l, g.xa_hist_r, decoded);
    // read_sector_at lets only rate codes 0 and 1 through, so anything other than 0 here is 18900
    // Hz.
    const int rate = ((coding >> 2) & 3) == 0 ? 37800 : 18900;
    report_silent_runs(decoded, n, lba, false);
    const int out = cdrom_xa_resample(decoded, n, rate, resampled);
    report_silent_runs(resampled, out, lba, true);
    push_audio(resampled, out);
    trace('A', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | ((out / 32) & 0xFF), 0);
}

// Sectors join the latest burst while no more than 30 frames have passed since its last one: after
// frame 100, a sector at 130 joins and one at 131 opens a new burst. burst_count is a running
// total, and its remainder by kBursts picks the slot, so old bursts are overwritten. Under a route
// the burst takes the route's rate and divisor 0.
void note_burst()
{
    const uint32_t frame = uint32_t(s_frame_count);
    const uint64_t tick = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    CdromBurst *b = g.burst_count ? &g.bursts[(g.burst_count - 1) % kBursts] : nullptr;
    if (b && uint64_t(b->last_frame) + 30 >= frame) {
        b->sectors += 1;
    } else {
        b = &g.bursts[g.burst_count % kBursts];
        ++g.burst_count;
        *b = CdromBurst{};
        b->first_frame = frame;
        b->first_tick_ms = tick;
        b->sectors = 1;
    }
    b->last_frame = frame;
    b->last_tick_ms = tick;
    b->rate = route_active() ? route_rate() : g_instant_max_per_frame;
    b->divisor = route_active() ? 0 : g.disc_speed_divisor;
}

} // namespace

namespace cdrom_detail {

// Reads one sector and sends it to the audio decoder, to the ring, or to neither. The result is 1
// only when a ring slot was filled; callers announce data-ready on that alone. The read index is
// not moved here, so a new sector stays out of the guest's reach until the caller moves it.
int read_sector_at(int m, int s, int f)
{
    const int32_t lba = msf_to_lba(m, s, f);
    static uint8_t raw[2352];
    uint8_t user[2048];
    bool have_raw = false;
    uint8_t raw_mode = 0, file = 0, channel = 0, submode = 0, coding = 0;
    std::memset(user, 0, sizeof user);
    if (g.iso_handle) {
        // The raw form is tried first because only it carries the subheader. A sector from the
        // plain fallback keeps mode 0, so it never counts as XA audio.
        if (lba >= 0 && iso_read_raw_sector(g.iso_handle, lba, raw, sizeof raw)) {
            have_raw = true;
            std::memcpy(user, raw + 24, 2048);
            raw_mode = raw[15];
            if (raw_mode == 2) {
                file = raw[16];
                channel = raw[17];
                submode = raw[18];
                coding = raw[19];
            }
        } else if (lba < 0 || !iso_read_sector(g.iso_handle, lba, user, sizeof user)) {
            // A failed read may have left part of a sector behind, so the buffer is zeroed again.
            // Addresses before block 0 also yield zeros but are not counted as failures.
            std::memset(user, 0, sizeof user);
            if (lba >= 0) note_failed_read();
        }
    }
    trace('S', 0, uint32_t(lba), 0);

    const bool filter_on = (g.mode_reg & 0x08) != 0;
    const bool filter_ok = !filter_on || xa_filter_matches(file, channel);
    // Submode bit 6 marks a real-time sector and bit 2 an audio one; both must be set.
    const bool rt_audio = raw_mode == 2 && (submode & 0x44) == 0x44;
    bool decoded = false, withheld = false;
    if (rt_audio && (g.mode_reg & 0x40) && !g.cd_muted) {
        if (filter_ok) {
            const int rate_code = (coding >> 2) & 3, width = (coding >> 4) & 3;
            if ((rate_code == 0 || rate_code == 1) && width == 0) {
                decode_xa(raw, lba, file, channel, coding);
                decoded = true;
            } else {
                trace('X', 0, uint32_t(channel) << 8 | uint32_t(file) << 16 | coding, 0);
            }
        } else {
            trace('a', 0, uint32_t(file) << 16 | uint32_t(channel) << 8 | coding, 0);
        }
    }
    // A decoded sector stays out of the ring because its sound has already gone to the SPU. With
    // the filter on, a real-time audio sector is withheld even if it was not decoded, so a data
    // read does not receive another channel's sound. All other sectors go to the ring.
    bool deliver = !decoded;
    if (deliver && rt_audio && filter_on) {
        deliver = false;
        withheld = true;
    }
    if (decoded) withheld = true;

    // Submode bits 7 and 2 together mark the end of an audio file. The INT4 report is only noted
    // here and sent when no interrupt is outstanding. With mode bit 1 (auto-pause) the read stops
    // inside this call, so the caller must look at g.reading again before it schedules another
    // sector.
    if (raw_mode == 2 && (submode & 0x84) == 0x84 && filter_ok) {
        g.xa_data_end_pending = 1;
        if (g.mode_reg & 0x02) stop_read();
    }

    // These fields describe the sector read last whether or not it reached the ring. GetlocL
    // reports from them, and SetLoc and Pause measure distances from the address.
    g.last_sector_frame = uint32_t(s_frame_count);
    g.last_sector_mode = g.mode_reg;
    g.last_sector_have_raw = have_raw;
    g.last_sector_raw_mode = raw_mode;
    g.last_sector_xa_file = file;
    g.last_sector_xa_channel = channel;
    g.last_sector_xa_submode = submode;
    g.last_sector_xa_coding = coding;
    g.last_sector_lba = lba;

    int32_t placed = 2048;
    const uint8_t *placed_data = user;
    if (deliver) {
        const uint32_t w = (s_ring_write + 1) % 8;
        SectorSlot &slot = s_sector_ring[w];
        // The drive does not wait for the guest: after eight slots the oldest is overwritten, and
        // if it still held unread data that is only counted.
        if (slot_unread(slot)) ++g.ring_dropped;
        // The whole slot is cleared because a shorter sector leaves a tail, and the copy into
        // last_sector_buffer below takes 2340 bytes whatever the size.
        std::memset(slot.data, 0, sizeof slot.data);
        // With mode bit 5 clear the guest gets the 2048 data bytes. With it set it gets everything
        // after the 12 sync bytes, 2340 in all.
        if (!(g.mode_reg & 0x20)) {
            std::memcpy(slot.data, user, 2048);
            slot.size = 2048;
        } else if (have_raw) {
            std::memcpy(slot.data, raw + 12, 2340);
            slot.size = 2340;
        } else {
            // Without raw data a header is built from the address: block 0 gives t = 150, so
            // 00:02:00 in BCD, and mode 2. The subheader bytes 4 to 11 stay zero and the data
            // follows at 12, which makes 2060 bytes.
            const int32_t t = lba + 150;
            slot.data[0] = bcd(t / 4500);
            slot.data[1] = bcd(t / 75 % 60);
            slot.data[2] = bcd(t % 75);
            slot.data[3] = 0x02;
            std::memcpy(slot.data + 12, user, 2048);
            slot.size = 2060;
        }
        slot.pos = 0;
        s_ring_write = w;
        std::memcpy(g.last_sector_buffer, slot.data, 2340);
        g.last_sector_size = slot.size;
        placed = slot.size;
        placed_data = slot.data;
        note_burst();
        if (route_active()) ++g.route.sectors;
    } else {
        std::memcpy(g.last_sector_buffer, user, 2048);
        std::memset(g.last_sector_buffer + 2048, 0, 292);
        g.last_sector_size = 2048;
        trace('s', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | coding, 0);
    }
    sector_history(lba, placed, deliver, decoded, withheld, placed_data);
    return deliver ? 1 : 0;
}

} // namespace cdrom_detail

namespace {

// The position is kept in plain binary, not BCD, and carries by hand: 00:59:74 is followed by
// 01:00:00.
void advance_read_position()
{
    if (++g.read_sect >= 75) {
        g.read_sect = 0;
        if (++g.read_sec >= 60) {
            g.read_sec = 0;
            ++g.read_min;
        }
    }
}

// The read index moves before the interrupt is set, so that a guest answering INT1 finds the new
// sector. Older unread slots are skipped.
void make_readable_and_int1()
{
    s_ring_read = s_ring_write;
    respond_stat(1);
    ++g.dataready_fires;
    timing_note_irq_set();
}

// --- CD-DA ------------------------------------------------------------------------------------------

void deliver_cdda_data_end()
{
    // While an interrupt is outstanding the flag stays set; cdrom_advance calls this on every
    // step, so the report goes out later instead of being lost.
    if (g.cdda_data_end_pending && g.irq_flag == 0) {
        g.cdda_data_end_pending = 0;
        respond_stat(4);
    }
}

void deliver_xa_data_end()
{
    if (g.xa_data_end_pending && g.irq_flag == 0) {
        g.xa_data_end_pending = 0;
        respond_stat(4);
    }
}

// With mode bit 2 set, a report is sent on every tenth sector of a second. Sectors 0, 20, 40 and
// 60 give the absolute disc time; 10, 30, 50 and 70 give the time within the track, marked by bit
// 7 of the seconds. A report that meets an unacknowledged interrupt is dropped, not queued.
void cdda_report(const int16_t *frames)
{
    const int32_t t = std::max(g.cdda_lba, -150) + 150;
    const int minute = t / 4500, second = (t % 4500) / 75, frame = t % 75;
    if (frame % 10 != 0 || g.irq_flag != 0) return;
    const uint32_t start = iso_cdda_track_start_lba(g.iso_handle, g.cdda_track);
    uint8_t r[8];
    r[0] = g.stat_reg;
    r[1] = bcd(g.cdda_track);
    r[2] = g.cdda_lba >= int32_t(start) ? 1 : 0;
    if ((frame / 10) % 2 == 0) {
        r[3] = bcd(minute);
        r[4] = bcd(second);
        r[5] = uint8_t((frame / 10) << 4);
    } else {
        // The distance is unsigned, so in the pregap before a track's start the time counts down
        // to zero, with index 0 in byte 2.
        const int32_t d = std::abs(g.cdda_lba - int32_t(start));
        r[3] = bcd(d / 4500);
        r[4] = uint8_t(bcd(d / 75 % 60) | 0x80);
        r[5] = bcd(d % 75);
    }
    int peak = 0;
    // Only the left channel is measured. The magnitude of -32768 is 32768, which needs bit 15,
    // hence the cap at 0x7FFF.
    for (int i = 0; i < 588; ++i) peak = std::max(peak, std::abs(int(frames[i * 2])));
    peak = std::min(peak, 0x7FFF);
    r[6] = uint8_t(peak & 0xFF);
    r[7] = uint8_t(peak >> 8);
    respond(r, 8, 1);
}

// cdda_step calls this after moving to the next sector. A track ends where the next track's pregap
// begins, not at that track's start, and the last one ends at the disc's last sector. A next
// pregap or disc length of 0 ends playback of the track.
bool cdda_track_continues()
{
    const int count = iso_cdda_track_count(g.iso_handle);
    if (g.cdda_track > 0 && g.cdda_track < count) {
        const uint32_t next = iso_cdda_track_pregap_lba(g.iso_handle, g.cdda_track + 1);
        return next != 0 && g.cdda_lba < int32_t(next);
    }
    const uint32_t end = iso_cdda_sector_count(g.iso_handle);
    return end != 0 && g.cdda_lba < int32_t(end);
}

// One long step can owe several sectors. With a delay of 1000 and 1000000 cycles elapsed, the
// count falls to -999000 and three sectors play before it is positive again, at 355752. After 16
// sectors the rest of the debt is dropped rather than pushing a flood of sound.
void cdda_step(uint32_t elapsed)
{
    if (!g.cdda_playing) return;
    g.cdda_delay -= int32_t(std::min<uint32_t>(elapsed, 0x7FFFFFFF));
    int played = 0;
    while (g.cdda_playing && g.cdda_delay <= 0) {
        if (played == 16) {
            g.cdda_delay = 451584; // backlog dropped
            break;
        }
        static int16_t frames[588 * 2];
        uint8_t raw[2352];
        if (!iso_read_cdda_sector(g.iso_handle, g.cdda_lba, raw, sizeof raw)) {
            std::memset(raw, 0, sizeof raw);
            note_failed_read();
        }
        for (int i = 0; i < 588 * 2; ++i) frames[i] = int16_t(raw[i * 2] | raw[i * 2 + 1] << 8);
        // The report comes before muting and volume, so its peak is that of the disc's samples
        // even when nothing is heard.
        if (g.mode_reg & 0x04) cdda_report(frames);
        if (g.cd_muted) std::memset(frames, 0, sizeof frames);
        push_audio(frames, 588);
        trace('d', 0, uint32_t(g.cdda_lba), uint8_t(g.cdda_track));
        ++g.cdda_sectors_played;
        g.cdda_delay += 451584;
        ++g.cdda_lba;
        ++played;
        if (!cdda_track_continues()) {
            const int count = iso_cdda_track_count(g.iso_handle);
            const bool last = g.cdda_track >= count;
            // Playback ends at the end of a track under auto-pause (mode bit 1), on the last
            // track, or before a data track. Otherwise only the track number moves on and the
            // address runs straight through the next pregap.
            if ((g.mode_reg & 0x02) || last || !iso_cdda_track_is_audio(g.iso_handle, g.cdda_track + 1)) {
                stop_cdda();
                // Set after stop_cdda, which clears this flag.
                g.cdda_data_end_pending = 1;
                deliver_cdda_data_end();
            } else {
                ++g.cdda_track;
            }
        }
    }
}

// --- commands ---------------------------------------------------------------------------------------

void start_cdda(int32_t lba, int track)
{
    stop_read();
    spu_cd_audio_reset();
    g.cdda_playing = 1;
    g.cdda_track = track;
    g.cdda_lba = lba;
    g.cdda_delay = 451584;
    g.cdda_data_end_pending = 0;
}

// A nonzero BCD parameter picks a track and starts at its beginning; without one, play starts at
// the SetLoc position. Asking for a data track or one that does not exist fails with INT5 and code
// 0x10. An unnumbered Play on a data track stops the read and is acknowledged, but no sound
// starts.
void cmd_play(const uint8_t *p, int n)
{
    if (!disc_ready()) {
        const uint8_t r[1] = {uint8_t(g.stat_reg | 0x01)};
        respond(r, 1, 5);
        return;
    }
    const int count = iso_cdda_track_count(g.iso_handle);
    const bool param_track = n >= 1 && unbcd(p[0]) != 0;
    int track = 0;
    int32_t start = 0;
    if (param_track) {
        track = unbcd(p[0]);
        start = int32_t(iso_cdda_track_start_lba(g.iso_handle, track));
    } else {
        start = g.setloc_lba >= 0 ? g.setloc_lba : std::max(msf_to_lba(g.seek_min, g.seek_sec, g.seek_sect), 0);
        // The last track whose pregap begins at or before the position wins, which relies on
        // tracks lying in ascending order on the disc.
        for (int t = 1; t <= count; ++t)
            if (int32_t(iso_cdda_track_pregap_lba(g.iso_handle, t)) <= start) track = t;
    }
    const bool exists = track >= 1 && track <= count;
    if (exists && iso_cdda_track_is_audio(g.iso_handle, track)) {
        start_cdda(start, track);
    } else if (param_track) {
        const uint8_t r[2] = {uint8_t(g.stat_reg | 0x01), 0x10};
        respond(r, 2, 5);
        return;
    } else {
        stop_read();
    }
    // Mask 0x1D drops the play, seek, read and motor bits; 0x82 then sets play and motor.
    g.stat_reg = uint8_t((g.stat_reg & 0x1D) | 0x82);
    respond_stat(3);
}

void cmd_read(uint8_t cmd)
{
    if (!disc_ready()) {
        const uint8_t r[1] = {uint8_t(g.stat_reg | 0x01)};
        respond(r, 1, 5);
        return;
    }
    // A repeated read command while reading must not disturb the stream. Without a new SetLoc, or
    // with one naming the very sector due next, the ring, the countdown and the audio carry on and
    // the command is only acknowledged.
    if (g.reading && (!g.setloc_pending || g.setloc_lba == read_lba())) {
        g.setloc_pending = 0;
    } else {
        stop_cdda();
        empty_ring();
        // Dropping the request bit makes the guest ask for data again, so nothing is taken from
        // the ring until it does.
        g.request_reg &= 0x7F;
        g.pending_dataready = 0;
        g.pending_present_due = 0;
        if (g.mode_reg & 0x40) {
            xa_reset();
            spu_cd_audio_reset();
        }
        g.setloc_pending = 0;
        g.read_min = g.seek_min;
        g.read_sec = g.seek_sec;
        g.read_sect = g.seek_sect;
        g.reading = 1;
        g.read_cmd = cmd;
        g.stat_reg |= 0x20;
        g.read_delay = first_sector_delay();
        g.cd_timing_next_due = now() + uint64_t(g.read_delay);
        g.accel_block_accum = 0;
        ++g.timing_stream_starts;
        probe(0, g.read_delay);
        psx_event_record_aux(9, 0x12, uint32_t(g.read_delay));
        if (env_rb_cd_bisect()) {
            std::fprintf(stderr,
                         "vandoriel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                         "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                         static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(), g.read_delay,
                         g.mode_reg, g.disc_speed_divisor, cmd, read_lba(), g.seek_min, g.seek_sec, g.seek_sect,
                         g.irq_flag, int(cycles_until(g.irq_present_due)));
            std::fflush(stderr);
        }
    }
    g.stat_reg |= 0x20;
    respond_stat(3);
}

void cmd_seek(uint8_t cmd)
{
    if (!disc_ready()) {
        const uint8_t r[1] = {uint8_t(g.stat_reg | 0x05)};
        respond(r, 1, 5);
        return;
    }
    stop_read();
    stop_cdda();
    xa_reset();
    spu_cd_audio_reset();
    g.read_min = g.seek_min;
    g.read_sec = g.seek_sec;
    g.read_sect = g.seek_sect;
    g.stat_reg = uint8_t((g.stat_reg & 0x3F) | 0x40);
    respond_stat(3);
    // A far seek at divisor 1 takes 1806336 cycles and a near one 2048. At divisor 8 the near one
    // would be 256, so the 500-cycle floor applies.
    const int32_t delay = speed_delay(g.setloc_seek_far ? 1806336 : 2048);
    schedule_pending(cmd, delay);
    probe(2, delay);
}

// Follows the guest's SetLoc addresses through a registered list. With arm address 1000 and
// entries 2000 and 2500: 1000 arms it, 2000 activates it with next = 1, 2500 moves next to 2, and
// a repeated 2500 changes nothing. Any other address then ends it and counts a mismatch. The arm
// address is tested first, so it restarts a route even in mid-course.
void route_on_setloc(int32_t L)
{
    auto &r = g.route;
    if (!r.configured || !r.enabled) return;
    for (int i = 0; i < r.count; ++i)
        if (r.routes[i].arm_lba == L) {
            r.armed = 1;
            r.armed_lba = L;
            r.active = 0;
            r.active_index = -1;
            r.next = 0;
            r.last_lba = L;
            return;
        }
    if (!r.active && r.armed) {
        // Several routes may share an arm address; the first entry tells them apart, so the choice
        // waits for the SetLoc after arming.
        for (int i = 0; i < r.count; ++i)
            if (r.routes[i].arm_lba == r.armed_lba && r.routes[i].entries[0] == L) {
                r.active = 1;
                r.active_index = i;
                r.next = 1;
                r.last_lba = L;
                ++r.matches;
                r.armed = 0;
                return;
            }
        r.armed = 0;
        r.armed_lba = -1;
        ++r.mismatches;
        return;
    }
    if (r.active && L != r.last_lba) {
        const bool valid = r.active_index >= 0 && r.active_index < r.count;
        if (valid && r.next < r.routes[r.active_index].count && r.routes[r.active_index].entries[r.next] == L) {
            ++r.next;
            r.last_lba = L;
        } else {
            r.active = 0;
            r.active_index = -1;
            r.armed = 0;
            r.armed_lba = -1;
            ++r.mismatches;
        }
    }
}

void cmd_setloc(const uint8_t *p, int n)
{
    if (n >= 3) {
        // Taken before setloc_lba is overwritten, since the distance is measured from the last
        // sector read or, before any read, from the previous SetLoc. A move of 16 sectors is near
        // and one of 17 is far.
        const int32_t previous = g.last_sector_lba >= 0 ? g.last_sector_lba : g.setloc_lba;
        g.seek_min = uint8_t(unbcd(p[0]));
        g.seek_sec = uint8_t(unbcd(p[1]));
        g.seek_sect = uint8_t(unbcd(p[2]));
        g.setloc_lba = msf_to_lba(g.seek_min, g.seek_sec, g.seek_sect);
        g.setloc_pending = 1;
        g.setloc_seek_far = std::abs(g.setloc_lba - previous) > 16 ? 1 : 0;
        route_on_setloc(g.setloc_lba);
    }
    respond_stat(3);
}

// The time grows with the distance from the disc's start: position 0 gives 1124584 and position
// 4500 gives 1167180, both doubled at single speed. An idle drive takes 5000. The product needs 64
// bits, as positions late on a disc overflow 32.
int32_t pause_delay()
{
    int32_t p;
    if (g.reading) p = read_lba();
    else if (g.stat_reg & 0xA0) p = g.last_sector_lba;
    else return 5000;
    int64_t d = int64_t(std::max(p, 0)) * 42596 / 4500 + 1124584;
    if (!(g.mode_reg & 0x80)) d *= 2;
    return int32_t(std::min<int64_t>(d, 0x7FFFFFFF));
}

// Runs one command to its first reply. A second response still owed to an earlier command is
// cancelled before the switch, so a command can schedule its own there. The old reply is discarded
// and the parameters are used up, even by a command that ignores them.
void exec_command(uint8_t cmd, const uint8_t *params, int count)
{
    trace('C', 0, cmd, 0);
    psx_event_record_aux(9, 0x11, cmd);
    if (g.pending.active) {
        trace('X', 0, g.pending.cmd, 0);
        g.pending.active = 0;
        g.pending.due = 0;
    }
    uint8_t p[16];
    const int n = std::min(count, 16);
    std::memcpy(p, params, size_t(n));
    g.response_read = 0;
    g.response_count = 0;

    switch (cmd) {
    case 0x01: { // GetStat
        g.stat_reg |= disc_ready() ? 0x02 : 0x10;
        // The reply goes out before the latch is cleared, so the first GetStat after the lid
        // closes still shows the shell-open bit; with a disc in, the next one does not.
        respond_stat(3);
        if (lid_closed() && g.lid.shell_open_latch) {
            g.lid.shell_open_latch = 0;
            g.stat_reg &= uint8_t(~0x10);
        }
        break;
    }
    case 0x02: cmd_setloc(p, n); break;
    case 0x03: cmd_play(p, n); break;
    case 0x06: case 0x1B: cmd_read(cmd); break;
    case 0x07: { // MotorOn
        // Turning on a motor that already runs is refused with code 0x20.
        if (g.stat_reg & 0x02) {
            const uint8_t r[2] = {uint8_t(g.stat_reg | 0x01), 0x20};
            respond(r, 2, 5);
            break;
        }
        respond_stat(3);
        const int32_t delay = g.xa_stream_active ? 30000 : speed_delay(30000);
        schedule_pending(cmd, delay);
        probe(3, delay);
        break;
    }
    case 0x08: { // Stop
        stop_read();
        stop_cdda();
        xa_reset();
        spu_cd_audio_reset();
        // The motor bit survives the first reply; deliver_second_response clears it when the stop
        // completes.
        g.stat_reg &= 0x1F;
        respond_stat(3);
        const int32_t delay = speed_delay(30000);
        schedule_pending(cmd, delay);
        probe(4, delay);
        break;
    }
    case 0x09: { // Pause
        // The delay depends on whether a read or play is in progress and where, so it must be
        // worked out before stop_read clears that.
        const int32_t delay = pause_delay();
        stop_read();
        stop_cdda();
        xa_reset();
        spu_cd_audio_reset();
        g.stat_reg &= 0x5F;
        respond_stat(3);
        schedule_pending(cmd, delay);
        probe(1, delay);
        break;
    }
    case 0x0A: // Init
        stop_read();
        stop_cdda();
        xa_reset();
        spu_cd_audio_reset();
        g.stat_reg = disc_ready() ? 0x02 : 0x10;
        respond_stat(3);
        schedule_pending(cmd, 0x20000);
        break;
    case 0x0B: g.cd_muted = 1; respond_stat(3); break;
    case 0x0C: g.cd_muted = 0; respond_stat(3); break;
    case 0x0D: // SetFilter
        if (n >= 2) {
            g.filter_file = p[0];
            g.filter_channel = p[1];
            g.xa_hist_l[0] = g.xa_hist_l[1] = g.xa_hist_r[0] = g.xa_hist_r[1] = 0;
        }
        respond_stat(3);
        break;
    case 0x0E: // SetMode
        if (n >= 1) {
            g.mode_reg = p[0];
            // Leaving XA mode ends the stream and resets the SPU's CD audio, so no sound of the
            // old stream follows.
            if (!(g.mode_reg & 0x40)) {
                xa_reset();
                spu_cd_audio_reset();
            }
        }
        respond_stat(3);
        break;
    case 0x0F: { // GetParam
        const uint8_t r[5] = {g.stat_reg, g.mode_reg, 0x00, g.filter_file, g.filter_channel};
        respond(r, 5, 3);
        break;
    }
    case 0x10: { // GetlocL
        // Before any sector has been read this falls back to the read position, and a sector with
        // no known mode is reported as mode 2.
        const int32_t lba = g.last_sector_lba >= 0 ? g.last_sector_lba : read_lba();
        const int32_t t = lba + 150;
        const uint8_t r[8] = {bcd(t / 4500), bcd(t / 75 % 60), bcd(t % 75),
                              uint8_t(g.last_sector_raw_mode ? g.last_sector_raw_mode : 2),
                              g.last_sector_xa_file, g.last_sector_xa_channel, g.last_sector_xa_submode,
                              g.last_sector_xa_coding};
        respond(r, 8, 3);
        break;
    }
    case 0x11: { // GetlocP
        int track = 1;
        int32_t pos = read_lba(), start = 0;
        if (g.cdda_playing) {
            track = g.cdda_track;
            pos = g.cdda_lba;
            start = int32_t(iso_cdda_track_start_lba(g.iso_handle, track));
        }
        // The time within the track never goes below zero, and the absolute time adds the 150
        // sectors of lead: block 0 with no track playing reads as 00:00:00 and 00:02:00.
        const int32_t rel = std::max(pos - start, 0), abs = std::max(pos, -150) + 150;
        const uint8_t r[8] = {bcd(track),          0x01,          bcd(rel / 4500), bcd(rel / 75 % 60),
                              bcd(rel % 75),       bcd(abs / 4500), bcd(abs / 75 % 60), bcd(abs % 75)};
        respond(r, 8, 3);
        break;
    }
    case 0x13: { // GetTN
        const int last = g.iso_handle ? std::max(iso_track_count(g.iso_handle), 1) : 1;
        const uint8_t r[3] = {g.stat_reg, 0x01, bcd(last)};
        respond(r, 3, 3);
        break;
    }
    case 0x14: { // GetTD
        if (!disc_ready()) {
            const uint8_t r[2] = {uint8_t(g.stat_reg | 0x01), 0x80};
            respond(r, 2, 5);
            break;
        }
        const uint8_t t = n >= 1 ? p[0] : 0;
        // Track 0 and 0xAA both ask for the end of the disc. A disc of 4350 sectors gives 4500
        // with the lead added, so 01:00; the sector part is not reported.
        const uint32_t lba =
            (t == 0 || t == 0xAA) ? iso_sector_count(g.iso_handle) : iso_track_start_lba(g.iso_handle, unbcd(t));
        const uint32_t abs = lba + 150;
        const uint8_t r[3] = {g.stat_reg, bcd(int(abs / 4500)), bcd(int(abs / 75 % 60))};
        respond(r, 3, 3);
        break;
    }
    case 0x15: case 0x16: cmd_seek(cmd); break;
    case 0x19: // Test
        if (n >= 1 && p[0] == 0x20) {
            const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
            respond(r, 4, 3);
        } else {
            respond_stat(3);
        }
        break;
    case 0x1A: // GetID
        respond_stat(3);
        schedule_pending(cmd, 33868);
        break;
    case 0x1E: // ReadTOC
        respond_stat(3);
        schedule_pending(cmd, 30000000);
        break;
    default: {
        const uint8_t r[1] = {uint8_t(g.stat_reg | 0x01)};
        respond(r, 1, 5);
        break;
    }
    }
    command_history('C', cmd, p, n);
    g.param_count = 0;
    present_irq();
}

// Waits for both its time and the guest's acknowledgement. The status bits change here, not at the
// first reply, so the guest sees a stop or pause complete only with INT2. The slot is freed before
// the reply is built.
void deliver_second_response()
{
    if (!g.pending.active || now() < g.pending.due || g.irq_flag != 0) return;
    const uint8_t cmd = g.pending.cmd;
    g.pending.active = 0;
    g.pending.due = 0;
    g.response_read = g.response_count = 0;
    switch (cmd) {
    case 0x07: g.stat_reg |= 0x02; respond_stat(2); break;
    case 0x08: g.stat_reg &= 0x1D; respond_stat(2); break;
    case 0x09: g.stat_reg &= 0xDF; respond_stat(2); break;
    case 0x15: case 0x16:
        g.setloc_seek_far = 0;
        g.setloc_pending = 0;
        g.stat_reg = uint8_t((g.stat_reg & 0x9F) | 0x20);
        respond_stat(2);
        break;
    case 0x1A:
        if (disc_ready()) {
            // The last byte is the region letter worked out when the disc was mounted: A, E or I.
            const uint8_t r[8] = {g.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', uint8_t(g.region_letter)};
            respond(r, 8, 2);
        } else {
            const uint8_t r[2] = {uint8_t(g.stat_reg | 0x08), 0x80};
            respond(r, 2, 5);
        }
        break;
    case 0x06: case 0x1B:
        if (read_sector_at(g.read_min, g.read_sec, g.read_sect)) {
            advance_read_position();
            make_readable_and_int1();
        } else {
            advance_read_position();
        }
        break;
    default: respond_stat(2); break; // Init, ReadTOC
    }
}

void run_queued_command()
{
    if (!g.queued.valid || g.irq_flag != 0) return;
    // Freed before the command runs. Its parameters go back into the FIFO first, because the guest
    // may have written others there since queuing it.
    g.queued.valid = 0;
    std::memcpy(g.param_fifo, g.queued.params, 16);
    g.param_count = g.queued.count;
    exec_command(g.queued.cmd, g.param_fifo, g.param_count);
}

void deliver_waiting_dataready()
{
    if (!g.pending_dataready || g.pending_present_due == 0 || now() < g.pending_present_due) return;
    // The due time is cleared even when an interrupt still blocks delivery. The sector then stays
    // pending with no time set, and the guest's next acknowledgement starts a new 500-cycle wait.
    g.pending_present_due = 0;
    if (g.irq_flag != 0) return;
    g.pending_dataready = 0;
    s_ring_read = uint32_t(g.pending_dataready_slot) % 8;
    const uint8_t stat = g.pending_dataready_stat;
    respond(&stat, 1, 1);
    ++g.dataready_fires;
    timing_note_irq_set();
}

// The lid cannot close until its error has been delivered, so the guest learns of even a short
// opening. Closing drops the error bit but keeps shell-open, which GetStat reports and then
// clears.
void lid_steps()
{
    if (g.lid_irq_pending && g.irq_flag == 0) {
        g.lid_irq_pending = 0;
        g.stat_reg = 0x11;
        const uint8_t r[2] = {0x11, 0x08};
        respond(r, 2, 5);
    }
    if (g.lid.open && !g.lid_irq_pending && now() >= g.lid.close_at) {
        g.lid.open = 0;
        g.stat_reg = uint8_t((g.stat_reg & 0x0E) | 0x10 | (g.iso_handle ? 0x02 : 0));
        trace('w', 0, g.iso_handle ? 1 : 0, 0);
    }
}

// The guest is behind when a data-ready is still held for it, or when it has not acknowledged an
// interrupt and no CD DMA is moving data.
bool guest_not_ready() { return g.pending_dataready || (g.irq_flag != 0 && !dma_cdrom_transfer_active()); }

void sector_timing(uint32_t elapsed)
{
    if (!g.reading) return;
    uint32_t run = elapsed;
    // Under a route the countdown stands still for as long as the guest is behind, so the faster
    // rate cannot run past it.
    if (route_active() && guest_not_ready()) {
        ++g.route.consumer_waits;
        g.route.consumer_wait_cycles += elapsed;
        return;
    }
    if (!g.xa_stream_active && !(g.mode_reg & 0x68) && g.disc_speed_divisor != 1 && guest_not_ready()) {
        const int32_t limit = (g.mode_reg & 0x80) ? 225792 : 451584;
        // An accelerated data read waits for the guest too, but for no longer than one sector at
        // normal speed. With a limit of 225792 and 225000 already held, a step of 2000 holds 792
        // and counts the other 1208. The total restarts with each sector.
        if (g.accel_block_accum < limit) {
            const uint32_t hold = std::min<uint32_t>(run, uint32_t(limit - g.accel_block_accum));
            g.accel_block_accum += int32_t(hold);
            run -= hold;
            ++g.accel_consumer_waits;
            g.accel_consumer_wait_cycles += hold;
        }
    }
    g.read_delay -= int32_t(std::min<uint32_t>(run, 0x7FFFFFFF));
    if (g.read_delay > 0) return;

    timing_open_record();
    const SectorSlot &readable = s_sector_ring[s_ring_read];
    if (slot_unread(readable)) trace('O', 0, uint32_t(readable.pos), 0);
    const int delivered = read_sector_at(g.read_min, g.read_sec, g.read_sect);
    advance_read_position();
    if (delivered) timing_flag(0x01);
    if (g.irq_flag == 0) {
        if (g.xa_data_end_pending) {
            g.xa_data_end_pending = 0;
            respond_stat(4);
        } else if (delivered) {
            make_readable_and_int1();
        }
    } else if (delivered) {
        if (dma_cdrom_transfer_active()) {
            s_ring_read = s_ring_write;
            timing_flag(0x02);
        } else {
            s_ring_read = s_ring_write;
            if (g.pending_dataready) {
                ++g.int1_lost;
                trace('P', 0, uint32_t(g.last_sector_lba), 0);
                timing_mark_pending_replaced();
            }
            // The status is captured now, with the slot, so the later INT1 describes this sector.
            // If another was already waiting, this one takes its place and the earlier one is
            // counted as lost.
            g.pending_dataready = 1;
            g.pending_dataready_stat = g.stat_reg;
            g.pending_dataready_slot = int32_t(s_ring_write);
            ++g.int1_pended;
            timing_mark_pending();
        }
    }
    // Tested again because read_sector_at can stop the read on auto-pause.
    if (g.reading) {
        const int32_t period = sector_period();
        // Adding to the overshoot keeps the average pace: -300 plus 451584 leaves 451284. If the
        // sum is still not positive a full period is used, so one step reads at most one sector.
        g.read_delay += period;
        if (g.read_delay <= 0) g.read_delay = period;
        g.cd_timing_next_due = now() + uint64_t(g.read_delay);
        g.accel_block_accum = 0;
    }
}

} // namespace

// --- public controller interface ---------------------------------------------------------------------

extern "C" {

void cdrom_init(const char *image_path)
{
    drive_changed();
    if (image_path && g.iso_handle) {
        iso_close(g.iso_handle);
        g.iso_handle = nullptr;
    }
    // The handle has to be set aside because the next line wipes it with everything else. A null
    // path thus resets the controller and keeps the disc, while a path closes the old image and
    // opens the new one.
    iso_handle_t keep = image_path ? nullptr : g.iso_handle;
    g = Controller{}; // also clears the fast-load routes and sets divisor 1
    g.iso_handle = keep;
    g.irq_enable = 0x1F;
    g.last_sector_lba = -1;
    g.setloc_lba = -1;
    g.filter_file = g.filter_channel = 0;
    xa_reset();
    spu_cd_audio_reset();
    empty_ring();
    debug_reset_rings();
    if (image_path) {
        g.iso_handle = iso_open(image_path);
        if (!g.iso_handle) std::fprintf(stderr, "cdrom: %s\n", iso_last_open_error());
        s_failed_reads = 0;
        s_failed_read_named = false;
    }
    g.region_letter = region_letter_of(g.iso_handle);
    g.stat_reg = g.iso_handle ? 0x02 : 0x10;
    trace('N', 0, g.iso_handle ? 1 : 0, 0);
}

uint8_t cdrom_read(uint32_t address)
{
    // A read changes nothing the drive's next event depends on; a data-port read moves the sector
    // position DMA channel 3 waits on.
    if (address == 0x1F801802) psx_clock_deadline_changed(PSX_CLOCK_DMA);
    uint8_t v = 0;
    SectorSlot &slot = s_sector_ring[s_ring_read];
    const bool newer_waiting = s_ring_write != s_ring_read && slot_unread(s_sector_ring[s_ring_write]);
    switch (address) {
    case 0x1F801800:
        // Bits 0-1 give the index, bit 3 an empty parameter FIFO, bit 4 room in it, bit 5 reply
        // bytes left, bit 6 sector data left and bit 7 a queued command. Bit 6 also needs the
        // guest's request bit, so data can be present and not show.
        v = g.index_reg & 3;
        if (g.param_count == 0) v |= 0x08;
        if (g.param_count < 16) v |= 0x10;
        if (g.response_read < g.response_count) v |= 0x20;
        if ((g.request_reg & 0x80) && slot_unread(slot)) v |= 0x40;
        else if (newer_waiting) ++g.ring_starved;
        if (g.queued.valid) v |= 0x80;
        break;
    case 0x1F801801:
        if (g.response_read < g.response_count) v = g.response_fifo[g.response_read++];
        break;
    case 0x1F801802:
        // The port and DMA advance the same position, so a guest may read a sector's header by
        // bytes and the rest by DMA.
        if ((g.request_reg & 0x80) && slot_unread(slot)) v = slot.data[slot.pos++];
        else if (newer_waiting) ++g.ring_starved;
        break;
    case 0x1F801803:
        v = (g.index_reg & 1) ? uint8_t(g.irq_flag | 0xE0) : g.irq_enable;
        break;
    default: return 0;
    }
    trace('R', address, v, 1, g_psx_devices_left_behind && g.reading ? psx_cycle_count - s_devices_synced_cycle : 0);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value)
{
    drive_changed();
    const uint8_t v = uint8_t(value);
    if (address < 0x1F801800 || address > 0x1F801803) return;
    trace('W', address, v, 1);
    const int idx = g.index_reg & 3;
    switch (address) {
    case 0x1F801800: g.index_reg = v & 3; break;
    case 0x1F801801:
        if (idx == 0) {
            // A command written before the last interrupt is acknowledged is held with its
            // parameters and run afterwards. There is one place, so a second such command replaces
            // the first.
            if (g.irq_flag != 0) {
                g.queued.cmd = v;
                g.queued.count = std::min(g.param_count, 16);
                std::memcpy(g.queued.params, g.param_fifo, 16);
                g.queued.valid = 1;
                g.param_count = 0;
                trace('Q', 0, v, 0);
                command_history('Q', v, g.queued.params, g.queued.count);
            } else {
                exec_command(v, g.param_fifo, g.param_count);
            }
        } else if (idx == 3) {
            cd_pending_vol[3] = v;
        }
        break;
    case 0x1F801802:
        if (idx == 0) {
            if (g.param_count < 16) g.param_fifo[g.param_count++] = v;
        } else if (idx == 1) {
            g.irq_enable = v & 0x1F;
            present_irq();
        } else if (idx == 2) {
            cd_pending_vol[0] = v;
        } else {
            cd_pending_vol[2] = v;
        }
        break;
    case 0x1F801803:
        if (idx == 0) {
            g.request_reg = v;
            // Dropping the request rewinds the slot, so a guest that requests again reads the
            // sector from its start.
            if (!(v & 0x80)) s_sector_ring[s_ring_read].pos = 0;
        } else if (idx == 1) {
            const uint8_t before = g.irq_flag & 0x1F;
            // Ones written clear the matching bits: with INT3 shown, writing 0x07 leaves 0, while
            // writing 0x01 leaves 2 and the interrupt still counts as outstanding.
            g.irq_flag = uint8_t(g.irq_flag & (~v | 0xE0));
            if (before != 0 && (g.irq_flag & 0x1F) == 0) {
                g.intc_latched = 0;
                lid_steps();
            }
            if (v & 0x40) g.param_count = 0;
            if (g.pending_dataready && g.pending_present_due == 0) g.pending_present_due = now() + 500;
            // After an acknowledgement the second response gets the first chance and a queued
            // command the next. Each sets irq_flag, so whichever goes first makes the other wait
            // for another acknowledgement.
            deliver_second_response();
            run_queued_command();
            present_irq();
        } else if (idx == 2) {
            cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            std::memcpy(cd_decode_vol, cd_pending_vol, 4);
        }
        break;
    default: break;
    }
}

// Replies already waiting go ahead of new sectors, so fresh data cannot take the interrupt from
// them. The lid and the interrupt line are looked at again at the end, as the steps between may
// have changed them. Only sector_timing and cdda_step use the elapsed cycles; the others compare
// with the clock.
void cdrom_advance(uint32_t elapsed)
{
    lid_steps();
    present_irq();
    deliver_second_response();
    run_queued_command();
    deliver_waiting_dataready();
    sector_timing(elapsed);
    cdda_step(elapsed);
    deliver_cdda_data_end();
    deliver_xa_data_end();
    lid_steps();
    present_irq();
}

uint32_t cdrom_cycles_to_irq(uint32_t irq_mask)
{
    if (!(irq_mask & 0x04)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    if (g.irq_enable & g.irq_flag & 7) best = std::min(best, cycles_until(g.irq_present_due));
    if (g.pending.active) {
        const uint32_t c = cycles_until(g.pending.due);
        // A second response already due but blocked by an unacknowledged interrupt is left out,
        // since time alone cannot release it and it would hold the answer at 0.
        if (c > 0 || g.irq_flag == 0) best = std::min(best, c);
    }
    if (g.pending_present_due) best = std::min(best, cycles_until(g.pending_present_due));
    // A read held by a route does not count down, so its delay is no event either.
    if (g.reading && g.read_delay > 0 && !(route_active() && guest_not_ready()))
        best = std::min(best, uint32_t(g.read_delay));
    if (g.cdda_playing) best = std::min(best, uint32_t(std::max(g.cdda_delay, 0)));
    if (g.lid.open) best = std::min(best, cycles_until(g.lid.close_at));
    return best == 0xFFFFFFFFu ? best : std::min(best, 0x7FFFFFFFu);
}

// cdrom_advance would change nothing until a register access (or a state load) moves the drive:
// the lid is shut, neither a read nor CD-DA runs, no interrupt waits to be shown and no data-ready
// to be given, and what else is pending (a second response, a queued command, a lid or data-end
// report) waits for the guest to acknowledge the interrupt it has not acknowledged yet.
static bool drive_idle()
{
    if (g.lid.open || g.reading || g.cdda_playing) return false;
    if ((g.irq_enable & g.irq_flag & 7) && !g.intc_latched) return false;
    if (g.pending_dataready && g.pending_present_due != 0) return false;
    if (g.irq_flag != 0) return true;
    return !g.lid_irq_pending && !g.pending.active && !g.queued.valid && !g.cdda_data_end_pending &&
           !g.xa_data_end_pending;
}

// cdrom_advance would change nothing before the drive's next event, and nothing then that depends
// on the cycles it is given: no read or CD-DA counts cycles, whatever else is pending keeps its
// time as a cycle of the clock (a second response, the lid closing, an interrupt to show, a
// data-ready to give), and nothing waits for whatever step comes next (a queued command, a lid or
// data-end report once the guest has acknowledged).
static bool drive_quiet()
{
    if (g.reading || g.cdda_playing) return false;
    if (g.irq_flag != 0) return true;
    return !g.lid_irq_pending && !g.queued.valid && !g.cdda_data_end_pending && !g.xa_data_end_pending;
}

// An I/O read may leave the drive behind the clock (its may_lag entry) while its advance over a
// span without its events only counts a sector read down, one cycle for one: no lid, CD-DA,
// queued command or report waits for a step, and a read is not held back for a guest that has
// not taken its last sector yet (guest_not_ready). Its port reads then trace the read delay the
// drive would have had at the read.
int cdrom_clock_may_lag(void)
{
    if (g.lid.open || g.lid_irq_pending || g.cdda_playing || g.queued.valid || g.cdda_data_end_pending ||
        g.xa_data_end_pending)
        return 0;
    return !g.reading || !guest_not_ready();
}

PsxClockEvent cdrom_clock_event(void)
{
    if (drive_idle()) {
        // Idle with nothing pending at all and no interrupt to present: no horizon either.
        if (g.irq_flag == 0 && g.pending_present_due == 0) return PsxClockEvent{0xFFFFFFFFu, PSX_CLOCK_IDLE, 0};
        return PsxClockEvent{cdrom_cycles_to_irq(0xFFFFFFFFu), PSX_CLOCK_IDLE, 0};
    }
    return PsxClockEvent{cdrom_cycles_to_irq(0xFFFFFFFFu), drive_quiet() ? PSX_CLOCK_QUIET : PSX_CLOCK_BUSY, 0};
}

// The drive never moves the guest clock: that is the scheduler's, and a step taken here would
// leave every other device behind. A caller ticks after the clock has moved by those cycles.
void cdrom_tick(void)
{
    cdrom_advance(33868);
    drive_changed();
}

int cdrom_has_disc(void) { return disc_ready() ? 1 : 0; }

uint64_t cdrom_failed_reads(void) { return s_failed_reads; }

void debug_force_cd_reinsert(void)
{
    open_lid();
    drive_changed();
}

int32_t cdrom_get_setloc_lba(void) { return g.setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return g.last_sector_lba; }
int cdrom_xa_stream_active(void) { return g.xa_stream_active ? 1 : 0; }
int cdrom_fmv_stream_pending(void) { return (g.xa_stream_active || (g.reading && (g.mode_reg & 0x68))) ? 1 : 0; }
int cdrom_data_read_active(void) { return (g.reading && !g.xa_stream_active) ? 1 : 0; }

void cdrom_resync_deadlines_after_restore(void)
{
    drive_changed();
    // The due time is rebuilt from the remaining delay and the clock now in force. A lid opening
    // is not continued after a restore.
    g.cd_timing_next_due = (g.reading && g.read_delay > 0) ? now() + uint64_t(g.read_delay) : 0;
    g.lid = Lid{};
    g.lid_irq_pending = 0;
}

uint32_t cdrom_dma_read(void)
{
    SectorSlot &slot = s_sector_ring[s_ring_read];
    // Less than a full word left gives 0 and leaves the position where it is. The slot sizes 2048,
    // 2060 and 2340 are all multiples of 4, so words alone read a slot out exactly.
    if (!(g.request_reg & 0x80) || slot.size - slot.pos < 4) return 0;
    const uint8_t *p = slot.data + slot.pos;
    slot.pos += 4;
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (env_cd_dma_trace()) trace('D', 0, w, 4);
    return w;
}

// Tests the same conditions as cdrom_dma_read, so a 1 here means the next word comes from the
// slot.
int cdrom_dma_ready(void)
{
    const SectorSlot &slot = s_sector_ring[s_ring_read];
    if ((g.request_reg & 0x80) && slot.size - slot.pos >= 4) return 1;
    if (s_ring_write != s_ring_read && slot_unread(s_sector_ring[s_ring_write])) ++g.ring_starved;
    return 0;
}

uint32_t cdrom_dma_sector_word_count(void)
{
    const SectorSlot &slot = s_sector_ring[s_ring_read];
    // With an empty slot the length comes from the current mode: 585 words for 2340 bytes, 512 for
    // 2048.
    const int32_t size = slot.size > 0 ? slot.size : ((g.mode_reg & 0x20) ? 2340 : 2048);
    return uint32_t(size + 3) / 4;
}

// --- speed and acceleration ----------------------------------------------------------------------

void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor < 0 ? 1 : divisor; }

// cdrom_init puts the divisor back to 1, so the chosen game speed waits in g_game_divisor and
// takes effect only from this call.
void cdrom_notify_game_started(void)
{
    g.disc_speed_divisor = g_game_divisor;
    drive_changed();
}

void cdrom_set_speed(int divisor)
{
    // 0 is kept, as it selects the instant rate; only negative values become 1.
    g.disc_speed_divisor = divisor < 0 ? 1 : divisor;
    drive_changed();
}
int cdrom_get_speed(void) { return g.disc_speed_divisor; }

void cdrom_set_instant_rate(int sectors_per_frame)
{
    drive_changed();
    // The rate matters to timing only at divisor 0. From 1127 upwards the result is the 500-cycle
    // floor, so higher values change nothing.
    g_instant_max_per_frame = std::clamp(sectors_per_frame, 1, 4096);
}

int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

void cdrom_register_warm_route(int32_t arm_lba, const int32_t *entries, int count, int rate)
{
    drive_changed();
    auto &r = g.route;
    // A full table or bad arguments are ignored without notice. The entries are copied, so the
    // caller need not keep its list. A successful registration also abandons any route being
    // followed.
    if (r.count >= kMaxRoutes || count < 1 || count > 64 || arm_lba < 0 || !entries) return;
    Route &route = r.routes[r.count++];
    route.arm_lba = arm_lba;
    std::copy(entries, entries + count, route.entries);
    route.count = count;
    route.rate = std::clamp(rate, 1, 4096);
    r.configured = 1;
    r.enabled = 1;
    r.armed = 0;
    r.armed_lba = -1;
    r.active = 0;
    r.active_index = -1;
    r.next = 0;
    r.last_lba = -1;
}

int cdrom_warm_route_set_enabled(int enabled)
{
    drive_changed();
    auto &r = g.route;
    r.enabled = enabled ? 1 : 0;
    // Switching off forgets the progress made, so after switching on again a route must be armed
    // from its first address.
    if (!r.enabled) {
        r.armed = 0;
        r.armed_lba = -1;
        r.active = 0;
        r.active_index = -1;
    }
    return r.enabled;
}

} // extern "C"

namespace {

// Brings the second response, the next sector and the interrupt to within 4096 cycles from now.
// Anything nearer is left alone, so repeated calls only shorten waits. Reads feeding an XA stream
// keep their timing.
void apply_boost_caps(bool report)
{
    const uint64_t t = now();
    if (g.pending.active && g.pending.due > t + 4096) {
        if (report)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g.pending.cmd,
                         int(std::min<uint64_t>(g.pending.due - t, 0x7FFFFFFF)), 4096);
        g.pending.due = t + 4096;
    }
    if (g.reading && !g.xa_stream_active && g.read_delay >= 4097) {
        if (report) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g.read_delay, 4096);
        g.read_delay = 4096;
        g.cd_timing_next_due = t + 4096;
    }
    if (g.irq_present_due > t + 4096) g.irq_present_due = t + 4096;
}

} // namespace

extern "C" {

void cdrom_accelerate_after_savestate(void)
{
    drive_changed();
    g.savestate_boost_vblanks = 180;
    const bool report = env_post_load_probe();
    apply_boost_caps(report);
    if (report) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, 4096);
}

void cdrom_savestate_boost_vblank(void)
{
    drive_changed();
    // The caps are applied again on each of the 180 vblanks because commands issued after the load
    // schedule fresh long delays.
    if (g.savestate_boost_vblanks <= 0) return;
    apply_boost_caps(false);
    --g.savestate_boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void)
{
    if (g.savestate_boost_vblanks <= 0) return 0;
    const bool pending_future = g.pending.active && g.pending.due > now();
    return (pending_future || (g.reading && !g.xa_stream_active)) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return g.savestate_boost_vblanks; }

int cdrom_load_in_progress(void)
{
    if (g.xa_stream_active) return 0;
    if (g.reading) return 1;
    if (g.burst_count) {
        const CdromBurst &b = g.bursts[(g.burst_count - 1) % kBursts];
        // The 30 frames of grace bridge the gaps between a loader's reads, so a load in several
        // parts counts as one.
        if (uint64_t(b.last_frame) + 30 >= uint32_t(s_frame_count)) return 1;
    }
    return 0;
}

int cdrom_get_bursts(CdromBurst *out, int max)
{
    if (!out || max <= 0) return 0;
    const int have = int(std::min<uint32_t>(g.burst_count, kBursts));
    const int n = std::min(max, have);
    // The newest burst comes first. Only the last kBursts are still held, however high the total
    // has gone.
    for (int i = 0; i < n; ++i) out[i] = g.bursts[(g.burst_count - 1 - uint32_t(i)) % kBursts];
    return n;
}

uint32_t cdrom_get_burst_total(void) { return g.burst_count; }
uint64_t cdrom_get_dataready_fires(void) { return g.dataready_fires; }

} // extern "C"

namespace cdrom_detail {

// Kept outside the controller object, so cdrom_init does not lose the speed chosen for the game.
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;

char region_letter_of(iso_handle_t h)
{
    if (!h) return 'A';
    const std::string region = VandorielV4::disc_region_from_serial(VandorielV4::read_boot_serial(*h));
    if (region == "PAL") return 'E';
    if (region == "NTSC-J") return 'I';
    return 'A'; // NTSC-U, and discs whose serial names no region
}

void swap_in_disc(iso_handle_t h)
{
    // The handle being replaced is not closed here; that remains with the caller.
    g.iso_handle = h;
    g.region_letter = region_letter_of(h);
    s_failed_read_named = false;
}

// This points at the live values rather than a copy, so later volume changes show through it.
const uint8_t *cd_volumes_applied() { return cd_decode_vol; }

} // namespace cdrom_detail
