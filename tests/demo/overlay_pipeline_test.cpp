// The demo's scene overlay through the whole overlay pipeline, with the real compile job (python3,
// our recompiler's overlay flavour, gcc): on the first run the overlay the demo loads from its disc
// is interpreted, captured, compiled in the background, published, trusted and loaded, and then runs
// as a native shard in the same run; on the next run the shard runs from the overlay's first call;
// and with its manifest naming another recompiler as its emitter it is built again.
// Those runs are natively wide at 16:9, and the overlay's screen-edge test is a widescreen site of
// the title profile: the job compiles it into the shard, which widens it as the interpreter does.
// And jobs that fail (a failing compiler, a malformed result line, a killed job) leave the demo
// running in the interpreter, saying why.
//
// Each run boots the demo through start-up in a child process of its own (start-up keeps
// process-wide state), in an executable folder of the test's own, and reports what the status
// counters showed frame by frame. Time bounds are generous: they only end a run that hangs.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/frontend/frontend_api.h"
#include "app/startup/host_paths.h"
#include "core/emitter_identity.h"
#include "overlay/autocapture.h"
#include "overlay/autocompile.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/shard_loader.h"
#include "tests/support/boot_run.h"
#include "tests/support/overlay_exe_dir.h"
#include "tests/support/own_process.h"

namespace {

namespace fs = std::filesystem;
using Report = std::map<std::string, std::string>;

// ---- The scene overlay's digests, worked out here from its arithmetic ------------------------------

uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 0x01000193u + (h >> 13); }

// The overlay's screen-edge test with the activation margin a: the bias site adds a to sx + 160,
// the range site compares it, unsigned, with 320 + 2a.
uint32_t on_screen(int32_t sx, int32_t a) { return uint32_t(sx + 160 + a) < uint32_t(320 + 2 * a) ? 1 : 0; }

// The activation margin natively wide at 16:9 on the demo's 320-pixel display: the 53 pixels
// revealed on each side (no guard pixels in the profile).
constexpr int32_t kWide = 53;

// The digest the demo prints for reload pass `pass` (frames 600 * pass .. 600 * pass + 599) with
// the activation margin a (0 at 4:3).
uint32_t expected_digest(uint32_t pass, int32_t a)
{
    uint32_t stars[48];
    for (uint32_t i = 0; i < 48; i++) stars[i] = i * 0x9E3779B9u;
    uint32_t digest = 0;
    for (uint32_t frame = pass * 600; frame < pass * 600 + 600; frame++) {
        uint32_t d = frame, shown = 0;
        for (uint32_t &star : stars) {
            const uint32_t s = star * 1103515245u + 12345u + frame;
            star = s;
            const int32_t x = int32_t((s >> 8) & 0x3FF) - 512, y = int32_t((s >> 18) & 0x1FF) - 256;
            const int32_t z = int32_t(s & 0xFF) + 16;
            const int32_t sx = x * 64 / z, sy = y * 64 / z;
            shown += on_screen(sx, a);
            d = mix(d, (uint32_t(sx) & 0xFFFF) | uint32_t(sy) << 16);
        }
        digest = mix(mix(digest, mix(d, shown)), frame);
    }
    return digest;
}

// Every "demo: scene pass" line agrees with the digests worked out here for the activation margin
// a; answers how many there were.
int check_scene_lines(const std::string &tty, int32_t a)
{
    std::istringstream in(tty);
    int passes = 0;
    for (std::string line; std::getline(in, line);) {
        unsigned pass = 0, digest = 0;
        if (std::sscanf(line.c_str(), "demo: scene pass %u digest %x", &pass, &digest) != 2) continue;
        EXPECT_EQ(pass, unsigned(passes)) << line;
        EXPECT_EQ(digest, expected_digest(pass, a)) << line;
        passes++;
    }
    return passes;
}

TEST(OverlayPipeline, TheWidenedScreenEdgeTestKeepsMoreStars)
{
    // Stars beside the 4:3 screen count only widened; the digests differ.
    EXPECT_EQ(on_screen(-160, 0) + on_screen(159, 0) + on_screen(-161, 0) + on_screen(160, 0), 2u);
    EXPECT_EQ(on_screen(-213, kWide) + on_screen(212, kWide) + on_screen(-214, kWide) + on_screen(213, kWide), 2u);
    EXPECT_NE(expected_digest(0, 0), expected_digest(0, kWide));
}

// The number of scene lines so far (in the child processes, which check nothing themselves).
int count_scene_lines(const std::string &tty)
{
    int n = 0;
    for (size_t at = 0; (at = tty.find("demo: scene pass ", at)) != std::string::npos; at++) n++;
    return n;
}

// ---- Runs ------------------------------------------------------------------------------------------

std::string json_member(const std::string &json, const std::string &key)
{
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "";
    size_t end = at + k.size();
    if (json[end] == '"') return json.substr(end + 1, json.find('"', end + 1) - end - 1);
    return json.substr(end, json.find_first_of(",}", end) - end);
}

std::string status_json()
{
    char buf[4096];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}

struct Counters {
    int triggers = 0;
    uint32_t loads = 0;
    uint64_t native = 0;
    int runs = 0;
    std::string state;
};

Counters sample()
{
    Counters c;
    overlay_autocapture_get_status(nullptr, &c.triggers, nullptr);
    overlay_loader_get_counters(&c.loads, nullptr, nullptr, &c.native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    const std::string j = status_json();
    c.runs = std::atoi(json_member(j, "runs").c_str());
    c.state = json_member(j, "state");
    return c;
}

fs::path make_exe_dir(const std::string &compiler = "") { return vtest::make_overlay_exe_dir("exe", compiler); }

// Boots the demo in a child process and hands `report` the state at the end; `stop` decides, after
// every frame, whether the run has seen enough. The child's standard output and error go to files.
Report run_demo(const std::string &name, const std::vector<std::pair<std::string, std::string>> &env,
                const std::function<bool(uint32_t frame, const std::string &tty, Report &)> &stop, bool wide = false)
{
    const std::string report_file = fs::absolute(name + ".report").string();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen((name + ".stdout").c_str(), "w", stdout);
        std::freopen((name + ".stderr").c_str(), "w", stderr);
        host_paths_set_exe_dir_for_tests(fs::absolute("exe"));
        Report report;
        const auto start = std::chrono::steady_clock::now();
        vtest::BootOptions opt;
        opt.disc = vtest::bin_dir() + "/demo.cue";
        opt.game = vtest::write_overlay_demo_profile();
        opt.env = env;
        opt.max_frames = 200000;
        opt.frames_after_stop = 1;
        uint32_t frames = 0;
        opt.on_frame = [&](uint32_t frame, const std::string &) { frames = frame; };
        // As a mod or the debug server selects it: the profile renders natively wide.
        if (wide) opt.before_guest = [](const CPUState &) { psx_debug_display_aspect(16, 9, 0); };
        opt.stop_when = [&](const std::string &tty) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(240)) {
                report["timed_out"] = "1";
                return true;
            }
            return stop(frames, tty, report);
        };
        const vtest::BootRun run = vtest::boot_disc(opt);
        const Counters c = sample();
        report["frames"] = std::to_string(run.frames);
        report["exit_code"] = std::to_string(run.exit_code);
        report["loads"] = std::to_string(c.loads);
        report["native"] = std::to_string(c.native);
        report["triggers"] = std::to_string(c.triggers);
        report["interpreted"] = std::to_string(g_dirty_ram_insns_run);
        report["status"] = status_json();
        {
            std::ofstream out(report_file);
            for (const auto &[k, v] : report) out << k << "\n" << v << "\n";
            std::ofstream(name + ".tty") << run.tty;
        }
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " ended abnormally";
    Report report;
    std::ifstream in(report_file);
    for (std::string k, v; std::getline(in, k) && std::getline(in, v);) report[k] = v;
    return report;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t num(const Report &r, const std::string &key) { return r.count(key) ? std::stoull(r.at(key)) : 0; }

// ---- The pipeline ------------------------------------------------------------------------------------

TEST(OverlayPipeline, TheDemoSceneIsCapturedCompiledPublishedAndRunsNative)
{
    VTEST_IN_OWN_PROCESS();
    make_exe_dir();

    // First run: each step in order, frame by frame through the status counters, until the shard
    // has run natively and the demo has reloaded its overlay since.
    const Report first = run_demo("first", {}, [](uint32_t frame, const std::string &tty, Report &r) {
        const Counters c = sample();
        auto mark = [&](const char *step, bool reached) {
            if (reached && !r.count(step)) r[step] = std::to_string(frame);
        };
        mark("step_requested", c.triggers >= 1);
        mark("step_running", c.state == "running");
        mark("step_loaded", c.loads >= 1);
        mark("step_native", c.native >= 1);
        if (r.count("step_native")) {
            // A scene line printed after the first native frame: the demo reloaded its overlay since.
            const int lines = count_scene_lines(tty);
            if (!r.count("lines_at_step_native")) r["lines_at_step_native"] = std::to_string(lines);
            mark("step_reloaded", lines > std::stoi(r["lines_at_step_native"]));
            if (r.count("step_reloaded") && !r.count("native_at_reload")) r["native_at_reload"] = std::to_string(c.native);
        }
        // Once reloaded, the overlay's new bytes run natively again.
        return r.count("native_at_reload") && c.native > std::stoull(r["native_at_reload"]) && c.state == "idle";
    }, true);
    ASSERT_FALSE(first.count("timed_out")) << read_file("first.stdout") << read_file("first.stderr");
    const std::string status = first.at("status");
    // Captured and requested, the job ran (and was seen running), one shard built and published,
    // trusted and loaded, then native calls; each step after the one before.
    ASSERT_TRUE(first.count("step_requested") && first.count("step_running") && first.count("step_loaded") &&
                first.count("step_native"))
        << status;
    EXPECT_LE(num(first, "step_requested"), num(first, "step_loaded"));
    EXPECT_LE(num(first, "step_loaded"), num(first, "step_native"));
    EXPECT_GT(num(first, "step_reloaded"), num(first, "step_native"));
    EXPECT_GT(num(first, "native"), num(first, "native_at_reload")) << "native calls after the reload";
    EXPECT_GE(std::stoi(json_member(status, "runs")), 1) << status;
    EXPECT_EQ(json_member(status, "fails"), "0") << status;
    EXPECT_EQ(json_member(status, "degraded"), "0") << status;
    EXPECT_EQ(num(first, "loads"), 1u);
    EXPECT_GT(num(first, "native"), 0u);
    EXPECT_GT(num(first, "interpreted"), 0u) << "the overlay ran interpreted before its shard was there";
    const std::string out = read_file("first.stdout");
    EXPECT_NE(out.find("vandoriel: overlay autocompile enabled (gcc)"), std::string::npos) << out;
    EXPECT_EQ(read_file("first.stderr").find("autocompile run failed"), std::string::npos) << read_file("first.stderr");

    // The library and its manifest are in the cache, and the library is on the trusted list.
    int libraries = 0;
    for (const auto &e : fs::recursive_directory_iterator("exe/cache"))
        if (e.path().extension() == ".so") {
            libraries++;
            EXPECT_TRUE(fs::exists(fs::path(e.path()).replace_extension(".ranges")));
            EXPECT_EQ(e.path().filename().string().substr(0, 9), "00100000_") << e.path();
        }
    EXPECT_EQ(libraries, 1);
    EXPECT_NE(read_file("trusted_libraries.txt").find('\n'), std::string::npos);

    // Second run: the shard from the first overlay call on: nothing is interpreted, nothing compiled.
    const Report second = run_demo("second", {}, [](uint32_t, const std::string &tty, Report &) {
        return count_scene_lines(tty) >= 2;
    }, true);
    ASSERT_FALSE(second.count("timed_out"));
    EXPECT_EQ(num(second, "loads"), 1u);
    EXPECT_GT(num(second, "native"), 0u);
    EXPECT_EQ(num(second, "interpreted"), 0u) << "the overlay's first call already ran natively";
    EXPECT_EQ(num(second, "triggers"), 0u);
    EXPECT_EQ(json_member(second.at("status"), "runs"), "0");

    // Third run, on the cache as another build of the recompiler left it (its manifest names another
    // emitter): the library is not loaded, so the overlay runs in the interpreter, and the job
    // builds it again over the old one, which then runs natively.
    fs::path library, manifest;
    for (const auto &e : fs::recursive_directory_iterator("exe/cache"))
        if (e.path().extension() == ".so") library = e.path();
    manifest = fs::path(library).replace_extension(".ranges");
    std::string text = read_file(manifest.string());
    char mine[64], other[64];
    std::snprintf(mine, sizeof mine, "# vandoriel overlay emitter %08x\n", psx_emitter_identity());
    std::snprintf(other, sizeof other, "# vandoriel overlay emitter %08x\n", psx_emitter_identity() ^ 0x80000000u);
    const size_t at = text.find(mine);
    ASSERT_NE(at, std::string::npos) << "the recompiler names its emitter in the manifest:\n" << text;
    text.replace(at, std::strlen(mine), other);
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
    const Report third = run_demo("third", {}, [](uint32_t, const std::string &, Report &) {
        const Counters c = sample();
        return c.triggers >= 1 && c.loads >= 1 && c.native >= 1 && c.state == "idle";
    }, true);
    ASSERT_FALSE(third.count("timed_out")) << read_file("third.stdout") << read_file("third.stderr");
    EXPECT_GT(num(third, "interpreted"), 0u) << "the other emitter's library did not run";
    EXPECT_GE(std::stoi(json_member(third.at("status"), "runs")), 1) << third.at("status");
    EXPECT_EQ(json_member(third.at("status"), "fails"), "0") << third.at("status");
    EXPECT_EQ(num(third, "loads"), 1u);
    EXPECT_GT(num(third, "native"), 0u);
    EXPECT_NE(read_file(manifest.string()).find(mine), std::string::npos) << "built again, by this build's emitter";
    int now = 0;
    for (const auto &e : fs::recursive_directory_iterator("exe/cache")) now += e.path().extension() == ".so";
    EXPECT_EQ(now, 1) << "the library built again replaced the other emitter's";

    // Interpreted, native and native from the start: the demo printed the same correct digests, of
    // the widened test.
    EXPECT_GE(check_scene_lines(read_file("first.tty"), kWide), 1);
    EXPECT_GE(check_scene_lines(read_file("second.tty"), kWide), 2);
    EXPECT_GE(check_scene_lines(read_file("third.tty"), kWide), 1);
}

// ---- Failing jobs ----------------------------------------------------------------------------------

struct FailingJob {
    const char *name;
    const char *compiler;   // compiler.txt of the toolchain folder ("" for the built one)
    const char *command;    // PSX_OVERLAY_AUTOCOMPILE_CMD ("" for the toolchain's command)
    int exit_code;          // the child's exit the reason names
    const char *why;        // in the run's failure line
};

void PrintTo(const FailingJob &job, std::ostream *os) { *os << job.name; }

class OverlayPipelineFailure : public ::testing::TestWithParam<FailingJob> {};

TEST_P(OverlayPipelineFailure, LeavesTheDemoRunningInTheInterpreterAndSaysWhy)
{
    VTEST_IN_OWN_PROCESS();
    const FailingJob &job = GetParam();
    std::string compiler;
    if (*job.compiler) {
        compiler = fs::absolute(job.compiler).string();
        std::ofstream(compiler) << "#!/bin/sh\necho \"cc: internal compiler error\" >&2\nexit 1\n";
        fs::permissions(compiler, fs::perms::owner_all);
    }
    make_exe_dir(compiler);
    std::vector<std::pair<std::string, std::string>> env;
    if (*job.command) env.emplace_back("PSX_OVERLAY_AUTOCOMPILE_CMD", job.command);

    // Until three runs have failed and the reason is set, and some frames beyond.
    const Report r = run_demo("run", env, [](uint32_t frame, const std::string &, Report &rep) {
        if (!rep.count("degraded_at") && autocompile_degraded_reason()) rep["degraded_at"] = std::to_string(frame);
        return rep.count("degraded_at") && frame > std::stoul(rep["degraded_at"]) + 700;
    });
    ASSERT_FALSE(r.count("timed_out")) << read_file("run.stdout") << read_file("run.stderr");
    const std::string status = r.at("status");
    EXPECT_EQ(json_member(status, "degraded"), "1");
    char reason[160];
    std::snprintf(reason, sizeof reason, "overlay autocompile failed 3 consecutive runs (last exit %d); nothing is being "
                  "compiled to native code, so overlay execution stays in the interpreter.", job.exit_code);
    EXPECT_EQ(json_member(status, "degraded_reason").find(reason), 0u) << status;
    EXPECT_GE(std::stoi(json_member(status, "consecutive_fails")), 3) << status;

    // Nothing was loaded or run natively; the demo went on interpreting its overlay, correctly.
    EXPECT_EQ(num(r, "loads"), 0u);
    EXPECT_EQ(num(r, "native"), 0u);
    EXPECT_GT(num(r, "frames"), num(r, "degraded_at") + 700);
    EXPECT_GE(check_scene_lines(read_file("run.tty"), 0), 1);

    // A failure line for each run on standard error, the warning once on standard output.
    const std::string err = read_file("run.stderr"), out = read_file("run.stdout");
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("vandoriel: overlay autocompile run failed (", at)) != std::string::npos; at++) lines++;
    EXPECT_GE(lines, 3u) << err;
    EXPECT_NE(err.find(job.why), std::string::npos) << err;
    const std::string warning = "vandoriel: WARNING: overlay autocompile has failed 3 consecutive runs";
    EXPECT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning), out.rfind(warning)) << "the warning comes once";
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, OverlayPipelineFailure,
    ::testing::Values(FailingJob{"FailingCompiler", "failing-cc", "", 1, "shard(s) failed"},
                      FailingJob{"MalformedResultLine", "", "sh -c \"echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0 done!\"",
                                 0, "no valid PSX_SHARD_RESULT line"},
                      FailingJob{"KilledJob", "", "sh -c \"echo compiling; kill -KILL $$\"", 137, "exit 137"}),
    [](const ::testing::TestParamInfo<FailingJob> &info) { return std::string(info.param.name); });

} // namespace
