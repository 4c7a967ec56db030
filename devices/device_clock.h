/* The devices' entries in the guest clock's device table (core/clock.h).
 *
 * devices/device_clock.cpp fills the clock's slots with the serial port, the CD-ROM controller,
 * DMA, the root counters, the VBlank counter and the SPU sample event, in that (service) order.
 * The table is filled once, before main runs; psx_devices_clock_register fills it again (it is
 * idempotent), for callers that want to be sure it is there.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_DEVICE_CLOCK_H
#define VANDORIEL_DEVICES_DEVICE_CLOCK_H

#include "core/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_devices_clock_register(void);

/* Next-event answers of the devices whose idle state only they can see (defined in their own
 * modules): the distance their all-lines horizon gives, and idle when their advance would change
 * nothing until a register access or another device moves them. */
PsxClockEvent sio_clock_event(void);
PsxClockEvent cdrom_clock_event(void);
PsxClockEvent dma_clock_event(void);

/* Whether the device may be left behind the clock over a span without its events (the clock's
 * may_lag entries): the serial port unless the countdown that counts register accesses runs, the
 * CD-ROM drive while it only counts a sector read down, the root counters unless a counter's sync
 * is in force, the VBlank counter once it has seen the serial port's last byte (the memory-card
 * hold counts from the service that first sees it). */
int sio_clock_may_lag(void);
int cdrom_clock_may_lag(void);
int timers_clock_may_lag(void);
int interrupts_vblank_may_lag(void);

#ifdef __cplusplus
}
#endif

#endif
