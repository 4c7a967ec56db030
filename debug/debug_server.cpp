// The debug server's transport and request loop (see debug_server.h).
//
// Owns the listener, the I/O thread, the request hand-off between the I/O thread and the
// emulation thread, the reply buffer, the access token and the frame counter s_frame_count.
// The command table (debug_commands), the start-up switches and rings (server_start) and the
// phase sampler (phase_sampler) are separate modules this one drives.
//
// Threads: the I/O thread serves every open connection at once from one poll loop, so no client
// (one that sends half a line, or trickles bytes after a refusal) holds up another. Each
// connection has a deadline for its whole request line (2 s from its arrival), for sending its
// reply (15 s) and for draining what it sent past its line after the reply (200 ms in all). The
// liveness probe, token refusals and over-long lines are answered by the I/O thread itself, at
// once; every other request is queued in arrival order and handed to the emulation thread one at
// a time, which serves it at its next poll outside a render-pass span. A request the emulation
// thread does not answer within 30 s gets the busy reply and the next one is handed over. The
// request lock is held only to post a request or to copy a reply out of the reply buffer; a poll
// wakes the I/O thread through a pipe when the reply is ready. Sockets are POSIX sockets bound to
// 127.0.0.1 only.

#include "debug/debug_server.h"

#include "core/clock.h"
#include "core/debug_hooks.h"
#include "core/guest_cycle_profile.h"
#include "core/starvation_watchdog.h"
#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/frame_records.h"
#include "debug/phase_sampler.h"
#include "debug/server_start.h"
#include "overlay/lockstep.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReqSize = DEBUG_SERVER_MAX_REQUEST + 1;
constexpr size_t kRespInitial = 65536;
constexpr size_t kRespMax = 64u * 1024u * 1024u;
constexpr int kRecvBudgetMs = 2000;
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
// The post the running command serves (0: a command not served from a post, or none).
uint64_t s_serving_seq = 0;
// The reason of the fatal halt that stopped the run, JSON-escaped; empty while the run goes on.
char s_halt_reason[2048];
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

// One connection of the poll loop and where it is in its life.
struct Connection {
    enum Phase { reading, queued, waiting, sending, draining } phase = reading;
    int fd = -1;
    Clock::time_point deadline;
    std::string in;  // the request line as far as it came
    std::string out; // the reply being sent
    size_t sent = 0, drained = 0;
    Clock::time_point send_start;
};

// Open connections beyond this are closed as they arrive, so a flood cannot use up descriptors;
// each slot frees within a few seconds whatever its client does.
constexpr size_t kMaxConnections = 256;
constexpr int kReplyWaitMs = 30000;
constexpr int kDrainBudgetMs = 200;
constexpr size_t kDrainMax = 1u << 20;

// The pipe through which a poll that finished a request wakes the I/O thread.
int s_wake[2] = {-1, -1};

void wake_io_thread()
{
    if (s_wake[1] < 0) return;
    const char b = 1;
    [[maybe_unused]] const ssize_t n = write(s_wake[1], &b, 1);
}

void close_now(Connection &c)
{
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

void start_sending(Connection &c, std::string reply)
{
    c.out = std::move(reply);
    c.sent = 0;
    c.phase = Connection::sending;
    c.send_start = Clock::now();
    c.deadline = c.send_start + std::chrono::milliseconds(kSendBudgetMs);
}

// After the reply: request bytes the server did not read (an over-long line) would make the close
// reset the connection and could discard the reply before the client reads it, so the write side
// is shut first and what is left of the request is drained briefly.
void start_draining(Connection &c)
{
    shutdown(c.fd, SHUT_WR);
    c.phase = Connection::draining;
    c.drained = 0;
    c.deadline = Clock::now() + std::chrono::milliseconds(kDrainBudgetMs);
}

// A reply is sent, or its send budget is spent: the time since its send began joins the send-stall
// figure. Only a connection that went through start_sending has a send start; one whose reply is
// empty drains without sending and adds nothing.
void end_sending(Connection &c)
{
    s_tcp_send_stall_ms.fetch_add(static_cast<uint64_t>(ms_since(c.send_start)));
    start_draining(c);
}

// Reads what the client sent; once a line (or the most a line may hold) is there, answers it here
// or queues it for the emulation thread.
void on_readable(Connection &c, std::deque<Connection *> &queue)
{
    char buf[4096];
    for (;;) {
        const size_t room = DEBUG_SERVER_MAX_REQUEST - c.in.size();
        const ssize_t n = recv(c.fd, buf, room < sizeof buf ? room : sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_now(c); // gone before its line was complete: no reply
            return;
        }
        c.in.append(buf, static_cast<size_t>(n));
        const size_t lf = c.in.find('\n');
        const bool too_long = lf == std::string::npos && c.in.size() >= DEBUG_SERVER_MAX_REQUEST;
        if (lf == std::string::npos && !too_long) continue;
        if (lf != std::string::npos) {
            c.in.resize(lf);
            if (!c.in.empty() && c.in.back() == '\r') c.in.pop_back();
        }
        const char *request = nullptr;
        const LineKind kind = classify_line(c.in.c_str(), too_long, &request);
        if (kind != LineKind::Post) {
            start_sending(c, fixed_reply(kind));
            return;
        }
        c.in.erase(0, static_cast<size_t>(request - c.in.c_str()));
        c.phase = Connection::queued;
        queue.push_back(&c);
        return;
    }
}

void on_writable(Connection &c)
{
    while (c.sent < c.out.size()) {
        const size_t piece = c.out.size() - c.sent < kSendPiece ? c.out.size() - c.sent : kSendPiece;
        const ssize_t n = send(c.fd, c.out.data() + c.sent, piece, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_now(c);
            return;
        }
        c.sent += static_cast<size_t>(n);
        starvation_watchdog_heartbeat();
    }
    end_sending(c);
}

void on_drainable(Connection &c)
{
    char sink[4096];
    for (;;) {
        const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        c.drained += n > 0 ? static_cast<size_t>(n) : 0;
        if (n <= 0 || c.drained >= kDrainMax) {
            close_now(c);
            return;
        }
    }
}

// Hands the oldest queued request to the emulation thread when none is out, and takes a finished
// reply back.
void exchange_with_guest(std::deque<Connection *> &queue, Connection *&posted, Clock::time_point &posted_at)
{
    if (posted != nullptr) {
        bool ready = false;
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(*s_io_mutex);
            if (s_io_state == 2) {
                // The emulation thread writes the buffer only while a request is posted (state 1).
                reply.assign(s_resp_buf != nullptr ? s_resp_buf : "", s_resp_len);
                s_io_state = 0;
                ready = true;
            }
        }
        if (ready) {
            if (posted->fd >= 0) {
                if (reply.empty()) start_draining(*posted); // an empty request answers nothing
                else start_sending(*posted, std::move(reply));
            }
            posted = nullptr;
        } else if (ms_since(posted_at) > kReplyWaitMs) {
            // The request stays posted; the emulation thread may run it later, and that late reply
            // is never sent (the next post has its own number).
            if (posted->fd >= 0) start_sending(*posted, kBusyReply);
            posted = nullptr;
        }
    }
    while (posted == nullptr && !queue.empty()) {
        Connection *c = queue.front();
        queue.pop_front();
        if (c->fd < 0) continue;
        std::lock_guard<std::mutex> lock(*s_io_mutex);
        std::snprintf(s_io_req, sizeof s_io_req, "%s", c->in.c_str());
        s_io_state = 1;
        ++s_io_seq;
        s_io_req_cv->notify_one();
        c->phase = Connection::waiting;
        posted = c;
        posted_at = Clock::now();
    }
}

void io_thread_main()
{
    std::vector<std::unique_ptr<Connection>> conns;
    std::deque<Connection *> queue;
    Connection *posted = nullptr;
    Clock::time_point posted_at;
    std::vector<pollfd> fds;
    while (s_io_running.load()) {
        const int listen_fd = s_listen.load();
        if (listen_fd < 0) break;
        fds.clear();
        fds.push_back(pollfd{listen_fd, POLLIN, 0});
        fds.push_back(pollfd{s_wake[0], POLLIN, 0});
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(100);
        for (const auto &c : conns) {
            short events = 0;
            if (c->phase == Connection::reading || c->phase == Connection::draining) events = POLLIN;
            else if (c->phase == Connection::sending) events = POLLOUT;
            // A connection waiting for the guest is not watched at all: a client that went away would
            // otherwise wake the loop again and again with its hang-up until the reply comes.
            fds.push_back(pollfd{events != 0 ? c->fd : -1, events, 0});
            if (events != 0 && c->deadline < next) next = c->deadline;
        }
        if (posted != nullptr && posted_at + std::chrono::milliseconds(kReplyWaitMs + 1) < next)
            next = posted_at + std::chrono::milliseconds(kReplyWaitMs + 1);
        const int wait_ms = std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             next - Clock::now()).count()) + 1);
        const int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char sink[64];
            while (read(s_wake[0], sink, sizeof sink) > 0) {
            }
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            Connection &c = *conns[i];
            const short rev = fds[i + 2].revents;
            if (rev == 0 || c.fd < 0) continue;
            if (c.phase == Connection::reading) on_readable(c, queue);
            else if (c.phase == Connection::sending) on_writable(c);
            else if (c.phase == Connection::draining) on_drainable(c);
        }
        // Deadlines: a line that never came is dropped without a reply, a reply that could not be
        // sent is given up, a drain ends.
        const Clock::time_point now = Clock::now();
        for (const auto &c : conns) {
            if (c->fd < 0 || now < c->deadline) continue;
            if (c->phase == Connection::reading || c->phase == Connection::draining) close_now(*c);
            else if (c->phase == Connection::sending) end_sending(*c);
        }
        exchange_with_guest(queue, posted, posted_at);
        // New connections, up to the limit.
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (conns.size() >= kMaxConnections) {
                    close(fd);
                    continue;
                }
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                c->deadline = Clock::now() + std::chrono::milliseconds(kRecvBudgetMs);
                conns.push_back(std::move(c));
            }
        }
        // Closed connections leave the list (a queued or posted one only once it is out of both).
        conns.erase(std::remove_if(conns.begin(), conns.end(),
                                   [&](const std::unique_ptr<Connection> &c) {
                                       return c->fd < 0 && c.get() != posted &&
                                              std::find(queue.begin(), queue.end(), c.get()) == queue.end();
                                   }),
                    conns.end());
    }
    for (const auto &c : conns) close_now(*c);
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

// The emulation thread's reply to post seq is complete: the I/O thread sends it, unless that post
// was given up on and another one took its place.
void publish_reply(uint64_t seq)
{
    std::lock_guard<std::mutex> lock(*s_io_mutex);
    if (s_io_state == 1 && s_io_seq == seq) {
        s_io_state = 2;
        s_io_resp_cv->notify_all();
        wake_io_thread();
    }
}

// The reply of a request the halt stopped or that a halted run cannot carry out.
void send_halted(int id, const char *escaped_reason)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"emulation halted\",\"halt\":\"%s\"}", id,
                          escaped_reason);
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
    listen(fd, 64);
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
    if (s_wake[0] < 0 && pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0) s_wake[0] = s_wake[1] = -1;
    if (s_resp_buf != nullptr && s_wake[0] >= 0) {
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
    // Inside a render-pass span (the pass polls through the interpreter running the span's code)
    // no request is served: the span's effects are about to be rolled back, and the pass cuts a
    // span off by jumping back into itself when the span reads a device it does not checkpoint or
    // overruns its cycle budget. A handler caught by that jump (a read_ram of an SPU register)
    // would never finish its command, so the server would stay "in a command" and refuse every
    // later request. The request waits for the first poll after the pass, or after a fatal halt
    // inside the span, which ends the span for good and disarms that jump (the halt's polls serve).
    if (s_io_mutex == nullptr || s_in_command != 0 || g_psx_render_pass_active) return;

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
    s_serving_seq = seq;
    run_request(line);
    s_serving_seq = 0;
    publish_reply(seq);
}

extern "C" const char *debug_server_command(void)
{
    return s_in_command == 1 ? debug_commands_running() : nullptr;
}

extern "C" void debug_server_halted(const char *reason)
{
    static char why[sizeof s_halt_reason];
    debug_json_escape(reason != nullptr ? reason : "(fatal)", why, sizeof why);
    if (s_halt_reason[0] == '\0') std::memcpy(s_halt_reason, why, sizeof why);
    // No frame comes to play the rest of a running input route.
    frame_records_input_route_stop();
    if (s_in_command != 1) return;
    // The handler the halt stopped never returns, so what it meant to answer is replaced by a reply
    // that names the halt; the command then ends here as it would have after its handler, and the
    // halt's own polls serve the requests after it.
    int id = 0;
    debug_commands_abandon(&id);
    s_resp_len = 0;
    if (s_resp_buf != nullptr) s_resp_buf[0] = '\0';
    send_halted(id, why);
    s_in_command = 0;
    const uint64_t seq = s_serving_seq;
    s_serving_seq = 0;
    if (seq != 0) publish_reply(seq);
}

extern "C" int debug_server_refuse_halted(int id)
{
    if (s_halt_reason[0] == '\0') return 0;
    send_halted(id, s_halt_reason);
    return 1;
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

extern "C" int debug_server_request_posted(void)
{
    if (s_io_mutex == nullptr) return 0;
    std::lock_guard<std::mutex> lock(*s_io_mutex);
    return s_io_state == 1 ? 1 : 0;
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
        wake_io_thread();
    }
    // The I/O thread copies the reply out and then returns to idle; wait for that, two seconds at
    // most.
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

// The machine and its devices reach the server and its records through the debug hooks table.
extern "C" void debug_server_install_hooks(void)
{
    g_psx_debug_hooks.record_event = event_ring_record_aux;
    g_psx_debug_hooks.server_poll = debug_server_poll;
    g_psx_debug_hooks.server_status = debug_server_get_status;
    g_psx_debug_hooks.server_command = debug_server_command;
    g_psx_debug_hooks.server_halted = debug_server_halted;
    g_psx_debug_hooks.server_tcp_stall_ms = debug_server_get_tcp_stall_ms;
    g_psx_debug_hooks.server_tcp_drops = debug_server_get_tcp_drops;
    g_psx_debug_hooks.ram_read_watch = debug_server_trace_ram_read_watch;
    g_psx_debug_hooks.freeze_frame_history_json = debug_server_freeze_dump_frame_history_json;
    g_psx_debug_hooks.freeze_dirty_block_json = debug_server_freeze_dump_dirty_block_json;
}

namespace {
[[maybe_unused]] const bool s_hooks_installed = (debug_server_install_hooks(), true);
} // namespace
