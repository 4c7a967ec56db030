/* The CPU-bound guest work of the benchmarks that compare translated or native code with the
 * interpreter: rounds of a linear congruential fill, an FNV-style hash with multiplies,
 * data-dependent branches and a small helper over a 256-word buffer. Guest code (MIPS I), included
 * by the program or overlay that runs it. */
#ifndef VANDORIEL_BENCH_CPU_WORK_H
#define VANDORIEL_BENCH_CPU_WORK_H

#include <stdint.h>

static uint32_t cpu_work_mix(uint32_t h, uint32_t v)
{
    h ^= v;
    return (h << 5) + (h >> 3) + v;
}

static uint32_t cpu_work(uint32_t *buf, uint32_t rounds)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t r = 0; r < rounds; r++) {
        for (int i = 0; i < 256; i++) {
            buf[i] = buf[i] * 1103515245u + 12345u + h;
            h = (h ^ buf[i]) * 16777619u;
        }
        for (int i = 0; i < 256; i++) {
            if (buf[i] & 1u)
                h += buf[i] >> 3;
            else
                h = cpu_work_mix(h, buf[i]);
        }
    }
    return h;
}

#endif
