// Dispatch probes and miss records: title site counters, the boundary probe's watch list and trip,
// segment misses.

#include <cstdlib>
#include <string>

#include "debug/debug_server.h"
#include "interp_rig.h"
#include "overlay/dispatch_probe.h"
#include "overlay/fntrace.h"

namespace itest {
namespace {

// Calls the recording functions directly, without running guest code, and reads back the global
// counters, rings and JSON they fill. Plain TEST cases share that state within a process, so a
// case either resets it, sets the switch or watch list it depends on, or compares against a
// sequence number taken just before. Frames pass only when a case writes s_frame_count by hand.
TEST(SiteCounters, AFrameCloseWritesOneHistoryEntryWithThatFramesCount)
{
    s_frame_count = 10;
    dprobe_site_dispatch(0x80046264);
    EXPECT_EQ(0u, g_site_dd264.history_seq); // the first dispatch writes no history
    dprobe_site_dispatch(0x80046264);
    dprobe_site_dispatch(0x80099999); // another address: not counted
    // Changing the frame number records nothing by itself; the next dispatch of the site sees the
    // change, files frame 10 with its count of 2, then counts itself as the first of frame 11.
    s_frame_count = 11;
    dprobe_site_dispatch(0x80046264);
    ASSERT_EQ(1u, g_site_dd264.history_seq);
    EXPECT_EQ(10u, g_site_dd264.history[0].frame);
    EXPECT_EQ(2u, g_site_dd264.history[0].count);
    EXPECT_EQ(2u, g_site_dd264.max_count);
    EXPECT_EQ(1u, g_site_dd264.cur_count);
    char buf[4096];
    const size_t n = dirty_ram_re954_json(buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), n);
    // The expected text ends at the cycle field's name, so the cycle value itself is not compared.
    EXPECT_NE(std::string::npos,
              std::string(buf).find("\"dispatch_80046264\": {\"max_per_frame\":2,\"cur_frame\":11,\"cur_count\":1,"
                                    "\"history\":[{\"f\":10,\"n\":2,\"cyc\":"));
}

TEST(Xprobe, WatchListParsingStopsAtTheFirstNonNumber)
{
    // The comma and space only separate entries, but "junk" ends the list, so the valid address
    // after it is never added.
    dirty_ram_xprobe_watch_set("0x8001A954, junk 0x80046264");
    ASSERT_EQ(1u, dirty_ram_xprobe_watch_count());
    uint32_t a = 0;
    EXPECT_EQ(1, dirty_ram_xprobe_watch_get(0, &a));
    EXPECT_EQ(0x0001A954u, a); // kept physical
    EXPECT_EQ(0, dirty_ram_xprobe_watch_get(1, &a));
    EXPECT_EQ(1, g_xprobe_watch(0xA001A954)); // any segment

    // Forty addresses are offered and the list holds 32; the surplus is dropped.
    std::string many;
    for (int i = 0; i < 40; ++i) many += std::to_string(0x1000 + 4 * i) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(32u, dirty_ram_xprobe_watch_count());
}

TEST(Xprobe, UnwatchedTargetsAreNotNoted)
{
    CPUState cpu{};
    dirty_ram_xprobe_watch_set("0x80050000");
    EXPECT_EQ(0, dirty_ram_xprobe_call_note(&cpu, 0x80060000, 0x80010000, 0));
    // The sequence number before a note, modulo the ring size, is the slot that note fills.
    const uint64_t seq = g_xdet_seq;
    EXPECT_EQ(1, dirty_ram_xprobe_call_note(&cpu, 0x80050000, 0x80010000, 1));
    EXPECT_EQ(seq + 1, g_xdet_seq);
    EXPECT_EQ(21u, g_xdet[seq % XPROBE_RING_SIZE].site);
    EXPECT_EQ(6u, g_xdet[seq % XPROBE_RING_SIZE].op);
}

TEST(XprobeDeathTest, AFrameTripOfThreeStopsAtTheFourthCrossing)
{
    CPUState cpu{};
    dirty_ram_xprobe_watch_set("0x80050000");
    dirty_ram_xprobe_arm(3, 0, 0);
    // The frame stays at 5 so that the crossings add up within one frame. The fourth runs in the
    // death test's child process, whose exit leaves this one running.
    s_frame_count = 5;
    for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80050000, 0x80010000, 0);
    EXPECT_EXIT(dirty_ram_xprobe_call_note(&cpu, 0x80050000, 0x80010000, 0), ::testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip");
}

// Knows the one entry by its KUSEG address only, so the KSEG0 and KSEG1 forms of it count as
// misses.
int kuseg_entry(uint32_t a) { return a == 0x00030000u; }

TEST(SegmentMiss, AKseg0TargetWhoseKusegAliasIsAnEntryRecordsTheAliasAsHome)
{
    psx_segment_miss_reset();
    EXPECT_EQ(0u, psx_segment_miss_note(0x00030000, kuseg_entry, 0, 0, 0)); // an entry itself
    EXPECT_EQ(0u, psx_segment_miss_total());
    EXPECT_EQ(0x00030000u, psx_segment_miss_note(0x80030000, kuseg_entry, 0x80012340, 0x801FFF00, 3));
    EXPECT_EQ(0x00030000u, psx_segment_miss_note(0xA0030000, kuseg_entry, 0, 0, 3));
    EXPECT_EQ(0x00030000u, psx_segment_miss_note(0x80030000, kuseg_entry, 0, 0, 4));
    EXPECT_EQ(0u, psx_segment_miss_note(0x80031000, kuseg_entry, 0, 0, 4)); // no alias is an entry
    // Three of the five notes found an alias. Two share the target 0x80030000 and, despite
    // differing last arguments, count as one unique miss.
    EXPECT_EQ(3u, psx_segment_miss_total());
    EXPECT_EQ(2u, psx_segment_miss_unique());
    SegmentMissRecord r;
    psx_segment_miss_get(&r, 0);
    EXPECT_EQ(0x80030000u, r.target);
    EXPECT_EQ(0x80012340u, r.ra);
    // Summary: by descending count, then ascending target.
    uint32_t targets[4] = {}, homes[4] = {}, kinds[4] = {};
    uint64_t counts[4] = {};
    ASSERT_EQ(2u, psx_segment_miss_summary(targets, homes, counts, kinds, 4));
    EXPECT_EQ(0x80030000u, targets[0]);
    EXPECT_EQ(2u, counts[0]);
    EXPECT_EQ(0xA0030000u, targets[1]);
    EXPECT_STREQ("game", psx_segment_miss_kind_name(2));
    EXPECT_STREQ("bios", psx_segment_miss_kind_name(1));
}

TEST(InsnLog, MarkerWritesTheRecordUntilFrozen)
{
    g_insn_log_frozen = 0;
    dirty_ram_log_marker(0x80010000, 0x1234, 60);
    EXPECT_EQ(0x80010000u, g_dirty_ram_insn_log.pc);
    EXPECT_EQ(4u, g_dirty_ram_insn_log.code);
    const uint64_t seq = g_dirty_ram_insn_log_seq;
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(0x80020000, 0, 60);
    EXPECT_EQ(seq, g_dirty_ram_insn_log_seq);
    // The flag is global, so leaving it set would silence later markers in the same process.
    g_insn_log_frozen = 0;
}

} // namespace
} // namespace itest
