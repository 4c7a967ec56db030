// The GPU timeline ring: plain words without locks. Writers may run on the main, render and
// present threads; a reader on another thread may see a record being overwritten, which the
// total check limits but does not exclude. Diagnostic use only.

#include "gpu/gpu_timeline.h"

#include "core/clock.h"
#include "core/guest_marks.h"

namespace {
GpuTimelineEvent s_ring[GPU_TIMELINE_SIZE];
uint64_t s_total = 0;
int s_frozen = 0;
} // namespace

extern "C" {

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b)
{
    if (s_frozen) return;
    GpuTimelineEvent &e = s_ring[s_total % GPU_TIMELINE_SIZE];
    e.cycle = psx_cycle_count;
    e.frame = (uint32_t)s_frame_count;
    e.a = (int32_t)a;
    e.b = (int32_t)b;
    e.kind = kind;
    ++s_total;
}

void gpu_timeline_set_frozen(int on) { s_frozen = on != 0; }

uint64_t gpu_timeline_total(void) { return s_total; }

int gpu_timeline_get(uint64_t sequence, GpuTimelineEvent *out)
{
    if (!out || sequence >= s_total || s_total - sequence > GPU_TIMELINE_SIZE) return 0;
    *out = s_ring[sequence % GPU_TIMELINE_SIZE];
    return 1;
}

const char *gpu_timeline_kind_name(int kind)
{
    static const char *const names[10] = {"?",    "vblank",       "disp_start",  "draw_area",
                                          "ll_start", "ll_end",   "present",     "present_skip",
                                          "disp_capture", "fill"};
    return kind >= 1 && kind <= 9 ? names[kind] : "?";
}

} // extern "C"
