// The overlay compile job with stand-in jobs (small sh scripts): how a run is judged from its
// result line and exit, the failure backoff on a simulated clock and the third-failure report, the
// child's environment and folder, publications trusted and committed only after a run passed its
// check and one per frame, the end of a job's whole tree at shutdown, and the time limit.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/bios_module.h"
#include "core/trusted_libs.h"
#include "overlay/autocompile.h"
#include "overlay/shard_loader.h"
#include "tests/overlay/shard_rig.h"
#include "tests/startup/process_runner.h"
#include "tests/support/boot_run.h"
#include "tests/support/forced_crc.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using namespace srig;

uint64_t s_ms = 5000000;
uint64_t fake_ms() { return s_ms; }

std::string member(const std::string &json, const std::string &key)
{
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "<none>";
    const size_t start = at + k.size();
    if (json[start] == '"') {
        size_t end = start + 1;
        while (end < json.size() && !(json[end] == '"' && json[end - 1] != '\\')) end++;
        return json.substr(start + 1, end - start - 1);
    }
    return json.substr(start, json.find_first_of(",}", start) - start);
}

std::string status()
{
    char buf[4096];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}

// Polls, as the host frame does, until the run ended (a generous bound); the status at the end.
std::string finish_run()
{
    for (int i = 0; i < 6000 && autocompile_busy(); i++) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(autocompile_busy()) << "the run did not end";
    return status();
}

std::string run_job(const std::string &command)
{
    autocompile_configure(command.c_str(), "");
    EXPECT_EQ(autocompile_request(), 1);
    return finish_run();
}

class AutocompileTest : public ::testing::Test {
protected:
    void SetUp() override { autocompile_set_clock_for_tests(fake_ms); }
    void TearDown() override { autocompile_shutdown(); }
};

struct Judged {
    const char *what;
    const char *command;
    bool ok;
    const char *last_exit, *shard_ok, *shard_fail, *result_seen;
};
void PrintTo(const Judged &j, std::ostream *os) { *os << j.what; }

class AutocompileRuns : public AutocompileTest, public ::testing::WithParamInterface<Judged> {};

TEST_P(AutocompileRuns, AreJudgedByTheirResultLineAndExit)
{
    const Judged &j = GetParam();
    const std::string s = run_job(j.command);
    EXPECT_EQ(member(s, "runs"), "1");
    EXPECT_EQ(member(s, "fails"), j.ok ? "0" : "1") << s;
    EXPECT_EQ(member(s, "consecutive_fails"), j.ok ? "0" : "1");
    EXPECT_EQ(member(s, "last_exit"), j.last_exit);
    EXPECT_EQ(member(s, "shard_ok"), j.shard_ok);
    EXPECT_EQ(member(s, "shard_fail"), j.shard_fail);
    EXPECT_EQ(member(s, "shard_result_seen"), j.result_seen);
    EXPECT_EQ(member(s, "state"), "idle");
    EXPECT_EQ(autocompile_last_run_ok(), j.ok ? 1 : 0);
    EXPECT_EQ(member(s, "retry_ms"), j.ok ? "0" : "1000");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutocompileRuns,
    ::testing::Values(
        Judged{"Success", "sh -c \"echo building; echo PSX_SHARD_RESULT ok=3 failed=0 skipped=1\"", true, "0", "3", "0", "1"},
        Judged{"TrailingItems", "sh -c \"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0 time_ms=250\\tn_2=7\\r\\n'\"",
               true, "0", "2", "0", "1"},
        Judged{"TrailingText", "sh -c \"echo PSX_SHARD_RESULT ok=2 failed=0 skipped=0 all done\"", false, "0", "0", "0",
               "0"},
        Judged{"NoResultLine", "sh -c \"echo nothing to say\"", false, "0", "0", "0", "0"},
        Judged{"ExitOne", "sh -c \"echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0; exit 1\"", false, "1", "1", "0", "1"},
        Judged{"ShardsFailed", "sh -c \"echo PSX_SHARD_RESULT ok=1 failed=2 skipped=0\"", false, "0", "1", "2", "1"},
        Judged{"OverlongLine", "sh -c \"head -c 1100 /dev/zero | tr '\\0' x; echo; echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0\"",
               false, "0", "0", "0", "1"}),
    [](const ::testing::TestParamInfo<Judged> &info) { return std::string(info.param.what); });

TEST_F(AutocompileTest, FailuresBackOffAndTheThirdOneExplainsItselfOnce)
{
    autocompile_configure("sh -c \"echo cc: error: no input files; exit 1\"", "");
    testing::internal::CaptureStdout();
    uint64_t expected_delay = 1000;
    for (int run = 1; run <= 4; run++) {
        ASSERT_EQ(autocompile_request(), 1) << "run " << run;
        const std::string s = finish_run();
        EXPECT_EQ(member(s, "retry_ms"), std::to_string(expected_delay)) << s;
        EXPECT_EQ(autocompile_request(), 0) << "during the backoff";
        s_ms += expected_delay - 1;
        EXPECT_EQ(autocompile_request(), 0) << "one millisecond before its end";
        EXPECT_EQ(member(status(), "runs"), std::to_string(run)) << "refused requests change nothing";
        s_ms += 1;
        expected_delay *= 2;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string warning = "vandoriel: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1).\n";
    EXPECT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find("vandoriel: WARNING"), out.rfind("vandoriel: WARNING")) << "once per process";
    EXPECT_NE(out.find("  Last compiler output:\ncc: error: no input files\n"), std::string::npos) << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_STREQ(autocompile_degraded_reason(),
                 "overlay autocompile failed 3 consecutive runs (last exit 1); nothing is being compiled to native code, "
                 "so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: "
                 "every path in it must resolve from the process working directory.");
    EXPECT_EQ(member(status(), "degraded"), "1");
}

TEST_F(AutocompileTest, TheBackoffGrowsTo300Seconds)
{
    autocompile_configure("false", "");
    const uint64_t delays[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (uint64_t delay : delays) {
        ASSERT_EQ(autocompile_request(), 1);
        EXPECT_EQ(member(finish_run(), "retry_ms"), std::to_string(delay));
        s_ms += delay;
    }
}

TEST_F(AutocompileTest, ARequestWhileARunIsUnderWayIsRefused)
{
    autocompile_configure("sleep 60", "");
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_busy(), 1);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(member(status(), "runs"), "1");
    EXPECT_EQ(member(status(), "state"), "running");
}

TEST_F(AutocompileTest, ACommandOverTheLimitLeavesTheJobUnconfigured)
{
    testing::internal::CaptureStderr();
    autocompile_configure(std::string(8192, 'x').c_str(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_NE(err.find("vandoriel: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                       "DISABLED."),
              std::string::npos)
        << err;
    EXPECT_EQ(autocompile_request(), 0);
}

TEST_F(AutocompileTest, TheChildGetsItsOwnEnvironmentAndFolderNotTheRuntimes)
{
    fs::create_directories("work");
    autocompile_set_cache_paths("/cache/root", "/caps/overlay_captures.json");
    autocompile_set_tag_dir("/cache/root/G/gcc/linux-x64/tag");
    autocompile_configure("sh -c \"echo C=$PSX_OVERLAY_CACHE_DIR T=$PSX_OVERLAY_CACHE_TAG_DIR P=$PSX_OVERLAY_CAPTURES "
                          "L=$PSX_OVERLAY_LIVE_AUTOCOMPILE F=$PSX_OVERLAY_FLAVOR A=$PSX_OVERLAY_ARCH_ABI; pwd; "
                          "echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0\"",
                          fs::absolute("work").c_str());
    ASSERT_EQ(autocompile_request(), 1);
    const std::string tail = member(finish_run(), "output_tail");
    EXPECT_EQ(tail, "C=/cache/root T=/cache/root/G/gcc/linux-x64/tag P=/caps/overlay_captures.json L=1 F=2 "
                    "A=linux-x64\\n" + fs::canonical("work").string() + "\\nPSX_SHARD_RESULT ok=0 failed=0 skipped=0\\n");
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr) << "the runtime's environment is untouched";
}

TEST_F(AutocompileTest, TheToolchainsJobBuildsNothingWithoutTheProfileItIsGiven)
{
    // The job of the toolchain folder the build makes, given a title profile that is not there:
    // libraries built without its sites would be taken for ones built with them.
    const std::string tc = vtest::bin_dir() + "/overlay_toolchain", missing = fs::absolute("no-such-game.toml").string();
    autocompile_set_tag_dir(fs::absolute("tag").c_str());
    autocompile_configure(("python3 " + tc + "/compile_overlays.py --captures caps.json --game-toml " + missing +
                           " --recompiler " + tc + "/vandoriel-game --runtime-include " + tc + "/include --out-dir cache")
                              .c_str(),
                          "");
    ASSERT_EQ(autocompile_request(), 1);
    const std::string s = finish_run();
    EXPECT_NE(member(s, "output_tail").find("compile_overlays: the title profile " + missing +
                                            " does not exist; nothing is built\\nPSX_SHARD_RESULT ok=0 failed=1 skipped=0"),
              std::string::npos)
        << s;
    EXPECT_EQ(member(s, "last_exit"), "1") << s;
    EXPECT_EQ(member(s, "fails"), "1") << s;
    EXPECT_FALSE(fs::exists("tag")) << "nothing was published";
}

TEST_F(AutocompileTest, ConfigurationNamesAnInterpreterOrRecompilerThatIsNotThere)
{
    testing::internal::CaptureStdout();
    autocompile_configure("no-such-python3 job.py --recompiler tools/vg --runtime-include /usr/include", "/srv");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: overlay autocompile interpreter 'no-such-python3' does not resolve on PATH"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vandoriel: WARNING: overlay autocompile --recompiler \"tools/vg\" does not exist (resolved to "
                       "\"/srv/tools/vg\")."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("--runtime-include"), std::string::npos) << "that one exists";
    // The first reason set stays.
    EXPECT_STREQ(autocompile_degraded_reason(), "overlay autocompile interpreter \"no-such-python3\" does not resolve on "
                                                "PATH; every compile run will fail and overlay execution will stay in "
                                                "the interpreter.");
}

TEST_F(AutocompileTest, ShutdownEndsTheJobAndEverythingItStarted)
{
    autocompile_configure("sh -c \"sleep 300 & echo $! > grandchild.pid; wait\"", fs::current_path().c_str());
    ASSERT_EQ(autocompile_request(), 1);
    pid_t grandchild = 0;
    for (int i = 0; i < 2000 && !grandchild; i++) {
        std::ifstream("grandchild.pid") >> grandchild;
        if (!grandchild) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(grandchild, 0);
    autocompile_shutdown();
    EXPECT_EQ(autocompile_busy(), 0);
    // Gone, or a zombie waiting for whoever adopted it to reap it.
    auto ended = [grandchild] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; i++) {
        gone = ended();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << "the job's own child still runs";
}

TEST_F(AutocompileTest, AJobPastItsTimeLimitIsEndedAndTheRunFails)
{
    autocompile_set_clock_for_tests(nullptr); // the limit runs on the real clock here
    autocompile_set_time_limit_for_tests(200);
    testing::internal::CaptureStderr();
    const std::string s = run_job("sleep 60");
    const std::string err = testing::internal::GetCapturedStderr();
    autocompile_set_time_limit_for_tests(0);
    EXPECT_EQ(member(s, "last_exit"), "137");
    EXPECT_EQ(member(s, "fails"), "1");
    EXPECT_NE(err.find("vandoriel: overlay autocompile job ran past its 1-second limit"), std::string::npos) << err;
}

// ---- Publications ------------------------------------------------------------------------------------

class AutocompilePublications : public AutocompileTest {
protected:
    CPUState cpu{};
    fs::path a, b;

    void SetUp() override
    {
        AutocompileTest::SetUp();
        vtest::boot_machine(&cpu);
        fixture_code_put();
        // Two libraries in the cache, as a job leaves them: not trusted yet.
        a = install(fixture("good"), tag_dir(), "00012000_00000001.so", fixture_manifest(), false);
        b = install(fixture("good"), tag_dir(), "00012000_00000002.so", fixture_manifest(), false);
        init_loader();
    }
    std::string job(const std::string &tail) const
    {
        return "sh -c \"echo PSX_SHARD_PUBLISHED " + a.string() + "; echo PSX_SHARD_PUBLISHED " + b.string() + "; " +
               tail + "\"";
    }
    uint32_t loads() const
    {
        uint32_t n = 0;
        overlay_loader_get_counters(&n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
        return n;
    }
};

TEST_F(AutocompilePublications, ASucceededRunsLibrariesAreTrustedAndCommittedOnePerFrame)
{
    autocompile_configure(job("echo PSX_SHARD_RESULT ok=2 failed=0 skipped=0").c_str(), "");
    ASSERT_EQ(autocompile_request(), 1);
    uint32_t previous = 0;
    for (int i = 0; i < 6000 && autocompile_busy(); i++) {
        autocompile_poll_main();
        const uint32_t now = loads();
        EXPECT_LE(now, previous + 1) << "at most one library a frame";
        previous = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string s = status();
    EXPECT_EQ(member(s, "fails"), "0") << s;
    EXPECT_EQ(member(s, "publish_prepare_count"), "2");
    EXPECT_EQ(member(s, "publish_ready_highwater"), "1");
    EXPECT_EQ(loads(), 2u);
    EXPECT_EQ(psx_trusted_library_count(), 1u) << "both files hold the same bytes: one digest";
    EXPECT_EQ(overlay_loader_registered_count(), 4u);
}

TEST_F(AutocompilePublications, AKilledJobsLibrariesAreNeitherTrustedNorLoaded)
{
    testing::internal::CaptureStderr();
    run_job(job("kill -KILL $$"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_trusted_library_count(), 0u);
    EXPECT_EQ(loads(), 0u);
    EXPECT_EQ(member(status(), "last_exit"), "137");
    EXPECT_NE(err.find("vandoriel: overlay autocompile run failed (exit 137, no valid PSX_SHARD_RESULT line; its 2 "
                       "published libraries are not trusted); overlay code stays in the interpreter\n"),
              std::string::npos)
        << err;
}

// A run that passed its check and published a library that does not load names that library and
// why on its failure line, and says that the run's other libraries are loaded and run; only when
// none is does it say the run's overlay code stays in the interpreter. Each case publishes
// libraries of its own ('g' a good one, 'a' the one before again, 'm' one without its manifest, 'x'
// one that is not there, 'd' a folder with a library's name and its manifest beside it).
TEST_F(AutocompilePublications, APublicationThatDoesNotLoadIsNamedWithWhyAndTheRestRun)
{
    const std::string head = "vandoriel: overlay autocompile run failed (exit 0, 1 publication(s) failed to load); "
                             "not loaded: ";
    const std::string two = "; the run's 2 other libraries are loaded and run natively\n";
    const std::string one = "; the run's 1 other library is loaded and runs natively\n";
    const std::string none = "; no library of the run is loaded, so its overlay code stays in the interpreter\n";
    const std::string not_there = " (it cannot be resolved: No such file or directory)";
    const struct {
        const char *name;
        const char *published;
        int failing; // which publication fails
        std::string why, then;
        uint32_t loads;
    } cases[] = {
        {"published twice", "gag", 1, " (it is loaded already)", two, 2},
        {"no manifest", "mg", 0, "", one, 1},
        {"not there", "xg", 0, not_there, one, 1},
        {"the only one", "x", 0, not_there, none, 0},
        {"a folder", "dg", 0, " (it is a folder)", one, 1},
    };
    int serial = 16;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> published;
        std::string command = "sh -c \"";
        for (const char *k = c.published; *k; k++) {
            const std::string name = "00012000_000000" + std::to_string(serial++) + ".so";
            fs::path p = tag_dir() / name;
            if (*k == 'a') p = published.back();
            else if (*k != 'x') p = install(fixture("good"), tag_dir(), name, fixture_manifest(), false);
            if (*k == 'm') fs::remove(fs::path(p).replace_extension(".ranges"));
            if (*k == 'd') {
                fs::remove(p);
                fs::create_directory(p);
            }
            published.push_back(p);
            command += "echo PSX_SHARD_PUBLISHED " + p.string() + "; ";
        }
        command += "echo PSX_SHARD_RESULT ok=" + std::to_string(published.size()) + " failed=0 skipped=0\"";
        const fs::path &failing = published[size_t(c.failing)];
        const std::string why = !c.why.empty() ? c.why
                                               : " (the shard loader refused it: no/empty manifest " +
                                                     fs::path(failing).replace_extension(".ranges").string() +
                                                     " \xE2\x80\x94 DLL left to interpreter)";
        const uint32_t before = loads();
        s_ms += 600000; // past the back-off of the case before
        testing::internal::CaptureStderr();
        const std::string s = run_job(command);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(head + failing.string() + why + c.then), std::string::npos) << err;
        EXPECT_EQ(loads() - before, c.loads) << s;
    }
}

// A run whose libraries the process has no descriptors for (each loaded library holds one, and a
// library is not loaded where it would take those kept for memory cards and save states) built
// them well: the library layer names the first of them with why, once, and the run is not called
// failed, so it is not named a second time and nothing backs off.
TEST_F(AutocompilePublications, ALibraryTheProcessHasNoDescriptorsForIsNamedOnceAndTheRunSucceeds)
{
    VTEST_IN_OWN_PROCESS(); // the library layer names only the first such library of the process
    // A soft limit a little above the descriptors open now: the job's pipes fit, a library does not.
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(next);
    const rlim_t limit = rlim_t(next) + 32;
    testing::internal::CaptureStderr();
    std::string s;
    {
        const process_runner::LowSoftFileLimit low(limit);
        s = run_job(job("echo PSX_SHARD_RESULT ok=2 failed=0 skipped=0"));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loads(), 0u);
    const std::string line = "vandoriel: library " + a.string() + " not loaded: the process may have " +
                             std::to_string(limit) +
                             " file descriptors open and keeps the last 64 for memory cards and save states; ";
    EXPECT_EQ(err.rfind(line, 0), 0u) << err;
    EXPECT_EQ(err.find("vandoriel: library", 1), std::string::npos) << "named once: " << err;
    EXPECT_EQ(err.find("overlay autocompile run failed"), std::string::npos) << err;
    EXPECT_EQ(member(s, "fails"), "0") << s;
    EXPECT_EQ(member(s, "retry_ms"), "0") << s;
    EXPECT_EQ(autocompile_last_run_ok(), 1);
}

// The demo run by the vandoriel executable as a player runs it, with the overlay cache on so that its
// scene overlay is captured and handed to the job. The job puts the fixture library with a manifest
// of its two functions into the cache folder it is given, as 00012000_00000001.so, and publishes it
// and then the other names given, in that folder. With file_limit (when not 0) the program may open
// that many files at most (under_file_limit); more_args follow the player's own. The run is ended
// linger_ms after its output holds the ready line (five minutes at most on a loaded machine).
process_runner::EndedRun players_run(const fs::path &dir, const std::vector<std::string> &also_published,
                                     const std::string &ready, int linger_ms, int file_limit = 0,
                                     const std::vector<std::string> &more_args = {})
{
    const std::string program = process_runner::program_in(
        dir, fs::path(VANDORIEL_BIN_DIR) / "vandoriel", {"DEMO.EXE", "demo.seeds", "licenses", "translations", "bios"});
    // The demo's profile with the overlay cache on, so that its scene overlay is captured.
    std::string profile = read_text(fs::path(VANDORIEL_BIN_DIR) / "game.toml");
    const size_t runtime = profile.find("\n[runtime]\n");
    EXPECT_NE(runtime, std::string::npos) << profile;
    if (runtime != std::string::npos) profile.insert(runtime + 11, "overlay_cache = true\n");
    write_text(dir / "game.toml", profile);
    write_text("fixture.ranges", emitter_line() + "F 80012340 00000000\nR 80012000 00000800\nF 80012900 00000000\n"
                                                  "R 80012900 00000010\n");
    std::string job = "sh -c \"mkdir -p $PSX_OVERLAY_CACHE_TAG_DIR && cp " + fixture("good").string() +
                      " $PSX_OVERLAY_CACHE_TAG_DIR/00012000_00000001.so && cp " +
                      fs::absolute("fixture.ranges").string() +
                      " $PSX_OVERLAY_CACHE_TAG_DIR/00012000_00000001.ranges; "
                      "echo PSX_SHARD_PUBLISHED $PSX_OVERLAY_CACHE_TAG_DIR/00012000_00000001.so; ";
    for (const std::string &name : also_published) job += "echo PSX_SHARD_PUBLISHED $PSX_OVERLAY_CACHE_TAG_DIR/" + name + "; ";
    job += "echo PSX_SHARD_RESULT ok=" + std::to_string(1 + also_published.size()) + " failed=0 skipped=0\"";
    std::vector<std::string> args = {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--headless",
                                     "--memcard-dir", fs::absolute("cards").string()};
    args.insert(args.end(), more_args.begin(), more_args.end());
    const auto run = file_limit ? process_runner::under_file_limit(file_limit, program, args)
                                : std::make_pair(program, args);
    return process_runner::run_until(run.first, run.second,
                                     {"PSX_OVERLAY_AUTOCOMPILE_CMD=" + job, "SDL_AUDIODRIVER=dummy"}, ready, 300,
                                     linger_ms);
}

// The same as the player meets it: the demo run by the vandoriel executable, its overlay captured
// and handed to a job that publishes a library that loads and one that is not there. The failure
// line names the one not loaded and why, and says the other is loaded.
TEST(AutocompileRun, APlayersRunNamesThePublicationNotLoadedAndSaysTheOtherIsLoaded)
{
    const fs::path dir = fs::absolute("exe");
    // Until the first run is judged.
    const std::string failed = "vandoriel: overlay autocompile run failed (";
    const process_runner::EndedRun r = players_run(dir, {"00012000_00000002.so"}, failed, 0);
    const std::string &err = r.err;
    EXPECT_FALSE(r.ended_by_itself) << "the run ended by itself\n" << err;
    // The folder the job was given, as the runtime names the library that is not there.
    const size_t at = err.find(failed);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    const std::string gone = "/00012000_00000002.so";
    const size_t named = line.find(gone);
    ASSERT_NE(named, std::string::npos) << line;
    const size_t path = line.rfind(' ', named) + 1;
    const std::string tag = line.substr(path, named - path);
    EXPECT_EQ(line, failed + "exit 0, 1 publication(s) failed to load); not loaded: " + tag + gone +
                        " (it cannot be resolved: No such file or directory); the run's 1 other library is loaded and "
                        "runs natively")
        << err;
    EXPECT_EQ(tag.rfind((dir / "cache").string() + "/", 0), 0u) << tag;
}

// A player's run limited to 64 open files, so few that no library can load without taking the
// descriptors kept for memory cards and save states: the library the job built is named once, with
// that reason and that its code runs in the interpreter, and the job's run, which built it well, is
// not reported failed. The same where the player named a BIOS dump whose cached module the run
// turned away before it, for the same want: that module is the BIOS's box to report (the built-in
// BIOS runs in its place), and it takes nothing from the line of the overlay library.
TEST(AutocompileRun, ALibraryAPlayersRunHasNoDescriptorsForIsNamedOnceAndTheRunIsNotCalledFailed)
{
    const std::string why = "the process may have 64 file descriptors open and keeps the last 64 for memory cards "
                            "and save states";
    for (const bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "with a BIOS dump" : "on the built-in BIOS");
        const fs::path dir = fs::absolute(dump ? "exe_dump" : "exe");
        std::vector<std::string> bios;
        std::string module;
        if (dump) {
            // Our ROM standing in for a SCPH-1001 dump (its CRC-32 forced to that console's), and a
            // module the runtime trusts cached for it; any trusted bytes do, since a library is
            // turned away before it is mapped. The module build needs the toolchain beside the
            // program.
            const std::string text = read_text(fs::path(VANDORIEL_BIN_DIR) / "bios" / "openbios.bin");
            std::vector<uint8_t> rom(text.begin(), text.end());
            ASSERT_TRUE(vtest::force_crc32(rom, rom.size() - 4, 0x37157331u));
            write_text("scph1001.bin", std::string(rom.begin(), rom.end()));
            bios = {"--bios", fs::absolute("scph1001.bin").string()};
            fs::create_directories(dir);
            fs::create_directory_symlink(fs::path(VANDORIEL_BIN_DIR) / "overlay_toolchain", dir / "overlay_toolchain");
            char path[2048];
            ASSERT_EQ(psx_bios_module_cache_path(dir.c_str(), "SCPH1001", 0x37157331u, path, sizeof path), 1);
            module = path;
            fs::create_directories(fs::path(module).parent_path());
            fs::copy_file(fixture("old_abi"), module);
            fs::create_directories("cards");
            ASSERT_EQ(psx_trusted_libraries_use_file("cards/trusted_libraries.txt"), 1);
            ASSERT_EQ(psx_trusted_library_publish(module.c_str()), 1);
        }
        // The library is named when it is turned away; the run is judged a moment later, in the
        // frames that follow, and the demo goes on for seconds more before it is ended.
        const process_runner::EndedRun r = players_run(dir, {}, "vandoriel: library ", 3000, 64, bios);
        const std::string &err = r.err;
        EXPECT_FALSE(r.ended_by_itself) << "the run ended by itself\n" << err;
        const size_t at = err.find("vandoriel: library ");
        ASSERT_NE(at, std::string::npos) << err;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        const std::string library = (dir / "cache").string() + "/";
        EXPECT_EQ(line.rfind("vandoriel: library " + library, 0), 0u) << line;
        EXPECT_NE(line.find("/00012000_00000001.so not loaded: " + why + "; "), std::string::npos) << line;
        EXPECT_NE(line.find("(their code runs in the interpreter)"), std::string::npos) << line;
        EXPECT_EQ(err.find("vandoriel: library ", at + 1), std::string::npos) << "named once\n" << err;
        EXPECT_EQ(err.find("00012000_00000001.so", at + line.size()), std::string::npos) << "named once\n" << err;
        EXPECT_EQ(err.find("overlay autocompile run failed"), std::string::npos) << err;
        if (dump) {
            EXPECT_NE(err.find("BIOS Not Prepared: Could not build a backend for this BIOS: LoadLibrary failed (24): " +
                               why + "\n\nSee the log beside the executable. The bundled OpenBIOS runs instead.\n"),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find(fs::path(module).filename().string()), std::string::npos) << err;
            EXPECT_NE(r.out.find("image=OPENBIOS"), std::string::npos) << r.out;
        }
    }
}

TEST_F(AutocompilePublications, APublicationOutsideTheCacheFailsTheRun)
{
    const fs::path outside = fs::absolute("00012000_00000003.so");
    fs::copy_file(fixture("good"), outside);
    run_job("sh -c \"echo PSX_SHARD_PUBLISHED " + outside.string() + "; echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0\"");
    const std::string s = status();
    EXPECT_EQ(member(s, "fails"), "1");
    EXPECT_EQ(member(s, "publish_prepare_giveup"), "1");
    EXPECT_EQ(psx_trusted_library_count(), 0u) << "a file outside the cache is never trusted";
    EXPECT_EQ(loads(), 0u);
}

} // namespace
