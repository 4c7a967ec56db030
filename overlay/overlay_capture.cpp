// Overlay capture (see overlay_capture.h): snapshots, the capture file, the content-addressed store,
// the history, the preserve writer and the record of DMA blocks.
//
// The emulation thread only copies RAM and the bitmaps (1.25 MiB plus RAM) when it preserves an
// outgoing overlay; formatting, hashing and the disk writes run on the writer threads. Files are
// written and copied in 64 KiB pieces. The preserve queue holds at most kPreserveQueueCap
// snapshots (each carries a copy of RAM): when it is full, as when a snapshot cannot be queued at
// all, the capture is committed on the emulation thread instead, which only happens when the
// writer has fallen that far behind, that is when commits keep failing.

#include "overlay/overlay_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/digest.h"
#include "core/coherence.h"
#include "core/host_thread.h"
#include "core/str_format.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "overlay/capture_internal.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"
#include "overlay/shard_loader.h"

namespace {

// Saves the code a game ran from RAM before new data replaces it. The DMA hook takes a snapshot of
// RAM and the execution bitmaps, clears the bits of the pages about to change and queues the
// snapshot for a writer thread. There capture::commit writes it as JSON, files it under its hash
// in the store, makes it the current capture file unless a newer one is there, and adds a history
// line. Separate mutexes guard the queue, the commit and the history. Set the path before
// configuring the history, and call overlay_capture_wait_pending last so the queue drains.
constexpr size_t kPathCap = 768;
constexpr size_t kBlock = 65536;
// When this many addresses are recorded, new ones are ignored, while known ones are still updated.
constexpr int kDmaRecordCap = 4096;
constexpr size_t kPreserveQueueCap = 8;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// A page is 1024 words, so it owns 1024 bits, or 128 bytes, of each word bitmap.
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kBitmapBytes = 0x40000; // one bit per word of 8 MiB

// ---- State ------------------------------------------------------------------------------------------

int s_enabled = 0;
// Goes from 0 to 1 once the game has started with capture enabled; nothing here sets it back, not
// even disabling capture.
int s_active = 0;
char s_capture_path[kPathCap];
std::mutex s_commit_mutex;
uint64_t s_latest_commit_seq = 0; // guarded by s_commit_mutex
// Numbers snapshots from 1 in the order they are taken, so that commit can tell an old one that
// arrives late from a newer one.
std::atomic<uint64_t> s_snapshot_seq{0};

std::mutex s_history_mutex; // the history step, so that addendum lines never interleave
int s_history_enabled = 0;
char s_history_persist_dir[600];
char s_history_game_id[64];
char s_history_session[64];
char s_history_addendum[kPathCap];
// Restarts at 0 whenever the history is configured.
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
// Says whether s_history_last_sig holds a real signature yet.
bool s_history_written = false;

struct DmaRecord {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
// One record per transfer address, holding the latest bytes sent there. s_entry_index maps an
// address to its position here, which stays valid because records are not removed or reordered
// once indexed.
std::vector<DmaRecord> s_entries;
std::unordered_map<uint32_t, size_t> s_entry_index;

// A queued item owns its snapshot. The reason is kept as a bare pointer, so it must outlive the
// queue; the callers pass string literals.
struct PreserveItem {
    CaptureSnapshot *snapshot;
    const char *reason;
    uint32_t failures;
};
// The writer's queue and its thread. Allocated once and never destroyed, so that a process that
// ends without the shutdown steps (a test, a fatal halt) does not tear them down under the thread.
struct PreserveWriter {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<PreserveItem> queue;
    bool stop = false;
    std::thread *thread = nullptr;
};
PreserveWriter &pw()
{
    static PreserveWriter *w = new PreserveWriter;
    return *w;
}

// ---- Small helpers ------------------------------------------------------------------------------------

uint32_t ram_size() { return memory_get_ram_ptr() ? g_psx_ram_size : 0; }

// One bitmap byte covers eight words, or 32 bytes. Offset 0x1044 is found in byte 0x82 (0x1044 >>
// 5), bit 1.
bool bit8(const uint8_t *bm, uint32_t offset) { return (bm[offset >> 5] >> ((offset >> 2) & 7u)) & 1u; }

bool page_has_bits(const uint8_t *bm, uint32_t page)
{
    const uint8_t *p = bm + page * 128u;
    for (int i = 0; i < 128; i++)
        if (p[i]) return true;
    return false;
}

// Forgets what ran in one page. The same 128-byte slice is cleared in the executed bitmap, the
// dispatch bitmap and its three segment planes, then the page's own bit; page 2 starts at byte
// 256. Leaving one of them set would credit old activity to whatever code is loaded next.
void clear_page_evidence(uint32_t page)
{
    const uint32_t slice = page * 128u;
    std::memset(g_dirty_ram_exec_pc_bitmap + slice, 0, 128);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + slice, 0, 128);
    for (uint32_t plane = 0; plane < 3; plane++) std::memset(g_dirty_ram_dispatch_seg_bitmap + plane * kBitmapBytes + slice, 0, 128);
    g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31u));
    g_dirty_ram_exec_clear_gen++;
}

bool file_exists(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Flushes, forces to disk and closes; false when any of it failed.
bool close_durably(std::FILE *f)
{
    // fsync covers only what has left the stdio buffer, so the flush comes first. The file is
    // closed even when either step failed.
    bool ok = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// A failed copy can leave a partial target, so callers copy to a temporary name, rename it on
// success and remove it on failure.
bool copy_file_durably(const std::string &from, const std::string &to)
{
    std::FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::FILE *out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buf(kBlock);
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n && std::fwrite(buf.data(), 1, n, out) != n) ok = false;
        // A short read means end of file or an error; ferror tells the two apart.
        if (n < buf.size()) {
            if (std::ferror(in)) ok = false;
            break;
        }
    }
    std::fclose(in);
    // The close is written first so that it still runs when ok is already false.
    return close_durably(out) && ok;
}

// 1 equal, 0 different, -1 unreadable.
int files_equal(const std::string &a, const std::string &b)
{
    std::FILE *x = std::fopen(a.c_str(), "rb");
    std::FILE *y = x ? std::fopen(b.c_str(), "rb") : nullptr;
    if (!x || !y) {
        if (x) std::fclose(x);
        return -1;
    }
    std::vector<char> p(kBlock), q(kBlock);
    int result = 1;
    for (;;) {
        const size_t n = std::fread(p.data(), 1, p.size(), x), m = std::fread(q.data(), 1, q.size(), y);
        if (std::ferror(x) || std::ferror(y)) {
            result = -1;
            break;
        }
        // Lengths are compared before bytes, so a shorter file differs even when it is a prefix.
        // Two equal files of exactly 65536 bytes take one more round, in which both reads return
        // 0.
        if (n != m || std::memcmp(p.data(), q.data(), n) != 0) {
            result = 0;
            break;
        }
        if (n < p.size()) break;
    }
    std::fclose(x);
    std::fclose(y);
    return result;
}

bool file_signature(const std::string &path, uint64_t *sig)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> buf(kBlock);
    uint64_t h = kFnvBasis;
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), f);
        // FNV-1a step: XOR the byte in, then multiply, modulo 2^64.
        for (size_t i = 0; i < n; i++) h = (h ^ buf[i]) * kFnvPrime;
        if (n < buf.size()) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    *sig = h;
    // After a read error *sig holds the hash of just a part, so callers must check the result
    // first.
    return ok;
}

// Gives "a" for "a/b.json", "." for a bare file name and "/" for a file directly in the root.
std::string dir_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// ---- The capture file ---------------------------------------------------------------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, with '=' for missing bytes: the single byte 0x4D gives
// "TQ==". Write errors are not checked here; they stick to the stream, where write_capture_file
// finds them.
void put_base64(std::FILE *f, const uint8_t *p, size_t n)
{
    char out[4096];
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out[o++] = kB64[(v >> 18) & 63];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? kB64[v & 63] : '=';
        // The buffer is a multiple of four characters long, so it is flushed exactly when full,
        // after 1024 groups, and no group is split.
        if (o + 4 > sizeof out) {
            std::fwrite(out, 1, o, f);
            o = 0;
        }
    }
    std::fwrite(out, 1, o, f);
}

// A list of the window's words set in `bm` (and, when given, in `plane` too), each as offset | or.
void put_list(std::FILE *f, const uint8_t *bm, const uint8_t *plane, uint32_t lo, uint32_t hi, uint32_t or_bits)
{
    std::fputc('[', f);
    bool first = true;
    for (uint32_t o = lo; o < hi; o += 4) {
        if (!bit8(bm, o) || (plane && !bit8(plane, o))) continue;
        // Every item but the first brings its own comma. Offset 0x10040 with 0x80000000 is written
        // as "0x80010040".
        std::fprintf(f, first ? "\"0x%08X\"" : ", \"0x%08X\"", o | or_bits);
        first = false;
    }
    std::fputc(']', f);
}

uint32_t count_bits(const uint8_t *bm, uint32_t lo, uint32_t hi)
{
    uint32_t n = 0;
    for (uint32_t o = lo; o < hi; o += 4) n += bit8(bm, o);
    return n;
}

// The windows of pages [first, limit): each maximal run of pages set in the page bitmap.
void write_json_window(std::FILE *f, uint32_t first, uint32_t limit, bool *first_object, const CaptureSnapshot &s)
{
    const uint32_t size = g_psx_ram_size, pages_in_ram = size / kPageBytes;
    // Keeps the page numbers inside both RAM and the snapshot's page bitmap, which page_set
    // indexes without a check of its own.
    limit = std::min(limit, std::min(pages_in_ram, s.page_words * 32u));
    auto page_set = [&](uint32_t p) { return (s.pages[p >> 5] >> (p & 31u)) & 1u; };
    for (uint32_t p = first; p < limit;) {
        if (!page_set(p)) {
            p++;
            continue;
        }
        uint32_t end = p;
        while (end < limit && page_set(end)) end++;
        const uint32_t lo = p * kPageBytes, hi_pages = end * kPageBytes;
        // One extra word after the run is saved when RAM has room for it. Pages 16 and 17 give
        // 0x10000 to 0x12004, a size of 8196; a run that ends at the top of RAM gets no guard. The
        // 64-bit sum cannot wrap.
        const uint32_t guard = uint64_t(hi_pages) + 4 <= size ? 4u : 0u;
        const uint32_t hi = hi_pages + guard;
        p = end;
        // A run without a single executed or dispatched word is left out.
        if (!count_bits(s.executed, lo, hi) && !count_bits(s.dispatch, lo, hi)) continue;
        // The comma goes before each object except the first. The flag is shared by all three
        // calls of write_json_window, because they fill one JSON array.
        if (!*first_object) std::fputs(",\n", f);
        *first_object = false;
        std::fprintf(f,
                     "  {\n    \"schema\": \"vandoriel overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                     "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                     (lo & g_psx_ram_mask & 0x7FF000u) | 0x80000000u, hi - lo, guard);
        put_base64(f, s.ram + lo, hi - lo);
        std::fputs("\",\n    \"executed_pcs\": ", f);
        put_list(f, s.executed, nullptr, lo, hi, 0x80000000u);
        std::fputs(",\n    \"dispatch_entry_pcs\": ", f);
        put_list(f, s.dispatch, nullptr, lo, hi, 0x80000000u);
        std::fputs(",\n    \"dispatch_entry_segments\": {\"kuseg\": ", f);
        // The dispatch entries are split by the segment they were reached through, each with that
        // segment's address bits: offset 0x10040 appears as 0x00010040, 0x80010040 or 0xA0010040,
        // and in several lists when several planes have it.
        put_list(f, s.dispatch, s.segments, lo, hi, 0);
        std::fputs(", \"kseg0\": ", f);
        put_list(f, s.dispatch, s.segments + kBitmapBytes, lo, hi, 0x80000000u);
        std::fputs(", \"kseg1\": ", f);
        put_list(f, s.dispatch, s.segments + 2 * kBitmapBytes, lo, hi, 0xA0000000u);
        std::fputs("},\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
        // The seeds repeat the dispatch entry list.
        put_list(f, s.dispatch, nullptr, lo, hi, 0x80000000u);
        std::fputs("\n  }", f);
    }
}

bool write_capture_file(const std::string &path, const CaptureSnapshot &s)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The stream uses this buffer until it is closed, so it must live as long as the function.
    // setvbuf has to come before the first write.
    std::vector<char> buf(kBlock);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    // RAM is written in three parts, cut at page 16 and at the region floor, so a run of pages
    // that crosses a cut becomes two objects. A floor of 0x98000 gives pages 0-15, 16-151 and 152
    // to the end; a floor at or below 0x10000 leaves the middle part empty.
    const uint32_t floor_page = g_overlay_region_floor / kPageBytes, last = g_psx_ram_size / kPageBytes;
    bool first = true;
    std::fputs("[\n", f);
    write_json_window(f, 0, 16, &first, s);
    write_json_window(f, 16, std::max(16u, floor_page), &first, s);
    write_json_window(f, std::max(16u, floor_page), last, &first, s);
    std::fputs("\n]\n", f);
    // Collects every write error since the file was opened; it must be read before the close,
    // which invalidates f.
    const bool ok = !std::ferror(f);
    return close_durably(f) && ok;
}

// ---- History --------------------------------------------------------------------------------------------

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c < 0x20) out += psx_format("\\u%04X", c);
        else if (c == '"' || c == '\\') out += {'\\', char(c)};
        else out += char(c);
    }
    return out + "\"";
}

// The JSON text with every white-space character outside strings removed.
bool compact_json_file(const std::string &path, std::string *out)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buf(kBlock);
    // The state lives outside the read loop because a string or an escape may straddle two blocks.
    // Removing the line breaks matters: the result is embedded in a file with one record per line.
    bool in_string = false, escaped = false, ok = true;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), f);
        for (size_t i = 0; i < n; i++) {
            const char c = buf[i];
            if (in_string) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the string.
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                continue;
            }
            *out += c;
        }
        if (n < buf.size()) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

bool append_addendum(const std::string &line)
{
    // Without blocking: a FIFO in the file's place would hold the open until a reader came.
    const int fd = ::open(s_history_addendum, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string text;
    struct stat st;
    // Only a regular file is accepted; a device or FIFO under this name makes the append fail.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // If the file does not end in a line feed, as after an interrupted write, one is added first
    // so that the new record does not join the broken line. A second descriptor is needed because
    // the first is write-only.
    if (st.st_size > 0) {
        const int rfd = ::open(s_history_addendum, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char last = '\n';
        if (rfd >= 0) {
            if (::pread(rfd, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(rfd);
        }
        if (last != '\n') text += '\n';
    }
    text += line;
    // Line feed and record go out in one append; a short write is reported as failure.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

void record_history(const std::string &entry, uint64_t sig, const char *reason)
{
    std::lock_guard<std::mutex> lock(s_history_mutex);
    // A commit with the same content as the last recorded one adds no line.
    if (!s_history_enabled || (s_history_written && s_history_last_sig == sig)) return;
    // The number is used up even when a later step fails, so the sequence can have gaps.
    const uint32_t seq = ++s_history_sequence;
    const std::string head = psx_format("{\"game\":%s,\"session\":%s,\"sequence\":%u,\"reason\":%s,\"fnv64\":\"%016llX\",",
                                        json_string(s_history_game_id).c_str(), json_string(s_history_session).c_str(), seq,
                                        json_string(reason && *reason ? reason : "snapshot").c_str(),
                                        static_cast<unsigned long long>(sig));
    bool persisted = false, attempted = false;
    std::string line;
    if (s_history_persist_dir[0]) {
        attempted = true;
        const std::string copy = psx_format("%s/%s_%s_%04u_%016llX.json", s_history_persist_dir, s_history_game_id,
                                            s_history_session, seq, static_cast<unsigned long long>(sig));
        const std::string tmp = psx_format("%s.tmp-p%d", copy.c_str(), int(::getpid()));
        if (copy_file_durably(entry, tmp) && std::rename(tmp.c_str(), copy.c_str()) == 0) {
            persisted = true;
            // With a snapshot folder the line holds the copy's path; without one, or when the copy
            // failed, it holds the captures themselves. head.substr(1) drops the opening brace, so
            // that the schema field can come first.
            line = "{\"schema\":\"vandoriel overlay capture addendum v2\"," + head.substr(1) +
                   "\"snapshot\":" + json_string(copy) + "}\n";
        } else {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "vandoriel: failed to persist overlay capture snapshot %s\n", copy.c_str());
        }
    }
    if (!persisted) {
        std::string compact;
        if (!compact_json_file(entry, &compact)) {
            std::fprintf(stderr, "vandoriel: failed to append overlay capture history %s\n", s_history_addendum);
            return;
        }
        line = "{\"schema\":\"vandoriel overlay capture addendum v1\"," + head.substr(1) + "\"captures\":" + compact + "}\n";
    }
    if (!append_addendum(line)) {
        std::fprintf(stderr, "vandoriel: failed to append overlay capture history %s\n", s_history_addendum);
        return;
    }
    // After a failed copy the signature is not remembered although the line was written, so the
    // next commit of the same content tries the copy again.
    if (persisted || !attempted) {
        s_history_last_sig = sig;
        s_history_written = true;
    }
}

// ---- The preserve writer -----------------------------------------------------------------------------

void preserve_writer_main()
{
    psx_thread_background("overlay-preserve-write", PsxThreadPriority::Low);
    PreserveWriter &w = pw();
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.cond.wait(lock, [&w] { return !w.queue.empty() || w.stop; });
        // Waking with an empty queue means stop was set. A stop with work left does not end the
        // loop, which is how the queue drains at shutdown.
        if (w.queue.empty()) break;
        PreserveItem item = w.queue.front();
        w.queue.pop_front();
        // The lock is dropped for the disk work, so the emulation thread can queue more snapshots
        // meanwhile.
        lock.unlock();
        const uint64_t sig = capture::commit(*item.snapshot, item.reason);
        if (sig) {
            capture::snapshot_free(item.snapshot);
            lock.lock();
            continue;
        }
        item.failures++;
        lock.lock();
        // Until a stop is requested a snapshot is retried without limit; after it, the fifth
        // failure or any later one drops it.
        if (w.stop && item.failures > 4) {
            std::fprintf(stderr, "vandoriel: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            capture::snapshot_free(item.snapshot);
            continue;
        }
        // The pause grows by 100 ms with each failure and stays at 1000 ms from the tenth. The
        // wait releases the lock and ends early only for a stop.
        const auto pause = std::chrono::milliseconds(std::min<uint32_t>(100u * item.failures, 1000u));
        w.cond.wait_for(lock, pause, [&w] { return w.stop; });
        // The failed item goes to the back so that others get their turn. It may then be committed
        // after newer ones, which commit recognises by its sequence number.
        w.queue.push_back(item);
    }
}

// Does nothing when the thread already exists. The new thread blocks on the same mutex until this
// function returns.
bool start_preserve_writer()
{
    PreserveWriter &w = pw();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.thread) return true;
    w.stop = false;
    try {
        w.thread = new std::thread(preserve_writer_main);
    } catch (...) {
        return false;
    }
    return true;
}

// Takes ownership of the snapshot only when it returns true; on false the caller still has to free
// it.
bool enqueue(CaptureSnapshot *s, const char *reason)
{
    if (!start_preserve_writer()) return false;
    PreserveWriter &w = pw();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.queue.size() >= kPreserveQueueCap) return false;
        try {
            w.queue.push_back({s, reason, 0});
        } catch (...) {
            return false;
        }
    }
    w.cond.notify_all();
    return true;
}

} // namespace

// ---- Shared with the autocapture --------------------------------------------------------------------

namespace capture {

// Copies all of RAM and all the bitmaps; start and end (exclusive) only choose which pages are
// marked for writing. Returns null for an empty range, a start beyond RAM or a failed allocation.
// The caller owns the result.
CaptureSnapshot *snapshot_create(uint32_t start, uint32_t end, bool widen)
{
    const uint32_t size = ram_size();
    if (!size || end <= start || start >= size) return nullptr;
    end = std::min(end, size);
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    auto *s = new (std::nothrow) CaptureSnapshot;
    if (!s) return nullptr;
    s->ram = static_cast<uint8_t *>(std::malloc(size));
    s->dispatch = static_cast<uint8_t *>(std::malloc(kBitmapBytes));
    s->segments = static_cast<uint8_t *>(std::malloc(3 * kBitmapBytes));
    s->executed = static_cast<uint8_t *>(std::malloc(kBitmapBytes));
    s->pages = static_cast<uint32_t *>(std::calloc(words ? words : 1, sizeof(uint32_t)));
    // All five pointers are assigned before this test, so snapshot_free can release whichever
    // allocations succeeded.
    if (!s->ram || !s->dispatch || !s->segments || !s->executed || !s->pages) {
        snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), size);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kBitmapBytes);
    std::memcpy(s->segments, g_dirty_ram_dispatch_seg_bitmap, 3 * kBitmapBytes);
    std::memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kBitmapBytes);
    s->page_words = words;
    uint32_t first = start / kPageBytes, last = (end - 1) / kPageBytes;
    // Takes in one neighbour on each side where there is one: 0x10000 to 0x12000 is pages 16 and
    // 17, widened to 15 to 18.
    if (widen) {
        if (first > 0) first--;
        if (uint64_t(last + 1) * kPageBytes < size) last++;
    }
    // Pages in range are marked only if code ran in them; the others break up the runs in the
    // file.
    for (uint32_t p = first; p <= last && p < words * 32u; p++)
        if (page_has_bits(s->executed, p)) s->pages[p >> 5] |= 1u << (p & 31u);
    s->sequence = ++s_snapshot_seq;
    return s;
}

// Accepts null, which the DMA hook relies on when no snapshot could be made.
void snapshot_free(CaptureSnapshot *s)
{
    if (!s) return;
    std::free(s->ram);
    std::free(s->dispatch);
    std::free(s->segments);
    std::free(s->executed);
    std::free(s->pages);
    delete s;
}

// Returns the content hash, or 0 when the snapshot did not reach the store. The caller keeps the
// snapshot in both cases, which lets the writer try it again.
uint64_t commit(const CaptureSnapshot &s, const char *reason)
{
    const std::string latest = s_capture_path[0] ? s_capture_path : "overlay_captures.json";
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    const unsigned long long seq = s.sequence;
    // The temporary file sits beside the final one, so the rename replaces it in one step and a
    // reader sees either the old capture or the new. Process id and sequence keep the names of
    // concurrent commits apart.
    const std::string tmp = psx_format("%s.%lu.%llu.tmp", latest.c_str(), pid, seq);
    if (!write_capture_file(tmp, s)) {
        std::remove(tmp.c_str());
        return 0;
    }
    uint64_t sig = 0;
    // A hash of 0 is treated as a failure, because 0 is the failure result of this function.
    if (!file_signature(tmp, &sig) || sig == 0) {
        std::remove(tmp.c_str());
        return 0;
    }

    bool store_ok = true;
    std::string entry;
    {
        // Taken after formatting and hashing, so a commit on the emulation thread waits only for
        // the other's store and rename steps.
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        const std::string store = latest + ".d";
        ::mkdir(store.c_str(), 0755);
        bool exists = false;
        for (unsigned counter = 0;; counter++) {
            entry = counter == 0 ? psx_format("%s/%016llX.json", store.c_str(), static_cast<unsigned long long>(sig))
                                 : psx_format("%s/%016llX-%u.json", store.c_str(), static_cast<unsigned long long>(sig), counter);
            if (!file_exists(entry)) break;
            // An identical entry is reused. One with the same hash but other bytes, or one that
            // cannot be read, is left alone and the next name is tried with -1, -2 and so on.
            if (files_equal(entry, tmp) == 1) {
                exists = true;
                break;
            }
        }
        if (!exists) {
            const std::string store_tmp = psx_format("%s.%lu.%llu.tmp", entry.c_str(), pid, seq);
            if (!copy_file_durably(tmp, store_tmp) || std::rename(store_tmp.c_str(), entry.c_str()) != 0) {
                std::remove(store_tmp.c_str());
                std::fprintf(stderr, "vandoriel: ERROR: additive capture history write failed: %s\n", entry.c_str());
                store_ok = false;
            }
        }
        // A late snapshot still gets its store entry but must not replace newer content: after 7
        // is committed, a retried 5 leaves the capture file as it is. An equal number passes, so a
        // retry of the same snapshot can rename again.
        if (s.sequence < s_latest_commit_seq) {
            std::remove(tmp.c_str());
        } else if (std::rename(tmp.c_str(), latest.c_str()) == 0) {
            s_latest_commit_seq = s.sequence;
        } else {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "vandoriel: ERROR: latest capture write failed: %s\n", latest.c_str());
        }
    }
    // The capture file may already be updated here; the 0 makes the writer retry for the sake of
    // the store entry. A failed rename alone is only reported, since the store has the content.
    if (!store_ok) return 0;
    record_history(entry, sig, reason);
    return sig;
}

// Wipes the evidence for all of RAM at once, where clear_page_evidence does one page; RAM itself
// is not touched.
void clear_all_evidence()
{
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, kBitmapBytes);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, kBitmapBytes);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, 3 * kBitmapBytes);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    g_dirty_ram_exec_clear_gen++;
}

// Ownership passes as in enqueue: on false the caller frees the snapshot.
bool preserve_enqueue(CaptureSnapshot *s) { return enqueue(s, "autocap"); }

} // namespace capture

// ---- Configuration ---------------------------------------------------------------------------------------

extern "C" int overlay_capture_set_path(const char *path)
{
    if (!path || !*path) path = "overlay_captures.json";
    const size_t n = std::strlen(path);
    // The longest path accepted is 767 bytes plus the terminator; on refusal the previous path
    // stays in force.
    if (n >= kPathCap) {
        std::fprintf(stderr, "vandoriel: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        std::memcpy(s_capture_path, path, n + 1);
    }
    // The result is not needed, because enqueue tries to start the thread again.
    start_preserve_writer();
    return 1;
}

extern "C" int overlay_capture_set_out_dir(const char *directory)
{
    const std::string p = std::string(directory ? directory : ".") + "/overlay_captures.json";
    return overlay_capture_set_path(p.c_str());
}

extern "C" int overlay_capture_init(const char *directory) { return overlay_capture_set_out_dir(directory); }
// Points at the static buffer, so the text changes with the next successful
// overlay_capture_set_path.
extern "C" const char *overlay_capture_path(void) { return s_capture_path; }
extern "C" void overlay_capture_set_enabled(int enabled) { s_enabled = enabled ? 1 : 0; }
extern "C" int overlay_capture_enabled(void) { return s_enabled; }
extern "C" int overlay_capture_active(void) { return s_active; }

extern "C" int overlay_capture_activate_for_copied_code(void)
{
    // Activation needs both capture enabled and the game started; afterwards the call just reports
    // the state.
    if (!s_active && s_enabled && fntrace_is_game_started() == 1) s_active = 1;
    return s_active;
}
extern "C" const char *overlay_capture_history_addendum(void) { return s_history_addendum; }

extern "C" void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id)
{
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history_enabled = enabled ? 1 : 0;
    s_history_persist_dir[0] = '\0';
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = false;
    const char *id = game_id && *game_id ? game_id : "UNKNOWN";
    size_t n = 0;
    for (; id[n] && n < sizeof s_history_game_id - 1; n++) {
        const unsigned char c = static_cast<unsigned char>(id[n]);
        // The id becomes part of file names, so anything but letters, digits and '-' turns into
        // '_': "AB 1.2" gives "AB_1_2". It is cut at 63 characters.
        s_history_game_id[n] = std::isalnum(c) || c == '-' ? char(c) : '_';
    }
    s_history_game_id[n] = '\0';
    if (persist_dir && *persist_dir) std::snprintf(s_history_persist_dir, sizeof s_history_persist_dir, "%s", persist_dir);
    // The history file goes into the folder of the capture path as it is now; a later
    // overlay_capture_set_path does not move it.
    const std::string latest = s_capture_path[0] ? s_capture_path : "overlay_captures.json";
    std::string dir = dir_of(latest);
    if (dir.size() > 511) dir.resize(511);
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "%s/overlay_captures.addendum.jsonl", dir.c_str());
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // The process id separates two runs that start within the same second.
    std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", stamp, int(::getpid()));
    if (s_history_enabled) {
        std::printf("vandoriel: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum,
                    s_history_persist_dir[0] ? "; immutable dir=" : "", s_history_persist_dir);
        std::fflush(stdout);
    }
}

// ---- DMA hooks -----------------------------------------------------------------------------------------

extern "C" void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t *bytes)
{
    if (length == 0 || !s_enabled || !bytes) return;
    if (!s_active) {
        if (fntrace_is_game_started() != 1) return;
        s_active = 1;
    }
    const auto it = s_entry_index.find(address);
    if (it != s_entry_index.end()) {
        DmaRecord &r = s_entries[it->second];
        // A repeated transfer of the same bytes ends here, without the shard cache check below.
        if (r.bytes.size() == length && std::memcmp(r.bytes.data(), bytes, length) == 0) return;
        try {
            r.bytes.assign(bytes, bytes + length);
        } catch (...) {
            return;
        }
    } else {
        if (s_entries.size() >= size_t(kDmaRecordCap)) return;
        try {
            s_entries.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
            s_entry_index[address] = s_entries.size() - 1;
        } catch (...) {
            // If adding to the index threw after the record was stored, the record is taken out
            // again so that the two stay in step.
            if (s_entries.size() > s_entry_index.size()) s_entries.pop_back();
            return;
        }
    }
    overlay_loader_check_cache();
}

// Must run before the transfer writes to RAM, while the outgoing code is still there to copy.
extern "C" void overlay_capture_before_dma(uint32_t address, uint32_t length)
{
    if (length == 0 || !s_enabled || !s_active) return;
    const uint32_t size = ram_size();
    const uint32_t start = address & g_psx_ram_mask & 0x7FFFFFu;
    if (!size || start >= size) return;
    // Computed in 64 bits so that a large length cannot wrap, then cut at the end of RAM. A start
    // of 0x10FFC with length 8 ends at 0x11003 and so touches pages 16 and 17.
    uint64_t last = uint64_t(start) + length - 1;
    if (last >= size) last = size - 1;
    const uint32_t first_page = start / kPageBytes, last_page = uint32_t(last) / kPageBytes;
    bool executed = false;
    for (uint32_t p = first_page; p <= last_page && !executed; p++) executed = page_has_bits(g_dirty_ram_exec_pc_bitmap, p);
    // Pages where nothing ran need no snapshot, which spares ordinary data transfers the copy of
    // RAM.
    if (!executed) return;

    const uint32_t end = (last_page + 1) * kPageBytes;
    CaptureSnapshot *s = capture::snapshot_create(first_page * kPageBytes, end, true);
    if (!s || !enqueue(s, "preserve-outgoing")) {
        capture::snapshot_free(s);
        // The fallback takes a fresh snapshot and commits it on this thread, so the transfer waits
        // for the disk.
        if (!overlay_capture_write_current("preserve-sync-fallback", first_page * kPageBytes, end, 1))
            std::fprintf(stderr, "vandoriel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // Done even when nothing could be saved, because the bits would otherwise describe code that
    // is being overwritten. The neighbours added by widening keep their bits, as their contents
    // stay.
    for (uint32_t p = first_page; p <= last_page; p++) clear_page_evidence(p);
}

// ---- Captures on request ---------------------------------------------------------------------------------

extern "C" uint64_t overlay_capture_write_current(const char *reason, uint32_t start, uint32_t end, int widen)
{
    // Returns 0 before the game has started as well as on failure, and the content hash otherwise.
    // The commit is complete when the call returns.
    if (!s_active) return 0;
    CaptureSnapshot *s = capture::snapshot_create(start, end, widen != 0);
    if (!s) return 0;
    const uint64_t sig = capture::commit(*s, reason);
    capture::snapshot_free(s);
    return sig;
}

extern "C" uint64_t overlay_capture_write_json(void)
{
    return overlay_capture_write_current("shutdown-or-manual", 0, ram_size(), 0);
}

extern "C" int overlay_capture_count(void) { return int(s_entries.size()); }

// Computes the CRC from the recorded transfers, not from live RAM; bytes no record covers count as
// zero. Addresses are compared as they were given to the DMA hook, without masking, and where
// records overlap the one first seen later wins.
extern "C" uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size)
{
    std::vector<uint8_t> buf;
    try {
        buf.assign(size, 0);
    } catch (...) {
        return 0;
    }
    for (const DmaRecord &r : s_entries) {
        // A record that starts before the region is skipped whole, even if it reaches into it.
        // Subtracting avoids the overflow that address + size could cause.
        if (r.address < address || r.address - address >= size) continue;
        const uint32_t at = r.address - address;
        // Cuts a record at the region's end: for region 0x1000 of size 0x100, a record of 0x80
        // bytes at 0x10C0 gives 0x40 bytes.
        const size_t n = std::min<size_t>(r.bytes.size(), size - at);
        std::memcpy(buf.data() + at, r.bytes.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

// ---- Shutdown --------------------------------------------------------------------------------------------

extern "C" void overlay_capture_wait_pending(void)
{
    // The snapshot held by the autocapture is queued before the stop is set, so the writer still
    // handles it while draining. One that already has a signature is just freed.
    if (CaptureSnapshot *held = autocapture_take_held_snapshot()) {
        if (held->signature != 0) {
            capture::snapshot_free(held);
        } else if (!capture::preserve_enqueue(held)) {
            std::fprintf(stderr, "vandoriel: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture::snapshot_free(held);
        }
    }
    PreserveWriter &w = pw();
    std::thread *thread;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        thread = w.thread;
        if (!thread) return;
        w.stop = true;
    }
    w.cond.notify_all();
    // Joined without the lock, which the writer needs to finish its queue.
    thread->join();
    delete thread;
    std::lock_guard<std::mutex> lock(w.mutex);
    // Resetting both fields lets a later enqueue start a new writer.
    w.thread = nullptr;
    w.stop = false;
}
