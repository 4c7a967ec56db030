// The debug server's entry points in a run where the server is never started.

#include "debug/debug_server.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DebugServerNotStarted, StatusSaysNothingListensOnTheDefaultPort)
{
    debug_server_poll();
    int listening = -1, port = -1, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 4370);
    EXPECT_EQ(err, 0);
    debug_server_get_status(nullptr, nullptr, nullptr); // each output is optional

    EXPECT_EQ(debug_server_get_tcp_stall_ms(), 0u);
    EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
    EXPECT_EQ(debug_server_is_connected(), 0);

    // Shutdown is safe without a start, and twice; the status is unchanged afterwards.
    debug_server_shutdown();
    debug_server_shutdown();
    debug_server_get_status(&listening, &port, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 4370);
}

TEST(DebugServerCpu, GuestRegistersComeFromTheBoundContext)
{
    EXPECT_EQ(debug_cpu_ptr, nullptr);
    EXPECT_EQ(debug_guest_ra(), 0u);
    EXPECT_EQ(debug_guest_sp(), 0u);

    CPUState cpu{};
    cpu.gpr[31] = 0x80012345u;
    cpu.gpr[29] = 0x801FFFF0u;
    EXPECT_EQ(debug_server_set_cpu(&cpu), 4096u); // the profiler's default period
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFFF0u);

    cpu.gpr[31] = 0x80054321u; // read live, not copied
    EXPECT_EQ(debug_guest_ra(), 0x80054321u);
}

TEST(DebugServerCpu, SetCpuReturnsTheProfilerPeriodFromTheEnvironment)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_GCP_PERIOD", "0x2000", 1);
    CPUState cpu{};
    EXPECT_EQ(debug_server_set_cpu(&cpu), 0x2000u);
}

} // namespace
