/* The small run-time support that guest programs need from a compiler library.
 *
 * Debian's cross libgcc is MIPS32r2 code, which the R3000A cannot run, so guest programs link this
 * instead: the memory functions GCC may call in freestanding code and the 64-bit division and
 * shift helpers.
 * Everything here is plain C built for MIPS I; the divisions are shift-and-subtract so they never
 * call themselves. */
#include <stddef.h>

typedef unsigned long long u64;
typedef long long s64;
typedef unsigned int u32;

void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        d += n;
        s += n;
        while (n--) *--d = *--s;
    }
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    unsigned char *d = dst;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char *s)
{
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

/* Unsigned 64-bit division by restoring long division; a zero divisor gives an all-ones quotient
 * and the dividend as remainder, as the R3000A's DIVU does for 32 bits. */
static u64 udivmod64(u64 num, u64 den, u64 *rem)
{
    if (den == 0) {
        if (rem) *rem = num;
        return ~0ULL;
    }
    u64 q = 0, r = 0;
    for (int i = 63; i >= 0; --i) {
        r = (r << 1) | ((num >> i) & 1);
        if (r >= den) {
            r -= den;
            q |= 1ULL << i;
        }
    }
    if (rem) *rem = r;
    return q;
}

u64 __udivdi3(u64 a, u64 b) { return udivmod64(a, b, 0); }

u64 __umoddi3(u64 a, u64 b)
{
    u64 r;
    udivmod64(a, b, &r);
    return r;
}

s64 __divdi3(s64 a, s64 b)
{
    int neg = (a < 0) != (b < 0);
    u64 q = udivmod64(a < 0 ? -(u64)a : (u64)a, b < 0 ? -(u64)b : (u64)b, 0);
    return neg ? -(s64)q : (s64)q;
}

s64 __moddi3(s64 a, s64 b)
{
    u64 r;
    udivmod64(a < 0 ? -(u64)a : (u64)a, b < 0 ? -(u64)b : (u64)b, &r);
    return a < 0 ? -(s64)r : (s64)r;
}

/* 64-bit shifts by a variable count (0-63), which code built for size calls instead of inlining. */
u64 __ashldi3(u64 a, int n)
{
    u32 lo = (u32)a, hi = (u32)(a >> 32);
    if (n >= 32) return (u64)(lo << (n - 32)) << 32;
    if (n == 0) return a;
    return (u64)(hi << n | lo >> (32 - n)) << 32 | (u32)(lo << n);
}

u64 __lshrdi3(u64 a, int n)
{
    u32 lo = (u32)a, hi = (u32)(a >> 32);
    if (n >= 32) return hi >> (n - 32);
    if (n == 0) return a;
    return (u64)(hi >> n) << 32 | (hi << (32 - n) | lo >> n);
}
