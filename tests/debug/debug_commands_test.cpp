// The command table, the argument readers and the server's start-up switches, watches and phase
// sampler, without a listener.

#include "debug/code_watch.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/frame_records.h"
#include "debug/phase_sampler.h"
#include "debug/server_start.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Gives the text json_get_str stored, or "(absent) " plus the buffer when it returns null, so one
// comparison checks both the lookup result and what happened to the buffer.
std::string str_arg(const char *line, const char *key)
{
    // The filler shows that a failed lookup leaves the caller's buffer alone: a missing key must
    // come back as "(absent) untouched".
    char out[64] = "untouched";
    return json_get_str(line, key, out, sizeof out) != nullptr ? out : std::string("(absent) ") + out;
}

TEST(DebugCommandTable, NamesAreUniqueAndTheAliasSharesItsHandler)
{
    std::set<std::string> names;
    size_t rows = 0;
    // The table ends with a row whose name is null; that row is not counted in rows.
    for (const DebugCommand *c = debug_command_table(); c->name != nullptr; ++c, ++rows) {
        EXPECT_TRUE(names.insert(c->name).second) << c->name;
        EXPECT_NE(c->handler, nullptr) << c->name;
        // One request per command, kept as a seed of the request-line fuzz target.
        if (FILE *f = std::fopen(("request_" + std::string(c->name) + ".txt").c_str(), "w")) {
            std::fprintf(f, "{\"cmd\":\"%s\",\"id\":1,\"count\":2,\"addr\":\"0x80000000\"}\n", c->name);
            std::fclose(f);
        }
    }
    // The families: 24 + 17 + 31 + 23 + 10, then 16 + 22 + 12 + 12 + 11 + 7 + 32 + 10, then 8 + 4 + 23 + 22
    // + 16 + 21 + 25 + 10.
    EXPECT_EQ(rows, 356u);
    ASSERT_NE(debug_command_find("read_ram"), nullptr);
    for (const auto &[name, alias] : {std::pair{"read_ram", "dump_ram"}, {"wtrace_arm", "wtrace_add"},
                                      {"wtrace_disarm", "wtrace_del"}, {"wtrace_reset", "wtrace_clear"}}) {
        // This must be an ASSERT, because the next line dereferences the lookup result and a
        // missing alias would crash the test program.
        ASSERT_NE(debug_command_find(alias), nullptr) << alias;
        EXPECT_EQ(debug_command_find(name)->handler, debug_command_find(alias)->handler) << alias;
    }
    EXPECT_EQ(debug_command_find("Frame"), nullptr); // names are case-sensitive
}

// Values reach the command handlers as text, so a bare number is rewritten as hex while a quoted
// one is copied. An address therefore reads the same either way only if the quoted form is already
// hex.
TEST(DebugArguments, TextValuesFollowTheKeySearchRules)
{
    EXPECT_EQ(str_arg("{\"addr\":255}", "addr"), "0xFF");     // bare digits become hex text
    EXPECT_EQ(str_arg("{\"addr\":\"255\"}", "addr"), "255");  // quoted stays as it is
    EXPECT_EQ(str_arg("{\"addr\":-5}", "addr"), "-5");
    EXPECT_EQ(str_arg("{\"addr\":,\"x\":1}", "addr"), "");    // a key followed by a comma
    EXPECT_EQ(str_arg("{\"len\":1}", "addr"), "(absent) untouched");
    EXPECT_EQ(str_arg("{\"path\":\"a b\\\"c\"}", "path"), "a b\\"); // no escapes: stops at the quote
    // 2147483648 is one more than the largest int32_t, so the conversion to hex text must not pass
    // through a signed 32-bit value.
    EXPECT_EQ(str_arg("{\"addr\":2147483648}", "addr"), "0x80000000");
}

TEST(DebugArguments, IntegersUseBaseDetectionAndDefaultsWhenNotANumber)
{
    // The default, 99, is not a number that appears in any case, so a result of 99 can only mean
    // the fallback was taken. In the last case the search stops at the value "count" of "cmd",
    // finds no number after it and never reaches the 6.
    struct Case {
        const char *line;
        int32_t expect;
    } cases[] = {
        {"{\"count\":\"0x10\"}", 16}, {"{\"count\":ten}", 99},  {"{\"count\":010}", 8},
        {"{\"count\" : -3}", -3},     {"{\"n\":4}", 99},        {"{\"count\":\"abc\"}", 99},
        // The key is found where it first occurs, even as another member's value.
        {"{\"cmd\":\"count\",\"count\":6}", 99},
    };
    for (const Case &c : cases) EXPECT_EQ(debug_arg_int_or(c.line, "count", 99), c.expect) << c.line;
    EXPECT_EQ(debug_arg_clamped("{\"top\":1000}", "top", 20, 1, 64), 64);
    EXPECT_EQ(debug_arg_clamped("{\"top\":0}", "top", 20, 1, 64), 1);
    uint32_t v = 0;
    ASSERT_TRUE(debug_arg_hex("{\"addr\":\"80000000\"}", "addr", 32, &v)); // quoted without prefix: hex
    EXPECT_EQ(v, 0x80000000u);
    ASSERT_TRUE(debug_arg_hex("{\"addr\":2147483648}", "addr", 32, &v)); // bare decimal: same value
    EXPECT_EQ(v, 0x80000000u);
}

// The parser returns the number of ranges stored, 0 for blank text, -1 for malformed text or a
// null pointer, and -2 when there are more ranges than the caller's array holds. A comma separates
// the two bounds and a semicolon the ranges.
TEST(DebugArguments, TraceRangesParseCountRefuseAndOverflow)
{
    uint32_t pairs[2][2] = {};
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x100,0x200 ; 0x80000300,0x80000400 ", pairs, 2), 2);
    EXPECT_EQ(pairs[1][0], 0x300u); // reduced to 29 bits
    EXPECT_EQ(pairs[1][1], 0x400u);
    EXPECT_EQ(psx_debug_parse_trace_ranges("   ", pairs, 2), 0);
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x200,0x200", pairs, 2), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2;3,4;5,6", pairs, 2), -2);
    // A trailing semicolon announces another range, so the whole text is refused although its
    // first range is valid.
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2;", pairs, 2), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("-1,2", pairs, 2), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, pairs, 2), -1);
}

TEST(DebugArguments, WordArrayIsAlwaysClosed)
{
    const uint32_t words[3] = {1, 0xDEADBEEF, 3};
    char out[64];
    size_t pos = 0;
    append_word_array(out, sizeof out, &pos, words, 3);
    EXPECT_STREQ(out, "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000003\"]");
    char small[28];
    // The function appends at pos and moves it on, so pos must go back to 0 before a new buffer is
    // filled.
    pos = 0;
    // The bracket and the first quoted word take 13 bytes. A second word would need 13 + 17 = 30
    // bytes of the 28, so it is left out, and the closing bracket and terminator still fit.
    append_word_array(small, sizeof small, &pos, words, 3); // a word starts only 17 bytes before the end
    EXPECT_STREQ(small, "[\"0x00000001\"]");
}

// This syntax differs from the trace ranges above: bounds are hex even without a prefix, a dash
// joins them and a comma separates ranges. Error messages number the ranges from 1 and name the
// one that failed.
TEST(DebugServerStartSwitches, BootRangesAcceptEightAndExplainRefusals)
{
    char err[96] = "";
    EXPECT_EQ(wtrace_parse_boot_ranges("100-200,300-400,500-600,700-800,900-a00,b00-c00,d00-e00,f00-1000", err,
                                       sizeof err),
              8);
    EXPECT_EQ(wtrace_parse_boot_ranges("1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", err, sizeof err), -1);
    EXPECT_STREQ(err, "more than 8 ranges");
    EXPECT_EQ(wtrace_parse_boot_ranges("0x100-0x200, 300-300", err, sizeof err), -1);
    EXPECT_STREQ(err, "range 2: hi must exceed lo (physical)");
    EXPECT_EQ(wtrace_parse_boot_ranges("100-200,", err, sizeof err), -1);
    EXPECT_STREQ(err, "range 2: expected hex lo-hi");
    EXPECT_EQ(wtrace_parse_boot_ranges("100 200", err, sizeof err), -1);
    EXPECT_STREQ(err, "range 1: expected hex lo-hi");
}

TEST(DebugServerStartSwitches, InvalidColdBootPadTypesAreReportedAndChangeNothing)
{
    // Environment variables and the server's overrides belong to the whole process, so values set
    // here would otherwise carry over into later tests.
    VTEST_IN_OWN_PROCESS();
    // One value is a number outside 0 to 2, the other a valid digit with a stray character after
    // it. Both run before the valid "2" below, while the override is still -1, meaning none.
    for (const char *bad : {"3", "1x"}) {
        setenv("PSX_DEBUG_INITIAL_PAD_TYPE", bad, 1);
        testing::internal::CaptureStderr();
        debug_server_start_switches();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("vandoriel: invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + bad +
                           "' (expected 0, 1, or 2)\n");
        EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    }
    setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "", 1);
    testing::internal::CaptureStderr();
    debug_server_start_switches();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "2", 1);
    debug_server_start_switches();
    EXPECT_EQ(debug_server_get_pad_type_override(), 2);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF); // no buttons, never expires
    // The second read shows that reading does not use the override up.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
    uint32_t sticks = 0;
    EXPECT_EQ(debug_server_get_axis_override(&sticks), 1);
    // Each of the four stick axes has a byte of its own, and 0x80 (128) is the centre position.
    EXPECT_EQ(sticks, 0x80808080u);
}

TEST(DebugServerStartSwitches, CycleWatchFromTheEnvironmentClampsItsLimit)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_CYC_WATCH", "0x80010000-0x80010100", 1);
    setenv("PSX_CYC_WATCH_N", "5000", 1);
    testing::internal::CaptureStdout();
    debug_server_start_switches();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vandoriel: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024\n");
    const CycWatchState *w = cyc_watch_state();
    EXPECT_EQ(w->armed, 1);
    // The state keeps physical addresses, 0x80010000 becoming 0x10000, while the start-up line
    // above prints them as they were given.
    EXPECT_EQ(w->anchor_phys, 0x10000u);
    EXPECT_EQ(w->end_phys, 0x10100u);
    EXPECT_EQ(w->max_hits, 1024u);
}

TEST(DebugServerStartSwitches, ProbeListWithoutPresetArmsOnlyItsAddresses)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_OSTREL_INTRO_PROBE", "0", 1);
    // The two addresses lie in different segments (0x80000000 and 0xA0000000), and both are stored
    // with the segment bits removed.
    setenv("PSX_PC_PROBE", "0x80044580, 0xA006A52C", 1);
    testing::internal::CaptureStdout();
    debug_server_start_switches();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vandoriel: pc_probe armed (2 pcs)\n");
    const PcProbeTable *t = pc_probe_table();
    EXPECT_EQ(t->n, 2);
    EXPECT_EQ(t->slot[0].pc, 0x44580u);
    EXPECT_EQ(t->slot[1].pc, 0x6A52Cu);
    EXPECT_EQ(t->sample_max, 48);

    // A preset with a list: the preset first, duplicates skipped, at most 16 slots.
    setenv("PSX_OSTREL_INTRO_PROBE", "4", 1);
    // The preset fills slots 0 to 8 and already holds 0x44580. The addresses 0x1 to 0x7 then take
    // slots 9 to 15, and 0x8 finds no room. Starting again replaces the earlier list in the same
    // table, so the pointer t stays usable.
    setenv("PSX_PC_PROBE", "0x44580 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8", 1);
    testing::internal::CaptureStdout();
    debug_server_start_switches();
    // The text is not needed, but this call is what ends the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t->n, 16);
    EXPECT_EQ(t->slot[0].pc, 0x6A608u);
    EXPECT_EQ(t->slot[9].pc, 0x1u); // 0x44580 was in the preset already
    EXPECT_EQ(t->slot[15].pc, 0x7u);
}

TEST(DebugServerStartSwitches, ReadWatchWithEqualBoundsStaysOff)
{
    VTEST_IN_OWN_PROCESS();
    // Equal bounds leave nothing to watch. The refusal must not stop the other switches: the frame
    // number set on the next line is still taken in the same start-up call.
    setenv("PSX_READ_WATCH", "0x1000,0x1000", 1);
    setenv("PSX_RECORD_FRAME", "7", 1);
    debug_server_start_switches();
    EXPECT_EQ(g_ram_read_watch_active, 0);
    EXPECT_EQ(frame_records_read_watch_frame(), 7);
    setenv("PSX_READ_WATCH", "0x1000,0x2000", 1);
    debug_server_start_switches();
    EXPECT_EQ(g_ram_read_watch_active, 1);
}

TEST(DebugCodeWatch, DirtyBreakFiresOnceForTheFirstTargetInRange)
{
    CPUState cpu{};
    // In the MIPS register numbering 31 is the return address, 4 the first argument and 29 the
    // stack pointer; the break copies these three when it fires.
    cpu.gpr[31] = 0x80011111u;
    cpu.gpr[4] = 0xA0;
    cpu.gpr[29] = 0x801FFF00u;
    dirty_break_arm(0x80020000u, 0x80020100u);
    // This target is one instruction below the lower bound, so it must neither fire nor use up the
    // single shot.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8001FFFCu, &cpu), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020100u, &cpu), 0); // hi is exclusive
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020040u, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020080u, &cpu), 0); // one-shot
    const DirtyBreakState *b = dirty_break_state();
    EXPECT_EQ(b->hits, 1u);
    EXPECT_EQ(b->target, 0x80020040u);
    EXPECT_EQ(b->ra, 0x80011111u);
    EXPECT_EQ(b->a0, 0xA0u);
    EXPECT_EQ(b->sp, 0x801FFF00u);
}

TEST(DebugCodeWatch, RegionModeRecordsSpansAndCountsOneDispatchOnce)
{
    // Two spans are allowed. A dispatch to the first address opens a span, and one to the second
    // closes it and records a hit with the cycles between them, here 0 because the clock stands
    // still.
    cyc_watch_arm(0x80010000u, 0x80010100u, 2);
    // The guest clock does not move here, so a repeated target at the same cycle is one dispatch.
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    const CycWatchState *w = cyc_watch_state();
    EXPECT_EQ(w->hits, 1u);
    EXPECT_EQ(w->ring[0].pc, 0x10100u);
    EXPECT_EQ(w->ring[0].cycles, 0u);
    EXPECT_EQ(w->in_region, 0);
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    // The span was reopened by the line before, so this is the second hit and reaches the limit.
    debug_server_dirty_break_maybe_pause(0xA0010100u, nullptr); // another segment, same physical pc
    EXPECT_EQ(w->hits, 2u);
    EXPECT_EQ(w->armed, 0); // the limit disarms
}

TEST(DebugPhaseSampler, SeventeenCollidingAddressesDropTheLast)
{
    static uint32_t addr[PHASE_HOT_SLOTS];
    static uint64_t cnt[PHASE_HOT_SLOTS];
    uint64_t drops = 0;
    // Addresses whose (a >> 2) * 2481 agree modulo 4096 share one probe window.
    for (uint32_t i = 0; i < 17; ++i) phot_add_to(addr, cnt, &drops, (i * 4096u + 1u) << 2);
    EXPECT_EQ(drops, 1u);
    phot_add_to(addr, cnt, &drops, 1u << 2);
    phot_add_to(addr, cnt, &drops, 0); // ignored
    EXPECT_EQ(drops, 1u);
    uint64_t counted = 0;
    for (uint32_t i = 0; i < PHASE_HOT_SLOTS; ++i) counted += cnt[i];
    // Sixteen stored addresses plus the repeat of the first, which raises an existing count and
    // needs no free slot.
    EXPECT_EQ(counted, 17u);
}

// Times are in milliseconds, so 5000 and 5999 both fall in second 5. The ring has 64 slots:
// seconds 5 and 69 share one, and a lookup must compare the stored second, not just the slot.
TEST(DebugPhaseSampler, SecondsOutsideTheRingAreStale)
{
    phase_sampler_step(5000);
    phase_sampler_step(5999);
    PhaseSecond s{};
    ASSERT_TRUE(phase_sampler_second(5, &s));
    EXPECT_EQ(s.total, 2u);
    EXPECT_FALSE(phase_sampler_second(6, &s));      // never sampled
    EXPECT_FALSE(phase_sampler_second(5 + 64, &s)); // same slot, another second
    phase_sampler_step(69000);                      // the slot is taken over
    EXPECT_FALSE(phase_sampler_second(5, &s));
    ASSERT_TRUE(phase_sampler_second(69, &s));
    EXPECT_EQ(s.total, 1u);
    // The overall total survives the takeover of a slot: two samples in second 5 and one in second
    // 69. Sampler steps made earlier in the same process would raise it.
    EXPECT_EQ(phase_sampler_totals().samples_all, 3u);
    uint8_t sample[16];
    EXPECT_EQ(host_sampler_get(0, sample), 0);
}

} // namespace
