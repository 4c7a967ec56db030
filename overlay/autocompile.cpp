// The overlay autocompile job and the code provider (see autocompile.h).
//
// Threads of one run: the watch thread reads the child's output and ends the child's tree when the
// child ends or runs past the time limit; the publish-prepare thread prepares the run's
// publications once the run has ended and passed its check, one at a time, never holding more than
// one prepared library; the emulation thread commits them (one per frame) and ends the run.
// s_out_lock guards the counters, queues, flags, line buffer and output tail; s_publish_cv wakes
// the prepare thread (new records, input end, stop, an emptied ready queue, an ended commit).
// Loading a library runs outside the lock, on the prepare thread, so a frame only registers it.
//
// States: idle (0) -> running (1, a request) -> done (2, the prepare thread, after the input ended
// and the raw queue emptied) -> idle (the poll, after the last commit and the rescan). Shutdown
// forces idle from any state.

#include "overlay/autocompile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/host_file.h"
#include "core/host_thread.h"
#include "core/str_format.h"
#include "core/trusted_libs.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_loader.h"

namespace {

// Runs an external compile command as a child process, reads the protocol lines it prints and
// registers the libraries it announces with the shard loader. A request starts the child and two
// threads; each announced path goes from the line buffer into s_raw, through prepare_one into
// s_ready, and is committed by the poll. Configure has to come first, and request, poll and
// shutdown belong on one thread, because they share the run totals, thread pointers and backoff
// time without a lock. Failed runs delay the next request and, after three in a row, leave a
// lasting degraded reason.
constexpr size_t kCmdCap = 8191;
// A line of exactly 1023 bytes is still handled; one more byte marks it as overflowed, and that
// counts against the run.
constexpr size_t kLineCap = 1023;
// Only the last 8192 raw bytes of output are kept, so a long build shows just its end in warnings
// and status.
constexpr size_t kTailCap = 8192;
constexpr size_t kPathCap = 767;
constexpr uint64_t kDefaultTimeLimitMs = 30u * 60u * 1000u;

// ---- Configuration ------------------------------------------------------------------------------------

std::string s_cmd;
std::string s_cwd;
// An empty string here means the matching environment variable is not added for the child.
std::string s_cache_dir, s_captures, s_tag_dir;
std::string s_degraded;
std::mutex s_degraded_mutex; // the reason is read by the crash report from any thread

// The watch thread calls this too through now_ms, so a replacement clock must be callable from a
// second thread.
uint64_t (*s_clock)(void) = nullptr;
uint64_t s_time_limit_ms = kDefaultTimeLimitMs;

uint64_t now_ms()
{
    if (s_clock) return s_clock();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The first reason wins and nothing clears it, not even a later run that succeeds.
// autocompile_degraded_reason depends on this: it hands out a pointer into the string, which stays
// valid only because a string that is set is never written again.
void set_degraded(const std::string &reason)
{
    std::lock_guard<std::mutex> lock(s_degraded_mutex);
    if (s_degraded.empty()) s_degraded = reason.substr(0, 599);
}

// ---- Run state ----------------------------------------------------------------------------------------

struct Publication {
    std::string path;
    // Null while the record waits in s_raw and set once prepare_one has loaded the library. The
    // record owns it until the poll hands it to the commit.
    PreparedShard *prepared = nullptr;
};

// Synchronisation objects: allocated once and never destroyed, so a process that ends without the
// shutdown step does not tear them down under a thread.
struct Sync {
    std::mutex lock;
    std::condition_variable cv;
};
Sync &sync_objects()
{
    static Sync *s = new Sync;
    return *s;
}
bool s_lock_ready = false; // set by configure: the poll and shutdown do nothing before

// The request writes 1, the prepare thread writes 2, and the emulation thread writes 0 only after
// joining both threads, so a late 2 cannot overwrite the idle state.
std::atomic<int> s_state{0};
// Stays -1 from the request until the watch thread has collected the child's exit code, so status
// shows -1 during a run.
std::atomic<int> s_exit_code{-1};

// Run counters (guarded by the lock).
uint32_t s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0;
// Separates a reported count of zero from no report at all. Without it, a child that exits 0 and
// prints nothing would pass the verdict with s_shard_fail still 0.
bool s_shard_result_seen = false;
uint32_t s_publish_drops_run = 0, s_publish_parse_fail_run = 0, s_publish_load_fail_run = 0, s_publish_refused_run = 0;
uint32_t s_publish_loaded_run = 0; // publications committed with functions registered
// The first publications of the run that failed to load, each "PATH (why)".
constexpr size_t kNamedLoadFailures = 4;
std::vector<std::string> s_publish_load_failures;
uint32_t s_publish_prepare_count = 0, s_publish_prepare_fail = 0, s_publish_prepare_retry = 0,
         s_publish_prepare_giveup = 0, s_publish_ready_highwater = 0;
uint64_t s_publish_prepare_total_us = 0, s_publish_prepare_max_us = 0, s_publish_prepare_last_us = 0;
// Both queues own their records. s_raw takes what the watch thread reads; s_ready holds at most
// one record, because the prepare thread pushes only when it is empty.
std::deque<Publication *> s_raw, s_ready;
// Covers the time when a record has left s_raw but is not yet in s_ready. Without it, both queues
// would look empty while a library is still being loaded.
int s_publish_preparing = 0;
bool s_publish_commit_active = false, s_publish_input_done = false, s_publish_stop = false;
bool s_run_verdict_ok = false; // the run's check, made when its input ended
std::string s_child_line;
bool s_child_line_overflow = false;
std::string s_out;

// Totals across runs (emulation thread).
uint32_t s_runs = 0, s_fails = 0, s_consecutive_fails = 0, s_shard_fail_total = 0, s_rescans = 0;
// Zero means no wait. Otherwise requests are turned down until now_ms reaches this time.
uint64_t s_retry_not_before_ms = 0;
// Never reset, so the long console warning appears once per process even if runs recover and break
// again.
bool s_reported_broken = false;
// -1 until a run has finished or failed to start, then 0 for failure and 1 for success.
int s_last_run_ok = -1;

// Set only between a request and join_threads; the emulation thread alone touches the pointers.
std::thread *s_watch_thread = nullptr, *s_prepare_thread = nullptr;
// A copy of the handle for shutdown, which uses it only while s_child_running is set.
PsxChild s_child;
std::atomic<bool> s_child_running{false};

// ---- Output lines -------------------------------------------------------------------------------------

bool parse_digits(const char *&p, uint32_t *out)
{
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p - '0');
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
        p++;
    }
    *out = uint32_t(v);
    return true;
}

// Advances p only on a full match. strncmp stops at the terminator, so a line shorter than text is
// a plain mismatch and is not read past its end.
bool expect(const char *&p, const char *text)
{
    const size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) return false;
    p += n;
    return true;
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and nothing after but blanks and NAME=DIGITS items.
bool parse_result_line(const char *line, uint32_t *ok, uint32_t *failed, uint32_t *skipped)
{
    const char *p = line;
    if (!expect(p, "PSX_SHARD_RESULT ok=") || !parse_digits(p, ok) || !expect(p, " failed=") ||
        !parse_digits(p, failed) || !expect(p, " skipped=") || !parse_digits(p, skipped))
        return false;
    while (*p) {
        // take_bytes removes '\r' from the line buffer, but the poll also parses lines cut from
        // the raw output tail, where it can still be present.
        if (*p == ' ' || *p == '\t' || *p == '\r') {
            p++;
            continue;
        }
        const char *name = p;
        while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_') p++;
        uint32_t ignored;
        if (p == name || *p != '=') return false;
        p++;
        if (!parse_digits(p, &ignored)) return false;
    }
    return true;
}

// One complete line of the child (under the lock).
void handle_line()
{
    // The text of an overlong line is incomplete, so it is not interpreted. It is counted whatever
    // it began with, and a single one makes the verdict fail.
    if (s_child_line_overflow) {
        s_publish_parse_fail_run++;
        return;
    }
    uint32_t ok, failed, skipped;
    // A later result line replaces the numbers of an earlier one; they are not added up.
    if (parse_result_line(s_child_line.c_str(), &ok, &failed, &skipped)) {
        s_shard_ok = ok;
        s_shard_fail = failed;
        s_shard_skipped = skipped;
        s_shard_result_seen = true;
        return;
    }
    static const char kPublished[] = "PSX_SHARD_PUBLISHED ";
    // The prefix is 20 characters. Ordinary compiler output ends here without being counted, and
    // so does a prefix with no path after it.
    if (s_child_line.compare(0, sizeof kPublished - 1, kPublished) != 0 || s_child_line.size() == sizeof kPublished - 1)
        return;
    const std::string path = s_child_line.substr(sizeof kPublished - 1);
    if (path.size() > kPathCap) {
        s_publish_parse_fail_run++;
        return;
    }
    // A failed allocation becomes a counted drop, not an exception that would leave the watch
    // thread. The drop still fails the verdict, so a run with a lost publication is not taken as
    // complete.
    Publication *rec = new (std::nothrow) Publication;
    if (!rec) {
        s_publish_drops_run++;
        return;
    }
    rec->path = path;
    s_raw.push_back(rec);
    sync_objects().cv.notify_all();
}

// Assembles lines across reads: a line split over two buffers stays in s_child_line until its
// newline arrives. Must be called with the lock held, because handle_line changes the counters and
// s_raw.
void take_bytes(const char *buf, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const char c = buf[i];
        if (c == '\r') continue;
        if (c == '\n') {
            handle_line();
            s_child_line.clear();
            s_child_line_overflow = false;
        } else if (s_child_line.size() < kLineCap) {
            s_child_line += c;
        } else {
            s_child_line_overflow = true;
        }
    }
    // The tail gets the raw bytes, including '\r' and text beyond the line cap, so it can hold
    // output the line buffer dropped.
    s_out.append(buf, n);
    if (s_out.size() > kTailCap) s_out.erase(0, s_out.size() - kTailCap);
}

// All or nothing: one failed shard, malformed line or dropped record refuses every library of the
// run. Failures to load do not count here, because they can only happen after this check has
// passed.
bool verdict_ok_locked(int exit_code)
{
    return exit_code == 0 && s_shard_result_seen && s_shard_fail == 0 && s_publish_parse_fail_run == 0 &&
           s_publish_drops_run == 0;
}

// ---- Threads ------------------------------------------------------------------------------------------

void watch_thread_main(PsxChild child, uint64_t deadline_ms)
{
    psx_thread_background("overlay-compile-watch", PsxThreadPriority::BelowNormal);
    Sync &sy = sync_objects();
    char buf[1024];
    int code = -1;
    bool reaped = false, timed_out = false;
    auto end_tree = [&] {
        psx_child_kill_tree(child);
    };
    for (;;) {
        // A positive result is data, zero is the end of the pipe, and a negative one means nothing
        // came within the 100 ms wait. That last case is where the exit and deadline checks are
        // made.
        const long n = psx_child_read(child, buf, sizeof buf, 100);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(sy.lock);
            take_bytes(buf, size_t(n));
            continue;
        }
        if (n == 0) break;
        // Nothing came: the child may have ended while something it started holds the pipe, or
        // it may have run too long.
        if (!reaped && psx_child_wait(child, &code, false)) {
            reaped = true;
            // Take what is still buffered, then end the rest of the tree, which closes the pipe.
            long m;
            // A zero timeout takes only what is already there. This has to come before the tree is
            // ended, so that a result line printed just before exit is not lost.
            while ((m = psx_child_read(child, buf, sizeof buf, 0)) > 0) {
                std::lock_guard<std::mutex> lock(sy.lock);
                take_bytes(buf, size_t(m));
            }
            end_tree();
        }
        // timed_out keeps the kill and the message to one time; the loop then goes on reading
        // until the pipe closes. The limit is rounded up for the message, so 1500 ms is reported
        // as 2 seconds.
        if (!timed_out && now_ms() >= deadline_ms) {
            timed_out = true;
            std::fprintf(stderr,
                         "vandoriel: overlay autocompile job ran past its %llu-second limit and was ended with "
                         "everything it started\n",
                         static_cast<unsigned long long>((s_time_limit_ms + 999) / 1000));
            end_tree();
        }
    }
    psx_child_close_output(child);
    // The pipe can close before the child exits, for instance when the child closes its own
    // output. The exit code is still needed for the verdict, so this polls every 20 ms and still
    // applies the deadline.
    while (!reaped) {
        if (psx_child_wait(child, &code, false)) break;
        if (!timed_out && now_ms() >= deadline_ms) {
            timed_out = true;
            end_tree();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end_tree(); // whatever the child left running ends with the run
    s_child_running = false;
    std::lock_guard<std::mutex> lock(sy.lock);
    // Counted even if the text is a valid result line: output that stops in the middle of a line
    // may have been cut off.
    if (!s_child_line.empty() || s_child_line_overflow) s_publish_parse_fail_run++; // an unfinished line
    s_child_line.clear();
    s_child_line_overflow = false;
    s_exit_code = code;
    // Exit code and verdict are stored before the input-done flag, under one hold of the lock. The
    // prepare thread wakes on that flag and reads the verdict at once, so it must never see the
    // flag without it.
    s_run_verdict_ok = verdict_ok_locked(code);
    s_publish_input_done = true;
    sy.cv.notify_all();
}

// A publication that failed to prepare or commit (under the lock): counted, and named with the
// loader's reason while few are.
void note_load_failure_locked(const std::string &path, const std::string &why)
{
    s_publish_load_fail_run++;
    if (s_publish_load_failures.size() < kNamedLoadFailures) s_publish_load_failures.push_back(path + " (" + why + ")");
}

// For a record that never left s_raw, prepared is still null when it reaches the loader call.
void free_publication(Publication *p)
{
    if (!p) return;
    overlay_loader_discard_prepared(p->prepared);
    delete p;
}

// Uses the steady clock directly and not s_clock, so preparation times stay real while a test
// clock is set.
uint64_t steady_us()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Trusts and loads one publication of a checked run: null when it cannot be loaded, with why.
// *short_of_descriptors is set when the library was turned away only because the process is short
// of file descriptors (the shard loader names the first such library itself).
PreparedShard *prepare_one(const std::string &path, std::string &why, bool *short_of_descriptors)
{
    char canonical[OVERLAY_PATH_CAP];
    PreparedShard *prepared = nullptr;
    VandorielV4::HostReadFailure file;
    *short_of_descriptors = false;
    if (!published_path_valid(path.c_str(), canonical)) {
        why = overlay_loader_publication_refusal();
    } else if (!VandorielV4::host_is_regular_file(canonical, file)) {
        // Only a regular file's bytes are trusted; a folder or a FIFO in a library's place is none.
        why = file.fault == VandorielV4::HostReadFault::folder || file.fault == VandorielV4::HostReadFault::not_regular
                  ? "it " + file.why
                  : "it cannot be read: " + file.why;
    } else if (!psx_trusted_library_publish(canonical)) {
        why = "it cannot be put on the trusted-library list";
    } else if (!(prepared = overlay_loader_prepare_published(canonical))) {
        why = overlay_loader_publication_refusal();
        *short_of_descriptors = overlay_loader_publication_short_of_descriptors() != 0;
    }
    return prepared;
}

// Holds the lock except during its waits and while a library is loading. It returns either on stop
// or with state 2; the ready queue may still hold the last record then, which is why the poll
// checks the queues as well as the state.
void prepare_thread_main()
{
    psx_thread_background("overlay-publish-prepare", PsxThreadPriority::BelowNormal);
    Sync &sy = sync_objects();
    std::unique_lock<std::mutex> lock(sy.lock);
    for (;;) {
        // Publications are prepared only once the run has ended and its result has been checked:
        // a library becomes trusted only through a run that succeeded.
        sy.cv.wait(lock, [] { return s_publish_stop || s_publish_input_done; });
        if (s_publish_stop) return;
        if (s_raw.empty()) {
            s_state = 2;
            return;
        }
        // After a failed check every record is dropped without being loaded or trusted. The loop
        // then goes round again, finds s_raw empty and sets state 2, so a refused run still ends
        // through the poll.
        if (!s_run_verdict_ok) {
            while (!s_raw.empty()) {
                free_publication(s_raw.front());
                s_raw.pop_front();
                s_publish_refused_run++;
            }
            continue;
        }
        // Waits until the previous library has been taken and its commit has ended. This keeps
        // loading and committing from overlapping, which also keeps the loader's refusal text for
        // one from being replaced by the other before it is read.
        sy.cv.wait(lock, [] { return s_publish_stop || (!s_publish_commit_active && s_ready.empty()); });
        if (s_publish_stop) return;
        Publication *rec = s_raw.front();
        s_raw.pop_front();
        s_publish_preparing++;
        // Released so that the poll and the status call do not wait for a library load.
        // s_publish_preparing was raised first and shows that a record is in flight.
        lock.unlock();
        const uint64_t t0 = steady_us();
        PreparedShard *prepared = nullptr;
        uint32_t retries = 0;
        std::string why;
        bool short_of_descriptors = false;
        // Up to three attempts with 100 ms between them, for failures that pass by themselves. No
        // pause follows the last one.
        for (int attempt = 0; attempt < 3; attempt++) {
            prepared = prepare_one(rec->path, why, &short_of_descriptors);
            if (prepared || attempt == 2) break;
            retries++;
            // The outer lock is released here, so the pause takes its own. Waiting on the
            // condition variable and not sleeping lets a shutdown cut it short; the record then
            // counts as failed and the thread leaves at the next wait.
            std::unique_lock<std::mutex> pause(sy.lock);
            if (sy.cv.wait_for(pause, std::chrono::milliseconds(100), [] { return s_publish_stop; })) break;
        }
        // Includes the pauses between attempts, so a record that needed all three shows at least
        // about 200 ms.
        const uint64_t us = steady_us() - t0;
        lock.lock();
        s_publish_preparing--;
        s_publish_prepare_count++;
        s_publish_prepare_retry += retries;
        s_publish_prepare_total_us += us;
        s_publish_prepare_last_us = us;
        s_publish_prepare_max_us = std::max(s_publish_prepare_max_us, us);
        if (!prepared) {
            s_publish_prepare_fail++;
            s_publish_prepare_giveup++;
            // A library the process has no descriptors for was built well: the run did not fail,
            // and the shard loader has named the first such library already.
            if (!short_of_descriptors) note_load_failure_locked(rec->path, why);
            delete rec;
            sy.cv.notify_all();
            continue;
        }
        rec->prepared = prepared;
        // A stop may have come during the load. The record is in neither queue at this point, so
        // it has to be freed here or nobody would.
        if (s_publish_stop) {
            free_publication(rec);
            return;
        }
        sy.cv.wait(lock, [] { return s_publish_stop || s_ready.empty(); });
        if (s_publish_stop) {
            free_publication(rec);
            return;
        }
        s_ready.push_back(rec);
        s_publish_ready_highwater = std::max<uint32_t>(s_publish_ready_highwater, uint32_t(s_ready.size()));
    }
}

// Both queues emptied (under the lock); false while a preparation or a commit is under way.
bool publish_discard_all_locked()
{
    if (s_publish_commit_active || s_publish_preparing) return false;
    for (Publication *p : s_raw) free_publication(p);
    for (Publication *p : s_ready) free_publication(p);
    s_raw.clear();
    s_ready.clear();
    sync_objects().cv.notify_all();
    return true;
}

// Must be called without s_out_lock: both threads need it to finish. Null pointers are skipped, so
// it can be called again, or after only one thread was started.
void join_threads()
{
    for (std::thread **t : {&s_prepare_thread, &s_watch_thread}) {
        if (*t) {
            (*t)->join();
            delete *t;
            *t = nullptr;
        }
    }
}

// Called for runs that failed and for runs that never started. It takes s_out_lock itself to copy
// the tail, and the mutex is not recursive, so callers must have released it.
void note_failure(int last_exit)
{
    s_fails++;
    s_last_run_ok = 0;
    if (s_consecutive_fails < 31) s_consecutive_fails++;
    // The wait doubles from one second: failure 1 gives 1000 ms, 2 gives 2000, 9 gives 256000, and
    // from 10 on the cap of 300000 ms applies. Limiting the shift to 18 keeps the value small
    // before the cap is taken.
    const uint32_t shift = std::min<uint32_t>(s_consecutive_fails - 1, 18);
    s_retry_not_before_ms = now_ms() + std::min<uint64_t>(1000ull << shift, 300000ull);
    if (s_consecutive_fails >= 3 && !s_reported_broken) {
        s_reported_broken = true;
        set_degraded(psx_format("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                                "native code, so overlay execution stays in the interpreter. Check [runtime] "
                                "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
                                "directory.",
                                s_consecutive_fails, last_exit));
        std::string tail;
        {
            std::lock_guard<std::mutex> lock(sync_objects().lock);
            tail = s_out.size() > 8191 ? s_out.substr(s_out.size() - 8191) : s_out;
        }
        if (tail.empty()) tail = "    (no output captured)\n";
        std::printf("vandoriel: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                    "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                    "  frame times will be far worse than this build is capable of.\n"
                    "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                    "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                    "  Last compiler output:\n%s%s",
                    s_consecutive_fails, last_exit, tail.c_str(), tail.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }
}

// A path option's value in the command: resolved against the working directory unless absolute.
void check_path_option(const std::vector<std::string> &args, const char *option)
{
    const std::string opt = option;
    for (size_t i = 0; i < args.size(); i++) {
        std::string value;
        if (args[i] == opt && i + 1 < args.size()) value = args[i + 1];
        else if (args[i].compare(0, opt.size() + 1, opt + "=") == 0) value = args[i].substr(opt.size() + 1);
        else continue;
        if (value.empty()) return;
        if (value.size() > 259) value.resize(259);
        // The child is started in s_cwd, so a relative value is tested from the same directory.
        const std::string resolved = value[0] == '/' || s_cwd.empty() ? value : s_cwd + "/" + value;
        struct stat st;
        if (::stat(resolved.c_str(), &st) != 0) {
            set_degraded(psx_format("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every "
                                    "compile will fail and overlay execution will stay in the interpreter. Fix the path in "
                                    "[runtime] overlay_autocompile_cmd, or build the recompiler where it points.",
                                    option, value.c_str(), resolved.c_str()));
            std::printf("vandoriel: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                        "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                        "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                        "console.\n",
                        option, value.c_str(), resolved.c_str());
            std::fflush(stdout);
        }
        return;
    }
}

// limit bounds the bytes added, not the input read. The longest escape is six bytes and eight are
// kept in reserve, so the output never goes past limit and an escape is never cut in half. Bytes
// from 0x80 up are escaped one by one, which keeps the result plain ASCII even when the tail
// starts inside a multibyte character.
void json_escape_into(std::string &out, const std::string &text, size_t limit)
{
    const size_t start = out.size();
    for (unsigned char c : text) {
        if (out.size() - start + 8 > limit) break;
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') continue;
        else if (c == '"' || c == '\\') out += {'\\', char(c)};
        else if (c < 0x20 || c >= 0x80) out += psx_format("\\u%04x", c);
        else out += char(c);
    }
}

int provider_configured() { return autocompile_configured(); }
int provider_request() { return autocompile_request(); }
int provider_busy() { return autocompile_busy(); }
void provider_poll() { autocompile_poll_main(); }

// The table forwards to the public autocompile functions, so provider calls and direct calls drive
// the same single run.
const CodeProviderOps s_gcc = {"gcc", provider_configured, provider_request, provider_busy, provider_poll};

} // namespace

// ---- Configuration ------------------------------------------------------------------------------------

extern "C" void autocompile_configure(const char *command, const char *working_dir)
{
    const std::string cmd = command ? command : "";
    s_cwd = working_dir ? working_dir : "";
    if (s_cwd.size() > 511) s_cwd.resize(511);
    // Set before the command is checked, so poll and shutdown work even when no command, or one
    // that is too long, was given.
    s_lock_ready = true;
    sync_objects();
    // A command that is too long is refused as a whole, because a cut one could still run with
    // different arguments. 8191 characters pass, 8192 do not.
    if (cmd.size() > kCmdCap) {
        std::fprintf(stderr,
                     "vandoriel: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                     "on truncation.\n",
                     cmd.size(), kCmdCap);
        s_cmd.clear();
        return;
    }
    s_cmd = cmd;
    if (s_cmd.empty()) return;
    const std::vector<std::string> args = psx_command_split(s_cmd);
    if (!args.empty()) {
        std::string interpreter = args[0].substr(0, 259);
        const std::string found = psx_child_resolve_program(interpreter);
        struct stat st;
        // Only a warning comes from this test. The command stays configured, and requests will
        // still try to start it.
        if (!found.empty() && ::stat(found.c_str(), &st) == 0) {
            std::printf("vandoriel: overlay autocompile interpreter: %s\n", found.c_str());
            std::fflush(stdout);
        } else {
            set_degraded(psx_format("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will "
                                    "fail and overlay execution will stay in the interpreter.",
                                    interpreter.c_str()));
            std::printf("vandoriel: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every "
                        "compile run will fail.\n",
                        interpreter.c_str());
            std::fflush(stdout);
        }
    }
    check_path_option(args, "--recompiler");
    check_path_option(args, "--runtime-include");
}

extern "C" void autocompile_set_cache_paths(const char *cache_dir, const char *captures)
{
    s_cache_dir = cache_dir ? std::string(cache_dir).substr(0, 511) : "";
    s_captures = captures ? std::string(captures).substr(0, 511) : "";
}

extern "C" void autocompile_set_tag_dir(const char *tag_dir) { s_tag_dir = tag_dir ? tag_dir : ""; }
extern "C" int autocompile_configured(void) { return !s_cmd.empty(); }
extern "C" int autocompile_busy(void) { return s_state.load() != 0; }
extern "C" int autocompile_last_run_ok(void) { return s_last_run_ok; }

extern "C" const char *autocompile_degraded_reason(void)
{
    std::lock_guard<std::mutex> lock(s_degraded_mutex);
    return s_degraded.empty() ? nullptr : s_degraded.c_str();
}

extern "C" int autocompile_toolchain_available(void)
{
    // Looked up once, on the first call; a compiler installed or a PATH changed later is not
    // noticed by this process.
    static const int available = !psx_child_resolve_program("gcc").empty() || !psx_child_resolve_program("cc").empty() ||
                                 !psx_child_resolve_program("clang").empty();
    return available;
}

extern "C" const CodeProviderOps *code_provider_active(void) { return &s_gcc; }

extern "C" void code_provider_init(const char *requested_backend, int gcc_available)
{
    overlay_backend_resolve(requested_backend, gcc_available);
}

// ---- Runs -------------------------------------------------------------------------------------------------

extern "C" int autocompile_request(void)
{
    if (s_cmd.empty() || s_state.load() != 0 || (s_retry_not_before_ms && now_ms() < s_retry_not_before_ms)) return 0;
    Sync &sy = sync_objects();
    {
        std::lock_guard<std::mutex> lock(sy.lock);
        if (!publish_discard_all_locked()) return 0;
        s_shard_ok = s_shard_fail = s_shard_skipped = 0;
        s_shard_result_seen = false;
        s_exit_code = -1;
        s_publish_drops_run = s_publish_parse_fail_run = s_publish_load_fail_run = s_publish_refused_run = 0;
        s_publish_loaded_run = 0;
        s_publish_load_failures.clear();
        s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
        s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
        s_publish_ready_highwater = 0;
        s_publish_preparing = 0;
        // Shutdown and a failed thread start leave the stop flag set. If it were not cleared here,
        // the new prepare thread would return at once and the run would never reach state 2.
        s_publish_commit_active = s_publish_input_done = s_publish_stop = false;
        s_run_verdict_ok = false;
        s_child_line.clear();
        s_child_line_overflow = false;
        s_out.clear();
    }

    PsxChildSpec spec;
    spec.argv = psx_command_split(s_cmd);
    std::vector<std::pair<std::string, std::string>> vars;
    if (!s_cache_dir.empty()) vars.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
    if (!s_tag_dir.empty()) vars.emplace_back("PSX_OVERLAY_CACHE_TAG_DIR", s_tag_dir);
    if (!s_captures.empty()) vars.emplace_back("PSX_OVERLAY_CAPTURES", s_captures);
    char trusted[4096];
    if (psx_trusted_libraries_file(trusted, sizeof trusted)) vars.emplace_back("PSX_OVERLAY_TRUSTED_LIST", trusted);
    vars.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    vars.emplace_back("PSX_OVERLAY_FLAVOR", "2");
    vars.emplace_back("PSX_OVERLAY_ARCH_ABI", OVERLAY_ARCH_ABI);
    spec.env = psx_child_environment(vars);
    spec.cwd = s_cwd;
    spec.lower_priority = true;
    int error = 0;
    PsxChild child;
    if (!psx_child_start(spec, &child, &error)) {
        std::fprintf(stderr, "vandoriel: overlay autocompile could not start %s: %s\n",
                     spec.argv.empty() ? "(empty command)" : spec.argv[0].c_str(), std::strerror(error));
        note_failure(-1);
        return 0;
    }
    s_child = child;
    s_child_running = true;
    // State and s_child_running are set before the threads exist, because those threads change
    // both. Set afterwards, they could overwrite the values left by a very short run and the run
    // would never end.
    s_state = 1;
    s_runs++;
    try {
        s_prepare_thread = new std::thread(prepare_thread_main);
        s_watch_thread = new std::thread(watch_thread_main, child, now_ms() + s_time_limit_ms);
    } catch (...) {
        // One thread may already be waiting, or neither was created. The child is ended and
        // collected here because no watch thread will do it, and the stop flag wakes the prepare
        // thread so that the join returns.
        psx_child_kill_tree(child);
        int code;
        psx_child_wait(child, &code, true);
        psx_child_close_output(child);
        {
            std::lock_guard<std::mutex> lock(sy.lock);
            s_publish_stop = true;
        }
        sy.cv.notify_all();
        join_threads();
        s_child_running = false;
        s_state = 0;
        note_failure(-1);
        return 0;
    }
    return 1;
}

// Called once per frame. It commits at most one library and, when nothing is left, ends the run:
// joins the threads, rescans, then records success or failure. It does nothing more while the
// state is not 2.
extern "C" void autocompile_poll_main(void)
{
    if (!s_lock_ready) return;
    Sync &sy = sync_objects();
    Publication *rec = nullptr;
    {
        std::lock_guard<std::mutex> lock(sy.lock);
        if (!s_ready.empty()) {
            rec = s_ready.front();
            s_ready.pop_front();
            // Raised in the same locked step that empties s_ready. Otherwise the prepare thread
            // could see an empty queue and start loading the next library during this commit.
            s_publish_commit_active = true;
        }
    }
    if (rec) {
        PreparedShard *prepared = rec->prepared;
        // The commit takes the prepared library over, whether or not it registers anything, so
        // deleting the record below must not reach it again.
        rec->prepared = nullptr;
        const int registered = overlay_loader_commit_published(prepared);
        {
            std::lock_guard<std::mutex> lock(sy.lock);
            // Zero registered functions counts as a failure, just like an error. The refusal text
            // is read before s_publish_commit_active is cleared, because the next preparation can
            // start after that.
            if (registered <= 0) note_load_failure_locked(rec->path, overlay_loader_publication_refusal());
            else s_publish_loaded_run++;
            s_publish_commit_active = false;
        }
        delete rec;
        sy.cv.notify_all();
        s_rescans++;
    }

    if (s_state.load() != 2) return;
    {
        std::lock_guard<std::mutex> lock(sy.lock);
        if (!s_raw.empty() || !s_ready.empty() || s_publish_preparing || s_publish_commit_active) return;
    }
    join_threads();
    uint32_t failed, refused, parse_fail, drops, load_fail, loaded;
    bool seen;
    std::vector<std::string> not_loaded;
    {
        std::lock_guard<std::mutex> lock(sy.lock);
        if (!s_shard_result_seen) {
            // The result line may only be found in the output tail.
            const size_t at = s_out.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                // The last occurrence is used, cut at its newline or at 255 characters. Without a
                // newline, find gives npos, the difference is huge and min picks 255.
                std::string line = s_out.substr(at, std::min<size_t>(255, s_out.find('\n', at) - at));
                uint32_t ok, f, sk;
                if (parse_result_line(line.c_str(), &ok, &f, &sk)) {
                    s_shard_ok = ok;
                    s_shard_fail = f;
                    s_shard_skipped = sk;
                    s_shard_result_seen = true;
                }
            }
        }
        if (s_shard_result_seen) s_shard_fail_total += s_shard_fail;
        failed = s_shard_fail;
        refused = s_publish_refused_run;
        parse_fail = s_publish_parse_fail_run;
        drops = s_publish_drops_run;
        load_fail = s_publish_load_fail_run;
        loaded = s_publish_loaded_run;
        // Everything the report needs is copied under the lock, so that the rescan, the message
        // and note_failure run without it.
        not_loaded = s_publish_load_failures;
        seen = s_shard_result_seen;
    }
    s_state = 0;
    overlay_loader_rescan();
    s_rescans++;
    const int exit_code = s_exit_code.load();
    if (exit_code != 0 || !seen || failed || drops || parse_fail || load_fail) {
        std::string why = psx_format("exit %d", exit_code);
        if (!seen) why += ", no valid PSX_SHARD_RESULT line";
        if (failed) why += psx_format(", %u shard(s) failed", failed);
        if (parse_fail) why += psx_format(", %u malformed line(s)", parse_fail);
        if (drops) why += psx_format(", %u publication(s) dropped", drops);
        if (load_fail) why += psx_format(", %u publication(s) failed to load", load_fail);
        if (refused) why += psx_format("; its %u published librar%s not trusted", refused, refused == 1 ? "y is" : "ies are");
        // Only a run that passed its check has its libraries loaded: the ones that failed to load
        // are named with why, and the rest run.
        std::string then = "overlay code stays in the interpreter";
        if (load_fail && !not_loaded.empty()) {
            then = "not loaded: ";
            for (size_t i = 0; i < not_loaded.size(); i++) then += (i ? ", " : "") + not_loaded[i];
            // With six failures and four names kept, the message ends with "and 2 more".
            if (load_fail > not_loaded.size())
                then += psx_format(" and %u more", load_fail - uint32_t(not_loaded.size()));
            if (loaded)
                then += psx_format("; the run's %u other librar%s loaded and run%s natively", loaded,
                                   loaded == 1 ? "y is" : "ies are", loaded == 1 ? "s" : "");
            else
                then += "; no library of the run is loaded, so its overlay code stays in the interpreter";
        }
        std::fprintf(stderr, "vandoriel: overlay autocompile run failed (%s); %s\n", why.c_str(), then.c_str());
        note_failure(exit_code);
    } else {
        // One good run resets the backoff, so the next failure waits one second again. The
        // degraded reason and the totals stay.
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
        s_last_run_ok = 1;
    }
}

// The stop flag ends the prepare thread and killing the tree ends the watch thread's reads; only
// then can the join return. Queues are emptied after the join, when no thread can add to them.
// Must not run during a commit, so it belongs on the polling thread.
extern "C" void autocompile_shutdown(void)
{
    if (!s_lock_ready) return;
    Sync &sy = sync_objects();
    {
        std::lock_guard<std::mutex> lock(sy.lock);
        s_publish_stop = true;
    }
    sy.cv.notify_all();
    if (s_child_running) psx_child_kill_tree(s_child);
    join_threads();
    {
        std::lock_guard<std::mutex> lock(sy.lock);
        publish_discard_all_locked();
    }
    s_state = 0;
}

// ---- Status ------------------------------------------------------------------------------------------------

extern "C" size_t autocompile_status_json(char *buf, size_t cap)
{
    if (!buf || cap == 0) return 0;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(s_degraded_mutex);
        reason = s_degraded;
    }
    static const char *const kStates[] = {"idle", "running", "done"};
    const int state = s_state.load();
    const uint64_t now = now_ms();
    std::string j = psx_format("{\"degraded\":%d,\"degraded_reason\":\"", reason.empty() ? 0 : 1);
    json_escape_into(j, reason, 720);
    j += psx_format("\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,"
                    "\"consecutive_fails\":%u,\"retry_ms\":%llu,",
                    autocompile_configured(), kStates[state >= 0 && state <= 2 ? state : 0], s_runs, s_fails, s_rescans,
                    s_exit_code.load(), s_consecutive_fails,
                    static_cast<unsigned long long>(s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0));
    std::string tail;
    {
        std::unique_lock<std::mutex> lock(sync_objects().lock, std::defer_lock);
        if (s_lock_ready) lock.lock();
        const bool live = s_lock_ready;
        j += psx_format("\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
                        "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%d,"
                        "\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,"
                        "\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,"
                        "\"publish_prepare_last_us\":%llu,",
                        s_shard_ok, s_shard_fail, s_shard_skipped, s_shard_fail_total, s_shard_result_seen ? 1 : 0,
                        live ? uint32_t(s_ready.size()) : 0u, live ? s_publish_ready_highwater : 0u,
                        live ? s_publish_preparing : 0, live ? s_publish_prepare_count : 0u, live ? s_publish_prepare_fail : 0u,
                        live ? s_publish_prepare_retry : 0u, live ? s_publish_prepare_giveup : 0u,
                        static_cast<unsigned long long>(live ? s_publish_prepare_total_us : 0),
                        static_cast<unsigned long long>(live ? s_publish_prepare_max_us : 0),
                        static_cast<unsigned long long>(live ? s_publish_prepare_last_us : 0));
        if (live) tail = s_out.size() > 900 ? s_out.substr(s_out.size() - 900) : s_out;
    }
    j += "\"output_tail\":\"";
    json_escape_into(j, tail, 2048);
    j += "\"}";
    // A buffer that is too small gets the first cap - 1 bytes and a terminator. The result is the
    // number of bytes copied, so a result of cap - 1 can mean that the JSON was cut.
    const size_t n = std::min(j.size(), cap - 1);
    std::memcpy(buf, j.data(), n);
    buf[n] = '\0';
    return n;
}

extern "C" void autocompile_set_clock_for_tests(uint64_t (*clock)(void)) { s_clock = clock; }
extern "C" void autocompile_set_time_limit_for_tests(uint64_t limit_ms)
{
    // Zero restores the default of 30 minutes. A run in progress keeps the deadline it was started
    // with.
    s_time_limit_ms = limit_ms ? limit_ms : kDefaultTimeLimitMs;
}
