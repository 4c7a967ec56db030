// The debug server under load, in this process: how many requests a second one client gets
// answered, and how much a stand-in guest slows down while a client polls 100 times a second.
//
// The stand-in guest is a loop of fixed work units, each followed by a poll, the way the
// interrupt check polls between guest blocks. Run by hand: build/bench/bench_debug.
// BM_GuestBlocks/0 is the guest alone, /1 with the 100-per-second client; the "slowdown" counter
// of /1 compares its blocks per second with the last /0 run.

#include "debug/debug_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int s_port = 0;
std::string s_token;

int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void start_server()
{
    if (s_port != 0) return;
    s_port = free_port();
    debug_server_init(s_port);
    char buf[64] = {};
    FILE *f = std::fopen("diagnostics/debug-token", "r");
    if (f != nullptr) {
        if (std::fgets(buf, sizeof buf, f) != nullptr) buf[32] = '\0';
        std::fclose(f);
    }
    s_token = buf;
}

bool ask(const std::string &line)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    const std::string req = s_token + " " + line + "\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    size_t got = 0;
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got += static_cast<size_t>(n);
    close(fd);
    return got > 0;
}

// One unit of stand-in guest work (a few microseconds of arithmetic).
uint32_t guest_unit(uint32_t x)
{
    for (int i = 0; i < 2000; ++i) x = x * 1664525u + 1013904223u;
    return x;
}

void BM_RequestsPerSecond(benchmark::State &state)
{
    start_server();
    std::atomic<bool> run{true};
    std::thread guest([&] {
        uint32_t x = 1;
        while (run) {
            x = guest_unit(x);
            debug_server_poll();
        }
        benchmark::DoNotOptimize(x);
    });
    int64_t answered = 0;
    for (auto _ : state) answered += ask("{\"cmd\":\"frame\",\"id\":1}") ? 1 : 0;
    run = false;
    guest.join();
    state.SetItemsProcessed(answered);
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestsPerSecond)->UseRealTime()->MinTime(2.0);

double s_alone_blocks_per_s = 0;

void BM_GuestBlocks(benchmark::State &state)
{
    start_server();
    const bool polling = state.range(0) != 0;
    std::atomic<bool> run{true};
    std::thread client;
    if (polling) {
        client = std::thread([&] {
            auto next = std::chrono::steady_clock::now();
            while (run) {
                ask("{\"cmd\":\"get_registers\",\"id\":2}");
                next += std::chrono::milliseconds(10); // 100 requests a second
                std::this_thread::sleep_until(next);
            }
        });
    }
    uint32_t x = 1;
    int64_t blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        x = guest_unit(x);
        debug_server_poll();
        ++blocks;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run = false;
    if (client.joinable()) client.join();
    benchmark::DoNotOptimize(x);
    const double rate = static_cast<double>(blocks) / seconds;
    state.counters["blocks_per_s"] = rate;
    if (!polling) s_alone_blocks_per_s = rate;
    if (polling && s_alone_blocks_per_s > 0) state.counters["slowdown"] = s_alone_blocks_per_s / rate;
}
BENCHMARK(BM_GuestBlocks)->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0);

} // namespace
