// VBlank event, video timing and the SPU sample event (see video_timing.h).
//
// Owns the VBlank counter, the video standard's three timing values, the VBlank raise count, the
// mid-frame audio pump and the SPU sample event with its counters. It is driven by the guest
// clock's device service (core/clock), and calls the interrupt controller (I_STAT and the CAUSE
// refresh), the GPU core's VBlank tick (which runs the host frame), the cycle scale's VBlank step,
// the serial port's progress queries, the SPU control register, the device trace and the debug
// event ring. Emulation thread only.
//
// A VBlank that cannot be taken when due (a handler runs, or a memory-card transfer is moving) is
// not lost: the counter keeps growing past the frame length, and the next service after the hold
// raises every frame that is due, one at a time.

#include "devices/video_timing.h"

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/cycle_scale.h"
#include "core/debug_hooks.h"
#include "core/device_trace.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/io_window.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"

extern "C" {
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_vblank_raise_count = 0;
}

namespace {

struct VideoStandard {
    uint32_t frame_cycles, line_cycles, lines;
};
// 33,868,800 cycles per second: 60 NTSC frames of 564,480 cycles, 50 PAL frames of 677,376.
constexpr VideoStandard kNtsc{564480, 2146, 263};
constexpr VideoStandard kPal{677376, 2157, 314};

// A memory-card transfer holds the VBlank only while it keeps moving: after this many frame lengths
// without a byte the VBlank is raised anyway.
constexpr uint64_t kCardHoldFrames = 10;

// One SPU output sample.
constexpr uint64_t kSpuSampleCycles = 768;
constexpr uint16_t kSpuIrqEnable = 1u << 6;

uint32_t cycles_since_vblank = 0;
int32_t s_pal = 0;
uint32_t s_generation = 0;
uint32_t last_sio_seq_seen = 0;
uint64_t last_sio_progress_cycle = 0;
void (*s_midframe_audio_pump)(void) = nullptr;

// Why a due VBlank waits, as the clock was last told (a change of reason changes how long the
// wait can last, so the clock asks again).
enum HoldReason : int { kNotHeld, kHeldByHandler, kHeldByCard };
HoldReason s_hold_reason = kNotHeld;

int s_spu_sample_events = -1; // -1 until read, then 0 off / 1 on
SpuSampleEventStats s_spu_stats;

// Asked at every device service step: the switch is read once, then only the cached answer.
inline bool spu_sample_events_on()
{
    if (s_spu_sample_events < 0) psx_env_switch(&s_spu_sample_events, "PSX_SPU_SAMPLE_EVENTS", PSX_ENV_OFF_ONLY_ZERO);
    return s_spu_sample_events != 0;
}

// Whether a memory-card transfer still holds the due VBlank: it does while a card transaction is in
// progress and the port moved a byte within the last ten frame lengths.
bool card_transfer_holds(uint64_t now)
{
    if (!sio_card_protocol_active()) return false;
    const uint64_t idle = now >= last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
    return idle < kCardHoldFrames * g_psx_vblank_cycles;
}

void note_hold(HoldReason reason)
{
    if (reason == s_hold_reason) return;
    s_hold_reason = reason;
    psx_clock_deadline_changed(PSX_CLOCK_VBLANK);
}

} // namespace

extern "C" void interrupts_advance_cycles(uint32_t n)
{
    cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

extern "C" void interrupts_service_scheduled_events(void)
{
    const uint32_t seq = sio_get_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_cycle_count + g_psx_cyc_batch; // the clock with its open batch
    }
    if (cycles_since_vblank < g_psx_vblank_cycles) return; // nothing due
    if (psx_get_in_exception()) { // the VBlank waits until the handler has finished
        note_hold(kHeldByHandler);
        return;
    }

    while (cycles_since_vblank >= g_psx_vblank_cycles) {
        const uint64_t at = psx_get_cycle_count();
        if (card_transfer_holds(at)) {
            note_hold(kHeldByCard);
            return;
        }
        s_hold_reason = kNotHeld;
        cycles_since_vblank -= g_psx_vblank_cycles;
        g_vblank_dispatch_count = 0;
        psx_event_record_aux(EVENT_KIND_DEQ, 16, uint32_t(at));
        psx_event_record_aux(EVENT_KIND_ENQ, 16, uint32_t(at + g_psx_vblank_cycles));

        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        device_trace_note(0, 0);
        g_vblank_raise_count++;
        psx_event_record(EVENT_KIND_ISTAT_RAISE, 0);

        gpu_vblank_tick(); // raises line 0 again, runs the mod VBlank hook and the host frame
        psx_guest_cycle_scale_vblank();
        if (s_midframe_audio_pump) s_midframe_audio_pump();
        // The host frame may have touched any device (menus, state requests, debug commands).
        psx_clock_deadlines_changed();
    }
}

// Short of the VBlank the service only counts, and notes the serial port's progress at the first
// service that sees a new byte: the counter may lag once it has seen the last one.
extern "C" int interrupts_vblank_may_lag(void) { return sio_get_seq() == last_sio_seq_seen; }

extern "C" uint32_t interrupts_cycles_to_vblank(void)
{
    return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

extern "C" PsxClockEvent interrupts_vblank_clock_event(void)
{
    const uint32_t d = interrupts_cycles_to_vblank();
    if (d) return PsxClockEvent{d, PSX_CLOCK_BUSY, 0};
    // Due and held: by a running handler until it ends (the look that then takes the VBlank tells
    // the clock), by a moving card transfer until ten frame lengths after its last byte (a new
    // byte is an event of the serial port's; the wait it starts only ends later).
    if (psx_get_in_exception()) {
        s_hold_reason = kHeldByHandler;
        return PsxClockEvent{0, PSX_CLOCK_BUSY, 0xFFFFFFFFu};
    }
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (card_transfer_holds(now)) {
        s_hold_reason = kHeldByCard;
        const uint64_t ends = last_sio_progress_cycle + kCardHoldFrames * g_psx_vblank_cycles;
        const uint64_t left = ends > now ? ends - now : 0;
        return PsxClockEvent{0, PSX_CLOCK_BUSY, left >= 0xFFFFFFFFull ? 0xFFFFFFFEu : uint32_t(left)};
    }
    s_hold_reason = kNotHeld;
    return PsxClockEvent{0, PSX_CLOCK_BUSY, 0};
}

extern "C" uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }
extern "C" void interrupts_set_cycles_since_vblank(uint32_t cycles)
{
    cycles_since_vblank = cycles;
    psx_clock_deadline_changed(PSX_CLOCK_VBLANK);
    psx_clock_deadline_changed(PSX_CLOCK_TIMERS); // a synced counter's next event follows the frame position
}

extern "C" uint64_t interrupts_vblank_progress_cycle(void) { return last_sio_progress_cycle; }

extern "C" void interrupts_vblank_progress_resync(void)
{
    last_sio_seq_seen = sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
}

extern "C" uint64_t interrupts_cosim_hash(uint64_t seed)
{
    uint64_t h = seed;
    auto mix = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    };
    mix(cycles_since_vblank, 4);
    mix(last_sio_progress_cycle, 8);
    mix(g_psx_irq_check.in_exception, 1);
    return h;
}

extern "C" void interrupts_cosim_dump(uint32_t *cycles, uint8_t *in_exception)
{
    if (cycles) *cycles = cycles_since_vblank;
    if (in_exception) *in_exception = g_psx_irq_check.in_exception;
}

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
    timers_catch_up(); // the counted lag ran at the old line length
    const VideoStandard &v = want ? kPal : kNtsc;
    g_psx_vblank_cycles = v.frame_cycles;
    g_psx_hblank_cycles = v.line_cycles;
    g_psx_lines_per_frame = v.lines;
    s_generation++;
    psx_clock_deadline_changed(PSX_CLOCK_VBLANK);
    return 1;
}

extern "C" int32_t psx_video_timing_is_pal(void) { return s_pal; }
extern "C" uint32_t psx_video_timing_generation(void) { return s_generation; }
extern "C" void psx_set_midframe_audio_pump(void (*pump)(void))
{
    s_midframe_audio_pump = pump;
    psx_clock_deadline_changed(PSX_CLOCK_SPU_SAMPLE);
}

extern "C" uint32_t psx_spu_sample_event_cycles_to_next(void)
{
    SpuSampleEventStats &st = s_spu_stats;
    st.queries++;
    if (!spu_sample_events_on()) {
        st.queries_off++;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        st.queries_no_pump++;
        return 0xFFFFFFFFu;
    }
    if (!(spu_ctrl_read() & kSpuIrqEnable)) {
        st.queries_irq_off++;
        return 0xFFFFFFFFu;
    }
    st.queries_answered++;
    st.last_phase = psx_get_cycle_count() % kSpuSampleCycles;
    st.last_distance = kSpuSampleCycles - st.last_phase;
    return uint32_t(st.last_distance);
}

extern "C" void psx_spu_sample_event_service(void)
{
    SpuSampleEventStats &st = s_spu_stats;
    st.services++;
    if (!spu_sample_events_on() || !s_midframe_audio_pump) return;
    const bool irq_on = (spu_ctrl_read() & kSpuIrqEnable) != 0;
    const uint64_t phase = psx_get_cycle_count() % kSpuSampleCycles;
    if (irq_on) st.services_irq_on++;
    st.last_service_phase = phase;
    if (psx_cycle_count % kSpuSampleCycles == 0) {
        st.raw_boundaries++;
        if (phase != 0) st.boundary_mismatches++;
    }
    if (irq_on && phase == 0) {
        st.pumps++;
        s_midframe_audio_pump();
    }
}

extern "C" void psx_spu_sample_event_get_stats(SpuSampleEventStats *out)
{
    if (out) *out = s_spu_stats;
}
