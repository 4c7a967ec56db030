// The run-comparison traces and the guest cycle profile on the test machine.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/guest_cycle_profile.h"
#include "core/memory.h"
#include "core/parity_trace.h"
#include "core/psx_inline.h"
#include "debug/debug_server.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

// Reads guest RAM words from a table the test fills (the kernel's process table and friends).
std::vector<std::pair<uint32_t, uint32_t>> g_words;
// The first match wins, so a test that changes a word has to edit its entry in place; a second
// entry for the same address would not be seen.
uint32_t read_table(void *, uint32_t address)
{
    for (auto &[a, v] : g_words)
        if (a == address) return v;
    // An address outside the table reads as zero, not as an error.
    return 0;
}

// The trace is global state, so each test starts from a reset, a default configuration with two
// watched words, and an armed trace.
class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        parity_trace_reset();
        // The current thread is found in two steps: the word at 0x108 points to 0xA0000100, and
        // the word there is the thread's control block, 0xA000E35C.
        g_words = {{0x108u, 0xA0000100u}, {0xA0000100u, 0xA000E35Cu}, {0x80001000u, 7}, {0x80001004u, 9}};
        const uint32_t watch[] = {0x80001000u, 0x80001004u};
        // Zero for the first two arguments means no thread filter and no trigger.
        parity_trace_config(0, 0, 0, 0, watch, 2);
        parity_trace_arm(1);
    }
};

TEST_F(ParityTrace, RecordsTheThreadTheWatchedWordsAndTheirLastWriter)
{
    s_frame_count = 12;
    // The watch list holds 0x80001000 and the store arrives as 0x00001003, so a match needs the
    // segment bits to be ignored.
    parity_trace_note_write(0x00001003u, 1, 0x80020000u); // the last byte of the first word
    parity_trace_note_write(0x00000FFCu, 4, 0x80020004u); // ends right where the first word starts
    parity_trace_record(0, 0x80030000u, 0x80030010u, 0x801FFF00u, 0x80030000u, read_table, nullptr);
    ParityTraceRecord r{};
    ASSERT_EQ(1u, parity_trace_get(&r, 4));
    EXPECT_EQ(0u, r.seq);
    EXPECT_EQ(12u, r.frame);
    EXPECT_EQ(0xA000E35Cu, r.thread);
    EXPECT_EQ(0x80030000u, r.pc);
    EXPECT_EQ(0x80030010u, r.ra);
    EXPECT_EQ(0x801FFF00u, r.sp);
    EXPECT_EQ(7u, r.watch_value[0]);
    EXPECT_EQ(9u, r.watch_value[1]);
    // Two words are watched, so the third slot stays zero.
    EXPECT_EQ(0u, r.watch_value[2]);
    EXPECT_EQ(0x80020000u, r.watch_pc[0]) << "a one-byte store into the word's last byte";
    EXPECT_EQ(12u, r.watch_frame[0]);
    EXPECT_EQ(0u, r.watch_pc[1]) << "a store ending at the watched address does not touch it";
    EXPECT_STREQ("dispatch", parity_kind_str(r.kind));
    EXPECT_STREQ("?", parity_kind_str(7));
}

TEST_F(ParityTrace, AThreadFilterKeepsOtherThreadsOutAndReadsItsControlBlock)
{
    // The configured offset 0x88 is added to the thread's control block, so the recorder reads
    // this word at 0xA000E3E4 into tcb_word[0].
    g_words.push_back({0xA000E35Cu + 0x88u, 0x80044444u});
    const uint32_t watch[] = {0x80001000u};
    // Replacing the configuration leaves the trace armed by SetUp() running.
    parity_trace_config(0xA000E35Cu, 0, 0x88, 0, watch, 1);
    parity_trace_record(3, 1, 2, 3, 4, read_table, nullptr);
    // Entry 1 is the word at 0xA0000100, so the next record resolves to a thread the filter
    // rejects.
    g_words[1].second = 0xA000E400u; // another thread runs
    parity_trace_record(3, 5, 6, 7, 8, read_table, nullptr);
    ParityTraceRecord r[2]{};
    ASSERT_EQ(1u, parity_trace_get(r, 2));
    EXPECT_EQ(0x80044444u, r[0].tcb_word[0]);
    EXPECT_EQ(1u, r[0].pc);
}

TEST_F(ParityTrace, TheTriggerRecordIsTheLastAndFreezesTheTraceUntilAReset)
{
    const uint32_t watch[] = {0x80001000u};
    // The second argument is the trigger, compared with the fifth argument of parity_trace_record,
    // not with its pc.
    parity_trace_config(0, 0x800CD3F8u, 0, 0, watch, 1);
    parity_trace_record(0, 1, 0, 0, 0x80010000u, read_table, nullptr);
    parity_trace_record(0, 2, 0, 0, 0x800CD3F8u, read_table, nullptr);
    parity_trace_record(0, 3, 0, 0, 0x80010000u, read_table, nullptr);
    // Arrives after the freeze, and must not appear as the last writer in the trigger record.
    parity_trace_note_write(0x1000u, 4, 0x80099999u);
    EXPECT_TRUE(parity_trace_is_frozen());
    parity_trace_arm(0);
    parity_trace_arm(1);
    EXPECT_TRUE(parity_trace_is_frozen()) << "re-arming does not unfreeze";
    ParityTraceRecord r[3]{};
    ASSERT_EQ(2u, parity_trace_get(r, 3));
    EXPECT_STREQ("trigger", parity_kind_str(r[1].kind));
    EXPECT_EQ(0u, r[1].watch_pc[0]);
    parity_trace_reset();
    EXPECT_FALSE(parity_trace_is_frozen());
    EXPECT_EQ(0u, parity_trace_total());
}

TEST_F(ParityTrace, TheRingKeepsTheNewest131072Records)
{
    // Five more than the ring holds: sequence numbers 0 to 4 are overwritten and 5 becomes the
    // oldest.
    const uint64_t n = PARITY_TRACE_RECORDS + 5;
    for (uint64_t i = 0; i < n; i++) parity_trace_record(0, uint32_t(i), 0, 0, 0, read_table, nullptr);
    // Roomier than the ring, so the returned count is limited by the ring and not by the buffer.
    std::vector<ParityTraceRecord> out(PARITY_TRACE_RECORDS + 10);
    ASSERT_EQ(PARITY_TRACE_RECORDS, parity_trace_get(out.data(), uint32_t(out.size())));
    EXPECT_EQ(5u, out[0].seq);
    EXPECT_EQ(n - 1, out[PARITY_TRACE_RECORDS - 1].seq);
    EXPECT_EQ(0u, parity_trace_get(nullptr, 4));
}

TEST_F(ParityTrace, AReadOfAWatchedWordGoesToTheReadsRing)
{
    // Noted before the read, because a read record carries the last writer known at that moment.
    parity_trace_note_write(0x80001004u, 4, 0x80020010u);
    parity_trace_note_read(0x80001006u, 0x1234u, 0x80020020u); // overlaps the second word
    parity_trace_note_read(0x80002000u, 1, 2);                   // watched by nobody
    ParityTraceRecord r{};
    ASSERT_EQ(1u, parity_trace_reads_get(&r, 2));
    EXPECT_EQ(0x80020020u, r.pc);
    // A read record reuses the fields: the address goes to tcb_word[0], and the value to both code
    // and the watched word's slot. That value comes from the note, not from the table, which holds
    // 9.
    EXPECT_EQ(0x80001006u, r.tcb_word[0]);
    EXPECT_EQ(0x1234u, r.code);
    EXPECT_EQ(0x1234u, r.watch_value[1]);
    EXPECT_EQ(0x80020010u, r.watch_pc[1]);
}

class CycleProfile : public vtest::MachineTest {
protected:
    // Rounds up to whole steps of 1000 cycles. Servicing the devices after each step gives a
    // period of 8192 about eight chances to be noticed, where one big advance would give a single
    // one.
    void charge(uint32_t cycles)
    {
        for (uint32_t done = 0; done < cycles; done += 1000) {
            psx_advance_cycles(1000);
            psx_devices_service_to_now();
        }
    }
};

TEST_F(CycleProfile, SamplesEveryPeriodOfTheSwitch)
{
    VTEST_IN_OWN_PROCESS();
    // Set before the install, which takes its period from here; the hexadecimal text is accepted
    // and comes back as 8192.
    setenv("PSX_GCP_PERIOD", "0x2000", 1);
    ASSERT_EQ(8192u, guest_cycle_profile_install());
    const uint64_t start = psx_get_cycle_count();
    charge(8192 * 40);
    const uint64_t covered = psx_get_cycle_count() - start;
    uint64_t weight = 0;
    // Sequence numbers run from the oldest kept sample up to, but not including, the total.
    for (uint64_t s = guest_cycle_profile_oldest(); s < guest_cycle_profile_total(); s++) {
        GuestCycleProfileSample g{};
        ASSERT_TRUE(guest_cycle_profile_get(s, &g));
        weight += g.weight;
    }
    // The first period starts at the first service; every later one is covered by some sample.
    EXPECT_GE(weight + 1, covered / 8192);
    // For example, 328000 covered cycles hold 40 whole periods, so a weight of 39 or 40 passes.
    EXPECT_LE(weight, covered / 8192);
}

TEST_F(CycleProfile, AZeroPeriodTakesNoSamples)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_GCP_PERIOD", "0", 1);
    EXPECT_EQ(0u, guest_cycle_profile_install());
    charge(100000);
    EXPECT_EQ(0u, guest_cycle_profile_total());
}

// The exact sequence numbers below need a ring that is empty when the test starts.
TEST(CycleProfileRing, OverwrittenSamplesAreGoneAndTheCsvFiltersByFrame)
{
    // Sample i gets frame i, cycle 1000 * i and weight i + 1, so the inclusive frame range 1 to 2
    // selects samples 1 and 2.
    for (uint32_t i = 0; i < 4; i++) {
        s_frame_count = i;
        gcp_record(1000 * i, i + 1);
    }
    uint64_t rows = 0, weight = 0;
    ASSERT_TRUE(guest_cycle_profile_write_csv("gcp.csv", 1, 2, &rows, &weight));
    EXPECT_EQ(2u, rows);
    EXPECT_EQ(5u, weight); // weights 2 and 3
    std::ifstream in("gcp.csv");
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    EXPECT_EQ("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp", header);
    EXPECT_EQ(0u, first.rfind("1,1000,1,2,", 0)) << first;
    EXPECT_FALSE(guest_cycle_profile_write_csv("no-such-dir/gcp.csv", 0, 9, nullptr, nullptr));

    // A full ring's worth on top of the first four pushes out exactly samples 0 to 3.
    for (uint32_t i = 0; i < GUEST_CYCLE_PROFILE_CAPACITY; i++) gcp_record(i, 1);
    EXPECT_EQ(4u, guest_cycle_profile_oldest());
    // With a null output the call still tells whether the sample is kept.
    EXPECT_FALSE(guest_cycle_profile_get(3, nullptr));
    EXPECT_TRUE(guest_cycle_profile_get(4, nullptr));
}

} // namespace
