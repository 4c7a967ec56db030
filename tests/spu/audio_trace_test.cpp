// The audio trace: tap counters, the event ring and its statistics, and the SPU's reports to it.
#include "devices/audio_trace.h"
#include "spu_fixture.h"

using namespace spu_test;

TEST(AudioTrace, TapsCountNonzeroAudibleFramesAndPeaks)
{
    audio_trace_init();
    // Samples are interleaved left and right, so these eight values are the four frames passed
    // below; the count is in frames, not samples.
    const int16_t frames[] = {-32768, 5, 256, -256, 257, 0, 0, 0};
    audio_trace_pcm(0, frames, 4);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[0], 4u);
    // One nonzero channel is enough for a frame to count; only the final (0, 0) does not.
    EXPECT_EQ(st.nonzero[0], 3u);
    EXPECT_EQ(st.audible[0], 2u); // (-32768, 5) and (257, 0); (256, -256) is not above 256
    // The magnitude of -32768 does not fit in int16_t, so the peak has to be held in a wider type.
    EXPECT_EQ(st.peak[0], 32768);
    audio_trace_pcm(4, frames, 4);
    // Null samples and a zero frame count must both leave tap 1 at 0.
    audio_trace_pcm(1, nullptr, 4);
    audio_trace_pcm(1, frames, 0);
    EXPECT_EQ(audio_trace_tap_total(1), 0u);
    EXPECT_EQ(audio_trace_tap_total(7), 0u);
}

TEST(AudioTrace, EventRingKeepsTheNewestEventsInOrder)
{
    audio_trace_init();
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u); // no RENDER yet
    // With the SKIP and MUTE below, n + 2 events are recorded, 102 more than the ring holds, so
    // the oldest one kept has sequence number 102.
    const uint32_t n = AUDIO_TRACE_RING + 100;
    for (uint32_t i = 0; i < n; i++) audio_trace_event(AUDIO_TRACE_RENDER, static_cast<int32_t>(i), 1000 + (i % 7));
    audio_trace_event(AUDIO_TRACE_SKIP, 0, 0);
    audio_trace_event(AUDIO_TRACE_MUTE, 0, 0);
    // Asking for ten more than the ring holds shows that the ring, not the caller's limit, bounds
    // the result.
    std::vector<AudioTraceEvent> ev(AUDIO_TRACE_RING + 10);
    ASSERT_EQ(audio_trace_events_get(ev.data(), static_cast<uint32_t>(ev.size())), AUDIO_TRACE_RING);
    EXPECT_EQ(ev[0].seq, static_cast<uint64_t>(n + 2 - AUDIO_TRACE_RING));
    EXPECT_EQ(ev[AUDIO_TRACE_RING - 1].kind, AUDIO_TRACE_MUTE);
    // MUTE is last and SKIP is before it, so the newest RENDER, with i = n - 1, sits third from
    // the end.
    EXPECT_EQ(ev[AUDIO_TRACE_RING - 3].a, static_cast<int32_t>(n - 1));
    audio_trace_get_stats(&st);
    // The statistics also count events the ring has already overwritten.
    EXPECT_EQ(st.render_count, n);
    EXPECT_EQ(st.skip_count, 1u);
    EXPECT_EQ(st.mute_count, 1u);
    EXPECT_EQ(st.queue_hiwater, 1006u);
    // The second argument ran from 1000 to 1006. The 0 reported before the first RENDER must not
    // take part in the minimum, or this would still be 0.
    EXPECT_EQ(st.queue_lowater, 1000u);
    EXPECT_EQ(st.events, n + 2u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 5), 0u);
}

TEST(AudioTrace, TapRatesIgnoreZeroAndUnknownTaps)
{
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 leaves the earlier 48000 in place, and an unknown tap reads back as 44100
    // whatever was set.
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(9, 22050);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    EXPECT_EQ(audio_trace_dump_wav(0, "x.wav", 0), -1);
}

TEST_F(SpuTest, SpuReportsRegisterWritesCdPushesAndRenderedFrames)
{
    audio_trace_init();
    w(kSpuCnt, 0x8000);
    const int16_t cd[] = {300, -300, 0, 0};
    // The count lies above 32 bits, so the push event can carry only its low part, 2304.
    psx_cycle_count = 0x100000000ull + 768 * 3;
    spu_cd_audio_push(cd, 2);
    std::vector<AudioTraceEvent> ev(8);
    // Shrinking to the returned count makes the size check count recorded events; room for 8 would
    // reveal extra ones.
    ev.resize(audio_trace_events_get(ev.data(), 8));
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, AUDIO_TRACE_REG);
    EXPECT_EQ(static_cast<uint32_t>(ev[0].a), kSpuCnt);
    EXPECT_EQ(ev[0].b, 0x8000u);
    EXPECT_EQ(ev[1].kind, AUDIO_TRACE_CD_PUSH);
    EXPECT_EQ(ev[1].a, 768 * 3); // low 32 bits of the guest cycle
    EXPECT_EQ(ev[1].b, 2u);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[1], 2u);
    // Only (300, -300) exceeds 256; the silent second frame counts in frames alone.
    EXPECT_EQ(st.audible[1], 1u);
    EXPECT_GT(st.frames[0], 0u); // the catch-up before the push rendered frames into tap 0
    EXPECT_EQ(st.frames[0], st.frames[3]);
}
