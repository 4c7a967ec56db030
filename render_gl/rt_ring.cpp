// The render thread's command ring (see rt_ring.h).
//
// Positions are 64-bit byte counts that only grow; a record's offset is its position masked. The
// producer writes a record and then publishes the write position with an atomic exchange; the
// render thread reads only below it and publishes its read position after the command has run, so
// the producer never reuses memory a command is still reading. One mutex and two condition
// variables serve only the sleep, wake, park and stop handshakes: the waiting side sets its flag and
// re-checks its condition under the lock, the other side publishes its position before it looks at
// the flag and takes the lock to wake.

#include "render_gl/rt_ring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Eases the polling loop in render_main: a pause hint on x86, a yield to other threads elsewhere.
#define RT_PAUSE() _mm_pause()
#else
#define RT_PAUSE() std::this_thread::yield()
#endif

namespace {

constexpr uint64_t kMinRingBytes = 1048576;
// Commits wake a sleeping render thread in batches, once either this many bytes or kWakeRecords
// records have gathered. Frame ends, drains and waits for space wake it regardless.
constexpr uint64_t kWakeBytes = 131072;
constexpr uint32_t kWakeRecords = 256;
constexpr int kSpinPolls = 4096;
constexpr int kEventRing = 64;

// A counter with one writer: plain adds, readable anywhere.
struct Counter {
    std::atomic<uint64_t> v{0};
    // A separate load and store, not an atomic add: a second writer could lose counts.
    void operator+=(uint64_t d) { v.store(v.load(std::memory_order_relaxed) + d, std::memory_order_relaxed); }
    void operator++() { *this += 1; }
    void operator=(uint64_t x) { v.store(x, std::memory_order_relaxed); }
    operator uint64_t() const { return v.load(std::memory_order_relaxed); }
};

struct Ring {
    uint8_t *buf = nullptr;
    uint64_t size = 0, mask = 0;

    // Equal positions mean an empty ring, and write - read is the number of bytes in use. The
    // producer moves write, the render thread moves read.
    std::atomic<uint64_t> write{0}, read{0};
    // The open reservation.
    uint64_t res_start = 0;
    uint32_t res_bytes = 0, res_record = 0; // with the padding before it; the record alone
    bool res_open = false;
    // Committed since the render thread was last woken.
    uint64_t pending_bytes = 0;
    uint32_t pending_records = 0;
    uint32_t seq = 0;
    std::atomic<uint64_t> frames_produced{0}, frames_consumed{0};

    // The render thread sets sleeping and parked; the other flags are set on the producer's side.
    // park_req asks for the context, parked confirms that it was given up, and held says that the
    // producer's side has it.
    std::atomic<int> running{0}, held{0}, sleeping{0}, producer_waiting{0}, park_req{0}, stop_req{0}, parked{0};
    uint64_t tick_due = 0; // render thread only

    std::mutex mu;
    // work_cv wakes the render thread; progress_cv wakes a producer waiting for space, consumed
    // frames or a park.
    std::condition_variable work_cv, progress_cv;

    int32_t frames_limit = 1;
    RtExecuteFn execute = nullptr;
    RtContextFn context = nullptr;
    RtTickFn tick = nullptr;
    void *user = nullptr;

    // Statistics. The producer's counters have one writer; they are atomics only so that a reader
    // on another thread sees whole values.
    Counter records, bytes, acquires, releases, oversize;
    Counter backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
    Counter high_water;
    std::atomic<uint64_t> busy_ns{0}, idle_ns{0}, stalls{0};

    RtAcquireEvent events[kEventRing] = {};
    std::atomic<uint64_t> event_count{0};

    std::thread thread;
};

// Never destroyed: a render thread still parked or asleep when the process exits must not find its
// lock and condition variables gone.
Ring &g = *new Ring;
// Lets the calls that would wait for the render thread refuse to run on it, where they would wait
// for themselves.
thread_local bool t_on_render_thread = false;

// Needs to run while no render thread exists, since it rewinds both positions and clears the
// callbacks. The buffer fields are left to rt_start.
void reset_state()
{
    g.write.store(0);
    g.read.store(0);
    g.res_start = 0, g.res_bytes = 0, g.res_record = 0, g.res_open = false;
    g.pending_bytes = 0, g.pending_records = 0, g.seq = 0;
    g.frames_produced.store(0), g.frames_consumed.store(0);
    g.running.store(0), g.held.store(0), g.sleeping.store(0), g.producer_waiting.store(0);
    g.park_req.store(0), g.stop_req.store(0), g.parked.store(0);
    g.tick_due = 0;
    g.frames_limit = 1;
    g.execute = nullptr, g.context = nullptr, g.tick = nullptr, g.user = nullptr;
    for (Counter *c : {&g.records, &g.bytes, &g.acquires, &g.releases, &g.oversize, &g.backpressure_waits,
                       &g.ring_full_waits, &g.backpressure_ns, &g.ring_full_ns, &g.acquire_ns})
        *c = 0;
    g.high_water = 0;
    g.busy_ns.store(0), g.idle_ns.store(0), g.stalls.store(0);
    for (RtAcquireEvent &e : g.events) e = RtAcquireEvent{};
    g.event_count.store(0);
}

void wake_render_if_sleeping()
{
    if (g.sleeping.load()) {
        // Taking the lock means the render thread is either already waiting or has yet to check
        // its condition, so the notification can't fall between its check and its wait.
        std::lock_guard<std::mutex> lk(g.mu);
        g.work_cv.notify_all();
    }
}

void wake_render()
{
    g.pending_bytes = 0, g.pending_records = 0;
    wake_render_if_sleeping();
}

// Waits on the progress condition variable, with the producer-waiting flag set, until done().
template <typename Done> void producer_wait(Done &&done)
{
    std::unique_lock<std::mutex> lk(g.mu);
    // Set before done() is first tried. The render thread moves its position first and reads this
    // flag afterwards, so either done() sees the progress or the render thread sees the flag and
    // notifies.
    g.producer_waiting.store(1);
    while (!done()) g.progress_cv.wait(lk);
    g.producer_waiting.store(0);
}

void run_tick_if_due()
{
    if (!g.tick || g.tick_due == 0) return;
    const uint64_t now = rt_now_ns();
    if (now < g.tick_due) return;
    // Cleared before the callback so that an rt_tick_at call made inside it counts. The earlier
    // time wins: if the callback asks for 500 and returns 800, the next tick is due at 500.
    g.tick_due = 0;
    const uint64_t next = g.tick(g.user, now);
    if (next != 0 && (g.tick_due == 0 || next < g.tick_due)) g.tick_due = next;
    g.busy_ns.fetch_add(rt_now_ns() - now);
}

// Each pass runs a due tick, then at most one command. With an empty ring it polls for a while,
// then sleeps until there is work, a due tick, or a park or stop request. Parking and stopping
// both require an empty ring, so published commands run first.
void render_main()
{
    t_on_render_thread = true;
    g.context(g.user, 1);
    bool has_context = true;
    uint64_t rd = g.read.load();
    for (;;) {
        run_tick_if_due();
        if (g.write.load() != rd) {
            const uint64_t t0 = rt_now_ns();
            const auto *h = reinterpret_cast<const RenderCommandHeader *>(g.buf + (rd & g.mask));
            const uint32_t record = h->record_bytes;
            // Op 0 is the ring's own: a frame marker raises the consumed count, and padding is
            // merely stepped over.
            if (h->op != 0)
                g.execute(g.user, h, h + 1);
            else if (h->flags & RT_FLAG_FRAME_MARKER)
                g.frames_consumed.fetch_add(1);
            rd += record;
            // The exchange comes before the look at producer_waiting; in the other order, a
            // producer that began to wait in between could miss this progress.
            g.read.exchange(rd);
            g.busy_ns.fetch_add(rt_now_ns() - t0);
            if (g.producer_waiting.load()) {
                std::lock_guard<std::mutex> lk(g.mu);
                g.progress_cv.notify_all();
            }
            continue;
        }
        bool arrived = false;
        // A short gap between commands is bridged by polling, without the cost of a sleep and a
        // wake. This time is not counted as idle, which starts at t5.
        for (int i = 0; i < kSpinPolls; ++i) {
            if (g.write.load() != rd) {
                arrived = true;
                break;
            }
            RT_PAUSE();
        }
        if (arrived) continue;

        const uint64_t t5 = rt_now_ns();
        std::unique_lock<std::mutex> lk(g.mu);
        // Raised before the write position is read again, so a commit that lands now is either
        // seen by the loop below or sees the flag and wakes this thread.
        g.sleeping.store(1);
        while (g.write.load() == rd && !g.park_req.load() && !g.stop_req.load()) {
            const uint64_t due = g.tick ? g.tick_due : 0;
            if (due != 0) {
                const uint64_t now = rt_now_ns();
                // Leaves the sleep so that the top of the main loop can run the tick.
                if (now >= due) break;
                // Rounded up, so the thread doesn't wake just short of the due time: 1500000 ns
                // left gives a wait of 2 ms.
                const uint64_t ms = std::max<uint64_t>(1, (due - now + 999999) / 1000000);
                g.work_cv.wait_for(lk, std::chrono::milliseconds(ms));
            } else {
                g.work_cv.wait(lk);
            }
        }
        g.sleeping.store(0);
        if (g.park_req.load() && g.write.load() == rd) {
            lk.unlock();
            // The context has to be released before parked is set, because rt_acquire makes it
            // current on its own thread as soon as it sees the flag.
            g.context(g.user, 0);
            has_context = false;
            lk.lock();
            g.parked.store(1);
            g.progress_cv.notify_all();
            while (g.park_req.load() && !g.stop_req.load()) g.work_cv.wait(lk);
            // Cleared under the same hold of the lock that saw park_req drop. A quick rt_release
            // and rt_acquire therefore finds either a thread that is still parked, or parked at 0
            // and waits for a new park.
            g.parked.store(0);
            // When stopping, the context stays with the caller, and has_context keeps the exit
            // below from releasing it again.
            if (!g.stop_req.load()) {
                lk.unlock();
                g.context(g.user, 1);
                has_context = true;
                lk.lock();
            }
        }
        lk.unlock();
        g.idle_ns.fetch_add(rt_now_ns() - t5);
        if (g.stop_req.load() && g.write.load() == rd) {
            if (has_context) g.context(g.user, 0);
            t_on_render_thread = false;
            return;
        }
    }
}

} // namespace

extern "C" {

uint64_t rt_now_ns(void)
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

int rt_start(const RenderThreadConfig *c)
{
    if (!c || g.running.load() || !c->execute || !c->context) return 0;
    // A power of two lets the mask replace a modulo: 16 & 15 is 0, while 12 & 11 is 8 and would be
    // refused.
    if (c->ring_bytes < kMinRingBytes || (c->ring_bytes & (c->ring_bytes - 1)) != 0) return 0;
    auto *buf = static_cast<uint8_t *>(std::aligned_alloc(64, size_t(c->ring_bytes)));
    if (!buf) return 0;
    reset_state();
    g.buf = buf;
    g.size = c->ring_bytes;
    g.mask = c->ring_bytes - 1;
    g.frames_limit = c->frames_limit < 2 ? 1 : c->frames_limit;
    g.execute = c->execute, g.context = c->context, g.tick = c->tick, g.user = c->user;
    // Released by the calling thread before the render thread starts, since render_main takes it
    // first thing. If the thread can't be created, the caller gets it back.
    g.context(g.user, 0);
    g.running.store(1);
    try {
        g.thread = std::thread(render_main);
    } catch (...) {
        g.running.store(0);
        g.context(g.user, 1);
        std::free(g.buf);
        g.buf = nullptr;
        return 0;
    }
    return 1;
}

int rt_running(void) { return g.running.load(); }
int rt_on_render_thread(void) { return t_on_render_thread ? 1 : 0; }
int rt_held(void) { return g.held.load(); }

// Reserves one record and returns its payload area; nothing is visible to the render thread until
// rt_cmd_commit. Returns null for op 0, a stopped ring, a reservation still open, a call on the
// render thread, or an oversized payload.
void *rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_bytes)
{
    if (op == 0 || !g.running.load() || g.res_open || t_on_render_thread) return nullptr;
    // The payload rounded up to 16 bytes, plus 16 for the header: 0 gives 16, 1 gives 32, 20 gives
    // 48. The 64-bit sum keeps a huge payload from wrapping.
    const uint64_t record = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    // Padding is smaller than the record that causes it, so a record of at most half the ring fits
    // with its padding once the ring empties, and the wait below can end.
    if (record > g.size / 2) {
        ++g.oversize;
        return nullptr;
    }
    const uint64_t write = g.write.load(std::memory_order_relaxed);
    const uint64_t offset = write & g.mask;
    // A record has to be contiguous, so one that would cross the end starts over at offset 0. In a
    // ring of 1048576 bytes, offset 1048544 with a 48-byte record gives 32 bytes of padding.
    const uint64_t padding = offset + record > g.size ? g.size - offset : 0;
    const uint64_t end = write + padding + record;
    if (end - g.read.load() > g.size) {
        ++g.ring_full_waits;
        const uint64_t t0 = rt_now_ns();
        if (end - g.read.load() > g.size) {
            // The render thread may be asleep over commits too small to have woken it; without
            // this, both sides would wait for each other.
            wake_render();
            producer_wait([&] { return end - g.read.load() <= g.size; });
        }
        g.ring_full_ns += rt_now_ns() - t0;
        g.stalls.fetch_add(1);
    }
    if (padding) {
        auto *p = reinterpret_cast<RenderCommandHeader *>(g.buf + offset);
        *p = RenderCommandHeader{uint32_t(padding), 0, 0, 0, 0};
    }
    auto *h = reinterpret_cast<RenderCommandHeader *>(g.buf + ((write + padding) & g.mask));
    *h = RenderCommandHeader{uint32_t(record), op, flags, payload_bytes, g.seq++};
    g.res_start = write;
    g.res_bytes = uint32_t(padding + record);
    g.res_record = uint32_t(record);
    g.res_open = true;
    return h + 1;
}

void rt_cmd_commit(void)
{
    if (!g.res_open) return;
    g.res_open = false;
    const uint64_t w = g.res_start + g.res_bytes;
    // Publishes padding and record in one step, so the render thread can't see one without the
    // other.
    g.write.exchange(w);
    ++g.records;
    g.bytes += g.res_record;
    g.high_water = std::max<uint64_t>(g.high_water, w - g.read.load());
    g.pending_bytes += g.res_record;
    g.pending_records += 1;
    if (g.pending_bytes >= kWakeBytes || g.pending_records >= kWakeRecords) wake_render();
}

void rt_frame_end(void)
{
    if (!g.running.load()) return;
    g.frames_produced.fetch_add(1);
    // The parked render thread would not read a marker, so the frame counts as produced and
    // consumed at once and the distance stays the same.
    if (g.held.load()) {
        g.frames_consumed.fetch_add(1);
        return;
    }
    const uint64_t write = g.write.load(std::memory_order_relaxed);
    // The marker needs no padding: records are multiples of 16 bytes, so 16 bytes fit before the
    // end of the buffer at any write offset.
    if (write + 16 - g.read.load() > g.size) {
        wake_render();
        producer_wait([&] { return write + 16 - g.read.load() <= g.size; });
    }
    auto *h = reinterpret_cast<RenderCommandHeader *>(g.buf + (write & g.mask));
    *h = RenderCommandHeader{16, 0, uint16_t(RT_FLAG_FRAME_MARKER), 0, g.seq++};
    g.write.exchange(write + 16);
    wake_render();
    const auto over = [] {
        // With a limit of 1, 5 produced and 3 consumed waits until 4 are consumed: one finished
        // frame may be outstanding while the next is built.
        return g.frames_produced.load() - g.frames_consumed.load() > uint64_t(g.frames_limit);
    };
    if (over()) {
        ++g.backpressure_waits;
        const uint64_t t0 = rt_now_ns();
        if (over()) {
            wake_render();
            producer_wait([&] { return !over(); });
        }
        g.backpressure_ns += rt_now_ns() - t0;
        g.stalls.fetch_add(1);
    }
}

int64_t rt_frames_ahead(void)
{
    // The oldest unconsumed frame is not counted as ahead: a difference of 3 gives 2, and 0 is
    // raised from -1 to 0.
    const int64_t d = int64_t(g.frames_produced.load() - g.frames_consumed.load()) - 1;
    return d < 0 ? 0 : d;
}

void rt_drain(void)
{
    // While held, the render thread is parked and the read position would not move.
    if (!g.running.load() || g.held.load() || t_on_render_thread) return;
    const uint64_t target = g.write.load();
    if (g.read.load() == target) return;
    wake_render();
    producer_wait([&] { return g.read.load() == target; });
}

// Drains the ring, parks the render thread and makes the context current on the caller, who keeps
// it until rt_release. A call while already held does nothing, so acquires don't nest.
void rt_acquire(const char *reason)
{
    if (!g.running.load() || g.held.load() || t_on_render_thread) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> lk(g.mu);
        g.park_req.store(1);
        g.work_cv.notify_all();
    }
    if (!g.parked.load()) {
        g.pending_bytes = 0, g.pending_records = 0;
        producer_wait([] { return g.parked.load() != 0; });
    }
    g.context(g.user, 1);
    g.held.store(1);
    const uint64_t ns = rt_now_ns() - t0;
    ++g.acquires;
    g.acquire_ns += ns;
    const uint64_t n = g.event_count.load();
    // The oldest entry is overwritten: event number 64, counting from 0, lands in place 0 again.
    g.events[n % kEventRing] = RtAcquireEvent{g.frames_produced.load(), ns, reason ? reason : "?"};
    g.event_count.store(n + 1);
}

void rt_release(void)
{
    if (!g.running.load() || !g.held.load()) return;
    // Has to come before park_req is cleared, because the render thread takes the context once it
    // wakes.
    g.context(g.user, 0);
    {
        std::lock_guard<std::mutex> lk(g.mu);
        g.park_req.store(0);
        g.work_cv.notify_all();
    }
    g.held.store(0);
    ++g.releases;
}

void rt_stop(void)
{
    if (!g.running.load() || t_on_render_thread) return;
    const bool was_held = g.held.load() != 0;
    // If held, the render thread is parked, and stop_req alone ends its wait.
    if (!was_held) rt_drain();
    {
        std::lock_guard<std::mutex> lk(g.mu);
        g.park_req.store(0);
        g.stop_req.store(1);
        g.work_cv.notify_all();
    }
    g.thread.join();
    g.running.store(0);
    g.held.store(0);
    // After the join the render thread has let go of the context, so the caller can take it back;
    // a caller that held it has it already.
    if (!was_held) g.context(g.user, 1);
    std::free(g.buf);
    g.buf = nullptr;
}

// Works only on the render thread, which is why tick_due needs no lock. Times are on the rt_now_ns
// clock, and a later time doesn't replace an earlier one.
void rt_tick_at(uint64_t due_ns)
{
    if (due_ns == 0 || !t_on_render_thread) return;
    if (g.tick_due == 0 || due_ns < g.tick_due) g.tick_due = due_ns;
}

uint64_t rt_render_idle_ns(void) { return g.idle_ns.load(); }
// Covers waits for ring space in rt_cmd_begin and waits on the frame limit in rt_frame_end.
uint64_t rt_backpressure_events(void) { return g.stalls.load(); }

// Fields are read one after another, so values taken while the threads run may belong to slightly
// different moments. After rt_stop the counts stay readable until the next rt_start.
void rt_get_stats(RenderThreadStats *out)
{
    if (!out) return;
    *out = RenderThreadStats{};
    out->records = g.records;
    out->bytes = g.bytes;
    out->frames_produced = g.frames_produced.load();
    out->frames_consumed = g.frames_consumed.load();
    out->acquires = g.acquires;
    out->releases = g.releases;
    out->oversize = g.oversize;
    out->backpressure_waits = g.backpressure_waits;
    out->ring_full_waits = g.ring_full_waits;
    out->backpressure_ns = g.backpressure_ns;
    out->ring_full_ns = g.ring_full_ns;
    out->acquire_ns = g.acquire_ns;
    out->render_busy_ns = g.busy_ns.load();
    out->render_idle_ns = g.idle_ns.load();
    out->ring_high_water = g.high_water;
    out->frames_limit = g.frames_limit;
    out->running = g.running.load();
    out->held = g.held.load();
}

int rt_acquire_events(RtAcquireEvent *out, int max)
{
    uint64_t count = g.event_count.load();
    if (!out || count == 0 || max <= 0) return 0;
    // Limited by what was recorded, what the history holds and what the caller has room for: 70
    // events and a max of 100 give 64, beginning with the newest at place 69 % 64 = 5.
    const int n = int(std::min<uint64_t>({count, uint64_t(kEventRing), uint64_t(max)}));
    for (int i = 0; i < n; ++i) {
        out[i] = g.events[(count - 1 - uint64_t(i)) % kEventRing];
        count = g.event_count.load();
    }
    return n;
}

} // extern "C"
