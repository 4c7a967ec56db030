/* Copy-out of the newest records of a diagnostic ring: records are written at (total mod size),
 * readers ask for the newest n, oldest first. Shared by the SPU event ring and the audio trace. */
#ifndef VANDORIEL_DEVICES_RING_COPY_H
#define VANDORIEL_DEVICES_RING_COPY_H

#include <cstdint>

template <class T>
uint32_t ring_copy_newest(const T *ring, uint64_t size, uint64_t total, T *out, uint32_t count)
{
    if (!out || count == 0) return 0;
    uint64_t n = count;
    if (n > total) n = total;
    if (n > size) n = size;
    const uint64_t first = total - n;
    for (uint64_t i = 0; i < n; i++) out[i] = ring[(first + i) % size];
    return static_cast<uint32_t>(n);
}

#endif
