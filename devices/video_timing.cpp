// VBlank counter and video timing, in the form the guest clock's device service needs now: the
// counter advances with the clock; a due VBlank (one per elapsed frame) raises line 0, runs the
// GPU core's VBlank tick (and with it the host frame) and the cycle-scale VBlank step; the video
// standard table switches NTSC/PAL as the GPU core selects it.
//
// Still missing (the DMA/root-counter/VBlank issue completes this module in place): the VBlank
// hold while a handler runs or a memory-card transfer progresses, the debug events, the mid-frame
// audio pump, and the SPU sample event (it answers "no event" until then).

#include "devices/video_timing.h"

#include "cdrom/cdrom.h"
#include "core/cycle_scale.h"
#include "core/io_window.h"
#include "devices/dma.h"
#include "devices/interrupts.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/gpu.h"

extern "C" {
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_vblank_raise_count = 0;
}

namespace {
uint32_t cycles_since_vblank = 0;
int32_t s_pal = 0;
uint32_t s_generation = 0;
void (*s_midframe_audio_pump)(void) = nullptr;
} // namespace

extern "C" void interrupts_advance_cycles(uint32_t n)
{
    cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

extern "C" void interrupts_service_scheduled_events(void)
{
    while (cycles_since_vblank >= g_psx_vblank_cycles) {
        cycles_since_vblank -= g_psx_vblank_cycles;
        psx_irq_raise(0, 0);
        g_vblank_raise_count++;
        gpu_vblank_tick();
        psx_guest_cycle_scale_vblank();
    }
}

extern "C" uint32_t interrupts_cycles_to_vblank(void)
{
    return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

extern "C" uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }
extern "C" void interrupts_set_cycles_since_vblank(uint32_t cycles) { cycles_since_vblank = cycles; }

extern "C" uint32_t cycles_to_next_event(void)
{
    const uint32_t m = i_mask;
    uint32_t d = (m & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    const uint32_t others[] = {timers_cycles_to_irq(m), cdrom_cycles_to_irq(m), dma_cycles_to_irq(m),
                               sio_cycles_to_irq(m)};
    for (uint32_t o : others)
        if (o < d) d = o;
    return d;
}

extern "C" int32_t psx_video_timing_set_pal(int32_t pal)
{
    const int32_t want = pal != 0;
    if (want == s_pal) return 0;
    s_pal = want;
    g_psx_vblank_cycles = want ? 677376 : 564480;
    g_psx_hblank_cycles = want ? 2157 : 2146;
    g_psx_lines_per_frame = want ? 314 : 263;
    s_generation++;
    return 1;
}

extern "C" int32_t psx_video_timing_is_pal(void) { return s_pal; }
extern "C" uint32_t psx_video_timing_generation(void) { return s_generation; }
extern "C" void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump = pump; }
extern "C" uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
extern "C" void psx_spu_sample_event_service(void) {}
