/* The audio trace (see audio_trace.h). Counters are plain integers: every writer runs on the
 * emulation thread except tap 2, which the host audio device callback may feed; the races that
 * allows only blur diagnostic counts, never memory. */
#include "devices/audio_trace.h"

#include <cstring>

#include "devices/ring_copy.h"

namespace {

// Counts the samples that pass four audio taps and keeps a ring of recent events for diagnostics.
// PCM calls add to one tap's totals. An event call stamps its ring entry with tap 0's frame total
// and the last noted video frame, which places it against the audio, then updates the counters for
// its kind. Init clears the totals and the event head but leaves the tap rates alone.
struct Tap {
    uint64_t frames, nonzero, audible;
    int32_t peak;
};

Tap s_taps[4];
int32_t s_tap_rate[4] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[AUDIO_TRACE_RING];
// Counts events since init and is not wrapped itself; the slot is this value modulo
// AUDIO_TRACE_RING.
uint64_t s_event_head;
uint32_t s_noted_frame;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
uint32_t s_queue_hiwater;
// All ones means no render event yet, so the first one's level always replaces it or equals it.
uint32_t s_queue_lowater = 0xFFFFFFFFu;

} // namespace

extern "C" {

void audio_trace_init(void)
{
    std::memset(s_taps, 0, sizeof s_taps);
    s_event_head = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_note_frame(uint32_t frame)
{
    s_noted_frame = frame;
}

// count is in stereo frames, so the buffer must hold 2 * count interleaved samples.
void audio_trace_pcm(uint32_t tap, const int16_t *frames, int count)
{
    if (tap > 3 || !frames || count <= 0) return;
    Tap &t = s_taps[tap];
    for (int i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        /* -32768 counts as 32768: the magnitude is taken as unsigned 16-bit. */
        const uint32_t al = static_cast<uint16_t>(l < 0 ? -l : l);
        const uint32_t ar = static_cast<uint16_t>(r < 0 ? -r : r);
        // The louder channel stands for the frame: -300 and 20 give 300, which counts once as
        // nonzero and once as audible. A peak of exactly 256 is not audible.
        const uint32_t m = al > ar ? al : ar;
        if (m > 0) t.nonzero++;
        if (m > 256) t.audible++;
        if (static_cast<int32_t>(m) > t.peak) t.peak = static_cast<int32_t>(m);
    }
    t.frames += static_cast<uint64_t>(count);
}

void audio_trace_event(uint16_t kind, int32_t a, uint32_t b)
{
    AudioTraceEvent &e = s_events[s_event_head % AUDIO_TRACE_RING];
    // Taken before the head moves on, so the first event after init has seq 0.
    e.seq = s_event_head;
    e.tap0_frames = s_taps[0].frames;
    e.frame = s_noted_frame;
    e.kind = kind;
    e.zero = 0;
    e.a = a;
    e.b = b;
    s_event_head++;
    switch (kind) {
    case AUDIO_TRACE_RENDER:
        s_pump_calls++;
        // For a render event b is the queue level, and the two marks keep its extremes.
        if (b > s_queue_hiwater) s_queue_hiwater = b;
        if (b < s_queue_lowater) s_queue_lowater = b;
        break;
    case AUDIO_TRACE_SKIP: s_pump_skips++; break;
    case AUDIO_TRACE_UNDERRUN: s_underruns++; break;
    case AUDIO_TRACE_MUTE: s_mute_events++; break;
    case AUDIO_TRACE_UNMUTE: s_unmute_events++; break;
    // A kind without a counter still takes a ring entry.
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; i++) {
        out->frames[i] = s_taps[i].frames;
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->render_count = s_pump_calls;
    out->skip_count = s_pump_skips;
    out->underrun_count = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // A 0 here means either an empty queue or no render event at all; render_count tells the two
    // apart.
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mute_count = s_mute_events;
    out->unmute_count = s_unmute_events;
    out->events = s_event_head;
}

uint64_t audio_trace_tap_total(uint32_t tap)
{
    return tap > 3 ? 0 : s_taps[tap].frames;
}

uint64_t audio_trace_events_total(void)
{
    return s_event_head;
}

uint32_t audio_trace_events_get(AudioTraceEvent *out, uint32_t count)
{
    return ring_copy_newest(s_events, AUDIO_TRACE_RING, s_event_head, out, count);
}

void audio_trace_set_tap_rate(uint32_t tap, int rate)
{
    // A rate of 0 keeps the tap's earlier rate.
    if (tap < 4 && rate != 0) s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(uint32_t tap)
{
    return tap > 3 ? 44100 : s_tap_rate[tap];
}

int audio_trace_dump_wav(uint32_t, const char *, uint64_t)
{
    return -1; /* the trace keeps no samples to write */
}

} // extern "C"
