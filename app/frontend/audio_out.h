// Audio output: SPU frames (stereo 16-bit at 44,100 Hz guest rate) to the host's default playback
// device.
//
// - The rate-adaptive resampling ring (rab_): a float ring the main thread fills at the guest's
//   rate and the device drains at its own rate through a windowed-sinc polyphase resampler whose
//   ratio a proportional-integral controller trims so the fill level stays near a target.
// - The SDL audio device wrapper (psx_sdl_audio_): one SDL audio stream on the default device,
//   with an optional pull callback.
// - The pumps: the host frame's audio step, the pump it calls and the mid-frame pump the SPU's
//   sample event calls; they apply the movie-skip mute, the fade-in, the host volume and the
//   fast-forward sink.
// - The legacy path (VANDORIEL_AUDIO_LEGACY): frames queued straight into the stream, skipping
//   while more than 200 ms are queued.
//
// Threads: the main thread pushes (under the stream lock), the SDL audio thread pulls through the
// callback (SDL holds the same lock around it). Statistics are read without the lock.
#pragma once

#include "app/startup/startup_settings.h"

#include <cstdint>

struct RabConfig {
    int32_t channels = 2;
    double input_rate = 48000;
    double output_rate = 48000;
    int32_t taps = 32;
    int32_t phases = 512;
    double target_ms = 180;
    double capacity_ms = 280;
    double kp = 0.02;
    double ki = 0;
    double max_adjust = 0.005;
    double filter_ms = 75;
    double slew_pct_per_s = 0.75;
    double deadband_ms = 1;
};

struct RabState {
    RabConfig cfg;
    int32_t half_taps = 0;
    float *filter = nullptr; // phases x taps, row by phase
    float *ring = nullptr;   // capacity x channels, frames interleaved
    int64_t capacity = 0;    // frames
    uint64_t write_pos = 0;  // frames written (absolute)
    double read_pos = 0;     // absolute fractional read position, input frames
    double step = 1;         // input frames per output frame
    double err_filtered = 0, adjust = 0, integral = 0;
    double gain = 0;         // start/stop ramp, 0..1
    int32_t started = 0;
    float last[2] = {0, 0};
    uint64_t frames_in = 0, frames_out = 0, underruns = 0, overflows = 0;
    double fill_ms = 0;
    double adjust_out = 0;
};

struct RabStats {
    uint64_t frames_in, frames_out, underruns, overflows;
    double fill_ms, adjust;
};

// Fills the defaults of RabConfig, except ki, which keeps the caller's value.
void rab_config_defaults(RabConfig *config);
// 0, or 1 null argument, 2 channels, 3 taps, 4 phases, 5 rates, 6 filter allocation, 7 ring allocation.
int rab_init(RabState *state, const RabConfig *config);
void rab_free(RabState *state);
double rab_fill_ms(const RabState *state);
int rab_push(RabState *state, const int16_t *frames, int count);
int rab_pull(RabState *state, int16_t *out, int frames);
void rab_get_stats(const RabState *state, RabStats *out);

// ---- the SDL audio device wrapper (one stream; device arguments are accepted and ignored) ----
using PsxSdlAudioCallback = void (*)(void *userdata, uint8_t *bytes, int length);
struct PsxSdlAudioSpec {
    int32_t freq = 0;
    int32_t format = 0;
    uint8_t channels = 0;
    uint16_t samples = 0;
    PsxSdlAudioCallback callback = nullptr;
    void *userdata = nullptr;
};
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec *want, PsxSdlAudioSpec *have);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void *data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// ---- frontend audio ----
// The rate asked of the device (g_audio_freq) and the sink switch (g_turbo_audio_sink_enabled) are
// start-up settings (startup_settings.h).
extern uint32_t sdl_audio_device;
extern int32_t s_audio_gate; // 0 open, 1 muted, 2 sink
extern int32_t sdl_audio_fadein_left;
extern uint8_t g_audio_cycle_resync;
extern int32_t g_audio_unmute_resync;
extern int32_t g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
extern int32_t g_audio_host_rate; // rate obtained
extern int32_t g_audio_buffer_ms; // the ring's target fill (title profile's [audio] buffer_ms)
extern RabState s_drc;
extern bool s_drc_ready;

void sdl_drc_callback(void *userdata, uint8_t *bytes, int length);
void sdl_audio_update(bool allow, bool fast_forward);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
int spu_output_suppressed(uint64_t elapsed, uint64_t frames, uint64_t first_cycle);
bool audio_legacy_mode();
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows, double *adjust,
                        int *legacy, int *host_rate);
int host_volume_get();
void host_volume_set(int v);
void host_volume_adjust(int delta);

// Hands count stereo frames to the device as the pump does after popping them from the SPU:
// fade-in, host volume, then the ring (locked push) or the legacy queue. Nothing without a device.
void audio_out_deliver(int16_t *frames, int count);

// Start-up's audio set-up: unless headless, the audio subsystem, the device (g_audio_freq,
// 16-bit stereo, 1,024-frame buffer, the ring's pull callback unless legacy) and the ring; then,
// in every run mode, the mid-frame pump and the SPU output gate and one pump. Returns whether a
// device opened.
bool audio_out_start(bool headless);
// Shutdown: clears and closes the device, frees the ring.
void audio_out_shutdown();
