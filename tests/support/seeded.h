// The seeded tests' own generator and digest: splitmix64 for the random set-up and 64-bit FNV-1a
// for what a run made. Both are written out here, so a recorded digest depends on neither the
// standard library's generators nor its hashes, which may change from one release to the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtest {

struct SplitMix {
    uint64_t state;
    uint32_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    uint16_t u16() { return uint16_t(next()); }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); } // inclusive
    bool chance(int percent) { return int(next() % 100u) < percent; }
};

inline uint64_t fnv1a(const void *data, size_t bytes, uint64_t h = 0xCBF29CE484222325ull)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// A digest taken piece by piece.
struct Fnv1a {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void *data, size_t bytes) { h = fnv1a(data, bytes, h); }
    template <class T> void add(T v) { add(&v, sizeof v); }
};

} // namespace vtest
