// The widescreen runtime.
//
// Scaffold: widening is off, so there is no native-wide margin and no local viewport. The
// runtime itself is still missing.

#include "gpu/widescreen.h"

extern "C" int ws_nw_extra(void)
{
    return 0;
}

extern "C" int gpu_ws_netplay_local_viewport_width(void)
{
    return 0;
}

extern "C" int gpu_ws_netplay_local_viewport_base_x(void)
{
    return 0;
}
