/* Device event trace: one record per interrupt a device raises (and per VBlank the clock takes),
 * so that two runs of the title can be compared event by event.
 *
 * A ring of 1,048,576 records in static storage, written on the emulation thread only while the
 * trace is armed (start-up arms it from PSX_PARITY_TRACE or PSX_DEVTRACE); it never freezes and
 * overwrites its oldest records. Readers copy records without locks.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DEVICE_TRACE_H
#define VANDORIEL_CORE_DEVICE_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVICE_TRACE_RECORDS 1048576u

typedef struct DeviceTraceRecord {
    uint64_t seq;    /* the record's own sequence number */
    uint64_t cycle;  /* guest clock at the event */
    uint32_t frame;  /* host frame (low 32 bits) */
    uint32_t source; /* interrupt line: 0 vblank ... 10 pio */
    uint32_t value;  /* the raising device's note */
    uint32_t reserved;
} DeviceTraceRecord;

void device_trace_arm(int on);
int device_trace_is_armed(void);
/* Total back to 0 and the ring cleared. */
void device_trace_reset(void);
uint64_t device_trace_total(void);
/* Appends a record while armed; nothing otherwise. */
void device_trace_note(uint32_t source, uint32_t value);
/* Copies the newest min(n, total, DEVICE_TRACE_RECORDS) records, oldest first; returns the count. */
uint32_t device_trace_get(DeviceTraceRecord *out, uint32_t n);
/* The source's name ("vblank", "gpu", "cdrom", "dma", "timer0".."timer2", "sio0", "sio1", "spu",
 * "pio"), "?" for any other value. */
const char *device_source_str(uint32_t source);

#ifdef __cplusplus
}
#endif

#endif
