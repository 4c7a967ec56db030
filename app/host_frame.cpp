// The host frontend's host frame: counts the frame (scaffold; see the header).

#include "app/host_frame.h"

#include "debug/debug_server.h"

void sdl_vblank_present()
{
    ++s_frame_count;
}
