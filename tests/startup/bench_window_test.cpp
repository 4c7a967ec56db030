// The benchmark window of the runtime performance diagnostics on a real run: headless-run boots the
// demo disc with PSX_RUNTIME_PERF_DIAG and PSX_BENCH_WINDOW set.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/startup/process_runner.h"

namespace {

namespace fs = std::filesystem;

// Starts the real program as a child process with diagnostic switches in its environment and
// judges it by exit code and printed text alone. Both tests skip where can_boot finds no built-in
// BIOS, then go through run_demo and pick the report lines out of the output with lines_with. A
// run lasts 60 frames, which takes it past frame 50, the end of the window in the first test.
process_runner::Result run_demo(const std::vector<std::string> &env)
{
    const fs::path disc = fs::path(VANDORIEL_BIN_DIR) / "demo.cue";
    // Run from the working folder, where what it keeps beside itself (the memory cards) stays.
    return process_runner::run(process_runner::program_with_demo_in("install", "headless-run"),
                               {"--disc", disc.string(), "--frames", "60"}, env);
}

bool can_boot()
{
    // Static, so the probe starts the program once per test process and later callers reuse the
    // answer.
    static const bool has = process_runner::has_builtin_bios(std::string(VANDORIEL_BIN_DIR) + "/headless-run",
                                                             {"--frames", "1", "--disc", "none.cue"});
    return has;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // The rfind from position 0 matches at the start of a line only, so a prefix in mid-line is
    // not counted.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(BenchWindow, TheDemoPrintsOneBenchLineCoveringTheWindow)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no built-in BIOS";
    const auto r = run_demo({"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=10:50"});
    ASSERT_EQ(0, r.code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("vandoriel: runtime perf diagnostics enabled: interval=5000 ms, bench=10:50\n"))
        << r.out;
    const std::vector<std::string> bench = lines_with(r.out, "[BENCH] ");
    ASSERT_EQ(1u, bench.size()) << r.out;
    // The window 10:50 covers 50 - 10 = 40 frames. The wall time differs from run to run, so the
    // match stops before its value.
    EXPECT_EQ(0u, bench[0].rfind("[BENCH] window=10:50 frames=40 wall_ms=", 0)) << bench[0];
    for (const char *field : {" guest_work_ms=", " pacer_ms=", " autocapture_main_ms=", " provider_poll_ms=",
                              " dirty_insns=+", " dirty_dispatches=+", " overlay_native=+", " overlay_interp=+",
                              " overlay_loads=+", " overlay_invalidations=+", " overlay_unregistered=+",
                              " overlay_stale=+", " overlay_revalidations=+", " capture_triggers=+",
                              " capture_overlays=+", " capture_last_dispatch_delta="})
        EXPECT_NE(std::string::npos, bench[0].find(field)) << field << " in " << bench[0];
}

TEST(BenchWindow, BadSwitchValuesAreReportedAndIgnored)
{
    if (!can_boot()) GTEST_SKIP() << "headless-run has no built-in BIOS";
    // A start below 1, an end equal to the start, and a stray character after a valid pair.
    for (const char *window : {"0:100", "100:100", "100:200x"}) {
        const auto r = run_demo({"PSX_RUNTIME_PERF_DIAG=1", std::string("PSX_BENCH_WINDOW=") + window,
                                 "PSX_RUNTIME_PERF_DIAG_MS=10x"});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(std::string("vandoriel: ignoring invalid PSX_BENCH_WINDOW='") + window +
                                                "' (expected start:end, start >= 1, end > start)\n"))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find("vandoriel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='10x'\n"));
        // The newline straight after "ms" shows that no bench part was added, and 5000 that 10x
        // was dropped whole rather than read as 10.
        EXPECT_NE(std::string::npos, r.out.find("runtime perf diagnostics enabled: interval=5000 ms\n")) << r.out;
        EXPECT_TRUE(lines_with(r.out, "[BENCH] ").empty());
    }
}

} // namespace
