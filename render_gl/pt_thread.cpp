// The present thread's slot queue (see pt_thread.h). One mutex and one condition variable guard
// the slot states, payloads, results, the queue and the statistics; the callbacks run unlocked.

#include "render_gl/pt_thread.h"

#include "core/host_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A slot moves from kFree to kHeld to kQueued to kPresenting and back to kFree. pt_submit makes
// the first two moves, present_main the last two, each under the mutex, so a thread waiting on the
// condition variable can judge progress from the states alone.
enum SlotState { kFree = 0, kHeld = 1, kQueued = 2, kPresenting = 3 };
constexpr int kMaxSlots = 4;

uint64_t now_ns()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::thread thread;
    PresentThreadConfig cfg{};
    bool running = false, stop = false, ready = false;
    int ctx_result = 0;
    int state[kMaxSlots] = {};
    // The payload travels with a slot to the present callback, and the result comes back.
    // has_result marks a result as pending, so a result of 0 is still collected or disposed.
    uint64_t payload[kMaxSlots] = {}, result[kMaxSlots] = {};
    bool has_result[kMaxSlots] = {};
    int queue[kMaxSlots] = {};
    int head = 0, count = 0;
    int held = -1;
    PresentThreadStats stats{};
};

// Never destroyed, like the render thread's ring.
Queue &q = *new Queue;

void present_main()
{
    // A queued frame should reach the display promptly: above normal priority where the platform
    // grants it (otherwise the thread runs at the normal one).
    psx_thread_prompt("gl-present");
    // Runs on this thread, before the handshake, so pt_start can report a failed context to its
    // caller.
    const int ok = q.cfg.context(q.cfg.user, 1);
    {
        std::lock_guard<std::mutex> lk(q.mu);
        q.ready = true;
        q.ctx_result = ok;
        q.cv.notify_all();
    }
    if (!ok) return;
    std::unique_lock<std::mutex> lk(q.mu);
    for (;;) {
        q.cv.wait(lk, [] { return q.count > 0 || q.stop; });
        if (q.count == 0) break; // a stop never drops queued slots
        const int slot = q.queue[q.head];
        q.head = (q.head + 1) % kMaxSlots;
        --q.count;
        // Changed under the same lock as the count, so pt_drain can't see the slot as neither
        // queued nor presenting.
        q.state[slot] = kPresenting;
        const uint64_t payload = q.payload[slot];
        q.payload[slot] = 0;
        // Presenting may block, and with the lock released pt_submit can queue the next slot
        // meanwhile.
        lk.unlock();
        const uint64_t t0 = now_ns();
        const uint64_t r = q.cfg.present(q.cfg.user, slot, payload);
        const uint64_t took = now_ns() - t0;
        lk.lock();
        ++q.stats.presents;
        q.stats.swap_ns_total += took;
        if (took > q.stats.swap_ns_max) q.stats.swap_ns_max = took;
        // The result is in place before the slot turns free, so whoever takes the slot next finds
        // it.
        q.result[slot] = r;
        q.has_result[slot] = true;
        q.state[slot] = kFree;
        q.cv.notify_all();
    }
    // Results not handed out by pt_submit are disposed while the context is still current. The
    // lock is held here, so dispose must not call back into functions that take it.
    for (int i = 0; i < q.cfg.slots; ++i)
        if (q.has_result[i]) {
            if (q.cfg.dispose) q.cfg.dispose(q.cfg.user, q.result[i]);
            q.has_result[i] = false;
            q.result[i] = 0;
        }
    lk.unlock();
    q.cfg.context(q.cfg.user, 0);
}

} // namespace

extern "C" {

int pt_start(const PresentThreadConfig *c)
{
    if (!c || q.running || !c->context || !c->present || c->slots < 2 || c->slots > kMaxSlots) return 0;
    {
        std::lock_guard<std::mutex> lk(q.mu);
        q.cfg = *c;
        q.head = q.count = 0;
        q.stop = q.ready = false;
        q.ctx_result = 0;
        for (int i = 0; i < kMaxSlots; ++i) {
            q.state[i] = kFree;
            q.payload[i] = q.result[i] = 0;
            q.has_result[i] = false;
        }
        // Slot 0 counts as held from the start, so pt_current has an answer before the first
        // submit.
        q.state[0] = kHeld;
        q.held = 0;
        q.stats = PresentThreadStats{};
        q.stats.slots = c->slots;
    }
    try {
        q.thread = std::thread(present_main);
    } catch (...) {
        return 0;
    }
    std::unique_lock<std::mutex> lk(q.mu);
    q.cv.wait(lk, [] { return q.ready; });
    if (!q.ctx_result) {
        lk.unlock();
        // The thread has to be joined even after a failure, because assigning to a joinable
        // std::thread at the next start would terminate the program.
        q.thread.join();
        return 0;
    }
    q.running = true;
    return 1;
}

void pt_stop(void)
{
    if (!q.running) return;
    {
        std::lock_guard<std::mutex> lk(q.mu);
        q.stop = true;
        q.cv.notify_all();
    }
    // Joined without the lock, which present_main needs to present the remaining slots.
    q.thread.join();
    q.running = false;
    q.held = -1;
}

int pt_running(void) { return q.running ? 1 : 0; }

int pt_current(void)
{
    if (!q.running) return -1;
    std::lock_guard<std::mutex> lk(q.mu);
    return q.held;
}

int pt_submit(uint64_t payload, uint64_t *previous_result, uint64_t *wait_ns)
{
    if (previous_result) *previous_result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!q.running) return -1;
    std::unique_lock<std::mutex> lk(q.mu);
    const int s = q.held;
    q.payload[s] = payload;
    q.state[s] = kQueued;
    // The tail index wraps at the array size, not at cfg.slots: head 3 with 2 queued gives (3 + 2)
    // % 4 = 1. A slot is queued at most once, so the array can't overflow.
    q.queue[(q.head + q.count) % kMaxSlots] = s;
    ++q.count;
    ++q.stats.submits;
    if (q.count > q.stats.queued_high) q.stats.queued_high = q.count;
    q.cv.notify_all();
    const int n = q.cfg.slots;
    auto find_free = [&] {
        // The search begins after the submitted slot and ends with it: with 3 slots and s = 2 it
        // tries 0, 1, 2. After a wait, s itself may be free again.
        for (int k = 1; k <= n; ++k)
            if (q.state[(s + k) % n] == kFree) return (s + k) % n;
        return -1;
    };
    int next = find_free();
    uint64_t t0 = 0;
    while (next < 0) {
        // t0 doubles as the "had to wait" mark, so one submit counts as one wait however often it
        // wakes.
        if (!t0) {
            t0 = now_ns();
            ++q.stats.waits;
        }
        q.cv.wait(lk);
        next = find_free();
    }
    if (t0) {
        const uint64_t waited = now_ns() - t0;
        q.stats.wait_ns += waited;
        if (wait_ns) *wait_ns = waited;
    }
    q.state[next] = kHeld;
    q.held = next;
    // The result leaves the queue here, to the caller or to dispose. Clearing the flag keeps the
    // cleanup in present_main from disposing it a second time.
    if (q.has_result[next]) {
        if (previous_result) *previous_result = q.result[next];
        else if (q.cfg.dispose) q.cfg.dispose(q.cfg.user, q.result[next]);
        q.has_result[next] = false;
        q.result[next] = 0;
    }
    return next;
}

void pt_drain(void)
{
    if (!q.running) return;
    std::unique_lock<std::mutex> lk(q.mu);
    q.cv.wait(lk, [] {
        if (q.count > 0) return false;
        for (int i = 0; i < kMaxSlots; ++i)
            if (q.state[i] == kPresenting) return false;
        return true;
    });
}

void pt_get_stats(PresentThreadStats *out)
{
    if (!out) return;
    std::lock_guard<std::mutex> lk(q.mu);
    *out = q.stats;
}

} // extern "C"
