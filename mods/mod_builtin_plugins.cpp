// The internal render resolution a mod asks for, as a line count (0: none). Start-up resets it
// before every activation; start-up and the frontend read it when they set the internal resolution.

#include "mods/mod_runtime_launch.h"

namespace {
unsigned requested_lines = 0;
}

extern "C" int psx_mod_set_internal_resolution(unsigned lines)
{
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    requested_lines = lines;
    return 1;
}

extern "C" int psx_mod_internal_resolution_request(void)
{
    return int(requested_lines);
}

extern "C" void psx_mod_internal_resolution_reset(void)
{
    requested_lines = 0;
}
