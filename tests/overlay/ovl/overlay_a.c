/* Test overlay A: word, byte and halfword loads and stores, multiply and divide, a call into a
 * helper of its own and loops, at 0x80140000. The host test works the same results out in C++. */
#include "overlay_entries.h"

OVL_ENTRY_STUBS

__attribute__((noinline)) static u32 mix(u32 h, u32 v) { return (h ^ v) * 0x9E3779B1u + (h >> 7); }

u32 ovl_sum(const u32 *p, s32 n)
{
    u32 h = 0x12345678u;
    for (s32 i = 0; i < n; i++) h = mix(h, p[i]);
    return h;
}

void ovl_fill(u32 *p, s32 n, u32 seed)
{
    for (s32 i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        p[i] = seed >> 8;
    }
}

s32 ovl_divmix(s32 a, s32 b) { return (a / b) * 3 - a % b + (a >> 2); }

u32 ovl_bytes(const unsigned char *p, s32 n)
{
    u32 s = 0;
    for (s32 i = 0; i < n; i++) s = s * 33u + p[i];
    return s;
}

void ovl_halves(unsigned short *dst, const unsigned short *src, s32 n)
{
    for (s32 i = 0; i < n; i++) dst[i] = (unsigned short)(src[i] ^ 0x5A5Au);
}
