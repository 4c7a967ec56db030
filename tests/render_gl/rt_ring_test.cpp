// The render thread's command ring on its own: record sizes and refusals, wrapping with padding,
// frame markers and the frames-in-flight limit, the ring-full wait, drain, acquire and release,
// stop, and the tick. The callbacks here stand in for the OpenGL owner: they log what ran and on
// which thread the "context" is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "render_gl/rt_ring.h"
#include "tests/support/eventually.h"

namespace {

using vtest::eventually;

using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1048576;

struct Seen {
    uint16_t op;
    uint32_t seq, record_bytes, payload_bytes;
    uint64_t offset; // the header's address
    uint32_t sum;
};

struct Owner {
    std::mutex mu;
    std::vector<Seen> seen;
    std::vector<std::pair<std::thread::id, int>> ctx_calls;
    std::thread::id holder; // who "has the context"
    std::atomic<bool> gate_open{true};
    std::atomic<int> executed{0};
    std::atomic<int> ticks{0};
};

Owner *o = nullptr;

uint32_t checksum(const uint8_t *p, uint32_t n)
{
    uint32_t s = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) s = (s ^ p[i]) * 16777619u;
    return s;
}

void exec_cb(void *, const RenderCommandHeader *h, const void *payload)
{
    while (!o->gate_open.load()) std::this_thread::sleep_for(100us);
    std::lock_guard<std::mutex> lk(o->mu);
    const auto *p = static_cast<const uint8_t *>(payload);
    o->seen.push_back(Seen{h->op, h->seq, h->record_bytes, h->payload_bytes,
                           uint64_t(reinterpret_cast<uintptr_t>(h)),
                           checksum(p, h->payload_bytes)});
    o->executed.fetch_add(1);
}

int ctx_cb(void *, int take)
{
    std::lock_guard<std::mutex> lk(o->mu);
    o->ctx_calls.emplace_back(std::this_thread::get_id(), take);
    if (take) o->holder = std::this_thread::get_id();
    else if (o->holder == std::this_thread::get_id()) o->holder = std::thread::id();
    return 1;
}

class RtRing : public ::testing::Test {
protected:
    Owner owner;
    void SetUp() override { o = &owner; }
    void TearDown() override
    {
        owner.gate_open = true;
        rt_stop();
        o = nullptr;
    }
    bool start(uint64_t bytes = kMiB, int frames = 2, RtTickFn tick = nullptr)
    {
        RenderThreadConfig c{bytes, frames, exec_cb, ctx_cb, nullptr, tick};
        return rt_start(&c) == 1;
    }
    // Commits one record of `payload` bytes filled with `fill`.
    bool put(uint16_t op, uint32_t payload, uint8_t fill)
    {
        auto *p = static_cast<uint8_t *>(rt_cmd_begin(op, 0, payload));
        if (!p) return false;
        std::memset(p, fill, payload);
        rt_cmd_commit();
        return true;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lk(owner.mu);
        return owner.seen;
    }
};

TEST_F(RtRing, StartRefusesBadConfigurationsAndASecondStart)
{
    RenderThreadConfig good{kMiB, 2, exec_cb, ctx_cb, nullptr, nullptr};
    EXPECT_EQ(rt_start(nullptr), 0);
    for (uint64_t bytes : {kMiB / 2, kMiB + 16, 3 * kMiB}) {
        RenderThreadConfig c = good;
        c.ring_bytes = bytes;
        EXPECT_EQ(rt_start(&c), 0) << bytes;
    }
    RenderThreadConfig no_exec = good, no_ctx = good;
    no_exec.execute = nullptr;
    no_ctx.context = nullptr;
    EXPECT_EQ(rt_start(&no_exec), 0);
    EXPECT_EQ(rt_start(&no_ctx), 0);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_TRUE(owner.ctx_calls.empty()); // a refusal never touches the context

    ASSERT_EQ(rt_start(&good), 1);
    EXPECT_EQ(rt_start(&good), 0);
    EXPECT_EQ(rt_running(), 1);
    EXPECT_EQ(rt_on_render_thread(), 0);
}

TEST_F(RtRing, RecordSizesAndTheHalfRingLimit)
{
    ASSERT_TRUE(start());
    const struct {
        uint32_t payload, record;
    } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {100, 128}};
    for (auto c : cases) ASSERT_TRUE(put(7, c.payload, 0xAB));
    // Exactly half the ring is accepted; one 16-byte step more is refused and counted.
    ASSERT_TRUE(put(9, uint32_t(kMiB / 2 - 16), 0x11));
    EXPECT_EQ(rt_cmd_begin(9, 0, uint32_t(kMiB / 2)), nullptr);
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr); // op 0 is no command
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].record_bytes, cases[i].record) << i;
        EXPECT_EQ(s[i].payload_bytes, cases[i].payload) << i;
        EXPECT_EQ(s[i].seq, uint32_t(i));
    }
    EXPECT_EQ(s[5].record_bytes, kMiB / 2);
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 6u);
    EXPECT_EQ(st.oversize, 1u);
    EXPECT_EQ(st.bytes, 16u + 32 + 32 + 48 + 128 + kMiB / 2);
}

TEST_F(RtRing, AReservationIsOneAtATime)
{
    ASSERT_TRUE(start());
    ASSERT_NE(rt_cmd_begin(3, 0, 8), nullptr);
    EXPECT_EQ(rt_cmd_begin(4, 0, 8), nullptr);
    rt_cmd_commit();
    rt_cmd_commit(); // nothing open: nothing happens
    rt_drain();
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(RtRing, ARecordThatDoesNotFitBehindTheLastOffsetWrapsBehindPadding)
{
    ASSERT_TRUE(start());
    // Fill to 16 bytes before the end: 3 records of 256 KiB minus 16 bytes of record, then 240 KiB.
    // Record bytes are payload + 16 rounded: a payload of P - 16 gives P.
    ASSERT_TRUE(put(1, 262144 - 16, 1));
    ASSERT_TRUE(put(1, 262144 - 16, 2));
    ASSERT_TRUE(put(1, 262144 - 16, 3));
    ASSERT_TRUE(put(1, 262144 - 32 - 16, 4)); // ends 32 bytes before the end
    rt_drain();
    // 16 bytes of payload need 32 bytes of record: that ends exactly at the end, no padding.
    ASSERT_TRUE(put(2, 16, 5));
    // The next one is at offset 0 again without padding; a record that does not fit behind the
    // last offset gets a padding record first.
    ASSERT_TRUE(put(3, 262144 - 16, 6));
    ASSERT_TRUE(put(3, 262144 - 16, 7));
    ASSERT_TRUE(put(3, 262144 - 16, 8));
    ASSERT_TRUE(put(4, 100, 9)); // 128 bytes where 262144 - 128... fits; then:
    rt_drain();
    const uint64_t used = 3 * 262144ull + 128;
    ASSERT_TRUE(put(5, uint32_t(kMiB - used) + 64 - 16, 10)); // does not fit behind the offset
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), 10u);
    // Offsets relative to the first record's header.
    const uint64_t first = s[0].offset;
    auto off = [&](size_t i) { return (s[i].offset - first); };
    EXPECT_EQ(off(4), kMiB - 32);
    EXPECT_EQ(off(5), 0u);
    EXPECT_EQ(off(8), 3 * 262144ull);
    EXPECT_EQ(off(9), 0u); // behind padding from 3 * 256 KiB + 128 to the end
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].seq, uint32_t(i)) << "padding takes no sequence number";
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 10u);
}

TEST_F(RtRing, ManyWrapsKeepEveryPayloadIntactAndInOrder)
{
    ASSERT_TRUE(start());
    std::mt19937 rng(7);
    std::vector<uint32_t> sums;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t n = rng() % 3000;
        auto *p = static_cast<uint8_t *>(rt_cmd_begin(uint16_t(1 + i % 100), 0, n));
        ASSERT_NE(p, nullptr);
        for (uint32_t k = 0; k < n; ++k) p[k] = uint8_t(rng());
        sums.push_back(checksum(p, n));
        rt_cmd_commit();
        if (i % 97 == 0) rt_frame_end();
    }
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), sums.size());
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i].sum, sums[i]) << i;
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_LE(st.ring_high_water, kMiB);
    EXPECT_EQ(st.frames_produced, st.frames_consumed);
}

TEST_F(RtRing, AFullRingMakesTheProducerWaitUntilTheRenderThreadMovesOn)
{
    ASSERT_TRUE(start());
    owner.gate_open = false; // the first command blocks the render thread
    ASSERT_TRUE(put(1, 16, 0));
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 8; ++i) put(2, 262144 - 16, uint8_t(i)); // 2 MiB through a 1 MiB ring
        done = true;
    });
    RenderThreadStats st{};
    ASSERT_TRUE(eventually([&] {
        rt_get_stats(&st);
        return st.ring_full_waits > 0;
    }));
    EXPECT_FALSE(done.load());
    owner.gate_open = true;
    producer.join();
    rt_drain();
    EXPECT_EQ(seen().size(), 9u);
    rt_get_stats(&st);
    EXPECT_GE(rt_backpressure_events(), st.ring_full_waits);
}

TEST_F(RtRing, WithOneFrameInFlightTheProducerWaitsForThePreviousMarker)
{
    ASSERT_TRUE(start(kMiB, 0)); // below 2: one frame
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_limit, 1);
    owner.gate_open = false;
    ASSERT_TRUE(put(1, 0, 0)); // frame 1's command blocks
    std::atomic<int> ended{0};
    std::thread producer([&] {
        rt_frame_end(); // frame 1: 1 in flight, allowed
        ended = 1;
        rt_frame_end(); // frame 2: 2 in flight until frame 1's marker is consumed
        ended = 2;
    });
    ASSERT_TRUE(eventually([&] {
        rt_get_stats(&st);
        return ended.load() == 1 && st.backpressure_waits == 1;
    }));
    EXPECT_EQ(rt_frames_ahead(), 1);
    owner.gate_open = true;
    producer.join();
    rt_drain();
    EXPECT_EQ(rt_frames_ahead(), 0);
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_produced, 2u);
    EXPECT_EQ(st.frames_consumed, 2u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
}

TEST_F(RtRing, AcquireParksTheRenderThreadAndHandsTheContextOver)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(owner.mu);
        return owner.holder != std::thread::id() && owner.holder != std::this_thread::get_id();
    }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(put(1, 64, uint8_t(i)));
    rt_acquire("vram_read");
    EXPECT_EQ(seen().size(), 10u); // drained first
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(owner.holder, std::this_thread::get_id());
    const int64_t ahead = rt_frames_ahead();
    rt_frame_end(); // while held: produced and consumed at once
    EXPECT_EQ(rt_frames_ahead(), ahead);
    rt_acquire("again"); // already held: nothing
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, 1u);
    rt_release();
    rt_release(); // not held: nothing
    rt_get_stats(&st);
    EXPECT_EQ(st.releases, 1u);
    EXPECT_EQ(rt_held(), 0);
    ASSERT_TRUE(put(2, 4, 0));
    rt_drain();
    EXPECT_EQ(seen().size(), 11u);
    EXPECT_NE(owner.holder, std::this_thread::get_id());

    rt_acquire(nullptr);
    RtAcquireEvent ev[4] = {};
    ASSERT_EQ(rt_acquire_events(ev, 4), 2);
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_STREQ(ev[1].reason, "vram_read");
    EXPECT_EQ(ev[1].frame, 0u);
    EXPECT_EQ(ev[0].frame, 1u);
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
}

TEST_F(RtRing, StopWhileHeldLeavesTheContextWithTheCaller)
{
    ASSERT_TRUE(start());
    rt_acquire("test");
    rt_stop();
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(owner.holder, std::this_thread::get_id());
    // The render thread gave the context up at its park and never took it again.
    int render_takes = 0, render_gives = 0;
    for (auto &[tid, take] : owner.ctx_calls)
        if (tid != std::this_thread::get_id()) (take ? render_takes : render_gives)++;
    EXPECT_EQ(render_takes, 1);
    EXPECT_EQ(render_gives, 1);
}

TEST_F(RtRing, StopWhileRunningExecutesEverythingQueuedAndReturnsTheContext)
{
    ASSERT_TRUE(start());
    owner.gate_open = false;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(put(1, 32, 0));
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        owner.gate_open = true;
    });
    rt_stop();
    opener.join();
    EXPECT_EQ(seen().size(), 50u);
    EXPECT_EQ(owner.holder, std::this_thread::get_id());
    EXPECT_EQ(rt_cmd_begin(1, 0, 0), nullptr); // stopped
}

TEST_F(RtRing, StartAndStopCyclesLeaveNothingBehind)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        owner.seen.clear();
        ASSERT_TRUE(start(2 * kMiB, 3)) << cycle;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(put(uint16_t(1 + i), 40, uint8_t(i)));
        rt_frame_end();
        if (cycle % 2) rt_acquire("cycle");
        rt_stop();
        ASSERT_EQ(seen().size(), 100u) << cycle;
        EXPECT_EQ(seen()[0].seq, 0u) << "the sequence starts at 0 at each start";
        EXPECT_EQ(owner.holder, std::this_thread::get_id());
    }
}

TEST_F(RtRing, ACommitBelowTheWakeThresholdsWaitsForTheFrameEnd)
{
    ASSERT_TRUE(start());
    // Let the render thread go to sleep: after its spin it waits without a timeout.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(put(1, 8, 0));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(owner.executed.load(), 0);
    rt_frame_end();
    EXPECT_TRUE(eventually([&] { return owner.executed.load() == 1; }));
}

TEST_F(RtRing, ATickAskedForByACommandRunsOnTheRenderThreadAtOnce)
{
    static std::atomic<int> asked{0};
    static std::atomic<bool> tick_on_render{false};
    RenderThreadConfig cfg{kMiB, 2,
                           [](void *, const RenderCommandHeader *, const void *) {
                               rt_tick_at(rt_now_ns()); // already due when the thread would sleep
                               asked.fetch_add(1);
                           },
                           ctx_cb, nullptr,
                           [](void *, uint64_t) -> uint64_t {
                               tick_on_render = rt_on_render_thread() != 0;
                               o->ticks.fetch_add(1);
                               return 0;
                           }};
    ASSERT_EQ(rt_start(&cfg), 1);
    rt_tick_at(1); // not the render thread: ignored
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(owner.ticks.load(), 0);
    ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
    rt_cmd_commit();
    rt_frame_end();
    EXPECT_TRUE(eventually([&] { return owner.ticks.load() == 1; }));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(tick_on_render.load());
}

} // namespace
