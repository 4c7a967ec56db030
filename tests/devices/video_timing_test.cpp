// VBlank and video timing: frames per guest second in both standards, the standard switch, frames
// that fell due together, the holds of a running handler and of a moving memory-card transfer,
// the SPU sample event and its switch, and the next-event query.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/device_trace.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"
#include "video_timing_holds.h"

namespace {

using vtest::MachineTest;

constexpr uint64_t kSecond = 33868800; // guest cycles
constexpr uint32_t kNtscFrame = 564480, kPalFrame = 677376;
constexpr uint32_t kSpucnt = 0x1F801DAAu;

int g_host_frames = 0;
int g_pumps = 0;
void count_host_frame() { g_host_frames++; }
void count_pump() { g_pumps++; }

class VideoTiming : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        gpu_init();
        spu_init();
        gpu_set_vblank_callback(count_host_frame);
        g_host_frames = g_pumps = 0;
        holds::active = false;
        holds::in_exception = holds::card_transfer = 0;
        holds::sio_seq = 0;
    }
    void TearDown() override
    {
        gpu_set_vblank_callback(nullptr);
        psx_set_midframe_audio_pump(nullptr);
        holds::active = false;
    }
};

TEST_F(VideoTiming, CountsSixtyVBlanksPerGuestSecondInNtscAndFiftyInPal)
{
    // 33,868,800 / 564,480 = 60 and 33,868,800 / 677,376 = 50 exactly: the last frame of the
    // second ends on its last cycle.
    struct Case {
        int pal;
        uint64_t per_second;
    } cases[] = {{0, 60}, {1, 50}};
    for (const Case &c : cases) {
        vtest::boot_machine(&cpu);
        gpu_init();
        psx_video_timing_set_pal(c.pal);
        g_host_frames = 0;
        i_stat = 0;
        psx_advance_cycles(uint32_t(kSecond - 1));
        EXPECT_EQ(g_vblank_raise_count, c.per_second - 1) << "pal " << c.pal;
        psx_advance_cycles(1);
        EXPECT_EQ(g_vblank_raise_count, c.per_second) << "pal " << c.pal;
        EXPECT_EQ(uint64_t(g_host_frames), c.per_second) << "one host frame per VBlank";
        EXPECT_EQ(i_stat & 1u, 1u);
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    }
}

TEST_F(VideoTiming, SwitchingStandardsSetsTheTimingAndCountsOnlyRealChanges)
{
    ASSERT_EQ(psx_video_timing_is_pal(), 0);
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(0), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen);
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(g_psx_vblank_cycles, kPalFrame);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(7), 0); // any non-zero value is PAL
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, kNtscFrame);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
}

TEST_F(VideoTiming, FramesThatFellDueTogetherAreRaisedOneAtATime)
{
    psx_set_midframe_audio_pump(count_pump);
    device_trace_arm(1);
    interrupts_set_cycles_since_vblank(2 * kNtscFrame + 5);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 2u);
    EXPECT_EQ(g_host_frames, 2);
    EXPECT_EQ(g_pumps, 2); // the mid-frame pump runs after every VBlank
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), kNtscFrame - 5);
    DeviceTraceRecord r[4];
    ASSERT_GE(device_trace_get(r, 4), 2u);
    EXPECT_EQ(r[0].source, 0u);
    EXPECT_EQ(r[0].value, 0u);
}

TEST_F(VideoTiming, AVBlankDueDuringAHandlerWaitsForItsEnd)
{
    holds::active = true;
    holds::in_exception = 1;
    psx_advance_cycles(kNtscFrame + 100);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), kNtscFrame + 100);
    holds::in_exception = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 100u);
}

TEST_F(VideoTiming, AMovingCardTransferHoldsTheVBlankUntilTenFramesPassWithoutAByte)
{
    // Driven directly: the clock is set and the scheduled events serviced by hand.
    holds::active = true;
    holds::card_transfer = 1;
    interrupts_set_cycles_since_vblank(kNtscFrame); // a frame is due
    psx_cycle_count = 1000;
    holds::sio_seq = 1;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 0u);
    // Bytes keep moving, once a frame, for thirty frames: the VBlank waits all along.
    for (int k = 0; k < 30; k++) {
        psx_cycle_count += kNtscFrame;
        holds::sio_seq++;
        interrupts_service_scheduled_events();
    }
    EXPECT_EQ(g_vblank_raise_count, 0u);
    // Then the port stalls: the hold ends ten frame lengths after the last byte.
    const uint64_t last_byte = psx_cycle_count;
    psx_cycle_count = last_byte + 10ull * kNtscFrame - 1;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 0u);
    psx_cycle_count = last_byte + 10ull * kNtscFrame;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(g_host_frames, 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);

    // A progress mark that lies ahead of the clock counts as no time passed: the hold stands.
    interrupts_set_cycles_since_vblank(kNtscFrame);
    holds::sio_seq++;
    interrupts_service_scheduled_events(); // progress noted now
    psx_cycle_count -= 5000;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 1u);

    // Without a card transaction the due frame is raised at once.
    holds::card_transfer = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 2u);
}

std::vector<uint64_t> g_frame_cycles;
void note_frame_cycle() { g_frame_cycles.push_back(psx_cycle_count); }

TEST_F(VideoTiming, AHeldVBlankIsRaisedAtTheCycleItsHoldEndsAlsoInsideOneLongService)
{
    gpu_set_vblank_callback(note_frame_cycle);
    holds::active = true;
    holds::card_transfer = 1;
    holds::sio_seq = 1;
    interrupts_set_cycles_since_vblank(kNtscFrame - 10); // a frame falls due at cycle 10
    psx_advance_cycles(1);                               // the byte is noticed at cycle 0
    // A handler runs across the frame's end; after it the transfer alone holds the VBlank, until
    // ten frame lengths after the byte: cycle 10 F. The frames due by then (at 10, 10 + F, ...,
    // 10 + 9F) are raised there, the next one at 10F + 10, all inside one service.
    holds::in_exception = 1;
    psx_advance_cycles(kNtscFrame);
    EXPECT_TRUE(g_frame_cycles.empty());
    holds::in_exception = 0;
    psx_advance_cycles(9 * kNtscFrame + 99);
    std::vector<uint64_t> want(10, 10ull * kNtscFrame);
    want.push_back(10ull * kNtscFrame + 10);
    EXPECT_EQ(g_frame_cycles, want);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 90u); // the clock ends at 10F + 100
}

TEST_F(VideoTiming, SpuSampleEventPumpsAudioEvery768CyclesWhileTheSpuInterruptIsEnabled)
{
    psx_set_midframe_audio_pump(count_pump);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu); // SPU interrupt enable clear
    psx_write_half(kSpucnt, 0x8040);                                // enable, interrupt enable
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u - uint32_t(psx_get_cycle_count() % 768));
    const uint64_t start = psx_get_cycle_count();
    psx_advance_cycles(768 * 50);
    psx_devices_service_to_now();
    // One pump per 768-cycle boundary passed (the start stands on one: the clock begins at 0).
    EXPECT_EQ(uint64_t(g_pumps), (psx_get_cycle_count() / 768) - (start / 768));
    EXPECT_EQ(g_pumps, 50);
    SpuSampleEventStats st;
    psx_spu_sample_event_get_stats(&st);
    EXPECT_EQ(st.pumps, 50u);
    EXPECT_EQ(st.boundary_mismatches, 0u);

    psx_write_half(kSpucnt, 0x8000); // interrupt enable cleared: no more events
    psx_advance_cycles(768 * 10);
    psx_devices_service_to_now();
    EXPECT_EQ(g_pumps, 50);

    psx_write_half(kSpucnt, 0x8040);
    psx_set_midframe_audio_pump(nullptr); // nothing to pump into
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

struct EnvCase {
    const char *value; // null: unset
    bool on;
    const char *name;
};

class SpuSampleEventSwitch : public VideoTiming, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(SpuSampleEventSwitch, IsOffOnlyForExactlyZero)
{
    // Read once, on first use: a process of its own has not asked yet.
    VTEST_IN_OWN_PROCESS();
    if (GetParam().value)
        setenv("PSX_SPU_SAMPLE_EVENTS", GetParam().value, 1);
    else
        unsetenv("PSX_SPU_SAMPLE_EVENTS");
    psx_set_midframe_audio_pump(count_pump);
    psx_write_half(kSpucnt, 0x8040);
    psx_advance_cycles(768 * 4);
    psx_devices_service_to_now();
    EXPECT_EQ(g_pumps, GetParam().on ? 4 : 0);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next() != 0xFFFFFFFFu, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Values, SpuSampleEventSwitch,
                         ::testing::Values(EnvCase{"0", false, "Zero"}, EnvCase{"00", true, "DoubleZero"},
                                           EnvCase{"", true, "Empty"}, EnvCase{"1", true, "One"},
                                           EnvCase{nullptr, true, "Unset"}),
                         [](const ::testing::TestParamInfo<EnvCase> &i) { return std::string(i.param.name); });

TEST_F(VideoTiming, NextEventQueryAsksEveryDeviceWithTheInterruptMask)
{
    psx_advance_cycles(1000);
    psx_devices_service_to_now();
    // Counter 0 on the system clock will meet target 300 in 300 cycles (line 4).
    timers_write(0x1F801108u, 300);
    timers_write(0x1F801104u, 0x58);
    i_mask = 0;
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1;
    EXPECT_EQ(cycles_to_next_event(), kNtscFrame - 1000);
    i_mask = 1u << 4;
    EXPECT_EQ(cycles_to_next_event(), 300u);
    i_mask = 1u | 1u << 4;
    EXPECT_EQ(cycles_to_next_event(), 300u);
}

} // namespace
