// Crash report and fatal halt: psx_last_run_report.json's members, the fatal halt's single report
// and exit code, and the process handlers (termination requests end through the emulation
// thread's poll; a native fault and an abort leave their report; a signal after a halt leaves the
// halt's).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/crash.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "tests/dispatch/dispatch_machine.h"

using dtest::FixtureTest;
using dtest::set_ram;

namespace {

std::string report() { return dtest::file_text("psx_last_run_report.json"); }

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// The value of a peek member, e.g. "ra" -> {"addr":"0x...","len":N,"hex":"..."}.
std::string peek_member(const std::string &r, const std::string &name)
{
    const size_t at = r.find("\"" + name + "\":{");
    if (at == std::string::npos) return "";
    return r.substr(at, r.find('}', at) - at + 1);
}

// The report read with a JSON parser; a report that is not JSON fails the test, naming where the
// parser stopped.
nlohmann::json report_json()
{
    const std::string text = report();
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        ADD_FAILURE() << "psx_last_run_report.json is not JSON: " << e.what() << "\n" << text.substr(0, 600);
        return nlohmann::json();
    }
}

} // namespace

TEST(CrashReport, TheReasonIsEscapedAndAnEmptyOneIsUnknown)
{
    struct Case {
        const char *reason;
        const char *member;
    } cases[] = {
        {nullptr, "\"reason\": \"(unknown)\","},
        {"", "\"reason\": \"(unknown)\","},
        {"say \"hi\"\\now\nnext", "\"reason\": \"say \\\"hi\\\"\\\\nownext\","},
    };
    for (const Case &c : cases) {
        psx_crash_trace_dump(c.reason, nullptr);
        EXPECT_TRUE(contains(report(), c.member)) << report().substr(0, 200);
    }
}

// Whatever the reason holds and however full the rings are, the report is JSON: a reason longer
// than its 383 bytes is cut before a character that does not fit whole (12 bytes of `halt \"xyz\"`
// once the line break is dropped, then 123 dashes of 3 bytes; a 124th would need 384), and bytes
// that are not UTF-8 read as '?'. The tails list their newest records, 50 of 60 unknown dispatches.
TEST_F(FixtureTest, TheReportIsJsonWhateverItsReasonAndRingsHold)
{
    debug_server_set_cpu(&cpu);
    for (uint32_t i = 0; i < 60; i++) psx_unknown_dispatch_record(0x80100000u + 4 * i, 0x100000u + 4 * i, 0, 0, 0);
    std::string dashes = "halt \"xyz\"\n", cut = "halt \"xyz\"";
    for (int i = 0; i < 200; i++) dashes += "\xE2\x80\x94"; // U+2014
    for (int i = 0; i < 123; i++) cut += "\xE2\x80\x94";
    const struct {
        std::string reason, shown;
    } cases[] = {
        {"say \"hi\"\\now\nnext", "say \"hi\"\\nownext"},
        {dashes, cut},
        {"caf\xE9 \xFF\xFE ok \xC3\xA9", "caf? ?? ok \xC3\xA9"},
    };
    for (const auto &c : cases) {
        psx_crash_trace_dump(c.reason.c_str(), nullptr);
        const nlohmann::json r = report_json();
        ASSERT_TRUE(r.is_object()) << c.shown;
        EXPECT_EQ(c.shown, r["reason"]);
        EXPECT_EQ(50, r["unknown_dispatch_tail"]["count"]);
        ASSERT_EQ(50u, r["unknown_dispatch_tail"]["entries"].size());
        EXPECT_EQ("0x801000EC", r["unknown_dispatch_tail"]["entries"][49]["addr"]) << "the newest last";
        EXPECT_EQ(32u, r["cpu"]["gpr"].size());
        EXPECT_EQ(1024, r["ram_peeks"]["scratchpad"]["len"]);
        EXPECT_TRUE(r["native_stack"]["frames"].is_array());
    }
}

TEST(CrashReport, WithoutABoundCpuTheCpuIsNullAndPeeksReadFromZero)
{
    psx_crash_trace_dump("x", nullptr);
    const std::string r = report();
    EXPECT_TRUE(contains(r, "  \"cpu\": null,\n"));
    EXPECT_EQ(peek_member(r, "jal_target"), "\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    // Every member the report promises, in order, and whole.
    size_t pos = 0;
    for (const char *m : {"\"reason\"", "\"exit_origin\": \"unknown\"", "\"autocompile_degraded\": 0", "\"build\": \"unknown (",
                          "\"timestamp\"", "\"frame\"", "\"dispatch_depth\"", "\"interp_unsupported\"", "\"cpu\"",
                          "\"ram_peeks\"", "\"overlay_loader\"", "\"recent_fn\"", "\"native_stack\": {",
                          "\"dispatch_tail\"", "\"unknown_dispatch_tail\"", "\"segment_misses\"", "\"dirty_block_tail\""}) {
        const size_t at = r.find(m, pos);
        ASSERT_NE(at, std::string::npos) << m;
        pos = at;
    }
    EXPECT_EQ(r.substr(r.size() - 4), "}\n}\n");
}

TEST_F(FixtureTest, TheCpuAndTheRamAroundItsRegistersAreInTheReport)
{
    debug_server_set_cpu(&cpu);
    cpu.pc = 0x80010004u;
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[31] = 0x80020012u; // ra: the peek starts 32 bytes before its aligned form
    cpu.gpr[16] = 0x1F800008u; // s0 just inside the scratchpad: its peek starts 16 bytes before, outside
    // The word 8 bytes before ra is a JAL to 0x80030040.
    set_ram(0x20008, 0x0C000000u | (0x80030040u >> 2 & 0x03FFFFFFu));
    set_ram(0x30040, 0xCAFEF00Du);
    memory_get_scratchpad_ptr()[0] = 0xAB;
    psx_crash_trace_dump("cpu", nullptr);
    const std::string r = report();
    EXPECT_TRUE(contains(r, "\"pc\": \"0x80010004\""));
    EXPECT_TRUE(contains(r, "\"iec\": 1,\n    \"im2\": 1,"));
    EXPECT_TRUE(contains(r, "\"0x80020012\"")) << "ra among the registers";
    EXPECT_TRUE(contains(peek_member(r, "ra"), "\"addr\":\"0x8001FFF0\",\"len\":64,"));
    EXPECT_TRUE(contains(peek_member(r, "s0"), "\"addr\":\"0x1F7FFFF8\",\"len\":0,")) << "outside RAM and scratchpad";
    EXPECT_TRUE(contains(peek_member(r, "jal_target"), "\"addr\":\"0x80030040\",\"len\":64,\"hex\":\"0df0feca"));
    EXPECT_TRUE(contains(r, ",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":1024,\"hex\":\"ab00"));
}

TEST_F(FixtureTest, PeeksStopAtTheEndOfRamAndTheScratchpad)
{
    debug_server_set_cpu(&cpu);
    cpu.gpr[31] = 0x801FFFF0u; // ra peek from 0x801FFFD0: 48 bytes left in 2 MiB of RAM
    cpu.gpr[16] = 0x1F8003F8u; // s0 peek from 0x1F8003E8: 24 bytes left in the scratchpad
    psx_crash_trace_dump("edges", nullptr);
    const std::string r = report();
    EXPECT_TRUE(contains(peek_member(r, "ra"), "\"addr\":\"0x801FFFD0\",\"len\":48,"));
    EXPECT_TRUE(contains(peek_member(r, "s0"), "\"addr\":\"0x1F8003E8\",\"len\":24,"));
}

TEST(CrashReport, ANormalExitReportsAtexitWithTheAnnouncedOrigin)
{
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            psx_crash_trace_set_exit_origin("sdl_window_close");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string r = report();
    EXPECT_TRUE(contains(r, "\"reason\": \"atexit\""));
    EXPECT_TRUE(contains(r, "\"exit_origin\": \"sdl_window_close\""));
}

TEST(FatalHalt, WritesOneReportAndExitsWithCodeOne)
{
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            psx_fatal_halt("first stop");
        },
        ::testing::ExitedWithCode(1), "emulation halted: first stop");
    EXPECT_TRUE(contains(report(), "\"reason\": \"first stop\"")) << "the exit handler kept the fatal report";
}

TEST(CrashHandlers, ATerminationRequestOnlyFlagsUntilTheEmulationThreadPolls)
{
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::raise(SIGINT);
            if (!psx_crash_trace_soft_exit_requested()) std::_Exit(3);
            psx_crash_trace_soft_exit_poll();
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string r = report();
    EXPECT_TRUE(contains(r, "\"reason\": \"atexit\""));
    EXPECT_TRUE(contains(r, "\"exit_origin\": \"signal_sigint\""));

    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::raise(SIGTERM);
            psx_crash_trace_soft_exit_poll();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(contains(report(), "\"exit_origin\": \"signal_sigterm\""));
}

namespace {

// The exit handlers must run on the emulation thread (the test's main thread), with nothing of the
// guest running beside them; on another thread this one ends the process with code 7 instead.
void exit_handlers_on_the_main_thread()
{
    std::atexit([] {
        if (gettid() != getpid()) std::_Exit(7);
    });
}

} // namespace

// A guest stuck in its interrupt handler with interrupts off: translated code's checks at its block
// ends take their in-handler form, and no host poll runs. The request is taken at a check all the
// same, on the emulation thread: after the grace, or at once after a second request.
TEST(CrashHandlers, ATerminationRequestNoHostPollTakesEndsAtAnInterruptCheckOnTheEmulationThread)
{
    for (const int requests : {1, 2}) {
        EXPECT_EXIT(
            {
                CPUState cpu{};
                dtest::boot_fixture(&cpu);
                cpu.cop0[PSX_COP0_SR] = 0x400u; // IM2, IEc clear
                psx_crash_trace_install_handlers();
                exit_handlers_on_the_main_thread();
                psx_check_interrupts_at(&cpu, FX_R_WORK_B2); // the first check reads the idle-skip switch
                g_psx_irq_check.in_exception = 1;
                for (int i = 0; i < requests; ++i) std::raise(SIGINT);
                for (;;) {
                    psx_inline_check_interrupts_at(&cpu, FX_R_WORK_B2);
                    // Translated code calls out of its blocks as guest time passes (the device
                    // service, memory accesses), after which it reads the check's state afresh.
                    asm volatile("" ::: "memory");
                }
            },
            ::testing::ExitedWithCode(0), "")
            << requests << " request(s)";
        const std::string r = report();
        EXPECT_TRUE(contains(r, "\"reason\": \"atexit\"")) << r.substr(0, 400);
        EXPECT_TRUE(contains(r, "\"exit_origin\": \"signal_sigint\""));
    }
}

// An emulation thread stuck in host code takes no check: the exit handlers are not run beside it.
// The run ends with the report under the signal's name and the signal's default action, after the
// grace for the host poll and the one for any check; a second request only skips the first.
TEST(CrashHandlers, ATerminationRequestNoCheckTakesEndsWithTheReportAndWithoutTheExitHandlers)
{
    struct Case {
        int sig, requests;
        const char *reason, *origin;
    } cases[] = {
        {SIGINT, 1, "\"reason\": \"signal_2\"", "\"exit_origin\": \"signal_sigint\""},
        {SIGTERM, 2, "\"reason\": \"signal_15\"", "\"exit_origin\": \"signal_sigterm\""},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                psx_crash_trace_install_handlers();
                std::atexit([] { std::_Exit(7); }); // the exit handlers never run
                for (int i = 0; i < c.requests; ++i) std::raise(c.sig);
                for (;;) pause();
            },
            ::testing::KilledBySignal(c.sig), "");
        const std::string r = report();
        EXPECT_TRUE(contains(r, c.reason)) << r.substr(0, 400);
        EXPECT_TRUE(contains(r, c.origin)) << r.substr(0, 400);
    }
}

TEST(CrashHandlers, ANativeFaultLeavesAReportWithItsRecordAndEndsAbnormally)
{
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            volatile uintptr_t unmapped = 0x10; // nothing is mapped there
            *reinterpret_cast<volatile int *>(unmapped) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string r = report();
    EXPECT_TRUE(contains(r, "\"reason\": \"seh\""));
    EXPECT_TRUE(contains(r, "\"seh\": {\n    \"code\": \"0x0000000B\",\n"));
    EXPECT_TRUE(contains(r, "\"access\": \"write\",\n    \"fault_addr\": \"0x10\","));
    EXPECT_TRUE(contains(r, "\"stack_scan\": ["));
    EXPECT_EQ(r.substr(r.size() - 4), "}\n}\n");
    const nlohmann::json j = report_json();
    EXPECT_EQ("seh", j["reason"]);
    EXPECT_TRUE(j["seh"]["stack_scan"].is_array());
}

TEST(CrashHandlers, AnAbortLeavesItsSignalAsTheReason)
{
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(contains(report(), "\"reason\": \"signal_6\""));
    EXPECT_EQ("signal_6", report_json()["reason"]);
}

// A halt that the debug server keeps alive for post-mortem queries, then a termination request:
// the halt's loop takes no soft exit, so after its grace the keeper ends the process with the
// signal, and the report the halt wrote stays. An abort after the halt keeps it as well.
TEST(CrashHandlers, ASignalThatEndsAHaltedRunKeepsTheHaltsReport)
{
    for (const int sig : {SIGTERM, SIGABRT}) {
        std::remove("psx_last_run_report.json"); // the wait below is for this run's
        EXPECT_EXIT(
            {
                psx_crash_trace_install_handlers();
                debug_server_init(debug_client::free_port());
                std::thread([sig] {
                    // Once the halt has written its whole report (its second write ends it).
                    for (std::string r; !contains(r, "\"reason\": \"first stop\"") || r.size() < 4 ||
                                        r.compare(r.size() - 4, 4, "}\n}\n") != 0;
                         r = report())
                        usleep(10000);
                    kill(getpid(), sig);
                }).detach();
                psx_fatal_halt("first stop");
            },
            ::testing::KilledBySignal(sig), "FATAL: first stop")
            << sig;
        const std::string r = report();
        EXPECT_TRUE(contains(r, "\"reason\": \"first stop\"")) << sig << ": " << r.substr(0, 400);
    }
}
