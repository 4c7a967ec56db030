// The debug server's transport in this process: a started server, a stand-in emulation thread
// that polls it between "guest blocks", and loopback clients; requests that halt the run, and the
// requests after a halt. These tests also run under the sanitizers, which then check the soak for
// leaks.

#include "debug/debug_server.h"

#include "cdrom/cdrom.h"
#include "debug/debug_frontend.h"

#include "debug_client.h"
#include "tests/support/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using debug_client::request;

// Starts the server on a free port with a polling thread that stands for the guest: every loop
// is one "block", which advances the frame counter and polls.
class Server : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = debug_client::free_port();
        debug_server_init(port);
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        ASSERT_EQ(listening, 1);
        token = debug_client::read_token();
        ASSERT_EQ(token.size(), 32u);
        start_guest();
    }
    void TearDown() override
    {
        stop_guest();
        debug_server_shutdown();
    }
    void start_guest()
    {
        running = true;
        guest = std::thread([this] {
            while (running) {
                ++s_frame_count;
                ++blocks;
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    void stop_guest()
    {
        running = false;
        if (guest.joinable()) guest.join();
    }
    std::string authed(const std::string &line) { return request(port, token + " " + line); }

    int port = 0;
    std::string token;
    std::thread guest;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> blocks{0};
};

size_t open_fds()
{
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr) ++n;
    if (d != nullptr) closedir(d);
    return n;
}

// The server closes its side of a connection just after the client has read the reply, so the
// count is taken once it no longer changes.
size_t settled_fds()
{
    size_t last = open_fds();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const size_t now = open_fds();
        if (now == last) return now;
        last = now;
    }
    return last;
}

TEST_F(Server, TokenFileIsPrivateHexAndRequiredForEverythingButTheProbe)
{
    struct stat st{};
    ASSERT_EQ(stat("diagnostics/debug-token", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (char c : token) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << token;

    EXPECT_EQ(request(port, "frame"), "error: token required\n");
    EXPECT_EQ(request(port, "{\"cmd\":\"frame\",\"id\":3}"), "error: token required\n");
    EXPECT_EQ(request(port, token + "frame"), "error: token required\n"); // no blank after it
    std::string wrong = token;
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    EXPECT_EQ(request(port, wrong + " frame"), "error: token required\n");
    EXPECT_EQ(request(port, ""), "error: token required\n");

    const std::string r = authed("{\"cmd\":\"frame\",\"id\":3}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u) << r;
    EXPECT_EQ(r.back(), '\n');
}

TEST_F(Server, ProbeIsAnsweredByTheIoThreadEvenWhileTheGuestIsStopped)
{
    stop_guest(); // nothing polls now
    const std::string pong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
    EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":77}"), pong); // id 0 whatever the request says
    EXPECT_EQ(request(port, "{\"cmd\":\"frame\",\"note\":\"ping\"}"), pong);
    EXPECT_EQ(request(port, token + " {\"cmd\":\"ping\"}"), pong);
    start_guest();
    // A bare ping reaches the table's ping command on the emulation thread.
    const std::string r = authed("ping");
    EXPECT_NE(r.find("\"dispatch_miss_total\":"), std::string::npos) << r;
    EXPECT_EQ(r.find("io_thread"), std::string::npos) << r;
}

TEST_F(Server, RequestIdsUnknownNamesAndBadInputAreAnswered)
{
    EXPECT_EQ(authed("{\"cmd\":\"no_such_command\",\"id\":12}"),
              "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n");
    // Ids: quoted hex, bare decimal, quoted non-number, negative.
    EXPECT_EQ(authed("{\"cmd\":\"x\",\"id\":\"0x1f\"}").rfind("{\"id\":31,", 0), 0u);
    EXPECT_EQ(authed("{\"cmd\":\"x\",\"id\":31}").rfind("{\"id\":31,", 0), 0u);
    EXPECT_EQ(authed("{\"cmd\":\"x\",\"id\":\"abc\"}").rfind("{\"id\":0,", 0), 0u);
    EXPECT_EQ(authed("{\"cmd\":\"x\",\"id\":-4}").rfind("{\"id\":-4,", 0), 0u);
    // Malformed JSON: the name is whatever the line holds, so it is an unknown command.
    EXPECT_EQ(authed("{\"cmd\":\"frame").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
    EXPECT_EQ(authed("{{{{\"id\":7 ]]]"), "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
    // A carriage return before the line feed is dropped.
    EXPECT_EQ(debug_client::raw(port, token + " {\"cmd\":\"nope\",\"id\":2}\r\n"),
              "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
    // An empty request after the token: no reply bytes.
    EXPECT_EQ(authed(""), "");
    // A line past the limit is refused without running it (a cut argument could change its
    // meaning), and the reply still reaches the client.
    const std::string long_line = token + " {\"cmd\":\"write_ram\",\"pad\":\"" + std::string(9000, 'x') + "\"}";
    EXPECT_EQ(request(port, long_line), "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n");
    EXPECT_EQ(request(port, std::string(9000, 'y')), "error: token required\n");
}

// The send-stall figure (which the freeze report prints) counts time spent sending replies: an
// empty request sends nothing and adds nothing, and a reply adds at most the time its request took.
TEST_F(Server, SendStallCountsOnlyTimeSpentSendingReplies)
{
    const uint64_t before = debug_server_get_tcp_stall_ms();
    EXPECT_EQ(authed(""), "");
    EXPECT_EQ(debug_server_get_tcp_stall_ms(), before) << "an empty request sends nothing";

    const auto start = std::chrono::steady_clock::now();
    const std::string r = authed("{\"cmd\":\"frame\",\"id\":4}");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true", 0), 0u) << r;
    EXPECT_LE(debug_server_get_tcp_stall_ms() - before, static_cast<uint64_t>(took.count()) + 1);
}

TEST_F(Server, SilentClientIsDroppedAndOthersAreServedAfterIt)
{
    const int silent = debug_client::connect_to(port);
    ASSERT_GE(silent, 0);
    const auto start = std::chrono::steady_clock::now();
    // Served once the silent client's receive limit has passed.
    const std::string r = authed("{\"cmd\":\"frame\",\"id\":9}");
    EXPECT_EQ(r.rfind("{\"id\":9,\"ok\":true", 0), 0u) << r;
    // The silent client was closed without a reply.
    EXPECT_EQ(debug_client::read_all(silent), "");
    close(silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(Server, BusyReplyWhenTheGuestNeverPollsAndTheLateRequestIsNotSent)
{
    stop_guest();
    const std::string r = authed("{\"cmd\":\"frame\",\"id\":1}");
    EXPECT_EQ(r, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    start_guest();
    // The next request replaces the stale one and gets its own reply.
    EXPECT_EQ(authed("{\"cmd\":\"nope\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
}

// Byte writes a debug client makes with write_ram. kDma5Setup enables DMA channel 5 and asks it
// for a block transfer of 0xFFFF blocks of 0xFFFF words, more than RAM holds; the write of
// kDma5Start, the last byte of its channel control, starts it, and the DMA controller halts the run
// inside that request. kGpuSetup puts the word 0xF0000000, a GPU command that does not exist, in RAM
// at 0x80100000, enables DMA channel 2 and asks it for one block of one word from there; the write
// of kGpuStart starts it, and the GPU halts the run on that word.
struct Write {
    uint32_t addr, val;
};
const Write kDma5Setup[] = {
    {0x1F8010F2u, 0xE5u}, // DPCR bits 16-23: channel 5 enabled (bit 23), channel 4 as at reset
    {0x1F8010D4u, 0xFFu}, {0x1F8010D5u, 0xFFu}, {0x1F8010D6u, 0xFFu}, {0x1F8010D7u, 0xFFu}, // BCR
    {0x1F8010D8u, 0x01u}, {0x1F8010D9u, 0x02u}, {0x1F8010DAu, 0x00u}, // CHCR 0x00000201: from RAM, blocks
};
const Write kDma5Start = {0x1F8010DBu, 0x01u};
const Write kGpuSetup[] = {
    {0x80100000u, 0x00u}, {0x80100001u, 0x00u}, {0x80100002u, 0x00u}, {0x80100003u, 0xF0u}, // the word
    {0x1F8010F1u, 0x4Bu}, // DPCR bits 8-15: channel 2 enabled (bit 11), channel 3 as at reset
    {0x1F8010A0u, 0x00u}, {0x1F8010A1u, 0x00u}, {0x1F8010A2u, 0x10u}, {0x1F8010A3u, 0x00u}, // MADR 0x00100000
    {0x1F8010A4u, 0x01u}, {0x1F8010A5u, 0x00u}, {0x1F8010A6u, 0x01u}, {0x1F8010A7u, 0x00u}, // BCR: 1 block of 1
    {0x1F8010A8u, 0x01u}, {0x1F8010A9u, 0x02u}, {0x1F8010AAu, 0x00u}, // CHCR 0x00000201
};
const Write kGpuStart = {0x1F8010ABu, 0x01u};
const char kDma5Halt[] = "DMA ch5 insane transfer length 0xFFFE0001 words (MADR=0x00000000 BCR=0xFFFFFFFF CHCR=0x01000201)";

std::string write_line(int id, const Write &w)
{
    char line[160];
    std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"id\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%02X\"}", id, w.addr,
                  w.val);
    return line;
}

std::string halted_reply(int id, const std::string &reason)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"emulation halted\",\"halt\":\"" + reason + "\"}";
}

std::vector<std::string> lines_of(const char *path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string r; std::getline(in, r);) lines.push_back(r);
    return lines;
}

// Runs the machine's side in a child process: the main thread boots the machine, runs set_up,
// starts the server and polls it as the emulation thread does; a client thread sends the requests
// that client(port) makes and then ends the child with code 0. The replies are the client's to
// keep.
template <typename SetUp, typename Client> void serve_in_child(int port, SetUp set_up, Client client)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    set_up();
    debug_server_init(port);
    std::thread([port, client] {
        client(port);
        std::_Exit(0);
    }).detach();
    for (;;) {
        debug_server_poll();
        usleep(100);
    }
}

// A request that stops the run inside its command: the write of kDma5Start. In a child process, a
// client thread sends the requests: the halting one is answered with the halt, the next is
// answered from the halted machine, and so are a second halting request and the one after it, and
// a third that makes the GPU halt the run on a word DMA channel 2 sends it. The player's line of
// each says that the request caused the stop and names what it did, at no place in the title's code
// (the request's stores have none). The run stays stopped by the first halt: a request that only
// the run could carry out, asked last, is answered with that halt's reason, not the GPU's.
TEST(DebugServerHalt, ARequestThatHaltsTheRunIsAnsweredWithTheHaltAndTheNextIsAnswered)
{
    const auto client = [](int port) {
        const std::string token = debug_client::read_token();
        std::ofstream out("replies.txt");
        int id = 0;
        const auto ask = [&](const std::string &line) { out << request(port, token + " " + line); };
        for (const Write &w : kDma5Setup) ask(write_line(++id, w));
        for (int round = 0; round < 2; ++round) {
            ask(write_line(++id, kDma5Start));
            ask("{\"cmd\":\"frame\",\"id\":" + std::to_string(++id) + "}");
        }
        for (const Write &w : kGpuSetup) ask(write_line(++id, w));
        ask(write_line(++id, kGpuStart));
        ask("{\"cmd\":\"frame\",\"id\":" + std::to_string(++id) + "}");
        ask("{\"cmd\":\"savestate\",\"id\":" + std::to_string(++id) + ",\"slot\":0,\"op\":\"save\"}");
    };
    const int port = debug_client::free_port();
    EXPECT_EXIT(serve_in_child(port, [] {}, client), ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr("the debug request \"write_ram\" started DMA channel 5 for "
                                                      "0xFFFE0001 words, more than the console's memory holds; the "
                                                      "request caused this stop, not the disc\n"),
                                 ::testing::HasSubstr("the debug request \"write_ram\" sent the GPU the command word "
                                                      "0xF0000000, which this emulation cannot carry out; the request "
                                                      "caused this stop, not the disc\n")));

    const std::vector<std::string> replies = lines_of("replies.txt");
    const size_t setup = std::size(kDma5Setup), gpu_setup = std::size(kGpuSetup);
    ASSERT_EQ(replies.size(), setup + 4 + gpu_setup + 2 + 1);
    size_t at = 0;
    for (; at < setup; ++at) EXPECT_EQ(replies[at], "{\"id\":" + std::to_string(at + 1) + ",\"ok\":true}");
    const auto halted_then_answered = [&](const std::string &reason) {
        const int id = static_cast<int>(at) + 1;
        EXPECT_EQ(replies[at], halted_reply(id, reason)) << at;
        EXPECT_EQ(replies[at + 1].rfind("{\"id\":" + std::to_string(id + 1) + ",\"ok\":true,\"frame\":", 0), 0u)
            << replies[at + 1];
        at += 2;
    };
    for (int round = 0; round < 2; ++round) halted_then_answered(kDma5Halt);
    for (size_t i = 0; i < gpu_setup; ++i, ++at)
        EXPECT_EQ(replies[at], "{\"id\":" + std::to_string(at + 1) + ",\"ok\":true}");
    halted_then_answered("GPU GP0 unknown command 0xF0 (word 0xF0000000)");
    EXPECT_EQ(replies[at], halted_reply(static_cast<int>(at) + 1, kDma5Halt));
}

// What the stand-in frontend of the child below was asked to do later.
int g_saves_asked = 0, g_shots_asked = 0;

// After a halt no emulation loop runs again, so a request whose work that loop would carry out
// later is answered with the halt that stopped the run, as a request that halts is, and leaves
// nothing waiting: save states, a picture of the next present, a change or reinsertion of the
// disc, pad input, a frame's recorded accesses, the next drawing's quads, the passes and stereo
// pairs of frames to come, a break in code that would run, a frame the run has not reached. The
// queries after them show nothing was asked of the frontend, the disc stays the one selected, no
// pad override is set, the input route started before the halt was stopped by it, and nothing is
// armed. What needs no later frame (a frame already reached, the disarming forms) is answered.
TEST(DebugServerHalt, WhatOnlyTheRunCouldCarryOutIsAnsweredWithTheHaltAfterIt)
{
    const char *const deferred[] = {
        "{\"cmd\":\"savestate\",\"id\":%d,\"slot\":3,\"op\":\"save\"}",
        "{\"cmd\":\"savestate\",\"id\":%d,\"slot\":3,\"op\":\"load\"}",
        "{\"cmd\":\"present_shot\",\"id\":%d}",
        "{\"cmd\":\"disc_select\",\"id\":%d,\"n\":2}",
        "{\"cmd\":\"cd_reinsert\",\"id\":%d}",
        "{\"cmd\":\"input_route_start\",\"id\":%d}", // before the overrides, which it would clear
        "{\"cmd\":\"press\",\"id\":%d,\"buttons\":16}",
        "{\"cmd\":\"set_input\",\"id\":%d,\"buttons\":\"0x10\"}",
        "{\"cmd\":\"set_input\",\"id\":%d,\"buttons\":\"0x10\",\"port\":2}",
        "{\"cmd\":\"set_input\",\"id\":%d,\"layer\":\"host\",\"buttons\":\"0x10\"}",
        "{\"cmd\":\"record_frame\",\"id\":%d,\"frame\":40}",
        "{\"cmd\":\"capture_quads\",\"id\":%d}",
        "{\"cmd\":\"render_pass_dump\",\"id\":%d,\"path\":\"passes\",\"count\":2}",
        "{\"cmd\":\"stereo_dump\",\"id\":%d,\"path\":\"pairs\"}",
        "{\"cmd\":\"dirty_break_range\",\"id\":%d,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}",
        "{\"cmd\":\"capture_freeze\",\"id\":%d,\"frame\":40}",
    };
    // The machine's frame count stays 0 here.
    const struct {
        const char *line, *reply;
    } answered[] = {
        {"{\"cmd\":\"record_frame\",\"id\":210}", "{\"id\":210,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":211,\"path\":\"passes\",\"count\":0}",
         "{\"id\":211,\"ok\":true,\"count\":0,\"folder\":\"diagnostics/passes\"}"},
        {"{\"cmd\":\"capture_freeze\",\"id\":212,\"frame\":0}",
         "{\"id\":212,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":0,\"frozen\":0}"},
        {"{\"cmd\":\"capture_freeze\",\"id\":213}", "{\"id\":213,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":0,\"frozen\":0}"},
        {"{\"cmd\":\"dirty_break_clear\",\"id\":214}", "{\"id\":214,\"ok\":true}"},
    };
    const auto set_up = [] {
        s_frame_count = 0; // no frame has run
        DebugFrontendHooks h{};
        h.savestate_request_save = [](int) { return ++g_saves_asked, 1; };
        h.savestate_request_load = [](int) { return ++g_saves_asked, 1; };
        h.savestate_status_json = [](char *buf, size_t size) {
            return std::snprintf(buf, size, "\"pending\":%d", g_saves_asked);
        };
        h.present_shot_request = [](const char *) { return ++g_shots_asked, 1; };
        h.present_shot_seq = [] { return g_shots_asked; };
        debug_frontend_install(&h);
        const char *discs[] = {"one.cue", "two.cue"};
        cdrom_disc_roster_set(discs, 2, 1);
    };
    const auto client = [&deferred, &answered](int port) {
        const std::string token = debug_client::read_token();
        std::ofstream out("replies.txt");
        const auto ask = [&](const std::string &line) { out << request(port, token + " " + line); };
        // A route of one step of 5 frames, started before the halt; no frame plays any of it.
        ask("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":5,\"buttons\":16}");
        ask("{\"cmd\":\"input_route_start\",\"id\":1}");
        for (const Write &w : kDma5Setup) ask(write_line(2, w));
        ask(write_line(3, kDma5Start));
        int id = 100;
        char line[160];
        for (const char *form : deferred) {
            std::snprintf(line, sizeof line, form, ++id);
            ask(line);
        }
        ask("{\"cmd\":\"savestate_status\",\"id\":200}");
        ask("{\"cmd\":\"present_shot_seq\",\"id\":201}");
        ask("{\"cmd\":\"disc_select\",\"id\":202}");
        ask("{\"cmd\":\"pad_status\",\"id\":203}");
        ask("{\"cmd\":\"input_route_status\",\"id\":204}");
        ask("{\"cmd\":\"record_frame_dump\",\"id\":205}");
        ask("{\"cmd\":\"dirty_break_state\",\"id\":206}");
        ask("{\"cmd\":\"capture_freeze\",\"id\":207}");
        for (const auto &a : answered) ask(a.line);
    };
    const int port = debug_client::free_port();
    EXPECT_EXIT(serve_in_child(port, set_up, client), ::testing::ExitedWithCode(0), "emulation halted");

    std::vector<std::string> replies = lines_of("replies.txt");
    std::erase(replies, std::string()); // record_frame_dump's reply ends with an empty line
    const size_t setup = std::size(kDma5Setup), count = std::size(deferred);
    ASSERT_EQ(replies.size(), 2 + setup + 1 + count + 8 + std::size(answered));
    EXPECT_EQ(replies[0], "{\"id\":1,\"ok\":true,\"steps\":1}");
    EXPECT_EQ(replies[1], "{\"id\":1,\"ok\":true,\"steps\":1,\"start_frame\":0}");
    EXPECT_EQ(replies[2 + setup], halted_reply(3, kDma5Halt));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(deferred[i]);
        EXPECT_EQ(replies[3 + setup + i], halted_reply(101 + static_cast<int>(i), kDma5Halt));
    }
    const auto answer = [&](size_t k) {
        SCOPED_TRACE(replies[3 + setup + count + k]);
        return nlohmann::json::parse(replies[3 + setup + count + k]);
    };
    EXPECT_EQ(answer(0), nlohmann::json::parse("{\"id\":200,\"ok\":true,\"pending\":0}"));
    EXPECT_EQ(answer(1).value("seq", -1), 0);
    EXPECT_EQ(answer(2).value("selected", -1), 1);
    EXPECT_EQ(answer(3).value("override", 0), -1);
    EXPECT_EQ(answer(3).value("override_p2", 0), -1);
    EXPECT_EQ(answer(3).value("host_layer", true), false);
    EXPECT_EQ(answer(4).value("active", true), false);
    EXPECT_EQ(answer(4).value("remaining", -1), 0);
    EXPECT_EQ(answer(4).value("steps", 0), 1);
    EXPECT_EQ(answer(5).value("frame", 0), -1);
    EXPECT_EQ(answer(6).value("active", true), false);
    EXPECT_EQ(answer(7).value("freeze_frame", -1), 0);
    for (size_t k = 0; k < std::size(answered); ++k) EXPECT_EQ(replies[3 + setup + count + 8 + k], answered[k].reply);
}

TEST_F(Server, SoakOfConcurrentClientsGetsEveryReplyToItsOwnRequest)
{
    // Let the sampler start and the server close its side of a first connection before counting.
    authed("frame");
    const size_t fds_before = settled_fds();
    constexpr int kClients = 8, kEach = 1250; // 10,000 requests
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                const int id = c * 100000 + i;
                const std::string expect = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"frame\":";
                // Every eighth request is an unknown command, so replies differ in shape too.
                if (i % 8 == 7) {
                    const std::string r = authed("{\"cmd\":\"nope\",\"id\":" + std::to_string(id) + "}");
                    if (r != "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\n")
                        ++wrong;
                } else {
                    const std::string r = authed("{\"cmd\":\"frame\",\"id\":" + std::to_string(id) + "}");
                    if (r.rfind(expect, 0) != 0) ++wrong;
                }
                ++done;
            }
        });
    }
    for (std::thread &t : clients) t.join();
    EXPECT_EQ(done.load(), kClients * kEach);
    EXPECT_EQ(wrong.load(), 0);
    // The guest still runs and still answers.
    const uint64_t blocks_after = blocks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(blocks.load(), blocks_after);
    EXPECT_EQ(authed("{\"cmd\":\"nope\",\"id\":5}"), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(settled_fds(), fds_before);
}

// Whether the server still holds the connection open: nothing to read yet, and no end.
bool still_open(int fd)
{
    char b;
    const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST_F(Server, HalfSentAndTricklingClientsHoldUpNobody)
{
    // Eight clients send half a request line and stop there; each has a deadline of its own, so a
    // ninth request and the probe are answered while all eight are still open.
    std::vector<int> half;
    for (int i = 0; i < 8; ++i) {
        const int fd = debug_client::connect_to(port);
        ASSERT_GE(fd, 0);
        const std::string part = token + " {\"cmd\":\"fra";
        ASSERT_EQ(send(fd, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
        half.push_back(fd);
    }
    const std::string r = authed("{\"cmd\":\"frame\",\"id\":9}");
    EXPECT_EQ(r.rfind("{\"id\":9,\"ok\":true", 0), 0u) << r;
    EXPECT_EQ(request(port, "{\"cmd\":\"ping\"}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    for (int fd : half) EXPECT_TRUE(still_open(fd)) << "answered only after a half-sent connection ended";

    // A client refused for its token that goes on trickling bytes is drained on its own time too.
    const int trickler = debug_client::connect_to(port);
    ASSERT_GE(trickler, 0);
    const std::string refused = "no token here\n";
    send(trickler, refused.data(), refused.size(), MSG_NOSIGNAL);
    char reply[64] = {};
    ASSERT_GT(recv(trickler, reply, sizeof reply - 1, 0), 0);
    EXPECT_STREQ(reply, "error: token required\n");
    for (int i = 0; i < 3; ++i) send(trickler, "x", 1, MSG_NOSIGNAL);
    EXPECT_EQ(request(port, "{\"cmd\":\"ping\"}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(authed("{\"cmd\":\"nope\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    for (int fd : half) close(fd);
    close(trickler);
}

TEST_F(Server, ShutdownClosesTheListener)
{
    stop_guest();
    debug_server_shutdown();
    int listening = -1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(debug_client::connect_to(port), -1);
}

TEST(DebugServerStart, PortInUseIsReportedAndNothingListens)
{
    const int port = debug_client::free_port();
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    listen(blocker, 1);
    debug_server_init(port);
    int listening = -1, p = 0, err = 0;
    debug_server_get_status(&listening, &p, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(p, port);
    EXPECT_EQ(err, EADDRINUSE);
    close(blocker);
}

TEST(DebugServerStart, ListensOnLoopbackOnly)
{
    const int port = debug_client::free_port();
    debug_server_init(port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line, hex_port(4, '0');
    std::snprintf(hex_port.data(), 5, "%04X", port);
    bool found = false;
    while (std::getline(tcp, line)) {
        if (line.find(":" + hex_port + " ") == std::string::npos || line.find(" 0A ") == std::string::npos) continue;
        found = true;
        EXPECT_NE(line.find("0100007F:" + hex_port), std::string::npos) << line; // 127.0.0.1
    }
    EXPECT_TRUE(found);
    debug_server_shutdown();
}

} // namespace
