// The debug server's transport and request loop (see debug_server.h).
//
// Owns the listener, the I/O thread, the request hand-off between the I/O thread and the
// emulation thread, the reply buffer, the access token and the frame counter s_frame_count.
// The command table (debug_commands), the start-up switches and rings (server_start) and the
// phase sampler (phase_sampler) are separate modules this one drives.
//
// Threads: the I/O thread accepts one connection at a time, reads its line (at most 2 s for the
// whole line), answers the liveness probe and token refusals itself, posts anything else and waits
// for the emulation thread's reply (31 one-second slices at most), then sends it. The emulation
// thread serves a posted request at its next poll. The request lock is held by the I/O thread
// only while it posts and waits; it sends the reply after releasing it (the emulation thread
// leaves the buffer alone until the next request is posted), so a slow client never holds up a
// poll. Sockets are POSIX sockets bound to 127.0.0.1 only.

#include "debug/debug_server.h"

#include "core/clock.h"
#include "core/guest_cycle_profile.h"
#include "core/starvation_watchdog.h"
#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/phase_sampler.h"
#include "debug/server_start.h"
#include "overlay/lockstep.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern "C" {
uint64_t s_frame_count = 0;
CPUState *debug_cpu_ptr = nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReqSize = DEBUG_SERVER_MAX_REQUEST + 1;
constexpr size_t kRespInitial = 65536;
constexpr size_t kRespMax = 64u * 1024u * 1024u;
constexpr int kRecvBudgetMs = 2000;
constexpr int kSendTimeoutMs = 2000;
constexpr int kSendBudgetMs = 15000;
constexpr size_t kSendPiece = 1024 * 1024;

const char kPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kTokenReply[] = "error: token required\n";
const char kTooLongReply[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";

int s_port = DEBUG_SERVER_DEFAULT_PORT;
std::atomic<int> s_listen{-1};
int s_listen_err = 0;

// The request lock and its two conditions; null until the server starts (the poll's fast test).
std::mutex *s_io_mutex = nullptr;
std::condition_variable *s_io_req_cv = nullptr;
std::condition_variable *s_io_resp_cv = nullptr;
std::atomic<int> s_io_running{0};
std::thread *s_io_thread = nullptr;
int s_io_state = 0; // 0 idle, 1 request posted, 2 reply ready
char s_io_req[kReqSize];
// Counts posts. A request the I/O thread gave up on stays posted, and a poll may be running it
// when the next connection posts its own; the poll marks a reply ready only for the post it ran,
// so a late reply never reaches the next client.
uint64_t s_io_seq = 0;

uint8_t s_in_command = 0;
char *s_resp_buf = nullptr;
size_t s_resp_len = 0;
size_t s_resp_cap = 0;

std::atomic<uint64_t> s_tcp_send_stall_ms{0};
char s_token[DEBUG_SERVER_TOKEN_DIGITS + 1] = {};

int ms_since(Clock::time_point start)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void set_timeout(int fd, int option, int ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Sends len bytes within the send budget; the heartbeat runs after every piece that went out.
void send_all_blocking(int fd, const char *data, size_t len)
{
    const Clock::time_point start = Clock::now();
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_timeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
    size_t sent = 0;
    while (sent < len && ms_since(start) <= kSendBudgetMs) {
        const size_t piece = len - sent < kSendPiece ? len - sent : kSendPiece;
        const ssize_t n = send(fd, data + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        sent += static_cast<size_t>(n);
        starvation_watchdog_heartbeat();
    }
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    s_tcp_send_stall_ms.fetch_add(static_cast<uint64_t>(ms_since(start)));
}

// Closes a connection after its reply. Request bytes the server did not read (an over-long line)
// would make the close reset the connection and could discard the reply before the client reads
// it, so the write side is shut first and what is left of the request is drained briefly.
void close_connection(int fd)
{
    shutdown(fd, SHUT_WR);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_timeout(fd, SO_RCVTIMEO, 200);
    char sink[4096];
    size_t drained = 0;
    while (drained < (1u << 20)) {
        const ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    close(fd);
}

enum class ReadResult { Line, TooLong, Dropped };

// Reads one request line into buf (kReqSize bytes). A line feed ends it, a carriage return just
// before it is dropped. The whole line must arrive within the receive budget.
ReadResult read_request(int fd, char *buf)
{
    const Clock::time_point start = Clock::now();
    size_t len = 0;
    buf[0] = '\0';
    for (;;) {
        const int left = kRecvBudgetMs - ms_since(start);
        if (left <= 0) return ReadResult::Dropped;
        set_timeout(fd, SO_RCVTIMEO, left);
        const ssize_t n = recv(fd, buf + len, DEBUG_SERVER_MAX_REQUEST - len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ReadResult::Dropped;
        len += static_cast<size_t>(n);
        buf[len] = '\0';
        char *lf = static_cast<char *>(std::memchr(buf, '\n', len));
        if (lf != nullptr) {
            *lf = '\0';
            if (lf > buf && lf[-1] == '\r') lf[-1] = '\0';
            return ReadResult::Line;
        }
        if (len >= DEBUG_SERVER_MAX_REQUEST) return ReadResult::TooLong;
    }
}

// Compares the line's start with the token in time independent of where they differ; the token
// must be followed by one blank. Returns the request after it, or null.
const char *strip_token(const char *line)
{
    unsigned diff = 0;
    size_t i = 0;
    for (; i < DEBUG_SERVER_TOKEN_DIGITS; ++i) {
        const char c = line[i];
        diff |= static_cast<unsigned char>(c ^ s_token[i]);
        if (c == '\0') return nullptr;
    }
    if (diff != 0 || line[i] != ' ') return nullptr;
    return line + i + 1;
}

// What the I/O thread does with a line it read: answer it itself, or hand the request after the
// token to the emulation thread.
enum class LineKind { Probe, TokenRefused, TooLong, Post };

LineKind classify_line(const char *line, bool too_long, const char **request)
{
    // The liveness probe is answered here, so it answers while the emulation thread is stuck.
    if (std::strstr(line, "\"ping\"") != nullptr) return LineKind::Probe;
    *request = strip_token(line);
    if (*request == nullptr) return LineKind::TokenRefused;
    // A cut request could run with a cut argument (an address missing its last digits), so it
    // is refused rather than run.
    if (too_long) return LineKind::TooLong;
    return LineKind::Post;
}

// The fixed reply of a line the I/O thread answers itself.
const char *fixed_reply(LineKind kind)
{
    switch (kind) {
    case LineKind::Probe: return kPingReply;
    case LineKind::TokenRefused: return kTokenReply;
    case LineKind::TooLong: return kTooLongReply;
    case LineKind::Post: break;
    }
    return nullptr;
}

// Runs a request on the calling thread, as a poll does.
void run_request(const char *line)
{
    s_resp_len = 0;
    if (s_resp_buf != nullptr) s_resp_buf[0] = '\0';
    s_in_command = 1;
    if (line[0] != '\0') debug_commands_run(line);
    s_in_command = 0;
    psx_clock_deadlines_changed(); // a command may have changed any device
}

void serve_connection(int fd)
{
    static char line[kReqSize];
    const ReadResult r = read_request(fd, line);
    if (r == ReadResult::Dropped) {
        close(fd);
        return;
    }
    const char *request = nullptr;
    const LineKind kind = classify_line(line, r == ReadResult::TooLong, &request);
    if (kind != LineKind::Post) {
        const char *reply = fixed_reply(kind);
        send_all_blocking(fd, reply, std::strlen(reply));
        close_connection(fd);
        return;
    }

    bool ready = false;
    {
        std::unique_lock<std::mutex> lock(*s_io_mutex);
        std::snprintf(s_io_req, sizeof s_io_req, "%s", request);
        s_io_state = 1;
        ++s_io_seq;
        s_io_req_cv->notify_one();
        int waited_ms = 0;
        while (s_io_state != 2 && s_io_running.load()) {
            if (s_io_resp_cv->wait_for(lock, std::chrono::milliseconds(1000)) ==
                std::cv_status::timeout) {
                if (waited_ms > 29000) break;
                waited_ms += 1000;
            }
        }
        ready = s_io_state == 2;
    }
    if (ready) {
        // The emulation thread writes the buffer only while a request is posted (state 1), and
        // only this thread posts, so the reply can be sent outside the lock.
        if (s_resp_len > 0) send_all_blocking(fd, s_resp_buf, s_resp_len);
        std::lock_guard<std::mutex> lock(*s_io_mutex);
        s_io_state = 0;
    } else {
        // The request stays posted; the emulation thread may run it later, and that late reply
        // is never sent.
        send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
    }
    close_connection(fd);
}

void io_thread_main()
{
    while (s_io_running.load()) {
        const int listen_fd = s_listen.load();
        if (listen_fd < 0) break;
        pollfd p{listen_fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready <= 0) continue;
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!s_io_running.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        serve_connection(fd);
    }
}

// Writes a fresh random token to the diagnostics folder, readable and writable by the user only.
bool write_token(char *path, size_t path_size)
{
    uint8_t raw[DEBUG_SERVER_TOKEN_DIGITS / 2];
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof raw; ++i) {
        s_token[2 * i] = hex[raw[i] >> 4];
        s_token[2 * i + 1] = hex[raw[i] & 15];
    }
    s_token[DEBUG_SERVER_TOKEN_DIGITS] = '\0';
    if (debug_diag_path(DEBUG_SERVER_TOKEN_FILE, path, path_size) == 0) return false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0;
    char text[DEBUG_SERVER_TOKEN_DIGITS + 1];
    std::memcpy(text, s_token, DEBUG_SERVER_TOKEN_DIGITS);
    text[DEBUG_SERVER_TOKEN_DIGITS] = '\n';
    ok = ok && write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text);
    ok = close(fd) == 0 && ok;
    return ok;
}

void append_piece(const char *text, size_t len)
{
    if (s_in_command != 1) return;
    const size_t need = s_resp_len + len + 2;
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap != 0 ? s_resp_cap : kRespInitial;
        while (cap < need && cap <= kRespMax) cap *= 2;
        if (cap < need || cap > kRespMax) return; // the piece is dropped, the reply keeps the rest
        char *grown = static_cast<char *>(std::realloc(s_resp_buf, cap));
        if (grown == nullptr) return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_buf[s_resp_len + len] = '\n';
    s_resp_buf[s_resp_len + len + 1] = '\0';
    s_resp_len += len + 1;
}

} // namespace

extern "C" void debug_server_init(int port)
{
    if (port > 0) s_port = port;
    if (s_listen.load() >= 0) return; // already listening
    debug_server_start_switches();

    char token_path[512];
    if (!write_token(token_path, sizeof token_path)) {
        std::printf("vandoriel: debug server cannot write its token file; not started\n");
        std::fflush(stdout);
        return;
    }

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s_listen_err = errno;
        std::printf("vandoriel: debug server socket() FAILED\n");
        std::fflush(stdout);
        return;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        s_listen_err = errno;
        std::printf("vandoriel: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        close(fd);
        s_listen.store(-1);
        return;
    }
    listen(fd, 16);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    s_listen_err = 0;
    s_listen.store(fd);
    std::printf("vandoriel: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::printf("vandoriel: debug server token in %s\n", token_path);
    std::fflush(stdout);

    phase_sampler_start();

    if (s_io_mutex == nullptr) {
        s_io_mutex = new std::mutex;
        s_io_req_cv = new std::condition_variable;
        s_io_resp_cv = new std::condition_variable;
    }
    if (s_resp_buf == nullptr) {
        s_resp_buf = static_cast<char *>(std::malloc(kRespInitial));
        s_resp_cap = s_resp_buf != nullptr ? kRespInitial : 0;
    }
    if (s_resp_buf != nullptr) {
        s_io_running.store(1);
        try {
            s_io_thread = new std::thread(io_thread_main);
            pthread_setname_np(s_io_thread->native_handle(), "psx-dbg-io");
        } catch (...) {
            s_io_thread = nullptr;
            s_io_running.store(0);
        }
    }

    debug_server_start_rings();
}

extern "C" void debug_server_poll(void)
{
    starvation_watchdog_heartbeat();
    if (s_io_mutex == nullptr || s_in_command != 0) return;

    static char line[kReqSize];
    uint64_t seq = 0;
    {
        // A poll never waits for the lock: when the I/O thread holds it, the next poll serves.
        std::unique_lock<std::mutex> lock(*s_io_mutex, std::try_to_lock);
        if (!lock.owns_lock() || s_io_state != 1) return;
        std::memcpy(line, s_io_req, sizeof line);
        line[kReqSize - 1] = '\0';
        seq = s_io_seq;
    }
    run_request(line);

    std::lock_guard<std::mutex> lock(*s_io_mutex);
    if (s_io_state == 1 && s_io_seq == seq) {
        s_io_state = 2;
        s_io_resp_cv->notify_all();
    }
}

extern "C" const char *debug_server_answer_line(const char *line, int too_long, size_t *length)
{
    static char copy[kReqSize];
    std::snprintf(copy, sizeof copy, "%s", line != nullptr ? line : "");
    const char *request = nullptr;
    const LineKind kind = classify_line(copy, too_long != 0, &request);
    const char *reply = kind == LineKind::Post ? nullptr : fixed_reply(kind);
    if (reply == nullptr) {
        run_request(request);
        reply = s_resp_buf != nullptr ? s_resp_buf : "";
        if (length != nullptr) *length = s_resp_len;
        return reply;
    }
    if (length != nullptr) *length = std::strlen(reply);
    return reply;
}

extern "C" const char *debug_server_token(void)
{
    return s_token;
}

extern "C" void debug_server_send_line(const char *text)
{
    if (text == nullptr) return;
    append_piece(text, std::strlen(text));
}

extern "C" int debug_server_send_fmt(const char *fmt, ...)
{
    if (s_in_command != 1) return 0;
    char local[65536];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < sizeof local) {
        append_piece(local, static_cast<size_t>(n));
        return 0;
    }
    char *big = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (big == nullptr) return 0;
    va_start(ap, fmt);
    const int m = std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    if (m >= 0) append_piece(big, static_cast<size_t>(m));
    std::free(big);
    return 0;
}

extern "C" void debug_server_flush_reply(void)
{
    if (s_io_mutex == nullptr || s_in_command != 1) return;
    {
        std::lock_guard<std::mutex> lock(*s_io_mutex);
        if (s_io_state != 1) return;
        s_io_state = 2;
        s_io_resp_cv->notify_all();
    }
    // The I/O thread sends the reply outside the lock and then returns to idle; wait for that,
    // two seconds at most (a client that stopped reading must not hold the caller).
    for (int waited = 0; waited < 400; ++waited) {
        {
            std::lock_guard<std::mutex> lock(*s_io_mutex);
            if (s_io_state != 2) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

extern "C" void debug_server_get_status(int *listening, int *port, int *last_error)
{
    if (listening != nullptr) *listening = s_listen.load() != -1 ? 1 : 0;
    if (port != nullptr) *port = s_port;
    if (last_error != nullptr) *last_error = s_listen_err;
}

extern "C" void debug_server_shutdown(void)
{
    s_io_running.store(0);
    const int fd = s_listen.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    if (s_io_thread != nullptr) {
        if (s_io_mutex != nullptr) {
            std::lock_guard<std::mutex> lock(*s_io_mutex);
            s_io_resp_cv->notify_all();
        }
        s_io_thread->join();
        delete s_io_thread;
        s_io_thread = nullptr;
    }
    // The request lock, its conditions and the reply buffer stay: a poll may still look at them.
}

extern "C" uint32_t debug_server_set_cpu(CPUState *cpu)
{
    debug_cpu_ptr = cpu;
    return guest_cycle_profile_install();
}

extern "C" uint32_t debug_guest_ra(void)
{
    return debug_cpu_ptr != nullptr ? debug_cpu_ptr->gpr[31] : 0;
}

extern "C" uint32_t debug_guest_sp(void)
{
    return debug_cpu_ptr != nullptr ? debug_cpu_ptr->gpr[29] : 0;
}

extern "C" uint64_t debug_server_get_tcp_stall_ms(void)
{
    return s_tcp_send_stall_ms.load();
}

extern "C" uint64_t debug_server_get_tcp_drops(void)
{
    return 0;
}

extern "C" int debug_server_is_connected(void)
{
    return 0;
}

extern "C" void debug_server_wait_if_paused(void) {}
