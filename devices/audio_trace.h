/* The audio trace: level counters at four taps along the sound path and a ring of timestamped
 * events from the SPU, DMA, the CD-ROM controller and the host audio pump. It keeps counts, never
 * samples, and only serves diagnostics (the debug server reads it).
 *
 * Taps: 0 "spu_out" (every chunk the SPU renders), 1 "cd_in" (CD audio pushed into the CD-audio
 * ring), 2 "host" (frames handed to the host audio device), 3 the SPU's voice sum before CD audio
 * and reverb.
 *
 * This header is C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_AUDIO_TRACE_H
#define VANDORIEL_DEVICES_AUDIO_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_TRACE_RING 524288u

enum {
    AUDIO_TRACE_REG = 1,
    AUDIO_TRACE_RENDER = 2,
    AUDIO_TRACE_SKIP = 3,
    AUDIO_TRACE_UNDERRUN = 4,
    AUDIO_TRACE_MUTE = 5,
    AUDIO_TRACE_UNMUTE = 6,
    AUDIO_TRACE_CD_PUSH = 7,
    AUDIO_TRACE_DMA = 8,
    AUDIO_TRACE_XA_ZERO = 9,
    AUDIO_TRACE_SINK_DROP = 10
};

enum { AUDIO_TAP_SPU_OUT = 0, AUDIO_TAP_CD_IN = 1, AUDIO_TAP_HOST = 2, AUDIO_TAP_VOICE_SUM = 3 };

typedef struct AudioTraceEvent {
    uint64_t seq;
    uint64_t tap0_frames;
    uint32_t frame;
    uint16_t kind;
    uint16_t zero;
    int32_t a;
    uint32_t b;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t render_count;
    uint64_t skip_count;
    uint64_t underrun_count;
    uint32_t queue_hiwater;
    uint32_t queue_lowater;
    uint64_t mute_count;
    uint64_t unmute_count;
    uint64_t events;
} AudioTraceStats;

void audio_trace_init(void);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(uint32_t tap, const int16_t *frames, int count);
void audio_trace_event(uint16_t kind, int32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats *out);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent *out, uint32_t count);
void audio_trace_set_tap_rate(uint32_t tap, int rate);
int audio_trace_tap_rate(uint32_t tap);
int audio_trace_dump_wav(uint32_t tap, const char *path, uint64_t start);

#ifdef __cplusplus
}
#endif

#endif
