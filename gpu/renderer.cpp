// The renderer facade.
//
// Scaffold: the software backend is the only one and fills its wide-compositor slot, but keeps
// no wide surface yet. The backend table and the drawing forwarders are still missing.

#include "gpu/renderer.h"

extern "C" int gr_scale(void)
{
    return 1;
}

extern "C" int gr_render_wide_display(uint32_t *, int, int, int, int)
{
    return 0;
}

extern "C" int gr_wide_supported(void)
{
    return 1;
}
