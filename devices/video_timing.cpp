// PAL/NTSC video timing (scaffold; see video_timing.h for what is missing).

#include "devices/video_timing.h"

extern "C" {
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
}

namespace {
int32_t s_pal = 0;
uint32_t s_generation = 0;
} // namespace

extern "C" int32_t psx_video_timing_set_pal(int32_t pal)
{
    const int32_t want = pal != 0;
    if (want == s_pal) return 0;
    s_pal = want;
    g_psx_vblank_cycles = want ? 677376 : 564480;
    g_psx_hblank_cycles = want ? 2157 : 2146;
    g_psx_lines_per_frame = want ? 314 : 263;
    ++s_generation;
    return 1;
}

extern "C" int32_t psx_video_timing_is_pal(void) { return s_pal; }
