// The report files a run of the executable leaves, read with a JSON parser: the demo runs headless
// until its freeze heartbeat holds a full ring of 64 samples (six and a half seconds of watchdog
// passes), then dies by SIGABRT, which writes the crash report and the fatal freeze dump with
// that ring.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/startup/process_runner.h"
#include "tests/support/watchdog_frames.h"

namespace {

namespace fs = std::filesystem;

// The document, or null when the text is not JSON (why in *error).
nlohmann::json parse(const std::string &text, std::string *error = nullptr)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        if (error) *error = e.what();
        return nlohmann::json();
    }
}

TEST(ReportFiles, ARunThatDiesAfterAFullHeartbeatRingLeavesReportsThatAreJson)
{
#if defined(VANDORIEL_ASAN)
    GTEST_SKIP() << "the executable is built in the normal tree only";
#endif
    const std::string bin = VANDORIEL_BIN_DIR;
    const pid_t pid = process_runner::spawn(process_runner::program_with_demo_in("install", "vandoriel"),
                                            {"--disc", bin + "/demo.cue", "--headless", "--memcard-dir",
                                             fs::current_path().string()},
                                            {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(pid, 0);
    // The heartbeat is renamed into place whole, so it parses whenever it is there.
    size_t ring = 0;
    bool ended = false;
    int status = 0;
    const auto ring_full = [&] {
        const nlohmann::json hb = parse(process_runner::slurp("psx_freeze_heartbeat.json"));
        if (hb.is_object() && hb["ring"].is_array()) ring = hb["ring"].size();
        return ring >= 64;
    };
    // Three minutes at most on a loaded machine.
    if (process_runner::wait_until_ready(pid, ring_full, &status, &ended, 180)) {
        process_runner::terminate(pid, &status, SIGABRT);
        process_runner::kill_session(pid);
    } else if (!ended) {
        process_runner::terminate(pid, &status, SIGKILL);
        process_runner::kill_session(pid);
    }
    const std::string out = process_runner::slurp("child.out") + process_runner::slurp("child.err");
    ASSERT_EQ(64u, ring) << "the run ended before its ring was full\n" << out;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << "\n" << out;

    std::string error;
    const nlohmann::json report = parse(process_runner::slurp("psx_last_run_report.json"), &error);
    ASSERT_TRUE(report.is_object()) << "psx_last_run_report.json: " << error;
    EXPECT_EQ("signal_6", report["reason"]);

    // The fatal dump, and any the watchdog wrote before it (slow frames on a loaded machine).
    bool fatal = false;
    for (const fs::path &file : watchdog_frames::freeze_dumps()) {
        const nlohmann::json dump = parse(process_runner::slurp(file), &error);
        ASSERT_TRUE(dump.is_object()) << file << ": " << error;
        if (dump["wedge_kind_name"] != "fatal") continue;
        fatal = true;
        EXPECT_EQ(64u, dump["heartbeat_ring"].size()) << file;
        EXPECT_EQ(32u, dump["cpu"]["gpr"].size()) << file << ": the CPU block after the ring";
    }
    EXPECT_TRUE(fatal) << "no fatal freeze dump\n" << out;

    const nlohmann::json heartbeat = parse(process_runner::slurp("psx_freeze_heartbeat.json"), &error);
    ASSERT_TRUE(heartbeat.is_object()) << "psx_freeze_heartbeat.json: " << error;
    EXPECT_EQ("psx-runtime", heartbeat["backend"]);
}

} // namespace
