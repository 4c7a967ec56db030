// The freeze watchdog: its classification and dump policy, and whole passes on the test machine
// (run by the test, one after another, so no test waits for the watchdog's clock).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crash.h"
#include "core/dispatch.h"
#include "core/freeze_watchdog.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "debug/debug_server.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

std::vector<std::string> dump_files()
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path().string());
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

FreezeHeartbeatSample sample(uint64_t frame, uint64_t exc_re = 0, uint32_t store_pc = 0x80010000u)
{
    FreezeHeartbeatSample s{};
    s.frame = frame;
    s.exc_re = exc_re;
    s.store_pc = store_pc;
    return s;
}

int movie_on(uint32_t) { return 1; }

// Ten frames' worth of guest cycles (5,644,800) later, with `entries` interrupts served in them
// and `handler_cycles` of the cycles spent inside the handler.
FreezeHeartbeatSample served(FreezeHeartbeatSample s, uint64_t entries, uint64_t handler_cycles)
{
    s.cyc += 5644800;
    s.exc_entries += entries;
    s.exc_cycles += handler_cycles;
    s.in_exc = 1;
    return s;
}

TEST(FreezeClassify, KindsAtTheirBoundaries)
{
    struct Case {
        const char *what;
        FreezeHeartbeatSample then, now;
        int (*movie)(uint32_t);
        unsigned kind;
    } cases[] = {
        {"no new frame", sample(50), sample(50, 0, 1), nullptr, FREEZE_KIND_HARD},
        {"the counter went back", sample(50), sample(40), nullptr, FREEZE_KIND_HARD},
        {"nine frames with progress", sample(50), sample(59, 0, 1), nullptr, FREEZE_KIND_SLOW_FRAMES},
        {"ten frames without progress", sample(50), sample(60), nullptr, FREEZE_KIND_SPIN},
        {"ten frames without progress during a movie", sample(50), sample(60), movie_on, FREEZE_KIND_NONE},
        {"ten frames with progress", sample(50), sample(60, 0, 1), nullptr, FREEZE_KIND_NONE},
        {"ten frames waiting for VBlanks in the same place", sample(50), served(sample(60), 10, 180000), nullptr,
         FREEZE_KIND_NONE},
        {"ten frames going round the interrupt handler", sample(50), served(sample(60), 6000, 4800000), nullptr,
         FREEZE_KIND_SPIN},
        {"half the time in the handler", sample(50), served(sample(60), 500, 2822400), nullptr, FREEZE_KIND_SPIN},
        {"just under half", sample(50), served(sample(60), 500, 2822399), nullptr, FREEZE_KIND_NONE},
        {"inside one handler all along", sample(50), served(sample(60), 0, 0), nullptr, FREEZE_KIND_SPIN},
        {"20,000 re-entries a frame", sample(50), sample(60, 200000, 1), nullptr, FREEZE_KIND_NONE},
        {"20,001 re-entries a frame", sample(50), sample(60, 200010, 1), nullptr, FREEZE_KIND_REENTRY_STORM},
    };
    for (const Case &c : cases) EXPECT_EQ(c.kind, freeze_classify(&c.now, &c.then, c.movie)) << c.what;
    EXPECT_STREQ("spin_freeze", freeze_kind_name(FREEZE_KIND_SPIN));
    EXPECT_STREQ("unknown", freeze_kind_name(9));
}

TEST(FreezeDumpPolicy, OneDumpPerClassAndEpisode)
{
    FreezeDumpPolicy p{};
    // Slow frames that become a hard freeze: two dumps, one of each class.
    ASSERT_EQ(1, freeze_dump_policy_observe(&p, FREEZE_KIND_SLOW_FRAMES, 0));
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(0, freeze_dump_policy_observe(&p, FREEZE_KIND_SLOW_FRAMES, 0));
    ASSERT_EQ(1, freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0));
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(0, freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0));
    // Twenty healthy passes end the episode; the next wedge finds its class spent.
    for (int i = 0; i < 20; i++) EXPECT_EQ(0, freeze_dump_policy_observe(&p, FREEZE_KIND_NONE, 0));
    EXPECT_EQ(0u, p.episode_active);
    EXPECT_EQ(0, freeze_dump_policy_observe(&p, FREEZE_KIND_SPIN, 0));
    EXPECT_EQ(2u, p.dumps_written);
    EXPECT_EQ(1u, p.events_suppressed);
    // Fatal runs and the fatal kind never ask for a dump.
    FreezeDumpPolicy q{};
    EXPECT_EQ(0, freeze_dump_policy_observe(&q, FREEZE_KIND_HARD, 1));
    EXPECT_EQ(0, freeze_dump_policy_observe(&q, FREEZE_KIND_FATAL, 0));
}

TEST(FreezeDumpPolicy, AClassIsSpentAfterThreeFailedDumps)
{
    FreezeDumpPolicy p{};
    for (int attempt = 0; attempt < 3; attempt++) {
        ASSERT_EQ(1, freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0)) << attempt;
        freeze_dump_policy_record_result(&p, 0); // a failure ends the episode: the next wedge retries
    }
    EXPECT_EQ(0, freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0));
    EXPECT_EQ(3u, p.dumps_failed);
    EXPECT_EQ(1u, p.events_suppressed);
    for (int i = 0; i < 20; i++) freeze_dump_policy_observe(&p, FREEZE_KIND_NONE, 0);
    EXPECT_EQ(1, freeze_dump_policy_observe(&p, FREEZE_KIND_REENTRY_STORM, 0)) << "the other class is untouched";
}

TEST(FreezeDumpPath, NamesThatDoNotFitFail)
{
    char buf[128];
    ASSERT_EQ(1, freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 3));
    EXPECT_STREQ("psx_freeze_dump_psx-runtime_1700000000_3.json", buf);
    const std::string long_backend(100, 'b');
    EXPECT_EQ(0, freeze_dump_format_path(buf, sizeof buf, long_backend.c_str(), 1700000000, 3));
    EXPECT_EQ(0, freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 1));
}

// Runs passes on a thread of their own, as the watchdog does, while this thread (the emulation
// thread) waits for them.
void passes(int n, uint64_t frame_step, bool progress)
{
    std::thread([&] {
        for (int i = 0; i < n; i++) {
            s_frame_count += frame_step;
            if (progress) g_debug_last_store_pc += 4;
            freeze_watchdog_pass();
        }
    }).join();
}

class FreezePasses : public vtest::MachineTest {
protected:
    void SetUp() override
    {
        vtest::MachineTest::SetUp();
        debug_server_set_cpu(&cpu);
        freeze_heartbeat_attach("test");
        s_frame_count = 100;
    }
};

TEST_F(FreezePasses, AStalledFrameCounterWritesOneHardFreezeDump)
{
    passes(25, 0, false);
    std::vector<std::string> files = dump_files();
    ASSERT_EQ(1u, files.size());
    const std::string dump = slurp(files[0]);
    EXPECT_NE(std::string::npos, dump.find("\"wedge_kind_name\":\"hard_freeze\"")) << dump.substr(0, 2000);
    EXPECT_NE(std::string::npos, dump.find("\"main_stack\":[{\"depth\":0,\"addr\":\"0x")) << "one stack sample";
    EXPECT_NE(std::string::npos, dump.find(",\n  \"main_stack_samples\":[]\n"));
    EXPECT_NE(std::string::npos, dump.find("\"heartbeat_ring\":[\n    {\"wall\":"));
    EXPECT_EQ("}\n", dump.substr(dump.size() - 2));

    // Frames run again long enough to end the episode; a second stall is only counted.
    passes(22, 10, true);
    passes(25, 0, false);
    EXPECT_EQ(1u, dump_files().size());
    EXPECT_EQ(1u, freeze_watchdog_policy()->dumps_written);
    EXPECT_EQ(1u, freeze_watchdog_policy()->events_suppressed);
    const std::string heartbeat = slurp("psx_freeze_heartbeat.json");
    EXPECT_NE(std::string::npos, heartbeat.find("\"automatic_freeze_dumps\":1,\n")) << heartbeat.substr(0, 4000);
    EXPECT_NE(std::string::npos, heartbeat.find("\"suppressed_freeze_events\":1,\n"));
    EXPECT_NE(std::string::npos, heartbeat.find("\"fatal\":null,\n  \"ring\":[\n"));
}

TEST_F(FreezePasses, APauseWritesNoDumpAndRestartsTheRing)
{
    VTEST_IN_OWN_PROCESS(); // the freeze ring and its dumps are kept for the process
    freeze_heartbeat_set_paused(1);
    passes(40, 0, false);
    EXPECT_TRUE(dump_files().empty());
    EXPECT_NE(std::string::npos, slurp("psx_freeze_heartbeat.json").find("\"ring\":[\n  ],\n"));
    freeze_heartbeat_set_paused(0);
    passes(19, 0, false); // needs 19 fresh samples before the twentieth can tell
    EXPECT_TRUE(dump_files().empty());
    passes(1, 0, false);
    EXPECT_EQ(1u, dump_files().size());
}

// A file read with a JSON parser; a file that is not JSON fails the test, naming where it stopped.
nlohmann::json json_file(const std::string &path)
{
    const std::string text = slurp(path);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        ADD_FAILURE() << path << " is not JSON: " << e.what() << "\n" << text.substr(0, 400);
        return nlohmann::json();
    }
}

// In a long run every sample of the ring is a line of some 300 bytes (a frame count, a guest clock
// and an instruction count of many digits), 18 KiB for the 64 of a full ring. A stall after such
// a run writes two dumps (slow frames, then a hard freeze), and each, like the heartbeat, holds
// the whole ring, closed, and parses; so does the dump of the run's death, whose reason the
// heartbeat then shows escaped and cut short of a character that does not fit whole.
TEST_F(FreezePasses, AFullRingOfLongSamplesLeavesDumpsAndAHeartbeatThatAreJson)
{
    VTEST_IN_OWN_PROCESS(); // the fatal dump is written once a process
    const uint64_t f0 = 1000000000000ull;
    s_frame_count = f0;
    psx_cycle_count = 18000000000000000000ull;
    g_dirty_ram_insns_run = 9000000000000000000ull;
    cpu.pc = 0x80012344u;
    passes(70, 5, true);  // healthy passes 1-70: frame f0 + 5 * pass
    passes(19, 0, false); // stalled passes 71-89: the 88th sees 5 frames in 19 passes, the 89th none
    const std::vector<std::string> files = dump_files();
    ASSERT_EQ(2u, files.size());
    for (const std::string &file : files) {
        const nlohmann::json dump = json_file(file);
        ASSERT_TRUE(dump.is_object());
        const bool hard = dump["wedge_kind_name"] == "hard_freeze";
        EXPECT_TRUE(hard || dump["wedge_kind_name"] == "slow_frames") << dump["wedge_kind_name"];
        // The last 64 passes up to the one that wrote it, oldest first.
        const uint64_t last = hard ? 89 : 88;
        const nlohmann::json &ring = dump["heartbeat_ring"];
        ASSERT_EQ(64u, ring.size()) << file;
        for (unsigned i = 0; i < 64; i++) {
            const uint64_t pass = last - 63 + i;
            EXPECT_EQ(f0 + 5 * (pass < 70 ? pass : 70), ring[i]["frame"].get<uint64_t>()) << file << " " << i;
            EXPECT_EQ(18000000000000000000ull, ring[i]["cyc"].get<uint64_t>()) << file << " " << i;
        }
        // A hard freeze samples the stack once, the others eight times.
        EXPECT_TRUE(dump["main_stack"].is_array()) << file;
        EXPECT_EQ(hard ? 0u : 8u, dump["main_stack_samples"].size()) << file;
        EXPECT_EQ("0x80012344", dump["cpu"]["pc"]) << "the CPU block after the ring";
        EXPECT_EQ(64u, dump["ram_peeks"]["ra"]["len"].get<unsigned>());
    }

    const nlohmann::json heartbeat = json_file("psx_freeze_heartbeat.json");
    ASSERT_TRUE(heartbeat.is_object());
    ASSERT_EQ(64u, heartbeat["ring"].size());
    EXPECT_EQ(f0 + 350, heartbeat["ring"][63]["frame"].get<uint64_t>());
    EXPECT_TRUE(heartbeat["fatal"].is_null());

    // The death of the run: a reason with quotes, a line break and more than fits, cut in the
    // middle of a three-byte character. Its escaped form fits 383 bytes: 13 of
    // `halt \"xyz\" ` (the line break a space) and 123 dashes of 3 bytes; a 124th would need 384.
    std::string reason = "halt \"xyz\"\n";
    for (int i = 0; i < 200; i++) reason += "\xE2\x80\x94"; // U+2014
    g_psx_fatal_reason = reason.c_str();
    freeze_heartbeat_fatal_dump(reason.c_str());
    std::string fatal_file;
    for (const std::string &file : dump_files())
        if (file != files[0] && file != files[1]) fatal_file = file;
    ASSERT_FALSE(fatal_file.empty());
    const nlohmann::json fatal = json_file(fatal_file);
    ASSERT_TRUE(fatal.is_object());
    EXPECT_EQ("fatal", fatal["wedge_kind_name"]);
    EXPECT_EQ(64u, fatal["heartbeat_ring"].size());
    passes(1, 0, false);
    std::string shown = "halt \"xyz\" ";
    for (int i = 0; i < 123; i++) shown += "\xE2\x80\x94";
    EXPECT_EQ(shown, json_file("psx_freeze_heartbeat.json")["fatal"]);
    g_psx_fatal_reason = nullptr;
}

void stall() { passes(25, 0, false); }

// A stack sample names each frame by the code it is in: the file the module was loaded from (the
// executable's, the name it was started under) and the exported symbol, either of which may hold
// any byte but NUL. The emulation thread waits for a hard freeze's passes inside a library
// (tests/diag/fixture_stack_names.c) loaded from a file whose name holds quotes, a backslash, a
// control byte, a Latin-1 byte and a UTF-8 character, in a function whose name holds the same and
// a character cut short, called from one whose name is 'x' and 300 three-byte em dashes. The dump
// is JSON, and its sample names both frames and the module with quotes, backslashes and control
// bytes as underscores, bytes that are not UTF-8 as '?', and the long name cut to 'x' and 169
// dashes, 508 bytes: a 170th would end past the 510 a name keeps.
TEST_F(FreezePasses, AStackSampleInCodeWhoseNamesJsonCannotHoldAsTheyAreLeavesADumpThatIsJson)
{
    namespace fs = std::filesystem;
    const std::string file = "lib \"dev\" \\ \x01" "caf\xE9 \xC3\xA9.so";
    fs::copy_file(STACK_NAMES_LIBRARY, file);
    void *lib = dlopen(fs::absolute(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    std::string dashes;
    for (int i = 0; i < 300; i++) dashes += "\xE2\x80\x94"; // U+2014
    using Wait = int (*)(void (*)());
    const auto wait = reinterpret_cast<Wait>(dlsym(lib, "wait \"in\" \\ here\x01" "caf\xE9 \xC3\xA9\xE2\x80"));
    const auto outer = reinterpret_cast<int (*)(Wait, void (*)())>(dlsym(lib, ("x" + dashes).c_str()));
    ASSERT_NE(nullptr, wait);
    ASSERT_NE(nullptr, outer);
    EXPECT_EQ(2, outer(wait, stall));
    dlclose(lib);

    const std::vector<std::string> files = dump_files();
    ASSERT_EQ(1u, files.size());
    const nlohmann::json dump = json_file(files[0]);
    ASSERT_TRUE(dump.is_object());
    EXPECT_EQ("hard_freeze", dump["wedge_kind_name"]);
    const std::string module = "lib _dev_ _ _caf? \xC3\xA9.so";
    const std::string cut = "x" + dashes.substr(0, 169 * 3);
    std::vector<std::string> symbols; // of the library's frames, innermost first
    for (const nlohmann::json &frame : dump["main_stack"])
        if (frame.value("module", "") == module) symbols.push_back(frame.value("symbol", "(none)"));
    EXPECT_EQ((std::vector<std::string>{"wait _in_ _ here_caf? \xC3\xA9??", cut}), symbols) << dump["main_stack"].dump();
}

// The watchdog thread's own loop, with its sleep replaced: a pass writes the heartbeat, then the
// thread asks to sleep 100 ms.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<unsigned> g_sleeps;
std::vector<bool> g_heartbeat_fresh;
bool g_released = false;

void fake_sleep(unsigned ms)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_sleeps.size() < 5) {
        g_sleeps.push_back(ms);
        g_heartbeat_fresh.push_back(access("psx_freeze_heartbeat.json", F_OK) == 0 &&
                                    access("psx_freeze_heartbeat.json.tmp", F_OK) != 0);
        std::remove("psx_freeze_heartbeat.json");
        if (g_sleeps.size() < 5) return;
        g_cv.notify_all();
    }
    // The test has what it needs: the watchdog thread stays here, holding nothing, until the test
    // lets it go to be stopped.
    g_cv.wait(lock, [] { return g_released; });
}

TEST_F(FreezePasses, TheWatchdogWritesItsHeartbeatBeforeEveryHundredMillisecondSleep)
{
    freeze_watchdog_set_sleep(fake_sleep);
    freeze_heartbeat_start("test");
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_sleeps.size() >= 5; }));
        EXPECT_EQ(std::vector<unsigned>(5, 100u), g_sleeps);
        EXPECT_EQ(std::vector<bool>(5, true), g_heartbeat_fresh);
        g_released = true;
    }
    g_cv.notify_all();
    freeze_heartbeat_stop();
    freeze_watchdog_set_sleep(nullptr);
}

// A short sleep that counts the passes before it.
std::atomic<int> g_passes{0};

void counting_sleep(unsigned)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_passes;
    }
    g_cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ring_samples(const std::string &heartbeat)
{
    int n = 0;
    for (size_t at = heartbeat.find("    {\"wall\":"); at != std::string::npos; at = heartbeat.find("    {\"wall\":", at + 1))
        ++n;
    return n;
}

// The CPU state the watchdog reads belongs to a session that ends (start-up's, a test's fixture):
// once the stop has returned, no pass runs, so the state may be freed. Under AddressSanitizer a
// pass after the stop would end the test at its read of the freed state.
TEST_F(FreezePasses, NoPassRunsAfterTheStopSoTheSessionsCpuStateMayGo)
{
    auto session_cpu = std::make_unique<CPUState>(cpu);
    session_cpu->pc = 0x80012344u;
    debug_server_set_cpu(session_cpu.get());
    freeze_watchdog_set_sleep(counting_sleep);
    freeze_heartbeat_start("test");
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_passes >= 3; }));
    }
    freeze_heartbeat_stop();
    const int stopped_at = g_passes;
    EXPECT_NE(std::string::npos, slurp("psx_freeze_heartbeat.json").find("\"cpu\":{\"pc\":\"0x80012344\""));
    session_cpu.reset();
    // A watchdog still running would pass again within a few of its 1 ms sleeps here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stopped_at, g_passes.load());

    // Started again (the next session), it samples afresh: its first pass leaves one sample in
    // the ring, not the earlier session's.
    debug_server_set_cpu(&cpu);
    std::remove("psx_freeze_heartbeat.json");
    freeze_watchdog_set_sleep(nullptr);
    freeze_heartbeat_start("test");
    freeze_heartbeat_stop(); // its first pass runs at once, its sleep ends at the stop
    EXPECT_EQ(1, ring_samples(slurp("psx_freeze_heartbeat.json")));
    EXPECT_GE(stopped_at, 3);
}

} // namespace
