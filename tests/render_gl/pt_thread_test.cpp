// The present thread's slot queue on its own: slots held, queued and presented in order, the
// render thread's wait when every slot is busy, the previous result of a slot handed back, a stop
// that presents what is queued, and the thread's raised priority. The present callback stands in
// for the OpenGL copy and swap.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "render_gl/pt_thread.h"

namespace {

using namespace std::chrono_literals;

struct Presenter {
    std::mutex mu;
    std::vector<std::pair<int, uint64_t>> shown; // slot, payload
    std::vector<uint64_t> disposed;
    std::atomic<bool> gate_open{true};
    std::atomic<int> ctx_takes{0}, ctx_gives{0};
    std::atomic<bool> refuse_context{false};
    std::atomic<int> present_nice{99};
};

int thread_nice()
{
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    return errno ? 99 : n;
}
Presenter *pr = nullptr;

int ctx_cb(void *, int take)
{
    if (take && pr->refuse_context) return 0;
    if (take) pr->present_nice = thread_nice();
    (take ? pr->ctx_takes : pr->ctx_gives).fetch_add(1);
    return 1;
}
uint64_t present_cb(void *, int slot, uint64_t payload)
{
    while (!pr->gate_open.load()) std::this_thread::sleep_for(100us);
    std::lock_guard<std::mutex> lk(pr->mu);
    pr->shown.emplace_back(slot, payload);
    return 1000 + payload; // the "fence" of this present
}
void dispose_cb(void *, uint64_t r)
{
    std::lock_guard<std::mutex> lk(pr->mu);
    pr->disposed.push_back(r);
}

class PtQueue : public ::testing::Test {
protected:
    Presenter p;
    void SetUp() override { pr = &p; }
    void TearDown() override
    {
        p.gate_open = true;
        pt_stop();
        pr = nullptr;
    }
    bool start(int slots)
    {
        PresentThreadConfig c{slots, 0, ctx_cb, present_cb, dispose_cb, nullptr};
        return pt_start(&c) == 1;
    }
};

TEST_F(PtQueue, StartRefusesBadSlotCountsAndAFailedContext)
{
    PresentThreadStats st{};
    pt_get_stats(&st);
    for (int slots : {0, 1, 5}) EXPECT_FALSE(start(slots)) << slots;
    EXPECT_EQ(pt_start(nullptr), 0);
    p.refuse_context = true;
    EXPECT_FALSE(start(3));
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    p.refuse_context = false;
    ASSERT_TRUE(start(3));
    EXPECT_FALSE(start(3)) << "already running";
    EXPECT_EQ(pt_current(), 0) << "the render thread starts on slot 0";
}

// Above normal priority: five nice steps below the starting thread's, where the process may raise
// a thread's priority at all (a scratch thread tries the same first); the normal one elsewhere.
TEST_F(PtQueue, ThePresentThreadRunsAboveNormalPriorityWhereThatIsAllowed)
{
    const int base = thread_nice();
    ASSERT_NE(base, 99);
    bool may_raise = false;
    std::thread probe([&] {
        may_raise = ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), std::max(base - 5, -20)) == 0;
    });
    probe.join();
    ASSERT_TRUE(start(2));
    EXPECT_EQ(p.present_nice.load(), may_raise ? std::max(base - 5, -20) : base);
    EXPECT_EQ(thread_nice(), base) << "the starting thread keeps its priority";
}

TEST_F(PtQueue, WithTwoSlotsASubmitWaitsUntilTheOtherSlotIsFree)
{
    ASSERT_TRUE(start(2));
    p.gate_open = false;
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1); // slot 0 queued, slot 1 free
    std::atomic<int> next{-2};
    std::thread render([&] { next = pt_submit(2, nullptr, nullptr); });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(next.load(), -2) << "both slots busy: the submit waits";
    p.gate_open = true;
    render.join();
    EXPECT_EQ(next.load(), 0);
    pt_drain();
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 2u);
    EXPECT_EQ(st.presents, 2u);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_EQ(st.slots, 2);
    std::lock_guard<std::mutex> lk(p.mu);
    ASSERT_EQ(p.shown.size(), 2u);
    EXPECT_EQ(p.shown[0], (std::pair<int, uint64_t>{0, 1}));
    EXPECT_EQ(p.shown[1], (std::pair<int, uint64_t>{1, 2}));
}

TEST_F(PtQueue, WithFourSlotsThreeFramesQueueAndResultsComeBackWithTheirSlot)
{
    ASSERT_TRUE(start(4));
    p.gate_open = false;
    EXPECT_EQ(pt_submit(10, nullptr, nullptr), 1);
    EXPECT_EQ(pt_submit(11, nullptr, nullptr), 2);
    EXPECT_EQ(pt_submit(12, nullptr, nullptr), 3);
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.waits, 0u);
    EXPECT_GE(st.queued_high, 2);
    p.gate_open = true;
    pt_drain();
    // Slot 0 comes round again and carries the result of its present back.
    uint64_t prev = 0, waited = 7;
    EXPECT_EQ(pt_submit(13, &prev, &waited), 0);
    EXPECT_EQ(prev, 1010u);
    EXPECT_EQ(waited, 0u);
    // Without an output the result is disposed.
    EXPECT_EQ(pt_submit(14, nullptr, nullptr), 1);
    std::lock_guard<std::mutex> lk(p.mu);
    EXPECT_EQ(p.disposed, (std::vector<uint64_t>{1011}));
}

TEST_F(PtQueue, StopPresentsWhatIsQueuedFirst)
{
    ASSERT_TRUE(start(4));
    p.gate_open = false;
    for (uint64_t i = 1; i <= 3; ++i) pt_submit(i, nullptr, nullptr);
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        p.gate_open = true;
    });
    pt_stop();
    opener.join();
    EXPECT_EQ(pt_running(), 0);
    std::lock_guard<std::mutex> lk(p.mu);
    EXPECT_EQ(p.shown.size(), 3u);
    EXPECT_EQ(p.disposed.size(), 3u) << "results nobody collected are disposed at the end";
    EXPECT_EQ(p.ctx_takes.load(), 1);
    EXPECT_EQ(p.ctx_gives.load(), 1);
}

} // namespace
