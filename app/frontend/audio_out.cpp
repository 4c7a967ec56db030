// Audio output (see audio_out.h).
//
// Nothing here allocates after rab_init: the filter table, the ring, the 2,048-frame staging
// buffer and the feed's 16 KiB buffer are fixed. The inner loop is a taps-long dot product per
// channel on a precomputed phase row (no interpolation between phases).

#include "app/frontend/audio_out.h"

#include "app/netplay/netplay.h"
#include "app/frontend/sdl_adapter.h"
#include "app/savestate/selfcheck.h"
#include "debug/debug_server.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/video_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- resampling ring

void rab_config_defaults(RabConfig *c)
{
    if (!c) return;
    const double ki = c->ki; // the integral gain stays as the caller had it
    *c = RabConfig{};
    // The struct assignment above has just reset ki to its default, so the saved value has to go
    // back after it.
    c->ki = ki;
}

// Arguments are checked before the state is touched, so codes 1 to 5 leave it as it was. After 6
// or 7 no buffer stays allocated, and the null ring makes push and pull return early. The reset
// overwrites the buffer pointers, so a state that already holds buffers needs rab_free first.
int rab_init(RabState *s, const RabConfig *c)
{
    if (!s || !c) return 1;
    if (c->channels != 1 && c->channels != 2) return 2;
    if (c->taps < 4 || (c->taps & 1)) return 3;
    if (c->phases < 16) return 4;
    // Written as a negated comparison so that a NaN rate is refused as well as zero and negative
    // ones.
    if (!(c->input_rate > 0) || !(c->output_rate > 0)) return 5;
    *s = RabState{};
    s->cfg = *c;
    s->half_taps = c->taps / 2;
    s->filter = static_cast<float *>(std::calloc(size_t(c->phases) * size_t(c->taps), sizeof(float)));
    if (!s->filter) return 6;
    // The cutoff is a fraction of the input's Nyquist frequency. It falls with the ratio when the
    // output is slower, to hold back aliasing: 48000 to 44100 gives 0.92 * 0.91875 = 0.845, while
    // 44100 to 48000 keeps 0.92.
    const double cutoff = c->output_rate < c->input_rate ? 0.92 * c->output_rate / c->input_rate : 0.92;
    for (int i = 0; i < c->phases; ++i) {
        float *row = s->filter + size_t(i) * size_t(c->taps);
        double sum = 0;
        for (int j = 0; j < c->taps; ++j) {
            // Distance in input frames from tap j to the output point. With 32 taps and phase 0,
            // tap 15 gives x = 0, so tap half_taps - 1 is the frame at the whole part of read_pos.
            // rab_pull must index its window the same way.
            const double x = double(j - s->half_taps + 1) - double(i) / double(c->phases);
            double w = 0;
            if (std::fabs(x / s->half_taps) < 1) {
                const double t = (x / s->half_taps + 1) * M_PI;
                w = 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2 * t); // Blackman
            }
            const double xc = x * cutoff;
            // At the centre the quotient would be 0/0, so its limit of 1 is used.
            const double sinc = std::fabs(xc) < 1e-9 ? 1.0 : std::sin(M_PI * xc) / (M_PI * xc);
            const double coef = w * sinc * cutoff;
            row[j] = float(coef);
            sum += coef;
        }
        // Each row is scaled to sum to 1. Otherwise the gain would differ from phase to phase and
        // a steady level would ripple as read_pos moves.
        if (sum > 1e-12) {
            const float norm = float(1.0 / sum);
            for (int j = 0; j < c->taps; ++j) row[j] *= norm;
        }
    }
    // The ring holds at least 40 ms more than the target, so the fill can overshoot. A target of
    // 180 and a capacity of 280 at 44100 Hz give 12348 + 32 + 2 = 12382 frames.
    const double span_ms = std::max(c->target_ms + 40, c->capacity_ms);
    s->capacity = int64_t(span_ms * c->input_rate / 1000) + c->taps + 2;
    s->ring = static_cast<float *>(std::calloc(size_t(s->capacity) * size_t(c->channels), sizeof(float)));
    if (!s->ring) {
        std::free(s->filter);
        s->filter = nullptr;
        return 7;
    }
    s->write_pos = 0;
    // The filter window reaches half_taps - 1 frames back from read_pos. Starting here puts its
    // oldest tap on absolute frame 0; a smaller start would make that index negative.
    s->read_pos = s->half_taps - 1;
    s->step = c->input_rate / c->output_rate;
    return 0;
}

void rab_free(RabState *s)
{
    if (!s) return;
    std::free(s->filter);
    std::free(s->ring);
    s->filter = nullptr;
    s->ring = nullptr;
}

// Measures the distance between the two absolute positions. It is negative before the first
// pushes, as read_pos starts ahead of write_pos, and is then reported as 0.
double rab_fill_ms(const RabState *s)
{
    if (!s || !(s->cfg.input_rate > 0)) return 0;
    const double fill = double(s->write_pos) - s->read_pos;
    return std::max(0.0, fill) * 1000 / s->cfg.input_rate;
}

// Returns count even when there is no ring and the frames are discarded, so the result does not
// tell whether they were stored.
int rab_push(RabState *s, const int16_t *frames, int count)
{
    if (!s || !s->ring) return count;
    const int ch = s->cfg.channels;
    for (int i = 0; i < count && frames; ++i) {
        if (double(s->write_pos) - s->read_pos >= double(s->capacity - 1)) { // full: drop the oldest
            // A step of one whole frame leaves the fractional phase as it was and makes room for
            // exactly the frame about to be written.
            s->read_pos += 1;
            s->overflows++;
        }
        // write_pos keeps counting up and is wrapped only for indexing, which lets the fill be a
        // plain subtraction.
        float *slot = s->ring + size_t(s->write_pos % uint64_t(s->capacity)) * size_t(ch);
        for (int c = 0; c < ch; ++c) slot[c] = float(frames[size_t(i) * ch + c]) / 32768.0f;
        s->write_pos++;
    }
    s->frames_in += uint64_t(int64_t(count));
    return count;
}

// Works in two stages: the controller sets the step once per call from the current fill, then each
// output frame is filtered out of the ring. With valid arguments it writes all the frames asked
// for, using the faded last sample where input is lacking.
int rab_pull(RabState *s, int16_t *out, int frames)
{
    if (!s || !s->ring || !out || frames <= 0) return frames;
    const RabConfig &c = s->cfg;
    const int ch = c.channels;
    s->fill_ms = rab_fill_ms(s);
    // Output waits until the fill first reaches the target. The flag is not cleared here, so a
    // later shortage fades out and resumes as soon as input suffices, without refilling to the
    // target.
    if (!s->started && s->fill_ms >= c.target_ms) s->started = 1;

    const double dt_ms = std::clamp(frames * 1000.0 / c.output_rate, 0.1, 100.0);
    const double dt_s = dt_ms / 1000;
    // The error is relative to the target: a fill of 198 ms against 180 gives 0.1. Inside the
    // deadband it counts as zero, so small jitter does not move the ratio.
    double err = (s->fill_ms - c.target_ms) / c.target_ms;
    if (s->fill_ms > c.target_ms - c.deadband_ms && s->fill_ms < c.target_ms + c.deadband_ms) err = 0;
    // A one-pole low-pass whose weight follows the call length: 25 ms against a filter_ms of 75
    // takes in 25 / 100 of the new error.
    s->err_filtered += (err - s->err_filtered) * dt_ms / (c.filter_ms + dt_ms);
    const double u = c.kp * s->err_filtered + s->integral;
    // While the output is past its limit and the error pushes further the same way, the integral
    // stands still. Otherwise it would keep growing and delay the return.
    const bool wound_up = (u > c.max_adjust && s->err_filtered >= 0) || (u < -c.max_adjust && s->err_filtered <= 0);
    if (!wound_up)
        s->integral = std::clamp(s->integral + s->err_filtered * c.ki * dt_s, -c.max_adjust, c.max_adjust);
    const double wanted = std::clamp(u, -c.max_adjust, c.max_adjust);
    // Bounds how fast the ratio, and with it the pitch, may change. At 0.75 percent per second a
    // 20 ms call moves adjust by at most 0.00015.
    const double limit = c.slew_pct_per_s / 100 * dt_s;
    s->adjust += std::clamp(wanted - s->adjust, -limit, limit);
    s->adjust_out = s->adjust;
    // A fill above the target gives a positive adjust, a longer step and so a faster drain. 44100
    // to 48000 is 0.91875 input frames per output frame, or about 0.92334 at +0.005.
    s->step = (1 + s->adjust) * c.input_rate / c.output_rate;

    const double ramp = 1.0 / (c.output_rate * 0.003); // 3 ms fade
    for (int n = 0; n < frames; ++n) {
        const double fl = std::floor(s->read_pos);
        const int64_t f = int64_t(fl);
        // Starts from the last filtered frame, so a shortage fades out from that value and does
        // not jump to zero.
        float v[2] = {s->last[0], s->last[1]};
        // The newest tap reads frame f + half_taps, which must already have been written.
        if (s->started && double(f + s->half_taps) < double(s->write_pos)) {
            // The fraction of read_pos picks the row: 0.5 with 512 phases is row 256. The upper
            // bound keeps the index inside the table.
            const int phase = std::min(int((s->read_pos - fl) * c.phases), c.phases - 1);
            const float *row = s->filter + size_t(phase) * size_t(c.taps);
            for (int k = 0; k < ch; ++k) {
                float acc = 0;
                for (int t = 0; t < c.taps; ++t) {
                    const uint64_t idx = uint64_t(f - s->half_taps + 1 + t) % uint64_t(s->capacity);
                    acc += row[t] * s->ring[idx * size_t(ch) + k];
                }
                v[k] = acc;
            }
            s->last[0] = v[0];
            s->last[1] = v[1];
            s->read_pos += s->step;
            s->gain = std::min(1.0, s->gain + ramp);
        } else {
            // Counted per output frame, so a gap of 480 frames adds 480. The silence before the
            // first start is not counted.
            if (s->started) s->underruns++;
            s->gain = std::max(0.0, s->gain - ramp);
        }
        for (int k = 0; k < ch; ++k) {
            // The filter can overshoot full scale, so the value is clamped before it is narrowed
            // to 16 bits.
            const double sample = std::clamp(double(v[k]) * s->gain * 32768.0, -32768.0, 32767.0);
            out[size_t(n) * ch + k] = int16_t(std::lrint(sample));
        }
    }
    s->frames_out += uint64_t(frames);
    return frames;
}

void rab_get_stats(const RabState *s, RabStats *out)
{
    if (!s || !out) return;
    *out = {s->frames_in, s->frames_out, s->underruns, s->overflows, s->fill_ms, s->adjust_out};
}

// ---------------------------------------------------------------- SDL audio device wrapper

namespace {

sdl3::AudioStream *s_audio_stream = nullptr;
PsxSdlAudioCallback s_audio_callback = nullptr;
void *s_audio_userdata = nullptr;

// Serves SDL's request in pieces of the fixed buffer: 40000 bytes become 16384, 16384 and 7232.
// The buffer size is a multiple of 4, so a split never cuts a stereo 16-bit frame.
void psx_sdl3_audio_feed(void *, sdl3::AudioStream *stream, int additional, int)
{
    uint8_t buf[16384];
    while (additional > 0 && s_audio_callback) {
        const int n = std::min(additional, int(sizeof buf));
        s_audio_callback(s_audio_userdata, buf, n);
        if (!sdl3::PutAudioStreamData(stream, buf, n)) break;
        additional -= n;
    }
}

} // namespace

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec *want, PsxSdlAudioSpec *have)
{
    if (!want || s_audio_stream) return 0;
    // Stored before the stream opens, because the feed reads them from here and not from its own
    // arguments. A failed open clears them again.
    s_audio_callback = want->callback;
    s_audio_userdata = want->userdata;
    const sdl3::AudioSpec spec{want->format, want->channels, want->freq};
    s_audio_stream = sdl3::OpenAudioDeviceStream(&spec, want->callback ? psx_sdl3_audio_feed : nullptr, nullptr,
                                                 want->samples);
    if (!s_audio_stream) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    // SDL's stream converts from this format to the device's own, so have repeats the request. Its
    // callback and userdata stay null.
    if (have) {
        *have = PsxSdlAudioSpec{};
        have->freq = want->freq;
        have->format = want->format;
        have->channels = want->channels;
        have->samples = want->samples;
    }
    return sdl3::GetAudioStreamDevice(s_audio_stream);
}

int psx_sdl_audio_resume(uint32_t) { return (s_audio_stream && sdl3::ResumeAudioStreamDevice(s_audio_stream)) ? 0 : -1; }

void psx_sdl_audio_close(uint32_t)
{
    // The stream goes first, since its feed uses the callback and userdata cleared below.
    sdl3::DestroyAudioStream(s_audio_stream);
    s_audio_stream = nullptr;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t)
{
    if (s_audio_stream) sdl3::ClearAudioStream(s_audio_stream);
}

uint32_t psx_sdl_audio_queued_size(uint32_t)
{
    if (!s_audio_stream) return 0;
    const int n = sdl3::GetAudioStreamQueued(s_audio_stream);
    return n < 0 ? 0u : uint32_t(n);
}

int psx_sdl_audio_queue(uint32_t, const void *data, uint32_t bytes)
{
    return (s_audio_stream && sdl3::PutAudioStreamData(s_audio_stream, data, int(bytes))) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t)
{
    if (s_audio_stream) sdl3::LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t)
{
    if (s_audio_stream) sdl3::UnlockAudioStream(s_audio_stream);
}

// ---------------------------------------------------------------- frontend audio

uint32_t sdl_audio_device = 0;
int32_t s_audio_gate = 0;
int32_t sdl_audio_fadein_left = 0;
uint8_t g_audio_cycle_resync = 0;
// When set, the next ring-mode pump takes the current underrun count as its new baseline, so a gap
// expected after a mute or flush is not traced as an underrun.
int32_t g_audio_unmute_resync = 0;
int32_t g_turbo_audio_sink_active = 0;
uint64_t g_turbo_audio_sink_frames = 0;
uint64_t g_legacy_underruns = 0;
int32_t g_audio_host_rate = 44100;
int32_t g_audio_buffer_ms = 180;
RabState s_drc;
bool s_drc_ready = false;

namespace {

constexpr int kStagingFrames = 2048;
constexpr int kFadeFrames = 1764; // 40 ms at 44.1 kHz
// 44,100 frames of 4 bytes make 176,400 bytes per second, so 200 ms is 35,280. The pump tests with
// >=, hence one byte more.
constexpr uint32_t kLegacySkipBytes = 35281; // more than 200 ms of 44.1 kHz stereo 16-bit

int16_t sdl_audio_buf[kStagingFrames * 2];
int32_t s_volume = 100;
bool s_legacy_queued = false; // the legacy path has queued audio before
// The underrun count already traced; the pump reports only the growth beyond it.
uint64_t s_underrun_base = 0;
// sdl_audio_update's statics.
bool s_muted = false;
int32_t s_hangover = 0;
bool s_sink_was_active = false;

uint32_t frame_no() { return uint32_t(s_frame_count); }

int16_t scale_sample(int16_t v, float g) { return int16_t(float(v) * g); } // truncates toward zero

// Ring mode under the stream lock, or the legacy queue (with the host tap of the audio trace).
void hand_to_device(const int16_t *frames, int count)
{
    if (count <= 0) return;
    if (audio_legacy_mode()) {
        // Legacy mode is traced here, before queueing. Ring mode is traced in the callback, after
        // resampling, so this tap then carries the device-rate signal.
        audio_trace_pcm(2, frames, count);
        psx_sdl_audio_queue(sdl_audio_device, frames, uint32_t(count) * 4u);
        s_legacy_queued = true;
    } else if (s_drc_ready) {
        // A push into a full ring moves read_pos, which the pull on the audio thread also moves,
        // so the two must not overlap.
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, frames, count);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

} // namespace

bool audio_legacy_mode()
{
    static int cached = -1;
    // The variable is read once, so later changes have no effect. Only its first character counts:
    // "1" turns legacy mode on, while an empty value, "0" or "01" leaves it off.
    if (cached < 0) {
        const char *v = std::getenv("VANDORIEL_AUDIO_LEGACY");
        cached = (v && *v && *v != '0') ? 1 : 0;
    }
    return cached == 1;
}

void sdl_drc_callback(void *, uint8_t *bytes, int length)
{
    // The device is opened before the ring is built and closed after the flag could still be
    // false, so the callback has to supply silence by itself.
    if (!s_drc_ready) {
        std::memset(bytes, 0, size_t(length));
        return;
    }
    int16_t *frames = reinterpret_cast<int16_t *>(bytes);
    const int n = length / 4;
    rab_pull(&s_drc, frames, n);
    audio_trace_pcm(2, frames, n);
}

// Scales the caller's buffer in place. The fade and volume run even without a device, so a fade-in
// still advances.
void audio_out_deliver(int16_t *frames, int count)
{
    if (count <= 0) return;
    if (sdl_audio_fadein_left > 0) {
        const int L = sdl_audio_fadein_left;
        const int m = std::min(L, count);
        // The gain at both ends of this block, so the fade continues across calls. With 1764
        // frames left and 735 delivered it runs from 0 to 0.417, and the next block starts at
        // 0.417 with 1029 left.
        const float g0 = 1.0f - float(L) / kFadeFrames;
        const float g1 = 1.0f - float(L - m) / kFadeFrames;
        for (int i = 0; i < m; ++i) {
            const float g = g0 + float(i) * (g1 - g0) / float(m);
            frames[2 * i] = scale_sample(frames[2 * i], g);
            frames[2 * i + 1] = scale_sample(frames[2 * i + 1], g);
        }
        sdl_audio_fadein_left = L - m;
    }
    const int volume = host_volume_get();
    if (volume < 100) {
        const float g = float(volume) / 100.0f;
        for (int i = 0; i < 2 * count; ++i) frames[i] = scale_sample(frames[i], g);
    }
    if (sdl_audio_device == 0) return;
    hand_to_device(frames, count);
}

// Decides whether this block may be heard, then drains the SPU either way. Sink mode counts the
// frames and discards them.
void sdl_audio_pump(bool sink)
{
    const bool legacy = audio_legacy_mode();
    bool deliver = false;
    uint32_t fill = 0;
    if (!sink) {
        if (legacy && sdl_audio_device) {
            const uint32_t q = psx_sdl_audio_queued_size(sdl_audio_device);
            // An empty queue is an underrun only once something has been queued; before that it is
            // just the start.
            if (q == 0 && s_legacy_queued) {
                g_legacy_underruns++;
                audio_trace_event(4, 0, 0);
                deliver = true;
            } else if (q >= kLegacySkipBytes) {
                // deliver stays false, so the frames popped below are discarded and the queue can
                // shrink.
                audio_trace_event(3, int32_t(q), 0);
            } else {
                deliver = true;
            }
            fill = q;
        } else if (!legacy && sdl_audio_device && s_drc_ready) {
            if (g_audio_unmute_resync) {
                s_underrun_base = s_drc.underruns;
                g_audio_unmute_resync = 0;
            } else if (s_drc.underruns > s_underrun_base) {
                audio_trace_event(4, int32_t(s_drc.underruns - s_underrun_base), 1);
                s_underrun_base = s_drc.underruns;
            }
            // Used only for the trace: milliseconds in ring mode, bytes in legacy mode.
            fill = uint32_t(s_drc.fill_ms);
            deliver = true;
        }
    }
    spu_catch_up();
    if (g_audio_cycle_resync) { // a state load: the backlog belongs to the old timeline
        spu_output_flush();
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device) psx_sdl_audio_clear(sdl_audio_device);
        else g_audio_unmute_resync = 1;
        return;
    }
    int n = int(spu_output_available());
    if (n <= 0) return;
    // The staging buffer limits one pump. With 3000 frames available, 952 are dropped and 2048
    // popped; the sink counts the dropped ones too, so its total covers both.
    if (n > kStagingFrames) {
        spu_output_drop(uint32_t(n - kStagingFrames));
        if (sink) g_turbo_audio_sink_frames += uint64_t(n - kStagingFrames);
        n = kStagingFrames;
    }
    audio_trace_event(2, n, fill);
    const int count = int(spu_output_pop(reinterpret_cast<uint32_t *>(sdl_audio_buf), uint32_t(n)));
    if (sink) {
        g_turbo_audio_sink_frames += uint64_t(count);
        audio_trace_event(10, count, 0);
        return;
    }
    if (!deliver || !sdl_audio_device) return; // keep the SPU ring drained all the same
    audio_out_deliver(sdl_audio_buf, count);
}

// Runs between host frames with the gate the last sdl_audio_update left, so a mute or sink holds
// for these pumps too.
void sdl_audio_pump_midframe()
{
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

int spu_output_suppressed(uint64_t, uint64_t, uint64_t)
{
    return (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == 1) ? 1 : 0;
}

void sdl_audio_update(bool allow, bool fast_forward)
{
    // Replayed frames leave before any state changes, so they do not advance the mute, the
    // hangover or the fades.
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active()) return;
    audio_trace_note_frame(frame_no());
    if (!allow) {
        if (!s_muted) { // fade what is left to silence once
            const int L = sdl_audio_fadein_left;
            sdl_audio_fadein_left = 0;
            spu_catch_up();
            const int n = int(spu_output_pop(reinterpret_cast<uint32_t *>(sdl_audio_buf), kFadeFrames));
            // The fade-out starts at the gain an unfinished fade-in had reached. At volume 50 with
            // 882 of 1764 frames left that is 0.5 * 0.5 = 0.25.
            const float g0 = (float(host_volume_get()) / 100.0f) * (1.0f - float(L) / kFadeFrames);
            for (int i = 0; i < n; ++i) {
                const float g = g0 - float(i) * g0 / float(n);
                sdl_audio_buf[2 * i] = scale_sample(sdl_audio_buf[2 * i], g);
                sdl_audio_buf[2 * i + 1] = scale_sample(sdl_audio_buf[2 * i + 1], g);
            }
            audio_trace_event(5, n, 0);
            // Bypasses audio_out_deliver because the volume is already in the gain and would be
            // applied twice.
            if (sdl_audio_device) hand_to_device(sdl_audio_buf, n);
            s_muted = true;
        }
        s_audio_gate = 1;
        // Reloaded on every muted frame, so the count runs from the last of them. The gate stays
        // at 1 until it is used up.
        s_hangover = 8;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) { // eight further frames stay silent
            s_hangover--;
            return;
        }
        s_muted = false;
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    const bool sink = g_turbo_audio_sink_enabled && fast_forward;
    if (sink) {
        s_audio_gate = 2;
        g_turbo_audio_sink_active = 1;
        if (!s_sink_was_active) audio_trace_event(5, 0, 2);
    } else {
        g_turbo_audio_sink_active = 0;
        s_audio_gate = 0;
        // Leaving the sink is treated like an unmute: the sound fades in and the underrun baseline
        // is renewed.
        if (s_sink_was_active) {
            sdl_audio_fadein_left = kFadeFrames;
            audio_trace_event(6, kFadeFrames, 2);
            g_audio_unmute_resync = 1;
        }
    }
    s_sink_was_active = sink;
    sdl_audio_pump(sink);
}

// Any pointer may be null. Returns 1 when the ring or a device stands behind the figures, else 0.
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows, double *adjust,
                        int *legacy, int *host_rate)
{
    const bool leg = audio_legacy_mode();
    if (legacy) *legacy = leg ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!leg && s_drc_ready) {
        if (fill_ms) *fill_ms = s_drc.fill_ms;
        if (target_ms) *target_ms = s_drc.cfg.target_ms;
        if (underruns) *underruns = s_drc.underruns;
        if (overflows) *overflows = s_drc.overflows;
        if (adjust) *adjust = s_drc.adjust_out;
        return 1;
    }
    // Queued bytes become milliseconds at 176,400 bytes per second, so 35,280 bytes read as 200
    // ms.
    if (fill_ms) *fill_ms = sdl_audio_device ? double(psx_sdl_audio_queued_size(sdl_audio_device)) / 176400.0 * 1000 : 0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflows) *overflows = 0;
    if (adjust) *adjust = 0;
    return sdl_audio_device ? 1 : 0;
}

int host_volume_get() { return s_volume; }
void host_volume_set(int v) { s_volume = std::clamp(v, 0, 100); }
void host_volume_adjust(int delta) { s_volume = std::clamp(s_volume + delta, 0, 100); }

bool audio_out_start(bool headless)
{
    audio_trace_init();
    if (!headless && sdl3::InitSubSystem(sdl3::INIT_AUDIO)) {
        const bool legacy = audio_legacy_mode();
        PsxSdlAudioSpec want, have;
        want.freq = g_audio_freq;
        want.format = sdl3::AUDIO_S16LE;
        want.channels = 2;
        want.samples = 1024;
        want.callback = legacy ? nullptr : sdl_drc_callback;
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (sdl_audio_device) {
            if (!legacy) {
                RabConfig c;
                c.channels = 2;
                c.input_rate = 44100;
                c.output_rate = have.freq;
                c.target_ms = g_audio_buffer_ms;
                c.ki = 0;
                // If this fails the device still runs, and the callback plays silence because the
                // flag stays false.
                s_drc_ready = rab_init(&s_drc, &c) == 0;
            }
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(2, have.freq);
            // Resumed only after the ring is ready, so the first pulls find it initialised.
            psx_sdl_audio_resume(sdl_audio_device);
        }
    }
    // Registered without a device as well, so the SPU's output keeps being drained in headless
    // runs.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    if (s_audio_gate != 1) sdl_audio_pump(s_audio_gate == 2);
    return sdl_audio_device != 0;
}

void audio_out_shutdown()
{
    // The device is closed before the ring is freed, because its callback pulls from that ring.
    if (sdl_audio_device) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    s_drc_ready = false;
    rab_free(&s_drc);
}
