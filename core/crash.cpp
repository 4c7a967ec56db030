// Crash report and fatal halt.
//
// Scaffold: the fatal halt ends the process with exit code 1 after one stderr line. Still
// missing: the crash report, the fatal freeze dump, the debug server's post-mortem wait and the
// process handlers.

#include "core/crash.h"

#include <cstdio>
#include <cstdlib>

extern "C" void psx_fatal_halt(const char *message)
{
    std::fprintf(stderr, "vandoriel: emulation halted: %s\n", message ? message : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
