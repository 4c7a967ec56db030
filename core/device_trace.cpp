// Device event trace (see device_trace.h). The ring is 32 MiB of zeroed static storage, so
// recording never allocates; a disarmed trace costs one flag test per note.

#include "core/device_trace.h"

#include <cstring>

#include "core/clock.h"
#include "core/guest_marks.h"

namespace {
// The note numbered seq sits in slot seq % DEVICE_TRACE_RECORDS, so a full ring overwrites its
// oldest record.
DeviceTraceRecord s_ring[DEVICE_TRACE_RECORDS];
// Notes since the last reset, never wrapped to the ring size; also the next record's seq.
uint64_t s_total = 0;
int s_armed = 0;
} // namespace

extern "C" void device_trace_arm(int on) { s_armed = on != 0; }
extern "C" int device_trace_is_armed(void) { return s_armed; }

extern "C" void device_trace_reset(void)
{
    // s_armed is untouched, so an armed trace carries on from seq 0.
    s_total = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

extern "C" uint64_t device_trace_total(void) { return s_total; }

extern "C" void device_trace_note(uint32_t source, uint32_t value)
{
    if (!s_armed) return;
    DeviceTraceRecord &r = s_ring[s_total % DEVICE_TRACE_RECORDS];
    r.seq = s_total;
    r.cycle = psx_get_cycle_count();
    r.frame = uint32_t(s_frame_count);
    r.source = source;
    r.value = value;
    r.reserved = 0;
    s_total++;
}

extern "C" uint32_t device_trace_get(DeviceTraceRecord *out, uint32_t n)
{
    if (!out) return 0;
    uint64_t count = n;
    if (count > s_total) count = s_total;
    // Anything older has been overwritten.
    if (count > DEVICE_TRACE_RECORDS) count = DEVICE_TRACE_RECORDS;
    // Copies the newest records, oldest first: with 10 notes and n = 3, seq 7, 8 and 9. The clamp
    // to s_total keeps the subtraction from wrapping.
    for (uint64_t i = 0; i < count; i++) out[i] = s_ring[(s_total - count + i) % DEVICE_TRACE_RECORDS];
    return uint32_t(count);
}

extern "C" const char *device_source_str(uint32_t source)
{
    static const char *const names[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                        "timer2", "sio0",   "sio1",  "spu",  "pio"};
    // The source number is the index, so the order of names matters.
    return source < sizeof names / sizeof names[0] ? names[source] : "?";
}
