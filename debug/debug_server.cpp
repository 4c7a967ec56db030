// The debug server's entry points without a running server (see debug_server.h).
//
// Owns the host frame counter s_frame_count, the bound CPU context and the server state that the
// status query reports: no listening socket, port 4370, no error. The listener, its I/O thread,
// the request hand-off and the command table are not part of this module yet; start-up never
// starts them, so every entry point here answers for a server that is not running. Runs on the
// emulation thread, except the send-statistics getters, which the freeze watchdog reads from its
// own thread (they are constants without a server).

#include "debug/debug_server.h"

#include "core/guest_cycle_profile.h"
#include "core/starvation_watchdog.h"

extern "C" {
uint64_t s_frame_count = 0;
CPUState *debug_cpu_ptr = nullptr;
}

namespace {

int s_port = DEBUG_SERVER_DEFAULT_PORT;
int s_listen = -1;      // listening socket; -1 = none
int s_listen_err = 0;   // socket error of the last failed start
uint64_t s_tcp_send_stall_ms = 0;

} // namespace

extern "C" void debug_server_poll(void)
{
    starvation_watchdog_heartbeat();
    // No request hand-off exists until the server is started, so there is never a request to
    // serve; this is the whole cost of a poll in a normal run.
}

extern "C" void debug_server_get_status(int *listening, int *port, int *last_error)
{
    if (listening != nullptr) *listening = s_listen != -1 ? 1 : 0;
    if (port != nullptr) *port = s_port;
    if (last_error != nullptr) *last_error = s_listen_err;
}

extern "C" void debug_server_shutdown(void)
{
    // Nothing was opened: no socket, no I/O thread, no socket library to release on this
    // platform. Safe to call any number of times.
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
    return s_tcp_send_stall_ms;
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
