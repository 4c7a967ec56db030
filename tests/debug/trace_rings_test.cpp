// Crash-trace rings, the compiled-entry profile text and the freeze-dump sections.

#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/trace_rings.h"
#include "overlay/dirty_dispatch.h"
#include "tests/debug/stream_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs a section writer with the given limit and returns what it wrote.
template <typename Writer> std::string section_text(Writer writer, uint32_t limit)
{
    return stream_text([&](FILE *f) { writer(f, limit); });
}

TEST(UnknownDispatchRing, RecordsTheMissWithTheLowHalfOfTheFrameCounter)
{
    s_frame_count = 0x100000005ull;
    const uint64_t base = crash_trace_unknown_seq_get();
    psx_unknown_dispatch_record(0x80123450u, 0x00123450u, 0x80010000u, 0x11u, 0x22u);

    EXPECT_EQ(crash_trace_unknown_seq_get(), base + 1);
    UnknownDispatchRecord r{};
    EXPECT_EQ(crash_trace_unknown_get(&r, base), &r);
    EXPECT_EQ(r.seq, base);
    EXPECT_EQ(r.addr, 0x80123450u);
    EXPECT_EQ(r.phys, 0x00123450u);
    EXPECT_EQ(r.ra, 0x80010000u);
    EXPECT_EQ(r.a0, 0x11u);
    EXPECT_EQ(r.a1, 0x22u);
    EXPECT_EQ(r.frame, 5u);
}

TEST(UnknownDispatchRing, RecordAfter65536OverwritesSlotZero)
{
    ASSERT_EQ(crash_trace_unknown_seq_get(), 0u); // fresh process
    for (uint32_t i = 0; i <= CRASH_TRACE_UNKNOWN_RING_SIZE; ++i)
        psx_unknown_dispatch_record(0x80000000u | (i * 4), 0x4000u, i, 0, 0);

    // Asking for sequence 0 now yields the newer record of the same slot.
    UnknownDispatchRecord r{};
    crash_trace_unknown_get(&r, 0);
    EXPECT_EQ(r.seq, 65536u);
    EXPECT_EQ(r.ra, 65536u);
    crash_trace_unknown_get(&r, 1);
    EXPECT_EQ(r.seq, 1u);
}

TEST(UnknownDispatchRing, DistinctTargetTableHoldsAt1024)
{
    ASSERT_EQ(crash_trace_unknown_unique_count(), 0u);
    // 1,025 distinct word addresses; the table has 1,024 slots.
    for (uint32_t i = 0; i < 1025; ++i) psx_unknown_dispatch_record(0, 0x1000u + 4 * i, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024u);

    // A target already in the table is still counted after it filled up.
    psx_unknown_dispatch_record(0, 0x1000u, 0, 0, 0);
    uint64_t total = 0;
    bool found_first = false, found_last = false;
    for (uint32_t s = 0; s < CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS; ++s) {
        uint32_t phys;
        uint64_t count;
        ASSERT_EQ(crash_trace_unknown_unique_get(s, &phys, &count), 1);
        total += count;
        if (phys == 0x1000u) {
            found_first = true;
            EXPECT_EQ(count, 2u);
        }
        if (phys == 0x1000u + 4 * 1024) found_last = true;
    }
    EXPECT_TRUE(found_first);
    EXPECT_FALSE(found_last);
    EXPECT_EQ(total, 1025u); // 1,024 first sightings + the repeat; the 1,025th target is dropped
    EXPECT_EQ(crash_trace_unknown_unique_get(CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS, nullptr, nullptr), 0);
}

TEST(UnknownDispatchRing, TargetZeroIsCountedWithoutClaimingASlot)
{
    ASSERT_EQ(crash_trace_unknown_unique_count(), 0u);
    psx_unknown_dispatch_record(0, 0, 0, 0, 0);
    psx_unknown_dispatch_record(0, 0, 0, 0, 0);
    uint32_t phys = 1;
    uint64_t count = 0;
    crash_trace_unknown_unique_get(0, &phys, &count);
    EXPECT_EQ(phys, 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 0u);

    // 0x1000 starts probing at slot (0x1000 >> 2) mod 1024 = 0, which still looks empty.
    psx_unknown_dispatch_record(0, 0x1000u, 0, 0, 0);
    crash_trace_unknown_unique_get(0, &phys, &count);
    EXPECT_EQ(phys, 0x1000u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1u);
}

TEST(CrashTrace, OrdinaryDispatchTailIsAlwaysEmpty)
{
    psx_unknown_dispatch_record(0x80001000u, 0x1000u, 0, 0, 0);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
    EXPECT_EQ(crash_trace_dispatch_ring_get(0), 0u);
    EXPECT_EQ(crash_trace_dispatch_ring_get(12345), 0u);
}

TEST(BiosCallRing, RecordsTheCallAndCountsDistinctCallsWithPairedProbing)
{
    s_frame_count = 42;
    g_debug_current_func_addr = 0xBFC06F0Cu;
    psx_bioscall_record(0xA0, 0x3F, 0x1F00u, 1, 2, 3, 4, 0x80020000u);
    psx_bioscall_record(0xA0, 0x3F, 0x1F00u, 5, 6, 7, 8, 0x80020010u);
    // (0xA1 >> 2) equals (0xA0 >> 2), so (0xA1, 0x3F) hashes to the same slot and takes the next.
    psx_bioscall_record(0xA1, 0x3F, 0, 0, 0, 0, 0, 0);

    EXPECT_EQ(crash_trace_bioscall_seq_get(), 3u);
    BiosCallRecord r{};
    crash_trace_bioscall_get(&r, 1);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.table, 0xA0u);
    EXPECT_EQ(r.index, 0x3Fu);
    EXPECT_EQ(r.func, 0x1F00u);
    EXPECT_EQ(r.a0, 5u);
    EXPECT_EQ(r.a3, 8u);
    EXPECT_EQ(r.ra, 0x80020010u);
    EXPECT_EQ(r.current_func, 0xBFC06F0Cu);
    EXPECT_EQ(r.frame, 42u);
    EXPECT_EQ(r.in_exc, 0u);

    EXPECT_EQ(crash_trace_bioscall_unique_count(), 2u);
    // h = (0xA0 >> 2) XOR (0x3F * 433) = 40 XOR 27279 = 27303; 27303 mod 2048 = 679.
    const uint32_t h = 679;
    uint32_t table, index;
    uint64_t count;
    crash_trace_bioscall_unique_get(h, &table, &index, &count);
    EXPECT_EQ(table, 0xA0u);
    EXPECT_EQ(index, 0x3Fu);
    EXPECT_EQ(count, 2u);
    crash_trace_bioscall_unique_get(h + 1, &table, &index, &count);
    EXPECT_EQ(table, 0xA1u);
    EXPECT_EQ(count, 1u);
}

TEST(CeProfile, WritesTheFixedEmptyProfile)
{
    char buf[49152];
    EXPECT_EQ(ce_profile_json(buf, sizeof buf), 133);
    EXPECT_STREQ(buf, "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{"
                      "\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},"
                      "\"frames\":[]}");
}

TEST(CeProfile, ShortBufferIsCutInsteadOfOverrun)
{
    for (size_t size : {size_t{1}, size_t{50}, size_t{132}, size_t{133}}) {
        char buf[200];
        std::memset(buf, 'x', sizeof buf);
        const int len = ce_profile_json(buf, size);
        EXPECT_EQ(static_cast<size_t>(len), size - 1) << size;
        EXPECT_EQ(buf[len], '\0');
        EXPECT_EQ(buf[size], 'x') << size;
    }
}

TEST(CrashTrace, LastFunctionEntryIsStored)
{
    debug_server_log_call_entry_fn(0x80045678u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80045678u);
}

TEST(FreezeDump, SectionsWithoutRingsWriteEmptyArrays)
{
    using Writer = void (*)(FILE *, uint32_t);
    const struct {
        Writer writer;
        uint32_t limit; // the limit the freeze dump passes for this key
    } sections[] = {
        {debug_server_freeze_dump_wtrace_all_json, 262144},
        {debug_server_freeze_dump_wtrace_json, 65536},
        {debug_server_freeze_dump_sio_pc_json, 65536},
        {debug_server_freeze_dump_thread_trace_json, 65536},
        {debug_server_freeze_dump_restore_trace_json, 65536},
        {debug_server_freeze_dump_fn_entry_json, 65536},
        {debug_server_freeze_dump_dirty_block_json, 262144},
    };
    for (const auto &s : sections) {
        EXPECT_EQ(section_text(s.writer, s.limit), "[]");
        s.writer(nullptr, s.limit); // a null file writes nothing and does not crash
    }
}

TEST(FreezeDump, DirtyBlockSectionListsTheNewestLoggedBlock)
{
    g_dirty_ram_block_log = DirtyRamBlockLog{6, 0x80051234u, 0x80050000u, 1, 2, 3, 4,
                                             0x10, 0x11, 0x12, 0x801FFF00u, 77};
    g_dirty_ram_block_log_seq = 7;
    const std::string record =
        "{\"seq\":6,\"target\":\"0x80051234\",\"ra\":\"0x80050000\",\"a0\":\"0x00000001\","
        "\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000010\","
        "\"t1\":\"0x00000011\",\"sp\":\"0x801FFF00\",\"frame\":77}";
    EXPECT_EQ(section_text(debug_server_freeze_dump_dirty_block_json, 262144), "[" + record + "]");
    EXPECT_EQ(section_text(debug_server_freeze_dump_dirty_block_json, 1), "[" + record + "]");
    EXPECT_EQ(section_text(debug_server_freeze_dump_dirty_block_json, 0), "[]");

    // A record that is not the last one counted (caught mid-update) is left out.
    g_dirty_ram_block_log_seq = 8;
    EXPECT_EQ(section_text(debug_server_freeze_dump_dirty_block_json, 262144), "[]");
}

} // namespace
