// The ring listings of the device, trace and freeze commands in this process: the rings are filled
// with known records, and each listing's order, window, filter and clamps are checked against
// what the records say. A started server answers the requests on this thread.

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "debug/trace_rings.h"
#include "overlay/fntrace.h"

#include "debug_client.h"
#include "in_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

class TraceCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { debug_server_init(debug_client::free_port()); }
    static void TearDownTestSuite() { debug_server_shutdown(); }
    static json ask(const std::string &request) { return debug_client::ask_in_process(request); }
};

std::vector<uint64_t> seqs(const json &entries)
{
    std::vector<uint64_t> out;
    for (const json &e : entries) out.push_back(e["seq"].get<uint64_t>());
    return out;
}

std::vector<uint64_t> range(uint64_t from, uint64_t to) // [from, to)
{
    std::vector<uint64_t> out;
    for (uint64_t s = from; s < to; ++s) out.push_back(s);
    return out;
}

TEST_F(TraceCommands, ThreadContextRingListsTheNewestRecordsOldestFirst)
{
    for (uint32_t s = 0; s < 300; ++s) {
        ThreadCtxRecord &r = g_thread_ctx_ring[s % PSX_SCHED_RING_SIZE];
        r = ThreadCtxRecord{};
        r.seq = s;
        r.kind = s & 1;
        r.tcb = 0x8000B000u + s;
    }
    g_thread_ctx_ring_seq = 300;
    struct Case {
        const char *args;
        std::vector<uint64_t> expect;
    } cases[] = {
        {"", range(236, 300)},           // the default 64
        {",\"count\":0", {}},            // none, while the totals still show
        {",\"count\":-3", {}},
        {",\"count\":300", range(44, 300)}, // at most the 256 held
    };
    for (const Case &c : cases) {
        const json r = ask(std::string("{\"cmd\":\"thread_ctx_ring\"") + c.args + "}");
        SCOPED_TRACE(c.args);
        EXPECT_EQ(r["total"], 300);
        EXPECT_EQ(r["available"], 256);
        EXPECT_EQ(seqs(r["entries"]), c.expect);
    }
    const json last = ask("{\"cmd\":\"thread_ctx_ring\",\"count\":2}");
    EXPECT_EQ(last["entries"][0]["op"], "save"); // 298: op 0
    EXPECT_EQ(last["entries"][1]["op"], "restore");
    EXPECT_EQ(last["entries"][1]["tcb"], "0x8000B12B");
    g_thread_ctx_ring_seq = 0;
}

TEST_F(TraceCommands, FunctionEntryDumpWalksNewestFirstOrAWindowOldestFirst)
{
    if (g_fntrace_ring == nullptr)
        g_fntrace_ring = static_cast<FnTraceRecord *>(std::calloc(FNTRACE_RING_SIZE, sizeof(FnTraceRecord)));
    ASSERT_NE(g_fntrace_ring, nullptr);
    for (uint32_t s = 0; s < 500; ++s) g_fntrace_ring[s] = FnTraceRecord{s / 10, 0x80010000u + 4 * s, 0, 0, 0, 0, 0, 0, 0};
    g_fntrace_seq = 500;
    struct Case {
        const char *args;
        std::vector<uint64_t> expect;
        uint64_t lo, hi; // the window reported
    } cases[] = {
        {",\"count\":3", {499, 498, 497}, 0, 0},
        {",\"seq_lo\":100,\"seq_hi\":0,\"count\":3", {100, 101, 102}, 100, 500},
        {",\"seq_hi\":5", range(0, 5), 0, 5},
        {",\"seq_lo\":600", {}, 500, 500}, // past the newest: an empty window
        {",\"seq_lo\":0,\"target_lo\":\"0x80010028\",\"target_hi\":\"0x80010030\"", {10, 11}, 0, 500},
    };
    for (const Case &c : cases) {
        const json r = ask(std::string("{\"cmd\":\"fntrace_dump\"") + c.args + "}");
        SCOPED_TRACE(c.args);
        EXPECT_EQ(seqs(r["entries"]), c.expect);
        EXPECT_EQ(r["emitted"], c.expect.size());
        EXPECT_EQ(r["seq_lo"], c.lo);
        EXPECT_EQ(r["seq_hi"], c.hi);
    }
    const json one = ask("{\"cmd\":\"fntrace_dump\",\"count\":1}");
    EXPECT_EQ(one["entries"][0]["target"], "0x800107CC"); // 0x80010000 + 4 * 499
    EXPECT_EQ(one["entries"][0]["frame"], 49);
    g_fntrace_seq = 0;
}

TEST_F(TraceCommands, UnknownDispatchSummaryCountsTheTargetsTheRingStillHolds)
{
    // A full ring of our own: one filler target, then A three times, C twice, B once.
    for (uint32_t i = 0; i < CRASH_TRACE_UNKNOWN_RING_SIZE - 6; ++i) psx_unknown_dispatch_record(0, 0x1F0000u, 0, 0, 0);
    for (uint32_t phys : {0xA000u, 0xC000u, 0xA000u, 0xB000u, 0xC000u, 0xA000u})
        psx_unknown_dispatch_record(0x80000000u | phys, phys, 0x80010000u, 1, 2);
    ask("{\"cmd\":\"unknown_dispatch_log\"}"); // lists the table as it was, then counts again
    const json r = ask("{\"cmd\":\"unknown_dispatch_log\",\"tail\":0}");
    EXPECT_EQ(r["unique"], 4);
    const json expect = json::array({{{"phys", "0x001F0000"}, {"count", 65530}},
                                     {{"phys", "0x0000A000"}, {"count", 3}},
                                     {{"phys", "0x0000C000"}, {"count", 2}},
                                     {{"phys", "0x0000B000"}, {"count", 1}}});
    EXPECT_EQ(r["summary"], expect);
    EXPECT_EQ(ask("{\"cmd\":\"unknown_dispatch_log\"}")["summary"], expect); // the same, recounted

    const json tail = ask("{\"cmd\":\"unknown_dispatch_log\",\"tail\":100000}");
    EXPECT_EQ(tail["tail"], 65536);
    // Oldest first from the oldest record held, until the 2 MiB text budget is spent.
    ASSERT_FALSE(tail["entries"].empty());
    EXPECT_LT(tail["entries"].size(), 65536u);
    EXPECT_EQ(tail["entries"][0]["seq"], tail["total"].get<uint64_t>() - 65536);
    const json last3 = ask("{\"cmd\":\"unknown_dispatch_log\",\"tail\":3}");
    EXPECT_EQ(last3["entries"].back()["addr"], "0x8000A000");
    EXPECT_EQ(last3["entries"].back()["ra"], "0x80010000");
    EXPECT_EQ(last3["entries"][0]["phys"], "0x0000B000");
}

TEST_F(TraceCommands, WriteTraceTableHoldsSixtyFourRanges)
{
    ask("{\"cmd\":\"wtrace_disarm_all\"}");
    for (int i = 0; i < 64; ++i) {
        char lo[16];
        std::snprintf(lo, sizeof lo, "0x%X", 0x1000 + 16 * i);
        const json r = ask(std::string("{\"cmd\":\"wtrace_add\",\"lo\":\"") + lo + "\",\"hi\":\"0xA0000000\"}");
        ASSERT_EQ(r["slot"], i);
    }
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_add\",\"lo\":\"0x1\",\"hi\":\"0x2\"}")["ok"], false); // full: nothing changes
    const json all = ask("{\"cmd\":\"wtrace_ranges\"}");
    ASSERT_EQ(all["ranges"].size(), 64u);
    EXPECT_EQ(all["ranges"][63]["lo"], "0x000013F0");
    EXPECT_EQ(all["ranges"][0]["hi"], "0x00000000");  // 0xA0000000 reduced to its low 29 bits
    // With slots 0, 1, 2: removing slot 1 moves the former slot 2 down.
    ask("{\"cmd\":\"wtrace_disarm_all\"}");
    for (const char *lo : {"0x10", "0x20", "0x30"}) ask(std::string("{\"cmd\":\"wtrace_add\",\"lo\":\"") + lo + "\",\"hi\":\"0x8\"}");
    ask("{\"cmd\":\"wtrace_del\",\"slot\":1}");
    const json two = ask("{\"cmd\":\"wtrace_ranges\"}");
    EXPECT_EQ(two["count"], 2);
    EXPECT_EQ(two["ranges"][1]["lo"], "0x00000030");
    EXPECT_EQ(two["ranges"][1]["hi"], "0x00000008"); // a high bound below the low one is kept
}

TEST_F(TraceCommands, FreezeRingsListTheirNewestRecordsWithinTheirBounds)
{
    g_d44_seq = 0;
    for (uint32_t s = 0; s < 40; ++s) g_d44_ring[s % PSX_D44_RING] = D44Record{s, s * 2, s, 0x80001000u, 0, -1, 0, 0, s};
    g_d44_seq = 40;
    EXPECT_EQ(seqs(ask("{\"cmd\":\"d44_ring\"}")["entries"]), range(8, 40));

    for (uint32_t s = 0; s < 30; ++s) {
        IrqCtxRecord &r = g_irqctx_ring[s];
        r = IrqCtxRecord{};
        r.seq = s;
        r.frame = s / 3;
    }
    g_irqctx_seq = 30;
    struct Case {
        const char *args;
        std::vector<uint64_t> expect;
    } cases[] = {
        {",\"frame_lo\":4,\"frame_hi\":4", {12, 13, 14}},
        {",\"count\":5,\"frame_lo\":9", {27, 28, 29}}, // among the newest five only
        {",\"frame_lo\":10,\"frame_hi\":9", {}},
        {",\"count\":0", {29}}, // a count below 1 reads as 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(seqs(ask(std::string("{\"cmd\":\"irqctx_ring\"") + c.args + "}")["entries"]), c.expect);
    }
    g_irqctx_seq = 0;

    for (uint32_t s = 0; s < 130; ++s) g_disp_tail[s % FNTRACE_TAIL_SIZE] = DispatchTailRecord{s, 0x80010000u + s, 0, 0};
    g_disp_tail_seq = 130;
    const json disp = ask("{\"cmd\":\"disp_ring\",\"count\":500}");
    EXPECT_EQ(seqs(disp["entries"]), range(2, 130)); // the 128 held
    EXPECT_EQ(disp["entries"][0]["target"], "0x80010002");
    g_disp_tail_seq = 0;
}

TEST_F(TraceCommands, CaptureFreezeComparesFramesUnsigned)
{
    s_frame_count = 50;
    struct Case {
        const char *args;
        int stored, frozen;
    } cases[] = {
        {",\"frame\":0", 0, 0},  // 0 is never frozen
        {"", 0, 0},              // no argument: the stored value stays
        {",\"frame\":50", 50, 1},
        {",\"frame\":-2", 50, 1}, // negative values are ignored
        {",\"frame\":51", 51, 0},
    };
    for (const Case &c : cases) {
        const json r = ask(std::string("{\"cmd\":\"capture_freeze\"") + c.args + "}");
        SCOPED_TRACE(c.args);
        EXPECT_EQ(r["freeze_frame"], c.stored);
        EXPECT_EQ(r["cur_frame"], 50);
        EXPECT_EQ(r["frozen"], c.frozen);
    }
}

TEST_F(TraceCommands, CommandsThatNeedTheCpuContextSayWhenNoneIsBound)
{
    CPUState *bound = debug_cpu_ptr;
    debug_cpu_ptr = nullptr;
    const json irq = ask("{\"cmd\":\"irq_state\"}");
    EXPECT_EQ(irq["cop0_sr"], "0x00000000");
    EXPECT_EQ(irq["IEc"], 0);
    EXPECT_EQ(irq["BEV"], 0);
    const json evcb = ask("{\"cmd\":\"evcb_snapshot\"}");
    EXPECT_EQ(evcb["ok"], false);
    EXPECT_EQ(evcb["error"], "no cpu ptr");
    debug_cpu_ptr = bound;
}

} // namespace
