/* Test overlay B: loaded over overlay A at the same address, with the same entry stubs but other
 * arithmetic, so code that ran A's translations must notice the new bytes. */
#include "overlay_entries.h"

OVL_ENTRY_STUBS

__attribute__((noinline)) static u32 mix(u32 h, u32 v) { return (h + v) * 0x01000193u ^ (h >> 5); }

u32 ovl_sum(const u32 *p, s32 n)
{
    u32 h = 0x0BADF00Du;
    for (s32 i = 0; i < n; i++) h = mix(h, p[i]);
    return h;
}

void ovl_fill(u32 *p, s32 n, u32 seed)
{
    for (s32 i = 0; i < n; i++) {
        seed = seed * 69069u + 1u;
        p[i] = seed ^ (seed >> 16);
    }
}

s32 ovl_divmix(s32 a, s32 b) { return (a / b) * 5 + a % b - (a >> 3); }

u32 ovl_bytes(const unsigned char *p, s32 n)
{
    u32 s = 7;
    for (s32 i = 0; i < n; i++) s = s * 31u ^ p[i];
    return s;
}

void ovl_halves(unsigned short *dst, const unsigned short *src, s32 n)
{
    for (s32 i = 0; i < n; i++) dst[i] = (unsigned short)(src[i] + 0x0101u);
}
