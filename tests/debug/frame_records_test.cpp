// Frame history with its freeze-dump section, FMV quiet, fingerprints, the read watch and the
// pad overrides.

#include "core/clock.h"
#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "debug/frame_records.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "tests/debug/stream_text.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the freeze-dump writer against a FILE supplied by stream_text and returns what it wrote.
// limit caps how many of the newest frames are listed, so 0 gives "[]" and a limit above the ring
// size gives what the ring holds.
std::string frame_history_section(uint32_t limit)
{
    return stream_text([&](FILE *f) { debug_server_freeze_dump_frame_history_json(f, limit); });
}

// The frame numbers listed by a section, in order.
std::vector<unsigned> listed_frames(const std::string &json)
{
    std::vector<unsigned> frames;
    // The search key is 9 characters long, so p + 9 is the first digit of the number, and strtoul
    // stops at the comma after it. Restarting at p + 1 is enough to move past the current match.
    for (size_t p = json.find("{\"frame\":"); p != std::string::npos;
         p = json.find("{\"frame\":", p + 1))
        frames.push_back(static_cast<unsigned>(std::strtoul(json.c_str() + p + 9, nullptr, 10)));
    return frames;
}

// Depends on frame_records_history_start not having run earlier in the same process. A CPU is
// registered here, so the absent ring is what stops the recording.
TEST(FrameHistory, WithoutTheServerNothingIsRecorded)
{
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    s_frame_count = 5;
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 5u); // no ring: the counter is not advanced either
    EXPECT_EQ(frame_history_section(3600), "[]");
    debug_server_freeze_dump_frame_history_json(nullptr, 3600); // no file: nothing, no crash
}

// Recording needs both a started ring and a registered CPU. The first record call has no CPU and
// must leave the counter alone too, since the second one still gets frame number 0 and leaves the
// count at 1.
TEST(FrameHistory, RecordHoldsCpuInterruptDisplayAndPadState)
{
    ASSERT_EQ(frame_records_history_start(), 1);
    s_frame_count = 0;
    EXPECT_EQ(frame_history_section(3600), "[]"); // started, nothing recorded yet

    CPUState cpu{};
    cpu.gpr[4] = 0x1234u;
    cpu.cop0[PSX_COP0_SR] = 0x40000401u;
    cpu.cop0[PSX_COP0_CAUSE] = 0x00000400u;
    cpu.cop0[PSX_COP0_EPC] = 0x80031000u;
    debug_server_record_frame(); // no CPU context yet: nothing
    EXPECT_EQ(frame_records_history_count(), 0u);

    debug_server_set_cpu(&cpu);
    i_stat = 0x5u;
    i_mask = 0x7FFu;
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 1u);
    EXPECT_EQ(frame_records_history_count(), 1u);

    // Display, pad and SIO values come from the live devices, so the expected text is built from
    // the same getters instead of constants. The history keeps display fields as 16 bits, hence
    // the masks.
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "[{\"frame\":0,\"verify\":-1,\"sr\":\"0x40000401\",\"cause\":\"0x00000400\","
                  "\"epc\":\"0x80031000\",\"i_stat\":\"0x00000005\",\"i_mask\":\"0x000007FF\","
                  "\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                  "\"dispatch_count\":0,\"total_dispatches\":0,"
                  "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},"
                  "\"last_func\":\"(no tracking)\"}]",
                  sio_get_pad_buttons(), sio_peek_stat(), sio_peek_ctrl(), unsigned(d.x & 0xFFFF),
                  unsigned(d.y & 0xFFFF), unsigned(d.width & 0xFFFF),
                  unsigned(d.visible_height & 0xFFFF), d.display_off != 0 ? 1u : 0u);
    EXPECT_EQ(frame_history_section(3600), expected);

    // The general registers are not part of the JSON section, so gpr[4] can be checked only
    // through the stored record. The getter takes a frame number and returns 0 for a frame it does
    // not hold.
    FrameHistoryRecord r{};
    ASSERT_EQ(frame_records_history_get(0, &r), 1);
    EXPECT_EQ(r.gpr[4], 0x1234u);
    EXPECT_EQ(frame_records_history_get(1, &r), 0); // not recorded yet
}

// Covers the four snapshot windows: copied, inactive, active at address 0, and a mirror address. A
// window needs both its active flag and a non-zero address before bytes are copied; otherwise its
// buffer stays zero.
TEST(FrameHistory, ActiveRamWindowsAreCopiedThroughTheBus)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    // The byte at offset i is i * 3 + 1 modulo 256. The factor is odd, so the 128 values all
    // differ and a shifted copy cannot match by chance.
    for (uint32_t i = 0; i < 128; ++i) cpu.write_byte(0x80010000u + i, static_cast<uint8_t>(i * 3 + 1));
    frame_records_set_snapshot_window(0, 0x80010000u, 1);
    frame_records_set_snapshot_window(1, 0x80010000u, 0); // inactive: address kept, no copy
    frame_records_set_snapshot_window(2, 0, 1);           // active but address 0: no copy
    frame_records_set_snapshot_window(3, 0xA0010040u, 1); // uncached mirror, second half

    ASSERT_EQ(frame_records_history_start(), 1);
    debug_server_set_cpu(&cpu);
    s_frame_count = 0;
    debug_server_record_frame();

    FrameHistoryRecord r{};
    ASSERT_EQ(frame_records_history_get(0, &r), 1);
    // The configured address is kept as given: window 1 keeps it without a copy, and window 3
    // keeps its 0xA0... form instead of the 0x80... equivalent.
    EXPECT_EQ(r.ram_addr[0], 0x80010000u);
    EXPECT_EQ(r.ram_addr[1], 0x80010000u);
    EXPECT_EQ(r.ram_addr[3], 0xA0010040u);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(r.ram[0][i], static_cast<uint8_t>(i * 3 + 1)) << i;
        ASSERT_EQ(r.ram[1][i], 0) << i;
        ASSERT_EQ(r.ram[2][i], 0) << i;
        // Window 3 starts 0x40 = 64 bytes into the pattern, so its byte 0 is 64 * 3 + 1 = 193.
        // From i = 64 on it reads past the 128 patterned bytes, where RAM is still zero.
        ASSERT_EQ(r.ram[3][i], i < 64 ? static_cast<uint8_t>((i + 64) * 3 + 1) : 0) << i;
    }
}

TEST(FrameHistory, SectionListsTheNewestFramesOfTheWrappedRing)
{
    ASSERT_EQ(frame_records_history_start(), 1);
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    s_frame_count = 0;
    // The ring holds 36,000 frames and this loop records 36,001, so the last one takes the place
    // of frame 0.
    for (int i = 0; i <= 36000; ++i) debug_server_record_frame(); // frames 0..36,000

    EXPECT_EQ(frame_records_history_count(), 36001u);
    // A null output pointer turns the getter into a plain test of whether the frame is still held.
    EXPECT_EQ(frame_records_history_get(0, nullptr), 0);     // replaced by frame 36,000
    EXPECT_EQ(frame_records_history_get(36000, nullptr), 1);

    const std::vector<unsigned> frames = listed_frames(frame_history_section(3600));
    ASSERT_EQ(frames.size(), 3600u);
    // The newest 3,600 frames end at 36,000, so the list starts at 36,000 - 3,600 + 1 = 32,401.
    EXPECT_EQ(frames.front(), 32401u);
    EXPECT_EQ(frames.back(), 36000u);
    for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i], frames[i - 1] + 1);

    // A limit beyond the ring lists what the ring holds: frames 1..36,000.
    const std::vector<unsigned> all = listed_frames(frame_history_section(100000));
    ASSERT_EQ(all.size(), 36000u);
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(frame_history_section(0), "[]");
}

// Quiet frames still use up frame numbers. The history count therefore reaches 3 with only frame 0
// stored, and the section must skip 1 and 2 instead of printing stale or empty slots.
TEST(FrameHistory, FmvQuietAdvancesTheCounterAndRecordsNothing)
{
    ASSERT_EQ(frame_records_history_start(), 1);
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    s_frame_count = 0;
    debug_server_record_frame(); // frame 0 recorded
    // Taken after frame 0, because a normal record also adds a fingerprint entry. Quiet frames
    // must leave this total unchanged.
    const uint64_t fp_total = frame_records_fp_total();

    EXPECT_EQ(debug_server_set_fmv_quiet(1), 1);
    EXPECT_EQ(debug_server_fmv_quiet(), 1);
    EXPECT_EQ(debug_server_check_watchpoints(), 1);
    debug_server_record_frame(); // frame 1: counted only
    debug_server_record_frame(); // frame 2: counted only
    EXPECT_EQ(s_frame_count, 3u);
    EXPECT_EQ(frame_records_history_count(), 3u);
    EXPECT_EQ(frame_records_fp_total(), fp_total);

    EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
    debug_server_record_frame(); // frame 3 recorded
    EXPECT_EQ(listed_frames(frame_history_section(3600)), (std::vector<unsigned>{0, 3}));
}

TEST(FrameHistory, FmvQuietSwitchOffKeepsItClear)
{
    // setenv changes the whole process, so without its own process the switch would stay off for
    // tests that run later. The setter returns the resulting state, which is why asking for 1
    // gives 0 here.
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_DEBUG_FMV_QUIET", "0", 1);
    EXPECT_EQ(debug_server_set_fmv_quiet(1), 0);
    EXPECT_EQ(debug_server_fmv_quiet(), 0);
}

TEST(FrameFingerprint, EntriesCarryTheResetValuesAndASaveStateLoadResetsWhenArmed)
{
    ASSERT_EQ(frame_records_history_start(), 1);
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    s_frame_count = 0;
    psx_cycle_count = 1000;
    EXPECT_EQ(debug_server_record_frame(), 1u);
    psx_cycle_count = 2000;
    EXPECT_EQ(debug_server_record_frame(), 2u);

    FrameFingerprintEntry e{};
    // Entries are indexed from 0, so index 1 is the second record, made at cycle 2000.
    ASSERT_EQ(frame_records_fp_get(1, &e), 1);
    EXPECT_EQ(e.frame, 2u); // the frame count after the record
    EXPECT_EQ(e.cycle, 2000u);
    const uint64_t seed = 0x14650FB0739D0383ull;
    EXPECT_EQ(e.fp.wr, seed);
    EXPECT_EQ(e.fp.pc, seed);
    EXPECT_EQ(e.fp.mmio, seed);
    EXPECT_EQ(e.fp.sp, seed);
    // The OR is zero only if all five fields are zero, so one check covers them.
    EXPECT_EQ(e.fp.wc | e.fp.ws | e.fp.mc | e.fp.sc | e.fp.qc, 0u);

    debug_server_note_savestate_loaded(); // not armed: no change
    EXPECT_EQ(frame_records_fp_total(), 2u);
    // Arming lasts for one load. That load empties the fingerprint ring, and the next one must
    // leave the newly recorded entry in place.
    frame_records_fp_arm_reset_on_load();
    debug_server_note_savestate_loaded();
    EXPECT_EQ(frame_records_fp_total(), 0u);
    EXPECT_EQ(frame_records_fp_head(), 0u);
    debug_server_record_frame();
    debug_server_note_savestate_loaded(); // the reset was one-shot
    EXPECT_EQ(frame_records_fp_total(), 1u);
}

// A read is kept only if the watch is on, the current frame is the chosen one and the address lies
// in the range. The range is half open: 0x1000 is in and 0x1010 is out.
TEST(ReadWatch, RecordsWordsInRangeDuringTheChosenFrameOnly)
{
    EXPECT_EQ(g_ram_read_watch_active, 0);
    frame_records_read_watch_set(0x1000, 0x1000); // equal bounds: stored, watch stays off
    EXPECT_EQ(g_ram_read_watch_active, 0);
    frame_records_read_watch_set(0x1000, 0x1010);
    EXPECT_EQ(g_ram_read_watch_active, 1);

    s_frame_count = 7;
    debug_server_trace_ram_read_watch(0x1004, 1); // no frame chosen yet
    frame_records_read_watch_record_frame(8);
    debug_server_trace_ram_read_watch(0x1004, 2); // frame 7, not 8
    s_frame_count = 8;
    psx_cycle_count = 4242;
    const struct {
        uint32_t addr;
        bool recorded;
    } reads[] = {{0x0FFC, false}, {0x1000, true}, {0x100C, true}, {0x1010, false}};
    for (const auto &r : reads) debug_server_trace_ram_read_watch(r.addr, r.addr * 3);

    // The count of 2 also proves that the two earlier reads of 0x1004 were dropped, although that
    // address is inside the range.
    ASSERT_EQ(frame_records_read_watch_count(), 2u);
    const FrameAccessRecord *rec = frame_records_read_watch_records();
    EXPECT_EQ(rec[0].kind, 4u); // "ramr"
    EXPECT_EQ(rec[0].addr, 0x1000u);
    EXPECT_EQ(rec[0].val, 0x3000u);
    EXPECT_EQ(rec[0].cyc, 4242u);
    EXPECT_EQ(rec[1].addr, 0x100Cu);
    EXPECT_EQ(rec[0].pc | rec[0].ra, 0u);
}

// Once the buffer is full, further reads are dropped and counted; they do not overwrite. The last
// slot therefore still holds value FRAME_READ_WATCH_MAX - 1, and the five later reads appear only
// in the overflow count.
TEST(ReadWatch, ReadsBeyond400000AreCountedAsOverflow)
{
    frame_records_read_watch_set(0, 0x200000);
    s_frame_count = 0;
    frame_records_read_watch_record_frame(0);
    for (uint32_t i = 0; i < FRAME_READ_WATCH_MAX + 5; ++i) debug_server_trace_ram_read_watch(4, i);
    EXPECT_EQ(frame_records_read_watch_count(), FRAME_READ_WATCH_MAX);
    EXPECT_EQ(frame_records_read_watch_overflow(), 5u);
    EXPECT_EQ(frame_records_read_watch_records()[FRAME_READ_WATCH_MAX - 1].val,
              FRAME_READ_WATCH_MAX - 1);
}

// The frame budget is used up by calls to the getter, not by s_frame_count, which never changes
// here. Three frames give three answers and then -1, and each port counts down on its own. An
// extra call to the getter would shorten an override.
TEST(PadOverride, FramedOverridesExpireAndHeldOnesDoNot)
{
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1);

    FrameInputOverrides &in = frame_records_input();
    in.input_override = 0xFFFE;
    in.input_frames = 3;
    in.input_override_p2 = 0xBFFF;
    in.input_frames_p2 = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFFE) << i;
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xBFFF);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1);

    in.input_override = 0xEFFF;
    in.input_frames = 0; // held until cleared
    for (int i = 0; i < 100; ++i) ASSERT_EQ(debug_server_get_input_override(), 0xEFFF);
}

TEST(PadOverride, RouteStepsThroughItsButtonsFromItsStartFrame)
{
    FrameInputOverrides &in = frame_records_input();
    // Each step is a length followed by its button word. route_remaining has to be loaded with the
    // length of the first step, here 2, before the route is made active.
    in.route[0] = {2, 0xFFEF};
    in.route[1] = {1, 0xFFBF};
    in.route_count = 2;
    in.route_index = 0;
    in.route_remaining = 2;
    in.route_start_frame = 10;
    in.route_active = 1;

    // Asking before the start frame must not use up a step: the full two answers of 0xFFEF still
    // follow at frame 10.
    s_frame_count = 9; // not yet: the plain override answers
    EXPECT_EQ(debug_server_get_input_override(), -1);
    s_frame_count = 10;
    // Steps advance once per call while the frame count stays at 10: two calls for the first step,
    // one for the second, then -1. Running out also clears route_active.
    const int32_t expected[] = {0xFFEF, 0xFFEF, 0xFFBF, -1, -1};
    for (int32_t e : expected) EXPECT_EQ(debug_server_get_input_override(), e);
    EXPECT_EQ(in.route_active, 0);
}

// Each getter reports through its return value whether an override is set, so the first half
// checks the unset answers before the second half fills in the shared state.
TEST(PadOverride, SticksHostPadTriggersPadTypeAndTurboAnswerOnlyWhenSet)
{
    uint32_t sticks = 0, lt = 0, rt = 0, axes = 0;
    uint16_t buttons = 0;
    uint8_t hlt = 0, hrt = 0;
    EXPECT_EQ(debug_server_get_axis_override(&sticks), 0);
    EXPECT_EQ(debug_server_get_host_pad(&buttons, &axes, &hlt, &hrt), 0);
    EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), 0);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(debug_server_turbo_enabled(), 0);

    FrameInputOverrides &in = frame_records_input();
    in.axis_override = 1;
    in.axis_st = 0x80FF0080u;
    in.host_layer = 1;
    in.host_buttons = 0xFFF7;
    in.host_axes = 0x01020304u;
    in.host_lt = 9;
    in.host_rt = 250;
    in.trigger_override = 1;
    in.trigger_lt = 255;
    in.trigger_rt = 17;
    in.pad_type_override = 1;
    in.turbo_enabled = 5;

    EXPECT_EQ(debug_server_get_axis_override(&sticks), 1);
    EXPECT_EQ(sticks, 0x80FF0080u);
    EXPECT_EQ(debug_server_get_host_pad(&buttons, &axes, &hlt, &hrt), 1);
    EXPECT_EQ(buttons, 0xFFF7);
    EXPECT_EQ(axes, 0x01020304u);
    EXPECT_EQ(hlt, 9);
    EXPECT_EQ(hrt, 250);
    // Callers may pass null for outputs they do not need and still learn that a host pad is set.
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
    EXPECT_EQ(lt, 255u);
    EXPECT_EQ(rt, 17u);
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    // Any non-zero setting is reported as 1, so the stored 5 does not leak out.
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
}

} // namespace
