// Crash report and fatal halt.
//
// Scaffold: the fatal halt writes one stderr line and a short psx_last_run_report.json in the
// working directory (reason, exit origin, last function and last store pc), then ends the process
// with exit code 1. Still missing: the full crash report, the fatal freeze dump, the debug
// server's post-mortem wait and the process handlers.

#include "core/crash.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/psx_inline.h"

namespace {

// The reason as a JSON string body: control characters dropped, quotes and backslashes escaped.
std::string json_escape(const char *s)
{
    std::string out;
    for (; *s; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20) continue;
        if (c == '"' || c == '\\') out += '\\';
        out += char(c);
    }
    return out;
}

} // namespace

extern "C" void psx_fatal_halt(const char *message)
{
    const char *reason = (message && *message) ? message : "(fatal)";
    std::fprintf(stderr, "vandoriel: emulation halted: %s\n", reason);
    if (FILE *f = std::fopen("psx_last_run_report.json", "wb")) {
        std::fprintf(f,
                     "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"unknown\",\n"
                     "  \"last_func_addr\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\"\n}\n",
                     json_escape(reason).c_str(), g_psx_last_fn_entry, g_debug_last_store_pc);
        std::fclose(f);
    }
    std::fflush(stderr);
    std::exit(1);
}

namespace {
const char *s_exit_origin = nullptr;
}

extern "C" int psx_crash_trace_install_handlers(void) { return 0; }

extern "C" void psx_crash_trace_set_exit_origin(const char *origin)
{
    if (origin) s_exit_origin = origin;
}

extern "C" const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

extern "C" void freeze_heartbeat_start(const char *) {}

namespace {
int s_heartbeat_paused = 0;
}

extern "C" void freeze_heartbeat_set_paused(int paused) { s_heartbeat_paused = paused != 0; }
extern "C" int freeze_heartbeat_paused(void) { return s_heartbeat_paused; }
