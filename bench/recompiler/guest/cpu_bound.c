/* CPU-bound guest work for the translated-versus-interpreted benchmark: rounds of a linear
 * congruential fill, an FNV-style hash with multiplies, data-dependent branches, and calls to a
 * small leaf function, over a 1 KiB buffer. The number of rounds is the input word at
 * 0x80100100; the result goes to 0x80100000. */
#include <stdint.h>

static volatile uint32_t *const results = (volatile uint32_t *)0x80100000u;
static volatile uint32_t *const inputs = (volatile uint32_t *)0x80100100u;

static uint32_t buf[256];

static uint32_t mix(uint32_t h, uint32_t v)
{
    h ^= v;
    return (h << 5) + (h >> 3) + v;
}

int main(void)
{
    const uint32_t rounds = inputs[0];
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
                h = mix(h, buf[i]);
        }
    }
    results[0] = h;
    return 0;
}
