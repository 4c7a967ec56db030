// The devices' entries in the guest clock's device table (see device_clock.h).
//
// Each entry answers the clock's "what next" with the device's all-lines horizon (the cycles to
// its next event whatever its interrupt enable says) and says when the device is idle, so that the
// clock passes it by without a call: the serial port with no byte or /ACK in flight, the CD-ROM
// controller and DMA with nothing running, the SPU sample event while it has no event; and the
// CD-ROM controller says when it is quiet until its next event (nothing but clock times pending).
// The root counters never answer idle (they always count; timers_advance is cheap while no counter
// reaches an event), nor the VBlank counter.
//
// The entries call the devices' public functions from this file rather than being filled by each
// device module itself, so that a test which stands in for one of those functions at link time
// (--wrap) also stands in for it here.

#include "devices/device_clock.h"

#include "cdrom/cdrom.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "devices/video_timing.h"

namespace {

constexpr uint32_t kAllLines = 0xFFFFFFFFu;

PsxClockEvent timers_event() { return PsxClockEvent{timers_cycles_to_irq(kAllLines), PSX_CLOCK_BUSY, 0}; }
// Without an event (events off, no pump, the SPU interrupt disabled) the service only counts.
PsxClockEvent spu_sample_event()
{
    const uint32_t d = psx_spu_sample_event_cycles_to_next();
    return PsxClockEvent{d, d == 0xFFFFFFFFu ? uint32_t(PSX_CLOCK_IDLE) : uint32_t(PSX_CLOCK_BUSY), 0};
}
// The SPU sample event looks at the clock itself, not at the step.
void spu_sample_service(uint32_t) { psx_spu_sample_event_service(); }

// The drive's and the controller's answers also follow other devices (the drive waits on a
// channel 3 transfer, the channels on the drive and the decoder), so the clock asks them again
// after every advance; the others count down between the events they announce and mark their
// slots where their state changes otherwise.
// DMA and the SPU sample event are never left behind the clock by an I/O read (no may_lag entry):
// the first because its answer follows other devices, the last because it looks at the clock at
// each service; the drive only while it counts a sector read down and waits on nothing else.
const PsxClockDevice kSio{"sio", sio_clock_event, sio_advance, nullptr, 0, sio_clock_may_lag};
const PsxClockDevice kCdrom{"cdrom", cdrom_clock_event, cdrom_advance, nullptr, PSX_CLOCK_ASK_AFTER_ADVANCE,
                            cdrom_clock_may_lag};
const PsxClockDevice kDma{"dma", dma_clock_event, dma_advance, nullptr, PSX_CLOCK_ASK_AFTER_ADVANCE, nullptr};
const PsxClockDevice kTimers{"timers", timers_event, timers_advance, nullptr, 0, timers_clock_may_lag};
// interrupts_advance_cycles ends by raising the VBlanks that are due.
const PsxClockDevice kVblank{"vblank", interrupts_vblank_clock_event, interrupts_advance_cycles,
                             interrupts_service_scheduled_events, PSX_CLOCK_DUE_AFTER_ADVANCE,
                             interrupts_vblank_may_lag};
const PsxClockDevice kSpuSample{"spu_sample", spu_sample_event, spu_sample_service, nullptr, 0, nullptr};

// Filled before main: the table is in place whatever a program initialises first.
[[maybe_unused]] const bool s_registered = (psx_devices_clock_register(), true);

} // namespace

extern "C" void psx_devices_clock_register(void)
{
    psx_clock_register_device(PSX_CLOCK_SIO, &kSio);
    psx_clock_register_device(PSX_CLOCK_CDROM, &kCdrom);
    psx_clock_register_device(PSX_CLOCK_DMA, &kDma);
    psx_clock_register_device(PSX_CLOCK_TIMERS, &kTimers);
    psx_clock_register_device(PSX_CLOCK_VBLANK, &kVblank);
    psx_clock_register_device(PSX_CLOCK_SPU_SAMPLE, &kSpuSample);
}
