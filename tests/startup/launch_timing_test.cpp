// Launch-stage timing scopes and their ring.

#include "mods/host_launch_timing.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace VandorielV4;

namespace {

// Opens timing scopes and reads their records back, oldest first, through snapshot, which
// allocates the capacity asked for and shrinks to the number returned. A record enters the ring
// when its scope is destroyed, so the braces in the tests decide the order. The ring lives as long
// as the process: the first test expects exactly three records, and the overflow test runs in a
// process of its own.
std::vector<LaunchTimingRecord> snapshot(unsigned capacity, uint64_t *total = nullptr, uint64_t *lost = nullptr)
{
    std::vector<LaunchTimingRecord> out(capacity);
    out.resize(host_launch_timing_snapshot(out.data(), capacity, total, lost));
    return out;
}

TEST(LaunchTiming, NestedScopesRecordTheirParentAndTheInnerOneClosesFirst)
{
    uint64_t outer_id = 0, inner_id = 0;
    {
        HostLaunchTimingScope outer(1);
        outer_id = outer.record().scope_id;
        {
            HostLaunchTimingScope inner(12);
            inner_id = inner.record().scope_id;
            inner.set_ok(true);
        }
    }
    {
        HostLaunchTimingScope after(2); // the thread's parent link was restored
        EXPECT_EQ(after.record().parent_id, 0u);
    }
    const auto recs = snapshot(256);
    ASSERT_EQ(recs.size(), 3u);
    // Ids are given out when a scope opens, seq numbers when it closes: the outer scope has the
    // lower id, but the inner one has seq 1.
    EXPECT_EQ(inner_id, outer_id + 1);
    EXPECT_EQ(recs[0].scope_id, inner_id);
    EXPECT_EQ(recs[0].parent_id, outer_id);
    EXPECT_EQ(recs[0].stage, 12u);
    EXPECT_EQ(recs[0].ok, 1u);
    EXPECT_EQ(recs[1].scope_id, outer_id);
    EXPECT_EQ(recs[1].parent_id, 0u);
    // The outer scope never called set_ok, so a scope counts as not ok until told otherwise.
    EXPECT_EQ(recs[1].ok, 0u);
    EXPECT_GE(recs[1].duration_us, recs[0].duration_us);
    EXPECT_EQ(recs[0].seq, 1u);
    EXPECT_EQ(recs[2].seq, 3u);
}

TEST(LaunchTiming, AScopeOnAnotherThreadHasNoParent)
{
    HostLaunchTimingScope outer(1);
    // 99 is a value the worker has to overwrite; join finishes before the comparison reads it.
    uint64_t parent = 99;
    std::thread([&parent] {
        HostLaunchTimingScope worker(11);
        parent = worker.record().parent_id;
    }).join();
    EXPECT_EQ(parent, 0u);
}

TEST(LaunchTiming, TheRingKeepsTheNewest256)
{
    VTEST_IN_OWN_PROCESS();
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(static_cast<uint32_t>(i % 16));
    uint64_t total = 0, lost = 0;
    const auto recs = snapshot(256, &total, &lost);
    EXPECT_EQ(total, 300u);
    // 300 records less the 256 kept leaves 44 lost, so the oldest one left has seq 45.
    EXPECT_EQ(lost, 44u);
    ASSERT_EQ(recs.size(), 256u);
    EXPECT_EQ(recs.front().seq, 45u);
    EXPECT_EQ(recs.back().seq, 300u);
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 256, &total, nullptr), 0u);
    EXPECT_EQ(snapshot(0).size(), 0u);
    // A capacity below the number kept returns the newest records: seq 298, 299 and 300.
    EXPECT_EQ(snapshot(3).front().seq, 298u);
}

TEST(LaunchTiming, LabelsOf64CharactersAreCutTo63AndFlagged)
{
    const std::string s63(63, 'p'), s64(64, 'f');
    HostLaunchTimingScope s(14);
    s.set_package(s63.c_str());
    EXPECT_EQ(s.record().labels_truncated, 0u);
    EXPECT_EQ(std::string(s.record().package), s63);
    // The flag covers the whole record: the package fitted, but one cut feature sets it.
    s.set_feature(s64.c_str());
    EXPECT_EQ(s.record().labels_truncated, 1u);
    EXPECT_EQ(std::string(s.record().feature), s64.substr(0, 63));
}

TEST(LaunchTiming, StageNames)
{
    EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(12), "overlay_join");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    // Stage 15 is the last with a name; a number past it gives a text, not a null pointer.
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

} // namespace
