// The GPU core.
//
// Scaffold: no display registers yet, so the display reads as switched off. GP0, GP1, VRAM and
// the VBlank step are still missing.

#include "gpu/gpu.h"

#include <cstring>

extern "C" void gpu_get_display_info(GpuDisplayInfo *out)
{
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    out->display_off = 1;
}
